// Decoder, encoder and raw EXIF helpers: colour layouts, metadata carried byte for byte,
// orientation applied exactly once, reduced-size decode, truncated files.
#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_jpeg.h"
#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>

#include <gtest/gtest.h>
#include <png.h>

namespace {

using imagem::ImagemDecodificada;
using imagem::OpcoesDecodificacao;

// Lossy codecs drift a little; a wrong quadrant differs by ~255.
::testing::AssertionResult cores_proximas(const std::vector<QColor>& obtidas, const std::vector<QColor>& esperadas,
                                          int tolerancia = 40) {
  // The bound is esperadas, so a caller may pass just the leading quadrants, but obtidas must hold
  // at least as many. A difference equal to the tolerance still passes.
  for (size_t i = 0; i < esperadas.size(); ++i) {
    const QColor& a = obtidas[i];
    const QColor& e = esperadas[i];
    if (std::abs(a.red() - e.red()) > tolerancia || std::abs(a.green() - e.green()) > tolerancia ||
        std::abs(a.blue() - e.blue()) > tolerancia)
      return ::testing::AssertionFailure() << "quadrant " << i << " is " << a.name().toStdString() << ", expected "
                                           << e.name().toStdString();
  }
  return ::testing::AssertionSuccess();
}

// Colours come back as top left, top right, bottom left, bottom right, which is why an unturned
// picture is compared with {R, G, B, W}.
std::vector<QColor> quadrantes_de(const ImagemDecodificada& img) {
  return fixturas::cores_quadrantes(img.pixels.data(), img.largura, img.altura);
}

const QColor R(255, 0, 0), G(0, 255, 0), B(0, 0, 255), W(255, 255, 255), K(0, 0, 0);

// How many cells of an 8x8 grid differ in mean colour by more than 30 between two pictures.
int celulas_diferentes(const ImagemDecodificada& a, const ImagemDecodificada& b) {
  // Sums each channel per grid cell, then divides by a nominal cell size. Both sides must be at
  // least 8 pixels, or the divisor becomes zero.
  const auto medias = [](const ImagemDecodificada& img) {
    std::vector<double> m(8 * 8 * 3, 0);
    for (int y = 0; y < img.altura; ++y)
      for (int x = 0; x < img.largura; ++x)
        for (int c = 0; c < 3; ++c)
          m[((y * 8 / img.altura) * 8 + x * 8 / img.largura) * 3 + c] += img.pixels[(size_t(y) * img.largura + x) * 3 + c];
    // The integer division makes this an approximate mean when a side isn't a multiple of 8: at
    // width 100 the divisor uses 12 while some cells are 13 wide. Two pictures of equal size get
    // the same bias, so they stay comparable.
    for (double& v : m) v /= double(img.largura / 8) * double(img.altura / 8);
    return m;
  };
  const auto ma = medias(a), mb = medias(b);
  int diferentes = 0;
  for (size_t c = 0; c < 64; ++c) {
    double d = 0;
    // A cell counts by its worst channel, so a change of hue at equal brightness isn't averaged
    // away.
    for (size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(ma[c * 3 + k] - mb[c * 3 + k]));
    diferentes += d > 30;
  }
  return diferentes;
}

// Quadrants with a little noise, so the compressed data is long and a cut lands mid-picture.
QImage quadrantes_com_ruido(int w, int h) {
  QImage q = fixturas::quadrantes(w, h);
  // A fixed seed gives the same noise on every run, so the input to the encoder, and with it the
  // place of the cut, doesn't vary by chance.
  uint32_t semente = 12345;
  for (int y = 0; y < h; ++y) {
    uchar* l = q.scanLine(y);
    for (int x = 0; x < w * 3; ++x) {
      // Unsigned arithmetic wraps modulo 2^32 by definition. The noise is taken from the upper
      // bits because the low bits of such a generator repeat after a short cycle.
      semente = semente * 1103515245u + 12345u;
      // A remainder of 0 to 12 less 6 gives noise from -6 to 6.
      const int ruido = int((semente >> 16) % 13) - 6;
      // Without the clamp, 255 + 6 would wrap to 5 and put dark specks in a bright channel.
      l[x] = uchar(std::clamp(int(l[x]) + ruido, 0, 255));
    }
  }
  return q;
}

// Takes just the exif and icc of the options. The check is an EXPECT because a fatal ASSERT can't
// be used in a function that returns a value; an empty result therefore reaches the caller.
QByteArray jpeg_de(const QImage& origem, const imagem_jpeg::OpcoesJpeg& op = {}) {
  const QByteArray saida = fixturas::jpeg(origem, op.exif, op.icc);
  EXPECT_FALSE(saida.isEmpty());
  return saida;
}

TEST(imagem_decodificar, png_de_todos_os_arranjos_de_cor_vira_rgb_de_8_bits) {
  const QImage q = fixturas::quadrantes(40, 24);
  struct Caso {
    const char* nome;
    int tipo, profundidade;
    bool entrelacado, trns, alfa_esperado;
    std::vector<QColor> esperado;
  };
  const std::vector<QColor> cores{R, G, B, W};
  // Red and white have 255 in the red channel and become white; green and blue have 0 there and
  // become black.
  const std::vector<QColor> cinzas{W, K, K, W};  // grey is taken from the red channel
  // Alpha is expected from either source, an alpha channel or a tRNS chunk, although the pixels
  // come out as plain RGB in both cases.
  const Caso casos[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, false, cores},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, false, cores},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, true, cores},
      {"rgba16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false, true, cores},
      {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, false, cores},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false, false, cinzas},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false, false, cinzas},
      {"grey+alpha8 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false, true, cinzas},
      {"grey8 with tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true, true, cinzas},
      {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false, false, cores},
      {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false, false, cores},
      {"palette8 with tRNS (alpha dropped, not blended)", PNG_COLOR_TYPE_PALETTE, 8, false, true, true, cores},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fixturas::OpcoesPng op;
    op.tipo_cor = c.tipo;
    op.profundidade = c.profundidade;
    op.entrelacado = c.entrelacado;
    op.trns = c.trns;
    QString erro;
    const auto img = imagem::decodificar_dados(fixturas::png(q, op), {}, &erro);
    // Fatal on purpose: the lines below dereference the result. It also ends the test, so the
    // cases after a failed one don't run.
    ASSERT_TRUE(img) << erro.toStdString();
    EXPECT_EQ(img->formato, imagem::Formato::png);
    EXPECT_EQ(img->largura, 40);
    EXPECT_EQ(img->altura, 24);
    // Three bytes a pixel with no row padding, whatever the source layout: 40 * 24 * 3 = 2880,
    // also for 16-bit and 2-bit input.
    EXPECT_EQ(img->pixels.size(), size_t(40 * 24 * 3));
    EXPECT_EQ(img->tinha_alfa, c.alfa_esperado);
    // PNG is lossless, so the tolerance is just 2 rather than the default of 40.
    EXPECT_TRUE(cores_proximas(quadrantes_de(*img), c.esperado, 2));
  }
}

