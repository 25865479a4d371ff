// The face tab's group edits without widgets: every edit of the group list is one function here,
// and it answers what the tab must then do (rebuild or patch rows, select, refill the grid, log).
// The tab's slots only show the overlay, call, apply the answer and log. Nothing here raises.
#pragma once

#include "gui/facial/grupos_rostos.h"

#include "utils/json_util.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace edicao_grupos {

using ordered_json = nlohmann::ordered_json;

// Called once, right before an edit's first change (the tab records its undo step there). An edit
// that changes nothing never calls it.
using AntesDeMudar = std::function<void()>;

// ---- labels and names ----

// The automatic-label form: the whole text "GR" or "FS" (any case), optional blanks, "#", digits.
// Such a display name counts as no name.
bool eh_rotulo_padrao(const QString& texto);
// The group has a display name that is not of the automatic form.
bool tem_nome_proprio(const GrupoRostos& grupo);
// "GR #" and a number of at least three digits, zero-filled.
QString rotulo_gr(int numero);
// A group's label in log lines: its own name, else "GR #" and its position plus one.
QString rotulo_log(const ListaGrupos& grupos, int indice);
// The translation key of a label's tooltip (AV, DC, GR #n, FS #n), empty for any other label.
QString chave_tooltip_codigo(const QString& rotulo);
// Trimmed; each letter at the start or after a character without letter case takes its title-case
// form, every other letter its lower-case form, walking by code point (ǆemal gives ǅemal).
QString titulo_nome(const QString& texto);
// The first group other than `pular` whose non-empty display name folds like `nome`.
std::optional<int> encontrar_grupo_por_nome(const ListaGrupos& grupos, const QString& nome,
                                            std::optional<int> pular = std::nullopt);

// ---- what an edit asks of the tab ----

struct Resultado {
  bool alterado = false;            // the groups changed (mark the change, drop the name cache)
  bool reconstruir = false;         // rebuild the tree from the list
  bool limpar_preview = false;      // clear the grid
  bool recarregar_preview = false;  // refill the grid from the selected group
  std::optional<int> posicao_arvore;  // select the row at this tree position, else the last row
  std::optional<int> indice_grupo;    // select (and scroll to) the row of this group
  bool proximo_sem_nome = false;      // then move on to the next unnamed group
  std::optional<int> rosto_atual;     // grid row to make current and scroll to
  std::vector<std::pair<int, int>> contagens;  // (group index, faces) count cells to patch
  QStringList arquivos_tooltip;       // shared-list rows whose tooltip is to be set again
  QStringList nomes_usados;           // names that join the session's used names
  std::optional<QString> rotulo_linha;  // new label of the edited row (naming)
  std::optional<int> mesclar_com;       // the name is taken by this group: ask before merging
  bool aviso_sem_fragmento = false;     // regroup: no group holds a face of the file
  QStringList log;                      // lines for the log, in order
};

// ---- edits ----

// Removes the groups of the selected rows, given as (group index, row label); `posicao` is the
// tree position of the first selected row.
Resultado remover_grupos(ListaGrupos& grupos, const std::vector<std::pair<int, QString>>& linhas, int posicao,
                         const AntesDeMudar& antes = {});
// Removes the faces at the given grid rows; `posicao` is the group's tree position.
Resultado remover_rostos(ListaGrupos& grupos, int indice, const std::vector<int>& linhas_grade, int posicao,
                         const AntesDeMudar& antes = {});
// Moves the faces at the given grid rows (in grid order) into `destino`.
Resultado mover_rostos(ListaGrupos& grupos, int origem, int destino, const std::vector<int>& linhas_grade,
                       int posicao, const AntesDeMudar& antes = {});
// A new group from the faces at the given grid rows.
Resultado criar_grupo(ListaGrupos& grupos, int origem, const std::vector<int>& linhas_grade,
                      const AntesDeMudar& antes = {});
// Gathers every face of one picture, from all groups, into a new fused group.
Resultado reunir_por_foto(ListaGrupos& grupos, const QString& arquivo, const AntesDeMudar& antes = {});
// Gives each destination the source's files and its first face, then deletes the source.
// `posicao` is the source row's tree position (0 when it has none).
Resultado distribuir(ListaGrupos& grupos, int origem, const std::vector<int>& destinos, int posicao,
                     const AntesDeMudar& antes = {});
// Merges one group into another; `posicao` is the first selected row's tree position.
Resultado mover_grupo(ListaGrupos& grupos, int origem, int destino, int posicao, const AntesDeMudar& antes = {});
// Merges several groups into one, shifting the destination's index for every source deleted below it.
Resultado mover_grupos(ListaGrupos& grupos, const std::vector<int>& origens, int destino,
                       const AntesDeMudar& antes = {});
