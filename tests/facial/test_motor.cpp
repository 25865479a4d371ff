// The detector's output decoding against reference rows, the box geometry of MotorFacial with a
// fake detector, and the engine's identity on the shared portraits.
#include "support/ambiente_teste.h"

#include "core/facial/motor_facial.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using modulo_facial::MotorFacial;

QString modelo_yunet() { return ambiente_teste::arquivo_testdata(QStringLiteral("models/face_detection_yunet_2023mar.onnx")); }
QString modelo_embedder() { return ambiente_teste::arquivo_testdata(QStringLiteral("models/face_embedder_sface_io.onnx")); }

// Expands to two statements, a declaration and an unbraced if, so it belongs at statement level in
// a test body and not under a bare if or for. GTEST_SKIP returns from the function, so nothing
// after it runs when the file is absent. relativo must be a string literal because it is pasted
// between other literals in the message.
#define EXIGIR_ARQUIVO(var, relativo)                                                              \
  const QString var = ambiente_teste::arquivo_testdata(QStringLiteral(relativo));                 \
  if (var.isEmpty()) GTEST_SKIP() << "missing test file " << QUELTO_TESTDATA_DIR "/" relativo " (skipped)"

TEST(detector_yunet, linhas_de_referencia) {
  EXIGIR_ARQUIVO(yunet, "models/face_detection_yunet_2023mar.onnx");
  // Expected box and score of one detected face, compared with columns 0 to 3 and 14 of a detector
  // row. Columns 4 to 13 hold five landmark points as x, y pairs.
  struct Linha {
    float score, x, y, w, h;
  };
  struct Caso {
    const char* arquivo;
    std::vector<Linha> linhas;
    std::vector<float> olhos;  // first row: right eye x, y, left eye x, y (empty: not checked)
  };
  const Caso casos[] = {
      {"camera/png/astronaut.png", {{0.93f, 178.2f, 62.9f, 89.9f, 113.3f}}, {200.1f, 101.8f, 247.1f, 102.6f}},
      {"camera/jpeg/Samsung GT-I9000 (Galaxy S).jpg",
       {{0.90f, 99.4f, 112.6f, 98.6f, 160.4f}, {0.81f, 222.4f, 88.9f, 110.5f, 136.1f}},
       {}},
  };
  // One detector serves both pictures, so the second case also shows that nothing of the first
  // input size or result is carried over.
  auto detector = modulo_facial::criar_detector_yunet(yunet, 0.5f);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const QString caminho = ambiente_teste::arquivo_testdata(QString::fromUtf8(c.arquivo));
    // The skip ends the whole test, not just this case: a missing first picture leaves the second
    // unchecked as well.
    if (caminho.isEmpty()) GTEST_SKIP() << "missing test file " << c.arquivo << " (skipped)";
    const cv::Mat bgr = modulo_facial::decodificar_bgr(caminho);
    ASSERT_FALSE(bgr.empty());
    cv::Mat faces;
    // The input size has to match the picture given to detect(), and it changes from case to case.
    // The expected boxes are in pixels of the unscaled picture.
    detector->setInputSize(bgr.size());
    detector->detect(bgr, faces);
    // Fatal on a mismatch, because the loops below index faces by the number of expected rows.
    ASSERT_EQ(faces.rows, static_cast<int>(c.linhas.size()));
    ASSERT_EQ(faces.cols, 15);
    for (size_t i = 0; i < c.linhas.size(); ++i) {
      SCOPED_TRACE(i);
      const float* l = faces.ptr<float>(static_cast<int>(i));
      EXPECT_NEAR(l[14], c.linhas[i].score, 0.01);
      EXPECT_NEAR(l[0], c.linhas[i].x, 1.0);
      EXPECT_NEAR(l[1], c.linhas[i].y, 1.0);
      EXPECT_NEAR(l[2], c.linhas[i].w, 1.0);
      EXPECT_NEAR(l[3], c.linhas[i].h, 1.0);
    }
    if (!c.olhos.empty()) {
      const float* l = faces.ptr<float>(0);
      // Columns 4 to 7 are the first two landmarks, in the same order as olhos: 4 and 5 for one
      // eye, 6 and 7 for the other.
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(l[4 + k], c.olhos[k], 1.0) << k;
    }
    // Optional drawing for checking by eye. The variable's value is used as the output folder,
    // which must exist already, since QImage::save does not create folders.
    if (qEnvironmentVariableIsSet("QUELTO_DESENHAR_ROSTOS")) {
      // Drawn on a copy so that bgr stays as decoded. The QImage below only wraps this buffer, so
      // desenho has to stay alive and unchanged until the save is done.
      cv::Mat desenho = bgr.clone();
      for (int i = 0; i < faces.rows; ++i) {
        const float* l = faces.ptr<float>(i);
        cv::rectangle(desenho, cv::Rect2f(l[0], l[1], l[2], l[3]), cv::Scalar(0, 255, 0), 2);
        // Point p sits in columns 4 + 2p and 5 + 2p. The last one, p = 4, reads 12 and 13, just
        // short of the score in 14.
        for (int p = 0; p < 5; ++p) cv::circle(desenho, cv::Point2f(l[4 + 2 * p], l[5 + 2 * p]), 3, cv::Scalar(0, 0, 255), -1);
      }
      // Saved through Qt: the program's OpenCV leaves out the codecs module.
      const QImage imagem(desenho.data, desenho.cols, desenho.rows, static_cast<qsizetype>(desenho.step),
                          QImage::Format_BGR888);
      const QString saida = qEnvironmentVariable("QUELTO_DESENHAR_ROSTOS") + "/" + QFileInfo(caminho).baseName() + ".png";
      EXPECT_TRUE(imagem.save(saida)) << saida.toStdString();
    }
  }
}

}  // namespace

