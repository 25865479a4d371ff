/*
 * Runs as the child side of the pool: it loads the models once, announces itself, then answers
 * request lines one by one until its input ends. The parent builds the command line with
 * argumentos_trabalhador and the child reads it back through valor_de, so the flag names in both
 * must agree. ler_linha carries surplus bytes from one request to the next in a buffer owned by
 * the main loop. A file that can't be analysed yields an empty face list instead of an error, so
 * one bad picture doesn't stop the worker.
 */
#include "core/facial/trabalhador_facial.h"

#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_jpeg.h"
#include "platform/plataforma.h"
#include "utils/json_util.h"
#include "utils/utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>

namespace modulo_facial {
namespace {

auto log() {
  static auto l = utils::logger("core.trabalhador_facial");
  return l;
}

// A request line holds one path; anything longer is not the parent speaking.
constexpr size_t LIMITE_PEDIDO = 1 << 20;

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int arredondar_par(double v) { return static_cast<int>(std::nearbyint(v)); }

// Grows the box by 30% on each side, clips it to the picture and scales the longer side to 96
// pixels. In a large picture the box 100, 100, 200, 300 becomes 70, 40, 230, 360, which is 160 by
// 320, and with f = 0.3 the result is 48 by 96. Small crops are enlarged the same way.
void gravar_fragmento(const cv::Mat& bgr, const std::array<int, 4>& b, const QString& caminho, const QString& pasta) {
  try {
    const int mx = std::max(1, arredondar_par(0.3 * (b[2] - b[0])));
    const int my = std::max(1, arredondar_par(0.3 * (b[3] - b[1])));
    const int x1 = std::max(0, b[0] - mx), y1 = std::max(0, b[1] - my);
    const int x2 = std::min(bgr.cols, b[2] + mx), y2 = std::min(bgr.rows, b[3] + my);
    // A box outside the picture is empty after clipping, and cutting it out would throw in OpenCV.
    if (x2 <= x1 || y2 <= y1) return;
    const cv::Mat recorte = bgr(cv::Rect(x1, y1, x2 - x1, y2 - y1));
    const double f = 96.0 / std::max({recorte.cols, recorte.rows, 1});
    cv::Mat reduzido;
    cv::resize(recorte, reduzido,
               cv::Size(std::max(1, arredondar_par(recorte.cols * f)), std::max(1, arredondar_par(recorte.rows * f))), 0,
               0, cv::INTER_LANCZOS4);
    cv::Mat rgb;
    cv::cvtColor(reduzido, rgb, cv::COLOR_BGR2RGB);
    imagem_jpeg::OpcoesJpeg opcoes;
    opcoes.qualidade = 85;
    QByteArray dados;
    if (!imagem_jpeg::codificar(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), opcoes, dados)) return;
    // Temporary file and rename: a worker killed mid-write leaves no half JPEG under the name.
    plataforma::escrever_arquivo_atomico(QDir(pasta).filePath(nome_fragmento(caminho, b)), dados);
  } catch (...) {
    // A crop is only a preview; the face itself still counts.
  }
}

// A pipe may take only part of a long answer, so the write goes on from where it stopped. A signal
// repeats the call; any other failure returns false.
bool escrever_tudo(int fd, const std::string& texto) {
  size_t feito = 0;
  while (feito < texto.size()) {
    const ssize_t n = ::write(fd, texto.data() + feito, texto.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    feito += static_cast<size_t>(n);
  }
  return true;
}

// Next line of stdin (without the line break); false at end of input. *longa when over the cap.
bool ler_linha(std::string& buffer, std::string& linha, bool* longa) {
  // Looks in the buffer before reading, so two requests that came in one read are returned by two
  // calls without waiting for input.
  while (true) {
    const size_t fim = buffer.find('\n');
    if (fim != std::string::npos) {
      linha = buffer.substr(0, fim);
      buffer.erase(0, fim + 1);
      return true;
    }
    // Reached only when the buffer holds no complete line. *longa lets the caller tell this from
    // the end of input, which also returns false.
    if (buffer.size() > LIMITE_PEDIDO) {
      *longa = true;
      return false;
    }
    char bloco[65536];
    const ssize_t n = ::read(STDIN_FILENO, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(bloco, static_cast<size_t>(n));
  }
}

// The vector goes out as its raw float bytes in base64: 512 values are 2048 bytes and 2732
// characters. No faces gives an empty list, which the pool counts as a finished file.
std::string resposta(int id, const std::vector<RostoDetectado>& rostos) {
  ordered_json r;
  r["id"] = id;
  ordered_json lista = ordered_json::array();
  for (const auto& f : rostos) {
    ordered_json o;
    o["bbox"] = {f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]};
    o["score"] = f.score;
    const QByteArray bytes(reinterpret_cast<const char*>(f.embedding.data()),
                           static_cast<qsizetype>(f.embedding.size() * sizeof(float)));
    o["embedding"] = bytes.toBase64().toStdString();
    lista.push_back(std::move(o));
  }
  r["rostos"] = std::move(lista);
  return r.dump() + "\n";
}

// Starts at 2 to pass the program name and the worker flag. A flag without a value after it counts
// as absent, and the null string returned then fails the number conversions.
QString valor_de(int argc, char** argv, const char* nome) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], nome) == 0) return QString::fromLocal8Bit(argv[i + 1]);
  return {};
}

}  // namespace

QString nome_fragmento(const QString& caminho, const std::array<int, 4>& b) {
  const QString texto = QStringLiteral("%1_%2_%3_%4_%5").arg(caminho).arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
  return QString::fromLatin1(QCryptographicHash::hash(texto.toUtf8(), QCryptographicHash::Md5).toHex()) +
         QStringLiteral(".jpg");
}

