// Resampling, grey, DCT hash and sharpness of the duplicate finders (see the header for the rules).
#include "core/modulo_duplicadas_medidas.h"

#include "utils/utils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace modulo_duplicadas {
namespace {

// 8-bit samples leave room for 22 bits: weights that sum to 1 give at most 255 * 2^22 =
// 1,069,547,520, about half of what int32_t holds. The other half absorbs the overshoot from the
// negative LANCZOS lobes, so raising this value risks overflow in the accumulators.
constexpr int PRECISAO = 22;  // fixed-point bits of the resampling coefficients
constexpr double SUPORTE_LANCZOS = 3.0;

// The value at 0 is the limit of sin(x)/x; without this case the centre tap would be 0/0 and turn
// the whole row of weights into NaN.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}

double lanczos(double x) {
  if (-SUPORTE_LANCZOS <= x && x < SUPORTE_LANCZOS) return sinc(x) * sinc(x / 3.0);
  return 0.0;
}

// Coefficients of one axis: for each output position the first source index, the tap count and
// `ktam` fixed-point weights. The support widens with the reduction, so every source pixel counts.
struct Coeficientes {
  // Stride of k, not the number of weights in use: the weights of output position xx start at k[xx
  // * ktam], and only the first quantos[xx] of them count.
  int ktam = 0;
  std::vector<int> inicio, quantos;
  std::vector<int32_t> k;
};

Coeficientes calcular_coeficientes(int tam_in, float in0, float in1, int tam_out) {
  Coeficientes c;
  double escala_filtro, escala;
  escala_filtro = escala = static_cast<double>(in1 - in0) / tam_out;
  // When enlarging, the filter keeps its natural width of 3 source pixels on each side; a narrower
  // one would miss source pixels between the taps.
  if (escala_filtro < 1.0) escala_filtro = 1.0;
  const double suporte = SUPORTE_LANCZOS * escala_filtro;
  // An upper bound on the taps of one position, whatever the fraction of its centre, so the writes
  // to w and k below stay inside their rows.
  c.ktam = static_cast<int>(std::ceil(suporte)) * 2 + 1;
  c.inicio.resize(tam_out);
  c.quantos.resize(tam_out);
  c.k.assign(static_cast<size_t>(tam_out) * c.ktam, 0);
  std::vector<double> w(c.ktam);
  for (int xx = 0; xx < tam_out; ++xx) {
    const double centro = in0 + (xx + 0.5) * escala;
    const double ss = 1.0 / escala_filtro;
    int xmin = static_cast<int>(centro - suporte + 0.5);
    if (xmin < 0) xmin = 0;
    int xmax = static_cast<int>(centro + suporte + 0.5);
    if (xmax > tam_in) xmax = tam_in;
    xmax -= xmin;
    double soma = 0.0;
    for (int x = 0; x < xmax; ++x) {
      w[x] = lanczos((x + xmin - centro + 0.5) * ss);
      soma += w[x];
    }
    int32_t* k = &c.k[static_cast<size_t>(xx) * c.ktam];
    for (int x = 0; x < xmax; ++x) {
      // Dividing by the sum makes the weights add up to 1 even where the picture's edge cuts the
      // filter, so flat areas keep their value up to the border instead of darkening.
      const double v = soma != 0.0 ? w[x] / soma : w[x];
      // The cast truncates towards zero, so half a unit is added away from zero to round negative
      // and positive weights alike.
      k[x] = static_cast<int32_t>(v < 0 ? -0.5 + v * (1 << PRECISAO) : 0.5 + v * (1 << PRECISAO));
    }
    c.inicio[xx] = xmin;
    c.quantos[xx] = std::max(xmax, 0);
  }
  return c;
}

// The same picture sizes come back picture after picture (every 4:3 picture is hashed from
// 1024x768, copies share their source's size), and one axis's coefficients cost thousands of sines:
// each thread keeps its last few sets. A set depends only on its key, so results are unchanged.
std::shared_ptr<const Coeficientes> coeficientes(int tam_in, float in0, float in1, int tam_out) {
  struct Entrada {
    int tam_in;
    float in0, in1;
    int tam_out;
    std::shared_ptr<const Coeficientes> c;
  };
  constexpr size_t GUARDADOS = 8;
  thread_local std::vector<Entrada> guardados;  // most recently used first
  for (size_t i = 0; i < guardados.size(); ++i) {
    const Entrada& e = guardados[i];
    if (e.tam_in == tam_in && e.in0 == in0 && e.in1 == in1 && e.tam_out == tam_out) {
      std::rotate(guardados.begin(), guardados.begin() + static_cast<std::ptrdiff_t>(i),
                  guardados.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return guardados.front().c;
    }
  }
  if (guardados.size() == GUARDADOS) guardados.pop_back();
  guardados.insert(guardados.begin(), Entrada{tam_in, in0, in1, tam_out,
                                              std::make_shared<const Coeficientes>(
                                                  calcular_coeficientes(tam_in, in0, in1, tam_out))});
  return guardados.front().c;
}

// Expects a sum that already holds the rounding half, 1 << (PRECISAO - 1), which the callers put
// in when they start their accumulators. The clamp is needed because negative weights can push a
// result below 0 or above 255 next to sharp edges.
inline uint8_t cortar8(int32_t v) {
  v >>= PRECISAO;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// acc[i] += s[i] * kv. Integer sums in any order give the same result, so the vector forms are
// exact; the AVX2 one is chosen at run time where the processor has it.
void acumular_padrao(int32_t* acc, const uint8_t* s, int32_t kv, size_t n) {
  for (size_t i = 0; i < n; ++i) acc[i] += s[i] * kv;
}

[[gnu::target("avx2")]] void acumular_avx2(int32_t* acc, const uint8_t* s, int32_t kv, size_t n) {
  const __m256i k = _mm256_set1_epi32(kv);
  size_t i = 0;
  // Each step loads exactly 8 source bytes, and the plain loop after it takes the remaining n % 8,
  // so nothing past s + n is read.
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)));
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + i));
    a = _mm256_add_epi32(a, _mm256_mullo_epi32(v, k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i), a);
  }
  for (; i < n; ++i) acc[i] += s[i] * kv;
}



