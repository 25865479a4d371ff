// The enlarged picture viewer: sizes, stepping, wheel zoom, the selection box and upright pictures.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "core/imagem/imagem_jpeg.h"
#include "gui/theme_constants.h"
#include "support/ambiente_teste.h"

namespace {

// Writes a one-colour PNG and returns its path. A failed save is recorded as a test failure, but
// the path still comes back, so the caller goes on and fails again where it opens the picture.
QString gravar_png(const QString& pasta, const QString& nome, QSize tamanho, QColor cor) {
  QImage im(tamanho, QImage::Format_RGB32);
  im.fill(cor);
  const QString caminho = pasta + "/" + nome;
  EXPECT_TRUE(im.save(caminho, "PNG"));
  return caminho;
}

// A JPEG stored 40 x 20 whose EXIF says it is to be turned 90 degrees clockwise.
QString gravar_jpeg_deitado(const QString& pasta) {
  imagem::ImagemDecodificada img;
  img.largura = 40;
  img.altura = 20;
  // Three bytes per pixel, 40 * 20 * 3 = 2400 in all; the buffer has to match largura and altura.
  img.pixels.assign(40 * 20 * 3, 128);
  // Little-endian TIFF: one IFD entry, Orientation (0x0112) SHORT 1 = 6.
  const char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  imagem_jpeg::OpcoesJpeg opcoes;
  // The length is passed explicitly because the block holds zero bytes: read as a C string it
  // would end after the fourth byte instead of running to all 26.
  opcoes.exif = QByteArray(tiff, sizeof(tiff));
  const QString caminho = pasta + "/deitado.jpg";
  QString erro;
  EXPECT_TRUE(imagem_jpeg::gravar_novo(caminho, img, opcoes, &erro)) << erro.toStdString();
  return caminho;
}

// A fixed area in place of the real screen, so the expected pixel sizes below are the same on
// every machine.
const QRect AREA(0, 0, 1000, 500);

// Opens the viewer on the fixed AREA. The result is null when the picture cannot be opened, so
// tests check it before use. Leaving out either callback gives a viewer without the selection box.
std::unique_ptr<DialogoImagemAmpliada> abrir(const QString& caminho, const QStringList& lista = {},
                                             theme_constants::FnObterMarcado obter = {},
                                             theme_constants::FnDefinirMarcado definir = {}) {
  return DialogoImagemAmpliada::criar(nullptr, caminho, lista, std::move(obter), std::move(definir), AREA);
}

// Gives each test a wide (2:1), a tall (1:2) and a square picture, so a fit computed for the wrong
// one shows up in tamanho_base. quebrado exists on disk but does not decode, which the viewer
// treats differently from a path that is missing.
class ImagemAmpliada : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = ambiente_teste::nova_pasta("ampliada");
    a = gravar_png(pasta, "a.png", {200, 100}, Qt::red);
    b = gravar_png(pasta, "b.png", {100, 200}, Qt::green);
    c = gravar_png(pasta, "c.png", {50, 50}, Qt::blue);
    quebrado = pasta + "/quebrado.png";
    // The local QFile closes when SetUp returns, so the bytes are on disk before the test body
    // reads them.
    QFile f(quebrado);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture at all");
  }
  QString pasta, a, b, c, quebrado;
};

}  // namespace

TEST_F(ImagemAmpliada, caixa_janela_e_posicao_seguem_a_area_disponivel) {
  // The box is 88 percent of the area, rounded down: 1001 x 501 gives 880.88 x 440.88 and still
  // 880 x 440. The window is centred: 1000 / 2 - 964 / 2 = 18 and 500 / 2 - 444 / 2 = 28. The
  // second area also starts away from the origin, so its offset has to be added.
  const struct {
    QRect area;
    QSize caixa, janela;
    QPoint posicao;
  } casos[] = {
      {QRect(0, 0, 1000, 500), {880, 440}, {964, 444}, {18, 28}},
      {QRect(100, 40, 1001, 501), {880, 440}, {964, 444}, {100 + 500 - 482, 40 + 250 - 222}},
  };
  for (const auto& caso : casos) {
    auto dialogo = DialogoImagemAmpliada::criar(nullptr, a, {}, {}, {}, caso.area);
    ASSERT_TRUE(dialogo);
    EXPECT_EQ(dialogo->caixa(), caso.caixa);
    EXPECT_EQ(dialogo->size(), caso.janela);
    EXPECT_EQ(dialogo->pos(), caso.posicao);
    // A small picture is enlarged to fit the box.
    EXPECT_EQ(dialogo->tamanho_base(), QSize(880, 440));
    EXPECT_EQ(dialogo->windowTitle(), "a.png");
  }
}

