// Small pictures made in code for the picture-layer and conversion tests: PNGs in every colour
// layout with eXIf/iCCP chunks, HEICs with an irot box and EXIF, raw TIFF blocks.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace fixturas {

// A picture with four differently coloured quadrants (red, green / blue, white), so any turn or
// mirror shows.
QImage quadrantes(int largura, int altura);

// The colour at the centre of each quadrant of an RGB888 buffer: top-left, top-right, bottom-left,
// bottom-right.
std::vector<QColor> cores_quadrantes(const uint8_t* rgb, int largura, int altura);

// A minimal little- or big-endian TIFF block with IFD0 Make ("Quelto") and, when orientacao > 0,
// Orientation.
QByteArray tiff_minimo(int orientacao, bool big_endian = false);

// PNG writer over libpng: colour type and bit depth as libpng names them (PNG_COLOR_TYPE_*),
// pixels taken from `origem` (grey from its red channel, alpha ramp across the width).
struct OpcoesPng {
  int tipo_cor = 2;  // PNG_COLOR_TYPE_RGB
  int profundidade = 8;
  bool entrelacado = false;
  QByteArray exif;  // eXIf chunk
  QByteArray icc;   // iCCP chunk
  bool exif_depois_dos_dados = false;  // eXIf after IDAT
  bool trns = false;                   // a tRNS chunk (palette/grey/RGB), i.e. transparency without alpha
};
QByteArray png(const QImage& origem, const OpcoesPng& opcoes);

// HEIC (x265 through libheif) whose irot/imir boxes turn `origem` by the EXIF-style orientation
// `orientacao_heif` on display, carrying `exif` as its Exif item and `icc` as a prof profile; with
// `miniatura` > 0, also a thumbnail item fitting that many pixels (encoded with the same options).
QByteArray heic(const QImage& origem, int orientacao_heif, const QByteArray& exif, const QByteArray& icc = {},
                int miniatura = 0);

// Pictures whose headers declare largura x altura pixels over almost no data (decompression
// bombs): a PNG of a few dozen bytes, a JPEG and a HEIC whose size fields were rewritten.
QByteArray png_declarando(int largura, int altura);
QByteArray jpeg_declarando(int largura, int altura);
QByteArray heic_declarando(int largura, int altura);

// IMG_2927.HEIC of the test data (its bytes in `img_2927`) with its grid's ispe rewritten to
// 64 x 64 and its grid box to grid_w x grid_h (3024 x 4032 in both before); empty when those boxes
// aren't where they were.
QByteArray heic_grade_adulterada(const QByteArray& img_2927, int grid_w, int grid_h);

// A HEIC whose primary is a grid of colunas x linhas tiles of bloco_w x bloco_h (hidden hvc1 items,
// each encoded on its own, so at least 64 x 64: libheif makes a smaller one a grid itself) over
// a canvas of origem's size; tiles reaching past the canvas are
// filled with grey. The grid carries an irot of `quartos` quarter turns when above 0 and then an
// imir of axis `eixo` when 0 or 1 (after the irot, or before it when espelho_primeiro).
QByteArray heic_grade(const QImage& origem, int bloco_w, int bloco_h, int colunas, int linhas, int quartos = 0,
                      int eixo = -1, bool espelho_primeiro = false);

// A progressive CMYK JPEG of 16 x 16 pixels whose frame header was rewritten to declare
// largura x altura: a few hundred bytes that make libjpeg keep a coefficient buffer of 8 bytes per
// declared pixel, whatever the output size.
QByteArray jpeg_progressivo_cmyk_declarando(int largura, int altura);

// An uncompressed RGB TIFF of `origem` (little endian) whose IFD0 and Exif IFD follow the image
// data, as camera TIFFs often have them: IFD0 DateTime `data_hora` and Exif DateTimeOriginal
// `data_original`, each only when given. Declared sizes above 0 replace the real ones in the header.
QByteArray tiff_rgb(const QImage& origem, const char* data_original, const char* data_hora = nullptr,
                    int largura_declarada = 0, int altura_declarada = 0);

// A JPEG of `origem` made by the program's encoder, with the given EXIF block and ICC profile.
QByteArray jpeg(const QImage& origem, const QByteArray& exif = {}, const QByteArray& icc = {});

// An ICC profile made by Qt (sRGB), a real, valid profile.
QByteArray icc_srgb();

bool gravar(const QString& caminho, const QByteArray& dados);
QByteArray ler(const QString& caminho);

// Standard output of /usr/bin/exiftool with these arguments (empty after 30 s).
QByteArray exiftool(const QStringList& argumentos);

}  // namespace fixturas
