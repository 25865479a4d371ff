// The face groups in the work file's saved form.
#pragma once

#include "core/fluxo_trabalho.h"
#include "gui/facial/grupos_rostos.h"

#include <QHash>
#include <QSet>

namespace desktop_fluxo {

// A snapshot of the tab's groups, analysed files and, when given, the names it last wrote
// (copy-on-write lists: cheap on the GUI thread).
fluxo_trabalho::SnapshotRF snapshot_de_grupos(const ListaGrupos& grupos, const QSet<QString>& arquivos_analisados,
                                              const QHash<QString, QSet<QString>>* nomes_gravados = nullptr);

}  // namespace desktop_fluxo
