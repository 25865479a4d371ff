// The one picture decoder of the program: JPEG (libjpeg-turbo), PNG (libpng), HEIC/HEIF (libheif)
// and, through Qt's readers, BMP, GIF, TIFF and the rest. Gives 8-bit RGB pixels plus the raw EXIF
// block (TIFF bytes) and the raw ICC profile, each only when the file carries it.
// A picture larger than PIXELS_MAXIMOS is refused before any pixel is allocated.
// All functions are thread-safe and never throw.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace imagem {

// Largest picture decoded, in pixels, as width x height declared by the file: the usual
// decompression-bomb limit of photo libraries. A few bytes can declare gigabytes of pixels.
inline constexpr qint64 PIXELS_MAXIMOS = 178'956'970;

// Whether a picture of this declared size may be decoded. A side of 0 or less (size unknown, as
// QImageReader::size() gives it) is not refused here: Qt's allocation limit then stands behind it.
constexpr bool dentro_do_limite_pixels(qint64 largura, qint64 altura) {
  return largura <= 0 || altura <= 0 || largura <= PIXELS_MAXIMOS / altura;  // w*h without overflow
}

// Largest whole-picture buffer libjpeg may hold for one decode (the coefficients of a progressive
// or multi-scan JPEG, 2 bytes per sample at full size whatever the output size). Covers every
// three-component picture within PIXELS_MAXIMOS and four-component (CMYK) ones up to about 168
// million pixels; a larger one is refused with its figures.
inline constexpr qint64 BYTES_LIBJPEG_MAXIMOS = qint64(5) << 28;  // 1.25 GiB

// Raises Qt's image reader allocation limit (process-wide, once) so that PIXELS_MAXIMOS, not Qt's
// default of 128 MB, decides which pictures are read. The decoder calls it itself; code that uses
// QImageReader directly calls it first and checks size() with dentro_do_limite_pixels before read().
void preparar_leitores_qt();

// How the container was recognised (by its bytes, not its extension).
enum class Formato { desconhecido, jpeg, png, heif, outro_qt };

struct ImagemDecodificada;

struct OpcoesDecodificacao {
  // Upright pixels: the EXIF orientation is applied, but only where the decoder has not already
  // turned the picture (libheif applies irot/imir itself; applying EXIF too turns it twice).
  bool em_pe = false;
  // Reduced-size decode: when above 0, a JPEG is decoded at 1/2, 1/4 or 1/8 of its size (DCT
  // scaling, much faster) as far as both sides stay at least this many pixels. Other formats
  // decode at full size (HEIF: see usar_miniatura_heif). Sizes refer to the stored (not yet
  // turned) picture.
  int lado_minimo = 0;
  // Keep the raw EXIF and ICC bytes in the result (cheap; off only to save memory).
  bool ler_metadados = true;
  // Threads libheif decodes one HEIC/HEIF with: 0 = the layer's default (4 to 8, by the cores);
  // 1 = the calling thread only (for callers that run their own pool of decodes); n = n.
  int threads_heif = 0;
  // With lado_minimo > 0: a HEIF whose primary image carries a thumbnail item at least
  // lado_minimo on both sides and shaped like the primary (both after their transforms) is
  // decoded from that thumbnail (de_miniatura), much faster; without one, a primary that is a grid
  // of tiles is decoded tile by tile straight into 1/2, 1/4 or 1/8 of its size as far as both
  // sides stay at least lado_minimo (grade_reduzida; box average, a few MB instead of the whole
  // canvas). Upright rules are unchanged.
  bool usar_miniatura_heif = false;
  // JPEG only: when set, each decoded row (RGB, imagem.largura pixels) is handed to it, from the
  // top, and not kept: the result's `pixels` stay empty (sizes, metadata and orientation are
  // filled in as usual) and em_pe is not applied. For a caller that reduces the picture as it
  // comes, without holding it whole. Other formats ignore it and give their pixels as usual. A
  // throw from it fails the decode.
  std::function<void(const ImagemDecodificada& imagem, const uint8_t* linha)> receber_linha;
};

