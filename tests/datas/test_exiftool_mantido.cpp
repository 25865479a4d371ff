// The kept-open ExifTool: one process serves many requests from many threads, each request gets
// its own answer and status, and a process that dies, hangs or is stopped gives way to a fresh one.
#include "support/apoio_midia.h"

#include "support/ambiente_teste.h"
#include "core/modulo_exiftool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace modulo_exiftool;

namespace {

// Tests that compare with ExifTool's own behaviour look for it at this fixed path and are skipped
// when it is not there.
bool tem_exiftool_real() { return QFileInfo::exists("/usr/bin/exiftool"); }

// Counts line ends, and a file that doesn't exist counts as 0. That lets a test poll the start
// count before the fake program has written anything.
int linhas(const QString& arquivo) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return int(f.readAll().count('\n'));
}

// Gives an empty string unless the answer is valid JSON with exactly one object, so a bad answer
// fails the caller's comparison instead of reading an element that isn't there.
QString nome_lido(const Execucao& exec) {
  const auto json = ler_json(exec.saida);
  if (!json || json->size() != 1) return {};
  return json_util::texto((*json)[0], "FileName");
}

// A stand-in ExifTool in a folder of its own, on PATH for the lifetime of the object.
struct Falso {
  QString pasta;
  QString base;
  // Optional so that PATH is changed in the constructor's body, once the folder and the script in
  // it exist.
  std::optional<apoio_midia::PathTemporario> path;
  explicit Falso(const QString& corpo) : pasta(ambiente_teste::nova_pasta("mantido")) {
    base = apoio_midia::criar_exiftool_falso(pasta, corpo);
    path.emplace(pasta);
  }
  // The fake program adds a line, holding its pid, to this file at each start, so the count tells
  // how many processes were launched, not how many requests were served.
  int inicios() const { return linhas(base + ".inicios"); }
  int fins() const { return linhas(base + ".fins"); }
};

}  // namespace

TEST(exiftool_mantido, um_processo_atende_pedidos_seguidos_cada_um_com_a_sua_resposta) {
  if (!tem_exiftool_real()) GTEST_SKIP() << "exiftool not installed";
  const QString pasta = ambiente_teste::nova_pasta("seguidos");
  QStringList arquivos;
  for (int i = 0; i < 6; ++i) arquivos << apoio_midia::criar_jpeg(pasta, QString("f%1.jpg").arg(i));
  // Ends whatever process an earlier test left open, so that the single start expected below
  // belongs to this test.
  encerrar();
  // The counters run on across the tests of one program, so the checks compare differences and not
  // totals.
  const auto antes = estatisticas();
  for (const QString& a : arquivos) {
    SCOPED_TRACE(a.toStdString());
    const auto exec = executar({"-j", "-FileName"}, {a}, LIMITE_LEITURA_MS);
    ASSERT_TRUE(exec.concluida()) << exec.falha.toStdString();
    EXPECT_EQ(exec.codigo_saida, 0);
    EXPECT_EQ(nome_lido(exec), QFileInfo(a).fileName());
    EXPECT_TRUE(exec.erros.isEmpty()) << exec.erros.toStdString();
  }
  // A missing file: ExifTool's status 1 and its message, and the next request is clean again.
  const auto falha = executar({"-j", "-FileName"}, {QDir(pasta).filePath("ausente.jpg")}, LIMITE_LEITURA_MS);
  EXPECT_TRUE(falha.concluida());
  EXPECT_EQ(falha.codigo_saida, 1);
  EXPECT_NE(falha.erros.indexOf("File not found"), -1);
  // The marker that ends a request's error text is for the reader of the stream and must not reach
  // the caller.
  EXPECT_EQ(falha.erros.indexOf("{fim"), -1);
  const auto depois_da_falha = executar({"-j", "-FileName"}, {arquivos[0]}, LIMITE_LEITURA_MS);
  EXPECT_EQ(depois_da_falha.codigo_saida, 0);
  EXPECT_EQ(nome_lido(depois_da_falha), "f0.jpg");
  EXPECT_EQ(estatisticas().processos - antes.processos, 1);
  // Six files, the missing one and the repeat of the first make eight requests, all through one
  // process.
  EXPECT_EQ(estatisticas().execucoes - antes.execucoes, 8);
}

