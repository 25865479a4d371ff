// The device client against stand-in workers: small shell scripts put where the client looks for
// devbridge, each answering one way a real worker (or a broken one) can.
#include "core/apple_client.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "support/fake_usbmuxd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <string>

namespace {

using apple_client::ErroWorker;
using namespace std::chrono_literals;

// The worker path and the closing state belong to the client as a whole, not to a test, so
// TearDown restores both after each one. Without the reopening, the test that calls encerrar()
// would leave the client refusing runs in the tests that follow.
class ClienteApple : public ::testing::Test {
 protected:
  void SetUp() override { pasta = ambiente_teste::nova_pasta("cliente"); }
  void TearDown() override {
    apple_client::definir_worker_para_testes({});
    apple_client::reabrir_para_testes();
  }

  // Puts a worker made of this shell text where the client looks for devbridge.
  void worker(const std::string& corpo) {
    const QString c = pasta + "/devbridge";
    // Several tests install one script after another at the same path. Removing the old file first
    // gives each script a new file, so a shell that still has the former one open is not handed
    // changed text.
    QFile::remove(c);
    QFile f(c);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + corpo + "\n").c_str());
    // Closing flushes the buffered text to disk and gives up the write handle before the client
    // starts the script; Linux can refuse to execute a file that is open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    apple_client::definir_worker_para_testes(c);
  }
  std::string arquivo(const char* nome) const { return (pasta + "/" + nome).toStdString(); }
  std::string ler(const char* nome) const {
    QFile f(pasta + "/" + nome);
    // The marker keeps a file that was never written apart from one written empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<ausente>");
  }

  QString pasta;
};

// What one run gave: the answer or the failure's kind and text.
struct Desfecho {
  // Just one side is filled: resposta after a normal return, tipo and texto after an ErroWorker.
  std::optional<ordered_json> resposta;
  std::string tipo, texto;
};

// Only ErroWorker is turned into a result; an exception of another type leaves this function and
// fails the test. The 20 s default is there for scripts that end by themselves, and tests about
// time pass their own bound.
Desfecho rodar(const std::string& comando, const std::optional<ordered_json>& pedido = std::nullopt,
               std::chrono::milliseconds prazo = 20s) {
  Desfecho d;
  try {
    d.resposta = apple_client::_rodar_worker(comando, pedido, prazo);
  } catch (const ErroWorker& e) {
    d.tipo = e.tipo();
    d.texto = e.what();
  }
  return d;
}

