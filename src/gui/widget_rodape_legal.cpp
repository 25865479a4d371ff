/*
 * Builds a rich-text label with two links to pages under QUELTO_API_BASE and hands each click to
 * modulo_web::abrir_url_externa.
 */
#include "gui/widget_rodape_legal.h"

#include "core/modulo_web.h"
#include "gui/theme_constants.h"
#include "utils/i18n.h"

#include <QLabel>
#include <QUrl>

using namespace theme_constants;

namespace widget_rodape_legal {

// The literals are joined at compile time, so QUELTO_API_BASE must be a macro for a string
// literal.
QString URL_TERMOS() { return QStringLiteral(QUELTO_API_BASE "/termos.html"); }
QString URL_PRIVACIDADE() { return QStringLiteral(QUELTO_API_BASE "/privacidade.html"); }

QLabel* criar_rodape_legal() {
  const QString link = QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>");
  const QString html =
      link.arg(URL_TERMOS(), COLOR_NAV_DARK, QString(t("rodape_legal.termos")).toHtmlEscaped()) +
      QStringLiteral("<span style=\"color: %1;\"> &nbsp;|&nbsp; </span>").arg(COLOR_TEXT_MUTED) +
      link.arg(URL_PRIVACIDADE(), COLOR_NAV_DARK, QString(t("rodape_legal.privacidade")).toHtmlEscaped());
  auto* label = new QLabel;
  label->setTextFormat(Qt::RichText);
  label->setText(html);
  // If this were true, QLabel would open the links itself and linkActivated, connected below,
  // would not be emitted.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  QObject::connect(label, &QLabel::linkActivated, label, [](const QString& url) { modulo_web::abrir_url_externa(QUrl(url)); });
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: transparent; font-size: 8pt;"));
  label->setFixedHeight(ALTURA_RODAPE_LEGAL);
  return label;
}

}  // namespace widget_rodape_legal
