// Group building after a run, without widgets: votes, signature skip, fusion, leftovers, labels,
// modes and a failed run putting the state back.
#include "gui/facial/grupos_regras.h"
#include "gui/facial/trabalhadores_facial.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace grupos_regras;

namespace {

// The box is 10 by 10 with its left edge at x, so the same path with another x stands for a second
// face on the same picture, while the same path and x gives an equal face.
RegistroRosto rosto(const QString& caminho, int x = 0) { return {caminho, {x, 0, x + 10, 10}, 0.9f, std::nullopt}; }

// Derives the file list from the faces, sorted and without repeats: two faces on /f/festa.jpg give
// two entries in rostos and one in arquivos. Names and the discarded flag keep their defaults, so
// a test that needs a discarded group sets descartados itself.
GrupoMotor grupo_motor(std::vector<RegistroRosto> rostos) {
  GrupoMotor g;
  g.rostos = std::move(rostos);
  for (const auto& r : g.rostos) g.arquivos.append(r.caminho);
  g.arquivos.sort();
  g.arquivos.removeDuplicates();
  return g;
}

// Builds a group as it stands on screen. A given name goes both into nome_exibicao and into nomes;
// without one the group counts as unnamed, which is what the filter and the modes go by.
GrupoRostos grupo(std::vector<RegistroRosto> rostos, std::optional<QString> nome = std::nullopt) {
  GrupoRostos g;
  g.rostos = QList<RegistroRosto>(rostos.begin(), rostos.end());
  g.arquivos = arquivos_dos_rostos(g.rostos);
  g.nome_exibicao = nome;
  if (nome) g.nomes = {*nome};
  return g;
}

// Flattens the labels to "label=count" texts for one comparison. The list is taken by non-const
// reference because labelling stores the label in each group, so a call here also changes what
// later calls return. A plain group counts its files, a fused one its faces.
QStringList rotulos(ListaGrupos& grupos, bool dc = false) {
  QStringList r;
  for (const auto& l : rotular_grupos(grupos, dc)) r.append(l.rotulo + "=" + QString::number(l.contagem));
  return r;
}

}  // namespace

// A name is inherited when at least half of the group's files carry it: Ana in 2 of 4 passes, 1 of
// 3 does not. A single file with two names gives no winner, though each has 1 of 1. The full list
// of names comes back sorted even when nothing is inherited.
TEST(grupos_regras, votos_e_heranca_de_nomes) {
  struct Caso {
    const char* nome;
    QStringList arquivos;
    NomesPorArquivo nomes;
    QStringList usados;
    std::optional<QString> herdado;
    QStringList todos;
  };
  // The two cases with a used name show that the comparison folds case fully, so "Straße" is
  // blocked by "STRASSE"; a plain lower-casing would not match them. In the tie each name has 1 of
  // 2 files, and Bia wins because file a is read first.
  const Caso casos[] = {
      {"Ana em 2 de 4, Bia em 1", {"a", "b", "c", "d"}, {{"a", {"Ana"}}, {"b", {"Bia", "Ana"}}}, {}, "Ana", {"Ana", "Bia"}},
      {"Ana em 1 de 3", {"a", "b", "c"}, {{"b", {"Ana"}}}, {}, std::nullopt, {"Ana"}},
      {"um arquivo com Ana e Bia", {"a"}, {{"a", {"Bia", "Ana"}}}, {}, std::nullopt, {"Ana", "Bia"}},
      {"um arquivo so com Ana", {"a"}, {{"a", {"Ana"}}}, {}, "Ana", {"Ana"}},
      {"Ana ja usada (outra caixa)", {"a"}, {{"a", {"Ana"}}}, {"ANA"}, std::nullopt, {"Ana"}},
      {"Straße usada como STRASSE", {"a"}, {{"a", {"Straße"}}}, {"STRASSE"}, std::nullopt, {"Straße"}},
      {"empate: a primeira vista", {"a", "b"}, {{"a", {"Bia"}}, {"b", {"Ana"}}}, {}, "Bia", {"Ana", "Bia"}},
      {"sem votos", {"a", "b"}, {}, {}, std::nullopt, {}},
  };
  // The set of used names is built anew for each case, so a name taken in one case cannot block
  // another.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    NomesUsados usados;
    for (const auto& u : c.usados) usados.inserir(u);
    const VotoNomes v = votar_nomes(c.arquivos, c.nomes, usados);
    EXPECT_EQ(v.herdado, c.herdado);
    EXPECT_EQ(v.nomes, c.todos);
  }
}

