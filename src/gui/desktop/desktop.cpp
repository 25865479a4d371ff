#include "gui/desktop/desktop.h"

#include "gui/desktop/desktop_workers.h"
#include "gui/facial/tela_facial.h"
#include "gui/facial/tela_facial_grupos.h"

Desktop::Desktop(QWidget* parent) : ConverterMixin(parent) { setup_ui(); }

void Desktop::preparar_classe() { registrar_tipos_workers(); }

AbaFacialBase* Desktop::_criar_tela_facial() { return new TelaFacialGrupos(this, ligacao_do_desktop(*this)); }
