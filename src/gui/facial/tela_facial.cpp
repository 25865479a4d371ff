// The face tab's construction: the binding to the list's owner and the screen, the tab's panel,
// its keys (its own, and those the screen hands over) and its resize handling.
#include "gui/desktop/flow_layout.h"
#include "gui/facial/tela_facial.h"

#include "gui/desktop/estado_lista.h"
#include "gui/desktop/vista_lista_rf.h"
#include "gui/facial/sobreposicao_carregando.h"
#include "gui/temporizador.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace theme_constants;

namespace {

// The logger is fetched on the first call and kept in a static; later calls return a reference to
// the same one.
auto log_tela() {
  static auto l = utils::logger("gui.tela_facial");
  return l;
}

// The three values are filled in by one arg call, in the order %1, %2, %3. The tooltip rules are
// appended because a widget's style sheet also reaches its tooltip, which would otherwise be drawn
// with whatever it inherits.
QString estilo_campo(const QString& padding) {
  return QStringLiteral("QLineEdit { background: #eaf0f6; color: %1; border: 1px solid %2; padding: %3; }")
             .arg(COLOR_TEXT_MAIN, COLOR_BORDER_DARK, padding) +
         estilo_tooltip_widget();
}

QString estilo_combo_rf() {
  return QStringLiteral(
             "QComboBox { background: #eaf0f6; color: %1; border: 1px solid %2; padding: 2px 6px; }"
             "QComboBox QAbstractItemView { background: #eaf0f6; color: %1; selection-background-color: %3; }")
             .arg(COLOR_TEXT_MAIN, COLOR_BORDER_DARK, COLOR_BG_PANEL) +
         estilo_tooltip_widget();
}

// The layout comes back without a parent; the caller has to add it to another layout, which then
// owns it.
QHBoxLayout* nova_barra(int esq, int topo, int dir, int base, int espaco = 8) {
  auto* h = new QHBoxLayout;
  h->setContentsMargins(esq, topo, dir, base);
  h->setSpacing(espaco);
  return h;
}

// A row of buttons that wraps into further lines where the card is narrower than the row, so every
// button shows whole (a fixed row was cut off, or scrolled sideways, with wide fonts).
FlowLayout* nova_barra_fluxo(int esq, int topo, int dir, int base, bool centralizada) {
  auto* f = new FlowLayout(nullptr, 8);
  f->setContentsMargins(esq, topo, dir, base);
  f->definir_centralizado(centralizada);
  return f;
}

// A label and its combo kept together on one line of a wrapping row, as tall as the row's buttons.
QWidget* bloco_rotulo_combo(QLabel* rotulo, QComboBox* combo, int altura) {
  // Created without a parent: the row it is added to hands it to the panel once that layout
  // belongs to a widget.
  auto* w = new QWidget;
  w->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(rotulo);
  h->addWidget(combo);
  w->setMinimumHeight(altura);
  return w;
}

// Takes translation keys, not texts. Buttons that need groups or a selection are created with
// habilitado false, since neither exists while the panel is being built.
QPushButton* novo_botao(const char* chave_texto, const char* chave_tooltip, const QString& estilo, bool habilitado) {
  auto* b = new QPushButton(t(chave_texto));
  b->setToolTip(t(chave_tooltip));
  b->setStyleSheet(estilo + estilo_tooltip_widget());
  b->setCursor(Qt::PointingHandCursor);
  b->setEnabled(habilitado);
  return b;
}

}  // namespace

// ligacao is set before _montar_ui runs, because _ligar_desktop connects to the list's owner
// through it. Virtual hooks called directly during construction would resolve to this class; the
// connected lambdas run later and reach a subclass's overrides.
TelaFacial::TelaFacial(DesktopBase* desktop_ref, LigacaoDesktopRF ligacao_, QWidget* parent)
    : AbaFacialBase(desktop_ref, parent), ligacao(std::move(ligacao_)) {
  _montar_ui();
}

// Without a list owner the result is an empty list, so callers need no null check of their own.
QStringList TelaFacial::_caminhos_da_lista() const {
  return ligacao.estado_lista ? ligacao.estado_lista->carrinho().itens() : QStringList();
}

