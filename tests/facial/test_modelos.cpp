// Model files: every file is checked against its pinned size and SHA-256, bad ones are put aside,
// downloads come from the local server and never leave a temporary file or a wrong model behind.
#include "support/ambiente_teste.h"
#include "support/servidor_http_local.h"

#include "core/facial/modulo_facial.h"
#include "core/modulo_configuracoes.h"
#include "utils/i18n.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The messages come from the translation files: a program root of its own, in the temporary
// folder, holds them (and keeps the pinned model folder out of the build tree).
class AmbienteModelos : public ::testing::Environment {
 public:
  void SetUp() override {
    // The new root gets an assets folder before the link is made, because QFile::link does not
    // create missing parent folders. The root is announced last, when the translations can already
    // be reached through it.
    const QString raiz = ambiente_teste::nova_pasta("raiz_programa");
    QDir().mkpath(raiz + "/assets");
    QFile::link(QStringLiteral(QUELTO_SOURCE_DIR "/assets/i18n"), raiz + "/assets/i18n");
    modulo_configuracoes::definir_app_root(raiz);
  }
};
// Registering from a namespace-scope initialiser puts the environment in place before the tests
// start, and GoogleTest then runs SetUp ahead of the first one. GoogleTest owns the object, so
// nothing here may delete it.
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteModelos);

using modulo_facial::ModeloFacial;
using modulo_facial::TabelaModelos;

// Repeatable filler: byte i is the seed plus 7 * i, cut to eight bits. Seed 'a' (97) gives 97,
// 104, 111 and so on, and the pattern repeats after 256 bytes.
QByteArray conteudo(int n, char semente) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(semente + i * 7);
  return b;
}

