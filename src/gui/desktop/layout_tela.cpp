/*
 * Picks one of two layout names from the window's size alone, keeping no state.
 */
#include "gui/desktop/layout_tela.h"

namespace layout_tela {

QString decidir_layout(int largura, int altura) {
  if (altura > largura) return EMPILHADO;
  // Height 0 gives ratio 0.0 instead of a division by zero, so it stacks.
  const double razao = altura == 0 ? 0.0 : static_cast<double>(largura) / altura;
  return (razao >= 1.5 && largura >= 1200) ? LADO_A_LADO : EMPILHADO;
}

}  // namespace layout_tela
