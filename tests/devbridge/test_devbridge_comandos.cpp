// The worker's commands in process, over a device in memory: what a real library can do but the
// fake service cannot be asked for on demand.
#include "devbridge/devbridge_comandos.h"
#include "dispositivo_memoria.h"
#include "support/ambiente_teste.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using devbridge_comandos::executar;
using dispositivo_memoria::Acesso;

// Runs the worker's commands through executar against an in-memory device tree and checks the exit
// status and the JSON reply. Apart from two tables that call the text helpers directly, a test
// fills an Acesso with records, files or faults, passes it to rodar, and then reads the counters
// the fake kept: detections, opened ids, closures and live readers. Faults must be set before
// rodar, since the whole command runs inside that call.
const std::string U1 = "00008110-000A1B2C3D4E5F60";

// leituras counts how often the command asked for its request, so a test can tell a command that
// never touches its input.
struct Saida {
  int status;
  ordered_json json;
  int leituras;
};

Saida rodar(Acesso& acesso, const std::string& cmd, const ordered_json& pedido = ordered_json::object()) {
  int leituras = 0;
  const auto r = executar({cmd}, [&] {
    ++leituras;
    return QByteArray::fromStdString(pedido.dump());
  }, acesso);
  // Checked apart from the parse, which would accept the reply with or without its final newline.
  EXPECT_EQ(r.texto.back(), '\n');
  return {r.status, ordered_json::parse(r.texto), leituras};
}

modulo_apple_device::RegistroDispositivo registro(const std::string& udid) {
  return {"iPhone", "iPhone", udid, "17.0", "iPhone15,2", "USB"};
}

TEST(devbridge_comandos, texto_de_tamanho) {
  // The unit is chosen before rounding: 1048575 is still below 1 MB, so it prints as 1024.0 KB. MB
  // is the largest unit here, hence 5120.0 MB. Numeric text counts as a number; null, other text
  // and arrays give an empty string.
  const std::pair<ordered_json, std::string> casos[] = {
      {0, "0 B"},          {1023, "1023 B"},     {1024, "1.0 KB"},          {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"}, {5368709120LL, "5120.0 MB"}, {1536.9, "1.5 KB"}, {"2048", "2.0 KB"},
      {nullptr, ""},       {"abc", ""},          {ordered_json::array(), ""},
  };
  for (const auto& [valor, esperado] : casos) {
    SCOPED_TRACE(valor.dump());
    EXPECT_EQ(devbridge_comandos::_formatar_tamanho(valor), esperado);
  }
}

TEST(devbridge_comandos, texto_de_tipo) {
  // Only the part after the last dot counts, in any letter case. The literals are split after \xad
  // because a hex escape would otherwise swallow the "de" that follows.
  const std::pair<std::string, std::string> casos[] = {
      {"IMG_0001.JPG", "Foto"}, {"img_0001.jpeg", "Foto"}, {"a.heic", "Foto"},   {"x.Webp", "Foto"},
      {"clip.mov", "V\xc3\xad" "deo"}, {"c.3gp", "V\xc3\xad" "deo"}, {"a.b.MP4", "V\xc3\xad" "deo"},
      {"IMG_0001.AAE", "AAE"},  {"leia.txt", "TXT"},       {"SEMEXTENSAO", "Arquivo"}, {"termina.", "Arquivo"},
  };
  for (const auto& [nome, esperado] : casos) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(devbridge_comandos::_tipo_arquivo(nome), esperado);
  }
}

TEST(devbridge_comandos, detectar_nao_le_a_entrada_e_importar_com_id_nao_detecta) {
  Acesso acesso;
  acesso.registros = {registro(U1)};
  acesso.arvore->pasta("/DCIM/100APPLE");
  const auto d = rodar(acesso, "detectar");
  EXPECT_EQ(d.leituras, 0);
  EXPECT_EQ(d.json["dispositivos"][0]["udid"], U1);

  // Cleared because detectar has just counted one. OUTRO is not among the registered devices, so
  // opening it shows that a given id is used as it stands.
  acesso.deteccoes = 0;
  const auto i = rodar(acesso, "importar_tudo", {{"udid", "OUTRO"}});
  EXPECT_EQ(i.status, 0);
  EXPECT_EQ(acesso.deteccoes, 0);
  EXPECT_EQ(i.json["dispositivos"], ordered_json::parse(R"([{"udid": "OUTRO"}])"));
  EXPECT_EQ(acesso.abertos, std::vector<std::string>{"OUTRO"});
}

