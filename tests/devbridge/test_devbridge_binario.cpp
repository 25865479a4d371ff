// The devbridge program as the main program runs it: a child process, one request on standard
// input, one answer line on standard output, against the fake usbmuxd.
#include "support/ambiente_teste.h"
#include "support/fake_usbmuxd.h"
#include "utils/json_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

using fake_usbmuxd::Dispositivo;

// Two expectations below spell parts of this id out by hand: the fallback name "Dispositivo Apple
// (00008110...)", built from its first eight characters, and the warning for a refused lockdown.
// Change them along with it.
const std::string U1 = "00008110-000A1B2C3D4E5F60";
// Plays two parts: a second connected device where a test adds it, and an id that is not connected
// where it does not.
const std::string U2 = "00008030-001122334455667E";

// A run that does not start, overruns its time or crashes leaves status at -1, which no test
// expects, so it cannot pass for a plain failure with status 1.
struct Execucao {
  int status = -1;
  std::string saida;
  std::string erros;
};

// The path is joined from adjacent literals at compile time, so QUELTO_BIN_DIR_BUILD has to be
// defined as a string literal.
QString caminho_devbridge() { return QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"); }

// Runs one command from start to exit and collects what it printed. Without an address the child
// gets no USBMUXD_SOCKET_ADDRESS at all, which is how a test plays a missing service.
Execucao rodar(const std::vector<QString>& args, const std::string& entrada, const std::optional<std::string>& endereco,
               const QString& tz = "UTC") {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  // Dropped first, so that a value set in the shell that runs the tests cannot reach the child
  // when no address is given.
  env.remove("USBMUXD_SOCKET_ADDRESS");
  if (endereco) env.insert("USBMUXD_SOCKET_ADDRESS", QString::fromStdString(*endereco));
  // Dates in the answers are local time, so the zone is fixed: 1700000000 reads 22:13 in UTC and
  // 19:13 in America/Sao_Paulo.
  env.insert("TZ", tz);
  p.setProcessEnvironment(env);
  p.start(caminho_devbridge(), QStringList(args.begin(), args.end()));
  Execucao e;
  if (!p.waitForStarted(10000)) return e;
  p.write(entrada.data(), static_cast<qint64>(entrada.size()));
  // Gives the child its end of input once the pending bytes are written; a child that reads its
  // request to the end would otherwise wait until the time limit.
  p.closeWriteChannel();
  // On a time-out the child is killed and waited for, so that no running process is left when p is
  // destroyed. The result then has status -1 and no output.
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return e;
  }
  // An exit code means something only after a normal exit; a crash is turned into -1.
  e.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  e.saida = p.readAllStandardOutput().toStdString();
  e.erros = p.readAllStandardError().toStdString();
  return e;
}

// The answer's framing: one line, pure ASCII, one JSON object.
ordered_json resposta(const Execucao& e) {
  // Needed besides the next check: on empty output size() - 1 wraps around to npos, which is also
  // what find gives when there is no newline, and the two would compare equal.
  EXPECT_FALSE(e.saida.empty());
  EXPECT_EQ(e.saida.find('\n'), e.saida.size() - 1) << e.saida;
  // Read as unsigned char, because with a signed char the bytes from 0x80 up would be negative and
  // pass the comparison.
  for (unsigned char c : e.saida) EXPECT_LT(c, 0x80) << e.saida;
  auto j = json_util::ler(QByteArray::fromStdString(e.saida));
  EXPECT_TRUE(j && j->is_object()) << e.saida;
  // Output that cannot be parsed has already failed the expectation above; a null value goes back
  // to the caller in place of the answer.
  return j ? *j : ordered_json();
}

// Sets only the id and the name. The version 16.5, the product type iPhone14,2 and the USB
// connection that the tests expect come from the defaults of Dispositivo.
Dispositivo iphone(const std::string& udid, const std::string& nome = "iPhone de Teste") {
  Dispositivo d;
  d.udid = udid;
  d.valores["DeviceName"] = nome;
  return d;
}

std::string pedido(const ordered_json& j) { return json_util::dump_compacto(j); }

// Builds the item id the download command takes, such as APPLE:<udid>:/DCIM/100APPLE/IMG_0001.JPG.
// The worker has to split it again into source, device and path.
std::string id_item(const std::string& udid, const std::string& caminho) { return "APPLE:" + udid + ":" + caminho; }

// Each test gets its own running service with no devices in it; the test adds the devices it needs
// before it runs the worker.
class DevbridgeBinario : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    // Checked apart, so that a program that was not built is reported by its path and not as a row
    // of runs with status -1.
    ASSERT_TRUE(QFileInfo(caminho_devbridge()).isExecutable()) << caminho_devbridge().toStdString();
    ASSERT_TRUE(servico.iniciar(&erro)) << erro;
  }
  void TearDown() override {
    // The counters add up over all the runs a test makes against this service, so one wrong
    // request in any of them fails the test. A test that kills the worker has to reset them
    // itself.
    const auto c = servico.contadores();
    EXPECT_EQ(c.afc_outros, 0) << "the worker asked the device for something other than reading";
    EXPECT_EQ(c.arquivos_nao_fechados, 0) << "a remote file was left open";
  }
  Execucao rodar_cmd(const QString& cmd, const std::string& entrada = "", const QString& tz = "UTC") {
    return rodar({cmd}, entrada, servico.endereco(), tz);
  }

  fake_usbmuxd::Servico servico;
};

