// Picture measures of the duplicate finders on 8-bit pixel buffers: the LANCZOS reduction of a
// picture to at most 1024 pixels, the 64-bit DCT hash, the Laplacian sharpness and the quality score.
// The grouping limits of the finders were chosen for exactly these measures, so every step follows
// the common photo-library arithmetic (22-bit fixed-point LANCZOS a=3 whose support widens with the
// reduction, horizontal pass first; integer grey; unnormalised DCT-II). Pure functions, any thread.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace modulo_duplicadas {

// Packed 8-bit pixels: 1 (grey) or 3 (RGB) channels, rows without padding.
struct Plano8 {
  int largura = 0;
  int altura = 0;
  int canais = 3;
  std::vector<uint8_t> px;

  bool vazio() const { return largura <= 0 || altura <= 0 || px.empty(); }
  const uint8_t* linha(int y) const { return px.data() + static_cast<size_t>(y) * largura * canais; }
  uint8_t* linha(int y) { return px.data() + static_cast<size_t>(y) * largura * canais; }
};

// Source region of a resampling, in source pixels (may be fractional).
struct Caixa {
  float x0, y0, x1, y1;
};

// LANCZOS (a=3) resampling of `in` (or of its region `caixa`) to largura x altura. Horizontal pass
// first; coefficients in 22-bit fixed point, each pass rounded and clipped to 8 bits.
Plano8 redimensionar_lanczos(const Plano8& in, int largura, int altura, std::optional<Caixa> caixa = std::nullopt);

// Box reduction by whole factors over the region x0, y0, x1, y1 (the last partial block averages
// the pixels it has), rounded like the photo libraries do it.
Plano8 reduzir_por_fator(const Plano8& in, int fator_x, int fator_y, int x0, int y0, int x1, int y1);

// Size of a picture made to fit limite x limite keeping its aspect ratio, each side rounded to
// the whole number that keeps the ratio closest; nullopt when it already fits.
std::optional<std::pair<int, int>> tamanho_para_caber(int largura, int altura, int limite);

// Reduces a decoded picture so that neither side exceeds `limite` (unchanged when it fits).
// `largura_armazenada`/`altura_armazenada` is the picture's stored size and `in` may be a DCT-scaled
// decode of it (1/2, 1/4, 1/8); the reduction is then taken from the same source region a full
// decode would give. Large reductions first average whole blocks, keeping the LANCZOS step at most
// about a 1:2 reduction (the same result photo libraries give).
Plano8 reduzir_para_caber(Plano8 in, int largura_armazenada, int altura_armazenada, int limite = 1024);

// The picture turned/mirrored by an EXIF orientation value (2..8) as imagem::aplicar_orientacao
// turns decoded pixels; any other value gives it unchanged.
Plano8 girar_por_orientacao(const Plano8& in, int orientacao);

// reduzir_para_caber of a picture handed over one row at a time (a JPEG while it is decoded):
// the same result. Where the reduction is a LANCZOS step starting with its horizontal pass (every
// JPEG large enough to need one), that pass takes each strip of rows as it arrives and the whole
// picture is never held; otherwise the rows are gathered first.
class ReducaoEmLinhas {
 public:
  // The decoded size (`largura` x `altura`, `canais` 1 or 3) and the stored one, as for
  // reduzir_para_caber.
  ReducaoEmLinhas(int largura, int altura, int canais, int largura_armazenada, int altura_armazenada,
                  int limite = 1024);
  ~ReducaoEmLinhas();
  // The next row (largura * canais bytes), from the top; at most `altura` of them.
  void linha(const uint8_t* px);
  // After the last row: the reduced picture.
  Plano8 resultado();
  // What one holds at its peak for those sizes, in bytes.
  static qint64 bytes_pico(int largura, int altura, int canais, int largura_armazenada, int altura_armazenada,
                           int limite = 1024);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// 8-bit grey: L = (19595 R + 38470 G + 7471 B + 0x8000) >> 16. A grey input is returned as is.
Plano8 para_cinza(const Plano8& in);

// The 64-bit DCT hash of a picture: grey, LANCZOS to 32x32, unnormalised DCT-II on both axes,
// the top-left 8x8 coefficients, bit set when above their median (row-major, first bit highest).
uint64_t hash_perceptual(const Plano8& in);

// Number of differing bits (0 to 64).
int distancia_hash(uint64_t a, uint64_t b);

// Variance of the discrete Laplacian (0 1 0 / 1 -4 1 / 0 1 0, edges mirrored with the edge pixel
// repeated) of a grey picture, divided by the number of pixels.
double variancia_laplaciano(const Plano8& cinza);

// Sharpness 0..100: grey, LANCZOS so the larger side is at most 800, then
// min(100, ln(1 + V) / ln(501) * 100). Any failure gives 0 with the warning
// "Erro ao calcular nitidez da imagem: " in the log.
double _calcular_nitidez_de_img(const Plano8& img);

// Quality score: peso_nitidez * nitidez + peso_resolucao * R,
// R = min(100, ln(1 + resolucao) / ln(1 + 50,000,000) * 100), resolucao = width * height.
double _calcular_score_qualidade(double resolucao, double nitidez, double peso_nitidez = 0.7,
                                 double peso_resolucao = 0.3);

}  // namespace modulo_duplicadas
