/*
 * Builds picture files in memory for tests: pixels go through the real encoders where one exists,
 * and the containers are then assembled or patched byte by byte. The usual source is a four-colour
 * picture whose quadrants can be sampled again after decoding, so a lost rotation or mirroring
 * shows up as colours in the wrong order. Builders that declare another size encode a small
 * picture first and overwrite only its size fields, leaving the coded data as it was. The tiled
 * HEIC reuses the plain HEIC builder for each tile, pulls the coded data out of the result and
 * writes a new container around it. Builders hand back the bytes, and writing them to disk is a
 * separate step.
 */
#include "fixturas_imagem.h"

#include "core/imagem/imagem_jpeg.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>

#include <libheif/heif.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fixturas {

// Red and green on top, blue and white below. The four colours differ, so each rotation or
// mirroring gives its own order. With an odd size the extra column or row goes right or down: for
// w = 5 the split is at 2, leaving 2 columns left and 3 right.
QImage quadrantes(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    // Each row is fetched through scanLine because QImage pads rows to a multiple of 4 bytes; a
    // pointer simply running on would drift whenever w * 3 is not such a multiple.
    uchar* l = img.scanLine(y);
    for (int x = 0; x < w; ++x, l += 3) {
      const bool direita = x >= w / 2, baixo = y >= h / 2;
      const QColor c = !baixo ? (direita ? QColor(0, 255, 0) : QColor(255, 0, 0))
                              : (direita ? QColor(255, 255, 255) : QColor(0, 0, 255));
      l[0] = uchar(c.red());
      l[1] = uchar(c.green());
      l[2] = uchar(c.blue());
    }
  }
  return img;
}