TEST(grupos_regras, nome_herdado_nao_se_repete_na_mesma_rodada_nem_na_seguinte) {
  ListaGrupos grupos;
  NomesUsados usados;
  const NomesPorArquivo nomes{{"/f/a.jpg", {"Ana"}}, {"/f/b.jpg", {"Ana"}}, {"/f/c.jpg", {"Ana"}}};
  // Both groups would win Ana on votes alone: 2 of 2 files, then 1 of 1, since the two faces on
  // c.jpg count as one file. Only the order of the groups decides who gets the name.
  std::vector<GrupoMotor> motor{grupo_motor({rosto("/f/a.jpg"), rosto("/f/b.jpg")}), grupo_motor({rosto("/f/c.jpg"), rosto("/f/c.jpg", 50)})};
  EXPECT_TRUE(construir_grupos(grupos, motor, nomes, usados, true));
  ASSERT_EQ(grupos.size(), 2);
  EXPECT_EQ(grupos[0].nome_exibicao, QString("Ana"));
  EXPECT_FALSE(grupos[1].tem_nome());
  // The blocked name is kept in nomes, so the group still shows which names its files carry while
  // it stays unnamed.
  EXPECT_EQ(grupos[1].nomes, QStringList{"Ana"});
  EXPECT_TRUE(usados.contem("ana"));

  // The target list is empty this time, so only the set usados, carried over from the first run,
  // can keep Ana from being given again.
  std::vector<GrupoMotor> depois{grupo_motor({rosto("/f/a.jpg", 200)})};
  ListaGrupos outra;
  construir_grupos(outra, depois, nomes, usados, true);
  ASSERT_EQ(outra.size(), 1);
  EXPECT_FALSE(outra[0].tem_nome());
}

TEST(grupos_regras, grupo_com_os_mesmos_rostos_nao_entra_duas_vezes) {
  ListaGrupos grupos{grupo({rosto("/f/a.jpg"), rosto("/f/b.jpg")}, QString("Ana"))};
  NomesUsados usados;
  // The first group holds the known faces in reverse order and is skipped, so the signature does
  // not depend on order. The second shares a.jpg but has another set of faces and enters. The last
  // has no faces and adds nothing.
  std::vector<GrupoMotor> motor{grupo_motor({rosto("/f/b.jpg"), rosto("/f/a.jpg")}),
                                grupo_motor({rosto("/f/a.jpg"), rosto("/f/c.jpg")}), GrupoMotor{}};
  construir_grupos(grupos, motor, {}, usados, true);
  ASSERT_EQ(grupos.size(), 2);
  EXPECT_EQ(grupos[1].arquivos, (QStringList{"/f/a.jpg", "/f/c.jpg"}));

  // The filter has no signature test.
  ListaGrupos filtro{grupo({rosto("/f/a.jpg"), rosto("/f/b.jpg")}, QString("Ana"))};
  // The last argument turns the signature test on or off; with false the same two faces make a
  // second group beside the named one.
  construir_grupos(filtro, {grupo_motor({rosto("/f/a.jpg"), rosto("/f/b.jpg")})}, {}, usados, false);
  EXPECT_EQ(filtro.size(), 2);
}

TEST(grupos_regras, fusao_de_grupos_de_uma_foto_e_avulsos) {
  ListaGrupos grupos;
  NomesUsados usados;
  std::vector<GrupoMotor> motor{
      grupo_motor({rosto("/f/x.jpg"), rosto("/f/y.jpg")}),  // GR #001
      grupo_motor({rosto("/f/festa.jpg", 0)}),              // two singles on one picture
      grupo_motor({rosto("/f/festa.jpg", 100), rosto("/f/festa.jpg", 300)}),
      grupo_motor({rosto("/f/p.jpg")}),  // three one-face groups on different pictures
      grupo_motor({rosto("/f/q.jpg")}),
      grupo_motor({rosto("/f/r.jpg")}),
  };
  construir_grupos(grupos, motor, {}, usados, true);
  // The one-face and the two-face group on festa.jpg fuse into one FS group of 1 + 2 = 3 faces,
  // and the one-face groups p, q and r join as AV. FS numbers run apart from the GR numbers.
  EXPECT_EQ(rotulos(grupos), (QStringList{"GR #001=2", "FS #001=3", "AV=3"}));
  EXPECT_TRUE(grupos[1].eh_fundido());
  EXPECT_EQ(grupos[1].arquivos, QStringList{"/f/festa.jpg"});
  EXPECT_EQ(grupos[2].arquivos, (QStringList{"/f/p.jpg", "/f/q.jpg", "/f/r.jpg"}));

  // A lone one-face group stays; a second run's leftovers make a second AV group.
  construir_grupos(grupos, {grupo_motor({rosto("/f/s.jpg")})}, {}, usados, true);
  // The number comes from the position in the list: the new group is fourth, hence GR #004,
  // although only one other GR exists.
  EXPECT_EQ(rotulos(grupos), (QStringList{"GR #001=2", "FS #001=3", "AV=3", "GR #004=1"}));
  construir_grupos(grupos, {grupo_motor({rosto("/f/t.jpg")})}, {}, usados, true);
  // Now s and t are two loose one-face groups, so they join as AV=2. The label GR #004 already
  // given to s is dropped, and the earlier AV group is not extended.
  EXPECT_EQ(rotulos(grupos), (QStringList{"GR #001=2", "FS #001=3", "AV=3", "AV=2"}));
}