// Keeps the faces scoring at least `nivel`; an emptied group stays (count 0).
Resultado filtrar_por_score(ListaGrupos& grupos, int indice, double nivel, const AntesDeMudar& antes = {});

// ---- naming ----

// Applies a typed name to a group. When another group has the name, nothing changes and
// `mesclar_com` names it (the tab asks, then merges through mover_grupo).
Resultado aplicar_nome(ListaGrupos& grupos, int indice, const QString& digitado, const AntesDeMudar& antes = {});
// Renames a group from `atual` (empty for an unnamed group). A new name exactly equal to the
// current one does nothing; a change of letter case alone is a rename.
Resultado renomear(ListaGrupos& grupos, int indice, const QString& atual, const QString& digitado,
                   const AntesDeMudar& antes = {});
// The tree position of the next unnamed group (never AV) after `selecionada`, wrapping; when all
// are named, the next row. `indices` holds each row's group index in display order (-1: none).
std::optional<int> proximo_grupo_sem_nome(const ListaGrupos& grupos, const std::vector<int>& indices,
                                          std::optional<int> selecionada);

// Named destinations for the move dialog and menus: the (label, index) pairs whose label is not of
// the automatic form, `excluir` left out, sorted by lower-cased label.
std::vector<std::pair<QString, int>> destinos_nomeados(const std::vector<std::pair<QString, int>>& linhas,
                                                       const QSet<int>& excluir = {});

// The segmented order of the tree rows: AV, named, automatic, fusions. Column 0 sorts by label
// (named) or label number (automatic, fusions), column 1 by count; -1 keeps the order.
struct LinhaOrdenacao {
  QString rotulo;
  QString contagem;
  int indice = -1;  // -1: a row without a valid group index
};
std::vector<int> ordem_segmentada(const ListaGrupos& grupos, const std::vector<LinhaOrdenacao>& linhas, int coluna,
                                  bool descendente);

// ---- edit history ----

// Undo steps live in the tab's HistoricoGrupos. A step copies the group list, which shares every
// group's faces, files and names with the live list until an edit changes that group: a step
// costs one small record per group plus the groups its edit touched, never a copy of every face.
void registrar_passo(HistoricoGrupos& historico, const ListaGrupos& grupos, QList<LinhaArvoreGrupos> tree_order,
                     std::optional<int> sel_user_role);
// Pops the newest step (nullopt when there is none).
std::optional<PassoHistorico> desfazer_passo(HistoricoGrupos& historico);

// ---- name state ----

// Path to the names the named groups give it (exact texts).
using EstadoTags = QHash<QString, QSet<QString>>;
EstadoTags construir_estado_tags(const ListaGrupos& grupos);

struct EntradaDiferenca {
  QString caminho;
  QSet<QString> antigos;
  QSet<QString> novos;
};
// Every file whose two sets differ, an absent file counting as the empty set; sorted by path.
std::vector<EntradaDiferenca> diferenca_estados(const EstadoTags& salvo, const EstadoTags& atual);

// ---- the work file's face section ----

// The name state in the saved form: (path, sorted names) sorted by path, empty sets left out.
std::vector<std::pair<QString, QStringList>> nomes_gravados_ordenados(const EstadoTags& estado);

// {arquivos_analisados, grupos, nomes_gravados (when given)} in the saved form; an independent value.
ordered_json snapshot_grupos_rf(const ListaGrupos& grupos, const QSet<QString>& arquivos_analisados,
                                const EstadoTags* nomes_gravados = nullptr);

// The groups of a face section read back: faces whose file exists, groups left without faces
// dropped, unnamed groups labelled (saved label, else "GR #" and the position plus one).
struct Restauracao {
  ListaGrupos grupos;
  QStringList faltando;            // distinct missing face files, first seen first
  QStringList nomes_usados;        // every display name and every entry of `nomes` of the saved groups
  QSet<QString> arquivos_analisados;
  QStringList caminhos_lista;      // paths to show in the shared list: existing, sorted
  // The names the tab last wrote into each picture; absent in a section written before it was kept
  // (then a write removes nothing that the pictures held).
  std::optional<EstadoTags> nomes_gravados;
};
// `secao` must already have passed the work file's strict reader. `existe` answers whether a
// face file or list path is a regular file still there (asked once per distinct path).
Restauracao restaurar_secao(const ordered_json& secao, const std::function<bool(const QString&)>& existe);

}  // namespace edicao_grupos
