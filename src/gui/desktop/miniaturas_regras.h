// Widget-free rules of the thumbnails grid: selection ranges, the band of items kept as pictures
// and which pictures leave when the memory budget is exceeded. Tested without widgets.
#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

namespace miniaturas_regras {

// Pictures kept as pixmaps: 50,000 icons at 240 px would be ~11 GB.
inline constexpr qint64 ORCAMENTO_BYTES_PADRAO = qint64{256} << 20;

// Consecutive marked positions as [first, last] ranges, in order: the one selection a view gets
// (one select() of merged ranges instead of one per item).
std::vector<std::pair<int, int>> intervalos(const std::vector<bool>& marcados);

// A range of grid indices, both ends included; empty when fim < inicio.
struct Faixa {
  int inicio = 0;
  int fim = -1;
  bool vazia() const { return fim < inicio; }
  bool contem(int i) const { return i >= inicio && i <= fim; }
  // Distance of i to the range (0 inside).
  int distancia(int i) const { return i < inicio ? inicio - i : (i > fim ? i - fim : 0); }
};

// The visible range widened by `telas` times its own length on each side, within [0, total).
Faixa ampliar(Faixa visivel, int total, int telas);

// Order in which the band's missing pictures are asked for: the visible ones first, then outwards
// (below and above alternately).
std::vector<int> ordem_pedidos(Faixa visivel, Faixa banda);

// Indices whose pictures leave so that the total fits the budget: those outside the band, the
// farthest first. Pictures inside the band are never chosen (the view must show them).
// com_icone: indices holding a picture; bytes: by index.
std::vector<int> escolher_despejos(const std::vector<int>& com_icone, const std::vector<qint64>& bytes, Faixa banda,
                                   qint64 total, qint64 orcamento);

}  // namespace miniaturas_regras
