/*
 * Encodes RGB pixels to JPEG in memory through libjpeg and puts finished bytes on disk under a
 * name that must not exist yet. The pixel overload of codificar checks the input and packs it into
 * a Trabalho, which executar turns into a malloc'd buffer that is then copied into a QByteArray.
 * Fatal libjpeg errors come back by longjmp and leave as the text in `erro`. Writing to disk is a
 * separate step, reached from gravar_novo only after the encode succeeded.
 */
#include "core/imagem/imagem_jpeg.h"

#include "platform/plataforma.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace imagem_jpeg {
namespace {

constexpr qsizetype ICC_POR_SEGMENTO = 65519;  // 65,533 minus the 14-byte ICC_PROFILE header

// pub must stay the first member: libjpeg only knows the jpeg_error_mgr, and sair casts that
// pointer back to the whole struct.
struct ErroJpeg {
  jpeg_error_mgr pub;
  std::jmp_buf salto;
  char mensagem[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, so this formats the message while cinfo is still
// valid and jumps back into executar.
void sair(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErroJpeg*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->mensagem);
  std::longjmp(e->salto, 1);
}

void silencio(j_common_ptr, int) {}

void definir_erro(QString* erro, const QString& texto) {
  if (erro) *erro = texto;
}

// Everything with a destructor stays outside the function that calls setjmp.
struct Trabalho {
  const uint8_t* rgb;
  int largura, altura;
  qsizetype passo;
  int qualidade;
  const QByteArray* app1;  // "Exif\0\0" + block, or empty
  const QByteArray* icc;
  bool huffman_otimizado;
  unsigned char* buffer = nullptr;
  unsigned long tamanho = 0;
  char mensagem[JMSG_LENGTH_MAX] = {0};
};

bool executar(Trabalho* t) {
  jpeg_compress_struct c;
  ErroJpeg jerr;
  std::memset(&c, 0, sizeof(c));
  c.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = sair;
  jerr.pub.emit_message = silencio;
  // setjmp gives 0 on the direct call and 1 when sair jumps here. The message lives in this stack
  // frame, so it is copied to the Trabalho before returning.
  if (setjmp(jerr.salto)) {
    jpeg_destroy_compress(&c);
    std::memcpy(t->mensagem, jerr.mensagem, sizeof(t->mensagem));
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &t->buffer, &t->tamanho);
  c.image_width = static_cast<JDIMENSION>(t->largura);
  c.image_height = static_cast<JDIMENSION>(t->altura);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, t->qualidade, TRUE);
  c.optimize_coding = t->huffman_otimizado ? TRUE : FALSE;
  c.dct_method = JDCT_ISLOW;
  // Set after jpeg_set_defaults, which would overwrite them. Luma at 2x2 against chroma at 1x1
  // stores one chroma sample per 2x2 block of pixels.
  c.comp_info[0].h_samp_factor = 2;  // 4:2:0
  c.comp_info[0].v_samp_factor = 2;
  c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
  c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  // EXIF wants its APP1 right after SOI; a JFIF segment only where there is no EXIF.
  c.write_JFIF_header = t->app1->isEmpty() ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  // Markers may only be written between jpeg_start_compress and the first scanline, the EXIF one
  // first.
  if (!t->app1->isEmpty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(t->app1->constData()),
                      static_cast<unsigned int>(t->app1->size()));
  if (!t->icc->isEmpty())
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(t->icc->constData()),
                           static_cast<unsigned int>(t->icc->size()));
  while (c.next_scanline < c.image_height) {
    // libjpeg takes a non-const row but only reads it. jpeg_write_scanlines advances
    // next_scanline, which ends the loop.
    JSAMPROW linha = const_cast<JSAMPROW>(t->rgb + static_cast<qsizetype>(c.next_scanline) * t->passo);
    jpeg_write_scanlines(&c, &linha, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

bool codificar(const uint8_t* rgb, int largura, int altura, qsizetype passo, const OpcoesJpeg& opcoes,
               QByteArray& saida, QString* erro) {
  // passo may exceed the packed row, for padded rows, but not fall short: 4000 pixels need at
  // least 12,000 bytes.
  if (!rgb || largura <= 0 || altura <= 0 || passo < qsizetype(largura) * 3) {
    definir_erro(erro, QStringLiteral("no pixels to encode"));
    return false;
  }
  if (largura > JPEG_MAX_DIMENSION || altura > JPEG_MAX_DIMENSION) {
    definir_erro(erro, QStringLiteral("picture too large for JPEG"));
    return false;
  }
  if (opcoes.exif.size() > EXIF_MAXIMO) {
    definir_erro(erro, QStringLiteral("EXIF block of %1 bytes does not fit one JPEG APP1 segment").arg(opcoes.exif.size()));
    return false;
  }
  // Chunks are numbered in a single byte, hence 255 at most: 65,519 * 255 = 16,707,345 bytes.
  if (opcoes.icc.size() > ICC_POR_SEGMENTO * 255) {
    definir_erro(erro, QStringLiteral("ICC profile of %1 bytes is too large for JPEG").arg(opcoes.icc.size()));
    return false;
  }
  QByteArray app1;
  if (!opcoes.exif.isEmpty()) app1 = QByteArrayLiteral("Exif\0\0") + opcoes.exif;
  Trabalho t{rgb, largura, altura, passo, std::clamp(opcoes.qualidade, 1, 100), &app1, &opcoes.icc,
             opcoes.huffman_otimizado};
  const bool ok = executar(&t);
  if (ok) saida = QByteArray(reinterpret_cast<const char*>(t.buffer), static_cast<qsizetype>(t.tamanho));
  else definir_erro(erro, QString::fromLatin1(t.mensagem));
  std::free(t.buffer);
  return ok;
}

bool codificar(const imagem::ImagemDecodificada& img, const OpcoesJpeg& opcoes, QByteArray& saida, QString* erro) {
  return codificar(img.pixels.data(), img.largura, img.altura, qsizetype(img.largura) * 3, opcoes, saida, erro);
}

bool gravar_novo(const QString& destino, const imagem::ImagemDecodificada& img, const OpcoesJpeg& opcoes,
                 QString* erro) {
  QByteArray dados;
  return codificar(img, opcoes, dados, erro) && gravar_dados_novo(destino, dados, erro);
}

bool gravar_dados_novo(const QString& destino, const QByteArray& dados, QString* erro) {
  const QString tmp = QFileInfo(destino).absolutePath() + "/.qlt-" +
                      QUuid::createUuid().toString(QUuid::Id128).left(12) + ".jpg.tmp";
  QFile f(tmp);
  // NewOnly refuses an existing file, so returning here without removing tmp never deletes
  // somebody else's.
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    definir_erro(erro, f.errorString());
    return false;
  }
  // flush hands Qt's buffer to the system and fsync then pushes it to the disk, so the final name
  // never appears before its contents.
  bool ok = f.write(dados) == dados.size() && f.flush() && ::fsync(f.handle()) == 0;
  if (!ok) definir_erro(erro, f.errorString().isEmpty() ? QStringLiteral("write failed") : f.errorString());
  f.close();
  if (ok && f.error() != QFileDevice::NoError) {
    definir_erro(erro, f.errorString());
    ok = false;
  }
  // Renaming within the same folder stays on one file system, so no copy is needed.
  if (ok) ok = plataforma::renomear_sem_substituir(tmp, destino, erro);
  if (!ok) QFile::remove(tmp);
  return ok;
}

}  // namespace imagem_jpeg
