// Import engine: sorts device files into photo and video folders. Also home of the Recycle Bin
// operation shared by the conversion, the Desktop's delete command and the import.
#pragma once

#include <QString>

namespace modulo_baixar {

// Process-creation flag for child programs without a console window (0 off Windows).
inline constexpr unsigned long NO_WINDOW = 0;

// Sends one file to the Recycle Bin (the desktop trash here). True or false; never raises.
// Blocks its caller until done.
bool _enviar_para_lixeira_windows(const QString& caminho_origem);

}  // namespace modulo_baixar
