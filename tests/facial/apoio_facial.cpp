/*
 * Builds what the face tests run against and installs it in process-wide state. The two table
 * builders fill a model table with sizes and SHA-256 digests and hand it to
 * definir_tabela_modelos, where it stays until restaurar_tabela clears it, so a test that sets a
 * table should restore it afterwards. The options point the worker pool at a test program, and the
 * /proc scan lets a test see which child processes remain.
 */
#include "apoio_facial.h"

#include "support/ambiente_teste.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace apoio_facial {
namespace {

modulo_facial::ModeloFacial gravar_modelo(const QString& pasta, const QString& nome, const QByteArray& dados) {
  QFile f(pasta + "/" + nome);
  f.open(QIODevice::WriteOnly);
  f.write(dados);
  // Size and digest come from the bytes in memory, so the table entry describes exactly what was
  // meant to be written.
  return {nome, QStringLiteral("http://127.0.0.1:1/nada"), dados.size(),
          QCryptographicHash::hash(dados, QCryptographicHash::Sha256).toHex()};
}

// Looks the digest up by path, with or without a leading "./". simplified() collapses the double
// space of a checksum line, so split gives exactly digest and path; a path containing spaces gives
// more parts and is skipped. No match returns an empty array.
QByteArray sha_listado(const QString& relativo) {
  QFile f(ambiente_teste::pasta_testdata() + "/SHA256SUMS");
  if (!f.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& linha : f.readAll().split('\n')) {
    const QList<QByteArray> partes = linha.simplified().split(' ');
    if (partes.size() == 2 && (partes[1] == relativo.toUtf8() || partes[1] == "./" + relativo.toUtf8()))
      return partes[0];
  }
  return {};
}

// The crop cache lives in the temp folder: this binary and its workers get a temp folder of their
// own, so the launcher tests (which delete the real cache) and the user's cache stay apart.
class TempPrivado : public ::testing::Environment {
 public:
  void SetUp() override { qputenv("TMPDIR", QFile::encodeName(ambiente_teste::nova_pasta(QStringLiteral("tmp")))); }
};
// Registration happens during static initialisation, so SetUp runs before the first test and
// processes started later inherit TMPDIR. GoogleTest owns and deletes the object.
[[maybe_unused]] auto* const g_temp_privado = ::testing::AddGlobalTestEnvironment(new TempPrivado);

}  // namespace

void tabela_de_teste() {
  const QString pasta = ambiente_teste::nova_pasta(QStringLiteral("modelos_teste"));
  modulo_facial::TabelaModelos t;
  t.detector = gravar_modelo(pasta, QStringLiteral("det.onnx"), "detector de teste");
  t.reconhecedor = gravar_modelo(pasta, QStringLiteral("rec.onnx"), "reconhecedor de teste");
  t.pasta = pasta;
  t.pasta_usuario = ambiente_teste::nova_pasta(QStringLiteral("modelos_teste_usuario"));
  modulo_facial::definir_tabela_modelos(t);
}

bool tabela_compartilhada() {
  const QString det = ambiente_teste::arquivo_testdata(QStringLiteral("models/face_detection_yunet_2023mar.onnx"));
  const QString rec = ambiente_teste::arquivo_testdata(QStringLiteral("models/face_embedder_sface_io.onnx"));
  if (det.isEmpty() || rec.isEmpty()) return false;
  modulo_facial::TabelaModelos t;
  t.detector = {QStringLiteral("face_detection_yunet_2023mar.onnx"), QStringLiteral("http://127.0.0.1:1/nada"),
                QFileInfo(det).size(), sha_listado(QStringLiteral("models/face_detection_yunet_2023mar.onnx"))};
  t.reconhecedor = {QStringLiteral("face_embedder_sface_io.onnx"), QStringLiteral("http://127.0.0.1:1/nada"),
                    QFileInfo(rec).size(), sha_listado(QStringLiteral("models/face_embedder_sface_io.onnx"))};
  // Only the detector's folder is used, so both models must sit side by side.
  t.pasta = QFileInfo(det).absolutePath();
  t.pasta_usuario = ambiente_teste::nova_pasta(QStringLiteral("modelos_usuario"));
  modulo_facial::definir_tabela_modelos(t);
  // A model without a listed digest also gives false.
  return !t.detector.sha256.isEmpty() && !t.reconhecedor.sha256.isEmpty();
}

void restaurar_tabela() { modulo_facial::definir_tabela_modelos(std::nullopt); }

modulo_facial::OpcoesAnalise opcoes_teste(int tempo_limite_ms) {
  modulo_facial::OpcoesAnalise o;
  // The worker must be built into the same directory as the test binary.
  o.pool.programa = QCoreApplication::applicationDirPath() + QStringLiteral("/quelto_trabalhador_teste");
  o.pool.argumentos = QStringList{QStringLiteral("--teste")};
  o.pool.tempo_limite_ms = tempo_limite_ms;
  return o;
}

QStringList criar_arquivos(const QString& pasta_nome, const QStringList& nomes) {
  const QString pasta = ambiente_teste::nova_pasta(pasta_nome);
  QStringList r;
  for (const QString& n : nomes) {
    QFile f(pasta + "/" + n);
    // Opening for writing is enough to create the empty file.
    f.open(QIODevice::WriteOnly);
    r << f.fileName();
  }
  return r;
}

QStringList filhos_vivos() {
  QStringList r;
  const QString eu = QString::number(::getpid());
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    // The process name may itself contain spaces or parentheses, so parsing starts after the last
    // one: "42 (a) b) S 7" leaves "S 7", state then parent pid. The "." entry opens /proc/stat,
    // which has no parenthesis and is skipped.
    const qsizetype fecha = stat.lastIndexOf(')');
    if (fecha < 0) continue;
    const QList<QByteArray> campos = stat.mid(fecha + 2).split(' ');
    if (campos.size() > 1 && campos[1] == eu.toLatin1()) r << pid + " " + QString::fromLatin1(campos[0]);
  }
  return r;
}

}  // namespace apoio_facial
