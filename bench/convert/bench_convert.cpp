// Seconds per HEIC file: our conversion (_logica_converter_arquivos, quality 100, EXIF and ICC
// carried) against Debian's heif-convert -q 100, one process per file, on the same copies.
// Usage: bench_convert [copies per file (default 4)] [folder of HEIC files]
#include "core/modulo_convert.h"
#include "utils/utils_refugo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Lists the sources sorted by name as absolute paths, so both converters get their copies from the
// same list.
QStringList fontes(const QString& pasta) {
  QStringList l;
  for (const QFileInfo& fi : QDir(pasta).entryInfoList({"*.heic", "*.HEIC", "*.heif", "*.HEIF"}, QDir::Files, QDir::Name)) {
    if (fi.fileName() == "rotate.heic") continue;  // truncated on purpose: it cannot be decoded
    l << fi.absoluteFilePath();
  }
  return l;
}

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

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir raiz;
  // Keep the run away from the real user's settings and reject folder.
  qputenv("APPDATA", QFile::encodeName(raiz.path() + "/appdata"));
  qputenv("HOME", QFile::encodeName(raiz.path() + "/home"));
  QDir().mkpath(raiz.path() + "/appdata");
  QCoreApplication app(argc, argv);
  // Zero, a negative number or text that is not a number ends up as one copy.
  const int copias = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
  const QString pasta = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(QUELTO_TESTDATA_DIR) + "/camera/heif";
  const QStringList origens = fontes(pasta);
  // Stops here because the figures below divide by the number of files.
  if (origens.isEmpty()) {
    std::fprintf(stderr, "no HEIC files in %s\n", qPrintable(pasta));
    return 1;
  }
  const QString refugo = raiz.path() + "/refugo";
  QDir().mkpath(refugo);
  // Set before the conversion, so that the reject folder lies in the temporary folder and goes
  // away with it.
  utils_refugo::definir_pasta_refugo_global(refugo);

  // Each side gets its own folder, filled before any clock starts, so neither sees the other's
  // output and copying is not timed.
  const QStringList nossos = copiar(origens, copias, raiz.path() + "/nosso");
  const QStringList deles = copiar(origens, copias, raiz.path() + "/heif_convert");

  QElapsedTimer t;
  t.start();
  // The call receives the folder, not the list, so finding the files is part of the measured time.
  const auto r = modulo_convert::_logica_converter_arquivos({raiz.path() + "/nosso"});
  const double s_nosso = t.nsecsElapsed() / 1e9;

  int falhas_deles = 0;
  t.restart();
  // The files go one after another, each paying for the start of its own process.
  for (const QString& f : deles) {
    QProcess p;
    p.start("heif-convert", {"-q", "100", "--quiet", f, QFileInfo(f).absolutePath() + "/" + QFileInfo(f).completeBaseName() + ".jpg"});
    // waitForFinished also returns false when the program could not start. A failure or a run over
    // 120 s is counted, and its time stays in the total.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
      p.kill();
      p.waitForFinished();
      ++falhas_deles;
    }
  }
  const double s_deles = t.nsecsElapsed() / 1e9;

  // The number of files copied, not of files converted, so errors do not change the divisor of the
  // time per file.
  const double n = double(nossos.size());
  std::printf("files: %d (%d sources x %d copies)\n", int(n), int(origens.size()), copias);
  std::printf("quelto _logica_converter_arquivos: %.3f s/file (%d converted, %d errors)\n", s_nosso / n,
              int(r.convertidos.size()), int(r.erros.size()));
  std::printf("heif-convert -q 100 (per process): %.3f s/file (%d failed)\n", s_deles / double(deles.size()), falhas_deles);
  // Our seconds per file over theirs: 6 s against 8 s for 12 files each gives 6 / 8 * 12 / 12 =
  // 0.75, and below 1 ours is faster.
  std::printf("ratio quelto / heif-convert: %.2f\n", s_nosso / s_deles * double(deles.size()) / n);
  return 0;
}
