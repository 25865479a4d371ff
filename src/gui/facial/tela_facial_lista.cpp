// The face tab's handling of the shared list and thumbnail view while its page is current: the
// owner's signals, the input the screen hands over, the selection mirrors (through the owner),
// sort toggle, remove button, counters, the enlarged viewer; its message box, the column widths
// and the disk cache of the tab's thumbnails.
#include "gui/desktop/estado_lista.h"
#include "gui/desktop/vista_lista_rf.h"
#include "gui/facial/tela_facial_grupos.h"

#include "gui/dialogo_imagem_ampliada.h"
#include "gui/temporizador.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>

using namespace theme_constants;

void TelaFacialGrupos::_ligar_lista() {
  _usar_cache_miniaturas(cache_miniaturas::CacheMiniaturas::padrao());
  if (EstadoLista* e = ligacao.estado_lista) {
    // Every change of the selection, whoever made it.
    connect(e, &EstadoLista::selecao_alterada, this, [this] {
      guarda::executar([&] {
        if (!_pagina_ativa() || _sincronizando_selecao_miniaturas) return;
        _atualizar_estado_botao_remover();
        // A drag over many rows gives one mirror per turn of the loop, not one per row entered.
        if (_espelho_agendado) return;
        _espelho_agendado = true;
        temporizador::depois(0, this, [this] {
          _espelho_agendado = false;
          if (_pagina_ativa()) _atualizar_selecao_miniaturas_a_partir_tree();
        });
      });
    });
    // Rows added or removed while the page is current: the tab's view is rebuilt (one turn later,
    // so a bulk change gives one rebuild), before the Desktop's own delayed rebuild takes the grid.
    const auto linhas_mudaram = [this] {
      if (!_pagina_ativa() || _reconstrucao_agendada) return;
      _reconstrucao_agendada = true;
      temporizador::depois(0, this, [this] {
        _reconstrucao_agendada = false;
        if (!_pagina_ativa()) return;
        _marcar_miniaturas_rf_desatualizadas();
        if (_grade_atual()) {
          _reconstruir_miniaturas_rf();
          _espelhar_se_suja();
        }
      });
    };
    connect(e, &EstadoLista::linhas_adicionadas, this, linhas_mudaram);
    connect(e, &EstadoLista::linhas_removidas, this, linhas_mudaram);
  }
  if (ligacao.vista) _aplicar_ordenacao_tv(0, Qt::AscendingOrder);
  connect(lista_preview, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    guarda::executar([&] {
      if (item) _abrir_arquivo_externo(item->data(Qt::UserRole).toString());
    });
  });
}

// ---- input the screen hands over (its list and grid) ----

bool TelaFacialGrupos::evento_lista(const EventoVistaRF& evento) {
  if (evento.tipo == EventoVistaRF::Tipo::duplo_clique) {
    // One viewer opens, the tab's, instead of the screen's preview.
    if (!_pagina_ativa() || evento.caminho.isEmpty()) return false;
    _abrir_arquivo_externo(evento.caminho);
    return true;
  }
  return TelaFacial::evento_lista(evento);
}

bool TelaFacialGrupos::evento_grade(const EventoVistaRF& evento) {
  // The thumbnail menu serves on every page; the rest only while the face page is current.
  if (evento.tipo == EventoVistaRF::Tipo::menu) {
    if (evento.caminho.isEmpty()) return false;
    _menu_miniaturas(evento.caminho, evento.global);
    return true;
  }
  if (!_pagina_ativa()) return false;
  switch (evento.tipo) {
    case EventoVistaRF::Tipo::duplo_clique:
      if (evento.caminho.isEmpty()) return false;
      _abrir_arquivo_externo(evento.caminho);
      return true;
    case EventoVistaRF::Tipo::entrada:
      // Built on the first hover only: it reads the picture's tags from disk.
      if (evento.caminho.isEmpty() || _dicas_grade_feitas.contains(evento.caminho) || !ligacao.vista) return false;
      _dicas_grade_feitas.insert(evento.caminho);
      ligacao.vista->definir_dica_grade(evento.caminho, _tooltip_miniatura(evento.caminho));
      return true;
    default:
      return TelaFacial::evento_grade(evento);
  }
}

void TelaFacialGrupos::_selecao_grade_alterada() {
  if (_pagina_ativa()) _on_selecao_miniaturas_alterada();
}

void TelaFacialGrupos::_cabecalho_lista_clicado(int coluna) {
  if (_pagina_ativa()) _alternar_ordenacao_tv(coluna);
}

void TelaFacialGrupos::_usar_cache_miniaturas(std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                                              trabalhadores_facial::DecodificadorMiniatura base) {
  // Falls back to the plain decoder, not to the one currently installed, so a second call replaces
  // the cached decoder instead of wrapping one cache in another.
  if (!base) base = trabalhadores_facial::decodificar_miniatura_rf;
  if (!cache) {
    costuras.decodificar_miniatura = std::move(base);
    return;
  }
  // Runs on the load's thread; the cache is thread-safe and shared with the Desktop's grid.
  costuras.decodificar_miniatura = [cache, base](const QString& caminho, int lado) {
    // A null image counts as a miss. The lambda holds its own shared_ptr, so the cache lives as
    // long as the decoder does.
    QImage imagem = cache->ler(caminho, lado);
    if (!imagem.isNull()) return imagem;
    imagem = base(caminho, lado);
    // A failed decode is not stored, so the next request for that file tries again.
    if (!imagem.isNull()) cache->gravar(caminho, lado, imagem);
    return imagem;
  };
}

