// Sorting of list rows by the typed keys their owners store per column.
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "gui/theme_constants.h"

using theme_constants::SortableTreeWidgetItem;

namespace {

// Rows of a two-column tree: the display text of column 0 and, when given, the key of column 1.
struct Linha {
  QString texto;
  QVariant chave;
};

template <class Item>
QStringList ordenar(const QList<Linha>& linhas, int coluna, Qt::SortOrder ordem = Qt::AscendingOrder) {
  QTreeWidget arvore;
  arvore.setColumnCount(2);
  for (const Linha& l : linhas) {
    auto* item = new Item(&arvore);
    item->setText(0, l.texto);
    item->setText(1, l.texto);
    if (l.chave.isValid()) item->setData(coluna, Item::SORT_ROLE, l.chave);
  }
  arvore.setSortingEnabled(true);
  arvore.sortItems(coluna, ordem);
  QStringList ordem_final;
  for (int i = 0; i < arvore.topLevelItemCount(); ++i) ordem_final << arvore.topLevelItem(i)->text(0);
  return ordem_final;
}

}  // namespace

TEST(SortableTreeWidgetItem, ordena_pela_chave_tipada_da_coluna) {
  const struct {
    const char* nome;
    QList<Linha> linhas;
    QStringList esperado;
  } casos[] = {
      // Text order would put "10 B" before "9 B".
      {"tamanho em bytes", {{"10 B", qint64(10)}, {"9 B", qint64(9)}, {"0 B", qint64(0)}}, {"0 B", "9 B", "10 B"}},
      {"nome pela chave minuscula", {{"B.jpg", "b.jpg"}, {"a.jpg", "a.jpg"}, {"C.jpg", "c.jpg"}},
       {"a.jpg", "B.jpg", "C.jpg"}},
      {"data como numero real",
       {{"ontem", 1.7e9 - 86400.5}, {"hoje", 1.7e9}, {"1970", 0.25}}, {"1970", "ontem", "hoje"}},
      // Without a key the row falls back to display text against every other row.
      {"linhas sem chave", {{"10", 10}, {"9", 9}, {"zz", QVariant()}, {"0", QVariant()}}, {"0", "9", "10", "zz"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ordenar<SortableTreeWidgetItem>(c.linhas, 1), c.esperado);
  }
}

TEST(SortableTreeWidgetItem, ordem_decrescente_inverte) {
  EXPECT_EQ(ordenar<SortableTreeWidgetItem>({{"9", 9}, {"10", 10}, {"100", 100}}, 1, Qt::DescendingOrder),
            QStringList({"100", "10", "9"}));
}

TEST(SortableTreeWidgetItem, cada_variante_le_apenas_o_proprio_papel) {
  using ItemImportacao = theme_constants::SortableTreeWidgetItemImportar;
  static_assert(SortableTreeWidgetItem::SORT_ROLE == Qt::UserRole + 1);
  static_assert(ItemImportacao::SORT_ROLE == Qt::UserRole + 10);

  // Keys in the other variant's role are not seen: the rows then sort by text.
  QTreeWidget arvore;
  for (auto [texto, chave] : {std::pair{"b", 1}, std::pair{"a", 2}}) {
    auto* item = new ItemImportacao(&arvore);
    item->setText(0, QString::fromLatin1(texto));
    item->setData(0, SortableTreeWidgetItem::SORT_ROLE, chave);
  }
  arvore.sortItems(0, Qt::AscendingOrder);
  EXPECT_EQ(arvore.topLevelItem(0)->text(0), "a");

  EXPECT_EQ(ordenar<ItemImportacao>({{"b", 1}, {"a", 2}}, 1), QStringList({"b", "a"}));
}

TEST(SortableTreeWidgetItem, fora_de_arvore_compara_a_coluna_zero) {
  SortableTreeWidgetItem a, b;
  a.setData(0, SortableTreeWidgetItem::SORT_ROLE, 5);
  b.setData(0, SortableTreeWidgetItem::SORT_ROLE, 7);
  a.setData(1, SortableTreeWidgetItem::SORT_ROLE, 9);
  b.setData(1, SortableTreeWidgetItem::SORT_ROLE, 1);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
}