// Samples the middle of each quadrant, far from the edges where lossy coding blends colours, in
// the order top left, top right, bottom left, bottom right. A 16x16 picture is read at (4,4),
// (12,4), (4,12) and (12,12). The buffer must be tightly packed RGB, w * 3 bytes per row without
// padding.
std::vector<QColor> cores_quadrantes(const uint8_t* rgb, int w, int h) {
  std::vector<QColor> c;
  for (auto [x, y] : {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
    const uint8_t* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
    c.emplace_back(p[0], p[1], p[2]);
  }
  return c;
}

// Builds a bare TIFF structure, as used for an EXIF payload, in either byte order. The orientation
// entry is written only when orientacao is above 0; otherwise the directory holds Make alone.
QByteArray tiff_minimo(int orientacao, bool be) {
  QByteArray t;
  const auto u16 = [&](int v) {
    if (be) { t.append(char(v >> 8)); t.append(char(v & 0xff)); }
    else { t.append(char(v & 0xff)); t.append(char(v >> 8)); }
  };
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t.append(char(be ? (v >> (24 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff));
  };
  t.append(be ? "MM" : "II");
  u16(42);
  // The first directory starts right after the 8-byte header.
  u32(8);
  const int n = orientacao > 0 ? 2 : 1;
  u16(n);
  // Offset of the Make text, which is too long for the 4 bytes inside an entry: header, entry
  // count, entries, then the link to the next directory. With an orientation that is 8 + 2 + 24 +
  // 4 = 38, without one 26. It must change along with anything added before the text.
  const uint32_t dados_make = 8 + 2 + n * 12 + 4;
  u16(0x010F); u16(2); u32(7); u32(dados_make);  // Make, ASCII, 7 bytes, at the end
  if (orientacao > 0) {
    // A 16-bit value sits in the first two bytes of the 4-byte value field in both byte orders, so
    // the zero padding comes after it. Entries must stay in ascending tag order, hence after Make.
    u16(0x0112); u16(3); u32(1); u16(orientacao); u16(0);
  }
  u32(0);
  // Length 7 takes in the terminating zero of the literal, which the ASCII type counts.
  t.append("Quelto", 7);
  return t;
}

namespace {
// libpng output callback: the io pointer is the QByteArray given to png_set_write_fn, so that
// array must outlive the writing.
void escrever_png(png_structp png, png_bytep dados, size_t tam) {
  static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(dados), qsizetype(tam));
}
void nada(png_structp) {}
}  // namespace

// Encodes the picture with the colour type, depth, interlacing and extra chunks asked for in op.
// Samples are filled by hand from an RGB888 copy, so one source serves the palette, grey, RGB and
// alpha variants.
QByteArray png(const QImage& origem_qualquer, const OpcoesPng& op) {
  const QImage origem = origem_qualquer.convertToFormat(QImage::Format_RGB888);
  QByteArray saida;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &saida, escrever_png, nada);
  const int w = origem.width(), h = origem.height();
  png_set_IHDR(png, info, w, h, op.profundidade, op.tipo_cor,
               op.entrelacado ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> paleta;
  // The palette order is tied to the index choice in the pixel loop: 0 red, 1 green, 2 blue, 3
  // white. Changing one means changing the other.
  if (op.tipo_cor == PNG_COLOR_TYPE_PALETTE) {
    for (QColor c : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)})
      paleta.push_back(png_color{png_byte(c.red()), png_byte(c.green()), png_byte(c.blue())});
    png_set_PLTE(png, info, paleta.data(), int(paleta.size()));
  }
  // Alpha per palette index: red and white opaque, green fully transparent, blue half transparent.
  png_byte alfa_paleta[4] = {255, 0, 128, 255};
  // Zero-initialised, so for non-palette types black is the colour marked transparent.
  png_color_16 trns_cor{};
  if (op.trns) {
    if (op.tipo_cor == PNG_COLOR_TYPE_PALETTE) png_set_tRNS(png, info, alfa_paleta, 4, nullptr);
    else png_set_tRNS(png, info, nullptr, 0, &trns_cor);
  }
  if (!op.icc.isEmpty())
    png_set_iCCP(png, info, "icc", 0, reinterpret_cast<png_const_bytep>(op.icc.constData()), png_uint_32(op.icc.size()));
  // A second info struct holds what is to be written after the pixel data; png_write_end receives
  // it, which is how the EXIF chunk can land behind the IDAT chunks.
  png_infop fim = png_create_info_struct(png);
  if (!op.exif.isEmpty()) {
    png_set_eXIf_1(png, op.exif_depois_dos_dados ? fim : info, png_uint_32(op.exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(op.exif.constData())));
  }
  png_write_info(png, info);
  const bool cinza = !(op.tipo_cor & PNG_COLOR_MASK_COLOR);
  const bool alfa = op.tipo_cor & PNG_COLOR_MASK_ALPHA;
  // Samples per pixel: 1 for palette or grey, 2 for grey with alpha, 3 for RGB, 4 for RGBA. The
  // palette is tested first because its type also carries the colour bit.
  const int canais = op.tipo_cor == PNG_COLOR_TYPE_PALETTE ? 1 : (cinza ? 1 : 3) + (alfa ? 1 : 0);
  const int bytes_amostra = op.profundidade == 16 ? 2 : 1;
  std::vector<std::vector<png_byte>> linhas(h, std::vector<png_byte>(size_t(w) * canais * bytes_amostra + 8, 0));
  for (int y = 0; y < h; ++y) {
    const uchar* s = origem.constScanLine(y);
    png_byte* d = linhas[y].data();
    for (int x = 0; x < w; ++x, s += 3) {
      if (op.tipo_cor == PNG_COLOR_TYPE_PALETTE) {
        // White is the fallback index: it has every channel high, so none of the three tests below
        // matches it.
        int idx = 3;
        if (s[0] > 128 && s[1] < 128) idx = 0;
        else if (s[1] > 128 && s[0] < 128) idx = 1;
        else if (s[2] > 128 && s[0] < 128) idx = 2;
        // Below 8 bits several indexes share a byte, the leftmost pixel in the highest bits. At
        // depth 2, x = 1 goes to byte 0 shifted left by 8 - 2 - 2 = 4. The OR relies on the rows
        // starting zeroed.
        if (op.profundidade == 8) d[x] = png_byte(idx);
        else d[x * op.profundidade / 8] |= png_byte(idx << (8 - op.profundidade - (x * op.profundidade) % 8));
        continue;
      }
      // Alpha is a horizontal ramp from 0 at the left edge to 255 at the right. The max keeps a
      // one-pixel-wide picture from dividing by zero; its alpha is 0.
      int amostras[4] = {s[0], s[1], s[2], 255 * x / std::max(1, w - 1)};
      // Grey takes the red channel as its sample, and alpha moves to slot 1 because grey with
      // alpha reads just the first two slots.
      if (cinza) amostras[1] = amostras[3];
      for (int c = 0; c < canais; ++c) {
        const int v = amostras[c];
        png_byte* p = d + (size_t(x) * canais + c) * bytes_amostra;
        if (bytes_amostra == 2) { p[0] = png_byte(v); p[1] = png_byte(v); }  // 16-bit v*257
        else p[0] = png_byte(v);
      }
    }
  }
  std::vector<png_bytep> ponteiros;
  for (auto& l : linhas) ponteiros.push_back(l.data());
  // Takes the whole picture at once, and libpng runs the Adam7 passes itself when interlacing is
  // on, so the rows are always full rows.
  png_write_image(png, ponteiros.data());
  png_write_end(png, fim);
  png_destroy_info_struct(png, &fim);
  png_destroy_write_struct(&png, &info);
  return saida;
}