void TelaFacialGrupos::_espelhar_se_suja() {
  if (!_pagina_ativa() || !_selecao_miniaturas_suja || _miniaturas_rf_desatualizadas) return;
  if (_grade_atual()) _atualizar_selecao_miniaturas_a_partir_tree();
}

// After the base tab's handling, which rebuilds the view.
void TelaFacialGrupos::_vista_trocada(bool grade) {
  TelaFacial::_vista_trocada(grade);
  _espelhar_se_suja();
}

void TelaFacialGrupos::_tamanho_miniaturas_trocado(int lado) {
  TelaFacial::_tamanho_miniaturas_trocado(lado);
  _espelhar_se_suja();
}

void TelaFacialGrupos::showEvent(QShowEvent* evento) {
  TelaFacial::showEvent(evento);
  // A mirror refused while the page was not current gets another chance when the tab is shown.
  guarda::executar([&] { _espelhar_se_suja(); });
}

// ---- message box ----

void TelaFacialGrupos::_mostrar_dialogo_msg(const QString& titulo, const QString& texto, const QString& tipo) {
  if (costuras.mensagem) {
    // The replacement uses other words for the kinds: "critical" becomes "erro", "warning" becomes
    // "aviso", and anything else is "info", just as the real box falls back to the information
    // icon.
    const QString tipo_seam = tipo == QStringLiteral("critical") ? QStringLiteral("erro")
                              : tipo == QStringLiteral("warning") ? QStringLiteral("aviso")
                                                                  : QStringLiteral("info");
    costuras.mensagem(this, titulo, texto, tipo_seam);
    return;
  }
  const QMessageBox::Icon icone = tipo == QStringLiteral("critical")  ? QMessageBox::Critical
                                  : tipo == QStringLiteral("warning") ? QMessageBox::Warning
                                                                      : QMessageBox::Information;
  QMessageBox caixa(icone, titulo, texto, QMessageBox::Ok, this);
  caixa.setStyleSheet(estilo_dialogo_base());
  for (QAbstractButton* b : caixa.buttons()) {
    // The Ok button has the accept role in Qt, so it takes the positive style.
    const auto papel = caixa.buttonRole(b);
    b->setStyleSheet(papel == QMessageBox::AcceptRole || papel == QMessageBox::YesRole ? estilo_botao_dialogo_positivo()
                                                                                        : estilo_botao_dialogo_negativo());
  }
  caixa.exec();
}

// ---- column widths ----

std::vector<int> TelaFacialGrupos::larguras_colunas(int total, const std::vector<double>& partes,
                                                    const std::vector<int>& minimos) {
  // `minimos` needs an entry for every share. With shares 0.5, 0.25, 0.15, 0.1 and minimums 200,
  // 120, 80, 60, a total of 400 first gives 200, 120, 80, 60, which adds up to 460. Scaling by
  // 400/460 then gives 173, 104, 69, 52, so fitting the total wins over the minimums.
  if (total <= 0) return {};
  std::vector<int> l;
  long soma = 0;
  for (size_t i = 0; i < partes.size(); ++i) {
    l.push_back(std::max(int(std::floor(total * partes[i])), minimos[i]));
    soma += l.back();
  }
  // Rounding down keeps the scaled sum within the total; a few pixels may stay unused. A sum below
  // the total is left as it is.
  if (soma > total)
    for (int& w : l) w = int(std::floor(double(w) * total / double(soma)));
  return l;
}

void TelaFacialGrupos::_ajustar_larguras_iniciais_tv() {
  if (!ligacao.vista) return;
  const int largura = ligacao.vista->largura_lista();
  if (largura > 0)
    ligacao.vista->definir_larguras_lista(larguras_colunas(largura, {0.5, 0.25, 0.15, 0.1}, {200, 120, 80, 60}));
}

void TelaFacialGrupos::_ajustar_larguras_colunas_ag() {
  if (!tree_grupos) return;
  // At 100 pixels the minimums raise the widths to 80 and 40, and scaling brings them to 66 and
  // 33.
  const auto l = larguras_colunas(tree_grupos->viewport()->width(), {0.78, 0.22}, {80, 40});
  for (size_t i = 0; i < l.size(); ++i) tree_grupos->setColumnWidth(int(i), l[i]);
}

void TelaFacialGrupos::_ajustar_colunas() {
  _ajustar_larguras_colunas_ag();
  // The shared list is the Desktop's while another page is current.
  if (_pagina_ativa()) _ajustar_larguras_iniciais_tv();
}

// ---- sort toggle ----

