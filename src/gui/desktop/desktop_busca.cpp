// Tags of the list's rows, their tooltips and the search over names and tags. Tags are read off
// the GUI thread (pre-load after an add, the search's tag worker) except for one hovered file.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/busca_regras.h"
#include "gui/desktop/trabalhador_tags.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

using namespace theme_constants;

namespace {

auto& log() {
  static auto l = utils::logger("gui.desktop.busca");
  return l;
}

// Pre-load results written per turn of the event loop.
constexpr size_t PARTE_APLICACAO = 5000;

}  // namespace

// ---- search row ----

void DesktopBase::_criar_linha_pesquisa(QVBoxLayout* layout) {
  auto* linha_pesquisa = new QWidget;
  linha_pesquisa->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(linha_pesquisa);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(6);
  edit_pesquisa = new QLineEdit;
  edit_pesquisa->setPlaceholderText(t("area_trabalho.pesquisar_placeholder"));
  edit_pesquisa->setClearButtonEnabled(true);
  edit_pesquisa->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; padding: 4px 8px;"
                                              " height: 25px; font-size: 9pt; background: white; color: %2; }"
                                              " QLineEdit:focus { border: 1px solid %3; }")
                                   .arg(COLOR_BORDER_LIGHT, COLOR_TEXT_MAIN, COLOR_NAV_DARK) +
                               estilo_tooltip_widget());
  btn_pesquisar = new QPushButton(t("area_trabalho.pesquisar"));
  btn_pesquisar->setToolTip(t("treeview.pesquisar"));
  btn_pesquisar->setStyleSheet(estilo_botao_azul(QStringLiteral("normal")) + estilo_tooltip_widget());
  h->addWidget(edit_pesquisa, 1);
  h->addWidget(btn_pesquisar);
  _timer_pesquisa = new QTimer(this);
  _timer_pesquisa->setSingleShot(true);
  _timer_pesquisa->setInterval(400);
  layout->addWidget(linha_pesquisa);

  const auto pesquisar_agora = [this] {
    guarda::executar([&] {
      _timer_pesquisa->stop();
      _aplicar_filtro_pesquisa();
    });
  };
  connect(_timer_pesquisa, &QTimer::timeout, this, [this] { guarda::executar([&] { _aplicar_filtro_pesquisa(); }); });
  connect(edit_pesquisa, &QLineEdit::textChanged, _timer_pesquisa, qOverload<>(&QTimer::start));
  connect(edit_pesquisa, &QLineEdit::returnPressed, this, pesquisar_agora);
  connect(btn_pesquisar, &QPushButton::clicked, this, pesquisar_agora);
}

// ---- readers ----

WorkerTagsLista::Leitor DesktopBase::_leitor_tags() const {
  return _ler_tags_arquivo ? _ler_tags_arquivo : WorkerTagsLista::Leitor(&busca_regras::ler_tags_arquivo);
}

WorkerTagsLista* DesktopBase::_iniciar_trabalhador_tags(std::vector<EntradaTags> entradas, bool pre_carga) {
  // Stopped one by one (_parar_trabalhadores_tags, and each one's destructor), not through the
  // flag the list's other readers share.
  auto* w = novo_worker<WorkerTagsLista>(std::move(entradas), _leitor_tags(), nullptr, pre_carga, this);
  const quint64 inicio = _geracao_tags_tv;
  if (pre_carga) {
    connect(w, &WorkerTagsLista::progresso, this, [this](int pct) {
      guarda::executar([&] {
        if (label_encontrados_tv)
          label_encontrados_tv->setText(t("area_trabalho.carregando_metadados_pct").fmt({{"pct", pct}}));
      });
    });
    connect(w, &WorkerTagsLista::concluido, this, [this, inicio](const std::vector<ResultadoTags>& r) {
      guarda::executar([&] { _aplicar_pre_carga_tags(r, inicio); });
    });
  } else {
    connect(w, &WorkerTagsLista::concluido, this, [this, inicio](const std::vector<ResultadoTags>& r) {
      guarda::executar([&] { _aplicar_tags_pesquisa(r, inicio); });
    });
  }
  // Kept until its own finish, even when a newer run has replaced it.
  QPointer<WorkerTagsLista> fraco(w);
  connect(w, &QThread::finished, this, [this, fraco] {
    _trabalhadores_pre_carga.removeAll(fraco);
    if (fraco) fraco->deleteLater();
  });
  if (pre_carga) _trabalhadores_pre_carga.append(w);
  w->start();
  return w;
}

