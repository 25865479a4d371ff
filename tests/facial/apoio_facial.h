// Shared helpers of the face tests: model tables, the stand-in worker, children left behind.
#pragma once

#include "core/facial/analise_facial.h"

#include <QString>
#include <QStringList>

namespace apoio_facial {

// A table of two small files in a fresh folder (the stand-in worker never loads them).
void tabela_de_teste();
// The shared YuNet and embedder in the test data folder; false when they are absent.
bool tabela_compartilhada();
void restaurar_tabela();

// Options that run the stand-in worker.
modulo_facial::OpcoesAnalise opcoes_teste(int tempo_limite_ms = 60000);

// Empty files with these names in a fresh folder; their paths.
QStringList criar_arquivos(const QString& pasta_nome, const QStringList& nomes);

// Processes whose parent is this process (zombies included).
QStringList filhos_vivos();

}  // namespace apoio_facial
