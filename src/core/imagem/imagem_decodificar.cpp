/*
 * Turns picture bytes into packed 8-bit RGB rows, and can also read just the metadata or estimate
 * the memory a decode would take. The leading bytes pick the branch: libjpeg, libpng, the heif
 * functions, or Qt for the rest. The JPEG, PNG and Qt branches fill an ImagemDecodificada with
 * pixels as stored plus an EXIF orientation, and decodificar_dados turns them upright once at the
 * end if asked. libjpeg and libpng report failures by longjmp, so their pixel functions keep
 * buffers and flags in structs owned by the caller, which turns those flags into error texts.
 * Process-wide state is limited to the truncated-pictures flag and Qt's allocation limit.
 */
#include "core/imagem/imagem_decodificar.h"

#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_heif.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>

namespace imagem {

// Returns an empty array both on failure and for an empty file, so callers test isEmpty() and rely
// on the error text to tell the two apart.
QByteArray ler_arquivo(const QString& caminho, qint64 maximo, QString* erro) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    if (erro) *erro = f.errorString();
    return {};
  }
  // A maximo of 0 or less means the whole file; a positive one is an upper bound, so a result
  // shorter than it is normally the complete file.
  QByteArray dados = maximo > 0 ? f.read(maximo) : f.readAll();
  if (dados.isEmpty() && erro) *erro = f.size() == 0 ? QStringLiteral("empty file") : f.errorString();
  return dados;
}

namespace {

// Atomic because decodes on several threads may read it while definir_aceitar_truncadas writes it.
// The JPEG and PNG decoders consult it only once data has run out or an error was raised.
std::atomic<bool> g_aceitar_truncadas{false};

// Library texts may end in a line feed (libheif's do); it would end up inside messages and logs.
void definir_erro(QString* erro, const QString& texto) {
  if (erro) *erro = texto.trimmed();
}

// ---------- JPEG (libjpeg-turbo) ----------

struct ErroJpeg {
  // Must stay the first member: libjpeg hands back only a pointer to this part, and the callbacks
  // cast it to ErroJpeg to reach the fields below.
  jpeg_error_mgr pub;
  std::jmp_buf salto;
  char mensagem[JMSG_LENGTH_MAX];
  // Counted apart from libjpeg's other warnings, since this one alone decides whether a picture is
  // treated as cut off.
  int avisos_fim = 0;  // premature end of data
  char mensagem_fim[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit never returns. The text is formatted before the jump, because
// the code at the setjmp destroys the decompressor the message is built from.
void jpeg_sair(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErroJpeg*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->mensagem);
  std::longjmp(e->salto, 1);
}

// Negative levels are warnings about damaged data, after which libjpeg carries on. Only the first
// end-of-data text is kept; other warnings are counted without failing the decode.
void jpeg_mensagem(j_common_ptr cinfo, int nivel) {
  if (nivel >= 0) return;  // trace messages
  auto* e = reinterpret_cast<ErroJpeg*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
    if (e->avisos_fim++ == 0) (*cinfo->err->format_message)(cinfo, e->mensagem_fim);
  }
  cinfo->err->num_warnings++;
}

// Picks the largest DCT reduction that keeps both sides at or above lado_minimo; zero or less asks
// for full size. For 4000 x 3000 and a minimum of 1000, 8 gives 500 x 375 and 4 gives 1000 x 750,
// both too small, so the answer is 2 (2000 x 1500). A picture already smaller than the minimum
// gets 1 and is never enlarged.
int escolher_reducao(int largura, int altura, int lado_minimo) {
  if (lado_minimo <= 0) return 1;
  for (int d : {8, 4, 2}) {
    if ((largura + d - 1) / d >= lado_minimo && (altura + d - 1) / d >= lado_minimo) return d;
  }
  return 1;
}

// Bytes of the whole-picture coefficient buffer libjpeg keeps for a progressive or multi-scan
// JPEG (one 128-byte block per 8x8 samples of each component, rounded up to whole MCUs); 0 for a
// single-scan baseline, which is decoded a row of blocks at a time. It is held at full size even
// when the output is DCT-scaled, so a few hundred bytes declaring a large progressive picture cost
// gigabytes however small the decode. Valid after jpeg_read_header.
qint64 bytes_coeficientes_jpeg(const jpeg_decompress_struct& c) {
  // A first scan that carries fewer components than the picture has means more scans follow, so
  // libjpeg has to hold all coefficients until the last one arrives.
  const bool buffer_inteiro = c.progressive_mode || c.comps_in_scan < c.num_components;
  if (!buffer_inteiro) return 0;
  qint64 total = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& comp = c.comp_info[i];
    // Rounds n up to a multiple of m: 375 block rows with a vertical factor of 2 become 376.
    const auto arredondar = [](qint64 n, qint64 m) { return m > 0 ? (n + m - 1) / m * m : n; };
    // The product is taken in 64 bits so that large declared sizes don't overflow. A 4000 x 3000
    // picture with chroma halved both ways gives 500 x 376 + 2 x (250 x 188) = 282000 blocks, or
    // 36096000 bytes.
    total += arredondar(comp.width_in_blocks, comp.h_samp_factor) * arredondar(comp.height_in_blocks, comp.v_samp_factor) *
             qint64(sizeof(JBLOCK));
  }
  return total;
}

