// Entry of QueltoApp: a face-analysis worker gets its own preparation and loop; any other start is
// prepared, then opens the splash and the main window.
#include "gui/lancador.h"
#include "quelto_gui.h"

int main(int argc, char** argv) {
  if (lancador::e_processo_trabalhador(argc, argv)) {
    lancador::preparar_trabalhador();
    return lancador::executar_trabalhador(argc, argv);
  }
  lancador::preparar_processo();
  return lancador::executar_janela(argc, argv, &quelto_gui::preparar_subsistema);
}
