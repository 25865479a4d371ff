// The Desktop's side of the face tab's binding: the view operations the tab asks of this screen
// (VistaListaRF). Rows, selection, hidden rows and the current row go through estado_lista.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/encaminhador_eventos_rf.h"
#include "gui/desktop/lista_regras.h"
#include "gui/desktop/vista_lista_rf.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QFileInfo>
#include <QItemSelection>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace {

// One selection of merged row ranges: selecting entry by entry costs one signal and one range
// merge per entry, quadratic over tens of thousands of thumbnails.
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

}  // namespace

bool DesktopBase::pagina_rostos_atual() const { return card1_stack && card1_stack->currentIndex() == 1; }

// With the other refreshes of a selection change, once on the next turn of the loop: the tab asks
// on every change of the selection, which the Desktop refreshes anyway.
void DesktopBase::atualizar_aviso_heic() { _agendar_atualizacao_selecao(); }

void DesktopBase::atualizar_remover_e_contadores() {
  _atualizar_estado_botao_remover();
  _atualizar_total_arquivos();
}

void DesktopBase::escrever_contadores(const QString& encontrados, const QString& selecionados) {
  if (label_encontrados_tv) label_encontrados_tv->setText(encontrados);
  if (label_total_arquivos) label_total_arquivos->setText(selecionados);
}

void DesktopBase::habilitar_adicionar(bool habilitado) {
  if (btn_adicionar) btn_adicionar->setEnabled(habilitado);
}

void DesktopBase::habilitar_remover(bool habilitado) {
  if (btn_remover) btn_remover->setEnabled(habilitado);
}

bool DesktopBase::grade_atual() const {
  return abas_visualizacao_tv && _tab_miniaturas && abas_visualizacao_tv->currentWidget() == _tab_miniaturas;
}

int DesktopBase::tamanho_miniaturas() const { return _combo_thumb_size ? _combo_thumb_size->currentData().toInt() : 0; }

void DesktopBase::passo_tamanho_miniaturas(int passo) {
  if (!_combo_thumb_size || passo == 0) return;
  const int atual = _combo_thumb_size->currentIndex();
  const int novo = passo > 0 ? std::min(atual + 1, _combo_thumb_size->count() - 1) : std::max(atual - 1, 0);
  if (novo != atual) _combo_thumb_size->setCurrentIndex(novo);
}

// While the face page is current the tab fills the grid; our load gives way, and the grid is
// rebuilt when the page is left.
void DesktopBase::ceder_miniaturas() {
  _cancelar_carregamento_thumbnails();
  _marcar_miniaturas_desatualizadas();
  // Its pending rebuild would replace the tab's items with ours.
  if (_timer_reconstruir_miniaturas) _timer_reconstruir_miniaturas->stop();
}

void DesktopBase::retomar_miniaturas() {
  // The size may have changed while the tab drove the grid.
  if (_combo_thumb_size) {
    const int lado = _combo_thumb_size->currentData().toInt();
    if (lado > 0) _thumb_size = QSize(lado, lado);
  }
  _marcar_miniaturas_desatualizadas();
  if (abas_visualizacao_tv && abas_visualizacao_tv->currentWidget() == _tab_miniaturas) _reconstruir_aba_miniaturas();
}

bool DesktopBase::adicionar_linha(const QString& caminho) {
  if (!QFileInfo(caminho).isFile()) return false;
  return _adicionar_linhas({lista_regras::obter_metadata_arquivo(caminho, t("comum.sem_ext"))}) == 1;
}

void DesktopBase::adicionar_linhas_lidas(const QStringList& caminhos) { _iniciar_leitura_metadados(caminhos, false); }

void DesktopBase::ajustar_colunas_lista() { _ajustar_larguras_iniciais_tv(); }

void DesktopBase::marcar_tags_nao_lidas(const QString& caminho) { _marcar_tags_nao_lidas(caminho); }

void DesktopBase::aplicar_ordenacao(int coluna, Qt::SortOrder ordem) { _aplicar_ordenacao_tv(coluna, ordem); }

