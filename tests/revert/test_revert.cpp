// The revert journal on disk and the undo of renames, duplicate moves and conversions.
#include "core/modulo_revert.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using modulo_revert::PassoRevert;

namespace {

// Creates the parent folders as well, so a test can write straight into a reject folder that does
// not exist yet. The file is closed on return, before the undo looks at it.
void escrever(const QString& caminho, const QByteArray& conteudo) {
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << caminho.toStdString();
  f.write(conteudo);
}

// A file that cannot be opened gives "<ausente>", which a comparison can tell from an empty file.
// One EXPECT_EQ thus checks both that a file exists and what it holds.
QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return "<ausente>";
  return f.readAll();
}

std::string s(const QString& q) { return q.toStdString(); }

// ordered_json keeps k1 before k2, the order in which the pair is then written out.
ordered_json par(const char* k1, const QString& v1, const char* k2, const QString& v2) {
  return ordered_json{{k1, s(v1)}, {k2, s(v2)}};
}

// Pairs are stored in the order given. That order matters: the tests below use it to stand for the
// order in which the run renamed the files.
PassoRevert passo_renomear(std::initializer_list<std::pair<QString, QString>> pares) {
  PassoRevert p{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}};
  for (const auto& [antigo, novo] : pares) p["renomeados_caminhos"].push_back(par("antigo", antigo, "novo", novo));
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The journal file

TEST(modulo_revert, diario_grava_inteiro_em_utf8_e_le_de_volta) {
  const QString pasta = ambiente_teste::nova_pasta("diario");
  const QString arq = pasta + "/revert.json";
  std::vector<PassoRevert> passos{passo_renomear({{"/f/Viagem São Paulo.jpg", "/f/2023-01-01.jpg"}})};
  modulo_revert::salvar_revert_json(arq, passos);

  const QByteArray texto = ler(arq);
  // Checks the layout as well as the content: two-space indentation, with "tipo" kept as the first
  // key.
  EXPECT_TRUE(texto.startsWith("[\n  {\n    \"tipo\": \"renomear\"")) << texto.toStdString();
  EXPECT_TRUE(texto.contains("Viagem São Paulo.jpg")) << "non-ASCII must be written as is";
  EXPECT_EQ(modulo_revert::carregar_revert_json(arq), passos);

  // Every write replaces the whole journal; no temporary files stay behind.
  modulo_revert::salvar_revert_json(arq, {});
  // An empty journal is a file holding "[]", not a deleted file.
  EXPECT_EQ(ler(arq), "[]");
  // Hidden files are included so that a temporary file with a leading dot would be noticed.
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files | QDir::Hidden), QStringList{"revert.json"});
}

TEST(modulo_revert, diario_do_usuario_fica_na_pasta_de_dados) {
  EXPECT_EQ(QFileInfo(modulo_revert::caminho_revert_json()).fileName(), "revert.json");
  modulo_revert::gravar_revert_json({PassoRevert{{"tipo", "duplicadas"}}});
  ASSERT_EQ(modulo_revert::carregar_revert().size(), 1u);
  // Clearing goes through the same file: it stays in place and holds an empty list, as the last
  // check reads directly from disk.
  modulo_revert::limpar_revert();
  EXPECT_TRUE(modulo_revert::carregar_revert().empty());
  EXPECT_EQ(ler(modulo_revert::caminho_revert_json()), "[]");
}

