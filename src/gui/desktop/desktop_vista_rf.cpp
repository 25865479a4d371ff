// The Desktop's side of the face tab's binding: the view operations the tab asks of this screen
// (VistaListaRF). Rows, selection, hidden rows and the current row go through estado_lista.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/lista_regras.h"
#include "gui/facial/tela_facial.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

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

LigacaoDesktopRF ligacao_do_desktop(DesktopBase& d) {
  LigacaoDesktopRF l;
  l.estado_lista = d.estado_lista;
  l.vista = &d;
  // The list is a view of the owner now: the tab reaches it through the owner and the view
  // interface only.
  l.lista_arquivos = nullptr;
  l.lista_miniaturas = d.lista_miniaturas;
  l.carrinho_itens = &d.carrinho_itens;
  l.caminhos_na_lista = nullptr;
  return l;
}
