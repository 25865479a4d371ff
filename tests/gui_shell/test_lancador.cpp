// The launcher: worker-start test, icon candidates, quit-time clean-up of the private caches, and,
// run as child processes, the exit statuses of the start paths and the native crash reports.
#include "apoio_shell.h"
#include "support/captura_log.h"
#include "support/ambiente_teste.h"

#include "gui/icone_app.h"
#include "gui/lancador.h"
#include "platform/plataforma.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Only argv[1] decides. The marker in third place does not count, nor does a similar-looking
// option, and extra arguments after a marker in second place change nothing.
TEST(lancador, processo_trabalhador_reconhecido_so_pelo_primeiro_argumento) {
  const struct {
    std::vector<const char*> args;
    bool trabalhador;
  } casos[] = {
      {{"QueltoApp"}, false},
      {{"QueltoApp", lancador::ARG_TRABALHADOR}, true},
      {{"QueltoApp", lancador::ARG_TRABALHADOR, "extra"}, true},
      {{"QueltoApp", "QueltoApp", lancador::ARG_TRABALHADOR}, false},  // a restart's vector
      {{"QueltoApp", "--quelto-trabalhador"}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args.size());
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // Mirrors what main receives: a null pointer closes the array and is not included in the count
    // passed below.
    argv.push_back(nullptr);
    EXPECT_EQ(lancador::e_processo_trabalhador(static_cast<int>(c.args.size()), argv.data()), c.trabalhador);
  }
}

// PNG is lossless and the image is one opaque colour, so a pixel read back later can be compared
// exactly.
QString gravar_png(const QString& caminho, QRgb cor) {
  QImage img(16, 16, QImage::Format_RGB32);
  img.fill(cor);
  EXPECT_TRUE(img.save(caminho, "PNG"));
  return caminho;
}

