/*
 * Spreads a list of picture files over several child processes and hands the answers back on the
 * calling thread. executar starts the workers and runs a local event loop, where output signals
 * drive the work: ler_saida cuts the bytes into lines, ler_pronto or ler_resposta checks a line
 * according to the worker's state, and despachar writes the next file to the worker that has just
 * become free. A timer calls vigiar for stops and time limits. Once workers exist, an ending goes
 * through terminar, which keeps the first reason, and the processes are destroyed after the loop
 * has returned, not inside a signal.
 */
#include "core/facial/pool_trabalhadores.h"

#include "core/facial/trabalhador_facial.h"
#include "utils/i18n.h"
#include "utils/json_util.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstring>

namespace modulo_facial {
namespace {

auto log() {
  static auto l = utils::logger("core.pool_facial");
  return l;
}

// A picture with a few hundred faces of 512 values stays far below this.
constexpr qsizetype LIMITE_LINHA = 16 << 20;
// Both bounds are tested before the claimed number is used: faces before the list is decoded, the
// dimension before it sizes a vector.
constexpr int LIMITE_ROSTOS = 10000;
constexpr int LIMITE_DIMENSAO = 8192;
// What a worker may write to stderr into the log; the rest is read and dropped.
constexpr qint64 LIMITE_LOG_STDERR = 1 << 20;
constexpr qsizetype LIMITE_LINHA_STDERR = 4096;

// A worker goes from iniciando to livre on its ready line, then between livre and ocupado for each
// file; fim means the process ended or did not start. vigiar times only iniciando and ocupado.
enum class Estado { iniciando, livre, ocupado, fim };

// Kept behind a unique_ptr in the pool's vector, because the signal handlers made in iniciar hold
// a reference to it: when the vector grows, the pointers move but the workers stay where they are.
struct Trabalhador {
  std::unique_ptr<QProcess> processo;
  Estado estado = Estado::iniciando;
  int indice = -1;  // file in flight
  // One clock for two waits: iniciar starts it for the ready line and despachar restarts it for
  // each file.
  QElapsedTimer desde;
  // Bytes received but not yet closed by a newline; a read may stop in the middle of a line, so
  // the tail waits here for the next one.
  QByteArray saida;
  QByteArray erro;
  qint64 erro_registrado = 0;
  qint64 pid = 0;
};

}  // namespace

class PoolTrabalhadores::Impl {
 public:
  OpcoesPool opcoes;
  ParametrosTrabalhador parametros;
  int quantos = 1;
  // Zero accepts whatever length the first ready line announces; from then on the others must
  // match. executar doesn't reset it, so a second run keeps the length.
  int dimensao = 0;
  QString motivo;
  bool por_tempo = false;
  bool falhou_inicio = false;
  std::vector<std::unique_ptr<Trabalhador>> trabalhadores;

  // One run's state.
  const QStringList* arquivos = nullptr;
  // Like arquivos and parar, this points at an argument of executar and may be followed only while
  // that call is running.
  const std::function<void(int, std::vector<RostoDetectado>&&)>* ao_concluir = nullptr;
  const std::function<bool()>* parar = nullptr;
  // The next index to hand out, while concluidos counts accepted answers. With 5 files and 2
  // workers busy on the last two, proximo is 5 and concluidos is 3, so the end of the run must be
  // judged by concluidos.
  int proximo = 0;
  int concluidos = 0;
  bool acabou = false;
  Fim fim = Fim::concluido;
  QEventLoop* laco = nullptr;

  // The first call decides the result; later ones return at once, which matters because killing
  // the other workers makes more signals arrive.
  void terminar(Fim f, const QString& por_que = {}) {
    if (acabou) return;
    acabou = true;
    fim = f;
    if (!por_que.isEmpty()) {
      motivo = por_que;
      log()->warn("Pool de análise facial encerrado: " + por_que.toStdString());
    }
    if (laco) laco->quit();
  }

  void quebrar(const QString& por_que) { terminar(Fim::quebrado, por_que); }

