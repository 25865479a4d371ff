// Seconds per HEIC file: our conversion (_logica_converter_arquivos, quality 100, EXIF and ICC
// carried) against Debian's heif-convert -q 100 on the same copies, run one process per file and
// through `xargs -P $(nproc)`; then one file alone, ours against one heif-convert (median of runs).
// Usage: bench_convert [copies per file (default 4)] [folder of HEIC files]
// Run it through executar.sh, which installs heif-convert (libheif-examples).
#include "core/modulo_convert.h"
#include "utils/utils_refugo.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using apoio_bench::mediana;

// Makes `copias` rounds over the sources, with the round number in the name to keep copies apart:
// foto.heic with two copies gives foto_0.heic and foto_1.heic. Only the copies that succeeded are
// returned.
QStringList copiar(const QStringList& origens, int copias, const QString& destino) {
  QDir().mkpath(destino);
  QStringList l;
  for (int c = 0; c < copias; ++c)
    for (const QString& o : origens) {
      const QFileInfo fi(o);
      const QString alvo = QString("%1/%2_%3.%4").arg(destino, fi.completeBaseName(), QString::number(c), fi.suffix());
      if (QFile::copy(o, alvo)) l << alvo;
    }
  return l;
}

QString destino_jpeg(const QString& f) {
  return QFileInfo(f).absolutePath() + "/" + QFileInfo(f).completeBaseName() + ".jpg";
}

bool heif_convert(const QString& f) {
  QProcess p;
  p.start("heif-convert", {"-q", "100", "--quiet", f, destino_jpeg(f)});
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  return true;
}

