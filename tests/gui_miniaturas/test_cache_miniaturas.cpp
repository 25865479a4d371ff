// The thumbnails disk cache: keys that follow the file, torn entries, the byte cap.
#include "gui/desktop/cache_miniaturas.h"

#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using cache_miniaturas::CacheMiniaturas;
using cache_miniaturas::nome_entrada;

namespace {

// Returns the path so that a call can sit inside an initialiser or a list append. A failed write
// uses EXPECT, since ASSERT needs a void function, so the test records it and goes on.
QString escrever(const QString& caminho, const QByteArray& dados) {
  EXPECT_TRUE(fixturas::gravar(caminho, dados));
  return caminho;
}

// Sets the time outright, so the tests need no sleeping. ReadWrite keeps the content, where
// WriteOnly alone would truncate the file. A failed ASSERT leaves only this helper, not the test
// that called it.
void definir_mtime(const QString& caminho, const QDateTime& quando) {
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(quando, QFileDevice::FileModificationTime));
}

// Noise does not compress: each entry weighs about the same, w*h*3 bytes.
QImage ruido(int lado, quint32 semente) {
  QImage img(lado, lado, QImage::Format_RGB888);
  // A fixed seed makes each picture repeatable, and different seeds give entries with different
  // pixels.
  QRandomGenerator g(semente);
  for (int y = 0; y < lado; ++y) {
    uchar* linha = img.scanLine(y);
    // Fills only the pixel bytes, lado * 3 for a line, and goes through scanLine because QImage
    // may pad its lines to a multiple of four bytes.
    for (int x = 0; x < lado * 3; ++x) linha[x] = static_cast<uchar>(g.bounded(256));
  }
  return img;
}

qint64 bytes_na_pasta(const QString& pasta) {
  qint64 total = 0;
  // Measures the folder itself, so the cache's own running count has something independent to be
  // compared with.
  for (const QFileInfo& fi : QDir(pasta).entryInfoList({"*.png"}, QDir::Files)) total += fi.size();
  return total;
}

}  // namespace

