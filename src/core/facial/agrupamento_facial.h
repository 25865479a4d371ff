// Grouping of face vectors: DBSCAN with one sample per core point is exactly the connected
// components of "distance <= eps", found here with a union-find shared by threads. Memory stays
// O(n) (no n x n matrix) and the partition does not depend on the number of threads.
#pragma once

#include <vector>

namespace agrupamento_facial {

// Component label of each of n rows (d floats each, row-major): the smallest row index of its
// component. Rows a and b are linked when |a|^2 + |b|^2 - 2 a.b <= eps^2 with their real norms,
// so a zero row never links a unit row. n_threads <= 0 takes the machine's count.
std::vector<int> componentes(const std::vector<float>& dados, int n, int d, double eps, int n_threads = 0);

}  // namespace agrupamento_facial
