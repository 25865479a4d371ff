// Photo tag fields: person names in UserComment, general tags in ImageDescription, keywords in
// XPKeywords and the merged list; stored bytes checked, and read back by ExifTool.
#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_taguear.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <gtest/gtest.h>

namespace {

using exif_local::Tipo;

// The counter gives each call a folder of its own, so tests and loop cases can reuse a name such
// as a.jpg without seeing each other's data. An empty exif leaves the JPEG without an EXIF block.
// The write is checked with EXPECT_TRUE because gtest's ASSERT macros need a function that returns
// void.
QString jpeg(const QString& nome, const QByteArray& exif) {
  static int n = 0;
  const QString pasta = ambiente_teste::nova_pasta(QString("tags_%1").arg(++n));
  const QString arq = pasta + "/" + nome;
  EXPECT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(16, 16), exif)));
  return arq;
}

// Puts raw values into a file's block, as other writers (or older versions) leave them.
void definir(const QString& arq, const char* chave, const QByteArray& valor, Tipo tipo) {
  // A failed ASSERT here leaves only this helper, not the calling test, which then goes on with a
  // file that lacks the value.
  ASSERT_TRUE(exif_local::editar(arq, [&](exif_local::BlocoExif& b) { return b.definir_bytes(chave, valor, tipo); }));
}

// Returns the stored bytes undecoded. An absent field is nullopt, which the removal checks need to
// tell apart from a field that is present but empty.
std::optional<QByteArray> valor(const QString& arq, const char* chave) {
  return exif_local::ler(arq).bloco.bytes(chave);
}

// Builds the expected bytes without the encoder used by the code under test. It writes the high
// byte of each UTF-16 unit first, so "A" gives 00 41. A character outside the BMP is two units in
// a QString and comes out as its surrogate pair, in order.
QByteArray utf16be(const QString& s) {
  QByteArray b;
  for (QChar c : s) {
    b.append(char(c.unicode() >> 8));
    b.append(char(c.unicode() & 0xff));
  }
  return b;
}

// -s3 makes ExifTool print the bare value without a tag name, and trimmed() drops the line break
// after it. This gives a second opinion that doesn't depend on the project's own reader.
QByteArray exiftool_campo(const QString& arq, const char* campo) {
  return fixturas::exiftool({"-s3", QString("-") + campo, arq}).trimmed();
}

// The text's byte order must not follow the TIFF header: with an II or an MM block the stored
// comment has to be the same bytes.
TEST(campos_tag, nomes_gravados_em_unicode_big_endian_qualquer_que_seja_a_ordem_do_arquivo) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "MM file" : "II file");
    const QString arq = jpeg("a.jpg", fixturas::tiff_minimo(1, big_endian));
    // "  ana " is trimmed and then matches "Ana" without regard to case, and the empty and null
    // strings are dropped, so only "Ana" and "Bob" are written.
    ASSERT_TRUE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {"Ana", "  ana ", "", QString(), "Bob"}));
    // The length 8 is needed: without it the QByteArray would end at the NUL and lose the last
    // byte of the character code that precedes the text.
    EXPECT_EQ(valor(arq, exif_local::CHAVE_USER_COMMENT), QByteArray("UNICODE\0", 8) + utf16be("Ana, Bob"));
    EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({"Ana", "Bob"}));
    EXPECT_EQ(exiftool_campo(arq, "UserComment"), QByteArray("Ana, Bob"));
    // The rest of the block is kept.
    EXPECT_EQ(exiftool_campo(arq, "Make"), QByteArray("Quelto"));
    EXPECT_EQ(exif_local::ler(arq).estado, exif_local::Estado::ok);
  }
}

TEST(campos_tag, nomes_nao_latinos_e_caixa_dobrada_pelo_unicode) {
  const QString arq = jpeg("a.jpg", fixturas::tiff_minimo(1));
  const QString rua = QString::fromUtf8("Straße"), jose = QString::fromUtf8("José 😀");
  // The last two names repeat the first two under full case folding, where ß equals "ss" and É
  // equals é. The spelling that came first is the one kept.
  ASSERT_TRUE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {rua, jose, "STRASSE", QString::fromUtf8("JOSÉ 😀")}));
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({rua, jose}));
  EXPECT_EQ(QString::fromUtf8(exiftool_campo(arq, "UserComment")), rua + ", " + jose);
  // Removal compares folded names too, so "strasse" finds the stored "Straße" although neither
  // upper nor lower casing alone makes them equal.
  EXPECT_TRUE(modulo_facial::_remover_tag_do_arquivo(arq, "strasse"));
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({jose}));
}