// Lower-case hex, the form in which the tests below fill the hash field of a table entry.
QByteArray sha(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

// Creates the parent folders first, since QFile::open does not. A failed ASSERT_TRUE leaves just
// this helper, so the calling test carries on with the failure recorded. The file is flushed and
// closed when f goes out of scope, before the caller goes on.
void gravar(const QString& caminho, const QByteArray& dados) {
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(dados);
}

// A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes fails
// the test instead of stopping it.
QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Names in the folder besides the expected ones (temporary files, locks left open).
QStringList sobras(const QString& pasta) {
  QStringList r;
  for (const QString& n : QDir(pasta).entryList(QDir::Files | QDir::Hidden))
    if (n.contains(".baixando")) r << n;
  return r;
}

// The model table is shared by the whole process. Resetting it in a destructor also covers a test
// left early by a failed ASSERT, so the next test does not inherit folders and addresses of a
// server that is gone.
struct Restaurar {
  ~Restaurar() { modulo_facial::definir_tabela_modelos(std::nullopt); }
};

TEST(modelos_faciais, download_contra_o_servidor_local) {
  ServidorHttpLocal servidor;
  const QByteArray det = conteudo(3000, 'a');
  const QByteArray rec = conteudo(70000, 'b');  // several reads
  ServidorHttpLocal::Resposta bruto;
  bruto.tipo = "application/octet-stream";

  struct Caso {
    const char* nome;
    // The lambdas below capture by reference, so the server, the byte arrays and the answer
    // template have to be declared before the cases and outlive them.
    std::function<void(const QString& pasta)> preparar;  // answers and files in place
    bool ok;
    const char* trecho_erro;  // part of the reason on failure
  };
  const Caso casos[] = {
      {"arquivo bom", [&](const QString&) {
         auto r = bruto; r.corpo = rec; servidor.definir("/rec", r);
       }, true, ""},
      {"hash errado", [&](const QString&) {
         // Byte 100 of the good content is 98 + 700 cut to eight bits, which is 30, so writing 'X'
         // (88) really changes it. The length stays at 70000, leaving the hash as the one thing
         // that can give the file away.
         auto r = bruto; r.corpo = rec; r.corpo[100] = 'X'; servidor.definir("/rec", r);
       }, false, "sha256"},
      {"404", [&](const QString&) { servidor.definir("/rec", ServidorHttpLocal::json("{}", 404)); }, false, "HTTP 404"},
      {"resposta cortada", [&](const QString&) {
         // The reason has to quote the 5000 bytes that came, not the 70000 of the table entry.
         auto r = bruto; r.corpo = rec.left(5000); servidor.definir("/rec", r);
       }, false, "5000 bytes"},
      {"bytes demais sem tamanho anunciado", [&](const QString&) {
         // The body is 170000 bytes long with no length announced, yet the expected reason speaks
         // of more than 70000, the size in the table.
         auto r = bruto; r.corpo = rec + QByteArray(100000, 'z'); r.sem_content_length = true;
         servidor.definir("/rec", r);
       }, false, "mais de 70000 bytes"},
      {"bytes demais anunciados", [&](const QString&) {
         // One byte over the table size is enough to be refused, and here the reason quotes the
         // 70001.
         auto r = bruto; r.corpo = rec + "a"; servidor.definir("/rec", r);
       }, false, "70001"},
      {"redirecionamento", [&](const QString&) {
         // The table still points at /rec, so this case passes just when the Location header is
         // followed to /outro, where the good bytes are.
         ServidorHttpLocal::Resposta r; r.status = 302; r.tipo = {};
         r.cabecalhos = {{"Location", servidor.url_base().toUtf8() + "/outro"}};
         servidor.definir("/rec", r);
         auto b = bruto; b.corpo = rec; servidor.definir("/outro", b);
       }, true, ""},
      {"arquivo ruim no lugar é posto de lado e baixado de novo", [&](const QString& pasta) {
         gravar(pasta + "/rec.onnx", "version https://git-lfs.github.com/spec/v1\n");
         auto r = bruto; r.corpo = rec; servidor.definir("/rec", r);
       }, true, ""},
  };
  Restaurar restaurar;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Fresh folders for each case: a model or an .invalido file left by the case before would
    // change the outcome.
    const QString pasta = ambiente_teste::nova_pasta("modelos");
    const QString pasta_usuario = ambiente_teste::nova_pasta("modelos_usuario");
    gravar(pasta + "/det.onnx", det);  // the detector is in place and good
    c.preparar(pasta);
    TabelaModelos t;
    // Size and hash are taken from the good bytes, not from what the server will send, so a
    // spoiled answer disagrees with the table.
    t.detector = {"det.onnx", servidor.url_base() + "/det", det.size(), sha(det)};
    t.reconhecedor = {"rec.onnx", servidor.url_base() + "/rec", rec.size(), sha(rec)};
    t.pasta = pasta;
    t.pasta_usuario = pasta_usuario;
    modulo_facial::definir_tabela_modelos(t);
    // Must be read before garantir_modelos, which moves a bad file away. It is true just for the
    // last case.
    const bool havia_ruim = QFileInfo::exists(pasta + "/rec.onnx");

    QString erro;
    const auto caminhos = modulo_facial::garantir_modelos(&erro);
    EXPECT_EQ(caminhos.has_value(), c.ok) << erro.toStdString();
    if (c.ok) {
      // The EXPECT above does not stop the test, so this ASSERT guards the dereferences that
      // follow.
      ASSERT_TRUE(caminhos);
      EXPECT_EQ(caminhos->detector, pasta + "/det.onnx");
      EXPECT_EQ(caminhos->reconhecedor, pasta + "/rec.onnx");
      EXPECT_EQ(ler(caminhos->reconhecedor), rec);
    } else {
      EXPECT_FALSE(QFileInfo::exists(pasta + "/rec.onnx"));  // nothing wrong is ever used
      EXPECT_TRUE(erro.contains("rec.onnx")) << erro.toStdString();
      EXPECT_TRUE(erro.contains(QString::fromUtf8(c.trecho_erro))) << erro.toStdString();
    }
    // Checked in both directions: a bad file found in place is kept under the new name, while a
    // refused download leaves no .invalido file.
    EXPECT_EQ(QFileInfo::exists(pasta + "/rec.onnx.invalido"), havia_ruim);
    EXPECT_TRUE(sobras(pasta).isEmpty()) << sobras(pasta).join(' ').toStdString();
    EXPECT_TRUE(servidor.requisicoes("/det").isEmpty());  // a good file is not fetched
    // The server outlives the loop, so its record of requests is emptied between cases.
    servidor.limpar_requisicoes();
  }
}

