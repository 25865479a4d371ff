// The legal footer: links to the terms and the privacy pages, opened in the system's browser.
#pragma once

#include <QString>

class QLabel;

namespace widget_rodape_legal {

QString URL_TERMOS();
QString URL_PRIVACIDADE();
inline constexpr int ALTURA_RODAPE_LEGAL = 16;

// A new footer label without parent; the caller reparents and places it.
QLabel* criar_rodape_legal();

}  // namespace widget_rodape_legal
