/*
 * Turns a BGR picture into face boxes with unit-length vectors. detectar_e_embeddar shrinks a
 * large picture, detects on a contrast-equalised copy, drops overlapping boxes and hands each
 * survivor to the recogniser, which works on the unequalised copy. Two coordinate systems run side
 * by side: overlap tests and alignment use the shrunken picture, while the returned boxes refer to
 * the picture passed in. The OpenCV networks stay behind the two interfaces and are loaded in the
 * constructors, so a bad model shows up there as an exception. _iniciar_detector_facial turns that
 * exception into a null result with a reason.
 */
#include "core/facial/motor_facial.h"

#include "core/imagem/imagem_decodificar.h"
#include "utils/utils.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect/face.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace modulo_facial {
namespace {

auto log() {
  static auto l = utils::logger("core.modulo_facial");
  return l;
}

// OpenCV raises cv::Exception with a long multi-line text; the first line names the failing call.
std::string motivo_opencv(const cv::Exception& e) {
  std::string m = e.err.empty() ? std::string(e.what()) : e.err;
  if (!e.func.empty()) m = e.func + ": " + m;
  return m;
}

// The argument order matters for NaN: std::max(0.0f, NaN) returns its first argument, so a NaN
// from the network becomes 0 and is dropped by the score test.
float limitar01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// The network's input: planes B, G, R of 0-255 floats, no mean, no scaling, zero right and bottom
// of the picture. Written here row by row in parallel: OpenCV 4.6's blobFromImage takes about
// 30 ms for a 1600 x 1216 picture, half as long as the forward pass itself.
cv::Mat blob_bgr(const cv::Mat& imagem, int largura, int altura) {
  // largura and altura must be at least the picture's size, as the copy below runs to imagem.cols
  // without checking against largura.
  const int tamanhos[4] = {1, 3, altura, largura};
  cv::Mat blob(4, tamanhos, CV_32F);
  const size_t plano = static_cast<size_t>(largura) * altura;
  float* base = blob.ptr<float>();
  // Each row writes only its own stretch of the three planes, so the threads need no lock.
  cv::parallel_for_(cv::Range(0, altura), [&](const cv::Range& faixa) {
    for (int y = faixa.start; y < faixa.end; ++y) {
      float* b = base + static_cast<size_t>(y) * largura;
      float* g = b + plano;
      float* r = g + plano;
      int x = 0;
      if (y < imagem.rows) {
        const uint8_t* p = imagem.ptr<uint8_t>(y);
        for (; x < imagem.cols; ++x) {
          b[x] = p[3 * x];
          g[x] = p[3 * x + 1];
          r[x] = p[3 * x + 2];
        }
      }
      // Starts where the copy stopped; for rows below the picture x is still 0, so the whole row
      // is zeroed. The blob's memory is not cleared beforehand.
      for (; x < largura; ++x) b[x] = g[x] = r[x] = 0.0f;
    }
  });
  return blob;
}

// Decodes the raw YuNet outputs into the 15-column rows that the interface promises. There is one
// anchor per grid cell at strides 8, 16 and 32.
class DetectorYuNet final : public DetectorRostos {
 public:
  DetectorYuNet(const QString& caminho, float score_threshold, float nms_threshold, int top_k)
      : score_threshold_(score_threshold), nms_threshold_(nms_threshold), top_k_(top_k) {
    try {
      // OpenCV takes the path as a narrow string, so it is encoded the way Qt encodes file names
      // on this system.
      net_ = cv::dnn::readNetFromONNX(QFile::encodeName(caminho).toStdString());
    } catch (const cv::Exception& e) {
      throw std::runtime_error("detector facial não carregou (" + caminho.toStdString() + "): " + motivo_opencv(e));
    }
    if (net_.empty()) throw std::runtime_error("detector facial vazio: " + caminho.toStdString());
  }

  void setInputSize(const cv::Size& tamanho) override { tamanho_ = tamanho; }