// Compares whole answers byte for byte, so key order, the space after each comma and colon,
// escapes and nulls are all part of what is fixed here.
TEST_F(DevbridgeBinario, respostas_tem_a_forma_exata_em_ascii) {
  Dispositivo d = iphone(U1, "iPhone de Jo\xc3\xa3o \xf0\x9f\x93\xb7");
  d.arquivo("/DCIM/100APPLE/Caf\xc3\xa9.JPG", "abc");
  servico.adicionar(d);
  const QString destino = ambiente_teste::nova_pasta("forma");
  // The raw pieces stop right after an opening quote and go on with the closing one, so that U1
  // can be put in between.
  const std::string registro =
      R"({"nome": "iPhone de Jo\u00e3o \ud83d\udcf7", "tipo": "iPhone", "udid": ")" + U1 +
      R"(", "versao": "16.5", "product_type": "iPhone14,2", "connection_type": "USB"})";
  // One file is an array read by position: name, date text, size text, kind, modification time in
  // seconds, size in bytes, path. The time is a floating-point number, hence 1700000000.0, while
  // the size stays the integer 3. Later tests index these same places.
  const std::string linha = R"(["Caf\u00e9.JPG", "14/11/2023 22:13", "3 B", "Foto", 1700000000.0, 3, "/DCIM/100APPLE/Caf\u00e9.JPG"])";
  const std::string local = (destino + "/Café.JPG").toStdString();

  // The cases share one service and one destination folder. An empty input and "{}" both mean that
  // no device was named, and listar_subpastas then takes the connected one. importar_tudo gives
  // the full device record when it has to detect, but only the id when the request names it.
  struct Caso {
    std::vector<QString> args;
    std::string entrada;
    int status;
    // In the download case the dumped path loses its first character because the literal before it
    // already ends with the opening quote; the closing quote comes from the dump.
    std::string esperado;
  } casos[] = {
      {{"detectar"}, "", 0, R"({"dispositivos": [)" + registro + "]}\n"},
      {{"listar_subpastas"}, "{}", 0, R"({"udid": ")" + U1 + R"(", "pastas": ["/DCIM/100APPLE"]})" "\n"},
      {{"listar_subpastas"}, "", 0, R"({"udid": ")" + U1 + R"(", "pastas": ["/DCIM/100APPLE"]})" "\n"},
      {{"carregar_arquivos"}, pedido({{"udid", U1}, {"pastas", {"/DCIM/100APPLE"}}}), 0,
       R"({"arquivos": [)" + linha + "]}\n"},
      {{"importar_tudo"}, "{}", 0,
       R"({"dispositivos": [)" + registro + R"(], "udid": ")" + U1 + R"(", "pastas": ["/DCIM/100APPLE"], "arquivos": [)" +
           linha + "]}\n"},
      {{"importar_tudo"}, pedido({{"udid", U1}}), 0,
       R"({"dispositivos": [{"udid": ")" + U1 + R"("}], "udid": ")" + U1 +
           R"(", "pastas": ["/DCIM/100APPLE"], "arquivos": [)" + linha + "]}\n"},
      {{"baixar"},
       pedido({{"udid", U1},
               {"itens", {{{"caminho_apple", id_item(U1, "/DCIM/100APPLE/Café.JPG")},
                           {"pasta_destino", destino.toStdString()},
                           {"nome_destino", nullptr}}}}}),
       0,
       R"({"resultados": [{"caminho_apple": ")" + id_item(U1, "/DCIM/100APPLE/Caf\\u00e9.JPG") +
           R"(", "caminho_local": ")" + json_util::dump_compacto(local).substr(1) +
           R"(, "erro": null, "aviso_data": null}]})" "\n"},
      {{"baixar"}, pedido({{"udid", U1}, {"itens", ordered_json::array()}}), 0, "{\"resultados\": []}\n"},
      {{}, "", 1, R"({"erro": "Uso: devbridge <detectar|listar_subpastas|carregar_arquivos|baixar>"})" "\n"},
      {{"apagar"}, "{}", 1, R"({"erro": "Comando desconhecido: apagar"})" "\n"},
      {{"carregar_arquivos"}, pedido({{"pastas", {"/DCIM/100APPLE"}}}), 1,
       R"({"erro": "Campo 'udid' \u00e9 obrigat\u00f3rio para o comando 'carregar_arquivos'."})" "\n"},
      {{"carregar_arquivos"}, pedido({{"udid", ""}}), 1,
       R"({"erro": "Campo 'udid' \u00e9 obrigat\u00f3rio para o comando 'carregar_arquivos'."})" "\n"},
      {{"baixar"}, pedido({{"itens", ordered_json::array()}}), 1,
       R"({"erro": "Campo 'udid' \u00e9 obrigat\u00f3rio para o comando 'baixar'."})" "\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE((c.args.empty() ? QString("(none)") : c.args[0]).toStdString() + " " + c.entrada);
    const Execucao e = rodar(c.args, c.entrada, servico.endereco());
    EXPECT_EQ(e.status, c.status) << e.erros;
    EXPECT_EQ(e.saida, c.esperado);
    // Also checks the framing, so an expected text written wrongly in the table, say with a raw
    // non-ASCII byte, fails here even if the worker prints the same.
    resposta(e);
  }
  // The answer only claims that the copy was made; this looks at the bytes on disk.
  QFile f(QString::fromStdString(local));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("abc"));
}

