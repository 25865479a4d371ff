// Grouping: the union-find components against a brute-force search on 1 and 8 threads, the level
// table, and the order and repeated-face rules of the groups.
#include "core/facial/agrupamento_facial.h"
#include "core/facial/analise_facial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>

namespace {

// Components by breadth-first search over every pair, distances in double.
std::vector<int> forca_bruta(const std::vector<float>& x, int n, int d, double eps) {
  std::vector<int> rotulo(n, -1);
  auto dist2 = [&](int a, int b) {
    double na = 0, nb = 0, dot = 0;
    for (int k = 0; k < d; ++k) {
      na += double(x[a * d + k]) * x[a * d + k];
      nb += double(x[b * d + k]) * x[b * d + k];
      dot += double(x[a * d + k]) * x[b * d + k];
    }
    return na + nb - 2 * dot;
  };
  for (int i = 0; i < n; ++i) {
    if (rotulo[i] >= 0) continue;
    rotulo[i] = i;
    std::queue<int> fila;
    fila.push(i);
    while (!fila.empty()) {
      const int a = fila.front();
      fila.pop();
      for (int b = 0; b < n; ++b)
        if (rotulo[b] < 0 && dist2(a, b) <= eps * eps) {
          rotulo[b] = i;
          fila.push(b);
        }
    }
  }
  return rotulo;
}

void unitario(float* v, int d) {
  double s = 0;
  for (int k = 0; k < d; ++k) s += double(v[k]) * v[k];
  for (int k = 0; k < d; ++k) v[k] = static_cast<float>(v[k] / std::sqrt(s));
}

// Clusters around random centres, a chain whose ends are far apart, exact duplicates and zero rows.
std::vector<float> conjunto(int d, int* n_out, unsigned semente) {
  std::mt19937 rng(semente);
  std::normal_distribution<float> normal;
  std::vector<float> x;
  auto push = [&](const std::vector<float>& v) { x.insert(x.end(), v.begin(), v.end()); };
  for (int c = 0; c < 30; ++c) {
    std::vector<float> centro(d);
    for (auto& v : centro) v = normal(rng);
    unitario(centro.data(), d);
    const int membros = 1 + c % 9;
    for (int m = 0; m < membros; ++m) {
      std::vector<float> v(centro);
      for (auto& e : v) e += 0.04f * normal(rng) * (1 + m % 3);
      unitario(v.data(), d);
      push(v);
    }
  }
  // A chain on a great circle: steps of 0.4 rad link (chord 0.397 < 0.45), the ends are far.
  for (int s = 0; s < 8; ++s) {
    std::vector<float> v(d, 0.0f);
    v[0] = std::cos(0.4f * s);
    v[1] = std::sin(0.4f * s);
    push(v);
  }
  const int n_antes = static_cast<int>(x.size()) / d;
  for (int r = 0; r < 5; ++r) push(std::vector<float>(x.begin() + r * 7 * d, x.begin() + (r * 7 + 1) * d));
  push(std::vector<float>(d, 0.0f));
  push(std::vector<float>(d, 0.0f));
  *n_out = n_antes + 7;
  // Shuffle rows so components are not contiguous.
  std::vector<int> ordem(*n_out);
  for (int i = 0; i < *n_out; ++i) ordem[i] = i;
  std::shuffle(ordem.begin(), ordem.end(), rng);
  std::vector<float> y(x.size());
  for (int i = 0; i < *n_out; ++i) std::copy(x.begin() + ordem[i] * d, x.begin() + (ordem[i] + 1) * d, y.begin() + i * d);
  return y;
}

TEST(agrupamento_facial, igual_a_forca_bruta_em_1_e_8_threads) {
  for (int d : {4, 128, 131}) {
    for (double eps : {0.2, 0.45, 0.9}) {
      SCOPED_TRACE(::testing::Message() << "d=" << d << " eps=" << eps);
      int n = 0;
      const auto x = conjunto(d, &n, 7u + d);
      const auto esperado = forca_bruta(x, n, d, eps);
      for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(agrupamento_facial::componentes(x, n, d, eps, threads), esperado);
      }
    }
  }
}

TEST(agrupamento_facial, corrente_junta_pontas_e_zero_nao_liga_unitario) {
  // A-B and B-C within eps, A-C not: one group. Two zero rows link each other, never a unit row.
  const std::vector<float> x = {1, 0, 0.8f, 0.6f, 0.28f, 0.96f, 0, 0, 0, 0};
  EXPECT_EQ(agrupamento_facial::componentes(x, 5, 2, 0.7, 1), (std::vector<int>{0, 0, 0, 3, 3}));
  EXPECT_EQ(agrupamento_facial::componentes(x, 5, 2, 0.7, 8), (std::vector<int>{0, 0, 0, 3, 3}));
}

TEST(agrupamento_facial, nivel_para_distancia) {
  const struct {
    double nivel, eps_cos;
  } casos[] = {{1, 0.2}, {5, 0.258947}, {10, 0.332632}, {15, 0.406316}, {20, 0.48},
               {25, 0.48}, {0, 0.2}, {-3, 0.2}, {10.9, 0.332632}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nivel);
    EXPECT_NEAR(modulo_facial::_mapear_hash_level_para_eps(c.nivel), c.eps_cos, 1e-6);
    EXPECT_NEAR(std::sqrt(2 * modulo_facial::_mapear_hash_level_para_eps(c.nivel)),
                std::sqrt(2 * c.eps_cos), 1e-6);
  }
}

TEST(agrupamento_facial, grupos_maiores_primeiro_e_rostos_repetidos_uma_vez) {
  using modulo_facial::RegistroRosto;
  auto rosto = [](const char* c, int x) {
    RegistroRosto r;
    r.caminho = QString::fromLatin1(c);
    r.bbox = {x, 0, x + 10, 10};
    r.score = 0.9f;
    return r;
  };
  // Faces 0 and 3 alone (equal size: the lower index first), 1-2-4 one person, 5 a copy of 1
  // in another group (same path and box, different vector).
  const std::vector<RegistroRosto> rostos = {rosto("/a", 0), rosto("/b", 0), rosto("/c", 0),
                                             rosto("/d", 0), rosto("/a", 50), rosto("/b", 0)};
  const std::vector<float> v = {1, 0, 0, 0,  0, 1, 0, 0,  0, 1, 0, 0,
                                0, 0, 1, 0,  0, 1, 0, 0,  0, 0, 0, 1};
  modulo_facial::ResultadoAnaliseFacial r;
  modulo_facial::_agrupar(r, rostos, v, 4, 10);
  ASSERT_EQ(r.grupos.size(), 3u);  // the copy's own group is left empty and dropped
  EXPECT_EQ(r.grupos[0].rostos.size(), 3u);
  EXPECT_EQ(r.grupos[0].arquivos, (QStringList{"/a", "/b", "/c"}));
  EXPECT_EQ(r.grupos[0].rostos[0].caminho, "/b");  // gathering order inside the group
  EXPECT_EQ(r.grupos[1].rostos[0].caminho, "/a");
  EXPECT_EQ(r.grupos[2].rostos[0].caminho, "/d");
  EXPECT_EQ(r.contadores.grupos_encontrados, 3);
  EXPECT_EQ(r.mapa_arquivos.at("/b").size(), 1u);
  EXPECT_EQ(r.mapa_arquivos.at("/a").size(), 2u);
}

}  // namespace