void DesktopBase::_parar_trabalhadores_tags() {
  QList<QPointer<WorkerTagsLista>> todos = _trabalhadores_pre_carga;
  todos.append(_trabalhador_tags_pesquisa);
  for (const auto& w : todos)
    if (w) w->parar();
  for (const auto& w : todos)
    if (w) w->wait();
}

bool DesktopBase::_tags_redefinidas_desde(const QString& caminho, quint64 geracao) const {
  const auto it = _redefinicao_tags_tv.constFind(caminho);
  return it != _redefinicao_tags_tv.constEnd() && *it > geracao;
}

void DesktopBase::_marcar_tags_nao_lidas(const QString& caminho) {
  if (caminho.isEmpty()) return;
  // The owner's row, and through its signal the view's flag.
  const QString chave = _chave_caminho(caminho);
  estado_lista->marcar_tags_nao_lidas(chave);
  _cache_tags_tv.remove(caminho, estado_lista->posicao(chave));
  // A reader already running may hold the old tags of this file: its result is not applied.
  _redefinicao_tags_tv.insert(caminho, ++_geracao_tags_tv);
}

// ---- tooltips ----

QString DesktopBase::_tooltip_arquivo_tv(const QString& caminho, const lista_regras::MetadadosArquivo& registro,
                                         const std::optional<QStringList>& tags_disco,
                                         const std::optional<QStringList>& nomes_faces, const QString& titulo_xp,
                                         const QString& assunto) {
  busca_regras::CamposTooltip c;
  c.nome = registro.nome.isEmpty() ? QFileInfo(caminho).fileName() : registro.nome;
  c.data = registro.data_origem_texto;
  c.tamanho = registro.tamanho_texto;
  c.tipo = registro.tipo;
  c.titulo = titulo_xp;
  c.assunto = assunto;
  std::optional<QStringList> disco = tags_disco;
  if (!disco) {
    try {
      disco = _leitor_tags()(caminho).tags;
    } catch (...) {
      disco.reset();  // the tag line is left out
    }
  }
  if (disco) c.tags = busca_regras::tags_para_tooltip(nomes_faces, *disco);
  return busca_regras::texto_tooltip(c);
}

void DesktopBase::_on_tv_item_entered(const QString& caminho) {
  _hover_caminho = caminho;
  if (_hover_timer) _hover_timer->start();
}

void DesktopBase::_on_hover_timer_fired() {
  if (_hover_caminho.isEmpty()) return;
  // The row may have left the list since it was hovered: only a row still listed under that path
  // is touched.
  const auto* l = estado_lista->linha_do_caminho(_hover_caminho);
  if (!l || l->registro.caminho != _hover_caminho) return;
  const QString caminho = _hover_caminho;
  const QString chave = l->registro.chave;

  if (!l->tags_lidas) {
    busca_regras::TagsArquivo lidas;
    try {
      lidas = _leitor_tags()(caminho);
    } catch (...) {
      lidas = {};
    }
    // The same read gave title and subject.
    estado_lista->definir_tags(chave, lidas.tags, lidas.titulo, lidas.assunto);
    _cache_tags_tv.insert(caminho, busca_regras::texto_cache(lidas.tags));
  }
  l = estado_lista->linha(chave);
  if (!l) return;
  std::optional<QStringList> faces;
  if (_tela_facial && _tela_facial->tem_grupos()) faces = _tela_facial->_nomes_grupo_em_memoria(caminho);
  const QString titulo_xp = l->titulo_assunto ? l->titulo_assunto->first : QString();
  const QString assunto = l->titulo_assunto ? l->titulo_assunto->second : QString();
  lista_regras::MetadadosArquivo r = l->registro;
  const QStringList tags = l->tags;
  modelo_lista->definir_dica(chave, _tooltip_arquivo_tv(caminho, r, tags, faces, titulo_xp, assunto));
}

// ---- tag pre-load ----

