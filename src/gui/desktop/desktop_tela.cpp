// The workspace screen's shell: construction order, header, cards, the right card's tabs and their
// guard, the side-by-side rule, card heights, the legal footer and the Enter key.
#include "gui/desktop/desktop_base.h"

#include "core/modulo_configuracoes.h"
#include "gui/desktop/layout_tela.h"
#include "gui/janela_menu.h"
#include "gui/widget_rodape_legal.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/json_util.h"
#include "utils/utils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QScrollArea>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace theme_constants;
using json_util::utf8;

namespace {

// The logger is fetched on the first call, not during static initialisation, and the same one is
// returned afterwards.
auto log() {
  static auto l = utils::logger("gui.desktop");
  return l;
}

// Single-shot, so each start() restarts the countdown and a burst of events ends in one run of fn.
// The timer is a child of dono, which is also the connection's context, so fn cannot fire after
// dono is gone.
QTimer* novo_timer(QObject* dono, int ms, const std::function<void()>& fn) {
  auto* timer = new QTimer(dono);
  timer->setSingleShot(true);
  timer->setInterval(ms);
  QObject::connect(timer, &QTimer::timeout, dono, [fn] { guarda::executar(fn); });
  return timer;
}

}  // namespace

// Builds an outer frame around an inner one and returns the outer. preencher runs before this
// returns, so it may capture by reference. The result has no parent until the caller puts it in a
// layout or container.
QFrame* DesktopBase::criar_card(const std::function<void(QVBoxLayout*)>& preencher) {
  auto* externo = new QFrame;
  externo->setStyleSheet(estilo_card_externo());
  auto* v_externo = new QVBoxLayout(externo);
  v_externo->setContentsMargins(CARD_EXTERNO_MARGINS);
  v_externo->setSpacing(0);
  auto* interno = new QFrame;
  interno->setStyleSheet(estilo_card_interno());
  auto* v_interno = new QVBoxLayout(interno);
  v_interno->setContentsMargins(CARD_INTERNO_MARGINS);
  v_interno->setSpacing(10);
  preencher(v_interno);
  v_externo->addWidget(interno);
  return externo;
}

QFrame* DesktopBase::criar_passo1() {
  return criar_card([this](QVBoxLayout* layout) { _construir_conteudo_lista(layout); });
}