  // Nothing may escape into Qt's signal delivery: a failure here ends the pool as broken.
  template <class F>
  void protegido(F&& f) {
    // This also covers ao_concluir and parar, which run inside ler_saida and vigiar: an exception
    // from the caller's code ends the run as quebrado.
    try {
      f();
    } catch (const std::exception& e) {
      quebrar(QStringLiteral("falha interna do pool: ") + QString::fromUtf8(e.what()));
    } catch (...) {
      quebrar(QStringLiteral("falha interna do pool"));
    }
  }

  // With final set, a last line without a newline is logged too; otherwise an unfinished line
  // shorter than the limit stays in the buffer until more arrives.
  void drenar_erro(Trabalhador& t, bool final) {
    t.erro += t.processo->readAllStandardError();
    while (true) {
      qsizetype fim_linha = t.erro.indexOf('\n');
      if (fim_linha < 0) {
        if (!final && t.erro.size() < LIMITE_LINHA_STDERR) return;
        if (t.erro.isEmpty()) return;
        fim_linha = std::min<qsizetype>(t.erro.size(), LIMITE_LINHA_STDERR);
      }
      // A long line is logged by its beginning but removed whole: with the newline at position
      // 5000, 4096 bytes are logged and 5001 leave the buffer.
      const QByteArray linha = t.erro.left(std::min(fim_linha, LIMITE_LINHA_STDERR));
      t.erro.remove(0, std::min(fim_linha + 1, t.erro.size()));
      if (t.erro_registrado < LIMITE_LOG_STDERR) {
        t.erro_registrado += linha.size();
        // The worker's own log lines start with their level; library messages log as info.
        auto nivel = spdlog::level::info;
        // The space after the level name is part of the match, so a line that merely starts with a
        // longer word, such as "debugging", stays at info.
        for (auto n : {spdlog::level::debug, spdlog::level::warn, spdlog::level::err, spdlog::level::critical}) {
          const auto nome = spdlog::level::to_string_view(n);
          if (linha.startsWith(QByteArray(nome.data(), static_cast<qsizetype>(nome.size())) + ' ')) nivel = n;
        }
        log()->log(nivel, "[trabalhador " + std::to_string(t.pid) + "] " + QString::fromUtf8(linha).toStdString());
        if (t.erro_registrado >= LIMITE_LOG_STDERR)
          log()->warn("[trabalhador " + std::to_string(t.pid) + "] saída de erro excessiva; o resto é descartado");
      }
    }
  }

  void despachar(Trabalhador& t) {
    if (acabou || t.estado != Estado::livre) return;
    if (proximo >= arquivos->size()) return;
    // The index is taken before the request is written, so no two workers get the same file; it
    // doubles as the id the answer must repeat.
    const int i = proximo++;
    ordered_json pedido;
    pedido["id"] = i;
    pedido["caminho"] = (*arquivos)[i].toStdString();
    pedido["pular"] = parametros.pular_ja_tagueados;
    t.indice = i;
    t.estado = Estado::ocupado;
    t.desde.start();
    // JSON escapes a newline inside a path, so the request stays on one line and the newline added
    // here is its only end mark.
    t.processo->write(QByteArray::fromStdString(pedido.dump() + "\n"));
  }

