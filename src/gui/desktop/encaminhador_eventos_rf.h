// Hands the face tab the input on a screen's list and thumbnail grid while the face page is
// current: Space and double clicks on the list, the Ctrl wheel, double clicks and hovering on the
// grid, the grid's selection changes and the list's header clicks; the grid's context menu (the
// person names of a picture) on every page. The screen
// owns it and its widgets; the tab watches none of them, so it can go before or after them.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class AbaFacialBase;
class QAbstractItemView;
class QListWidget;
class QTreeView;

class EncaminhadorEventosRF : public QObject {
  Q_OBJECT
 public:
  // pagina: whether the face page is current. Connect after the screen's own handlers, so the
  // header click and the grid's selection reach the tab after them.
  EncaminhadorEventosRF(QTreeView* lista, QListWidget* grade, std::function<bool()> pagina, QObject* parent);
  void definir_aba(AbaFacialBase* aba) { aba_ = aba; }

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  // The tab, when one is set, its page is current and the widgets still exist.
  AbaFacialBase* aba_ativa() const;
  QPointer<AbaFacialBase> aba_;
  QPointer<QTreeView> lista_;
  QPointer<QListWidget> grade_;
  std::function<bool()> pagina_;
};
