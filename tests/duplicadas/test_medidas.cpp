// The picture measures of the duplicate finders against values made with the common photo-library
// arithmetic (Pillow's LANCZOS, the 64-bit DCT hash and SciPy's Laplacian; bench/dup/referencia_pillow.py
// "tabela" prints these rows). The grouping limits only mean something for exactly these measures.
#include "core/imagem/imagem_decodificar.h"
#include "core/modulo_duplicadas.h"

#include "support/ambiente_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace modulo_duplicadas;

namespace {

// The gradient with faint blocks that the reference script builds with numpy.
Plano8 sintetica(int w, int h) {
  Plano8 p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        p.px[(size_t(y) * w + x) * 3 + c] =
            uint8_t(int64_t(x) * 200 / w + int64_t(y) * 50 / h + c * 3 + ((x / 64 + y / 48) & 1) * 5);
  return p;
}

}  // namespace

TEST(medidas, hash_e_nitidez_iguais_a_referencia_em_pixels_feitos_no_codigo) {
  struct Caso {
    int w, h;
    uint64_t hash;
    double nitidez;
  } casos[] = {
      // 640x480 stays as it is; the others are reduced to fit 1024 (4500x3000 through a block
      // average first); sharpness then reduces again to 800.
      {640, 480, 0xaa28ff28f720fe20ull, 20.2408001416},
      {1500, 1000, 0xa02bd53a572b553aull, 22.1790442270},
      {1000, 1500, 0xa22a552bd52ad53bull, 23.0055650620},
      {3000, 2000, 0xaa2ad52a552a553full, 27.2034193344},
      {4500, 3000, 0xaa2a552a552ad53full, 32.5860115458},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Plano8 p = reduzir_para_caber(sintetica(c.w, c.h), c.w, c.h, 1024);
    EXPECT_EQ(p.largura, std::max(c.w, c.h) > 1024 ? (c.w >= c.h ? 1024 : 683) : c.w);
    EXPECT_EQ(distancia_hash(hash_perceptual(p), c.hash), 0)
        << std::hex << hash_perceptual(p) << " instead of " << c.hash;
    EXPECT_NEAR(_calcular_nitidez_de_img(p), c.nitidez, 1e-6);
  }
}

TEST(medidas, fotos_reais_iguais_a_referencia) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* arquivo;
    uint64_t hash;
    double nitidez;
  } casos[] = {
      {"camera/jpeg/45-gps_ifd.jpg", 0xb740ecb7c45fca01ull, 99.4436218133},
      {"camera/jpeg/Apple iPhone 4.jpg", 0x83d17ae3b446c617ull, 99.4074160401},
      {"camera/jpeg/DSCN0010.jpg", 0xcedbd88c49eaf808ull, 100.0000000000},
      {"camera/jpeg/Nexus 4.jpg", 0xd0db130f0ba43d2full, 100.0000000000},
      {"camera/jpeg/Samsung GT-I9000 (Galaxy S).jpg", 0xa69199ecbc7328c5ull, 84.7479717239},
      {"camera/jpeg/no_exif.jpg", 0xcb4eb199a17c7470ull, 100.0000000000},
      {"camera/png/Issue 280 (dotnet).png", 0xffe50019f81e1cf0ull, 100.0000000000},
      {"camera/png/astronaut.png", 0xc2924c5532bddfc8ull, 100.0000000000},
      {"camera/png/sampleWithExifData.png", 0x9b1deaf818f3e012ull, 100.0000000000},
      // Turned by EXIF after the reduction: the upright pictures hash alike.
      {"camera/orientation/landscape_1.jpg", 0x8c97878782733379ull, 100.0000000000},
      {"camera/orientation/landscape_6.jpg", 0x8c97878782733379ull, 100.0000000000},
      {"camera/orientation/portrait_8.jpg", 0x888ab383cb8bcea7ull, 100.0000000000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const QString caminho = ambiente_teste::arquivo_testdata(c.arquivo);
    ASSERT_FALSE(caminho.isEmpty());
    const MedidaImagem m = medir_imagem(caminho);
    ASSERT_FALSE(m.erro.has_value()) << m.erro->toStdString();
    EXPECT_EQ(distancia_hash(m.hash, c.hash), 0) << std::hex << m.hash << " instead of " << c.hash;
    EXPECT_NEAR(m.nitidez, c.nitidez, 1e-6);
  }
}

