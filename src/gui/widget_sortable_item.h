// List row that sorts each column by a typed key its owner stores in a data role, so that sizes
// sort as numbers and times as timestamps instead of by their display text.
#pragma once

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>

namespace theme_constants {

// Papel is the data role holding the per-column keys. A row of the tree's sort column (column 0
// when the row is in no tree) is compared by key when both rows hold one; otherwise by Qt's own
// order of the display texts. Keys of different, incomparable types count as equal.
template <int Papel>
class ItemOrdenavelPorPapel : public QTreeWidgetItem {
 public:
  static constexpr int SORT_ROLE = Papel;

  using QTreeWidgetItem::QTreeWidgetItem;

  bool operator<(const QTreeWidgetItem& outro) const override {
    const QTreeWidget* arvore = treeWidget();
    const int coluna = arvore ? arvore->sortColumn() : 0;
    const QVariant chave = data(coluna, SORT_ROLE);
    const QVariant chave_outro = outro.data(coluna, SORT_ROLE);
    if (chave.isValid() && chave_outro.isValid())
      return QVariant::compare(chave, chave_outro) == QPartialOrdering::Less;
    return QTreeWidgetItem::operator<(outro);
  }
};

// The workspace file list and the face tab keep their keys in UserRole + 1.
using SortableTreeWidgetItem = ItemOrdenavelPorPapel<Qt::UserRole + 1>;
// The import screen's file table keeps them in UserRole + 10.
using SortableTreeWidgetItemImportar = ItemOrdenavelPorPapel<Qt::UserRole + 10>;

}  // namespace theme_constants