namespace {

// A padded-size picture (1600 x 1200 needs padding to 1216): the face found where it was pasted.
TEST(detector_yunet, imagem_1600x1200_roda_e_acha_o_rosto_no_lugar) {
  EXIGIR_ARQUIVO(yunet, "models/face_detection_yunet_2023mar.onnx");
  EXIGIR_ARQUIVO(astronauta, "camera/png/astronaut.png");
  const cv::Mat rosto = modulo_facial::decodificar_bgr(astronauta);
  ASSERT_FALSE(rosto.empty());
  cv::Mat grande(1200, 1600, CV_8UC3, cv::Scalar(90, 90, 90));
  // The region has the size and type of rosto, so copyTo writes through into grande instead of
  // allocating a new buffer. The picture must fit in the 900 x 800 pixels right of and below (700,
  // 400), or taking the region throws.
  rosto.copyTo(grande(cv::Rect(700, 400, rosto.cols, rosto.rows)));
  auto detector = modulo_facial::criar_detector_yunet(yunet, 0.5f);
  cv::Mat faces;
  detector->setInputSize(grande.size());
  detector->detect(grande, faces);
  ASSERT_EQ(faces.rows, 1);
  // The reference corner of the astronaut moved by the paste offset: 878.2 and 462.9. The
  // tolerance is 2 pixels here against 1 in the reference test.
  EXPECT_NEAR(faces.at<float>(0, 0), 700 + 178.2, 2.0);
  EXPECT_NEAR(faces.at<float>(0, 1), 400 + 62.9, 2.0);
}

// Rows handed out as given; remembers the size it was set to and the picture it saw.
class DetectorFalso : public modulo_facial::DetectorRostos {
 public:
  explicit DetectorFalso(std::vector<std::array<float, 15>> linhas) : linhas_(std::move(linhas)) {}
  void setInputSize(const cv::Size& t) override { tamanho = t; }
  // With no rows it returns 0 and leaves faces empty. Otherwise it returns 1, whatever the number
  // of faces, so callers must count faces.rows.
  int detect(const cv::Mat& img, cv::Mat& faces) override {
    visto = img.size();
    faces.release();
    if (linhas_.empty()) return 0;
    faces.create(static_cast<int>(linhas_.size()), 15, CV_32F);
    for (size_t i = 0; i < linhas_.size(); ++i)
      std::copy(linhas_[i].begin(), linhas_[i].end(), faces.ptr<float>(static_cast<int>(i)));
    return 1;
  }
  cv::Size tamanho, visto;