TEST(grupos_regras, fusao_leva_o_primeiro_nome_e_a_uniao_dos_nomes) {
  // The first group has no display name but carries one in nomes, so the fused group must skip it
  // and take Bia, the first display name in list order, while Zé still enters the union.
  ListaGrupos grupos{grupo({rosto("/f/a.jpg", 0)}), grupo({rosto("/f/a.jpg", 50)}, QString("Bia")),
                     grupo({rosto("/f/a.jpg", 90)}, QString("Caio"))};
  grupos[0].nomes = {"Zé"};
  fundir_grupos_single(grupos);
  ASSERT_EQ(grupos.size(), 1);
  EXPECT_EQ(grupos[0].nome_exibicao, QString("Bia"));
  EXPECT_EQ(grupos[0].nomes, (QStringList{"Bia", "Caio", "Zé"}));
  EXPECT_EQ(grupos[0].rostos.size(), 3);
}

TEST(grupos_regras, rotulo_dado_fica_com_o_grupo) {
  ListaGrupos grupos;
  for (int i = 0; i < 5; ++i) grupos.append(grupo({rosto(QString("/f/%1a.jpg").arg(i)), rosto(QString("/f/%1b.jpg").arg(i))}));
  // Called for its side effect: it stores GR #001 to GR #005 in the groups. Without it, the labels
  // after the removals would be counted from the new positions and start at GR #001.
  rotulos(grupos);
  EXPECT_EQ(grupos[4].rotulo_padrao, QString("GR #005"));
  grupos.removeAt(0);
  grupos.removeAt(0);
  EXPECT_EQ(rotulos(grupos), (QStringList{"GR #003=2", "GR #004=2", "GR #005=2"}));
}

TEST(grupos_regras, filtro_descartados_nao_herda_e_e_dc) {
  ListaGrupos grupos{grupo({rosto("/f/a.jpg")}, QString("Ana"))};
  EstadoFacial estado;
  estado.grupos_ui = grupos;
  estado.grupos_ui.append(grupo({rosto("/f/b.jpg"), rosto("/f/c.jpg")}));
  estado.historico.append(PassoHistorico{});
  const EstadoFacial antes = estado;
  // Takes the faces of the unnamed groups out of the state and clears the history; the named group
  // stays. The copy in antes must therefore be made before this call.
  const auto rostos = preparar_filtro(estado);
  EXPECT_EQ(rostos.size(), 2u);
  EXPECT_EQ(estado.grupos_ui.size(), 1);
  EXPECT_TRUE(estado.historico.isEmpty());

  ResultadoAnaliseFacial r;
  GrupoMotor dc = grupo_motor({rosto("/f/b.jpg"), rosto("/f/c.jpg")});
  dc.descartados = true;
  r.grupos.push_back(dc);
  // Bia is on 2 of 2 files and would win the vote, so the missing name below comes from the
  // discarded flag alone.
  const NomesPorArquivo nomes{{"/f/b.jpg", {"Bia"}}, {"/f/c.jpg", {"Bia"}}};
  const auto d = finalizar_rodada(estado, antes, r, {}, nomes, true);
  EXPECT_EQ(d.fim, FimRodada::concluida);
  ASSERT_EQ(estado.grupos_ui.size(), 2);
  EXPECT_FALSE(estado.grupos_ui[1].tem_nome());
  EXPECT_EQ(rotulos(estado.grupos_ui, true), (QStringList{"Ana=1", "DC=2"}));
  // Later rebuilds show the stored label.
  EXPECT_EQ(rotulos(estado.grupos_ui, false), (QStringList{"Ana=1", "DC=2"}));
}

