// The side column: the dock rule, docked and overlay placement on real screen sizes, the Desktop
// page's scrolling, hover, pin, the tutorial accordion, the logo and the legal footer.
#include "apoio_shell.h"

#include "gui/theme_constants.h"
#include "gui/widget_logo.h"
#include "gui/widget_menu.h"
#include "gui/widget_rodape_legal.h"
#include "gui/widget_tutorial.h"
#include "quelto_gui.h"
#include "utils/i18n.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using apoio_shell::esperar_ate;
using namespace widget_menu;

namespace {

// Docking needs a maximised window and a screen of at least 1920x1080. One pixel less in width
// (1919) or height (1079) refuses it, and so does a window that is not maximised, even on
// 3840x2160.
TEST(widget_menu, regra_de_ancoragem) {
  const struct {
    bool maximizada;
    QSize tela;
    bool ancorado;
  } casos[] = {
      {true, {1920, 1080}, true},  {true, {2560, 1440}, true},  {true, {1919, 1080}, false},
      {true, {1920, 1079}, false}, {true, {1600, 900}, false},  {false, {1920, 1080}, false},
      {false, {3840, 2160}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(QStringLiteral("%1x%2 max=%3").arg(c.tela.width()).arg(c.tela.height()).arg(c.maximizada).toStdString());
    EXPECT_EQ(deve_ancorar(c.maximizada, c.tela), c.ancorado);
  }
}

// Finds a screen by name and falls back to the primary one without a word. The tests that call it
// therefore start with EXIGIR_TRES_TELAS.
QScreen* tela(const char* nome) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == QLatin1String(nome)) return s;
  return QGuiApplication::primaryScreen();
}