// Nine significant digits bring a float back unchanged. An empty crop folder is still passed,
// which keeps flags and values in pairs. pular_ja_tagueados isn't here because it travels with
// each request.
QStringList argumentos_trabalhador(const ParametrosTrabalhador& p, pid_t pai) {
  return {QStringLiteral("--limiar"),     QString::number(p.score_threshold, 'g', 9),
          QStringLiteral("--detector"),   p.detector,
          QStringLiteral("--reconhecedor"), p.reconhecedor,
          QStringLiteral("--threads"),    QString::number(p.threads),
          QStringLiteral("--fragmentos"), p.pasta_fragmentos,
          QStringLiteral("--pai"),        QString::number(pai)};
}

std::vector<RostoDetectado> _worker_arquivo_isolado(MotorFacial* motor, const QString& caminho, bool pular,
                                                    const QString& pasta_fragmentos) {
  try {
    if (!extensao_suportada(caminho)) return {};
    // The tests on type and tags come before decoding, so a skipped file costs no picture work.
    if (pular && !_ler_nomes_tags_do_arquivo(caminho).isEmpty()) return {};
    if (!motor) return {};
    QString erro;
    const cv::Mat bgr = decodificar_bgr(caminho, &erro);
    if (bgr.empty()) {
      log()->warn("Imagem não decodificada (" + QFileInfo(caminho).fileName().toStdString() + "): " + erro.toStdString());
      return {};
    }
    auto rostos = motor->detectar_e_embeddar(bgr);
    if (!pasta_fragmentos.isEmpty())
      for (const auto& r : rostos) gravar_fragmento(bgr, r.bbox, caminho, pasta_fragmentos);
    return rostos;
  } catch (const std::exception& e) {
    log()->error("Erro ao analisar " + QFileInfo(caminho).fileName().toStdString() + ": " + e.what());
  } catch (...) {
    log()->error("Erro ao analisar " + QFileInfo(caminho).fileName().toStdString() + ": falha desconhecida");
  }
  return {};
}

int executar_trabalhador_facial(int argc, char** argv) {
  // The worker must not outlive its parent: a killed parent takes it along, and a parent that was
  // already gone before this line is caught by the check after it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  bool pai_ok = false;
  const pid_t pai = static_cast<pid_t>(valor_de(argc, argv, "--pai").toLongLong(&pai_ok));
  // A missing or unreadable --pai also ends here, so the worker runs only as a direct child of the
  // process that named itself.
  if (!pai_ok || ::getppid() != pai) return 1;
  std::signal(SIGPIPE, SIG_IGN);  // a parent gone mid-answer gives a failed write, then the exit

  // Only answers reach the private copy of standard output; everything else printed goes to stderr.
  const int saida = ::dup(STDOUT_FILENO);
  // The copy must be taken before stdout is redirected, or the answers would go to stderr too.
  if (saida < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

  imagem::definir_aceitar_truncadas(true);
  bool ok = false;
  const int threads = valor_de(argc, argv, "--threads").toInt(&ok);
  cv::setNumThreads(ok && threads > 0 ? threads : 1);
  // From here ok tells whether the threshold was read, and the engine's construction below depends
  // on it. Another conversion into ok between the two would change which threshold is used.
  const float limiar = valor_de(argc, argv, "--limiar").toFloat(&ok);
  const QString pasta_fragmentos = valor_de(argc, argv, "--fragmentos");

  // Stays null when the models fail. The loop below would then answer with empty lists until the
  // parent, told by the ready line, ends the process.
  std::unique_ptr<MotorFacial> motor;
  ordered_json pronto;
  pronto["pronto"] = true;
  pronto["versao"] = VERSAO_PROTOCOLO;
  try {
    motor = std::make_unique<MotorFacial>(valor_de(argc, argv, "--detector"), valor_de(argc, argv, "--reconhecedor"),
                                          ok ? limiar : 0.75f);
    pronto["detector"] = true;
    pronto["dimensao"] = motor->dimensao();
  } catch (const std::exception& e) {
    log()->critical(std::string("Falha ao criar o detector facial: ") + e.what());
    pronto["detector"] = false;
    pronto["erro"] = e.what();
  }
  // This must be the first line on the channel, since the parent reads a new worker's first line
  // as its announcement.
  if (!escrever_tudo(saida, pronto.dump() + "\n")) return 1;

  std::string buffer, linha;
  bool longa = false;
  while (ler_linha(buffer, linha, &longa)) {
    std::string motivo;
    const auto pedido = json_util::ler(QByteArray::fromStdString(linha), &motivo);
    if (!pedido || !pedido->is_object() || !pedido->contains("id") || !(*pedido)["id"].is_number_integer() ||
        !pedido->contains("caminho") || !(*pedido)["caminho"].is_string()) {
      log()->error("Pedido inválido do processo pai: " + motivo);
      return 2;
    }
    const int id = (*pedido)["id"].get<int>();
    const QString caminho = QString::fromStdString((*pedido)["caminho"].get<std::string>());
    const bool pular = pedido->value("pular", false);
    const auto rostos = _worker_arquivo_isolado(motor.get(), caminho, pular, pasta_fragmentos);
    if (!escrever_tudo(saida, resposta(id, rostos))) return 1;
  }
  if (longa) {
    log()->error("Pedido do processo pai longo demais");
    return 2;
  }
  return 0;
}

}  // namespace modulo_facial
