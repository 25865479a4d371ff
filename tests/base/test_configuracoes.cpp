/*
 * Exercises how settings.json is located, loaded, defaulted and rewritten, and how the reject
 * folder stored in it is chosen. The fixture deletes the file before each of its tests; a test
 * then plants raw bytes or goes through atualizar_config or utils_refugo, and checks the result
 * with _carregar_config, the bytes on disk or the captured log. The fixture's tests share one real
 * path under APPDATA, so they depend on that deletion and would disturb each other if run in
 * parallel with the same APPDATA.
 */
#include "core/modulo_configuracoes.h"
#include "utils/utils_refugo.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

using namespace modulo_configuracoes;

namespace {

// Goes around atualizar_config so that broken JSON and values of the wrong type can reach the
// loader. The folder is made first because opening a file does not create its parents.
void escrever_settings(const QByteArray& conteudo) {
  QDir().mkpath(DADOS_USUARIO_DIR());
  QFile f(SETTINGS_PATH());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(conteudo);
}

class Configuracoes : public ::testing::Test {
 protected:
  // A missing file is no problem here, but QFile::remove does not delete a folder, so a test that
  // puts a folder at this path has to clear it itself.
  void SetUp() override { QFile::remove(SETTINGS_PATH()); }
};

}  // namespace

TEST_F(Configuracoes, pasta_de_dados_fica_em_appdata) {
  EXPECT_EQ(DADOS_USUARIO_DIR(), QDir::cleanPath(qEnvironmentVariable("APPDATA") + "/QueltoApp"));
  EXPECT_TRUE(QFileInfo(DADOS_USUARIO_DIR()).isDir());
  EXPECT_EQ(SETTINGS_PATH(), DADOS_USUARIO_DIR() + "/settings.json");
  EXPECT_EQ(LOGS_DIR(), DADOS_USUARIO_DIR() + "/logs");
}

TEST_F(Configuracoes, sem_arquivo_da_os_padroes_e_nao_escreve) {
  const ordered_json c = _carregar_config();
  EXPECT_EQ(c["log_retencao_dias"], 14);
  EXPECT_EQ(c["window_size"], "1024x700");
  EXPECT_EQ(c["pasta_refugo_global"], "");
  EXPECT_TRUE(c["idioma"] == "pt_BR" || c["idioma"] == "en");
  // Loading must stay free of side effects: defaults exist in memory until something saves them.
  EXPECT_FALSE(QFileInfo::exists(SETTINGS_PATH()));
}

TEST_F(Configuracoes, arquivo_quebrado_da_padroes_com_um_erro) {
  // The first content is a syntax error; the second parses but is an array, not an object. Both
  // must take the same fallback.
  for (const QByteArray& conteudo : {QByteArray("{nao e json"), QByteArray("[1, 2]")}) {
    SCOPED_TRACE(conteudo.toStdString());
    escrever_settings(conteudo);
    CapturaLog cap;
    const ordered_json c = _carregar_config();
    EXPECT_EQ(c["window_size"], "1024x700");
    // The total and the prefixed count are both 1, which together rule out a second error with
    // other wording.
    EXPECT_EQ(cap.contar("ERROR"), 1);
    EXPECT_EQ(cap.contar("ERROR", "Erro ao ler settings.json: "), 1);
  }
}

// A value is kept if it converts to a whole number from 0 to 2147483647, otherwise 14 is used. So
// 7.9 is cut to 7 and 0 stays 0, while 2147483648.0 is one past the range. -0.5 would be cut to 0
// but gives 14, so the sign counts before the fraction is dropped.
TEST_F(Configuracoes, retencao_convertida_para_numero_inteiro) {
  struct Caso {
    const char* valor;
    int esperado;
  } casos[] = {{"\"7\"", 7}, {"7", 7}, {"7.9", 7}, {"null", 14}, {"[3]", 14}, {"\"abc\"", 14}, {"0", 0},
               // wrapping and negative values
               {"18446744073709551615", 14}, {"4294967295", 14}, {"2147483647", 2147483647}, {"-1", 14},
               {"-0.5", 14}, {"\"-3\"", 14}, {"1e300", 14}, {"2147483648.0", 14}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    escrever_settings(QByteArray("{\"log_retencao_dias\": ") + c.valor + "}");
    EXPECT_EQ(_carregar_config()["log_retencao_dias"], c.esperado);
  }
}

