// The list's two views (list and thumbnails grid), the grid's background decoding and the
// selection mirror between the two.
#include "gui/desktop/desktop_base.h"

#include "gui/theme_constants.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

using namespace theme_constants;

QTabWidget* DesktopBase::_criar_abas_visualizacao() {
  abas_visualizacao_tv = new QTabWidget;
  abas_visualizacao_tv->setStyleSheet(estilo_tabs_visualizacao_tv_desktop());

  _tab_miniaturas = new QWidget;
  auto* v = new QVBoxLayout(_tab_miniaturas);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* barra = new QWidget;
  barra->setFixedHeight(30);
  barra->setAttribute(Qt::WA_StyledBackground, true);
  barra->setStyleSheet(QStringLiteral("background: #dce8f5; border-bottom: 1px solid #b8cfe0;"));
  auto* h = new QHBoxLayout(barra);
  h->setContentsMargins(8, 2, 8, 2);
  h->setSpacing(6);
  h->addStretch();
  auto* rotulo = new QLabel(t("area_trabalho.tamanho_miniatura"));
  rotulo->setStyleSheet(QStringLiteral("color: #2c3e50; font-size: 9pt; background: transparent; border: none;"));
  h->addWidget(rotulo);
  _combo_thumb_size = new QComboBox;
  _combo_thumb_size->addItem(t("area_trabalho.miniatura_p"), 80);
  _combo_thumb_size->addItem(t("area_trabalho.miniatura_m"), 160);
  _combo_thumb_size->addItem(t("area_trabalho.miniatura_g"), 240);
  _combo_thumb_size->setStyleSheet(estilo_combo_base(QStringLiteral("9pt"), QStringLiteral("90px")));
  h->addWidget(_combo_thumb_size);
  v->addWidget(barra);

  lista_miniaturas = new QListWidget;
  lista_miniaturas->setViewMode(QListView::IconMode);
  lista_miniaturas->setFlow(QListView::LeftToRight);
  lista_miniaturas->setWrapping(true);
  lista_miniaturas->setMovement(QListView::Static);
  lista_miniaturas->setResizeMode(QListView::Adjust);
  lista_miniaturas->setWordWrap(true);
  lista_miniaturas->setSpacing(10);
  lista_miniaturas->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  lista_miniaturas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lista_miniaturas->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lista_miniaturas->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lista_miniaturas->setMouseTracking(true);
  lista_miniaturas->setIconSize(_thumb_size);
  lista_miniaturas->setGridSize(QSize(_thumb_size.width() + 34, _thumb_size.height() + 46));
  v->addWidget(lista_miniaturas, 1);

  abas_visualizacao_tv->addTab(lista_arquivos, t("area_trabalho.aba_lista"));
  abas_visualizacao_tv->addTab(_tab_miniaturas, t("area_trabalho.aba_miniaturas"));
  return abas_visualizacao_tv;
}

void DesktopBase::_marcar_miniaturas_desatualizadas() { _miniaturas_desatualizadas = true; }

void DesktopBase::_reconstruir_aba_miniaturas() {}

void DesktopBase::_cancelar_carregamento_thumbnails() {}

void DesktopBase::_drenar_fila_thumbnails() {}

void DesktopBase::_atualizar_selecao_miniaturas_a_partir_tree() {}

void DesktopBase::_on_selecao_miniaturas_alterada() {}

void DesktopBase::_on_aba_visualizacao_tv_alterada(int indice) { Q_UNUSED(indice); }

void DesktopBase::_on_thumb_size_alterado(int indice) { Q_UNUSED(indice); }

void DesktopBase::_on_miniatura_item_entered_at(QListWidgetItem* item) { Q_UNUSED(item); }

void DesktopBase::_toggle_selecao_por_espaco_miniaturas() {}

void DesktopBase::_focar_widget_ativo_tv() {}

void DesktopBase::_ctrl_a_tv() {}

QIcon DesktopBase::_obter_icone_video_thumb() { return _icone_video_thumb; }

bool DesktopBase::eventFilter(QObject* objeto, QEvent* evento) { return QWidget::eventFilter(objeto, evento); }
