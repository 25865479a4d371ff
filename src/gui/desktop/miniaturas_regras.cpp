/*
 * Index arithmetic for a grid of pictures, with no state kept between calls. ampliar widens the
 * visible range into a band, ordem_pedidos lists that band in loading order, and escolher_despejos
 * picks what may go from outside it. intervalos merges marked positions into ranges.
 */
#include "gui/desktop/miniaturas_regras.h"

#include <algorithm>

namespace miniaturas_regras {

// Marks 1, 1, 0, 1 give (0, 1) and (3, 3).
std::vector<std::pair<int, int>> intervalos(const std::vector<bool>& marcados) {
  std::vector<std::pair<int, int>> r;
  const int n = static_cast<int>(marcados.size());
  for (int i = 0; i < n; ++i) {
    if (!marcados[static_cast<size_t>(i)]) continue;
    int j = i;
    while (j + 1 < n && marcados[static_cast<size_t>(j + 1)]) ++j;
    r.emplace_back(i, j);
    i = j;
  }
  return r;
}

Faixa ampliar(Faixa visivel, int total, int telas) {
  if (total <= 0) return {};
  if (visivel.vazia()) return {};
  // Visible 10 to 19 with telas 2 gives a margin of 20, so 0 to 39 when total allows it.
  const int margem = (visivel.fim - visivel.inicio + 1) * std::max(0, telas);
  return {std::max(0, visivel.inicio - margem), std::min(total - 1, visivel.fim + margem)};
}

std::vector<int> ordem_pedidos(Faixa visivel, Faixa banda) {
  std::vector<int> r;
  if (banda.vazia()) return r;
  // An empty range ending just before the band sends the whole walk downwards from the band's
  // first index.
  if (visivel.vazia()) visivel = {banda.inicio, banda.inicio - 1};
  r.reserve(static_cast<size_t>(banda.fim - banda.inicio + 1));
  for (int i = std::max(visivel.inicio, banda.inicio); i <= std::min(visivel.fim, banda.fim); ++i) r.push_back(i);
  int abaixo = std::max(visivel.fim + 1, banda.inicio);
  int acima = std::min(visivel.inicio - 1, banda.fim);
  while (abaixo <= banda.fim || acima >= banda.inicio) {
    if (abaixo <= banda.fim) r.push_back(abaixo++);
    if (acima >= banda.inicio) r.push_back(acima--);
  }
  return r;
}

std::vector<int> escolher_despejos(const std::vector<int>& com_icone, const std::vector<qint64>& bytes, Faixa banda,
                                   qint64 total, qint64 orcamento) {
  std::vector<int> r;
  if (total <= orcamento) return r;
  std::vector<int> fora;
  for (int i : com_icone)
    if (!banda.contem(i)) fora.push_back(i);
  std::sort(fora.begin(), fora.end(), [&](int a, int b) { return banda.distancia(a) > banda.distancia(b); });
  for (int i : fora) {
    if (total <= orcamento) break;
    // An index without an entry counts as 0 bytes: it is chosen, yet takes nothing off total.
    const qint64 b = i >= 0 && static_cast<size_t>(i) < bytes.size() ? bytes[static_cast<size_t>(i)] : 0;
    total -= b;
    r.push_back(i);
  }
  return r;
}

}  // namespace miniaturas_regras
