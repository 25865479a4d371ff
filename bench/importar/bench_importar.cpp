// Import throughput: the engine (one devbridge run per file through the device client) beside a
// bare loop that starts `devbridge baixar` once per file and does nothing else, in the same run,
// against the fake usbmuxd in a process of its own (so this process holds only the import).
// Prints files/s, the engine's overhead ratio, MB/s for large files, and the engine's peak
// descriptors, threads and resident memory.
//   bench_importar [--arquivos N] [--tamanho BYTES] [--grandes K] [--tamanho-grande BYTES]
#include "core/apple_client.h"
#include "core/modulo_baixar.h"
#include "utils/json_util.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

const std::string U1 = "00008110-000A1B2C3D4E5F60";

// Under /proc/self/fd each entry is an open descriptor, and under /proc/self/task each is a
// thread, so one count serves for both.
int contar(const char* pasta) { return static_cast<int>(QDir(pasta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

// Peaks of descriptors and threads while a phase runs (the sampler's own thread left out).
class Amostrador {
 public:
  // The peak is reset before the sampler starts, so VmHWM read later covers this slice and not the
  // memory of earlier ones. The thread is started in the body, when the atomics it uses are
  // already initialised.
  Amostrador() {
    QFile f("/proc/self/clear_refs");  // resets the resident peak
    if (f.open(QIODevice::WriteOnly)) f.write("5");
    t_ = std::thread([this] {
      while (!parar_) {
        // Samples are 10 ms apart, so a descriptor opened and closed between two of them may be
        // missed.
        fds_ = std::max(fds_.load(), contar("/proc/self/fd"));
        tarefas_ = std::max(tarefas_.load(), contar("/proc/self/task") - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // Must run once before the object goes away, since destroying a thread that was not joined ends
  // the program. After the join the peaks no longer change.
  void terminar() {
    parar_ = true;
    t_.join();
  }
  int fds() const { return fds_; }
  int tarefas() const { return tarefas_; }

 private:
  std::atomic<bool> parar_{false};
  std::atomic<int> fds_{0}, tarefas_{0};
  std::thread t_;
};

struct Medida {
  double segundos = 0;
  int copiados = 0;
};

// Files go strictly one after another, each with a process of its own, and the time includes
// building the request and starting that process.
Medida laco_simples(const std::vector<std::string>& itens, const QString& destino) {
  Medida m;
  QElapsedTimer t;
  t.start();
  for (const auto& item : itens) {
    // The braces build an object whose itens is an array with a single object in it; nullptr
    // becomes a JSON null, so no target name is given.
    const ordered_json pedido = {{"udid", U1},
                                 {"itens", {{{"caminho_apple", item}, {"pasta_destino", destino.toStdString()}, {"nome_destino", nullptr}}}}};
    const std::string texto = json_util::dump_compacto(pedido);
    QProcess p;
    p.start(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"), {"baixar"});
    p.waitForStarted();
    p.write(texto.data(), static_cast<qint64>(texto.size()));
    // Closing the channel sends end of input, which tells the child that the request is complete.
    p.closeWriteChannel();
    // -1 means no time limit, as a large file may take longer than the default of 30 seconds.
    p.waitForFinished(-1);
    // This looks for raw text rather than parsing the answer, so it depends on the single space
    // after the colon.
    if (!p.readAllStandardOutput().contains("\"caminho_local\": null")) ++m.copiados;
  }
  m.segundos = t.elapsed() / 1000.0;
  return m;
}

struct MedidaMotor {
  Medida m;
  int fds_antes, fds_depois, tarefas_antes, tarefas_depois, pico_fds, pico_tarefas;
  long long pico_rss_kb;
};

MedidaMotor motor(const std::vector<std::string>& itens, const modulo_baixar::TamanhosItens& tamanhos, const QString& raiz) {
  MedidaMotor r{};
  r.fds_antes = contar("/proc/self/fd");
  r.tarefas_antes = contar("/proc/self/task");
  Amostrador a;
  QElapsedTimer t;
  t.start();
  const auto res = modulo_baixar::organizar_arquivos(itens, raiz + "/FOTO", raiz + "/" + QString::fromUtf8(modulo_baixar::PASTA_VIDEO),
                                                     true, nullptr, std::make_shared<modulo_baixar::FlagInterromper>(),
                                                     "refugo", tamanhos);
  r.m.segundos = t.elapsed() / 1000.0;
  a.terminar();
  r.pico_rss_kb = apoio_bench::pico_rss_kb();
  r.pico_fds = a.fds();
  r.pico_tarefas = a.tarefas();
  if (res) r.m.copiados = static_cast<int>(res->fotos.size() + res->videos.size());
  r.fds_depois = contar("/proc/self/fd");
  r.tarefas_depois = contar("/proc/self/task");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Settings, log, journal and copies of the run, and those of the programs it starts, stay in its own folder.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  std::signal(SIGPIPE, SIG_IGN);
  int n = 2000, grandes = 3;
  long long tamanho = 50 * 1024, tamanho_grande = 200LL * 1024 * 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString a = argv[i];
    if (a == "--arquivos") n = QString(argv[i + 1]).toInt();
    else if (a == "--tamanho") tamanho = QString(argv[i + 1]).toLongLong();
    else if (a == "--grandes") grandes = QString(argv[i + 1]).toInt();
    else if (a == "--tamanho-grande") tamanho_grande = QString(argv[i + 1]).toLongLong();
  }

  QProcess fake;
  fake.start(QStringLiteral(QUELTO_FAKE_USBMUXD), {"--arquivos", QString::number(n), "--tamanho", QString::number(tamanho),
                                                  "--grandes", QString::number(grandes), "--tamanho-grande",
                                                  QString::number(tamanho_grande)});
  while (!fake.canReadLine())
    if (!fake.waitForReadyRead(120000)) {
      std::fprintf(stderr, "fake usbmuxd did not start\n");
      return 1;
    }
  const QByteArray endereco = fake.readLine().trimmed();
  qputenv("USBMUXD_SOCKET_ADDRESS", endereco);
  apple_client::definir_worker_para_testes(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"));

  std::vector<std::string> pequenos, enormes;
  modulo_baixar::TamanhosItens tamanhos;
  char c[96];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(c, sizeof c, "APPLE:%s:/DCIM/100APPLE/IMG_%04d.JPG", U1.c_str(), i);
    pequenos.push_back(c);
    tamanhos[c] = tamanho;
  }
  for (int i = 1; i <= grandes; ++i) {
    std::snprintf(c, sizeof c, "APPLE:%s:/DCIM/101APPLE/IMG_%04d.MOV", U1.c_str(), i);
    enormes.push_back(c);
    tamanhos[c] = tamanho_grande;
  }

  std::printf("import benchmark: %d files of %lld bytes, %d of %lld bytes, fake usbmuxd %s\n", n, tamanho, grandes,
              tamanho_grande, endereco.constData());
  // The two sides take turns over slices of the list, so that a change in the machine's load
  // during the run weighs on both alike.
  auto fase = [&](const char* nome, const std::vector<std::string>& itens, long long bytes_cada) {
    QTemporaryDir d1, d2;
    const size_t rodadas = std::min<size_t>(4, itens.size());
    Medida simples;
    MedidaMotor m{};
    m.fds_antes = contar("/proc/self/fd");
    m.tarefas_antes = contar("/proc/self/task");
    for (size_t k = 0; k < rodadas; ++k) {
      const std::vector<std::string> fatia(itens.begin() + itens.size() * k / rodadas,
                                           itens.begin() + itens.size() * (k + 1) / rodadas);
      auto lado_simples = [&] {
        const Medida x = laco_simples(fatia, d1.path());
        simples.segundos += x.segundos;
        simples.copiados += x.copiados;
      };
      auto lado_motor = [&] {
        const MedidaMotor x = motor(fatia, tamanhos, d2.path());
        m.m.segundos += x.m.segundos;
        m.m.copiados += x.m.copiados;
        m.pico_fds = std::max(m.pico_fds, x.pico_fds);
        m.pico_tarefas = std::max(m.pico_tarefas, x.pico_tarefas);
        m.pico_rss_kb = std::max(m.pico_rss_kb, x.pico_rss_kb);
      };
      if (k % 2 == 0) {
        lado_simples();
        lado_motor();
      } else {
        lado_motor();
        lado_simples();
      }
      // Large copies are removed as they go, so the disk holds one slice at a time.
      QDir(d1.path()).removeRecursively();
      QDir(d2.path()).removeRecursively();
    }
    m.fds_depois = contar("/proc/self/fd");
    m.tarefas_depois = contar("/proc/self/task");
    const double mb = static_cast<double>(bytes_cada) * itens.size() / (1024.0 * 1024.0);
    std::printf("\n%s\n", nome);
    std::printf("  bare loop: %d/%zu copied in %.2f s: %.1f files/s, %.1f MB/s\n", simples.copiados, itens.size(),
                simples.segundos, itens.size() / simples.segundos, mb / simples.segundos);
    std::printf("  engine:    %d/%zu copied in %.2f s: %.1f files/s, %.1f MB/s\n", m.m.copiados, itens.size(), m.m.segundos,
                itens.size() / m.m.segundos, mb / m.m.segundos);
    std::printf("  overhead ratio (engine time / bare time): %.3f\n", m.m.segundos / simples.segundos);
    std::printf("  engine peaks: %d fds, %d threads, %lld KB resident\n", m.pico_fds, m.pico_tarefas, m.pico_rss_kb);
    std::printf("  fds before/after %d/%d, threads before/after %d/%d\n", m.fds_antes, m.fds_depois, m.tarefas_antes,
                m.tarefas_depois);
  };
  fase("small files", pequenos, tamanho);
  if (grandes > 0) fase("large files", enormes, tamanho_grande);

  fake.closeWriteChannel();
  fake.waitForFinished(30000);
  return 0;
}
