// Group edits, naming and history on small group lists made in code.
#include "gui/facial/edicao_grupos.h"

#include <gtest/gtest.h>

namespace {

using namespace edicao_grupos;

// The box is always 10 by 10 with its top at 0, so x alone tells two faces of the same picture
// apart.
RegistroRosto rosto(const QString& caminho, int x = 0, float score = 0.8f) {
  RegistroRosto r;
  r.caminho = caminho;
  r.bbox = {x, 0, x + 10, 10};
  r.score = score;
  return r;
}

// Builds a group as the edits expect it: faces in the order given, the file list derived from
// them, and name and label left unset when the argument is empty. A repeated path gives two faces
// but one file.
GrupoRostos grupo(const QStringList& arquivos_rostos, const QString& nome = {}, const QString& rotulo = {}) {
  GrupoRostos g;
  int x = 0;
  // x grows before it is used, so the first box starts at 10, not 0: {10, 0, 20, 10}, then {20, 0,
  // 30, 10}. The session test near the end relies on these numbers.
  for (const QString& a : arquivos_rostos) g.rostos.append(rosto(a, x += 10));
  g.arquivos = arquivos_dos_rostos(g.rostos);
  if (!nome.isEmpty()) g.nome_exibicao = nome;
  if (!rotulo.isEmpty()) g.rotulo_padrao = rotulo;
  return g;
}

// Paths in face order with repeats kept, which the file list cannot show: faces d, a, c have the
// files a, c, d.
QStringList caminhos(const GrupoRostos& g) {
  QStringList c;
  for (const auto& r : g.rostos) c << r.caminho;
  return c;
}

// Each word gets a title-case first letter and lower-case rest. An apostrophe, a hyphen or a digit
// also starts a word, hence "3D Ana". The digraph ǆ must become the title-case ǅ, not the
// upper-case Ǆ.
TEST(edicao_grupos, titulo_e_dobra_de_caixa) {
  const struct {
    const char* entrada;
    const char* esperado;
  } casos[] = {
      {"joão da silva", "João Da Silva"}, {"o'neil", "O'Neil"},      {"ana-maria", "Ana-Maria"},
      {"DJ", "Dj"},                       {"ǆemal", "ǅemal"},        {"  maria  ", "Maria"},
      {"STRASSE", "Strasse"},             {"3d ana", "3D Ana"},      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(titulo_nome(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.esperado));
  }
  // A title-case letter outside the BMP walks as one code point.
  EXPECT_EQ(titulo_nome(QString::fromUtf8("𐐨ana")), QString::fromUtf8("𐐀ana"));

  // Straße and STRASSE fold alike: the name is taken.
  ListaGrupos g{grupo({"/a.jpg"}, "Straße"), grupo({"/b.jpg"})};
  // The result is a group index, so 0 is a match and only nullopt means that the name is free.
  EXPECT_EQ(encontrar_grupo_por_nome(g, "STRASSE"), 0);
  // The last argument leaves one group out of the search, so that a group never collides with its
  // own name.
  EXPECT_EQ(encontrar_grupo_por_nome(g, "STRASSE", 0), std::nullopt);
}

// The whole text must be the code: GR or FS in either case, optional spaces, # and at least one
// digit. "GR #" has no digit, and "Ana GR #5" and "GR #5 Ana" have text around it.
TEST(edicao_grupos, rotulo_padrao_ancorado_e_sem_caixa) {
  for (const auto& [texto, padrao] : std::vector<std::pair<QString, bool>>{
           {"GR #5", true}, {"gr#7", true}, {"FS  #012", true}, {"fs #1", true}, {"Ana GR #5", false},
           {"GR #5 Ana", false}, {"Gregório", false}, {"GR #", false}, {"AV", false}, {"DC", false}}) {
    SCOPED_TRACE(texto.toStdString());
    EXPECT_EQ(eh_rotulo_padrao(texto), padrao);
  }
  EXPECT_EQ(chave_tooltip_codigo("gr #3"), "rf.codigos.gr_tooltip");
  EXPECT_EQ(chave_tooltip_codigo("FS #001"), "rf.codigos.fs_tooltip");
  // AV has a tooltip although it is not a default label: the two functions do not accept the same
  // set of texts.
  EXPECT_EQ(chave_tooltip_codigo("AV"), "rf.codigos.av_tooltip");
  EXPECT_EQ(chave_tooltip_codigo("Graça"), "");
  EXPECT_EQ(chave_tooltip_codigo("Fs Silva"), "");
}

// Rows are face indices and arrive here in descending order. With rows 2 and 3 gone, old row 4
// moves to row 2, which must become the current face.
TEST(edicao_grupos, remover_terceiro_e_quarto_de_seis_torna_atual_o_antigo_quinto) {
  ListaGrupos g{grupo({"/1.jpg", "/2.jpg", "/3.jpg", "/4.jpg", "/5.jpg", "/6.jpg"})};
  int passos = 0;
  const Resultado r = remover_rostos(g, 0, {3, 2}, 0, [&] { ++passos; });
  // The callback marks one undo step, so removing two faces in one call must run it once, not once
  // per face.
  EXPECT_EQ(passos, 1);
  ASSERT_EQ(g[0].rostos.size(), 4);
  ASSERT_TRUE(r.rosto_atual);
  EXPECT_EQ(g[0].rostos[*r.rosto_atual].caminho, "/5.jpg");
  EXPECT_EQ(g[0].arquivos, QStringList({"/1.jpg", "/2.jpg", "/5.jpg", "/6.jpg"}));
  // Each pair is a group index and its new count, enough to update that row without rebuilding the
  // tree.
  EXPECT_EQ(r.contagens, (std::vector<std::pair<int, int>>{{0, 4}}));
  EXPECT_TRUE(r.recarregar_preview);
  EXPECT_FALSE(r.reconstruir);
  EXPECT_EQ(r.log.value(0), "[REMOVER ROSTO] 2 rosto(s) removido(s) de 'GR #001': 3.jpg, 4.jpg.");

  // The last faces: the current face is the new last one.
  const Resultado fim = remover_rostos(g, 0, {3}, 0);
  // Four faces were left; removing row 3 leaves rows 0 to 2, so the selection falls back to 2.
  EXPECT_EQ(fim.rosto_atual, 2);
  // Every face: the group goes and the row at its tree position is selected.
  ListaGrupos h{grupo({"/a.jpg"}), grupo({"/b.jpg"})};
  const Resultado todo = remover_rostos(h, 0, {0}, 4);
  EXPECT_EQ(h.size(), 1);
  EXPECT_TRUE(todo.reconstruir);
  EXPECT_EQ(todo.posicao_arvore, 4);
  // A stale index or no valid row changes nothing and records no step.
  int nenhum = 0;
  // Only one group is left in h by now, so index 5 points past the end; the next call has a valid
  // group but no face at row 9.
  EXPECT_FALSE(remover_rostos(h, 5, {0}, 0, [&] { ++nenhum; }).alterado);
  EXPECT_FALSE(remover_rostos(h, 0, {9}, 0, [&] { ++nenhum; }).alterado);
  EXPECT_EQ(nenhum, 0);
}

// Moved faces are appended to the destination in source order, whatever the order of the rows: {2,
// 0} gives a.jpg, then c.jpg.
TEST(edicao_grupos, mover_rostos_e_criar_grupo) {
  ListaGrupos g{grupo({"/a.jpg", "/b.jpg", "/c.jpg"}), grupo({"/d.jpg"}, "Ana")};
  Resultado r = mover_rostos(g, 0, 1, {2, 0}, 0);
  EXPECT_EQ(caminhos(g[1]), QStringList({"/d.jpg", "/a.jpg", "/c.jpg"}));
  EXPECT_EQ(g[1].arquivos, QStringList({"/a.jpg", "/c.jpg", "/d.jpg"}));
  EXPECT_EQ(r.contagens, (std::vector<std::pair<int, int>>{{0, 1}, {1, 3}}));
  EXPECT_EQ(r.arquivos_tooltip, QStringList({"/a.jpg", "/c.jpg"}));
  EXPECT_EQ(r.log.value(0), "[MOVER ROSTOS] 2 rosto(s) de 'GR #001' → 'Ana': a.jpg, c.jpg.");
  // Emptied by the move: the source goes.
  r = mover_rostos(g, 0, 1, {0}, 3);
  // Removing group 0 shifts Ana from index 1 to 0, so indices held from before the move are stale;
  // this is why the tree is rebuilt.
  EXPECT_EQ(g.size(), 1);
  EXPECT_TRUE(r.reconstruir);
  EXPECT_EQ(r.posicao_arvore, 3);

  ListaGrupos h{grupo({"/a.jpg", "/b.jpg"}), grupo({"/c.jpg"})};
  r = criar_grupo(h, 0, {1});
  ASSERT_EQ(h.size(), 3);
  EXPECT_EQ(caminhos(h[2]), QStringList({"/b.jpg"}));
  // The label is the new group's position counted from one: index 2 gives GR #003.
  EXPECT_EQ(h[2].rotulo_padrao, "GR #003");
  EXPECT_EQ(r.indice_grupo, 2);
  // Taking every face of the source deletes it before the new group is numbered.
  r = criar_grupo(h, 1, {0});
  ASSERT_EQ(h.size(), 3);
  EXPECT_EQ(h[2].rotulo_padrao, "GR #003");
  EXPECT_EQ(caminhos(h[2]), QStringList({"/c.jpg"}));
}

// Gathering pulls every face of one photo out of all groups into a new merged group at the end.
// Distributing does the reverse: it gives the photo to the chosen groups and removes the merged
// one.
TEST(edicao_grupos, reunir_foto_de_tres_grupos_e_distribuir) {
  ListaGrupos g{grupo({"/f.jpg", "/x.jpg"}, "Ana"), grupo({"/f.jpg"}), grupo({"/y.jpg", "/f.jpg"})};
  EXPECT_TRUE(reunir_por_foto(g, "/nada.jpg").aviso_sem_fragmento);
  const Resultado r = reunir_por_foto(g, "/f.jpg");
  ASSERT_EQ(g.size(), 3);  // the middle group emptied and went
  EXPECT_EQ(caminhos(g[0]), QStringList({"/x.jpg"}));
  EXPECT_EQ(caminhos(g[1]), QStringList({"/y.jpg"}));
  EXPECT_EQ(caminhos(g[2]), QStringList({"/f.jpg", "/f.jpg", "/f.jpg"}));
  EXPECT_TRUE(g[2].eh_fundido());
  EXPECT_EQ(g[2].arquivos, QStringList({"/f.jpg"}));
  EXPECT_EQ(r.indice_grupo, 2);
  EXPECT_EQ(r.log.value(0), "[REUNIR] 3 fragmento(s) de 'f.jpg' → novo grupo Fusão.");

  ListaGrupos d{grupo({"/a.jpg"}, "Ana"), grupo({"/b.jpg"}, "Bia"), grupo({"/f.jpg", "/f.jpg"})};
  d[2].fundido = true;
  // Copied before the call, because distributing removes group 2 and its faces with it.
  const RegistroRosto primeiro = d[2].rostos[0];
  const Resultado dr = distribuir(d, 2, {0, 1}, 2);
  ASSERT_EQ(d.size(), 2);
  // The merged group holds two faces of f.jpg, but each destination gains only one, with the box
  // of the first: 1 + 1 = 2 faces.
  for (int i : {0, 1}) {
    EXPECT_TRUE(d[i].arquivos.contains("/f.jpg"));
    EXPECT_EQ(d[i].rostos.last().bbox, primeiro.bbox);
    EXPECT_EQ(d[i].rostos.size(), 2);
  }
  EXPECT_EQ(dr.posicao_arvore, 2);
  EXPECT_EQ(dr.log.value(0), "[DISTRIBUIR FUSÃO] 'GR #003' (1 arquivo(s)) → 'Ana', 'Bia'.");
}

// Each source removed below the destination shifts it down by one. For sources 0, 2 and 5 with
// destination 3, two lie below, so it ends at 1 and 6 - 3 = 3 groups remain. Sources 5 and 4 lie
// above and leave it at 3.
TEST(edicao_grupos, mover_varios_grupos_desloca_o_destino) {
  // Destination 3; sources 0, 2 and 5: two of them below it.
  const struct {
    std::vector<int> origens;
    int destino;
    int destino_final;
    int tamanho_final;
  } casos[] = {
      {{0, 2, 5}, 3, 1, 3},
      {{5, 4}, 3, 3, 4},
      {{0, 1, 2}, 3, 0, 3},
      {{2, 9}, 3, 2, 5},  // an index out of range is skipped
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.destino_final);
    ListaGrupos g;
    for (int i = 0; i < 6; ++i) g.append(grupo({QString("/%1.jpg").arg(i)}, i == 3 ? "Dest" : QString()));
    const Resultado r = mover_grupos(g, c.origens, c.destino);
    ASSERT_EQ(g.size(), c.tamanho_final);
    // Asserted rather than expected, since the lines below index the list with this value.
    ASSERT_EQ(r.indice_grupo, c.destino_final);
    EXPECT_EQ(g[c.destino_final].nome_exibicao, "Dest");
    // One face of the destination's own plus one per valid source. Every group has a single face
    // on its own path, so the file count must come out the same.
    int esperados = 1;
    for (int o : c.origens) esperados += (o >= 0 && o < 6) ? 1 : 0;
    EXPECT_EQ(g[c.destino_final].rostos.size(), esperados);
    EXPECT_EQ(g[c.destino_final].arquivos.size(), esperados);
    EXPECT_TRUE(r.proximo_sem_nome);
  }
  ListaGrupos g{grupo({"/a.jpg"}), grupo({"/b.jpg"})};
  EXPECT_FALSE(mover_grupos(g, {0, 1}, 1).alterado);  // destination among the sources
  EXPECT_FALSE(mover_grupos(g, {0}, 7).alterado);
}