TEST(cache_miniaturas, chave_muda_com_o_arquivo_e_o_tamanho) {
  const QString pasta = ambiente_teste::nova_pasta("chave");
  const QString a = escrever(pasta + "/a.jpg", "12345");
  const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  definir_mtime(a, base);
  const QString original = nome_entrada(a, 80);
  ASSERT_EQ(original.size(), 32 + 4);
  EXPECT_TRUE(original.endsWith(".png"));
  EXPECT_EQ(nome_entrada(a, 80), original) << "stable for an unchanged file";
  EXPECT_NE(nome_entrada(a, 160), original);
  // A file that is not there has no size or time to build a key from, so the name is empty.
  EXPECT_TRUE(nome_entrada(pasta + "/ausente.jpg", 80).isEmpty());

  struct Caso {
    const char* nome;
    QByteArray conteudo;
    QDateTime mtime;
  };
  // The first and last cases keep the five-byte length and change only the time; the middle one
  // keeps the time and grows to six bytes. Size and time must therefore each be able to change the
  // key.
  const Caso casos[] = {
      {"same size, newer mtime", "54321", base.addSecs(1)},
      {"same mtime, other size", "123456", base},
      {"mtime differing by a millisecond", "12345", base.addMSecs(1)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A file replaced at the same path must not show the old picture.
    escrever(a, c.conteudo);
    // This has to follow the write, because writing the file sets its modification time to now.
    definir_mtime(a, c.mtime);
    EXPECT_NE(nome_entrada(a, 80), original);
    escrever(a, "12345");
    definir_mtime(a, base);
    // Bringing back both content and time brings back the first name, so each case also starts
    // from the same state.
    EXPECT_EQ(nome_entrada(a, 80), original);
  }
}

TEST(cache_miniaturas, entrada_incompleta_e_falta_e_sai) {
  const QString pasta = ambiente_teste::nova_pasta("rasgada");
  CacheMiniaturas cache(ambiente_teste::nova_pasta("rasgada_cache"));
  // One byte is enough, since the cache gets the thumbnail from the caller and needs this file
  // only for the key.
  const QString foto = escrever(pasta + "/f.jpg", "x");
  const QImage miniatura = fixturas::quadrantes(40, 30);
  ASSERT_TRUE(cache.gravar(foto, 80, miniatura));
  const QString entrada = cache.pasta() + "/" + nome_entrada(foto, 80);
  const QByteArray inteira = fixturas::ler(entrada);
  ASSERT_FALSE(inteira.isEmpty());
  // A good read before any damage shows that the nulls below come from the damage.
  EXPECT_EQ(cache.ler(foto, 80).size(), QSize(40, 30));
  // Hidden files are listed too, so a temporary name starting with a dot would also be found.
  EXPECT_TRUE(QDir(cache.pasta()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty())
      << "the temporary name is gone after the rename";

  struct Caso {
    const char* nome;
    QByteArray dados;
  };
  QByteArray miolo_estragado = inteira;
  // Leaves the first 40 bytes and the last 20 as they were. A PNG signature and header take 33
  // bytes and the end chunk 12, so both ends and the length look right and only the data between
  // is bad.
  for (qsizetype i = 40; i < miolo_estragado.size() - 20; ++i) miolo_estragado[i] = '\x55';
  const Caso casos[] = {
      {"cut in half", inteira.left(inteira.size() / 2)},
      {"cut before the end chunk", inteira.left(inteira.size() - 5)},
      {"empty", QByteArray()},
      {"not a PNG", QByteArray("GIF89a not a png at all, but long enough to pass a size test")},
      {"whole length, damaged data", miolo_estragado},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The photo is not touched, so the key stays the same and this path is still the one looked
    // up. Writing also recreates the entry that the previous case saw removed.
    escrever(entrada, c.dados);
    EXPECT_TRUE(cache.ler(foto, 80).isNull());
    EXPECT_FALSE(QFileInfo::exists(entrada)) << "a bad entry is removed so the next load writes it again";
  }
}

TEST(cache_miniaturas, limite_em_bytes_tira_as_mais_antigas) {
  const QString pasta = ambiente_teste::nova_pasta("limite");
  const QString pasta_cache = ambiente_teste::nova_pasta("limite_cache");
  const QImage amostra = ruido(48, 0);
  QByteArray png;
  {
    // Weighs one entry in a separate cache folder, so the measuring file does not count towards
    // the limit tested below.
    CacheMiniaturas medidor(ambiente_teste::nova_pasta("limite_medida"));
    const QString f = escrever(pasta + "/medida.jpg", "m");
    ASSERT_TRUE(medidor.gravar(f, 80, amostra));
    png = fixturas::ler(medidor.pasta() + "/" + nome_entrada(f, 80));
  }
  const qint64 uma = png.size();
  // Raw pixels take 48 * 48 * 3 = 6912 bytes. More than 4608 on disk means the noise hardly
  // shrank, so one entry's weight can stand for the others.
  ASSERT_GT(uma, 48 * 48 * 2);
  // Three and a half entries: at 7000 bytes each the limit is 24500, so three (21000) fit and a
  // fourth (28000) does not.
  const qint64 limite = uma * 7 / 2;  // room for three entries

  CacheMiniaturas cache(pasta_cache, limite);
  QStringList fotos;
  // The entries get ages of 100, 99 and 98 seconds, and the fourth, written later with the current
  // time, is the newest. Without this, quick writes could share a time and leave the order open.
  for (int i = 0; i < 3; ++i) {
    fotos << escrever(pasta + QString("/f%1.jpg").arg(i), QByteArray::number(i));
    ASSERT_TRUE(cache.gravar(fotos.last(), 80, ruido(48, static_cast<quint32>(i + 1))));
    // Distinct ages: the first written is the oldest.
    definir_mtime(pasta_cache + "/" + nome_entrada(fotos.last(), 80), QDateTime::currentDateTime().addSecs(-100 + i));
  }
  EXPECT_EQ(cache.bytes_em_uso(), bytes_na_pasta(pasta_cache));
  fotos << escrever(pasta + "/f3.jpg", "3");
  ASSERT_TRUE(cache.gravar(fotos.last(), 80, ruido(48, 4)));

  EXPECT_FALSE(QFileInfo::exists(pasta_cache + "/" + nome_entrada(fotos[0], 80))) << "the oldest leaves first";
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(cache.ler(fotos[i], 80).isNull()) << i;
  EXPECT_LE(cache.bytes_em_uso(), limite);
  EXPECT_EQ(cache.bytes_em_uso(), bytes_na_pasta(pasta_cache));

  // A second instance over the same folder counts what is already there.
  CacheMiniaturas outra(pasta_cache, limite);
  EXPECT_EQ(outra.bytes_em_uso(), bytes_na_pasta(pasta_cache));
}

TEST(cache_miniaturas, pasta_apagada_volta_a_ser_criada) {
  // The quit-time clean-up or a tmp cleaner may remove the folder under a running program.
  auto cache = CacheMiniaturas::padrao();
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->pasta().startsWith(QDir::tempPath()));
  const QString foto = escrever(ambiente_teste::nova_pasta("apagada") + "/f.jpg", "f");
  // Takes the folder away while the cache object is alive, so the next write has to make it again.
  ASSERT_TRUE(QDir(cache->pasta()).removeRecursively());
  EXPECT_TRUE(cache->gravar(foto, 80, fixturas::quadrantes(8, 8)));
  EXPECT_FALSE(cache->ler(foto, 80).isNull());
  // The recreated folder must also be closed to group and others: masking with those two read bits
  // has to leave nothing.
  EXPECT_EQ(QFileInfo(cache->pasta()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions{});
}
