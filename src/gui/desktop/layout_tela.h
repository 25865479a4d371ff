// The side-by-side rule of the workspace and the import screen, as a pure function of the
// top-level window's size.
#pragma once

#include <QString>

namespace layout_tela {

inline const QString LADO_A_LADO = QStringLiteral("lado_a_lado");
inline const QString EMPILHADO = QStringLiteral("empilhado");

// Portrait stacks; otherwise side by side when w / h >= 1.5 and w >= 1200, else stacked.
QString decidir_layout(int largura, int altura);

}  // namespace layout_tela