// Unlike removing faces by hand, filtering by score never deletes the group, even when no face
// passes.
TEST(edicao_grupos, filtro_de_qualidade_mantem_grupo_vazio) {
  ListaGrupos g{grupo({"/a.jpg", "/b.jpg"})};
  g[0].rostos[0].score = 0.95f;
  g[0].rostos[1].score = 0.4f;
  int passos = 0;
  // Both scores, 0.95 and 0.4, pass 0.3: with nothing to remove, no undo step may be recorded.
  EXPECT_FALSE(filtrar_por_score(g, 0, 0.3, [&] { ++passos; }).alterado);
  EXPECT_EQ(passos, 0);
  Resultado r = filtrar_por_score(g, 0, 0.5, [&] { ++passos; });
  EXPECT_EQ(passos, 1);
  EXPECT_EQ(g[0].arquivos, QStringList({"/a.jpg"}));
  EXPECT_EQ(r.log.value(0), "[FILTRAR GRUPO] 'GR #001': 1 fragmento(s) removido(s) (score < 0.50).");
  // The remaining face scores 0.95, just below 0.96, so the group empties but keeps its place in
  // the list.
  r = filtrar_por_score(g, 0, 0.96);
  ASSERT_EQ(g.size(), 1);
  EXPECT_TRUE(g[0].rostos.isEmpty());
  EXPECT_EQ(r.contagens, (std::vector<std::pair<int, int>>{{0, 0}}));
  // An empty group has no names to write and saves as such.
  EXPECT_TRUE(construir_estado_tags(g).empty());
  EXPECT_EQ(snapshot_grupos_rf(g, {})["grupos"][0]["rostos"].size(), 0u);
}

