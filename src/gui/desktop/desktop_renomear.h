// The rename task, and the place-tag and clear-all tools.
// A plain subclass in the Desktop's chain (DesktopBase <- DuplicadasMixin <- RenomearMixin <-
// ConverterMixin <- Desktop); it plugs into the task panel through DesktopBase's virtual hooks.
#pragma once

#include "gui/desktop/desktop_duplicadas.h"

class RenomearMixin : public DuplicadasMixin {
  Q_OBJECT
 public:
  using DuplicadasMixin::DuplicadasMixin;
};
