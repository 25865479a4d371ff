// The device module's records in the program's log.
#include "core/modulo_apple_device_registro.h"

#include "utils/utils.h"

namespace modulo_apple_device::registro {
namespace {

auto log() {
  static auto l = utils::logger("core.modulo_apple_device");
  return l;
}

}  // namespace

void info(const std::string& mensagem) { log()->info(mensagem); }
void warn(const std::string& mensagem) { log()->warn(mensagem); }
void error(const std::string& mensagem) { log()->error(mensagem); }

}  // namespace modulo_apple_device::registro
