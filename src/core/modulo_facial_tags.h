// Person names kept inside the pictures (EXIF UserComment, mirrored to the Windows keywords
// property where the system has one). Part of the face-engine module: modulo_facial.h includes
// this header. No function raises; readers give [] and writers false on any failure.
#pragma once

#include <QString>
#include <QStringList>

namespace modulo_facial {

// The EXIF UserComment tag (Exif IFD) that holds the names.
inline constexpr int TAG_COMENTARIOS = 0x9286;
// Legacy prefix of older versions, removed wherever it appears when names are read.
inline constexpr const char* PREFIXO_PESSOAS = "Pessoas:";
// Whether the Windows shell property store (System.Keywords) can be written here.
bool win_keywords_disponivel();
inline const bool WIN_KEYWORDS_DISPONIVEL = win_keywords_disponivel();
// Read-write flag for opening a property store.
inline constexpr unsigned GPS_READWRITE = 0x2;

// Full Unicode case folding (ICU): "Straße" and "STRASSE" fold alike. Names compare by it.
QString dobrar_caixa(const QString& texto);

// Each name trimmed (a null entry counts as empty), empty ones dropped, later duplicates
// (case-folded) dropped; order kept.
QStringList _normalizar_nomes_tags(const QStringList& nomes);

// The person names of a file, normalised; [] when none or on any failure.
QStringList _ler_nomes_tags_do_arquivo(const QString& caminho);

// Replaces the file's person names; true when the EXIF field or the Windows mirror was written.
// An empty list (after normalising) gives false and touches nothing.
bool _gravar_nomes_tags_no_arquivo(const QString& caminho, const QStringList& nomes);

// Adds one name (not twice in any case); the result of the write.
bool _salvar_tag_no_arquivo(const QString& caminho, const QString& nome);

// Removes one name; false when it is blank or not among the file's names. Removing the last
// name deletes UserComment and clears the mirror.
bool _remover_tag_do_arquivo(const QString& caminho, const QString& nome);

// What one pass over a picture did with each name it was given.
struct ResultadoNomesArquivo {
  QStringList gravados;  // names the picture now holds that it was to receive
  QStringList falhas;    // names to add or to remove that the pass could not settle
  bool ausente = false;  // the path no longer exists: nothing tried, nothing counted
};

// Removes `remover` and adds `adicionar` (both compared folded, as the one-name calls do) with one
// read and at most one rewrite of the picture, under its tag lock; UserComment is deleted when no
// name remains. A file that can't be rewritten (damaged or unreadable EXIF block, not a JPEG or
// TIFF, not a regular file) stays unchanged and every given name counts as a failure; a path that
// is not a regular file is never opened. A name already there counts as received.
ResultadoNomesArquivo _atualizar_nomes_no_arquivo(const QString& caminho, const QStringList& remover,
                                                  const QStringList& adicionar);

// The Windows keywords mirror; false where the property store is missing (every system but
// Windows) or on failure. The calling thread must have COM initialised.
bool _salvar_keywords_windows(const QString& caminho, const QStringList& nomes);
bool _limpar_keywords_windows(const QString& caminho);

}  // namespace modulo_facial