  // A "pronto" of the wrong type makes value() raise; protegido catches that, and the result is a
  // broken pool just as for a failed test.
  bool ler_pronto(Trabalhador& t, const ordered_json& j) {
    if (!j.is_object() || j.value("pronto", false) != true || !j.contains("versao") ||
        !j["versao"].is_number_integer() || j["versao"].get<int>() != VERSAO_PROTOCOLO || !j.contains("detector") ||
        !j["detector"].is_boolean()) {
      quebrar(QStringLiteral("linha inicial inválida do trabalhador %1").arg(t.pid));
      return false;
    }
    if (!j["detector"].get<bool>()) {
      const std::string erro = j.contains("erro") && j["erro"].is_string() ? j["erro"].get<std::string>() : "";
      // Models that don't load get an ending of their own, distinct from quebrado; the worker's
      // text is cut to 500 characters before it enters the message.
      terminar(Fim::modelo_falhou,
               i18n::t("modelos_faciais.trabalhador_nao_carregou").fmt({{"motivo", QString::fromStdString(erro).left(500)}}));
      return false;
    }
    if (!j.contains("dimensao") || !j["dimensao"].is_number_integer()) {
      quebrar(QStringLiteral("trabalhador %1 sem dimensão").arg(t.pid));
      return false;
    }
    const int d = j["dimensao"].get<int>();
    // With 512 already known, a worker announcing 256 breaks the pool, since ler_resposta measures
    // every vector against the one shared dimensao.
    if (d <= 0 || d > LIMITE_DIMENSAO || (dimensao != 0 && d != dimensao)) {
      quebrar(QStringLiteral("trabalhador %1 anunciou dimensão %2").arg(t.pid).arg(d));
      return false;
    }
    dimensao = d;
    t.estado = Estado::livre;
    return true;
  }

