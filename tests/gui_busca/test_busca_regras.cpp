// The tooltip text, the search terms and match, and what one EXIF read gives the list.
#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_taguear.h"
#include "gui/desktop/busca_regras.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "utils/i18n.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using busca_regras::CamposTooltip;

// Builds the expected line through the same translated labels as the tooltip, so the comparisons
// hold in whichever language is loaded.
QString rotulo(const char* chave, const QString& valor) { return QString(t(chave)) + ": " + valor; }

// Its values must stay equal to the literals in campos(): the tooltip tests compare the whole
// text, so changing one without the other fails every case there.
QString cabecalho() {
  return QStringList{"a.jpg", rotulo("treeview.tooltip_item.data", "01/02/2024 10:00:00"),
                     rotulo("treeview.tooltip_item.tamanho", "1.5 KB"), rotulo("treeview.tooltip_item.tipo", "JPG")}
      .join('\n');
}

// The tags keep two states apart: nullopt is a read that failed, an empty list a read that found
// none. Either way the tooltip has no tags line.
CamposTooltip campos(std::optional<QStringList> tags, QString titulo = {}, QString assunto = {}) {
  return {"a.jpg", "01/02/2024 10:00:00", "1.5 KB", "JPG", std::move(titulo), std::move(assunto), std::move(tags)};
}