void DesktopBase::setup_ui() {
  if (_ui_pronta) return;
  _ui_pronta = true;
  setObjectName(QStringLiteral("Desktop"));
  setStyleSheet(QStringLiteral("DesktopBase, #Desktop { background-color: %1; }").arg(COLOR_BG_MAIN));
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the colour set above would not show.
  setAttribute(Qt::WA_StyledBackground, true);
  main_layout = new QGridLayout(this);
  main_layout->setContentsMargins(LAYOUT_TELA_MARGENS);
  main_layout->setSpacing(0);

  titulo = new QLabel(t("area_trabalho.titulo"));
  titulo->setStyleSheet(estilo_header_titulo());
  titulo->setContentsMargins(0, 5, 0, 0);
  titulo->setWordWrap(false);
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  main_layout->addWidget(titulo, 0, 0, 1, 2);

  subtitulo = new QLabel(t("area_trabalho.subtitulo"));
  subtitulo->setStyleSheet(estilo_header_subtitulo());
  subtitulo->setWordWrap(false);
  subtitulo->setAlignment(Qt::AlignCenter);
  main_layout->addWidget(subtitulo, 1, 0, 1, 2);

  _arquivo_atual.clear();
  _autosave_prompt_feito = false;
  // Runs _autosave two seconds after the latest start; creating the timer here does not start it.
  _autosave_timer = novo_timer(this, 2000, [this] { _autosave(); });

  // acao is captured by value because the click comes long after this lambda has returned. dica is
  // a translation key, not the text shown.
  auto botao_icone = [this](QStyle::StandardPixmap icone, const char* dica, void (DesktopBase::*acao)()) {
    auto* b = new QPushButton;
    b->setFixedSize(30, 30);
    b->setIcon(style()->standardIcon(icone));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(t(dica));
    b->setStyleSheet(estilo_botao_icone_header());
    connect(b, &QPushButton::clicked, this, [this, acao] { guarda::executar([&] { (this->*acao)(); }); });
    return b;
  };
  btn_header_abrir = botao_icone(QStyle::SP_DialogOpenButton, "treeview.abrir_trabalho", &DesktopBase::_btn_abrir_trabalho);
  btn_header_salvar = botao_icone(QStyle::SP_DialogSaveButton, "treeview.salvar_trabalho", &DesktopBase::_btn_salvar_trabalho);
  btn_header_salvar_como =
      botao_icone(QStyle::SP_DriveFDIcon, "treeview.salvar_trabalho_como", &DesktopBase::_btn_salvar_como_trabalho);

  _header_row2 = new QWidget;
  _header_row2->setFixedHeight(30);
  _header_row2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* h_header = new QHBoxLayout(_header_row2);
  h_header->setContentsMargins(0, 0, 0, 0);
  h_header->setSpacing(4);
  h_header->addWidget(btn_header_abrir);
  h_header->addWidget(btn_header_salvar);
  h_header->addWidget(btn_header_salvar_como);
  h_header->addStretch();
  h_header->addWidget(_criar_seletor_idioma_header());
  main_layout->addWidget(_header_row2, 2, 0, 1, 2);

  linha = new QFrame;
  linha->setFixedHeight(2);
  linha->setStyleSheet(estilo_linha_decorativa());
  main_layout->addWidget(linha, 3, 0, 1, 2);

  card_passo1 = criar_passo1();
  main_layout->addWidget(card_passo1, 4, 0);

  card_passo2 = criar_passo2_tarefas();
  _tela_facial = _criar_tela_facial();
  _tela_editar = _criar_tela_editar();
  // Matches the tab that QTabWidget selects by itself when the first page is added, so the guard
  // starts from the right previous tab.
  _pd_tab_anterior = 0;
  _pd_programmatic_switch = false;

  card1_stack = new QTabWidget;
  card1_stack->setStyleSheet(estilo_tabs_painel_direito());
  // The task card scrolls where the window is lower than it (1280 x 800), so its start and undo
  // buttons stay reachable instead of being cut off at the bottom.
  auto* rolagem_tarefas = new QScrollArea;
  rolagem_tarefas->setFrameShape(QFrame::NoFrame);
  // Lets the card fill the viewport; scroll bars appear only when the viewport is smaller than the
  // card's minimum size.
  rolagem_tarefas->setWidgetResizable(true);
  rolagem_tarefas->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }") +
                                 estilo_scrollbar());
  rolagem_tarefas->setWidget(card_passo2);
  // The order of these three addTab calls is fixed: switch_to, _on_aba_pd_mudou and
  // _notificar_tela_editar use the literal indices 0 for tasks, 1 for faces and 2 for tag editing.
  card1_stack->addTab(rolagem_tarefas, t("abas.tarefas"));
  card1_stack->addTab(_tela_facial, t("abas.reconhecimento_facial"));
  card1_stack->addTab(_tela_editar, t("abas.editar_tags"));
  // Connected after the tabs are added, because the first addTab already emits currentChanged and
  // would otherwise run the guard during construction.
  connect(card1_stack, &QTabWidget::currentChanged, this,
          [this](int i) { guarda::executar([&] { _on_aba_pd_mudou(i); }); });
  // A row's data changed (a tooltip read, a new path) or the current row moved: the tag tab
  // looks again.
  connect(modelo_lista, &QAbstractItemModel::dataChanged, this, [this] { guarda::executar([&] { _notificar_tela_editar(); }); });
  connect(estado_lista, &EstadoLista::caminhos_trocados, this, [this] { guarda::executar([&] { _notificar_tela_editar(); }); });
  connect(estado_lista, &EstadoLista::atual_alterada, this, [this] { guarda::executar([&] { _notificar_tela_editar(); }); });
  main_layout->addWidget(card1_stack, 4, 1);

  // The footer is a child of the screen but in no grid cell, so nothing moves it except
  // _posicionar_rodape_legal.
  rodape_legal = widget_rodape_legal::criar_rodape_legal();
  rodape_legal->setParent(this);

  main_layout->setColumnStretch(0, 1);
  main_layout->setColumnStretch(1, 1);

  // These three timers gather repeated resize and state events into one pass each; resizeEvent and
  // changeEvent restart them with their own delays.
  _timer_reorganizar = novo_timer(this, 200, [this] { _reorganizar_layout_por_maximizado(); });
  _timer_alturas = novo_timer(this, 50, [this] { _ajustar_altura_cards(); });
  _timer_larguras = novo_timer(this, 80, [this] { _ajustar_larguras_iniciais_tv(); });
  QPointer<DesktopBase> eu(this);
  // First passes after construction, once the event loop has had time to give the widgets real
  // sizes. The arrangement pass at 250 ms sets the heights again when it picks an arrangement, and
  // the footer comes last because it uses the margins chosen there.
  QTimer::singleShot(200, this, [this] { guarda::executar([&] { _ajustar_altura_cards(); }); });
  QTimer::singleShot(250, this, [this] { guarda::executar([&] { _reorganizar_layout_por_maximizado(); }); });
  QTimer::singleShot(260, this, [this] { guarda::executar([&] { _posicionar_rodape_legal(); }); });
}