// Kept out of the function with setjmp so no object with a destructor lives across the jump.
struct SaidaJpeg {
  // Not owned; it points at the caller's picture, whose stored size stays readable after a refusal
  // and goes into the error text.
  ImagemDecodificada* img;
  std::vector<uint8_t> linha_cmyk;
  // Null means that the whole picture is collected in img->pixels; otherwise it points into the
  // caller's options, which must outlive the decode.
  const std::function<void(const ImagemDecodificada&, const uint8_t*)>* receber_linha = nullptr;
  std::vector<uint8_t> linha_rgb;  // with receber_linha: the row handed out
  bool falha_ao_receber = false;   // receber_linha threw
  bool grande_demais = false;  // refused by its declared size, before any pixel was allocated
  qint64 coeficientes_demais = 0;  // refused: its coefficient buffer would take this many bytes
};

// Hands one row to receber_linha; false (and falha_ao_receber) when it throws.
bool entregar_linha(SaidaJpeg& saida, const uint8_t* linha) {
  // The exception is stopped here so that the decoding loop can destroy the libjpeg object before
  // it returns; let through, it would skip that cleanup.
  try {
    (*saida.receber_linha)(*saida.img, linha);
    return true;
  } catch (...) {
    saida.falha_ao_receber = true;
    return false;
  }
}