// An absent file is the normal state before any run and gives no warning. An object, broken JSON
// and an empty file each give exactly one, and all four load as an empty list.
TEST(modulo_revert, diario_inutilizavel_da_lista_vazia) {
  struct Caso {
    const char* nome;
    std::optional<QByteArray> conteudo;  // nullopt: no file
    const char* aviso;                   // expected warning, or nullptr for none
  } casos[] = {
      {"ausente", std::nullopt, nullptr},
      {"objeto", QByteArray(R"({"tipo": "renomear"})"), "revert.json não é uma lista; ignorando."},
      {"json_quebrado", QByteArray("[{\"tipo\": "), "Erro ao carregar revert.json: "},
      {"vazio", QByteArray(""), "Erro ao carregar revert.json: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString arq = ambiente_teste::nova_pasta(c.nome) + "/revert.json";
    // nullopt leaves the file out, while an empty QByteArray creates one of zero bytes. The two
    // are separate cases with different logging.
    if (c.conteudo) escrever(arq, *c.conteudo);
    CapturaLog log;
    EXPECT_TRUE(modulo_revert::carregar_revert_json(arq).empty());
    EXPECT_EQ(log.contar("WARNING"), c.aviso ? 1 : 0);
    if (c.aviso) {
      EXPECT_EQ(log.contar("WARNING", c.aviso), 1);
    }
  }
}

// The folders in the path do not exist and the save does not create them. The failure shows up as
// a single ERROR line, and the call returns normally.
TEST(modulo_revert, falha_ao_gravar_so_registra_erro) {
  CapturaLog log;
  modulo_revert::salvar_revert_json(ambiente_teste::nova_pasta("sem_pasta") + "/nao/existe/revert.json",
                                    {PassoRevert{{"tipo", "renomear"}}});
  EXPECT_EQ(log.contar("ERROR", "Erro ao salvar revert.json: "), 1);
}

// ---------------------------------------------------------------------------------------------
// Undo: general rules

TEST(modulo_revert, desfazer_sem_passos_da_ok_sozinho) {
  // Comparing the whole JSON shows that with no steps the result has just "ok", without even an
  // empty "faltando".
  EXPECT_EQ(modulo_revert::desfazer_ultima_execucao({}).to_json(), ordered_json({{"ok", true}}));
}

TEST(modulo_revert, tipo_desconhecido_para_no_passo_e_nao_toca_os_mais_antigos) {
  const QString d = ambiente_teste::nova_pasta("tipo");
  escrever(d + "/novo1.jpg", "1");
  escrever(d + "/novo2.jpg", "2");
  const PassoRevert antigo = passo_renomear({{d + "/velho1.jpg", d + "/novo1.jpg"}});
  const PassoRevert recente = passo_renomear({{d + "/velho2.jpg", d + "/novo2.jpg"}});
  const PassoRevert mover{{"tipo", "mover"}, {"renomeados_caminhos", ordered_json::array()}};

  // Steps run from the last to the first: the step after "mover" is reverted, the one before is not.
  const auto r = modulo_revert::desfazer_ultima_execucao({antigo, mover, recente});
  EXPECT_FALSE(r.ok);
  // The failed result holds the error alone. What the newer step had already put back stays put
  // back, as the next check shows.
  EXPECT_EQ(r.to_json(), ordered_json({{"ok", false}, {"erro", "Tipo de passo desconhecido: 'mover'"}}));
  EXPECT_EQ(ler(d + "/velho2.jpg"), "2");
  EXPECT_EQ(ler(d + "/novo1.jpg"), "1");
  EXPECT_FALSE(QFileInfo::exists(d + "/velho1.jpg"));

  // A step without a tipo is just as unknown.
  const auto r2 = modulo_revert::desfazer_ultima_execucao({PassoRevert::object()});
  // A missing key is reported as the JSON null, so the message reads 'null' and not an empty name.
  EXPECT_EQ(r2.erro.value_or(""), "Tipo de passo desconhecido: 'null'");
}

// ---------------------------------------------------------------------------------------------
// Undo of renames

TEST(modulo_revert, renomear_cadeia_volta_na_ordem_gravada) {
  const QString d = ambiente_teste::nova_pasta("cadeia");
  // The run renamed A to B (A's picture) and B to C (B's picture).
  escrever(d + "/B.jpg", "foto A");
  // B.jpg is the new name of one pair and the old name of the other. B to A has to run first to
  // free B for C; the other way round, B would be taken.
  escrever(d + "/C.jpg", "foto B");
  const auto r = modulo_revert::desfazer_ultima_execucao(
      {passo_renomear({{d + "/A.jpg", d + "/B.jpg"}, {d + "/B.jpg", d + "/C.jpg"}})});
  EXPECT_EQ(r.to_json(), ordered_json({{"ok", true}, {"faltando", ordered_json::array()}}));
  EXPECT_EQ(ler(d + "/A.jpg"), "foto A");
  EXPECT_EQ(ler(d + "/B.jpg"), "foto B");
  EXPECT_FALSE(QFileInfo::exists(d + "/C.jpg"));
}

TEST(modulo_revert, renomear_arquivo_sumido_vai_para_faltando_e_o_resto_volta) {
  const QString d = ambiente_teste::nova_pasta("sumido");
  escrever(d + "/n1.jpg", "1");
  escrever(d + "/n3.jpg", "3");
  const auto r = modulo_revert::desfazer_ultima_execucao({passo_renomear(
      {{d + "/a1.jpg", d + "/n1.jpg"}, {d + "/a2.jpg", d + "//n2.jpg"}, {d + "/a3.jpg", d + "/n3.jpg"}})});
  EXPECT_TRUE(r.ok);
  // The journal has "//n2.jpg" and the report "/n2.jpg", so the path is normalised before it is
  // listed. The missing file neither fails the step nor stops the third pair.
  EXPECT_EQ(r.faltando.value_or(QStringList{}), QStringList{d + "/n2.jpg"}) << "paths are normalised";
  EXPECT_EQ(ler(d + "/a1.jpg"), "1");
  EXPECT_EQ(ler(d + "/a3.jpg"), "3");
}

// Lists files left under the intermediate name used to break up exchanges. After an undo there
// should be none, whether it worked or not.
QStringList temporarios(const QString& pasta) {
  return QDir(pasta).entryList({"*__qlttmp__*"}, QDir::Files | QDir::Hidden);
}

TEST(modulo_revert, renomear_trocas_e_cadeias_voltam_em_qualquer_ordem_gravada) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<const char*, const char*>> pares;  // {old, new} as recorded
    std::vector<std::pair<const char*, const char*>> antes;  // file, content after the run
  };
  // "era Y" marks the picture that was called Y before the run. In the swap, X.jpg holds "era Y"
  // and must end up as Y.jpg, but no order of plain renames does that, as each target is taken. In
  // the last case, C back to B has to wait for B to go back to A.
  const Caso casos[] = {
      {"dois_trocados", {{"X.jpg", "Y.jpg"}, {"Y.jpg", "X.jpg"}}, {{"X.jpg", "era Y"}, {"Y.jpg", "era X"}}},
      {"tres_em_roda",
       {{"A.jpg", "B.jpg"}, {"B.jpg", "C.jpg"}, {"C.jpg", "A.jpg"}},
       {{"B.jpg", "era A"}, {"C.jpg", "era B"}, {"A.jpg", "era C"}}},
      {"cadeia_fora_de_ordem", {{"B.jpg", "C.jpg"}, {"A.jpg", "B.jpg"}}, {{"B.jpg", "era A"}, {"C.jpg", "era B"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString d = ambiente_teste::nova_pasta(c.nome);
    for (const auto& [nome, conteudo] : c.antes) escrever(d + "/" + nome, conteudo);
    PassoRevert passo{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}};
    for (const auto& [antigo, novo] : c.pares)
      passo["renomeados_caminhos"].push_back(par("antigo", d + "/" + antigo, "novo", d + "/" + novo));
    CapturaLog log;
    const auto r = modulo_revert::desfazer_ultima_execucao({passo});
    EXPECT_EQ(r.to_json(), ordered_json({{"ok", true}, {"faltando", ordered_json::array()}}));
    for (const auto& [antigo, novo] : c.pares) {
      (void)novo;
      // The old names are one letter long, so the first character of the name tells which content
      // belongs there: A.jpg must hold "era A".
      EXPECT_EQ(ler(d + "/" + antigo), "era " + QByteArray(antigo).left(1)) << antigo;
    }
    EXPECT_TRUE(temporarios(d).isEmpty());
    EXPECT_EQ(log.contar("WARNING"), 0);
  }
}

TEST(modulo_revert, renomear_nome_antigo_tomado_de_fora_falha_e_nada_e_substituido) {
  const QString d = ambiente_teste::nova_pasta("ocupado");
  // A new file took velho.jpg after the run; seguinte.jpg must wait for novo.jpg to leave, which it
  // never can. The plain rename of P goes back; the exchange of X and Y is left for the next try,
  // which could not tell exchanged names from names put back.
  escrever(d + "/velho.jpg", "intruso");
  escrever(d + "/novo.jpg", "renomeado");
  escrever(d + "/seguinte.jpg", "era novo");
  escrever(d + "/Q.jpg", "era P");
  escrever(d + "/X.jpg", "era Y");
  escrever(d + "/Y.jpg", "era X");
  // velho.jpg is blocked, so novo.jpg cannot leave, and seguinte.jpg depends on novo.jpg. P shares
  // no name with the others, and X and Y depend only on each other.
  const PassoRevert passo = passo_renomear({{d + "/novo.jpg", d + "/seguinte.jpg"},
                                           {d + "/velho.jpg", d + "/novo.jpg"},
                                           {d + "/P.jpg", d + "/Q.jpg"},
                                           {d + "/X.jpg", d + "/Y.jpg"},
                                           {d + "/Y.jpg", d + "/X.jpg"}});
  auto r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_FALSE(r.ok);
  // The message names the pair that is really blocked, not seguinte.jpg, which comes first in the
  // list but merely waits.
  EXPECT_EQ(r.erro.value_or(""), "Erro ao reverter renomear '" + d + "/novo.jpg': o nome antigo '" + d +
                                     "/velho.jpg' está ocupado por outro arquivo");
  EXPECT_EQ(ler(d + "/velho.jpg"), "intruso");
  EXPECT_EQ(ler(d + "/novo.jpg"), "renomeado");
  EXPECT_EQ(ler(d + "/seguinte.jpg"), "era novo");
  // Put back although it is recorded after the blocked pairs: a failure holds up the files that
  // depend on it, not unrelated plain renames.
  EXPECT_EQ(ler(d + "/P.jpg"), "era P");
  EXPECT_EQ(ler(d + "/X.jpg"), "era Y");
  EXPECT_EQ(ler(d + "/Y.jpg"), "era X");
  EXPECT_TRUE(temporarios(d).isEmpty());

  // Once the foreign file is out of the way, the kept journal can be undone again. P, put back
  // by the first try, counts as done: it is not missing.
  ASSERT_TRUE(QFile::rename(d + "/velho.jpg", d + "/intruso_guardado.jpg"));
  // The same step is given again unchanged. The rest of the chain and the exchange now go back,
  // and P is recognised as done by its old name existing and its new one being gone.
  r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(r.ok) << s(r.erro.value_or(""));
  EXPECT_EQ(r.faltando.value_or(QStringList{"?"}), QStringList{});
  EXPECT_EQ(ler(d + "/velho.jpg"), "renomeado");
  EXPECT_EQ(ler(d + "/novo.jpg"), "era novo");
  EXPECT_EQ(ler(d + "/X.jpg"), "era X");
  EXPECT_EQ(ler(d + "/Y.jpg"), "era Y");
}

TEST(modulo_revert, renomear_de_novo_apos_desfazer_interrompido_conta_a_cadeia_como_feita) {
  const QString d = ambiente_teste::nova_pasta("de_novo");
  // The run renamed A to B and B to C; a first undo put both back and then failed on V.
  escrever(d + "/A.jpg", "foto A");
  escrever(d + "/B.jpg", "foto B");
  escrever(d + "/N.jpg", "foto V");
  const auto r = modulo_revert::desfazer_ultima_execucao(
      {passo_renomear({{d + "/A.jpg", d + "/B.jpg"}, {d + "/B.jpg", d + "/C.jpg"}, {d + "/V.jpg", d + "/N.jpg"}})});
  EXPECT_TRUE(r.ok) << s(r.erro.value_or(""));
  // C.jpg is gone while A.jpg and B.jpg both exist, so both pairs are in their old places. Looking
  // at the first pair alone, B.jpg would seem to be still waiting and A.jpg to be taken.
  EXPECT_EQ(r.faltando.value_or(QStringList{"?"}), QStringList{}) << "the chain went back before: done, not missing";
  EXPECT_EQ(ler(d + "/A.jpg"), "foto A");
  EXPECT_EQ(ler(d + "/B.jpg"), "foto B");
  EXPECT_EQ(ler(d + "/V.jpg"), "foto V");
}

TEST(modulo_revert, repetir_apos_falha_conta_os_ja_devolvidos_como_feitos) {
  const QString d = ambiente_teste::nova_pasta("repetir");
  // Three plain renames and one whose old name a foreign file took after the run.
  for (const char* n : {"1", "2", "3", "4"}) escrever(d + "/novo" + n + ".jpg", QByteArray("foto ") + n);
  escrever(d + "/velho4.jpg", "intruso");
  const PassoRevert passo = passo_renomear({{d + "/velho1.jpg", d + "/novo1.jpg"},
                                           {d + "/velho2.jpg", d + "/novo2.jpg"},
                                           {d + "/velho3.jpg", d + "/novo3.jpg"},
                                           {d + "/velho4.jpg", d + "/novo4.jpg"}});
  auto r = modulo_revert::desfazer_ultima_execucao({passo});
  // Fatal on purpose: the retry below means nothing unless the first undo failed at velho4.jpg.
  ASSERT_FALSE(r.ok);
  for (const char* n : {"1", "2", "3"}) EXPECT_EQ(ler(d + "/velho" + n + ".jpg"), QByteArray("foto ") + n);

  ASSERT_TRUE(QFile::remove(d + "/velho4.jpg"));
  // For 1 to 3 the new name is gone and the old one is there, so they count as done. Only
  // novo4.jpg still has to move, now that its old name is free.
  r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(r.ok) << s(r.erro.value_or(""));
  EXPECT_EQ(r.faltando.value_or(QStringList{"?"}), QStringList{});
  EXPECT_EQ(ler(d + "/velho4.jpg"), "foto 4");

  // A file really gone still counts as missing, also inside a chain whose other file goes back:
  // the run renamed A to B and B to C, and the user deleted C.
  const QString e = ambiente_teste::nova_pasta("repetir_cadeia");
  escrever(e + "/B.jpg", "foto A");
  r = modulo_revert::desfazer_ultima_execucao({passo_renomear({{e + "/A.jpg", e + "/B.jpg"}, {e + "/B.jpg", e + "/C.jpg"}})});
  EXPECT_TRUE(r.ok) << s(r.erro.value_or(""));
  // Unlike the chain already put back, A.jpg did not exist here, so B.jpg still held A's picture
  // and had to move. That leaves no file for the second pair, and C.jpg is truly missing.
  EXPECT_EQ(r.faltando.value_or(QStringList{}), QStringList{e + "/C.jpg"});
  EXPECT_EQ(ler(e + "/A.jpg"), "foto A");
  EXPECT_FALSE(QFileInfo::exists(e + "/B.jpg"));
}

TEST(modulo_revert, renomear_com_falha_para_com_mensagem) {
  const QString d = ambiente_teste::nova_pasta("falha");
  escrever(d + "/novo.jpg", "n");
  escrever(d + "/outro_novo.jpg", "o");
  // The old name's folder is gone, so the rename back fails.
  const auto r = modulo_revert::desfazer_ultima_execucao({passo_renomear({{d + "/outro.jpg", d + "/outro_novo.jpg"}}),
                                                          passo_renomear({{d + "/sumiu/velho.jpg", d + "/novo.jpg"}})});
  EXPECT_FALSE(r.ok);
  // value_or keeps an absent error from being dereferenced in the comparison, so the check fails
  // cleanly in that case.
  EXPECT_TRUE(r.erro.value_or("").startsWith("Erro ao reverter renomear '" + d + "/novo.jpg': ")) << s(*r.erro);
  EXPECT_GT(r.erro->size(), ("Erro ao reverter renomear '" + d + "/novo.jpg': ").size()) << "the reason follows";
  // After a failure the list is absent, not empty, so a caller has to test for it before reading.
  EXPECT_FALSE(r.faltando.has_value());
  EXPECT_EQ(ler(d + "/novo.jpg"), "n");
  EXPECT_EQ(ler(d + "/outro_novo.jpg"), "o") << "an older step is not touched after a failure";
}

// ---------------------------------------------------------------------------------------------
// Undo of duplicate moves

TEST(modulo_revert, duplicadas_acha_as_copias_numeradas_no_refugo) {
  const QString d = ambiente_teste::nova_pasta("dup_num");
  const QString refugo = d + "/Refugo";
  // Two same-named copies of one run got counters 99 and 100 (listed by name, "(100)" comes
  // first); a third copy got a time-stamped name. Names outside the free-name rule stay put.
  escrever(refugo + "/IMG_0001 (100).JPG", "copia de b");
  escrever(refugo + "/IMG_0001 (99).JPG", "copia de a");
  escrever(refugo + "/IMG_0001 (xx).JPG", "nao e da regra");
  escrever(refugo + "/IMG_0002_1700000000.JPG", "copia 2");
  escrever(refugo + "/IMG_0002 copia.JPG", "nao e da regra");
  // Folder a exists beforehand, while b and c do not. The undo has to create those two before
  // moving the copies back.
  QDir().mkpath(d + "/a");
  // Former paths are matched to copies in list order, and counters are compared as numbers:
  // a/IMG_0001.JPG gets 99 and b/IMG_0001.JPG gets 100. Sorting by name would swap the two
  // contents.
  const PassoRevert passo{{"tipo", "duplicadas"},
                          {"refugo_caminhos",
                           {s(d + "/a/IMG_0001.JPG"), s(d + "/b/IMG_0001.JPG"), s(d + "/c/IMG_0002.JPG"),
                            s(d + "/c/IMG_0003.JPG")}},
                          {"pasta_destino_refugo", s(refugo)}};
  const auto r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.faltando->isEmpty()) << "a former path without a match is passed over silently";
  EXPECT_EQ(ler(d + "/a/IMG_0001.JPG"), "copia de a");
  EXPECT_EQ(ler(d + "/b/IMG_0001.JPG"), "copia de b") << "folder of the former path created";
  EXPECT_EQ(ler(d + "/c/IMG_0002.JPG"), "copia 2");
  // "(xx)" is not a counter and " copia" is not a time stamp, so both files stay in the reject
  // folder although their names begin like the former ones.
  EXPECT_EQ(QDir(refugo).entryList(QDir::Files), (QStringList{"IMG_0001 (xx).JPG", "IMG_0002 copia.JPG"}));
}