TEST_F(DevbridgeBinario, pedido_que_nao_e_objeto_falha_com_resposta_de_erro) {
  // A device is connected, so the failures below cannot come from having none.
  servico.adicionar(iphone(U1));
  // An empty array, an array around an object, a cut-off object, a number and a string: some are
  // valid JSON, but none is an object.
  for (const std::string entrada : {"[]", "[{\"udid\": \"x\"}]", "{\"udid\": ", "42", "\"texto\""}) {
    SCOPED_TRACE(entrada);
    const Execucao e = rodar_cmd("listar_subpastas", entrada);
    EXPECT_EQ(e.status, 1);
    const auto j = resposta(e);
    // Stops the test here if the key is missing, because j is const and indexing a const object
    // needs the key to exist.
    ASSERT_TRUE(j.contains("erro"));
    EXPECT_FALSE(j["erro"].get<std::string>().empty());
    EXPECT_EQ(j.size(), 1u);
  }
  EXPECT_EQ(servico.contadores().connect_lockdown, 0) << "a bad request must not reach the device";
}

// Having no device is an empty result for detectar and importar_tudo, with status 0, but an error
// for listar_subpastas, which needs one to work on.
TEST_F(DevbridgeBinario, sem_dispositivo_e_sem_servico) {
  struct Caso {
    bool com_servico;
    QString cmd;
    std::string entrada;
    int status;
    std::string esperado;
  } casos[] = {
      {true, "detectar", "", 0, "{\"dispositivos\": []}\n"},
      {false, "detectar", "", 0, "{\"dispositivos\": []}\n"},
      {true, "listar_subpastas", "{}", 1, "{\"erro\": \"Nenhum dispositivo Apple conectado.\"}\n"},
      {false, "listar_subpastas", "", 1, "{\"erro\": \"Nenhum dispositivo Apple conectado.\"}\n"},
      {true, "importar_tudo", "{}", 0, "{\"dispositivos\": [], \"udid\": null, \"pastas\": [], \"arquivos\": []}\n"},
      {false, "importar_tudo", "{}", 0, "{\"dispositivos\": [], \"udid\": null, \"pastas\": [], \"arquivos\": []}\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cmd.toStdString() + (c.com_servico ? " (service, no device)" : " (no service)"));
    // Without the service the child is given no address; with it, the address leads to a service
    // whose device list is empty.
    const Execucao e = rodar({c.cmd}, c.entrada, c.com_servico ? std::optional(servico.endereco()) : std::nullopt);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.saida, c.esperado);
    // The answer is the same in both situations, so standard error is the only place where an
    // unreachable service can be told from an empty list.
    if (!c.com_servico) {
      EXPECT_NE(e.erros.find("Erro ao detectar dispositivos Apple: "), std::string::npos) << e.erros;
    }
  }
  // A device id that is not connected: the command fails with the library's reason.
  const Execucao e = rodar_cmd("carregar_arquivos", pedido({{"udid", U2}, {"pastas", {"/DCIM"}}}));
  EXPECT_EQ(e.status, 1);
  const auto j = resposta(e);
  EXPECT_NE(j.value("erro", "").find(U2), std::string::npos) << e.saida;
}