// Sums of one output pixel for a strip of rows laid on its side: acc[i] = 1/2 +
// sum over taps t of base[t * passo + i] * k[t], for the L = 16 * channels lanes of the strip.
void somar_faixa_padrao(const uint8_t* base, size_t passo, size_t L, const int32_t* k, int n, int32_t* acc) {
  std::fill(acc, acc + L, int32_t(1) << (PRECISAO - 1));
  for (int t = 0; t < n; ++t, base += passo) acumular_padrao(acc, base, k[t], L);
}

// The sums of somar_faixa_padrao for NV registers of 8 lanes.
template <int NV>
[[gnu::target("avx2")]] inline void acumular_faixa_avx2(const uint8_t* base, size_t passo, const int32_t* k, int n,
                                                        __m256i (&a)[NV]) {
  for (int v = 0; v < NV; ++v) a[v] = _mm256_set1_epi32(int32_t(1) << (PRECISAO - 1));
  for (int t = 0; t < n; ++t, base += passo) {
    const __m256i kv = _mm256_set1_epi32(k[t]);
    for (int v = 0; v < NV; ++v) {
      const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + 8 * v)));
      a[v] = _mm256_add_epi32(a[v], _mm256_mullo_epi32(px, kv));
    }
  }
}

template <int NV>
[[gnu::target("avx2")]] void somar_faixa_avx2_n(const uint8_t* base, size_t passo, const int32_t* k, int n,
                                                int32_t* acc) {
  __m256i a[NV];
  acumular_faixa_avx2<NV>(base, passo, k, n, a);
  for (int v = 0; v < NV; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + 8 * v), a[v]);
}

[[gnu::target("avx2")]] void somar_faixa_avx2(const uint8_t* base, size_t passo, size_t L, const int32_t* k, int n,
                                              int32_t* acc) {
  // 48 lanes are 16 rows of 3 channels (6 registers) and 16 lanes are 16 rows of grey (2
  // registers). Another channel count would still be right through the plain form, only slower.
  if (L == 48) somar_faixa_avx2_n<6>(base, passo, k, n, acc);
  else if (L == 16) somar_faixa_avx2_n<2>(base, passo, k, n, acc);
  else somar_faixa_padrao(base, passo, L, k, n, acc);
}

// What this processor runs, checked once: every vector form below is chosen from these.
const bool com_avx512 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}();

const bool com_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

using FuncaoFaixa = void (*)(const uint8_t*, size_t, size_t, const int32_t*, int, int32_t*);
const FuncaoFaixa somar_faixa = com_avx2 ? somar_faixa_avx2 : somar_faixa_padrao;

// The same sums, shifted and clipped to 8 bits like cortar8 (the two saturating packs clamp to
// 0..255 exactly as the scalar clip does), written as the L bytes of one output pixel of the strip.
// Only for L = 48 (RGB) and L = 16 (grey).
[[gnu::target("avx2")]] inline __m256i em_ordem(__m256i v) { return _mm256_permute4x64_epi64(v, 0xD8); }

template <int NV>
[[gnu::target("avx2")]] void somar_faixa_8bits_avx2(const uint8_t* base, size_t passo, const int32_t* k, int n,
                                                     uint8_t* saida) {
  __m256i a[NV];
  acumular_faixa_avx2<NV>(base, passo, k, n, a);
  for (int v = 0; v < NV; ++v) a[v] = _mm256_srai_epi32(a[v], PRECISAO);
  // packs_epi32 / packus_epi16 work within 128-bit lanes; em_ordem puts the 64-bit quarters back.
  const __m256i p01 = em_ordem(_mm256_packs_epi32(a[0], a[1]));
  if constexpr (NV == 2) {
    const __m256i b = em_ordem(_mm256_packus_epi16(p01, p01));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(saida), _mm256_castsi256_si128(b));
  } else {
    const __m256i p23 = em_ordem(_mm256_packs_epi32(a[2], a[3]));
    const __m256i p45 = em_ordem(_mm256_packs_epi32(a[4], a[5]));
    const __m256i b0 = em_ordem(_mm256_packus_epi16(p01, p23));
    const __m256i b1 = em_ordem(_mm256_packus_epi16(p45, p45));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(saida), b0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(saida + 32), _mm256_castsi256_si128(b1));
  }
}

// The same with 16 lanes a register where the processor has AVX-512 (half the instructions).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <int NV>
[[gnu::target("avx512f,avx512bw,avx512vl")]] void somar_faixa_8bits_avx512(const uint8_t* base, size_t passo,
                                                                          const int32_t* k, int n, uint8_t* saida) {
  __m512i a[NV];
  for (int v = 0; v < NV; ++v) a[v] = _mm512_set1_epi32(int32_t(1) << (PRECISAO - 1));
  for (int t = 0; t < n; ++t, base += passo) {
    const __m512i kv = _mm512_set1_epi32(k[t]);
    for (int v = 0; v < NV; ++v) {
      const __m512i px = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * v)));
      a[v] = _mm512_add_epi32(a[v], _mm512_mullo_epi32(px, kv));
    }
  }
  const __m512i zero = _mm512_setzero_si512();
  for (int v = 0; v < NV; ++v) {
    // Clipped to 0..255 as cortar8: negative to 0, then the unsigned saturating narrowing.
    const __m512i c = _mm512_max_epi32(_mm512_srai_epi32(a[v], PRECISAO), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(saida + 16 * v), _mm512_cvtusepi32_epi8(c));
  }
}

