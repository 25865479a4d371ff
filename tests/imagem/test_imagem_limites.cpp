// Pictures from outside: declared sizes refused before any pixel is allocated, Qt's readers given
// the same limit, TIFF metadata, library texts, and HEIF thumbnails for reduced decodes.
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_heif.h"
#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace {

using imagem::OpcoesDecodificacao;

const QColor R(255, 0, 0), G(0, 255, 0), B(0, 0, 255), W(255, 255, 255);

::testing::AssertionResult cores_proximas(const std::vector<QColor>& obtidas, const std::vector<QColor>& esperadas) {
  // As the loop follows the expected list, the obtained colours must be at least as many.
  // Differences of up to 40 pass, which leaves room for lossy formats.
  for (size_t i = 0; i < esperadas.size(); ++i) {
    const QColor& a = obtidas[i];
    const QColor& e = esperadas[i];
    if (std::abs(a.red() - e.red()) > 40 || std::abs(a.green() - e.green()) > 40 || std::abs(a.blue() - e.blue()) > 40)
      return ::testing::AssertionFailure() << "quadrant " << i << " is " << a.name().toStdString() << ", expected "
                                           << e.name().toStdString();
  }
  return ::testing::AssertionSuccess();
}

const char* ACIMA_DO_LIMITE = "pixels exceeds the limit of 178956970 pixels";

}  // namespace

TEST(imagem_limites, limite_de_pixels) {
  struct Caso {
    qint64 w, h;
    bool dentro;
  };
  // The limit itself is allowed: 13377 x 13377 is 178944129 and passes, while 13378 x 13378 is
  // 178970884 and does not. Two sides of 2^40 would overflow a 64-bit product, so multiplying them
  // plainly could not refuse them. Zero and negative sides count as within the limit; this check
  // judges only excess.
  for (const Caso c : {Caso{178956970, 1, true}, {178956971, 1, false}, {13377, 13377, true}, {13378, 13378, false},
                       {30000, 30000, false}, {65535, 65535, false}, {0, 30000, true}, {-1, -1, true},
                       {qint64(1) << 40, qint64(1) << 40, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(imagem::dentro_do_limite_pixels(c.w, c.h), c.dentro);
  }
}

TEST(imagem_limites, bomba_de_descompressao_e_recusada_antes_de_alocar) {
  struct Caso {
    const char* nome;
    QByteArray dados;
    const char* tamanho;
  };
  const Caso casos[] = {
      {"png", fixturas::png_declarando(30000, 30000), "30000 x 30000"},
      {"jpeg", fixturas::jpeg_declarando(30000, 30000), "30000 x 30000"},
      {"heic", fixturas::heic_declarando(20000, 20000), "20000 x 20000"},
      {"tiff", fixturas::tiff_rgb(fixturas::quadrantes(8, 8), nullptr, nullptr, 20000, 20000), "20000 x 20000"},
  };
  ASSERT_LT(casos[0].dados.size(), 100);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    QString erro;
    OpcoesDecodificacao op;
    op.em_pe = true;
    EXPECT_FALSE(imagem::decodificar_dados(c.dados, op, &erro));
    EXPECT_EQ(erro, QStringLiteral("picture of ") + c.tamanho + " " + ACIMA_DO_LIMITE);
  }
}

// 5800 * 5800 * 4 is 134560000 bytes, against 134217728 in 128 MB, so Qt's default limit would
// refuse the picture although it is well within the program's own pixel limit.
TEST(imagem_limites, leitores_do_qt_aceitam_tiff_acima_dos_128_mb_de_padrao) {
  // 5800 x 5800 at 4 bytes a pixel is just above Qt's default of 128 MB.
  QImage grande(5800, 5800, QImage::Format_RGB888);
  grande.fill(QColor(10, 200, 30));
  QByteArray dados;
  {
    // The inner block closes the writer and the buffer before the bytes are read.
    QBuffer b(&dados);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, "tiff");
    w.setCompression(1);  // LZW: a flat picture stays small
    ASSERT_TRUE(w.write(grande));
  }
  // Releases about 100 MB before the decoder allocates its own pixels.
  grande = {};
  QString erro;
  OpcoesDecodificacao op;
  // Metadata is left out because for a TIFF it would be a copy of the whole file, which this test
  // does not need.
  op.ler_metadados = false;
  const auto img = imagem::decodificar_dados(dados, op, &erro);
  ASSERT_TRUE(img) << erro.toStdString();
  EXPECT_EQ(img->largura, 5800);
  // Index 1 is the green channel of the first pixel, filled with 200 above.
  EXPECT_EQ(img->pixels[1], 200);
  // allocationLimit is a static Qt setting in megabytes, so this is checked after the decode.
  EXPECT_GE(QImageReader::allocationLimit(), 1366);
}