TEST(modelos_faciais, pasta_sem_escrita_baixa_na_pasta_do_usuario_e_procura_la_depois) {
  ServidorHttpLocal servidor;
  const QByteArray det = conteudo(2000, 'c');
  ServidorHttpLocal::Resposta r;
  r.tipo = "application/octet-stream";
  r.corpo = det;
  servidor.definir("/det", r);
  const QString raiz = ambiente_teste::nova_pasta("sem_escrita");
  // Unlike removed write permission, this also stops a user with administrator rights.
  gravar(raiz + "/arquivo", "x");  // a folder below a file can never be made
  const QString pasta_usuario = ambiente_teste::nova_pasta("usuario");
  TabelaModelos t;
  t.detector = {"det.onnx", servidor.url_base() + "/det", det.size(), sha(det)};
  // Both roles share one entry, so a single download has to serve the two lookups; the request
  // count at the end relies on this.
  t.reconhecedor = t.detector;
  t.pasta = raiz + "/arquivo/modelos";
  t.pasta_usuario = pasta_usuario;
  Restaurar restaurar;
  modulo_facial::definir_tabela_modelos(t);
  QString erro;
  const auto caminhos = modulo_facial::garantir_modelos(&erro);
  ASSERT_TRUE(caminhos) << erro.toStdString();
  EXPECT_EQ(caminhos->detector, pasta_usuario + "/det.onnx");
  EXPECT_EQ(caminhos->reconhecedor, pasta_usuario + "/det.onnx");
  EXPECT_EQ(servidor.requisicoes("/det").size(), 1);  // the second search found the first download
}

TEST(modelos_faciais, sem_rede_e_sem_arquivo_a_falha_nomeia_o_modelo) {
  ServidorHttpLocal servidor;  // answers 404 everywhere
  TabelaModelos t;
  t.detector = {"face_detection_yunet_2023mar.onnx", servidor.url_base() + "/nada", 10, sha("0123456789")};
  t.reconhecedor = t.detector;
  t.pasta = ambiente_teste::nova_pasta("vazia");
  t.pasta_usuario = ambiente_teste::nova_pasta("vazia_usuario");
  Restaurar restaurar;
  modulo_facial::definir_tabela_modelos(t);
  QString erro;
  EXPECT_FALSE(modulo_facial::garantir_modelos(&erro));
  EXPECT_TRUE(erro.contains("face_detection_yunet_2023mar.onnx")) << erro.toStdString();
  // The filter matches anywhere in the name, so a leftover such as an .onnx.invalido file would be
  // caught as well.
  EXPECT_TRUE(QDir(t.pasta).entryList(QDir::Files).filter(".onnx").isEmpty());
}

