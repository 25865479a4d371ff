/*
 * Builds the picture files that tests work on, and swaps process-wide settings (PATH, the
 * geocoding endpoint and its pause) for the lifetime of an object. File makers return the path
 * they wrote, so a test can pass it straight to the code it exercises. Failures inside them are
 * reported with EXPECT, which marks the test failed but lets it run on, so a returned path is no
 * proof that the file exists. The damaged JPEG starts from the plain one and is written out by the
 * general file maker.
 */
#include "support/apoio_midia.h"

#include "support/ambiente_teste.h"
#include "core/imagem/exif_local.h"
#include "core/modulo_renomear.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace apoio_midia {

QString criar_jpeg(const QString& pasta, const QString& nome, const std::optional<QString>& data_original,
                   const std::optional<QString>& data_digitalizada) {
  const QString caminho = QDir(pasta).filePath(nome);
  QImage img(16, 16, QImage::Format_RGB888);
  img.fill(QColor(200, 120, 40));
  EXPECT_TRUE(img.save(caminho, "JPEG")) << caminho.toStdString();
  // An absent date leaves its tag unwritten, while a present but empty string still goes through
  // the edit. With neither date the file stays as QImage saved it.
  if (data_original || data_digitalizada) {
    QString erro;
    const bool ok = exif_local::editar(
        caminho,
        [&](exif_local::BlocoExif& b) {
          if (data_original) b.definir_bytes("Exif.Photo.DateTimeOriginal", data_original->toLatin1(), exif_local::Tipo::ascii);
          if (data_digitalizada)
            b.definir_bytes("Exif.Photo.DateTimeDigitized", data_digitalizada->toLatin1(), exif_local::Tipo::ascii);
          return true;
        },
        {}, &erro);
    EXPECT_TRUE(ok) << erro.toStdString();
  }
  return caminho;
}

QString criar_jpeg_bloco_corrompido(const QString& pasta, const QString& nome) {
  const QString base = criar_jpeg(pasta, nome + ".base.jpg");
  QFile f(base);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray jpeg = f.readAll();
  f.close();
  QFile::remove(base);
  // Explicit lengths keep the embedded NUL bytes, which would otherwise end the literal. The
  // offset after the little-endian header reads 0x0FFFFFFF, while the whole block is 8 + 16 = 24
  // bytes.
  QByteArray tiff("II*\0\xff\xff\xff\x0f", 8);
  tiff.append(16, '\x01');
  const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: 6 + 24 + 2 = 32, stored high
  // byte first as 00 20.
  const int tam = app1.size() + 2;
  // mid(2) drops the base picture's own start marker, since the new one is already in front.
  const QByteArray dados = QByteArray("\xff\xd8\xff\xe1", 4) + char(tam >> 8) + char(tam & 0xff) + app1 + jpeg.mid(2);
  return criar_arquivo(pasta, nome, dados);
}

QString criar_arquivo(const QString& pasta, const QString& nome, const QByteArray& conteudo,
                      const QDateTime& modificacao) {
  const QString caminho = QDir(pasta).filePath(nome);
  QFile f(caminho);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << caminho.toStdString();
  f.write(conteudo);
  f.flush();  // else close() writes the buffer and moves the time again
  // The default, invalid date leaves the time that the write itself gave the file.
  if (modificacao.isValid()) {
    EXPECT_TRUE(f.setFileTime(modificacao, QFileDevice::FileModificationTime));
  }
  f.close();
  return caminho;
}

QString copiar_testdata(const QString& relativo, const QString& pasta, const QString& nome) {
  const QString origem = ambiente_teste::arquivo_testdata(relativo);
  const QString destino = QDir(pasta).filePath(nome);
  EXPECT_FALSE(origem.isEmpty()) << relativo.toStdString();
  EXPECT_TRUE(QFile::copy(origem, destino)) << destino.toStdString();
  // QFile::copy also copies permissions, so a read-only source would otherwise give a copy that
  // tests can't modify.
  QFile::setPermissions(destino, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return destino;
}

ordered_json ler_com_exiftool(const QString& caminho, const QStringList& tags) {
  QStringList args{"-j", "-q"};
  for (const QString& t : tags) args << "-" + t;
  args << "--" << caminho;
  QProcess p;
  // The absolute path keeps this read-back independent of a PATH changed by PathTemporario.
  p.start("/usr/bin/exiftool", args);
  // Also false when the program can't be started, so both cases end in the empty object.
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return ordered_json::object();
  }
  const auto dados = json_util::ler(p.readAllStandardOutput());
  if (!dados || !dados->is_array() || dados->empty()) return ordered_json::object();
  return (*dados)[0];
}

PathTemporario::PathTemporario(const QString& path) : anterior_(qgetenv("PATH")) {
  qputenv("PATH", QFile::encodeName(path));
}

PathTemporario::~PathTemporario() { qputenv("PATH", anterior_); }

QString criar_exiftool_falso(const QString& pasta, const QString& corpo) {
  const QString caminho = QDir(pasta).filePath("exiftool");
  QFile c(caminho + ".corpo");
  EXPECT_TRUE(c.open(QIODevice::WriteOnly));
  c.write(corpo.toUtf8() + "\n");
  c.close();
  const QByteArray base = QFile::encodeName(caminho);
  QFile f(caminho);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  // Requests arrive on standard input, so corpo gets /dev/null there and can't swallow the next
  // one. Its subshell confines an exit to that request and supplies st: with "-echo4",
  // "s=${status}", "-execute7" and exit 3, the answers are "{ready7}" and "s=3". Only the first
  // "${status}" is replaced. rm is called by full path because PATH may hold just this folder.
  f.write("#!/bin/sh\n"
          "base='" + base + "'\n"
          "echo $$ >> \"$base.inicios\"\n"
          "if [ \"$1\" != -stay_open ]; then . \"$base.corpo\"; exit; fi\n"
          "args=\"$base.args.$$\"; : > \"$args\"; eco=; prox=\n"
          "while IFS= read -r linha; do\n"
          "  if [ -n \"$prox\" ]; then prox=; eco=$linha; continue; fi\n"
          "  case \"$linha\" in\n"
          "    -stay_open) /bin/rm -f \"$args\"; echo $$ >> \"$base.fins\"; exit 0 ;;\n"
          "    -echo4) prox=1 ;;\n"
          "    -execute*)\n"
          "      (set -- -@ \"$args\"; . \"$base.corpo\") < /dev/null\n"
          "      st=$?\n"
          "      printf '{ready%s}\\n' \"${linha#-execute}\"\n"
          "      case \"$eco\" in *'${status}'*) eco=\"${eco%%'${status}'*}$st${eco#*'${status}'}\" ;; esac\n"
          "      printf '%s\\n' \"$eco\" >&2\n"
          "      : > \"$args\"; eco= ;;\n"
          "    *) printf '%s\\n' \"$linha\" >> \"$args\" ;;\n"
          "  esac\n"
          "done\n"
          "/bin/rm -f \"$args\"\n");
  f.close();
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return caminho;
}

GeocodificacaoLocal::GeocodificacaoLocal(const QString& endereco) {
  modulo_renomear::_definir_endereco_geocodificacao_para_testes(endereco);
  modulo_renomear::_definir_pausa_geocodificacao_para_testes(0);
}

// Resets to fixed values instead of saved ones, so the end of a nested object also ends the outer
// one's effect.
GeocodificacaoLocal::~GeocodificacaoLocal() {
  modulo_renomear::_definir_endereco_geocodificacao_para_testes({});
  modulo_renomear::_definir_pausa_geocodificacao_para_testes(-1);
}

}  // namespace apoio_midia