  int detect(const cv::Mat& imagem, cv::Mat& faces) override {
    // Cleared first so that each early return leaves an empty matrix, never the faces of the
    // previous picture.
    faces.release();
    if (imagem.empty() || imagem.type() != CV_8UC3) return 0;
    // The network's upsampling joins need sides that are multiples of 32 (1600 x 1200 fails an
    // Eltwise assertion); the padding is zero, right and bottom, so coordinates stay the same.
    const int largura = (imagem.cols + 31) / 32 * 32;
    const int altura = (imagem.rows + 31) / 32 * 32;
    net_.setInput(blob_bgr(imagem, largura, altura));
    // The order is relied on below: four kinds of output, each at strides 8, 16, 32, so the box
    // output of stride k is saidas[6 + k].
    static const std::vector<std::string> nomes{"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                                "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
    std::vector<cv::Mat> saidas;
    net_.forward(saidas, nomes);

    std::vector<cv::Rect2d> caixas;
    std::vector<float> scores;
    std::vector<std::array<float, 15>> linhas;
    const int passos[3] = {8, 16, 32};
    for (int k = 0; k < 3; ++k) {
      const int passo = passos[k];
      const int colunas = largura / passo;
      const int fileiras = altura / passo;
      const int n = colunas * fileiras;
      const cv::Mat& cls = saidas[k];
      const cv::Mat& obj = saidas[3 + k];
      const cv::Mat& bbox = saidas[6 + k];
      const cv::Mat& kps = saidas[9 + k];
      // The loops below read through raw pointers, so a model with other output sizes has to be
      // stopped here. A 1600 x 1216 input at stride 8 needs 200 * 152 = 30400 cells.
      if (static_cast<int>(cls.total()) < n || static_cast<int>(obj.total()) < n ||
          static_cast<int>(bbox.total()) < n * 4 || static_cast<int>(kps.total()) < n * 10)
        throw std::runtime_error("saída do detector com tamanho inesperado");
      const float* pc = cls.ptr<float>();
      const float* po = obj.ptr<float>();
      const float* pb = bbox.ptr<float>();
      const float* pk = kps.ptr<float>();
      for (int r = 0; r < fileiras; ++r) {
        for (int c = 0; c < colunas; ++c) {
          const int i = r * colunas + c;
          // Geometric mean of the class and object scores: 0.9 and 0.8 give sqrt(0.72), about
          // 0.85. A score equal to the threshold is dropped too.
          const float score = std::sqrt(limitar01(pc[i]) * limitar01(po[i]));
          if (!(score > score_threshold_)) continue;
          // The centre is an offset from the cell in stride units, and the size is a logarithm.
          // Column 10 with offset 0.5 at stride 16 gives cx = 168; a raw width of 0 gives w = 16,
          // so the box starts at x = 160.
          const float cx = (c + pb[i * 4 + 0]) * passo;
          const float cy = (r + pb[i * 4 + 1]) * passo;
          const float w = std::exp(pb[i * 4 + 2]) * passo;
          const float h = std::exp(pb[i * 4 + 3]) * passo;
          std::array<float, 15> linha{};
          linha[0] = cx - w / 2;
          linha[1] = cy - h / 2;
          linha[2] = w;
          linha[3] = h;
          // The five landmarks fill columns 4 to 13 as x, y pairs in the network's order;
          // alignCrop later reads them from the same row.
          for (int p = 0; p < 5; ++p) {
            linha[4 + 2 * p] = (c + pk[i * 10 + 2 * p]) * passo;
            linha[5 + 2 * p] = (r + pk[i * 10 + 2 * p + 1]) * passo;
          }
          linha[14] = score;
          // caixas, scores and linhas grow together, because the indices NMSBoxes returns are used
          // to pick from linhas.
          caixas.emplace_back(linha[0], linha[1], w, h);
          scores.push_back(score);
          linhas.push_back(linha);
        }
      }
    }
    std::vector<int> mantidas;
    // Suppression by intersection over union across all three strides at once. top_k_ limits the
    // candidates considered, and the 1.0 keeps the overlap limit constant during the pass.
    cv::dnn::NMSBoxes(caixas, scores, score_threshold_, nms_threshold_, mantidas, 1.0f, top_k_);
    if (mantidas.empty()) return 0;
    faces.create(static_cast<int>(mantidas.size()), 15, CV_32F);
    for (size_t j = 0; j < mantidas.size(); ++j)
      std::copy(linhas[mantidas[j]].begin(), linhas[mantidas[j]].end(), faces.ptr<float>(static_cast<int>(j)));
    return 1;
  }

 private:
  cv::dnn::Net net_;
  cv::Size tamanho_{320, 320};
  float score_threshold_;
  float nms_threshold_;
  int top_k_;
};

class ReconhecedorSF final : public ReconhecedorRostos {
 public:
  explicit ReconhecedorSF(const QString& caminho) {
    try {
      sf_ = cv::FaceRecognizerSF::create(QFile::encodeName(caminho).toStdString(), "");
      if (!sf_) throw std::runtime_error("criação recusada");
      // The vector length is the model's (SFace gives 128, other embedders more).
      cv::Mat vetor;
      // Running the network once here also makes a model that loads but can't compute fail in the
      // constructor rather than at the first face. 112 x 112 is the size alignCrop produces.
      sf_->feature(cv::Mat::zeros(112, 112, CV_8UC3), vetor);
      dimensao_ = static_cast<int>(vetor.total());
    } catch (const cv::Exception& e) {
      throw std::runtime_error("reconhecedor facial não carregou (" + caminho.toStdString() + "): " + motivo_opencv(e));
    }
    if (dimensao_ <= 0) throw std::runtime_error("reconhecedor facial sem saída: " + caminho.toStdString());
  }

