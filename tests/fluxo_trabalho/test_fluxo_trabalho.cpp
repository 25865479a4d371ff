// Work files: the written form, the strict reader, the writer thread's order and coalescing, and
// the listing of old work files.
#include "core/fluxo_trabalho.h"
#include "core/modulo_configuracoes.h"
#include "platform/plataforma.h"
#include "support/ambiente_teste.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The texts come from the source tree's translation files.
class Ambiente : public ::testing::Environment {
 public:
  // Runs once, before the first test. Checks that look for Portuguese wording, such as "nível
  // superior" in the refusal table, depend on the translation files found under this root.
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The namespace-scope
// initialiser registers it before the tests run.
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);

using namespace fluxo_trabalho;
using Relogio = std::chrono::system_clock;

// Takes calendar values as people write them and reads them in the machine's time zone; std::tm
// counts years from 1900 and months from 0, so 2025 and 3 become 125 and 2.
Relogio::time_point hora_local(int ano, int mes, int dia, int h, int m, int s, int micro) {
  std::tm tm{};
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // Lets mktime work out daylight saving for that date. A fixed 0 would move the result by an hour
  // wherever summer time applies, and the expected texts would no longer match.
  tm.tm_isdst = -1;
  return Relogio::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micro);
}

// Named after the running test, so it may only be called from inside one: current_test_info() is
// null elsewhere.
QString pasta_teste() {
  return ambiente_teste::nova_pasta(QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

// A failed ASSERT leaves only this helper; the calling test records the failure and goes on. The
// file is closed on return, so the next step sees the full content.
void escrever(const QString& caminho, const QByteArray& dados) {
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(dados);
}

// An unreadable file and an empty one both give an empty array, so a comparison is only telling
// against non-empty content.
QByteArray ler_tudo(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes one face per entry of faces but lists each path once in arquivos: {a, b, b} gives three
// faces and two files.
GrupoRF grupo(const QString& nome, const QStringList& faces) {
  GrupoRF g;
  g.nome_exibicao = nome;
  g.nomes = nome.isEmpty() ? QStringList{} : QStringList{nome};
  for (int i = 0; i < faces.size(); ++i) {
    // The left edge and the score grow with the index, so faces differ even on the same path: face
    // 1 gets {10, 20, 110, 140} and 1.5.
    g.rostos.append(RostoRF{faces[i], {10 * i, 20, 110, 140}, 0.5 + i});
    if (!g.arquivos.contains(faces[i])) g.arquivos.append(faces[i]);
  }
  return g;
}

// Compares the whole text, so key order, indentation and unescaped accents are all part of the
// file format. arquivos_tv is filled from the list given to montar_documento, since the snapshot
// here never sets it.
TEST(fluxo_trabalho, forma_gravada_igual_ao_arquivo_de_referencia) {
  SnapshotRF rf;
  rf.arquivos_analisados = {"/fotos/joão.jpg"};
  GrupoRF g = grupo("João", {"/fotos/joão.jpg"});
  g.fundido = true;
  rf.grupos = {g};
  const auto quando = hora_local(2025, 3, 1, 14, 5, 9, 120);
  const std::string texto = json_util::dump_diario(montar_documento({"/fotos/joão.jpg", "/fotos/b.png"}, rf, quando));
  const std::string esperado = R"({
  "versao": 1,
  "data": "2025-03-01T14:05:09.000120",
  "tv": [
    {
      "caminho": "/fotos/joão.jpg"
    },
    {
      "caminho": "/fotos/b.png"
    }
  ],
  "rf": {
    "versao": 1,
    "arquivos_analisados": [
      "/fotos/joão.jpg"
    ],
    "arquivos_tv": [
      "/fotos/joão.jpg",
      "/fotos/b.png"
    ],
    "grupos": [
      {
        "nome_exibicao": "João",
        "rotulo_padrao": "",
        "fundido": true,
        "avulsos": false,
        "nomes": [
          "João"
        ],
        "arquivos": [
          "/fotos/joão.jpg"
        ],
        "rostos": [
          {
            "caminho": "/fotos/joão.jpg",
            "bbox": [
              0,
              20,
              110,
              140
            ],
            "score": 0.5
          }
        ]
      }
    ]
  }
})";
  EXPECT_EQ(texto, esperado);

  // No fraction on whole seconds; no groups (or no tab) writes null; an empty list an empty array.
  const auto inteiro = hora_local(2025, 3, 1, 14, 5, 9, 0);
  EXPECT_EQ(texto_data(inteiro).toStdString(), "2025-03-01T14:05:09");
  // The name stops at the minute: 14:05:09 becomes 1405, so two moments within one minute suggest
  // the same name.
  EXPECT_EQ(nome_sugerido(inteiro).toStdString(), "fluxo_20250301_1405.json");
  EXPECT_EQ(json_util::dump_diario(montar_documento({}, SnapshotRF{{"/a.jpg"}, {}}, inteiro)),
            "{\n  \"versao\": 1,\n  \"data\": \"2025-03-01T14:05:09\",\n  \"tv\": [],\n  \"rf\": null\n}");
}

// Fixture for tests that use the background writer, whose queue and write hook outlive a single
// test.
class Escritor : public ::testing::Test {
 protected:
  void TearDown() override {
    // Drains the queue before the hook is removed; in the other order a pending write could run
    // without the hook its test installed.
    aguardar();
    definir_costura_escrita({});
  }
};

TEST_F(Escritor, ida_e_volta_do_snapshot_ao_arquivo_e_a_restauracao) {
  const QString pasta = pasta_teste();
  const QString a = QDir(pasta).filePath("a.jpg"), b = QDir(pasta).filePath("b.jpg");
  // Never created on disk. Saving and reading must still carry the path, as only the restore step
  // checks for existence.
  const QString sumiu = QDir(pasta).filePath("sumiu.jpg");
  escrever(a, "x");
  escrever(b, "x");
  SnapshotRF rf;
  rf.arquivos_analisados = {a, b, sumiu};
  rf.grupos = {grupo("Ana", {a, b, b}), grupo("", {sumiu})};
  rf.grupos[1].rotulo_padrao = "GR #002";
  rf.grupos[1].avulsos = true;
  // Fifteen decimals, to show that the score is not rounded on its way through the text.
  rf.grupos[0].rostos[1].score = 0.123456789012345;
  rf.nomes_gravados = NomesGravados{{a, {"Ana"}}, {sumiu, {"Ana", "Bia"}}};
  const QString arquivo = QDir(pasta).filePath("t.json");

  ResultadoGravacao resposta;
  QObject contexto;
  // The answer is delivered to contexto and stored through a reference, so both contexto and
  // resposta must outlive processEvents below.
  salvar_em_background(arquivo, {a, b, sumiu}, rf, 0, false, &contexto,
                       [&](const ResultadoGravacao& r) { resposta = r; });
  ASSERT_TRUE(aguardar(10000));
  QCoreApplication::processEvents();  // the answer comes queued
  EXPECT_TRUE(resposta.ok) << resposta.erro.toStdString();
  EXPECT_EQ(resposta.n, 3);

  QString erro;
  auto lido = ler(arquivo, &erro);
  ASSERT_TRUE(lido) << erro.toStdString();
  EXPECT_EQ(lido->tv, (QStringList{a, b, sumiu}));
  ASSERT_TRUE(lido->rf);
  EXPECT_EQ(lido->rf->arquivos_tv, (QStringList{a, b, sumiu}));
  EXPECT_EQ(lido->rf->arquivos_analisados, rf.arquivos_analisados);
  ASSERT_EQ(lido->rf->grupos.size(), 2);
  const GrupoRF& g0 = lido->rf->grupos[0];
  EXPECT_EQ(g0.nome_exibicao, "Ana");
  EXPECT_EQ(g0.nomes, QStringList{"Ana"});
  ASSERT_EQ(g0.rostos.size(), 3);
  EXPECT_EQ(g0.rostos[1].bbox, (std::array<int, 4>{10, 20, 110, 140}));
  EXPECT_EQ(g0.rostos[1].score, 0.123456789012345);
  EXPECT_TRUE(lido->rf->grupos[1].avulsos);
  EXPECT_EQ(lido->rf->grupos[1].rotulo_padrao, "GR #002");
  EXPECT_EQ(lido->rf->nomes_gravados, rf.nomes_gravados) << "the names last written come back as they were";

  // Restoring keeps only faces whose file exists; the emptied group goes.
  const auto restaurados = restaurar_grupos(lido->rf->grupos);
  ASSERT_EQ(restaurados.grupos.size(), 1);
  EXPECT_EQ(restaurados.grupos[0].arquivos, (QStringList{a, b}));
  // The path of the dropped face is reported, not silently lost; it was the only face of the
  // second group, which is why one group remains of two.
  EXPECT_EQ(restaurados.faltantes, QStringList{sumiu});
}

// A value of the wrong type refuses the whole document, and the reason gives the path to it with
// indexes from zero. In bbox_tres three valid empty groups come first, so the reason must say
// grupos[3].
TEST(fluxo_trabalho, arquivos_mal_formados_sao_recusados_com_o_lugar) {
  struct Caso {
    const char* nome;
    QByteArray dados;
    std::string lugar;  // must appear in the reason
  };
  // The last bbox values 4.5 and 99999999999 are valid JSON numbers that do not fit the int
  // coordinates; they must be refused, not truncated or wrapped. The byte \xff can never occur in
  // UTF-8.
  const std::vector<Caso> casos = {
      {"nao_json", "{\"tv\": [", "parse error"},
      {"numero_no_topo", "42", "nível superior"},
      {"utf8_invalido", "{\"tv\": [{\"caminho\": \"\xff\"}]}", "parse error"},
      {"tv_nao_lista", R"({"tv": {}})", "tv:"},
      {"entrada_tv_texto", R"({"tv": ["/a.jpg"]})", "tv[0]:"},
      {"caminho_numero", R"({"tv": [{"caminho": "/a"}, {"caminho": 7}]})", "tv[1].caminho:"},
      {"rf_lista", R"({"tv": [], "rf": []})", "rf:"},
      {"analisados_com_numero", R"({"rf": {"arquivos_analisados": ["/a", 1]}})", "rf.arquivos_analisados[1]:"},
      {"bbox_tres", R"({"rf": {"grupos": [{}, {}, {}, {"rostos": [{"caminho": "/a", "bbox": [1, 2, 3]}]}]}})",
       "rf.grupos[3].rostos[0].bbox:"},
      {"bbox_fracao", R"({"rf": {"grupos": [{"rostos": [{"caminho": "/a", "bbox": [1, 2, 3, 4.5]}]}]}})",
       "rf.grupos[0].rostos[0].bbox:"},
      {"bbox_enorme", R"({"rf": {"grupos": [{"rostos": [{"caminho": "/a", "bbox": [1, 2, 3, 99999999999]}]}]}})",
       "rf.grupos[0].rostos[0].bbox:"},
      {"score_texto", R"({"rf": {"grupos": [{"rostos": [{"caminho": "/a", "bbox": [1, 2, 3, 4], "score": "x"}]}]}})",
       "rf.grupos[0].rostos[0].score:"},
      {"rosto_caminho_numero", R"({"rf": {"grupos": [{"rostos": [{"caminho": 1, "bbox": [1, 2, 3, 4]}]}]}})",
       "rf.grupos[0].rostos[0].caminho:"},
      {"fundido_texto", R"({"rf": {"grupos": [{"fundido": "sim"}]}})", "rf.grupos[0].fundido:"},
      {"nomes_objeto", R"({"rf": {"grupos": [{"nomes": {}}]}})", "rf.grupos[0].nomes:"},
      {"nomes_gravados_lista", R"({"rf": {"nomes_gravados": ["/a"]}})", "rf.nomes_gravados:"},
      {"nomes_gravados_numero", R"({"rf": {"nomes_gravados": {"/a": ["Ana", 1]}}})", "rf.nomes_gravados./a[1]:"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Fresh for each case, so a reason left by the previous one cannot satisfy the check.
    QString erro;
    EXPECT_FALSE(ler_documento(c.dados, &erro));
    EXPECT_NE(erro.toStdString().find(c.lugar), std::string::npos) << erro.toStdString();
  }

  // Missing keys take their defaults; a tv entry without caminho is counted, not refused.
  QString erro;
  // Absent and wrong are treated differently: {} in tv only raises tv_sem_caminho, while
  // "caminho": 7 in the table above is refused. The face here lacks both caminho and score and is
  // still accepted.
  auto a = ler_documento(R"({"tv": [{"caminho": "/a"}, {}], "rf": {"grupos": [{"rostos": [{"bbox": [1, 2, 3, 4]}]}]}})", &erro);
  ASSERT_TRUE(a) << erro.toStdString();
  EXPECT_EQ(a->tv, QStringList{"/a"});
  EXPECT_EQ(a->tv_sem_caminho, 1);
  EXPECT_EQ(a->rf->grupos[0].rostos[0].score, 0.0);
  EXPECT_TRUE(a->rf->grupos[0].nome_exibicao.isEmpty());
  EXPECT_FALSE(a->rf->nomes_gravados) << "a section written before the name state was kept";
  auto vazio = ler_documento("{}", &erro);
  ASSERT_TRUE(vazio);
  EXPECT_TRUE(vazio->tv.isEmpty());
  EXPECT_FALSE(vazio->rf);
}

TEST(fluxo_trabalho, arquivo_acima_do_limite_ou_nao_regular_e_recusado_sem_leitura) {
  const QString pasta = pasta_teste();
  const QString grande = QDir(pasta).filePath("grande.json");
  {
    QFile f(grande);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{}");
    // One byte past the limit, the smallest size that must be refused.
    ASSERT_TRUE(f.resize(TAMANHO_MAXIMO + 1));  // sparse: no 256 MiB written
  }
  QString erro;
  EXPECT_FALSE(ler(grande, &erro));
  // The zero bytes after "{}" would fail as JSON too, so the reason must mention the limit to show
  // that size was the cause.
  EXPECT_NE(erro.toStdString().find("256"), std::string::npos) << erro.toStdString();

  const QString fifo = QDir(pasta).filePath("fifo.json");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(ler(fifo, &erro));  // would block forever if it were opened for reading
  EXPECT_FALSE(ler(QDir(pasta).filePath("nada.json"), &erro));
  EXPECT_FALSE(ler(pasta, &erro));

  EXPECT_FALSE(caminho_lista_existe(fifo));
  EXPECT_FALSE(caminho_lista_existe(QStringLiteral("relativo.json")));
  // A folder counts as existing for the path list but not as a face's file, which the next check
  // shows.
  EXPECT_TRUE(caminho_lista_existe(pasta));
  EXPECT_FALSE(arquivo_rosto_existe(pasta));
}

// A write that waits on the first call until released; records what each write carried.
struct EscritaLenta {
  // Guards the flags and gravados, which the writer thread and the test both use. The tests read
  // gravados without it, but only after aguardar has returned true.
  std::mutex m;
  std::condition_variable cv;
  // Never reset, so each object serves one scenario.
  bool liberado = false;
  bool primeira_comecou = false;
  std::vector<ordered_json> gravados;

  void instalar() {
    // The hook keeps a plain pointer to this object, so the queue must be drained before the
    // object leaves its scope; the tests call aguardar in the same block.
    definir_costura_escrita([this](const QString& caminho, const QByteArray& dados, QString* erro) {
      {
        std::unique_lock<std::mutex> lk(m);
        if (!primeira_comecou) {
          primeira_comecou = true;
          cv.notify_all();
          // Waiting gives up the mutex, which lets liberar take it. The predicate covers spurious
          // wakeups and a release that came first.
          cv.wait(lk, [&] { return liberado; });
        }
        // Recorded after the wait, so the list follows the order of writing. The data must parse,
        // as the result is dereferenced unchecked.
        gravados.push_back(*json_util::ler(dados));
      }
      // The real write still happens, outside the lock, so the tests can also check the file on
      // disk.
      return plataforma::escrever_arquivo_atomico(caminho, dados, erro);
    });
  }
  // Once this returns, the first write is already under way and later requests cannot replace it.
  // Without this wait, the first snapshot might be skipped as well and the count of two writes
  // would not be certain.
  void esperar_primeira() {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return primeira_comecou; });
  }
  void liberar() {
    std::lock_guard<std::mutex> lk(m);
    liberado = true;
    cv.notify_all();
  }
};