void DesktopBase::_pre_carregar_tags_tv() {
  if (!lista_arquivos) return;
  // A large add still reaching the owner: the pre-load waits for its last rows.
  if (_inicio_linhas_a_adicionar < _linhas_a_adicionar.size()) {
    if (_timer_pre_carga) _timer_pre_carga->start(100);
    return;
  }
  std::vector<EntradaTags> entradas;
  const QStringList caminhos = estado_lista->caminhos_em_ordem();
  for (int i = 0; i < caminhos.size(); ++i) {
    const QString& caminho = caminhos[i];
    if (!caminho.isEmpty() && !_cache_tags_tv.contains(caminho)) entradas.push_back({i, caminho});
  }
  if (entradas.empty()) return;
  if (label_encontrados_tv) label_encontrados_tv->setText(t("area_trabalho.carregando_metadados"));
  _iniciar_trabalhador_tags(std::move(entradas), true);
}

void DesktopBase::_aplicar_pre_carga_tags(const std::vector<ResultadoTags>& resultados, quint64 geracao_inicio) {
  _aplicar_pre_carga_tags_parte(std::make_shared<const std::vector<ResultadoTags>>(resultados), 0, geracao_inicio);
}

void DesktopBase::_aplicar_pre_carga_tags_parte(std::shared_ptr<const std::vector<ResultadoTags>> resultados,
                                                size_t inicio, quint64 geracao_inicio) {
  if (!lista_arquivos) return;
  // Some 6 us a row: 50,000 at once would hold the window for a third of a second, so the rows go
  // in parts, each found again by path (the list may change in between).
  const size_t fim = std::min(resultados->size(), inicio + PARTE_APLICACAO);
  for (size_t i = inicio; i < fim; ++i) {
    const ResultadoTags& r = (*resultados)[i];
    // Read before a writer changed the file: neither cache nor row takes the old tags.
    if (_tags_redefinidas_desde(r.caminho, geracao_inicio)) continue;
    _cache_tags_tv.insert(r.caminho, busca_regras::texto_cache(r.tags.tags), r.indice);
    // By path, not by the index collected: a sort or a removal may have moved the row since. The
    // row's tooltip is made from these when it is shown.
    const auto* l = estado_lista->linha_do_caminho(r.caminho);
    if (!l || l->registro.caminho != r.caminho) continue;
    estado_lista->definir_tags(l->registro.chave, r.tags.tags, r.tags.titulo, r.tags.assunto);
  }
  if (fim < resultados->size()) {
    QTimer::singleShot(0, this, [this, resultados, fim, geracao_inicio] {
      guarda::executar([&] { _aplicar_pre_carga_tags_parte(resultados, fim, geracao_inicio); });
    });
    return;
  }
  _atualizar_total_arquivos();
}

// ---- search ----

void DesktopBase::_aplicar_filtro_pesquisa() {
  // Re-entered from the filter's own event processing (a timer, a queued result): the running
  // search starts over once it is done instead of being overtaken half-way.
  if (_pesquisando || _filtrando) {
    _filtro_repetir = true;
    return;
  }
  _pesquisando = true;
  try {
    do {
      _filtro_repetir = false;
      _rodada_pesquisa();
    } while (_filtro_repetir);
  } catch (...) {
    _pesquisando = false;
    throw;
  }
  _pesquisando = false;
}