TEST_F(DevbridgeBinario, deteccao_segue_as_regras_da_lista_usbmux) {
  struct Esperado {
    std::string nome, tipo, udid, versao, product_type;
  };
  // Changes a copy of the device and returns it, so that a variant can be written inside the
  // table's initializer lists.
  auto com = [](Dispositivo d, auto&& fn) {
    fn(d);
    return d;
  };
  // A network entry carries a name of its own, so a record taken from it in place of the USB entry
  // would show up as "via rede".
  auto rede = [](const std::string& udid) {
    Dispositivo d;
    d.udid = udid;
    d.conexao = "Network";
    d.valores["DeviceName"] = "via rede";
    return d;
  };
  struct Caso {
    const char* nome;
    // Order matters in the USB and network case: the USB entry stands between two network entries
    // of the same device, so neither taking the first entry nor taking the last gives the right
    // record.
    std::vector<Dispositivo> lista;
    // Unreadable values and a refused lockdown end differently: the first keeps the device with
    // fallback texts, the second drops it and leaves the other devices in place. An entry without
    // an id empties the whole result.
    std::vector<Esperado> esperados;
    const char* aviso;  // expected on standard error, or nullptr
  } casos[] = {
      {"dois iPhones, cada um com seus valores",
       {iphone(U1, "Ana"), com(iphone(U2, "Bia"), [](Dispositivo& d) {
          // Both values differ from the defaults, so a mix-up between the two devices' answers
          // would be seen.
          d.valores["ProductType"] = "iPhone12,1";
          d.valores["ProductVersion"] = "15.0";
        })},
       {{"Ana", "iPhone", U1, "16.5", "iPhone14,2"}, {"Bia", "iPhone", U2, "15.0", "iPhone12,1"}},
       nullptr},
      {"USB e rede do mesmo aparelho: um registro, o USB",
       {rede(U1), iphone(U1, "Ana"), rede(U1)},
       {{"Ana", "iPhone", U1, "16.5", "iPhone14,2"}},
       nullptr},
      {"somente rede", {rede(U1), rede(U2)}, {}, nullptr},
      {"iPad e tipo vazio",
       {com(iphone(U1, "Tablet"), [](Dispositivo& d) { d.valores["ProductType"] = "iPad13,4"; }),
        com(iphone(U2, "Outro"), [](Dispositivo& d) { d.valores.erase("ProductType"); })},
       {{"Tablet", "iPad", U1, "16.5", "iPad13,4"}, {"Outro", "Dispositivo Apple", U2, "16.5", ""}},
       nullptr},
      {"valores ilegíveis",
       {com(iphone(U1), [](Dispositivo& d) { d.valores_falham = true; })},
       {{"Dispositivo Apple (00008110...)", "Dispositivo Apple", U1, "Desconhecido", ""}},
       "Erro ao obter informações do dispositivo: "},
      {"lockdown recusado",
       {com(iphone(U1), [](Dispositivo& d) { d.recusa_lockdown = true; }), iphone(U2, "Bia")},
       {{"Bia", "iPhone", U2, "16.5", "iPhone14,2"}},
       "Não foi possível conectar ao dispositivo 00008110-000A1B2C3D4E5F60. Dispositivo será ignorado (não está "
       "realmente acessível)."},
      // The usbmux library refuses a whole list holding an entry without its serial number.
      {"entrada sem UDID", {iphone(""), iphone(U1, "Ana")}, {}, "Erro ao detectar dispositivos Apple: "},
      {"id provisório trocado pelo UniqueDeviceID",
       {com(iphone("auto-detectado", "Ana"), [](Dispositivo& d) { d.valores["UniqueDeviceID"] = U2; })},
       {{"Ana", "iPhone", U2, "16.5", "iPhone14,2"}},
       nullptr},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new service for each case keeps the devices of one case out of the next one's list.
    fake_usbmuxd::Servico s;
    for (auto& d : c.lista) s.adicionar(d);
    ASSERT_TRUE(s.iniciar());
    const Execucao e = rodar({"detectar"}, "", s.endereco());
    EXPECT_EQ(e.status, 0);
    const auto j = resposta(e);
    // Built as ordered_json like the answer, so the comparison covers the order of the records and
    // of their keys as well as the values.
    ordered_json esperado = ordered_json::array();
    for (const auto& r : c.esperados)
      esperado.push_back({{"nome", r.nome}, {"tipo", r.tipo}, {"udid", r.udid}, {"versao", r.versao},
                          {"product_type", r.product_type}, {"connection_type", "USB"}});
    EXPECT_EQ(j["dispositivos"], esperado);
    if (c.aviso) {
      EXPECT_NE(e.erros.find(c.aviso), std::string::npos) << e.erros;
    }
    s.parar();
  }
}