TEST(grupos_regras, modos_da_nova_analise) {
  EstadoFacial base;
  base.grupos_ui = {grupo({rosto("/f/a.jpg"), rosto("/f/b.jpg")}, QString("Ana")), grupo({rosto("/f/c.jpg"), rosto("/f/d.jpg")})};
  base.historico.append(PassoHistorico{});
  base.arquivos_analisados = {"/f/a.jpg"};
  base.caminho_analise_atual = QString("/w/x.json");
  base.estado_tags_salvo.insert("/f/a.jpg", {"Ana"});
  const QStringList restantes{"/f/a.jpg", "/f/c.jpg", "/f/e.jpg"};
  {
    SCOPED_TRACE("reanalisar");
    EstadoFacial e = base;
    // Files of groups that keep their name are left out, so a.jpg goes. c.jpg returns because its
    // unnamed group is dropped, and d.jpg does not because it is not among the remaining files.
    EXPECT_EQ(aplicar_modo(e, ModoAnalise::reanalisar, restantes), (QStringList{"/f/c.jpg", "/f/e.jpg"}));
    ASSERT_EQ(e.grupos_ui.size(), 1);
    EXPECT_TRUE(e.grupos_ui[0].tem_nome());
    EXPECT_TRUE(e.historico.isEmpty());
    EXPECT_EQ(e.caminho_analise_atual, base.caminho_analise_atual);
  }
  {
    SCOPED_TRACE("complementar");
    EstadoFacial e = base;
    // Groups of both kinds stay, so a file in either is left out and only e.jpg is analysed.
    EXPECT_EQ(aplicar_modo(e, ModoAnalise::complementar, restantes), QStringList{"/f/e.jpg"});
    EXPECT_EQ(e.grupos_ui.size(), 2);
    EXPECT_TRUE(e.historico.isEmpty());
  }
  {
    SCOPED_TRACE("complementar sem nada fora dos grupos: nada muda");
    EstadoFacial e = base;
    EXPECT_TRUE(aplicar_modo(e, ModoAnalise::complementar, {"/f/a.jpg", "/f/d.jpg"}).isEmpty());
    EXPECT_EQ(e.grupos_ui.size(), 2);
    EXPECT_EQ(e.historico.size(), 1);
  }
  {
    SCOPED_TRACE("substituir");
    EstadoFacial e = base;
    EXPECT_EQ(aplicar_modo(e, ModoAnalise::substituir, restantes), restantes);
    EXPECT_TRUE(e.grupos_ui.isEmpty());
    EXPECT_TRUE(e.arquivos_analisados.isEmpty());
    EXPECT_EQ(e.estado_tags_salvo, base.estado_tags_salvo) << "the names written are still in the pictures";
    EXPECT_FALSE(e.caminho_analise_atual);
  }
}

TEST(grupos_regras, rodada_que_falha_devolve_o_estado_de_antes) {
  EstadoFacial estado;
  estado.grupos_ui = {grupo({rosto("/f/a.jpg"), rosto("/f/b.jpg")}, QString("Ana")), grupo({rosto("/f/c.jpg"), rosto("/f/d.jpg")})};
  estado.historico.append(PassoHistorico{});
  estado.arquivos_analisados = {"/f/a.jpg", "/f/c.jpg"};
  estado.caminho_analise_atual = QString("/w/x.json");
  estado.estado_tags_salvo.insert("/f/a.jpg", {"Ana"});
  for (const bool filtro : {false, true}) {
    SCOPED_TRACE(filtro ? "filtro" : "analise (substituir)");
    EstadoFacial e = estado;
    const EstadoFacial antes = e;
    if (filtro)
      preparar_filtro(e);
    else
      aplicar_modo(e, ModoAnalise::substituir, {"/f/z.jpg"});
    // Makes sure the state really changed, to 1 group for the filter and 0 for the replacement;
    // otherwise the checks below would pass without any restoring.
    ASSERT_NE(e.grupos_ui.size(), antes.grupos_ui.size());
    const auto d = finalizar_rodada(e, antes, {}, QStringLiteral("Modelo ausente: det.onnx"), {}, filtro);
    EXPECT_EQ(d.fim, FimRodada::falhou);
    ASSERT_EQ(e.grupos_ui.size(), 2);
    EXPECT_EQ(e.grupos_ui[0].nome_exibicao, QString("Ana"));
    EXPECT_EQ(e.historico.size(), 1);
    EXPECT_EQ(e.arquivos_analisados, antes.arquivos_analisados);
    EXPECT_EQ(e.caminho_analise_atual, QString("/w/x.json"));
    EXPECT_EQ(e.estado_tags_salvo, antes.estado_tags_salvo);
  }
}

