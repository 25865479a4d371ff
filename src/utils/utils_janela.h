// Window placement shared by the screens.
#pragma once

class QWidget;

namespace utils {

// Moves a top-level window so that it stands centred on the primary screen, keeping its size.
void centralizar_janela(QWidget* window);

}  // namespace utils