TEST_F(DevbridgeBinario, listagem_oculta_pastas_de_sistema_e_segue_a_ordem) {
  Dispositivo d = iphone(U1);
  // The first three are left out of the answer's folders although they sit directly under /DCIM;
  // the empty 999VAZIA is still listed.
  d.pasta("/DCIM/.MISC").pasta("/DCIM/.THMB").pasta("/DCIM/PhotoData").pasta("/DCIM/999VAZIA");
  // A file directly under /DCIM is not a folder, so it appears neither in the folders nor in the
  // files expected below.
  d.arquivo("/DCIM/leiame.txt", "x");
  // Files are added out of order on purpose. The expected list is in byte order, where capitals
  // come before small letters: img_0004.jpg follows IMG_0006.PNG.
  d.arquivo("/DCIM/101APPLE/IMG_0200.MOV", "mov");
  d.arquivo("/DCIM/100APPLE/IMG_0003.HEIC", "c");
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", "a");
  d.arquivo("/DCIM/100APPLE/B_SUB/.THMB/IMG_0002.JPG", "b");  // deeper ".THMB" is an ordinary folder
  d.arquivo("/DCIM/100APPLE/img_0004.jpg", "d");
  // This name and the one without an extension are left out, while the lower-case .jpg above is
  // accepted: the extension decides, whatever its case.
  d.arquivo("/DCIM/100APPLE/IMG_0005.AAE", "e");
  d.arquivo("/DCIM/100APPLE/SEMEXTENSAO", "f");
  d.arquivo("/DCIM/100APPLE/IMG_0006.PNG", "g");
  // The file must stay in the list even so, with an empty date and size text, a null time and size
  // 0, as checked further down.
  d.no("/DCIM/100APPLE/IMG_0006.PNG").stat_falhas = 1;  // first read of its information fails
  d.arquivo("/DCIM/100APPLE/IMG_0007.PNG", "h");
  d.no("/DCIM/100APPLE/IMG_0007.PNG").stat_falhas = -1;  // never readable: dropped
  // Two names hold a path separator and two are not valid UTF-8: 0xff does not occur in UTF-8, and
  // 0xc3 needs a continuation byte where a dot follows. None may reach the answer.
  d.no("/DCIM/100APPLE").nomes_crus = {"a/b.JPG", "x\\y.JPG", "\xff\xfe.JPG", "ok\xc3.JPG"};
  servico.adicionar(d);

  const Execucao e = rodar_cmd("importar_tudo", pedido({{"udid", U1}}));
  ASSERT_EQ(e.status, 0) << e.saida << e.erros;
  const auto j = resposta(e);
  EXPECT_EQ(j["pastas"], ordered_json({"/DCIM/100APPLE", "/DCIM/101APPLE", "/DCIM/999VAZIA"}));
  std::vector<std::string> caminhos;
  for (const auto& l : j["arquivos"]) caminhos.push_back(l[6].get<std::string>());
  EXPECT_EQ(caminhos, (std::vector<std::string>{
                          "/DCIM/100APPLE/B_SUB/.THMB/IMG_0002.JPG",
                          "/DCIM/100APPLE/IMG_0001.JPG",
                          "/DCIM/100APPLE/IMG_0003.HEIC",
                          "/DCIM/100APPLE/IMG_0006.PNG",
                          "/DCIM/100APPLE/img_0004.jpg",
                          "/DCIM/101APPLE/IMG_0200.MOV",
                      }));
  for (const auto& l : j["arquivos"]) {
    if (l[0] == "IMG_0006.PNG") {
      EXPECT_EQ(l, ordered_json::parse(R"(["IMG_0006.PNG", "", "", "Foto", null, 0, "/DCIM/100APPLE/IMG_0006.PNG"])"));
    } else if (l[0] == "IMG_0200.MOV") {
      // The literal is split because a hex escape takes every hex digit that follows: unsplit,
      // \xad would swallow the "d" and "e" of "deo".
      EXPECT_EQ(l[3], "V\xc3\xad" "deo");
    }
  }
  EXPECT_NE(e.saida.find("\"V\\u00eddeo\""), std::string::npos);
  // The second name is searched with its backslash doubled, the way the warning prints it.
  for (const char* nome : {"a/b.JPG", "x\\\\y.JPG"})
    EXPECT_NE(e.erros.find(nome), std::string::npos) << "no warning for dropped entry " << nome << "\n" << e.erros;

  // Starting folders are listed in the order given; a missing one is skipped.
  const Execucao e2 = rodar_cmd("carregar_arquivos",
                                pedido({{"udid", U1}, {"pastas", {"/DCIM/101APPLE", "/DCIM/NAOEXISTE", "/DCIM/100APPLE/B_SUB"}}}));
  ASSERT_EQ(e2.status, 0);
  const auto j2 = resposta(e2);
  ASSERT_EQ(j2["arquivos"].size(), 2u);
  EXPECT_EQ(j2["arquivos"][0][6], "/DCIM/101APPLE/IMG_0200.MOV");
  EXPECT_EQ(j2["arquivos"][1][6], "/DCIM/100APPLE/B_SUB/.THMB/IMG_0002.JPG");
}

TEST_F(DevbridgeBinario, textos_de_tamanho_e_data) {
  Dispositivo d = iphone(U1);
  // Values on both sides of each unit's limit. Below 1024 the bytes are shown as they are; 1048575
  // is still KB and rounds up to 1024.0 KB; MB is the largest unit here, so 5368709120 / 1048576
  // gives 5120.0 MB.
  const std::pair<int64_t, const char*> tamanhos[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1.0 KB"},    {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5368709120LL, "5120.0 MB"},
  };
  int i = 0;
  for (const auto& [n, texto] : tamanhos) {
    // Numbers from 10 up have two digits each, so the names T10 to T16 sort in the order of the
    // table and entry k of the answer belongs to entry k here. ZERO and ZFRACAO sort after them.
    const std::string c = "/DCIM/100APPLE/T" + std::to_string(10 + i++) + ".JPG";
    d.arquivo(c, "");
    // Only the declared size changes; the content stays empty, so a size of 5 GB costs no memory.
    d.no(c).tamanho_declarado = n;
  }
  d.arquivo("/DCIM/100APPLE/ZERO.MOV", "z", 0);  // no modification time at all
  d.arquivo("/DCIM/100APPLE/ZFRACAO.MP4", "z", 0);
  // Set in nanoseconds to get a fraction of a second: this is 1700000000.25 s.
  d.no("/DCIM/100APPLE/ZFRACAO.MP4").mtime_ns = 1700000000250000000LL;
  servico.adicionar(d);

  const Execucao e = rodar_cmd("carregar_arquivos", pedido({{"udid", U1}, {"pastas", {"/DCIM/100APPLE"}}}), "America/Sao_Paulo");
  ASSERT_EQ(e.status, 0) << e.erros;
  const auto j = resposta(e);
  ASSERT_EQ(j["arquivos"].size(), std::size(tamanhos) + 2);
  for (size_t k = 0; k < std::size(tamanhos); ++k) {
    SCOPED_TRACE(tamanhos[k].first);
    EXPECT_EQ(j["arquivos"][k][2], tamanhos[k].second);
    EXPECT_EQ(j["arquivos"][k][5], tamanhos[k].first);
    EXPECT_EQ(j["arquivos"][k][1], "14/11/2023 19:13");  // local time of the computer
  }
  const auto& zero = j["arquivos"][std::size(tamanhos)];
  // A missing time gives an empty text and a null, not the date of the epoch.
  EXPECT_EQ(zero[1], "");
  EXPECT_TRUE(zero[4].is_null());
  const auto& fracao = j["arquivos"][std::size(tamanhos) + 1];
  EXPECT_DOUBLE_EQ(fracao[4].get<double>(), 1700000000.25);
  // Looks at the raw text as well, since a longer spelling of the number would parse to the same
  // value.
  EXPECT_NE(e.saida.find("1700000000.25,"), std::string::npos);
}

