// The program's one JPEG encoder: quality 100, optimised Huffman tables (unless asked otherwise),
// 4:2:0 chroma, the EXIF block as one APP1 segment and the ICC profile as APP2 ICC_PROFILE
// segments. Thread-safe.
#pragma once

#include "core/imagem/imagem_decodificar.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace imagem_jpeg {

// Largest TIFF block that fits one APP1 segment ("Exif\0\0" + block within 65,533 bytes).
inline constexpr qsizetype EXIF_MAXIMO = 65533 - 6;

struct OpcoesJpeg {
  int qualidade = 100;
  QByteArray exif;  // TIFF bytes written as APP1 "Exif\0\0"; empty writes none
  QByteArray icc;   // ICC profile split into APP2 chunks of at most 65,519 bytes; empty writes none
  // Huffman tables fitted to the picture: a few per cent smaller at quality 100, but a second pass
  // over all coefficients that makes the encode about half again as slow. Same pixels either way.
  bool huffman_otimizado = true;
};

// Encodes packed RGB rows (stride in bytes) into `saida`. False with the reason when the pixels
// are empty, the EXIF block does not fit one APP1 segment (refused rather than written broken),
// the profile needs more than 255 chunks, or libjpeg fails.
bool codificar(const uint8_t* rgb, int largura, int altura, qsizetype passo, const OpcoesJpeg& opcoes,
               QByteArray& saida, QString* erro = nullptr);
bool codificar(const imagem::ImagemDecodificada& img, const OpcoesJpeg& opcoes, QByteArray& saida,
               QString* erro = nullptr);

// Writes a new JPEG file at `destino`: encoded in memory, written to a temporary file beside it,
// flushed, then renamed without replacing. A file already at `destino` makes it fail, and a
// failure leaves nothing behind.
bool gravar_novo(const QString& destino, const imagem::ImagemDecodificada& img, const OpcoesJpeg& opcoes,
                 QString* erro = nullptr);
// The same for bytes already encoded.
bool gravar_dados_novo(const QString& destino, const QByteArray& dados, QString* erro = nullptr);

}  // namespace imagem_jpeg
