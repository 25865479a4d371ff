// The face groups in the work file's saved form.
#pragma once

#include "core/fluxo_trabalho.h"
#include "gui/facial/grupos_rostos.h"

#include <QSet>

namespace desktop_fluxo {

// A snapshot of the tab's groups and analysed files (copy-on-write lists: cheap on the GUI thread).
fluxo_trabalho::SnapshotRF snapshot_de_grupos(const ListaGrupos& grupos, const QSet<QString>& arquivos_analisados);

}  // namespace desktop_fluxo
