#include "gui/desktop/desktop.h"

#include "gui/desktop/desktop_workers.h"

Desktop::Desktop(QWidget* parent) : ConverterMixin(parent) { setup_ui(); }

void Desktop::preparar_classe() { registrar_tipos_workers(); }
