// The import engine with a stand-in download: tries, waits, the reconnect handshake, reasons,
// counters, duplicates and the interrupt, run in milliseconds.
#include "core/modulo_baixar.h"
#include "devbridge/dispositivo_memoria.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <thread>

namespace {

using apple_client::ErroWorker;
using apple_client::ItemBaixar;
using apple_client::ResultadoBaixar;
using modulo_baixar::FlagInterromper;
using modulo_baixar::ResultadoOrganizar;
using namespace std::chrono_literals;

// The udid part of each valid item id; the tests expect the engine to cut it out of the id and
// pass it on unchanged to the download.
const std::string U1 = "00008110-000A1B2C3D4E5F60";
// Builds the id form the engine accepts, "APPLE:", the udid, ":" and the device path.
// contadores_e_tipos feeds it ids that break this form.
std::string id(const std::string& caminho) { return "APPLE:" + U1 + ":" + caminho; }
// Stands between the item id and the reason in a failure line. A failure with no reason ends right
// after the id, so tests for that case compare without this piece.
const char* TRACO = " \xE2\x80\x94 motivo: ";

// What one call of the stand-in does.
struct Acao {
  // Only copia is a real success. outro_destino and sem_arquivo report a local path with no error,
  // yet the engine must not accept them; vazio gives back no result at all; lanca and tempo throw;
  // erro and ocupar return an error text.
  enum Tipo { copia, erro, vazio, lanca, tempo, outro_destino, sem_arquivo, ocupar };
  // Not explicit and with defaults for both arguments, so a script can be written as {{A::vazio}}
  // and an unscripted item can fall back on Acao{}, a plain copy.
  Acao(Tipo t = copia, std::string x = {}) : tipo(t), texto(std::move(x)) {}
  Tipo tipo;
  // Read according to tipo: the date warning for copia, where empty means no warning, the error
  // for erro, the exception's message for lanca. The other kinds ignore it.
  std::string texto;
};

// Holds copies of the arguments, so a test can look at them after the engine's own item list is
// gone. parar is kept too, so that ao_chamar can poll it as a running download would.
struct Chamada {
  std::string udid, item;
  QString pasta, nome;
  std::function<bool()> parar;
};

// ASSERT_TRUE leaves only this function, not the calling test, and it needs a void return type. An
// existing file is cut to zero before the write, and the data reaches the disk when f goes out of
// scope.
void gravar(const QString& caminho, const QByteArray& dados) {
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << caminho.toStdString();
  f.write(dados);
}

// A missing file gives a marker text instead of an empty array, so a comparison can tell "not
// there" from "there but empty" and the failure message shows which it was.
QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

// A download stand-in: per item id a script of actions (the last one repeats).
class Baixador {
 public:
  // Keyed by the full item id. An item without an entry is copied at the first try.
  std::map<std::string, std::deque<Acao>> roteiro;
  // One entry for each try, in call order, including those that end in an exception.
  std::vector<Chamada> chamadas;
  // Runs inside the download call, after it is recorded and before the scripted action. It may
  // block, set flags or throw; when it throws, the action does not happen and its script entry is
  // not used up.
  std::function<void(const Chamada&)> ao_chamar;
  // Needed where the size of the copied file matters, because the default text has a length that
  // follows from the item id.
  std::map<std::string, QByteArray> conteudo;  // what a copy writes (else a text naming the item)

