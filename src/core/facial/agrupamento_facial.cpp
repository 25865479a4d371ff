/*
 * Groups rows of floats into connected sets, two rows being linked when their squared distance is
 * at most eps squared. componentes works out the squared norms once, then its threads draw blocks
 * of rows from an atomic counter and processar_bloco compares each block with the rows after it.
 * The threads share one UniaoBusca forest and change it without a lock. Labels are read only after
 * the helper threads are joined, when no link can still be added.
 */
#include "core/facial/agrupamento_facial.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace agrupamento_facial {
namespace {

// Lock-free union-find: a root is always the smallest index of its set (the larger root is hung
// under the smaller one), so the final labels come out the same whatever order the links took.
class UniaoBusca {
 public:
  explicit UniaoBusca(int n) : pai_(new std::atomic<int>[n]) {
    for (int i = 0; i < n; ++i) pai_[i].store(i, std::memory_order_relaxed);
  }

  // Parents never have a larger index than their child, so the climb always ends. A failed
  // exchange is harmless: x moves to the grandparent either way.
  int achar(int x) const {
    while (true) {
      int p = pai_[x].load(std::memory_order_relaxed);
      if (p == x) return x;
      const int avo = pai_[p].load(std::memory_order_relaxed);
      if (avo != p) pai_[x].compare_exchange_weak(p, avo, std::memory_order_relaxed);  // path halving
      x = avo;
    }
  }

  void unir(int a, int b) {
    while (true) {
      a = achar(a);
      b = achar(b);
      if (a == b) return;
      if (a > b) std::swap(a, b);
      int esperado = b;
      // Succeeds only while b is still a root. If another thread hung it elsewhere first, the loop
      // finds both roots again, so neither link is lost.
      if (pai_[b].compare_exchange_strong(esperado, a, std::memory_order_acq_rel)) return;
    }
  }

 private:
  std::unique_ptr<std::atomic<int>[]> pai_;
};

typedef float v8sf __attribute__((vector_size(32)));

// One block of rows [i0, i1) against every later row. Compiled for AVX2 where the processor has it.
__attribute__((target_clones("avx2", "default"))) void processar_bloco(const float* dados, const float* normas, int n,
                                                                       int d, float eps2, int i0, int i1,
                                                                       UniaoBusca& uf) {
  const int d8 = d / 8 * 8;
  for (int j = i0 + 1; j < n; ++j) {
    const float* b = dados + static_cast<size_t>(j) * d;
    // Takes each pair once, as i < j. For block 32 to 63, row 40 meets rows 32 to 39 and row 100
    // meets all 32.
    const int fim = std::min(i1, j);
    for (int i = i0; i < fim; ++i) {
      if (uf.achar(i) == uf.achar(j)) continue;  // already one set: the pair adds nothing
      const float* a = dados + static_cast<size_t>(i) * d;
      v8sf acc = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int k = 0; k < d8; k += 8) {
        v8sf va, vb;
        // Rows need not start on a 32-byte boundary, so the lanes are copied in.
        std::memcpy(&va, a + k, sizeof va);
        std::memcpy(&vb, b + k, sizeof vb);
        acc += va * vb;
      }
      float dot = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
      for (int k = d8; k < d; ++k) dot += a[k] * b[k];
      if (normas[i] + normas[j] - 2.0f * dot <= eps2) uf.unir(i, j);
    }
  }
}

}  // namespace

std::vector<int> componentes(const std::vector<float>& dados, int n, int d, double eps, int n_threads) {
  std::vector<int> rotulos(static_cast<size_t>(std::max(0, n)));
  if (n <= 0) return rotulos;
  std::vector<float> normas(n);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    const float* a = dados.data() + static_cast<size_t>(i) * d;
    for (int k = 0; k < d; ++k) s += static_cast<double>(a[k]) * a[k];
    normas[i] = static_cast<float>(s);
  }
  UniaoBusca uf(n);
  const float eps2 = static_cast<float>(eps * eps);
  constexpr int BLOCO = 32;
  // Rounds up: 70 rows make 3 blocks, the last holding rows 64 to 69.
  const int n_blocos = (n + BLOCO - 1) / BLOCO;
  std::atomic<int> proximo{0};
  auto trabalhar = [&] {
    while (true) {
      const int b = proximo.fetch_add(1);
      if (b >= n_blocos) return;
      processar_bloco(dados.data(), normas.data(), n, d, eps2, b * BLOCO, std::min(n, (b + 1) * BLOCO), uf);
    }
  };
  int threads = n_threads > 0 ? n_threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, n_blocos);
  std::vector<std::thread> grupo;
  // Starts at 1 because the calling thread works too.
  for (int t = 1; t < threads; ++t) grupo.emplace_back(trabalhar);
  trabalhar();
  for (auto& t : grupo) t.join();
  for (int i = 0; i < n; ++i) rotulos[i] = uf.achar(i);
  return rotulos;
}

}  // namespace agrupamento_facial