TEST(imagem_limites, tiff_entrega_o_arquivo_inteiro_como_bloco_exif) {
  const QByteArray tiff = fixturas::tiff_rgb(fixturas::quadrantes(40, 20), "2020:01:02 03:04:05", "2021:01:01 00:00:00");
  const auto img = imagem::decodificar_dados(tiff);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->formato, imagem::Formato::outro_qt);
  EXPECT_TRUE(cores_proximas(fixturas::cores_quadrantes(img->pixels.data(), 40, 20), {R, G, B, W}));
  // Offsets inside a TIFF count from the start of the file, and here the directories lie after the
  // pixels. A cut-out piece would leave those offsets pointing at the wrong place, so the block
  // has to be the entire file.
  EXPECT_EQ(img->exif, tiff);
  OpcoesDecodificacao sem;
  sem.ler_metadados = false;
  EXPECT_TRUE(imagem::decodificar_dados(tiff, sem)->exif.isEmpty());
  // Other Qt formats carry no EXIF block.
  QByteArray bmp;
  QBuffer b(&bmp);
  b.open(QIODevice::WriteOnly);
  ASSERT_TRUE(fixturas::quadrantes(8, 8).save(&b, "BMP"));
  EXPECT_TRUE(imagem::decodificar_dados(bmp)->exif.isEmpty());
}

TEST(imagem_limites, textos_das_bibliotecas_sem_quebra_de_linha) {
  const QByteArray heic = fixturas::heic(fixturas::quadrantes(64, 64), 1, {});
  std::vector<std::pair<std::string, QByteArray>> casos = {
      {"heic truncado", heic.left(heic.size() / 2)},
      {"jpeg truncado", fixturas::jpeg(fixturas::quadrantes(64, 64)).left(300)},
      {"png truncado", fixturas::png(fixturas::quadrantes(64, 64), {}).left(60)},
  };
  const QString real = ambiente_teste::arquivo_testdata("camera/heif/rotate.heic");
  // The real file is an extra case used when the test data is present; the generated ones run
  // without it.
  if (QFileInfo::exists(real)) casos.push_back({"rotate.heic", fixturas::ler(real)});
  for (const auto& [nome, dados] : casos) {
    SCOPED_TRACE(nome);
    QString erro;
    EXPECT_FALSE(imagem::decodificar_dados(dados, {}, &erro));
    EXPECT_FALSE(erro.isEmpty());
    // Checks both ends of the text: a line break left there by a library would make the trimmed
    // copy differ.
    EXPECT_EQ(erro, erro.trimmed());
  }
}

TEST(imagem_limites, forma_da_miniatura_heif) {
  struct Caso {
    int pw, ph, tw, th;
    bool mesma;
  };
  // The shape may be off by a little rounding: 320 wide calls for 213.5 rows at 1280 x 854, and
  // both 212 and 214 pass. For a square, 50 x 46 is too far off. Swapped sides are refused, as a
  // thumbnail not turned like its picture would be, and so is a size of zero.
  for (const Caso c : {Caso{1280, 854, 320, 212, true}, {1280, 854, 320, 214, true}, {4032, 3024, 320, 240, true},
                       {3024, 4032, 240, 320, true}, {32, 64, 16, 32, true}, {1280, 854, 212, 320, false}, {4032, 3024, 320, 320, false},
                       {100, 100, 50, 46, false}, {0, 10, 5, 5, false}}) {
    SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph) + " " + std::to_string(c.tw) + "x" + std::to_string(c.th));
    EXPECT_EQ(imagem::heif::mesma_forma(c.pw, c.ph, c.tw, c.th), c.mesma);
  }
}