TEST(modulo_revert, duplicadas_mesmo_nome_duas_vezes_traz_as_duas_copias) {
  const QString d = ambiente_teste::nova_pasta("dup_dois");
  const QString refugo = d + "/Refugo";
  escrever(refugo + "/IMG_0001.JPG", "primeira");
  escrever(refugo + "/IMG_0001 (01).JPG", "segunda");
  // Both former paths end in the same file name. The copy without a counter goes to the first and
  // "(01)" to the second, and a copy once matched is not offered again.
  const PassoRevert passo{{"tipo", "duplicadas"},
                          {"refugo_caminhos", {s(d + "/x/IMG_0001.JPG"), s(d + "/y/IMG_0001.JPG")}},
                          {"pasta_destino_refugo", s(refugo)}};
  const auto r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(ler(d + "/x/IMG_0001.JPG"), "primeira");
  EXPECT_EQ(ler(d + "/y/IMG_0001.JPG"), "segunda");
}

TEST(modulo_revert, duplicadas_com_pares_exatos) {
  const QString d = ambiente_teste::nova_pasta("dup_pares");
  const QString refugo = d + "/Refugo";
  escrever(refugo + "/foto (03).jpg", "copia");
  escrever(refugo + "/outra.jpg", "outra");
  escrever(d + "/ocupada.jpg", "nova no lugar");
  // Four pairs, four outcomes: put back under a new folder, held back by an occupied origin,
  // reported as missing, and skipped because the origin is empty. The last one appears neither in
  // faltando nor in the log.
  const PassoRevert passo{
      {"tipo", "duplicadas"},
      // The exact pairs win over the former paths.
      {"refugo_caminhos", {s(d + "/foto.jpg")}},
      {"pasta_destino_refugo", s(refugo)},
      {"refugo_origem_destino",
       {par("origem", d + "/sub/foto.jpg", "destino", refugo + "/foto (03).jpg"),
        par("origem", d + "/ocupada.jpg", "destino", refugo + "/outra.jpg"),
        par("origem", d + "/perdida.jpg", "destino", refugo + "/apagada.jpg"), par("origem", "", "destino", "x")}}};
  CapturaLog log;
  const auto r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.faltando.value_or(QStringList{}), QStringList{refugo + "/apagada.jpg"});
  EXPECT_EQ(ler(d + "/sub/foto.jpg"), "copia");
  // The path from refugo_caminhos was not used. The exact pair sent the copy to sub/foto.jpg
  // instead.
  EXPECT_FALSE(QFileInfo::exists(d + "/foto.jpg"));
  // A file now standing at the old path is not replaced: the copy stays in the reject folder, one
  // warning is logged, and the step still ends as ok.
  EXPECT_EQ(ler(d + "/ocupada.jpg"), "nova no lugar");
  EXPECT_EQ(ler(refugo + "/outra.jpg"), "outra");
  EXPECT_EQ(log.contar("WARNING", "Arquivo de origem já existe ao reverter duplicadas: "), 1);
}

