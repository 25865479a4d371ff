/*
 * Exercises the rules for names, moves, whole-file writes, the private cache folder, presence keys
 * and the trash on real files. criar prepares files and ler reads them back. Since ler gives the
 * same empty result for a missing file as for an empty one, tests ask QFileInfo::exists where
 * absence matters. Modes, times and devices are read or set through POSIX calls, so the
 * expectations hold for Unix systems.
 */
#include "platform/plataforma.h"
#include "utils/utils.h"

#include "support/ambiente_teste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The file is closed when f goes out of scope, so its content can be read as soon as this returns.
// A failed ASSERT leaves only this helper; the calling test goes on, already marked as failed.
void criar(const QString& caminho, const QByteArray& conteudo = "x") {
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(conteudo);
}

QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The number goes before the last dot, so album.part1.jpg keeps "part1" in its base, and a name
// whose only dot comes first, like .profile, has no extension. The names with % signs guard
// against building the result with chained QString::arg calls, which would take a %1 inside the
// name for a place to fill.
TEST(NomeUnico, regra_de_nomes_livres) {
  struct Caso {
    QStringList existentes;
    QString nome;
    QString esperado;
  } casos[] = {
      {{}, "IMG_0001.JPG", "IMG_0001.JPG"},
      {{"IMG_0001.JPG", "IMG_0001 (01).JPG"}, "IMG_0001.JPG", "IMG_0001 (02).JPG"},
      {{"notes"}, "notes", "notes (01)"},
      {{".profile"}, ".profile", ".profile (01)"},
      {{"album.part1.jpg"}, "album.part1.jpg", "album.part1 (01).jpg"},
      {{"foto%1.jpg"}, "foto%1.jpg", "foto%1 (01).jpg"},
      {{"Praia%2C%20Rio.jpg"}, "Praia%2C%20Rio.jpg", "Praia%2C%20Rio (01).jpg"},
      {{"%3.%2"}, "%3.%2", "%3 (01).%2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome.toStdString() + " -> " + c.esperado.toStdString());
    const QString pasta = ambiente_teste::nova_pasta("nomes");
    for (const auto& e : c.existentes) criar(pasta + "/" + e);
    EXPECT_EQ(utils::gerar_nome_unico_padrao(pasta, c.nome), c.esperado);
  }
}

TEST(NomeUnico, pasta_com_o_nome_conta_como_ocupada_e_contador_passa_de_99) {
  const QString pasta = ambiente_teste::nova_pasta("nomes");
  QDir().mkpath(pasta + "/IMG_0001.JPG");
  EXPECT_EQ(utils::gerar_nome_unico_padrao(pasta, "IMG_0001.JPG"), "IMG_0001 (01).JPG");
  // The width of 2 pads 1 to "01", so these are the very names the function tries. With all 99
  // taken the next one is (100): two digits are a minimum, not a limit.
  for (int i = 1; i <= 99; ++i) criar(pasta + QStringLiteral("/IMG_0001 (%1).JPG").arg(i, 2, 10, QLatin1Char('0')));
  EXPECT_EQ(utils::gerar_nome_unico_padrao(pasta, "IMG_0001.JPG"), "IMG_0001 (100).JPG");
}

// A refusal must leave both files as they were and explain itself in erro. The later call shows
// that the error argument may be left out.
TEST(RenomearSemSubstituir, recusa_destino_existente_e_nada_se_perde) {
  const QString pasta = ambiente_teste::nova_pasta("renomear");
  criar(pasta + "/a.jpg", "A");
  criar(pasta + "/b.jpg", "B");
  QString erro;
  EXPECT_FALSE(plataforma::renomear_sem_substituir(pasta + "/a.jpg", pasta + "/b.jpg", &erro));
  EXPECT_FALSE(erro.isEmpty());
  EXPECT_EQ(ler(pasta + "/a.jpg"), "A");
  EXPECT_EQ(ler(pasta + "/b.jpg"), "B");
  EXPECT_TRUE(plataforma::renomear_sem_substituir(pasta + "/a.jpg", pasta + "/c.jpg"));
  EXPECT_EQ(ler(pasta + "/c.jpg"), "A");
  EXPECT_FALSE(QFileInfo::exists(pasta + "/a.jpg"));
}

TEST(MoverSemSubstituir, copia_mantem_conteudo_e_data_e_nunca_substitui) {
  const QString pasta = ambiente_teste::nova_pasta("mover");
  criar(pasta + "/origem.jpg", QByteArray(300000, 'z'));
  // Access and modification time both get a date far in the past, so a copy that received the
  // current time can't match by chance.
  struct timespec tempos[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, QFile::encodeName(pasta + "/origem.jpg").constData(), tempos, 0);
  criar(pasta + "/ocupado.jpg", "velho");

  // The third argument true keeps the source, which turns the move into a copy; the last call
  // leaves it out and the source disappears.
  EXPECT_FALSE(plataforma::mover_sem_substituir(pasta + "/origem.jpg", pasta + "/ocupado.jpg", true));
  EXPECT_EQ(ler(pasta + "/ocupado.jpg"), "velho");

  ASSERT_TRUE(plataforma::mover_sem_substituir(pasta + "/origem.jpg", pasta + "/copia.jpg", true));
  EXPECT_EQ(ler(pasta + "/copia.jpg").size(), 300000);
  EXPECT_EQ(QFileInfo(pasta + "/copia.jpg").lastModified().toSecsSinceEpoch(), 1000000000);
  EXPECT_TRUE(QFileInfo::exists(pasta + "/origem.jpg"));
  // No temporary file left behind.
  EXPECT_EQ(QDir(pasta).entryList({".qlt-*"}, QDir::Files | QDir::Hidden).size(), 0);

  ASSERT_TRUE(plataforma::mover_sem_substituir(pasta + "/origem.jpg", pasta + "/movido.jpg"));
  EXPECT_FALSE(QFileInfo::exists(pasta + "/origem.jpg"));
}

// A rename can't cross file systems, so here the move has to copy the content and then remove the
// source. Where both folders report the same st_dev that path wouldn't run, and the test is
// skipped.
TEST(MoverSemSubstituir, entre_dispositivos_copia_e_remove_a_origem) {
  // /dev/shm is a separate file system on most Linux machines.
  struct stat a {}, b {};
  const QString tmp = ambiente_teste::nova_pasta("dev");
  if (stat("/dev/shm", &b) != 0 || stat(QFile::encodeName(tmp).constData(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  // This folder is shared by the whole machine; the process id keeps two test runs from using the
  // same file.
  const QString origem = QStringLiteral("/dev/shm/quelto_teste_%1.jpg").arg(getpid());
  criar(origem, "conteudo");
  ASSERT_TRUE(plataforma::mover_sem_substituir(origem, tmp + "/destino.jpg"));
  EXPECT_EQ(ler(tmp + "/destino.jpg"), "conteudo");
  EXPECT_FALSE(QFileInfo::exists(origem));
}

TEST(EscritaAtomica, substitui_inteiro_e_mantem_permissoes) {
  const QString pasta = ambiente_teste::nova_pasta("atomica");
  const QString arq = pasta + "/a.json";
  criar(arq, "antigo");
  // The new content arrives in another file that takes the target's place, so the old mode
  // survives only if it is carried over. 0600 is narrower than the usual mode of a new file, which
  // makes a loss visible.
  QFile::setPermissions(arq, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  ASSERT_TRUE(plataforma::escrever_arquivo_atomico(arq, "novo"));
  EXPECT_EQ(ler(arq), "novo");
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(arq).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(plataforma::escrever_arquivo_atomico(pasta + "/nao_existe/b.json", "x"));
}

// Putting a new file in place of the link itself would destroy the link and leave the real file
// old, so the write has to follow links to their end. Relative targets count from the link's own
// folder, and a link to a file that doesn't exist yet creates that file.
TEST(EscritaAtomica, por_link_simbolico_grava_o_alvo_e_mantem_o_link) {
  const QString pasta = ambiente_teste::nova_pasta("atomica_link");
  QDir().mkpath(pasta + "/dados");
  QDir().mkpath(pasta + "/links");
  criar(pasta + "/dados/real.json", "antigo");
  struct Caso {
    const char* nome;
    QString link, alvo_do_link, real;
  } casos[] = {
      {"relativo", pasta + "/links/a.json", "../dados/real.json", pasta + "/dados/real.json"},
      {"em_cadeia", pasta + "/links/b.json", pasta + "/links/a.json", pasta + "/dados/real.json"},
      {"pendente", pasta + "/links/c.json", "../dados/ainda_nao.json", pasta + "/dados/ainda_nao.json"},
  };
  // Order matters: the second link points to the first, which must exist by then. Each case writes
  // its own name, so content left by an earlier case can't pass for a new write.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ASSERT_TRUE(QFile::link(c.alvo_do_link, c.link));
    QString erro;
    ASSERT_TRUE(plataforma::escrever_arquivo_atomico(c.link, QByteArray("novo ") + c.nome, &erro)) << erro.toStdString();
    EXPECT_TRUE(QFileInfo(c.link).isSymLink());
    EXPECT_EQ(ler(c.real), QByteArray("novo ") + c.nome);
    EXPECT_EQ(ler(c.link), QByteArray("novo ") + c.nome);
  }
  // Hidden entries are listed as well, because temporary names begin with a dot: neither folder
  // may keep one.
  EXPECT_EQ(QDir(pasta + "/links").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
  EXPECT_EQ(QDir(pasta + "/dados").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"ainda_nao.json", "real.json"}));

  // Two links pointing at each other have no end to write to, so the call must fail instead of
  // following them for ever.
  ASSERT_TRUE(QFile::link(pasta + "/links/laco2.json", pasta + "/links/laco1.json"));
  ASSERT_TRUE(QFile::link(pasta + "/links/laco1.json", pasta + "/links/laco2.json"));
  EXPECT_FALSE(plataforma::escrever_arquivo_atomico(pasta + "/links/laco1.json", "x"));
  EXPECT_TRUE(QFileInfo(pasta + "/links/laco1.json").isSymLink());
}

TEST(EscritaAtomica, verificacao_antes_de_substituir) {
  const QString pasta = ambiente_teste::nova_pasta("atomica_verificar");
  const QString arq = pasta + "/a.json";
  criar(arq, "antigo");
  auto temporarios = [&] { return QDir(pasta).entryList({".qlt-*"}, QDir::Files | QDir::Hidden); };
  struct Caso {
    const char* nome;
    int resposta;  // 1 accepts, 0 refuses, -1 throws
  } casos[] = {{"recusa", 0}, {"lanca", -1}, {"aceita", 1}};
  // The accepting case comes last because it changes the file, while the two before it expect
  // "antigo" to be still there.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    int chamadas = 0;
    QByteArray visto_no_temporario, visto_no_destino;
    QString erro;
    // The callback has the last word before the replacement. Returning false or throwing both give
    // a false result, a text in erro, an unchanged target and no temporary file; the exception
    // doesn't reach the caller.
    const bool ok = plataforma::escrever_arquivo_atomico(arq, "novo", &erro, [&] {
      ++chamadas;
      // Called with the new content complete beside the untouched target.
      const QStringList t = temporarios();
      if (t.size() == 1) visto_no_temporario = ler(pasta + "/" + t[0]);
      visto_no_destino = ler(arq);
      if (c.resposta < 0) throw std::runtime_error("arquivo mudou");
      return c.resposta == 1;
    });
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(visto_no_temporario, "novo");
    EXPECT_EQ(visto_no_destino, "antigo");
    EXPECT_EQ(ok, c.resposta == 1);
    EXPECT_EQ(ler(arq), c.resposta == 1 ? "novo" : "antigo");
    EXPECT_TRUE(temporarios().isEmpty());
    if (c.resposta == 0) {
      EXPECT_TRUE(erro.contains("refused")) << erro.toStdString();
    } else if (c.resposta < 0) {
      EXPECT_TRUE(erro.contains("arquivo mudou")) << erro.toStdString();
    }
  }
}

TEST(CachePrivada, cria_0700_e_recusa_link) {
  const QString p = plataforma::pasta_cache_privada("quelto_teste_cache");
  ASSERT_FALSE(p.isEmpty());
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(p).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  QDir(p).removeRecursively();

  const QString alvo = ambiente_teste::nova_pasta("alvo");
  const QString nome = "quelto_teste_link";
  // Built the way the function builds its own path, from the name and the user id, so the link
  // stands exactly where the folder would be made. A leftover from an interrupted run is removed
  // first, since creating the link would fail on it.
  const QString link = QDir::tempPath() + "/" + nome + "-" + QString::number(getuid());
  QFile::remove(link);
  ASSERT_TRUE(QFile::link(alvo, link));
  EXPECT_TRUE(plataforma::pasta_cache_privada(nome).isEmpty());
  QFile::remove(link);
}

// These paths needn't exist: the key is worked out from the text, dropping "." and letting "a/.."
// cancel out.
TEST(ChavePresenca, absoluta_limpa_e_sensivel_a_caixa) {
  EXPECT_EQ(plataforma::chave_presenca("/fotos/./a/../b.jpg"), "/fotos/b.jpg");
  EXPECT_NE(plataforma::chave_presenca("/fotos/a.jpg"), plataforma::chave_presenca("/fotos/A.jpg"));
  EXPECT_TRUE(QDir::isAbsolutePath(plataforma::chave_presenca("rel/x.jpg")));
}

TEST(Lixeira, envia_com_pasta_de_dados_presente_ou_ausente) {
  for (bool presente : {true, false}) {
    SCOPED_TRACE(presente ? "data home present" : "data home absent");
    const QString home = ambiente_teste::nova_pasta("xdg") + "/dados";
    if (presente) QDir().mkpath(home);
    // The trash is looked up under this folder, which keeps the test out of the user's own. In the
    // second round it doesn't exist yet and has to be created on the way.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    const QString pasta = ambiente_teste::nova_pasta("lixo");
    const QString arq = pasta + "/foto com 'aspas' e ção.jpg";
    criar(arq, "lixo");
    EXPECT_TRUE(plataforma::enviar_para_lixeira(arq));
    EXPECT_FALSE(QFileInfo::exists(arq));
    EXPECT_TRUE(QFileInfo::exists(home + "/Trash/files/foto com 'aspas' e ção.jpg"));
    // A trash path that came out empty would leave files/ relative to the working directory, and
    // the photo would end up there.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/files/foto com 'aspas' e ção.jpg"));
  }
  EXPECT_FALSE(plataforma::enviar_para_lixeira(ambiente_teste::raiz() + "/nao_existe.jpg"));
}