TEST(imagem_decodificar, png_da_exif_e_icc_exatos_esteja_o_exif_antes_ou_depois_dos_dados) {
  const QByteArray exif = fixturas::tiff_minimo(6);
  const QByteArray icc = fixturas::icc_srgb();
  // An empty profile would let the comparisons below pass without any profile having been carried.
  ASSERT_FALSE(icc.isEmpty());
  // A chunk placed after the pixel data is found only by a reader that goes on past the last IDAT,
  // so both positions are tried, through the decoder and through the metadata reader.
  for (bool depois : {false, true}) {
    SCOPED_TRACE(depois ? "eXIf after IDAT" : "eXIf before IDAT");
    fixturas::OpcoesPng op;
    op.exif = exif;
    op.icc = icc;
    op.exif_depois_dos_dados = depois;
    const QByteArray dados = fixturas::png(fixturas::quadrantes(8, 8), op);
    const auto img = imagem::decodificar_dados(dados);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->exif, exif);
    EXPECT_EQ(img->icc, icc);
    EXPECT_EQ(img->orientacao_exif, 6);
    // PNG pixels are never turned by the decoder: asking upright turns them here.
    EXPECT_FALSE(img->orientacao_aplicada);
    const QString arq = ambiente_teste::nova_pasta("png_meta") + "/a.png";
    ASSERT_TRUE(fixturas::gravar(arq, dados));
    const auto meta = imagem::ler_metadados(arq);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->exif, exif);
    EXPECT_EQ(meta->icc, icc);
    EXPECT_EQ(meta->largura, 8);
  }
}