TEST_F(Configuracoes, grava_ordem_fixa_ascii_e_preserva_chaves_desconhecidas) {
  escrever_settings(R"({"minha_chave": {"x": 1}, "idioma": "en"})");
  // Two separate updates, so the second has to read back and keep what the first one saved.
  ASSERT_TRUE(atualizar_config([](ordered_json& c) { c["ultima_mensagem_especial_id"] = "ação"; }));
  ASSERT_TRUE(atualizar_config([](ordered_json& c) { c["instalacao_registrada"] = true; }));
  QFile f(SETTINGS_PATH());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // Known keys come first in a fixed order, so idioma moves ahead of minha_chave although the file
  // had it last. Unknown keys follow in file order, then the newly added ones.
  EXPECT_EQ(bytes,
            "{\n  \"log_retencao_dias\": 14,\n  \"window_size\": \"1024x700\",\n  \"pasta_refugo_global\": \"\",\n"
            "  \"idioma\": \"en\",\n  \"minha_chave\": {\n    \"x\": 1\n  },\n"
            "  \"ultima_mensagem_especial_id\": \"a\\u00e7\\u00e3o\",\n  \"instalacao_registrada\": true\n}");
  // No temporary file is left beside settings.json.
  EXPECT_EQ(QDir(DADOS_USUARIO_DIR()).entryList({".qlt-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(Configuracoes, duas_threads_salvando_chaves_diferentes_mantem_ambas) {
  constexpr int kVezes = 40;
  auto gravar = [](const char* prefixo) {
    // Load, change and save must be one step. If both threads loaded the same state, the later
    // save would drop the other's key; 40 rounds per thread give that overlap many chances to
    // happen.
    for (int i = 0; i < kVezes; ++i)
      atualizar_config([&](ordered_json& c) { c[std::string(prefixo) + std::to_string(i)] = i; });
  };
  std::thread a(gravar, "a"), b(gravar, "b");
  a.join();
  b.join();
  const ordered_json c = _carregar_config();
  for (int i = 0; i < kVezes; ++i) {
    EXPECT_TRUE(c.contains("a" + std::to_string(i)));
    EXPECT_TRUE(c.contains("b" + std::to_string(i)));
  }
}

TEST(Idioma, padrao_do_sistema_por_nome_de_locale) {
  struct Caso {
    const char* locale;
    const char* idioma;
  } casos[] = {{"pt_BR", "pt_BR"}, {"pt_PT", "pt_BR"}, {"de_DE", "en"}, {"en_US", "en"}, {"", "pt_BR"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(idioma_para_locale(c.locale), c.idioma);
  }
}

TEST_F(Configuracoes, refugo_ausente_volta_ao_padrao_e_fica_gravado) {
  escrever_settings(R"({"pasta_refugo_global": "/media/disco_que_sumiu/Refugo"})");
  // Reading has a side effect here: the stored folder does not exist, so the getter creates the
  // default one and saves its path.
  const QString pasta = utils_refugo::obter_pasta_refugo_global();
  EXPECT_EQ(pasta, QDir::cleanPath(_pasta_imagens_do_usuario() + "/QueltoApp/Refugo"));
  EXPECT_TRUE(QFileInfo(pasta).isDir());
  EXPECT_EQ(json_util::texto(_carregar_config(), "pasta_refugo_global"), pasta);
}

TEST_F(Configuracoes, definir_refugo_inexistente_recusa_e_nao_altera) {
  const QString existente = ambiente_teste::nova_pasta("refugo");
  ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(existente));
  EXPECT_FALSE(utils_refugo::definir_pasta_refugo_global(existente + "/nao_existe"));
  EXPECT_FALSE(utils_refugo::definir_pasta_refugo_global(""));
  // The stored text is checked apart from the getter, because the getter may itself replace a bad
  // stored value.
  EXPECT_EQ(json_util::texto(_carregar_config(), "pasta_refugo_global"), existente);
  EXPECT_EQ(utils_refugo::obter_pasta_refugo_global(), existente);
}

TEST_F(Configuracoes, refugo_precisa_ser_pasta) {
  const QString base = ambiente_teste::nova_pasta("refugo_arquivo");
  const QString arquivo = base + "/nao_sou_pasta";
  {
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_FALSE(utils_refugo::definir_pasta_refugo_global(arquivo));
  EXPECT_NE(json_util::texto(_carregar_config(), "pasta_refugo_global"), arquivo);

  // A regular file stored by hand is replaced by the default folder.
  escrever_settings(QByteArray("{\"pasta_refugo_global\": \"") + arquivo.toUtf8() + "\"}");
  const QString pasta = utils_refugo::obter_pasta_refugo_global();
  EXPECT_EQ(pasta, QDir::cleanPath(_pasta_imagens_do_usuario() + "/QueltoApp/Refugo"));
  EXPECT_TRUE(QFileInfo(pasta).isDir());
  EXPECT_EQ(json_util::texto(_carregar_config(), "pasta_refugo_global"), pasta);
}

TEST_F(Configuracoes, refugo_padrao_so_se_diz_configurado_quando_gravou) {
  // settings.json is a folder: the default cannot be saved.
  ASSERT_TRUE(QDir().mkpath(SETTINGS_PATH()));
  CapturaLog cap;
  const QString pasta = utils_refugo::obter_pasta_refugo_global();
  // The getter still returns the default folder when saving fails; what changes is the log, which
  // must not claim it was configured.
  EXPECT_EQ(pasta, QDir::cleanPath(_pasta_imagens_do_usuario() + "/QueltoApp/Refugo"));
  EXPECT_EQ(cap.contar("INFO", "Pasta de refugo padrão configurada"), 0);
  EXPECT_EQ(cap.contar("ERROR", "Erro ao salvar settings.json: "), 1);
  // Once the folder is gone the path can be written again, which the second half needs.
  ASSERT_TRUE(QDir(SETTINGS_PATH()).removeRecursively());

  cap.limpar();
  utils_refugo::obter_pasta_refugo_global();
  EXPECT_EQ(cap.contar("INFO", "Pasta de refugo padrão configurada: " + pasta.toStdString()), 1);
}