// The cases fix where a failure text comes from. After a bad exit it is the "erro" field of the
// JSON on stdout, else stderr exactly as written, spaces and newline included, else "erro
// desconhecido". An end by signal is a failure even when a complete answer was printed before it.
// With status 0 the output must be one JSON object with nothing but whitespace around it, and an
// invalid byte such as octal 377 becomes U+FFFD instead of spoiling the answer.
TEST_F(ClienteApple, respostas_e_falhas_do_worker) {
  // 1,048,576 characters exceed the 64 KiB that a Linux pipe holds by default, so the request
  // cannot simply sit in the buffer of a worker that never reads it.
  const std::string um_mib(1 << 20, 'x');
  struct Caso {
    const char* nome;
    std::string script;
    std::optional<ordered_json> pedido;
    std::optional<ordered_json> resposta;  // success expected with this answer
    std::string texto;                     // else this failure text (prefix)
  } casos[] = {
      {"erro do worker", R"(printf '{"erro": "Nenhum dispositivo Apple conectado."}\n'; exit 1)", std::nullopt,
       std::nullopt, "devbridge (listar_subpastas) falhou: Nenhum dispositivo Apple conectado."},
      {"objeto sem erro", R"(printf '{"outro": 1}\n'; exit 1)", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) falhou: erro desconhecido"},
      {"stderr sem aparar", R"(printf '  aviso do worker\n' >&2; printf 'lixo'; exit 1)", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) falhou:   aviso do worker\n"},
      {"nada em lugar nenhum", "exit 1", std::nullopt, std::nullopt, "devbridge (listar_subpastas) falhou: erro desconhecido"},
      {"status 127", R"(printf 'sh: devbridge: not found\n' >&2; exit 127)", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) falhou: sh: devbridge: not found\n"},
      {"SIGSEGV", R"(printf '{"udid": "A", "pastas": []}\n'; kill -SEGV $$)", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) falhou: erro desconhecido"},
      {"lixo com status 0", "printf 'isto nao e json'", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) respondeu algo que não é JSON: "},
      {"dois objetos", R"(printf '{"a": 1}{"b": 2}\n')", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) respondeu algo que não é JSON: "},
      {"objeto e lixo", R"(printf '{"a": 1} x')", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) respondeu algo que não é JSON: "},
      {"lista em vez de objeto", R"(printf '[1, 2]\n')", std::nullopt, std::nullopt,
       "devbridge (listar_subpastas) respondeu algo que não é um objeto JSON"},
      {"espaços em volta", R"(printf '\n  {"udid": "A"}  \n\n')", std::nullopt, ordered_json{{"udid", "A"}}, ""},
      {"UTF-8 inválido substituído", R"(printf '{"nome": "a\377b"}')", std::nullopt,
       ordered_json{{"nome", "a\xEF\xBF\xBD" "b"}}, ""},
      // A worker that ends before reading its input: the failed write must neither end nor hang us.
      {"sai cedo sob 1 MiB, com resposta", R"(printf '{"ok": true}\n')", ordered_json{{"x", um_mib}},
       ordered_json{{"ok", true}}, ""},
      {"sai cedo sob 1 MiB, com erro", R"(printf '{"erro": "recusado"}\n'; exit 1)", ordered_json{{"x", um_mib}},
       std::nullopt, "devbridge (listar_subpastas) falhou: recusado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    worker(c.script);
    const Desfecho d = rodar("listar_subpastas", c.pedido);
    if (c.resposta) {
      ASSERT_TRUE(d.resposta) << d.texto;
      EXPECT_EQ(*d.resposta, *c.resposta);
    } else {
      EXPECT_FALSE(d.resposta);
      EXPECT_EQ(d.tipo, "RuntimeError");
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // not-JSON cases need that, as the expected text stops where the detail after the colon
      // begins.
      EXPECT_EQ(d.texto.rfind(c.texto, 0), 0u) << d.texto;
    }
  }
}

TEST_F(ClienteApple, linha_de_comando_pedido_e_ambiente) {
  const std::string dir = pasta.toStdString();
  // The script writes the argument count, then one argument per line, so "1\ncarregar_arquivos\n"
  // shows that the command is the sole argument. What cat saves is the standard input, where the
  // request travels.
  worker("printf '%s\\n' \"$#\" \"$@\" > '" + dir + "/args'; cat > '" + dir + "/pedido'; printf '%s' \"$QUELTO_TESTE_VAR\" > '" +
         dir + "/env'; printf '{}'");
  qputenv("QUELTO_TESTE_VAR", "herdada");
  const ordered_json pedido = {{"udid", "U1"}, {"nome", "Café; rm -rf / $(x)"}};
  ASSERT_TRUE(rodar("carregar_arquivos", pedido).resposta);
  EXPECT_EQ(ler("args"), "1\ncarregar_arquivos\n");
  EXPECT_EQ(ler("pedido"), R"J({"udid": "U1", "nome": "Caf\u00e9; rm -rf / $(x)"})J");
  EXPECT_EQ(ler("env"), "herdada");

  // No request: the empty object.
  ASSERT_TRUE(rodar("detectar").resposta);
  EXPECT_EQ(ler("args"), "1\ndetectar\n");
  EXPECT_EQ(ler("pedido"), "{}");
  qunsetenv("QUELTO_TESTE_VAR");
}

TEST_F(ClienteApple, tempo_esgotado_mata_e_recolhe_o_filho) {
  // exec replaces the shell with sleep under the same process id, so the number saved in the file
  // is that of the process that has to die. Without it, sleep would be a child of the shell with
  // an id of its own.
  worker("echo $$ > '" + arquivo("pid") + "'; exec sleep 120");
  const Desfecho d = rodar("detectar", std::nullopt, 700ms);
  EXPECT_EQ(d.tipo, "TimeoutError");
  EXPECT_EQ(d.texto, "devbridge (detectar) não respondeu a tempo.");
  // echo ends the number with a newline, which would spoil the /proc path below.
  const std::string pid = QString::fromStdString(ler("pid")).trimmed().toStdString();
  ASSERT_FALSE(pid.empty());
  // Gone entirely: killed and reaped, so not even a zombie is left.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString("/proc/" + pid))) << pid;
}

// One cause, reported in each wrapper's own way: detection gives an empty list, the listing calls
// put the text in erro, and the batch download throws.
TEST_F(ClienteApple, worker_ausente) {
  apple_client::definir_worker_para_testes(pasta + "/nao_existe/devbridge");
  const std::string texto =
      "devbridge não encontrado. Em modo empacotado, confirme que devbridge.exe foi gerado ao lado do QueltoApp.exe.";
  EXPECT_EQ(rodar("detectar").texto, texto);
  EXPECT_TRUE(apple_client::detectar_dispositivos_apple().empty());
  EXPECT_EQ(apple_client::listar_subpastas_dcim().erro, texto);
  EXPECT_EQ(apple_client::importar_tudo("U1").erro, texto);
  EXPECT_EQ(apple_client::carregar_todos_arquivos({"/DCIM"}, "U1").erro, texto);
  try {
    apple_client::baixar_arquivos_em_lote("U1", {});
    ADD_FAILURE() << "the download must raise";
  } catch (const ErroWorker& e) {
    EXPECT_EQ(e.what(), texto);
  }
}

// A bad element costs only itself, while a wrong top level fails the whole call. Of the seven
// devices, five go: a colon in the udid, a udid of 44 characters, a numeric nome, an empty udid
// and a bare string. A missing nome is accepted and shows as tem_nome false, unlike a nome of the
// wrong type.
TEST_F(ClienteApple, registros_tipados_descartam_elementos_ruins) {
  CapturaLog log;
  worker(R"(cat <<'FIM'
{"dispositivos": [
  {"nome": "Ana", "tipo": "iPhone", "udid": "00008110-000A1B2C3D4E5F60", "versao": "16.5", "product_type": "iPhone14,2", "connection_type": "USB"},
  {"nome": "Dois pontos", "udid": "APPLE:x"},
  {"nome": "Longo", "udid": "0123456789012345678901234567890123456789abcd"},
  {"nome": 5, "udid": "ABC"},
  {"udid": ""},
  "texto",
  {"udid": "sem-nome"}
]}
FIM)");
  const auto regs = apple_client::detectar_dispositivos_apple();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].nome, "Ana");
  EXPECT_EQ(regs[0].connection_type, "USB");
  EXPECT_TRUE(regs[0].tem_nome);
  EXPECT_EQ(regs[1].udid, "sem-nome");
  EXPECT_FALSE(regs[1].tem_nome);
  EXPECT_EQ(log.contar("WARNING", "5 elemento(s) de 'dispositivos' descartado(s)"), 1);

  // A file row needs exactly seven fields, so the rows of six and eight are dropped. So are a
  // fractional size, a negative size, a text timestamp, a numeric name and an object in place of a
  // row, which leaves two of nine.
  worker(R"(cat <<'FIM'
{"arquivos": [
  ["IMG_0001.JPG", "14/11/2023 22:13", "3 B", "Foto", 1700000000.0, 3, "/DCIM/100APPLE/IMG_0001.JPG"],
  ["IMG_0002.MOV", "", "5120.0 MB", "Vídeo", null, 5368709120, "/DCIM/100APPLE/IMG_0002.MOV"],
  ["SEIS.JPG", "", "", "Foto", null, 0],
  ["OITO.JPG", "", "", "Foto", null, 0, "/x", "extra"],
  ["FRACAO.JPG", "", "", "Foto", null, 3.5, "/x"],
  ["NEG.JPG", "", "", "Foto", null, -1, "/x"],
  ["TS.JPG", "", "", "Foto", "ontem", 1, "/x"],
  [1, "", "", "Foto", null, 1, "/x"],
  {"nome": "obj"}
]}
FIM)");
  const auto r = apple_client::carregar_todos_arquivos({"/DCIM/100APPLE"}, "U1");
  ASSERT_FALSE(r.erro) << *r.erro;
  ASSERT_EQ(r.arquivos.size(), 2u);
  EXPECT_EQ(r.arquivos[0].ts, 1700000000.0);
  // 5120 MB is 5120 * 1048576 = 5368709120 bytes, beyond what 32 bits hold, so a narrower size
  // field would fail here.
  EXPECT_EQ(r.arquivos[1].size_bytes, 5368709120LL);
  EXPECT_FALSE(r.arquivos[1].ts);
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
  // "de" of "deo" would be read as part of \xAD.
  EXPECT_EQ(r.arquivos[1].tipo, "V\xC3\xAD" "deo");

  // A top level of the wrong shape is the wrapper's failure value.
  worker(R"(printf '{"arquivos": {"a": 1}}')");
  EXPECT_TRUE(apple_client::carregar_todos_arquivos({}, "U1").erro);
  worker(R"(printf '{"udid": "U1"}')");
  EXPECT_TRUE(apple_client::listar_subpastas_dcim().erro);
  worker(R"(printf '{"udid": "a:b", "pastas": []}')");
  EXPECT_TRUE(apple_client::listar_subpastas_dcim().erro);
  // A null udid with empty lists is a valid answer that found no device, not a failure.
  worker(R"(printf '{"dispositivos": [], "udid": null, "pastas": [], "arquivos": []}')");
  const auto vazio = apple_client::importar_tudo();
  EXPECT_FALSE(vazio.erro);
  EXPECT_FALSE(vazio.udid);
  // The number 7 among the folders is dropped like any other bad element, and the string beside it
  // stays.
  worker(R"(printf '{"dispositivos": [{"udid": "U1"}], "udid": "U1", "pastas": ["/DCIM/100APPLE", 7], "arquivos": []}')");
  const auto reduzido = apple_client::importar_tudo("U1");
  ASSERT_FALSE(reduzido.erro);
  EXPECT_EQ(reduzido.udid, "U1");
  ASSERT_EQ(reduzido.dispositivos.size(), 1u);
  EXPECT_FALSE(reduzido.dispositivos[0].tem_nome);
  EXPECT_EQ(reduzido.pastas, std::vector<std::string>{"/DCIM/100APPLE"});

  worker(R"(printf '{"resultados": [{"caminho_apple": "APPLE:U1:/a.JPG", "caminho_local": "/tmp/a.JPG", "erro": null, "aviso_data": "sem data"}, {"caminho_apple": "APPLE:U1:/b.JPG", "caminho_local": 5}, {"caminho_apple": null, "caminho_local": null, "erro": "item inválido", "aviso_data": null}]}')");
  // Three results come back and two remain: the one with a numeric caminho_local is dropped. The
  // last one is kept although both its paths are null, since it carries the error of its item, and
  // so it moves up to index 1.
  const auto res = apple_client::baixar_arquivos_em_lote("U1", {{"APPLE:U1:/a.JPG", "/tmp", std::nullopt}});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].caminho_local, QString("/tmp/a.JPG"));
  EXPECT_EQ(res[0].aviso_data, "sem data");
  EXPECT_EQ(res[1].erro, "item inválido");
  worker(R"(printf '{}')");
  EXPECT_TRUE(apple_client::baixar_arquivos_em_lote("U1", {}).empty()) << "a missing list is an empty one";
}

