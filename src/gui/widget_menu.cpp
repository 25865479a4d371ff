#include "gui/widget_menu.h"

#include "core/modulo_configuracoes.h"
#include "gui/imagem_reduzida.h"
#include "gui/janela_menu.h"
#include "gui/registro_componentes.h"
#include "gui/temporizador.h"
#include "gui/theme_constants.h"
#include "gui/widget_logo.h"
#include "gui/widget_tutorial.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace theme_constants;
using temporizador::depois;
using namespace widget_menu;

namespace {

auto log() {
  static auto l = utils::logger("gui.widget_menu");
  return l;
}


}  // namespace

namespace widget_menu {

// Both minimums are inclusive and refer to the screen, not the window. A window that is not
// maximized is refused however large its screen is.
bool deve_ancorar(bool maximizada, const QSize& tela) {
  return maximizada && tela.width() >= LARGURA_MINIMA_MENU && tela.height() >= ALTURA_MINIMA_MENU;
}

}  // namespace widget_menu

MenuLateralWidget::MenuLateralWidget(JanelaMenu* app) : QWidget(nullptr), parent_app(app) {
  setAttribute(Qt::WA_StyledBackground);
  timer_colapso = new QTimer(this);
  timer_colapso->setSingleShot(true);
  connect(timer_colapso, &QTimer::timeout, this, [this] { guarda::executar([this] { _colapsar_por_hover(); }); });

  sombra = new QGraphicsDropShadowEffect(this);
  sombra->setColor(Qt::black);
  _aplicar_sombra(_MENU_LARGURA_EXPANDIDO);
  setGraphicsEffect(sombra);

  setStyleSheet(estilo_menu_lateral());
  setFixedWidth(_MENU_LARGURA_EXPANDIDO);
  setMinimumWidth(_MENU_LARGURA_COLAPSADO);
  setMaximumWidth(_MENU_LARGURA_EXPANDIDO);
}

// Just the exact collapsed width gets the small shadow; any other value gets the wide one.
void MenuLateralWidget::_aplicar_sombra(int largura) {
  if (largura == _MENU_LARGURA_COLAPSADO) {
    sombra->setBlurRadius(10);
    sombra->setOffset(2, 0);
  } else {
    sombra->setBlurRadius(15);
    sombra->setOffset(3, 0);
  }
}

// Stopping the timer cancels a collapse still waiting from a brief exit, so a pointer that slips
// out and returns within 100 ms sees no movement.
void MenuLateralWidget::enterEvent(QEnterEvent* evento) {
  timer_colapso->stop();
  if (largura_alvo_ == _MENU_LARGURA_COLAPSADO && !modo_fixo) _expandir_por_hover();
  QWidget::enterEvent(evento);
}

void MenuLateralWidget::leaveEvent(QEvent* evento) {
  // The width it is heading to counts: a pointer that leaves during the opening animation still
  // closes the column.
  if (!modo_fixo && largura_alvo_ == _MENU_LARGURA_EXPANDIDO && em_sobreposicao()) timer_colapso->start(100);
  QWidget::leaveEvent(evento);
}

// Starts from the current width, not the collapsed one, so reversing a half-finished collapse
// continues from where the column is instead of jumping.
void MenuLateralWidget::_expandir_por_hover() {
  _set_conteudo_visivel(true);
  _animar_largura(width(), _MENU_LARGURA_EXPANDIDO);
}

void MenuLateralWidget::_colapsar_por_hover() {
  // Checked again because the timer fires 100 ms after the pointer left, and in between the column
  // may have been pinned, collapsed or anchored.
  if (modo_fixo || largura_alvo_ != _MENU_LARGURA_EXPANDIDO || !em_sobreposicao()) return;
  _set_conteudo_visivel(false);
  _animar_largura(width(), _MENU_LARGURA_COLAPSADO);
  depois(_MENU_DELAY_POS_ANIMACAO_MS, this, [this] { parent_app->_ajustar_posicao_menu(); });
}

// Decides by the target width, not by modo_fixo: a column opened by hover and not pinned already
// aims at the expanded width, so toggling it collapses it. Pinning sets modo_fixo first, which
// makes leaveEvent and _colapsar_por_hover leave the column open.
void MenuLateralWidget::toggle_fixo() {
  if (largura_alvo_ == _MENU_LARGURA_COLAPSADO) {
    modo_fixo = true;
    _set_conteudo_visivel(true);
    _animar_largura(width(), _MENU_LARGURA_EXPANDIDO);
  } else {
    modo_fixo = false;
    _set_conteudo_visivel(false);
    _animar_largura(width(), _MENU_LARGURA_COLAPSADO);
  }
  depois(_MENU_DELAY_POS_ANIMACAO_MS, this, [this] { parent_app->_ajustar_posicao_menu(); });
}

