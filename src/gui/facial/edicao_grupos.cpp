/*
 * Edits a list of face groups in memory, derives from it which names each picture carries, and
 * turns it into JSON and back. Each edit checks its arguments first, calls the `antes` callback
 * once before the first change, and returns a Resultado telling the caller what to redraw and log;
 * a refused edit leaves both the list and the callback untouched. Groups are addressed by their
 * position in the list, so a removal shifts the ones after it, and many loops and log lines here
 * are ordered around that. A face's picture path links groups, name states and the saved section.
 */
#include "gui/facial/edicao_grupos.h"

#include "core/modulo_facial_tags.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <unicode/uchar.h>

#include <algorithm>

namespace edicao_grupos {
namespace {

bool valido(const ListaGrupos& grupos, int i) { return i >= 0 && i < grupos.size(); }

// Runs the callback at most once per edit, with `avisado` as the memory of that. Edits call it
// after their last early return and before touching the list, so the callback still sees the old
// state. An empty callback is accepted.
void avisar(const AntesDeMudar& antes, bool& avisado) {
  if (avisado) return;
  avisado = true;
  if (antes) antes();
}

QString nome_arquivo(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// The valid, distinct grid rows of a group, ascending.
std::vector<int> linhas_validas(const GrupoRostos& g, const std::vector<int>& linhas) {
  // With 4 faces, {5, 2, 2, -1} becomes {2}. retirar_rostos() depends on this form: in range,
  // ascending, no repeats.
  std::vector<int> saida;
  for (int l : linhas)
    if (l >= 0 && l < g.rostos.size()) saida.push_back(l);
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(saida.begin(), saida.end());
  saida.erase(std::unique(saida.begin(), saida.end()), saida.end());
  return saida;
}

// Takes the faces at the given rows (ascending) out of the group, in their order.
QList<RegistroRosto> retirar_rostos(GrupoRostos& g, const std::vector<int>& linhas) {
  // One pass over the faces with `k` pointing at the next row to take. Faces A B C D with rows {1,
  // 3} give B D taken and A C left. A repeated or descending row would never match again, `k`
  // would stop there, and the remaining rows would stay in the group.
  QList<RegistroRosto> tirados;
  QList<RegistroRosto> ficam;
  size_t k = 0;
  for (int i = 0; i < g.rostos.size(); ++i) {
    if (k < linhas.size() && linhas[k] == i) {
      tirados.append(g.rostos[i]);
      ++k;
    } else {
      ficam.append(g.rostos[i]);
    }
  }
  g.rostos = ficam;
  // The picture list is derived from the faces, so it has to be rebuilt whenever they change.
  g.arquivos = arquivos_dos_rostos(g.rostos);
  return tirados;
}

// File names only, for log lines. A picture that contributed two faces is named twice, which
// matches the face count logged beside it.
QString nomes_ordenados(const QList<RegistroRosto>& rostos) {
  QStringList nomes;
  for (const auto& r : rostos) nomes << nome_arquivo(r.caminho);
  nomes.sort();
  return nomes.join(", ");
}

// Distinct paths, each at the place where it first occurred.
QStringList caminhos(const QList<RegistroRosto>& rostos) {
  QStringList c;
  for (const auto& r : rostos) c << r.caminho;
  c.removeDuplicates();
  return c;
}

// Number used to sort automatic labels: the last word without its leading '#', so "GR #012" gives
// 12. Anything else gives 0.
int numero_rotulo(const QString& rotulo) {
  // An empty label splits into nothing, and value(-1) then returns an empty string instead of
  // reading out of bounds.
  QString ultimo = rotulo.split(' ', Qt::SkipEmptyParts).value(rotulo.split(' ', Qt::SkipEmptyParts).size() - 1);
  while (ultimo.startsWith('#')) ultimo.remove(0, 1);
  bool ok = false;
  const int n = ultimo.toInt(&ok);
  // The digit test is there because toInt() alone would also accept a sign, as in "-5".
  return (ok && !ultimo.isEmpty() && std::all_of(ultimo.begin(), ultimo.end(), [](QChar c) { return c.isDigit(); }))
             ? n
             : 0;
}

// Number used to sort the count column. Empty text, or text with anything but the digits 0 to 9,
// counts as 0.
int numero_texto(const QString& texto) {
  if (texto.isEmpty() || !std::all_of(texto.begin(), texto.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
    return 0;
  return texto.toInt();
}

}  // namespace

// ---- labels and names ----

bool eh_rotulo_padrao(const QString& texto) {
  // Anchored, so the whole text has to be a label: "gr#7" and "FS  #12" match, "GR #3 Ana" does
  // not. Being static, the pattern is built once.
  static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("(GR|FS)\\s*#[0-9]+")),
                                     QRegularExpression::CaseInsensitiveOption);
  return re.match(texto).hasMatch();
}

// A group whose display name merely looks like an automatic label counts as unnamed. tem_nome() is
// tested first because the name is dereferenced after it.
bool tem_nome_proprio(const GrupoRostos& grupo) { return grupo.tem_nome() && !eh_rotulo_padrao(*grupo.nome_exibicao); }

// Pads to at least three digits: 7 gives "GR #007", 1234 stays "GR #1234".
QString rotulo_gr(int numero) { return QStringLiteral("GR #%1").arg(numero, 3, 10, QChar('0')); }

// For a group without its own name the label comes from its current position, not from
// rotulo_padrao: index 4 reads "GR #005". The result therefore changes when an earlier group is
// removed, so callers take it before removing anything.
QString rotulo_log(const ListaGrupos& grupos, int indice) {
  if (valido(grupos, indice) && tem_nome_proprio(grupos[indice])) return *grupos[indice].nome_exibicao;
  return rotulo_gr(indice + 1);
}

// "AV" and "DC" are compared exactly, while the numbered labels match in either case, hence the
// toUpper() below. Any other text gives an empty key.
QString chave_tooltip_codigo(const QString& rotulo) {
  if (rotulo == QLatin1String("AV")) return QStringLiteral("rf.codigos.av_tooltip");
  if (rotulo == QLatin1String("DC")) return QStringLiteral("rf.codigos.dc_tooltip");
  if (eh_rotulo_padrao(rotulo))
    return rotulo.left(2).toUpper() == QLatin1String("GR") ? QStringLiteral("rf.codigos.gr_tooltip")
                                                           : QStringLiteral("rf.codigos.fs_tooltip");
  return {};
}

// Title-cases a name: a letter following a cased character goes to lower case, any other letter to
// title case. "ANA-LUCIA d'ávila" becomes "Ana-Lucia D'Ávila". Only the ends are trimmed; inner
// spaces stay. Working on UCS-4 code points keeps characters outside the 16-bit range whole.
QString titulo_nome(const QString& texto) {
  const QList<uint> pontos = texto.trimmed().toUcs4();
  QString saida;
  saida.reserve(texto.size());
  bool anterior_com_caixa = false;
  for (const uint c : pontos) {
    const UChar32 u = static_cast<UChar32>(c);
    UChar32 novo = u;
    if (u_isalpha(u)) novo = anterior_com_caixa ? u_tolower(u) : u_totitle(u);
    // A digit, space, hyphen or apostrophe has no case, so the letter after it starts a new
    // capital: "x2y" becomes "X2Y".
    anterior_com_caixa = u_hasBinaryProperty(u, UCHAR_CASED);
    const char32_t cp = static_cast<char32_t>(novo);
    saida += QString::fromUcs4(&cp, 1);
  }
  return saida;
}

// Compares case-folded names and returns the first match. `pular` leaves out the group being
// named, so that it does not clash with itself. Groups whose name is unset or empty never match.
std::optional<int> encontrar_grupo_por_nome(const ListaGrupos& grupos, const QString& nome, std::optional<int> pular) {
  const QString chave = modulo_facial::dobrar_caixa(nome);
  for (int i = 0; i < grupos.size(); ++i) {
    if (pular && *pular == i) continue;
    const auto& n = grupos[i].nome_exibicao;
    if (n && !n->isEmpty() && modulo_facial::dobrar_caixa(*n) == chave) return i;
  }
  return std::nullopt;
}

// ---- edits ----

Resultado remover_grupos(ListaGrupos& grupos, const std::vector<std::pair<int, QString>>& linhas, int posicao,
                         const AntesDeMudar& antes) {
  // Rows with an invalid index are ignored and an index given twice is removed once. The labels in
  // the log are those passed in by the caller.
  Resultado r;
  std::vector<std::pair<int, QString>> ordem;
  for (const auto& l : linhas)
    if (valido(grupos, l.first)) ordem.push_back(l);
  // Highest index first, so each removal shifts only positions already dealt with. For {1, 3},
  // removing 1 first would leave the group meant by 3 at position 2.
  std::sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ordem.erase(std::unique(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              ordem.end());
  if (ordem.empty()) return r;
  bool avisado = false;
  avisar(antes, avisado);
  for (const auto& [i, rotulo] : ordem) {
    grupos.removeAt(i);
    r.log << QStringLiteral("[REMOVER GRUPO] '%1' (índice %2).").arg(rotulo).arg(i);
  }
  r.alterado = r.reconstruir = r.limpar_preview = true;
  r.posicao_arvore = posicao;
  return r;
}

Resultado remover_rostos(ListaGrupos& grupos, int indice, const std::vector<int>& linhas_grade, int posicao,
                         const AntesDeMudar& antes) {
  // Removes faces from one group. If some remain, the group keeps its place and only its count and
  // preview need refreshing; if none remain, the group itself goes and the tree has to be rebuilt.
  Resultado r;
  if (!valido(grupos, indice)) return r;
  const std::vector<int> linhas = linhas_validas(grupos[indice], linhas_grade);
  if (linhas.empty()) return r;
  bool avisado = false;
  avisar(antes, avisado);
  const QString rotulo = rotulo_log(grupos, indice);
  const QList<RegistroRosto> tirados = retirar_rostos(grupos[indice], linhas);
  r.alterado = true;
  // The two strings go into one arg() call, so a percent sign inside a name is not taken for a
  // placeholder.
  r.log << QStringLiteral("[REMOVER ROSTO] %1 rosto(s) removido(s) de '%2': %3.")
               .arg(tirados.size())
               .arg(rotulo, nomes_ordenados(tirados));
  const int restantes = int(grupos[indice].rostos.size());
  if (restantes == 0) {
    grupos.removeAt(indice);
    r.reconstruir = r.limpar_preview = true;
    r.posicao_arvore = posicao;
    return r;
  }
  r.contagens.push_back({indice, restantes});
  r.recarregar_preview = true;
  const int n = int(linhas.size());
  // Selects the face that followed the last removed one. With 6 faces and rows {1, 3} removed, 3 +
  // 1 - 2 = 2, which is where old face 4 now sits. Removing {4, 5} gives 4, held down to 3, the
  // last one left.
  r.rosto_atual = std::min(std::max(linhas.back() + 1 - n, 0), restantes - 1);
  return r;
}

Resultado mover_rostos(ListaGrupos& grupos, int origem, int destino, const std::vector<int>& linhas_grade, int posicao,
                       const AntesDeMudar& antes) {
  // Moves faces to the end of another group. Moving a group's faces onto itself is refused.
  Resultado r;
  if (!valido(grupos, origem) || !valido(grupos, destino) || origem == destino) return r;
  const std::vector<int> linhas = linhas_validas(grupos[origem], linhas_grade);
  if (linhas.empty()) return r;
  bool avisado = false;
  avisar(antes, avisado);
  const QString rot_origem = rotulo_log(grupos, origem);
  const QString rot_destino = rotulo_log(grupos, destino);
  const QList<RegistroRosto> tirados = retirar_rostos(grupos[origem], linhas);
  grupos[destino].rostos.append(tirados);
  grupos[destino].arquivos = arquivos_dos_rostos(grupos[destino].rostos);
  r.alterado = true;
  r.log << QStringLiteral("[MOVER ROSTOS] %1 rosto(s) de '%2' → '%3': %4.")
               .arg(tirados.size())
               .arg(rot_origem, rot_destino, nomes_ordenados(tirados));
  r.arquivos_tooltip = caminhos(tirados);
  // Removing the origin may shift the destination, so this branch asks for a full rebuild and
  // reports no counts.
  if (grupos[origem].rostos.isEmpty()) {
    grupos.removeAt(origem);
    r.reconstruir = r.limpar_preview = true;
    r.posicao_arvore = posicao;
    return r;
  }
  // Nothing was removed from the list here, so both indices still hold for the caller.
  r.contagens.push_back({origem, int(grupos[origem].rostos.size())});
  r.contagens.push_back({destino, int(grupos[destino].rostos.size())});
  r.recarregar_preview = true;
  return r;
}

Resultado criar_grupo(ListaGrupos& grupos, int origem, const std::vector<int>& linhas_grade, const AntesDeMudar& antes) {
  // Moves the chosen faces into a new, unnamed group at the end of the list.
  Resultado r;
  if (!valido(grupos, origem)) return r;
  const std::vector<int> linhas = linhas_validas(grupos[origem], linhas_grade);
  if (linhas.empty()) return r;
  bool avisado = false;
  avisar(antes, avisado);
  const QString rotulo = rotulo_log(grupos, origem);
  const QList<RegistroRosto> tirados = retirar_rostos(grupos[origem], linhas);
  r.log << QStringLiteral("[CRIAR GRUPO] %1 rosto(s) de '%2' → novo grupo.").arg(tirados.size()).arg(rotulo);
  // An emptied origin has to go before the new group is numbered. With 5 groups and one emptied, 4
  // remain and the new one becomes "GR #005" at index 4, the same label rotulo_log() gives for
  // that position.
  if (grupos[origem].rostos.isEmpty()) grupos.removeAt(origem);
  GrupoRostos novo;
  novo.arquivos = arquivos_dos_rostos(tirados);
  novo.rostos = tirados;
  novo.nome_exibicao = QString();
  novo.rotulo_padrao = rotulo_gr(int(grupos.size()) + 1);
  grupos.append(novo);
  r.alterado = r.reconstruir = r.limpar_preview = true;
  r.indice_grupo = int(grupos.size()) - 1;
  r.arquivos_tooltip = caminhos(tirados);
  return r;
}

Resultado reunir_por_foto(ListaGrupos& grupos, const QString& arquivo, const AntesDeMudar& antes) {
  // Gathers every face of one picture, from whichever groups hold it, into a new group marked as
  // merged.
  Resultado r;
  // Searched before the callback runs, so a picture without faces only raises the notice and
  // leaves the list as it was.
  const bool algum = std::any_of(grupos.cbegin(), grupos.cend(), [&](const GrupoRostos& g) {
    return std::any_of(g.rostos.cbegin(), g.rostos.cend(), [&](const RegistroRosto& f) { return f.caminho == arquivo; });
  });
  if (!algum) {
    r.aviso_sem_fragmento = true;
    return r;
  }
  bool avisado = false;
  avisar(antes, avisado);
  QList<RegistroRosto> reunidos;
  // Backwards, so that removing an emptied group does not shift those still to visit. As a result
  // the faces of later groups come first in the new one.
  for (int i = int(grupos.size()) - 1; i >= 0; --i) {
    std::vector<int> linhas;
    for (int k = 0; k < grupos[i].rostos.size(); ++k)
      if (grupos[i].rostos[k].caminho == arquivo) linhas.push_back(k);
    if (linhas.empty()) continue;
    reunidos.append(retirar_rostos(grupos[i], linhas));
    if (grupos[i].rostos.isEmpty()) grupos.removeAt(i);
  }
  GrupoRostos novo;
  // Every gathered face has this path, so the list can be set directly.
  novo.arquivos = {arquivo};
  novo.rostos = reunidos;
  novo.fundido = true;
  grupos.append(novo);
  r.alterado = r.reconstruir = r.limpar_preview = true;
  r.indice_grupo = int(grupos.size()) - 1;
  r.log << QStringLiteral("[REUNIR] %1 fragmento(s) de '%2' → novo grupo Fusão.")
               .arg(reunidos.size())
               .arg(nome_arquivo(arquivo));
  return r;
}

Resultado distribuir(ListaGrupos& grupos, int origem, const std::vector<int>& destinos, int posicao,
                     const AntesDeMudar& antes) {
  // Shares one group out among several others and then removes it. Each target gets all of its
  // pictures but only its first face.
  Resultado r;
  if (!valido(grupos, origem)) return r;
  std::vector<int> alvos;
  // Keeps the caller's order and drops invalid indices, repeats and the origin itself.
  for (int d : destinos)
    if (valido(grupos, d) && d != origem && std::find(alvos.begin(), alvos.end(), d) == alvos.end()) alvos.push_back(d);
  if (alvos.empty()) return r;
  bool avisado = false;
  avisar(antes, avisado);
  // A copy, because the tooltip list is still read from it after the group has been removed.
  const GrupoRostos fonte = grupos[origem];
  QStringList nomes;
  for (int d : alvos) {
    GrupoRostos& g = grupos[d];
    // A union instead of a rebuild from the faces: the target receives just one face, which cannot
    // account for the source's other pictures.
    QStringList uniao = g.arquivos + fonte.arquivos;
    uniao.sort();
    uniao.removeDuplicates();
    g.arquivos = uniao;
    if (!fonte.rostos.isEmpty()) g.rostos.append(fonte.rostos.first());
    nomes << QStringLiteral("'%1'").arg(rotulo_log(grupos, d));
  }
  // Logged before removeAt(), since labels of unnamed groups follow their position.
  r.log << QStringLiteral("[DISTRIBUIR FUSÃO] '%1' (%2 arquivo(s)) → %3.")
               .arg(rotulo_log(grupos, origem))
               .arg(fonte.arquivos.size())
               .arg(nomes.join(", "));
  grupos.removeAt(origem);
  r.alterado = r.reconstruir = r.limpar_preview = true;
  r.posicao_arvore = std::max(posicao, 0);
  r.arquivos_tooltip = fonte.arquivos;
  return r;
}

Resultado mover_grupo(ListaGrupos& grupos, int origem, int destino, int posicao, const AntesDeMudar& antes) {
  Resultado r;
  if (!valido(grupos, origem) || !valido(grupos, destino) || origem == destino) return r;
  bool avisado = false;
  avisar(antes, avisado);
  // Copied because its picture list is needed after the group is gone.
  const GrupoRostos fonte = grupos[origem];
  grupos[destino].rostos.append(fonte.rostos);
  grupos[destino].arquivos = arquivos_dos_rostos(grupos[destino].rostos);
  // Both labels are read while the origin is still in the list. Removing index 0 first would turn
  // an unnamed destination "GR #003" into "GR #002".
  r.log << QStringLiteral("[MOVER GRUPO] '%1' (%2 arquivo(s)) → '%3'.")
               .arg(rotulo_log(grupos, origem))
               .arg(fonte.arquivos.size())
               .arg(rotulo_log(grupos, destino));
  grupos.removeAt(origem);
  r.alterado = r.reconstruir = r.limpar_preview = true;
  r.posicao_arvore = posicao;
  r.arquivos_tooltip = fonte.arquivos;
  return r;
}

Resultado mover_grupos(ListaGrupos& grupos, const std::vector<int>& origens, int destino, const AntesDeMudar& antes) {
  Resultado r;
  if (grupos.isEmpty() || !valido(grupos, destino)) return r;
  // A destination that is also among the origins refuses the whole call, not just that entry.
  if (std::find(origens.begin(), origens.end(), destino) != origens.end()) return r;
  std::vector<int> ordem;
  for (int o : origens)
    if (valido(grupos, o)) ordem.push_back(o);
  // Descending, so the origins still waiting keep their positions and their position-based labels
  // in the log.
  std::sort(ordem.begin(), ordem.end(), std::greater<>());
  ordem.erase(std::unique(ordem.begin(), ordem.end()), ordem.end());
  if (ordem.empty()) return r;
  bool avisado = false;
  avisar(antes, avisado);
  // Taken once before the loop, because `destino` may move and an unnamed destination would then
  // change label between log lines.
  const QString rot_destino = rotulo_log(grupos, destino);
  QStringList coletados;
  for (int o : ordem) {
    grupos[destino].rostos.append(grupos[o].rostos);
    coletados << grupos[o].arquivos;
    r.log << QStringLiteral("[MOVER GRUPOS] '%1' → '%2'.").arg(rotulo_log(grupos, o), rot_destino);
    grupos.removeAt(o);
    // Follows the destination as groups before it vanish. With destino 2 and origins {4, 0},
    // removing 4 leaves it at 2 and removing 0 moves it to 1. The code after the loop and
    // indice_grupo rely on the adjusted value.
    if (o < destino) --destino;
  }
  // Rebuilt once, after all the faces have arrived.
  grupos[destino].arquivos = arquivos_dos_rostos(grupos[destino].rostos);
  coletados.removeDuplicates();
  r.alterado = r.reconstruir = r.limpar_preview = true;
  r.indice_grupo = destino;
  r.proximo_sem_nome = true;
  r.arquivos_tooltip = coletados;
  return r;
}

Resultado filtrar_por_score(ListaGrupos& grupos, int indice, double nivel, const AntesDeMudar& antes) {
  // Keeps faces whose score is at least `nivel`; one exactly at the limit stays. If no face falls
  // below it, nothing changes and the callback is not run.
  Resultado r;
  if (!valido(grupos, indice)) return r;
  QList<RegistroRosto> mantidos;
  for (const auto& f : grupos[indice].rostos)
    if (double(f.score) >= nivel) mantidos.append(f);
  const int removidos = int(grupos[indice].rostos.size() - mantidos.size());
  if (removidos == 0) return r;
  bool avisado = false;
  avisar(antes, avisado);
  const QString rotulo = rotulo_log(grupos, indice);
  grupos[indice].rostos = mantidos;
  grupos[indice].arquivos = arquivos_dos_rostos(mantidos);
  r.alterado = true;
  r.log << QStringLiteral("[FILTRAR GRUPO] '%1': %2 fragmento(s) removido(s) (score < %3).")
               .arg(rotulo)
               .arg(removidos)
               .arg(nivel, 0, 'f', 2);
  // A group left without faces stays in the list with a count of 0, so the indices held by the
  // caller do not shift.
  r.contagens.push_back({indice, int(mantidos.size())});
  r.recarregar_preview = true;
  return r;
}

// ---- naming ----

Resultado aplicar_nome(ListaGrupos& grupos, int indice, const QString& digitado, const AntesDeMudar& antes) {
  // Names a group after title-casing the typed text; text made only of spaces is refused.
  Resultado r;
  const QString nome = titulo_nome(digitado);
  if (nome.isEmpty() || !valido(grupos, indice)) return r;
  // The name already belongs to another group: nothing is changed, and mesclar_com returns that
  // group's index so the caller can settle it.
  if (const auto outro = encontrar_grupo_por_nome(grupos, nome, indice)) {
    r.mesclar_com = *outro;
    return r;
  }
  bool avisado = false;
  avisar(antes, avisado);
  GrupoRostos& g = grupos[indice];
  // Earlier names stay in `nomes`, which is kept sorted; only the display name is replaced.
  if (!g.nomes.contains(nome)) {
    g.nomes << nome;
    g.nomes.sort();
  }
  g.nome_exibicao = nome;
  r.alterado = true;
  r.nomes_usados << nome;
  r.rotulo_linha = nome;
  r.proximo_sem_nome = true;
  r.log << QStringLiteral("[NOMEAR] Grupo %1 → '%2' (%3 arquivo(s)).").arg(indice).arg(nome).arg(g.arquivos.size());
  return r;
}

Resultado renomear(ListaGrupos& grupos, int indice, const QString& atual, const QString& digitado,
                   const AntesDeMudar& antes) {
  // Unlike aplicar_nome(), this replaces the old name inside `nomes` instead of adding beside it.
  Resultado r;
  const QString novo = titulo_nome(digitado);
  // The comparison uses the title-cased text, so retyping "Ana" as "ana" is no change.
  if (novo.isEmpty() || novo == atual || !valido(grupos, indice)) return r;
  if (const auto outro = encontrar_grupo_por_nome(grupos, novo, indice)) {
    r.mesclar_com = *outro;
    return r;
  }
  bool avisado = false;
  avisar(antes, avisado);
  GrupoRostos& g = grupos[indice];
  QStringList nomes;
  for (const QString& n : g.nomes) nomes << (n == atual ? novo : n);
  // Covers the case where `atual` was not in the list and nothing got replaced.
  if (!nomes.contains(novo)) nomes << novo;
  nomes.sort();
  // Needed when the new name was already there: renaming Ana to Bia in {Ana, Bia} gives Bia twice
  // before this.
  nomes.removeDuplicates();
  g.nomes = nomes;
  g.nome_exibicao = novo;
  r.alterado = true;
  if (!atual.isEmpty()) r.nomes_usados << atual;
  r.nomes_usados << novo;
  r.rotulo_linha = novo;
  r.log << QStringLiteral("[RENOMEAR] Grupo %1: '%2' → '%3'.").arg(indice).arg(atual, novo);
  return r;
}

std::optional<int> proximo_grupo_sem_nome(const ListaGrupos& grupos, const std::vector<int>& indices,
                                          std::optional<int> selecionada) {
  // Finds the next row to name. `indices` holds the group index shown at each row, and the result
  // is a row position in it, not a group index.
  const int n = int(indices.size());
  if (n == 0) return std::nullopt;
  // With no usable selection the start is -1, so the first step lands on row 0.
  const int inicio = selecionada && *selecionada >= 0 && *selecionada < n ? *selecionada : -1;
  // Goes round once and tests the selected row last: with 4 rows and row 2 selected the order is
  // 3, 0, 1, 2.
  for (int passo = 1; passo <= n; ++passo) {
    const int pos = ((inicio + passo) % n + n) % n;
    const int i = indices[size_t(pos)];
    if (!valido(grupos, i)) continue;
    if (!tem_nome_proprio(grupos[i]) && !grupos[i].eh_avulsos()) return pos;
  }
  // No group is left to name, so it simply gives the following row, wrapping from the last to the
  // first.
  return (inicio + 1) % n;
}

std::vector<std::pair<QString, int>> destinos_nomeados(const std::vector<std::pair<QString, int>>& linhas,
                                                       const QSet<int>& excluir) {
  // The filter looks only at the label's text, so one such as "AV" passes unless its index is in
  // `excluir`. Labels differing only in case keep their given order.
  std::vector<std::pair<QString, int>> saida;
  for (const auto& l : linhas)
    if (!eh_rotulo_padrao(l.first) && !excluir.contains(l.second)) saida.push_back(l);
  std::stable_sort(saida.begin(), saida.end(),
                   [](const auto& a, const auto& b) { return a.first.toLower() < b.first.toLower(); });
  return saida;
}

std::vector<int> ordem_segmentada(const ListaGrupos& grupos, const std::vector<LinhaOrdenacao>& linhas, int coluna,
                                  bool descendente) {
  // Returns row positions in display order. Rows are split into four segments that always appear
  // in the same sequence, and sorting happens only inside a segment. A negative column keeps the
  // given order.
  std::vector<int> ordem(linhas.size());
  for (size_t i = 0; i < linhas.size(); ++i) ordem[i] = int(i);
  if (coluna < 0) return ordem;
  std::vector<int> av, nomeados, automaticos, fusoes;
  for (size_t i = 0; i < linhas.size(); ++i) {
    const auto& l = linhas[i];
    const bool ok = valido(grupos, l.indice);
    // The order of these tests matters: an `avulsos` group goes first even when it has a name, and
    // a named group is not classed by its label. Rows with an invalid index end up among the
    // automatic ones.
    if (ok && grupos[l.indice].eh_avulsos()) av.push_back(int(i));
    else if (ok && grupos[l.indice].tem_nome()) nomeados.push_back(int(i));
    else if (ok && l.rotulo.left(2).toUpper() == QLatin1String("FS")) fusoes.push_back(int(i));
    else automaticos.push_back(int(i));
  }
  // Column 1 sorts by count. Otherwise names sort as text and automatic labels by number, so "GR
  // #1000" comes after "GR #999".
  const auto ordenar = [&](std::vector<int>& seg, bool por_texto) {
    if (coluna == 1) {
      std::stable_sort(seg.begin(), seg.end(), [&](int a, int b) {
        return numero_texto(linhas[size_t(a)].contagem) < numero_texto(linhas[size_t(b)].contagem);
      });
    } else if (por_texto) {
      std::stable_sort(seg.begin(), seg.end(), [&](int a, int b) {
        return linhas[size_t(a)].rotulo.toLower() < linhas[size_t(b)].rotulo.toLower();
      });
    } else {
      std::stable_sort(seg.begin(), seg.end(), [&](int a, int b) {
        return numero_rotulo(linhas[size_t(a)].rotulo) < numero_rotulo(linhas[size_t(b)].rotulo);
      });
    }
    // Reversing after a stable sort also turns round the order of equal rows.
    if (descendente) std::reverse(seg.begin(), seg.end());
  };
  // `av` is not sorted, so its rows keep their given order in both directions.
  ordenar(nomeados, true);
  ordenar(automaticos, false);
  ordenar(fusoes, false);
  ordem.clear();
  for (const auto* seg : {&av, &nomeados, &automaticos, &fusoes}) ordem.insert(ordem.end(), seg->begin(), seg->end());
  return ordem;
}

// ---- history ----

void registrar_passo(HistoricoGrupos& historico, const ListaGrupos& grupos, QList<LinhaArvoreGrupos> tree_order,
                     std::optional<int> sel_user_role) {
  // The step holds its own copy of the groups, so later edits to the live list do not reach it.
  historico.append(PassoHistorico{grupos, std::move(tree_order), sel_user_role});
}

std::optional<PassoHistorico> desfazer_passo(HistoricoGrupos& historico) {
  // Steps come back newest first and leave the history when taken; nullopt means nothing is left
  // to undo.
  if (historico.isEmpty()) return std::nullopt;
  return historico.takeLast();
}

// ---- name state ----

EstadoTags construir_estado_tags(const ListaGrupos& grupos) {
  // Maps each picture to the display names of the groups it belongs to, so one in both Ana and Bia
  // gets both. Unnamed groups add nothing, and a picture found only in them has no entry.
  EstadoTags estado;
  for (const GrupoRostos& g : grupos) {
    if (!tem_nome_proprio(g)) continue;
    for (const QString& a : g.arquivos) estado[a].insert(*g.nome_exibicao);
  }
  return estado;
}

std::vector<EntradaDiferenca> diferenca_estados(const EstadoTags& salvo, const EstadoTags& atual) {
  // Compares two states, treating a missing picture and an empty name set as the same thing. From
  // {a: Ana} to {b: Bia} it reports a losing Ana and b gaining Bia.
  std::vector<EntradaDiferenca> saida;
  for (auto it = salvo.cbegin(); it != salvo.cend(); ++it) {
    const auto outro = atual.constFind(it.key());
    const QSet<QString> novos = outro == atual.cend() ? QSet<QString>() : *outro;
    if (*it != novos) saida.push_back({it.key(), *it, novos});
  }
  // The first pass covered every saved picture, so only those new in `atual` are left.
  for (auto it = atual.cbegin(); it != atual.cend(); ++it)
    if (!salvo.contains(it.key()) && !it->isEmpty()) saida.push_back({it.key(), {}, *it});
  std::sort(saida.begin(), saida.end(), [](const auto& a, const auto& b) { return a.caminho < b.caminho; });
  return saida;
}

// ---- face section ----

std::vector<std::pair<QString, QStringList>> nomes_gravados_ordenados(const EstadoTags& estado) {
  // Names and paths are both sorted, so equal states produce the same output whatever order the
  // containers iterate in. Pictures without names are left out.
  std::vector<std::pair<QString, QStringList>> saida;
  saida.reserve(size_t(estado.size()));
  for (auto it = estado.cbegin(); it != estado.cend(); ++it) {
    if (it->isEmpty()) continue;
    QStringList nomes(it->cbegin(), it->cend());
    nomes.sort();
    saida.emplace_back(it.key(), std::move(nomes));
  }
  std::sort(saida.begin(), saida.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return saida;
}

namespace {
ordered_json lista_json(const QStringList& l) {
  // Created as an array from the start, so an empty list is written as [] and not null.
  ordered_json a = ordered_json::array();
  for (const QString& s : l) a.push_back(s.toStdString());
  return a;
}
// This reader and the two below treat a missing key or a value of the wrong type as empty or
// false, so a damaged section does not throw here.
QString texto_json(const ordered_json& o, const char* chave) {
  const auto it = o.find(chave);
  return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
QStringList lista_de_json(const ordered_json& o, const char* chave) {
  QStringList l;
  const auto it = o.find(chave);
  if (it == o.end() || !it->is_array()) return l;
  // Entries that are not strings are skipped and the rest kept.
  for (const auto& v : *it)
    if (v.is_string()) l << QString::fromStdString(v.get<std::string>());
  return l;
}
bool verdade_json(const ordered_json& o, const char* chave) {
  const auto it = o.find(chave);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

ordered_json snapshot_grupos_rf(const ListaGrupos& grupos, const QSet<QString>& arquivos_analisados,
                                const EstadoTags* nomes_gravados) {
  ordered_json secao = ordered_json::object();
  // The order is whatever the set yields; restaurar_secao() reads it back into a set, so it
  // carries no meaning.
  QStringList analisados(arquivos_analisados.begin(), arquivos_analisados.end());
  secao["arquivos_analisados"] = lista_json(analisados);
  ordered_json lista = ordered_json::array();
  for (const GrupoRostos& g : grupos) {
    ordered_json j = ordered_json::object();
    // An unset name and an empty one are both written as "", so the difference is not saved.
    j["nome_exibicao"] = g.nome_exibicao.value_or(QString()).toStdString();
    j["rotulo_padrao"] = g.rotulo_padrao.value_or(QString()).toStdString();
    j["fundido"] = g.eh_fundido();
    j["avulsos"] = g.eh_avulsos();
    j["nomes"] = lista_json(g.nomes);
    j["arquivos"] = lista_json(g.arquivos);
    ordered_json rostos = ordered_json::array();
    for (const RegistroRosto& f : g.rostos) {
      ordered_json rj = ordered_json::object();
      rj["caminho"] = f.caminho.toStdString();
      rj["bbox"] = ordered_json::array({f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]});
      rj["score"] = double(f.score);
      rostos.push_back(std::move(rj));
    }
    j["rostos"] = std::move(rostos);
    lista.push_back(std::move(j));
  }
  secao["grupos"] = std::move(lista);
  // A null pointer leaves the key out, while an empty state writes an empty object.
  // restaurar_secao() keeps the two apart.
  if (nomes_gravados) {
    ordered_json nomes = ordered_json::object();
    for (const auto& [caminho, lista_nomes] : nomes_gravados_ordenados(*nomes_gravados)) nomes[caminho.toStdString()] = lista_json(lista_nomes);
    secao["nomes_gravados"] = std::move(nomes);
  }
  return secao;
}

Restauracao restaurar_secao(const ordered_json& secao, const std::function<bool(const QString&)>& existe) {
  // Rebuilds the groups from a saved section, leaving out faces whose picture is gone. Malformed
  // entries are skipped one by one, so the rest still loads.
  Restauracao r;
  QHash<QString, bool> vistos;
  // Asks `existe` once per path and remembers the answer, since a picture may hold many faces.
  // Without a callback every path counts as present.
  const auto presente = [&](const QString& c) {
    auto it = vistos.find(c);
    if (it == vistos.end()) it = vistos.insert(c, existe ? existe(c) : true);
    return *it;
  };
  QSet<QString> faltando;
  QSet<QString> usados;
  // Collects distinct, non-empty names in the order first met.
  const auto usar = [&](const QString& n) {
    if (!n.isEmpty() && !usados.contains(n)) {
      usados.insert(n);
      r.nomes_usados << n;
    }
  };
  for (const QString& a : lista_de_json(secao, "arquivos_analisados")) r.arquivos_analisados.insert(a);
  const auto it_grupos = secao.find("grupos");
  QStringList caminhos_rostos;
  if (it_grupos != secao.end() && it_grupos->is_array()) {
    for (const ordered_json& gj : *it_grupos) {
      if (!gj.is_object()) continue;
      const QString nome = texto_json(gj, "nome_exibicao");
      const QStringList nomes = lista_de_json(gj, "nomes");
      // Done before the faces are checked, so the names of a group that is later dropped are still
      // reported.
      usar(nome);
      for (const QString& n : nomes) usar(n);
      GrupoRostos g;
      const auto it_r = gj.find("rostos");
      if (it_r != gj.end() && it_r->is_array()) {
        for (const ordered_json& rj : *it_r) {
          if (!rj.is_object()) continue;
          RegistroRosto f;
          f.caminho = texto_json(rj, "caminho");
          if (f.caminho.isEmpty()) continue;
          if (!presente(f.caminho)) {
            // Each missing picture is reported once, however many faces it had.
            if (!faltando.contains(f.caminho)) {
              faltando.insert(f.caminho);
              r.faltando << f.caminho;
            }
            continue;
          }
          const auto it_b = rj.find("bbox");
          // Needs exactly four entries, or the box keeps its default. An entry that is not an
          // integer, 12.5 for instance, becomes 0.
          if (it_b != rj.end() && it_b->is_array() && it_b->size() == 4)
            for (size_t k = 0; k < 4; ++k)
              f.bbox[k] = (*it_b)[k].is_number_integer() ? (*it_b)[k].get<int>() : 0;
          const auto it_s = rj.find("score");
          f.score = it_s != rj.end() && it_s->is_number() ? it_s->get<float>() : 0.0f;
          g.rostos.append(f);
          caminhos_rostos << f.caminho;
        }
      }
      // Dropped before it can take a number or a place in the restored list.
      if (g.rostos.isEmpty()) continue;
      g.arquivos = arquivos_dos_rostos(g.rostos);
      g.nomes = nomes;
      g.nome_exibicao = nome;
      if (verdade_json(gj, "fundido")) g.fundido = true;
      if (verdade_json(gj, "avulsos")) g.avulsos = true;
      if (nome.isEmpty()) {
        const QString salvo = texto_json(gj, "rotulo_padrao");
        // A saved label wins; otherwise the number is the position the group is about to take. If
        // the second of three groups was dropped, the third becomes "GR #002".
        g.rotulo_padrao = salvo.isEmpty() ? rotulo_gr(int(r.grupos.size()) + 1) : salvo;
      }
      r.grupos.append(g);
    }
  }
  // First non-empty source wins: `arquivos_tv`, the analysed pictures, then those of the restored
  // faces. The choice is made before missing files are filtered out, so a list whose files are all
  // gone gives an empty result instead of falling through.
  QStringList lista = lista_de_json(secao, "arquivos_tv");
  if (lista.isEmpty()) lista = lista_de_json(secao, "arquivos_analisados");
  if (lista.isEmpty()) lista = caminhos_rostos;
  lista.removeDuplicates();
  for (const QString& c : lista)
    if (presente(c)) r.caminhos_lista << c;
  r.caminhos_lista.sort();
  // The names last written stay as they were: a missing picture's entry is harmless, and the
  // state must not be made up from what the pictures hold.
  if (const auto it = secao.find("nomes_gravados"); it != secao.end() && it->is_object()) {
    EstadoTags estado;
    for (const auto& [caminho, nomes] : it->items()) {
      if (!nomes.is_array()) continue;
      QSet<QString> conjunto;
      for (const auto& n : nomes)
        if (n.is_string()) conjunto.insert(QString::fromStdString(n.get<std::string>()));
      if (!conjunto.isEmpty()) estado.insert(QString::fromStdString(caminho), conjunto);
    }
    // Set whenever the key holds an object, even an empty one, so "nothing written yet" stays
    // distinct from "not recorded".
    r.nomes_gravados = std::move(estado);
  }
  return r;
}

}  // namespace edicao_grupos
