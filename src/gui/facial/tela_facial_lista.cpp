// The face tab's handlers on the Desktop's shared list and thumbnail view while its page is
// current (selection mirrors, sort toggle, remove button, counters, the enlarged viewer), its
// message box, the column widths and the disk cache of the tab's thumbnails.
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
#include <QTabWidget>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>

using namespace theme_constants;

namespace {

QString caminho_linha(const QTreeWidgetItem* linha) { return linha ? linha->data(0, Qt::UserRole).toString() : QString(); }

// One selection of merged row ranges over every column: selecting item by item costs one signal
// and one range merge per item, quadratic over tens of thousands of thumbnails.
QItemSelection selecao_por_intervalos(const QAbstractItemModel* modelo, const std::vector<bool>& marcados) {
  QItemSelection sel;
  const int ultima = std::max(0, modelo->columnCount() - 1);
  const int n = int(marcados.size());
  for (int i = 0; i < n;) {
    if (!marcados[size_t(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < n && marcados[size_t(j + 1)]) ++j;
    sel.append(QItemSelectionRange(modelo->index(i, 0), modelo->index(j, ultima)));
    i = j + 1;
  }
  return sel;
}

void aplicar_selecao(QItemSelectionModel* modelo, const QItemSelection& sel) {
  modelo->clearSelection();
  if (!sel.isEmpty()) modelo->select(sel, QItemSelectionModel::Select);
}

}  // namespace

void TelaFacialGrupos::_ligar_lista() {
  _usar_cache_miniaturas(cache_miniaturas::CacheMiniaturas::padrao());
  // Every change of the selection (the owner's signal; a fixture without an owner has the view's).
  const auto selecao_mudou = [this] {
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
  };
  if (ligacao.estado_lista)
    connect(ligacao.estado_lista, &EstadoLista::selecao_alterada, this, selecao_mudou);
  else if (lista_arquivos)
    connect(lista_arquivos, &QTreeWidget::itemSelectionChanged, this, selecao_mudou);
  if (lista_arquivos) {
    connect(lista_arquivos->header(), &QHeaderView::sectionClicked, this, [this](int coluna) {
      guarda::executar([&] {
        if (_pagina_ativa()) _alternar_ordenacao_tv(coluna);
      });
    });
    // The double-click is taken on the viewport, before the view turns it into the Desktop's own
    // preview: one viewer opens.
    lista_arquivos->viewport()->installEventFilter(this);
    _aplicar_ordenacao_tv(0, Qt::AscendingOrder);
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
    connect(lista_arquivos->model(), &QAbstractItemModel::rowsInserted, this, linhas_mudaram);
    connect(lista_arquivos->model(), &QAbstractItemModel::rowsRemoved, this, linhas_mudaram);
  }
  if (lista_miniaturas) {
    connect(lista_miniaturas, &QListWidget::itemSelectionChanged, this, [this] {
      guarda::executar([&] {
        if (_pagina_ativa()) _on_selecao_miniaturas_alterada();
      });
    });
  }
  connect(lista_preview, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    guarda::executar([&] {
      if (item) _abrir_arquivo_externo(item->data(Qt::UserRole).toString());
    });
  });
}

void TelaFacialGrupos::_usar_cache_miniaturas(std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                                              trabalhadores_facial::DecodificadorMiniatura base) {
  if (!base) base = trabalhadores_facial::decodificar_miniatura_rf;
  if (!cache) {
    costuras.decodificar_miniatura = std::move(base);
    return;
  }
  // Runs on the load's thread; the cache is thread-safe and shared with the Desktop's grid.
  costuras.decodificar_miniatura = [cache, base](const QString& caminho, int lado) {
    QImage imagem = cache->ler(caminho, lado);
    if (!imagem.isNull()) return imagem;
    imagem = base(caminho, lado);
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
  guarda::executar([&] { _espelhar_se_suja(); });
}

// ---- message box ----

void TelaFacialGrupos::_mostrar_dialogo_msg(const QString& titulo, const QString& texto, const QString& tipo) {
  if (costuras.mensagem) {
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
    const auto papel = caixa.buttonRole(b);
    b->setStyleSheet(papel == QMessageBox::AcceptRole || papel == QMessageBox::YesRole ? estilo_botao_dialogo_positivo()
                                                                                        : estilo_botao_dialogo_negativo());
  }
  caixa.exec();
}

// ---- column widths ----

std::vector<int> TelaFacialGrupos::larguras_colunas(int total, const std::vector<double>& partes,
                                                    const std::vector<int>& minimos) {
  if (total <= 0) return {};
  std::vector<int> l;
  long soma = 0;
  for (size_t i = 0; i < partes.size(); ++i) {
    l.push_back(std::max(int(std::floor(total * partes[i])), minimos[i]));
    soma += l.back();
  }
  if (soma > total)
    for (int& w : l) w = int(std::floor(double(w) * total / double(soma)));
  return l;
}

void TelaFacialGrupos::_ajustar_larguras_iniciais_tv() {
  if (!lista_arquivos || lista_arquivos->columnCount() < 4) return;
  const auto l = larguras_colunas(lista_arquivos->width(), {0.5, 0.25, 0.15, 0.1}, {200, 120, 80, 60});
  for (size_t i = 0; i < l.size(); ++i) lista_arquivos->setColumnWidth(int(i), l[i]);
}

void TelaFacialGrupos::_ajustar_larguras_colunas_ag() {
  if (!tree_grupos) return;
  const auto l = larguras_colunas(tree_grupos->viewport()->width(), {0.78, 0.22}, {80, 40});
  for (size_t i = 0; i < l.size(); ++i) tree_grupos->setColumnWidth(int(i), l[i]);
}

void TelaFacialGrupos::_ajustar_colunas() {
  _ajustar_larguras_colunas_ag();
  // The shared list is the Desktop's while another page is current.
  if (_pagina_ativa() && lista_arquivos && lista_arquivos->isVisible()) _ajustar_larguras_iniciais_tv();
}

// ---- sort toggle ----

void TelaFacialGrupos::_alternar_ordenacao_tv(int coluna) {
  _ordem_ordenacao_tv = (coluna == _coluna_ordenacao_tv && _ordem_ordenacao_tv == Qt::AscendingOrder)
                            ? Qt::DescendingOrder
                            : Qt::AscendingOrder;
  _coluna_ordenacao_tv = coluna;
  _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
}

void TelaFacialGrupos::_aplicar_ordenacao_tv(int coluna, Qt::SortOrder ordem) {
  _coluna_ordenacao_tv = coluna;
  _ordem_ordenacao_tv = ordem;
  if (!lista_arquivos) return;
  if (ligacao.vista) {
    // The Desktop's own header handler runs first on the same click: sort once.
    if (ligacao.vista->ordenacao_atual() == std::make_pair(coluna, ordem)) return;
    ligacao.vista->aplicar_ordenacao(coluna, ordem);
    return;
  }
  lista_arquivos->sortItems(coluna, ordem);
}

// ---- remove button and counters ----

void TelaFacialGrupos::_atualizar_estado_botao_remover() {
  if (!ligacao.vista) return;
  if (const EstadoLista* e = ligacao.estado_lista)
    ligacao.vista->habilitar_remover(e->n_selecionadas() > 0);
  else if (lista_arquivos)
    ligacao.vista->habilitar_remover(lista_arquivos->selectionModel() && lista_arquivos->selectionModel()->hasSelection());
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
  } else if (lista_arquivos) {
    for (int i = 0; i < lista_arquivos->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* linha = lista_arquivos->topLevelItem(i);
      const QString caminho = caminho_linha(linha);
      if (caminho.isEmpty() || !QFileInfo(caminho).isFile()) continue;
      ++encontrados;
      if (linha->isSelected()) ++selecionados;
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
  if (_sincronizando_selecao_miniaturas || !lista_miniaturas || !lista_arquivos) return;
  _sincronizando_selecao_miniaturas = true;
  QSet<QString> caminhos;
  if (const EstadoLista* e = ligacao.estado_lista) {
    for (const QString& c : e->caminhos_selecionados()) caminhos.insert(c);
  } else {
    for (int i = 0; i < lista_arquivos->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* linha = lista_arquivos->topLevelItem(i);
      if (linha->isSelected()) caminhos.insert(caminho_linha(linha));
    }
  }
  {
    const QSignalBlocker bloqueio(lista_miniaturas);
    QItemSelectionModel* modelo = lista_miniaturas->selectionModel();
    const int n = lista_miniaturas->count();
    if (caminhos.isEmpty()) {
      modelo->clearSelection();
    } else {
      std::vector<bool> marcados(size_t(n), true);
      if (caminhos.size() != n)
        for (int i = 0; i < n; ++i)
          marcados[size_t(i)] = caminhos.contains(lista_miniaturas->item(i)->data(Qt::UserRole).toString());
      lista_miniaturas->setUpdatesEnabled(false);
      aplicar_selecao(modelo, selecao_por_intervalos(lista_miniaturas->model(), marcados));
      lista_miniaturas->setUpdatesEnabled(true);
    }
    // The blocked signals leave the view unpainted for the change.
    lista_miniaturas->viewport()->update();
  }
  _selecao_miniaturas_suja = false;
  _sincronizando_selecao_miniaturas = false;
}

void TelaFacialGrupos::_on_selecao_miniaturas_alterada() {
  if (_sincronizando_selecao_miniaturas || !lista_miniaturas || !lista_arquivos) return;
  _sincronizando_selecao_miniaturas = true;
  QSet<QString> caminhos;
  for (const QListWidgetItem* item : lista_miniaturas->selectedItems()) caminhos.insert(item->data(Qt::UserRole).toString());
  {
    const QSignalBlocker bloqueio(lista_arquivos);
    const int n = lista_arquivos->topLevelItemCount();
    std::vector<bool> marcados(size_t(n), false);
    if (!caminhos.isEmpty())
      for (int i = 0; i < n; ++i) marcados[size_t(i)] = caminhos.contains(caminho_linha(lista_arquivos->topLevelItem(i)));
    aplicar_selecao(lista_arquivos->selectionModel(), selecao_por_intervalos(lista_arquivos->model(), marcados));
    lista_arquivos->viewport()->update();
  }
  _sincronizando_selecao_miniaturas = false;
  _atualizar_estado_botao_remover();
  // The list's signals were blocked: its counters follow here.
  _agendar_contador_arquivos();
}

// ---- enlarged viewer ----

void TelaFacialGrupos::_abrir_arquivo_externo(const QString& caminho) {
  if (caminho.isEmpty() || _visualizador_aberto) return;
  QStringList caminhos;
  std::function<bool(const QString&)> obter;
  std::function<void(const QString&, bool)> definir;
  if (ligacao.estado_lista) {
    // The viewer walks the owner's rows and reads and sets their selection by path.
    QPointer<EstadoLista> dono = ligacao.estado_lista;
    obter = [dono](const QString& c) {
      const auto* l = dono ? dono->linha_do_caminho(c) : nullptr;
      return l && l->selecionada;
    };
    definir = [dono](const QString& c, bool marcado) {
      if (dono && dono->contem_caminho(c)) dono->selecionar({lista_regras::chave_caminho(c)}, marcado);
    };
    caminhos = dono->caminhos_em_ordem();
  } else {
    if (lista_arquivos)
      for (int i = 0; i < lista_arquivos->topLevelItemCount(); ++i) caminhos << caminho_linha(lista_arquivos->topLevelItem(i));
    QPointer<QTreeWidget> lista = lista_arquivos;
    const auto primeira_linha = [lista](const QString& c) -> QTreeWidgetItem* {
      if (!lista) return nullptr;
      for (int i = 0; i < lista->topLevelItemCount(); ++i)
        if (caminho_linha(lista->topLevelItem(i)) == c) return lista->topLevelItem(i);
      return nullptr;
    };
    obter = [primeira_linha](const QString& c) {
      const QTreeWidgetItem* linha = primeira_linha(c);
      return linha && linha->isSelected();
    };
    definir = [primeira_linha](const QString& c, bool marcado) {
      if (QTreeWidgetItem* linha = primeira_linha(c)) linha->setSelected(marcado);
    };
  }
  _visualizador_aberto = true;
  if (abrir_visualizador)
    abrir_visualizador(this, caminho, caminhos, obter, definir);
  else
    abrir_imagem_ampliada(this, caminho, caminhos, obter, definir);
  _visualizador_aberto = false;
}
