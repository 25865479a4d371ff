// Rename of N files (default 1,000), date part only, as the rename task runs it: the date pre-load
// in one ExifTool request, then the pipeline (which writes the title metadata of every renamed file
// through the kept-open ExifTool). Prints seconds per file and the share of the time spent in
// ExifTool. Peer: one ExifTool process reading one argument file that holds each file's own write
// lines (the same lines the rename sends), each followed by "-execute", on fresh copies of the same
// files; printed as ours/peer.
//
//   bench_renomear [N] [share of videos and HEIC, 0..1, default 0.1]
//
// Pictures are 16x16 JPEGs made here with an EXIF capture date; videos and HEIC are copies of the
// shared camera files (left out when the shared test data is absent).
#include "core/imagem/exif_local.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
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

bool e_video(const QString& caminho) {
  const QString ext = QFileInfo(caminho).suffix().toLower();
  return ext == "mov" || ext == "mp4" || ext == "3gp";
}

// The write lines the rename sends for one file whose new name is `nome` (no place).
void linhas_gravacao(modulo_exiftool::ArquivoArgumentos& a, const QString& caminho, const QString& nome) {
  a.opcao("-P");
  a.opcao("-overwrite_original");
  a.opcao("-q");
  a.opcao_com_valor("-Title=", nome);
  if (!e_video(caminho)) {
    a.opcao_com_valor("-XPTitle=", nome);
    a.opcao("-Subject=");
    a.opcao("-XPSubject=");
    a.opcao("-XPKeywords=");
  }
  a.caminho(caminho);
  a.opcao("-execute");
}

}  // namespace

int main(int argc, char** argv) {
  // The revert journal, settings and log of the rename stay in the run's own folder.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  const double parte_exiftool = argc > 2 ? std::clamp(atof(argv[2]), 0.0, 1.0) : 0.1;
  const QString testdata = QString::fromUtf8(QUELTO_TESTDATA_DIR);
  const QStringList midias = {"camera/video/with-gps.mov", "camera/video/with-gps.mp4", "camera/video/sample.3gp",
                              "camera/heif/IMG_2927.HEIC"};
  const bool com_midias = QFileInfo::exists(testdata + "/" + midias[0]);

  const QString originais = raiz.filePath("originais");
  const QString pasta_nossa = raiz.filePath("nossa");
  const QString pasta_par = raiz.filePath("par");
  for (const QString& p : {originais, pasta_nossa, pasta_par}) QDir().mkpath(p);
  QStringList arquivos;
  int videos = 0;
  for (int i = 0; i < n; ++i) {
    const bool midia = com_midias && i < static_cast<int>(n * parte_exiftool);
    if (midia) {
      const QString origem = testdata + "/" + midias[i % midias.size()];
      const QString destino = QDir(originais).filePath(QString("m%1.%2").arg(i).arg(QFileInfo(origem).suffix()));
      if (!QFile::copy(origem, destino)) return 1;
      QFile::setPermissions(destino, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      arquivos << destino;
      ++videos;
    } else {
      const QString destino = QDir(originais).filePath(QString("f%1.jpg").arg(i));
      if (!criar_jpeg(destino, i)) return 1;
      arquivos << destino;
    }
  }

  // Fresh copies of the same files for each side.
  QStringList nossos, do_par;
  for (const QString& a : arquivos) {
    const QString nome = QFileInfo(a).fileName();
    nossos << QDir(pasta_nossa).filePath(nome);
    do_par << QDir(pasta_par).filePath(nome);
    if (!QFile::copy(a, nossos.back()) || !QFile::copy(a, do_par.back())) return 1;
  }
  arquivos = nossos;

  const auto antes = modulo_exiftool::estatisticas();
  QElapsedTimer relogio;
  relogio.start();
  modulo_renomear::_precarregar_datas_batch(arquivos);
  const qint64 ms_precarga = relogio.elapsed();
  const auto r = modulo_renomear::_logica_renomear_arquivos(arquivos, false, false, true);
  const qint64 ms_total = relogio.elapsed();
  const auto depois = modulo_exiftool::estatisticas();
  modulo_exiftool::encerrar();

  // The peer: the same write lines for the same files, one ExifTool process over one argument file.
  QHash<QString, QString> novo_nome;
  for (const auto& c : r.renomeados_caminhos) novo_nome[QFileInfo(c.antigo).fileName()] = QFileInfo(c.novo).completeBaseName();
  modulo_exiftool::ArquivoArgumentos args;
  for (const QString& a : do_par) linhas_gravacao(args, a, novo_nome.value(QFileInfo(a).fileName(), "x"));
  QTemporaryDir pasta_args;
  QFile arquivo_args(pasta_args.filePath("args.txt"));
  if (!arquivo_args.open(QIODevice::WriteOnly)) return 1;
  for (const QString& l : args.linhas()) arquivo_args.write(l.toUtf8() + "\n");
  arquivo_args.close();
  const auto exe = modulo_exiftool::_get_exiftool_exe();
  if (!exe) return 1;
  QElapsedTimer relogio_par;
  relogio_par.start();
  QProcess par;
  par.setProgram(*exe);
  par.setArguments({"-@", arquivo_args.fileName()});
  par.start();
  if (!par.waitForFinished(-1) || par.exitStatus() != QProcess::NormalExit) return 3;
  const qint64 ms_par = relogio_par.elapsed();

  const double ms_exiftool = static_cast<double>(depois.milissegundos - antes.milissegundos);
  std::printf("files: %d (%d videos/HEIC, %d JPEG), renamed: %lld, errors: %lld\n", n, videos, n - videos,
              static_cast<long long>(r.renomeados.size()), static_cast<long long>(r.erros.size()));
  std::printf("date pre-load: %.3f s (one ExifTool request)\n", ms_precarga / 1000.0);
  std::printf("total: %.2f s, %.4f s per file\n", ms_total / 1000.0, ms_total / 1000.0 / n);
  std::printf("ExifTool: %lld requests to %lld process(es), %.2f s, %.1f%% of the time\n",
              static_cast<long long>(depois.execucoes - antes.execucoes),
              static_cast<long long>(depois.processos - antes.processos), ms_exiftool / 1000.0,
              100.0 * ms_exiftool / std::max<qint64>(1, ms_total));
  std::printf("peer (one exiftool, one argument file, %d x -execute): %.2f s, %.4f s per file\n",
              static_cast<int>(do_par.size()), ms_par / 1000.0, ms_par / 1000.0 / n);
  std::printf("ours/peer: %.2fx (target <= 1.5x)\n", double(ms_total) / std::max<qint64>(1, ms_par));
  return r.renomeados.size() == n ? 0 : 2;
}
