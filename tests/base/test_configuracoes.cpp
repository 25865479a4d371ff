/*
 * Drives the settings code against a real settings.json and judges it by what is left on disk, in
 * the captured log and in the queue of user notices. Tests usually write raw bytes, call the load,
 * update or save functions, then read the result back through a fresh load. The file, the notice
 * queue and the injected failures belong to the whole process, so the fixtures reset them around
 * the tests, and tests that loop over cases also clean up between cases. The reject folder
 * functions are covered here too, because they keep their choice in the same settings file.
 */
#include "core/modulo_configuracoes.h"
#include "platform/plataforma.h"
#include "utils/avisos_usuario.h"
#include "utils/utils_refugo.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <thread>
#include <unistd.h>

using namespace modulo_configuracoes;

namespace {

// The folder is created first because opening a file for writing does not create its parents. The
// QFile closes when it goes out of scope, so the bytes are on disk when the caller goes on to load
// them. A failed ASSERT leaves only this helper, not the calling test.
void escrever_settings(const QByteArray& conteudo) {
  QDir().mkpath(DADOS_USUARIO_DIR());
  QFile f(SETTINGS_PATH());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(conteudo);
}

class Configuracoes : public ::testing::Test {
 protected:
  // Starts from no settings at all. The result is ignored because the file is often absent
  // already; a folder at this path would not be removed by this call.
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
  // The default language follows the machine's locale, so either supported value is right here.
  EXPECT_TRUE(c["idioma"] == "pt_BR" || c["idioma"] == "en");
  // Loading must keep the defaults in memory only; a load that wrote them would turn a plain read
  // into a change on disk.
  EXPECT_FALSE(QFileInfo::exists(SETTINGS_PATH()));
}

TEST_F(Configuracoes, arquivo_quebrado_da_padroes_com_um_erro) {
  // Two ways to be unusable: text that does not parse, and valid JSON whose root is a list instead
  // of an object.
  for (const QByteArray& conteudo : {QByteArray("{nao e json"), QByteArray("[1, 2]")}) {
    SCOPED_TRACE(conteudo.toStdString());
    escrever_settings(conteudo);
    CapturaLog cap;
    const ordered_json c = _carregar_config();
    EXPECT_EQ(c["window_size"], "1024x700");
    EXPECT_EQ(cap.contar("ERROR"), 1);
    // Together with the count above, this shows that the only error logged is the reading error.
    EXPECT_EQ(cap.contar("ERROR", "Erro ao ler settings.json: "), 1);
  }
}

// Numbers and numeric strings are cut to whole days, so 7.9 gives 7, and 0 is kept as a real
// choice. Whatever falls outside 0 to 2147483647, or is no number, gives the default 14. The sign
// counts before the cut: -0.5 gives 14, not 0. The huge values matter because 4294967295 squeezed
// into a 32-bit int would become -1.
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
    // The value is pasted in as raw JSON, so a case with quotes tests a string and one without
    // tests a number.
    escrever_settings(QByteArray("{\"log_retencao_dias\": ") + c.valor + "}");
    EXPECT_EQ(_carregar_config()["log_retencao_dias"], c.esperado);
  }
}