TEST(campos_tag, prefixo_antigo_some_e_acrescentar_nome_existente_nao_duplica) {
  const QString arq = jpeg("a.jpg", fixturas::tiff_minimo(1));
  // Seeds the field directly, since the writers under test don't produce the "Pessoas:" prefix.
  definir(arq, exif_local::CHAVE_USER_COMMENT, exif_local::codificar_comentario_unicode("Pessoas: Ana, Bob"), Tipo::undefined);
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({"Ana", "Bob"}));
  EXPECT_EQ(modulo_taguear::ler_tags_rf(arq), QStringList({"Ana", "Bob"}));
  // "ANA" adds no name, yet the call succeeds and the field is stored again in its clean form: the
  // prefix goes and the existing spelling "Ana" stays.
  EXPECT_TRUE(modulo_facial::_salvar_tag_no_arquivo(arq, "ANA"));
  EXPECT_EQ(valor(arq, exif_local::CHAVE_USER_COMMENT), exif_local::codificar_comentario_unicode("Ana, Bob"));
  EXPECT_TRUE(modulo_facial::_salvar_tag_no_arquivo(arq, " Carla "));
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({"Ana", "Bob", "Carla"}));
  // An ASCII-coded legacy comment with the prefix in the middle, and repeats for the tooltips.
  definir(arq, exif_local::CHAVE_USER_COMMENT, QByteArray("ASCII\0\0\0Ana, Pessoas:Bob, ana", 30), Tipo::undefined);
  // The 30 bytes are the 8-byte character code, 21 characters of text and the literal's closing
  // NUL, which must not end up in the last name. This reader keeps "ana" as a repeat, while the
  // one below folds it into "Ana".
  EXPECT_EQ(modulo_taguear::ler_tags_rf(arq), QStringList({"Ana", "Bob", "ana"}));
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({"Ana", "Bob"}));
}

TEST(campos_tag, remover_nomes) {
  const QString arq = jpeg("a.jpg", fixturas::tiff_minimo(1));
  ASSERT_TRUE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {"Ana", "Bob"}));
  const QByteArray antes = fixturas::ler(arq);
  // An unknown name and a blank one both give false, so a caller can tell that nothing was
  // removed.
  EXPECT_FALSE(modulo_facial::_remover_tag_do_arquivo(arq, "Zé"));
  EXPECT_FALSE(modulo_facial::_remover_tag_do_arquivo(arq, "   "));
  EXPECT_EQ(fixturas::ler(arq), antes);  // nothing written
  EXPECT_TRUE(modulo_facial::_remover_tag_do_arquivo(arq, " bob "));
  EXPECT_EQ(valor(arq, exif_local::CHAVE_USER_COMMENT), exif_local::codificar_comentario_unicode("Ana"));
  // The last name takes the field with it; the mirror clear fails quietly off Windows.
  EXPECT_TRUE(modulo_facial::_remover_tag_do_arquivo(arq, "ANA"));
  // The field itself must be gone, not left behind with only its character code.
  EXPECT_FALSE(valor(arq, exif_local::CHAVE_USER_COMMENT));
  EXPECT_EQ(exiftool_campo(arq, "Make"), QByteArray("Quelto"));
  EXPECT_TRUE(modulo_facial::_ler_nomes_tags_do_arquivo(arq).isEmpty());
  // An empty list is not a way to clear.
  EXPECT_FALSE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {" ", ""}));
}

