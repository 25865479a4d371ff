// The logo at the foot of the side column; a press on it opens the donation page.
#pragma once

#include <QLabel>
#include <QString>

class QWidget;

// A label that opens the donation page in the browser when pressed.
class LabelLogoClicavel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 protected:
  void mousePressEvent(QMouseEvent* evento) override;
};

namespace widget_logo {

inline constexpr int LARGURA_MAXIMA_LOGO = 200;

// The logo widget from "LOGO.png" in app_root's assets, or the text "QUELTO" without it.
QWidget* criar_widget_logo(const QString& app_root);

}  // namespace widget_logo
