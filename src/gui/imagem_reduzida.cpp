/*
 * Decodes pictures under a pixel cap and resamples them with OpenCV. Both public readers configure
 * a QImageReader and pass it to one helper, which checks the declared size before it decodes. Only
 * the file reader then shrinks the result.
 */
#include "gui/imagem_reduzida.h"

#include "core/imagem/imagem_decodificar.h"

#include <QBuffer>
#include <QImageReader>
#include <opencv2/imgproc.hpp>

namespace imagem_reduzida {

QImage lanczos(const QImage& origem, const QSize& tamanho) {
  if (origem.isNull() || tamanho.isEmpty()) return {};
  const QImage rgba = origem.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.size() == tamanho) return rgba;
  // Wraps the pixels of rgba without copying, so rgba must outlive the matrix. The row length is
  // passed because it belongs to the QImage; the const_cast is acceptable as resize only reads its
  // source.
  const cv::Mat de(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()),
                   static_cast<size_t>(rgba.bytesPerLine()));
  QImage saida(tamanho, QImage::Format_RGBA8888);
  cv::Mat para(saida.height(), saida.width(), CV_8UC4, saida.bits(), static_cast<size_t>(saida.bytesPerLine()));
  // para already has the target size and type, so OpenCV writes straight into saida instead of
  // allocating a new buffer.
  cv::resize(de, para, para.size(), 0, 0, cv::INTER_LANCZOS4);
  return saida;
}

namespace {

// Reads through the reader after checking its declared size against the pixel cap.
QImage ler_no_limite(QImageReader& leitor, QString* erro) {
  imagem::preparar_leitores_qt();
  const QSize declarado = leitor.size();
  if (!imagem::dentro_do_limite_pixels(declarado.width(), declarado.height())) {
    if (erro)
      *erro = QStringLiteral("picture of %1 x %2 pixels exceeds the limit of %3 pixels")
                  .arg(declarado.width())
                  .arg(declarado.height())
                  .arg(imagem::PIXELS_MAXIMOS);
    return {};
  }
  QImage img = leitor.read();
  if (img.isNull() && erro) *erro = leitor.errorString();
  return img;
}

}  // namespace

QImage ler_dados_com_limite(const QByteArray& dados, QString* erro) {
  // QBuffer needs a non-const array that lives as long as the reader.
  QByteArray copia = dados;
  QBuffer buffer(&copia);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader leitor(&buffer);
  leitor.setAutoTransform(true);
  return ler_no_limite(leitor, erro);
}

QImage ler_com_largura_maxima(const QString& caminho, int largura_maxima, QString* erro) {
  QImageReader leitor(caminho);
  leitor.setAutoTransform(true);
  QImage img = ler_no_limite(leitor, erro);
  if (img.isNull()) return {};
  if (img.width() > largura_maxima) {
    // The product is taken in 64 bits to avoid overflow, then cut: 1000 x 333 at width 300 gives
    // height 99. A very flat picture would reach 0, hence the minimum of 1.
    const int altura = static_cast<int>(static_cast<long long>(img.height()) * largura_maxima / img.width());
    img = lanczos(img, QSize(largura_maxima, std::max(1, altura)));
  }
  return img;
}

}  // namespace imagem_reduzida
