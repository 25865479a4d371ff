// Every text key the program looks up is present in both translation files.
#include "utils/json_util.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Descends one object per dot-separated part, so "menu.titulo" looks up menu, then titulo inside
// it. Null means a missing part or an end value that is neither text nor array. The result points
// into tabela and lives only as long as it.
const ordered_json* procurar(const ordered_json& tabela, const QString& chave) {
  const ordered_json* atual = &tabela;
  for (const QString& parte : chave.split('.')) {
    if (!atual->is_object()) return nullptr;
    auto it = atual->find(parte.toStdString());
    if (it == atual->end()) return nullptr;
    atual = &*it;
  }
  return (atual->is_string() || atual->is_array()) ? atual : nullptr;
}

// Collects only calls whose sole argument is a literal with at least one dot. Keys put together at
// run time do not match, and files that cannot be opened are skipped.
QSet<QString> chaves_usadas() {
  QSet<QString> chaves;
  static const QRegularExpression re(QStringLiteral(R"re(\bt\(\s*"([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)+)"\s*\))re"));
  QDirIterator it(QStringLiteral(QUELTO_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString texto = QString::fromUtf8(f.readAll());
    for (auto m = re.globalMatch(texto); m.hasNext();) chaves.insert(m.next().captured(1));
  }
  return chaves;
}

}  // namespace

TEST(ChavesTraducao, toda_chave_usada_existe_nos_dois_idiomas) {
  const QSet<QString> usadas = chaves_usadas();
  for (const char* codigo : {"pt_BR", "en"}) {
    SCOPED_TRACE(codigo);
    std::string erro;
    const auto tabela = json_util::ler_arquivo(QStringLiteral(QUELTO_SOURCE_DIR "/assets/i18n/%1.json").arg(codigo), &erro);
    ASSERT_TRUE(tabela.has_value()) << erro;
    QStringList faltando;
    for (const QString& c : usadas)
      if (!procurar(*tabela, c)) faltando << c;
    // The iteration order of QSet is unspecified; sorting keeps the failure message stable.
    faltando.sort();
    EXPECT_TRUE(faltando.isEmpty()) << "missing keys: " << faltando.join(", ").toStdString();
  }
}