TEST(imagem_limites, heif_com_miniatura_que_cobre_o_lado_minimo_decodifica_a_miniatura) {
  QUELTO_EXIGIR_TESTDATA();
  const QString exemplo = ambiente_teste::arquivo_testdata("camera/heif/example.heic");  // 1280x854, thumbnail 320x212
  struct Caso {
    const char* nome;
    bool usar;
    int lado_minimo, threads;
    bool de_miniatura;
    int largura, altura;
  };
  const Caso casos[] = {
      {"cobre", true, 200, 0, true, 320, 212},
      {"cobre_num_thread", true, 212, 1, true, 320, 212},
      {"nao_cobre", true, 213, 0, false, 1280, 854},
      {"sem_lado_minimo", true, 0, 0, false, 1280, 854},
      {"nao_pedida", false, 200, 1, false, 1280, 854},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    OpcoesDecodificacao op;
    op.usar_miniatura_heif = c.usar;
    op.lado_minimo = c.lado_minimo;
    op.threads_heif = c.threads;
    op.em_pe = true;
    QString erro;
    const auto img = imagem::decodificar(exemplo, op, &erro);
    ASSERT_TRUE(img) << erro.toStdString();
    EXPECT_EQ(img->de_miniatura, c.de_miniatura);
    EXPECT_EQ(img->largura, c.largura);
    EXPECT_EQ(img->altura, c.altura);
    EXPECT_EQ(img->largura_armazenada, 1280);
    EXPECT_EQ(img->altura_armazenada, 854);
    // The estimate goes by the same item.
    const auto custo = imagem::custo_de_decodificacao(exemplo, op);
    ASSERT_TRUE(custo);
    EXPECT_EQ(custo->largura, c.largura);
    EXPECT_EQ(custo->altura, c.altura);
  }
}

TEST(imagem_limites, miniatura_heic_com_irot_e_exif_6_fica_em_pe_uma_vez) {
  const QByteArray exif = fixturas::tiff_minimo(6);
  // The 256 x 128 source gets a thumbnail fitting 64 pixels, which is 64 x 32. Turned upright the
  // two are 128 x 256 and 32 x 64, and the thumbnail's shorter side just meets the minimum of 32
  // set below.
  const QByteArray heic = fixturas::heic(fixturas::quadrantes(256, 128), 6, exif, {}, 64);
  for (bool miniatura : {false, true}) {
    SCOPED_TRACE(miniatura);
    OpcoesDecodificacao op;
    op.em_pe = true;
    op.lado_minimo = 32;
    op.usar_miniatura_heif = miniatura;
    op.threads_heif = 1;
    QString erro;
    const auto img = imagem::decodificar_dados(heic, op, &erro);
    ASSERT_TRUE(img) << erro.toStdString();
    EXPECT_EQ(img->de_miniatura, miniatura);
    EXPECT_EQ(img->orientacao_exif, 6);
    EXPECT_EQ(img->exif, exif);
    // For HEIF the stored size is the one after the container's turn, so it reads 128 x 256 in
    // both rounds.
    EXPECT_EQ(img->largura_armazenada, 128);
    EXPECT_EQ(img->altura_armazenada, 256);
    EXPECT_EQ(img->largura, miniatura ? 32 : 128);
    EXPECT_EQ(img->altura, miniatura ? 64 : 256);
    // Turned once, 90 degrees clockwise: the left column (red over blue) is now the top row.
    EXPECT_TRUE(cores_proximas(fixturas::cores_quadrantes(img->pixels.data(), img->largura, img->altura), {B, R, W, G}));
  }
}