namespace {
// libheif output callback: usuario is the QByteArray passed to heif_context_write, and each call
// appends to it.
heif_error escrever_heif(heif_context*, const void* dados, size_t tam, void* usuario) {
  static_cast<QByteArray*>(usuario)->append(static_cast<const char*>(dados), qsizetype(tam));
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
// Turns a libheif error into an exception, so a fixture that could not be built stops the test
// with the library's message instead of yielding a broken file.
void exigir(heif_error e) {
  if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
}
}  // namespace

// Encodes one HEVC picture with libheif. The orientation is handed to the encoder as an option and
// the pixels are passed unrotated; 1 means no transformation. Empty exif or icc and a miniatura of
// 0 leave those parts out.
QByteArray heic(const QImage& origem_qualquer, int orientacao_heif, const QByteArray& exif, const QByteArray& icc,
                int miniatura) {
  const QImage origem = origem_qualquer.convertToFormat(QImage::Format_RGB888);
  heif_init(nullptr);
  heif_context* ctx = heif_context_alloc();
  heif_image* img = nullptr;
  exigir(heif_image_create(origem.width(), origem.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img));
  exigir(heif_image_add_plane(img, heif_channel_interleaved, origem.width(), origem.height(), 8));
  int passo = 0;
  uint8_t* plano = heif_image_get_plane(img, heif_channel_interleaved, &passo);
  // Copied row by row because the plane's stride is chosen by libheif and may differ from both w *
  // 3 and the QImage stride.
  for (int y = 0; y < origem.height(); ++y) std::memcpy(plano + y * passo, origem.constScanLine(y), size_t(origem.width()) * 3);
  if (!icc.isEmpty()) exigir(heif_image_set_raw_color_profile(img, "prof", icc.constData(), size_t(icc.size())));
  heif_encoder* enc = nullptr;
  exigir(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc));
  heif_encoder_set_lossy_quality(enc, 95);
  heif_encoding_options* op = heif_encoding_options_alloc();
  op->image_orientation = static_cast<heif_orientation>(orientacao_heif);
  heif_image_handle* handle = nullptr;
  exigir(heif_context_encode_image(ctx, img, enc, op, &handle));
  // Metadata attaches to an encoded picture, so this has to follow the encoding that produces the
  // handle.
  if (!exif.isEmpty()) exigir(heif_context_add_exif_metadata(ctx, handle, exif.constData(), int(exif.size())));
  if (miniatura > 0) {
    heif_image_handle* mini = nullptr;
    exigir(heif_context_encode_thumbnail(ctx, img, handle, enc, op, miniatura, &mini));
    // The call can succeed and still give no handle, when the picture is already smaller than the
    // requested thumbnail box.
    if (mini) heif_image_handle_release(mini);
  }
  QByteArray saida;
  heif_writer w{1, escrever_heif};
  exigir(heif_context_write(ctx, &w, &saida));
  heif_encoding_options_free(op);
  heif_image_handle_release(handle);
  heif_encoder_release(enc);
  heif_image_release(img);
  heif_context_free(ctx);
  return saida;
}

namespace {
void be32(QByteArray& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.append(char((v >> (8 * i)) & 0xff));
}
// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data but not the length.
void chunk_png(QByteArray& saida, const char* tipo, const QByteArray& dados) {
  be32(saida, uint32_t(dados.size()));
  const QByteArray corpo = QByteArray(tipo, 4) + dados;
  saida.append(corpo);
  be32(saida, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(corpo.constData()), uInt(corpo.size()))));
}
// Rewrites the big-endian 32-bit pair (w, h) `desloc` bytes after each occurrence of `marca`.
void trocar_tamanho(QByteArray& dados, const QByteArray& marca, int desloc, int w, int h, bool de_16_bits) {
  // Each replacement has the same length as what it overwrites, so no offset or box length
  // elsewhere shifts. The search resumes one byte further on, which patches later occurrences too;
  // without a match the data stays unchanged.
  for (qsizetype p = dados.indexOf(marca); p >= 0; p = dados.indexOf(marca, p + 1)) {
    QByteArray novo;
    if (de_16_bits) {
      novo.append(char(h >> 8)).append(char(h & 0xff)).append(char(w >> 8)).append(char(w & 0xff));  // SOF: height first
    } else {
      be32(novo, uint32_t(w));
      be32(novo, uint32_t(h));
    }
    dados.replace(p + desloc, novo.size(), novo);
  }
}
}  // namespace