// Shows either the full blocks or the ☰ block, the opposite of each other. The support and contact
// block is not in the list and keeps its state.
void MenuLateralWidget::_set_conteudo_visivel(bool visivel) {
  for (QWidget* w : {parent_app->widget_menu, parent_app->widget_tutorial, parent_app->widget_logo})
    if (w) w->setVisible(visivel);
  if (parent_app->widget_hamburguer) parent_app->widget_hamburguer->setVisible(!visivel);
  // Hidden under the pointer, the button would show its hover look again when it comes back.
  if (visivel && parent_app->btn_hamburguer) {
    parent_app->btn_hamburguer->setAttribute(Qt::WA_UnderMouse, false);
    parent_app->btn_hamburguer->update();
  }
}

// esta_no_layout is optional: until a mode has been chosen it counts as not anchored here, and the
// layout margins stay untouched.
void MenuLateralWidget::_apos_largura_final() {
  if (em_sobreposicao()) {
    parent_app->_ajustar_posicao_menu();
  } else if (esta_no_layout.value_or(false)) {
    parent_app->main_layout->setContentsMargins(0, 0, 0, 0);
  }
}

void MenuLateralWidget::_animar_largura(int inicio, int fim) {
  // The animations are started with DeleteWhenStopped and so delete themselves at the end, which
  // is why each pointer is tested before use.
  for (QPropertyAnimation* a : {animacao.data(), animacao_max.data()})
    if (a) a->stop();
  setMinimumWidth(inicio);
  setMaximumWidth(inicio);
  largura_alvo_ = fim;
  // Each width change gets its own number. If an opening takes 5 and a collapse starting before it
  // ends takes 6, the delayed step of 5 finds 6 and returns, instead of forcing the column back to
  // full width.
  const int geracao = ++geracao_animacao_;

  auto nova = [this, inicio, fim](const char* propriedade) {
    auto* a = new QPropertyAnimation(this, propriedade, this);
    a->setDuration(_MENU_DURACAO_ANIMACAO_MS);
    a->setStartValue(inicio);
    a->setEndValue(fim);
    a->setEasingCurve(QEasingCurve::OutCubic);
    return a;
  };
  // Minimum and maximum run with the same values and timing, so they fix the width at each step;
  // animating one alone would let the layout or the other limit hold the column back.
  animacao = nova("minimumWidth");
  animacao_max = nova("maximumWidth");
  animacao->start(QAbstractAnimation::DeleteWhenStopped);
  animacao_max->start(QAbstractAnimation::DeleteWhenStopped);

  depois(_MENU_DELAY_POS_ANIMACAO_MS, this, [this, fim, geracao] {
    if (geracao != geracao_animacao_) return;  // a later animation or forced width took over
    setFixedWidth(fim);
    _apos_largura_final();
    _aplicar_sombra(fim);
  });
}

// Jumps to a width at once. Raising the generation also cancels the delayed final step of an
// animation that was under way. Without conteudo_visivel the blocks keep their present visibility.
void MenuLateralWidget::forcar_largura(int largura, std::optional<bool> conteudo_visivel) {
  // A pinned column refuses to collapse, and the return comes before any change, so width, shadow
  // and visible blocks all stay as they were.
  if (largura == _MENU_LARGURA_COLAPSADO && modo_fixo) return;
  for (QPropertyAnimation* a : {animacao.data(), animacao_max.data()})
    if (a) a->stop();
  ++geracao_animacao_;
  largura_alvo_ = largura;
  setFixedWidth(largura);
  _aplicar_sombra(largura);
  if (conteudo_visivel) _set_conteudo_visivel(*conteudo_visivel);
  if (em_sobreposicao()) {
    depois(10, this, [this] { parent_app->_ajustar_posicao_menu(); });
  } else if (esta_no_layout.value_or(false)) {
    parent_app->main_layout->setContentsMargins(0, 0, 0, 0);
  }
}

