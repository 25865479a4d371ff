#include "utils/utils_janela.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace utils {

void centralizar_janela(QWidget* window) {
  if (!window) return;
  const QScreen* tela = QGuiApplication::primaryScreen();
  if (!tela) return;
  const QRect r = tela->geometry();
  // Floor division, so a window wider than the screen still lands where the integer rule puts it.
  const int x = static_cast<int>(std::floor((r.width() - window->width()) / 2.0));
  const int y = static_cast<int>(std::floor((r.height() - window->height()) / 2.0));
  window->move(x, y);
}

}  // namespace utils
