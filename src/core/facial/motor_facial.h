// The face engine: a detector (YuNet) that finds faces and an embedder (SFace or any model of the
// same shape) that turns each face into a unit-length feature vector. Both sit behind small
// interfaces, so the geometry of MotorFacial can be tested with a fake detector.
// A MotorFacial belongs to one thread; it is never shared.
#pragma once

#include "core/facial/modulo_facial.h"

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <vector>

namespace modulo_facial {

// The shape of OpenCV's FaceDetectorYN: detect gives N rows of 15 floats (x, y, w, h, five
// landmark points as ten values, score), CV_32F; no face gives an empty matrix.
class DetectorRostos {
 public:
  virtual ~DetectorRostos() = default;
  virtual void setInputSize(const cv::Size& tamanho) = 0;
  virtual int detect(const cv::Mat& imagem_bgr, cv::Mat& faces) = 0;
};

// The shape of OpenCV's FaceRecognizerSF, plus the length of its vectors.
class ReconhecedorRostos {
 public:
  virtual ~ReconhecedorRostos() = default;
  virtual void alignCrop(const cv::Mat& imagem_bgr, const cv::Mat& linha_deteccao, cv::Mat& alinhada) const = 0;
  virtual void feature(const cv::Mat& alinhada, cv::Mat& vetor) = 0;
  virtual int dimensao() const = 0;
};

// YuNet 2023mar over cv::dnn (OpenCV 4.6's FaceDetectorYN can't run that file). Raises
// std::runtime_error when the model won't load.
std::unique_ptr<DetectorRostos> criar_detector_yunet(const QString& caminho, float score_threshold,
                                                     float nms_threshold = 0.3f, int top_k = 5000);
// cv::FaceRecognizerSF over the file; the vector length is measured once on a blank face.
// Raises std::runtime_error when the model won't load.
std::unique_ptr<ReconhecedorRostos> criar_reconhecedor_sf(const QString& caminho);

// One face found in a picture.
struct RostoDetectado {
  std::array<int, 4> bbox{};     // x1, y1, x2, y2 of the picture passed in; x2, y2 one past the box
  std::vector<float> embedding;  // unit length (a zero vector stays zero)
  float score = 0.0f;
};

class MotorFacial {
 public:
  // Loads both models; raises std::runtime_error when either can't be loaded.
  MotorFacial(const QString& caminho_yunet, const QString& caminho_sface, float score_threshold = 0.75f);
  // For tests and benchmarks: any detector and recogniser.
  MotorFacial(std::unique_ptr<DetectorRostos> detector, std::unique_ptr<ReconhecedorRostos> recognizer);

  // Faces of an 8-bit BGR picture, highest score first. No face: empty. Never raises for one face's
  // failure (that face is left out).
  std::vector<RostoDetectado> detectar_e_embeddar(const cv::Mat& imagem_bgr);

  int dimensao() const { return recognizer->dimensao(); }

  std::unique_ptr<DetectorRostos> detector;
  std::unique_ptr<ReconhecedorRostos> recognizer;
};

// Longest side of the copy the detector sees.
inline constexpr int MAX_DIM = 1600;
// Share of the smaller box two kept faces may overlap.
inline constexpr double LIMITE_SOBREPOSICAO = 0.35;

// A ready engine from the models of the current table (checked, fetched when missing), or null
// with the reason in *erro. Never raises.
std::unique_ptr<MotorFacial> _iniciar_detector_facial(float score_threshold = 0.75f, QString* erro = nullptr);

// The one picture path of the face code: a regular file decoded upright (EXIF orientation applied,
// HEIC turned once) into 8-bit BGR. Empty with the reason in *erro on failure.
cv::Mat decodificar_bgr(const QString& caminho, QString* erro = nullptr);

// Scales a feature row to unit length in place (a zero row stays unchanged).
void normalizar(std::vector<float>& v);

}  // namespace modulo_facial