// A PNG whose header declares w x h while its image data is just 64 zero bytes, compressed. Chunk
// CRCs are computed over the final content, so they match whatever size is declared.
QByteArray png_declarando(int w, int h) {
  QByteArray saida("\x89PNG\r\n\x1a\n", 8);
  QByteArray ihdr;
  be32(ihdr, uint32_t(w));
  be32(ihdr, uint32_t(h));
  ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));  // 8-bit RGB
  chunk_png(saida, "IHDR", ihdr);
  const QByteArray zeros(64, '\0');
  uLongf tam = compressBound(zeros.size());
  QByteArray idat(qsizetype(tam), '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &tam, reinterpret_cast<const Bytef*>(zeros.constData()), zeros.size());
  // compress sets tam to the real length; the buffer was sized for the worst case, and the unused
  // tail must not enter the chunk.
  idat.truncate(qsizetype(tam));
  chunk_png(saida, "IDAT", idat);
  chunk_png(saida, "IEND", {});
  return saida;
}

QByteArray jpeg_declarando(int w, int h) {
  QByteArray dados = jpeg(quadrantes(16, 16));
  // The marker is followed by the segment length 0x0011 = 17, that is 8 + 3 * 3 for three
  // components, and the precision 8. The height therefore starts 5 bytes in. The explicit length 5
  // is needed because the literal contains a zero byte.
  trocar_tamanho(dados, QByteArray("\xff\xc0\x00\x11\x08", 5), 5, w, h, true);  // SOF0, 3 components
  return dados;
}

