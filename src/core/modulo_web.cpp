/*
 * Runs blocking HTTP requests off the interface thread and downloads files that must match a known
 * size and SHA-256. get, post_json and baixar_para_arquivo each fill a Pedido and hand it to
 * executar, which does all the transfer work and sorts the outcome into one Falha value.
 * Background work goes through one shared thread pool. encerrar raises a flag that running
 * requests poll and new ones check first, then waits for the pool; no code here lowers that flag
 * again.
 */
#include "core/modulo_web.h"

#include "platform/plataforma.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <atomic>

#ifndef QUELTO_API_BASE
#define QUELTO_API_BASE "https://quelto.app"
#endif

namespace modulo_web {
namespace {

auto log() {
  static auto l = utils::logger("core.modulo_web");
  return l;
}

QMutex g_mutex_base;
QString g_base_teste;
std::atomic<bool> g_encerrando{false};
std::atomic<int> g_sem_destinatario{0};
QMutex g_mutex_abridor;
std::function<bool(const QUrl&)> g_abridor_teste;

// False when there is no QGuiApplication, so a console program may make blocking requests from its
// main thread.
bool na_thread_da_interface() {
  auto* app = QCoreApplication::instance();
  return app && qobject_cast<QGuiApplication*>(app) && QThread::currentThread() == app->thread();
}

QString sem_barra_final(QString s) {
  while (s.endsWith('/')) s.chop(1);
  return s;
}

Resposta falha(Resposta::Falha tipo, const QString& erro) {
  Resposta r;
  r.falha = tipo;
  r.erro = erro;
  return r;
}

constexpr qint64 BLOCO_LEITURA = 1 << 16;

}  // namespace

// The three refusals come before any network object exists. The access manager and event loop are
// local, so the calling thread needs no event loop of its own, and concurrent calls share nothing
// but the shutdown flag.
Resposta executar(const Pedido& p) {
  using Falha = Resposta::Falha;
  const QString url = p.url.trimmed();
  if (!endereco_web_permitido(url))
    return falha(Falha::endereco_recusado, QStringLiteral("endereço recusado (só http e https): ") + url);
  if (na_thread_da_interface())
    return falha(Falha::thread_interface, QStringLiteral("requisição bloqueante recusada na thread da interface"));
  if (g_encerrando.load()) return falha(Falha::encerrando, QStringLiteral("programa encerrando"));

  QNetworkAccessManager nam;
  QNetworkRequest req{QUrl(url)};
  req.setHeader(QNetworkRequest::UserAgentHeader, p.user_agent);
  // Qt restarts this limit whenever bytes move, so it bounds silence, not total duration: a slow
  // but steady download may run far longer than timeout_ms.
  req.setTransferTimeout(p.timeout_ms);
  // Redirects are followed, except from https down to http.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!p.tipo_conteudo.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, p.tipo_conteudo);
  // Any verb other than "POST" is sent as a GET, and p.corpo is then ignored.
  QNetworkReply* reply = p.verbo == "POST" ? nam.post(req, p.corpo) : nam.get(req);

  Resposta r;
  qint64 recebidos = 0;
  Falha parada = Falha::nenhuma;  // the first reason this side stopped the request
  QString motivo_receptor;
  QEventLoop laco;
  QObject receptor;  // owns this function's connections to the reply
  // Stops outside the reply's own signal handlers: aborting from inside them makes Qt report
  // the failure twice.
  auto parar = [&](Falha motivo) {
    if (parada == Falha::nenhuma) parada = motivo;
    laco.quit();
  };

  auto status_atual = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
  auto e_redirecionamento = [&] { return reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid(); };

  // The status line and headers arrive before the body: a 429 or an oversized answer stops here.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &receptor, [&] {
    // The headers of a redirect describe the hop, not the final answer; its status and length must
    // not be judged here.
    if (e_redirecionamento()) return;
    r.status = status_atual();
    const QVariant tam = reply->header(QNetworkRequest::ContentLengthHeader);
    if (tam.isValid()) r.tamanho_anunciado = tam.toLongLong();
    if (r.status == 429) {
      parar(Falha::http);
    } else if (r.tamanho_anunciado > p.limite_bytes) {
      parar(Falha::grande_demais);
    }
  });
  // Runs on each readyRead and once more after the loop. Once parada is set it reads nothing, so
  // no block reaches the receiver after a stop.
  auto ler_disponivel = [&] {
    if (parada != Falha::nenhuma || e_redirecionamento()) return;
    const int status = status_atual();
    // An error page is never handed to the receiver, but it counts against the cap all the same.
    const bool para_o_receptor = p.receber && (status == 0 || (status >= 200 && status <= 299));
    while (reply->bytesAvailable() > 0) {
      const QByteArray bloco = reply->read(BLOCO_LEITURA);
      if (bloco.isEmpty()) break;
      recebidos += bloco.size();
      // The count is checked before the block is passed on, so the receiver never gets more than
      // the cap. With a cap of 1000, exactly 1000 bytes pass and the block that brings the total
      // to 1001 is dropped whole.
      if (recebidos > p.limite_bytes) {
        parar(Falha::grande_demais);
        return;
      }
      if (para_o_receptor) {
        if (!p.receber(bloco, &motivo_receptor)) {
          parar(Falha::receptor);
          return;
        }
      } else if (!p.receber) {
        // Without a receiver the body gathers here, error pages included. With a receiver, an
        // error page is read and counted but kept nowhere.
        r.corpo += bloco;
      }
    }
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &receptor, ler_disponivel);
  QObject::connect(reply, &QNetworkReply::finished, &laco, &QEventLoop::quit);
  // encerrar only sets a flag, usually from another thread, and nothing in that wakes this loop.
  // Polling every 100 ms lets a silent request notice the shutdown without waiting for its
  // time-out.
  QTimer vigia_encerramento;
  QObject::connect(&vigia_encerramento, &QTimer::timeout, [&] {
    if (g_encerrando.load() && reply->isRunning()) parar(Falha::encerrando);
  });
  vigia_encerramento.start(100);
  // A reply that has already finished will not emit finished again, so entering the loop then
  // would wait for a quit that never comes.
  if (reply->isRunning()) laco.exec();
  // Still running here means parar ended the loop. abort() emits signals at once, so the handlers
  // are disconnected first and cannot run again on a reply being torn down.
  if (reply->isRunning()) {
    QObject::disconnect(reply, nullptr, &receptor, nullptr);
    QObject::disconnect(reply, nullptr, &laco, nullptr);
    reply->abort();
  }

  // Picks up bytes still buffered when the reply finished. This last read can still set parada,
  // for the cap or the receiver, which is why the outcome is worked out only afterwards.
  if (parada == Falha::nenhuma && reply->error() == QNetworkReply::NoError) ler_disponivel();
  if (r.status == 0) r.status = status_atual();
  r.frase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  // Error and text are copied out because the reply is deleted just below, ahead of the manager
  // that owns it.
  const auto erro = reply->error();
  const QString texto_erro = reply->errorString();
  delete reply;

  // A stop of ours wins over what the transport then says about the aborted reply.
  if (parada == Falha::nenhuma) {
    if (erro == QNetworkReply::OperationCanceledError || erro == QNetworkReply::TimeoutError) {
      // Qt reports its own transfer time-out as a cancelled operation.
      r.falha = Falha::tempo_esgotado;
    } else if (r.status >= 400) {
      // Tested before the general transport error because Qt also reports a 404 as an error of the
      // reply; the other order would file it under rede.
      r.falha = Falha::http;
    } else if (erro != QNetworkReply::NoError) {
      r.falha = Falha::rede;
    } else if (r.status < 200 || r.status > 299) {
      // Reached when Qt saw no error but the status is outside 200 to 299, such as a 304.
      r.falha = Falha::http;
    }
  } else {
    r.falha = parada;
  }

  switch (r.falha) {
    case Falha::nenhuma: r.ok = true; break;
    case Falha::grande_demais: r.erro = QStringLiteral("resposta maior que %1 bytes").arg(p.limite_bytes); break;
    case Falha::receptor: r.erro = motivo_receptor; break;
    case Falha::encerrando: r.erro = QStringLiteral("programa encerrando"); break;
    case Falha::tempo_esgotado:
      r.tempo_esgotado = true;
      r.erro = QStringLiteral("tempo esgotado (%1 s sem resposta)").arg(p.timeout_ms / 1000.0);
      break;
    case Falha::http: r.erro = QStringLiteral("HTTP %1").arg(r.status); break;
    default: r.erro = texto_erro; break;
  }
  // An error page or a cut-off oversized body is not handed to callers. A connection lost in the
  // middle of a 200 answer keeps the part received, so callers must look at ok before using corpo.
  if (r.status == 429 || r.falha == Falha::grande_demais || (!r.ok && r.status >= 400)) r.corpo.clear();
  return r;
}