// The workers are stopped while the queues, caches and widgets they deliver to still exist. Inside
// a destructor the virtual call runs this class's _parar_workers, not an override in a subclass,
// whose part is already gone.
TelaFacial::~TelaFacial() { _parar_workers(); }

// For a.jpg, the box {10, 20, 30, 40} gives "a.jpg|10,20,30,40" and no box gives "a.jpg|x", so
// several faces of one picture get separate icons. The path is joined on after the numbers are
// filled in, so a path containing text such as %1 is left intact.
QString TelaFacial::chave_icone(const QString& caminho, const std::optional<std::array<int, 4>>& bbox) {
  if (!bbox) return caminho + QStringLiteral("|x");
  const auto& b = *bbox;
  return caminho + QStringLiteral("|%1,%2,%3,%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

void TelaFacial::_montar_ui() {
  // A QWidget subclass paints a style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(estilo_background_main());
  auto* grade = new QGridLayout(this);
  grade->setContentsMargins(0, 0, 0, 0);
  grade->setSpacing(0);
  _ligar_desktop();
  _montar_painel();
  grade->addWidget(scroll_painel, 0, 0);
  // Created after the panel has become a child of the tab: later siblings are stacked higher, so
  // the layer lies over the panel. It is not put in the grid, which is why resizeEvent sizes it by
  // hand.
  _overlay = new SobreposicaoCarregando(this);
}

// Each use of the binding is guarded, so the tab can also be built without a list owner or a view.
// The connection has the tab as its context and ends with it.
void TelaFacial::_ligar_desktop() {
  _thumb_rf_size = 80;
  // The owner's signal covers every change of the selection, also those it hands the view with
  // the view's signals blocked.
  if (ligacao.estado_lista)
    connect(ligacao.estado_lista, &EstadoLista::selecao_alterada, this, [this] {
      guarda::executar([&] {
        if (_sincronizando_selecao_miniaturas) return;  // the grid's own selection coming back
        _selecao_miniaturas_suja = true;
        _atualizar_aviso_heic_rf();
      });
    });
  // The list's and the grid's input come from the screen (evento_lista, evento_grade); the
  // double click on a row or a thumbnail opens one viewer, the tab's.
}

// Builds the panel from top to bottom, in the order of the numbered sections. The widgets become
// members because the other methods reach them directly; plain labels and frames stay local and
// belong to the panel through its layouts.
void TelaFacial::_montar_painel() {
  scroll_painel = new QScrollArea;
  scroll_painel->setFrameShape(QFrame::NoFrame);
  // The button rows wrap; should anything still be wider than the card, a horizontal bar keeps
  // its right end reachable instead of cutting it off.
  scroll_painel->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_painel->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The panel takes the viewport's width, which is what makes the button rows wrap when the card
  // gets narrower.
  scroll_painel->setWidgetResizable(true);
  scroll_painel->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }") +
                               estilo_scrollbar());

  painel_grupos = new QWidget;
  painel_grupos->setObjectName(QStringLiteral("painel_grupos"));
  // The rule is tied to the object name, so the transparent background does not spread to the
  // widgets inside the panel.
  painel_grupos->setStyleSheet(QStringLiteral("QWidget#painel_grupos { background: transparent; }"));
  auto* v = new QVBoxLayout(painel_grupos);
  v->setContentsMargins(RF_PAINEL_MARGINS);
  v->setSpacing(RF_PAINEL_SPACING);

  // 1. Subtitle.
  auto* subtitulo = new QLabel(t("rf.subtitulo_painel"));
  subtitulo->setWordWrap(true);
  subtitulo->setStyleSheet(estilo_label_texto_muted());
  subtitulo->setContentsMargins(RF_SUBTITULO);
  v->addWidget(subtitulo);

  // 2. Analysis bar.
  auto* barra = nova_barra_fluxo(15, 0, 20, 0, false);
  btn_analisar = novo_botao("rf.analisar_botao", "rf.analisar_tooltip", estilo_botao_azul(), true);
  barra->addWidget(btn_analisar);
  auto* rotulo_det = new QLabel(t("rf.deteccao_label"));
  rotulo_det->setToolTip(t("rf.deteccao_tooltip"));
  rotulo_det->setStyleSheet(QStringLiteral("color: %1;").arg(COLOR_TEXT_MAIN) + estilo_tooltip_widget());
  combo_threshold = new QComboBox;
  combo_threshold->setToolTip(t("rf.deteccao_tooltip"));
  combo_threshold->setStyleSheet(estilo_combo_rf());
  // Each number is stored as the item's data beside the translated text, so the chosen value does
  // not depend on the language or on the item's position.
  const std::pair<const char*, double> limiares[] = {{"rf.threshold_rigoroso", 0.9},
                                                     {"rf.threshold_moderado", 0.7},
                                                     {"rf.threshold_equilibrado", 0.5},
                                                     {"rf.threshold_permissivo", 0.3},
                                                     {"rf.threshold_livre", 0.1}};
  for (const auto& [chave, valor] : limiares) combo_threshold->addItem(t(chave), valor);
  // Index 2 is the middle entry, 0.5. Inserting or reordering entries above changes the default
  // unless this index moves too.
  combo_threshold->setCurrentIndex(2);
  auto* rotulo_ag = new QLabel(t("rf.agrupamento_label"));
  rotulo_ag->setToolTip(t("rf.agrupamento_tooltip"));
  rotulo_ag->setStyleSheet(rotulo_det->styleSheet());
  combo_hash = new QComboBox;
  combo_hash->setToolTip(t("rf.agrupamento_tooltip"));
  combo_hash->setStyleSheet(estilo_combo_rf());
  const std::pair<const char*, int> niveis[] = {{"rf.hash_rigoroso", 1},
                                                {"rf.hash_moderado", 5},
                                                {"rf.hash_equilibrado", 10},
                                                {"rf.hash_permissivo", 15},
                                                {"rf.hash_livre", 20}};
  for (const auto& [chave, valor] : niveis) combo_hash->addItem(t(chave), valor);
  // Index 2 selects the middle entry here as well, 10.
  combo_hash->setCurrentIndex(2);
  // Read after novo_botao has applied the style sheet, whose padding counts towards the height.
  const int altura_botao = btn_analisar->sizeHint().height();
  barra->addWidget(bloco_rotulo_combo(rotulo_det, combo_threshold, altura_botao));
  barra->addWidget(bloco_rotulo_combo(rotulo_ag, combo_hash, altura_botao));
  btn_aplicar_tags = novo_botao("rf.aplicar_tags_botao", "rf.aplicar_tags_tooltip", estilo_botao_azul(), false);
  barra->addWidget(btn_aplicar_tags);
  v->addLayout(barra);
  connect(btn_analisar, &QPushButton::clicked, this, [this] { guarda::executar([&] { _iniciar_analise(); }); });

  // 3. HEIC notice (set by the Desktop).
  label_aviso_heic_rf = new QLabel;
  label_aviso_heic_rf->setWordWrap(true);
  label_aviso_heic_rf->setStyleSheet(estilo_label_texto_muted());
  label_aviso_heic_rf->setContentsMargins(15, 0, 15, 0);
  // Stays hidden until mostrar_aviso_heic receives a positive count.
  label_aviso_heic_rf->hide();
  v->addWidget(label_aviso_heic_rf);

  // 4. Group tree frame.
  auto* frame_ag = new QFrame;
  frame_ag->setStyleSheet(estilo_frame_treeview_profundidade());
  frame_ag->setMinimumHeight(RF_AG_MIN_HEIGHT);
  auto* v_ag = new QVBoxLayout(frame_ag);
  v_ag->setContentsMargins(2, 2, 2, 2);
  v_ag->setSpacing(0);
  _edit_busca_grupos = new QLineEdit;
  _edit_busca_grupos->setPlaceholderText(t("rf.busca_grupos_placeholder"));
  _edit_busca_grupos->setClearButtonEnabled(true);
  _edit_busca_grupos->setToolTip(t("rf.busca_grupos_tooltip"));
  _edit_busca_grupos->setStyleSheet(
      QStringLiteral("QLineEdit { background: #eaf0f6; color: %1; border: none; border-bottom: 1px solid %2;"
                     " padding: 5px 6px; }")
          .arg(COLOR_TEXT_MAIN, COLOR_BORDER_DARK) +
      estilo_tooltip_widget());
  _timer_busca_grupos = new QTimer(this);
  _timer_busca_grupos->setSingleShot(true);
  _timer_busca_grupos->setInterval(300);
  // start() on a running timer begins the interval again, so a burst of typing ends in one
  // timeout: keys at 0, 200 and 400 ms give a single one at 700 ms.
  connect(_edit_busca_grupos, &QLineEdit::textChanged, this, [this] { _timer_busca_grupos->start(); });
  v_ag->addWidget(_edit_busca_grupos);

  tree_grupos = new QTreeWidget;
  tree_grupos->setStyleSheet(estilo_treeview() +
                             QStringLiteral("QTreeWidget::item { padding-top: 5px; padding-bottom: 5px; }"
                                            "QTreeWidget::item:selected { background: #b2f0e6; color: %1; }")
                                 .arg(COLOR_TEXT_MAIN) +
                             estilo_tooltip_widget());
  tree_grupos->setColumnCount(2);
  tree_grupos->setHeaderLabels({t("rf.tree_header_grupo"), t("rf.tree_header_qtd")});
  tree_grupos->setRootIsDecorated(false);
  tree_grupos->setAlternatingRowColors(false);
  tree_grupos->setUniformRowHeights(false);
  tree_grupos->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With no horizontal bar, the columns have to fit the viewport; _ajustar_colunas sees to that.
  tree_grupos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree_grupos->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
  QHeaderView* cab = tree_grupos->header();
  cab->setSectionsClickable(true);
  cab->setSortIndicatorShown(true);
  cab->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  cab->setSectionResizeMode(QHeaderView::Interactive);
  // The last column is the count, which keeps its fixed width. Stretching it would undo the split
  // made by _ajustar_colunas, where the label column takes the spare room.
  cab->setStretchLastSection(false);
  cab->setMinimumSectionSize(80);
  _timer_preview = new QTimer(this);
  _timer_preview->setSingleShot(true);
  _timer_preview->setInterval(80);
  // The buttons follow the selection at once, while the preview waits until it has been still for
  // 80 ms. Running through groups with the arrow keys therefore does not trigger a preview for
  // each one passed.
  connect(tree_grupos, &QTreeWidget::itemSelectionChanged, this, [this] {
    guarda::executar([&] {
      _atualizar_botoes_grupos();
      _timer_preview->start();
    });
  });
  // Deferred because the tree has no real width yet: the layout has not been applied while the
  // constructor is running.
  temporizador::depois(50, this, [this] { _ajustar_colunas(); });
  v_ag->addWidget(tree_grupos);
  // A row with a single widget, used for its side margins: they set the frame in from the panel's
  // edges.
  auto* h_ag = nova_barra(15, 0, 20, 0, 0);
  h_ag->addWidget(frame_ag);
  v->addLayout(h_ag);

  // 5. Group action bar.
  auto* barra_acao = nova_barra_fluxo(15, 4, 15, 0, true);
  btn_filtrar_grupos = novo_botao("rf.filtrar_grupos_botao", "rf.filtrar_grupos_tooltip", estilo_botao_azul(), false);
  btn_remover_grupo = novo_botao("rf.remover_grupo_botao", "rf.remover_grupo_tooltip", estilo_botao_vermelho(), false);
  btn_mover_grupo = novo_botao("rf.mover_grupo_botao", "rf.mover_grupo_tooltip", estilo_botao_azul(), false);
  btn_limpar_tudo = novo_botao("rf.limpar_tudo_botao", "rf.limpar_tudo_tooltip", estilo_botao_vermelho(), false);
  btn_desfazer_remocao = novo_botao("rf.desfazer_botao", "rf.desfazer_tooltip", estilo_botao_azul(), false);
  for (auto* b : {btn_filtrar_grupos, btn_remover_grupo, btn_mover_grupo, btn_limpar_tudo, btn_desfazer_remocao})
    barra_acao->addWidget(b);
  v->addLayout(barra_acao);
  connect(btn_filtrar_grupos, &QPushButton::clicked, this, [this] { guarda::executar([&] { _iniciar_filtro(); }); });

  // 6. Naming bar.
  auto* barra_nome = nova_barra(15, 4, 15, 0);
  auto* rotulo_nome = new QLabel(t("rf.nome_grupo_label"));
  rotulo_nome->setStyleSheet(QStringLiteral("color: %1;").arg(COLOR_TEXT_MAIN));
  input_nome = new QLineEdit;
  input_nome->setPlaceholderText(t("rf.nome_grupo_placeholder"));
  input_nome->setToolTip(t("rf.nome_grupo_tooltip"));
  input_nome->setStyleSheet(estilo_campo(QStringLiteral("4px 6px")));
  // Lets eventFilter see a key press before the field handles it.
  input_nome->installEventFilter(this);
  connect(input_nome, &QLineEdit::textChanged, this, [this] { guarda::executar([&] { _atualizar_botoes_grupos(); }); });
  btn_aplicar = novo_botao("rf.aplicar_nome_botao", "rf.aplicar_nome_tooltip", estilo_botao_azul(), false);
  barra_nome->addWidget(rotulo_nome);
  barra_nome->addWidget(input_nome, 1);
  barra_nome->addWidget(btn_aplicar);
  v->addLayout(barra_nome);

  // 7. Title of the preview.
  auto* titulo = new QLabel(t("rf.painel_reconhecimento_titulo"));
  titulo->setStyleSheet(estilo_titulo_card() + QStringLiteral("QLabel { padding-bottom: 2px; }"));
  titulo->setContentsMargins(15, 0, 20, 0);
  v->addWidget(titulo);

  // 8. Preview search.
  campo_busca_preview = new QLineEdit;
  campo_busca_preview->setPlaceholderText(t("rf.busca_preview_placeholder"));
  campo_busca_preview->setClearButtonEnabled(true);
  campo_busca_preview->setToolTip(t("rf.busca_preview_tooltip"));
  campo_busca_preview->setStyleSheet(estilo_campo(QStringLiteral("4px 6px")));
  auto* h_busca = nova_barra(15, 0, 20, 0, 0);
  h_busca->addWidget(campo_busca_preview);
  v->addLayout(h_busca);

  // 9. Preview grid.
  auto* frame_pr = new QFrame;
  frame_pr->setStyleSheet(estilo_frame_treeview_profundidade());
  frame_pr->setMinimumHeight(RF_PR_MIN_HEIGHT);
  auto* v_pr = new QVBoxLayout(frame_pr);
  v_pr->setContentsMargins(2, 2, 2, 2);
  v_pr->setSpacing(0);
  lista_preview = new QListWidget;
  lista_preview->setViewMode(QListView::IconMode);
  lista_preview->setFlow(QListView::LeftToRight);
  // Icon mode would otherwise let the user drag the faces to other places in the grid.
  lista_preview->setMovement(QListView::Static);
  lista_preview->setResizeMode(QListView::Adjust);
  lista_preview->setWrapping(true);
  lista_preview->setIconSize(QSize(RF_PR_ICONE, RF_PR_ICONE));
  // A cell is the icon plus the margins of RF_AMOSTRA on each side. With an icon of 100 and left
  // and right margins of 10, for example, it would be 120 wide. Changing the icon size alone
  // therefore keeps the spacing.
  lista_preview->setGridSize(QSize(RF_PR_ICONE + RF_AMOSTRA.left() + RF_AMOSTRA.right(), RF_PR_ICONE + RF_AMOSTRA.top() + RF_AMOSTRA.bottom()));
  lista_preview->setWordWrap(true);
  lista_preview->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  lista_preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lista_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lista_preview->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
  lista_preview->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Without tracking, the view reports the item under the pointer only while a mouse button is
  // held down.
  lista_preview->setMouseTracking(true);
  lista_preview->setStyleSheet(
      QStringLiteral("QListWidget { background: #eaf0f6; border: none; padding: 8px; }"
                     "QListWidget::item { color: %1; border-radius: 4px; padding: 4px; }"
                     "QListWidget::item:selected { background: #9dbbe0; }")
          .arg(COLOR_TEXT_MAIN) +
      estilo_tooltip_widget());
  v_pr->addWidget(lista_preview);
  auto* h_pr = nova_barra(15, 0, 20, 0, 0);
  h_pr->addWidget(frame_pr);
  v->addLayout(h_pr);

  // 10. Preview bar.
  auto* barra_pr = nova_barra_fluxo(15, 4, 15, 0, true);
  lbl_sel_preview = new QLabel;
  lbl_sel_preview->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt; font-weight: bold;").arg(COLOR_TEXT_MAIN));
  barra_pr->addWidget(lbl_sel_preview);
  btn_remover_rosto = novo_botao("rf.remover_rosto_botao", "rf.remover_rosto_tooltip", estilo_botao_vermelho(), false);
  btn_mover_rosto = novo_botao("rf.mover_rosto_botao", "rf.mover_rosto_tooltip", estilo_botao_azul(), false);
  btn_remover_rosto->setFixedWidth(RF_BTN_PREVIEW_WIDTH);
  btn_mover_rosto->setFixedWidth(RF_BTN_PREVIEW_WIDTH);
  barra_pr->addWidget(btn_remover_rosto);
  barra_pr->addWidget(btn_mover_rosto);
  v->addLayout(barra_pr);

  // 11.
  v->addSpacing(5);
  // Done once the panel's layout is in place, as QScrollArea expects. The scroll area takes
  // ownership of the panel and everything in it.
  scroll_painel->setWidget(painel_grupos);
}