namespace widget_menu {
namespace {

QWidget* criar_hamburguer(MenuLateralWidget* menu, JanelaMenu* app) {
  auto* widget = new QWidget;
  widget->setAttribute(Qt::WA_StyledBackground);
  widget->setStyleSheet(estilo_menu_lateral());
  auto* layout = new QVBoxLayout(widget);
  layout->setAlignment(Qt::AlignCenter);
  auto* botao = new QPushButton(widget);
  botao->setFixedSize(40, 40);
  botao->setCursor(Qt::PointingHandCursor);
  botao->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"
                                      "QPushButton:hover { background: rgba(255, 255, 255, 0.1); }"));
  auto* interno = new QVBoxLayout(botao);
  interno->setContentsMargins(0, 0, 0, 0);
  auto* simbolo = new QLabel(QStringLiteral("☰"), botao);
  simbolo->setAlignment(Qt::AlignCenter);
  simbolo->setAttribute(Qt::WA_TransparentForMouseEvents);
  simbolo->setStyleSheet(QStringLiteral("color: white; font-size: 18pt; font-weight: bold; background: transparent;"));
  interno->addWidget(simbolo);
  layout->addWidget(botao, 0, Qt::AlignCenter);
  QObject::connect(botao, &QPushButton::clicked, menu, [menu] { guarda::executar([menu] { menu->toggle_fixo(); }); });
  widget->hide();
  app->btn_hamburguer = botao;
  return widget;
}

QPushButton* criar_botao_importar(JanelaMenu* app) {
  auto* botao = new QPushButton;
  botao->setEnabled(false);
  botao->setStyleSheet(estilo_botao_azul_disabled());
  auto* layout = new QHBoxLayout(botao);
  layout->setContentsMargins(25, 6, 25, 6);
  layout->setSpacing(10);
  layout->addStretch();
  auto* texto = new QLabel(t("menu.importar"), botao);
  texto->setAlignment(Qt::AlignCenter);
  texto->setAttribute(Qt::WA_TransparentForMouseEvents);
  texto->setStyleSheet(QStringLiteral(
      "color: white; font-size: 10pt; font-weight: bold; font-family: 'Segoe UI'; background: transparent;"));
  layout->addWidget(texto);
  const QString caminho_icone = modulo_configuracoes::APP_ROOT() + QStringLiteral("/assets/apple_branco.png");
  if (QFileInfo::exists(caminho_icone)) {
    QImage img(caminho_icone);
    if (img.isNull()) {
      log()->warn("Erro ao carregar ícone da Apple: arquivo ilegível " + caminho_icone.toStdString());
    } else {
      auto* icone = new QLabel(botao);
      icone->setPixmap(QPixmap::fromImage(imagem_reduzida::lanczos(img, QSize(20, 20))));
      icone->setAttribute(Qt::WA_TransparentForMouseEvents);
      icone->setStyleSheet(QStringLiteral("background: transparent;"));
      layout->addWidget(icone);
    }
  }
  layout->addStretch();
  botao->setMinimumHeight(layout->sizeHint().height());
  QObject::connect(botao, &QPushButton::clicked, app->janela(),
                   [app] { guarda::executar([app] { app->show_frame(QStringLiteral("TelaImportar")); }); });
  return botao;
}

QWidget* criar_menu(JanelaMenu* app) {
  auto* widget = new QWidget;
  widget->setAttribute(Qt::WA_StyledBackground);
  widget->setStyleSheet(estilo_menu_lateral());
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(25, 10, 25, 10);
  layout->setSpacing(10);

  auto* titulo = new QLabel(t("menu.titulo"), widget);
  titulo->setStyleSheet(estilo_menu_titulo());
  layout->addWidget(titulo);

  QPushButton* area = app->criar_botao_menu(t("menu.area_trabalho"));
  QObject::connect(area, &QPushButton::clicked, app->janela(),
                   [app] { guarda::executar([app] { app->_ir_para_modo(QStringLiteral("at")); }); });
  layout->addWidget(area);

  app->btn_importar = criar_botao_importar(app);
  layout->addWidget(app->btn_importar);
  app->_verificar_dispositivo_apple();

  layout->addStretch();
  return widget;
}

QWidget* criar_bloco_apoio(JanelaMenu* app) {
  const auto& online = registro_componentes::atuais().online;
  auto* bloco = new QWidget;
  bloco->setObjectName(QStringLiteral("bloco_apoio_contato"));
  bloco->setAttribute(Qt::WA_StyledBackground);
  bloco->setStyleSheet(QStringLiteral("QWidget#bloco_apoio_contato { background-color: %1; }").arg(COLOR_NAV_DARK));
  auto* layout = new QHBoxLayout(bloco);
  layout->setContentsMargins(10, 6, 10, 6);
  layout->setSpacing(6);

  auto* apoie = new QPushButton(t("menu.apoie_botao"), bloco);
  apoie->setObjectName(QStringLiteral("btn_apoie"));  // the support look finds it by this name
  apoie->setToolTip(t("menu.apoie_tooltip"));
  apoie->setStyleSheet(estilo_botao_azul_menu() + estilo_tooltip_widget());
  if (online.atualizar_botao_apoie) online.atualizar_botao_apoie(apoie);
  // Without the support popup in this build the button stays visible but can't be pressed.
  apoie->setEnabled(static_cast<bool>(online.abrir_popup_apoie));
  QObject::connect(apoie, &QPushButton::clicked, app->janela(),
                   [app] { guarda::executar([app] { app->_abrir_apoie(); }); });
  layout->addWidget(apoie);
  app->btn_apoie = apoie;

  auto* contato = new QPushButton(t("menu.contato_botao"), bloco);
  contato->setToolTip(t("menu.contato_tooltip"));
  contato->setStyleSheet(estilo_botao_azul_menu() + estilo_tooltip_widget());
  contato->setEnabled(static_cast<bool>(online.abrir_contato));
  QObject::connect(contato, &QPushButton::clicked, app->janela(),
                   [app] { guarda::executar([app] { app->_abrir_contato(); }); });
  layout->addWidget(contato);
  app->btn_contato = contato;
  return bloco;
}

}  // namespace