// Uses the first analysed path as the label of a snapshot. The document must have an rf key, and
// an rf object needs at least one analysed path.
std::string marca_rf(const ordered_json& doc) {
  if (!doc["rf"].is_object()) return "null";
  return doc["rf"]["arquivos_analisados"][0].get<std::string>();
}

TEST_F(Escritor, secoes_rf_mais_velhas_sao_puladas) {
  const QString pasta = pasta_teste();
  const QString arquivo = QDir(pasta).filePath("w.json");
  // The file must exist beforehand, because a section write edits a document already on disk. The
  // extra key and the unusual order show what it leaves alone.
  escrever(arquivo, R"({"versao": 1, "extra": "fica", "tv": [{"caminho": "/x.jpg"}], "rf": null, "data": "d"})");

  {
    SCOPED_TRACE("snapshots 1, 2 and 3 end with 3");
    EscritaLenta lenta;
    lenta.instalar();
    gravar_rf_em_background(arquivo, SnapshotRF{{"s1"}, {}});
    lenta.esperar_primeira();
    gravar_rf_em_background(arquivo, SnapshotRF{{"s2"}, {}});
    gravar_rf_em_background(arquivo, SnapshotRF{{"s3"}, {}});
    lenta.liberar();
    ASSERT_TRUE(aguardar(10000));
    // s1 is held in the hook while s2 and s3 queue up; after the release only s3 is written, so
    // three requests give two writes.
    ASSERT_EQ(lenta.gravados.size(), 2);
    EXPECT_EQ(marca_rf(lenta.gravados[0]), "s1");
    EXPECT_EQ(marca_rf(lenta.gravados[1]), "s3");
    // Only rf and data changed; the other keys keep their places; arquivos_tv repeats tv.
    auto doc = *json_util::ler_arquivo(arquivo);
    // ordered_json iterates in stored order, so comparing this list checks positions as well as
    // names.
    std::vector<std::string> chaves;
    for (auto it = doc.begin(); it != doc.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, (std::vector<std::string>{"versao", "extra", "tv", "rf", "data"}));
    EXPECT_EQ(doc["rf"]["arquivos_tv"], ordered_json::array({"/x.jpg"}));
    EXPECT_NE(doc["data"], "d");
  }
  {
    SCOPED_TRACE("a whole save queued after snapshot 2 skips 2");
    EscritaLenta lenta;
    lenta.instalar();
    gravar_rf_em_background(arquivo, SnapshotRF{{"s1"}, {}});
    lenta.esperar_primeira();
    gravar_rf_em_background(arquivo, SnapshotRF{{"s2"}, {}});
    // The sequence number is taken after s2 was queued, which makes s2 the older of the two. The
    // snapshot has a group because a document built without groups carries a null rf, which would
    // leave no label to compare.
    salvar_em_background(arquivo, {"/y.jpg"}, SnapshotRF{{"inteiro"}, {grupo("B", {"/y.jpg"})}}, proximo_seq(), true);
    lenta.liberar();
    ASSERT_TRUE(aguardar(10000));
    ASSERT_EQ(lenta.gravados.size(), 2);
    EXPECT_EQ(marca_rf(lenta.gravados[0]), "s1");
    EXPECT_EQ(marca_rf(lenta.gravados[1]), "inteiro");
    EXPECT_EQ(marca_rf(*json_util::ler_arquivo(arquivo)), "inteiro");
  }
}

