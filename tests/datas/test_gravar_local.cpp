// Title and place written into files: the JPEG writer on the EXIF block, ExifTool for the rest,
// and the metadata of a rename, read back independently.
#include "support/apoio_midia.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

// The size counts UTF-16 units without the terminator, hence the factor of two and the separate
// flag for the closing NUL pair. The units are copied in the machine's own byte order, which is
// little-endian on the usual platforms.
QByteArray utf16le(const QString& s, bool nul) {
  QByteArray b(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
  if (nul) b.append(2, '\0');
  return b;
}

// The result is empty both when the block can't be read and when the key is missing.
std::optional<QByteArray> bytes_exif(const QString& caminho, const char* chave) {
  const auto l = exif_local::ler(caminho);
  return l.legivel() ? l.bloco.bytes(chave) : std::nullopt;
}

// Sets tags with the real ExifTool, outside the code under test.
void preparar_com_exiftool(const QString& caminho, const QStringList& atribuicoes) {
  // Without -overwrite_original ExifTool would leave a backup copy beside each file. The "--"
  // placed before the path ends the options.
  QStringList args{"-q", "-overwrite_original"};
  args << atribuicoes << "--" << caminho;
  QProcess p;
  p.start("/usr/bin/exiftool", args);
  // A failed ASSERT returns from this helper, not from the test that called it, so the test goes
  // on and fails again at its own checks.
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Uses EXPECT for the save because ASSERT can't be used in a function that returns a value.
QString png(const QString& pasta, const QString& nome) {
  QImage img(8, 8, QImage::Format_RGB888);
  img.fill(Qt::blue);
  const QString c = QDir(pasta).filePath(nome);
  EXPECT_TRUE(img.save(c, "PNG"));
  return c;
}

}  // namespace

// With every part empty, the JPEG writer removes the subject but leaves existing keywords byte for
// byte as they were, and it creates no empty title.
TEST(modulo_renomear_gravar, jpeg_sem_partes_remove_assunto_e_mantem_marcas) {
  const QString pasta = ambiente_teste::nova_pasta("jpeg_vazio");
  const QString jpg = apoio_midia::criar_jpeg(pasta, "a.jpg", QString("2020:01:01 00:00:00"));
  // Both fields are planted beforehand, so that the removal of one and the survival of the other
  // can be told apart.
  ASSERT_TRUE(exif_local::editar(jpg, [](exif_local::BlocoExif& b) {
    return b.definir_bytes(exif_local::CHAVE_XP_SUBJECT, utf16le("assunto", true), exif_local::Tipo::byte) &&
           b.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, utf16le("praia;sol", true), exif_local::Tipo::byte);
  }));
  _gravar_localizacao_jpeg(jpg, "", "", "", "");
  EXPECT_FALSE(bytes_exif(jpg, exif_local::CHAVE_XP_SUBJECT).has_value());
  EXPECT_EQ(bytes_exif(jpg, exif_local::CHAVE_XP_KEYWORDS), utf16le("praia;sol", true));
  EXPECT_FALSE(bytes_exif(jpg, exif_local::CHAVE_XP_TITLE).has_value());
}

TEST(modulo_renomear_gravar, jpeg_recebe_lugar_e_titulo_nos_campos_xp) {
  const QString pasta = ambiente_teste::nova_pasta("jpeg_lugar");
  const QString jpg = apoio_midia::criar_jpeg(pasta, "sem_exif.JPG");
  // The upper-case extension must still lead to the JPEG writer. City, district and state are
  // joined with ", " into the keywords; the expected bytes end in a NUL pair for the keywords but
  // not for the title.
  _gravar_localizacao_arquivo(jpg, "São Paulo", "Pinheiros", "SP", "Aniversário");
  EXPECT_EQ(bytes_exif(jpg, exif_local::CHAVE_XP_KEYWORDS), utf16le("São Paulo, Pinheiros, SP", true));
  EXPECT_EQ(bytes_exif(jpg, exif_local::CHAVE_XP_TITLE), utf16le("Aniversário", false));
  // Written through the EXIF block, not ExifTool: no XMP title appears.
  EXPECT_FALSE(apoio_midia::ler_com_exiftool(jpg, {"XMP:Title"}).contains("Title"));
}

TEST(modulo_renomear_gravar, jpeg_com_exif_ilegivel_fica_intacto) {
  const QString pasta = ambiente_teste::nova_pasta("jpeg_ilegivel");
  const QString base = apoio_midia::criar_jpeg(pasta, "base.jpg");
  QFile f(base);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray jpeg = f.readAll();
  f.close();
  // An APP1 Exif segment whose IFD0 offset points far outside the block.
  QByteArray tiff("II*\0\xff\xff\xff\x0f", 8);
  tiff.append(16, '\x01');
  QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes: 6 of "Exif" marker, 24 of TIFF data and 2 more
  // give 32, stored high byte first.
  const int tam = app1.size() + 2;
  // The new start marker and APP1 segment go in front, and mid(2) drops the start marker of the
  // original so that the file doesn't have two.
  QByteArray dados = QByteArray("\xff\xd8\xff\xe1", 4) + char(tam >> 8) + char(tam & 0xff) + app1 + jpeg.mid(2);
  const QString ruim = apoio_midia::criar_arquivo(pasta, "ruim.jpg", dados);

  CapturaLog log;
  _gravar_localizacao_jpeg(ruim, "Campinas", "", "SP", "T");
  QFile g(ruim);
  ASSERT_TRUE(g.open(QIODevice::ReadOnly));
  // A block that can't be parsed can't be rewritten without losing what it holds, so the file must
  // stay identical and the failure must show up as a single warning.
  EXPECT_EQ(g.readAll(), dados);
  EXPECT_EQ(log.contar("WARNING", "[GeoTags] Falha ao gravar metadados em '" + ruim.toStdString() + "': "), 1);
}