// A name already held by another group is not applied. The call returns that group's index in
// mesclar_com and leaves the list untouched, so that the caller can ask before merging.
TEST(edicao_grupos, nome_repetido_em_outra_caixa_pede_mescla) {
  ListaGrupos g{grupo({"/a.jpg"}, "MARIA"), grupo({"/b.jpg", "/c.jpg"})};
  int passos = 0;
  Resultado r = aplicar_nome(g, 1, "maria", [&] { ++passos; });
  EXPECT_EQ(r.mesclar_com, 0);
  EXPECT_FALSE(r.alterado);
  EXPECT_EQ(passos, 0);
  // Yes: the selected group is merged into MARIA.
  r = mover_grupo(g, 1, 0, 0, [&] { ++passos; });
  ASSERT_EQ(g.size(), 1);
  EXPECT_EQ(g[0].nome_exibicao, "MARIA");
  EXPECT_EQ(g[0].rostos.size(), 3);
  EXPECT_EQ(passos, 1);

  ListaGrupos h{grupo({"/a.jpg"}), grupo({"/b.jpg"}, "Bia")};
  r = aplicar_nome(h, 0, "  ana  ");
  EXPECT_EQ(h[0].nome_exibicao, "Ana");
  EXPECT_EQ(h[0].nomes, QStringList({"Ana"}));
  EXPECT_EQ(r.rotulo_linha, "Ana");
  EXPECT_EQ(r.nomes_usados, QStringList({"Ana"}));
  EXPECT_TRUE(r.proximo_sem_nome);
  EXPECT_EQ(r.log.value(0), "[NOMEAR] Grupo 0 → 'Ana' (1 arquivo(s)).");
  // Renaming to a title-cased equal name does nothing; a case-only change is a rename of its own
  // group, not a merge.
  EXPECT_FALSE(renomear(h, 0, "Ana", "ana").alterado);
  // Set directly, because naming through the functions would title-case it to "Ana" and leave no
  // case difference to test.
  h[0].nome_exibicao = "ANA";
  EXPECT_TRUE(renomear(h, 0, "ANA", "ana").alterado);
  EXPECT_EQ(h[0].nome_exibicao, "Ana");
  h[1].nome_exibicao = "Dj";
  h[1].nomes = {"Dj"};
  r = renomear(h, 1, "Dj", "bia");
  EXPECT_TRUE(r.alterado);
  EXPECT_EQ(h[1].nomes, QStringList({"Bia"}));
  // Both the old and the new name are reported as used, while the group's own list keeps only the
  // new one.
  EXPECT_EQ(r.nomes_usados, QStringList({"Dj", "Bia"}));
  EXPECT_EQ(r.log.value(0), "[RENOMEAR] Grupo 1: 'Dj' → 'Bia'.");
  // Group 0 is "Ana" by now; the match ignores case, so the rename stops and asks for a merge.
  EXPECT_EQ(renomear(h, 1, "Bia", "ANA").mesclar_com, 0);
}