// xargs -0 -n 2 -P N heif-convert -q 100 --quiet, fed "source\0destination\0" pairs.
bool heif_convert_paralelo(const QStringList& fs) {
  QProcess p;
  p.start("xargs", {"-0", "-n", "2", "-P", QString::number(QThread::idealThreadCount()), "heif-convert", "-q", "100",
                    "--quiet"});
  if (!p.waitForStarted()) return false;
  for (const QString& f : fs) p.write(QFile::encodeName(f) + '\0' + QFile::encodeName(destino_jpeg(f)) + '\0');
  p.closeWriteChannel();
  return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// User + system CPU seconds of this process (quem = RUSAGE_SELF) or of its ended children.
double cpu(int quem) {
  rusage u{};
  getrusage(quem, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Total size of the JPEGs in a folder, in bytes.
qint64 bytes_jpeg(const QString& pasta) {
  qint64 t = 0;
  for (const QFileInfo& fi : QDir(pasta).entryInfoList({"*.jpg"}, QDir::Files)) t += fi.size();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir raiz;
  // Keep the run away from the real user's settings and reject folder.
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const int copias = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
  const QString pasta = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(QUELTO_TESTDATA_DIR) + "/camera/heif";
  const QStringList origens = apoio_bench::amostras_heic(pasta);
  if (origens.isEmpty()) {
    std::fprintf(stderr, "no HEIC files in %s\n", qPrintable(pasta));
    return 1;
  }
  const QString refugo = raiz.path() + "/refugo";
  QDir().mkpath(refugo);
  utils_refugo::definir_pasta_refugo_global(refugo);

  // The machine may be shared: ours and xargs take turns on fresh copies, and the medians count.
  const int rodadas = 3;
  std::vector<double> t_nosso, t_paralelo, c_nosso, c_paralelo;
  modulo_convert::ResultadoConversao r;
  qsizetype n_lote = 0;
  bool paralelo_ok = true;
  QElapsedTimer t;
  for (int k = 0; k < rodadas; ++k) {
    const QString pasta_nossa = raiz.path() + QString("/nosso_%1").arg(k);
    const QStringList nossos = copiar(origens, copias, pasta_nossa);
    const QStringList paralelos = copiar(origens, copias, raiz.path() + QString("/heif_convert_p_%1").arg(k));
    n_lote = nossos.size();
    double c0 = cpu(RUSAGE_SELF);
    t.start();
    r = modulo_convert::_logica_converter_arquivos({pasta_nossa});
    t_nosso.push_back(t.nsecsElapsed() / 1e9 / double(nossos.size()));
    c_nosso.push_back((cpu(RUSAGE_SELF) - c0) / double(nossos.size()));
    c0 = cpu(RUSAGE_CHILDREN);
    t.restart();
    paralelo_ok = heif_convert_paralelo(paralelos) && paralelo_ok;
    t_paralelo.push_back(t.nsecsElapsed() / 1e9 / double(paralelos.size()));
    c_paralelo.push_back((cpu(RUSAGE_CHILDREN) - c0) / double(paralelos.size()));
    // The first round's JPEGs stay for the size comparison; the rest go, disks are shared.
    if (k > 0) QDir(pasta_nossa).removeRecursively();
    QDir(raiz.path() + QString("/heif_convert_p_%1").arg(k)).removeRecursively();
    QDir(refugo).removeRecursively();
    QDir().mkpath(refugo);
  }

  const QStringList deles = copiar(origens, copias, raiz.path() + "/heif_convert");
  int falhas_deles = 0;
  double c0 = cpu(RUSAGE_CHILDREN);
  t.restart();
  for (const QString& f : deles)
    if (!heif_convert(f)) ++falhas_deles;
  const double s_deles = t.nsecsElapsed() / 1e9 / double(deles.size());
  const double tamanho = double(bytes_jpeg(raiz.path() + "/nosso_0")) / double(bytes_jpeg(raiz.path() + "/heif_convert"));
  const double cpu_deles = (cpu(RUSAGE_CHILDREN) - c0) / double(deles.size());

  // One file alone: the largest source, fresh copies, ours and heif-convert taking turns.
  QString maior = origens[0];
  for (const QString& o : origens)
    if (QFileInfo(o).size() > QFileInfo(maior).size()) maior = o;
  std::vector<double> um_nosso, um_deles;
  for (int k = 0; k < 7; ++k) {
    const QString pasta_um = raiz.path() + QString("/um_%1").arg(k);
    const QStringList a = copiar({maior}, 1, pasta_um + "/nosso");
    const QStringList b = copiar({maior}, 1, pasta_um + "/deles");
    t.restart();
    modulo_convert::_logica_converter_arquivos(a);
    um_nosso.push_back(t.nsecsElapsed() / 1e9);
    t.restart();
    heif_convert(b[0]);
    um_deles.push_back(t.nsecsElapsed() / 1e9);
    QDir(pasta_um).removeRecursively();
  }

  const double s_nosso = mediana(t_nosso), s_paralelo = mediana(t_paralelo);
  std::printf("files: %d (%d sources x %d copies), medians of %d rounds\n", int(n_lote), int(origens.size()), copias,
              rodadas);
  std::printf("quelto _logica_converter_arquivos: %.3f s/file, CPU %.3f s/file (%d converted, %d errors)\n", s_nosso,
              mediana(c_nosso), int(r.convertidos.size()), int(r.erros.size()));
  std::printf("xargs -P %d heif-convert -q 100: %.3f s/file, CPU %.3f s/file%s\n", QThread::idealThreadCount(),
              s_paralelo, mediana(c_paralelo), paralelo_ok ? "" : " (some failed)");
  std::printf("heif-convert -q 100 (per process): %.3f s/file, CPU %.3f s/file (%d failed)\n", s_deles, cpu_deles,
              falhas_deles);
  std::printf("JPEG bytes quelto / heif-convert: %.3f\n", tamanho);
  std::printf("peak resident memory of this process: %ld MB (conversion budget %lld MB)\n", apoio_bench::pico_rss_mb(),
              static_cast<long long>(modulo_convert::ORCAMENTO_MEMORIA_BYTES >> 20));
  std::printf("ratio quelto / xargs -P heif-convert: %.2f (target <= 1.1)\n", s_nosso / s_paralelo);
  std::printf("ratio quelto / heif-convert (one process per file): %.2f (target <= 0.5)\n", s_nosso / s_deles);
  std::printf("one file (%s), median of %d: quelto %.3f s, heif-convert %.3f s, ratio %.2f (target <= 1.0)\n",
              qPrintable(QFileInfo(maior).fileName()), int(um_nosso.size()), mediana(um_nosso), mediana(um_deles),
              mediana(um_nosso) / std::max(1e-9, mediana(um_deles)));
  return 0;
}