void TelaFacialGrupos::_alternar_ordenacao_tv(int coluna) {
  // Only a repeated click on an ascending column gives descending. Starting from column 0, three
  // clicks on column 2 give ascending, descending, ascending. The comparison needs the previous
  // column, so the field is updated afterwards.
  _ordem_ordenacao_tv = (coluna == _coluna_ordenacao_tv && _ordem_ordenacao_tv == Qt::AscendingOrder)
                            ? Qt::DescendingOrder
                            : Qt::AscendingOrder;
  _coluna_ordenacao_tv = coluna;
  _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
}

void TelaFacialGrupos::_aplicar_ordenacao_tv(int coluna, Qt::SortOrder ordem) {
  _coluna_ordenacao_tv = coluna;
  _ordem_ordenacao_tv = ordem;
  if (!ligacao.vista) return;
  // The Desktop's own header handler runs first on the same click: sort once.
  if (ligacao.vista->ordenacao_atual() == std::make_pair(coluna, ordem)) return;
  ligacao.vista->aplicar_ordenacao(coluna, ordem);
}

// ---- remove button and counters ----

void TelaFacialGrupos::_atualizar_estado_botao_remover() {
  if (!ligacao.vista) return;
  const EstadoLista* e = ligacao.estado_lista;
  ligacao.vista->habilitar_remover(e && e->n_selecionadas() > 0);
}

void TelaFacialGrupos::_atualizar_contador_arquivos() {
  // The Desktop's page writes its own texts; the labels never alternate between the two.
  if (!_pagina_ativa()) return;
  int encontrados = 0, selecionados = 0;
  if (const EstadoLista* e = ligacao.estado_lista) {
    for (const QString& chave : e->chaves_em_ordem()) {
      const auto* l = e->linha(chave);
      if (!l || l->registro.caminho.isEmpty() || !QFileInfo(l->registro.caminho).isFile()) continue;
      ++encontrados;
      if (l->selecionada) ++selecionados;
    }
  }
  if (ligacao.vista)
    ligacao.vista->escrever_contadores(t("rf.contador_encontrados").fmt({{"n", encontrados}}),
                                       t("rf.contador_selecionados").fmt({{"n", selecionados}}));
}

bool TelaFacialGrupos::_escrever_contadores() {
  if (!_pagina_ativa()) return false;
  _atualizar_contador_arquivos();
  return true;
}

void TelaFacialGrupos::_agendar_contador_arquivos() {
  // Requests made before the timer fires share one count, which reads the list as it is at that
  // moment.
  if (_contador_agendado) return;
  _contador_agendado = true;
  temporizador::depois(0, this, [this] {
    _contador_agendado = false;
    _atualizar_contador_arquivos();
  });
}

void TelaFacialGrupos::_espaco_na_lista() {
  _alternar_selecao_da_lista();
  _atualizar_estado_botao_remover();
  _agendar_contador_arquivos();
}

// ---- selection mirrors ----

void TelaFacialGrupos::_atualizar_selecao_miniaturas_a_partir_tree() {
  if (_sincronizando_selecao_miniaturas || !ligacao.vista) return;
  _sincronizando_selecao_miniaturas = true;
  QSet<QString> caminhos;
  if (const EstadoLista* e = ligacao.estado_lista)
    for (const QString& c : e->caminhos_selecionados()) caminhos.insert(c);
  ligacao.vista->selecionar_na_grade(caminhos);
  _selecao_miniaturas_suja = false;
  _sincronizando_selecao_miniaturas = false;
}

// The grid's selection becomes the list's, through its owner (the list view follows the owner).
void TelaFacialGrupos::_on_selecao_miniaturas_alterada() {
  EstadoLista* e = ligacao.estado_lista;
  if (_sincronizando_selecao_miniaturas || !ligacao.vista || !e) return;
  _sincronizando_selecao_miniaturas = true;
  QSet<QString> chaves;
  for (const QString& c : ligacao.vista->selecao_grade())
    if (e->contem_caminho(c)) chaves.insert(lista_regras::chave_caminho(c));
  e->definir_selecao(chaves);
  _sincronizando_selecao_miniaturas = false;
  _atualizar_estado_botao_remover();
  _agendar_contador_arquivos();
}

// ---- enlarged viewer ----

void TelaFacialGrupos::_abrir_arquivo_externo(const QString& caminho) {
  if (caminho.isEmpty() || _visualizador_aberto) return;
  EstadoLista* e = ligacao.estado_lista;
  if (!e) return;
  // The viewer walks the owner's rows and reads and sets their selection by path.
  QPointer<EstadoLista> dono = e;
  const auto obter = [dono](const QString& c) {
    const auto* l = dono ? dono->linha_do_caminho(c) : nullptr;
    return l && l->selecionada;
  };
  const auto definir = [dono](const QString& c, bool marcado) {
    if (dono && dono->contem_caminho(c)) dono->selecionar({lista_regras::chave_caminho(c)}, marcado);
  };
  const QStringList caminhos = e->caminhos_em_ordem();
  _visualizador_aberto = true;
  if (abrir_visualizador)
    abrir_visualizador(this, caminho, caminhos, obter, definir);
  else
    abrir_imagem_ampliada(this, caminho, caminhos, obter, definir);
  _visualizador_aberto = false;
}