TEST(imagem_jpeg, exif_e_icc_voltam_byte_a_byte_e_icc_grande_vai_em_pedacos) {
  // At 65519 profile bytes a segment, 150000 bytes take two full chunks (131038) and a third of
  // 18962.
  QByteArray icc_grande(150000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that cycle, so chunks joined in the
  // wrong order or at the wrong offset show up in the comparison.
  for (int i = 0; i < icc_grande.size(); ++i) icc_grande[i] = char((i * 7 + i / 251) & 0xff);
  struct Caso {
    const char* nome;
    QByteArray exif, icc;
  };
  const Caso casos[] = {
      {"neither", {}, {}},
      {"exif only, big-endian", fixturas::tiff_minimo(3, true), {}},
      {"icc only", {}, fixturas::icc_srgb()},
      {"both, profile split into three APP2 chunks", fixturas::tiff_minimo(1), icc_grande},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    imagem_jpeg::OpcoesJpeg op;
    op.exif = c.exif;
    op.icc = c.icc;
    const QByteArray jpg = jpeg_de(fixturas::quadrantes(64, 48), op);
    const auto img = imagem::decodificar_dados(jpg);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->exif, c.exif);
    EXPECT_EQ(img->icc, c.icc);
    EXPECT_TRUE(cores_proximas(quadrantes_de(*img), {R, G, B, W}, 8));
    // One APP1 for EXIF, ceil(size / 65519) APP2 segments for the profile.
    EXPECT_EQ(jpg.count(QByteArrayLiteral("Exif\0\0")), c.exif.isEmpty() ? 0 : 1);
    // Adding 65518 before dividing rounds up: (150000 + 65518) / 65519 = 3. The marker text is
    // counted over the whole file, one per segment.
    EXPECT_EQ(jpg.count(QByteArrayLiteral("ICC_PROFILE")), c.icc.isEmpty() ? 0 : int((c.icc.size() + 65518) / 65519));
    // Of the four cases just the last has both blocks, so exiftool runs once, on the file with the
    // split profile.
    if (!c.icc.isEmpty() && !c.exif.isEmpty()) {
      // An outside reader joins the chunks into the same profile.
      const QString arq = ambiente_teste::nova_pasta("jpeg_icc") + "/a.jpg";
      ASSERT_TRUE(fixturas::gravar(arq, jpg));
      EXPECT_EQ(fixturas::exiftool({"-b", "-ICC_Profile", arq}), c.icc);
      EXPECT_EQ(fixturas::exiftool({"-s3", "-Make", arq}).trimmed(), QByteArray("Quelto"));
    }
  }
}

TEST(imagem_jpeg, bloco_exif_que_nao_cabe_num_app1_e_recusado) {
  // The encoder is handed raw rows, so the layout must be exactly three bytes a pixel. The stride
  // is passed separately because QImage may pad its rows.
  const QImage q = fixturas::quadrantes(16, 16).convertToFormat(QImage::Format_RGB888);
  // The largest accepted block and one byte more, so an off-by-one in either direction fails. A
  // JPEG segment states its length in 16 bits, which is why a limit exists.
  for (auto [tamanho, aceita] : {std::pair{imagem_jpeg::EXIF_MAXIMO, true}, {imagem_jpeg::EXIF_MAXIMO + 1, false}}) {
    SCOPED_TRACE(tamanho);
    QByteArray exif = fixturas::tiff_minimo(1);
    // Zeros after a valid TIFF block bring it to the exact size; on success they must come back
    // too, since the whole block is compared.
    exif.append(tamanho - exif.size(), '\0');
    imagem_jpeg::OpcoesJpeg op;
    op.exif = exif;
    QByteArray saida;
    QString erro;
    EXPECT_EQ(imagem_jpeg::codificar(q.constBits(), 16, 16, q.bytesPerLine(), op, saida, &erro), aceita);
    if (aceita) EXPECT_EQ(imagem::decodificar_dados(saida)->exif, exif);
    else EXPECT_FALSE(erro.isEmpty());
  }
}

