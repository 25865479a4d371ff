// A popup menu with first-letter navigation: a printable key without modifiers highlights the
// next enabled plain action (no separator, no submenu) whose text, leading blanks removed, starts
// with it, after the highlighted one and wrapping; anything else keeps the menu's own handling.
#pragma once

#include <QMenu>

class MenuNavegavel : public QMenu {
  Q_OBJECT
 public:
  using QMenu::QMenu;

 protected:
  void keyPressEvent(QKeyEvent* evento) override;
};
