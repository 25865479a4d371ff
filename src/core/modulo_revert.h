// The revert journal (revert.json in the data folder) and the emergency undo of the last run.
#pragma once

#include "utils/json_util.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace modulo_revert {

// One step of the journal, an object keyed by `tipo`:
//  "conversao":  convertidos_caminhos [{antigo, novo}], originais_movidos_refugo [{origem, destino}],
//                deletar_originais (bool, kept for the record only)
//  "duplicadas": refugo_caminhos [former paths], pasta_destino_refugo (the reject folder);
//                or refugo_origem_destino [{origem, destino}], used first when present and not empty
//  "renomear":   renomeados_caminhos [{antigo, novo, campos_anteriores?, campos_gravados?}]; the two
//                optional objects hold the fields the rename's metadata overwrote, before and after
//                (see modulo_renomear::_ler_campos_renomear); a pair without them undoes the name only
// Steps are kept as JSON so that an unknown or damaged step still reaches the undo, which names it.
using PassoRevert = ordered_json;

// Outcome of an undo: {ok: true, faltando: [...]}, {ok: false, erro: "..."}, or {ok: true} alone
// for an empty journal (faltando absent). campos_alterados, present only when not empty: the files
// back under their old names whose title or keywords changed after the rename, left as they are.
struct ResultadoDesfazer {
  bool ok = true;
  std::optional<QStringList> faltando;
  std::optional<QString> erro;
  std::optional<QStringList> campos_alterados;

  ordered_json to_json() const;
};

// revert.json in the per-user data folder.
QString caminho_revert_json();

// The steps in the journal; empty when there is none or it cannot be used (logged).
std::vector<PassoRevert> carregar_revert();
std::vector<PassoRevert> carregar_revert_json(const QString& caminho_arquivo);

// Replaces the whole journal (atomically); an empty list writes "[]". False when it could not be
// written (logged), with the reason in *motivo: the run it describes then cannot be undone, and
// the caller must say so. Safe to call from any thread; concurrent writes land in call order, the
// last one wins.
bool gravar_revert_json(const std::vector<PassoRevert>& passos = {}, QString* motivo = nullptr);
bool salvar_revert_json(const QString& caminho_arquivo, const std::vector<PassoRevert>& passos,
                        QString* motivo = nullptr);

// Writes an empty journal.
void limpar_revert();

// Reverts the steps from the last to the first. Never replaces an existing file. A rename step
// puts back chains and exchanged names (through a temporary name) in any recorded order; an old
// name held by a file the run did not leave there fails the step, naming both paths. A pair whose
// file is already back (an earlier undo that failed later on) counts as done, not as missing. The
// fields a rename overwrote are written back where the file still holds what the rename wrote;
// a failure to read or write them fails the step. Elsewhere an occupied target leaves the file
// where it is (warning in the log). Stops at the first failing step.
// Never touches the journal itself. Runs on the caller's thread; never raises.
ResultadoDesfazer desfazer_ultima_execucao(const std::vector<PassoRevert>& passos);

}  // namespace modulo_revert