TEST(icone_app, primeiro_candidato_que_carrega_vence) {
  struct Caso {
    const char* nome;
    std::function<void(const QString&)> montar;
    // The marker cannot clash with a real colour: qRgb sets alpha to 255, so even black is
    // 0xff000000.
    QRgb cor;  // 0: no icon
  };
  const Caso casos[] = {
      {"nenhum arquivo", [](const QString&) {}, 0},
      {"so LOGO.png", [](const QString& p) { gravar_png(p + "/LOGO.png", qRgb(0, 0, 255)); }, qRgb(0, 0, 255)},
      {"ico ilegivel cai para o segundo",
       [](const QString& p) {
         // A failed ASSERT returns from this lambda only, not from the test, and it compiles only
         // because the lambda returns void.
         QFile f(p + "/quelto_icon.ico");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // The file exists but holds no image, so existence alone must not make it win. With red
         // second and blue third, a red icon shows that the search moved on by exactly one
         // candidate. The file is flushed when f goes out of scope, before the search starts.
         f.write("lixo");
         gravar_png(p + "/LOGO_NURA_SF_Tiny.png", qRgb(255, 0, 0));
         gravar_png(p + "/LOGO.png", qRgb(0, 0, 255));
       },
       qRgb(255, 0, 0)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A folder for each row, so that pictures from an earlier row cannot become candidates.
    const QString pasta = ambiente_teste::nova_pasta(QStringLiteral("icones"));
    c.montar(pasta);
    const QIcon icone = icone_app::primeiro_icone(pasta);
    if (c.cor == 0) {
      EXPECT_TRUE(icone.isNull());
    } else {
      ASSERT_FALSE(icone.isNull());
      EXPECT_EQ(icone.pixmap(QSize(16, 16)).toImage().pixel(8, 8), c.cor);
    }
  }
}

TEST(lancador, sem_icone_registra_o_aviso) {
  // The program root of the tests (the source tree) holds no icon files.
  CapturaLog log;
  EXPECT_TRUE(lancador::carregar_icone_app().isNull());
  EXPECT_EQ(log.contar("WARNING", "Nenhum ícone válido encontrado em assets."), 1);
}

// The one-byte file is no real picture; it is there so that the clean-up has to remove a folder
// that is not empty. EXPECT is used because ASSERT cannot return from a function that gives back a
// value.
QString cache_com_arquivo(const char* nome) {
  const QString pasta = plataforma::pasta_cache_privada(QString::fromLatin1(nome));
  EXPECT_FALSE(pasta.isEmpty());
  QFile f(pasta + QStringLiteral("/a.png"));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  return pasta;
}

TEST(lancador, limpeza_ao_sair_remove_os_caches_e_nao_segue_links) {
  const QString miniaturas = cache_com_arquivo(lancador::CACHE_MINIATURAS);
  const QString rostos = cache_com_arquivo(lancador::CACHE_FRAGMENTOS_FACIAIS);
  // A link inside a cache points at a folder that must survive.
  const QString alheia = ambiente_teste::nova_pasta(QStringLiteral("alheia"));
  gravar_png(alheia + "/foto.png", qRgb(1, 2, 3));
  // Removing the cache must delete this link itself and leave its target alone; the photo checked
  // below would vanish if the removal went through it.
  ASSERT_TRUE(QFile::link(alheia, miniaturas + "/link"));

  CapturaLog log;
  lancador::limpar_caches_ao_sair();
  EXPECT_FALSE(QFileInfo::exists(miniaturas));
  EXPECT_FALSE(QFileInfo::exists(rostos));
  EXPECT_TRUE(QFileInfo::exists(alheia + "/foto.png"));
  EXPECT_EQ(log.contar("INFO", "Cache de miniaturas removido."), 1);
  EXPECT_EQ(log.contar("INFO", "Cache de fragmentos faciais removido."), 1);

  // Nothing there: nothing removed, nothing logged.
  log.limpar();
  // The clean-up can run again after its work is done: missing folders are neither an error nor
  // worth a log line.
  lancador::limpar_caches_ao_sair();
  EXPECT_EQ(log.contar("INFO", "Cache"), 0);
}

TEST(lancador, cache_que_e_link_de_outro_nao_e_apagado) {
  const QString alheia = ambiente_teste::nova_pasta(QStringLiteral("plantada"));
  gravar_png(alheia + "/foto.png", qRgb(1, 2, 3));
  // The path is put together by hand, from temp folder, cache name and user id, because asking
  // pasta_cache_privada for it would create the real folder where the link has to go.
  const QString nome_cache = QDir::tempPath() + "/" + lancador::CACHE_MINIATURAS + "-" + QString::number(::getuid());
  // The name must be free, since QFile::link does not replace what is there. This call deals with
  // a folder, the next one with a file or link.
  QDir(nome_cache).removeRecursively();
  QFile::remove(nome_cache);
  ASSERT_TRUE(QFile::link(alheia, nome_cache));
  lancador::limpar_caches_ao_sair();
  EXPECT_TRUE(QFileInfo::exists(alheia + "/foto.png"));
  // Frees the name again, so later tests can get a real cache folder there.
  QFile::remove(nome_cache);
}

// ---------------------------------------------------------------- child processes

struct Saida {
  // Says how to read codigo: an exit status after NormalExit, the signal number after CrashExit.
  QProcess::ExitStatus tipo;
  int codigo;
  // Counted from just before the start, so it includes the time the process takes to come up.
  qint64 ms;
  QString log;
};

// Runs one child to its end and collects its result. APPDATA gives it a log location of its own,
// and the offscreen platform removes the need for a display. The rest of the environment is
// inherited, temp folder included, so the child works on the same private caches that
// cache_com_arquivo fills in the parent.
Saida rodar(const QString& programa, const QStringList& args, const QString& appdata) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("APPDATA"), appdata);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer t;
  t.start();
  p.start(programa, args);
  EXPECT_TRUE(p.waitForStarted(10000)) << programa.toStdString();
  // A timeout fails the test but does not stop it; the QProcess destructor then kills the child,
  // so none is left running.
  EXPECT_TRUE(p.waitForFinished(30000));
  Saida s{p.exitStatus(), p.exitCode(), t.elapsed(), {}};
  QFile f(appdata + QStringLiteral("/QueltoApp/logs/quelto.log"));
  // Read after the child has ended. With no log file s.log stays empty, which the worker-mode test
  // relies on.
  if (f.open(QIODevice::ReadOnly)) s.log = QString::fromUtf8(f.readAll());
  return s;
}

QString programa_teste() { return QCoreApplication::applicationDirPath() + QStringLiteral("/quelto_teste_lancador"); }

// The scenario name serves twice, as the child's only argument and as the name of its data folder.
Saida rodar_cenario(const char* cenario) {
  return rodar(programa_teste(), {QString::fromLatin1(cenario)}, ambiente_teste::nova_pasta(cenario));
}

TEST(lancador_processo, falha_do_carregador_termina_com_1_depois_de_3s_sem_limpar) {
  const QString cache = cache_com_arquivo(lancador::CACHE_MINIATURAS);
  const Saida s = rodar_cenario("falha_carregador");
  EXPECT_EQ(s.tipo, QProcess::NormalExit);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_GE(s.ms, 3000);
  EXPECT_TRUE(s.log.contains("Erro ao carregar módulo principal: módulo principal ausente"));
  EXPECT_TRUE(s.log.contains("FALHA CRÍTICA: Módulo principal não foi carregado. Encerrando aplicação."));
  // This exit path skips the clean-up, so the parent's file must still be there, and the test then
  // removes the folder itself.
  EXPECT_TRUE(QFileInfo::exists(cache + "/a.png"));
  QDir(cache).removeRecursively();
}

TEST(lancador_processo, falha_ao_construir_a_janela_termina_com_1_depois_de_5s) {
  const Saida s = rodar_cenario("falha_iniciar_app");
  EXPECT_EQ(s.codigo, 1);
  // A lower bound only: the child has to stay up for the pause before it exits with 1.
  EXPECT_GE(s.ms, 5000);
  EXPECT_TRUE(s.log.contains("FALHA CRÍTICA em iniciar_app(): janela impossível"));
}

