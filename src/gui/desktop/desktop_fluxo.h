// The face groups in the work file's saved form, and the face tab's share of an open.
#pragma once

#include "core/fluxo_trabalho.h"
#include "gui/facial/edicao_grupos.h"
#include "gui/facial/grupos_rostos.h"

#include <QHash>
#include <QSet>

class Desktop;

namespace desktop_fluxo {

// A snapshot of the tab's groups, analysed files and, when given, the names it last wrote
// (copy-on-write lists: cheap on the GUI thread).
fluxo_trabalho::SnapshotRF snapshot_de_grupos(const ListaGrupos& grupos, const QSet<QString>& arquivos_analisados,
                                              const QHash<QString, QSet<QString>>* nomes_gravados = nullptr);

// The face tab's restore of an opened section (its arquivos_tv: the list paths that still exist),
// read and with its files checked. No widgets: any thread.
edicao_grupos::Restauracao preparar_restauracao(const fluxo_trabalho::SecaoRF& secao);

// Hands a prepared restore to the face tab, which takes its groups and starts the rows of its list
// paths; false when the Desktop has no face tab. GUI thread.
bool aplicar_restauracao(Desktop& desktop, edicao_grupos::Restauracao restauracao, const QString& caminho);

}  // namespace desktop_fluxo