// Faces and disk tags follow opposite rules for repeats: among the faces the last spelling wins
// but keeps the first one's position, while a disk tag is added only if no equal one is there yet,
// so its first spelling stays.
TEST(busca_regras, tooltip_junta_nomes_de_rostos_e_tags_sem_repetir_caixa) {
  struct Caso {
    const char* nome;
    std::optional<QStringList> faces;
    QStringList disco;
    QStringList esperado;
  };
  // Traced for faces ana, Bob, ANA and disk tags Praia, Ana: ana takes the first place, Bob the
  // second, ANA rewrites the first; Praia is then appended and Ana dropped as already present.
  const std::vector<Caso> casos = {
      {"disk tags alone without faces", std::nullopt, {"Praia", "Ana"}, {"Praia", "Ana"}},
      {"an empty face list counts as none", QStringList{}, {"Praia"}, {"Praia"}},
      {"faces first, then disk tags not yet there", QStringList{"Bob"}, {"Praia", "bob", "Ana"}, {"Bob", "Praia", "Ana"}},
      {"the later face form shows at the first one's place", QStringList{"ana", "Bob", "ANA"}, {"Praia", "Ana"},
       {"ANA", "Bob", "Praia"}},
      {"full case folding: Straße and STRASSE are one", QStringList{"STRASSE"}, {"Straße", "Rio"}, {"STRASSE", "Rio"}},
      {"disk tags repeated in another case after faces show once", QStringList{"Ana"}, {"praia", "PRAIA"},
       {"Ana", "praia"}},
      {"faces without disk tags", QStringList{"Ana", "ana"}, {}, {"ana"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // List equality is sensitive to order and case, so this checks the position and the spelling
    // kept, not just which tags survive.
    EXPECT_EQ(busca_regras::tags_para_tooltip(c.faces, c.disco), c.esperado);
  }
}

TEST(busca_regras, tooltip_mostra_titulo_assunto_e_tags_so_quando_ha) {
  struct Caso {
    const char* nome;
    CamposTooltip campos;
    // Lines expected after the header, in order and without their line breaks.
    QStringList linhas_extra;
  };
  const std::vector<Caso> casos = {
      {"nothing extra", campos(QStringList{}), {}},
      {"a failed tag read leaves the line out", campos(std::nullopt, "T"), {rotulo("treeview.tooltip_item.titulo", "T")}},
      {"title, subject and tags in that order", campos(QStringList{"Praia", "Ana"}, "Férias", "Mar"),
       {rotulo("treeview.tooltip_item.titulo", "Férias"), rotulo("treeview.tooltip_item.assunto", "Mar"),
        rotulo("treeview.tooltip_item.tags", "Praia, Ana")}},
      {"subject without title", campos(QStringList{"x"}, "", "Mar"),
       {rotulo("treeview.tooltip_item.assunto", "Mar"), rotulo("treeview.tooltip_item.tags", "x")}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    QString esperado = cabecalho();
    // The break goes before each extra line, so the exact comparison also rejects a trailing
    // newline or a blank line left for a missing field.
    for (const QString& l : c.linhas_extra) esperado += "\n" + l;
    EXPECT_EQ(busca_regras::texto_tooltip(c.campos), esperado);
  }
}

TEST(busca_regras, pesquisa_por_nome_e_tags_em_qualquer_caixa) {
  struct Caso {
    const char* nome;
    QString texto;
    QString arquivo;
    std::optional<QStringList> tags;  // absent: not in the cache yet
    bool somente_nome;
    bool esperado;
  };
  // Every term must be found, but each may come from a different place: "  PRAIA \t img " gives
  // praia and img, the first found in the tags and the second in the folded name img_0001.jpg.
  const std::vector<Caso> casos = {
      {"one word of the name", "img", "IMG_0001.JPG", std::nullopt, true, true},
      {"the same word in capitals", "IMG", "img_0001.jpg", std::nullopt, true, true},
      {"a tag word is not searched in names only", "praia", "IMG_0001.JPG", QStringList{"Praia"}, true, false},
      {"a tag word once the tags count", "praia", "IMG_0001.JPG", QStringList{"Praia"}, false, true},
      {"two words, one in the name, one in the tags", "  PRAIA \t img ", "IMG_0001.JPG", QStringList{"Praia", "Ana"},
       false, true},
      {"two words, one of them nowhere", "praia bob", "IMG_0001.JPG", QStringList{"Praia", "Ana"}, false, false},
      {"a file not in the cache matches by name only", "praia", "IMG_0001.JPG", std::nullopt, false, false},
      {"full case folding in the name", "STRASSE", "Straße.jpg", std::nullopt, true, true},
      {"full case folding in the tags", "straße", "a.jpg", QStringList{"STRASSE"}, false, true},
      {"part of a tag", "rai", "a.jpg", QStringList{"Praia"}, false, true},
      {"no terms match everything", "   ", "a.jpg", std::nullopt, true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Tags not cached yet stay nullopt here and become a null pointer in the second call below, so
    // both forms of the match see the same state.
    const std::optional<QString> cache = c.tags ? std::optional(busca_regras::texto_cache(*c.tags)) : std::nullopt;
    const QString h = busca_regras::haystack(c.arquivo, cache, c.somente_nome);
    EXPECT_EQ(busca_regras::corresponde(busca_regras::termos_pesquisa(c.texto), h), c.esperado) << h.toStdString();
    // The list's form, on a name folded once.
    EXPECT_EQ(busca_regras::corresponde_nome_ou_tags(busca_regras::termos_pesquisa(c.texto),
                                                     modulo_facial::dobrar_caixa(c.arquivo), cache ? &*cache : nullptr,
                                                     c.somente_nome),
              c.esperado);
  }
  EXPECT_EQ(busca_regras::termos_pesquisa("  Praia \t  ANA "), QStringList({"praia", "ana"}));
  EXPECT_EQ(busca_regras::texto_cache({"Praia", "ANA"}), QString("praia, ana"));
  EXPECT_EQ(busca_regras::texto_cache({}), QString());
}

// EXPECT is used because ASSERT returns without a value and would not compile in a function that
// returns a QString. Pass {} for a picture without EXIF; the default writes a minimal block.
QString jpeg_em(const QString& pasta, const QString& nome, const QByteArray& exif = fixturas::tiff_minimo(1)) {
  const QString arq = pasta + "/" + nome;
  EXPECT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(16, 16), exif)));
  return arq;
}

// Returns void so that ASSERT_TRUE can be used; a failure leaves only this helper and the calling
// test goes on.
void definir(const QString& arq, const char* chave, const QByteArray& valor) {
  ASSERT_TRUE(exif_local::editar(arq, [&](exif_local::BlocoExif& b) {
    return b.definir_bytes(chave, valor, exif_local::Tipo::byte);
  }));
}

TEST(busca_regras, uma_leitura_da_tags_juntas_titulo_e_assunto) {
  const QString pasta = ambiente_teste::nova_pasta("busca_leitura");
  const QString arq = jpeg_em(pasta, "a.jpg");
  ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(arq, {"Praia", "Mar"}));
  ASSERT_TRUE(modulo_facial::_gravar_nomes_tags_no_arquivo(arq, {"Ana", "Bob"}));
  // praia repeats the general tag Praia in another case and must vanish; Campinas is new and must
  // land after the general tags and before the face names.
  definir(arq, exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp("praia;Campinas", true));
  // Title as the place writer leaves it (no NUL), subject as the tag tab does (with NUL), blanks around.
  definir(arq, exif_local::CHAVE_XP_TITLE, exif_local::codificar_xp("  Férias 2024 ", false));
  definir(arq, exif_local::CHAVE_XP_SUBJECT, exif_local::codificar_xp(" Mar;Sol ", true));

  const busca_regras::TagsArquivo r = busca_regras::ler_tags_arquivo(arq);
  // The single read must agree with the full tag reader; the literal list on the next check
  // catches both changing together.
  EXPECT_EQ(r.tags, modulo_taguear::ler_todas_tags(arq));
  EXPECT_EQ(r.tags, QStringList({"Praia", "Mar", "Campinas", "Ana", "Bob"}));
  EXPECT_EQ(r.titulo, QString("Férias 2024"));
  // Blanks are trimmed at the ends only, and the semicolon stays: the subject is one text, unlike
  // the keywords, which are split at it.
  EXPECT_EQ(r.assunto, QString("Mar;Sol"));

  struct Vazio {
    const char* nome;
    QString caminho;
  };
  const QString sem_exif = jpeg_em(pasta, "sem_exif.jpg", {});
  const QString lixo = pasta + "/lixo.jpg";
  QFile f(lixo);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture at all");
  // Closing flushes QFile's buffer, so the text is on disk before the reader opens the path.
  f.close();
  for (const Vazio& v : std::vector<Vazio>{{"no EXIF", sem_exif},
                                           {"untagged EXIF", jpeg_em(pasta, "b.jpg")},
                                           {"not a picture", lixo},
                                           {"missing file", pasta + "/nada.jpg"}}) {
    SCOPED_TRACE(v.nome);
    // Files with nothing to give, unreadable or missing ones included, must come back as empty
    // fields; an exception here would fail the test.
    const auto vazio = busca_regras::ler_tags_arquivo(v.caminho);
    EXPECT_TRUE(vazio.tags.isEmpty());
    EXPECT_TRUE(vazio.titulo.isEmpty());
    EXPECT_TRUE(vazio.assunto.isEmpty());
  }
}

}  // namespace
