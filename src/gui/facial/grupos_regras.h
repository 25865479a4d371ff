// How the face tab turns an analysis or filter result into its own groups: name votes and
// inheritance, the skip of groups it already holds, fusion of single-picture groups, leftovers and
// the automatic labels. No widgets: the tab calls these and shows the outcome.
#pragma once

#include "gui/facial/grupos_rostos.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace grupos_regras {

// Person names compared by their Unicode case folding (the set of names used in this session).
class NomesUsados {
 public:
  bool contem(const QString& nome) const;
  void inserir(const QString& nome);
  void limpar() { chaves_.clear(); nomes_.clear(); }
  bool vazio() const { return chaves_.isEmpty(); }
  // The names in the order they were first inserted.
  const QStringList& nomes() const { return nomes_; }

 private:
  QSet<QString> chaves_;
  QStringList nomes_;
};

// The person names of each file, as read before the groups are built (files that failed to read
// are absent or empty).
using NomesPorArquivo = QHash<QString, QStringList>;

struct VotoNomes {
  std::optional<QString> herdado;  // the name the group takes, when one is inherited
  QStringList nomes;               // every name that got a vote, sorted
};

// Votes over a new group's sorted files: one per name per file, names compared exactly. The
// dominant name (most votes; a tie goes to the one met first) is inherited when it holds at least
// half the files and is not used yet; a single file with several names inherits none. Does not
// change `usados`.
VotoNomes votar_nomes(const QStringList& arquivos, const NomesPorArquivo& nomes_por_arquivo, const NomesUsados& usados);

// A group's signature: its (path, box) pairs.
using Assinatura = QSet<QString>;
Assinatura assinatura(const QList<RegistroRosto>& rostos);

// Groups with exactly one file and no "descartados" that share a file become one fused group per
// file (sorted union of names, faces in group order, first display name), appended at the end.
void fundir_grupos_single(ListaGrupos& grupos);

// Two or more groups of one face without name, "descartados" or "avulsos" become one "AV" group
// appended at the end.
void reunir_grupos_avulsos(ListaGrupos& grupos);

// The engine groups turned into the tab's and appended to `grupos`: empty ones skipped; with
// `pular_assinaturas_existentes` (the analysis) a group whose faces equal those of a group already
// held is skipped too; the filter's "descartados" group never inherits. Inherited names join
// `usados`. Then fusion and leftovers. Returns whether any group got a display name.
bool construir_grupos(ListaGrupos& grupos, const std::vector<GrupoMotor>& grupos_motor,
                      const NomesPorArquivo& nomes_por_arquivo, NomesUsados& usados,
                      bool pular_assinaturas_existentes);

// The files whose names the finish needs: those of the engine groups, in group order, once each.
QStringList arquivos_para_votos(const std::vector<GrupoMotor>& grupos_motor);

// "GR #005" and "FS #012": a prefix and the number with at least three digits.
QString rotulo_numerado(const QString& prefixo, int numero);

// One row of the group tree.
struct LinhaRotulo {
  QString rotulo;
  int contagem = 0;
};

// The rows of the tree for the list, one per group in list order. Unnamed groups keep the label
// given here as their rotulo_padrao. With `regra_dc` (the filter's finish) a "descartados" group
// is labelled "DC".
QList<LinhaRotulo> rotular_grupos(ListaGrupos& grupos, bool regra_dc);

// The `_RE_GRUPO_PADRAO` form: "GR" or "FS" (any case), optional blanks, "#" and digits, nothing else.
bool eh_rotulo_automatico(const QString& texto);
// Unnamed as the new-analysis dialog counts it: no display name, or one of the automatic form.
bool sem_nome_para_dialogo(const GrupoRostos& g);

// What the runs change in the tab, in one record: a run's start copies it (cheap, the lists are
// shared until written) and a failed run puts the copy back.
struct EstadoFacial {
  ListaGrupos grupos_ui;
  HistoricoGrupos historico;
  QHash<QString, QSet<QString>> estado_tags_salvo;  // path -> names last written
  QSet<QString> arquivos_analisados;
  std::optional<QString> caminho_analise_atual;
  NomesUsados nomes_usados_sessao;
};

enum class ModoAnalise { substituir, reanalisar, complementar };

// The files an analysis in this mode runs on, out of the remaining candidates, with the state
// changed as the mode asks (replace empties everything but the saved name state; re-analyse drops
// the unnamed groups; both and complement empty the history). Empty, with the state unchanged, when nothing is left to run.
QStringList aplicar_modo(EstadoFacial& estado, ModoAnalise modo, const QStringList& restantes);

// The faces the filter re-groups (those of the groups without display name, in group order), with
// only the named groups left and the history emptied. Empty, state unchanged, when there is none.
std::vector<RegistroRosto> preparar_filtro(EstadoFacial& estado);

// The groups without display name of `antes`, each with only the faces that none of the engine
// groups holds (compared by path and box); groups left without faces are dropped, the others
// keep their flags and names (their automatic label is given again by their new place).
ListaGrupos grupos_nao_alcancados(const ListaGrupos& antes, const std::vector<GrupoMotor>& grupos_motor);

enum class FimRodada { concluida, interrompida, falhou };
FimRodada fim_da_rodada(const QString& status);

struct DesfechoRodada {
  FimRodada fim = FimRodada::concluida;
  bool algum_nome = false;  // a group has a display name: the tab is marked changed
};

// The end of a run. Failed: `estado` becomes `antes` (groups, history, saved name state, analysed
// files, current path). Otherwise the engine groups are built in (the analysis skips groups it
// already holds and records the analysed files); after a stopped filter the faces it did not
// reach stay in their groups, appended after the new ones. The saved name state (what the
// pictures hold) is kept either way.
DesfechoRodada finalizar_rodada(EstadoFacial& estado, const EstadoFacial& antes, const ResultadoAnaliseFacial& resultado,
                                const QString& status, const NomesPorArquivo& nomes, bool filtro);

}  // namespace grupos_regras
