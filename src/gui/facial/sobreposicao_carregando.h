// A translucent layer over a widget with a short message, shown while the face tab waits for
// background work (names being read, groups being changed). It follows its host's size and takes
// the mouse, so nothing under it is clicked meanwhile.
#pragma once

#include <QWidget>

class QLabel;

class SobreposicaoCarregando : public QWidget {
  Q_OBJECT
 public:
  explicit SobreposicaoCarregando(QWidget* hospede);

  // Shows the layer with the text on top of the host; repaints at once, so the text shows even
  // when the caller then blocks the event loop for a moment.
  void mostrar(const QString& texto);
  void ocultar();
  QString texto() const;

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  void paintEvent(QPaintEvent* evento) override;

 private:
  QLabel* rotulo_ = nullptr;
};