TEST_F(ImagemAmpliada, sem_arquivo_legivel_nao_ha_janela) {
  // An empty path, a missing file, a file that is no picture and a folder. The list holds two good
  // pictures, yet the viewer must not fall back to one of them.
  for (const QString& caminho : {QString(), pasta + "/nao_existe.png", quebrado, pasta}) {
    SCOPED_TRACE(caminho.toStdString());
    EXPECT_FALSE(abrir(caminho, {a, b}));
  }
}

TEST_F(ImagemAmpliada, lista_descarta_ausentes_e_sem_o_pedido_vira_so_ele) {
  // c is not in the list, so the list is replaced by c alone, and with one entry there is nowhere
  // to step.
  auto so_ele = abrir(c, {a, b});
  ASSERT_TRUE(so_ele);
  EXPECT_EQ(so_ele->caminhos(), QStringList{c});
  EXPECT_FALSE(so_ele->botao_anterior()->isEnabled());
  EXPECT_FALSE(so_ele->botao_proximo()->isEnabled());

  auto filtrada = abrir(b, {a, pasta + "/sumiu.png", b});
  ASSERT_TRUE(filtrada);
  EXPECT_EQ(filtrada->caminhos(), QStringList({a, b}));
  // The index counts after filtering: b was third in the list passed in and is second once the
  // missing file is dropped.
  EXPECT_EQ(filtrada->indice(), 1);
  // b is the last entry, but stepping wraps round, so the button stays enabled.
  EXPECT_TRUE(filtrada->botao_proximo()->isEnabled());
}

TEST_F(ImagemAmpliada, setas_e_botoes_passam_com_volta_nas_pontas) {
  auto dialogo = abrir(c, {a, b, c});
  ASSERT_TRUE(dialogo);
  QTest::keyClick(dialogo.get(), Qt::Key_Right);
  EXPECT_EQ(dialogo->caminho_atual(), a);
  EXPECT_EQ(dialogo->windowTitle(), "a.png");
  QTest::keyClick(dialogo.get(), Qt::Key_Left);
  EXPECT_EQ(dialogo->caminho_atual(), c);
  // Two steps from c wrap through a and end on b, whose 100 x 200 pixels are scaled by 440 / 200 =
  // 2.2.
  dialogo->botao_proximo()->click();
  dialogo->botao_proximo()->click();
  EXPECT_EQ(dialogo->caminho_atual(), b);
  // The portrait picture gets its own fit and the zoom is back at 1.
  EXPECT_EQ(dialogo->tamanho_base(), QSize(220, 440));
  EXPECT_EQ(dialogo->zoom(), 1.0);
}

TEST_F(ImagemAmpliada, entrada_ilegivel_nao_e_pulada) {
  auto dialogo = abrir(a, {a, quebrado, c});
  ASSERT_TRUE(dialogo);
  // Zooms in first, so that a reset to 1 during the failed step would be noticed.
  dialogo->aplicar_roda(120, {10, 10});
  QTest::keyClick(dialogo.get(), Qt::Key_Right);
  EXPECT_EQ(dialogo->caminho_atual(), a);
  EXPECT_GT(dialogo->zoom(), 1.0);  // nothing changed, not even the zoom
  // Left from a wraps to c. Had the failed step moved the index on to the broken entry, Left would
  // have led back to a instead.
  QTest::keyClick(dialogo.get(), Qt::Key_Left);
  EXPECT_EQ(dialogo->caminho_atual(), c);
}