// Decodes into saida->img, or row by row into the receiver. On false, either erro already holds
// libjpeg's text or one of the flags in saida says why, and decodificar_jpeg words the message.
bool decodificar_jpeg_pixels(const QByteArray& dados, int lado_minimo, SaidaJpeg* saida, QString* erro) {
  jpeg_decompress_struct cinfo;
  ErroJpeg jerr;
  // Zeroed before anything else is set, so that jpeg_destroy_decompress finds a null memory
  // manager and does nothing if creation itself fails.
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = jpeg_sair;
  jerr.pub.emit_message = jpeg_mensagem;
  jerr.mensagem[0] = 0;
  // Has to be armed before the first libjpeg call that can fail. Every fatal error below comes
  // back here, so this is the single cleanup point for them.
  if (setjmp(jerr.salto)) {
    jpeg_destroy_decompress(&cinfo);
    definir_erro(erro, QString::fromLatin1(jerr.mensagem));
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(dados.constData()),
               static_cast<unsigned long>(dados.size()));
  jpeg_read_header(&cinfo, TRUE);
  ImagemDecodificada* img = saida->img;
  img->largura_armazenada = static_cast<int>(cinfo.image_width);
  img->altura_armazenada = static_cast<int>(cinfo.image_height);
  // The size comes from the header alone and is checked before any buffer depends on it, as a tiny
  // file can declare an enormous picture.
  if (!dentro_do_limite_pixels(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    saida->grande_demais = true;
    return false;
  }
  // Separate from the pixel limit: a picture within that limit can still need too large a
  // coefficient buffer, and lado_minimo does not shrink it.
  if (const qint64 coef = bytes_coeficientes_jpeg(cinfo); coef > BYTES_LIBJPEG_MAXIMOS) {
    jpeg_destroy_decompress(&cinfo);
    saida->coeficientes_demais = coef;
    return false;
  }
  // libjpeg's own bound on its whole-picture buffers: past it, it fails instead of allocating.
  cinfo.mem->max_memory_to_use = static_cast<long>(BYTES_LIBJPEG_MAXIMOS);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // Photoshop writes CMYK inverted and marks it with its Adobe segment.
  const bool invertido = cmyk && cinfo.saw_Adobe_marker;
  // libjpeg has no conversion from CMYK or YCCK to RGB, so those come out as four channels and the
  // loop below converts them.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  cinfo.scale_num = 1;
  // Must be set between reading the header and jpeg_start_decompress, which fixes output_width and
  // output_height from it.
  cinfo.scale_denom = static_cast<unsigned int>(
      escolher_reducao(img->largura_armazenada, img->altura_armazenada, lado_minimo));
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  img->largura = w;
  img->altura = h;
  const bool em_linhas = saida->receber_linha != nullptr;
  // With a receiver just one row of memory is held and img->pixels stays empty; without one, the
  // full picture is allocated here.
  if (em_linhas) saida->linha_rgb.resize(static_cast<size_t>(w) * 3);
  else img->pixels.assign(static_cast<size_t>(w) * h * 3, 0);
  if (cmyk) saida->linha_cmyk.resize(static_cast<size_t>(w) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* destino = em_linhas ? saida->linha_rgb.data()
                                 : img->pixels.data() + static_cast<size_t>(cinfo.output_scanline) * w * 3;
    // Kept because destino advances during the CMYK conversion, while the receiver needs the start
    // of the row.
    uint8_t* const linha_rgb = destino;
    JSAMPROW linha = cmyk ? saida->linha_cmyk.data() : destino;
    if (jpeg_read_scanlines(&cinfo, &linha, 1) != 1) break;
    if (cmyk) {
      const uint8_t* s = saida->linha_cmyk.data();
      for (int x = 0; x < w; ++x, s += 4, destino += 3) {
        // After this step all four values mean light rather than ink, 255 being no ink. Plain inks
        // 0, 255, 255, 0 become 255, 0, 0, 255 and give pure red; with k at 128 instead, the red
        // is 255 * 128 / 255 = 128.
        int c = s[0], m = s[1], y = s[2], k = s[3];
        if (!invertido) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        destino[0] = static_cast<uint8_t>(c * k / 255);
        destino[1] = static_cast<uint8_t>(m * k / 255);
        destino[2] = static_cast<uint8_t>(y * k / 255);
      }
    }
    if (em_linhas && !entregar_linha(*saida, linha_rgb)) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  // Reads on to the end marker, so it can raise an end-of-data warning itself; the check of
  // avisos_fim therefore comes after it.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // For libjpeg missing data is a warning: it fills in the rest of the picture and finishes
  // normally. This check is what turns a cut-off file into a failure unless the process accepts
  // such pictures.
  if (jerr.avisos_fim > 0 && !g_aceitar_truncadas.load()) {
    definir_erro(erro, QString::fromLatin1(jerr.mensagem_fim));
    return false;
  }
  return true;
}

// The header of a JPEG as libjpeg reads it: declared size, output size at lado_minimo and the
// coefficient buffer. False when libjpeg can't read a header from the bytes.
struct CabecalhoJpeg {
  qint64 largura = 0, altura = 0;
  int largura_saida = 0, altura_saida = 0;
  qint64 coeficientes = 0;
};

// Stops after the header, so no pixels are decoded and no picture buffer is allocated. A fatal
// error and a header cut short both give false, which lets the caller retry with more of the file.
bool ler_cabecalho_jpeg(const QByteArray& dados, int lado_minimo, CabecalhoJpeg* c) {
  jpeg_decompress_struct cinfo;
  ErroJpeg jerr;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = jpeg_sair;
  jerr.pub.emit_message = jpeg_mensagem;
  if (setjmp(jerr.salto)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(dados.constData()),
               static_cast<unsigned long>(dados.size()));
  jpeg_read_header(&cinfo, TRUE);
  c->largura = cinfo.image_width;
  c->altura = cinfo.image_height;
  const int d = escolher_reducao(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), lado_minimo);
  // Rounds up like libjpeg's scaled output: 4001 samples at a reduction of 8 give 501.
  c->largura_saida = static_cast<int>((cinfo.image_width + d - 1) / d);
  c->altura_saida = static_cast<int>((cinfo.image_height + d - 1) / d);
  c->coeficientes = bytes_coeficientes_jpeg(cinfo);
  const bool fim_antes = jerr.avisos_fim > 0;  // the header ran past the bytes given
  jpeg_destroy_decompress(&cinfo);
  return !fim_antes;
}

// Runs the pixel decode first and looks at the metadata segments only when it succeeded. The
// refusal flags are turned into messages here, where building strings can't be jumped over by
// longjmp.
bool decodificar_jpeg(const QByteArray& dados, const OpcoesDecodificacao& op, ImagemDecodificada& img, QString* erro) {
  SaidaJpeg saida{};
  saida.img = &img;
  if (op.receber_linha) saida.receber_linha = &op.receber_linha;
  if (!decodificar_jpeg_pixels(dados, op.lado_minimo, &saida, erro)) {
    if (saida.falha_ao_receber) definir_erro(erro, QStringLiteral("the receiver of the decoded rows failed"));
    if (saida.grande_demais) definir_erro(erro, heif::texto_acima_do_limite(img.largura_armazenada, img.altura_armazenada));
    if (saida.coeficientes_demais > 0)
      definir_erro(erro, QStringLiteral("progressive JPEG of %1 x %2 pixels would need %3 MiB to decode, above the "
                                        "limit of %4 MiB")
                             .arg(img.largura_armazenada)
                             .arg(img.altura_armazenada)
                             .arg(saida.coeficientes_demais >> 20)
                             .arg(BYTES_LIBJPEG_MAXIMOS >> 20));
    return false;
  }
  const SegmentosJpeg seg = ler_segmentos_jpeg(dados);
  // The orientation is filled in even when metadata wasn't asked for, because turning the picture
  // upright depends on it.
  img.orientacao_exif = ler_orientacao_tiff(seg.exif);
  if (op.ler_metadados) {
    img.exif = seg.exif;
    img.icc = seg.icc;
  }
  return true;
}

// ---------- PNG (libpng) ----------

struct LeituraPng {
  const QByteArray* dados;
  // Next byte to hand out; it never passes the size of dados, as png_ler checks before it moves
  // on.
  size_t pos = 0;
  char mensagem[256] = {0};
  std::vector<uint8_t> linha;
  // Counts rows finished in the last pass only, so an interlaced picture cut during an earlier
  // pass still counts as having none.
  int linhas_lidas = 0;
  bool grande_demais = false;  // refused by its declared size, before any pixel was allocated
  png_uint_32 largura_declarada = 0, altura_declarada = 0;
};

// libpng expects exactly tam bytes or an error. png_error does not return, so nothing is copied
// when the request goes past the end.
void png_ler(png_structp png, png_bytep destino, size_t tam) {
  auto* l = static_cast<LeituraPng*>(png_get_io_ptr(png));
  if (l->pos + tam > static_cast<size_t>(l->dados->size())) png_error(png, "unexpected end of PNG data");
  std::memcpy(destino, l->dados->constData() + l->pos, tam);
  l->pos += tam;
}

// Copies the text into the caller's struct, cut to fit and always terminated, so it outlives the
// libpng objects destroyed after the jump. Like libjpeg's handler, it must not return.
void png_erro(png_structp png, png_const_charp msg) {
  auto* l = static_cast<LeituraPng*>(png_get_error_ptr(png));
  std::snprintf(l->mensagem, sizeof(l->mensagem), "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void png_aviso(png_structp, png_const_charp) {}

// Fills img with the full-size picture; lado_minimo and receber_linha play no part for PNG.
// Working buffers sit in LeituraPng so that a jump skips no destructor here.
bool decodificar_png_pixels(LeituraPng* l, ImagemDecodificada* img, QString* erro) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, l, png_erro, png_aviso);
  if (!png) {
    definir_erro(erro, QStringLiteral("libpng could not start"));
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    // A truncated file keeps the rows that arrived when the process accepts truncated pictures.
    if (g_aceitar_truncadas.load() && l->linhas_lidas > 0 && img->valida()) return true;
    definir_erro(erro, QString::fromLatin1(l->mensagem));
    return false;
  }
  png_set_read_fn(png, l, png_ler);
  // Lets libpng treat errors it classes as benign as warnings, so a flawed side chunk needn't cost
  // the picture.
  png_set_benign_errors(png, 1);
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  l->largura_declarada = png_get_image_width(png, info);
  l->altura_declarada = png_get_image_height(png, info);
  if (!dentro_do_limite_pixels(l->largura_declarada, l->altura_declarada)) {
    png_destroy_read_struct(&png, &info, nullptr);
    l->grande_demais = true;
    return false;
  }
  const int tipo = png_get_color_type(png, info);
  // Asked before the transformations below are applied to info. A tRNS entry counts too, so a
  // palette picture with a transparent colour is reported as having had alpha.
  img->tinha_alfa = (tipo & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  png_set_expand(png);  // palette and low-depth grey to 8 bits, tRNS to alpha (dropped below)
#ifdef PNG_READ_SCALE_16_TO_8_SUPPORTED
  png_set_scale_16(png);
#else
  png_set_strip_16(png);
#endif
  // Must come before png_read_update_info. It returns 7 for an Adam7 picture and 1 otherwise, and
  // every pass then walks all h rows.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int w = static_cast<int>(png_get_image_width(png, info));
  const int h = static_cast<int>(png_get_image_height(png, info));
  // 1 is grey, 2 grey with alpha, 3 RGB and 4 RGB with alpha, all at 8 bits after the
  // transformations above.
  const int canais = png_get_channels(png, info);
  img->largura = img->largura_armazenada = w;
  img->altura = img->altura_armazenada = h;
  // Starts out black, which is what rows that never arrive show when a truncated picture is
  // accepted.
  img->pixels.assign(static_cast<size_t>(w) * h * 3, 0);
  l->linha.assign(png_get_rowbytes(png, info), 0);
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < h; ++y) {
      uint8_t* destino = img->pixels.data() + static_cast<size_t>(y) * w * 3;
      if (canais == 3) {
        png_read_row(png, destino, nullptr);  // interlaced passes fill in the row in place
      } else {
        // Grey and alpha layouts: read into the row buffer, seeded with what earlier passes left.
        uint8_t* s = l->linha.data();
        // An interlaced pass writes only its own pixels and leaves the others in the buffer alone.
        // The buffer is shared by all rows, so without this reload the copy below would spread
        // pixels of the previous row into this one.
        if (passes > 1 && p > 0) {
          for (int x = 0; x < w; ++x) {
            uint8_t* o = s + x * canais;
            const uint8_t* px = destino + x * 3;
            if (canais <= 2) o[0] = px[0]; else std::memcpy(o, px, 3);
            if (canais == 2) o[1] = 255;
            if (canais == 4) o[3] = 255;
          }
        }
        png_read_row(png, s, nullptr);
        for (int x = 0; x < w; ++x, s += canais, destino += 3) {
          if (canais <= 2) {
            destino[0] = destino[1] = destino[2] = s[0];
          } else {
            destino[0] = s[0];
            destino[1] = s[1];
            destino[2] = s[2];
          }
        }
      }
      if (p == passes - 1) l->linhas_lidas = y + 1;
    }
  }
  // Reads the chunks after the image data. An error there still jumps to the setjmp above and
  // fails the decode, unless truncated pictures are accepted, in which case the finished rows are
  // kept.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Decodes the pixels first, then walks the chunks of the same bytes separately for the
// orientation, EXIF block and profile.
bool decodificar_png(const QByteArray& dados, const OpcoesDecodificacao& op, ImagemDecodificada& img, QString* erro) {
  LeituraPng leitura;
  leitura.dados = &dados;
  if (!decodificar_png_pixels(&leitura, &img, erro)) {
    if (leitura.grande_demais)
      definir_erro(erro, heif::texto_acima_do_limite(leitura.largura_declarada, leitura.altura_declarada));
    return false;
  }
  const ChunksPng chunks = ler_chunks_png(dados);
  img.orientacao_exif = ler_orientacao_tiff(chunks.exif);
  if (op.ler_metadados) {
    img.exif = chunks.exif;
    img.icc = chunks.icc;
  }
  return true;
}

// ---------- everything else through Qt ----------

int orientacao_de_transformacao(QImageIOHandler::Transformations t) {
  using T = QImageIOHandler;
  // The transformation is a set of flags, so the cast is needed to compare combinations as single
  // values. Plain storage and anything unmatched give 1, which aplicar_orientacao leaves alone.
  switch (static_cast<int>(t)) {
    case T::TransformationMirror: return 2;
    case T::TransformationRotate180: return 3;
    case T::TransformationFlip: return 4;
    case T::TransformationFlipAndRotate90: return 5;
    case T::TransformationRotate90: return 6;
    case T::TransformationMirrorAndRotate90: return 7;
    case T::TransformationRotate270: return 8;
    default: return 1;
  }
}

bool decodificar_qt(const QByteArray& dados, const OpcoesDecodificacao& op, ImagemDecodificada& img, QString* erro) {
  preparar_leitores_qt();
  QBuffer buffer;
  buffer.setData(dados);
  buffer.open(QIODevice::ReadOnly);
  QImageReader leitor(&buffer);
  // Qt must not turn the picture itself: the orientation is reported separately, and
  // decodificar_dados would then turn it a second time.
  leitor.setAutoTransform(false);
  const QSize declarado = leitor.size();
  if (!dentro_do_limite_pixels(declarado.width(), declarado.height())) {
    definir_erro(erro, heif::texto_acima_do_limite(declarado.width(), declarado.height()));
    return false;
  }
  QImage q = leitor.read();
  if (q.isNull()) {
    definir_erro(erro, leitor.errorString());
    return false;
  }
  img.orientacao_exif = orientacao_de_transformacao(leitor.transformation());
  img.tinha_alfa = q.hasAlphaChannel();
  if (q.hasAlphaChannel()) q = q.convertToFormat(QImage::Format_ARGB32);  // straight alpha, then dropped
  q = q.convertToFormat(QImage::Format_RGB888);
  const int w = q.width(), h = q.height();
  img.largura = img.largura_armazenada = w;
  img.altura = img.altura_armazenada = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 3);
  // Copied row by row because QImage pads each row to a multiple of 4 bytes: a width of 5 takes 15
  // bytes here but 16 in the QImage.
  for (int y = 0; y < h; ++y) std::memcpy(img.pixels.data() + static_cast<size_t>(y) * w * 3, q.constScanLine(y), size_t(w) * 3);
  // A TIFF file is itself the TIFF structure of an EXIF block (its IFD0 and Exif IFD hold the
  // capture times); handing it over whole costs nothing, the bytes are shared.
  if (op.ler_metadados && e_cabecalho_tiff(dados)) img.exif = dados;
  return true;
}