MenuLateralWidget* construir_menu_lateral(JanelaMenu* app) {
  auto* menu = new MenuLateralWidget(app);
  auto* layout = new QVBoxLayout(menu);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  app->widget_hamburguer = criar_hamburguer(menu, app);
  layout->addWidget(app->widget_hamburguer, 1);

  app->widget_menu = criar_menu(app);
  layout->addWidget(app->widget_menu, 3);

  app->widget_tutorial = widget_tutorial::criar_widget_tutorial_completo(
      app->janela(), [app](const QString& texto) { return app->criar_botao_menu(texto); });
  layout->addWidget(app->widget_tutorial, 7);

  layout->addWidget(criar_bloco_apoio(app), 0);

  app->widget_logo = widget_logo::criar_widget_logo(modulo_configuracoes::APP_ROOT());
  layout->addWidget(app->widget_logo, 0);
  return menu;
}

void ajustar_menu_por_maximizado(JanelaMenu* app) {
  try {
    MenuLateralWidget* menu = app->menu_container;
    if (!menu) return;
    QMainWindow* janela = app->janela();
    const bool maximizada = janela->isMaximized();
    const QScreen* tela = janela->screen();
    const QSize tamanho = tela ? tela->geometry().size() : janela->size();
    const QString dimensao = QStringLiteral("%1x%2").arg(tamanho.width()).arg(tamanho.height());

    if (deve_ancorar(maximizada, tamanho)) {
      if (app->main_layout->indexOf(menu) < 0) {
        if (menu->parentWidget() == app->central_widget) menu->setParent(nullptr);
        app->main_layout->insertWidget(0, menu);
      }
      menu->esta_no_layout = true;
      menu->forcar_largura(_MENU_LARGURA_EXPANDIDO, true);
      app->widget_hamburguer->hide();
      app->main_layout->setContentsMargins(0, 0, 0, 0);
      menu->show();
      log()->debug("Menu lateral fixo no layout (tela " + dimensao.toStdString() + ").");
    } else {
      if (app->main_layout->indexOf(menu) >= 0) {
        app->main_layout->removeWidget(menu);
        menu->setParent(nullptr);
      }
      if (menu->parentWidget() != app->central_widget) menu->setParent(app->central_widget);
      menu->show();
      menu->esta_no_layout = false;
      menu->forcar_largura(_MENU_LARGURA_COLAPSADO, false);
      app->widget_hamburguer->show();
      app->main_layout->setContentsMargins(_MENU_LARGURA_COLAPSADO, 0, 0, 0);
      depois(50, janela, [app] { app->_ajustar_posicao_menu(); });
      depois(100, janela, [app] { app->_ajustar_posicao_menu(); });
      const QString motivo = !maximizada ? QStringLiteral("não maximizada")
                                         : QStringLiteral("resolução insuficiente (%1 < %2x%3)")
                                               .arg(dimensao)
                                               .arg(LARGURA_MINIMA_MENU)
                                               .arg(ALTURA_MINIMA_MENU);
      log()->debug("Menu lateral sobreposto: " + motivo.toStdString() + ".");
    }

    app->_ajustar_rolagem_desktop(maximizada);
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao ajustar menu por maximizado: ") + e.what());
  }
}

void ajustar_posicao_menu(JanelaMenu* app) {
  try {
    MenuLateralWidget* menu = app->menu_container;
    if (!menu || menu->esta_no_layout.value_or(true)) return;
    menu->show();
    menu->setGeometry(0, 0, menu->width(), app->central_widget->height());
    menu->raise();
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao ajustar posição do menu: ") + e.what());
  }
}

}  // namespace widget_menu