// The tab does not count the files itself: it asks the view to refresh the notice, and
// mostrar_aviso_heic is where a count reaches the label.
void TelaFacial::_atualizar_aviso_heic_rf() {
  if (ligacao.vista) ligacao.vista->atualizar_aviso_heic();
}

bool TelaFacial::_pagina_rostos_atual() const { return !ligacao.vista || ligacao.vista->pagina_rostos_atual(); }

// A partial selection counts as a selection: with 2 of 10 rows selected, the first press clears
// them and the second selects all 10.
void TelaFacial::_alternar_selecao_da_lista() {
  EstadoLista* e = ligacao.estado_lista;
  if (!e) return;
  if (e->n_selecionadas() == 0)
    e->selecionar_todas();
  else
    e->desmarcar_todas();
}

// The selection changes first, so the button and the counters are refreshed from the new number of
// selected rows.
void TelaFacial::_espaco_na_lista() {
  _alternar_selecao_da_lista();
  if (ligacao.vista) ligacao.vista->atualizar_remover_e_contadores();
}

// True tells the caller that the key was used. Other input, or a space while another page of the
// card is current, returns false and leaves the handling to the caller.
bool TelaFacial::evento_lista(const EventoVistaRF& evento) {
  if (evento.tipo != EventoVistaRF::Tipo::espaco || !_pagina_rostos_atual()) return false;
  _espaco_na_lista();
  return true;
}