// Offline, a model in place that fails its check: the message names the file and the check it
// failed, says the download failed too and where to put the file, all in the interface's language.
TEST(modelos_faciais, recusa_sem_rede_diz_qual_arquivo_falhou_qual_verificacao_no_idioma_da_interface) {
  ServidorHttpLocal servidor;  // answers 404 everywhere
  const QByteArray bom = conteudo(4000, 'd');
  struct Caso {
    const char* nome;
    QByteArray no_lugar;
    const char* verificacao_en;
    const char* verificacao_pt;
  };
  QByteArray mesmo_tamanho = bom;
  // The byte was 100 + 70 = 170 and 'Q' is 81, so the content differs while the size check still
  // passes.
  mesmo_tamanho[10] = 'Q';
  const Caso casos[] = {
      {"mesmo tamanho, outro conteúdo", mesmo_tamanho, "failed the SHA-256 check", "não passou na verificação SHA-256"},
      {"ponteiro LFS no lugar do modelo", "version https://git-lfs.github.com/spec/v1\n", "failed the size check",
       "não passou na verificação de tamanho"},
  };
  // The language is global too. Other tests here look for Portuguese text in the reasons, so it
  // goes back to pt_BR however this test ends.
  struct Idioma {
    ~Idioma() { i18n::definir_idioma(QStringLiteral("pt_BR")); }
  } idioma;
  Restaurar restaurar;
  for (const Caso& c : casos) {
    for (const char* codigo : {"en", "pt_BR"}) {
      SCOPED_TRACE(std::string(c.nome) + " / " + codigo);
      // Set before garantir_modelos, because erro comes back as finished text.
      i18n::definir_idioma(QString::fromLatin1(codigo));
      const QString pasta = ambiente_teste::nova_pasta("recusa");
      gravar(pasta + "/face_detection_yunet_2023mar.onnx", c.no_lugar);
      TabelaModelos t;
      // The entry describes the good bytes while the file on disk holds the bad ones, and the
      // address answers 404, so both the check and the download fail.
      t.detector = {"face_detection_yunet_2023mar.onnx", servidor.url_base() + "/nada", bom.size(), sha(bom)};
      t.reconhecedor = t.detector;
      t.pasta = pasta;
      t.pasta_usuario = ambiente_teste::nova_pasta("recusa_usuario");
      modulo_facial::definir_tabela_modelos(t);
      QString erro;
      EXPECT_FALSE(modulo_facial::garantir_modelos(&erro));
      const std::string e = erro.toStdString();
      EXPECT_TRUE(erro.contains(pasta + "/face_detection_yunet_2023mar.onnx")) << e;
      EXPECT_TRUE(erro.contains("HTTP 404")) << e;
      if (QString::fromLatin1(codigo) == "en") {
        EXPECT_TRUE(erro.contains(c.verificacao_en)) << e;
        EXPECT_TRUE(erro.contains("by hand")) << e;
        // No Portuguese word may slip into the English text. The message also contains the folder
        // path, so the folder names chosen above must not contain any of these words.
        for (const char* pt : {"ausente", "download falhou", "não", "esperado", "encontrado", "arquivo"})
          EXPECT_FALSE(erro.contains(QString::fromUtf8(pt))) << pt << " in: " << e;
      } else {
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.verificacao_pt))) << e;
        EXPECT_TRUE(erro.contains(QString::fromUtf8("à mão"))) << e;
      }
      // The bad file is put aside even though no replacement could be fetched.
      EXPECT_TRUE(QFileInfo::exists(pasta + "/face_detection_yunet_2023mar.onnx.invalido"));
    }
  }
}

TEST(modelos_faciais, tabela_fixa_confere_com_o_detector_compartilhado) {
  const QString yunet = ambiente_teste::arquivo_testdata("models/face_detection_yunet_2023mar.onnx");
  if (yunet.isEmpty()) GTEST_SKIP() << "missing test file models/face_detection_yunet_2023mar.onnx (skipped)";
  QString erro;
  // This uses the built-in table, so it depends on the earlier tests having undone their own
  // through Restaurar.
  EXPECT_TRUE(modulo_facial::verificar_arquivo_modelo(yunet, modulo_facial::tabela_modelos().detector, &erro))
      << erro.toStdString();
  // The same file held against the other entry has to be refused, which shows that the check
  // depends on the entry it is given.
  EXPECT_FALSE(modulo_facial::verificar_arquivo_modelo(yunet, modulo_facial::tabela_modelos().reconhecedor, &erro));
  EXPECT_TRUE(erro.contains("38696353")) << erro.toStdString();
}

}  // namespace