std::pair<int, Qt::SortOrder> DesktopBase::ordenacao_atual() const {
  return std::make_pair(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
}

// ---- the grid while the face tab drives it ----

void DesktopBase::definir_tamanho_grade(int lado) {
  if (!lista_miniaturas || lado <= 0) return;
  lista_miniaturas->setIconSize(QSize(lado, lado));
  lista_miniaturas->setGridSize(QSize(lado + 34, lado + 46));
}

void DesktopBase::preencher_grade(const QList<EntradaGradeRF>& entradas, int lado) {
  if (!lista_miniaturas) return;
  definir_tamanho_grade(lado);
  const QSignalBlocker bloqueio(lista_miniaturas);
  lista_miniaturas->clear();
  // One size for every entry: the view lays out uniform items from the first one, which has no
  // picture yet (names cut off, pictures crammed).
  const QSize tamanho_item(lado + 24, lado + 40);
  for (const EntradaGradeRF& e : entradas) {
    auto* item = new QListWidgetItem(e.texto);
    item->setSizeHint(tamanho_item);
    item->setData(Qt::UserRole, e.caminho);
    item->setData(Qt::UserRole + 1, false);
    item->setToolTip(e.dica);
    lista_miniaturas->addItem(item);
  }
}

void DesktopBase::definir_icone_grade(int posicao, const QImage& imagem) {
  if (!lista_miniaturas) return;
  if (QListWidgetItem* item = lista_miniaturas->item(posicao)) item->setIcon(QIcon(QPixmap::fromImage(imagem)));
}

void DesktopBase::definir_dica_grade(const QString& caminho, const QString& dica) {
  if (!lista_miniaturas) return;
  for (int k = 0; k < lista_miniaturas->count(); ++k)
    if (QListWidgetItem* item = lista_miniaturas->item(k); item->data(Qt::UserRole).toString() == caminho) {
      item->setToolTip(dica);
      item->setData(Qt::UserRole + 1, true);
    }
}

void DesktopBase::selecionar_na_grade(const QSet<QString>& caminhos) {
  if (!lista_miniaturas) return;
  const QSignalBlocker bloqueio(lista_miniaturas);
  QItemSelectionModel* modelo = lista_miniaturas->selectionModel();
  const int n = lista_miniaturas->count();
  modelo->clearSelection();
  if (!caminhos.isEmpty()) {
    std::vector<bool> marcados(size_t(n), true);
    if (caminhos.size() != n)
      for (int i = 0; i < n; ++i)
        marcados[size_t(i)] = caminhos.contains(lista_miniaturas->item(i)->data(Qt::UserRole).toString());
    lista_miniaturas->setUpdatesEnabled(false);
    const QItemSelection sel = selecao_por_intervalos(lista_miniaturas->model(), marcados);
    if (!sel.isEmpty()) modelo->select(sel, QItemSelectionModel::Select);
    lista_miniaturas->setUpdatesEnabled(true);
  }
  // The blocked signals leave the view unpainted for the change.
  lista_miniaturas->viewport()->update();
}

QStringList DesktopBase::selecao_grade() const {
  QStringList r;
  if (!lista_miniaturas) return r;
  for (const QListWidgetItem* item : lista_miniaturas->selectedItems()) r << item->data(Qt::UserRole).toString();
  return r;
}

void DesktopBase::definir_dica_linha(const QString& caminho, const QString& dica) {
  if (const auto* l = estado_lista->linha_do_caminho(caminho)) modelo_lista->definir_dica(l->registro.chave, dica);
}

int DesktopBase::largura_lista() const {
  if (!lista_arquivos || !lista_arquivos->isVisible() || modelo_lista->columnCount() < 4) return 0;
  return lista_arquivos->width();
}

void DesktopBase::definir_larguras_lista(const std::vector<int>& larguras) {
  if (!lista_arquivos) return;
  for (size_t i = 0; i < larguras.size(); ++i) lista_arquivos->setColumnWidth(int(i), larguras[i]);
}

void encaminhar_eventos_do_desktop(DesktopBase& d, AbaFacialBase* aba) {
  auto* e = new EncaminhadorEventosRF(d.lista_arquivos, d.lista_miniaturas, [&d] { return d.pagina_rostos_atual(); }, &d);
  e->definir_aba(aba);
}

LigacaoDesktopRF ligacao_do_desktop(DesktopBase& d) {
  LigacaoDesktopRF l;
  l.estado_lista = d.estado_lista;
  l.vista = &d;
  return l;
}
