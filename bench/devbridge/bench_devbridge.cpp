// Per-run cost of devbridge, the way the import pays it (one run per file), measured with
// hyperfine against the fake usbmuxd: detection without a service, detection of one device
// beside ideviceinfo reading one value (the library's own tool, same connection work), one
// 10 KB file per run, and 100 files in one run to split the per-run from the per-file cost.
//   bench_devbridge [--runs N]
#include "support/fake_usbmuxd.h"
#include "utils/json_util.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

// The fake device and the requests must carry the same identifier, or the paths asked for would
// not belong to the device served.
const std::string U1 = "00008110-000A1B2C3D4E5F60";

// Quotes a path for the shell that runs the measured commands. The path must not hold a single
// quote, which would end the quoting early.
QString aspas(const QString& s) { return "'" + s + "'"; }

// True only when every byte was accepted. The file closes as `f` goes out of scope, so it is
// complete before a command reads it.
bool gravar(const QString& caminho, const std::string& texto) {
  QFile f(caminho);
  return f.open(QIODevice::WriteOnly) && f.write(texto.data(), static_cast<qint64>(texto.size())) == qint64(texto.size());
}

std::string pedido_baixar(int n, const QString& destino) {
  ordered_json itens = ordered_json::array();
  for (int i = 1; i <= n; ++i) {
    char c[64];
    std::snprintf(c, sizeof c, "/DCIM/100APPLE/IMG_%04d.JPG", i);
    itens.push_back({{"caminho_apple", "APPLE:" + U1 + ":" + c}, {"pasta_destino", destino.toStdString()}});
  }
  return json_util::dump_compacto(ordered_json{{"udid", U1}, {"itens", itens}});
}

}  // namespace

int main(int argc, char** argv) {
  // The runs of devbridge and its peer inherit the run's own folders, never the user's.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  int runs = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (QString(argv[i]) == "--runs") runs = QString(argv[i + 1]).toInt();

  fake_usbmuxd::Dispositivo d;
  d.udid = U1;
  for (int i = 1; i <= 100; ++i) {
    char c[64];
    std::snprintf(c, sizeof c, "/DCIM/100APPLE/IMG_%04d.JPG", i);
    d.arquivo(c, std::string(10240, static_cast<char>('a' + i % 26)), 1700000000 + i);
  }
  fake_usbmuxd::Servico servico;
  servico.adicionar(d);
  std::string erro;
  if (!servico.iniciar(&erro)) {
    std::fprintf(stderr, "fake usbmuxd: %s\n", erro.c_str());
    return 1;
  }

  QTemporaryDir tmp;
  const QString destino = tmp.path() + "/destino";
  const QString req1 = tmp.path() + "/um.json", req100 = tmp.path() + "/cem.json", saida = tmp.path() + "/h.json";
  if (!gravar(req1, pedido_baixar(1, destino)) || !gravar(req100, pedido_baixar(100, destino))) return 1;
  const QString devbridge = aspas(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"));
  const QString limpar = "rm -rf " + aspas(destino);

  struct Medida {
    const char* nome;
    QString comando;
    QString preparar;
  } medidas[] = {
      {"detectar, no service", "env -u USBMUXD_SOCKET_ADDRESS " + devbridge + " detectar", "true"},
      {"detectar, one device", devbridge + " detectar", "true"},
      {"ideviceinfo -k DeviceName (peer)", "ideviceinfo -k DeviceName", "true"},
      {"baixar, 1 file of 10 KB", devbridge + " baixar < " + aspas(req1), limpar},
      {"baixar, 100 files of 10 KB", devbridge + " baixar < " + aspas(req100), limpar},
  };
  QStringList args = {"--runs", QString::number(runs), "--warmup", "3", "--export-json", saida, "--style", "basic"};
  for (const auto& m : medidas) args << "--prepare" << m.preparar;
  for (const auto& m : medidas) args << "--command-name" << m.nome << m.comando;

  QProcess h;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("USBMUXD_SOCKET_ADDRESS", QString::fromStdString(servico.endereco()));
  h.setProcessEnvironment(env);
  h.setProcessChannelMode(QProcess::ForwardedChannels);
  h.start("hyperfine", args);
  if (!h.waitForFinished(30 * 60 * 1000) || h.exitCode() != 0) {
    std::fprintf(stderr, "hyperfine failed\n");
    return 1;
  }
  const auto j = json_util::ler_arquivo(saida);
  if (!j) return 1;
  double ms[std::size(medidas)] = {};
  double mediana[std::size(medidas)] = {};
  std::printf("\n%-36s %10s %10s\n", "measure", "mean ms", "stddev");
  for (size_t i = 0; i < std::size(medidas) && i < (*j)["results"].size(); ++i) {
    const auto& r = (*j)["results"][i];
    ms[i] = r["mean"].get<double>() * 1000.0;
    mediana[i] = r["median"].get<double>() * 1000.0;
    std::printf("%-36s %10.2f %10.2f\n", medidas[i].nome, ms[i], r["stddev"].get<double>() * 1000.0);
  }
  const double por_arquivo = (ms[4] - ms[3]) / 99.0;
  std::printf("\nper file inside one run:  %.2f ms\n", por_arquivo);
  std::printf("per run, without files:   %.2f ms\n", ms[3] - por_arquivo);
  std::printf("detectar / ideviceinfo:   %.2f (medians %.2f; a loaded machine's stalls weigh on the means)\n",
              ms[1] / ms[2], mediana[1] / mediana[2]);
  // What detection costs before any device work: loading the program and its libraries.
  std::printf("start-up share of detectar: %.2f ms of %.2f (medians)\n", mediana[0], mediana[1]);
  std::printf("importing 100 files one run each: %.0f ms, in one run: %.0f ms\n", 100 * ms[3], ms[4]);
  servico.parar();
  return 0;
}
