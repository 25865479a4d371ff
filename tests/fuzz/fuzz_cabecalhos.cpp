// libFuzzer harness for the picture layer's header paths: JPEG and HEIF headers, the HEIF box
// reader that finds a grid's real size, and the decode-cost estimate. Not part of the normal
// build: see construir.sh. Decodes are not run (a valid header may declare a large picture).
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
  return 0;
}
