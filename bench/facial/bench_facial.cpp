// Benchmark of the face engine, each measure beside its peer in the same run:
//   1. detection of a 12 MP picture already decoded vs a plain cv::dnn forward of its 1600x1216 blob;
//   2. embedding of one face (alignCrop, feature, normalising) vs a plain forward of a 112x112 blob;
//   3. clustering 20,000 synthetic 128-value vectors on 1 and 8 threads vs cv::partition;
//   4. the pooled analysis of renamed 12 MP copies of faces/ vs one in-process MotorFacial loop.
//
//   bench_facial [pictures for measure 4, default 500] [vectors for cv::partition, default 20000]
//   bench_facial --deteccao      (measure 1 alone)
// Uses the shared YuNet and embedder of the test data folder; QueltoApp is the worker program.
#include "core/facial/agrupamento_facial.h"
#include "core/facial/analise_facial.h"
#include "core/facial/motor_facial.h"
#include "core/imagem/imagem_jpeg.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

using namespace modulo_facial;

namespace {

// The two paths below are built from DADOS when the program starts. Constants in one file are
// initialised from top to bottom, so it has to stay above them.
const QString DADOS = QStringLiteral(QUELTO_TESTDATA_DIR);
const QString YUNET = DADOS + "/models/face_detection_yunet_2023mar.onnx";
const QString EMBEDDER = DADOS + "/models/face_embedder_sface_io.onnx";

double ms_desde(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// Median of repeated runs of f, in ms.
template <class F>
double mediana_ms(int vezes, F f) {
  std::vector<double> t;
  for (int i = 0; i < vezes; ++i) {
    QElapsedTimer c;
    c.start();
    f();
    t.push_back(ms_desde(c));
  }
  return apoio_bench::mediana(t);
}

// Stands in for the embedder in measure 1: it hands back empty matrices, so MotorFacial spends its
// time on detection and not on vectors.
class SemReconhecedor : public ReconhecedorRostos {
 public:
  void alignCrop(const cv::Mat&, const cv::Mat&, cv::Mat& a) const override { a = cv::Mat(); }
  void feature(const cv::Mat&, cv::Mat& v) override { v = cv::Mat(); }
  int dimensao() const override { return 1; }
};

// The output is always 4000x3000, whatever the shape of the source, so that each picture costs the
// same number of pixels; proportions may change.
cv::Mat doze_megapixels(const QString& origem) {
  const cv::Mat bgr = decodificar_bgr(origem);
  cv::Mat grande;
  cv::resize(bgr, grande, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
  return grande;
}

void medida_deteccao() {
  // The OpenCV thread count is global to the process and stays at 8 until another measure sets it.
  cv::setNumThreads(8);
  const cv::Mat foto = doze_megapixels(DADOS + "/faces/person_b.jpg");
  MotorFacial motor(criar_detector_yunet(YUNET, 0.5f), std::make_unique<SemReconhecedor>());
  // One run outside the clock takes the one-time cost of first use, as the plain network gets
  // below.
  motor.detectar_e_embeddar(foto);
  const double nosso = mediana_ms(15, [&] { motor.detectar_e_embeddar(foto); });

  cv::dnn::Net net = cv::dnn::readNetFromONNX(YUNET.toStdString());
  cv::Mat reduzida, entrada;
  cv::resize(foto, reduzida, cv::Size(1600, 1200));
  // The 16 black rows at the bottom bring 1200 up to 1216, which is 38 times 32, while 1600 is
  // already 50 times 32. The network's coarsest outputs have a stride of 32, so both sides must
  // divide by it.
  cv::copyMakeBorder(reduzida, entrada, 0, 16, 0, 0, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  const cv::Mat blob = cv::dnn::blobFromImage(entrada);
  // Naming all twelve outputs makes forward compute the three strides in full, rather than return
  // just one layer.
  const std::vector<std::string> nomes{"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                       "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
  std::vector<cv::Mat> saidas;
  net.setInput(blob);
  net.forward(saidas, nomes);
  const double par = mediana_ms(15, [&] {
    net.setInput(blob);
    net.forward(saidas, nomes);
  });
  // Only our side also shrinks the 12 MP picture and turns the raw outputs into faces, so the
  // ratio shows what that adds to the bare forward.
  std::printf("1. detecção 12 MP (8 threads): %.1f ms; forward puro 1600x1216: %.1f ms; razão %.2f (alvo <= 1.3)\n",
              nosso, par, nosso / par);
}

void medida_embedding() {
  cv::setNumThreads(8);
  const cv::Mat foto = decodificar_bgr(DADOS + "/faces/person_b.jpg");
  auto detector = criar_detector_yunet(YUNET, 0.5f);
  cv::Mat faces;
  // The detector must be told the picture size before detect, as its input has no fixed size.
  detector->setInputSize(foto.size());
  detector->detect(foto, faces);
  auto rec = criar_reconhecedor_sf(EMBEDDER);
  cv::Mat alinhada, vetor;
  const double nosso = mediana_ms(101, [&] {
    // Only the first face is used, so the photo must contain at least one. Detection lies outside
    // the clock.
    rec->alignCrop(foto, faces.row(0), alinhada);
    rec->feature(alinhada, vetor);
    cv::Mat plano;
    // Flattening to one row of floats makes the values contiguous, which the copy by pointer range
    // on the next line relies on.
    vetor.reshape(1, 1).convertTo(plano, CV_32F);
    std::vector<float> v(plano.ptr<float>(), plano.ptr<float>() + plano.total());
    normalizar(v);
  });
  cv::dnn::Net net = cv::dnn::readNetFromONNX(EMBEDDER.toStdString());
  // Uses the aligned face left by the last timed run, so this has to come after it. Red and blue
  // are swapped and the values are not scaled.
  const cv::Mat blob = cv::dnn::blobFromImage(alinhada, 1.0, cv::Size(112, 112), cv::Scalar(), true, false);
  net.setInput(blob);
  net.forward();
  const double par = mediana_ms(101, [&] {
    net.setInput(blob);
    net.forward();
  });
  std::printf("2. vetor por rosto: %.2f ms; forward puro 112x112: %.2f ms; razão %.2f (alvo <= 1.2)\n", nosso, par,
              nosso / par);
}

void medida_agrupamento(int n_partition) {
  const int n = 20000, d = 128;
  std::mt19937 rng(42);
  std::normal_distribution<float> normal;
  std::vector<float> x(static_cast<size_t>(n) * d);
  // 2,000 people of 10 faces each, noise so that most but not all of a person's faces link.
  std::vector<float> centro(d);
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 0)
      for (auto& c : centro) c = normal(rng);
    double s = 0;
    for (int k = 0; k < d; ++k) {
      x[i * d + k] = centro[k] + 0.35f * normal(rng);
      s += double(x[i * d + k]) * x[i * d + k];
    }
    for (int k = 0; k < d; ++k) x[i * d + k] = static_cast<float>(x[i * d + k] / std::sqrt(s));
  }
  const double eps = std::sqrt(2 * _mapear_hash_level_para_eps(10));
  const long antes = apoio_bench::pico_rss_kb();
  std::vector<int> r1, r8;
  QElapsedTimer t;
  t.start();
  r1 = agrupamento_facial::componentes(x, n, d, eps, 1);
  const double ms1 = ms_desde(t);
  t.restart();
  r8 = agrupamento_facial::componentes(x, n, d, eps, 8);
  const double ms8 = ms_desde(t);
  const long depois = apoio_bench::pico_rss_kb();
  std::printf("3. agrupamento de %d vetores de %d: %.0f ms em 1 thread, %.0f ms em 8 (alvo <= 2000); "
              "pico de memória +%ld KB; %zu grupos; partições iguais entre threads: %s\n",
              n, d, ms1, ms8, depois - antes, std::set<int>(r1.begin(), r1.end()).size(), r1 == r8 ? "sim" : "NÃO");

  // cv::partition is quadratic in predicate calls on one thread: run it on the first n_partition.
  const int m = std::min(n, n_partition);
  std::vector<int> idx(m);
  for (int i = 0; i < m; ++i) idx[i] = i;
  const float eps2 = static_cast<float>(eps * eps);
  std::vector<int> rotulos;
  t.restart();
  cv::partition(idx, rotulos, [&](int a, int b) {
    float dot = 0;
    for (int k = 0; k < d; ++k) dot += x[a * d + k] * x[b * d + k];
    return 2.0f - 2.0f * dot <= eps2;
  });
  const double ms_part = ms_desde(t);
  const std::vector<float> sub(x.begin(), x.begin() + static_cast<size_t>(m) * d);
  const auto nossos = agrupamento_facial::componentes(sub, m, d, eps, 8);
  // Same partition: equal labels map one-to-one.
  std::map<int, int> ida, volta;
  bool iguais = true;
  for (int i = 0; i < m && iguais; ++i) {
    auto [a, na] = ida.try_emplace(nossos[i], rotulos[i]);
    auto [b, nb] = volta.try_emplace(rotulos[i], nossos[i]);
    iguais = a->second == rotulos[i] && b->second == nossos[i];
  }
  std::printf("   cv::partition em %d vetores: %.0f ms (1 thread); partições iguais: %s\n", m, ms_part,
              iguais ? "sim" : "NÃO");
}

// RSS peaks of this process's children while f runs.
template <class F>
long pico_filhos_kb(F f) {
  std::atomic<bool> fim{false};
  std::atomic<long> pico{0};
  std::thread amostra([&] {
    const QString eu = QString::number(::getpid());
    while (!fim.load()) {
      long soma = 0;
      for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile st("/proc/" + pid + "/stat");
        if (!st.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = st.readAll();
        const auto campos = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (campos.size() > 1 && campos[1] == eu.toLatin1()) soma += std::max(0L, apoio_bench::kb_status("/proc/" + pid + "/status", "VmRSS:"));
      }
      pico = std::max(pico.load(), soma);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  f();
  fim = true;
  amostra.join();
  return pico.load();
}

void medida_analise(int n_fotos) {
  QTemporaryDir dir;
  // Five 12 MP originals, then renamed copies (hard links: same bytes, other names and paths).
  QStringList originais;
  for (const QString& n : QDir(DADOS + "/faces").entryList(QDir::Files, QDir::Name)) {
    const cv::Mat g = doze_megapixels(DADOS + "/faces/" + n);
    cv::Mat rgb;
    cv::cvtColor(g, rgb, cv::COLOR_BGR2RGB);
    QByteArray jpeg;
    imagem_jpeg::OpcoesJpeg o;
    o.qualidade = 90;
    imagem_jpeg::codificar(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), o, jpeg);
    const QString c = dir.filePath("orig_" + QFileInfo(n).completeBaseName() + ".jpg");
    QFile f(c);
    f.open(QIODevice::WriteOnly);
    f.write(jpeg);
    originais << c;
  }
  QDir().mkpath(dir.filePath("fotos"));
  QStringList fotos;
  for (int i = 0; i < n_fotos; ++i) {
    const QString c = dir.filePath(QStringLiteral("fotos/copia_%1.jpg").arg(i, 4, 10, QChar('0')));
    apoio_bench::ligar_ou_copiar(originais[i % originais.size()], c);
    fotos << c;
  }

  TabelaModelos t;
  auto sha = [](const QString& c) {
    QFile f(c);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
  };
  t.detector = {QFileInfo(YUNET).fileName(), "http://127.0.0.1:1/", QFileInfo(YUNET).size(), sha(YUNET)};
  t.reconhecedor = {QFileInfo(EMBEDDER).fileName(), "http://127.0.0.1:1/", QFileInfo(EMBEDDER).size(), sha(EMBEDDER)};
  t.pasta = DADOS + "/models";
  t.pasta_usuario = dir.filePath("modelos");
  definir_tabela_modelos(t);
  OpcoesAnalise opcoes;
  opcoes.pool.programa = QStringLiteral(QUELTO_BIN_DIR_BUILD) + "/QueltoApp";
  opcoes.pool.argumentos = {QString::fromLatin1(ARG_TRABALHADOR_FACIAL)};

  // Pool start: one batch of four trivial files (no faces) measures starting four workers.
  QStringList vazios;
  for (int i = 0; i < 4; ++i) {
    const QString c = dir.filePath(QStringLiteral("vazio_%1.txt").arg(i));
    QFile(c).open(QIODevice::WriteOnly);
    vazios << c;
  }
  QElapsedTimer c;
  c.start();
  _logica_reconhecimento_facial(vazios, 0.5f, false, 10, {}, {}, opcoes);
  const double ms_inicio = ms_desde(c);

  long rss_filhos = 0;
  int rostos = 0;
  c.restart();
  rss_filhos = pico_filhos_kb([&] {
    rostos = _logica_reconhecimento_facial(fotos, 0.5f, false, 10, {}, {}, opcoes).contadores.rostos_encontrados;
  });
  const double ms_pool = ms_desde(c);
  const int lotes = (n_fotos + 19) / 20;

  // Peer: one in-process loop over the same files, decode, detect and embed, every core for OpenCV.
  cv::setNumThreads(static_cast<int>(std::thread::hardware_concurrency()));
  MotorFacial motor(YUNET, EMBEDDER, 0.5f);
  int rostos_laco = 0;
  c.restart();
  for (const QString& f : fotos) rostos_laco += static_cast<int>(motor.detectar_e_embeddar(decodificar_bgr(f)).size());
  const double ms_laco = ms_desde(c);
  definir_tabela_modelos(std::nullopt);

  std::printf("4. análise de %d fotos de 12 MP: pool %.2f fotos/s (%d rostos), laço no processo %.2f fotos/s (%d rostos); "
              "razão %.2f (alvo >= 1.5)\n",
              n_fotos, n_fotos * 1000.0 / ms_pool, rostos, n_fotos * 1000.0 / ms_laco, rostos_laco, ms_laco / ms_pool);
  std::printf("   início de um pool de 4: %.0f ms; parte do início no total: %.1f%% (%d lotes); RSS pico: pai %ld MB, "
              "trabalhadores juntos %ld MB\n",
              ms_inicio, 100.0 * ms_inicio * lotes / ms_pool, lotes, apoio_bench::pico_rss_mb(),
              rss_filhos / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // The run's settings, log and model folder, and those of the workers it starts, stay in its own folder.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  if (!QFileInfo::exists(YUNET) || !QFileInfo::exists(EMBEDDER)) {
    std::printf("shared models not found under %s\n", QUELTO_TESTDATA_DIR);
    return 1;
  }
  if (argc > 1 && QString(argv[1]) == "--deteccao") {  // measure 1 alone, for profiling
    medida_deteccao();
    return 0;
  }
  const int n_fotos = argc > 1 ? std::atoi(argv[1]) : 500;
  const int n_partition = argc > 2 ? std::atoi(argv[2]) : 20000;
  std::printf("núcleos: %u\n", std::thread::hardware_concurrency());
  medida_agrupamento(n_partition);  // first, so its memory peak is not hidden by the models'
  medida_deteccao();
  medida_embedding();
  if (n_fotos > 0) medida_analise(n_fotos);
  return 0;
}