TEST(imagem_limites, grade_heic_vai_pelo_tamanho_da_grade_e_nao_pelo_ispe) {
  QUELTO_EXIGIR_TESTDATA();
  const QString pasta = ambiente_teste::nova_pasta("grade_heic");
  const QString original = ambiente_teste::arquivo_testdata("camera/heif/IMG_2927.HEIC");
  const auto custo_original = imagem::custo_de_decodificacao(original);
  ASSERT_TRUE(custo_original);
  EXPECT_EQ(custo_original->bytes_saida(), qint64(3024) * 4032 * 3);

  // Within the cap: the estimate reads the grid's 12000 x 9000, not the ispe's 64 x 64.
  const QString medio = pasta + "/medio.heic";
  ASSERT_TRUE(fixturas::gravar(medio, fixturas::heic_grade_adulterada(fixturas::ler(original), 12000, 9000)));
  const auto custo = imagem::custo_de_decodificacao(medio);
  ASSERT_TRUE(custo);
  EXPECT_EQ(custo->largura, 12000);
  EXPECT_EQ(custo->altura, 9000);
  EXPECT_GE(custo->bytes_pico, qint64(12000) * 9000 * 3 * 2);

  // Past it (30000 x 30000 decoded in 5 s into 5 GB): refused before libheif decodes anything.
  const QString bomba = pasta + "/bomba.heic";
  ASSERT_TRUE(fixturas::gravar(bomba, fixturas::heic_grade_adulterada(fixturas::ler(original), 30000, 30000)));
  EXPECT_FALSE(imagem::custo_de_decodificacao(bomba));
  for (const bool miniatura : {false, true}) {
    SCOPED_TRACE(miniatura);
    OpcoesDecodificacao op;
    op.usar_miniatura_heif = miniatura;
    op.lado_minimo = miniatura ? 4000 : 0;  // no thumbnail serves: the grid itself would be decoded
    QString erro;
    EXPECT_FALSE(imagem::decodificar(bomba, op, &erro));
    EXPECT_EQ(erro, "picture of 30000 x 30000 " + QString(ACIMA_DO_LIMITE));
  }
}

TEST(imagem_limites, jpeg_progressivo_conta_e_limita_o_buffer_de_coeficientes) {
  const QString pasta = ambiente_teste::nova_pasta("progressivo");
  // 698 bytes declaring 13376 x 13376 in CMYK took 1.9 GB, 1.4 GB even reduced to 160 px.
  const QString bomba = pasta + "/bomba.jpg";
  ASSERT_TRUE(fixturas::gravar(bomba, fixturas::jpeg_progressivo_cmyk_declarando(13376, 13376)));
  EXPECT_LT(QFileInfo(bomba).size(), 2000);
  for (const int lado : {0, 160}) {
    SCOPED_TRACE(lado);
    OpcoesDecodificacao op;
    op.lado_minimo = lado;
    EXPECT_FALSE(imagem::custo_de_decodificacao(bomba, op));
    QString erro;
    EXPECT_FALSE(imagem::decodificar(bomba, op, &erro));
    EXPECT_EQ(erro, "progressive JPEG of 13376 x 13376 pixels would need 1365 MiB to decode, above the limit of 1280 MiB");
  }
  // Within the bound, the estimate holds the coefficients at full size, however small the output.
  const QString medio = pasta + "/medio.jpg";
  ASSERT_TRUE(fixturas::gravar(medio, fixturas::jpeg_progressivo_cmyk_declarando(4000, 3000)));
  OpcoesDecodificacao op;
  op.lado_minimo = 160;
  const auto custo = imagem::custo_de_decodificacao(medio, op);
  ASSERT_TRUE(custo);
  EXPECT_EQ(custo->largura, 500);
  EXPECT_EQ(custo->altura, 375);
  EXPECT_EQ(custo->bytes_pico, qint64(500) * 375 * 3 + qint64(4000) * 3000 * 4 * 2);
  // A baseline JPEG has no such buffer.
  const QString simples = pasta + "/simples.jpg";
  ASSERT_TRUE(fixturas::gravar(simples, fixturas::jpeg(fixturas::quadrantes(64, 48))));
  const auto custo_simples = imagem::custo_de_decodificacao(simples);
  ASSERT_TRUE(custo_simples);
  EXPECT_EQ(custo_simples->bytes_pico, qint64(64) * 48 * 3);
}