  // The returned function holds this pointer, not a copy, so the object has to stay in place for
  // as long as the engine options use it. Scripts changed after the function was made still take
  // effect.
  modulo_baixar::interno::Baixador funcao() {
    return [this](const std::string& udid, const std::vector<ItemBaixar>& itens, const std::function<bool()>& parar) {
      EXPECT_EQ(itens.size(), 1u) << "one file per run";
      // The expectation above only records a failure; at(0) then throws on an empty list, where
      // [0] would be undefined behaviour.
      const ItemBaixar& i = itens.at(0);
      const QString nome = i.nome_destino.value_or("?");
      // Recorded before anything can throw, so the size of chamadas is the number of tries.
      chamadas.push_back({udid, i.caminho_apple, i.pasta_destino, nome, parar});
      if (ao_chamar) ao_chamar(chamadas.back());
      auto& fila = roteiro[i.caminho_apple];
      // Taken by value, because pop_front on the next line destroys the element it came from.
      const Acao a = fila.empty() ? Acao{} : fila.front();
      // The last entry stays. With {ocupar, copia} the first call takes ocupar and removes it, the
      // second takes copia, and any later call gets copia again.
      if (fila.size() > 1) fila.pop_front();
      const QString local = QDir(i.pasta_destino).filePath(nome);
      // Starts as a result with neither a path nor an error; each case fills in just what it
      // reports.
      std::vector<ResultadoBaixar> r{{i.caminho_apple, std::nullopt, std::nullopt, std::nullopt}};
      switch (a.tipo) {
        case Acao::copia:
          // Writes straight to the final name. The folder has to exist by then, which is the
          // engine's job.
          gravar(local, conteudo.count(i.caminho_apple) ? conteudo[i.caminho_apple]
                                                        : QByteArray::fromStdString("conteudo de " + i.caminho_apple));
          r[0].caminho_local = local;
          if (!a.texto.empty()) r[0].aviso_data = a.texto;
          break;
        case Acao::erro:
          r[0].erro = a.texto;
          break;
        case Acao::vazio:
          r.clear();
          break;
        case Acao::lanca:
          // No result is returned. The engine turns the type and the text into the reason
          // "RuntimeError: ...".
          throw ErroWorker("RuntimeError", a.texto);
        case Acao::tempo:
          // Leaves a half-written temporary file behind before failing, so a test can check that
          // the engine clears it away.
          gravar(QDir(i.pasta_destino).filePath(".devbridge-00000000deadbeef.part"), "meio");
          throw ErroWorker("TimeoutError", "devbridge (baixar) não respondeu a tempo.");
        case Acao::outro_destino:
          // The file does exist, but under a name that was not asked for. This separates the check
          // of the reported path from the check that a file is there.
          gravar(local + ".outro", "x");
          r[0].caminho_local = local + ".outro";
          break;
        case Acao::sem_arquivo:
          // The reported path is the right one, but nothing was written, so only a look at the
          // disk can reveal the failure.
          r[0].caminho_local = local;
          break;
        case Acao::ocupar:  // someone else takes the name while the copy runs
          // After this the requested name exists with foreign content, and the copy reports
          // failure. The engine has to treat it as a name clash and not as a lost device.
          gravar(local, "de outro programa");
          r[0].erro = "OSError: não foi possível gravar: File exists";
          break;
      }
      return r;
    };
  }
};

// Answers the reconnect question the way the import screen does: continuar first, then the wait flag.
void responder(FlagInterromper& f, bool tentar) {
  while (!f.aguardando_reconexao.load()) std::this_thread::sleep_for(1ms);
  // The answer has to be stored before the wait flag is cleared. In the other order the engine
  // could wake up and still read the answer as absent.
  f.continuar_reconexao.store(tentar ? FlagInterromper::Continuar::sim : FlagInterromper::Continuar::nao);
  f.aguardando_reconexao.store(false);
}

// Gives each test an engine whose download, device and waits are all under its control. Tests
// adjust baixador, dispositivo and opcoes first and then call rodar, which reads them at that
// moment.
class MotorBaixador : public ::testing::Test {
 protected:
  // Called by the framework before each test and again by hand between the cases of a loop, so it
  // has to put back whatever a case may have changed. The baixador's conteudo is the exception: it
  // keeps its entries.
  void SetUp() override {
    baixador.roteiro.clear();
    baixador.chamadas.clear();
    // A hook often captures locals of the block that set it by reference. Dropping it here keeps
    // it from being called after those locals are gone.
    baixador.ao_chamar = nullptr;
    dispositivo = dispositivo_memoria::Acesso{};
    // Also empties tamanhos and datas, so that one case's sizes and times do not decide the next
    // case.
    opcoes = modulo_baixar::interno::Opcoes{};
    // Every case needs a folder of its own: a file left by an earlier case would take the name and
    // turn the next import into a clash.
    raiz = ambiente_teste::nova_pasta("motor");
    fotos = raiz + "/FOTO";
    videos = raiz + "/" + QString::fromUtf8(modulo_baixar::PASTA_VIDEO);
    // Short waits keep the cases with five failing tries within milliseconds. A test that needs a
    // long wait sets espera again after SetUp.
    opcoes.espera = 1ms;
    opcoes.passo = 2ms;
    opcoes.baixador = baixador.funcao();
    // Goes through the fixture member at the time of the call, so a tree or an erro_abrir set
    // after SetUp is what the engine meets.
    opcoes.abrir_sessao = [this](const std::string& udid) { return dispositivo.abrir(udid); };
  }

  // An empty optional means the run could not start because the target folders could not be made.
  // Failures of single files are reported in the erros of a result that does exist. Without a flag
  // the run can neither be interrupted by the user nor ask the reconnect question.
  std::optional<ResultadoOrganizar> rodar(const std::vector<std::string>& itens,
                                          const std::shared_ptr<FlagInterromper>& flag = nullptr,
                                          const std::string& acao = "refugo",
                                          const modulo_baixar::CallbackProgresso& cb = nullptr) {
    return modulo_baixar::interno::organizar_arquivos(opcoes, itens, fotos, videos, true, cb, flag, acao);
  }

