// The main window's left column: docked at full width on a large maximised screen, otherwise laid
// over the content's left edge at 50 px and expanded while the pointer is over it or pinned open.
#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QSize>
#include <QWidget>

#include <optional>

class QGraphicsDropShadowEffect;
class QTimer;
class JanelaMenu;

namespace widget_menu {

inline constexpr int _MENU_LARGURA_COLAPSADO = 50;
inline constexpr int _MENU_LARGURA_EXPANDIDO = 380;
inline constexpr int _MENU_DURACAO_ANIMACAO_MS = 250;
inline constexpr int _MENU_DELAY_POS_ANIMACAO_MS = 260;
inline constexpr int LARGURA_MINIMA_MENU = 1920;
inline constexpr int ALTURA_MINIMA_MENU = 1080;

// The side-column rule: docked only when the window is maximised on a screen of at least
// 1920 x 1080 (its full geometry, not the available area).
bool deve_ancorar(bool maximizada, const QSize& tela);

}  // namespace widget_menu

class MenuLateralWidget;

namespace widget_menu {

// Builds the column for the window (hamburger, menu, tutorial, support block, logo), stores its
// parts on the window and starts the first device check. The column has no parent yet.
MenuLateralWidget* construir_menu_lateral(JanelaMenu* app);

// The side-column rule: docked at 380 px or overlaid at 50 px, and the Desktop page's scrolling.
void ajustar_menu_por_maximizado(JanelaMenu* app);

// Overlay placement: the column at the left edge over the content, full height, on top.
void ajustar_posicao_menu(JanelaMenu* app);

}  // namespace widget_menu

class MenuLateralWidget : public QWidget {
  Q_OBJECT
 public:
  explicit MenuLateralWidget(JanelaMenu* parent_app);

  JanelaMenu* parent_app;
  bool modo_fixo = false;
  QTimer* timer_colapso = nullptr;
  QPointer<QPropertyAnimation> animacao;
  QPointer<QPropertyAnimation> animacao_max;
  QGraphicsDropShadowEffect* sombra = nullptr;
  std::optional<bool> esta_no_layout;  // unset until the side-column rule first runs

  void toggle_fixo();
  void forcar_largura(int largura, std::optional<bool> conteudo_visivel = std::nullopt);
  void _animar_largura(int inicio, int fim);
  void _set_conteudo_visivel(bool visivel);
  void _expandir_por_hover();
  void _colapsar_por_hover();

  // The width the column has or is animating towards.
  int largura_alvo() const { return largura_alvo_; }

 protected:
  void enterEvent(QEnterEvent* evento) override;
  void leaveEvent(QEvent* evento) override;

 private:
  bool em_sobreposicao() const { return esta_no_layout.has_value() && !*esta_no_layout; }
  void _aplicar_sombra(int largura);
  void _apos_largura_final();
  int largura_alvo_ = widget_menu::_MENU_LARGURA_EXPANDIDO;
  int geracao_animacao_ = 0;  // a later animation cancels the delayed end of an earlier one
};