// Arguments and results are tree rows, not group indices: row 2 shows group 1. A group whose
// display name is a default label, such as "GR #9", still counts as unnamed.
TEST(edicao_grupos, proximo_sem_nome_contorna_e_pula_av) {
  ListaGrupos g{grupo({"/a.jpg"}, "Ana"), grupo({"/b.jpg"}), grupo({"/c.jpg", "/d.jpg"}), grupo({"/e.jpg"}, "GR #9")};
  g[2].avulsos = true;
  // Tree order: AV (2), Ana (0), GR #002 (1), GR #9 (3).
  const std::vector<int> linhas{2, 0, 1, 3};
  const struct {
    std::optional<int> selecionada;
    std::optional<int> esperado;
  } casos[] = {{std::nullopt, 2}, {0, 2}, {2, 3}, {3, 2}};
  // From row 3 the search wraps past AV and Ana to row 2; with no selection it starts at the top
  // and finds the same row.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.selecionada.value_or(-1));
    EXPECT_EQ(proximo_grupo_sem_nome(g, linhas, c.selecionada), c.esperado);
  }
  // Every group named (AV aside): the next row, wrapping.
  g[1].nome_exibicao = "Bia";
  g[3].nome_exibicao = "Caio";
  EXPECT_EQ(proximo_grupo_sem_nome(g, linhas, 3), 0);
  EXPECT_EQ(proximo_grupo_sem_nome(g, linhas, 1), 2);
  EXPECT_EQ(proximo_grupo_sem_nome(g, {}, 0), std::nullopt);
}