#pragma GCC diagnostic pop

// Horizontal pass, fed one source row at a time (rows of out, in order). Strips of 16 rows are
// laid on their side so that each tap adds one contiguous run of pixels: the same sums, vectorised.
class PassoHorizontal {
 public:
  static constexpr int FAIXA = 16;

  PassoHorizontal(int largura_in, int canais, const Coeficientes& c, Plano8& out)
      : C_(canais), W_(largura_in), L_(size_t(FAIXA) * canais), P_(L_ + 8), c_(c), out_(out),
        t_(static_cast<size_t>(largura_in) * P_ + 8, 0), acc_(L_),
        empacotado_(com_avx2 && (canais == 3 || canais == 1)),
        u_(empacotado_ ? static_cast<size_t>(out.largura) * L_ : 0) {}

  // The next source row (W pixels of C bytes).
  void linha(const uint8_t* src) {
    uint8_t* d = t_.data() + static_cast<size_t>(r_) * C_;
    if (C_ == 3) {
      // 4 bytes at a time: the extra byte lands in the next row's place (written after) or in
      // the padding; the row's last pixel is copied alone so nothing is read past the row.
      for (int x = 0; x + 1 < W_; ++x, src += 3, d += P_) std::memcpy(d, src, 4);
      std::memcpy(d, src, 3);
    } else {
      for (int x = 0; x < W_; ++x, d += P_) *d = src[x];
    }
    if (++r_ == FAIXA) faixa();
  }
  // After the last row.
  void terminar() {
    if (r_ > 0) faixa();
  }

 private:
  void faixa() {
    const int s = r_;
    const Coeficientes& c = c_;
    const size_t L = L_, P = P_;
    if (empacotado_) {
      // Each output pixel's L bytes side by side, then turned back into the strip's rows.
      for (int xx = 0; xx < out_.largura; ++xx) {
        const uint8_t* base = t_.data() + static_cast<size_t>(c.inicio[xx]) * P;
        const int32_t* k = &c.k[static_cast<size_t>(xx) * c.ktam];
        uint8_t* d = u_.data() + static_cast<size_t>(xx) * L;
        if (com_avx512) {
          if (C_ == 3) somar_faixa_8bits_avx512<3>(base, P, k, c.quantos[xx], d);
          else somar_faixa_8bits_avx512<1>(base, P, k, c.quantos[xx], d);
        } else if (C_ == 3) {
          somar_faixa_8bits_avx2<6>(base, P, k, c.quantos[xx], d);
        } else {
          somar_faixa_8bits_avx2<2>(base, P, k, c.quantos[xx], d);
        }
      }
      for (int r = 0; r < s; ++r) {
        uint8_t* d = out_.linha(r0_ + r);
        const uint8_t* o = u_.data() + static_cast<size_t>(r) * C_;
        if (C_ == 3) {
          for (int xx = 0; xx < out_.largura; ++xx, o += L, d += 3) std::memcpy(d, o, 3);
        } else {
          for (int xx = 0; xx < out_.largura; ++xx, o += L) d[xx] = *o;
        }
      }
    } else {
      for (int xx = 0; xx < out_.largura; ++xx) {
        somar_faixa(t_.data() + static_cast<size_t>(c.inicio[xx]) * P, P, L, &c.k[static_cast<size_t>(xx) * c.ktam],
                    c.quantos[xx], acc_.data());
        for (int r = 0; r < s; ++r) {
          uint8_t* d = out_.linha(r0_ + r) + static_cast<size_t>(xx) * C_;
          for (int ch = 0; ch < C_; ++ch) d[ch] = cortar8(acc_[r * C_ + ch]);
        }
      }
    }
    r0_ += s;
    r_ = 0;
  }

  const int C_, W_;
  const size_t L_, P_;
  const Coeficientes& c_;
  Plano8& out_;
  std::vector<uint8_t> t_;
  std::vector<int32_t> acc_;
  const bool empacotado_;
  std::vector<uint8_t> u_;
  int r_ = 0;   // rows of the current strip
  int r0_ = 0;  // first output row of the current strip
};

// Horizontal pass over source rows [y0, y0 + out.altura).
void passo_horizontal(const Plano8& in, Plano8& out, int y0, const Coeficientes& c) {
  PassoHorizontal h(in.largura, in.canais, c, out);
  for (int y = 0; y < out.altura; ++y) h.linha(in.linha(y0 + y));
  h.terminar();
}

// One output row of the vertical pass from the source rows ymin.. (n taps).
void linha_vertical_padrao(const Plano8& in, int ymin, const int32_t* k, int n, uint8_t* d, size_t N,
                           std::vector<int32_t>& acc) {
  acc.assign(N, int32_t(1) << (PRECISAO - 1));
  for (int y = 0; y < n; ++y) acumular_padrao(acc.data(), in.linha(ymin + y), k[y], N);
  for (size_t i = 0; i < N; ++i) d[i] = cortar8(acc[i]);
}