// The script leaves a file as soon as it runs, so its absence after the loop proves that none of
// the calls, for any of the bad values, started a process. The length limit is tested from both
// sides: 44 characters are refused here and 43 accepted below.
TEST_F(ClienteApple, udid_invalido_nunca_chega_ao_worker) {
  worker("touch '" + arquivo("rodou") + "'; printf '{}'");
  for (const std::string udid : {"a:b", "a b", "APPLE:U1:/DCIM", "0123456789012345678901234567890123456789abcd", "ção"}) {
    SCOPED_TRACE(udid);
    EXPECT_FALSE(apple_client::udid_valido(udid));
    EXPECT_TRUE(apple_client::listar_subpastas_dcim(udid).erro);
    EXPECT_TRUE(apple_client::importar_tudo(udid).erro);
    EXPECT_TRUE(apple_client::carregar_todos_arquivos({}, udid).erro);
    EXPECT_THROW(apple_client::baixar_arquivos_em_lote(udid, {}), ErroWorker);
  }
  EXPECT_FALSE(QFileInfo::exists(pasta + "/rodou"));
  for (const std::string udid : {"00008110-000A1B2C3D4E5F60", "a", "0123456789012345678901234567890123456789abc"})
    EXPECT_TRUE(apple_client::udid_valido(udid)) << udid;
}