QWidget* DesktopBase::_criar_seletor_idioma_header() {
  auto* linha_idioma = new QWidget;
  linha_idioma->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(linha_idioma);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* rotulo = new QLabel(t("idioma.rotulo"));
  rotulo->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt; background: transparent;").arg(COLOR_TEXT_MAIN));
  combo_idioma = new QComboBox;
  combo_idioma->setStyleSheet(estilo_combo_base());
  combo_idioma->setFixedWidth(110);
  combo_idioma->addItem(QStringLiteral("Português"), QStringLiteral("pt_BR"));
  combo_idioma->addItem(QStringLiteral("English"), QStringLiteral("en"));
  QString idioma = QStringLiteral("pt_BR");
  try {
    const auto config = modulo_configuracoes::_carregar_config();
    if (config.contains("idioma") && config["idioma"].is_string())
      idioma = QString::fromStdString(config["idioma"].get<std::string>());
  } catch (...) {
  }
  // A saved code that is not in the list gives -1 and falls back to index 0: "fr" would select
  // Português. A config that cannot be read keeps pt_BR as well.
  const int indice = combo_idioma->findData(idioma);
  combo_idioma->setCurrentIndex(indice >= 0 ? indice : 0);
  // Taken from the combo, not from the config, so it holds the language really shown after the
  // fallback.
  _idioma_anterior_combo = combo_idioma->currentData().toString();
  // Connected after the initial selection, so filling the combo does not count as a language
  // change by the user.
  connect(combo_idioma, &QComboBox::currentIndexChanged, this,
          [this](int i) { guarda::executar([&] { _ao_trocar_idioma_header(i); }); });
  h->addWidget(rotulo);
  h->addWidget(combo_idioma);
  return linha_idioma;
}

// The window does the actual change. It is first lent this combo and the previous language, since
// it works on its own members, and the previous language is copied back afterwards in case the
// window changed it. Inside any other kind of window the choice has no effect here.
void DesktopBase::_ao_trocar_idioma_header(int indice) {
  auto* janela = dynamic_cast<JanelaMenu*>(window());
  if (!janela) return;
  janela->combo_idioma = combo_idioma;
  janela->_idioma_anterior_combo = _idioma_anterior_combo;
  janela->_ao_trocar_idioma(indice);
  _idioma_anterior_combo = janela->_idioma_anterior_combo;
}

// Returns to the tasks tab whatever modo holds. Leaving the face tab needs its consent first, and
// a refusal leaves everything as it was.
void DesktopBase::switch_to(const QString& modo) {
  Q_UNUSED(modo);
  if (!card1_stack) return;
  if (card1_stack->currentIndex() == 1 && _tela_facial && !_tela_facial->_confirmar_saida()) return;
  // setCurrentIndex calls _on_aba_pd_mudou before it returns. The flag makes that handler only
  // record the index, so the user is not asked a second time.
  _pd_programmatic_switch = true;
  titulo->setText(t("area_trabalho.titulo"));
  subtitulo->setText(t("area_trabalho.subtitulo"));
  card1_stack->setCurrentIndex(0);
  _pd_tab_anterior = 0;
  _pd_programmatic_switch = false;
}

bool DesktopBase::_tem_video_marcado() const {
  for (const QString& caminho : _linhas_selecionadas()) {
    // The extension is compared with its dot and in lower case, so EXT_VIDEOS must hold entries in
    // that form: "foto.final.JPG" is looked up as ".jpg". A path without a dot is skipped.
    const int ponto = caminho.lastIndexOf(QLatin1Char('.'));
    if (ponto >= 0 && EXT_VIDEOS.contains(caminho.mid(ponto).toLower())) return true;
  }
  return false;
}

void DesktopBase::_popup_video_bloqueado() {
  // A callback set in costuras replaces the box entirely, so the modal exec() below is not
  // reached.
  if (costuras.popup_video) {
    costuras.popup_video(this);
    return;
  }
  QMessageBox caixa(this);
  caixa.setIcon(QMessageBox::Warning);
  caixa.setWindowTitle(t("area_trabalho.acao_nao_permitida.titulo"));
  caixa.setText(t("area_trabalho.acao_nao_permitida.texto"));
  caixa.setStyleSheet(estilo_dialogo_base());
  QPushButton* ok = caixa.addButton(t("area_trabalho.ok_botao"), QMessageBox::AcceptRole);
  ok->setStyleSheet(estilo_botao_dialogo_positivo());
  caixa.exec();
}

