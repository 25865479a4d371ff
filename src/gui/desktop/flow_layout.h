// A layout that places its items left to right and wraps them into further lines (the tag tab's
// chips, the face tab's button rows). Height-for-width, so a list grows by whole lines as the tab
// narrows.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int espacamento = 5);
  ~FlowLayout() override;

  // Each line centred in the width and each item on its line's height, hidden widgets left out
  // (default: lines from the left, items at their line's top).
  void definir_centralizado(bool centralizado);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int indice) const override;    // null outside the range
  QLayoutItem* takeAt(int indice) override;          // removed; null outside the range
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int largura) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  // Places the items in rect (or only measures, with apenas_medir); the height needed.
  int _fazer_layout(const QRect& rect, bool apenas_medir) const;

  QList<QLayoutItem*> itens_;
  int espacamento_;
  bool centralizado_ = false;
};