// A download's bound follows the worker's progress, not a size: a run that keeps writing goes on
// past the bound, a silent one is killed at it, and the progress lines never reach an error text.
TEST_F(ClienteApple, download_vive_enquanto_ha_progresso) {
  // The first script reports eight times, 0.25 s apart, and so takes about 2 s. That is well past
  // 800 ms in total, but no single silence comes near it. The second reports once and goes quiet,
  // so it runs into the bound.
  apple_client::definir_prazos_baixar_para_testes({800ms});
  struct Caso {
    const char* nome;
    std::string corpo;
    std::string tipo, texto;  // empty tipo: an answer
  } casos[] = {
      {"progresso por mais tempo que o limite",
       "cat > /dev/null; for i in 1 2 3 4 5 6 7 8; do echo \"progresso: $i bytes\" >&2; sleep 0.25; done; "
       "echo '{\"resultados\": []}'",
       "", ""},
      {"parado depois do primeiro pedaço",
       "cat > /dev/null; echo 'progresso: 8192 bytes' >&2; exec sleep 120", "TimeoutError",
       "devbridge (baixar) parou de receber dados do dispositivo."},
      {"falha sem resposta: só o erro de verdade",
       "cat > /dev/null; echo 'progresso: 8192 bytes' >&2; echo 'disco sumiu' >&2; printf 'progresso: 9' >&2; exit 1",
       "RuntimeError", "devbridge (baixar) falhou: disco sumiu\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    worker(c.corpo);
    // Both stay empty when the call returns normally, which is what the first case expects. In the
    // last case the progress lines are taken out of stderr, even the final one that has no
    // newline, leaving "disco sumiu\n".
    std::string tipo, texto;
    try {
      EXPECT_TRUE(apple_client::baixar_arquivos_em_lote("U1", {{"APPLE:U1:/a.JPG", "/tmp", std::nullopt}}).empty());
    } catch (const ErroWorker& e) {
      tipo = e.tipo();
      texto = e.what();
    }
    EXPECT_EQ(tipo, c.tipo);
    EXPECT_EQ(texto, c.texto);
  }
  // The empty argument brings back the normal bound, which the next line reads as 180 s; a short
  // one left in place would carry over into later tests.
  apple_client::definir_prazos_baixar_para_testes({});
  EXPECT_EQ(apple_client::timeout_baixar(), std::chrono::seconds(180));
}

TEST_F(ClienteApple, parar_mata_o_download_na_hora) {
  worker("echo $$ > '" + arquivo("pid") + "'; cat > /dev/null; exec sleep 30");
  // Atomic because this thread sets it while the client reads it through the callback on the other
  // thread.
  std::atomic<bool> parar{false};
  auto corrida = std::async(std::launch::async, [&] {
    try {
      apple_client::baixar_arquivos_em_lote("U1", {{"APPLE:U1:/a.JPG", "/tmp", std::nullopt}}, [&] { return parar.load(); });
    } catch (const ErroWorker& e) {
      return std::make_pair(e.tipo(), std::string(e.what()));
    }
    // Reached only if the download returns without throwing; the empty type then fails the
    // "Interrompido" check.
    return std::make_pair(std::string(), std::string());
  });
  while (!QFileInfo::exists(pasta + "/pid")) std::this_thread::sleep_for(10ms);
  // Raised only once the pid file exists, so the stop meets a running process and not a call that
  // has yet to start one. get() then waits for the call to finish before the process id is
  // checked.
  parar = true;
  const auto [tipo, texto] = corrida.get();
  EXPECT_EQ(tipo, "Interrompido");
  EXPECT_EQ(texto, "devbridge (baixar) interrompido pelo usuário.");
  const std::string pid = QString::fromStdString(ler("pid")).trimmed().toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString("/proc/" + pid))) << "killed and reaped";
}