TEST(edicao_grupos, destinos_e_ordem_segmentada) {
  // Default labels and the excluded index 3 drop out, so only AV and bia remain as destinations.
  const auto d = destinos_nomeados({{"GR #001", 0}, {"bia", 1}, {"AV", 2}, {"Ana", 3}, {"FS #002", 4}}, {3});
  EXPECT_EQ(d, (std::vector<std::pair<QString, int>>{{"AV", 2}, {"bia", 1}}));

  ListaGrupos g{grupo({"/a.jpg"}), grupo({"/b.jpg"}, "Zé"), grupo({"/c.jpg"}), grupo({"/d.jpg"}),
                grupo({"/e.jpg"}, "ana"), grupo({"/f.jpg"})};
  g[3].avulsos = true;
  const std::vector<LinhaOrdenacao> linhas{{"GR #10", "1", 0}, {"Zé", "5", 1}, {"GR #2", "3", 2},
                                           {"AV", "7", 3},     {"ana", "2", 4}, {"FS #001", "2", 5}};
  // AV comes first, then named groups, then GR, then FS. Labels compare by number, so GR #2
  // precedes GR #10.
  EXPECT_EQ(ordem_segmentada(g, linhas, 0, false), (std::vector<int>{3, 4, 1, 2, 0, 5}));
  // Descending order reverses the rows inside each segment but not the segments: AV stays first
  // and FS last.
  EXPECT_EQ(ordem_segmentada(g, linhas, 0, true), (std::vector<int>{3, 1, 4, 0, 2, 5}));
  // By count, FS #001 with 2 would fall between GR #10 with 1 and GR #2 with 3, yet it stays
  // behind both.
  EXPECT_EQ(ordem_segmentada(g, linhas, 1, false), (std::vector<int>{3, 4, 1, 0, 2, 5}));
  // With no sort column the rows keep the order they came in.
  EXPECT_EQ(ordem_segmentada(g, linhas, -1, false), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// Stands in for the tree widget's rows: list order, the name or else the positional label, and the
// number of distinct files as text.
QList<LinhaArvoreGrupos> arvore_de(const ListaGrupos& g) {
  QList<LinhaArvoreGrupos> t;
  for (int i = 0; i < g.size(); ++i)
    t.push_back({i, g[i].tem_nome() ? *g[i].nome_exibicao : rotulo_gr(i + 1), QString::number(g[i].arquivos.size())});
  return t;
}

TEST(edicao_grupos, tres_edicoes_e_tres_desfazer_dao_a_primeira_arvore) {
  ListaGrupos g{grupo({"/a.jpg", "/b.jpg"}), grupo({"/c.jpg"}), grupo({"/d.jpg", "/e.jpg"})};
  const ListaGrupos inicial = g;
  const auto arvore_inicial = arvore_de(g);
  HistoricoGrupos h;
  // Captures by reference and runs inside each edit before it changes anything, so every step
  // holds the state that its edit is about to replace.
  const auto antes = [&] { registrar_passo(h, g, arvore_de(g), 1); };
  aplicar_nome(g, 0, "ana", antes);
  remover_rostos(g, 2, {0}, 2, antes);
  mover_grupo(g, 1, 0, 1, antes);
  EXPECT_EQ(h.size(), 3);
  std::optional<PassoHistorico> d;
  // Steps come off newest first; the third one popped was recorded before the first edit and must
  // equal the initial list.
  for (int i = 0; i < 3; ++i) d = desfazer_passo(h);
  EXPECT_TRUE(h.isEmpty());
  ASSERT_TRUE(d);
  ASSERT_EQ(d->tree_order.size(), arvore_inicial.size());
  for (int i = 0; i < arvore_inicial.size(); ++i) {
    EXPECT_EQ(d->tree_order[i].indice, arvore_inicial[i].indice);
    EXPECT_EQ(d->tree_order[i].rotulo, arvore_inicial[i].rotulo);
    EXPECT_EQ(d->tree_order[i].contagem, arvore_inicial[i].contagem);
  }
  EXPECT_EQ(d->sel_user_role, 1);
  ASSERT_EQ(d->grupos_ui.size(), inicial.size());
  for (int i = 0; i < inicial.size(); ++i) {
    EXPECT_EQ(caminhos(d->grupos_ui[i]), caminhos(inicial[i]));
    EXPECT_EQ(d->grupos_ui[i].nome_exibicao, inicial[i].nome_exibicao);
  }
  EXPECT_FALSE(desfazer_passo(h));
}

TEST(edicao_grupos, passos_compartilham_os_rostos_que_a_edicao_nao_tocou) {
  ListaGrupos g;
  for (int i = 0; i < 2000; ++i) {
    QStringList arquivos;
    for (int k = 0; k < 10; ++k) arquivos << QString("/f%1_%2.jpg").arg(i).arg(k);
    g.append(grupo(arquivos));
  }
  HistoricoGrupos h;
  for (int e = 0; e < 200; ++e) {
    registrar_passo(h, g, {}, std::nullopt);
    // Takes one of ten faces from a different group each time. No group empties, so index e keeps
    // meaning the same group throughout.
    remover_rostos(g, e, {0}, e);
  }
  // Each step holds its own faces only for the group its edit changed: every other group's faces
  // are one storage shared by all steps and the live list.
  int compartilhados = 0;
  // constData compares storage addresses without detaching; a mutable access to the faces would
  // copy them and hide the sharing.
  for (int s = 0; s < 200; ++s)
    for (int i = 0; i < 2000; ++i)
      compartilhados += h[s].grupos_ui[i].rostos.constData() == g[i].rostos.constData();
  // Step s is taken before edit s, so group i differs from the live list in steps 0 to i, which is
  // i + 1 steps. Over the 200 edited groups that is 200 * 201 / 2 = 20100, leaving 379900 shared.
  EXPECT_EQ(compartilhados, 200 * 2000 - (200 * 201) / 2);
  EXPECT_EQ(h[0].grupos_ui[1999].rostos.constData(), g[1999].rostos.constData());
  // Undo gives a list that later edits change without touching the steps below it.
  auto d = desfazer_passo(h);
  ASSERT_TRUE(d);
  d->grupos_ui[0].rostos.clear();
  EXPECT_EQ(h[0].grupos_ui[0].rostos.size(), 10);
}

// The state maps each picture to the names of its groups. b.jpg lies in two named groups and gets
// both; c.jpg lies only under a default label and an unnamed group, so it has no entry.
TEST(edicao_grupos, estado_e_diferenca_de_nomes) {
  ListaGrupos g{grupo({"/a.jpg", "/b.jpg"}, "Ana"), grupo({"/b.jpg"}, "Bia"), grupo({"/c.jpg"}, "GR #3"),
                grupo({"/c.jpg"})};
  const EstadoTags estado = construir_estado_tags(g);
  EXPECT_EQ(estado, (EstadoTags{{"/a.jpg", {"Ana"}}, {"/b.jpg", {"Ana", "Bia"}}}));
  EXPECT_TRUE(diferenca_estados({}, {}).empty());
  EXPECT_TRUE(diferenca_estados(estado, estado).empty());
  // Renamed to ANA (case only), b lost Bia, and the former c name is gone.
  const EstadoTags salvo{{"/a.jpg", {"Ana"}}, {"/b.jpg", {"Ana", "Bia"}}, {"/c.jpg", {"Caio"}}};
  const EstadoTags atual{{"/a.jpg", {"ANA"}}, {"/b.jpg", {"ANA"}}};
  const auto d = diferenca_estados(salvo, atual);
  // A picture found on only one side still yields an entry: c.jpg is only in the saved state, so
  // its new names are empty and Caio can be removed from it.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].caminho, "/a.jpg");
  EXPECT_EQ(d[0].novos, (QSet<QString>{"ANA"}));
  EXPECT_EQ(d[2].caminho, "/c.jpg");
  EXPECT_TRUE(d[2].novos.empty());
}

TEST(edicao_grupos, secao_de_rostos_ida_e_volta) {
  ListaGrupos g{grupo({"/a.jpg", "/sumiu.jpg"}, "Ana"), grupo({"/sumiu.jpg"}), grupo({"/b.jpg", "/b.jpg"})};
  g[0].nomes = {"Ana", "Velho"};
  g[2].fundido = true;
  g[2].rostos[0].score = 0.5f;
  const ordered_json secao = snapshot_grupos_rf(g, {"/a.jpg"});
  // Key order is part of the saved form; ordered_json keeps insertion order, where plain json
  // would sort the keys.
  EXPECT_EQ(secao.begin().key(), "arquivos_analisados");
  const auto& j0 = secao["grupos"][0];
  std::vector<std::string> chaves;
  for (auto it = j0.begin(); it != j0.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"nome_exibicao", "rotulo_padrao", "fundido", "avulsos", "nomes",
                                              "arquivos", "rostos"}));
  EXPECT_EQ(j0["rostos"][0]["bbox"], ordered_json::array({10, 0, 20, 10}));

  // Later edits do not reach the snapshot.
  g[0].nome_exibicao = "Outro";
  EXPECT_EQ(secao["grupos"][0]["nome_exibicao"], "Ana");

  int consultas = 0;
  const Restauracao r = restaurar_secao(secao, [&](const QString& c) {
    ++consultas;
    return c != "/sumiu.jpg";
  });
  // The groups hold five faces on three distinct paths, and the existence check must run once per
  // path, not once per face.
  EXPECT_EQ(consultas, 3);  // once per distinct path
  EXPECT_EQ(r.faltando, QStringList({"/sumiu.jpg"}));
  // The second group had only the missing file, so it is dropped, while the first just loses that
  // face.
  ASSERT_EQ(r.grupos.size(), 2);
  EXPECT_EQ(r.grupos[0].nome_exibicao, "Ana");
  EXPECT_EQ(r.grupos[0].arquivos, QStringList({"/a.jpg"}));
  EXPECT_EQ(r.grupos[0].nomes, QStringList({"Ana", "Velho"}));
  EXPECT_TRUE(r.grupos[1].eh_fundido());
  EXPECT_EQ(r.grupos[1].rostos.size(), 2);
  EXPECT_FLOAT_EQ(r.grupos[1].rostos[0].score, 0.5f);
  // The merged group was third and is now second, so its label follows the new position.
  EXPECT_EQ(r.grupos[1].rotulo_padrao, "GR #002");
  EXPECT_EQ(r.nomes_usados, QStringList({"Ana", "Velho"}));
  EXPECT_EQ(r.caminhos_lista, QStringList({"/a.jpg"}));
}

}  // namespace