TEST(exiftool_mantido, pedidos_de_varias_threads_nao_trocam_respostas) {
  if (!tem_exiftool_real()) GTEST_SKIP() << "exiftool not installed";
  const QString pasta = ambiente_teste::nova_pasta("threads");
  QStringList arquivos;
  for (int i = 0; i < 8; ++i) arquivos << apoio_midia::criar_jpeg(pasta, QString("t%1.jpg").arg(i));
  encerrar();
  const auto antes = estatisticas();
  // The threads just count wrong answers; the verdict comes after all of them are joined.
  std::atomic<int> erradas{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 6; ++k) {
        // The offset by t makes threads that run side by side ask for different files: at k = 0
        // thread 3 reads t3.jpg while thread 4 reads t4.jpg. An answer given to the wrong thread
        // then shows in the file name.
        const QString& a = arquivos[(t + k) % arquivos.size()];
        const auto exec = executar({"-j", "-FileName"}, {a}, LIMITE_LEITURA_MS);
        if (!exec.concluida() || exec.codigo_saida != 0 || nome_lido(exec) != QFileInfo(a).fileName()) ++erradas;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(erradas.load(), 0);
  // An upper bound, because how many processes get started depends on how the requests overlap.
  EXPECT_LE(estatisticas().processos - antes.processos, PROCESSOS_MANTIDOS);
}

TEST(exiftool_mantido, processo_que_morre_ou_expira_da_lugar_a_um_novo) {
  struct Caso {
    const char* nome;
    const char* primeira_vez;
    bool expira;
  };
  const Caso casos[] = {
      {"morre", "kill -9 $$", false},
      {"expira", "exec /bin/sleep 30", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Created with an empty body first: the marker's path is built from falso.base, which is known
    // just after the script exists. The real body is then written over it, before any request.
    Falso falso("");
    const QString marca = falso.base + ".marca";
    // The first request finds no marker, creates it and then dies or hangs. The next one finds the
    // marker and goes straight to the answer, so the same script fails once and works afterwards.
    apoio_midia::criar_exiftool_falso(
        falso.pasta, QString("if [ ! -e '%1' ]; then : > '%1'; %2; fi; echo '[{\"FileName\": \"ok\"}]'")
                         .arg(marca, c.primeira_vez));
    // The short limit is for the first request, where one case sleeps for 30 s. It is lifted
    // before the second, which has to start a new process.
    _definir_limite_maximo_para_testes(500);
    const auto primeira = executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS);
    _definir_limite_maximo_para_testes(0);
    EXPECT_TRUE(primeira.iniciou);
    EXPECT_FALSE(primeira.concluida());
    // Both cases end without a complete answer, but just the hanging one may be reported as a
    // time-out.
    EXPECT_EQ(primeira.expirou, c.expira);
    const auto segunda = executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS);
    ASSERT_TRUE(segunda.concluida()) << segunda.falha.toStdString();
    EXPECT_EQ(segunda.codigo_saida, 0);
    EXPECT_EQ(nome_lido(segunda), "ok");
    EXPECT_EQ(falso.inicios(), 2);
  }
}

