// Selection ranges, the band around the viewport and the budget's choice of pictures to drop.
#include "gui/desktop/miniaturas_regras.h"

#include <gtest/gtest.h>

using namespace miniaturas_regras;

TEST(miniaturas_regras, intervalos_mesclados) {
  struct Caso {
    std::vector<bool> marcados;
    std::vector<std::pair<int, int>> esperado;
  };
  // Both ends of a pair are included: marks at 2 and 3 give {2, 3}, and a lone mark at 6 gives {6,
  // 6}.
  const Caso casos[] = {
      {{}, {}},
      {{false, false}, {}},
      {{true}, {{0, 0}}},
      {{true, true, true}, {{0, 2}}},
      {{true, false, true, true, false, false, true}, {{0, 0}, {2, 3}, {6, 6}}},
      {{false, true, true}, {{1, 2}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.marcados));
    EXPECT_EQ(intervalos(c.marcados), c.esperado);
  }
}

TEST(miniaturas_regras, banda_e_ordem_dos_pedidos) {
  EXPECT_TRUE(ampliar({}, 100, 2).vazia());
  // The range holds ten items, so two lengths on each side would run from -10 to 39, and the start
  // is held at 0.
  const Faixa b = ampliar({10, 19}, 100, 2);
  EXPECT_EQ(b.inicio, 0);
  EXPECT_EQ(b.fim, 39);
  // One length each way gives 80 to 109, cut to the last index, 99.
  const Faixa fim = ampliar({90, 99}, 100, 1);
  EXPECT_EQ(fim.inicio, 80);
  EXPECT_EQ(fim.fim, 99);

  // The viewport first, then outwards, alternating below and above.
  EXPECT_EQ(ordem_pedidos({3, 4}, {1, 7}), (std::vector<int>{3, 4, 5, 2, 6, 1, 7}));
  // With nothing in view, the band is asked for in ascending order.
  EXPECT_EQ(ordem_pedidos({}, {0, 2}), (std::vector<int>{0, 1, 2}));
}

TEST(miniaturas_regras, despejo_tira_os_mais_longe_e_nunca_a_banda) {
  const std::vector<qint64> bytes(20, 10);
  const Faixa banda{8, 11};
  const std::vector<int> todos = {0, 1, 8, 9, 10, 11, 18, 19};
  EXPECT_TRUE(escolher_despejos(todos, bytes, banda, 80, 80).empty()) << "within budget";
  // Going from 80 to 60 takes two pictures of 10 bytes. Rows 0 and 19 both lie 8 away from the
  // band, against 7 for rows 1 and 18.
  EXPECT_EQ(escolher_despejos(todos, bytes, banda, 80, 60), (std::vector<int>{0, 19}))
      << "the farthest on either side first";
  const auto tudo_fora = escolher_despejos(todos, bytes, banda, 80, 0);
  // Rows 0, 1, 18 and 19 go, leaving the band's 40 bytes.
  EXPECT_EQ(tudo_fora.size(), 4u) << "the band stays even over budget";
  for (int i : tudo_fora) EXPECT_FALSE(banda.contem(i));
}