TEST(imagem_jpeg, gravar_novo_nunca_substitui_e_nao_deixa_sobras) {
  const QString pasta = ambiente_teste::nova_pasta("gravar_novo");
  const QString destino = pasta + "/a.jpg";
  auto img = imagem::decodificar_dados(jpeg_de(fixturas::quadrantes(16, 16)));
  ASSERT_TRUE(img);
  QString erro;
  ASSERT_TRUE(imagem_jpeg::gravar_novo(destino, *img, {}, &erro)) << erro.toStdString();
  const QByteArray primeiro = fixturas::ler(destino);
  // The second attempt carries black pixels. With the same picture an overwrite would produce the
  // same bytes and the comparison below couldn't tell.
  img->pixels.assign(img->pixels.size(), 0);
  EXPECT_FALSE(imagem_jpeg::gravar_novo(destino, *img, {}, &erro));
  EXPECT_EQ(fixturas::ler(destino), primeiro);
  // Hidden files are listed as well, so a temporary file left by either the successful or the
  // refused write would raise the count above 1.
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(imagem_decodificar, reducao_dct_para_antes_do_lado_minimo) {
  const QByteArray jpg = jpeg_de(fixturas::quadrantes(1000, 600));
  struct Caso {
    int lado_minimo, largura, altura;
  };
  // The short side decides, through factors of 1/2, 1/4 and 1/8. For 600 rows, 1/8 gives 75,
  // enough for a minimum of 75 but not for 76, which falls back to 1/4 and 150. A minimum of 300
  // is met exactly by 1/2, 700 exceeds the picture and leaves it whole, and 0 asks for no
  // reduction.
  for (const Caso c : {Caso{0, 1000, 600}, {100, 250, 150}, {75, 125, 75}, {76, 250, 150}, {300, 500, 300},
                       {700, 1000, 600}}) {
    SCOPED_TRACE(c.lado_minimo);
    OpcoesDecodificacao op;
    op.lado_minimo = c.lado_minimo;
    const auto img = imagem::decodificar_dados(jpg, op);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->largura, c.largura);
    EXPECT_EQ(img->altura, c.altura);
    // The stored size keeps describing the file, however far the decode was reduced.
    EXPECT_EQ(img->largura_armazenada, 1000);
    EXPECT_EQ(img->altura_armazenada, 600);
    EXPECT_TRUE(cores_proximas(quadrantes_de(*img), {R, G, B, W}, 8));
  }
}

