/*
 * Looks for the typed letter among the menu's actions, starting just after the highlighted one,
 * and highlights the first match.
 */
#include "gui/facial/menu_navegavel.h"

#include <QKeyEvent>

void MenuNavegavel::keyPressEvent(QKeyEvent* evento) {
  const QString texto = evento->text();
  if (evento->modifiers() == Qt::NoModifier && !texto.isEmpty() && texto.at(0).isPrint()) {
    const QList<QAction*> acoes = actions();
    const int n = int(acoes.size());
    const int atual = int(acoes.indexOf(activeAction()));
    const QString alvo = texto.toLower();
    for (int passo = 1; passo <= n; ++passo) {
      // With nothing highlighted `atual` is -1, so step 1 gives index 0. With 5 actions and index
      // 4 highlighted, step 1 wraps to 0 and step 5 returns to 4.
      QAction* a = acoes[(atual + passo + n) % n];
      if (!a->isEnabled() || a->isSeparator() || a->menu() || !a->isVisible()) continue;
      QString rotulo = a->text();
      while (!rotulo.isEmpty() && rotulo.front().isSpace()) rotulo.remove(0, 1);
      if (rotulo.toLower().startsWith(alvo)) {
        setActiveAction(a);
        return;
      }
    }
  }
  QMenu::keyPressEvent(evento);
}
