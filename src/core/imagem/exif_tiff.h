// Small readers of raw EXIF (TIFF) blocks and of the metadata segments of JPEG and PNG files,
// without any outside library: used where only a few bytes matter and exiv2 would be too heavy.
#pragma once

#include <QByteArray>

namespace imagem {

// Whether the bytes start with a TIFF header ("II*\0" or "MM\0*").
bool e_cabecalho_tiff(const QByteArray& tiff);

// IFD0 Orientation (0x0112) of a TIFF block; 1 when absent or not in 1..8.
int ler_orientacao_tiff(const QByteArray& tiff);

// Sets IFD0's Orientation to `valor` in place; only the two bytes of the value change, so every
// other byte of the block (maker notes, offsets) stays as it was. A block without the tag is left
// unchanged (readers take it as 1 anyway). False for a block that is not a readable TIFF.
bool definir_orientacao_tiff(QByteArray& tiff, int valor);

// Raw metadata found in a JPEG's segments before the image data.
struct SegmentosJpeg {
  QByteArray exif;  // TIFF bytes of the first APP1 "Exif\0\0"
  QByteArray icc;   // APP2 ICC_PROFILE chunks joined in sequence order; empty when incomplete
  int largura = 0;  // from the frame header
  int altura = 0;
  bool valido = false;    // starts with SOI and a frame header was found
  bool completo = false;  // the scan reached the image data (nothing was cut off)
};
SegmentosJpeg ler_segmentos_jpeg(const QByteArray& dados);

// Raw metadata of a PNG: the eXIf chunk (wherever it sits) and the iCCP profile, decompressed.
// Chunks with a wrong CRC are ignored.
struct ChunksPng {
  QByteArray exif;
  QByteArray icc;
  int largura = 0;
  int altura = 0;
  bool valido = false;  // signature and IHDR present
};
ChunksPng ler_chunks_png(const QByteArray& dados);

}  // namespace imagem