TEST(modulo_renomear_gravar, exiftool_grava_lugar_em_png_e_video) {
  const QString pasta = ambiente_teste::nova_pasta("exiftool_lugar");
  const QString p = png(pasta, "a.png");
  // The old subject is planted in both its XP and its plain form, because the writer has to clear
  // the two, while the comment must survive.
  preparar_com_exiftool(p, {"-XPSubject=velho", "-Subject=velho", "-XPComment=comentário"});
  _gravar_localizacao_arquivo(p, "Campinas", "Centro", "SP", "Festa");
  const auto lido = apoio_midia::ler_com_exiftool(p, {"Title", "XPTitle", "XPKeywords", "XPSubject", "Subject", "XPComment"});
  EXPECT_EQ(json_util::texto(lido, "Title"), "Festa");
  EXPECT_EQ(json_util::texto(lido, "XPTitle"), "Festa");
  EXPECT_EQ(json_util::texto(lido, "XPKeywords"), "Campinas, Centro, SP");
  EXPECT_FALSE(lido.contains("XPSubject"));
  EXPECT_FALSE(lido.contains("Subject"));
  EXPECT_EQ(json_util::texto(lido, "XPComment"), "comentário");

  QUELTO_EXIGIR_TESTDATA();
  const QString mov = apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, "v.mov");
  // Reading the tags back may run ExifTool too, so the counter is compared with its value just
  // before the call and not with a fixed number.
  const auto antes = modulo_exiftool::estatisticas().execucoes;
  _gravar_localizacao_arquivo(mov, "", "", "", "");  // a video with neither city nor title: no run
  EXPECT_EQ(modulo_exiftool::estatisticas().execucoes, antes);
  // For a video the place goes into Title and the title argument is left out. The empty district
  // is skipped without leaving a stray comma.
  _gravar_localizacao_arquivo(mov, "Campinas", "", "SP", "ignorado");
  EXPECT_EQ(json_util::texto(apoio_midia::ler_com_exiftool(mov, {"Title"}), "Title"), "Campinas, SP");
}

// Steps build on one another in the same JPEG: a rename without a place, one with a keyword, one
// on a file ExifTool can't write, and one with no ExifTool to be found.
TEST(modulo_renomear_gravar, metadados_do_renomear) {
  const QString pasta = ambiente_teste::nova_pasta("metadados_renomear");
  const QString jpg = apoio_midia::criar_jpeg(pasta, "a.jpg", QString("2020:01:01 00:00:00"));
  preparar_com_exiftool(jpg, {"-XPKeywords=antiga", "-XPSubject=velho", "-XPComment=manter", "-UserComment=Ana"});

  // Without a place the old keywords are removed, unlike in the JPEG location writer, which keeps
  // them. The comments belong to the user and must stay.
  _gravar_metadados_renomear(jpg, "20200101 00-00-00");
  auto lido = apoio_midia::ler_com_exiftool(jpg, {"Title", "XPTitle", "XPKeywords", "XPSubject", "XPComment", "UserComment"});
  EXPECT_EQ(json_util::texto(lido, "Title"), "20200101 00-00-00");
  EXPECT_EQ(json_util::texto(lido, "XPTitle"), "20200101 00-00-00");
  EXPECT_FALSE(lido.contains("XPKeywords"));
  EXPECT_FALSE(lido.contains("XPSubject"));
  EXPECT_EQ(json_util::texto(lido, "XPComment"), "manter");
  EXPECT_EQ(json_util::texto(lido, "UserComment"), "Ana");

  _gravar_metadados_renomear(jpg, "20200101 00-00-00 ErroGeocodificacao", "ErroGeocodificacao");
  lido = apoio_midia::ler_com_exiftool(jpg, {"XPKeywords"});
  EXPECT_EQ(json_util::texto(lido, "XPKeywords"), "ErroGeocodificacao");

  CapturaLog log;
  const QString txt = apoio_midia::criar_arquivo(pasta, "nota.txt", "texto");
  // The message is checked in two fragments, which leaves the error code between them open.
  _gravar_metadados_renomear(txt, "nota");
  EXPECT_EQ(log.contar("WARNING", "[Renomear] ExifTool erro ("), 1);
  EXPECT_EQ(log.contar("WARNING", ") em 'nota.txt'."), 1);

  // An empty folder as the search path hides ExifTool from the program. This step comes last
  // because the earlier ones need the real tool.
  apoio_midia::PathTemporario sem(ambiente_teste::nova_pasta("vazia"));
  _gravar_metadados_renomear(jpg, "outro");
  EXPECT_EQ(log.contar("DEBUG", "[Renomear] ExifTool não encontrado — metadados ignorados em a.jpg"), 1);
}

// Without a place the new file name becomes the Title; with one, the joined place takes that field
// and replaces the name written before.
TEST(modulo_renomear_gravar, metadados_do_renomear_em_video) {
  QUELTO_EXIGIR_TESTDATA();
  const QString pasta = ambiente_teste::nova_pasta("metadados_video");
  const QString mov = apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, "v.mov");
  _gravar_metadados_renomear(mov, "20190724 08-25-57");
  EXPECT_EQ(json_util::texto(apoio_midia::ler_com_exiftool(mov, {"Title"}), "Title"), "20190724 08-25-57");
  _gravar_metadados_renomear(mov, "20190724 08-25-57 Tel Aviv", "Tel Aviv", "Centro", "TA");
  EXPECT_EQ(json_util::texto(apoio_midia::ler_com_exiftool(mov, {"Title"}), "Title"), "Tel Aviv, Centro, TA");
}