  // rodar passes the current values, so a test may point fotos somewhere else before the run.
  QString raiz, fotos, videos;
  Baixador baixador;
  dispositivo_memoria::Acesso dispositivo;
  modulo_baixar::interno::Opcoes opcoes;
};

// A file gets at most five tries. The reason reported is the last one that was given, and a later
// try without a reason does not erase it.
TEST_F(MotorBaixador, tentativas_e_motivos) {
  using A = Acao;
  struct Caso {
    const char* nome;
    std::deque<Acao> roteiro;
    // Calls for the first file only; the second file adds five of its own.
    int chamadas;
    std::optional<std::string> motivo;  // nullopt: copied; "" : failed with no reason
  } casos[] = {
      {"primeira tentativa", {{A::copia}}, 1, std::nullopt},
      {"quarta falha e depois copia", {{A::erro, "e1"}, {A::vazio}, {A::lanca, "x"}, {A::erro, "e4"}, {A::copia}}, 5,
       std::nullopt},
      {"cinco falhas: vale o último motivo dado",
       {{A::erro, "AfcError: leitura"}, {A::vazio}, {A::vazio}, {A::vazio}, {A::vazio}}, 5, "AfcError: leitura"},
      {"sem motivo nenhum", {{A::vazio}}, 5, ""},
      {"falha da chamada dá tipo e mensagem", {{A::lanca, "devbridge (baixar) falhou: sem conexão"}}, 5,
       "RuntimeError: devbridge (baixar) falhou: sem conexão"},
      {"tempo esgotado", {{A::tempo}}, 5, "TimeoutError: devbridge (baixar) não respondeu a tempo."},
      {"sucesso com outro destino não vale", {{A::outro_destino}}, 5, "o devbridge informou outro destino: "},
      {"sucesso sem arquivo não vale", {{A::sem_arquivo}}, 5,
       "afc.pull() não retornou erro, mas o arquivo não apareceu no destino"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Needed because the framework prepares only the first round of the loop.
    SetUp();
    CapturaLog log;
    const std::string item = id("/DCIM/100APPLE/IMG_0001.JPG");
    baixador.roteiro[item] = c.roteiro;
    // The next file starts with no reason of its own.
    const std::string seguinte = id("/DCIM/100APPLE/IMG_0002.JPG");
    baixador.roteiro[seguinte] = {{A::vazio}};
    const auto r = rodar({item, seguinte});
    ASSERT_TRUE(r);
    // Filtered by item, since the second file's tries are in the same list.
    EXPECT_EQ(std::count_if(baixador.chamadas.begin(), baixador.chamadas.end(), [&](auto& ch) { return ch.item == item; }),
              c.chamadas);
    // One warning for each failed try. The case that copies at the fifth try has 5 calls and 5 - 1
    // = 4 warnings; a case that never copies has 5 of each.
    EXPECT_EQ(log.contar("WARNING", "Falha ao baixar 'IMG_0001.JPG' (tentativa"), c.chamadas - (c.motivo ? 0 : 1));
    ASSERT_FALSE(r->erros.empty());
    // Compared in full, so a reason carried over from the first file would show up here as extra
    // text.
    EXPECT_EQ(r->erros.back(), "Falha ao baixar arquivo do Apple: " + seguinte);
    if (!c.motivo) {
      EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0001.JPG"});
      // The one error is the second file's; the first file's failed tries leave nothing in the
      // result once a copy succeeds.
      EXPECT_EQ(r->erros.size(), 1u);
    } else if (c.motivo->empty()) {
      EXPECT_EQ(r->erros.front(), "Falha ao baixar arquivo do Apple: " + item);
    } else {
      // Only the beginning is compared, because the reason for another destination goes on with a
      // path that changes from run to run.
      EXPECT_EQ(r->erros.front().rfind("Falha ao baixar arquivo do Apple: " + item + TRACO + *c.motivo, 0), 0u)
          << r->erros.front();
      EXPECT_TRUE(r->fotos.empty());
    }
    for (const auto& ch : baixador.chamadas) EXPECT_EQ(ch.udid, U1);
  }
}

TEST_F(MotorBaixador, tentativa_vencida_remove_so_os_temporarios_novos) {
  QDir().mkpath(fotos);
  const QString antigo = fotos + "/.devbridge-0000000000000001.part";
  // Has the same name pattern as the file the timed-out try leaves, so the name alone does not
  // tell the two apart.
  gravar(antigo, "de uma corrida anterior");
  std::this_thread::sleep_for(30ms);  // a few ticks of the file system's clock
  const std::string item = id("/DCIM/100APPLE/IMG_0001.JPG");
  baixador.roteiro[item] = {{Acao::tempo}, {Acao::copia}};
  const auto r = rodar({item});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0001.JPG"});
  // Hidden has to be asked for, or dot files would be missing from the list on Unix and the check
  // could pass without proving anything. The "deadbeef" file of the first try must be gone.
  EXPECT_EQ(QDir(fotos).entryList({".devbridge-*"}, QDir::Files | QDir::Hidden), QStringList{".devbridge-0000000000000001.part"});
  EXPECT_EQ(ler(antigo), "de uma corrida anterior");
}

// A failure on the computer's side, such as a full disk, would come back at every try, and no
// cable check would cure it. Such a file is given up after one call, while a device error goes
// through all five tries and then the question.
TEST_F(MotorBaixador, erro_local_falha_o_arquivo_na_hora_sem_pergunta) {
  using A = Acao;
  struct Caso {
    const char* nome;
    // The full text the download reports. It is also what the engine has to repeat as the reason,
    // unchanged.
    std::string motivo;
    int chamadas;
  } casos[] = {
      {"nome longo demais", "OSError: não foi possível gravar '/x/FOTO/" + std::string(300, 'n') + ".JPG': File name too long", 1},
      {"disco cheio", "OSError: falha ao gravar '/x/FOTO/IMG_0001.JPG': No space left on device", 1},
      {"pasta sem escrita", "OSError: não foi possível criar arquivo temporário em '/x/FOTO': Permission denied", 1},
      {"nome local inválido", "nome de arquivo local inválido", 1},
      {"erro do aparelho segue para a pergunta", "AfcError: leitura de '/DCIM/IMG_0001.JPG' falhou", 5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    SetUp();
    CapturaLog log;
    auto flag = std::make_shared<FlagInterromper>();
    const std::string a = id("/DCIM/IMG_0001.JPG"), b = id("/DCIM/IMG_0002.JPG");
    baixador.roteiro[a] = {{A::erro, c.motivo}};
    // Any question is answered "Cancelar" at once; only a device error should get one.
    std::atomic<bool> perguntou{false}, fim{false};
    // Has to run beside the engine, because rodar does not return while a question waits for its
    // answer. It keeps polling until fim, as most cases raise no question at all.
    auto resposta = std::async(std::launch::async, [&] {
      while (!fim.load()) {
        if (flag->aguardando_reconexao.load()) {
          perguntou = true;
          // Stored before the flag is cleared, in the same order as in responder.
          flag->continuar_reconexao.store(FlagInterromper::Continuar::nao);
          flag->aguardando_reconexao.store(false);
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    const auto r = rodar({a, b}, flag);
    // Must come before get(), which waits for a loop that ends only when fim is set.
    fim = true;
    resposta.get();
    EXPECT_FALSE(flag->aguardando_reconexao.load());
    ASSERT_TRUE(r);
    EXPECT_EQ(std::count_if(baixador.chamadas.begin(), baixador.chamadas.end(), [&](auto& ch) { return ch.item == a; }),
              c.chamadas);
    // The same line whether the file was given up at once or after "Cancelar": the reason is kept
    // either way.
    EXPECT_EQ(r->erros, std::vector<std::string>{"Falha ao baixar arquivo do Apple: " + a + TRACO + c.motivo});
    EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0002.JPG"}) << "the run goes on with the next file";
    // The expected number of calls also marks the kind of error: 1 for a local one, 5 for one from
    // the device.
    if (c.chamadas == 1) {
      EXPECT_EQ(log.contar("WARNING", "(tentativa"), 0);
      EXPECT_EQ(log.contar("WARNING", "Falha local ao gravar 'IMG_0001.JPG': " + c.motivo), 1);
      EXPECT_FALSE(perguntou.load()) << "no question about the cable";
    } else {
      EXPECT_TRUE(perguntou.load()) << "a device error still ends in the reconnect question";
    }
  }
}

TEST_F(MotorBaixador, contadores_e_tipos) {
  CapturaLog log;
  const std::vector<std::string> itens = {
      id("/DCIM/100APPLE/IMG_0001.HEIC"), id("/DCIM/100APPLE/IMG_0002.heif"), id("/DCIM/100APPLE/IMG_0003.PNG"),
      id("/DCIM/100APPLE/IMG_0004.GIF"),  id("/DCIM/100APPLE/IMG_0005.gif"),  id("/DCIM/100APPLE/IMG_0006.JPG"),
      id("/DCIM/100APPLE/IMG_0007.TIF"),  id("/DCIM/100APPLE/IMG_0008.MOV"),  id("/DCIM/100APPLE/IMG_0009.DNG"),
      id("/DCIM/100APPLE/IMG_0010.WEBP"), id("/DCIM/100APPLE/.oculto"),       id("/DCIM/100APPLE/a.b.mp4"),
      "APPLE:semcaminho",                 "ANDROID:x:/y.JPG",                 "APPLE:a b:/DCIM/IMG.JPG",
  };
  // With copia the text becomes a date warning. The file still counts as imported and the warning
  // goes to the log, not into erros.
  baixador.roteiro[id("/DCIM/100APPLE/IMG_0004.GIF")] = {{Acao::copia, "stat do arquivo original não trouxe st_mtime"}};
  std::vector<std::pair<int, int>> progresso;
  const auto r = rodar(itens, nullptr, "refugo", [&](int a, int t) { progresso.emplace_back(a, t); });
  ASSERT_TRUE(r);
  // Input order is kept, and the case of the extension does not matter for recognising a picture.
  EXPECT_EQ(r->fotos, (std::vector<std::string>{"IMG_0001.HEIC", "IMG_0002.heif", "IMG_0003.PNG", "IMG_0004.GIF",
                                                "IMG_0005.gif", "IMG_0006.JPG", "IMG_0007.TIF"}));
  EXPECT_EQ(r->videos, (std::vector<std::string>{"IMG_0008.MOV", "a.b.mp4"}));
  EXPECT_EQ(r->heic_heif, 2);
  EXPECT_EQ(r->png, 1);
  // .GIF and .gif share one entry in upper case. JPG, HEIC, HEIF and PNG do not appear in this
  // list.
  EXPECT_EQ(r->outros_formatos, (std::vector<std::string>{".GIF", ".TIF"}));
  EXPECT_EQ(r->ignorados, (std::vector<std::string>{"Ignorado (tipo não reconhecido): IMG_0009.DNG (extensão: .DNG)",
                                                    "Ignorado (tipo não reconhecido): IMG_0010.WEBP (extensão: .WEBP)"}));
  EXPECT_EQ(r->erros, (std::vector<std::string>{"Formato inválido de caminho Apple: APPLE:semcaminho",
                                                "Formato inválido de caminho Apple: ANDROID:x:/y.JPG",
                                                "Formato inválido de caminho Apple: APPLE:a b:/DCIM/IMG.JPG"}));
  // ".oculto" has no extension: a folder, which this device does not have, so it drops out.
  // Every item reached counts, the invalid ones do not; the total is the expanded list.
  ASSERT_EQ(progresso.size(), 11u);
  // 15 ids go in and ".oculto" drops out, which leaves a total of 14; less the three invalid ones,
  // 11 calls are made, so the last call does not reach the total.
  EXPECT_EQ(progresso.front(), std::make_pair(1, 14));
  EXPECT_EQ(progresso.back(), std::make_pair(11, 14));
  EXPECT_EQ(log.contar("WARNING", "[APPLE-DATA] Não foi possível preservar a data original de 'IMG_0004.GIF': stat do"), 1);
  EXPECT_EQ(log.contar("INFO", "MODO DE CÓPIA ATIVADO. Arquivos de origem não serão apagados."), 1);

  const auto j = modulo_baixar::to_json(*r);
  std::vector<std::string> chaves;
  for (const auto& [k, v] : j.items()) chaves.push_back(k);
  // The order is part of the check. It is not alphabetical, so a JSON type that sorts its keys
  // would fail here.
  EXPECT_EQ(chaves, (std::vector<std::string>{"fotos", "videos", "renomeados", "duplicados_meta", "ignorados", "erros",
                                              "heic_heif", "png", "outros_formatos"}));
}

TEST_F(MotorBaixador, lista_vazia_e_pastas_que_nao_se_criam) {
  int chamadas = 0;
  // An empty list is a normal run: it gives an empty result, not an absent one, and still creates
  // the folders.
  const auto r = rodar({}, nullptr, "refugo", [&](int, int) { ++chamadas; });
  ASSERT_TRUE(r);
  EXPECT_EQ(modulo_baixar::to_json(*r), modulo_baixar::to_json(ResultadoOrganizar{}));
  EXPECT_EQ(chamadas, 0);
  for (const QString& p : {fotos, videos, fotos + "/DUPLICADAS", videos + "/DUPLICADAS"})
    EXPECT_TRUE(QFileInfo(p).isDir()) << p.toStdString();

  CapturaLog log;
  // A plain file where a parent folder is needed makes creating the folder below it fail.
  gravar(raiz + "/arquivo", "x");
  fotos = raiz + "/arquivo/FOTO";
  EXPECT_FALSE(rodar({id("/DCIM/A.JPG")}));
  EXPECT_EQ(log.contar("ERROR", "Não foi possível criar pastas de destino ou duplicados. Erro: "), 1);
  // The run stops before the first download when its folders are not there.
  EXPECT_TRUE(baixador.chamadas.empty());
}

// Sets a file's modification time (seconds).
void datar(const QString& caminho, int64_t s) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(s);
  QFile f(caminho);
  // ReadWrite keeps the content. WriteOnly alone would empty the file, and the duplicate tests
  // depend on its 5000 bytes.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
}

// The name, ignoring case, and the size must both match, and the time may differ slightly: t0 + 2
// is still a duplicate, t0 + 3 is not. A missing device time leaves the decision to name and size;
// a missing size rules a duplicate out.
TEST_F(MotorBaixador, duplicado_e_mesmo_nome_tamanho_e_hora) {
  const int64_t t0 = 1700000000;
  const std::string item = id("/DCIM/101APPLE/IMG_0001.JPG");
  struct Caso {
    const char* nome;
    const char* existente;            // in FOTO, 5000 bytes at t0
    std::optional<int64_t> tamanho;   // the device's, absent: unknown
    std::optional<int64_t> hora;      // the device's
    bool duplicado;
  } casos[] = {
      {"mesmo nome, tamanho e hora", "IMG_0001.JPG", 5000, t0, true},
      {"hora 2 s depois", "IMG_0001.JPG", 5000, t0 + 2, true},
      {"hora 3 s depois", "IMG_0001.JPG", 5000, t0 + 3, false},
      {"outro tamanho (outra foto de mesmo número)", "IMG_0001.JPG", 7000, t0, false},
      {"sem hora do aparelho: nome e tamanho decidem", "IMG_0001.JPG", 5000, std::nullopt, true},
      {"nome em minúsculas", "img_0001.jpg", 5000, t0, true},
      {"tamanho desconhecido nunca pula um arquivo", "IMG_0001.JPG", std::nullopt, t0, false},
  };
  // The action decides only what happens to a duplicate, not what counts as one, so both actions
  // run through the same table.
  for (const std::string acao : {"ignorar", "refugo"}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(acao + ": " + c.nome);
      SetUp();
      QDir().mkpath(fotos);
      const QString existente = fotos + "/" + c.existente;
      gravar(existente, QByteArray(5000, 'a'));
      datar(existente, t0);
      // An unknown value is left out of the map and not stored as 0, which would be a size like
      // any other.
      if (c.tamanho) opcoes.tamanhos[item] = *c.tamanho;
      if (c.hora) opcoes.datas[item] = static_cast<double>(*c.hora);
      const auto r = rodar({item}, nullptr, acao);
      ASSERT_TRUE(r);
      EXPECT_EQ(ler(existente), QByteArray(5000, 'a')) << "nothing is replaced";
      EXPECT_TRUE(r->erros.empty());
      if (c.duplicado && acao == "ignorar") {
        EXPECT_EQ(r->ignorados, std::vector<std::string>{"'IMG_0001.JPG' (Duplicado - ignorado)"});
        // "ignorar" decides before any download, so a skipped file costs no transfer.
        EXPECT_TRUE(baixador.chamadas.empty());
      } else if (c.duplicado) {
        EXPECT_EQ(r->duplicados_meta, std::vector<std::string>{"'IMG_0001.JPG' (Duplicado)"});
        ASSERT_EQ(baixador.chamadas.size(), 1u);
        // "refugo" does fetch the duplicate, into the subfolder and under its own name.
        EXPECT_EQ(baixador.chamadas[0].pasta, fotos + "/DUPLICADAS");
        EXPECT_EQ(baixador.chamadas[0].nome, QString("IMG_0001.JPG"));
      } else {
        // Another picture: imported beside the one there, never skipped nor sent to DUPLICADAS.
        EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0001.JPG"});
        EXPECT_TRUE(r->ignorados.empty());
        EXPECT_TRUE(r->duplicados_meta.empty());
        ASSERT_EQ(baixador.chamadas.size(), 1u);
        EXPECT_EQ(baixador.chamadas[0].pasta, fotos);
        // The number goes in front of the extension. The result above still lists the device's
        // name, not the numbered one.
        EXPECT_EQ(baixador.chamadas[0].nome, QString(c.existente) == "IMG_0001.JPG" ? "IMG_0001 (01).JPG" : "IMG_0001.JPG");
      }
    }
  }
}

TEST_F(MotorBaixador, ignorar_importa_a_outra_foto_de_mesmo_nome_de_outra_pasta) {
  // iPhone numbers repeat across DCIM folders: 100APPLE/IMG_0001.JPG came in before.
  const std::string a = id("/DCIM/100APPLE/IMG_0001.JPG"), b = id("/DCIM/101APPLE/IMG_0001.JPG");
  // The sizes match the contents set below, so the files on disk agree with what the device is
  // said to hold.
  opcoes.tamanhos = {{a, 5000}, {b, 7000}};
  baixador.conteudo[a] = QByteArray(5000, 'a');
  baixador.conteudo[b] = QByteArray(7000, 'b');
  ASSERT_TRUE(rodar({a}, nullptr, "ignorar"));
  // In this second run a finds its own copy of 5000 bytes and is skipped, while b has 7000 bytes
  // and gets a numbered name. No times are set, so name and size decide.
  const auto r = rodar({a, b}, nullptr, "ignorar");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ignorados, std::vector<std::string>{"'IMG_0001.JPG' (Duplicado - ignorado)"});
  EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0001.JPG"});
  EXPECT_EQ(ler(fotos + "/IMG_0001.JPG"), QByteArray(5000, 'a'));
  EXPECT_EQ(ler(fotos + "/IMG_0001 (01).JPG"), QByteArray(7000, 'b'));
}

TEST_F(MotorBaixador, pastas_e_outros_tipos_com_o_nome_nao_sao_duplicados) {
  QDir().mkpath(videos + "/IMG_0003.MOV");  // a folder takes the name
  // The size is known, so an unknown size is not what rules out the duplicate here. A folder makes
  // the name taken, yet only a file can be the same picture.
  opcoes.tamanhos = {{id("/DCIM/IMG_0003.MOV"), 0}};
  const auto r = rodar({id("/DCIM/IMG_0003.MOV")}, nullptr, "ignorar");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->videos, std::vector<std::string>{"IMG_0003.MOV"});
  ASSERT_EQ(baixador.chamadas.size(), 1u);
  EXPECT_EQ(baixador.chamadas[0].nome, QString("IMG_0003 (01).MOV"));
}

TEST_F(MotorBaixador, nomes_ocultos_chegam_visiveis) {
  // Leading dots go, however many there are. "..JPG" would keep nothing but its extension, so it
  // gets the stem "arquivo"; dots inside a name stay.
  struct Caso {
    const char* aparelho;
    const char* local;
  } nomes[] = {{".oculto.JPG", "oculto.JPG"}, {"...tres.heic", "tres.heic"}, {"..JPG", "arquivo.JPG"},
               {"IMG_0001.JPG", "IMG_0001.JPG"}, {"a.b.JPG", "a.b.JPG"}};
  for (const auto& n : nomes) {
    SCOPED_TRACE(n.aparelho);
    EXPECT_EQ(modulo_baixar::nome_visivel(n.aparelho), n.local);
  }
  QDir().mkpath(fotos);
  // Takes the name that ".oculto.JPG" turns into, so the clash has to be looked up with the
  // visible name, not the device's.
  gravar(fotos + "/oculto.JPG", "outra");
  const std::string a = id("/DCIM/100APPLE/.oculto.JPG"), b = id("/DCIM/100APPLE/.novo.PNG");
  const auto r = rodar({a, b});
  ASSERT_TRUE(r);
  // The result lists the names as the device has them, with the dot; only the files on disk are
  // renamed.
  EXPECT_EQ(r->fotos, (std::vector<std::string>{".oculto.JPG", ".novo.PNG"}));
  EXPECT_EQ(r->png, 1);
  EXPECT_EQ(ler(fotos + "/oculto.JPG"), "outra");
  EXPECT_TRUE(QFileInfo::exists(fotos + "/oculto (01).JPG"));
  EXPECT_TRUE(QFileInfo::exists(fotos + "/novo.PNG"));
  EXPECT_TRUE(QDir(fotos).entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty()) << "no dot file is written";
}

TEST_F(MotorBaixador, nome_tomado_durante_a_copia_segue_a_acao_sem_pergunta) {
  for (const std::string acao : {"refugo", "ignorar"}) {
    SCOPED_TRACE(acao);
    SetUp();
    // Passed in so that a question would be possible at all; without a flag the engine does not
    // ask, and the check below would prove nothing.
    auto flag = std::make_shared<FlagInterromper>();
    const std::string item = id("/DCIM/IMG_0001.JPG");
    // The copia entry serves only "refugo", which downloads a second time into DUPLICADAS.
    // "ignorar" stops after the first call.
    baixador.roteiro[item] = {{Acao::ocupar}, {Acao::copia}};
    opcoes.tamanhos[item] = static_cast<int64_t>(std::strlen("de outro programa"));  // the same file, then
    const auto r = rodar({item}, flag, acao);
    ASSERT_TRUE(r);
    EXPECT_FALSE(flag->aguardando_reconexao.load()) << "no reconnect question";
    EXPECT_EQ(ler(fotos + "/IMG_0001.JPG"), "de outro programa") << "nothing is overwritten";
    EXPECT_TRUE(r->fotos.empty());
    EXPECT_TRUE(r->erros.empty());
    if (acao == "refugo") {
      EXPECT_EQ(r->duplicados_meta, std::vector<std::string>{"'IMG_0001.JPG' (Duplicado)"});
      ASSERT_EQ(baixador.chamadas.size(), 2u);
      EXPECT_EQ(baixador.chamadas[1].pasta, fotos + "/DUPLICADAS");
    } else {
      EXPECT_EQ(r->ignorados, std::vector<std::string>{"'IMG_0001.JPG' (Duplicado - ignorado)"});
      EXPECT_EQ(baixador.chamadas.size(), 1u);
    }
  }
}

TEST_F(MotorBaixador, pergunta_de_reconexao) {
  const std::string a = id("/DCIM/IMG_0001.JPG"), b = id("/DCIM/IMG_0002.JPG");
  for (const bool tentar : {true, false}) {
    SCOPED_TRACE(tentar ? "Tentar novamente" : "Cancelar");
    SetUp();
    auto flag = std::make_shared<FlagInterromper>();
    // Five failures use up the automatic tries, so the copy in sixth place is reached only if
    // "Tentar novamente" starts new ones.
    baixador.roteiro[a] = {{Acao::erro, "sem cabo"}, {Acao::erro, "sem cabo"}, {Acao::erro, "sem cabo"},
                           {Acao::erro, "sem cabo"}, {Acao::erro, "sem cabo"}, {Acao::copia}};
    // Stays at -1 if no question comes up, a value that cannot be taken for a number of calls.
    int chamadas_na_pergunta = -1;
    auto resposta = std::async(std::launch::async, [&] {
      while (!flag->aguardando_reconexao.load()) std::this_thread::sleep_for(1ms);
      // Has to be read before the answer is given: until then the engine waits and adds no calls.
      chamadas_na_pergunta = static_cast<int>(baixador.chamadas.size());
      responder(*flag, tentar);
    });
    const auto r = rodar({a, b}, flag);
    // Joins the helper first, as the checks below read the number it wrote.
    resposta.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(chamadas_na_pergunta, 5) << "the question comes after the fifth try";
    EXPECT_EQ(flag->msg_reconexao(), QString::fromUtf8("Conexão com o iPhone foi perdida e não foi possível reconectar "
                                                       "automaticamente.\nVerifique o cabo USB e desbloqueie o iPhone."));
    if (tentar) {
      EXPECT_EQ(r->fotos, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
      // Back to absent, so a later question in the same run cannot be settled by this old answer.
      EXPECT_EQ(flag->continuar_reconexao.load(), FlagInterromper::Continuar::ausente) << "the answer is consumed";
      EXPECT_TRUE(r->erros.empty());
    } else {
      EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0002.JPG"}) << "only the current file is given up";
      EXPECT_EQ(r->erros, std::vector<std::string>{"Falha ao baixar arquivo do Apple: " + a + TRACO + "sem cabo"});
    }
  }
}

// The interrupt is tried at each point where a run can spend time: in a copy, between two tries
// and during the question. Each time the run still returns a result, with the interruption as its
// last error. The closing block covers a run without a flag.
TEST_F(MotorBaixador, interromper) {
  const std::string a = id("/DCIM/IMG_0001.JPG"), b = id("/DCIM/IMG_0002.JPG"), c = id("/DCIM/IMG_0003.JPG");
  {
    SCOPED_TRACE("durante uma cópia");
    auto flag = std::make_shared<FlagInterromper>();
    baixador.ao_chamar = [&](const Chamada& ch) {
      if (ch.item == b) flag->interromper.store(true);
    };
    std::vector<int> progresso;
    const auto r = rodar({a, b, c}, flag, "refugo", [&](int atual, int) { progresso.push_back(atual); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fotos, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"})) << "a copy that ends anyway counts";
    // The third file is never reached, so no progress is reported for it.
    EXPECT_EQ(progresso, (std::vector<int>{1, 2}));
    EXPECT_EQ(r->erros, std::vector<std::string>{"Importação interrompida pelo usuário"});
  }
  {
    SCOPED_TRACE("a cópia em andamento é encerrada");
    SetUp();
    auto flag = std::make_shared<FlagInterromper>();
    // b's download runs until it is told to stop, as a stalled device would.
    baixador.ao_chamar = [&](const Chamada& ch) {
      if (ch.item != b) return;
      flag->interromper.store(true);
      const auto limite = std::chrono::steady_clock::now() + 30s;  // generous; a stuck test fails instead of hanging
      while (!ch.parar() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(1ms);
      // Thrown before the scripted action, so no file is written for b. If the time limit ends the
      // loop instead, the call goes on to a normal copy and the checks below fail.
      if (ch.parar()) throw ErroWorker("Interrompido", "devbridge (baixar) interrompido pelo usuário.");
    };
    const auto r = rodar({a, b, c}, flag);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(baixador.chamadas.size(), 2u) << "no further try";
    // The file that was cut off gets no failure line of its own; only the interruption is
    // reported.
    EXPECT_EQ(r->erros, std::vector<std::string>{"Importação interrompida pelo usuário"});
    EXPECT_FALSE(flag->aguardando_reconexao.load());
  }
  {
    SCOPED_TRACE("entre tentativas automáticas");
    SetUp();
    auto flag = std::make_shared<FlagInterromper>();
    baixador.roteiro[a] = {{Acao::erro, "sem cabo"}};
    // Set during the first try, which then fails by its script. The engine has to notice the flag
    // before it starts a second one.
    baixador.ao_chamar = [&](const Chamada&) { flag->interromper.store(true); };
    opcoes.espera = 2s;  // the wait between tries ends with the interrupt, not with its time
    const auto r = rodar({a, b}, flag);
    ASSERT_TRUE(r);
    EXPECT_EQ(baixador.chamadas.size(), 1u) << "no further try after the press";
    EXPECT_FALSE(flag->aguardando_reconexao.load()) << "and no question";
    EXPECT_EQ(r->erros, std::vector<std::string>{"Importação interrompida pelo usuário"});
  }
  {
    SCOPED_TRACE("durante a pergunta");
    SetUp();
    auto flag = std::make_shared<FlagInterromper>();
    baixador.roteiro[a] = {{Acao::erro, "sem cabo"}};
    // Presses the button in place of an answer, from another thread because rodar is blocked by
    // the question.
    auto apertar = std::async(std::launch::async, [&] {
      while (!flag->aguardando_reconexao.load()) std::this_thread::sleep_for(1ms);
      flag->interromper.store(true);
    });
    const auto r = rodar({a, b}, flag);
    apertar.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(baixador.chamadas.size(), 5u);
    EXPECT_TRUE(flag->aguardando_reconexao.load()) << "the question is left up";
    // All five tries had failed before the question, so here the file is reported as failed as
    // well, ahead of the interruption.
    EXPECT_EQ(r->erros, (std::vector<std::string>{"Falha ao baixar arquivo do Apple: " + a + TRACO + "sem cabo",
                                                  "Importação interrompida pelo usuário"}));
  }
  {
    SCOPED_TRACE("sem registro: nenhuma pergunta");
    SetUp();
    baixador.roteiro[a] = {{Acao::erro, "sem cabo"}};
    const auto r = rodar({a, b});
    ASSERT_TRUE(r);
    // Five failed tries for a and one copy of b. With no flag to ask through, the engine gives the
    // file up and goes on.
    EXPECT_EQ(baixador.chamadas.size(), 6u);
    EXPECT_EQ(r->fotos, std::vector<std::string>{"IMG_0002.JPG"});
  }
}

TEST_F(MotorBaixador, programa_fechando_para_sem_esperas_nem_pergunta) {
  const std::string a = id("/DCIM/IMG_0001.JPG"), b = id("/DCIM/IMG_0002.JPG");
  auto flag = std::make_shared<FlagInterromper>();
  // Throws the ordinary RuntimeError type, not "Interrompido", and the run must still end after
  // this one call.
  baixador.roteiro[a] = {{Acao::lanca, "devbridge (baixar) interrompido: o programa está fechando."}};
  baixador.ao_chamar = [](const Chamada&) { apple_client::encerrar(0); };
  const auto r = rodar({a, b}, flag);
  // Comes before the assertions, because a failing ASSERT_TRUE leaves the test at once and the
  // closed state would last into the tests that follow.
  apple_client::reabrir_para_testes();
  ASSERT_TRUE(r);
  EXPECT_EQ(baixador.chamadas.size(), 1u);
  EXPECT_FALSE(flag->aguardando_reconexao.load());
  // Closing the program ends the run with the same line as the user's interrupt and adds no
  // failure for the current file.
  EXPECT_EQ(r->erros, std::vector<std::string>{"Importação interrompida pelo usuário"});
}

TEST_F(MotorBaixador, falha_do_callback_nao_para_a_execucao) {
  CapturaLog log;
  const auto r = rodar({id("/DCIM/IMG_0001.JPG"), id("/DCIM/IMG_0002.JPG")}, nullptr, "refugo",
                       [](int, int) { throw std::runtime_error("barra quebrada"); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fotos.size(), 2u);
  // Once for each of the two files: the exception is caught at every call, and the callback is
  // still called for the next file.
  EXPECT_EQ(log.contar("ERROR", "Erro ao chamar callback de progresso (Apple): barra quebrada"), 2);
}

TEST_F(MotorBaixador, expansao_de_pastas) {
  // Refers to the tree of the current dispositivo. The later SetUp replaces that object, so arv is
  // used only before it.
  auto& arv = *dispositivo.arvore;
  arv.arquivo("/DCIM/100APPLE/IMG_0001.JPG", "a").arquivo("/DCIM/100APPLE/IMG_0002.MOV", "bb");
  arv.arquivo("/DCIM/100APPLE/IMG_0003.AAE", "x").arquivo("/DCIM/100APPLE/IMG_0004.DNG", "x");
  arv.arquivo("/DCIM/100APPLE/.THMB/IMG_0001.JPG", "t").arquivo("/DCIM/.MISC/Info.JPG", "m");
  // The PhotoData folder is left out although its name has no dot, while a subfolder of 101APPLE
  // is followed.
  arv.arquivo("/DCIM/PhotoData/x.JPG", "p").arquivo("/DCIM/101APPLE/sub/IMG_0100.heic", "hhh");
  arv.arquivo("/DCIM/101APPLE/QUEBRADO.JPG", "q");
  // A file whose information cannot be read is not requested, and the rest of its folder still is.
  arv["/DCIM/101APPLE/QUEBRADO.JPG"].stat_falha = true;
  arv.pasta("/DCIM/102APPLE");
  // An unreadable folder costs one warning and its own content; its neighbours are still listed.
  arv["/DCIM/102APPLE"].listar_falha = true;
  arv.pasta("/VAZIA");

  CapturaLog log;
  // The last id names a file that the first one also finds. The list is not made unique, so the
  // file is requested twice.
  const auto r = rodar({id("/DCIM"), id("/VAZIA"), id("/DCIM/100APPLE/IMG_0001.JPG")});
  ASSERT_TRUE(r);
  std::vector<std::string> pedidos;
  for (const auto& ch : baixador.chamadas) pedidos.push_back(ch.item);
  // Device order (this device answers in reverse), depth first; hidden names dropped at every level.
  EXPECT_EQ(pedidos, (std::vector<std::string>{id("/DCIM/101APPLE/sub/IMG_0100.heic"), id("/DCIM/100APPLE/IMG_0002.MOV"),
                                               id("/DCIM/100APPLE/IMG_0001.JPG"), id("/DCIM/100APPLE/IMG_0001.JPG")}));
  // The expansion's file information gives the size: the second IMG_0001.JPG is no duplicate of
  // the first, whose copy here holds other bytes.
  EXPECT_TRUE(r->duplicados_meta.empty());
  EXPECT_EQ(baixador.chamadas[3].nome, QString("IMG_0001 (01).JPG"));
  EXPECT_EQ(log.contar("WARNING", "Erro ao listar pasta Apple /DCIM/102APPLE: "), 1);
  // Two of the three ids are folders. The third is a file and needs no listing.
  EXPECT_EQ(arv.fechamentos, 2) << "the service is closed after each expansion";

  SetUp();
  // Set after SetUp, which would otherwise reset it.
  dispositivo.erro_abrir = "sem lockdown";
  const auto r2 = rodar({id("/DCIM"), id("/DCIM/IMG_0009.JPG")});
  ASSERT_TRUE(r2);
  // The folder that could not be listed adds nothing, but the file given by its own id is still
  // imported.
  EXPECT_EQ(r2->fotos, std::vector<std::string>{"IMG_0009.JPG"});
  EXPECT_EQ(log.contar("ERROR", "Erro ao conectar ao dispositivo Apple para listar pasta: sem lockdown"), 1);
}

}  // namespace