// An answer cut off while being written would lose its closing brackets and fail to parse in
// resposta, or come back with fewer than 400 files.
TEST_F(DevbridgeBinario, resposta_grande_chega_inteira) {
  Dispositivo d = iphone(U1);
  for (int k = 0; k < 400; ++k) d.arquivo("/DCIM/100APPLE/IMG_" + std::to_string(1000 + k) + ".HEIC", "x");
  servico.adicionar(d);
  const Execucao e = rodar_cmd("importar_tudo", "{}");
  ASSERT_EQ(e.status, 0);
  // Makes sure the answer is long enough for the test to mean something: more than 24576 bytes.
  ASSERT_GT(e.saida.size(), 8192u * 3);
  EXPECT_EQ(resposta(e)["arquivos"].size(), 400u);
}

struct ArquivoLocal {
  std::string conteudo;
  int64_t mtime_ns;
  int64_t atime_ns;
};

// Gives nullopt when the file cannot be opened or examined, so a missing copy can be told from an
// empty one.
std::optional<ArquivoLocal> ler_local(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  struct stat st {};
  // Comes before the content is read, because reading can move the access time that the download
  // test compares.
  if (::stat(QFile::encodeName(caminho).constData(), &st) != 0) return std::nullopt;
  return ArquivoLocal{f.readAll().toStdString(), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                      st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec};
}