bool TelaFacial::evento_grade(const EventoVistaRF& evento) {
  if (evento.tipo != EventoVistaRF::Tipo::roda_ctrl || !_pagina_rostos_atual() || !ligacao.vista) return false;
  // A wheel event without movement has no direction and is reported as unused.
  if (evento.delta == 0) return false;
  // Only the sign of the delta counts: 120 and 240 both go one step up, and -120 goes one step
  // down.
  ligacao.vista->passo_tamanho_miniaturas(evento.delta > 0 ? 1 : -1);
  return true;
}

bool TelaFacial::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() != QEvent::KeyPress) return AbaFacialBase::eventFilter(objeto, evento);
  // The result is carried out in a variable because a return inside the lambda would leave the
  // lambda, not eventFilter.
  bool consumido = false;
  guarda::executar([&] {
    if (objeto == input_nome) {
      auto* tecla = static_cast<QKeyEvent*>(evento);
      // With text in the field, Delete is not consumed here and edits the text as usual.
      if (tecla->key() == Qt::Key_Delete && input_nome->text().isEmpty()) {
        // Deleting the selected group is the naming code's; without a selection nothing happens.
        consumido = true;
      }
    }
  });
  if (consumido) return true;
  return AbaFacialBase::eventFilter(objeto, evento);
}

