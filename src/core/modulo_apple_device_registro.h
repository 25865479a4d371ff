// Where the device module's records go. The module carries no logging library of its own: the
// program links the file that writes them to its log under the logger "core.modulo_apple_device",
// and the device worker its own, which prints warnings and errors on its standard error.
#pragma once

#include <string>

namespace modulo_apple_device::registro {

void info(const std::string& mensagem);
void warn(const std::string& mensagem);
void error(const std::string& mensagem);

// The three levels as one object, for the module's log()->warn(...) calls.
struct Canal {
  void info(const std::string& mensagem) const { registro::info(mensagem); }
  void warn(const std::string& mensagem) const { registro::warn(mensagem); }
  void error(const std::string& mensagem) const { registro::error(mensagem); }
};

}  // namespace modulo_apple_device::registro