QString URL_BASE() {
  QMutexLocker lk(&g_mutex_base);
  return sem_barra_final(g_base_teste.isEmpty() ? QStringLiteral(QUELTO_API_BASE) : g_base_teste);
}

// An empty base brings back the built-in address.
void definir_url_base_para_testes(const QString& base) {
  QMutexLocker lk(&g_mutex_base);
  g_base_teste = base;
}

// URL_BASE has no trailing slash, so caminho has to bring its own leading one.
QString endereco(const QString& caminho) { return URL_BASE() + caminho; }

bool endereco_web_permitido(const QString& url) {
  const QUrl u(url.trimmed(), QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return false;
  const QString esquema = u.scheme().toLower();
  return esquema == QLatin1String("http") || esquema == QLatin1String("https");
}

Resposta get(const QString& url, int timeout_ms, qint64 limite_bytes) {
  Pedido p;
  p.url = url;
  p.timeout_ms = timeout_ms;
  p.limite_bytes = limite_bytes;
  return executar(p);
}

Resposta post_json(const QString& url, const ordered_json& corpo, int timeout_ms, qint64 limite_bytes) {
  Pedido p;
  p.url = url;
  p.verbo = "POST";
  p.corpo = QByteArray::fromStdString(json_util::dump_compacto(corpo));
  p.tipo_conteudo = "application/json";
  p.timeout_ms = timeout_ms;
  p.limite_bytes = limite_bytes;
  return executar(p);
}

// Too much nesting is tested before the general parse failure so that it gets its own message and
// log line. An empty result always comes with *erro filled in when erro is given.
std::optional<ordered_json> ler_json(const QByteArray& corpo, QString* erro) {
  // The depth is checked while parsing: the tree of a deep answer is never made.
  std::string motivo;
  bool funda_demais = false;
  auto v = json_util::ler(corpo, &motivo, &funda_demais);
  if (funda_demais) {
    const QString texto =
        QStringLiteral("resposta JSON aninhada além de %1 níveis (malformada, ignorada)").arg(PROFUNDIDADE_MAXIMA_JSON);
    log()->warn("[Web] " + texto.toStdString());
    if (erro) *erro = texto;
    return std::nullopt;
  }
  if (!v && erro) *erro = QStringLiteral("resposta não é JSON: ") + QString::fromStdString(motivo);
  return v;
}

std::optional<ordered_json> ler_json(const Resposta& r, QString* erro) { return ler_json(r.corpo, erro); }

QThreadPool* pool() {
  // Never destroyed: the quit path drains it through encerrar().
  static QThreadPool* p = [] {
    auto* novo = new QThreadPool;
    // At most eight tasks run at once; a ninth waits in the queue until a thread is free.
    novo->setMaxThreadCount(8);
    return novo;
  }();
  return p;
}

int respostas_sem_destinatario() { return g_sem_destinatario.load(); }

void registrar_resposta_sem_destinatario(const std::string& nome) {
  ++g_sem_destinatario;
  log()->debug("[Web] Resposta de '" + nome + "' chegou depois que sua janela fechou; descartada.");
}

// Returns at once. A task that starts after encerrar still runs, but its calls to executar come
// back with Falha::encerrando.
void executar_destacado(const std::string& nome, std::function<void()> fn) {
  pool()->start([nome, fn = std::move(fn)] { guarda::executar_destacada(nome, fn); });
}

// The opener is copied under the lock and called after it is released: QMutex is not recursive, so
// an opener that called definir_abridor_url_para_testes would otherwise deadlock.
bool abrir_url_externa(const QUrl& url) {
  std::function<bool(const QUrl&)> abridor;
  {
    QMutexLocker lk(&g_mutex_abridor);
    abridor = g_abridor_teste;
  }
  if (abridor) return abridor(url);
  return QDesktopServices::openUrl(url);
}

void definir_abridor_url_para_testes(std::function<bool(const QUrl&)> abridor) {
  QMutexLocker lk(&g_mutex_abridor);
  g_abridor_teste = std::move(abridor);
}

// The flag goes up before the wait; in the other order, running requests would use up ms without
// knowing they should stop. False means tasks were still running when ms ran out.
bool encerrar(int ms) {
  g_encerrando.store(true);
  const bool ok = pool()->waitForDone(ms);
  if (!ok) log()->warn("[Web] Tarefas de rede ainda rodando ao encerrar; seguem descartadas.");
  return ok;
}

// Streams into a temporary file while hashing, then checks size and digest, and only then gives
// the file its real name. Every earlier return leaves destino untouched, and the temporary file
// removes itself.
bool baixar_para_arquivo(const QString& url_bruta, const QString& destino, qint64 bytes_esperados,
                         const QByteArray& sha256_hex, int timeout_ms, QString* erro) {
  auto falhou = [&](const QString& motivo) {
    if (erro) *erro = motivo;
    log()->warn("[Web] Download de " + url_bruta.toStdString() + " falhou: " + motivo.toStdString());
    return false;
  };
  const QString url = url_bruta.trimmed();
  // Checked before the temporary file is made: a refused download never touches the target folder.
  if (!endereco_web_permitido(url)) return falhou(t("modelos_faciais.download.endereco_recusado").fmt({{"url", url}}));
  if (na_thread_da_interface()) return falhou(t("modelos_faciais.download.thread_interface"));
  if (g_encerrando.load()) return falhou(t("modelos_faciais.download.encerrando"));
  // Spares a pointless transfer. A file that appears at destino during the download is caught by
  // the rename at the end, which does not replace either.
  if (QFileInfo::exists(destino)) return falhou(t("modelos_faciais.download.destino_existe").fmt({{"destino", destino}}));

  const QFileInfo info_destino(destino);
  // The temporary file sits in the target folder, so the final rename never crosses devices and a
  // crash leaves only a ".baixando" file, never a half model under the real name.
  QTemporaryFile temporario(info_destino.absolutePath() + "/" + info_destino.fileName() + ".XXXXXX.baixando");
  temporario.setAutoRemove(true);
  if (!temporario.open()) return falhou(t("modelos_faciais.download.temporario").fmt({{"motivo", temporario.errorString()}}));

  QCryptographicHash hash(QCryptographicHash::Sha256);
  qint64 recebidos = 0;
  Pedido pedido;
  pedido.url = url;
  pedido.timeout_ms = timeout_ms;
  // The expected size doubles as the cap, so a longer answer stops early. A shorter one passes
  // executar and is caught by the comparison at the end.
  pedido.limite_bytes = bytes_esperados;
  pedido.receber = [&](const QByteArray& bloco, QString* motivo) {
    recebidos += bloco.size();
    // Hashes the same blocks that are written, so the file need not be read back.
    hash.addData(bloco);
    if (temporario.write(bloco) == bloco.size()) return true;
    *motivo = t("modelos_faciais.download.gravar_temporario").fmt({{"motivo", temporario.errorString()}});
    return false;
  };
  const Resposta r = executar(pedido);

  using Falha = Resposta::Falha;
  switch (r.falha) {
    case Falha::nenhuma: break;
    case Falha::endereco_recusado:
      return falhou(t("modelos_faciais.download.endereco_recusado").fmt({{"url", url}}));
    case Falha::thread_interface: return falhou(t("modelos_faciais.download.thread_interface"));
    case Falha::encerrando: return falhou(t("modelos_faciais.download.encerrando"));
    case Falha::grande_demais:
      // With 1000 bytes expected, a Content-Length of 1200 is reported as announced; an answer
      // without that header that runs past 1000 is reported as too many bytes received.
      if (r.tamanho_anunciado > bytes_esperados)
        return falhou(t("modelos_faciais.download.tamanho_anunciado")
                          .fmt({{"anunciado", r.tamanho_anunciado}, {"esperado", bytes_esperados}}));
      return falhou(t("modelos_faciais.download.bytes_demais").fmt({{"esperado", bytes_esperados}}));
    case Falha::tempo_esgotado:
      return falhou(t("modelos_faciais.download.tempo_esgotado").fmt({{"segundos", timeout_ms / 1000.0}}));
    case Falha::http: return falhou(t("modelos_faciais.download.http").fmt({{"status", r.status}}));
    case Falha::receptor:
    case Falha::rede: return falhou(r.erro);
  }
  // write() may only have filled a buffer, so a full disk can show up as late as here.
  if (!temporario.flush())
    return falhou(t("modelos_faciais.download.gravar_temporario").fmt({{"motivo", temporario.errorString()}}));
  const QByteArray obtido = hash.result().toHex();
  // toHex gives lower case, hence toLower on the expected digest; upper-case input would otherwise
  // never match.
  if (recebidos != bytes_esperados || obtido != sha256_hex.toLower())
    return falhou(t("modelos_faciais.download.nao_confere")
                      .fmt({{"esperado", bytes_esperados},
                            {"sha_esperado", QString::fromLatin1(sha256_hex.toLower())},
                            {"obtido", recebidos},
                            {"sha_obtido", QString::fromLatin1(obtido)}}));
  ::fsync(temporario.handle());
  // Closed only after the sync, which needs the open handle. Both come before the rename, so
  // destino does not appear until the contents have been handed to the disk.
  temporario.close();
  QString motivo_renomear;
  if (!plataforma::renomear_sem_substituir(temporario.fileName(), destino, &motivo_renomear))
    return falhou(t("modelos_faciais.download.por_no_lugar").fmt({{"motivo", motivo_renomear}}));
  temporario.setAutoRemove(false);  // its name is gone: the file now lives at destino
  return true;
}

}  // namespace modulo_web