  void alignCrop(const cv::Mat& imagem, const cv::Mat& linha, cv::Mat& alinhada) const override {
    sf_->alignCrop(imagem, linha, alinhada);
  }
  void feature(const cv::Mat& alinhada, cv::Mat& vetor) override { sf_->feature(alinhada, vetor); }
  int dimensao() const override { return dimensao_; }

 private:
  cv::Ptr<cv::FaceRecognizerSF> sf_;
  int dimensao_ = 0;
};

// Banker's rounding, as the box mapping asks (halves to the even neighbour).
int arredondar_par(double v) { return static_cast<int>(std::nearbyint(v)); }

// Evens out local contrast to help detection in dark or flat pictures. Only the lightness channel
// changes, so the colours are kept; on failure the input itself is returned and detection still
// goes ahead.
cv::Mat equalizar(const cv::Mat& bgr) {
  try {
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> canais;
    cv::split(lab, canais);
    cv::createCLAHE(2.0, cv::Size(8, 8))->apply(canais[0], canais[0]);
    cv::merge(canais, lab);
    cv::Mat saida;
    cv::cvtColor(lab, saida, cv::COLOR_Lab2BGR);
    return saida;
  } catch (const cv::Exception& e) {
    log()->debug("Equalização falhou; detecção na imagem original: " + motivo_opencv(e));
    return bgr;
  }
}

}  // namespace

std::unique_ptr<DetectorRostos> criar_detector_yunet(const QString& caminho, float score_threshold, float nms_threshold,
                                                     int top_k) {
  return std::make_unique<DetectorYuNet>(caminho, score_threshold, nms_threshold, top_k);
}

std::unique_ptr<ReconhecedorRostos> criar_reconhecedor_sf(const QString& caminho) {
  return std::make_unique<ReconhecedorSF>(caminho);
}

// The sum is kept in double to limit rounding over long vectors. (3, 4) has norm 5 and becomes
// (0.6, 0.8); a zero norm is skipped because the division would fill the row with NaN.
void normalizar(std::vector<float>& v) {
  double soma = 0;
  for (float x : v) soma += static_cast<double>(x) * x;
  const double norma = std::sqrt(soma);
  if (norma > 0)
    for (float& x : v) x = static_cast<float>(x / norma);
}

MotorFacial::MotorFacial(const QString& caminho_yunet, const QString& caminho_sface, float score_threshold)
    : detector(criar_detector_yunet(caminho_yunet, score_threshold)), recognizer(criar_reconhecedor_sf(caminho_sface)) {}

// Takes ownership of both; neither may be null, as they are used without a check.
MotorFacial::MotorFacial(std::unique_ptr<DetectorRostos> d, std::unique_ptr<ReconhecedorRostos> r)
    : detector(std::move(d)), recognizer(std::move(r)) {}

std::vector<RostoDetectado> MotorFacial::detectar_e_embeddar(const cv::Mat& imagem_bgr) {
  std::vector<RostoDetectado> resultado;
  if (imagem_bgr.empty()) return resultado;
  const int w0 = imagem_bgr.cols;
  const int h0 = imagem_bgr.rows;
  double s = 1.0;
  cv::Mat escalada = imagem_bgr;
  // Only ever shrinks: 4000 x 3000 gives s = 0.4 and 1600 x 1200, and smaller pictures keep s = 1.
  // The minimum of 1 matters for thin strips: 10000 x 3 would otherwise get a height of 0.
  if (std::max(w0, h0) > MAX_DIM) {
    s = static_cast<double>(MAX_DIM) / std::max(w0, h0);
    const int w = std::max(1, static_cast<int>(w0 * s));
    const int h = std::max(1, static_cast<int>(h0 * s));
    // escalada shares the caller's pixels until here; the new size makes resize allocate its own,
    // so the input is not overwritten.
    cv::resize(imagem_bgr, escalada, cv::Size(w, h));
  }
  const int W = escalada.cols;
  const int H = escalada.rows;
  log()->debug("Detecção em " + std::to_string(W) + "x" + std::to_string(H));
  const cv::Mat para_detector = equalizar(escalada);

  cv::Mat faces;
  detector->setInputSize(cv::Size(W, H));
  detector->detect(para_detector, faces);
  if (faces.empty() || faces.rows == 0) return resultado;
  if (faces.type() != CV_32F) faces.convertTo(faces, CV_32F);

  auto score_de = [&](int i) { return faces.cols >= 15 ? faces.at<float>(i, 14) : 0.0f; };
  std::vector<int> ordem(faces.rows);
  std::iota(ordem.begin(), ordem.end(), 0);
  // Strongest first, because the overlap test keeps whichever box comes earlier. The stable sort
  // leaves equal scores in the detector's order, so results are repeatable.
  std::stable_sort(ordem.begin(), ordem.end(), [&](int a, int b) { return score_de(a) > score_de(b); });

  std::vector<std::array<int, 4>> mantidas;  // in detection coordinates
  int suprimidas = 0;
  for (int i : ordem) {
    if (faces.cols < 4) continue;
    const float* l = faces.ptr<float>(i);
    const float score = score_de(i);
    // The far edge is summed before truncating: x = 10.6 and w = 20.6 give 31, not 10 + 20 = 30.
    const std::array<int, 4> d{std::max(0, static_cast<int>(l[0])), std::max(0, static_cast<int>(l[1])),
                               std::min(W, static_cast<int>(l[0] + l[2])), std::min(H, static_cast<int>(l[1] + l[3]))};
    // Back to the input picture's scale: with s = 0.4, an edge at 100 becomes 250, and one at 101
    // becomes 252.5, which rounds to the even 252.
    std::array<int, 4> b{arredondar_par(d[0] / s), arredondar_par(d[1] / s), arredondar_par(d[2] / s),
                         arredondar_par(d[3] / s)};
    // Scaling back can overshoot: in the 10000 x 3 strip the one-pixel height maps to 1 / 0.16,
    // rounded to 6, and is cut to 3 here.
    b[0] = std::max(0, b[0]);
    b[1] = std::max(0, b[1]);
    b[2] = std::min(w0, b[2]);
    b[3] = std::min(h0, b[3]);
    log()->debug("Linha bruta score=" + std::to_string(score) + " caixa=(" + std::to_string(d[0]) + "," +
                 std::to_string(d[1]) + "," + std::to_string(d[2]) + "," + std::to_string(d[3]) + ")");
    // A box wholly outside the picture clips to nothing: it is no face.
    if (d[2] <= d[0] || d[3] <= d[1] || b[2] <= b[0] || b[3] <= b[1]) continue;

    bool suprimida = false;
    for (const auto& k : mantidas) {
      const int iw = std::min(d[2], k[2]) - std::max(d[0], k[0]);
      const int ih = std::min(d[3], k[3]) - std::max(d[1], k[1]);
      // Without this test two negative extents would multiply to a positive area, and boxes that
      // are apart would count as overlapping.
      if (iw <= 0 || ih <= 0) continue;
      const double menor = std::min(static_cast<double>(d[2] - d[0]) * (d[3] - d[1]),
                                    static_cast<double>(k[2] - k[0]) * (k[3] - k[1]));
      // Measured against the smaller box, which catches nested boxes that the detector's own
      // suppression lets through: 20 x 20 inside 100 x 100 is only 0.04 of the union but 1.0 of
      // the smaller box.
      if (menor > 0 && static_cast<double>(iw) * ih / menor >= LIMITE_SOBREPOSICAO) {
        suprimida = true;
        break;
      }
    }
    if (suprimida) {
      ++suprimidas;
      log()->debug("Caixa suprimida por sobreposição");
      continue;
    }
    mantidas.push_back(d);  // suppresses weaker rows even when its own feature fails below

    try {
      cv::Mat alinhada;
      cv::Mat vetor;
      // The row's box and landmarks are in the shrunken picture's coordinates, so the crop must
      // come from escalada and not from imagem_bgr.
      recognizer->alignCrop(escalada, faces.row(i), alinhada);
      recognizer->feature(alinhada, vetor);
      if (vetor.empty()) continue;
      cv::Mat plano;
      // Flattens whatever shape the model returns into one row of floats, so the copy below can
      // run from the first value to total().
      vetor.reshape(1, 1).convertTo(plano, CV_32F);
      RostoDetectado r;
      r.bbox = b;
      r.score = score;
      r.embedding.assign(plano.ptr<float>(), plano.ptr<float>() + plano.total());
      normalizar(r.embedding);
      resultado.push_back(std::move(r));
    } catch (const cv::Exception& e) {
      // cv::Exception derives from std::exception, so its handler has to come first to give the
      // shorter message. Either way only this face is lost and the loop goes on.
      log()->debug("Rosto ignorado (alinhamento ou vetor falhou): " + motivo_opencv(e));
    } catch (const std::exception& e) {
      log()->debug(std::string("Rosto ignorado (alinhamento ou vetor falhou): ") + e.what());
    }
  }
  log()->debug("Rostos aceitos: " + std::to_string(resultado.size()) + ", suprimidos: " + std::to_string(suprimidas));
  return resultado;
}

cv::Mat decodificar_bgr(const QString& caminho, QString* erro) {
  // A FIFO or a device would block the decoder's read for ever.
  if (!QFileInfo(caminho).isFile()) {
    if (erro) *erro = QStringLiteral("não é um arquivo comum");
    return {};
  }
  imagem::OpcoesDecodificacao opcoes;
  opcoes.em_pe = true;
  opcoes.ler_metadados = false;
  auto img = imagem::decodificar(caminho, opcoes, erro);
  if (!img || !img->valida()) return {};
  // Only a view over the decoder's tightly packed RGB rows, so img must outlive it. cvtColor
  // writes to a separate matrix, which is what makes the returned picture independent of img.
  const cv::Mat rgb(img->altura, img->largura, CV_8UC3, img->pixels.data(), static_cast<size_t>(img->largura) * 3);
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

std::unique_ptr<MotorFacial> _iniciar_detector_facial(float score_threshold, QString* erro) {
  // May block on a download; on failure the reason is already in *erro.
  const auto caminhos = garantir_modelos(erro);
  if (!caminhos) return nullptr;
  try {
    auto motor = std::make_unique<MotorFacial>(caminhos->detector, caminhos->reconhecedor, score_threshold);
    log()->info("Detector facial pronto (limiar " + std::to_string(score_threshold) + ")");
    return motor;
  } catch (const std::exception& e) {
    if (erro) *erro = QString::fromUtf8(e.what());
    log()->critical(std::string("Falha ao criar o detector facial: ") + e.what());
    return nullptr;
  }
}

}  // namespace modulo_facial
