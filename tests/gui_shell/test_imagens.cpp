// The program's own pictures as the build renders them into bin/assets: the window icon with every
// size, the splash and the side-column logo shown as pictures at their sizes, not as the text that
// stands in when a picture is missing or unreadable.
#include "core/modulo_configuracoes.h"
#include "gui/icone_app.h"
#include "gui/lancador.h"
#include "gui/tela_splash.h"
#include "gui/widget_logo.h"

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The program root is the build's bin folder, so the program's own path rules find the pictures.
class AmbienteImagens : public ::testing::Environment {
 public:
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_BIN_DIR_BUILD)); }
};
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteImagens);

// A render that went wrong but still wrote a file (an SVG the renderer could not draw) comes out
// fully transparent.
bool tem_pixel_coberto(const QImage& img) {
  const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(argb.pixel(x, y)) == 255) return true;
  return false;
}

TEST(imagens_do_programa, icone_tem_todos_os_tamanhos) {
  const QString caminho = icone_app::pasta_assets() + QStringLiteral("/quelto_icon.ico");
  const QSet<int> esperados = {16, 24, 32, 48, 64, 128, 256};

  QImageReader leitor(caminho);
  ASSERT_TRUE(leitor.canRead()) << leitor.errorString().toStdString();
  EXPECT_EQ(leitor.imageCount(), esperados.size());
  QSet<int> lidos;
  for (int i = 0; i < leitor.imageCount(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(leitor.jumpToImage(i));
    const QImage entrada = leitor.read();
    ASSERT_FALSE(entrada.isNull()) << leitor.errorString().toStdString();
    EXPECT_EQ(entrada.width(), entrada.height());
    EXPECT_TRUE(tem_pixel_coberto(entrada)) << entrada.width() << " px";
    lidos.insert(entrada.width());
  }
  EXPECT_EQ(lidos, esperados);

  // The launcher takes this file (the first candidate), with all its sizes.
  const QIcon icone = lancador::carregar_icone_app();
  ASSERT_FALSE(icone.isNull());
  QSet<int> disponiveis;
  for (const QSize& s : icone.availableSizes()) disponiveis.insert(s.width());
  EXPECT_EQ(disponiveis, esperados);
}

TEST(imagens_do_programa, arquivos_png_nos_seus_tamanhos) {
  const struct {
    const char* nome;
    QSize tamanho;
  } casos[] = {
      {"Splash Quelto.png", {600, 400}},  // exactly the widest the splash shows: not resampled
      {"LOGO.png", {200, 60}},            // exactly the widest the side column shows
      {"LOGO_NURA_SF_Tiny.png", {64, 64}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const QImage img(icone_app::pasta_assets() + QLatin1Char('/') + QString::fromUtf8(c.nome));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), c.tamanho);
    EXPECT_TRUE(img.hasAlphaChannel());  // laid on the splash's gradient and the column's blue
    EXPECT_TRUE(tem_pixel_coberto(img));
  }
}

TEST(imagens_do_programa, splash_e_logo_mostram_a_imagem) {
  SplashScreen splash([] { return quelto_gui::EntradaPrincipal([](QApplication*) {}); });
  EXPECT_TRUE(splash.label_imagem->text().isEmpty());
  EXPECT_EQ(splash.label_imagem->pixmap().size(), QSize(600, 400));
  EXPECT_EQ(splash.size(), QSize(680, 560));

  std::unique_ptr<QWidget> logo(widget_logo::criar_widget_logo(modulo_configuracoes::APP_ROOT()));
  auto* label = logo->findChild<LabelLogoClicavel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().isEmpty());
  EXPECT_EQ(label->pixmap().size(), QSize(200, 60));
}

}  // namespace