TEST(imagem_decodificar, linhas_entregues_uma_a_uma_sao_as_da_imagem_inteira) {
  // Whole and DCT-scaled, RGB and CMYK: the rows handed out make the pixels a whole decode gives,
  // and none are kept; the cost then counts a row, not the picture.
  const QString pasta = ambiente_teste::nova_pasta("linhas");
  const QByteArray cmyk = fixturas::jpeg_progressivo_cmyk_declarando(16, 16);
  struct Caso {
    const char* nome;
    QByteArray jpg;
    int lado_minimo;
  } casos[] = {{"rgb", jpeg_de(fixturas::quadrantes(1000, 600)), 0},
               {"rgb 1/4", jpeg_de(fixturas::quadrantes(1000, 600)), 150},
               {"cmyk", cmyk, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    OpcoesDecodificacao op;
    op.lado_minimo = c.lado_minimo;
    // Decoded before the receiver is set, so this is the reference with its pixels kept.
    const auto inteira = imagem::decodificar_dados(c.jpg, op);
    ASSERT_TRUE(inteira);
    std::vector<uint8_t> linhas;
    int n = 0;
    // The receiver relies on the sizes being filled in before the first row arrives, and collects
    // packed rows of width * 3 bytes in the order they come.
    op.receber_linha = [&](const ImagemDecodificada& i, const uint8_t* linha) {
      EXPECT_EQ(i.largura, inteira->largura);
      EXPECT_EQ(i.largura_armazenada, inteira->largura_armazenada);
      linhas.insert(linhas.end(), linha, linha + size_t(i.largura) * 3);
      ++n;
    };
    const auto em_linhas = imagem::decodificar_dados(c.jpg, op);
    ASSERT_TRUE(em_linhas);
    EXPECT_TRUE(em_linhas->pixels.empty());
    EXPECT_EQ(em_linhas->largura, inteira->largura);
    EXPECT_EQ(em_linhas->altura, inteira->altura);
    EXPECT_EQ(n, inteira->altura);
    EXPECT_TRUE(linhas == inteira->pixels);

    // The loop variable is a reference into the array, so the pointer difference is the case's
    // index. With a copy it would be meaningless.
    const QString arquivo = pasta + "/" + QString::number(&c - casos) + ".jpg";
    ASSERT_TRUE(fixturas::gravar(arquivo, c.jpg));
    const auto custo = imagem::custo_de_decodificacao(arquivo, op);
    // Clearing the receiver turns the same options into a request for the whole picture, so the
    // two estimates differ in that alone.
    op.receber_linha = nullptr;
    const auto custo_inteira = imagem::custo_de_decodificacao(arquivo, op);
    ASSERT_TRUE(custo && custo_inteira);
    EXPECT_TRUE(custo->em_linhas);
    EXPECT_FALSE(custo_inteira->em_linhas);
    EXPECT_EQ(custo->largura, inteira->largura);
    EXPECT_EQ(custo->largura_armazenada, inteira->largura_armazenada);
    // Going row by row trades the output buffer for 7 bytes per pixel of one row. At 1000 x 600
    // that saves 1800000 - 7000 = 1793000 bytes. Anything both modes need cancels out in the
    // subtraction.
    EXPECT_EQ(custo_inteira->bytes_pico - custo->bytes_pico, custo->bytes_saida() - qint64(custo->largura) * 7);
  }
  // A receiver that throws fails the decode, with a reason.
  OpcoesDecodificacao op;
  op.receber_linha = [](const ImagemDecodificada&, const uint8_t*) { throw std::runtime_error("cheio"); };
  QString erro;
  EXPECT_FALSE(imagem::decodificar_dados(jpeg_de(fixturas::quadrantes(64, 48)), op, &erro));
  EXPECT_FALSE(erro.isEmpty());
  // Other formats ignore it and give their pixels.
  const auto png = imagem::decodificar_dados(fixturas::png(fixturas::quadrantes(64, 48), {}), op);
  // The options still hold the receiver that throws, so a successful decode shows that it wasn't
  // called for a PNG.
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixels.size(), size_t(64) * 48 * 3);
}

TEST(imagem_decodificar, heic_com_irot_e_exif_6_fica_em_pe_sem_girar_duas_vezes) {
  const QByteArray exif = fixturas::tiff_minimo(6);
  const QByteArray heic = fixturas::heic(fixturas::quadrantes(64, 32), 6, exif);
  // The container's own rotation is applied with or without em_pe, so both runs expect the same
  // picture.
  for (bool em_pe : {false, true}) {
    SCOPED_TRACE(em_pe);
    OpcoesDecodificacao op;
    op.em_pe = em_pe;
    QString erro;
    const auto img = imagem::decodificar_dados(heic, op, &erro);
    ASSERT_TRUE(img) << erro.toStdString();
    EXPECT_EQ(img->formato, imagem::Formato::heif);
    EXPECT_TRUE(img->orientacao_aplicada);
    // The EXIF value is still reported as 6 after the turn. A caller has to look at
    // orientacao_aplicada before turning by it.
    EXPECT_EQ(img->orientacao_exif, 6);
    EXPECT_EQ(img->exif, exif);  // libheif's 4-byte offset stripped
    // Turned once, 90 degrees clockwise: the left column (red over blue) is now the top row.
    EXPECT_EQ(img->largura, 32);
    EXPECT_EQ(img->altura, 64);
    // A second turn would give 64 x 32 again, with the quadrants in the order {W, B, G, R}.
    EXPECT_TRUE(cores_proximas(quadrantes_de(*img), {B, R, W, G}));
  }
}