TEST(devbridge_comandos, biblioteca_indisponivel) {
  Acesso acesso;  // detects nothing, cannot open
  acesso.erro_abrir = "biblioteca de dispositivos Apple não está disponível";
  // A well-formed item, so that baixar fails on opening the device and not on its request.
  const ordered_json item = {{"caminho_apple", "APPLE:" + U1 + ":/DCIM/a.JPG"}, {"pasta_destino", "/tmp"}};
  struct Caso {
    std::string cmd;
    ordered_json pedido;
    int status;
    std::string esperado;
  } casos[] = {
      {"detectar", {}, 0, R"({"dispositivos": []})"},
      {"listar_subpastas", {}, 1, R"({"erro": "Nenhum dispositivo Apple conectado."})"},
      {"importar_tudo", {}, 0, R"({"dispositivos": [], "udid": null, "pastas": [], "arquivos": []})"},
      {"listar_subpastas", {{"udid", U1}}, 1, R"({"erro": "biblioteca de dispositivos Apple não está disponível"})"},
      {"carregar_arquivos", {{"udid", U1}}, 1, R"({"erro": "biblioteca de dispositivos Apple não está disponível"})"},
      {"baixar", {{"udid", U1}, {"itens", {item}}}, 1, R"({"erro": "biblioteca de dispositivos Apple não está disponível"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cmd + " " + c.pedido.dump());
    // An empty brace leaves the json member null; it is swapped for an empty object so the command
    // receives {}.
    const auto s = rodar(acesso, c.cmd, c.pedido.is_null() ? ordered_json::object() : c.pedido);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.json, ordered_json::parse(c.esperado));
  }
}

TEST(devbridge_comandos, servico_fechado_em_sucesso_e_em_falha) {
  struct Caso {
    const char* nome;
    std::function<void(dispositivo_memoria::Arvore&)> preparar;
    int status;
  } casos[] = {
      {"sucesso", [](auto&) {}, 0},
      {"/DCIM ilegível", [](auto& a) { a["/DCIM"].listar_falha = true; }, 1},
      {"entrada do DCIM sem teste de pasta", [](auto& a) { a["/DCIM/100APPLE"].isdir_falha = true; }, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Acesso acesso;
    acesso.arvore->arquivo("/DCIM/100APPLE/IMG_0001.JPG", "x");
    c.preparar(*acesso.arvore);
    const auto s = rodar(acesso, "listar_subpastas", {{"udid", U1}});
    EXPECT_EQ(s.status, c.status) << s.json;
    if (c.status != 0) {
      EXPECT_FALSE(s.json.value("erro", "").empty());
    }
    // Exactly one: zero would be a leaked service, two a double close.
    EXPECT_EQ(acesso.arvore->fechamentos, 1);
  }
}

TEST(devbridge_comandos, copia_curta_ou_interrompida_nunca_e_sucesso) {
  // Twice the 10000 bytes at which the read faults strike, so half the file has already gone
  // through.
  const std::string conteudo(20000, 'q');
  struct Caso {
    const char* nome;
    std::function<void(dispositivo_memoria::Item&)> preparar;
    std::string erro;  // prefix
  } casos[] = {
      {"erro de leitura", [](auto& i) { i.falha_leitura_apos = 10000; }, "AfcError: leitura interrompida"},
      {"fim antes do tamanho", [](auto& i) { i.fim_precoce_apos = 10000; }, "AfcError: c\xc3\xb3pia incompleta"},
      {"pasta cuja informação falha", [](auto& i) {
         // With its information failing, the folder cannot be recognised that way, yet the message
         // must still call it one.
         i.pasta = true;
         i.stat_falha = true;
       }, "\xc3\xa9 uma pasta, n\xc3\xa3o um arquivo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Acesso acesso;
    acesso.arvore->arquivo("/DCIM/100APPLE/IMG_0001.JPG", conteudo);
    c.preparar((*acesso.arvore)["/DCIM/100APPLE/IMG_0001.JPG"]);
    const QString destino = ambiente_teste::nova_pasta("curta");
    const auto s = rodar(acesso, "baixar",
                         {{"udid", U1},
                          {"itens", {{{"caminho_apple", "APPLE:" + U1 + ":/DCIM/100APPLE/IMG_0001.JPG"},
                                      {"pasta_destino", destino.toStdString()}}}}});
    // The command itself succeeds; a failed copy is reported in its own item of resultados.
    ASSERT_EQ(s.status, 0);
    const auto& r = s.json["resultados"][0];
    EXPECT_TRUE(r["caminho_local"].is_null());
    EXPECT_EQ(r["erro"].get<std::string>().rfind(c.erro, 0), 0u) << r;
    // Hidden entries are listed too, so a partial file left under a dotted name would also fail
    // the test.
    EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(acesso.arvore->leitores_vivos, 0);
    EXPECT_EQ(acesso.arvore->fechamentos, 1);
  }
}

}  // namespace