// The same, 64 lanes at a time kept in registers across all taps.
[[gnu::target("avx2")]] void linha_vertical_avx2(const Plano8& in, int ymin, const int32_t* k, int n, uint8_t* d,
                                                 size_t N, std::vector<int32_t>& acc) {
  size_t i = 0;
  alignas(32) int32_t tmp[64];
  // Taking all taps for one block of 64 bytes before moving on avoids reloading and storing the
  // accumulators at each source row. What is left of the row, under 64 bytes, goes through acc
  // below.
  for (; i + 64 <= N; i += 64) {
    __m256i a[8];
    for (int v = 0; v < 8; ++v) a[v] = _mm256_set1_epi32(int32_t(1) << (PRECISAO - 1));
    for (int y = 0; y < n; ++y) {
      const uint8_t* s = in.linha(ymin + y) + i;
      const __m256i kv = _mm256_set1_epi32(k[y]);
      for (int v = 0; v < 8; ++v) {
        const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * v)));
        a[v] = _mm256_add_epi32(a[v], _mm256_mullo_epi32(px, kv));
      }
    }
    for (int v = 0; v < 8; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(tmp + 8 * v), a[v]);
    for (int j = 0; j < 64; ++j) d[i + j] = cortar8(tmp[j]);
  }
  if (i < N) {
    acc.assign(N - i, int32_t(1) << (PRECISAO - 1));
    for (int y = 0; y < n; ++y) acumular_avx2(acc.data(), in.linha(ymin + y) + i, k[y], N - i);
    for (size_t j = i; j < N; ++j) d[j] = cortar8(acc[j - i]);
  }
}

// GCC 12 warns inside its own AVX-512 headers (their "undefined" pass-through operands).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same with AVX-512: 64 lanes in four registers, clipped and narrowed by vector instructions
// (negative to 0, then the unsigned saturating narrowing: cortar8's clip).
[[gnu::target("avx512f,avx512bw,avx512vl")]] void linha_vertical_avx512(const Plano8& in, int ymin, const int32_t* k,
                                                                       int n, uint8_t* d, size_t N,
                                                                       std::vector<int32_t>& acc) {
  size_t i = 0;
  const __m512i zero = _mm512_setzero_si512();
  for (; i + 64 <= N; i += 64) {
    __m512i a[4];
    for (int v = 0; v < 4; ++v) a[v] = _mm512_set1_epi32(int32_t(1) << (PRECISAO - 1));
    for (int y = 0; y < n; ++y) {
      const uint8_t* s = in.linha(ymin + y) + i;
      const __m512i kv = _mm512_set1_epi32(k[y]);
      for (int v = 0; v < 4; ++v) {
        const __m512i px = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * v)));
        a[v] = _mm512_add_epi32(a[v], _mm512_mullo_epi32(px, kv));
      }
    }
    for (int v = 0; v < 4; ++v) {
      const __m512i c = _mm512_max_epi32(_mm512_srai_epi32(a[v], PRECISAO), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16 * v), _mm512_cvtusepi32_epi8(c));
    }
  }
  if (i < N) {
    acc.assign(N - i, int32_t(1) << (PRECISAO - 1));
    for (int y = 0; y < n; ++y) acumular_avx2(acc.data(), in.linha(ymin + y) + i, k[y], N - i);
    for (size_t j = i; j < N; ++j) d[j] = cortar8(acc[j - i]);
  }
}

#pragma GCC diagnostic pop

using FuncaoLinha = void (*)(const Plano8&, int, const int32_t*, int, uint8_t*, size_t, std::vector<int32_t>&);
const FuncaoLinha linha_vertical =
    com_avx512 ? linha_vertical_avx512 : com_avx2 ? linha_vertical_avx2 : linha_vertical_padrao;

// Vertical pass, one output row at a time.
void passo_vertical(const Plano8& in, Plano8& out, const Coeficientes& c, int deslocamento) {
  const size_t n = static_cast<size_t>(out.largura) * out.canais;
  std::vector<int32_t> acc;
  for (int yy = 0; yy < out.altura; ++yy)
    linha_vertical(in, c.inicio[yy] - deslocamento, &c.k[static_cast<size_t>(yy) * c.ktam], c.quantos[yy],
                   out.linha(yy), n, acc);
}

Plano8 novo_plano(int largura, int altura, int canais) {
  Plano8 p;
  p.largura = largura;
  p.altura = altura;
  p.canais = canais;
  p.px.resize(static_cast<size_t>(largura) * altura * canais);
  return p;
}

}  // namespace

Plano8 redimensionar_lanczos(const Plano8& in, int largura, int altura, std::optional<Caixa> caixa) {
  if (in.vazio() || largura <= 0 || altura <= 0) throw std::invalid_argument("tamanho inválido para redimensionar");
  if (in.canais != 1 && in.canais != 3) throw std::invalid_argument("número de canais não suportado");
  const Caixa b = caixa.value_or(Caixa{0.f, 0.f, float(in.largura), float(in.altura)});
  if (largura == in.largura && altura == in.altura && b.x0 == 0 && b.y0 == 0 && b.x1 == in.largura &&
      b.y1 == in.altura)
    return in;
  const bool horizontal = largura != in.largura || b.x0 != 0 || b.x1 != largura;
  const bool vertical = altura != in.altura || b.y0 != 0 || b.y1 != altura;
  // Held here: taking the second set may push the first out of the thread's cache.
  const auto ch_ = coeficientes(in.largura, b.x0, b.x1, largura);
  const auto cv_ = coeficientes(in.altura, b.y0, b.y1, altura);
  const Coeficientes& ch = *ch_;
  const Coeficientes& cv = *cv_;
  const int y_primeira = cv.inicio[0];
  const int y_ultima = cv.inicio[altura - 1] + cv.quantos[altura - 1];

  if (horizontal) {
    Plano8 tmp = novo_plano(largura, y_ultima - y_primeira, in.canais);
    passo_horizontal(in, tmp, y_primeira, ch);
    if (!vertical) return tmp;
    Plano8 out = novo_plano(largura, altura, in.canais);
    passo_vertical(tmp, out, cv, y_primeira);
    return out;
  }
  if (vertical) {
    Plano8 out = novo_plano(in.largura, altura, in.canais);
    passo_vertical(in, out, cv, 0);
    return out;
  }
  return in;
}