// What the JPEG and PNG segment readers found, into the metadata record.
template <typename Achados>
bool copiar_achados(const Achados& a, MetadadosImagem& m, const char* falha, QString* erro) {
  // Nothing is copied into m when the reader found no usable header, so the caller can simply give
  // up.
  if (!a.valido) {
    definir_erro(erro, QString::fromLatin1(falha));
    return false;
  }
  m.largura = a.largura;
  m.altura = a.altura;
  m.exif = a.exif;
  m.icc = a.icc;
  return true;
}

}  // namespace

// Runs once per process, whichever thread comes first, and only ever raises the limit; a higher
// one set elsewhere, or none at all, is kept.
void preparar_leitores_qt() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    // Qt counts bytes of the QImage it allocates; 8 bytes per pixel covers the widest format
    // camera pictures give (16-bit TIFF as RGBA64), so a picture within PIXELS_MAXIMOS always fits.
    constexpr double BYTES_POR_PIXEL = 8;
    // Rounded up so that a picture exactly at the limit still fits: 100 million pixels would need
    // 762.9 MiB and give 763.
    const int mb = static_cast<int>(std::ceil(double(PIXELS_MAXIMOS) * BYTES_POR_PIXEL / (1024.0 * 1024.0)));
    const int atual = QImageReader::allocationLimit();  // 0: no limit at all
    if (atual != 0 && atual < mb) QImageReader::setAllocationLimit(mb);
  });
}

