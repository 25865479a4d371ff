// Rules of the list's rows and of the screen's arrangement, without widgets.
#include "support/apoio_midia.h"
#include "support/ambiente_teste.h"
#include "core/modulo_renomear.h"
#include "gui/desktop/layout_tela.h"
#include "gui/desktop/lista_regras.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace lista_regras;

TEST(lista_regras, texto_do_tamanho) {
  const struct {
    std::int64_t bytes;
    const char* texto;
  } casos[] = {{0, "0 B"},           {512, "512 B"},         {1023, "1023 B"},         {1024, "1.0 KB"},
               {1536, "1.5 KB"},     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},      {5 * 1048576 + 524288, "5.5 MB"},
               {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}, {3LL * 1073741824 / 2, "1.50 GB"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatar_tamanho_arquivo(c.bytes).toStdString(), c.texto);
  }
}

// The type is the text after the last dot in upper case, so x.tar.gz gives GZ. A name without a
// dot, or with its only dot in front, takes the fallback text passed as second argument.
TEST(lista_regras, tipo_e_chave_de_ordenacao) {
  const struct {
    const char* nome;
    const char* tipo;
  } casos[] = {{"a.jpg", "JPG"}, {"B.JPEG", "JPEG"}, {"arquivo", "SEM"}, {"x.tar.gz", "GZ"},
               {".bashrc", "SEM"}, {"video.Mp4", "MP4"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    MetadadosArquivo m;
    m.nome = c.nome;
    m.tipo = tipo_arquivo(m.nome, QStringLiteral("SEM"));
    EXPECT_EQ(m.tipo.toStdString(), c.tipo);
    const QVariantList chaves = chaves_ordenacao(m);
    // A fatal check, because the lines below index the list up to 3. The keys stand in the order
    // name, time, size, type, with the two texts in lower case so that case does not affect
    // sorting.
    ASSERT_EQ(chaves.size(), 4);
    EXPECT_EQ(chaves[0].toString(), m.nome.toLower());
    EXPECT_EQ(chaves[3].toString(), m.tipo.toLower());
  }
  // Sizes sort as numbers, not as texts.
  MetadadosArquivo pequeno, grande;
  // Compared as text, "10000" would come before "900"; compared as numbers, 900 is less, which is
  // the order expected here.
  pequeno.tamanho_bytes = 900;
  grande.tamanho_bytes = 10'000;
  EXPECT_EQ(QVariant::compare(chaves_ordenacao(pequeno)[2], chaves_ordenacao(grande)[2]), QPartialOrdering::Less);
}

// The date has three sources here: the date written in a JPEG, the cache for videos, and the
// file's modification time when neither gives a usable date. An all-zero JPEG date counts as none.
TEST(lista_regras, data_de_origem) {
  const QString pasta = ambiente_teste::nova_pasta("regras_data");
  const QDateTime mtime(QDate(2021, 6, 5), QTime(10, 20, 30), Qt::LocalTime);
  const QString com_data = apoio_midia::criar_jpeg(pasta, "com_data.jpg", QStringLiteral("2019:03:04 05:06:07"));
  const QString antes_1970 = apoio_midia::criar_jpeg(pasta, "antigo.jpg", QStringLiteral("1965:01:02 03:04:05"));
  const QString zerada = apoio_midia::criar_jpeg(pasta, "zerada.jpg", QStringLiteral("0000:00:00 00:00:00"));
  const QString png = apoio_midia::criar_arquivo(pasta, "p.png", "x", mtime);
  const QString video = apoio_midia::criar_arquivo(pasta, "v.mp4", "x", mtime);
  const QString video_sem_data = apoio_midia::criar_arquivo(pasta, "sem.mov", "x", mtime);
  // criar_arquivo received the modification time when it made the other files, but this JPEG was
  // made without one, so its time is set here to make the fallback predictable.
  for (const QString& c : {zerada}) {
    QFile f(c);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
  }
  // Videos take the date cache (no ExifTool run); a cached "no date" falls back to the file time.
  modulo_renomear::_cache_datas().gravar(video, QDateTime(QDate(2018, 1, 2), QTime(3, 4, 5), Qt::UTC));
  modulo_renomear::_cache_datas().gravar(video_sem_data, std::nullopt);

  // Gives the seconds since 1970 of a local wall-clock time. The video was cached as 03:04:05 UTC
  // and is expected at 03:04:05 local time, so its clock fields are kept and no zone conversion
  // takes place.
  auto local = [](int y, int m, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, m, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch() / 1000.0;
  };
  // The 1965 picture keeps its negative timestamp for sorting while its text is "-", so the number
  // and the text must be checked separately.
  const struct {
    QString caminho;
    double esperado;
    const char* texto;
  } casos[] = {
      {com_data, local(2019, 3, 4, 5, 6, 7), "04/03/2019 05:06:07"},
      {antes_1970, local(1965, 1, 2, 3, 4, 5), "-"},
      {zerada, mtime.toMSecsSinceEpoch() / 1000.0, "05/06/2021 10:20:30"},
      {png, mtime.toMSecsSinceEpoch() / 1000.0, "05/06/2021 10:20:30"},
      {video, local(2018, 1, 2, 3, 4, 5), "02/01/2018 03:04:05"},
      {video_sem_data, mtime.toMSecsSinceEpoch() / 1000.0, "05/06/2021 10:20:30"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho.toStdString());
    const MetadadosArquivo m = obter_metadata_arquivo(c.caminho, QStringLiteral("SEM"));
    EXPECT_DOUBLE_EQ(m.timestamp_origem, c.esperado);
    EXPECT_EQ(m.data_origem_texto.toStdString(), c.texto);
  }
  // A pre-1970 picture sorts before every file with a positive time.
  EXPECT_EQ(QVariant::compare(chaves_ordenacao(obter_metadata_arquivo(antes_1970, {}))[1],
                              chaves_ordenacao(obter_metadata_arquivo(png, {}))[1]),
            QPartialOrdering::Less);
  // A missing file: no size, no time.
  const MetadadosArquivo ausente = obter_metadata_arquivo(QDir(pasta).filePath("nao_ha.jpg"), {});
  EXPECT_EQ(ausente.tamanho_bytes, 0);
  EXPECT_EQ(ausente.data_origem_texto.toStdString(), "-");
}

TEST(lista_regras, chave_de_presenca) {
  // A relative path is resolved against the process's current directory, so the expected absolute
  // form has to be built from it at run time.
  const QString base = QDir::current().absolutePath();
  const struct {
    QString a, b;
    bool iguais;
  } casos[] = {
      {"/fotos/a.jpg", "/fotos//a.jpg", true},
      {"/fotos/a.jpg", "/fotos/./x/../a.jpg", true},
      {"/fotos/a.jpg", "/fotos/A.jpg", false},  // Linux keeps case apart: two rows
      {"rel/a.jpg", base + "/rel/a.jpg", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE((c.a + " | " + c.b).toStdString());
    EXPECT_EQ(chave_caminho(c.a) == chave_caminho(c.b), c.iguais);
  }
}

TEST(lista_regras, ajuste_das_colunas) {
  const struct {
    int disponivel, data, tamanho, tipo;
    LargurasColunas esperado;
  } casos[] = {
      {1000, 0, 0, 0, {615, 170, 120, 95}},    // first fit: defaults, the name takes the rest
      {400, 0, 0, 0, {170, 130, 95, 80}},      // narrow: all three at their minimum, name at 170
      {600, 0, 0, 0, {220, 165, 120, 95}},     // a small excess comes out of the date alone
      {555, 0, 0, 0, {220, 130, 110, 95}},     // date down to its minimum, then size
      {1000, 250, 0, 0, {535, 250, 120, 95}},  // a column the user widened stays wide
      {1000, 100, 90, 70, {695, 130, 95, 80}}, // below the minimum: back to it
      {0, 0, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.disponivel);
    const LargurasColunas l = ajustar_larguras(c.disponivel, c.data, c.tamanho, c.tipo);
    EXPECT_EQ(l.nome, c.esperado.nome);
    EXPECT_EQ(l.data, c.esperado.data);
    EXPECT_EQ(l.tamanho, c.esperado.tamanho);
    EXPECT_EQ(l.tipo, c.esperado.tipo);
  }
  // The date text's own width is the date column's minimum where it is wider than 130.
  const struct {
    int disponivel, data, minimo;
    LargurasColunas esperado;
  } com_minimo[] = {
      {400, 0, 152, {170, 152, 95, 80}},    // narrow: the date keeps its text whole
      {555, 0, 152, {220, 152, 95, 88}},    // the excess then comes out of size and type
      {1000, 140, 152, {633, 152, 120, 95}}, // a narrower width from before grows to the text
      {1000, 0, 190, {595, 190, 120, 95}},  // wider than the default 170
      {400, 0, 100, {170, 130, 95, 80}},    // a narrower text keeps 130
  };
  for (const auto& c : com_minimo) {
    SCOPED_TRACE(testing::Message() << c.disponivel << " / " << c.minimo);
    const LargurasColunas l = ajustar_larguras(c.disponivel, c.data, 0, 0, c.minimo);
    EXPECT_EQ(l.nome, c.esperado.nome);
    EXPECT_EQ(l.data, c.esperado.data);
    EXPECT_EQ(l.tamanho, c.esperado.tamanho);
    EXPECT_EQ(l.tipo, c.esperado.tipo);
  }
}

// Side by side needs a width of at least 1200 and a width to height ratio of at least 1.5.
// 1280x900 fails on the ratio (about 1.42), 1199x700 on the width alone. A height of 0 must give
// the stacked arrangement.
TEST(layout_tela, decidir_layout) {
  const struct {
    int w, h;
    QString arranjo;
  } casos[] = {
      {1280, 800, layout_tela::LADO_A_LADO}, {1920, 1080, layout_tela::LADO_A_LADO},
      {1280, 900, layout_tela::EMPILHADO},   {1100, 600, layout_tela::EMPILHADO},  // ratio > 1.5 but narrow
      {800, 1200, layout_tela::EMPILHADO},   {1200, 800, layout_tela::LADO_A_LADO}, // both limits exactly
      {1199, 700, layout_tela::EMPILHADO},   {1300, 0, layout_tela::EMPILHADO},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(layout_tela::decidir_layout(c.w, c.h), c.arranjo);
  }
}

}  // namespace