// The variable and the file lookup are both passed in, so the result does not depend on the
// machine running the test. A variable that is set decides alone: with UNIX:/tmp/mux absent the
// answer is false although the default socket exists. A TCP address counts without any file, a
// value with no port does not, and an empty one is treated as unset.
TEST(apple_client, servico_de_dispositivos_no_linux) {
  struct Caso {
    const char* nome;
    std::optional<QString> variavel;
    QStringList existem;
    bool esperado;
  } casos[] = {
      {"nada", std::nullopt, {}, false},
      {"programa em /usr/sbin", std::nullopt, {"/usr/sbin/usbmuxd"}, true},
      {"programa em /sbin", std::nullopt, {"/sbin/usbmuxd"}, true},
      {"socket padrão", std::nullopt, {"/var/run/usbmuxd"}, true},
      {"socket da variável", QString("UNIX:/tmp/mux"), {"/tmp/mux"}, true},
      {"variável aponta para socket ausente", QString("UNIX:/tmp/mux"), {"/var/run/usbmuxd"}, false},
      {"endereço TCP", QString("127.0.0.1:27015"), {}, true},
      {"variável sem porta", QString("lixo"), {}, false},
      {"variável vazia cai no padrão", QString(""), {"/var/run/usbmuxd"}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(apple_client::driver_apple_instalado_em(c.variavel, [&](const QString& p) { return c.existem.contains(p); }),
              c.esperado);
  }
}

// The run has a bound of 120 s and the script sleeps as long, so a prompt end can come only from
// encerrar(). The two messages tell the cases apart: "interrompido" for the run that was alive,
// "não iniciado" for one asked for afterwards.
TEST_F(ClienteApple, encerrar_mata_as_execucoes_e_recusa_novas) {
  worker("touch '" + arquivo("iniciou") + "'; exec sleep 120");
  auto viva = std::async(std::launch::async, [] { return rodar("detectar", std::nullopt, 120s); });
  while (!QFileInfo::exists(pasta + "/iniciou")) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(apple_client::encerrar(10000));
  const Desfecho d = viva.get();
  EXPECT_EQ(d.texto, "devbridge (detectar) interrompido: o programa está fechando.");
  EXPECT_EQ(rodar("detectar").texto, "devbridge (detectar) não iniciado: o programa está fechando.");
  EXPECT_TRUE(apple_client::detectar_dispositivos_apple().empty());
}

}  // namespace

