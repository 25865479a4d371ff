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

// Primary image, 8-bit RGB, turned and mirrored by its irot/imir boxes (orientacao_aplicada).
bool decodificar(const QByteArray& dados, bool ler_metadados, ImagemDecodificada& img, QString* erro);

// EXIF (TIFF bytes, libheif's 4-byte offset stripped), ICC (prof/rICC only) and size.
bool ler_metadados(const QString& caminho, MetadadosImagem& m, QString* erro);

}  // namespace imagem::heif