 private:
  std::vector<std::array<float, 15>> linhas_;
};

// Vectors that name the row they came from (its score); a score of 0.66 has no feature.
class ReconhecedorFalso : public modulo_facial::ReconhecedorRostos {
 public:
  // Keeps the score for the feature() call that follows, since the aligned picture is plain black
  // and tells nothing about its row. This works only if each alignCrop() is followed by the
  // feature() of the same face. The method is const, hence the mutable field.
  void alignCrop(const cv::Mat&, const cv::Mat& linha, cv::Mat& alinhada) const override {
    ultimo_score_ = linha.at<float>(0, 14);
    alinhada = cv::Mat::zeros(112, 112, CV_8UC3);
  }
  void feature(const cv::Mat&, cv::Mat& vetor) override {
    // Stands for an embedder failing on a single face. The engine has to survive the exception and
    // carry on with the other rows.
    if (std::abs(ultimo_score_ - 0.66f) < 1e-6f) throw cv::Exception(0, "sem vetor", "feature", __FILE__, __LINE__);
    // The length is 5 times the score. For 0.9 the vector is (2.7, 3.6, 0) with length 4.5, so
    // normalising gives (0.6, 0.8, 0) for any positive score.
    vetor = (cv::Mat_<float>(1, 3) << 3.0f * ultimo_score_, 4.0f * ultimo_score_, 0.0f);
  }
  int dimensao() const override { return 3; }