void DesktopBase::_rodada_pesquisa() {
  if (!edit_pesquisa || !lista_arquivos) return;
  const QStringList termos = busca_regras::termos_pesquisa(edit_pesquisa->text());
  if (!termos.isEmpty()) {
    // Every row's tags known already: the answer with them at once. A names-only pass first would
    // be replaced by it straight away and would cost the list as much again.
    std::vector<char> ocultas(static_cast<size_t>(estado_lista->tamanho()), 0);
    bool todas_em_cache = true;
    for (int i = 0; i < estado_lista->tamanho() && todas_em_cache; ++i) {
      const auto& l = estado_lista->linha_em(i);
      if (l.registro.caminho.isEmpty()) continue;
      if (!l.em_cache)
        todas_em_cache = false;
      else
        ocultas[static_cast<size_t>(i)] =
            busca_regras::corresponde_nome_ou_tags(termos, l.nome_dobrado, &l.texto_cache, false) ? 0 : 1;
    }
    if (todas_em_cache) {
      _aplicar_filtro_por_haystack(termos, false, &ocultas);
      return;
    }
  }
  // Names first: no file is read, so typing gives its answer at once.
  _aplicar_filtro_por_haystack(termos, true);
  if (termos.isEmpty()) return;

  // One pass over the rows and their copies of the cache (no lookup per row): the rows without a
  // cache entry and, while there are none, each row's answer with its tags, handed to the filter
  // at once.
  std::vector<EntradaTags> faltam;
  std::vector<char> ocultas(static_cast<size_t>(estado_lista->tamanho()), 0);
  for (int i = 0; i < estado_lista->tamanho(); ++i) {
    const auto& l = estado_lista->linha_em(i);
    const QString& caminho = l.registro.caminho;
    if (caminho.isEmpty()) continue;
    if (!l.em_cache)
      faltam.push_back({i, caminho});
    else if (faltam.empty())
      ocultas[static_cast<size_t>(i)] =
          busca_regras::corresponde_nome_ou_tags(termos, l.nome_dobrado, &l.texto_cache, false) ? 0 : 1;
  }
  if (faltam.empty()) {
    _aplicar_filtro_por_haystack(termos, false, &ocultas);
    return;
  }
  // Busy until its result is in the cache, not only while its thread runs: in between, a run
  // would read the same files again.
  if (_trabalhador_tags_pesquisa) {
    log()->debug("Worker de tags da pesquisa ainda em execução; mantendo filtro por nome");
    return;
  }
  // The tags land in the cache; the next search run (typing, Return, the button) uses them.
  _trabalhador_tags_pesquisa = _iniciar_trabalhador_tags(std::move(faltam), false);
}

void DesktopBase::_aplicar_tags_pesquisa(const std::vector<ResultadoTags>& resultados, quint64 geracao_inicio) {
  for (const ResultadoTags& r : resultados) {
    if (_tags_redefinidas_desde(r.caminho, geracao_inicio)) continue;
    _cache_tags_tv.insert(r.caminho, busca_regras::texto_cache(r.tags.tags), r.indice);
  }
  // The worker has delivered: the search it was started for runs again on the tags now known, so
  // a keyword written a moment ago finds its file without a second press. Its thread ends on its
  // own; a run started now must not wait for it.
  _trabalhador_tags_pesquisa = nullptr;
  if (edit_pesquisa && !busca_regras::termos_pesquisa(edit_pesquisa->text()).isEmpty()) _aplicar_filtro_pesquisa();
}

void DesktopBase::_aplicar_filtro_por_haystack(const QStringList& termos, bool somente_nome,
                                               const std::vector<char>* respostas) {
  if (!lista_arquivos) return;
  if (termos.isEmpty() && !_filtro_ativo) return;
  if (_filtrando) {
    _filtro_repetir = true;
    return;
  }
  _filtrando = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // The answer is worked out on the owner's rows (no widget is touched); the list's model then
    // takes the hidden rows out in a few runs, or in one reset.
    const bool respondidas = respostas && respostas->size() == static_cast<size_t>(estado_lista->tamanho());
    std::vector<char> ocultas = respondidas ? *respostas : std::vector<char>(static_cast<size_t>(estado_lista->tamanho()), 0);
    if (!termos.isEmpty() && !respondidas) {
      for (int i = 0; i < estado_lista->tamanho(); ++i) {
        const auto* l = &estado_lista->linha_em(i);
        // The name folded once with the row (the owner names every row), the tags from the row's
        // copy of the cache.
        const QString* cache = (!somente_nome && l->em_cache) ? &l->texto_cache : nullptr;
        ocultas[static_cast<size_t>(i)] = busca_regras::corresponde_nome_ou_tags(termos, l->nome_dobrado, cache, somente_nome) ? 0 : 1;
      }
    }
    _filtro_ativo = !termos.isEmpty();
    estado_lista->aplicar_filtro_por_posicao(ocultas, _filtro_ativo);
  } catch (...) {
    utils::log_falha(log(), "Erro ao filtrar pesquisa: ", std::current_exception());
    // Some rows may have stayed hidden: clearing the field must still show them.
    _filtro_ativo = true;
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QApplication::restoreOverrideCursor();
  _filtrando = false;
  // Called on its own (not from a search run) and asked again meanwhile: run the search now.
  if (_filtro_repetir && !_pesquisando) {
    _filtro_repetir = false;
    _aplicar_filtro_pesquisa();
  }
}