// Known keys come first in a fixed order, with missing ones filled in by their defaults; other
// keys follow in the order they had. Here minha_chave stood before idioma in the input and ends up
// after it, and the two new keys are appended in the order they were set.
TEST_F(Configuracoes, grava_ordem_fixa_ascii_e_preserva_chaves_desconhecidas) {
  escrever_settings(R"({"minha_chave": {"x": 1}, "idioma": "en"})");
  ASSERT_TRUE(atualizar_config([](ordered_json& c) { c["ultima_mensagem_especial_id"] = "ação"; }));
  // A second update reloads what the first one wrote, so a key the program does not know must
  // survive a full round trip.
  ASSERT_TRUE(atualizar_config([](ordered_json& c) { c["instalacao_registrada"] = true; }));
  QFile f(SETTINGS_PATH());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_EQ(bytes,
            "{\n  \"log_retencao_dias\": 14,\n  \"window_size\": \"1024x700\",\n  \"pasta_refugo_global\": \"\",\n"
            "  \"idioma\": \"en\",\n  \"minha_chave\": {\n    \"x\": 1\n  },\n"
            "  \"ultima_mensagem_especial_id\": \"a\\u00e7\\u00e3o\",\n  \"instalacao_registrada\": true\n}");
  // No temporary file is left beside settings.json.
  EXPECT_EQ(QDir(DADOS_USUARIO_DIR()).entryList({".qlt-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

// Each update loads, changes and saves the whole file. If two of them could interleave, one thread
// would save a copy taken before the other's write and drop that key. With 40 keys per thread, all
// 80 must be there at the end.
TEST_F(Configuracoes, duas_threads_salvando_chaves_diferentes_mantem_ambas) {
  constexpr int VEZES = 40;
  auto gravar = [](const char* prefixo) {
    for (int i = 0; i < VEZES; ++i)
      atualizar_config([&](ordered_json& c) { c[std::string(prefixo) + std::to_string(i)] = i; });
  };
  std::thread a(gravar, "a"), b(gravar, "b");
  // Both writers must be done before the load below, or a key not yet written would look lost.
  a.join();
  b.join();
  const ordered_json c = _carregar_config();
  for (int i = 0; i < VEZES; ++i) {
    EXPECT_TRUE(c.contains("a" + std::to_string(i)));
    EXPECT_TRUE(c.contains("b" + std::to_string(i)));
  }
}

// Portuguese of any region gives pt_BR, other languages give en, and an empty locale name falls
// back to pt_BR.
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
  const QString pasta = utils_refugo::obter_pasta_refugo_global();
  // The stored folder does not exist, so asking for it has to switch to the default, create that
  // on disk and store it, which the next two checks confirm.
  EXPECT_EQ(pasta, QDir::cleanPath(_pasta_imagens_do_usuario() + "/QueltoApp/Refugo"));
  EXPECT_TRUE(QFileInfo(pasta).isDir());
  EXPECT_EQ(json_util::texto(_carregar_config(), "pasta_refugo_global"), pasta);
}

TEST_F(Configuracoes, definir_refugo_inexistente_recusa_e_nao_altera) {
  const QString existente = ambiente_teste::nova_pasta("refugo");
  // A good folder is stored first, so that the refusals below have a value they could wrongly
  // overwrite.
  ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(existente));
  EXPECT_FALSE(utils_refugo::definir_pasta_refugo_global(existente + "/nao_existe"));
  // Empty text is refused like a missing folder; it does not mean a return to the default.
  EXPECT_FALSE(utils_refugo::definir_pasta_refugo_global(""));
  EXPECT_EQ(json_util::texto(_carregar_config(), "pasta_refugo_global"), existente);
  EXPECT_EQ(utils_refugo::obter_pasta_refugo_global(), existente);
}

TEST_F(Configuracoes, refugo_precisa_ser_pasta) {
  const QString base = ambiente_teste::nova_pasta("refugo_arquivo");
  const QString arquivo = base + "/nao_sou_pasta";
  {
    // The inner scope closes the file, so an ordinary file exists at that path before it is
    // offered as a folder.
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
  EXPECT_EQ(pasta, QDir::cleanPath(_pasta_imagens_do_usuario() + "/QueltoApp/Refugo"));
  EXPECT_EQ(cap.contar("INFO", "Pasta de refugo padrão configurada"), 0);
  EXPECT_EQ(cap.contar("ERROR", "Erro ao salvar settings.json: "), 1);
  // Neither fixture's QFile::remove deletes a directory, so leaving it here would break the tests
  // that follow.
  ASSERT_TRUE(QDir(SETTINGS_PATH()).removeRecursively());

  cap.limpar();
  // With the obstacle gone the same call can save, and only now may it log that the default was
  // configured.
  utils_refugo::obter_pasta_refugo_global();
  EXPECT_EQ(cap.contar("INFO", "Pasta de refugo padrão configurada: " + pasta.toStdString()), 1);
}

namespace {

// Files beside settings.json kept as damaged copies.
QStringList copias_danificadas() {
  // Returns bare file names without the folder; callers have to join them with the data folder
  // before opening them.
  return QDir(DADOS_USUARIO_DIR()).entryList({QStringLiteral("settings.danificado-*.json")}, QDir::Files);
}

void apagar_copias_danificadas() {
  for (const QString& n : copias_danificadas()) QFile::remove(QDir(DADOS_USUARIO_DIR()).filePath(n));
}

class DadosDanificados : public ::testing::Test {
 protected:
  // Notices are raised once until they are reset, so a notice from an earlier test would hide the
  // one a test expects.
  void SetUp() override {
    QFile::remove(SETTINGS_PATH());
    apagar_copias_danificadas();
    avisos_usuario::_reiniciar_para_testes();
  }
  void TearDown() override {
    // Injected failures are switched off here as well, so a test that stops early at an ASSERT
    // does not pass them on to the next one.
    plataforma::_definir_costura_presenca_para_testes({});
    plataforma::_definir_falha_escrita_para_testes(0);
    QFile::remove(SETTINGS_PATH());
    apagar_copias_danificadas();
    avisos_usuario::_reiniciar_para_testes();
  }
};

}  // namespace

// The copy must be made by the load, be complete, and not be repeated by the save that follows.
// All the cases run under a single SetUp, so each one tidies up after itself at the end of the
// loop.
TEST_F(DadosDanificados, settings_danificado_guardado_antes_do_proximo_salvamento) {
  struct Caso {
    const char* nome;
    QByteArray conteudo;
  } casos[] = {
      {"truncado", QByteArray(R"({"idioma": "en", "pasta_refugo_global": "/fotos/refugo", "log_rete)")},
      {"lista", QByteArray("[1, 2]")},
      // 49,000 levels (98 KB): building its debug text crashed every start.
      {"49 mil níveis", QByteArray(49'000, '[') + QByteArray(49'000, ']')},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    escrever_settings(c.conteudo);
    const ordered_json cfg = _carregar_config();
    EXPECT_EQ(cfg["window_size"], "1024x700");
    // The damaged file is beside the settings under a dated name, whole, before any save.
    const QStringList copias = copias_danificadas();
    // Has to stop the test on failure, because the next line indexes the list.
    ASSERT_EQ(copias.size(), 1);
    QFile copia(QDir(DADOS_USUARIO_DIR()).filePath(copias[0]));
    ASSERT_TRUE(copia.open(QIODevice::ReadOnly));
    EXPECT_EQ(copia.readAll(), c.conteudo);
    ASSERT_TRUE(atualizar_config([](ordered_json& x) { x["idioma"] = "en"; }));
    // The same list of names means that saving made no second copy and did not rename the first.
    EXPECT_EQ(copias_danificadas(), copias);
    // Told once: a second load of the (now fresh) file raises nothing more.
    (void)_carregar_config();
    const auto avisos = avisos_usuario::retirar();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].tipo, avisos_usuario::Tipo::arquivo_danificado);
    // The notice carries the full path of the copy, since the QFile was built from one.
    EXPECT_EQ(avisos[0].copia, copia.fileName());
    copia.close();
    QFile::remove(copia.fileName());
    // Without this reset the next case would find its notice already told and fail.
    avisos_usuario::_reiniciar_para_testes();
  }
}

// Saving without loading first would overwrite the damaged bytes, so the save itself must set them
// aside and raise the notice.
TEST_F(DadosDanificados, settings_danificado_guardado_mesmo_sem_leitura_antes) {
  const QByteArray danificado(R"({"idioma": "en", "pasta_refugo_gl)");
  escrever_settings(danificado);
  ordered_json cfg = ordered_json::object();
  cfg["idioma"] = "pt_BR";
  ASSERT_TRUE(_salvar_config(cfg));
  const QStringList copias = copias_danificadas();
  ASSERT_EQ(copias.size(), 1);
  QFile copia(QDir(DADOS_USUARIO_DIR()).filePath(copias[0]));
  ASSERT_TRUE(copia.open(QIODevice::ReadOnly));
  EXPECT_EQ(copia.readAll(), danificado);
  EXPECT_EQ(_carregar_config()["idioma"], "pt_BR");
  EXPECT_EQ(avisos_usuario::retirar().size(), 1u);
}

TEST_F(DadosDanificados, pasta_de_dados_ilegivel_nao_e_arquivo_ausente) {
  // Mode 000 stops nobody when the tests run as root: the stat fails through the seam instead.
  escrever_settings(R"({"idioma": "en"})");
  // Only the settings path reports an error number; 0 lets other paths through normally.
  plataforma::_definir_costura_presenca_para_testes([](const QString& c) { return c == SETTINGS_PATH() ? EACCES : 0; });
  CapturaLog cap;
  (void)_carregar_config();
  (void)_carregar_config();
  EXPECT_EQ(cap.contar("WARNING", "settings.json não encontrado"), 0);
  // Both loads log the reason, yet only one notice reaches the user.
  EXPECT_EQ(cap.contar("ERROR", "Erro ao ler settings.json: " + plataforma::texto_errno(EACCES).toStdString()), 2);
  const auto avisos = avisos_usuario::retirar();
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0].tipo, avisos_usuario::Tipo::pasta_dados_ilegivel);
  EXPECT_EQ(avisos[0].caminho, DADOS_USUARIO_DIR());
  // Nothing was moved aside: an unreadable file is not a damaged one.
  EXPECT_TRUE(copias_danificadas().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(SETTINGS_PATH()));
}

TEST_F(DadosDanificados, pasta_de_dados_modo_000) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: mode 000 does not stop reads (the seam test covers it)";
  const QString pasta = ambiente_teste::nova_pasta(QStringLiteral("ilegivel"));
  const QString arquivo = pasta + QStringLiteral("/settings.json");
  {
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{}");
  }
  // Empty permissions take away the right to enter the folder, so even asking about a file inside
  // it fails with EACCES.
  ASSERT_TRUE(QFile::setPermissions(pasta, QFileDevice::Permissions()));
  QString motivo;
  EXPECT_EQ(plataforma::presenca(arquivo, &motivo), plataforma::Presenca::inacessivel);
  EXPECT_EQ(motivo, plataforma::texto_errno(EACCES));
  // Access is given back before the last two checks, which need to tell an existing file from an
  // absent one.
  QFile::setPermissions(pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(plataforma::presenca(arquivo), plataforma::Presenca::existe);
  EXPECT_EQ(plataforma::presenca(pasta + QStringLiteral("/nada")), plataforma::Presenca::ausente);
}

// Two failed saves give two log lines but one notice, and neither settings.json nor a temporary
// file may remain.
TEST_F(DadosDanificados, disco_cheio_registrado_e_avisado_uma_vez) {
  plataforma::_definir_falha_escrita_para_testes(ENOSPC);
  CapturaLog cap;
  // No file exists yet, so the load supplies the defaults and only the save can fail.
  EXPECT_FALSE(_salvar_config(_carregar_config()));
  EXPECT_FALSE(_salvar_config(_carregar_config()));
  plataforma::_definir_falha_escrita_para_testes(0);
  EXPECT_EQ(cap.contar("ERROR", "Erro ao salvar settings.json: " + plataforma::texto_errno(ENOSPC).toStdString()), 2);
  const auto avisos = avisos_usuario::retirar();
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0].tipo, avisos_usuario::Tipo::disco_cheio);
  EXPECT_EQ(avisos[0].caminho, SETTINGS_PATH());
  // Nothing half-written was left behind.
  EXPECT_FALSE(QFileInfo::exists(SETTINGS_PATH()));
  EXPECT_EQ(QDir(DADOS_USUARIO_DIR()).entryList({QStringLiteral(".qlt-*")}, QDir::Files | QDir::Hidden), QStringList());
  // Other write failures are not a full disk.
  plataforma::_definir_falha_escrita_para_testes(EIO);
  EXPECT_FALSE(_salvar_config(_carregar_config()));
  plataforma::_definir_falha_escrita_para_testes(0);
  // The queue was emptied above, so a notice found here could only come from the EIO failure.
  EXPECT_TRUE(avisos_usuario::retirar().empty());
}