TEST(campos_tag, png_e_bloco_corrompido_dao_falso_e_ficam_intactos) {
  // The expectations here are for a build without the Windows keyword support, where both keyword
  // calls in the loop have to return false.
  EXPECT_FALSE(modulo_facial::WIN_KEYWORDS_DISPONIVEL);
  const QString pasta = ambiente_teste::nova_pasta("tags_falhas");
  fixturas::OpcoesPng op;
  op.exif = fixturas::tiff_minimo(1);
  const QString png = pasta + "/a.png";
  ASSERT_TRUE(fixturas::gravar(png, fixturas::png(fixturas::quadrantes(8, 8), op)));
  // Make's value pointing far outside the block: exiv2 would "repair" it and lose the entry.
  QByteArray quebrado = fixturas::tiff_minimo(1);
  // In a little-endian block whose first entry starts at byte 10, bytes 18 and 19 are the low half
  // of that entry's value offset. 88 13 then reads as 0x1388, or 5000, far past the end of the
  // block.
  quebrado[18] = char(0x88);
  quebrado[19] = char(0x13);
  const QString corrompido = jpeg("c.jpg", quebrado);
  for (const QString& arq : {png, corrompido}) {
    SCOPED_TRACE(arq.toStdString());
    // Taken before the four calls, so one comparison at the end shows that none of them altered
    // the file.
    const QByteArray antes = fixturas::ler(arq);
    EXPECT_FALSE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {"Ana"}));
    EXPECT_FALSE(modulo_facial::_salvar_tag_no_arquivo(arq, "Ana"));
    EXPECT_FALSE(modulo_facial::_salvar_keywords_windows(arq, {"Ana"}));
    EXPECT_FALSE(modulo_facial::_limpar_keywords_windows(arq));
    EXPECT_EQ(fixturas::ler(arq), antes);
  }
  const QByteArray antes = fixturas::ler(corrompido);
  EXPECT_FALSE(modulo_taguear::_gravar_tags_gerais(corrompido, {"praia"}));
  EXPECT_FALSE(modulo_taguear::_gravar_tags_gerais(png, {"praia"}));
  // Clearing tags that aren't there succeeds on a JPEG, but an empty list must not turn a missing
  // PNG into a success.
  EXPECT_FALSE(modulo_taguear::_gravar_tags_gerais(pasta + "/nao_existe.png", {}));
  EXPECT_EQ(fixturas::ler(corrompido), antes);
}

TEST(campos_tag, leitura_de_tags_gerais_e_marcas) {
  // Each case fills one field and states what both readers return, so text that leaks from
  // ImageDescription into the keywords, or the other way round, fails as well.
  struct Caso {
    const char* nome;
    const char* chave;
    QByteArray valor;
    Tipo tipo;
    QStringList gerais, marcas;
  };
  // In the undecodable case the literal is split after \xff because the b would otherwise be read
  // as another hex digit. The expected text has U+FFFD in place of that byte.
  const Caso casos[] = {
      {"prefix, blanks and empty items", exif_local::CHAVE_IMAGE_DESCRIPTION, "Tags:  a , ,b", Tipo::ascii, {"a", "b"}, {}},
      {"prefix case counts", exif_local::CHAVE_IMAGE_DESCRIPTION, "tags: a", Tipo::ascii, {}, {}},
      {"camera description", exif_local::CHAVE_IMAGE_DESCRIPTION, "OLYMPUS DIGITAL CAMERA", Tipo::ascii, {}, {}},
      {"utf-8 with repeats kept", exif_local::CHAVE_IMAGE_DESCRIPTION, QString::fromUtf8("Tags: Praia, praia, Ação").toUtf8(),
       Tipo::ascii, {"Praia", "praia", QString::fromUtf8("Ação")}, {}},
      {"undecodable bytes replaced", exif_local::CHAVE_IMAGE_DESCRIPTION, "Tags: a\xff" "b", Tipo::ascii,
       {QString("a") + QChar(0xFFFD) + "b"}, {}},
      {"keywords with a trailing separator and NUL", exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp("x;y;", true),
       Tipo::byte, {}, {"x", "y"}},
      {"a place stays one item", exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp("Campinas-SP, Centro, SP", false),
       Tipo::byte, {}, {"Campinas-SP, Centro, SP"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString arq = jpeg("a.jpg", fixturas::tiff_minimo(1));
    definir(arq, c.chave, c.valor, c.tipo);
    EXPECT_EQ(modulo_taguear::ler_tags_gerais(arq), c.gerais);
    EXPECT_EQ(modulo_taguear::ler_tags_marcas(arq), c.marcas);
  }
}

TEST(campos_tag, gravar_tags_gerais) {
  // The upper-case extension .JPEG must be accepted for writing as well.
  const QString arq = jpeg("a.JPEG", fixturas::tiff_minimo(1));
  ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(arq, {"praia", QString::fromUtf8("pôr do sol")}));
  // EXIF ASCII values end with a NUL that counts as part of the value, so the raw bytes have one
  // more than the text. The accented letter is stored as UTF-8.
  EXPECT_EQ(valor(arq, exif_local::CHAVE_IMAGE_DESCRIPTION), QString::fromUtf8("Tags: praia, pôr do sol").toUtf8() + '\0');
  EXPECT_EQ(QString::fromUtf8(exiftool_campo(arq, "ImageDescription")), QString::fromUtf8("Tags: praia, pôr do sol"));
  // An empty list removes the field whatever it held, a camera's text included.
  definir(arq, exif_local::CHAVE_IMAGE_DESCRIPTION, "OLYMPUS DIGITAL CAMERA", Tipo::ascii);
  ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(arq, {}));
  EXPECT_FALSE(valor(arq, exif_local::CHAVE_IMAGE_DESCRIPTION));
  EXPECT_TRUE(modulo_taguear::_gravar_tags_gerais(arq, {}));  // nothing left to remove
  // A JPEG without any EXIF gets a block holding the field.
  const QString sem = jpeg("b.jpg", {});
  ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(sem, {"x"}));
  EXPECT_EQ(modulo_taguear::ler_tags_gerais(sem), QStringList({"x"}));
}

