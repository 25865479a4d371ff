/*
 * Finds the application icon by trying a fixed list of file names in a folder and returning the
 * first one that can really be drawn.
 */
#include "gui/icone_app.h"

#include "core/modulo_configuracoes.h"

#include <QDir>
#include <QFileInfo>

namespace icone_app {

const QStringList& candidatos() {
  static const QStringList c = {QStringLiteral("quelto_icon.ico"), QStringLiteral("LOGO_NURA_SF_Tiny.png"),
                                QStringLiteral("LOGO.png")};
  return c;
}

QIcon primeiro_icone(const QString& pasta, QString* erro) {
  for (const QString& nome : candidatos()) {
    const QString caminho = QDir(pasta).filePath(nome);
    if (!QFileInfo::exists(caminho)) continue;
    const QIcon icone(caminho);
    // QIcon loads lazily: only a drawn pixmap shows whether the file holds a picture.
    if (!icone.isNull() && !icone.pixmap(QSize(32, 32)).isNull()) return icone;
    // The search goes on after an unreadable file, so erro may be filled even when a later
    // candidate succeeds; judge success by the returned icon.
    if (erro) *erro = QStringLiteral("arquivo de ícone ilegível: ") + caminho;
  }
  return {};
}

QString pasta_assets() { return modulo_configuracoes::APP_ROOT() + QStringLiteral("/assets"); }

}  // namespace icone_app
