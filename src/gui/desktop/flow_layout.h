// A layout that places its items left to right and wraps them into further lines (the tag tab's
// chips, the face tab's button rows). Height-for-width, so a list grows by whole lines as the tab
// narrows.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QWidget>

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int espacamento = 5);
  ~FlowLayout() override;

  // Each line centred in the width and each item on its line's height, hidden widgets left out
  // (default: lines from the left, items at their line's top).
  void definir_centralizado(bool centralizado);
  // Each line's items share its whole width (a row of buttons that wraps when narrow).
  void definir_repartir_largura(bool repartir);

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
  bool repartir_ = false;
};

// A row widget over a FlowLayout that does not announce height-for-width to the layouts above it:
// its minimum height is the one its current width needs. A page that sizes its content by
// height-for-width (a scroll area) then keeps sizing it by minimum sizes, so a wrapping row does
// not make the whole screen taller than the window.
class WidgetFluxo : public QWidget {
 public:
  explicit WidgetFluxo(int espacamento = 5, QWidget* parent = nullptr);
  FlowLayout* fluxo() const { return fluxo_; }

  bool hasHeightForWidth() const override { return false; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* evento) override;

 private:
  FlowLayout* fluxo_;
  int altura_ = -1;  // the height the current width needs, as last announced
};