// Each output pixel is the rounded mean of a block of fx by fy pixels of the region [x0, x1) by
// [y0, y1). Sizes round up: a width of 10 with fx 4 gives 3 columns, the last averaging just 2
// source columns. Throws on a factor below 1 or a region that is empty or leaves the picture.
Plano8 reduzir_por_fator(const Plano8& in, int fx, int fy, int x0, int y0, int x1, int y1) {
  if (fx < 1 || fy < 1 || x0 < 0 || y0 < 0 || x1 > in.largura || y1 > in.altura || x1 <= x0 || y1 <= y0)
    throw std::invalid_argument("região inválida para reduzir");
  const int w = x1 - x0, h = y1 - y0, C = in.canais;
  Plano8 out = novo_plano((w + fx - 1) / fx, (h + fy - 1) / fy, C);
  for (int y = 0; y < out.altura; ++y) {
    const int ya = y0 + y * fy, yb = std::min(ya + fy, y1);
    uint8_t* d = out.linha(y);
    for (int x = 0; x < out.largura; ++x) {
      const int xa = x0 + x * fx, xb = std::min(xa + fx, x1);
      // Counted for each block, since those at the right and bottom edges may be cut short.
      const uint32_t n = static_cast<uint32_t>((yb - ya) * (xb - xa));
      // The libraries' rounding: (sum + n/2) times a 24-bit reciprocal computed in float.
      const uint32_t mult = static_cast<uint32_t>(4294967296.0f / static_cast<float>(256u * n));
      // Starting at n / 2 rounds to nearest. Pixels 10, 11, 11, 11 give 43 + 2 = 45, and 45 *
      // (2^24 / 4) >> 24 is 11. Three sums limit canais to 3.
      uint32_t s[3] = {n / 2, n / 2, n / 2};
      for (int yy = ya; yy < yb; ++yy) {
        const uint8_t* p = in.linha(yy) + static_cast<size_t>(xa) * C;
        for (int xx = xa; xx < xb; ++xx, p += C)
          for (int c = 0; c < C; ++c) s[c] += p[c];
      }
      for (int c = 0; c < C; ++c)
        d[x * C + c] = static_cast<uint8_t>((static_cast<uint64_t>(s[c]) * mult) >> 24);
    }
  }
  return out;
}

// Absent means that no reduction is needed or the size isn't positive; pictures are never
// enlarged. 4000x3000 with limit 1024 gives 1024x768, and 1000x333 with limit 100 gives 100x33,
// since 100/33 is closer to the original ratio than 100/34.
std::optional<std::pair<int, int>> tamanho_para_caber(int largura, int altura, int limite) {
  if (largura <= 0 || altura <= 0) return std::nullopt;
  if (limite >= largura && limite >= altura) return std::nullopt;
  const double aspecto = static_cast<double>(largura) / altura;
  int x = limite, y = limite;
  // Of floor and ceil, the one keeping the ratio closest (floor on a tie), at least 1.
  auto arredondar = [](double numero, auto chave) {
    const int f = static_cast<int>(std::floor(numero)), c = static_cast<int>(std::ceil(numero));
    return std::max(chave(c) < chave(f) ? c : f, 1);
  };
  // x and y both still equal limite, so this asks whether the picture is square or upright; then
  // the height takes the limit and the width is derived.
  if (static_cast<double>(x) / y >= aspecto) {
    x = arredondar(y * aspecto, [&](int n) { return std::abs(aspecto - static_cast<double>(n) / y); });
  } else {
    // A candidate of 0 can't be divided by; giving it distance 0 makes it win, and the minimum of
    // 1 then applies. 5000x2 with limit 1024 yields 0.41, so 0 is picked and the result is 1024x1.
    y = arredondar(x / aspecto, [&](int n) { return n == 0 ? 0.0 : std::abs(aspecto - static_cast<double>(x) / n); });
  }
  return std::make_pair(x, y);
}

namespace {

// What reduzir_para_caber does to a decoded picture of largura x altura.
struct PlanoReducao {
  bool reduz = false;  // false: the picture already fits and is kept as it is
  int fw = 0, fh = 0;  // final size
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0;  // source region in decoded pixels
  int fx = 1, fy = 1;  // whole-block average first (above 1)
};

PlanoReducao planejar(int largura, int altura, int largura_armazenada, int altura_armazenada, int limite) {
  PlanoReducao p;
  const auto final = tamanho_para_caber(largura_armazenada, altura_armazenada, limite);
  if (!final || largura <= 0 || altura <= 0) return p;
  p.reduz = true;
  std::tie(p.fw, p.fh) = *final;
  // A DCT-scaled decode covers the stored picture divided by its scale (which may be fractional).
  p.b2 = largura;
  p.b3 = altura;
  if (largura != largura_armazenada || altura != altura_armazenada) {
    const double d = std::round(static_cast<double>(largura_armazenada) / largura);
    if (d >= 2) {
      p.b2 = largura_armazenada / d;
      p.b3 = altura_armazenada / d;
    }
  }
  if (largura == p.fw && altura == p.fh && p.b0 == 0 && p.b1 == 0 && p.b2 == largura && p.b3 == altura) {
    p.reduz = false;
    return p;
  }
  // Average whole blocks first while the remaining LANCZOS step would reduce by more than 2.
  constexpr double INTERVALO = 2.0;
  p.fx = std::max(1, static_cast<int>((p.b2 - p.b0) / p.fw / INTERVALO));
  p.fy = std::max(1, static_cast<int>((p.b3 - p.b1) / p.fh / INTERVALO));
  return p;
}

}  // namespace

