// Rename of N files (default 1,000), date part only, as the rename task runs it: the date pre-load
// in one ExifTool run, then the pipeline (which writes the title metadata of every renamed file
// through ExifTool). Prints seconds per file and the share of the time spent in ExifTool.
//
//   bench_renomear [N] [share of videos and HEIC, 0..1, default 0.1]
//
// Pictures are 16x16 JPEGs made here with an EXIF capture date; videos and HEIC are copies of the
// shared camera files (left out when the shared test data is absent).
#include "core/imagem/exif_local.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool criar_jpeg(const QString& caminho, int i) {
  QImage img(16, 16, QImage::Format_RGB888);
  img.fill(QColor(i % 256, 80, 160));
  if (!img.save(caminho, "JPEG")) return false;
  const QString data = QString("2020:%1:%2 %3:%4:%5")
                           .arg(1 + i % 12, 2, 10, QChar('0'))
                           .arg(1 + i % 28, 2, 10, QChar('0'))
                           .arg(i % 24, 2, 10, QChar('0'))
                           .arg(i % 60, 2, 10, QChar('0'))
                           .arg((i * 7) % 60, 2, 10, QChar('0'));
  return exif_local::editar(caminho, [&](exif_local::BlocoExif& b) {
    return b.definir_bytes("Exif.Photo.DateTimeOriginal", data.toLatin1(), exif_local::Tipo::ascii);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  const double parte_exiftool = argc > 2 ? std::clamp(atof(argv[2]), 0.0, 1.0) : 0.1;
  const QString testdata = QString::fromUtf8(QUELTO_TESTDATA_DIR);
  const QStringList midias = {"camera/video/with-gps.mov", "camera/video/with-gps.mp4", "camera/video/sample.3gp",
                              "camera/heif/IMG_2927.HEIC"};
  const bool com_midias = QFileInfo::exists(testdata + "/" + midias[0]);

  QTemporaryDir pasta;
  QStringList arquivos;
  int videos = 0;
  for (int i = 0; i < n; ++i) {
    const bool midia = com_midias && i < static_cast<int>(n * parte_exiftool);
    if (midia) {
      const QString origem = testdata + "/" + midias[i % midias.size()];
      const QString destino = QDir(pasta.path()).filePath(QString("m%1.%2").arg(i).arg(QFileInfo(origem).suffix()));
      if (!QFile::copy(origem, destino)) return 1;
      QFile::setPermissions(destino, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      arquivos << destino;
      ++videos;
    } else {
      const QString destino = QDir(pasta.path()).filePath(QString("f%1.jpg").arg(i));
      if (!criar_jpeg(destino, i)) return 1;
      arquivos << destino;
    }
  }

  const auto antes = modulo_exiftool::estatisticas();
  QElapsedTimer relogio;
  relogio.start();
  modulo_renomear::_precarregar_datas_batch(arquivos);
  const qint64 ms_precarga = relogio.elapsed();
  const auto r = modulo_renomear::_logica_renomear_arquivos(arquivos, false, false, true);
  const qint64 ms_total = relogio.elapsed();
  const auto depois = modulo_exiftool::estatisticas();

  const double ms_exiftool = static_cast<double>(depois.milissegundos - antes.milissegundos);
  std::printf("files: %d (%d videos/HEIC, %d JPEG), renamed: %lld, errors: %lld\n", n, videos, n - videos,
              static_cast<long long>(r.renomeados.size()), static_cast<long long>(r.erros.size()));
  std::printf("date pre-load: %.3f s (one ExifTool run)\n", ms_precarga / 1000.0);
  std::printf("total: %.2f s, %.4f s per file\n", ms_total / 1000.0, ms_total / 1000.0 / n);
  std::printf("ExifTool: %lld runs, %.2f s, %.1f%% of the time\n",
              static_cast<long long>(depois.execucoes - antes.execucoes), ms_exiftool / 1000.0,
              100.0 * ms_exiftool / std::max<qint64>(1, ms_total));
  return r.renomeados.size() == n ? 0 : 2;
}
