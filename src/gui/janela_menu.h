// What the side column and the screens ask of the main window: the parts the column builds and
// places, and the window's actions its buttons and the screens call. The column, the screen
// registry and the screens reach the window through this alone, so none of them needs the
// window's header; QueltoApp implements it.
#pragma once

#include <QPointer>
#include <QString>

class QComboBox;
class QHBoxLayout;
class QMainWindow;
class QPushButton;
class QWidget;
class MenuLateralWidget;

class JanelaMenu {
 public:
  virtual ~JanelaMenu() = default;

  // The window itself: parent and context of the column's parts, and its size, screen and state.
  virtual QMainWindow* janela() = 0;

  // ---- the column's parts: the window's layout they go into, and what the column builds ----
  QWidget* central_widget = nullptr;
  QHBoxLayout* main_layout = nullptr;
  QPointer<MenuLateralWidget> menu_container;
  QPushButton* btn_importar = nullptr;
  QPushButton* btn_contato = nullptr;
  QPushButton* btn_apoie = nullptr;
  QPushButton* btn_hamburguer = nullptr;
  QWidget* widget_hamburguer = nullptr;
  QWidget* widget_menu = nullptr;
  QWidget* widget_tutorial = nullptr;
  QWidget* widget_logo = nullptr;

  // Written by the Desktop header just before it calls _ao_trocar_idioma.
  QPointer<QComboBox> combo_idioma;
  QString _idioma_anterior_combo;

  // ---- the window's actions ----
  virtual QPushButton* criar_botao_menu(const QString& texto) = 0;
  virtual void show_frame(const QString& nome) = 0;
  virtual void _ir_para_modo(const QString& modo) = 0;
  virtual void _verificar_dispositivo_apple() = 0;
  virtual void _ajustar_posicao_menu() = 0;
  virtual void _abrir_contato() = 0;
  virtual void _abrir_apoie() = 0;
  virtual void _ao_trocar_idioma(int indice) = 0;
  // The Desktop page under the side-column rule: maximised, it neither scrolls nor takes the wheel.
  virtual void _ajustar_rolagem_desktop(bool maximizada) = 0;
};