TEST(lancador_processo, fechar_a_janela_termina_com_0_e_limpa_os_caches) {
  // Filled by the parent before the child starts; their disappearance is therefore the child's
  // doing.
  const QString miniaturas = cache_com_arquivo(lancador::CACHE_MINIATURAS);
  const QString rostos = cache_com_arquivo(lancador::CACHE_FRAGMENTOS_FACIAIS);
  const Saida s = rodar_cenario("sucesso");
  EXPECT_EQ(s.tipo, QProcess::NormalExit);
  EXPECT_EQ(s.codigo, 0);
  EXPECT_TRUE(s.log.contains("QUELTO APP - Launcher iniciado"));
  EXPECT_TRUE(s.log.contains("Iniciando loop de eventos do QApplication"));
  EXPECT_TRUE(s.log.contains("Cache de miniaturas removido."));
  EXPECT_TRUE(s.log.contains("Cache de fragmentos faciais removido."));
  EXPECT_FALSE(QFileInfo::exists(miniaturas));
  EXPECT_FALSE(QFileInfo::exists(rostos));
}

TEST(lancador_processo, saida_espera_os_workers_soltos) {
  const Saida s = rodar_cenario("worker_solto_na_saida");
  EXPECT_EQ(s.codigo, 0);
  EXPECT_TRUE(s.log.contains("Cache de miniaturas removido."));
  // The worker's own last line is in the log, so the process did not end before the worker had
  // finished.
  EXPECT_TRUE(s.log.contains("worker solto terminou"));
}

TEST(lancador_processo, verificacao_solta_ao_fechar_sobrevive_ao_fim_do_programa) {
  // The check's components must outlive the registry's record, destroyed at exit (status 3).
  const Saida s = rodar_cenario("verificacao_solta_na_saida");
  EXPECT_EQ(s.tipo, QProcess::NormalExit);
  EXPECT_EQ(s.codigo, 0);
  // Confirms that the scenario really took the path where the check is let go; a check that ended
  // in time would pass the two assertions above without testing anything.
  EXPECT_TRUE(s.log.contains("Thread de verificação Apple não finalizou no tempo; forçando término."));
}

TEST(lancador_processo, queltoapp_em_modo_trabalhador_nao_abre_janela) {
  const QString bin = qEnvironmentVariable("QUELTO_BIN_DIR");
  // The real program may not be at hand, so without the variable the test is skipped, not failed.
  if (bin.isEmpty()) GTEST_SKIP() << "QUELTO_BIN_DIR not set (skipped)";
  const Saida s = rodar(bin + QStringLiteral("/QueltoApp"), {QString::fromLatin1(lancador::ARG_TRABALHADOR)},
                        ambiente_teste::nova_pasta(QStringLiteral("trabalhador")));
  // Without its parent's arguments the worker ends at once; a worker never writes quelto.log.
  EXPECT_EQ(s.codigo, 1);
  EXPECT_LT(s.ms, 10000);
  EXPECT_TRUE(s.log.isEmpty());
}

// Each scenario crashes in a child, because the signal ends the whole process. An exception that
// escapes a thread ends in std::terminate and abort, so its row expects both the exception text
// and SIGABRT.
TEST(relatorio_falhas, falha_nativa_grava_a_pilha_no_log) {
  struct Caso {
    const char* cenario;
    int sinal;
    std::vector<const char*> trechos;
  };
  // The cut-off "(quelto_teste_la" is intended: Linux keeps 15 characters of a thread name, and
  // the first 15 of quelto_teste_lancador are quelto_teste_la.
  const Caso casos[] = {
      {"segv", SIGSEGV, {"FALHA FATAL: SIGSEGV", "endereço 0x0", "Pilha (chamada mais recente primeiro):",
                         "quelto_teste_lancador", "Fim do relatório de falha."}},
      {"abort_em_thread", SIGABRT, {"FALHA FATAL: SIGABRT", "(leitor_fotos)", "abort", "Outras threads do processo",
                                    "(quelto_teste_la"}},
      {"excecao_em_thread", SIGABRT,
       {"EXCEÇÃO NÃO CAPTURADA (thread 'contadores'):", "servidor respondeu lixo", "FALHA FATAL: SIGABRT"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.cenario);
    const Saida s = rodar_cenario(c.cenario);
    // Writing the report must not swallow the crash: the process still dies from the same signal
    // and does not exit with a status of its own.
    EXPECT_EQ(s.tipo, QProcess::CrashExit);
    EXPECT_EQ(s.codigo, c.sinal);
    for (const char* trecho : c.trechos) EXPECT_TRUE(s.log.contains(QString::fromUtf8(trecho))) << trecho << "\n" << s.log.toStdString();
  }
}

}  // namespace
