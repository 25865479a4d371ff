// The global reject folder ("refugo"): where duplicates and replaced conversion sources go.
#pragma once

#include <QString>

namespace utils_refugo {

// Absolute path of the reject folder, creating it when needed; a stored path that is no longer a
// folder is replaced by the default (QueltoApp/Refugo under Pictures) for good.
QString obter_pasta_refugo_global();

// Stores an existing folder as the reject folder; false for an empty path or one that is not a folder.
bool definir_pasta_refugo_global(const QString& novo_caminho);

}  // namespace utils_refugo
