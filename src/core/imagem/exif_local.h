// EXIF read and rewritten in place (exiv2 0.27 behind an opaque block), with raw byte values.
// Only JPEG and TIFF files are written; every rewrite goes through a temporary file beside the
// original, and is read back before it goes in place. exiv2 rewrites a block it read without a
// warning; ExifTool rewrites one exiv2 read with warnings (exiv2 "repairs" such blocks and would
// drop data), and one whose exiv2 copy does not read back whole.
// Thread-safe for different files; never throws.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace exif_local {

// Keys are exiv2's ("Exif.Photo.UserComment", "Exif.Image.XPKeywords", ...).
inline constexpr const char* CHAVE_USER_COMMENT = "Exif.Photo.UserComment";
inline constexpr const char* CHAVE_IMAGE_DESCRIPTION = "Exif.Image.ImageDescription";
inline constexpr const char* CHAVE_XP_TITLE = "Exif.Image.XPTitle";
inline constexpr const char* CHAVE_XP_COMMENT = "Exif.Image.XPComment";
inline constexpr const char* CHAVE_XP_KEYWORDS = "Exif.Image.XPKeywords";
inline constexpr const char* CHAVE_XP_SUBJECT = "Exif.Image.XPSubject";
inline constexpr const char* CHAVE_ORIENTATION = "Exif.Image.Orientation";

// TIFF types a raw value is stored with.
enum class Tipo { byte, ascii, undefined };

class BlocoExif {
 public:
  BlocoExif();
  ~BlocoExif();
  BlocoExif(const BlocoExif& outro);
  BlocoExif& operator=(const BlocoExif& outro);
  BlocoExif(BlocoExif&&) noexcept;
  BlocoExif& operator=(BlocoExif&&) noexcept;

  bool vazio() const;
  bool contem(const char* chave) const;
  // The value's bytes as stored (BYTE/UNDEFINED/ASCII exactly; numbers in the block's byte order).
  std::optional<QByteArray> bytes(const char* chave) const;
  // exiv2's text form of the value (numbers, rationals, ASCII without its NUL).
  std::optional<QString> texto(const char* chave) const;
  // Sets the raw value (the tag is created when missing, with the IFD it belongs to).
  bool definir_bytes(const char* chave, const QByteArray& dados, Tipo tipo);
  // Removes every entry of the key; false when there was none.
  bool remover(const char* chave);
  // The block as TIFF bytes (exiv2's encoder); empty with *erro on failure.
  QByteArray serializar(QString* erro = nullptr) const;

  struct Dados;
  Dados& dados() const { return *d_; }

 private:
  std::unique_ptr<Dados> d_;
};

enum class Estado {
  ok,             // block present, read without a message
  sem_exif,       // readable file that has no EXIF block
  com_avisos,     // block read, but exiv2 warned: usable for reading, written back only by ExifTool
  ilegivel,       // the block (or the file) could not be read
  nao_suportado,  // not a picture format known here
  erro_arquivo,   // the file could not be opened
};

struct LeituraExif {
  Estado estado = Estado::erro_arquivo;
  BlocoExif bloco;
  QString erro;  // exiv2's (or the file system's) reason when estado is not ok / sem_exif
  bool legivel() const { return estado == Estado::ok || estado == Estado::com_avisos; }
};

// Reads the EXIF block of any picture: JPEG and TIFF through exiv2, PNG and HEIC/HEIF through
// the picture layer's raw block.
LeituraExif ler(const QString& caminho);

// Decodes a raw TIFF block (as found in a file or made by the picture layer).
LeituraExif ler_bloco_bruto(const QByteArray& tiff);

// Whether the file is a JPEG or TIFF (by content), the only formats written here.
bool gravavel(const QString& caminho);

struct OpcoesEscrita {
  bool criar_se_ausente = true;   // a file without EXIF gets a new block
  bool manter_data_modificacao = false;
};

// Why a rewrite did not happen.
enum class Falha {
  nenhuma,
  sem_mudanca,  // `alterar` returned false: nothing to write
  arquivo,      // the file can't be opened, or it changed or moved before the new copy went in place
  formato,      // not a JPEG or TIFF
  bloco,        // the block can't be read, or no rewrite of it reads back whole (or fits the file)
};

// Reads the file's block, lets `alterar` change it and rewrites the file (temporary file beside
// it, renamed into place). The new bytes are read back first: exiv2 must read them without a
// warning the original did not have, the changed fields must hold their new values, and every
// other field, the IPTC record, the XMP packet, the colour profile and the JPEG comment must be as
// they were (entries that only say where something sits may change). Where exiv2 read the block
// with warnings, or its own copy fails that check, ExifTool writes a private copy instead (the text
// fields the program writes only), checked the same way; without ExifTool such a file is refused.
// False with the reason, file untouched, when the format is not JPEG or TIFF, the block can't be
// read (an error, or warnings and nothing readable), a block is missing and may not be created,
// `alterar` returns false, no copy passes the check (a JPEG's block no longer fitting one APP1
// segment among the reasons), or the file is no longer the one that was read (device, inode, size
// and modification time) when the new copy is about to replace it. Runs ExifTool (a child process,
// at most modulo_exiftool::LIMITE_GRAVACAO_MS) only in the fallback.
bool editar(const QString& caminho, const std::function<bool(BlocoExif&)>& alterar, const OpcoesEscrita& opcoes = {},
            QString* erro = nullptr, Falha* falha = nullptr);

// ---- byte forms of the text fields ----

// XP fields: UTF-16 little-endian, with a terminating NUL when asked.
QByteArray codificar_xp(const QString& texto, bool nul_final);
// UTF-16LE with undecodable units replaced; trailing NULs dropped.
QString decodificar_xp(const QByteArray& bytes);

// UserComment: the 8-byte code "UNICODE\0" and UTF-16 big-endian text, whatever the file's byte order.
QByteArray codificar_comentario_unicode(const QString& texto);
// Decodes by the character code: ASCII, JIS (Shift-JIS), UNICODE (UTF-16BE); trailing NULs dropped.
// nullopt for a value shorter than 8 bytes, an all-NUL or unknown code.
std::optional<QString> decodificar_comentario(const QByteArray& bytes);

}  // namespace exif_local
