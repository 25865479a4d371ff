// The date pre-load of added files: batches of bounded size, and a stop that ends a running batch.
#include "support/apoio_midia.h"
#include "support/ambiente_teste.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(precarga_datas, lotes_limitados_e_cada_video_lido_uma_vez) {
  const QString pasta = ambiente_teste::nova_pasta("lotes");
  const QString contador = QDir(pasta).filePath("chamadas.txt");
  // Counts its runs and the paths in each argument file; answers with no dates.
  const QString falsa = ambiente_teste::nova_pasta("exiftool_lotes");
  apoio_midia::criar_exiftool_falso(
      falsa, "n=$(/bin/grep -c '^#\\[CSTR\\]/' \"$2\"); echo \"$n\" >> '" + contador + "'; echo '[]'");
  apoio_midia::PathTemporario path(falsa);
  QStringList videos;
  const int total = modulo_renomear::LOTE_PRECARGA * 2 + 5;
  for (int i = 0; i < total; ++i) videos << QDir(pasta).filePath(QStringLiteral("v%1.mp4").arg(i));
  videos << videos.first();  // the same file twice is asked once
  modulo_renomear::_precarregar_datas_batch(videos);
  QFile f(contador);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList chamadas = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(chamadas, (QStringList{QString::number(modulo_renomear::LOTE_PRECARGA),
                                   QString::number(modulo_renomear::LOTE_PRECARGA), QStringLiteral("5")}));
}

TEST(precarga_datas, parar_encerra_o_exiftool_em_andamento) {
  const QString lenta = ambiente_teste::nova_pasta("exiftool_lento");
  apoio_midia::criar_exiftool_falso(lenta, "exec /bin/sleep 60");
  apoio_midia::PathTemporario path(lenta);
  std::atomic<bool> parar{false};
  std::thread parador([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    parar.store(true);
  });
  const auto exec = modulo_exiftool::executar({QStringLiteral("-j")}, {QStringLiteral("/tmp/x.mp4")},
                                              modulo_exiftool::LIMITE_PRECARGA_MS, &parar);
  parador.join();
  EXPECT_TRUE(exec.iniciou);
  EXPECT_FALSE(exec.expirou);
  EXPECT_EQ(exec.falha.toStdString(), "ExifTool interrompido");

  // A stop already set before the pre-load starts runs nothing at all.
  const QString pasta = ambiente_teste::nova_pasta("parado");
  const auto antes = modulo_exiftool::estatisticas().execucoes;
  modulo_renomear::_precarregar_datas_batch({QDir(pasta).filePath("a.mov")}, &parar);
  EXPECT_EQ(modulo_exiftool::estatisticas().execucoes, antes);
}

}  // namespace