 private:
  mutable float ultimo_score_ = 0;
};

// Builds a row in the detector's 15-column layout. The landmark columns stay zero, as the fakes
// never read them.
std::array<float, 15> linha(float x, float y, float w, float h, float score) {
  std::array<float, 15> l{};
  l[0] = x;
  l[1] = y;
  l[2] = w;
  l[3] = h;
  l[14] = score;
  return l;
}

TEST(motor_facial, geometria_das_caixas) {
  struct Caso {
    const char* nome;
    cv::Size imagem;
    std::vector<std::array<float, 15>> linhas;
    cv::Size esperado_detector;
    std::vector<std::array<int, 4>> caixas;  // in result order
  };
  // Worked values: 4000 x 3000 shrinks by 2.5 to a longest side of 1600, so x 100 returns as 250
  // and the right edge 180 as 450. Overlap is measured against the smaller box: 500 x 700 over
  // 1000 x 1000 is exactly 0.35 and suppresses, 500 x 698 gives 0.349 and does not. The box
  // without a vector covers 90 x 90 of its neighbour's 100 x 100, so both disappear and only the
  // third is left.
  const Caso casos[] = {
      {"4000x3000 detectada em 1600x1200", {4000, 3000}, {linha(100, 50, 80, 100, 0.9f)}, {1600, 1200},
       {{250, 125, 450, 375}}},
      {"lado de 1600 exato não escala", {1600, 900}, {linha(100, 50, 80, 100, 0.9f)}, {1600, 900},
       {{100, 50, 180, 150}}},
      {"ordem por score", {800, 600}, {linha(10, 10, 50, 50, 0.6f), linha(300, 10, 50, 50, 0.9f)}, {800, 600},
       {{300, 10, 350, 60}, {10, 10, 60, 60}}},
      {"35% da menor caixa suprime", {1600, 1600}, {linha(0, 0, 1000, 1000, 0.9f), linha(500, 300, 1000, 1000, 0.8f)},
       {1600, 1600}, {{0, 0, 1000, 1000}}},
      {"34,9% não suprime", {1600, 1600}, {linha(0, 0, 1000, 1000, 0.9f), linha(500, 302, 1000, 1000, 0.8f)},
       {1600, 1600}, {{0, 0, 1000, 1000}, {500, 302, 1500, 1302}}},
      {"sem vetor ainda suprime a mais fraca", {800, 600},
       {linha(0, 0, 100, 100, 0.66f), linha(10, 10, 100, 100, 0.5f), linha(400, 0, 50, 50, 0.4f)}, {800, 600},
       {{400, 0, 450, 50}}},
      {"caixa além da borda é cortada", {800, 600}, {linha(-10, 560, 60, 80, 0.9f)}, {800, 600},
       {{0, 560, 50, 600}}},
      {"caixa toda fora some", {800, 600}, {linha(-100, 10, 50, 50, 0.9f), linha(900, 10, 50, 50, 0.8f)},
       {800, 600}, {}},
      {"sem rostos", {800, 600}, {}, {800, 600}, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto detector = std::make_unique<DetectorFalso>(c.linhas);
    // The engine takes ownership on the next line. This plain pointer keeps the fake readable and
    // is valid as long as motor lives.
    DetectorFalso* d = detector.get();
    MotorFacial motor(std::move(detector), std::make_unique<ReconhecedorFalso>());
    const auto rostos = motor.detectar_e_embeddar(cv::Mat(c.imagem, CV_8UC3, cv::Scalar(50, 100, 150)));
    EXPECT_EQ(d->tamanho, c.esperado_detector);
    EXPECT_EQ(d->visto, c.esperado_detector);
    ASSERT_EQ(rostos.size(), c.caixas.size());
    for (size_t i = 0; i < rostos.size(); ++i) {
      EXPECT_EQ(rostos[i].bbox, c.caixas[i]) << i;
      ASSERT_EQ(rostos[i].embedding.size(), 3u);
      EXPECT_NEAR(rostos[i].embedding[0], 0.6, 1e-6);  // (3s, 4s, 0) made unit length
      EXPECT_NEAR(rostos[i].embedding[1], 0.8, 1e-6);
    }
  }
}

TEST(motor_facial, orientacao_exif_aplicada_antes_da_deteccao) {
  EXIGIR_ARQUIVO(retrato, "camera/orientation/portrait_6.jpg");
  EXIGIR_ARQUIVO(reto, "camera/orientation/portrait_1.jpg");
  const cv::Mat a = modulo_facial::decodificar_bgr(retrato);
  const cv::Mat b = modulo_facial::decodificar_bgr(reto);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a.size(), b.size());  // stored sideways, decoded upright
  // Recompressed copies differ a little; the wrong turn differs a lot.
  cv::Mat virada;
  // A half turn keeps the size, so the size check alone would accept an upside-down decode. The L1
  // distance tells them apart: the upright pair must differ by less than half of what the turned
  // pair does.
  cv::rotate(a, virada, cv::ROTATE_180);
  EXPECT_LT(cv::norm(a, b, cv::NORM_L1) * 2, cv::norm(virada, b, cv::NORM_L1));
}

TEST(motor_facial, nao_arquivo_comum_nao_e_decodificado) {
  QString erro;
  // A path that is not a regular file must give an empty picture and also fill in the error text.
  EXPECT_TRUE(modulo_facial::decodificar_bgr(ambiente_teste::raiz(), &erro).empty());
  EXPECT_FALSE(erro.isEmpty());
}

// A plain dot product, equal to the cosine only for vectors of unit length. The test below checks
// that length by multiplying each vector with itself. b must be at least as long as a.
double cosseno(const std::vector<float>& a, const std::vector<float>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * b[i];
  return s;
}

// The shared embedder (512 values, not SFace's 128): one face per portrait, and the two pictures of
// person A closer than any other pair.
TEST(motor_facial, identidade_nos_retratos) {
  EXIGIR_ARQUIVO(yunet, "models/face_detection_yunet_2023mar.onnx");
  EXIGIR_ARQUIVO(embedder, "models/face_embedder_sface_io.onnx");
  EXIGIR_ARQUIVO(pasta_a1, "faces/person_a_1.jpg");
  MotorFacial motor(yunet, embedder, 0.5f);
  EXPECT_EQ(motor.dimensao(), 512);
  const char* nomes[] = {"person_a_1.jpg", "person_a_2.jpg", "person_b.jpg", "person_c.png", "person_d.png"};
  std::vector<std::vector<float>> vetores;
  for (const char* n : nomes) {
    SCOPED_TRACE(n);
    // Only person_a_1.jpg is looked up by the macro; the other portraits are taken from the same
    // folder.
    const QString caminho = QFileInfo(pasta_a1).dir().filePath(QString::fromLatin1(n));
    const auto rostos = motor.detectar_e_embeddar(modulo_facial::decodificar_bgr(caminho));
    ASSERT_EQ(rostos.size(), 1u);
    EXPECT_GT(rostos[0].score, 0.5f);
    EXPECT_EQ(rostos[0].embedding.size(), 512u);
    EXPECT_NEAR(cosseno(rostos[0].embedding, rostos[0].embedding), 1.0, 1e-4);
    vetores.push_back(rostos[0].embedding);
  }
  EXPECT_GT(cosseno(vetores[0], vetores[1]), 0.52);
  // Five vectors make ten pairs. Pair 0-1 is the same person and must exceed 0.52, the other nine
  // must stay below that same limit.
  for (size_t i = 0; i < vetores.size(); ++i)
    for (size_t j = i + 1; j < vetores.size(); ++j)
      if (!(i == 0 && j == 1)) EXPECT_LT(cosseno(vetores[i], vetores[j]), 0.52) << i << "-" << j;
}

}  // namespace