Plano8 reduzir_para_caber(Plano8 in, int largura_armazenada, int altura_armazenada, int limite) {
  if (in.vazio()) return in;
  const PlanoReducao p = planejar(in.largura, in.altura, largura_armazenada, altura_armazenada, limite);
  if (!p.reduz) return in;
  double b0 = p.b0, b1 = p.b1, b2 = p.b2, b3 = p.b3;
  const int fw = p.fw, fh = p.fh, fx = p.fx, fy = p.fy;
  if (fx > 1 || fy > 1) {
    const double sx = (SUPORTE_LANCZOS - 0.5) * ((b2 - b0) / fw);
    const double sy = (SUPORTE_LANCZOS - 0.5) * ((b3 - b1) / fh);
    const int r0 = std::max(0, static_cast<int>(b0 - sx));
    const int r1 = std::max(0, static_cast<int>(b1 - sy));
    const int r2 = std::min(in.largura, static_cast<int>(std::ceil(b2 + sx)));
    const int r3 = std::min(in.altura, static_cast<int>(std::ceil(b3 + sy)));
    in = reduzir_por_fator(in, fx, fy, r0, r1, r2, r3);
    b0 = (b0 - r0) / fx;
    b1 = (b1 - r1) / fy;
    b2 = (b2 - r0) / fx;
    b3 = (b3 - r1) / fy;
  }
  return redimensionar_lanczos(in, fw, fh, Caixa{float(b0), float(b1), float(b2), float(b3)});
}

// Row by row: where the reduction is a LANCZOS step that starts with a horizontal pass, that pass
// takes each strip of rows as it arrives and only its result is kept; otherwise the rows are
// gathered and reduzir_para_caber does the rest.
struct ReducaoEmLinhas::Impl {
  int largura, altura, canais, largura_armazenada, altura_armazenada, limite;
  int y = 0;  // rows received
  // Row by row
  std::shared_ptr<const Coeficientes> ch, cv;
  int y_primeira = 0, y_ultima = 0;
  bool vertical = false;
  int fh = 0;
  Plano8 tmp;
  std::optional<PassoHorizontal> passo;
  // Gathered
  Plano8 inteira;

  // The LANCZOS step of reduzir_para_caber when it can be taken row by row.
  static bool em_linhas(const PlanoReducao& p, int largura, Caixa* caixa) {
    if (!p.reduz || p.fx > 1 || p.fy > 1) return false;
    *caixa = Caixa{float(p.b0), float(p.b1), float(p.b2), float(p.b3)};
    return p.fw != largura || caixa->x0 != 0 || caixa->x1 != p.fw;  // as redimensionar_lanczos decides
  }
};

ReducaoEmLinhas::ReducaoEmLinhas(int largura, int altura, int canais, int largura_armazenada, int altura_armazenada,
                                 int limite)
    : d_(std::make_unique<Impl>()) {
  if (largura <= 0 || altura <= 0) throw std::invalid_argument("tamanho inválido para redimensionar");
  if (canais != 1 && canais != 3) throw std::invalid_argument("número de canais não suportado");
  Impl& d = *d_;
  d.largura = largura;
  d.altura = altura;
  d.canais = canais;
  d.largura_armazenada = largura_armazenada;
  d.altura_armazenada = altura_armazenada;
  d.limite = limite;
  const PlanoReducao p = planejar(largura, altura, largura_armazenada, altura_armazenada, limite);
  Caixa b{};
  if (Impl::em_linhas(p, largura, &b)) {
    d.ch = coeficientes(largura, b.x0, b.x1, p.fw);
    d.cv = coeficientes(altura, b.y0, b.y1, p.fh);
    d.y_primeira = d.cv->inicio[0];
    d.y_ultima = d.cv->inicio[p.fh - 1] + d.cv->quantos[p.fh - 1];
    d.vertical = p.fh != altura || b.y0 != 0 || b.y1 != p.fh;
    d.fh = p.fh;
    d.tmp = novo_plano(p.fw, d.y_ultima - d.y_primeira, canais);
    d.passo.emplace(largura, canais, *d.ch, d.tmp);
  } else {
    d.inteira = novo_plano(largura, altura, canais);
  }
}

ReducaoEmLinhas::~ReducaoEmLinhas() = default;

void ReducaoEmLinhas::linha(const uint8_t* px) {
  Impl& d = *d_;
  if (d.y >= d.altura) throw std::logic_error("linha além da altura da imagem");
  const int y = d.y++;
  if (d.passo) {
    if (y >= d.y_primeira && y < d.y_ultima) d.passo->linha(px);
  } else {
    std::memcpy(d.inteira.linha(y), px, static_cast<size_t>(d.largura) * d.canais);
  }
}

Plano8 ReducaoEmLinhas::resultado() {
  Impl& d = *d_;
  if (d.y != d.altura) throw std::logic_error("imagem incompleta");
  if (!d.passo) return reduzir_para_caber(std::move(d.inteira), d.largura_armazenada, d.altura_armazenada, d.limite);
  d.passo->terminar();
  d.passo.reset();
  if (!d.vertical) return std::move(d.tmp);
  Plano8 out = novo_plano(d.tmp.largura, d.fh, d.canais);
  passo_vertical(d.tmp, out, *d.cv, d.y_primeira);
  d.tmp = {};
  return out;
}

qint64 ReducaoEmLinhas::bytes_pico(int largura, int altura, int canais, int largura_armazenada,
                                   int altura_armazenada, int limite) {
  const qint64 inteira = qint64(largura) * altura * canais;
  const PlanoReducao p = planejar(largura, altura, largura_armazenada, altura_armazenada, limite);
  Caixa b{};
  if (!Impl::em_linhas(p, largura, &b)) {
    // The gathered picture, and while it is reduced the block average or LANCZOS copies (each
    // smaller than the picture).
    return p.reduz ? 2 * inteira : inteira;
  }
  // The strip laid on its side, the horizontal pass's rows (at most all of them) and the result.
  const qint64 faixa =
      qint64(largura) * (PassoHorizontal::FAIXA * canais + 8) + qint64(p.fw) * PassoHorizontal::FAIXA * canais;
  return faixa + qint64(p.fw) * altura * canais + qint64(p.fw) * p.fh * canais;
}