TEST_F(DevbridgeBinario, baixar_copia_com_a_data_do_aparelho_e_recusa_o_que_nao_deve) {
  const std::string grande(50000, 'g');
  Dispositivo d = iphone(U1);
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", grande);
  // The digits below the second are all in use, so a copy that keeps only seconds or microseconds
  // fails the comparison.
  d.no("/DCIM/100APPLE/IMG_0001.JPG").mtime_ns = 1600000000123456789LL;
  d.arquivo("/DCIM/100APPLE/SEMDATA.JPG", "s", 0);
  d.arquivo("/DCIM/100APPLE/SEMSTAT.JPG", "t");
  // Information that stays unreadable does not stop the copy: the file is still downloaded and
  // only the date warning is set.
  d.no("/DCIM/100APPLE/SEMSTAT.JPG").stat_falhas = -1;
  d.pasta("/DCIM/100APPLE/PASTA");
  d.no("/DCIM/100APPLE/PASTA").stat_falhas = 1;  // its information fails once; the folder test answers
  servico.adicionar(d);
  // The second device is connected too, so its item is refused for belonging to another device
  // than the request's and not for being out of reach.
  servico.adicionar(iphone(U2));

  const QString destino = ambiente_teste::nova_pasta("baixar") + "/nova/sub";  // created with its parents
  // The folder where "../../fuga.JPG" would land if the name were simply appended to destino.
  const QString fora = QFileInfo(destino + "/../..").absoluteFilePath();
  struct Caso {
    std::string caminho_apple;
    // A JSON value and not a string, so that a case can send null, which keeps the name from the
    // device. The name with a NUL inside is built with its length, 8, because a plain literal
    // would end at the NUL.
    ordered_json nome_destino;
    std::optional<std::string> local;  // file name expected in destino
    // Only the start of the message is compared, so texts that go on with details of the failure,
    // such as "AfcError: ", still match.
    std::optional<std::string> erro;
    std::optional<std::string> aviso;
  } casos[] = {
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), nullptr, "IMG_0001.JPG", std::nullopt, std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), "IMG_0001 (01).JPG", "IMG_0001 (01).JPG", std::nullopt, std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/SEMDATA.JPG"), "sem_data.jpg", "sem_data.jpg", std::nullopt,
       "stat do arquivo original não trouxe st_mtime"},
      {id_item(U1, "/DCIM/100APPLE/SEMSTAT.JPG"), nullptr, "SEMSTAT.JPG", std::nullopt,
       "afc.stat() não retornou informações do arquivo original"},
      {id_item(U1, "/DCIM/100APPLE/PASTA"), nullptr, std::nullopt, "é uma pasta, não um arquivo", std::nullopt},
      {"APPLE:" + U1, nullptr, std::nullopt, "formato de caminho inválido", std::nullopt},
      {"ANDROID:" + U1 + ":/DCIM/100APPLE/IMG_0001.JPG", nullptr, std::nullopt, "formato de caminho inválido",
       std::nullopt},
      {id_item(U2, "/DCIM/100APPLE/IMG_0001.JPG"), "outro.jpg", std::nullopt,
       "o item pertence a outro dispositivo: " + U2, std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), "../../fuga.JPG", std::nullopt, "nome de arquivo local inválido",
       std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), "..", std::nullopt, "nome de arquivo local inválido", std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), ".", std::nullopt, "nome de arquivo local inválido", std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), "a\\b.JPG", std::nullopt, "nome de arquivo local inválido",
       std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG"), std::string("nul\0.JPG", 8), std::nullopt,
       "nome de arquivo local inválido", std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/"), nullptr, std::nullopt, "nome de arquivo local inválido", std::nullopt},
      {id_item(U1, "/DCIM/100APPLE/NAOEXISTE.JPG"), nullptr, std::nullopt, "AfcError: ", std::nullopt},
  };
  // Item k is built from case k, which lets the results be checked by index. The extra item goes
  // in last, so it can be read with back().
  ordered_json itens = ordered_json::array();
  for (const auto& c : casos)
    itens.push_back({{"caminho_apple", c.caminho_apple}, {"pasta_destino", destino.toStdString()}, {"nome_destino", c.nome_destino}});
  // An empty nome_destino keeps the device's own name, here one already taken: nothing is replaced.
  itens.push_back({{"caminho_apple", id_item(U1, "/DCIM/100APPLE/IMG_0001.JPG")},
                   {"pasta_destino", destino.toStdString()},
                   {"nome_destino", ""}});

  const Execucao e = rodar_cmd("baixar", pedido({{"udid", U1}, {"itens", itens}}));
  // Failing items do not fail the command: the status stays 0 and each result carries its own
  // error.
  ASSERT_EQ(e.status, 0) << e.saida << e.erros;
  const auto resultados = resposta(e)["resultados"];
  ASSERT_EQ(resultados.size(), itens.size());
  for (size_t k = 0; k < std::size(casos); ++k) {
    const auto& c = casos[k];
    const auto& r = resultados[k];
    SCOPED_TRACE(c.caminho_apple + " -> " + itens[k]["nome_destino"].dump());
    EXPECT_EQ(r["caminho_apple"], c.caminho_apple);
    // A result has either a local path and a null error or a null path and an error text, not
    // both.
    if (c.local) {
      EXPECT_EQ(r["caminho_local"], (destino + "/" + QString::fromStdString(*c.local)).toStdString());
      EXPECT_TRUE(r["erro"].is_null());
    } else {
      EXPECT_TRUE(r["caminho_local"].is_null());
      ASSERT_TRUE(r["erro"].is_string());
      EXPECT_EQ(r["erro"].get<std::string>().rfind(*c.erro, 0), 0u) << r["erro"];
    }
    EXPECT_EQ(r["aviso_data"], c.aviso ? ordered_json(*c.aviso) : ordered_json(nullptr));
  }
  // The file already there is not replaced.
  const auto& ultimo = resultados.back();
  EXPECT_TRUE(ultimo["caminho_local"].is_null());
  EXPECT_EQ(ultimo["erro"].get<std::string>().rfind("OSError: ", 0), 0u) << ultimo;

  const auto copia = ler_local(destino + "/IMG_0001.JPG");
  ASSERT_TRUE(copia);
  // The same source was asked for again with an empty nome_destino after this copy was made, so
  // this also shows that the refused item left the content alone.
  EXPECT_EQ(copia->conteudo, grande);
  EXPECT_EQ(copia->mtime_ns, 1600000000123456789LL);
  EXPECT_EQ(copia->atime_ns, 1600000000123456789LL);
  EXPECT_EQ(ler_local(destino + "/sem_data.jpg")->conteudo, "s");
  EXPECT_EQ(ler_local(destino + "/SEMSTAT.JPG")->conteudo, "t");

  // The listing includes hidden entries, so a temporary file left behind by a refused or failed
  // item would break the comparison.
  QStringList esperados = {"IMG_0001 (01).JPG", "IMG_0001.JPG", "SEMSTAT.JPG", "sem_data.jpg"};
  EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), esperados);
  EXPECT_EQ(QDir(fora).entryList({"fuga*"}, QDir::AllEntries | QDir::Hidden), QStringList());
  EXPECT_EQ(servico.contadores().connect_afc, 1) << "all items go through one connection";
}

