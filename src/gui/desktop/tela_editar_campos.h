// The tag tab's readers and writers of its four fields (title, subject, keywords, person names):
// one ExifTool batch read of the shown files with a per-file fallback through the EXIF reader, and
// writers that rewrite one field in place through the EXIF layer. No widgets; nothing raises.
// Safe on any thread (the tab runs them on its worker thread), one write per file at a time.
#pragma once

#include "core/imagem/exif_local.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

namespace tela_editar {

// The process-creation flag that hides a console window; none is needed off Windows.
inline constexpr unsigned NO_WINDOW = 0;
// The assets folder under the program root.
QString _ASSETS_DIR_ET();

// IFD0 XP tags.
inline constexpr int TAG_XP_TITLE = 0x9C9B;
inline constexpr int TAG_XP_COMMENT = 0x9C9C;
inline constexpr int TAG_XP_AUTHOR = 0x9C9D;
inline constexpr int TAG_XP_KEYWORDS = 0x9C9E;
inline constexpr int TAG_XP_SUBJECT = 0x9C9F;

// What the tab shows of one file.
struct RegistroTags {
  QString titulo;           // XPTitle
  QString assunto;          // XPSubject, items still joined by ";"
  QStringList keywords;     // split, trimmed, empty items dropped
  QStringList comentarios;  // person names, duplicates kept

  bool operator==(const RegistroTags&) const = default;
};

// An XP value (UTF-16LE bytes) as text, trailing NULs dropped and trimmed. Strict: an odd length
// or a lone surrogate gives "" (a damaged value shows as empty rather than as garbage).
QString _xp_decode(const QByteArray& bruto);
// The same for a value handed over as a sequence of byte values; one outside 0..255 gives "".
QString _xp_decode(const std::vector<int>& valores);
// The text with one NUL appended, as UTF-16LE.
QByteArray _xp_encode(const QString& texto);

// The ExifTool program (the one locator of the ExifTool runner), or absent.
std::optional<QString> _get_exiftool();

// One file through the EXIF reader: the empty record when it has no readable block.
RegistroTags _ler_tags_exif(const QString& caminho);

// Time-out of a batch read of n files: 30 s up to 1,000 files, plus 25 ms per file beyond.
int limite_lote_ms(qsizetype n);

// One record per path, in the order given. One ExifTool run reads them all (paths in its argument
// file); its entries are matched to the paths by SourceFile, so a file that ExifTool skipped never
// takes another file's tags. A path without an entry is read through the EXIF reader, and so is
// every path when ExifTool is missing, fails, times out or prints no JSON. A set `parar` kills the
// run within ~100 ms and skips the rest: *interrompido is then true and the result is incomplete.
std::vector<RegistroTags> _ler_tags_batch(const QStringList& caminhos, const std::atomic<bool>* parar = nullptr,
                                          bool* interrompido = nullptr);

// The writers: one field set (or removed, for an empty value or list) in the file's EXIF block,
// rewritten in place. False, with the reason in *erro (and its kind in *falha) and the file
// unchanged, when the file is not a JPEG or TIFF, its block can't be read or written whole, or it
// changed or moved during the write. Removing a field that is not there is true without a rewrite.
bool _salvar_xp(const QString& caminho, int tag, const QString& texto, QString* erro = nullptr,
                exif_local::Falha* falha = nullptr);
bool _salvar_assuntos(const QString& caminho, const QStringList& assuntos, QString* erro = nullptr,
                      exif_local::Falha* falha = nullptr);
bool _salvar_keywords(const QString& caminho, const QStringList& keywords, QString* erro = nullptr,
                      exif_local::Falha* falha = nullptr);
// Names stored as given (no trimming, no removal of repeats); the Windows mirror is left alone.
bool _salvar_comentarios(const QString& caminho, const QStringList& nomes, QString* erro = nullptr,
                         exif_local::Falha* falha = nullptr);

// A file a tag write left as it was, and why.
struct FalhaGravacao {
  QString caminho;
  exif_local::Falha motivo = exif_local::Falha::bloco;
};
// One line per file (its name and the reason), at most 10, then "…".
QString texto_falhas(const std::vector<FalhaGravacao>& falhas);

}  // namespace tela_editar