void TelaFacial::_ajustar_colunas() {
  if (tree_grupos) {
    // A viewport 500 px wide gives 80 for the count and 420 for the label. One of 100 px is
    // treated as 160, giving 80 and 80, so a tree that is still hidden or very narrow never yields
    // a zero or negative width.
    const int largura = std::max(tree_grupos->viewport()->width(), 160);
    tree_grupos->setColumnWidth(1, 80);
    tree_grupos->setColumnWidth(0, std::max(80, largura - 80));
  }
  if (ligacao.vista) ligacao.vista->ajustar_colunas_lista();
}

void TelaFacial::resizeEvent(QResizeEvent* evento) {
  AbaFacialBase::resizeEvent(evento);
  // A hidden layer is left alone here, so the resize handling touches it just while it covers the
  // tab.
  if (_overlay && _overlay->isVisible()) _overlay->setGeometry(rect());
  // The columns are fitted after a pause, when the layout has settled. _ajustar_colunas reads the
  // width at the moment it runs, so repeated calls during a drag end in the same result.
  temporizador::depois(250, this, [this] { _ajustar_colunas(); });
}

void TelaFacial::changeEvent(QEvent* evento) {
  AbaFacialBase::changeEvent(evento);
  if (evento->type() == QEvent::WindowStateChange) temporizador::depois(100, this, [this] { _ajustar_colunas(); });
}