TEST_F(DevbridgeBinario, conexao_cortada_no_meio_nao_deixa_arquivo) {
  Dispositivo d = iphone(U1);
  d.arquivo("/DCIM/100APPLE/IMG_0001.MOV", std::string(100000, 'v'));
  // Asked for after the video. Each cut lies below the video's 100000 bytes, so the connection is
  // already lost when this one's turn comes, and it must get an error of its own.
  d.arquivo("/DCIM/100APPLE/IMG_0002.JPG", std::string(1000, 'j'));
  servico.adicionar(d);
  const QString destino = ambiente_teste::nova_pasta("corte");

  // 98304 and later fall inside the file's last, short chunk (1696 bytes): an answer that declares
  // less than a full chunk and stops part way is where the device library miscounts what it got.
  const int64_t cortes[] = {0, 8192, 50000, 98304, 98305, 99999};
  for (const int64_t corte : cortes) {
    SCOPED_TRACE(corte);
    servico.cortar_apos_bytes = corte;
    // These items carry no nome_destino at all; as the last download of this test shows, the file
    // then keeps its device name.
    ordered_json itens = ordered_json::array();
    for (const char* c : {"/DCIM/100APPLE/IMG_0001.MOV", "/DCIM/100APPLE/IMG_0002.JPG"})
      itens.push_back({{"caminho_apple", id_item(U1, c)}, {"pasta_destino", destino.toStdString()}});
    const Execucao e = rodar_cmd("baixar", pedido({{"udid", U1}, {"itens", itens}}));
    ASSERT_EQ(e.status, 0) << e.saida << e.erros;
    const auto resultados = resposta(e)["resultados"];
    ASSERT_EQ(resultados.size(), 2u);
    for (const auto& r : resultados) {
      EXPECT_TRUE(r["caminho_local"].is_null()) << r;
      EXPECT_TRUE(r["erro"].is_string()) << r;
    }
    // Neither a partial copy nor a hidden temporary file may remain, and the next round relies on
    // starting with an empty folder.
    EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }
  // One cut for each run shows that the connection was really dropped every time, so the errors
  // above come from the cut.
  EXPECT_EQ(servico.contadores().cortes, static_cast<int>(std::size(cortes)));

  // With slow answers the copy takes longer but is whole.
  servico.cortar_apos_bytes = -1;
  // Delays the service's answers by 100 ms, to show that slowness alone is not taken for a lost
  // connection.
  servico.atraso_ms = 100;
  const Execucao e = rodar_cmd("baixar", pedido({{"udid", U1},
                                                 {"itens", {{{"caminho_apple", id_item(U1, "/DCIM/100APPLE/IMG_0002.JPG")},
                                                             {"pasta_destino", destino.toStdString()}}}}}));
  ASSERT_EQ(e.status, 0);
  EXPECT_FALSE(resposta(e)["resultados"][0]["caminho_local"].is_null()) << e.saida;
  EXPECT_EQ(ler_local(destino + "/IMG_0002.JPG")->conteudo, std::string(1000, 'j'));
}

// The main program kills a worker that runs past its time-out: a copy cut off that way must not
// leave its bytes behind in the destination folder either.
TEST_F(DevbridgeBinario, worker_morto_no_meio_da_copia_nao_deixa_arquivo) {
  Dispositivo d = iphone(U1);
  d.arquivo("/DCIM/100APPLE/IMG_0001.MOV", std::string(400000, 'v'));
  servico.adicionar(d);
  // The large file and the slow answers together give the kill below time to land in the middle of
  // the copy.
  servico.atraso_ms = 40;
  const QString destino = ambiente_teste::nova_pasta("morto");

  // Driven by hand because rodar waits for the end, while this test has to act during the run.
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("USBMUXD_SOCKET_ADDRESS", QString::fromStdString(servico.endereco()));
  p.setProcessEnvironment(env);
  p.start(caminho_devbridge(), {"baixar"});
  ASSERT_TRUE(p.waitForStarted(10000));
  p.write(QByteArray::fromStdString(pedido(
      {{"udid", U1},
       {"itens", {{{"caminho_apple", id_item(U1, "/DCIM/100APPLE/IMG_0001.MOV")}, {"pasta_destino", destino.toStdString()}}}}})));
  // Pushes the request out now. The loop below only sleeps and gives QProcess no chance to write,
  // so the worker might otherwise never see it.
  p.waitForBytesWritten(10000);
  p.closeWriteChannel();
  // Waits up to 10 s (500 times 20 ms) for the third read request, the sign that the copy is under
  // way.
  for (int espera = 0; espera < 500 && servico.contadores().afc_read < 3; ++espera) QThread::msleep(20);
  const int leituras = servico.contadores().afc_read;
  // The kill cannot be caught by the worker, so no cleanup code of its own runs; the folder has to
  // be clean without it.
  p.kill();
  p.waitForFinished(10000);
  // Checked only after the child has been stopped and waited for, because a failing ASSERT leaves
  // the test at once.
  ASSERT_GE(leituras, 3) << "the copy never started";
  EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ").toStdString(), "");
  servico.parar();  // the cut-off connection holds its file open; that is no fault of a killed worker
  // Clears the file left open by the kill, which TearDown would otherwise report. It follows parar
  // so that the connection's end is already counted when the counters are reset.
  servico.zerar_contadores();
}

TEST_F(DevbridgeBinario, baixar_sem_itens_nao_toca_o_aparelho) {
  servico.adicionar(iphone(U1));
  // A request without the itens field and one with an empty list must behave the same.
  for (const std::string& entrada : {pedido({{"udid", U1}}), pedido({{"udid", U1}, {"itens", ordered_json::array()}})}) {
    const Execucao e = rodar_cmd("baixar", entrada);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.saida, "{\"resultados\": []}\n");
  }
  // Counts connections of any kind, so not even the device list may be asked for when there is
  // nothing to copy.
  EXPECT_EQ(servico.contadores().conexoes, 0);
}

}  // namespace