TEST(imagem_decodificar, em_pe_deixa_as_oito_orientacoes_exif_iguais) {
  QUELTO_EXIGIR_TESTDATA();
  for (const char* forma : {"landscape", "portrait"}) {
    OpcoesDecodificacao op;
    op.em_pe = true;
    const auto ref = imagem::decodificar(ambiente_teste::arquivo_testdata(QString("camera/orientation/%1_1.jpg").arg(forma)), op);
    ASSERT_TRUE(ref);
    for (int o = 2; o <= 8; ++o) {
      SCOPED_TRACE(QString("%1_%2").arg(forma).arg(o).toStdString());
      const QString arq = ambiente_teste::arquivo_testdata(QString("camera/orientation/%1_%2.jpg").arg(forma).arg(o));
      const auto img = imagem::decodificar(arq, op);
      ASSERT_TRUE(img);
      EXPECT_EQ(img->orientacao_exif, o);
      // The flag stays false even though em_pe was asked for and the pixels come out upright: it
      // doesn't record the turn made for em_pe.
      EXPECT_FALSE(img->orientacao_aplicada);
      // Orientations 5 to 8 swap the sides, so a missing turn fails here. Orientations 2 to 4 keep
      // them, and only the grid below can catch those. The grid also needs equal sizes to compare
      // like with like.
      ASSERT_EQ(img->largura, ref->largura);
      ASSERT_EQ(img->altura, ref->altura);
      // Each file is the photo with its own number drawn in the middle: apart from those few
      // cells, an 8x8 grid of mean colours matches; a wrong turn changes most of them.
      EXPECT_LE(celulas_diferentes(*img, *ref), 4);
    }
  }
}

TEST(imagem_decodificar, arquivo_truncado_falha_salvo_quando_o_processo_aceita) {
  const QByteArray jpg = jpeg_de(quadrantes_com_ruido(256, 256));
  const QByteArray png = fixturas::png(quadrantes_com_ruido(256, 256), {});
  for (const QByteArray& inteiro : {jpg, png}) {
    SCOPED_TRACE(inteiro.left(4).toHex().toStdString());
    // Two thirds of the data reaches beyond the upper half of the picture but not to its end.
    const QByteArray cortado = inteiro.left(inteiro.size() * 2 / 3);
    QString erro;
    EXPECT_FALSE(imagem::decodificar_dados(cortado, {}, &erro));
    EXPECT_FALSE(erro.isEmpty());
    // The switch holds for the whole process. It is turned off again before the ASSERT, which
    // would otherwise return from the test with it on and change how later tests treat damaged
    // files.
    imagem::definir_aceitar_truncadas(true);
    const auto img = imagem::decodificar_dados(cortado, {}, &erro);
    imagem::definir_aceitar_truncadas(false);
    ASSERT_TRUE(img) << erro.toStdString();
    EXPECT_EQ(img->largura, 256);
    // The top arrived whole.
    const auto topo = fixturas::cores_quadrantes(img->pixels.data(), 256, 256);
    // Just the two top quadrants are compared, as the rest may be missing. The tolerance of 16
    // leaves room for the noise of up to 6 and the JPEG loss.
    EXPECT_TRUE(cores_proximas({topo[0], topo[1]}, {R, G}, 16));
  }
}

TEST(imagem_decodificar, formatos_do_qt_e_conversao_para_qimage) {
  const QImage q = fixturas::quadrantes(20, 12);
  for (const char* formato : {"BMP", "TIFF", "PPM"}) {
    SCOPED_TRACE(formato);
    QByteArray dados;
    QBuffer b(&dados);
    b.open(QIODevice::WriteOnly);
    ASSERT_TRUE(q.save(&b, formato));
    auto img = imagem::decodificar_dados(dados);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->formato, imagem::Formato::outro_qt);
    EXPECT_TRUE(cores_proximas(quadrantes_de(*img), {R, G, B, W}, 2));
    const QImage copia = imagem::para_qimage(*img);
    // Must come after the copy: moving hands over the picture's contents, and img isn't to be read
    // afterwards.
    const QImage sem_copia = imagem::para_qimage(std::move(*img));
    // Exact equality is possible because all three formats store these pixels without loss.
    EXPECT_EQ(copia, q.convertToFormat(QImage::Format_RGB888));
    EXPECT_EQ(sem_copia, copia);
  }
  EXPECT_FALSE(imagem::decodificar_dados(QByteArray("not a picture at all")));
}