Plano8 girar_por_orientacao(const Plano8& in, int o) {
  if (o < 2 || o > 8 || in.vazio()) return in;
  const int w = in.largura, h = in.altura, C = in.canais;
  const bool troca = o >= 5;
  Plano8 out = novo_plano(troca ? h : w, troca ? w : h, C);
  const std::ptrdiff_t nw = out.largura;
  for (int y = 0; y < h; ++y) {
    // Source (x, y) goes to pixel d0 + x * passo of the result.
    std::ptrdiff_t d0 = 0, passo = 1;
    switch (o) {
      case 2: d0 = y * nw + (w - 1); passo = -1; break;
      case 3: d0 = (h - 1 - y) * nw + (w - 1); passo = -1; break;
      case 4: d0 = (h - 1 - y) * nw; break;
      case 5: d0 = y; passo = nw; break;
      case 6: d0 = h - 1 - y; passo = nw; break;
      case 7: d0 = std::ptrdiff_t(w - 1) * nw + (h - 1 - y); passo = -nw; break;
      case 8: d0 = std::ptrdiff_t(w - 1) * nw + y; passo = -nw; break;
    }
    const uint8_t* s = in.linha(y);
    uint8_t* d = out.px.data() + d0 * C;
    if (C == 1) {
      for (int x = 0; x < w; ++x, d += passo) *d = s[x];
    } else {
      for (int x = 0; x < w; ++x, s += C, d += passo * C) std::memcpy(d, s, static_cast<size_t>(C));
    }
  }
  return out;
}

namespace {
// Grey of pixels [i, n) one by one.
void cinza_padrao(const uint8_t* s, uint8_t* d, size_t i, size_t n) {
  for (s += 3 * i; i < n; ++i, s += 3)
    d[i] = static_cast<uint8_t>((s[0] * 19595u + s[1] * 38470u + s[2] * 7471u + 0x8000u) >> 16);
}

// The same sums, 8 pixels at a time: each 128-bit half takes 4 pixels, their R, G and B spread
// to 32-bit lanes by one byte shuffle each.
[[gnu::target("avx2")]] void cinza_avx2(const uint8_t* s, uint8_t* d, size_t n) {
  const __m256i mr = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                                      0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i mg = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,  //
                                      1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
  const __m256i mb = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                      2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i kr = _mm256_set1_epi32(19595), kg = _mm256_set1_epi32(38470), kb = _mm256_set1_epi32(7471);
  const __m256i meio = _mm256_set1_epi32(0x8000);
  size_t i = 0;
  // 16 bytes are read from pixel i + 4: two pixels past the eight, hence i + 10 <= n.
  for (; i + 10 <= n; i += 8) {
    const uint8_t* p = s + 3 * i;
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    __m256i y = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_shuffle_epi8(v, mr), kr),
                                 _mm256_mullo_epi32(_mm256_shuffle_epi8(v, mg), kg));
    y = _mm256_add_epi32(y, _mm256_mullo_epi32(_mm256_shuffle_epi8(v, mb), kb));
    y = _mm256_srli_epi32(_mm256_add_epi32(y, meio), 16);  // 0..255
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(w, w));
  }
  cinza_padrao(s, d, i, n);
}
}  // namespace

Plano8 para_cinza(const Plano8& in) {
  if (in.canais == 1) return in;
  if (in.canais != 3) throw std::invalid_argument("número de canais não suportado");
  Plano8 out = novo_plano(in.largura, in.altura, 1);
  const size_t n = static_cast<size_t>(in.largura) * in.altura;
  if (com_avx2) cinza_avx2(in.px.data(), out.px.data(), n);
  else cinza_padrao(in.px.data(), out.px.data(), 0, n);
  return out;
}

// Squeezes the grey picture to 32x32, ignoring its proportions, and keeps the 8x8 lowest
// frequencies of its DCT. Each bit says whether a coefficient lies above their median, with the
// first one (the overall brightness) in bit 63. Any change to the resampling, the grey weights or
// the bit order makes new hashes incomparable with earlier ones.
uint64_t hash_perceptual(const Plano8& in) {
  constexpr int N = 32, K = 8;
  const Plano8 p = redimensionar_lanczos(para_cinza(in), N, N);
  // cos table of the unnormalised DCT-II: 2 cos(pi k (2n + 1) / 2N)
  static const auto tabela = [] {
    std::array<std::array<double, N>, K> t{};
    for (int k = 0; k < K; ++k)
      for (int n = 0; n < N; ++n) t[k][n] = 2.0 * std::cos(M_PI * k * (2 * n + 1) / (2.0 * N));
    return t;
  }();
  // The 2-D transform is split into two 1-D ones, columns first. Only the K frequencies that are
  // kept get computed, and the missing normalisation does no harm because every bit compares
  // values of the same scale.
  double colunas[K][N];  // along axis 0 (down the columns)
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < N; ++j) {
      double s = 0;
      for (int i = 0; i < N; ++i) s += p.px[i * N + j] * tabela[k][i];
      colunas[k][j] = s;
    }
  std::array<double, K * K> d{};
  for (int k = 0; k < K; ++k)
    for (int l = 0; l < K; ++l) {
      double s = 0;
      for (int j = 0; j < N; ++j) s += colunas[k][j] * tabela[l][j];
      d[k * K + l] = s;
    }
  std::array<double, K * K> ordenado = d;
  std::sort(ordenado.begin(), ordenado.end());
  // With 64 values the median is the mean of the two middle ones. The strict comparison below
  // leaves at most 32 bits set; an all-black picture has all coefficients 0 and hashes to 0.
  const double mediana = (ordenado[31] + ordenado[32]) / 2.0;
  uint64_t h = 0;
  for (int i = 0; i < K * K; ++i)
    if (d[i] > mediana) h |= uint64_t(1) << (63 - i);
  return h;
}