// Takes the shared view over for the face page. A show event while another page is current changes
// nothing, because the view is not the tab's at that point.
void TelaFacial::showEvent(QShowEvent* evento) {
  AbaFacialBase::showEvent(evento);
  guarda::executar([&] {
    if (!_pagina_rostos_atual()) return;
    // The counters take the page's texts now, not at the next selection change.
    if (ligacao.vista) ligacao.vista->atualizar_remover_e_contadores();
    // The Desktop may have filled the view meanwhile.
    _marcar_miniaturas_rf_desatualizadas();
    // When the list is shown instead of the grid, the thumbnails stay marked as outdated and no
    // loading is started for a grid nobody sees.
    if (_grade_atual()) _reconstruir_miniaturas_rf();
  });
}

void TelaFacial::hideEvent(QHideEvent* evento) {
  AbaFacialBase::hideEvent(evento);
  guarda::executar([&] {
    // A hide that leaves the face page current, such as the whole window being hidden, is no page
    // change, so the view is not handed over. While the tab is closing, nothing new is started
    // either.
    if (!ligacao.vista || ligacao.vista->pagina_rostos_atual() || _encerrando) return;
    // The tab's own loading is cancelled before the Desktop's is resumed, so the two do not fill
    // the same grid together. The outdated mark makes the next showEvent start afresh.
    _cancelar_thumbnails_rf();
    _marcar_miniaturas_rf_desatualizadas();
    ligacao.vista->retomar_miniaturas();
    ligacao.vista->atualizar_remover_e_contadores();
  });
}