TEST(exiftool_mantido, processo_que_morreu_parado_e_trocado_sem_perder_o_pedido) {
  Falso falso("echo '[{\"FileName\": \"ok\"}]'");
  ASSERT_EQ(nome_lido(executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS)), "ok");
  QFile f(falso.base + ".inicios");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // After one start the file holds a single line, so the trimmed text is the pid itself.
  const pid_t pid = f.readAll().trimmed().toInt();
  // toInt gives 0 when the text is no number, and kill with pid 0 would signal this test's own
  // process group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Dead (a zombie until it is reaped) before the next request.
  for (int i = 0; i < 500; ++i) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    // SIGKILL takes effect some time after kill returns, so the state is polled for up to 5 s. A
    // stat file that can't be opened means that the process is already gone.
    if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto exec = executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS);
  ASSERT_TRUE(exec.concluida()) << exec.falha.toStdString();
  EXPECT_EQ(nome_lido(exec), "ok");
  // One start before the kill and one after it: the caller got its answer without having to ask
  // again.
  EXPECT_EQ(falso.inicios(), 2);
}

TEST(exiftool_mantido, status_e_linhas_chegam_por_pedido) {
  // The body prints the file named by its second argument, which holds the request's lines, so the
  // answer shows exactly what was sent. The status 2 belongs to this request alone and must not
  // end the process.
  Falso falso("/bin/cat \"$2\"; exit 2");
  const auto exec = executar({"-j", "-Title"}, {"/fotos/a b.jpg", "/fotos/c\n-if\n0.jpg"}, LIMITE_LEITURA_MS);
  ASSERT_TRUE(exec.concluida()) << exec.falha.toStdString();
  EXPECT_EQ(exec.codigo_saida, 2);
  // The request's own lines, one per argument, and nothing of the request before it.
  EXPECT_EQ(exec.saida, QByteArray("-j\n-Title\n#[CSTR]/fotos/a b.jpg\n#[CSTR]/fotos/c\\n-if\\n0.jpg\n"));
  ArquivoArgumentos args;
  args.opcao("-ver");
  const auto outra = args.executar(LIMITE_LEITURA_MS);
  EXPECT_EQ(outra.saida, QByteArray("-ver\n"));
  // Both requests, the one with status 2 included, went through the same process.
  EXPECT_EQ(falso.inicios(), 1);
}

TEST(exiftool_mantido, encerrar_fecha_com_stay_open_false_e_o_proximo_pedido_reabre) {
  Falso falso("echo '[]'");
  EXPECT_TRUE(executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS).concluida());
  encerrar();
  // The fake program writes this line itself as it ends, which a process killed outright could not
  // do. The count is read right after encerrar(), so the call must wait for that end.
  EXPECT_EQ(falso.fins(), 1);
  EXPECT_TRUE(executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS).concluida());
  EXPECT_EQ(falso.inicios(), 2);
  encerrar();
  EXPECT_EQ(falso.fins(), 2);
}

TEST(exiftool_mantido, parar_solta_um_pedido_que_espera_na_fila) {
  Falso falso("/bin/sleep 2; echo '[]'");
  std::vector<std::thread> ocupando;
  // One request per kept process, each busy for 2 s, leaves no process free for the request made
  // below.
  for (int i = 0; i < PROCESSOS_MANTIDOS; ++i)
    ocupando.emplace_back([] { executar({"-j"}, {"/x.jpg"}, LIMITE_LEITURA_MS); });
  // Both processes busy before the request that will wait.
  for (int i = 0; i < 500 && falso.inicios() < PROCESSOS_MANTIDOS; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::atomic<bool> parar{false};
  std::thread parador([&] {
    // Long enough for the request below to be waiting, and well within the 2 s during which the
    // processes are busy, so the flag goes up while it is still in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    parar = true;
  });
  const auto exec = executar({"-j"}, {"/y.jpg"}, LIMITE_LEITURA_MS, &parar);
  parador.join();
  // Joined before the checks, as the threads still use the fake program and a joinable std::thread
  // must not be destroyed.
  for (auto& t : ocupando) t.join();
  EXPECT_FALSE(exec.concluida());
  EXPECT_EQ(exec.falha, "ExifTool interrompido");
  // Being stopped is reported apart from running out of time, although both leave the request
  // unfinished.
  EXPECT_FALSE(exec.expirou);
  // The waiting request must not have started a process beyond the limit.
  EXPECT_EQ(falso.inicios(), PROCESSOS_MANTIDOS);
}
