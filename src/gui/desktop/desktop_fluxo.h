// The face tab's share of a work file's open: its section prepared off the GUI thread and then
// handed to the tab.
#pragma once

#include "core/fluxo_trabalho.h"
#include "gui/desktop/abas_desktop.h"

#include <memory>

class Desktop;

namespace desktop_fluxo {

// The face tab's restore of an opened section (its arquivos_tv: the list paths that still exist),
// read and with its files checked. No widgets: any thread.
std::shared_ptr<RestauracaoRF> preparar_restauracao(const fluxo_trabalho::SecaoRF& secao);

// Hands a prepared restore to the face tab, which takes its groups and starts the rows of its list
// paths; false when the Desktop's face tab takes no section. GUI thread.
bool aplicar_restauracao(Desktop& desktop, std::shared_ptr<RestauracaoRF> restauracao, const QString& caminho);

}  // namespace desktop_fluxo