TEST(modulo_revert, duplicadas_sem_pasta_de_refugo_nao_faz_nada) {
  const QString d = ambiente_teste::nova_pasta("dup_sem");
  // The first step has no reject folder recorded and the second names one that does not exist. In
  // both there is nowhere to look, so the former path is not reported as missing.
  for (const PassoRevert& passo : {
           PassoRevert{{"tipo", "duplicadas"}, {"refugo_caminhos", {s(d + "/a.jpg")}}},
           PassoRevert{{"tipo", "duplicadas"},
                       {"refugo_caminhos", {s(d + "/a.jpg")}},
                       {"pasta_destino_refugo", s(d + "/nao_existe")}},
       }) {
    const auto r = modulo_revert::desfazer_ultima_execucao({passo});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.faltando->isEmpty());
  }
}

TEST(modulo_revert, duplicadas_pasta_de_origem_impossivel_da_erro) {
  const QString d = ambiente_teste::nova_pasta("dup_erro");
  escrever(d + "/Refugo/a.jpg", "a");
  // A regular file with the folder's name keeps the folder from being created, so the move fails
  // for a reason other than a missing or occupied file.
  escrever(d + "/arquivo", "um arquivo onde deveria haver uma pasta");
  const PassoRevert passo{{"tipo", "duplicadas"},
                          {"refugo_origem_destino", {par("origem", d + "/arquivo/a.jpg", "destino", d + "/Refugo/a.jpg")}}};
  const auto r = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.erro.value_or("").startsWith("Erro ao reverter duplicadas '" + d + "/Refugo/a.jpg': ")) << s(*r.erro);
  // The copy must still be where it was, so the failed undo has lost nothing.
  EXPECT_EQ(ler(d + "/Refugo/a.jpg"), "a");
}