TEST(imagem_decodificar, arquivos_reais_batem_com_o_exiftool) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* arquivo;
    bool tem_exif, tem_icc;
  };
  const Caso casos[] = {
      {"camera/heif/IMG_2927.HEIC", true, true},
      {"camera/heif/exif-at-eof.heic", true, true},
      {"camera/heif/rainbow-451x461.heic", false, true},
      {"camera/heif/example.heic", false, false},
      {"camera/png/astronaut.png", false, true},
      {"camera/png/sampleWithExifData.png", true, false},
      {"camera/jpeg/Apple iPhone 4.jpg", true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const QString arq = ambiente_teste::arquivo_testdata(c.arquivo);
    QString erro;
    const auto img = imagem::decodificar(arq, {}, &erro);
    ASSERT_TRUE(img) << erro.toStdString();
    const auto meta = imagem::ler_metadados(arq);
    ASSERT_TRUE(meta);
    // Presence is checked in both directions, so a block reported for a file that has none fails
    // as well.
    EXPECT_EQ(img->exif.isEmpty(), !c.tem_exif);
    EXPECT_EQ(img->icc.isEmpty(), !c.tem_icc);
    if (c.tem_exif) {
      EXPECT_EQ(img->exif, fixturas::exiftool({"-b", "-EXIF", arq}));
    }
    if (c.tem_icc) {
      EXPECT_EQ(img->icc, fixturas::exiftool({"-b", "-ICC_Profile", arq}));
    }
    // The metadata reader and the full decode must agree on blocks and sizes, so that a caller can
    // use either one.
    EXPECT_EQ(meta->exif, img->exif);
    EXPECT_EQ(meta->icc, img->icc);
    EXPECT_EQ(meta->largura, img->largura);
    EXPECT_EQ(meta->altura, img->altura);
  }
  QString erro;
  EXPECT_FALSE(imagem::decodificar(ambiente_teste::arquivo_testdata("camera/heif/rotate.heic"), {}, &erro));
  EXPECT_FALSE(erro.isEmpty());
}

TEST(exif_tiff, orientacao_muda_so_os_dois_bytes_do_valor) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    QByteArray t = fixturas::tiff_minimo(6, be);
    const QByteArray antes = t;
    EXPECT_EQ(imagem::ler_orientacao_tiff(t), 6);
    ASSERT_TRUE(imagem::definir_orientacao_tiff(t, 1));
    EXPECT_EQ(imagem::ler_orientacao_tiff(t), 1);
    // Comparing with a block built with 1 from the start shows that no other field was touched, in
    // either byte order.
    EXPECT_EQ(t, fixturas::tiff_minimo(1, be));
    int diferentes = 0;
    for (int i = 0; i < t.size(); ++i) diferentes += t[i] != antes[i];
    EXPECT_EQ(diferentes, 1);  // 6 -> 1 is one byte of the two
  }
  // Built with 0, the block comes back unchanged and the call still returns true: having no value
  // to change isn't a failure.
  QByteArray sem = fixturas::tiff_minimo(0);
  EXPECT_TRUE(imagem::definir_orientacao_tiff(sem, 1));
  EXPECT_EQ(sem, fixturas::tiff_minimo(0));
  // A valid little-endian header whose directory offset, 0x7fffffff, lies far past the 8 bytes.
  // The length is given explicitly because the text contains a zero byte. Writing is refused,
  // while reading falls back to 1.
  QByteArray lixo("II*\0\xff\xff\xff\x7f", 8);
  EXPECT_FALSE(imagem::definir_orientacao_tiff(lixo, 1));
  EXPECT_EQ(imagem::ler_orientacao_tiff(lixo), 1);
  // An Orientation entry counting three values holds an offset in its value field, not the value.
  QByteArray varios = fixturas::tiff_minimo(6);
  // The directory starts at byte 8 with a 2-byte count, and entries take 12 bytes, so the second
  // entry begins at 22 and its count at 26. Three 2-byte values need 6 bytes and don't fit the
  // 4-byte value field.
  varios[26] = 3;
  const QByteArray copia = varios;
  EXPECT_FALSE(imagem::definir_orientacao_tiff(varios, 1));
  // A refused change must leave the block as it was, with no partial write.
  EXPECT_EQ(varios, copia);
}

}  // namespace
