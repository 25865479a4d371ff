/*
 * Builds the logo block and handles presses on it. The image is read from the assets folder,
 * limited in width, and replaced by a text label when it is missing or unreadable, so the block is
 * usable either way. The donation address is looked up in the component registry at each press,
 * not when the widget is built.
 */
#include "gui/widget_logo.h"

#include "core/modulo_web.h"
#include "gui/imagem_reduzida.h"
#include "gui/registro_componentes.h"
#include "gui/theme_constants.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

using namespace theme_constants;

namespace {

auto log() {
  static auto l = utils::logger("gui.widget_logo");
  return l;
}

}  // namespace

void LabelLogoClicavel::mousePressEvent(QMouseEvent* evento) {
  const auto& url_doacao = registro_componentes::atuais().online.url_doacao;
  if (url_doacao) {
    modulo_web::abrir_url_externa(QUrl(url_doacao()));
  } else {
    log()->debug("Página de doação indisponível nesta versão.");
  }
  QLabel::mousePressEvent(evento);
}

namespace widget_logo {

// Returned without a parent: the caller takes ownership, which the side menu does by adding it to
// its layout.
QWidget* criar_widget_logo(const QString& app_root) {
  auto* widget = new QWidget;
  widget->setAttribute(Qt::WA_StyledBackground);
  widget->setStyleSheet(estilo_menu_lateral());
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(5);

  auto* label = new LabelLogoClicavel(widget);
  label->setAlignment(Qt::AlignCenter);
  const QString caminho = app_root + QStringLiteral("/assets/LOGO.png");
  QImage img;
  // A missing file and an unreadable one both leave img null and so end in the text label below;
  // they differ in the log, as a warning and an error.
  if (!QFileInfo::exists(caminho)) {
    log()->warn("Logo não encontrado: " + caminho.toStdString());
  } else {
    QString erro;
    img = imagem_reduzida::ler_com_largura_maxima(caminho, LARGURA_MAXIMA_LOGO, &erro);
    if (img.isNull()) log()->error("Erro ao carregar logo " + caminho.toStdString() + ": " + erro.toStdString());
  }
  if (!img.isNull()) {
    label->setPixmap(QPixmap::fromImage(img));
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; }") + estilo_tooltip_widget());
  } else {
    label->setText(QStringLiteral("QUELTO"));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 16pt; font-weight: bold; background: transparent; }") +
        estilo_tooltip_widget());
  }
  label->setCursor(Qt::PointingHandCursor);
  label->setToolTip(t("apoie.titulo"));
  layout->addWidget(label);
  return widget;
}

}  // namespace widget_logo
