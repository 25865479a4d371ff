// The tag tab's fields without its screen: the strict XP decoder, the batch read (matched by
// SourceFile, with its fallbacks) through a stand-in and the real ExifTool, and the writers, which
// either rewrite one field or leave the file byte for byte as it was.
#include "core/imagem/exif_local.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_taguear.h"
#include "gui/desktop/tela_editar_campos.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "support/apoio_midia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QImage>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace tela_editar;

namespace {

QString nova_pasta(const char* nome) { return ambiente_teste::nova_pasta(QString::fromLatin1(nome)); }

// Uses EXPECT because ASSERT can't be used in a function that returns a value; a failed write is
// reported and the path is returned all the same.
QString jpeg(const QString& pasta, const QString& nome) {
  const QString c = QDir(pasta).filePath(nome);
  EXPECT_TRUE(fixturas::gravar(c, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
  return c;
}

QByteArray utf16le(const QString& s) { return exif_local::codificar_xp(s, false); }

// Gives the stored bytes undecoded, so tests see the encoding and the terminator, and nullopt when
// the key is absent.
std::optional<QByteArray> valor(const QString& c, const char* chave) { return exif_local::ler(c).bloco.bytes(chave); }

// A stand-in ExifTool whose only answer is `json`, whatever it is asked.
struct ExiftoolFalso {
  // path is optional so that PATH changes only once the script is in the folder. The change lasts
  // as long as this object, so keep it in scope during the read under test.
  QString pasta = ambiente_teste::nova_pasta("exiftool_falso");
  std::optional<apoio_midia::PathTemporario> path;
  explicit ExiftoolFalso(const QByteArray& json) {
    const QString resposta = QDir(pasta).filePath("resposta.json");
    fixturas::gravar(resposta, json);
    // /bin/cat is given in full, so the script does not depend on what the replaced PATH holds.
    apoio_midia::criar_exiftool_falso(pasta, "/bin/cat '" + resposta + "'");
    path.emplace(pasta);
  }
  // Takes the script's body instead of a JSON answer. The bool has no value of interest; it only
  // picks this constructor over the one for JSON.
  ExiftoolFalso(const QString& corpo, bool) {
    apoio_midia::criar_exiftool_falso(pasta, corpo);
    path.emplace(pasta);
  }
};

// One object of ExifTool's JSON array, with campos inserted as it stands. The path is not escaped,
// so it must not hold quotes or backslashes.
QByteArray entrada(const QString& caminho, const QByteArray& campos) {
  return "{\"SourceFile\": \"" + caminho.toUtf8() + "\"" + (campos.isEmpty() ? "" : ", " + campos) + "}";
}

}  // namespace

TEST(tela_editar_campos, xp_decodifica_so_utf16_valido) {
  const QByteArray praia = _xp_encode("Praia");
  // Five characters of two bytes each and a two-byte terminator make 12. The length is passed
  // because the literal holds NULs and would otherwise end after "P".
  EXPECT_EQ(praia, QByteArray("P\0r\0a\0i\0a\0\0\0", 12));
  struct Caso {
    const char* nome;
    QByteArray bytes;
    QString esperado;
  };
  // Strict means all or nothing: an odd length or half a surrogate pair empties the whole text,
  // even when the characters around it are good. A complete pair, NULs at the end and blanks
  // around the text are accepted, and the last two are trimmed.
  const Caso casos[] = {
      {"praia", praia, "Praia"},
      {"vazio", {}, ""},
      {"tres_bytes", QByteArray("P\0r", 3), ""},
      {"nuls_e_brancos_nas_pontas", utf16le("  mar ") + QByteArray(4, '\0'), "mar"},
      {"par_substituto", utf16le(QString::fromUtf8("sol 😀")) + QByteArray(2, '\0'), QString::fromUtf8("sol 😀")},
      {"alto_sozinho", utf16le("a") + QByteArray("\x3d\xd8", 2) + utf16le("b"), ""},
      {"alto_no_fim", utf16le("a") + QByteArray("\x3d\xd8", 2), ""},
      {"baixo_sozinho", QByteArray("\x00\xde", 2) + utf16le("b"), ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(_xp_decode(c.bytes), c.esperado);
    std::vector<int> valores;
    // The cast keeps 0xd8 at 216; where char is signed it would become negative and no longer
    // count as a byte.
    for (char b : c.bytes) valores.push_back(static_cast<unsigned char>(b));
    EXPECT_EQ(_xp_decode(valores), c.esperado);
  }
  // 256 does not fit in a byte, so the list is refused as a whole and not cut down to 0.
  EXPECT_EQ(_xp_decode(std::vector<int>{80, 0, 256, 0}), "");
}

TEST(tela_editar_campos, limite_do_lote_cresce_alem_de_mil_arquivos) {
  // Flat at 30 s up to 1,000 files, then 25 ms for each one beyond: 1,001 files get 30,025 ms and
  // 20,000 get 505,000 ms.
  EXPECT_EQ(limite_lote_ms(1), 30'000);
  EXPECT_EQ(limite_lote_ms(1000), 30'000);
  EXPECT_EQ(limite_lote_ms(1001), 30'025);
  EXPECT_EQ(limite_lote_ms(20'000), 30'000 + 19'000 * 25);
}

TEST(tela_editar_campos, lote_le_numeros_listas_e_textos_como_o_exiftool_os_imprime) {
  const QString pasta = nova_pasta("lote_regras");
  QStringList c;
  // These files are never created. The fallback would find nothing in them, so the values expected
  // below can only come from the JSON.
  for (int i = 0; i < 7; ++i) c << QDir(pasta).filePath(QString("f%1.jpg").arg(i));
  const QByteArray json = "[" + entrada(c[0], "\"XPTitle\": 305, \"XPSubject\": \"x;y\", \"Keywords\": [\"travel\", 305]") +
                          "," + entrada(c[1], "\"XPTitle\": 1.50, \"XPKeywords\": \"a;b, c\"") + "," +
                          entrada(c[2], "\"XPKeywords\": \"\", \"Subject\": [\"x\", \"y\"], \"Keywords\": \"z\"") + "," +
                          entrada(c[3], "\"UserComment\": \"Pessoas: Ana, Bob\"") + "," +
                          entrada(c[4], "\"XPKeywords\": 7, \"UserComment\": 42, \"XPTitle\": 1e3") + "," +
                          // One odd byte in one title must not send the whole batch to the fallback.
                          entrada(c[5], "\"XPTitle\": \"t\xff\", \"XPKeywords\": [\" \", \"k\", null]") + "," +
                          entrada(c[6], "\"XPTitle\": [\"lista\"], \"XPSubject\": true") + "]";
  ExiftoolFalso falso(json);
  const auto r = _ler_tags_batch(c);
  ASSERT_EQ(r.size(), 7u);
  // Numbers must keep the text ExifTool printed: going through a double would turn 1.50 into 1.5
  // and 1e3 into 1000.
  EXPECT_EQ(r[0], (RegistroTags{"305", "x;y", {"travel", "305"}, {}}));
  // Keywords from the batch are split at commas as well as semicolons, so "a;b, c" gives three.
  EXPECT_EQ(r[1], (RegistroTags{"1.50", "", {"a", "b", "c"}, {}}));
  // An empty XPKeywords counts as missing, and Subject is then taken before Keywords.
  EXPECT_EQ(r[2], (RegistroTags{"", "", {"x", "y"}, {}}));
  // The "Pessoas: " prefix is dropped before the names are split.
  EXPECT_EQ(r[3], (RegistroTags{"", "", {}, {"Ana", "Bob"}}));
  EXPECT_EQ(r[4], (RegistroTags{"1e3", "", {"7"}, {"42"}}));
  // The byte that is not UTF-8 becomes U+FFFD in this title alone, and the blank and null entries
  // of the list are left out.
  EXPECT_EQ(r[5], (RegistroTags{QString::fromUtf8("t\uFFFD"), "", {"k"}, {}}));
  // A list or a boolean where a text is expected reads as empty.
  EXPECT_EQ(r[6], RegistroTags{});
}

TEST(tela_editar_campos, lote_casa_cada_resposta_pelo_sourcefile) {
  const QString pasta = nova_pasta("lote_casamento");
  QDir().mkpath(pasta + "/sub");
  QStringList c{jpeg(pasta, "a.jpg"), jpeg(pasta, "b.jpg"), jpeg(pasta, "c.jpg")};
  // Disk and JSON hold different keywords for the same file, so each result shows which of the two
  // it came from.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(_salvar_keywords(c[i], {QString("disco%1").arg(i)}));
  // Given with "sub/.." and answered in clean form: the same file.
  const QString d_pedido = pasta + "/sub/../d.jpg";
  jpeg(pasta, "d.jpg");
  // Reversed, b left out (ExifTool skips files it can't read), one answer for a file nobody asked for.
  const QByteArray json = "[" + entrada(pasta + "/d.jpg", "\"XPTitle\": \"D\"") + "," +
                          entrada(c[2], "\"XPKeywords\": \"json2\"") + "," +
                          entrada(pasta + "/outro.jpg", "\"XPKeywords\": \"intruso\"") + "," +
                          entrada(c[0], "\"XPKeywords\": \"json0\"") + "]";
  ExiftoolFalso falso(json);
  // The answers come as d, c, outro, a, but the results must follow the request. Pairing by
  // position would give a.jpg the title "D"; the path of d.jpg also has to be put in clean form
  // before it matches.
  const auto r = _ler_tags_batch({c[0], c[1], c[2], d_pedido});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].keywords, QStringList{"json0"});
  EXPECT_EQ(r[1].keywords, QStringList{"disco1"});  // its own fallback read, not c's answer
  EXPECT_EQ(r[2].keywords, QStringList{"json2"});
  EXPECT_EQ(r[3].titulo, "D");
}

TEST(tela_editar_campos, lote_sem_resposta_util_le_tudo_pelo_exif) {
  const QString pasta = nova_pasta("lote_falhas");
  QStringList c{jpeg(pasta, "a.jpg"), jpeg(pasta, "b.jpg")};
  ASSERT_TRUE(_salvar_keywords(c[0], {"k1", "k2"}));
  ASSERT_TRUE(_salvar_xp(c[1], TAG_XP_TITLE, "Serra"));
  const std::vector<RegistroTags> esperado{_ler_tags_exif(c[0]), _ler_tags_exif(c[1])};
  ASSERT_EQ(esperado[0].keywords, QStringList({"k1", "k2"}));
  ASSERT_EQ(esperado[1].titulo, "Serra");

  // Cuts the wait for ExifTool to 300 ms, so the case that sleeps for 30 s ends quickly.
  modulo_exiftool::_definir_limite_maximo_para_testes(300);
  struct Caso {
    const char* nome;
    QString corpo;
  };
  // Four ways to get no usable answer: broken JSON, valid JSON that is not a list, no output with
  // a failing exit code, and no end within the limit. exec replaces the shell, so killing the
  // process ends the sleep itself and leaves no child behind.
  const Caso casos[] = {
      {"lixo", "echo '[{\"SourceFile\": quebrado'"},
      {"nao_e_lista", "echo '{\"SourceFile\": \"x\"}'"},
      {"saida_vazia", "exit 1"},
      {"tempo_esgotado", "exec /bin/sleep 30"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ExiftoolFalso falso(caso.corpo, true);
    EXPECT_EQ(_ler_tags_batch(c), esperado);
  }
  {
    SCOPED_TRACE("sem_exiftool");
    // PATH points at an empty folder, so there is no program to start, which is a different path
    // from one that starts and fails.
    apoio_midia::PathTemporario vazio(nova_pasta("sem_exiftool"));
    EXPECT_EQ(_ler_tags_batch(c), esperado);
  }
  // The limit is kept in the module and not in this test, so the 300 ms must not stay in force for
  // the tests that follow.
  modulo_exiftool::_definir_limite_maximo_para_testes(0);
  EXPECT_TRUE(_ler_tags_batch({}).empty());
}

TEST(tela_editar_campos, lote_interrompido_nao_le_nada_pelo_exif) {
  const QString pasta = nova_pasta("lote_parar");
  const QString a = jpeg(pasta, "a.jpg");
  ASSERT_TRUE(_salvar_keywords(a, {"k"}));
  ExiftoolFalso falso("exec /bin/sleep 30", true);
  // Set before the call, so the stop is already waiting when the batch begins and the result does
  // not depend on timing.
  std::atomic<bool> parar{true};
  bool interrompido = false;
  const auto r = _ler_tags_batch({a}, &parar, &interrompido);
  EXPECT_TRUE(interrompido);
  // There is still one record per file asked for, so callers can index the result. It is empty
  // although the file holds "k", which shows that the fallback did not run after the stop.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].keywords.isEmpty());
}

TEST(tela_editar_campos, lote_pelo_exiftool_real_com_arquivo_ausente_e_ilegivel_no_meio) {
  if (!QFileInfo::exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool not installed";
  const QString pasta = nova_pasta("lote_real");
  const QString a = jpeg(pasta, "a.jpg");
  // ExifTool's JSON prints text that looks like a number without quotes, so "1.50" here and "305"
  // below test that real output comes back as the text that was written.
  ASSERT_TRUE(_salvar_xp(a, TAG_XP_TITLE, "1.50"));
  ASSERT_TRUE(_salvar_keywords(a, {"a", "b, c"}));
  // Never created. The missing and the unreadable file sit between good ones, so a result that
  // slipped by one place would show.
  const QString ausente = QDir(pasta).filePath("ausente.jpg");
  const QString ilegivel = apoio_midia::criar_arquivo(pasta, "ilegivel.jpg", QByteArray(100, '\x5a'));
  // A name with a line break and an option in it stays one file.
  const QString estranho = jpeg(pasta, "x\n-if\n0 $ @.jpg");
  ASSERT_TRUE(_salvar_comentarios(estranho, {"Ana", "ana"}));
  const QString d = jpeg(pasta, "305.jpg");
  ASSERT_TRUE(_salvar_xp(d, TAG_XP_TITLE, "305"));
  ASSERT_TRUE(_salvar_assuntos(d, {"s1", "s2"}));

  const auto r = _ler_tags_batch({a, ausente, ilegivel, estranho, d});
  ASSERT_EQ(r.size(), 5u);
  // The keyword "b, c" comes back as two through ExifTool; the last check of this test reads the
  // same file with the fallback, which keeps it whole.
  EXPECT_EQ(r[0], (RegistroTags{"1.50", "", {"a", "b", "c"}, {}}));
  EXPECT_EQ(r[1], RegistroTags{});
  EXPECT_EQ(r[2], RegistroTags{});
  // Names that differ only in case are both kept.
  EXPECT_EQ(r[3], (RegistroTags{"", "", {}, {"Ana", "ana"}}));
  EXPECT_EQ(r[4], (RegistroTags{"305", "s1;s2", {}, {}}));
  // The fallback splits keywords at ";" only.
  EXPECT_EQ(_ler_tags_exif(a).keywords, QStringList({"a", "b, c"}));
}

TEST(tela_editar_campos, escritores_gravam_a_forma_de_cada_campo) {
  const QString pasta = nova_pasta("escritores");
  const QString c = jpeg(pasta, "a.jpg");
  ASSERT_TRUE(_salvar_keywords(c, {"a", "b"}));
  // The items are joined with ";" and end in two NUL bytes: "a;b" takes 6 bytes and the terminator
  // makes 8.
  EXPECT_EQ(valor(c, exif_local::CHAVE_XP_KEYWORDS), utf16le("a;b") + QByteArray(2, '\0'));
  ASSERT_TRUE(_salvar_assuntos(c, {"x", "y z"}));
  EXPECT_EQ(valor(c, exif_local::CHAVE_XP_SUBJECT), utf16le("x;y z") + QByteArray(2, '\0'));
  ASSERT_TRUE(_salvar_xp(c, TAG_XP_TITLE, "Praia"));
  EXPECT_EQ(valor(c, exif_local::CHAVE_XP_TITLE), _xp_encode("Praia"));
  ASSERT_TRUE(_salvar_comentarios(c, {"Ana", "ANA", " Bob"}));
  // Comments are joined with ", " and not trimmed on writing, so " Bob" leaves two spaces in the
  // file; the read below trims it to "Bob".
  EXPECT_EQ(valor(c, exif_local::CHAVE_USER_COMMENT), exif_local::codificar_comentario_unicode("Ana, ANA,  Bob"));
  EXPECT_EQ(_ler_tags_exif(c), (RegistroTags{"Praia", "x;y z", {"a", "b"}, {"Ana", "ANA", "Bob"}}));
  // The writers touch their own field only: no description appears, and the Make the fixture came
  // with is still there.
  EXPECT_EQ(valor(c, exif_local::CHAVE_IMAGE_DESCRIPTION), std::nullopt);
  EXPECT_EQ(exif_local::ler(c).bloco.texto("Exif.Image.Make"), "Quelto");

  // An empty value removes the key. An empty string left in its place would fail the contem()
  // checks below.
  ASSERT_TRUE(_salvar_keywords(c, {}));
  ASSERT_TRUE(_salvar_assuntos(c, {}));
  ASSERT_TRUE(_salvar_xp(c, TAG_XP_TITLE, ""));
  ASSERT_TRUE(_salvar_comentarios(c, {}));
  for (const char* chave : {exif_local::CHAVE_XP_KEYWORDS, exif_local::CHAVE_XP_SUBJECT, exif_local::CHAVE_XP_TITLE,
                            exif_local::CHAVE_USER_COMMENT}) {
    SCOPED_TRACE(chave);
    EXPECT_FALSE(exif_local::ler(c).bloco.contem(chave));
  }

  // Removing what is not there: true, and the file is not rewritten.
  const QByteArray antes = fixturas::ler(c);
  struct stat st_antes {};
  ASSERT_EQ(::stat(QFile::encodeName(c).constData(), &st_antes), 0);
  EXPECT_TRUE(_salvar_keywords(c, {}));
  EXPECT_TRUE(_salvar_comentarios(c, {}));
  EXPECT_TRUE(_salvar_xp(c, TAG_XP_TITLE, {}));
  struct stat st_depois {};
  ASSERT_EQ(::stat(QFile::encodeName(c).constData(), &st_depois), 0);
  EXPECT_EQ(fixturas::ler(c), antes);
  // Equal bytes alone would not rule out a rewrite with the same content. A new copy moved into
  // place would have another inode, so the same inode shows that the file was left alone.
  EXPECT_EQ(st_antes.st_ino, st_depois.st_ino);
}

TEST(tela_editar_campos, escrita_recusada_deixa_o_arquivo_identico) {
  const QString pasta = nova_pasta("recusas");
  const QImage img = fixturas::quadrantes(32, 32);
  const QString png = QDir(pasta).filePath("a.png");
  ASSERT_TRUE(fixturas::gravar(png, fixturas::png(img, {.exif = fixturas::tiff_minimo(1)})));
  const QString heic = QDir(pasta).filePath("a.heic");
  ASSERT_TRUE(fixturas::gravar(heic, fixturas::heic(img, 1, fixturas::tiff_minimo(1))));
  const QString corrompido = apoio_midia::criar_jpeg_bloco_corrompido(pasta, "corrompido.jpg");
  const QString grande = jpeg(pasta, "grande.jpg");
  // 40 keywords of 1,000 characters: about 80 KB of UTF-16, more than one APP1 segment holds.
  QStringList longas;
  // With the 39 separators and the terminator this makes 80,080 bytes, while a JPEG segment's
  // 16-bit length allows at most 65,535.
  for (int i = 0; i < 40; ++i) longas << QString(1000, QChar('a' + i % 26));

  struct Caso {
    const char* nome;
    QString caminho;
    QStringList keywords;
    exif_local::Falha motivo;
  };
  // Each refusal has to give its own kind of reason: the format for PNG and HEIC, the block when
  // it is damaged or would grow too large, the file when it is missing. Removal from a damaged
  // block is refused too, though nothing would be added.
  const Caso casos[] = {
      {"png", png, {"k"}, exif_local::Falha::formato},
      {"heic", heic, {"k"}, exif_local::Falha::formato},
      {"bloco_corrompido", corrompido, {"k"}, exif_local::Falha::bloco},
      {"bloco_corrompido_remocao", corrompido, {}, exif_local::Falha::bloco},
      {"alem_de_um_app1", grande, longas, exif_local::Falha::bloco},
      {"ausente", QDir(pasta).filePath("nao_existe.jpg"), {"k"}, exif_local::Falha::arquivo},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const QByteArray antes = fixturas::ler(c.caminho);
    QString erro;
    // Starts as nenhuma, so a call that fails without giving a reason fails the comparison below.
    exif_local::Falha motivo = exif_local::Falha::nenhuma;
    EXPECT_FALSE(_salvar_keywords(c.caminho, c.keywords, &erro, &motivo));
    EXPECT_FALSE(erro.isEmpty());
    EXPECT_EQ(motivo, c.motivo);
    EXPECT_EQ(fixturas::ler(c.caminho), antes);
  }
  EXPECT_FALSE(QFileInfo::exists(QDir(pasta).filePath("nao_existe.jpg")));
  // The four are a.png, a.heic, corrompido.jpg and grande.jpg.
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files).size(), 4);  // no temporary file left behind
}

TEST(tela_editar_campos, arquivo_movido_durante_a_escrita_nao_volta) {
  const QString pasta = nova_pasta("movido");
  struct Caso {
    const char* nome;
    bool outro_no_lugar;
  };
  for (const Caso c : {Caso{"renomeado", false}, Caso{"substituido_por_outro", true}}) {
    SCOPED_TRACE(c.nome);
    const QString original = jpeg(pasta, QString("%1.jpg").arg(c.nome));
    const QString novo_nome = original + ".renomeado.jpg";
    QByteArray outro;
    QString erro;
    exif_local::Falha motivo = exif_local::Falha::nenhuma;
    // The rename lands between the read of the file and the new copy going in place.
    const bool ok = exif_local::editar(
        original,
        [&](exif_local::BlocoExif& b) {
          EXPECT_TRUE(QFile::rename(original, novo_nome));
          if (c.outro_no_lugar) {
            // Smaller than the 16x16 original, so its bytes differ and an overwrite by the edited
            // copy can't go unnoticed.
            outro = fixturas::jpeg(fixturas::quadrantes(8, 8));
            EXPECT_TRUE(fixturas::gravar(original, outro));
          }
          // The edit itself goes through as usual, so the refusal has to come from the check made
          // when the new copy is put in place.
          return b.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, _xp_encode("k"), exif_local::Tipo::byte);
        },
        {}, &erro, &motivo);
    EXPECT_FALSE(ok);
    EXPECT_EQ(motivo, exif_local::Falha::arquivo);
    if (c.outro_no_lugar)
      EXPECT_EQ(fixturas::ler(original), outro);
    else
      EXPECT_FALSE(QFileInfo::exists(original));
    // The renamed file is the old one as it was: the keyword reached neither name.
    EXPECT_FALSE(exif_local::ler(novo_nome).bloco.contem(exif_local::CHAVE_XP_KEYWORDS));
  }
  // Nothing but the files themselves: no temporary copy left over.
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files).size(), 3);
}

TEST(tela_editar_campos, jpegs_de_camera_mantem_pixels_e_todas_as_outras_tags) {
  QUELTO_EXIGIR_TESTDATA();
  if (!QFileInfo::exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool not installed";
  const QString pasta = nova_pasta("camera");
  QStringList fontes;
  for (const char* sub : {"camera/jpeg", "camera/small"}) {
    const QDir d(ambiente_teste::arquivo_testdata(sub));
    for (const QString& n : d.entryList({"*.jpg"}, QDir::Files)) fontes << d.filePath(n);
  }
  ASSERT_FALSE(fontes.isEmpty());
  const auto termina = [](const std::string& s, const std::string& fim) {
    // The size is compared first because the subtraction is unsigned and would wrap for a key
    // shorter than the ending.
    return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
  };
  // Left out: the file itself (dates, size), the field written, and where embedded pictures sit
  // (the block grows; the pictures themselves are compared below). The IPTC digest is over the
  // record's bytes, which exiv2 lays out anew (its values are compared).
  const auto ignorar = [&](const std::string& chave) {
    // rfind(x, 0) == 0 asks whether the key starts with x, so the two whole groups are left out by
    // their prefix.
    return chave == "SourceFile" || chave.rfind("System:", 0) == 0 || chave.rfind("ExifTool:", 0) == 0 ||
           chave == "IFD0:XPKeywords" || termina(chave, "ImageStart") || termina(chave, ":ThumbnailOffset") ||
           chave == "File:CurrentIPTCDigest";
  };
  const auto tags = [&](const QString& c, const QStringList& extra = {}) {
    // -a keeps repeated tags and -G1 puts the exact group in each name, so equal tags in different
    // directories stay apart. "--" ends the options, so a file name can't be taken for one.
    const auto lido = json_util::ler(fixturas::exiftool(QStringList{"-j", "-a", "-G1"} + extra + QStringList{"--", c}));
    ordered_json r = ordered_json::object();
    if (!lido || !lido->is_array() || lido->empty()) return r;
    for (const auto& [k, v] : (*lido)[0].items())
      if (!ignorar(k)) r[k] = v;
    return r;
  };
  // -b puts the pictures' content in the JSON, so they are compared by their bytes even though
  // their offsets are left out above.
  const QStringList embutidas{"-b", "-ThumbnailImage", "-PreviewImage", "-MPImage2", "-MPImage3", "-JpgFromRaw",
                              "-OtherImage"};
  int gravados = 0;
  for (const QString& fonte : fontes) {
    SCOPED_TRACE(fonte.toStdString());
    const QString c = QDir(pasta).filePath(QFileInfo(fonte).fileName());
    ASSERT_TRUE(QFile::copy(fonte, c));
    // QFile::copy also copies the permissions, so a read-only source would give a copy that can't
    // be written.
    QFile::setPermissions(c, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray antes = fixturas::ler(c);
    const ordered_json tags_antes = tags(c);
    const ordered_json embutidas_antes = tags(c, embutidas);
    const QImage pixels_antes(c);
    // A refusal is held to leaving the bytes as they were and the loop goes on, so every refused
    // file is looked at before the count after the loop fails the test.
    if (!_salvar_keywords(c, {"praia", "sol"})) {
      EXPECT_EQ(fixturas::ler(c), antes);  // refused: untouched
      continue;
    }
    ++gravados;
    EXPECT_EQ(_ler_tags_exif(c).keywords, QStringList({"praia", "sol"}));
    EXPECT_EQ(QImage(c), pixels_antes);
    const ordered_json tags_depois = tags(c);
    // The first loop finds tags lost or changed, the second finds tags added; either one alone
    // would miss the other kind.
    for (const auto& [k, v] : tags_antes.items())
      EXPECT_EQ(tags_depois.contains(k) ? tags_depois[k] : ordered_json("<ausente>"), v) << k;
    // A file without EXIF gets a block, and with it a byte order.
    for (const auto& [k, v] : tags_depois.items())
      EXPECT_TRUE(tags_antes.contains(k) || k == "File:ExifByteOrder") << "new tag " << k;
    EXPECT_EQ(tags(c, embutidas), embutidas_antes);
  }
  EXPECT_EQ(gravados, fontes.size());  // none refused
}

namespace {

// `exiftool -a -G1 -s -n` of many files in one run: for each file, its "[Group] Tag : value" lines
// as "Group:Tag" -> values (a tag may occur more than once).
using TagsExiftool = std::map<std::string, std::vector<std::string>>;
// ExifTool prints the "======== " line before each file only when it is given more than one, so a
// single path would give an empty map.
std::map<QString, TagsExiftool> tags_exiftool(const QStringList& arquivos) {
  std::map<QString, TagsExiftool> r;
  const QByteArray saida = fixturas::exiftool(QStringList{"-a", "-G1", "-s", "-n", "--"} + arquivos);
  TagsExiftool* atual = nullptr;
  for (const QByteArray& bruta : saida.split('\n')) {
    const QString linha = QString::fromUtf8(bruta);
    if (linha.startsWith("======== ")) {
      // Keyed by bare file name, so the files of one call need different names even across
      // folders. The pointer stays good as more files are added, because a std::map does not move
      // its elements.
      atual = &r[QFileInfo(linha.mid(9)).fileName()];
      continue;
    }
    // Takes the first " : ", so a value that holds the same characters stays whole. "[IFD0]
    // XPTitle : Praia" gives the key "IFD0:XPTitle" and the value "Praia".
    const qsizetype fim_grupo = linha.indexOf(']'), dois_pontos = linha.indexOf(QLatin1String(" : "));
    // Lines outside this form, such as the closing count of files read, are passed over.
    if (!atual || !linha.startsWith('[') || fim_grupo < 0 || dois_pontos < fim_grupo) continue;
    const QString chave = linha.mid(1, fim_grupo - 1) + ":" + linha.mid(fim_grupo + 1, dois_pontos - fim_grupo - 1).trimmed();
    (*atual)[chave.toStdString()].push_back(linha.mid(dois_pontos + 3).toStdString());
  }
  return r;
}

// Tags that may change when the block is laid out anew: the file itself, where embedded pictures
// and directories sit, and the IPTC digest (over the record's bytes).
bool muda_com_o_leiaute(const std::string& chave) {
  const auto termina = [&](const char* fim) {
    const std::string f(fim);
    return chave.size() >= f.size() && chave.compare(chave.size() - f.size(), f.size(), f) == 0;
  };
  // Warnings are left out here because the test compares them on their own. Only the first MPImage
  // may change its length: it is the main picture, which grows with its EXIF block, while the
  // others must stay the same.
  return chave.rfind("System:", 0) == 0 || chave == "ExifTool:ExifToolVersion" || chave == "ExifTool:Warning" ||
         termina("Offset") || termina("Start") || termina("IPTCDigest") || chave == "MPImage1:MPImageLength";
}

}  // namespace

// Every camera JPEG takes each kind of tag write, and exiftool then sees the written field with its
// new value and every other tag as it was.
TEST(tela_editar_campos, toda_foto_de_camera_recebe_cada_escrita_e_guarda_o_resto) {
  QUELTO_EXIGIR_TESTDATA();
  if (!QFileInfo::exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool not installed (skipped)";
  QStringList fontes;
  for (QDirIterator it(ambiente_teste::arquivo_testdata("camera"), QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString c = it.next();
    if (exif_local::gravavel(c)) fontes << c;
  }
  // The iterator gives no fixed order; sorting keeps the numbers in the copies' names the same
  // from run to run.
  fontes.sort();
  // A test data folder with only a few pictures fails here instead of passing with little checked.
  ASSERT_GE(fontes.size(), 30);
  struct Escrita {
    const char* nome;
    std::function<bool(const QString&)> gravar;
    std::string chave;
    std::string valor;
  };
  // Each row pairs a writer with the tag it must change and the value as ExifTool prints it,
  // separators and prefix included. Two rows end in UserComment and one in ImageDescription, so
  // writers from three modules are held to the same rule.
  const std::vector<Escrita> escritas = {
      {"titulo", [](const QString& c) { return _salvar_xp(c, TAG_XP_TITLE, QString::fromUtf8("Praia ü")); },
       "IFD0:XPTitle", "Praia ü"},
      {"assunto", [](const QString& c) { return _salvar_assuntos(c, {"mar", QString::fromUtf8("férias")}); },
       "IFD0:XPSubject", "mar;férias"},
      {"keywords", [](const QString& c) { return _salvar_keywords(c, {"praia", "sol"}); }, "IFD0:XPKeywords",
       "praia;sol"},
      {"comentarios", [](const QString& c) { return _salvar_comentarios(c, {"Ana", QString::fromUtf8("Zé")}); },
       "ExifIFD:UserComment", "Ana, Zé"},
      {"tags_gerais", [](const QString& c) { return modulo_taguear::_gravar_tags_gerais(c, {"praia", "sol"}); },
       "IFD0:ImageDescription", "Tags: praia, sol"},
      {"nomes", [](const QString& c) { return modulo_facial::_gravar_nomes_tags_no_arquivo(c, {"Ana", "Bia"}); },
       "ExifIFD:UserComment", "Ana, Bia"},
  };
  const QString pasta = nova_pasta("camera_escritas");
  struct Copia {
    QString fonte, nome;
    const Escrita* escrita;
  };
  std::vector<Copia> copias;
  QStringList caminhos;
  for (const QString& fonte : fontes) {
    for (const Escrita& e : escritas) {
      // The running number keeps names unique, as in "0_titulo.jpg" and "1_assunto.jpg"; the maps
      // below are keyed by them, and pictures from different folders may share a name.
      const QString nome = QString("%1_%2.%3")
                               .arg(copias.size())
                               .arg(QString::fromLatin1(e.nome))
                               .arg(QFileInfo(fonte).suffix());
      const QString c = QDir(pasta).filePath(nome);
      ASSERT_TRUE(QFile::copy(fonte, c));
      QFile::setPermissions(c, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      // Points into escritas, which is const and outlives the copies.
      copias.push_back({fonte, nome, &e});
      caminhos << c;
    }
  }
  // All copies are read in one run before the writes and one after, so ExifTool is not started
  // again for each copy to take these readings.
  const auto antes = tags_exiftool(caminhos);
  std::map<QString, bool> gravado;
  // copias and caminhos were filled together, so the same index means the same file in both.
  for (qsizetype i = 0; i < caminhos.size(); ++i) gravado[copias[size_t(i)].nome] = copias[size_t(i)].escrita->gravar(caminhos[i]);
  const auto depois = tags_exiftool(caminhos);
  for (const Copia& c : copias) {
    SCOPED_TRACE(c.fonte.toStdString() + " / " + c.escrita->nome);
    EXPECT_TRUE(gravado[c.nome]) << "refused";
    ASSERT_TRUE(antes.count(c.nome) && depois.count(c.nome));
    const TagsExiftool& a = antes.at(c.nome);
    const TagsExiftool& d = depois.at(c.nome);
    if (gravado[c.nome]) {
      // Compares the whole list of values, so a second occurrence of the written tag fails as well
      // as a wrong value.
      EXPECT_EQ(d.count(c.escrita->chave) ? d.at(c.escrita->chave) : std::vector<std::string>{},
                std::vector<std::string>{c.escrita->valor});
    }
    for (const auto& [chave, valores] : a) {
      if (chave == c.escrita->chave || muda_com_o_leiaute(chave)) continue;
      // A tag that vanished is compared as "<absent>", so the failure message tells a loss from a
      // change.
      EXPECT_EQ(d.count(chave) ? d.at(chave) : std::vector<std::string>{"<absent>"}, valores) << chave;
    }
    for (const auto& [chave, valores] : d)
      if (!a.count(chave) && chave != c.escrita->chave && !muda_com_o_leiaute(chave) && chave != "File:ExifByteOrder")
        ADD_FAILURE() << "new tag " << chave << " = " << valores.front();
    // No new complaint from exiftool (one may go: an empty directory left out).
    const auto avisos = [](const TagsExiftool& t) {
      return t.count("ExifTool:Warning") ? t.at("ExifTool:Warning") : std::vector<std::string>{};
    };
    // Warnings are compared by their text. One the picture already had is accepted, and one that
    // went away is not asked about.
    for (const std::string& aviso : avisos(d)) {
      const auto antigos = avisos(a);
      EXPECT_NE(std::find(antigos.begin(), antigos.end(), aviso), antigos.end()) << "new warning: " << aviso;
    }
  }
}

// Without ExifTool, the pictures exiv2 can't rewrite whole (a block read with warnings, an IFD0
// entry exiv2 leaves out of JPEGs, a maker-note directory it would leave dangling) stay as they
// were, with the reason; the others are still written.
TEST(tela_editar_campos, sem_exiftool_so_o_que_o_exiv2_regrava_inteiro_e_escrito) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* arquivo;
    bool gravado;
  };
  // Both outcomes are listed, so refusing everything would fail as surely as writing everything.
  const Caso casos[] = {
      {"camera/jpeg/45-gps_ifd.jpg", false},    {"camera/jpeg/Samsung GT-I9000 (Galaxy S).jpg", false},
      {"camera/jpeg/no_exif.jpg", false},       {"camera/jpeg/DSCN0010.jpg", false},
      {"camera/small/Canon.jpg", true},         {"camera/jpeg/Apple iPhone 4.jpg", true},
  };
  const QString pasta = nova_pasta("sem_exiftool");
  const QString vazia = nova_pasta("path_vazio");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const QString fonte = ambiente_teste::arquivo_testdata(c.arquivo);
    ASSERT_FALSE(fonte.isEmpty());
    const QString copia = QDir(pasta).filePath(QFileInfo(fonte).fileName());
    ASSERT_TRUE(QFile::copy(fonte, copia));
    QFile::setPermissions(copia, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray antes = fixturas::ler(copia);
    // Made anew for each case and pointed at an empty folder, so the writer finds no ExifTool to
    // fall back on.
    const apoio_midia::PathTemporario sem_exiftool(vazia);
    QString erro;
    exif_local::Falha falha = exif_local::Falha::nenhuma;
    EXPECT_EQ(_salvar_keywords(copia, {"praia"}, &erro, &falha), c.gravado) << erro.toStdString();
    if (c.gravado) {
      EXPECT_EQ(_ler_tags_exif(copia).keywords, QStringList{"praia"});
    } else {
      EXPECT_EQ(falha, exif_local::Falha::bloco);
      // The message has to name ExifTool, so the user learns which missing program the write
      // depends on.
      EXPECT_TRUE(erro.contains("ExifTool")) << erro.toStdString();
      // A refusal must come before the file is touched, so the copy is compared byte for byte.
      EXPECT_EQ(fixturas::ler(copia), antes);
    }
  }
}