namespace {

// The wrappers over the real worker and the fake usbmuxd: the real answers parse into the records.
TEST(apple_client, com_o_devbridge_de_verdade) {
  // The device is built so that each later check has a source: three bytes of content give
  // size_bytes 3, a time of 0 gives a file without ts, and the folder .THMB must not appear among
  // the listed ones.
  fake_usbmuxd::Servico servico;
  fake_usbmuxd::Dispositivo d;
  d.udid = "00008110-000A1B2C3D4E5F60";
  d.valores["DeviceName"] = "iPhone de Jo\xC3\xA3o";
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", "abc", 1700000000);
  d.arquivo("/DCIM/100APPLE/IMG_0002.MOV", "video", 0);
  d.pasta("/DCIM/.THMB");
  servico.adicionar(d);
  ASSERT_TRUE(servico.iniciar());
  fake_usbmuxd::VariavelSocket variavel(servico.endereco());
  apple_client::definir_worker_para_testes(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"));

  const auto regs = apple_client::detectar_dispositivos_apple();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].nome, "iPhone de Jo\xC3\xA3o");
  EXPECT_EQ(regs[0].tipo, "iPhone");
  EXPECT_TRUE(regs[0].tem_nome);

  const auto sub = apple_client::listar_subpastas_dcim();
  ASSERT_FALSE(sub.erro) << *sub.erro;
  EXPECT_EQ(sub.udid, d.udid);
  EXPECT_EQ(sub.pastas, std::vector<std::string>{"/DCIM/100APPLE"});

  const auto tudo = apple_client::importar_tudo(d.udid);
  ASSERT_FALSE(tudo.erro) << *tudo.erro;
  ASSERT_EQ(tudo.dispositivos.size(), 1u);
  // importar_tudo() returns the device without a name, although detection gave the name for the
  // same device above.
  EXPECT_FALSE(tudo.dispositivos[0].tem_nome);
  ASSERT_EQ(tudo.arquivos.size(), 2u);
  EXPECT_EQ(tudo.arquivos[0].ts, 1700000000.0);
  EXPECT_EQ(tudo.arquivos[0].size_bytes, 3);
  EXPECT_EQ(tudo.arquivos[1].caminho_item, "/DCIM/100APPLE/IMG_0002.MOV");
  EXPECT_FALSE(tudo.arquivos[1].ts);

  // An absent udid, unlike a malformed one, is passed on, so the refusal in this text is the
  // worker's own.
  const auto sem_id = apple_client::carregar_todos_arquivos({"/DCIM/100APPLE"});
  ASSERT_TRUE(sem_id.erro);
  EXPECT_EQ(*sem_id.erro, "devbridge (carregar_arquivos) falhou: Campo 'udid' é obrigatório para o comando 'carregar_arquivos'.");

  const QString destino = ambiente_teste::nova_pasta("real");
  const auto res = apple_client::baixar_arquivos_em_lote(
      d.udid, {{"APPLE:" + d.udid + ":/DCIM/100APPLE/IMG_0001.JPG", destino, QString("copia.jpg")}});
  ASSERT_EQ(res.size(), 1u);
  // The third field of the request names the local file, so IMG_0001.JPG is saved as copia.jpg.
  EXPECT_EQ(res[0].caminho_local, destino + "/copia.jpg");
  // This test does not use the fixture, so it has to put the worker path back itself.
  apple_client::definir_worker_para_testes({});
}

}  // namespace
