// HEIC/HEIF through libheif, kept apart so libheif's headers stay inside one source file.
#pragma once

#include "core/imagem/imagem_decodificar.h"

#include <QByteArray>
#include <QString>

namespace imagem::heif {

// Registers libheif's decoders for the process (idempotent). False with the reason on failure;
// HEIC/HEIF files then fail one by one.
bool preparar(QString* erro = nullptr);

// Whether the bytes start an ISO-BMFF file of an image brand (heic, heix, mif1, avif, ...).
bool e_heif(const QByteArray& cabecalho);

// Primary image (or, as the options allow, its thumbnail item or its grid reduced tile by tile),
// 8-bit RGB, turned and mirrored by its irot/imir boxes (orientacao_aplicada). A primary above
// PIXELS_MAXIMOS, by its ispe or by the size libheif will really decode (a grid's canvas), is
// refused undecoded; so is, before it is copied, any decoded image above it.
bool decodificar(const QByteArray& dados, const OpcoesDecodificacao& opcoes, ImagemDecodificada& img, QString* erro);

// The size libheif will decode the image decodificar(dados, opcoes) decodes (the primary, or the
// thumbnail item that serves) at: for a grid or overlay the canvas its own box declares (libheif
// goes by that, not by ispe), else the ispe size.
bool tamanho_real(const QByteArray& dados, const OpcoesDecodificacao& opcoes, qint64& largura, qint64& altura,
                  QString* erro = nullptr);

// What decodificar(dados, opcoes) holds at its peak and hands out (CustoDecodificacao), from the
// boxes: the whole item libheif decodes, or a grid's reduced tile-by-tile decode. False when the
// boxes can't be read or the decode would be refused by its size.
bool custo(const QByteArray& dados, const OpcoesDecodificacao& opcoes, CustoDecodificacao& c);

// EXIF (TIFF bytes, libheif's 4-byte offset stripped), ICC (prof/rICC only) and size.
bool ler_metadados(const QString& caminho, MetadadosImagem& m, QString* erro);

// The picture layer's reason for a picture refused by its declared size (every format).
QString texto_acima_do_limite(qint64 largura, qint64 altura);

// Whether a thumbnail of tw x th has the shape of a primary of pw x ph (both after their
// transforms): the shorter side, predicted from the longer one, within an encoder's rounding.
bool mesma_forma(int pw, int ph, int tw, int th);

}  // namespace imagem::heif
