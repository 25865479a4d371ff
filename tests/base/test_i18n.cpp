/*
 * Checks translation lookup, placeholder filling and the fallbacks to Portuguese or to the key
 * itself, against small language files written for the purpose. A global environment writes those
 * files and sets the program root before the tests run. The current language is shared by the
 * whole process, so the fixture returns it to pt_BR after each test.
 */
#include "core/modulo_configuracoes.h"
#include "utils/i18n.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>

namespace {

void escrever(const QString& caminho, const QByteArray& conteudo) {
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(conteudo);
}

// The tables come from a fixture program root made before the first lookup.
class RaizFixture : public ::testing::Environment {
 public:
  // en.json lacks most keys on purpose, to force the fallback, and xx.json is not valid JSON. The
  // root is set last, once the files are in place.
  void SetUp() override {
    const QString raiz = ambiente_teste::nova_pasta("raiz");
    QDir().mkpath(raiz + "/assets/i18n");
    escrever(raiz + "/assets/i18n/pt_BR.json",
             R"json({"a": {"b": "Olá", "so_pt": "Só português", "vazio": "", "nulo": null,
                 "lista": ["um", "dois"], "texto": "t", "n": "{n} arquivos",
                 "dois": "Convertendo {nome} ({atual} de {total})"}})json");
    escrever(raiz + "/assets/i18n/en.json", R"({"a": {"b": "Hello", "lista": ["one", "two"]}})");
    escrever(raiz + "/assets/i18n/xx.json", "{quebrado");
    modulo_configuracoes::definir_app_root(raiz);
  }
};
// Registered during static initialisation, ahead of the test run. GoogleTest owns the object and
// deletes it; the variable exists just to make the call happen.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RaizFixture);

class Traducao : public ::testing::Test {
 protected:
  void TearDown() override { i18n::definir_idioma("pt_BR"); }
};

}  // namespace

TEST_F(Traducao, consulta_e_recaidas) {
  i18n::definir_idioma("en");
  CapturaLog cap;
  EXPECT_EQ(QString(t("a.b")), "Hello");
  EXPECT_EQ(QString(t("a.so_pt")), "Só português");
  // An empty text counts as a translation, while the null further down is treated like a missing
  // key.
  EXPECT_EQ(QString(t("a.vazio")), "");
  EXPECT_EQ(cap.contar("WARNING"), 0);
  EXPECT_EQ(t("a.lista").lista(), QStringList({"one", "two"}));
  // "a.texto" is a string, so the path cannot go deeper and the key comes back.
  EXPECT_EQ(QString(t("a.texto.b")), "a.texto.b");
  EXPECT_EQ(QString(t("a.nulo")), "a.nulo");
  EXPECT_EQ(QString(t("nada.aqui")), "nada.aqui");
  EXPECT_EQ(QString(t("nada.aqui")), "nada.aqui");
  // The same missing key warns on each lookup, hence 2.
  EXPECT_EQ(cap.contar("WARNING", "Chave de tradução não encontrada: 'nada.aqui'"), 2);
  EXPECT_EQ(t("a.n").fmt({{"n", 3}}), "3 arquivos");
  EXPECT_EQ(i18n::idioma_atual(), "en");
}

TEST_F(Traducao, valor_preenchido_nao_e_lido_de_novo_como_marcador) {
  // File names are outside text: one holding a placeholder of the same message stays as it is.
  struct Caso {
    QVariantMap valores;
    QString esperado;
  };
  // Filling is a single pass over the message. Replacing name by name would turn "{total}.png"
  // into "9.png". Placeholders without a value stay visible.
  const Caso casos[] = {
      {{{"nome", "a.png"}, {"atual", 1}, {"total", 9}}, "Convertendo a.png (1 de 9)"},
      {{{"nome", "{total}.png"}, {"atual", 1}, {"total", 9}}, "Convertendo {total}.png (1 de 9)"},
      {{{"nome", "{atual}{"}, {"atual", 2}, {"total", 3}}, "Convertendo {atual}{ (2 de 3)"},
      {{{"atual", 2}}, "Convertendo {nome} (2 de {total})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado.toStdString());
    EXPECT_EQ(t("a.dois").fmt(c.valores), c.esperado);
  }
}

TEST_F(Traducao, idioma_sem_arquivo_ou_quebrado_cai_para_portugues) {
  for (const char* codigo : {"de", "xx"}) {
    SCOPED_TRACE(codigo);
    CapturaLog cap;
    i18n::definir_idioma(codigo);
    EXPECT_EQ(cap.contar("ERROR", std::string("Falha ao carregar idioma '") + codigo + "'"), 1);
    EXPECT_EQ(QString(t("a.b")), "Olá");
  }
}

TEST_F(Traducao, texto_bilingue) {
  // The English text is trimmed, and one of blanks only counts as absent, so "msg" falls back to
  // "Oi".
  const ordered_json dados = {{"titulo", "Aviso"}, {"titulo_en", "  Notice  "}, {"msg", "Oi"}, {"msg_en", "   "}};
  i18n::definir_idioma("en");
  EXPECT_EQ(i18n::texto_bilingue(dados, "titulo"), QString("Notice"));
  EXPECT_EQ(i18n::texto_bilingue(dados, "msg"), QString("Oi"));
  EXPECT_FALSE(i18n::texto_bilingue(dados, "falta").has_value());
  i18n::definir_idioma("pt_BR");
  EXPECT_EQ(i18n::texto_bilingue(dados, "titulo"), QString("Aviso"));
}