// Does nothing while another tab is in front. No change is missed, because _on_aba_pd_mudou calls
// this again when tab 2 is entered.
void DesktopBase::_notificar_tela_editar() {
  if (card1_stack && _tela_editar && card1_stack->currentIndex() == 2) _tela_editar->solicitar_atualizacao();
}

void DesktopBase::_aplicar_icone_padrao_janela(QWidget* janela) {
  if (!janela) return;
  const QIcon icone = QApplication::windowIcon();
  if (!icone.isNull()) janela->setWindowIcon(icone);
}

QDialog* DesktopBase::_criar_dialogo_com_icone(QWidget* parent) {
  // The dialog always has a parent, this screen if none is given, and is deleted with it unless
  // the caller deletes it sooner.
  auto* dialogo = new QDialog(parent ? parent : this);
  _aplicar_icone_padrao_janela(dialogo);
  return dialogo;
}

AbaFacialBase* DesktopBase::_criar_tela_facial() { return new AbaFacialBase(this); }
AbaEditarBase* DesktopBase::_criar_tela_editar() { return new AbaEditarBase(this); }

// currentChanged arrives when the tab has already switched, so refusing a change means switching
// back. _pd_tab_anterior holds the last accepted tab and is left alone on each refusal.
void DesktopBase::_on_aba_pd_mudou(int indice) {
  if (_pd_programmatic_switch) {
    _pd_tab_anterior = indice;
    return;
  }
  auto voltar_para = [this](int anterior) {
    // Keeps the step back from entering this handler again. Only the tab widget's own signals are
    // blocked; its inner tab bar still changes the page.
    const QSignalBlocker bloqueio(card1_stack);
    card1_stack->setCurrentIndex(anterior);
  };
  // Checked before the face tab's consent: going from 1 to 2 with a video selected returns to 1
  // without asking, as that tab is not being left. The step back comes before the box, so the old
  // tab is behind it.
  if ((indice == 1 || indice == 2) && _tem_video_marcado()) {
    voltar_para(_pd_tab_anterior);
    _popup_video_bloqueado();
    return;
  }
  if (_pd_tab_anterior == 1 && indice != 1 && _tela_facial && !_tela_facial->_confirmar_saida()) {
    voltar_para(1);
    return;
  }
  _pd_tab_anterior = indice;
  if (indice == 2) _notificar_tela_editar();
}

void DesktopBase::_reorganizar_layout_por_maximizado() {
  QWidget* janela = window();
  // window() returns this widget itself while it is not yet inside another window; its size would
  // then say nothing about the real window.
  if (!janela || janela == this || !card_passo1 || !card1_stack || !main_layout) return;
  try {
    const QString arranjo = layout_tela::decidir_layout(janela->width(), janela->height());
    // An unchanged arrangement ends here without touching the heights, which is why resizeEvent
    // starts the height timer separately.
    if (_layout_atual && *_layout_atual == arranjo) {
      log()->debug("Layout inalterado: " + utf8(arranjo));
      return;
    }
    // removeWidget only takes the card out of the grid; it stays a child of this screen and can be
    // added to another cell.
    main_layout->removeWidget(card_passo1);
    main_layout->removeWidget(card1_stack);
    if (arranjo == layout_tela::EMPILHADO) {
      main_layout->addWidget(card_passo1, 4, 0, 1, 2);
      main_layout->addWidget(card1_stack, 5, 0, 1, 2);
      main_layout->setColumnStretch(0, 1);
      // Stacked cards span both columns, so the second one gives up its stretch; side by side, the
      // two share the width equally.
      main_layout->setColumnStretch(1, 0);
      main_layout->setContentsMargins(LAYOUT_TELA_MARGENS_ESTREITO);
    } else {
      main_layout->addWidget(card_passo1, 4, 0);
      main_layout->addWidget(card1_stack, 4, 1);
      main_layout->setColumnStretch(0, 1);
      main_layout->setColumnStretch(1, 1);
      main_layout->setContentsMargins(LAYOUT_TELA_MARGENS);
    }
    card_passo1->show();
    card1_stack->show();
    // Must be set before _ajustar_altura_cards, which reads it to choose between fixed and free
    // heights. The margins above must also be in place, as both calls below use them.
    _layout_atual = arranjo;
    _ajustar_altura_cards();
    _posicionar_rodape_legal();
    // The list now has another width: its columns are fitted again, or the name column keeps the
    // stacked width and pushes the others out of sight.
    if (_timer_larguras) _timer_larguras->start(80);
  } catch (...) {
    // A throw before _layout_atual is assigned leaves the old value, so the next pass tries the
    // change again.
    utils::log_falha(log(), "Erro ao reorganizar layout: ", std::current_exception());
  }
}

