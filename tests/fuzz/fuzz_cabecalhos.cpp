// libFuzzer harness for the picture layer's header paths: JPEG and HEIF headers, the HEIF box
// reader that finds a grid's real size, and the decode-cost estimate; and the HEIF grid decoded
// reduced tile by tile (its box reader, the reader that un-hides the tiles, the reduction and the
// turns). Not part of the normal build: see construir.sh. Whole decodes are not run (a valid header
// may declare a large picture); the reduced one runs only where its estimate stays small.
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_heif.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  static QTemporaryDir pasta;
  static const QString caminho = pasta.filePath("entrada");
  const QByteArray bytes(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(n));
  qint64 w = 0, h = 0;
  (void)imagem::heif::tamanho_real(bytes, {}, w, h);
  {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
  }
  for (const int lado : {0, 160, 2048}) {
    imagem::OpcoesDecodificacao op;
    op.lado_minimo = lado;
    (void)imagem::custo_de_decodificacao(caminho, op);
  }
  (void)imagem::ler_metadados(caminho);

  if (imagem::detectar_formato(bytes) == imagem::Formato::heif) {
    for (const int lado : {4, 10, 40}) {
      imagem::OpcoesDecodificacao op;
      op.em_pe = true;
      op.lado_minimo = lado;
      op.usar_miniatura_heif = true;
      op.threads_heif = 1;
      imagem::CustoDecodificacao c;
      if (!imagem::heif::custo(bytes, op, c)) continue;
      // The reduced grid path (and small whole decodes) only: a few MB at most.
      if (c.bytes_pico > (qint64(8) << 20)) continue;
      imagem::ImagemDecodificada img;
      if (imagem::heif::decodificar(bytes, op, img, nullptr) && img.grade_reduzida) {
        // What it handed out is what the estimate said.
        if (img.largura != c.largura || img.altura != c.altura ||
            img.pixels.size() != size_t(img.largura) * size_t(img.altura) * 3)
          __builtin_trap();
      }
    }
  }
  return 0;
}
