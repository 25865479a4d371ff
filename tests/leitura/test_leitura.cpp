// The program's readers of its own files and of the device worker's requests, against what
// outside hands can leave there: nesting deep enough to overflow the stack, a damaged journal,
// a work-file read that reserved far more than the file holds.
#include "core/fluxo_trabalho.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_revert.h"
#include "devbridge/devbridge_comandos.h"
#include "dispositivo_memoria.h"
#include "utils/avisos_usuario.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);

QByteArray listas_aninhadas(int niveis) { return QByteArray(niveis, '[') + QByteArray(niveis, ']'); }

void escrever(const QString& caminho, const QByteArray& dados) {
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(dados);
}

QByteArray ler_tudo(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

QString pasta_teste() {
  return ambiente_teste::nova_pasta(QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

}  // namespace

TEST(leitura, diario_danificado_ou_fundo_guardado_e_avisado) {
  struct Caso {
    const char* nome;
    QByteArray conteudo;
  } casos[] = {
      // 150,000 levels: UNDO crashed.
      {"150 mil níveis", listas_aninhadas(150'000)},
      {"truncado", QByteArray(R"([{"tipo": "renomear", "renomeados_caminhos": [{"antigo": "/a/1.jpg", "nov)")},
      {"objeto", QByteArray(R"({"tipo": "renomear"})")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    avisos_usuario::_reiniciar_para_testes();
    const QString pasta = ambiente_teste::nova_pasta(QString::fromUtf8(c.nome));
    const QString arq = pasta + "/revert.json";
    escrever(arq, c.conteudo);
    EXPECT_TRUE(modulo_revert::carregar_revert_json(arq).empty());
    const QStringList copias = QDir(pasta).entryList({"revert.danificado-*.json"}, QDir::Files);
    ASSERT_EQ(copias.size(), 1);
    EXPECT_EQ(ler_tudo(pasta + "/" + copias[0]), c.conteudo);
    // The next run's journal no longer replaces the only record of the last one.
    modulo_revert::salvar_revert_json(arq, {});
    EXPECT_EQ(ler_tudo(pasta + "/" + copias[0]), c.conteudo);
    const auto avisos = avisos_usuario::retirar();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].tipo, avisos_usuario::Tipo::arquivo_danificado);
    EXPECT_EQ(avisos[0].copia, pasta + "/" + copias[0]);
  }
  avisos_usuario::_reiniciar_para_testes();
}

TEST(leitura, trabalho_fundo_recusado_e_reescrita_da_secao_nao_derruba) {
  const QString arq = pasta_teste() + "/trabalho.json";
  // 98 KB, 49,000 levels: it opened, and the next face-section rewrite overflowed the stack.
  const QByteArray doc = R"({"tv": [], "data": "x", "extra": )" + listas_aninhadas(49'000) + "}";
  escrever(arq, doc);
  QString erro;
  EXPECT_FALSE(fluxo_trabalho::ler(arq, &erro).has_value());
  EXPECT_TRUE(erro.contains(QStringLiteral("nested deeper than"))) << erro.toStdString();
  CapturaLog cap;
  fluxo_trabalho::gravar_rf_em_background(arq, fluxo_trabalho::SnapshotRF{{QStringLiteral("/a.jpg")}, {}});
  ASSERT_TRUE(fluxo_trabalho::aguardar(30'000));
  EXPECT_EQ(ler_tudo(arq), doc);
  EXPECT_EQ(cap.contar("ERROR", "Erro no auto-save RF"), 1);
}

TEST(leitura, pedido_fundo_ao_devbridge_recusado) {
  dispositivo_memoria::Acesso acesso;
  const struct {
    const char* nome;
    QByteArray pedido;
  } casos[] = {
      {"80 mil listas", listas_aninhadas(80'000)},
      {"80 mil objetos", QByteArray(R"({"udid": )").repeated(80'000) + "1" + QByteArray("}").repeated(80'000)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    int leituras = 0;
    const auto r = devbridge_comandos::executar({"listar_subpastas"}, [&] {
      ++leituras;
      return c.pedido;
    }, acesso);
    EXPECT_EQ(leituras, 1);
    EXPECT_EQ(r.status, 1);
    const auto resposta = ordered_json::parse(r.texto);
    ASSERT_TRUE(resposta.contains("erro"));
    EXPECT_NE(resposta["erro"].get<std::string>().find("nested deeper than"), std::string::npos) << r.texto;
    EXPECT_TRUE(acesso.abertos.empty());
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define SOB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOB_ASAN 1
#endif
#endif

// Runs in the death test's child: exits 0 when the work file reads under an address-space limit
// of what the process holds now plus 128 MiB.
[[noreturn]] void ler_sob_limite_de_enderecos(const QString& arq) {
  long kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char linha[256];
    while (std::fgets(linha, sizeof linha, f))
      if (std::sscanf(linha, "VmSize: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  const rlim_t limite = static_cast<rlim_t>(kb) * 1024 + (rlim_t(128) << 20);
  const rlimit r{limite, limite};
  if (kb <= 0 || ::setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(3);
  bool ok = false;
  try {
    QString erro;
    ok = fluxo_trabalho::ler(arq, &erro).has_value();
  } catch (...) {
    std::_Exit(2);
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(leitura, trabalho_lido_pelo_tamanho_do_arquivo) {
#ifdef SOB_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no address-space limit can be set";
#else
  const QString arq = pasta_teste() + "/pequeno.json";
  escrever(arq, R"({"tv": [{"caminho": "/a.jpg"}]})");
  // The read reserved the whole cap (256 MiB + 1) for a file of a few bytes; only a read by the
  // file's size passes under the limit.
  EXPECT_EXIT(ler_sob_limite_de_enderecos(arq), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(leitura, diario_danificado_guardado_mesmo_sem_leitura_antes) {
  // The next run writes its journal without reading the old one first.
  avisos_usuario::_reiniciar_para_testes();
  const QString pasta = pasta_teste();
  const QString arq = pasta + "/revert.json";
  const QByteArray danificado(R"([{"tipo": "renomear", "renomeados_caminhos": [{"antigo")");
  escrever(arq, danificado);
  modulo_revert::salvar_revert_json(arq, {ordered_json{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}}});
  const QStringList copias = QDir(pasta).entryList({"revert.danificado-*.json"}, QDir::Files);
  ASSERT_EQ(copias.size(), 1);
  EXPECT_EQ(ler_tudo(pasta + "/" + copias[0]), danificado);
  EXPECT_EQ(modulo_revert::carregar_revert_json(arq).size(), 1u);
  EXPECT_EQ(avisos_usuario::retirar().size(), 1u);
  // A sound journal is simply replaced.
  modulo_revert::salvar_revert_json(arq, {});
  EXPECT_EQ(QDir(pasta).entryList({"revert.danificado-*.json"}, QDir::Files).size(), 1);
}