// Holds a real main window on top of fake components, with the two states the tests wait for. The
// record r is declared before the window and so is destroyed after it.
struct JanelaComTelas {
  apoio_shell::Registro r;
  std::unique_ptr<QueltoApp> janela;
  JanelaComTelas() {
    // The fakes must be in place before the window's constructor runs.
    apoio_shell::usar(apoio_shell::componentes_falsos(r));
    janela = std::make_unique<QueltoApp>();
  }
  MenuLateralWidget* menu() { return janela->menu_container; }
  // An empty esta_no_layout means that no placement has been decided yet, and it counts as not
  // docked. Docked also needs the first place in the main layout and the full width.
  bool ancorado() {
    return menu()->esta_no_layout.value_or(false) && janela->main_layout->indexOf(menu()) == 0 &&
           menu()->width() == _MENU_LARGURA_EXPANDIDO;
  }
  // The opposite state, checked as strictly: placement decided, narrow, child of the central
  // widget, at its top left corner and as high as it is, with the hamburger showing. While a
  // change is under way neither check may hold, so the tests wait for one of them.
  bool sobreposto_recolhido() {
    return menu()->esta_no_layout.has_value() && !*menu()->esta_no_layout && menu()->width() == _MENU_LARGURA_COLAPSADO &&
           menu()->parentWidget() == janela->central_widget && menu()->geometry().topLeft() == QPoint(0, 0) &&
           menu()->height() == janela->central_widget->height() && janela->widget_hamburguer->isVisible();
  }
  // Leaves the maximised state first, so that the window can be moved. It is then placed 20 px
  // inside the target screen's corner and maximised there.
  void maximizar_em(QScreen* tela) {
    janela->showNormal();
    janela->windowHandle()->setScreen(tela);
    janela->move(tela->geometry().topLeft() + QPoint(20, 20));
    janela->showMaximized();
    // Let the delayed runs of the rule that the state and size changes scheduled pass.
    QTest::qWait(450);
  }
  // One line of geometry and placement, printed when a wait for a column state fails, since the
  // timeout alone would not tell which condition was missing.
  std::string estado() {
    return QStringLiteral("tela=%1 max=%2 geo=%3,%4 %5x%6 menu=%7 no_layout=%8 pai_central=%9")
        .arg(janela->screen()->name())
        .arg(janela->isMaximized())
        .arg(janela->geometry().x())
        .arg(janela->geometry().y())
        .arg(janela->width())
        .arg(janela->height())
        .arg(menu()->width())
        .arg(menu()->esta_no_layout.value_or(-1))
        .arg(menu()->parentWidget() == janela->central_widget)
        .toStdString();
  }
  // Sends one wheel event and returns how far the Desktop page moved; a positive result means
  // down. Qt counts 120 units for one notch of a usual wheel, so -240 is two notches down.
  int rolar(int delta) {
    PaginaTela* pagina = janela->frames.value(QStringLiteral("Desktop"));
    const int antes = pagina->verticalScrollBar()->value();
    QWheelEvent roda(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // The event goes to the viewport, where a scroll area receives its wheel events.
    QCoreApplication::sendEvent(pagina->viewport(), &roda);
    return pagina->verticalScrollBar()->value() - antes;
  }
};

TEST(widget_menu, coluna_ancorada_so_em_tela_grande_maximizada) {
  EXIGIR_TRES_TELAS();
  JanelaComTelas j;
  // Index 0 is the screen that meets the docking rule. The other two each miss it in one
  // dimension, width or height.
  const QList<QScreen*> telas = {tela("grande"), tela("estreita"), tela("baixa")};
  // Nothing in the test maximises the window, so building it must be enough to reach the docked
  // state.
  ASSERT_TRUE(esperar_ate([&] { return j.janela->isMaximized() && j.ancorado(); }));
  // A docked column takes its own place in the layout, so no margin is needed.
  EXPECT_EQ(j.janela->main_layout->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_FALSE(j.janela->widget_hamburguer->isVisible());
  EXPECT_TRUE(j.janela->widget_tutorial->isVisible());

  for (int i : {1, 2}) {
    SCOPED_TRACE(telas[i]->name().toStdString());
    j.maximizar_em(telas[i]);
    // The screen is part of the condition because the column state is not enough: on the second
    // turn the overlay of the first is still there and would pass at once.
    ASSERT_TRUE(esperar_ate([&] { return j.janela->screen() == telas[i] && j.sobreposto_recolhido(); }));
    // The collapsed column lies over the page, outside the layout. A left margin of the same width
    // keeps the content out from under it.
    EXPECT_EQ(j.janela->main_layout->contentsMargins(), QMargins(_MENU_LARGURA_COLAPSADO, 0, 0, 0));
    EXPECT_FALSE(j.janela->widget_tutorial->isVisible());
  }

  j.maximizar_em(telas[0]);
  ASSERT_TRUE(esperar_ate([&] { return j.ancorado(); })) << j.estado();
  j.janela->showNormal();  // restored on the large screen: overlay again
  ASSERT_TRUE(esperar_ate([&] { return j.sobreposto_recolhido(); }));
}

// In a docked, maximised window the page must stay still. Hiding the scroll bar does not prove
// that, because a page can scroll without showing one, so a wheel event is tried as well.
TEST(widget_menu, pagina_do_desktop_nao_rola_quando_maximizada) {
  EXIGIR_TRES_TELAS();
  JanelaComTelas j;
  PaginaTela* pagina = j.janela->frames.value(QStringLiteral("Desktop"));
  ASSERT_TRUE(esperar_ate([&] { return j.ancorado(); }));
  EXPECT_EQ(pagina->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(j.rolar(-240), 0);

  j.janela->showNormal();
  // Small enough for the page to be higher than its view, which gives the wheel something to
  // scroll.
  j.janela->resize(900, 700);
  ASSERT_TRUE(esperar_ate([&] { return pagina->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded; }));
  // Gives the layout time to settle and the scroll bar time to get its range after the policy has
  // changed.
  QTest::qWait(50);
  EXPECT_GT(j.rolar(-240), 0);
}

TEST(widget_menu, passagem_do_ponteiro_abre_e_fecha) {
  EXIGIR_TRES_TELAS();
  JanelaComTelas j;
  j.maximizar_em(tela("estreita"));
  ASSERT_TRUE(esperar_ate([&] { return j.sobreposto_recolhido(); })) << j.estado();
  MenuLateralWidget* menu = j.menu();

  // Both events are sent directly, so the test does not depend on where a pointer is. sendEvent
  // does not take ownership, so the same two objects can be sent again further down.
  QEnterEvent entrar(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QEvent sair(QEvent::Leave);
  QCoreApplication::sendEvent(menu, &entrar);
  // Checked without a wait: the hamburger goes as soon as the pointer enters, before the column
  // has reached its width.
  EXPECT_FALSE(j.janela->widget_hamburguer->isVisible());
  ASSERT_TRUE(esperar_ate([&] { return menu->width() == _MENU_LARGURA_EXPANDIDO; }, 1000));
  EXPECT_TRUE(j.janela->widget_tutorial->isVisible());

  // Out and back within 100 ms: stays open.
  QCoreApplication::sendEvent(menu, &sair);
  // The 40 ms stay below the 100 ms delay, so the new entry must cancel the pending close. The 400
  // ms that follow leave time for a wrong close to become visible.
  QTest::qWait(40);
  QCoreApplication::sendEvent(menu, &entrar);
  QTest::qWait(400);
  EXPECT_EQ(menu->width(), _MENU_LARGURA_EXPANDIDO);

  // Out for good: collapses.
  QCoreApplication::sendEvent(menu, &sair);
  ASSERT_TRUE(esperar_ate([&] { return menu->width() == _MENU_LARGURA_COLAPSADO; }, 1500));
  EXPECT_TRUE(esperar_ate([&] { return j.sobreposto_recolhido(); }));

  // Leaving while the opening animation runs still closes it.
  QCoreApplication::sendEvent(menu, &entrar);
  // Long enough for the opening to have begun and too short for it to end.
  QTest::qWait(60);
  QCoreApplication::sendEvent(menu, &sair);
  // The width alone is not enough: the animation pointer must also be empty, so no finished or
  // stopped animation remains set.
  EXPECT_TRUE(esperar_ate([&] { return menu->width() == _MENU_LARGURA_COLAPSADO && !menu->animacao; }, 1500));
}

// Follows a pinned column through a pointer that leaves and a new run of the docking rule, neither
// of which may narrow it, and then releases it.
TEST(widget_menu, hamburguer_fixa_e_solta) {
  EXIGIR_TRES_TELAS();
  JanelaComTelas j;
  j.maximizar_em(tela("baixa"));
  ASSERT_TRUE(esperar_ate([&] { return j.sobreposto_recolhido(); })) << j.estado();
  MenuLateralWidget* menu = j.menu();

  QTest::mouseClick(j.janela->btn_hamburguer, Qt::LeftButton);
  EXPECT_TRUE(menu->modo_fixo);
  ASSERT_TRUE(esperar_ate([&] { return menu->width() == _MENU_LARGURA_EXPANDIDO; }, 1000));
  QEvent sair(QEvent::Leave);
  QCoreApplication::sendEvent(menu, &sair);
  // Longer than the delay and the closing animation need, so a column that ignored the pin would
  // be narrower by now.
  QTest::qWait(400);
  EXPECT_EQ(menu->width(), _MENU_LARGURA_EXPANDIDO);

  // The rule asks for 50 px: a pinned column keeps its width, and the hamburger shows to unpin.
  j.janela->_ajustar_menu_por_maximizado();
  QTest::qWait(50);
  EXPECT_EQ(menu->width(), _MENU_LARGURA_EXPANDIDO);
  EXPECT_TRUE(j.janela->widget_hamburguer->isVisible());
  EXPECT_EQ(menu->geometry().topLeft(), QPoint(0, 0));

  // Unpinning must collapse the column by itself, as no further Leave event is sent.
  menu->toggle_fixo();
  EXPECT_FALSE(menu->modo_fixo);
  EXPECT_TRUE(esperar_ate([&] { return j.sobreposto_recolhido(); }, 1500));
}

TEST(widget_tutorial, uma_tarefa_aberta_por_vez_logo_abaixo_do_botao) {
  // The language is set before the widget is built, because its texts are taken at construction.
  i18n::definir_idioma(QStringLiteral("pt_BR"));
  QWidget raiz;
  auto* layout = new QVBoxLayout(&raiz);
  // The caller supplies the function that makes the buttons. It gives them the menu style, which
  // is also the style a task's button must return to when the task closes.
  WidgetTutorial* tut = widget_tutorial::criar_widget_tutorial_completo(&raiz, [](const QString& texto) {
    auto* b = new QPushButton(texto);
    b->setStyleSheet(theme_constants::estilo_botao_azul_menu());
    return b;
  });
  layout->addWidget(tut);
  raiz.resize(380, 900);
  raiz.show();

  ASSERT_EQ(tut->botoes_tarefas.size(), 6);
  // True when the details sit directly below their button and are visible. indexOf gives -1 for a
  // widget outside the layout, while i + 1 is at least 0, so missing details cannot pass.
  auto aberta_sob_o_botao = [&](const QString& id) {
    const int i = tut->lista_layout_tutorial->indexOf(tut->botoes_tarefas[id]);
    return tut->lista_layout_tutorial->indexOf(tut->frames_detalhes[id]) == i + 1 && tut->frames_detalhes[id]->isVisible();
  };

  QTest::mouseClick(tut->botoes_tarefas[QStringLiteral("converter")], Qt::LeftButton);
  EXPECT_EQ(tut->tarefa_expandida, QStringLiteral("converter"));
  EXPECT_TRUE(aberta_sob_o_botao(QStringLiteral("converter")));
  EXPECT_EQ(tut->botoes_tarefas[QStringLiteral("converter")]->styleSheet(), theme_constants::estilo_botao_azul_tutorial());
  const QStringList paragrafos = t("tutorial.converter").lista();
  const auto labels = tut->frames_detalhes[QStringLiteral("converter")]->findChildren<QLabel*>();
  // One label for each paragraph of the translated text.
  ASSERT_EQ(labels.size(), paragrafos.size());
  EXPECT_EQ(labels.first()->text(), paragrafos.first());

  QTest::mouseClick(tut->botoes_tarefas[QStringLiteral("renomear")], Qt::LeftButton);
  EXPECT_TRUE(aberta_sob_o_botao(QStringLiteral("renomear")));
  EXPECT_FALSE(tut->frames_detalhes[QStringLiteral("converter")]->isVisible());
  // Closed details leave the layout altogether instead of staying in it hidden; the next opening
  // inserts them again below the button.
  EXPECT_EQ(tut->lista_layout_tutorial->indexOf(tut->frames_detalhes[QStringLiteral("converter")]), -1);
  EXPECT_EQ(tut->botoes_tarefas[QStringLiteral("converter")]->styleSheet(), theme_constants::estilo_botao_azul_menu());

  // A click on the task that is already open closes it and leaves no task open.
  QTest::mouseClick(tut->botoes_tarefas[QStringLiteral("renomear")], Qt::LeftButton);
  EXPECT_FALSE(tut->tarefa_expandida.has_value());
  EXPECT_FALSE(tut->frames_detalhes[QStringLiteral("renomear")]->isVisible());

  // Opened again, the texts are rebuilt, not piled up.
  QTest::mouseClick(tut->botoes_tarefas[QStringLiteral("renomear")], Qt::LeftButton);
  // Labels given up with deleteLater remain children until their deletion event is handled.
  // Without this call findChildren could count the old and the new ones together.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tut->frames_detalhes[QStringLiteral("renomear")]->findChildren<QLabel*>().size(),
            t("tutorial.renomear").lista().size());
}

// The language changes between building the widget and opening a task. Both the button and the
// details must still be in English, so the details cannot be looked up at the moment of opening.
TEST(widget_tutorial, textos_no_idioma_ativo_quando_construido) {
  i18n::definir_idioma(QStringLiteral("en"));
  WidgetTutorial tut(nullptr, [](const QString& texto) { return new QPushButton(texto); });
  i18n::definir_idioma(QStringLiteral("pt_BR"));
  EXPECT_EQ(tut.botoes_tarefas[QStringLiteral("facial")]->text(), QStringLiteral("Face recognition"));
  // Called directly, because the widget is not shown and needs no click for this check.
  tut._expandir_tarefa_tutorial(QStringLiteral("facial"));
  const auto labels = tut.frames_detalhes[QStringLiteral("facial")]->findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_TRUE(labels.first()->text().startsWith(QStringLiteral("Select the photos")));
}

// Receives the addresses handed to the system's browser.
class Navegador : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> abertos;
 public slots:
  // setUrlHandler finds this method by its name at run time, so it must stay a slot that takes one
  // QUrl. Renaming it means changing the string "abrir" in the tests too.
  void abrir(const QUrl& url) { abertos << url; }
};

TEST(widget_logo, sem_imagem_mostra_quelto_e_abre_a_pagina_de_doacao) {
  apoio_shell::Registro r;
  auto comp = apoio_shell::componentes_falsos(r);
  // Replaced before the set of components is moved into the registry.
  comp.online.url_doacao = [] { return QStringLiteral("https://exemplo.invalid/doar.html"); };
  registro_componentes::definir(std::move(comp));
  Navegador nav;
  // From here on https addresses reach nav, and no browser opens during the test.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &nav, "abrir");

  std::unique_ptr<QWidget> logo(widget_logo::criar_widget_logo(QStringLiteral("/pasta/sem/assets")));
  auto* label = logo->findChild<LabelLogoClicavel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("QUELTO"));
  EXPECT_EQ(label->toolTip(), QString(t("apoie.titulo")));
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  logo->show();
  QTest::mouseClick(label, Qt::LeftButton);
  ASSERT_EQ(nav.abertos.size(), 1);
  EXPECT_EQ(nav.abertos.first(), QUrl(QStringLiteral("https://exemplo.invalid/doar.html")));
  // Handlers are registered for the whole process, so this one is taken out before later tests
  // run.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST(widget_rodape_legal, links_abrem_termos_e_privacidade_no_navegador) {
  Navegador nav;
  for (const char* esquema : {"http", "https"}) QDesktopServices::setUrlHandler(QString::fromLatin1(esquema), &nav, "abrir");
  std::unique_ptr<QLabel> rodape(widget_rodape_legal::criar_rodape_legal());
  EXPECT_EQ(rodape->height(), widget_rodape_legal::ALTURA_RODAPE_LEGAL);
  // QLabel emits linkActivated only when it does not open links itself. With this property on, the
  // footer's own handling would not run.
  EXPECT_FALSE(rodape->openExternalLinks());
  EXPECT_TRUE(rodape->text().contains(QString(t("rodape_legal.termos"))));
  EXPECT_TRUE(rodape->text().contains(QString(t("rodape_legal.privacidade"))));
  EXPECT_TRUE(widget_rodape_legal::URL_TERMOS().endsWith(QStringLiteral("/termos.html")));
  EXPECT_TRUE(widget_rodape_legal::URL_PRIVACIDADE().endsWith(QStringLiteral("/privacidade.html")));
  for (const QString& url : {widget_rodape_legal::URL_TERMOS(), widget_rodape_legal::URL_PRIVACIDADE()}) {
    EXPECT_TRUE(rodape->text().contains(url));
    // Emitted by hand in place of a click, whose position would depend on the font and the line
    // layout.
    emit rodape->linkActivated(url);
  }
  // Comparing the whole list also checks that each link opens exactly once and in order.
  EXPECT_EQ(nav.abertos, (QList<QUrl>{QUrl(widget_rodape_legal::URL_TERMOS()), QUrl(widget_rodape_legal::URL_PRIVACIDADE())}));
  for (const char* esquema : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(esquema));
}

}  // namespace

#include "test_menu.moc"
