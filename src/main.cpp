// Entry of QueltoApp: every process is prepared first; a face-analysis worker then goes its own
// way, any other start opens the splash and the main window.
#include "gui/lancador.h"

int main(int argc, char** argv) {
  lancador::preparar_processo();
  if (lancador::e_processo_trabalhador(argc, argv)) return lancador::executar_trabalhador(argc, argv);
  return lancador::executar_janela(argc, argv);
}
