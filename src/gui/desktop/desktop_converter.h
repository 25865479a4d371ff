// The conversion task: options, progress window, rows following the converted files.
// A plain subclass in the Desktop's chain (DesktopBase <- DuplicadasMixin <- RenomearMixin <-
// ConverterMixin <- Desktop); it plugs into the task panel through DesktopBase's virtual hooks.
#pragma once

#include "gui/desktop/desktop_renomear.h"

class ConverterMixin : public RenomearMixin {
  Q_OBJECT
 public:
  using RenomearMixin::RenomearMixin;
};
