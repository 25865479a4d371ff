// Pictures of the program's own assets (splash, logo, menu icons) read and shrunk with a
// Lanczos filter, so small renditions stay sharp.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace imagem_reduzida {

// The picture resampled to tamanho with a Lanczos filter (alpha kept). A null picture or an
// empty size gives a null picture.
QImage lanczos(const QImage& origem, const QSize& tamanho);

// Reads caminho and, when it is wider than largura_maxima, shrinks it to that width keeping the
// proportion (height cut to a whole number). Null picture, with the reason in *erro, when the file
// can't be decoded.
QImage ler_com_largura_maxima(const QString& caminho, int largura_maxima, QString* erro = nullptr);

// Decodes picture bytes through Qt's readers, refusing before any pixel is allocated a picture
// whose declared size is above the picture layer's pixel cap. Null picture, with the reason in
// *erro, on failure. For pictures from outside (the site's popup).
QImage ler_dados_com_limite(const QByteArray& dados, QString* erro = nullptr);

}  // namespace imagem_reduzida