// The replaceable function takes precedence over the real boxes. Otherwise "erro" opens a critical
// box and any other kind a warning; both are modal and return once the user has closed them.
void TelaFacial::_mensagem(const QString& titulo, const QString& texto, const QString& tipo) {
  if (costuras.mensagem) {
    costuras.mensagem(this, titulo, texto, tipo);
    return;
  }
  if (tipo == QStringLiteral("erro"))
    QMessageBox::critical(this, titulo, texto);
  else
    QMessageBox::warning(this, titulo, texto);
}

bool TelaFacial::_adicionar_item_treeview(const QString& caminho) {
  // Without a view there is no row to add, and that counts as a failure too.
  if (!ligacao.vista || !ligacao.vista->adicionar_linha(caminho)) {
    log_tela()->warn("Arquivo restaurado sem linha na lista (ausente, ilegível ou já listado): {}", caminho.toStdString());
    return false;
  }
  ligacao.vista->definir_dica_linha(caminho, t("rf.tooltip_arquivo"));
  // Read again on the next hover; the tag list itself is the Desktop's.
  const QSet<QString> so_esta{caminho};
  // A set with this one path takes the short route in _marcar_linhas_tags_nao_lidas, without going
  // through the whole list.
  _marcar_linhas_tags_nao_lidas(&so_esta);
  return true;
}

