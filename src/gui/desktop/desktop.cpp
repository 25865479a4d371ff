#include "gui/desktop/desktop.h"

#include "gui/desktop/desktop_workers.h"

Desktop::Desktop(QWidget* parent) : DesktopBase(parent) { setup_ui(); }

void Desktop::preparar_classe() {
  qRegisterMetaType<std::vector<lista_regras::MetadadosArquivo>>();
  qRegisterMetaType<modulo_revert::ResultadoDesfazer>();
  qRegisterMetaType<QList<QPair<QString, QString>>>();
}