TEST_F(ImagemAmpliada, zoom_da_roda_fica_entre_limites) {
  auto dialogo = abrir(a);
  ASSERT_TRUE(dialogo);
  // isVisible() on a scroll bar is true only while its window is shown, so the checks below need
  // this.
  dialogo->show();
  // Twenty steps of 1.12 would multiply to about 9.65, so it is the upper limit that gives exactly
  // 8.
  for (int i = 0; i < 20; ++i) dialogo->aplicar_roda(120, {100, 100});
  EXPECT_DOUBLE_EQ(dialogo->zoom(), 8.0);
  EXPECT_EQ(dialogo->area()->size(), QSize(880 * 8, 440 * 8));
  EXPECT_TRUE(dialogo->rolagem()->horizontalScrollBar()->isVisible());
  // From 8 down to 0.1 is a factor of 80, and 1.12 to the 40th is about 93, so forty steps are
  // enough to reach the lower limit.
  for (int i = 0; i < 40; ++i) dialogo->aplicar_roda(-120, {100, 100});
  EXPECT_DOUBLE_EQ(dialogo->zoom(), 0.1);
  EXPECT_EQ(dialogo->area()->size(), QSize(88, 44));
  EXPECT_FALSE(dialogo->rolagem()->horizontalScrollBar()->isVisible());
  dialogo->aplicar_roda(0, {0, 0});  // zero counts as down
  EXPECT_DOUBLE_EQ(dialogo->zoom(), 0.1);

  // A real wheel event over the picture zooms too, instead of scrolling.
  const QPointF meio(dialogo->area()->width() / 2.0, dialogo->area()->height() / 2.0);
  QWheelEvent roda(meio, dialogo->area()->mapToGlobal(meio), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns, so the zoom can be checked at once. It starts from the
  // lower limit, hence one step up from 0.1.
  QCoreApplication::sendEvent(dialogo->area(), &roda);
  EXPECT_DOUBLE_EQ(dialogo->zoom(), 0.1 * 1.12);
}

TEST_F(ImagemAmpliada, ponto_sob_o_cursor_fica_sob_o_cursor) {
  auto dialogo = abrir(a);
  ASSERT_TRUE(dialogo);
  dialogo->show();
  // Eight steps give about 2.48x, roughly 2179 x 1089, larger than the viewport both ways. Without
  // room to scroll, the point could not be held in place.
  for (int i = 0; i < 8; ++i) dialogo->aplicar_roda(120, {440, 220});
  QWidget* viewport = dialogo->rolagem()->viewport();
  const QPoint sob_cursor(300, 150);  // in the viewport
  // aplicar_roda takes a position on the picture widget, not in the viewport, so the cursor is
  // mapped first. After the zoom the same spot of the picture lies at ponto * fator.
  const QPointF ponto = dialogo->area()->mapFrom(viewport, QPointF(sob_cursor));
  const double antes = dialogo->zoom();
  dialogo->aplicar_roda(120, ponto);
  const double fator = dialogo->zoom() / antes;
  const QPointF agora = dialogo->area()->mapTo(viewport, ponto * fator);
  // Scroll positions are whole pixels, so the point may be off by a fraction; 1.5 allows for that.
  EXPECT_NEAR(agora.x(), sob_cursor.x(), 1.5);
  EXPECT_NEAR(agora.y(), sob_cursor.y(), 1.5);
}

TEST_F(ImagemAmpliada, zoom_alto_pinta_a_parte_certa_da_imagem) {
  // Left half red, right half blue: at 8x each side of the picture must still show its colour.
  QImage im(200, 100, QImage::Format_RGB32);
  im.fill(Qt::red);
  // The temporary painter is destroyed at the end of this statement, which finishes the drawing
  // before the image is saved.
  QPainter(&im).fillRect(100, 0, 100, 100, Qt::blue);
  const QString caminho = pasta + "/metades.png";
  ASSERT_TRUE(im.save(caminho));
  auto dialogo = abrir(caminho);
  ASSERT_TRUE(dialogo);
  dialogo->show();
  for (int i = 0; i < 20; ++i) dialogo->aplicar_roda(120, {0, 0});
  AreaImagemAmpliada* area = dialogo->area();
  // At 8x the widget is 7040 wide and the colours meet at 3520. The samples at 1760 and 5280 lie
  // well inside each half, away from any blending at the edge.
  const QImage esquerda = area->grab(QRect(area->width() / 4, area->height() / 2, 4, 4)).toImage();
  const QImage direita = area->grab(QRect(area->width() * 3 / 4, area->height() / 2, 4, 4)).toImage();
  EXPECT_EQ(esquerda.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(direita.pixelColor(1, 1), QColor(Qt::blue));
}

TEST_F(ImagemAmpliada, caixa_selecionado_segue_os_callbacks) {
  // Stands in for the owner's selection state. The lambdas capture it and chamadas by reference,
  // so both are declared before the dialog and outlive it.
  QMap<QString, bool> marcados{{a, true}, {b, false}};
  QList<QPair<QString, bool>> chamadas;
  auto obter = [&](const QString& p) { return marcados.value(p); };
  auto definir = [&](const QString& p, bool v) {
    chamadas << qMakePair(p, v);
    marcados[p] = v;
  };
  auto dialogo = abrir(a, {a, b}, obter, definir);
  ASSERT_TRUE(dialogo);
  ASSERT_TRUE(dialogo->caixa_selecionado());
  EXPECT_EQ(dialogo->caixa_selecionado()->text(), "Selecionado");
  EXPECT_TRUE(dialogo->caixa_selecionado()->isChecked());
  EXPECT_TRUE(chamadas.isEmpty());  // setting the first state is not a change by the user

  // Stepping to b reads its state through obter and unticks the box, which must not be reported
  // through definir as a change.
  QTest::keyClick(dialogo.get(), Qt::Key_Right);
  EXPECT_FALSE(dialogo->caixa_selecionado()->isChecked());
  EXPECT_TRUE(chamadas.isEmpty());

  QTest::keyClick(dialogo.get(), Qt::Key_Space);
  ASSERT_EQ(chamadas.size(), 1);
  EXPECT_EQ(chamadas[0], qMakePair(b, true));
  dialogo->caixa_selecionado()->click();
  EXPECT_EQ(chamadas.last(), qMakePair(b, false));

  // Only one callback: no box, and Space does nothing.
  auto sem_caixa = abrir(a, {a, b}, obter, {});
  ASSERT_TRUE(sem_caixa);
  EXPECT_FALSE(sem_caixa->caixa_selecionado());
  QTest::keyClick(sem_caixa.get(), Qt::Key_Space);
  EXPECT_EQ(sem_caixa->caminho_atual(), a);
  // Still the two calls from the first dialog: one for Space, one for the click.
  EXPECT_EQ(chamadas.size(), 2);
}

TEST_F(ImagemAmpliada, com_a_caixa_a_imagem_inteira_cabe_acima_dela) {
  auto dialogo = abrir(a, {a}, [](const QString&) { return false; }, [](const QString&, bool) {});
  ASSERT_TRUE(dialogo);
  dialogo->show();
  // Lets pending layout work run before the heights are compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogo->size(), QSize(964, 444));
  EXPECT_LE(dialogo->area()->height(), dialogo->rolagem()->viewport()->height());
  // The box takes its row from the picture, as the window keeps its 444 pixels of height; the
  // lower bound checks that the picture gives up no more than a little.
  EXPECT_GE(dialogo->area()->height(), 400);
}

TEST_F(ImagemAmpliada, orientacao_exif_mostra_em_pe) {
  auto dialogo = abrir(gravar_jpeg_deitado(pasta));
  ASSERT_TRUE(dialogo);
  // Upright it is 20 x 40, scaled by 11. Left unturned it would fill 880 x 440.
  EXPECT_EQ(dialogo->tamanho_base(), QSize(220, 440));
}

// A grey TIFF of w x h pixels, PackBits-compressed row by row: a few MB for hundreds of megapixels.
QByteArray tiff_cinza_grande(int w, int h) {
  QByteArray linha;
  // One row is w * 3 bytes, cut into runs of at most 128. A run is a header of 1 - n and the byte
  // to repeat: w = 64 gives 192 bytes, written as -127, 128 and -63, 128. A leftover single byte
  // gets header 0, a literal of one, which is also valid.
  for (int resta = w * 3; resta > 0; resta -= 128) {
    const int n = std::min(resta, 128);
    linha.append(char(1 - n)).append(char(128));
  }
  QByteArray t("II*\0", 4);
  const auto u16 = [&](uint32_t v) { t.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t.append(char((v >> (8 * i)) & 0xff));
  };
  const uint32_t tam_dados = uint32_t(linha.size()) * uint32_t(h);
  // The pixel data follows the 8-byte header, and the directory after it must start at an even
  // offset; the padding byte written below has to agree with this sum.
  const uint32_t ifd = 8 + tam_dados + (tam_dados % 2);
  u32(ifd);
  for (int y = 0; y < h; ++y) t.append(linha);
  if (tam_dados % 2) t.append('\0');
  // The first byte after the directory: 2 for the count, 9 entries of 12 and 4 for the
  // next-directory offset. Adding an entry means changing the 9 here and in the count below.
  const uint32_t bits = ifd + 2 + 9 * 12 + 4;
  u16(9);
  // A 16-bit value is written as 32 bits too: in little-endian order its low bytes come first,
  // where a reader expects them. Entries must be added in ascending tag order.
  const auto entrada = [&](uint16_t tag, uint16_t tipo, uint32_t n, uint32_t v) { u16(tag), u16(tipo), u32(n), u32(v); };
  entrada(256, 4, 1, uint32_t(w));
  entrada(257, 4, 1, uint32_t(h));
  entrada(258, 3, 3, bits);
  entrada(259, 3, 1, 32773);  // PackBits
  entrada(262, 3, 1, 2);
  entrada(273, 4, 1, 8);
  entrada(277, 3, 1, 3);
  // As many rows per strip as the picture has, so one strip at offset 8 holds everything.
  entrada(278, 4, 1, uint32_t(h));
  entrada(279, 4, 1, tam_dados);
  u32(0);
  // Three 16-bit values take 6 bytes and do not fit an entry's 4-byte field, so they sit here,
  // where bits points.
  u16(8), u16(8), u16(8);
  return t;
}

TEST(ImagemAmpliadaArquivos, figura_acima_do_limite_de_pixels_nao_abre_nem_pelo_qt) {
  const QString pasta = ambiente_teste::nova_pasta("ampliada_grande");
  const QString pequeno = pasta + "/pequeno.tif", grande = pasta + "/grande.tif";
  // The small file proves that the writer makes a readable TIFF, so the refusal of the large one
  // comes from its 13400 * 13400 = 179,560,000 pixels. Compressed, that file is only about 8.4 MB.
  for (const auto& [caminho, lado] : {std::pair{pequeno, 64}, std::pair{grande, 13400}}) {
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tiff_cinza_grande(lado, lado));
  }
  EXPECT_EQ(theme_constants::carregar_pixmap_ampliado(pequeno).size(), QSize(64, 64));
  EXPECT_TRUE(theme_constants::carregar_pixmap_ampliado(grande).isNull());
}

TEST(ImagemAmpliadaArquivos, heic_abre_em_pe) {
  QUELTO_EXIGIR_TESTDATA();
  // Qt has no HEIF reader here, so this opens only through the program's own decoder. The file is
  // stored 4608 x 3456 with a container rotation of 270 degrees: upright it is a portrait.
  const QString caminho = ambiente_teste::arquivo_testdata("camera/heif/HMD_Nokia_8.3_5G.heif");
  ASSERT_FALSE(caminho.isEmpty());
  auto dialogo = DialogoImagemAmpliada::criar(nullptr, caminho, {}, {}, {}, AREA);
  ASSERT_TRUE(dialogo);
  // Upright it is 3456 x 4608, or 3:4, so a height of 440 gives a width of 330. Unturned it would
  // be about 587 wide.
  EXPECT_EQ(dialogo->tamanho_base(), QSize(330, 440));
}

TEST_F(ImagemAmpliada, pai_destruido_com_a_janela_aberta_nao_derruba_nada) {
  // A plain pointer, because the lambda below deletes it while the viewer is open; nothing may
  // touch pai after that.
  auto* pai = new QWidget;
  pai->show();
  bool aberta = false;
  // Queued before the call that blocks, so it fires inside the viewer's own event loop. The call
  // can then return only if the viewer closes along with its parent.
  QTimer::singleShot(0, [&] {
    aberta = qobject_cast<DialogoImagemAmpliada*>(QApplication::activeModalWidget()) != nullptr;
    delete pai;  // the window that opened it goes while it is shown
  });
  theme_constants::abrir_imagem_ampliada(pai, a);
  EXPECT_TRUE(aberta);
}
