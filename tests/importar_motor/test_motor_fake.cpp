// The import engine end to end: the real client starting the real devbridge against the fake
// usbmuxd, with the faults a cable and a device give (a cut, an unplug, a read error, a slow or
// stalled device, a drop while a folder is expanded).
#include "core/modulo_baixar.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "support/fake_usbmuxd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <limits>
#include <thread>

namespace {

using modulo_baixar::FlagInterromper;
using namespace std::chrono_literals;

// iniciar() gives every device this UDID and id() builds item ids from it, so the items asked for
// name the device being served.
const std::string U1 = "00008110-000A1B2C3D4E5F60";
// id("/DCIM") gives "APPLE:00008110-000A1B2C3D4E5F60:/DCIM".
std::string id(const std::string& caminho) { return "APPLE:" + U1 + ":" + caminho; }

// A file that can't be opened reads as "<ausente>", so a missing file fails a comparison even
// where the expected content is empty. The marker holds no ')', which filhos() relies on to skip a
// process that has just gone.
QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

// Returns -1 when stat fails. Whole nanoseconds are compared, so a date off by a fraction of a
// second also fails.
int64_t mtime_ns(const QString& caminho) {
  struct stat st {};
  if (::stat(QFile::encodeName(caminho).constData(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

QStringList tudo_em(const QString& pasta) {
  // Hidden and system entries are listed too, so a leftover partial file can't escape an exact
  // comparison. Sorting by name lets the result be compared with a literal list.
  return QDir(pasta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// On /proc/self/fd the descriptor opened for the listing is itself counted. Two counts may be
// compared with each other, but one alone is not the exact number in use.
int contar_entradas(const char* pasta) { return static_cast<int>(tudo_em(pasta).size()); }

// Processes whose parent is this one, zombies included.
int filhos() {
  int n = 0;
  const QString eu = QString::number(::getpid());
  // Entries that aren't processes drop out by themselves: their "stat" can't be read or has no
  // ')'. The "self" link shows this process, whose parent is another one.
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    const QByteArray stat = ler("/proc/" + pid + "/stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
    // split after the last one. For "42 (a) b) S 7 ..." the rest is "S 7 ...": campos[0] is the
    // state and campos[1] the parent's pid.
    const int fim = stat.lastIndexOf(')');
    if (fim < 0) continue;
    const QList<QByteArray> campos = stat.mid(fim + 2).split(' ');
    if (campos.size() > 1 && campos[1] == eu.toLatin1()) ++n;
  }
  return n;
}

// Waits for a condition with a generous bound; the bound is no assertion about speed.
template <class F>
bool ate(F cond, std::chrono::seconds limite = 30s) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A test describes a device, hands it to iniciar(), sets faults on servico and calls rodar(), then
// checks the result, the folders and the service's counters. Faults of a single file are set on
// the device before iniciar(), which passes on a copy.
class MotorFake : public ::testing::Test {
 protected:
  // The cable test calls this again by hand for each case: the target folders are set anew while
  // servico and variavel stay as they are, so the same device goes on being served.
  void SetUp() override {
    // As in the program: the engine talks to usbmuxd in-process, and a dropped socket must fail.
    std::signal(SIGPIPE, SIG_IGN);
    apple_client::definir_worker_para_testes(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"));
    raiz = ambiente_teste::nova_pasta("motor_fake");
    fotos = raiz + "/" + modulo_baixar::PASTA_FOTO;
    videos = raiz + "/" + QString::fromUtf8(modulo_baixar::PASTA_VIDEO);
    opcoes.espera = 5ms;
    opcoes.passo = 5ms;
  }
  void TearDown() override {
    // The worker path and the time bounds are set through free functions, outside the fixture, so
    // they are put back here or the next test would inherit them.
    apple_client::definir_worker_para_testes({});
    apple_client::definir_prazos_baixar_para_testes({});
    variavel.reset();
    const auto c = servico.contadores();
    EXPECT_EQ(c.afc_outros, 0) << "the device was asked for something other than reading";
    servico.parar();
  }
  // ASSERT_TRUE leaves this helper, not the calling test: if the service doesn't start, variavel
  // stays empty and the test body still runs on.
  void iniciar(fake_usbmuxd::Dispositivo d) {
    d.udid = U1;
    servico.adicionar(std::move(d));
    ASSERT_TRUE(servico.iniciar());
    variavel.emplace(servico.endereco());
  }
  // Blocks until the run ends, so a test that must act in the middle of one calls it through
  // std::async. The result may be empty, hence the ASSERT_TRUE(r) before each use.
  std::optional<modulo_baixar::ResultadoOrganizar> rodar(const std::vector<std::string>& itens,
                                                         const std::shared_ptr<FlagInterromper>& flag = nullptr) {
    return modulo_baixar::interno::organizar_arquivos(opcoes, itens, fotos, videos, true, nullptr, flag, "refugo");
  }

  fake_usbmuxd::Servico servico;
  // Empty until iniciar(), since it is built from the address of a started service.
  std::optional<fake_usbmuxd::VariavelSocket> variavel;
  modulo_baixar::interno::Opcoes opcoes;
  QString raiz, fotos, videos;
};

TEST_F(MotorFake, copia_com_as_datas_do_aparelho_e_duplicadas) {
  fake_usbmuxd::Dispositivo d;
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", std::string(50000, 'j'), 1600000000);
  d.arquivo("/DCIM/100APPLE/IMG_0002.HEIC", "heic novo", 1650000000);
  d.arquivo("/DCIM/101APPLE/IMG_0002.HEIC", "heic antigo", 1640000000);  // the same as the one in FOTO
  d.arquivo("/DCIM/100APPLE/.THMB/IMG_0001.JPG", "miniatura");
  d.arquivo("/DCIM/101APPLE/IMG_0003.MOV", std::string(70000, 'm'), 1660000000);
  d.arquivo("/DCIM/.MISC/Info.JPG", "m");
  iniciar(d);
  QDir().mkpath(fotos);
  // Same name, content and date as 101APPLE's file, which makes that one the duplicate. 100APPLE's
  // shares the name alone: 9 bytes against 11, and a later date.
  QFile f(fotos + "/IMG_0002.HEIC");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("heic antigo");
  // The bytes must reach the file before its date is set; a write left in the buffer until close()
  // would move the modification time to now.
  ASSERT_TRUE(f.flush());
  ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1640000000), QFileDevice::FileModificationTime));
  f.close();

  const auto r = rodar({id("/DCIM")});
  ASSERT_TRUE(r);
  // 100APPLE's IMG_0002.HEIC is another picture under a taken name: it comes in beside the old one.
  EXPECT_EQ(r->fotos, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.HEIC"}));
  EXPECT_EQ(r->videos, std::vector<std::string>{"IMG_0003.MOV"});
  EXPECT_EQ(r->duplicados_meta, std::vector<std::string>{"'IMG_0002.HEIC' (Duplicado)"});
  EXPECT_EQ(r->heic_heif, 2);
  // The message after << is evaluated only when the check fails, that is when erros has an
  // element, so front() is not called on an empty vector.
  EXPECT_TRUE(r->erros.empty()) << r->erros.front();
  EXPECT_EQ(ler(fotos + "/IMG_0001.JPG"), QByteArray(50000, 'j'));
  EXPECT_EQ(mtime_ns(fotos + "/IMG_0001.JPG"), 1600000000LL * 1000000000LL);
  EXPECT_EQ(ler(fotos + "/IMG_0002.HEIC"), "heic antigo");
  EXPECT_EQ(ler(fotos + "/IMG_0002 (01).HEIC"), "heic novo");
  EXPECT_EQ(mtime_ns(fotos + "/IMG_0002 (01).HEIC"), 1650000000LL * 1000000000LL);
  EXPECT_EQ(ler(fotos + "/DUPLICADAS/IMG_0002.HEIC"), "heic antigo");
  EXPECT_EQ(ler(videos + "/IMG_0003.MOV"), QByteArray(70000, 'm'));
  EXPECT_EQ(mtime_ns(videos + "/IMG_0003.MOV"), 1660000000LL * 1000000000LL);
  // The exact list also shows that nothing came in from .THMB or .MISC.
  EXPECT_EQ(tudo_em(fotos), (QStringList{"DUPLICADAS", "IMG_0001.JPG", "IMG_0002 (01).HEIC", "IMG_0002.HEIC"}));
  EXPECT_EQ(servico.contadores().arquivos_nao_fechados, 0);
}

TEST_F(MotorFake, cabo_cortado_pergunta_depois_de_cinco_tentativas_e_tentar_funciona) {
  const std::string conteudo(30000, 'c');
  struct Caso {
    const char* nome;
    // Each case pairs a fault with its repair, since the service is shared by both turns of the
    // loop.
    std::function<void(fake_usbmuxd::Servico&)> falhar, consertar;
  } casos[] = {
      {"conexão cortada no meio do arquivo", [](auto& s) { s.cortar_apos_bytes = 1000; },
       [](auto& s) { s.cortar_apos_bytes = -1; }},
      {"aparelho desconectado", [](auto& s) { s.desconectar(U1); }, [](auto& s) { s.reconectar(U1); }},
  };
  fake_usbmuxd::Dispositivo d;
  d.arquivo("/DCIM/100APPLE/IMG_0001.MOV", conteudo);
  d.arquivo("/DCIM/100APPLE/IMG_0002.JPG", "j");
  iniciar(d);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    SetUp();
    CapturaLog log;
    c.falhar(servico);
    auto flag = std::make_shared<FlagInterromper>();
    auto execucao = std::async(std::launch::async, [&] {
      return rodar({id("/DCIM/100APPLE/IMG_0001.MOV"), id("/DCIM/100APPLE/IMG_0002.JPG")}, flag);
    });
    ASSERT_TRUE(ate([&] { return flag->aguardando_reconexao.load(); }));
    EXPECT_EQ(log.contar("WARNING", "Falha ao baixar 'IMG_0001.MOV' (tentativa"), 5);
    EXPECT_TRUE(tudo_em(videos).filter(".part").isEmpty());
    c.consertar(servico);
    // The answer is stored before the waiting flag is cleared, so a run that sees the flag drop
    // already finds it.
    flag->continuar_reconexao = FlagInterromper::Continuar::sim;
    flag->aguardando_reconexao = false;
    const auto r = execucao.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->erros.empty()) << r->erros.front();
    EXPECT_EQ(r->videos, std::vector<std::string>{"IMG_0001.MOV"});
    EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0002.JPG"});
    EXPECT_EQ(ler(videos + "/IMG_0001.MOV"), QByteArray::fromStdString(conteudo));
    EXPECT_EQ(tudo_em(videos), (QStringList{"DUPLICADAS", "IMG_0001.MOV"}));
  }
}

TEST_F(MotorFake, erro_de_leitura_vira_motivo_e_nao_deixa_arquivo) {
  fake_usbmuxd::Dispositivo d;
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", std::string(40000, 'r'));
  // The error comes after 9000 of 40000 bytes, when part of the file has already been sent.
  d.no("/DCIM/100APPLE/IMG_0001.JPG").erro_leitura_apos = 9000;
  iniciar(d);
  const auto r = rodar({id("/DCIM/100APPLE/IMG_0001.JPG")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->erros.size(), 1u);
  const std::string esperado =
      "Falha ao baixar arquivo do Apple: " + id("/DCIM/100APPLE/IMG_0001.JPG") + " \xE2\x80\x94 motivo: AfcError: leitura de";
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left free.
  EXPECT_EQ(r->erros[0].rfind(esperado, 0), 0u) << r->erros[0];
  EXPECT_EQ(tudo_em(fotos), QStringList{"DUPLICADAS"});
  EXPECT_EQ(servico.contadores().arquivos_nao_fechados, 0);
}

TEST_F(MotorFake, copia_lenta_que_anda_termina_e_a_parada_morre_sem_deixar_nada) {
  const std::string grande(3 * 1024 * 1024, 'g');
  fake_usbmuxd::Dispositivo d;
  d.arquivo("/DCIM/100APPLE/IMG_0001.MOV", grande);
  // A declared size no time-out could ever follow: the bound must not come from it.
  d.no("/DCIM/100APPLE/IMG_0001.MOV").tamanho_declarado = std::numeric_limits<int64_t>::max();
  d.arquivo("/DCIM/100APPLE/IMG_0002.MOV", grande);
  iniciar(d);
  // Shorter than the whole slow copy, longer than the worker's gap between progress lines.
  apple_client::definir_prazos_baixar_para_testes({2500ms});
  // Each stalled try costs the whole 2.5 s bound, so two of them keep the second half near 5 s.
  opcoes.tentativas = 2;

  // 3 MiB in 384 reads is 8 KiB each; at 10 ms a read that is at least 3.84 s against a bound of
  // 2.5 s. The copy can pass only if progress renews the bound.
  servico.atraso_ms = 10;  // every answer waits: the 384 reads take well over the bound
  const auto r = rodar({id("/DCIM/100APPLE/IMG_0002.MOV")});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->erros.empty()) << r->erros.front();
  EXPECT_EQ(r->videos, std::vector<std::string>{"IMG_0002.MOV"});
  EXPECT_EQ(ler(videos + "/IMG_0002.MOV"), QByteArray::fromStdString(grande));

  // Stalled after 1 MiB: no progress for the bound ends each try, whatever size was declared.
  servico.atraso_ms = 0;
  servico.travar_apos_bytes = 1024 * 1024;
  const auto parado = rodar({id("/DCIM/100APPLE/IMG_0001.MOV")});
  // Released before the assertions, which may leave the test early.
  servico.travar_apos_bytes = -1;
  ASSERT_TRUE(parado);
  ASSERT_EQ(parado->erros.size(), 1u);
  EXPECT_NE(parado->erros[0].find("motivo: TimeoutError: devbridge (baixar) parou de receber dados do dispositivo."),
            std::string::npos)
      << parado->erros[0];
  EXPECT_EQ(tudo_em(videos), (QStringList{"DUPLICADAS", "IMG_0002.MOV"})) << "a killed copy leaves nothing";
  EXPECT_EQ(filhos(), 0);
}

TEST_F(MotorFake, interromper_encerra_o_download_parado_e_nao_tenta_de_novo) {
  fake_usbmuxd::Dispositivo d;
  d.arquivo("/DCIM/100APPLE/IMG_0001.MOV", std::string(4 * 1024 * 1024, 'v'));
  d.arquivo("/DCIM/100APPLE/IMG_0002.JPG", "j");
  iniciar(d);
  // Far beyond the test's own 60 s wait, so a time-out can't be what ends the download.
  apple_client::definir_prazos_baixar_para_testes({std::chrono::minutes(30)});
  servico.travar_apos_bytes = 2500000;
  auto flag = std::make_shared<FlagInterromper>();
  auto execucao = std::async(std::launch::async, [&] {
    return rodar({id("/DCIM/100APPLE/IMG_0001.MOV"), id("/DCIM/100APPLE/IMG_0002.JPG")}, flag);
  });
  // Slightly below the stall point of 2500000, and well short of the file's 4194304 bytes, so the
  // interruption falls inside the copy.
  ASSERT_TRUE(ate([&] { return servico.contadores().bytes_servidos >= 2400000; }));
  flag->interromper = true;
  // Generous: a stalled copy left running would hold the run for the 30-minute bound.
  const auto estado = execucao.wait_for(60s);
  servico.travar_apos_bytes = -1;  // lets a run that did not stop finish, so a failure can't hang
  EXPECT_EQ(estado, std::future_status::ready) << "the stalled download was not ended";
  const auto r = execucao.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->erros, std::vector<std::string>{"Importação interrompida pelo usuário"});
  EXPECT_TRUE(r->videos.empty());
  EXPECT_TRUE(r->fotos.empty()) << "the next file is not started";
  // One open in all rules out both a second try and a start on IMG_0002.JPG.
  EXPECT_EQ(servico.contadores().afc_open, 1) << "one try only";
  EXPECT_FALSE(flag->aguardando_reconexao.load());
  EXPECT_EQ(tudo_em(videos), QStringList{"DUPLICADAS"});
  EXPECT_EQ(filhos(), 0) << "the worker was killed and reaped";
}

TEST_F(MotorFake, nome_longo_demais_falha_so_o_arquivo_sem_pergunta) {
  const std::string longo = std::string(296, 'n') + ".JPG";  // 300 bytes: more than a local name may hold
  fake_usbmuxd::Dispositivo d;
  d.arquivo("/DCIM/100APPLE/" + longo, "l");
  d.arquivo("/DCIM/100APPLE/IMG_0002.JPG", "j");
  iniciar(d);
  CapturaLog log;
  auto flag = std::make_shared<FlagInterromper>();
  // A question, if one came, is answered "Cancelar" so that the run ends either way.
  std::atomic<bool> perguntou{false}, fim{false};
  auto resposta = std::async(std::launch::async, [&] {
    while (!fim.load()) {
      if (flag->aguardando_reconexao.load()) {
        perguntou = true;
        flag->continuar_reconexao.store(FlagInterromper::Continuar::nao);
        flag->aguardando_reconexao.store(false);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto r = rodar({id("/DCIM/100APPLE/" + longo), id("/DCIM/100APPLE/IMG_0002.JPG")}, flag);
  // Must come before resposta.get(), which would otherwise wait for a loop that has no other end.
  fim = true;
  resposta.get();
  EXPECT_FALSE(perguntou.load()) << "no question about the cable";
  ASSERT_TRUE(r);
  ASSERT_EQ(r->erros.size(), 1u);
  EXPECT_EQ(r->erros[0].rfind("Falha ao baixar arquivo do Apple: " + id("/DCIM/100APPLE/" + longo) +
                                  " \xE2\x80\x94 motivo: OSError: ",
                              0),
            0u)
      << r->erros[0];
  EXPECT_NE(r->erros[0].find("File name too long"), std::string::npos) << r->erros[0];
  // Counts retry lines of either file: a local naming error can't be cured by trying again.
  EXPECT_EQ(log.contar("WARNING", "(tentativa"), 0) << "no retries";
  EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0002.JPG"});
}

TEST_F(MotorFake, queda_durante_a_expansao_fica_com_o_que_achou) {
  fake_usbmuxd::Dispositivo d;
  // Each file holds its own letter, so the last check can derive the content from the name:
  // "A.JPG" must read "A".
  for (const char* n : {"A", "B", "C", "D", "E", "F"}) d.arquivo(std::string("/DCIM/100APPLE/") + n + ".JPG", n);
  d.arquivo("/DCIM/101APPLE/G.JPG", "G");
  iniciar(d);
  servico.cortar_na_operacao_afc = 6;  // the expansion's sixth request: inside /DCIM/100APPLE
  CapturaLog log;
  const auto r = rodar({id("/DCIM"), id("/DCIM/101APPLE/G.JPG")});
  ASSERT_TRUE(r);
  // Shows that the cut really took place; without it the checks below would say nothing about a
  // drop.
  EXPECT_EQ(servico.contadores().cortes_operacao, 1);
  EXPECT_TRUE(r->erros.empty()) << r->erros.front();
  // G.JPG comes from its own item, so two means at least one file of 100APPLE was kept. All seven
  // would mean the cut lost nothing.
  ASSERT_GE(r->fotos.size(), 2u) << "what was found before the drop is imported";
  EXPECT_LT(r->fotos.size(), 7u) << "the files after the drop are not found";
  EXPECT_EQ(r->fotos.back(), "G.JPG") << "the run goes on with the next item";
  for (const auto& n : r->fotos) EXPECT_EQ(ler(fotos + "/" + QString::fromStdString(n)), QString::fromStdString(n).left(1).toLatin1());
}

TEST_F(MotorFake, duzentos_arquivos_sem_vazar_descritores_threads_ou_processos) {
  fake_usbmuxd::Dispositivo d;
  for (int i = 0; i <= 200; ++i) {
    char c[64];
    // File 0 goes alone to the warm-up folder, and 1 to 200 to the measured one. Contents repeat
    // every 26 files (1 and 27 are both 'b'), yet all 200 must count as photos, none as a
    // duplicate.
    std::snprintf(c, sizeof c, "/DCIM/%s/IMG_%04d.JPG", i == 0 ? "000AQUECE" : "100APPLE", i);
    d.arquivo(c, std::string(1024, static_cast<char>('a' + i % 26)));
  }
  iniciar(d);
  ASSERT_TRUE(rodar({id("/DCIM/000AQUECE")}));  // first use: loggers, library set-up
  ASSERT_TRUE(ate([&] { return servico.conexoes_abertas() == 0; }));
  // The baseline is taken after the warm-up's connections have closed; one still open would raise
  // it and could hide a leak.
  const int fds = contar_entradas("/proc/self/fd"), tarefas = contar_entradas("/proc/self/task");

  const auto r = rodar({id("/DCIM/100APPLE")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fotos.size(), 200u);
  EXPECT_TRUE(r->erros.empty());
  ASSERT_TRUE(ate([&] { return servico.conexoes_abertas() == 0; }));
  // The fake's own connection threads end a moment after their socket closes.
  ate([&] { return contar_entradas("/proc/self/task") == tarefas && contar_entradas("/proc/self/fd") == fds; });
  // The wait just above has its result ignored; the counts are read again here so that a failure
  // shows the numbers.
  EXPECT_EQ(contar_entradas("/proc/self/fd"), fds);
  EXPECT_EQ(contar_entradas("/proc/self/task"), tarefas);
  EXPECT_EQ(filhos(), 0) << "every devbridge run was reaped";
}

}  // namespace
