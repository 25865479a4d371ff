// The duplicates task: option widgets, the search worker, the review dialog and its accepts.
// A plain subclass in the Desktop's chain (DesktopBase <- DuplicadasMixin <- RenomearMixin <-
// ConverterMixin <- Desktop); it plugs into the task panel through DesktopBase's virtual hooks.
#pragma once

#include "gui/desktop/desktop_base.h"

class DuplicadasMixin : public DesktopBase {
  Q_OBJECT
 public:
  using DesktopBase::DesktopBase;
};
