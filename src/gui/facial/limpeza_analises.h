// The start-up offer to delete work files older than 15 days (analises_rf in the data folder).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tela_facial {

// Asks once, with the names, and deletes them permanently only on Delete. Nothing when the folder
// is missing (it is not created here) or holds no old work file. GUI thread.
void limpar_analises_antigas(QWidget* parent);

// Replaces the question box (tests): true for Delete.
void definir_pergunta_limpeza(std::function<bool(QWidget* pai, const QString& titulo, const QString& texto)> pergunta);

}  // namespace tela_facial
