// Media fixtures for the date, GPS, rename and tag tests: small pictures made in code, copies of
// the shared camera files, files with a chosen modification time, a stand-in ExifTool and a
// read-back through the real ExifTool that does not go through the code under test.
#pragma once

#include "utils/json_util.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace apoio_midia {

// A 16x16 JPEG; with dates, an EXIF block holding DateTimeOriginal / DateTimeDigitized.
QString criar_jpeg(const QString& pasta, const QString& nome, const std::optional<QString>& data_original = {},
                   const std::optional<QString>& data_digitalizada = {});

// A JPEG whose APP1 Exif segment points its IFD0 far outside the block: the EXIF layer can't
// read it, so every writer must leave it alone.
QString criar_jpeg_bloco_corrompido(const QString& pasta, const QString& nome);

// A file with the given content and modification time (local time).
QString criar_arquivo(const QString& pasta, const QString& nome, const QByteArray& conteudo,
                      const QDateTime& modificacao = {});

// Copies a shared camera file (path below the test data folder) to pasta/nome.
QString copiar_testdata(const QString& relativo, const QString& pasta, const QString& nome);

// The file's tags as ExifTool reads them (-j -G0 off); an empty object when unreadable.
ordered_json ler_com_exiftool(const QString& caminho, const QStringList& tags);

// Sets PATH for the lifetime of the object (restored after).
class PathTemporario {
 public:
  explicit PathTemporario(const QString& path);
  ~PathTemporario();
  PathTemporario(const PathTemporario&) = delete;
  PathTemporario& operator=(const PathTemporario&) = delete;

 private:
  QByteArray anterior_;
};

// Writes an executable shell script named "exiftool" into pasta that runs corpo (a shell script
// body, kept beside it in "exiftool.corpo" and read again at every run). Started to stay open
// ("-stay_open True -@ -"), it answers each "-executeN" as ExifTool does: corpo runs in a subshell
// with "-@ FILE" as its arguments (FILE holding that request's lines), then "{readyN}" goes to
// standard output and the request's "-echo4" text to standard error, "${status}" replaced by
// corpo's exit status. "-stay_open False" (or the end of its input) ends it; each start appends
// a line to "exiftool.inicios", each clean end one to "exiftool.fins".
QString criar_exiftool_falso(const QString& pasta, const QString& corpo);

// Sends reverse geocoding to `endereco` without the pause before each request, for the lifetime
// of the object (the service and the pause restored after).
class GeocodificacaoLocal {
 public:
  explicit GeocodificacaoLocal(const QString& endereco);
  ~GeocodificacaoLocal();
  GeocodificacaoLocal(const GeocodificacaoLocal&) = delete;
  GeocodificacaoLocal& operator=(const GeocodificacaoLocal&) = delete;
};

}  // namespace apoio_midia