TEST(medidas, tamanho_para_caber_mantem_a_proporcao) {
  struct Caso {
    int w, h;
    std::optional<std::pair<int, int>> esperado;
  } casos[] = {
      {4032, 3024, {{1024, 768}}}, {3024, 4032, {{768, 1024}}}, {1024, 1024, std::nullopt},
      {1025, 1024, {{1024, 1023}}}, {5000, 10, {{1024, 2}}},    {10, 5000, {{2, 1024}}},
      {3000, 1, {{1024, 1}}},       {1366, 768, {{1024, 576}}}, {2000, 1999, {{1024, 1023}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(tamanho_para_caber(c.w, c.h, 1024), c.esperado);
  }
}

TEST(medidas, reducao_grande_usa_todos_os_pixels) {
  // Columns alternating black and white reduced 8:1: a filter whose support widens with the
  // reduction averages them to mid grey; a fixed-support one would pick up stripes.
  Plano8 p{800, 4, 1, std::vector<uint8_t>(800 * 4)};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 800; ++x) p.px[y * 800 + x] = (x % 2) ? 255 : 0;
  const Plano8 r = redimensionar_lanczos(p, 100, 4);
  for (int x = 2; x < 98; ++x) EXPECT_NEAR(r.px[x], 128, 1) << "column " << x;
}

TEST(medidas, laplaciano_repete_o_pixel_da_borda) {
  // A single bright pixel in a corner: with the edge pixel repeated its Laplacian is -2 * 100
  // (two of its four neighbours are itself), the two neighbours inside get 100 each.
  Plano8 g{3, 3, 1, std::vector<uint8_t>(9, 0)};
  g.px[0] = 100;
  const double media = 0.0;  // -200 + 100 + 100
  const double esperado = ((200 - media) * (200 - media) + 2 * 100 * 100) / 9.0;
  EXPECT_DOUBLE_EQ(variancia_laplaciano(g), esperado);
  // A flat picture has no detail at all.
  EXPECT_DOUBLE_EQ(_calcular_nitidez_de_img(Plano8{5, 5, 3, std::vector<uint8_t>(75, 90)}), 0.0);
}

TEST(medidas, score_pesa_nitidez_e_resolucao) {
  const double r12mp = std::log(1 + 4032.0 * 3024) / std::log(1 + 50e6) * 100;
  EXPECT_NEAR(_calcular_score_qualidade(4032.0 * 3024, 50), 0.7 * 50 + 0.3 * r12mp, 1e-9);
  EXPECT_DOUBLE_EQ(_calcular_score_qualidade(200e6, 100), 100.0) << "resolution term capped at 100";
  EXPECT_DOUBLE_EQ(_calcular_score_qualidade(0, 0), 0.0);
}

TEST(medidas, giro_da_orientacao_igual_ao_das_imagens_decodificadas) {
  // The finders turn the grey picture instead of the colour one: for every EXIF value the turned
  // grey must be the grey of the picture turned by the picture layer.
  const int w = 5, h = 3;
  imagem::ImagemDecodificada rgb;
  rgb.largura = w;
  rgb.altura = h;
  for (int i = 0; i < w * h * 3; ++i) rgb.pixels.push_back(static_cast<uint8_t>(i * 37 % 251));
  const Plano8 cor{w, h, 3, rgb.pixels};
  for (int o = 1; o <= 9; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    imagem::ImagemDecodificada virada = rgb;
    imagem::aplicar_orientacao(virada, o);
    const Plano8 esperado{virada.largura, virada.altura, 3, virada.pixels};
    const Plano8 g = girar_por_orientacao(para_cinza(cor), o);
    EXPECT_EQ(g.largura, esperado.largura);
    EXPECT_EQ(g.altura, esperado.altura);
    EXPECT_EQ(g.px, para_cinza(esperado).px);
    EXPECT_EQ(girar_por_orientacao(cor, o).px, esperado.px);
  }
}

TEST(medidas, variancia_do_laplaciano_pela_definicao) {
  // Rows wider than the runs the sums are taken in, and pictures one pixel wide or high.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{2500, 3}, {1, 7}, {7, 1}, {2, 2}, {1027, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Plano8 g{w, h, 1, std::vector<uint8_t>(size_t(w) * h)};
    for (size_t i = 0; i < g.px.size(); ++i) g.px[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    auto px = [&](int x, int y) { return double(g.px[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]); };
    std::vector<double> v;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(px(x - 1, y) + px(x + 1, y) + px(x, y - 1) + px(x, y + 1) - 4 * px(x, y));
    double media = 0, var = 0;
    for (double a : v) media += a;
    media /= double(v.size());
    for (double a : v) var += (a - media) * (a - media);
    var /= double(v.size());
    EXPECT_NEAR(variancia_laplaciano(g), var, var * 1e-12);
  }
}

TEST(medidas, reducao_linha_a_linha_igual_a_da_imagem_inteira) {
  // Decoded size, stored size (larger for a DCT-scaled decode), channels.
  struct Caso {
    int w, h, wa, ha, canais;
  } casos[] = {
      {2448, 3264, 2448, 3264, 3},  // horizontal pass on strips as they come
      {1600, 900, 1600, 900, 3},    // a last strip of 4 rows
      {1600, 1000, 1600, 1000, 1},  // grey
      {2016, 1512, 4032, 3024, 3},  // DCT-scaled to 1/2: the source region is the stored size / 2
      {4500, 3000, 4500, 3000, 3},  // block average first: gathered
      {1030, 700, 1030, 700, 3},    // only a little wider than the limit
      {700, 1030, 700, 1030, 3},    // only the vertical pass
      {640, 480, 640, 480, 3},      // fits: unchanged
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " of " + std::to_string(c.wa) + "x" +
                 std::to_string(c.ha) + ", " + std::to_string(c.canais) + " channel(s)");
    Plano8 p = sintetica(c.w, c.h);
    if (c.canais == 1) p = para_cinza(p);
    ReducaoEmLinhas r(c.w, c.h, c.canais, c.wa, c.ha);
    for (int y = 0; y < c.h; ++y) r.linha(p.linha(y));
    const Plano8 a = r.resultado();
    const Plano8 esperado = reduzir_para_caber(p, c.wa, c.ha, 1024);
    EXPECT_EQ(a.largura, esperado.largura);
    EXPECT_EQ(a.altura, esperado.altura);
    EXPECT_EQ(a.canais, esperado.canais);
    EXPECT_TRUE(a.px == esperado.px);
    EXPECT_GE(ReducaoEmLinhas::bytes_pico(c.w, c.h, c.canais, c.wa, c.ha), qint64(a.px.size()));
  }
}