// A null pointer and an empty set differ: null marks every row, an empty set marks none. A single
// path is looked up directly, and a path that is not listed is ignored.
void TelaFacial::_marcar_linhas_tags_nao_lidas(const QSet<QString>* caminhos) {
  if (!ligacao.vista || !ligacao.estado_lista) return;
  if (caminhos && caminhos->size() == 1) {
    if (ligacao.estado_lista->contem_caminho(*caminhos->begin())) ligacao.vista->marcar_tags_nao_lidas(*caminhos->begin());
    return;
  }
  for (const QString& c : ligacao.estado_lista->caminhos_em_ordem())
    if (!caminhos || caminhos->contains(c)) ligacao.vista->marcar_tags_nao_lidas(c);
}

// No value means that the file is in no group; an empty list means that it is in a group but has
// no real name there. A file in two groups called Ana and in one with an automatic label gives
// just one Ana.
std::optional<QStringList> TelaFacial::_nomes_grupo_em_memoria(const QString& caminho) const {
  QStringList nomes;
  bool em_grupo = false;
  for (const auto& g : _grupos_ui) {
    if (!g.arquivos.contains(caminho)) continue;
    em_grupo = true;
    // tem_nome comes first because the tests after it dereference the optional name.
    if (g.tem_nome() && !grupos_regras::eh_rotulo_automatico(*g.nome_exibicao) && !nomes.contains(*g.nome_exibicao))
      nomes.append(*g.nome_exibicao);
  }
  if (!em_grupo) return std::nullopt;
  return nomes;
}

void TelaFacial::mostrar_aviso_heic(int n) {
  // The notice counts every listed HEIC/HEIF file, selected or not.
  if (!label_aviso_heic_rf) return;
  if (n > 0) {
    label_aviso_heic_rf->setText(t("tarefas.duplicadas.aviso_heic_rf").fmt({{"n", n}}));
    label_aviso_heic_rf->show();
  } else {
    label_aviso_heic_rf->hide();
  }
}

void TelaFacial::desnomear_grupos(const QStringList& caminhos) {
  // A group holding any of the cleared files becomes unnamed, also when its other files keep
  // their names; the names saved in the pictures' state are left as they are.
  if (_grupos_ui.isEmpty() || caminhos.isEmpty()) return;
  // Both sides are compared by chave_caminho instead of by the raw path, so two spellings with the
  // same key match. The set is built once, ahead of the loop over the groups.
  QSet<QString> chaves;
  for (const QString& c : caminhos) chaves.insert(lista_regras::chave_caminho(c));
  bool mudou = false;
  for (GrupoRostos& g : _grupos_ui) {
    const bool tem = std::any_of(g.arquivos.cbegin(), g.arquivos.cend(),
                                 [&](const QString& a) { return chaves.contains(lista_regras::chave_caminho(a)); });
    // A group that is already cleared is skipped, so a second call with the same files finds no
    // change and does not rebuild the tree.
    if (!tem || (g.nome_exibicao && g.nome_exibicao->isEmpty() && g.nomes.isEmpty())) continue;
    // The name becomes an empty string, not an absent value; the test above relies on this to
    // recognise a cleared group.
    g.nome_exibicao = QString();
    g.nomes.clear();
    mudou = true;
  }
  if (!mudou) return;
  // Names remembered from before are dropped ahead of the rebuild, so that the new rows cannot
  // pick them up.
  _invalidar_cache_nomes_mem();
  _reconstruir_tree_grupos();
}