// The reader merely counts a tv entry without caminho, but a section write must give up on such a
// file. A missing target must not be created either.
TEST_F(Escritor, falha_do_rf_nao_muda_nada) {
  const QString pasta = pasta_teste();
  const QString arquivo = QDir(pasta).filePath("sem_caminho.json");
  const QByteArray original = R"({"tv": [{"caminho": "/a"}, {}], "rf": null})";
  escrever(arquivo, original);
  gravar_rf_em_background(arquivo, SnapshotRF{{"s"}, {}});
  gravar_rf_em_background(QDir(pasta).filePath("nao_existe.json"), SnapshotRF{{"s"}, {}});
  ASSERT_TRUE(aguardar(10000));
  // Compares bytes, not parsed values: even a rewrite with equal content would show, since the
  // written form is indented.
  EXPECT_EQ(ler_tudo(arquivo), original);
  EXPECT_FALSE(QFile::exists(QDir(pasta).filePath("nao_existe.json")));
}

// A file is old only when both its birth and its last change lie far enough back. At the moved
// clock a.json is 16 days old by both; c.json was born 16 days ago but changed 10 days ago, so it
// stays.
TEST(fluxo_trabalho, trabalhos_antigos_por_nascimento_e_modificacao) {
  const QString pasta = pasta_teste();
  for (const char* n : {"a.json", "b.JSON", "c.json", "notas.txt"}) escrever(QDir(pasta).filePath(n), "{}");
  QDir(pasta).mkdir("pasta.json");
  // Kept in another folder, so the target can neither be listed nor deleted on its own account.
  const QString alvo = QDir(ambiente_teste::nova_pasta("alvo_link")).filePath("alvo.json");
  escrever(alvo, "{}");
  ASSERT_EQ(::symlink(QFile::encodeName(alvo).constData(), QFile::encodeName(QDir(pasta).filePath("link.json")).constData()), 0);

  // The clock moves 16 days on; c.json was modified 10 days before that.
  const auto dia = std::chrono::hours(24);
  const auto agora_real = Relogio::now();
  const auto c_mtime = Relogio::to_time_t(agora_real + 6 * dia);
  // The first entry is the access time, the second the modification time. Birth time cannot be set
  // this way, so the test moves the clock instead of ageing the files.
  struct timespec tempos[2] = {{c_mtime, 0}, {c_mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(QDir(pasta).filePath("c.json")).constData(), tempos, 0), 0);
  // Replaces the clock for the whole module until an empty function is set again, so it must be
  // put back before other tests run.
  definir_relogio([=] { return agora_real + 16 * dia; });

  const QStringList antigos = listar_antigos(pasta);
  EXPECT_EQ(antigos, (QStringList{"a.json", "b.JSON", "link.json"}));
  apagar_antigos(pasta, antigos);
  // QDir::System also lists broken links and special files, so a leftover would be noticed.
  // Sorting by name keeps the comparison stable.
  EXPECT_EQ(QDir(pasta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
            (QStringList{"c.json", "notas.txt", "pasta.json"}));
  EXPECT_TRUE(QFile::exists(alvo)) << "a link is deleted as a link";

  // At the real time nothing is old.
  definir_relogio({});
  EXPECT_TRUE(listar_antigos(pasta).isEmpty());
  EXPECT_TRUE(listar_antigos(QDir(pasta).filePath("nao_existe")).isEmpty());
}

}  // namespace