  // The answer for the file in flight, checked field by field; nullopt breaks the pool.
  std::optional<std::vector<RostoDetectado>> ler_resposta(Trabalhador& t, const ordered_json& j, QString* erro) {
    if (!j.is_object() || !j.contains("id") || !j["id"].is_number_integer() || j["id"].get<long long>() != t.indice) {
      *erro = QStringLiteral("resposta com id errado");
      return std::nullopt;
    }
    if (!j.contains("rostos") || !j["rostos"].is_array() || j["rostos"].size() > LIMITE_ROSTOS) {
      *erro = QStringLiteral("resposta sem lista de rostos");
      return std::nullopt;
    }
    std::vector<RostoDetectado> rostos;
    for (const auto& r : j["rostos"]) {
      if (!r.is_object() || !r.contains("bbox") || !r["bbox"].is_array() || r["bbox"].size() != 4) {
        *erro = QStringLiteral("rosto sem caixa");
        return std::nullopt;
      }
      RostoDetectado f;
      for (int k = 0; k < 4; ++k) {
        const auto& v = r["bbox"][k];
        // The upper bound of 1073741824 lets the later cast to int keep the value exactly.
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > (1 << 30)) {
          *erro = QStringLiteral("caixa inválida");
          return std::nullopt;
        }
        f.bbox[k] = static_cast<int>(v.get<long long>());
      }
      // The second corner must lie beyond the first on both axes: [10, 10, 10, 40] has no width
      // and is refused.
      if (f.bbox[2] <= f.bbox[0] || f.bbox[3] <= f.bbox[1]) {
        *erro = QStringLiteral("caixa vazia");
        return std::nullopt;
      }
      if (!r.contains("score") || !r["score"].is_number() || !std::isfinite(r["score"].get<double>())) {
        *erro = QStringLiteral("score inválido");
        return std::nullopt;
      }
      f.score = static_cast<float>(r["score"].get<double>());
      if (!r.contains("embedding") || !r["embedding"].is_string()) {
        *erro = QStringLiteral("rosto sem vetor");
        return std::nullopt;
      }
      const auto decod = QByteArray::fromBase64Encoding(QByteArray::fromStdString(r["embedding"].get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
      // For 512 values the text must decode to exactly 2048 bytes; the memcpy below relies on this
      // equality to fill the vector without running past it.
      if (!decod || decod.decoded.size() != static_cast<qsizetype>(dimensao) * 4) {
        *erro = QStringLiteral("vetor de tamanho errado");
        return std::nullopt;
      }
      f.embedding.resize(dimensao);
      std::memcpy(f.embedding.data(), decod.decoded.constData(), decod.decoded.size());
      for (float v : f.embedding)
        if (!std::isfinite(v)) {
          *erro = QStringLiteral("vetor com valor não finito");
          return std::nullopt;
        }
      rostos.push_back(std::move(f));
    }
    return rostos;
  }

  void ler_saida(Trabalhador& t) {
    t.saida += t.processo->readAllStandardOutput();
    // One read may bring several lines, so the loop goes on until no newline is left; acabou is
    // tested again each time because handling a line can end the run.
    while (!acabou) {
      const qsizetype fim_linha = t.saida.indexOf('\n');
      if (fim_linha < 0) {
        if (t.saida.size() > LIMITE_LINHA) quebrar(QStringLiteral("linha longa demais do trabalhador %1").arg(t.pid));
        return;
      }
      const QByteArray linha = t.saida.left(fim_linha);
      t.saida.remove(0, fim_linha + 1);
      std::string motivo_json;
      const auto j = json_util::ler(linha, &motivo_json);
      if (!j) {
        quebrar(QStringLiteral("resposta não é JSON do trabalhador %1").arg(t.pid));
        return;
      }
      if (t.estado == Estado::iniciando) {
        if (!ler_pronto(t, *j)) return;
      } else if (t.estado == Estado::ocupado) {
        QString erro;
        auto rostos = ler_resposta(t, *j, &erro);
        if (!rostos) {
          quebrar(erro + QStringLiteral(" (trabalhador %1, %2)").arg(t.pid).arg(QFileInfo((*arquivos)[t.indice]).fileName()));
          return;
        }
        // The worker is marked free and its index saved before the callback, which therefore sees
        // the file already counted as done.
        const int i = t.indice;
        t.indice = -1;
        t.estado = Estado::livre;
        ++concluidos;
        (*ao_concluir)(i, std::move(*rostos));
        // The stop is asked before the completion test, so one raised during the last file's
        // callback gives interrompido even though all answers came.
        if ((*parar) && (*parar)()) {
          terminar(Fim::interrompido);
          return;
        }
      } else {
        quebrar(QStringLiteral("resposta sem pedido do trabalhador %1").arg(t.pid));
        return;
      }
      if (concluidos == arquivos->size()) {
        terminar(Fim::concluido);
        return;
      }
      despachar(t);
    }
  }

  void iniciar(Trabalhador& t) {
    t.processo = std::make_unique<QProcess>();
    QProcess* p = t.processo.get();
    QString programa = opcoes.programa;
    QStringList args = opcoes.argumentos;
    // The worker flag is added only when both program and arguments are empty; a caller's own
    // arguments are kept in front of the worker's.
    if (programa.isEmpty()) {
      programa = QCoreApplication::applicationFilePath();
      if (args.isEmpty()) args << QString::fromLatin1(ARG_TRABALHADOR_FACIAL);
    }
    args << argumentos_trabalhador(parametros, ::getpid());
    QObject::connect(p, &QProcess::readyReadStandardOutput, [this, &t] {
      protegido([&] {
        if (!acabou) ler_saida(t);
      });
    });
    QObject::connect(p, &QProcess::readyReadStandardError, [this, &t] { protegido([&] { drenar_erro(t, false); }); });
    QObject::connect(p, &QProcess::finished, [this, &t](int codigo, QProcess::ExitStatus tipo) {
      protegido([&] {
        drenar_erro(t, true);
        t.estado = Estado::fim;
        if (!acabou)
          quebrar(QStringLiteral("trabalhador %1 terminou (%2 %3)")
                      .arg(t.pid)
                      .arg(tipo == QProcess::CrashExit ? QStringLiteral("sinal") : QStringLiteral("status"))
                      .arg(codigo));
      });
    });
    // A process that failed to start sends no finished signal, so that case is ended here; other
    // errors are left to the finished handler and the timer.
    QObject::connect(p, &QProcess::errorOccurred, [this, &t](QProcess::ProcessError e) {
      if (e == QProcess::FailedToStart && !acabou) {
        t.estado = Estado::fim;
        falhou_inicio = true;
        quebrar(QStringLiteral("trabalhador não iniciou: ") + t.processo->errorString());
      }
    });
    t.desde.start();
    p->start(programa, args);
    t.pid = p->processId();
  }

  // Kills every worker and waits for each, so no child is left behind, zombie or not.
  void encerrar_todos() {
    for (auto& t : trabalhadores) {
      if (!t->processo) continue;
      // Waiting can deliver the finished signal and run its handler; after a run acabou is already
      // set, so that handler logs and changes the state but reports no break.
      if (t->processo->state() != QProcess::NotRunning) {
        t->processo->kill();
        t->processo->waitForFinished(10000);
      }
      drenar_erro(*t, true);
      // The handlers hold references to this worker, so they are cut off before the process object
      // is destroyed.
      t->processo->disconnect();
      t->processo.reset();
    }
    trabalhadores.clear();
  }

  void vigiar() {
    if (acabou) return;
    if ((*parar) && (*parar)()) {
      terminar(Fim::interrompido);
      return;
    }
    for (auto& t : trabalhadores) {
      if ((t->estado == Estado::ocupado || t->estado == Estado::iniciando) &&
          t->desde.elapsed() > opcoes.tempo_limite_ms) {
        // Set for a worker that never became ready as well as for a slow file.
        por_tempo = true;
        quebrar(t->estado == Estado::ocupado
                    ? QStringLiteral("%1 passou de %2 s no trabalhador %3")
                          .arg(QFileInfo((*arquivos)[t->indice]).fileName())
                          .arg(opcoes.tempo_limite_ms / 1000.0)
                          .arg(t->pid)
                    : QStringLiteral("trabalhador %1 não ficou pronto em %2 s").arg(t->pid).arg(opcoes.tempo_limite_ms / 1000.0));
        return;
      }
    }
  }
};

PoolTrabalhadores::PoolTrabalhadores(const OpcoesPool& opcoes, const ParametrosTrabalhador& parametros,
                                     int trabalhadores, int dimensao_esperada)
    : impl_(std::make_unique<Impl>()) {
  impl_->opcoes = opcoes;
  impl_->parametros = parametros;
  impl_->quantos = std::max(1, trabalhadores);
  impl_->dimensao = dimensao_esperada;
}

PoolTrabalhadores::~PoolTrabalhadores() { impl_->encerrar_todos(); }

PoolTrabalhadores::Fim PoolTrabalhadores::executar(
    const QStringList& arquivos, const std::function<void(int, std::vector<RostoDetectado>&&)>& ao_concluir,
    const std::function<bool()>& parar) {
  Impl& p = *impl_;
  p.arquivos = &arquivos;
  p.ao_concluir = &ao_concluir;
  p.parar = &parar;
  p.proximo = 0;
  p.concluidos = 0;
  p.acabou = false;
  p.fim = Fim::concluido;
  p.motivo.clear();
  p.por_tempo = false;
  p.falhou_inicio = false;
  if (arquivos.isEmpty()) return Fim::concluido;
  if (parar && parar()) return Fim::interrompido;

  QEventLoop laco;
  p.laco = &laco;
  // No more workers than files: 8 allowed and 3 files start 3 processes.
  const int n = std::min<int>(p.quantos, static_cast<int>(arquivos.size()));
  for (int i = 0; i < n && !p.acabou; ++i) {
    p.trabalhadores.push_back(std::make_unique<Trabalhador>());
    p.iniciar(*p.trabalhadores.back());
  }
  QTimer vigia;
  QObject::connect(&vigia, &QTimer::timeout, [&p] { p.protegido([&] { p.vigiar(); }); });
  // The check runs at a tenth of the time limit, held between 5 and 50 ms: a limit of 60000 gives
  // 50, 200 gives 20 and 10 gives 5.
  vigia.start(std::min(50, std::max(5, p.opcoes.tempo_limite_ms / 10)));
  // A start that failed at once has already called quit, which does nothing to a loop not yet
  // running; entering it then would wait with no event left to end it.
  if (!p.acabou) laco.exec();
  vigia.stop();
  p.laco = nullptr;
  p.encerrar_todos();
  return p.fim;
}

QString PoolTrabalhadores::motivo() const { return impl_->motivo; }
bool PoolTrabalhadores::por_tempo() const { return impl_->por_tempo; }
bool PoolTrabalhadores::falhou_inicio() const { return impl_->falhou_inicio; }
int PoolTrabalhadores::dimensao() const { return impl_->dimensao; }

}  // namespace modulo_facial
