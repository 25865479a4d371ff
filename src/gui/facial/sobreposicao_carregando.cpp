/*
 * A child widget laid over its host and kept out of the host's layout, so it has to size itself:
 * once when shown, then through an event filter on the host's resizes. It starts hidden, and its
 * texts go to one centred label.
 */
#include "gui/facial/sobreposicao_carregando.h"

#include "gui/theme_constants.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SobreposicaoCarregando::SobreposicaoCarregando(QWidget* hospede) : QWidget(hospede) {
  setAttribute(Qt::WA_NoSystemBackground);
  auto* v = new QVBoxLayout(this);
  v->setAlignment(Qt::AlignCenter);
  rotulo_ = new QLabel;
  rotulo_->setAlignment(Qt::AlignCenter);
  rotulo_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                        " padding: 14px 24px; font-size: 11pt; font-weight: bold; }")
                             .arg(theme_constants::COLOR_DIALOG_BG, theme_constants::COLOR_TEXT_MAIN,
                                  theme_constants::COLOR_BORDER_DARK) +
                         theme_constants::estilo_tooltip_widget());
  v->addWidget(rotulo_);
  hide();
  if (hospede) hospede->installEventFilter(this);
}

void SobreposicaoCarregando::mostrar(const QString& texto) {
  rotulo_->setText(texto);
  // Resizes are ignored while the layer is hidden, so the host's current size is taken here,
  // before showing.
  if (parentWidget()) setGeometry(parentWidget()->rect());
  show();
  raise();
  repaint();
}

void SobreposicaoCarregando::ocultar() { hide(); }

QString SobreposicaoCarregando::texto() const { return rotulo_->text(); }

bool SobreposicaoCarregando::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == parentWidget() && evento->type() == QEvent::Resize && isVisible()) setGeometry(parentWidget()->rect());
  // The event is only watched, never consumed, so the host still handles its own resize.
  return QWidget::eventFilter(objeto, evento);
}

void SobreposicaoCarregando::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // White at alpha 150 of 255, about 59% opaque, so the host stays visible underneath.
  p.fillRect(rect(), QColor(255, 255, 255, 150));
}