namespace {

// The mean of every f x f block of an RGB buffer (a partial block at the right and bottom edges
// averages what it has), rounded: the reduction the tile-by-tile grid decode makes, done here on
// the whole decode.
std::vector<uint8_t> media_em_blocos(const std::vector<uint8_t>& rgb, int w, int h, int f, int& ow, int& oh) {
  ow = (w + f - 1) / f;
  oh = (h + f - 1) / f;
  std::vector<uint8_t> saida(size_t(ow) * oh * 3);
  for (int oy = 0; oy < oh; ++oy)
    for (int ox = 0; ox < ow; ++ox)
      for (int c = 0; c < 3; ++c) {
        unsigned soma = 0, n = 0;
        for (int y = oy * f; y < std::min(h, (oy + 1) * f); ++y)
          for (int x = ox * f; x < std::min(w, (ox + 1) * f); ++x, ++n) soma += rgb[(size_t(y) * w + x) * 3 + c];
        saida[(size_t(oy) * ow + ox) * 3 + c] = uint8_t((soma + n / 2) / n);
      }
  return saida;
}

// IMG_2927.HEIC (a 6 x 8 grid of 512 px tiles, 3024 x 4032, an irot of 0 and a pixi on the grid
// alone) with its irot turned `quartos` times and, with espelho 0 or 1, its pixi rewritten in
// place as an imir of that axis, applied before the irot when espelho_primeiro. Empty when those
// boxes aren't where they were.
QByteArray img_2927_transformada(const QByteArray& original, int quartos, int espelho, bool espelho_primeiro) {
  QByteArray d = original;
  const qsizetype irot = d.indexOf(QByteArray("\0\0\0\x09irot\0", 9));
  const qsizetype pixi = d.indexOf(QByteArray("\0\0\0\x10pixi", 8));
  const qsizetype ipma = d.indexOf(QByteArray("\x00\x31\x04\x81\x04\x85\x06", 7));  // grid 49: colr, ispe, irot, pixi
  if (irot < 0 || pixi < 0 || ipma < 0) return {};
  d[irot + 8] = char(quartos);
  if (espelho >= 0) {
    d.replace(pixi, 16, QByteArray("\0\0\0\x10imir", 8) + char(espelho) + QByteArray(7, '\0'));
    if (espelho_primeiro) {
      d[ipma + 5] = '\x06';
      d[ipma + 6] = '\x85';
    }
  }
  return d;
}

}  // namespace