void DesktopBase::_ajustar_altura_cards() {
  if (!card_passo1 || !card1_stack || !main_layout) return;
  const QMargins m = main_layout->contentsMargins();
  int cabecalho = titulo->height() + linha->height() + subtitulo->height() + _header_row2->height();
  if (cabecalho == 0) cabecalho = 94;
  const int fixo = cabecalho + m.top() + m.bottom();
  // From the page's height, not the screen's own: the cards' fixed heights hold the screen up, so
  // a window made lower would never let them shrink (the bottom rows were cut off).
  const QWidget* pagina = parentWidget();
  const int total = pagina ? pagina->height() : height();
  // Takes a share of what remains below the header. With a page of 800, a header of 100 and
  // margins of 10 above and below, 680 remain; a percentage of 90 would give 612. Fractions are
  // cut off.
  const int altura = static_cast<int>((total - fixo) * CARD_ALTURA_PORCENTAGEM / 100.0);
  const bool lado = _layout_atual && *_layout_atual == layout_tela::LADO_A_LADO;
  for (QWidget* card : {static_cast<QWidget*>(card_passo1), static_cast<QWidget*>(card1_stack)}) {
    // Side by side, equal minimum and maximum pin both cards to one height. Otherwise, or when the
    // page is lower than its fixed parts, both limits are lifted, or a height pinned earlier would
    // survive into the stacked arrangement.
    if (lado && altura > 0) {
      card->setMinimumHeight(altura);
      card->setMaximumHeight(altura);
    } else {
      card->setMinimumHeight(0);
      card->setMaximumHeight(QWIDGETSIZE_MAX);
    }
  }
}

void DesktopBase::_posicionar_rodape_legal() {
  if (!rodape_legal || !main_layout) return;
  const QMargins m = main_layout->contentsMargins();
  const int largura = std::max(0, width() - m.left() - m.right());
  const int altura = rodape_legal->sizeHint().height();
  // Sits 4 pixels above the bottom edge: at height 700 with a footer of 30, y is 666. The zero
  // limits keep a very small screen from giving a negative position or width.
  rodape_legal->setGeometry(m.left(), std::max(0, height() - altura - 4), largura, altura);
  // The footer can overlap the cards, so it is brought to the front after each move.
  rodape_legal->raise();
}

void DesktopBase::resizeEvent(QResizeEvent* evento) {
  QWidget::resizeEvent(evento);
  // Resize events can come before setup_ui, when the timers and the footer do not exist yet.
  if (!_ui_pronta) return;
  guarda::executar([&] {
    _posicionar_rodape_legal();
    // start(ms) also replaces the timer's interval, so each caller passes its own delay. While the
    // window is being dragged these keep restarting, and the passes run once the size settles.
    _timer_alturas->start(50);
    _timer_larguras->start(80);
    _timer_reorganizar->start(200);
  });
}

void DesktopBase::changeEvent(QEvent* evento) {
  QWidget::changeEvent(evento);
  if (!_ui_pronta || evento->type() != QEvent::WindowStateChange) return;
  guarda::executar([&] {
    // Here the arrangement goes first and the heights follow at 100 ms, so they are computed for
    // the new arrangement. A resize that comes with the state change restarts both with the delays
    // of resizeEvent.
    _timer_reorganizar->start(50);
    _timer_alturas->start(100);
  });
}

// Key events reach this screen when the focused child has ignored them, as push buttons outside
// dialogs and check boxes do with Enter. This makes Enter act on them.
void DesktopBase::keyPressEvent(QKeyEvent* evento) {
  QWidget::keyPressEvent(evento);
  if (evento->key() != Qt::Key_Return && evento->key() != Qt::Key_Enter) return;
  guarda::executar([&] {
    QWidget* foco = QApplication::focusWidget();
    // isAncestorOf is false for this screen itself and for widgets in another window, so focus in
    // a separate dialog is left alone.
    if (!foco || !isAncestorOf(foco)) return;
    if (auto* botao = qobject_cast<QPushButton*>(foco)) {
      botao->click();
    } else if (auto* caixa = qobject_cast<QCheckBox*>(foco)) {
      // toggle() emits toggled but not clicked, so code that must react to Enter on a check box
      // has to listen to the state change.
      caixa->toggle();
    }
  });
}
