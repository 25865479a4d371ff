// The workspace screen as the main window builds it. The task subclasses sit between
// DesktopBase and this class; the screen is built here, once every override exists.
#pragma once

#include "gui/desktop/desktop_converter.h"

class Desktop : public ConverterMixin {
  Q_OBJECT
 public:
  explicit Desktop(QWidget* parent = nullptr);

  // Readies what the class needs before the first screen is built (the types its workers hand
  // over); safe on the launcher's loader thread, builds no widget, never throws.
  static void preparar_classe();

 protected:
  // The face tab on page 1 of the right card.
  AbaFacialBase* _criar_tela_facial() override;
};
