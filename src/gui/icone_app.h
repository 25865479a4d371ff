// The application icon, taken from the first usable file among the program's icon candidates.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace icone_app {

// Candidate files in assets, in order of preference.
const QStringList& candidatos();

// The first candidate in pasta_assets that exists and loads as a non-empty icon; an empty icon
// when none does (the last load failure, if any, in *erro).
QIcon primeiro_icone(const QString& pasta_assets, QString* erro = nullptr);

// assets under the program root.
QString pasta_assets();

}  // namespace icone_app
