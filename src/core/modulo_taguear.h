// General tags ("Tags:" list in ImageDescription), keywords and the merged tag list that the file
// list shows and searches. Readers give [] on any failure; writers give false and log.
#pragma once

#include "core/modulo_facial_tags.h"

#include <QString>
#include <QStringList>

#include <array>

namespace exif_local {
class BlocoExif;
}

namespace modulo_taguear {

inline constexpr int _TAG_IMAGE_DESCRIPTION = 0x010E;
inline constexpr const char* _PREFIXO_TAGS = "Tags:";
inline constexpr int _TAG_USER_COMMENT = 0x9286;
// The face engine's prefix: person names are read alike wherever they are read.
inline constexpr const char* _PREFIXO_RF = modulo_facial::PREFIXO_PESSOAS;
// Formats whose EXIF can be written (compared in lower case).
inline constexpr std::array<const char*, 4> _EXTENSOES_SUPORTADAS = {".jpg", ".jpeg", ".tif", ".tiff"};

// The items of texto between separadores, each trimmed, empty ones dropped.
QStringList dividir(const QString& texto, QChar separador);
// The person names of a UserComment text: the legacy prefix removed wherever it stands, then
// split at ",".
QStringList nomes_do_texto(QString texto);

// The general tags; [] when none or on failure (a description not starting with "Tags:" has none).
QStringList ler_tags_gerais(const QString& caminho);

// Writes the general tags (an empty list removes ImageDescription, whatever it held). False at
// once, without a log line, for a file that is not .jpg/.jpeg/.tif/.tiff.
bool _gravar_tags_gerais(const QString& caminho, const QStringList& tags);

// Person names split and trimmed, duplicates kept.
QStringList ler_tags_rf(const QString& caminho);

// XPKeywords items split at ";".
QStringList ler_tags_marcas(const QString& caminho);

// General tags, then keyword items, then person names, each case-folded value once.
QStringList ler_todas_tags(const QString& caminho);
// The same list from a block already read, for callers that take other fields from that read.
QStringList todas_tags_do_bloco(const exif_local::BlocoExif& bloco);

}  // namespace modulo_taguear