// Uses libjpeg directly to get a 16x16 progressive file with four components, then overwrites the
// declared size as in the baseline case.
QByteArray jpeg_progressivo_cmyk_declarando(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr erro;
  c.err = jpeg_std_error(&erro);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long tamanho = 0;
  jpeg_mem_dest(&c, &buffer, &tamanho);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  // Has to come after jpeg_set_defaults, since the scan script is built from the components and
  // colour space set there.
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> linha(16 * 4);
  for (int y = 0; y < 16; ++y) {
    // A gradient that wraps at 256: the last byte of the last row is 63 * 4 + 15 = 267, stored as
    // 11.
    for (int x = 0; x < 16 * 4; ++x) linha[x] = static_cast<unsigned char>(x * 4 + y);
    JSAMPROW l = linha.data();
    jpeg_write_scanlines(&c, &l, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QByteArray dados(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(tamanho));
  // jpeg_mem_dest allocated this buffer with malloc and leaves it to the caller, so it is freed
  // here, after the copy into dados.
  std::free(buffer);
  // Length 0x0014 = 20 is 8 + 3 * 4, one component more than in the baseline header.
  trocar_tamanho(dados, QByteArray("\xff\xc2\x00\x14\x08", 5), 5, w, h, true);  // SOF2, 4 components
  return dados;
}

QByteArray heic_declarando(int w, int h) {
  // No EXIF and no thumbnail, and the HEVC data itself keeps describing 64x64; just the
  // container's size property changes.
  QByteArray dados = heic(quadrantes(64, 64), 1, {});
  trocar_tamanho(dados, QByteArray("ispe"), 8, w, h, false);  // after the version and flags
  return dados;
}

// Changes a copy of a given HEIC that holds a 3024x4032 grid: the matching size property becomes
// 64x64 and the grid descriptor gets grid_w x grid_h, so the two disagree. Returns an empty array
// if either byte pattern is absent. The grid fields are 16 bits wide, so larger values lose their
// high bits.
QByteArray heic_grade_adulterada(const QByteArray& img_2927, int grid_w, int grid_h) {
  QByteArray d = img_2927;
  const auto be = [](QByteArray& b, qsizetype pos, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[pos + i] = char((v >> (8 * (bytes - 1 - i))) & 0xff);
  };
  const QByteArray ispe_grade("ispe\0\0\0\0\0\0\x0b\xd0\0\0\x0f\xc0", 16);
  const qsizetype pi = d.indexOf(ispe_grade);
  // The pattern is the whole grid descriptor: version 0, flags 0, rows minus one (7), columns
  // minus one (5), then 0x0BD0 = 3024 and 0x0FC0 = 4032. The output size thus starts 8 bytes after
  // the start of the match.
  const qsizetype pg = d.indexOf(QByteArray("idat\0\x00\x07\x05\x0b\xd0\x0f\xc0", 12));
  if (pi < 0 || pg < 0) return {};
  be(d, pi + 8, 64, 4);
  be(d, pi + 12, 64, 4);
  be(d, pg + 8, uint32_t(grid_w), 2);
  be(d, pg + 10, uint32_t(grid_h), 2);
  return d;
}

namespace {

// Reads a big-endian number; zero bytes give 0, which the iloc parsing relies on for fields
// declared absent.
uint64_t ler_be(const QByteArray& d, qsizetype pos, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(d[pos + i]);
  return v;
}
void escrever_be(QByteArray& d, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) d.append(char((v >> (8 * i)) & 0xff));
}
QByteArray caixa(const char* tipo, const QByteArray& conteudo) {
  QByteArray b;
  // A box size counts its own 8-byte header, so an empty box has size 8.
  escrever_be(b, uint64_t(conteudo.size()) + 8, 4);
  return b + QByteArray(tipo, 4) + conteudo;
}
// A box whose content starts with a version byte and 24 bits of flags.
QByteArray caixa_plena(const char* tipo, int versao, uint32_t flags, const QByteArray& conteudo) {
  QByteArray c;
  c.append(char(versao));
  escrever_be(c, flags, 3);
  return caixa(tipo, c + conteudo);
}
// The child boxes of d[inicio, fim) as (type, start of the box, start of the content, end).
struct Filha {
  QByteArray tipo;
  // Offsets are absolute within the array that was scanned, not relative to the parent, so they
  // can be passed straight back in to descend a level.
  qsizetype inicio, conteudo, fim;
};
std::vector<Filha> filhas(const QByteArray& d, qsizetype inicio, qsizetype fim) {
  std::vector<Filha> saida;
  while (inicio + 8 <= fim) {
    const qsizetype tam = qsizetype(ler_be(d, inicio, 4));
    // Sizes 0 and 1 have special meanings in the format and are not handled: they end the list, as
    // does a box reaching past the parent. Stopping below 8 also guarantees that the loop
    // advances.
    if (tam < 8 || inicio + tam > fim) break;
    saida.push_back({d.mid(inicio + 4, 4), inicio, inicio + 8, inicio + tam});
    inicio += tam;
  }
  return saida;
}
// The result refers into fs, so the list must be kept in a variable for as long as the box is
// used.
const Filha& filha(const std::vector<Filha>& fs, const char* tipo) {
  for (const Filha& f : fs)
    if (f.tipo == tipo) return f;
  throw std::runtime_error(std::string("fixture: no ") + tipo + " box");
}

// The coded data and the properties (whole boxes, orientation left out) of the one picture of a
// HEIC made by heic() without thumbnail nor EXIF.
struct Codificada {
  QByteArray dados;
  std::vector<QByteArray> propriedades;
};
Codificada extrair_unica(const QByteArray& arquivo) {
  const auto topo = filhas(arquivo, 0, arquivo.size());
  const Filha& meta = filha(topo, "meta");
  // meta carries version and flags before its children, hence the 4 bytes skipped; iprp and ipco
  // do not.
  const auto m = filhas(arquivo, meta.conteudo + 4, meta.fim);
  Codificada c;
  const auto iprp = filhas(arquivo, filha(m, "iprp").conteudo, filha(m, "iprp").fim);
  const Filha& ipco = filha(iprp, "ipco");
  for (const Filha& p : filhas(arquivo, ipco.conteudo, ipco.fim))
    if (p.tipo != "irot" && p.tipo != "imir") c.propriedades.push_back(arquivo.mid(p.inicio, p.fim - p.inicio));
  // iloc: the first item's extents, in the file.
  const Filha& iloc = filha(m, "iloc");
  qsizetype q = iloc.conteudo;
  const int versao = uint8_t(arquivo[q]);
  q += 4;
  const int tamanhos = int(ler_be(arquivo, q, 2));
  q += 2;
  // Four 4-bit field widths, in bytes. For example 0x4400 means 4-byte offsets and lengths, with
  // no base and no index.
  const int t_desloc = (tamanhos >> 12) & 0xf, t_compr = (tamanhos >> 8) & 0xf, t_base = (tamanhos >> 4) & 0xf;
  const int t_indice = versao >= 1 ? (tamanhos & 0xf) : 0;
  q += versao < 2 ? 2 : 4;  // item count: the first item is the picture
  q += versao < 2 ? 2 : 4;  // item id
  if (versao >= 1) q += 2;  // construction method (0)
  q += 2;                   // data reference
  const uint64_t base = ler_be(arquivo, q, t_base);
  q += t_base;
  const int extensoes = int(ler_be(arquivo, q, 2));
  q += 2;
  for (int e = 0; e < extensoes; ++e) {
    q += t_indice;
    const uint64_t desloc = ler_be(arquivo, q, t_desloc);
    q += t_desloc;
    const uint64_t compr = ler_be(arquivo, q, t_compr);
    q += t_compr;
    // The extents are joined in order, so the result is the item's data in one piece even if the
    // file had split it.
    c.dados += arquivo.mid(qsizetype(base + desloc), qsizetype(compr));
  }
  return c;
}

}  // namespace

// Builds a HEIC whose main picture is a grid of separately coded tiles, numbered 1 to n in row
// order, with the grid itself as item n + 1. quartos counts irot quarter turns, and an eixo other
// than 0 or 1 writes no mirroring.
QByteArray heic_grade(const QImage& origem_qualquer, int bw, int bh, int colunas, int linhas, int quartos, int eixo,
                      bool espelho_primeiro) {
  const QImage origem = origem_qualquer.convertToFormat(QImage::Format_RGB888);
  const int n = colunas * linhas;
  std::vector<Codificada> blocos;
  for (int i = 0; i < n; ++i) {
    QImage bloco(bw, bh, QImage::Format_RGB888);
    // Grey fills what the picture does not cover. For a picture 100 wide with two 64-wide tiles,
    // the second has 36 picture columns and 28 grey ones, which the output size in the grid
    // descriptor cuts off.
    bloco.fill(QColor(128, 128, 128));
    const int x0 = (i % colunas) * bw, y0 = (i / colunas) * bh;
    for (int y = 0; y < bh && y0 + y < origem.height(); ++y)
      for (int x = 0; x < bw && x0 + x < origem.width(); ++x) bloco.setPixel(x, y, origem.pixel(x0 + x, y0 + y));
    blocos.push_back(extrair_unica(heic(bloco, 1, {})));
  }
  const uint32_t grade = uint32_t(n + 1);
  // Properties: each tile's own, then the grid's ispe, irot, imir.
  QByteArray ipco;
  QByteArray ipma;
  escrever_be(ipma, uint64_t(n + 1), 4);
  // Associations name a property by its position in ipco, counting from 1, so this counter must
  // grow with each box appended there.
  int indice = 0;
  for (int i = 0; i < n; ++i) {
    escrever_be(ipma, uint64_t(i + 1), 2);
    ipma.append(char(blocos[size_t(i)].propriedades.size()));
    for (const QByteArray& p : blocos[size_t(i)].propriedades) {
      ipco += p;
      ++indice;
      const bool essencial = p.mid(4, 4) == "hvcC";
      // The high bit marks the property as essential to decoding, and the low 7 bits hold the
      // index.
      ipma.append(char((essencial ? 0x80 : 0) | indice));
    }
  }
  QByteArray ispe;
  escrever_be(ispe, uint64_t(origem.width()), 4);
  escrever_be(ispe, uint64_t(origem.height()), 4);
  ipco += caixa_plena("ispe", 0, 0, ispe);
  QByteArray da_grade;
  da_grade.append(char(++indice));
  QByteArray irot_imir[2];
  if (quartos > 0) {
    ipco += caixa("irot", QByteArray(1, char(quartos & 3)));
    irot_imir[0] = QByteArray(1, char(0x80 | ++indice));
  }
  if (eixo == 0 || eixo == 1) {
    ipco += caixa("imir", QByteArray(1, char(eixo)));
    irot_imir[1] = QByteArray(1, char(0x80 | ++indice));
  }
  // Transformations apply in the order they are associated, not in their ipco order, so swapping
  // these two bytes is enough to test mirroring before or after rotation.
  da_grade += espelho_primeiro ? irot_imir[1] + irot_imir[0] : irot_imir[0] + irot_imir[1];
  escrever_be(ipma, grade, 2);
  ipma.append(char(da_grade.size()));
  ipma += da_grade;
  // An index above 127 would run into the essential bit and point to another property, so an
  // oversized grid is refused before anything is returned.
  if (indice > 127) throw std::runtime_error("fixture: too many properties");

  QByteArray infes;
  escrever_be(infes, uint64_t(n + 1), 2);
  for (int i = 0; i < n; ++i) {
    QByteArray e;
    escrever_be(e, uint64_t(i + 1), 2);
    e += QByteArray(2, '\0') + "hvc1" + QByteArray(1, '\0');
    infes += caixa_plena("infe", 2, 1, e);  // hidden, as cameras write them
  }
  {
    QByteArray e;
    escrever_be(e, grade, 2);
    e += QByteArray(2, '\0') + "grid" + QByteArray(1, '\0');
    infes += caixa_plena("infe", 2, 0, e);
  }
  QByteArray dimg;
  // The grid refers to its tiles in this order, and a decoder places them row by row, so it must
  // match the order in which the tiles were cut.
  escrever_be(dimg, grade, 2);
  escrever_be(dimg, uint64_t(n), 2);
  for (int i = 0; i < n; ++i) escrever_be(dimg, uint64_t(i + 1), 2);
  QByteArray idat;
  // Version 0, flags 0 for 16-bit output sizes, then rows and columns each stored minus one.
  idat.append('\0').append('\0').append(char(linhas - 1)).append(char(colunas - 1));
  escrever_be(idat, uint64_t(origem.width()), 2);
  escrever_be(idat, uint64_t(origem.height()), 2);
  QByteArray pitm;
  escrever_be(pitm, grade, 2);

  const QByteArray ftyp = caixa("ftyp", QByteArray("heic") + QByteArray(4, '\0') + "mif1heic");
  const auto montar_meta = [&](qsizetype inicio_dados) {
    QByteArray iloc;
    iloc.append(char(0x44)).append('\0');  // 4-byte offsets and lengths, no base, no index
    escrever_be(iloc, uint64_t(n + 1), 2);
    qsizetype pos = inicio_dados;
    for (int i = 0; i < n; ++i) {
      escrever_be(iloc, uint64_t(i + 1), 2);
      escrever_be(iloc, 0, 2);  // construction method 0: the file
      escrever_be(iloc, 0, 2);
      escrever_be(iloc, 1, 2);
      escrever_be(iloc, uint64_t(pos), 4);
      escrever_be(iloc, uint64_t(blocos[size_t(i)].dados.size()), 4);
      // Tile positions follow from the sizes of the earlier tiles, so mdat must join the tiles in
      // this same order with nothing between them.
      pos += blocos[size_t(i)].dados.size();
    }
    escrever_be(iloc, grade, 2);
    escrever_be(iloc, 1, 2);  // construction method 1: idat
    escrever_be(iloc, 0, 2);
    escrever_be(iloc, 1, 2);
    escrever_be(iloc, 0, 4);
    escrever_be(iloc, uint64_t(idat.size()), 4);
    const QByteArray hdlr = caixa_plena("hdlr", 0, 0, QByteArray(4, '\0') + "pict" + QByteArray(13, '\0'));
    return caixa_plena("meta", 0, 0,
                       hdlr + caixa_plena("pitm", 0, 0, pitm) + caixa_plena("iinf", 0, 0, infes) +
                           caixa_plena("iref", 0, 0, caixa("dimg", dimg)) +
                           caixa("iprp", caixa("ipco", ipco) + caixa_plena("ipma", 0, 0, ipma)) + caixa("idat", idat) +
                           caixa_plena("iloc", 1, 0, iloc));
  };
  // The tile offsets depend on the size of meta, which itself contains them. They have a fixed
  // width, so a first build with start 0 has the final size, and the second build carries the real
  // offsets. The extra 8 is the mdat header.
  const qsizetype tam_meta = montar_meta(0).size();
  const qsizetype inicio_dados = ftyp.size() + tam_meta + 8;
  QByteArray mdat;
  for (const Codificada& b : blocos) mdat += b.dados;
  return ftyp + montar_meta(inicio_dados) + caixa("mdat", mdat);
}

// Writes an uncompressed little-endian RGB TIFF: header, pixels, IFD0, optional EXIF directory,
// then the longer values. A positive wd or hd changes just the declared width or height; the strip
// still describes the real pixels. Date strings must have 19 characters, since their entries
// declare 20 with the terminator.
QByteArray tiff_rgb(const QImage& origem_qualquer, const char* data_original, const char* data_hora, int wd, int hd) {
  const QImage origem = origem_qualquer.convertToFormat(QImage::Format_RGB888);
  const int w = origem.width(), h = origem.height();
  QByteArray t("II*\0", 4);
  const auto u16 = [](QByteArray& b, uint32_t v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  const auto u32 = [](QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
  };
  u32(t, 0);  // IFD0 offset, set below
  const uint32_t inicio_pixels = uint32_t(t.size());
  for (int y = 0; y < h; ++y) t.append(reinterpret_cast<const char*>(origem.constScanLine(y)), qsizetype(w) * 3);
  // TIFF offsets must be even, so an odd amount of pixel data is padded before the directory.
  if (t.size() % 2) t.append('\0');
  // Values that do not fit an entry go after the IFDs.
  struct Entrada {
    uint16_t tag, tipo;
    uint32_t n;
    QByteArray valor;
  };
  // Pads after the 16-bit value, so that it stays at the start of the 4-byte field.
  const auto curto = [&](uint32_t v) { QByteArray b; u16(b, v); b.append(2, '\0'); return b; };
  const auto longo = [&](uint32_t v) { QByteArray b; u32(b, v); return b; };
  const auto texto = [](const char* s) { return QByteArray(s) + '\0'; };
  QByteArray bits;
  for (int i = 0; i < 3; ++i) u16(bits, 8);
  std::vector<Entrada> ifd0 = {
      {256, 4, 1, longo(uint32_t(wd > 0 ? wd : w))},
      {257, 4, 1, longo(uint32_t(hd > 0 ? hd : h))},
      {258, 3, 3, bits},
      {259, 3, 1, curto(1)},
      {262, 3, 1, curto(2)},
      {273, 4, 1, longo(inicio_pixels)},
      {277, 3, 1, curto(3)},
      {278, 4, 1, longo(uint32_t(h))},
      {279, 4, 1, longo(uint32_t(w) * uint32_t(h) * 3)},
  };
  if (data_hora) ifd0.push_back({306, 2, 20, texto(data_hora)});
  // A placeholder, filled in once the EXIF directory's position is known. It must remain the last
  // entry, because it is patched through back().
  if (data_original) ifd0.push_back({0x8769, 4, 1, longo(0)});
  std::vector<Entrada> exif;
  if (data_original) exif.push_back({36867, 2, 20, texto(data_original)});
  const uint32_t inicio_ifd0 = uint32_t(t.size());
  const uint32_t tam_ifd0 = 2 + 12 * uint32_t(ifd0.size()) + 4;
  const uint32_t inicio_exif = inicio_ifd0 + tam_ifd0;
  const uint32_t tam_exif = exif.empty() ? 0 : 2 + 12 * uint32_t(exif.size()) + 4;
  // First byte after both directories, where the long values begin. A 2x2 picture without dates
  // has IFD0 at 8 + 12 = 20, which takes 2 + 9 * 12 + 4 = 114 bytes, so this is 134.
  uint32_t fora = inicio_exif + tam_exif;
  QByteArray valores;
  // Serialises one directory, putting values of up to 4 bytes in the entry and the rest in valores
  // with an offset. Both directories share valores, so it can be appended only after both have
  // been written.
  const auto escrever = [&](const std::vector<Entrada>& es) {
    QByteArray b;
    u16(b, uint16_t(es.size()));
    for (const Entrada& e : es) {
      u16(b, e.tag);
      u16(b, e.tipo);
      u32(b, e.n);
      if (e.valor.size() <= 4) {
        QByteArray v = e.valor;
        v.resize(4, '\0');
        b.append(v);
      } else {
        u32(b, fora + uint32_t(valores.size()));
        valores.append(e.valor);
        if (valores.size() % 2) valores.append('\0');
      }
    }
    u32(b, 0);
    return b;
  };
  if (data_original) ifd0.back().valor = longo(inicio_exif);
  t.append(escrever(ifd0));
  if (!exif.empty()) t.append(escrever(exif));
  t.append(valores);
  t.replace(4, 4, longo(inicio_ifd0));
  return t;
}

// Encodes through the project's own JPEG encoder and returns an empty array if that fails. The
// stride is passed along because QImage rows may be padded.
QByteArray jpeg(const QImage& origem_qualquer, const QByteArray& exif, const QByteArray& icc) {
  const QImage q = origem_qualquer.convertToFormat(QImage::Format_RGB888);
  imagem_jpeg::OpcoesJpeg op;
  op.exif = exif;
  op.icc = icc;
  QByteArray dados;
  if (!imagem_jpeg::codificar(q.constBits(), q.width(), q.height(), q.bytesPerLine(), op, dados)) return {};
  return dados;
}

QByteArray icc_srgb() { return QColorSpace(QColorSpace::SRgb).iccProfile(); }

// True only if the file opened and the full length was accepted; existing content is replaced.
bool gravar(const QString& caminho, const QByteArray& dados) {
  QFile f(caminho);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(dados) == dados.size();
}

// Returns what the tool printed on standard output; its exit code is not looked at. Failing to
// start or running past 30 seconds gives an empty array.
QByteArray exiftool(const QStringList& argumentos) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/exiftool"), argumentos);
  if (!p.waitForFinished(30000)) {
    p.kill();
    // Waits for the killed process to end, because destroying a QProcess that is still running
    // makes Qt warn and block.
    p.waitForFinished();
    return {};
  }
  return p.readAllStandardOutput();
}

// An unreadable file and an empty one both give an empty array.
QByteArray ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace fixturas