TEST(campos_tag, lista_unificada_sem_repeticoes_de_caixa) {
  const QString arq = jpeg("a.jpg", fixturas::tiff_minimo(1));
  definir(arq, exif_local::CHAVE_IMAGE_DESCRIPTION, "Tags: Praia", Tipo::ascii);
  definir(arq, exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp("praia;Campo", true), Tipo::byte);
  ASSERT_TRUE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {"Ana", "campo"}));
  // The order is general tags, keywords, then names. "praia" repeats "Praia" and the name "campo"
  // repeats "Campo", so the earlier source's spelling stays in both cases.
  EXPECT_EQ(modulo_taguear::ler_todas_tags(arq), QStringList({"Praia", "Campo", "Ana"}));
  // Among the general tags the later form of a repeat stays, in the first one's place.
  definir(arq, exif_local::CHAVE_IMAGE_DESCRIPTION, "Tags: praia, sol, PRAIA", Tipo::ascii);
  // "PRAIA" replaces "praia" in first place within the general tags, but the keyword "praia" that
  // follows doesn't replace it: between sources the earlier form still wins.
  EXPECT_EQ(modulo_taguear::ler_todas_tags(arq), QStringList({"PRAIA", "sol", "Campo", "Ana"}));
  EXPECT_TRUE(modulo_taguear::ler_todas_tags(ambiente_teste::raiz() + "/nao_existe.jpg").isEmpty());
}

TEST(campos_tag, dobra_de_caixa_completa) {
  // Plain lower casing would leave "straße" and "strasse" different; full folding turns ß into
  // "ss".
  EXPECT_EQ(modulo_facial::dobrar_caixa(QString::fromUtf8("Straße")), modulo_facial::dobrar_caixa("STRASSE"));
  // Folding changes case only. The accent stays, so names that differ by an accent remain
  // different.
  EXPECT_EQ(modulo_facial::dobrar_caixa(QString::fromUtf8("ÁRVORE")), QString::fromUtf8("árvore"));
  EXPECT_NE(modulo_facial::dobrar_caixa("Ana"), modulo_facial::dobrar_caixa("Anna"));
  // The normaliser trims, compares by folded form and returns the first spelling as it was typed,
  // not the folded text.
  EXPECT_EQ(modulo_facial::_normalizar_nomes_tags({QString::fromUtf8("Straße"), "STRASSE", " x "}),
            QStringList({QString::fromUtf8("Straße"), "x"}));
}

}  // namespace