TEST(grupos_regras, rodada_interrompida_conta_como_concluida_com_o_que_achou) {
  EstadoFacial e;
  ResultadoAnaliseFacial r;
  r.grupos.push_back(grupo_motor({rosto("/f/a.jpg"), rosto("/f/b.jpg")}));
  r.mapa_arquivos["/f/a.jpg"] = {rosto("/f/a.jpg")};
  r.mapa_arquivos["/f/b.jpg"] = {rosto("/f/b.jpg")};
  e.estado_tags_salvo.insert("/f/q.jpg", {"Q"});
  // The interrupted status is told apart from an error text, so the result is kept. The earlier
  // state passed here is empty, so the group and the tags checked below cannot come from a
  // restore.
  const auto d = finalizar_rodada(e, {}, r, trabalhadores_facial::STATUS_INTERROMPIDO(), {}, false);
  EXPECT_EQ(d.fim, FimRodada::interrompida);
  EXPECT_EQ(e.grupos_ui.size(), 1);
  EXPECT_EQ(e.arquivos_analisados, (QSet<QString>{"/f/a.jpg", "/f/b.jpg"}));
  // The names last written stay known, so that a later write can replace or remove them.
  EXPECT_EQ(e.estado_tags_salvo.value("/f/q.jpg"), QSet<QString>{"Q"});
}

TEST(grupos_regras, filtro_interrompido_deixa_os_rostos_nao_alcancados_nos_grupos) {
  EstadoFacial estado;
  estado.grupos_ui = {grupo({rosto("/f/a.jpg")}, QString("Ana")),
                      grupo({rosto("/f/b.jpg"), rosto("/f/c.jpg"), rosto("/f/d.jpg")}),
                      grupo({rosto("/f/e.jpg"), rosto("/f/f.jpg")}), grupo({rosto("/f/g.jpg"), rosto("/f/g.jpg", 50)})};
  estado.grupos_ui[1].rotulo_padrao = QString("GR #002");
  estado.estado_tags_salvo.insert("/f/a.jpg", {"Ana"});
  const EstadoFacial antes = estado;
  // 3 + 2 + 2 faces from the three unnamed groups; Ana's face is not handed over.
  ASSERT_EQ(preparar_filtro(estado).size(), 7u);
  // Stopped after b, c and e: d, f and both faces of g were not reached.
  ResultadoAnaliseFacial r;
  r.grupos.push_back(grupo_motor({rosto("/f/b.jpg"), rosto("/f/c.jpg"), rosto("/f/e.jpg")}));
  const auto d = finalizar_rodada(estado, antes, r, trabalhadores_facial::STATUS_INTERROMPIDO(), {}, true);
  EXPECT_EQ(d.fim, FimRodada::interrompida);
  QStringList faces;
  for (const auto& g : estado.grupos_ui) {
    QStringList desta;
    // The mark ' shows a face whose left edge is not 0, which tells the two faces on g.jpg apart.
    for (const auto& f : g.rostos) desta << QFileInfo(f.caminho).baseName() + (f.bbox[0] ? "'" : "");
    faces << desta.join(',');
  }
  // Unreached faces return split by their old groups: d and f stay separate instead of joining as
  // AV, and the two faces of g stay together.
  EXPECT_EQ(faces, (QStringList{"a", "b,c,e", "d", "f", "g,g'"}));
  EXPECT_EQ(estado.grupos_ui[2].arquivos, QStringList{"/f/d.jpg"});
  EXPECT_EQ(estado.grupos_ui[4].arquivos, QStringList{"/f/g.jpg"});
  // The rest of the old GR #002 does not get its label back: d is now third and becomes GR #003,
  // while the new group takes second place. The last group has two faces on one file and counts 1.
  EXPECT_EQ(rotulos(estado.grupos_ui, true), (QStringList{"Ana=1", "GR #002=3", "GR #003=1", "GR #004=1", "GR #005=1"}));
  EXPECT_EQ(estado.estado_tags_salvo, antes.estado_tags_salvo);

  // A filter that ran to its end re-groups every face it was given: nothing is added back.
  EstadoFacial completo = antes;
  preparar_filtro(completo);
  // The same result with an empty status counts as complete, so only Ana and the group b, c, e
  // remain.
  finalizar_rodada(completo, antes, r, {}, {}, true);
  EXPECT_EQ(completo.grupos_ui.size(), 2);
}

TEST(grupos_regras, rotulo_automatico) {
  // Case and the number of spaces before # do not matter, and zero is a valid number. At least one
  // digit must follow, with nothing before or after the label.
  for (const char* s : {"GR #001", "gr#5", "FS  #12", "Fs #0"}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(eh_rotulo_automatico(s));
  }
  for (const char* s : {"GR #", "Grace", "AV", "DC", "GR #1a", "x GR #1"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(eh_rotulo_automatico(s));
  }
}