// Judges by the leading bytes, never by the file name. The order matters: the test for two bytes
// or more accepts nearly anything, so it has to follow the specific ones, and Qt then decides
// whether it can read the data.
Formato detectar_formato(const QByteArray& c) {
  if (c.size() >= 3 && uint8_t(c[0]) == 0xFF && uint8_t(c[1]) == 0xD8 && uint8_t(c[2]) == 0xFF) return Formato::jpeg;
  if (c.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"))) return Formato::png;
  if (heif::e_heif(c)) return Formato::heif;
  if (c.size() >= 2) return Formato::outro_qt;
  return Formato::desconhecido;
}

void definir_aceitar_truncadas(bool aceitar) { g_aceitar_truncadas.store(aceitar); }
bool aceitar_truncadas() { return g_aceitar_truncadas.load(); }

// Common entry for every decode. A returned picture has passed the final size check; on any
// failure the partly filled one is dropped and nullopt returned.
std::optional<ImagemDecodificada> decodificar_dados(const QByteArray& dados, const OpcoesDecodificacao& op,
                                                    QString* erro) {
  ImagemDecodificada img;
  img.formato = detectar_formato(dados);
  bool ok = false;
  try {
    switch (img.formato) {
      case Formato::jpeg: ok = decodificar_jpeg(dados, op, img, erro); break;
      case Formato::png: ok = decodificar_png(dados, op, img, erro); break;
      case Formato::heif: ok = heif::decodificar(dados, op, img, erro); break;
      case Formato::outro_qt: ok = decodificar_qt(dados, op, img, erro); break;
      case Formato::desconhecido: definir_erro(erro, QStringLiteral("unknown picture format")); break;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary failure; other exceptions go on to the caller.
    definir_erro(erro, QStringLiteral("out of memory"));
    ok = false;
  }
  // Rows handed out one at a time leave no pixels behind.
  const bool em_linhas = op.receber_linha && img.formato == Formato::jpeg;
  if (!ok || !(em_linhas ? img.largura > 0 && img.altura > 0 : img.valida())) {
    if (ok) definir_erro(erro, QStringLiteral("picture without pixels"));
    return std::nullopt;
  }
  // Rows already handed to a receiver can't be turned any more, so they stay as stored, em_pe is
  // not set, and the receiver has to use orientacao_exif. A branch that has turned its pixels sets
  // orientacao_aplicada, which prevents a second turn.
  if (op.em_pe && !em_linhas) {
    if (!img.orientacao_aplicada) aplicar_orientacao(img, img.orientacao_exif);
    img.em_pe = true;
  }
  return img;
}

std::optional<ImagemDecodificada> decodificar(const QString& caminho, const OpcoesDecodificacao& op, QString* erro) {
  const QByteArray dados = ler_arquivo(caminho, 0, erro);
  if (dados.isEmpty()) return std::nullopt;
  return decodificar_dados(dados, op, erro);
}

// Reads size, orientation, EXIF and profile without decoding pixels.
std::optional<MetadadosImagem> ler_metadados(const QString& caminho, QString* erro) {
  // JPEG metadata sits at the front; a first slice usually holds all of it.
  constexpr qint64 FATIA = 512 * 1024;
  QByteArray dados = ler_arquivo(caminho, FATIA, erro);
  if (dados.isEmpty()) return std::nullopt;
  MetadadosImagem m;
  m.formato = detectar_formato(dados);
  switch (m.formato) {
    case Formato::jpeg: {
      SegmentosJpeg s = ler_segmentos_jpeg(dados);
      // A slice of exactly 524288 bytes suggests that the file goes on, so a scan cut short is
      // repeated on the whole file. A shorter slice was already everything, and reading again
      // would gain nothing.
      if (!s.completo && dados.size() == FATIA) {
        dados = ler_arquivo(caminho, 0, erro);
        s = ler_segmentos_jpeg(dados);
      }
      if (!copiar_achados(s, m, "not a readable JPEG", erro)) return std::nullopt;
      break;
    }
    case Formato::png: {
      if (dados.size() == FATIA) dados = ler_arquivo(caminho, 0, erro);  // eXIf may follow the image data
      const ChunksPng c = ler_chunks_png(dados);
      if (!copiar_achados(c, m, "not a readable PNG", erro)) return std::nullopt;
      break;
    }
    case Formato::heif:
      if (!heif::ler_metadados(caminho, m, erro)) return std::nullopt;
      break;
    case Formato::outro_qt: {
      preparar_leitores_qt();
      QImageReader leitor(caminho);
      if (!leitor.canRead()) {
        definir_erro(erro, leitor.errorString());
        return std::nullopt;
      }
      const QSize t = leitor.size();
      m.largura = t.width();
      m.altura = t.height();
      m.orientacao_exif = orientacao_de_transformacao(leitor.transformation());
      // Returns directly because this branch gathers no EXIF block: the common line at the end
      // would overwrite Qt's orientation with the default of 1.
      return m;
    }
    case Formato::desconhecido:
      definir_erro(erro, QStringLiteral("unknown picture format"));
      return std::nullopt;
  }
  m.orientacao_exif = ler_orientacao_tiff(m.exif);
  return m;
}

// Predicts output size and peak memory for the same options a decode would get, from headers where
// possible. Its limits should stay in step with those of the decoders; nullopt covers unreadable,
// refused and failing input alike.
std::optional<CustoDecodificacao> custo_de_decodificacao(const QString& caminho, const OpcoesDecodificacao& op) {
  // em_pe turns a JPEG or PNG by its EXIF orientation into a second buffer of the same size.
  const auto vai_virar = [](int orientacao) { return orientacao >= 2 && orientacao <= 8; };
  try {
    constexpr qint64 FATIA = 512 * 1024;
    QByteArray dados = ler_arquivo(caminho, FATIA, nullptr);
    if (dados.isEmpty()) return std::nullopt;
    CustoDecodificacao c;
    qint64 w = 0, h = 0;
    switch (detectar_formato(dados)) {
      case Formato::jpeg: {
        CabecalhoJpeg cab;
        bool lido = ler_cabecalho_jpeg(dados, op.lado_minimo, &cab);
        if (!lido && dados.size() == FATIA) {
          dados = ler_arquivo(caminho, 0, nullptr);
          lido = ler_cabecalho_jpeg(dados, op.lado_minimo, &cab);
        }
        if (!lido || !dentro_do_limite_pixels(cab.largura, cab.altura) || cab.largura <= 0 || cab.altura <= 0 ||
            cab.coeficientes > BYTES_LIBJPEG_MAXIMOS)
          return std::nullopt;
        c.largura = cab.largura_saida;
        c.altura = cab.altura_saida;
        c.largura_armazenada = static_cast<int>(cab.largura);
        c.altura_armazenada = static_cast<int>(cab.altura);
        if (op.receber_linha) {
          // One row handed out at a time (a CMYK one is converted from a row of 4 bytes a pixel).
          c.em_linhas = true;
          // Three bytes a pixel for the RGB row and four for a possible CMYK one: a row of 4000
          // pixels counts as 28000 bytes, plus the coefficients. No turn is added, since rows
          // handed out are never turned.
          c.bytes_pico = qint64(c.largura) * 7 + cab.coeficientes;
          return c;
        }
        c.bytes_pico = c.bytes_saida() + cab.coeficientes;
        // The turned copy exists beside the original until the swap in aplicar_orientacao, so the
        // output size counts twice.
        if (op.em_pe && vai_virar(ler_orientacao_tiff(ler_segmentos_jpeg(dados).exif))) c.bytes_pico += c.bytes_saida();
        return c;
      }
      case Formato::png: {
        const ChunksPng p = ler_chunks_png(dados);
        w = p.largura;
        h = p.altura;
        if (w <= 0 || h <= 0 || !dentro_do_limite_pixels(w, h)) return std::nullopt;
        c.largura = static_cast<int>(w);
        c.altura = static_cast<int>(h);
        c.bytes_pico = c.bytes_saida();
        // An eXIf chunk past the bytes read here is not seen: that turn goes uncounted.
        if (op.em_pe && vai_virar(ler_orientacao_tiff(p.exif))) c.bytes_pico += c.bytes_saida();
        return c;
      }
      case Formato::heif: {
        // The first slice only served to detect the format; the HEIF estimate is given the
        // complete file.
        dados = ler_arquivo(caminho, 0, nullptr);
        if (!heif::custo(dados, op, c)) return std::nullopt;
        return c;
      }
      case Formato::outro_qt: {
        const auto m = ler_metadados(caminho, nullptr);
        if (!m || m->largura <= 0 || m->altura <= 0 || !dentro_do_limite_pixels(m->largura, m->altura))
          return std::nullopt;
        c.largura = m->largura;
        c.altura = m->altura;
        // In 64 bits, as the product can pass the range of int: 4000 x 3000 gives 108000000 bytes.
        c.bytes_pico = qint64(m->largura) * m->altura * 9;  // Qt's QImage, its conversions and our copy
        return c;
      }
      case Formato::desconhecido: break;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Turns the pixels from stored to upright order; 1 and values out of range do nothing. It leaves
// orientacao_exif as it was, so a second call with that value would turn the picture again.
void aplicar_orientacao(ImagemDecodificada& img, int o) {
  if (o < 2 || o > 8 || !img.valida()) return;
  const int w = img.largura, h = img.altura;
  // Values 5 to 8 include a quarter turn, which swaps width and height.
  const bool troca = o >= 5;
  const int nw = troca ? h : w, nh = troca ? w : h;
  // A second buffer is needed because writing in place would overwrite pixels not read yet.
  std::vector<uint8_t> novo(img.pixels.size());
  const uint8_t* s = img.pixels.data();
  // Destination (dx, dy) of source (x, y) for each EXIF value.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, s += 3) {
      int dx = x, dy = y;
      switch (o) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y; dy = x; break;
        // With w = 4 and h = 3, the top left pixel (0, 0) goes to (2, 0), the top right corner of
        // the 3 x 4 result, and (3, 0) goes to (2, 3), the bottom right.
        case 6: dx = h - 1 - y; dy = x; break;
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;
        case 8: dx = y; dy = w - 1 - x; break;
      }
      uint8_t* d = novo.data() + (static_cast<size_t>(dy) * nw + dx) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  img.pixels = std::move(novo);
  img.largura = nw;
  img.altura = nh;
}

// Copies the pixels, so img stays usable and the two don't depend on each other.
QImage para_qimage(const ImagemDecodificada& img) {
  if (!img.valida()) return {};
  QImage q(img.largura, img.altura, QImage::Format_RGB888);
  for (int y = 0; y < img.altura; ++y)
    std::memcpy(q.scanLine(y), img.pixels.data() + static_cast<size_t>(y) * img.largura * 3, size_t(img.largura) * 3);
  return q;
}

// Takes over the pixels without copying them. The vector moves to the heap and belongs to the
// QImage, whose cleanup function deletes it when the last image sharing the data is gone.
QImage para_qimage(ImagemDecodificada&& img) {
  if (!img.valida()) return {};
  auto* buffer = new std::vector<uint8_t>(std::move(img.pixels));
  // The row length is given explicitly because these rows are packed; without it QImage would
  // assume rows padded to 4 bytes and skew most widths.
  QImage q(buffer->data(), img.largura, img.altura, static_cast<qsizetype>(img.largura) * 3, QImage::Format_RGB888,
           [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); }, buffer);
  // The pixels have moved out, so the size is cleared to match the emptied picture.
  img.largura = img.altura = 0;
  return q;
}

// Returns a null QImage on failure, with the reason in erro. The move selects the overload that
// avoids a second copy of the pixels.
QImage carregar_qimage(const QString& caminho, const OpcoesDecodificacao& op, QString* erro) {
  auto img = decodificar(caminho, op, erro);
  if (!img) return {};
  return para_qimage(std::move(*img));
}

}  // namespace imagem