// Number of differing bits, from 0 (equal hashes) to 64.
int distancia_hash(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

namespace {
[[gnu::target("avx2")]] inline __m256i carregar16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::target("avx2")]] inline int64_t somar_lanes(__m256i v) {
  alignas(32) int32_t t[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
  int64_t s = 0;
  for (int32_t x : t) s += x;
  return s;
}

// The interior of one row, 16 pixels at a time from x = 1, in 16-bit lanes (|v| <= 1020); the
// sums of v and v^2 go through pairwise multiply-adds into 32-bit lanes, emptied before they could
// overflow. Adds to soma and soma2; returns the first x left to the caller.
[[gnu::target("avx2")]] int laplaciano_linha_avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int w,
                                                   int64_t& soma, int64_t& soma2) {
  const __m256i um = _mm256_set1_epi16(1);
  int x = 1;
  while (x + 17 <= w) {  // c[x + 16] is the last byte read
    __m256i s1 = _mm256_setzero_si256(), s2 = _mm256_setzero_si256();
    // 2 squares of at most 1020^2 a lane per step: 512 steps stay below 2^31.
    for (int passos = 0; passos < 512 && x + 17 <= w; ++passos, x += 16) {
      const __m256i centro = carregar16(c + x);
      __m256i v = _mm256_add_epi16(_mm256_add_epi16(carregar16(a + x), carregar16(b + x)),
                                   _mm256_add_epi16(carregar16(c + x - 1), carregar16(c + x + 1)));
      v = _mm256_sub_epi16(v, _mm256_slli_epi16(centro, 2));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(v, um));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(v, v));
    }
    soma += somar_lanes(s1);
    soma2 += somar_lanes(s2);
  }
  return x;
}
}  // namespace

double variancia_laplaciano(const Plano8& g) {
  if (g.vazio() || g.canais != 1) throw std::invalid_argument("imagem cinza vazia");
  const int w = g.largura, h = g.altura;
  const size_t n = static_cast<size_t>(w) * h;
  // The sums of the values and of their squares are whole numbers: taken exactly (the interior of
  // each row in 32-bit runs short enough not to overflow, so the compiler vectorises them), the
  // variance is (n * sum of squares - sum^2) / n^2 with a single rounding.
  int64_t soma = 0, soma2 = 0;
  auto somar = [&](int v) {
    soma += v;
    soma2 += int64_t(v) * v;
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* c = g.linha(y);
    const uint8_t* a = g.linha(y > 0 ? y - 1 : 0);
    const uint8_t* b = g.linha(y + 1 < h ? y + 1 : h - 1);
    auto em = [&](int x) {
      const int esq = c[x > 0 ? x - 1 : 0], dir = c[x + 1 < w ? x + 1 : w - 1];
      return a[x] + b[x] + esq + dir - 4 * c[x];
    };
    somar(em(0));
    if (w == 1) continue;
    const int x_inicio = com_avx2 ? laplaciano_linha_avx2(a, b, c, w, soma, soma2) : 1;
    constexpr int TRECHO = 1024;  // |v| <= 1020: 1024 squares stay below 2^31
    for (int x0 = x_inicio; x0 < w - 1; x0 += TRECHO) {
      const int x1 = std::min(w - 1, x0 + TRECHO);
      int32_t s1 = 0, s2 = 0;
      for (int x = x0; x < x1; ++x) {
        const int32_t v = a[x] + b[x] + c[x - 1] + c[x + 1] - 4 * c[x];
        s1 += v;
        s2 += v * v;
      }
      soma += s1;
      soma2 += s2;
    }
    somar(em(w - 1));
  }
  const __int128 num = static_cast<__int128>(soma2) * static_cast<__int128>(n) - static_cast<__int128>(soma) * soma;
  return static_cast<double>(num) / (static_cast<double>(n) * static_cast<double>(n));
}

// Maps the variance to 0..100 on a log scale: 0 gives 0, 100 gives about 74, and 500 or more gives
// 100. Standard exceptions are logged and become 0.0, so an unmeasurable picture scores as blurred
// instead of stopping the caller.
double _calcular_nitidez_de_img(const Plano8& img) {
  try {
    Plano8 g = para_cinza(img);
    const int maior = std::max(g.largura, g.altura);
    // The variance depends on the picture's scale, so large pictures are first brought to 800 on
    // the longer side. A 5000x3 strip would get a height of 0 and ends as sharpness 0.0.
    if (maior > 800) {
      const double r = 800.0 / maior;
      const int nw = static_cast<int>(g.largura * r), nh = static_cast<int>(g.altura * r);
      if (nw <= 0 || nh <= 0) throw std::invalid_argument("imagem estreita demais para reduzir");
      g = redimensionar_lanczos(g, nw, nh);
    }
    const double v = variancia_laplaciano(g);
    return std::min(100.0, std::log(1.0 + v) / std::log(501.0) * 100.0);
  } catch (const std::exception& e) {
    utils::logger("core.modulo_duplicadas")->warn("Erro ao calcular nitidez da imagem: {}", e.what());
    return 0.0;
  }
}

double _calcular_score_qualidade(double resolucao, double nitidez, double peso_nitidez, double peso_resolucao) {
  // The log flattens differences between large pictures: 12 million scores about 92, and 50
  // million or more gives 100. With nitidez in 0..100 and non-negative weights that add up to 1,
  // the score stays in 0..100 too.
  const double r = std::min(100.0, std::log(1.0 + resolucao) / std::log(1.0 + 50'000'000.0) * 100.0);
  return peso_nitidez * nitidez + peso_resolucao * r;
}

}  // namespace modulo_duplicadas