// A grid without a thumbnail item that serves is decoded tile by tile into 1/2, 1/4 or 1/8 of its
// size: the same pixels as the whole decode reduced the same way, turned and mirrored as libheif
// turns the whole one, for every irot and imir and both orders; the estimate says that size and
// a small fraction of the whole decode's bytes.
TEST(imagem_limites, grade_heic_reduzida_bloco_a_bloco_e_a_inteira_reduzida) {
  QUELTO_EXIGIR_TESTDATA();
  const QByteArray original = fixturas::ler(ambiente_teste::arquivo_testdata("camera/heif/IMG_2927.HEIC"));
  const QString pasta = ambiente_teste::nova_pasta("grade_reduzida");
  struct Caso {
    const char* nome;
    QByteArray dados;
    int lado_minimo;
    int fator;  // 1: the whole decode
  };
  std::vector<Caso> casos = {
      {"img_2927", original, 240, 8},
      {"img_2927_lado_500", original, 500, 4},
      {"img_2927_lado_1000", original, 1000, 2},
      {"img_2927_lado_2000", original, 2000, 1},
      {"nokia_irot_3", fixturas::ler(ambiente_teste::arquivo_testdata("camera/heif/HMD_Nokia_8.3_5G.heif")), 80, 8},
  };
  for (int quartos : {1, 2, 3}) casos.push_back({"irot", img_2927_transformada(original, quartos, -1, false), 240, 8});
  // Made here: tiles of 66 x 70, a canvas that ends inside a block (150 x 90 at 1/8 and 1/2) with
  // a column of tiles wholly past it, and one of 128 x 96 turned and mirrored in both orders.
  const QImage quadros = fixturas::quadrantes(150, 90);
  const QByteArray bordas = fixturas::heic_grade(quadros, 66, 70, 4, 2);
  casos.push_back({"sintetica_bordas", bordas, 10, 8});
  casos.push_back({"sintetica_bordas_1_2", bordas, 40, 2});
  const QImage menor = fixturas::quadrantes(128, 96);
  casos.push_back({"sintetica_irot_1_imir_0", fixturas::heic_grade(menor, 66, 70, 2, 2, 1, 0), 12, 8});
  casos.push_back({"sintetica_imir_1_irot_3", fixturas::heic_grade(menor, 66, 70, 2, 2, 3, 1, true), 12, 8});
  for (int eixo : {0, 1}) {
    casos.push_back({"imir", img_2927_transformada(original, 0, eixo, false), 240, 8});
    casos.push_back({"irot_1_e_imir", img_2927_transformada(original, 1, eixo, false), 240, 8});
    casos.push_back({"imir_e_irot_1", img_2927_transformada(original, 1, eixo, true), 240, 8});
  }
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + " #" + std::to_string(n));
    ASSERT_FALSE(c.dados.isEmpty());
    const QString arquivo = pasta + QString("/%1.heic").arg(n++);
    ASSERT_TRUE(fixturas::gravar(arquivo, c.dados));
    OpcoesDecodificacao inteira;
    inteira.em_pe = true;
    inteira.ler_metadados = false;
    QString erro;
    const auto ref = imagem::decodificar(arquivo, inteira, &erro);
    ASSERT_TRUE(ref) << erro.toStdString();
    int rw = 0, rh = 0;
    const auto esperado = media_em_blocos(ref->pixels, ref->largura, ref->altura, c.fator, rw, rh);

    OpcoesDecodificacao op = inteira;
    op.usar_miniatura_heif = true;
    op.lado_minimo = c.lado_minimo;
    op.threads_heif = 1;
    const auto img = imagem::decodificar(arquivo, op, &erro);
    ASSERT_TRUE(img) << erro.toStdString();
    EXPECT_EQ(img->grade_reduzida, c.fator > 1);
    EXPECT_FALSE(img->de_miniatura);
    EXPECT_TRUE(img->orientacao_aplicada);
    EXPECT_EQ(img->largura_armazenada, ref->largura);
    EXPECT_EQ(img->altura_armazenada, ref->altura);
    ASSERT_EQ(img->largura, rw);
    ASSERT_EQ(img->altura, rh);
    int pior = 0;
    for (size_t i = 0; i < esperado.size(); ++i) pior = std::max(pior, std::abs(int(esperado[i]) - int(img->pixels[i])));
    EXPECT_LE(pior, 1);

    const auto custo = imagem::custo_de_decodificacao(arquivo, op);
    ASSERT_TRUE(custo);
    EXPECT_EQ(custo->largura, rw);
    EXPECT_EQ(custo->altura, rh);
    const qint64 inteiro = qint64(ref->largura) * ref->altura * 6;
    if (c.fator > 1 && inteiro < (16 << 20)) {
      // A small grid: the estimate's fixed part (libheif's context) is more than its whole decode.
      EXPECT_LT(custo->bytes_pico, inteiro + (2 << 20));
    } else if (c.fator > 1) {
      EXPECT_LT(custo->bytes_pico, inteiro / (c.fator == 2 ? 2 : 4));
    } else {
      EXPECT_EQ(custo->bytes_pico, inteiro);
    }
  }
}

// The reduced path is for callers that take a reduced picture: without usar_miniatura_heif (the
// duplicates, the conversion) the grid is decoded whole, and so is a grid whose tiles don't cover
// its canvas (its estimate then says the whole canvas too).
TEST(imagem_limites, grade_heic_inteira_quando_nao_pedida_ou_fora_do_comum) {
  QUELTO_EXIGIR_TESTDATA();
  const QString original = ambiente_teste::arquivo_testdata("camera/heif/IMG_2927.HEIC");
  OpcoesDecodificacao op;
  op.lado_minimo = 240;
  const auto img = imagem::decodificar(original, op);
  ASSERT_TRUE(img);
  EXPECT_FALSE(img->grade_reduzida);
  EXPECT_EQ(img->largura, 3024);
  const auto custo = imagem::custo_de_decodificacao(original, op);
  ASSERT_TRUE(custo);
  EXPECT_EQ(custo->bytes_pico, qint64(3024) * 4032 * 6);

  const QString grande = ambiente_teste::nova_pasta("grade_descoberta") + "/grande.heic";
  ASSERT_TRUE(fixturas::gravar(grande, fixturas::heic_grade_adulterada(fixturas::ler(original), 3100, 4032)));
  op.usar_miniatura_heif = true;
  const auto c2 = imagem::custo_de_decodificacao(grande, op);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->largura, 3100);
  EXPECT_EQ(c2->bytes_pico, qint64(3100) * 4032 * 6);
}
