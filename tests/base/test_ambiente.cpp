// The test environment itself: a test binary leaves nothing in the temp folder it was given, not
// even the program's per-user caches, which only the program's own exit path removes.
#include "support/ambiente_teste.h"

#include "platform/plataforma.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// What a test of the thumbnails or the face tab does on the way: the caches and a temporary file.
TEST(ambiente_teste, caches_e_temporarios_ficam_na_raiz_do_binario) {
  for (const char* nome : {"quelto_thumbs", "quelto_rostos"}) {
    SCOPED_TRACE(nome);
    const QString pasta = plataforma::pasta_cache_privada(QString::fromLatin1(nome));
    ASSERT_FALSE(pasta.isEmpty());
    EXPECT_TRUE(pasta.startsWith(ambiente_teste::raiz() + "/")) << pasta.toStdString();
    QFile f(pasta + "/item.jpg");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  QTemporaryFile solto;
  solto.setAutoRemove(false);  // left behind on purpose: the root takes it away
  ASSERT_TRUE(solto.open());
  EXPECT_TRUE(solto.fileName().startsWith(ambiente_teste::raiz() + "/")) << solto.fileName().toStdString();
}

TEST(ambiente_teste, binario_nao_deixa_nada_no_temp_que_recebeu) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QProcess filho;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", temp.path());
  filho.setProcessEnvironment(env);
  filho.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=ambiente_teste.caches_e_temporarios_ficam_na_raiz_do_binario"});
  ASSERT_TRUE(filho.waitForFinished(60000));
  EXPECT_EQ(filho.exitCode(), 0) << filho.readAll().toStdString();
  const QStringList sobras = QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_TRUE(sobras.isEmpty()) << sobras.join(' ').toStdString();
}

}  // namespace
