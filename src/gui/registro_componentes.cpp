#include "gui/registro_componentes.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace registro_componentes {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Componentes> g_atuais;

}  // namespace

Componentes padrao() {
  Componentes c;
  // The workspace, the face tab and the import screen are not part of this build: preparing them
  // fails, and the window opens with the side column and an empty screen area.
  c.telas.preparar = [] { throw std::runtime_error("a área de trabalho ainda não faz parte deste programa"); };
  c.telas.preparar_desktop = c.telas.preparar;
  // No device client yet: the device check reports it unusable and Import stays disabled.
  return c;
}

const Componentes& atuais() {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!g_atuais) g_atuais = std::make_shared<const Componentes>(padrao());
  return *g_atuais;
}

void definir(Componentes componentes) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // The old record stays alive: references handed out earlier must not dangle.
  static std::vector<std::shared_ptr<const Componentes>> antigos;
  if (g_atuais) antigos.push_back(g_atuais);
  g_atuais = std::make_shared<const Componentes>(std::move(componentes));
}

}  // namespace registro_componentes