struct ImagemDecodificada {
  int largura = 0;   // of `pixels`
  int altura = 0;
  std::vector<uint8_t> pixels;  // RGB, 3 bytes per pixel, rows packed (stride = largura * 3)
  // Full size of the picture as decoded, before any reduction and before the EXIF orientation
  // was applied here (for HEIC/HEIF libheif's own turning is already in it).
  int largura_armazenada = 0;
  int altura_armazenada = 0;
  // TIFF bytes ("II*\0" / "MM\0*"), empty when absent. For a TIFF file, the whole file: it is
  // itself the TIFF structure an EXIF block is.
  QByteArray exif;
  QByteArray icc;   // ICC profile, empty when absent
  int orientacao_exif = 1;  // EXIF Orientation 1..8 (1 when absent or invalid)
  // True when the decoder itself already turned/mirrored the pixels (HEIC/HEIF), so the EXIF
  // orientation must not be applied again.
  bool orientacao_aplicada = false;
  // True when `em_pe` was asked and the pixels are now upright (whoever turned them).
  bool em_pe = false;
  bool tinha_alfa = false;  // the source had an alpha channel (dropped, not blended)
  bool de_miniatura = false;  // HEIF: decoded from the thumbnail item (usar_miniatura_heif)
  bool grade_reduzida = false;  // HEIF: a grid decoded reduced, tile by tile (usar_miniatura_heif)
  Formato formato = Formato::desconhecido;

  bool valida() const { return largura > 0 && altura > 0 && !pixels.empty(); }
};

// Metadata without pixels: quick (JPEG/PNG read only their header segments; HEIF parses boxes).
struct MetadadosImagem {
  Formato formato = Formato::desconhecido;
  int largura = 0;  // stored size (HEIF: after libheif's irot; 0 when unknown)
  int altura = 0;
  QByteArray exif;
  QByteArray icc;
  int orientacao_exif = 1;
  bool orientacao_aplicada_pelo_decodificador = false;  // HEIF
};

// A file's bytes: the first maximo (all when maximo <= 0). Empty on failure, with the reason in
// *erro ("empty file" for a file of no bytes).
QByteArray ler_arquivo(const QString& caminho, qint64 maximo = 0, QString* erro = nullptr);

// Decodes a file. nullopt on failure, with the library's own reason in *erro (also for a picture
// above PIXELS_MAXIMOS).
std::optional<ImagemDecodificada> decodificar(const QString& caminho, const OpcoesDecodificacao& opcoes = {},
                                              QString* erro = nullptr);

// The same from bytes already in memory (a device preview, a test fixture).
std::optional<ImagemDecodificada> decodificar_dados(const QByteArray& dados, const OpcoesDecodificacao& opcoes = {},
                                                    QString* erro = nullptr);

// Reads only the metadata (EXIF, ICC, size). nullopt when the file cannot be read or recognised.
std::optional<MetadadosImagem> ler_metadados(const QString& caminho, QString* erro = nullptr);

// What one decode of a file costs, worked out from its header without decoding.
struct CustoDecodificacao {
  int largura = 0;  // of the pixels handed out (a JPEG after its DCT scaling)
  int altura = 0;
  // Everything the decode holds at its peak, the handed-out pixels included: the pixels at the
  // size the decoder really produces (a HEIF grid at its grid's canvas, not its ispe), the
  // decoder's own buffers (a progressive or multi-scan JPEG keeps every coefficient of the whole
  // picture, 2 bytes per sample at full size, however small its output), our RGB copy and, with
  // em_pe, the turned copy of a JPEG or PNG whose EXIF orientation turns it.
  qint64 bytes_pico = 0;
  qint64 bytes_saida() const { return qint64(largura) * altura * 3; }
  // With receber_linha, a JPEG's rows are handed out and not held: bytes_pico counts one row, not
  // bytes_saida(). For a JPEG, the stored size as the file declares it (0 for other formats).
  bool em_linhas = false;
  int largura_armazenada = 0;
  int altura_armazenada = 0;
};

// The cost of decodificar(caminho, opcoes); for in-flight memory budgets. nullopt when the header
// can't be read or the decode would be refused at once by its size (it then allocates nothing).
// Reads only a JPEG's or PNG's front; a HEIF's boxes. Thread-safe, never throws.
std::optional<CustoDecodificacao> custo_de_decodificacao(const QString& caminho, const OpcoesDecodificacao& opcoes = {});

// Recognises the container by its first bytes.
Formato detectar_formato(const QByteArray& cabecalho);

// Process-wide: decode truncated files as far as their data goes instead of failing (set once by
// the face engine at load). Off by default: a truncated JPEG or PNG then fails.
void definir_aceitar_truncadas(bool aceitar);
bool aceitar_truncadas();

// Turns/mirrors the pixels by an EXIF orientation value (2..8; 1 or invalid does nothing).
void aplicar_orientacao(ImagemDecodificada& imagem, int orientacao);

// QImage (Format_RGB888) of the pixels. The rvalue form hands the buffer over without a copy.
QImage para_qimage(const ImagemDecodificada& imagem);
QImage para_qimage(ImagemDecodificada&& imagem);

// Decode straight to a QImage (null QImage on failure).
QImage carregar_qimage(const QString& caminho, const OpcoesDecodificacao& opcoes = {}, QString* erro = nullptr);

}  // namespace imagem