// ---------------------------------------------------------------------------------------------
// Undo of conversions

TEST(modulo_revert, conversao_restaura_originais_e_apaga_jpegs) {
  // Ties the fate of the JPEG to the original. When the original is in place or comes back, the
  // JPEG is deleted; when the original is gone from the reject folder, the JPEG is the last copy
  // of the picture and stays.
  struct Caso {
    const char* nome;
    bool original_no_refugo;  // the source was moved into the reject folder by the run
    bool usuario_apagou;      // ...and the user deleted it there before the undo
    bool jpeg_fica;
    bool faltando;
  } casos[] = {
      {"original_no_lugar", false, false, false, false},
      {"original_volta_do_refugo", true, false, false, false},
      {"original_apagado_do_refugo", true, true, true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString d = ambiente_teste::nova_pasta(c.nome);
    const QString fonte = d + "/foto.heic", jpeg = d + "/foto.jpg", no_refugo = d + "/Refugo/foto (01).heic";
    escrever(jpeg, "jpeg");
    if (c.original_no_refugo && !c.usuario_apagou) escrever(no_refugo, "heic");
    if (!c.original_no_refugo) escrever(fonte, "heic");
    // The second pair names a JPEG that is already gone. It must not add to faltando or to the
    // warnings, which the exact counts below confirm.
    PassoRevert passo{{"tipo", "conversao"},
                      {"convertidos_caminhos", {par("antigo", fonte, "novo", jpeg),
                                                par("antigo", fonte, "novo", d + "/ja_apagado.jpg")}},
                      {"originais_movidos_refugo", ordered_json::array()},
                      {"deletar_originais", c.original_no_refugo}};
    if (c.original_no_refugo) passo["originais_movidos_refugo"].push_back(par("origem", fonte, "destino", no_refugo));
    CapturaLog log;
    const auto r = modulo_revert::desfazer_ultima_execucao({passo});
    EXPECT_TRUE(r.ok);
    // The missing file is reported by its path in the reject folder, where it was expected, not by
    // its original path.
    EXPECT_EQ(r.faltando.value_or(QStringList{}), c.faltando ? QStringList{no_refugo} : QStringList{});
    EXPECT_EQ(QFileInfo::exists(jpeg), c.jpeg_fica);
    EXPECT_EQ(ler(fonte), c.usuario_apagou ? "<ausente>" : "heic");
    // The one warning belongs to the JPEG that is kept; the two successful rows log none.
    EXPECT_EQ(log.contar("WARNING"), c.jpeg_fica ? 1 : 0);
  }
}

TEST(modulo_revert, conversao_original_ocupado_fica_no_refugo) {
  const QString d = ambiente_teste::nova_pasta("conv_ocupado");
  escrever(d + "/foto.png", "nova foto com o mesmo nome");
  escrever(d + "/Refugo/foto.png", "original");
  escrever(d + "/foto.jpg", "jpeg");
  // The origin foto.png has been taken by a new picture since the run, so the original cannot
  // return without replacing it.
  const PassoRevert passo{{"tipo", "conversao"},
                          {"convertidos_caminhos", {par("antigo", d + "/foto.png", "novo", d + "/foto.jpg")}},
                          {"originais_movidos_refugo", {par("origem", d + "/foto.png", "destino", d + "/Refugo/foto.png")}},
                          {"deletar_originais", true}};
  CapturaLog log;
  EXPECT_TRUE(modulo_revert::desfazer_ultima_execucao({passo}).ok);
  // Both pictures survive: the original stays in the reject folder and the newcomer keeps the
  // name. The step reports ok, and the conflict is told by the warning alone.
  EXPECT_EQ(ler(d + "/Refugo/foto.png"), "original");
  EXPECT_EQ(ler(d + "/foto.png"), "nova foto com o mesmo nome");
  EXPECT_EQ(log.contar("WARNING", "Arquivo de origem já existe ao reverter conversão: "), 1);
}

TEST(modulo_revert, passos_em_ordem_inversa_juntam_faltando) {
  const QString d = ambiente_teste::nova_pasta("ordem");
  escrever(d + "/Refugo/a.jpg", "a");
  // The older step renamed b_velho.jpg to a.jpg, which the newer step then moved away.
  const PassoRevert antigo = passo_renomear({{d + "/b_velho.jpg", d + "/a.jpg"}, {d + "/q.jpg", d + "/z1.jpg"}});
  const PassoRevert recente{{"tipo", "duplicadas"},
                            {"refugo_origem_destino", {par("origem", d + "/a.jpg", "destino", d + "/Refugo/a.jpg"),
                                                       par("origem", d + "/w.jpg", "destino", d + "/Refugo/z2.jpg")}}};
  // The newer step runs first and brings Refugo/a.jpg back to a.jpg, and only then can the older
  // one rename it to b_velho.jpg. In the opposite order a.jpg would be missing.
  const auto r = modulo_revert::desfazer_ultima_execucao({antigo, recente});
  EXPECT_TRUE(r.ok);
  // Missing files from all steps are joined in the order the steps are undone: z2.jpg from the
  // newer step comes before z1.jpg from the older one.
  EXPECT_EQ(r.faltando.value_or(QStringList{}), (QStringList{d + "/Refugo/z2.jpg", d + "/z1.jpg"}));
  EXPECT_EQ(ler(d + "/b_velho.jpg"), "a");
}
