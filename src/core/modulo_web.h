// The program's one web client: requests to the product's site with the common conventions
// (User-Agent, JSON bodies, per-read time-out, size caps), and the background pool they run on.
// Blocking calls belong on worker threads; the GUI thread uses executar_e_entregar.
#pragma once

#include "utils/guarda.h"
#include "utils/json_util.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <string>

class QThreadPool;
class QUrl;

namespace modulo_web {

inline constexpr const char* USER_AGENT = "QueltoApp/1.0";
// Cap for JSON answers (notices, support text, contact answer).
inline constexpr qint64 LIMITE_JSON_BYTES = 1 << 20;
// Cap for downloaded pictures.
inline constexpr qint64 LIMITE_IMAGEM_BYTES = 8 << 20;

// Base address of the site, fixed at build time; tests point it at a local server.
QString URL_BASE();
void definir_url_base_para_testes(const QString& base);
// URL_BASE() followed by caminho ("/api/...").
QString endereco(const QString& caminho);

// Whether an outside address may be requested or opened: http and https only.
bool endereco_web_permitido(const QString& url);

struct Resposta {
  // What ended a failed request, so that a caller can say it in its own words.
  enum class Falha {
    nenhuma,
    endereco_recusado,   // not http or https
    thread_interface,    // a blocking request on the GUI thread
    encerrando,          // the program is quitting
    grande_demais,       // announced or received more than the cap
    receptor,            // the caller's receiver stopped it (its reason is erro)
    tempo_esgotado,      // no answer or no further data within the time-out
    http,                // a status other than 2xx (a 429 stops at the headers)
    rede,                // the transport failed (erro is Qt's text)
  };
  bool ok = false;               // completed with a 2xx status
  int status = 0;                // HTTP status; 0 when none arrived
  QByteArray corpo;              // empty for a 429 (the body is never read) or a capped answer
  QString erro;                  // why it failed; empty when ok
  bool tempo_esgotado = false;   // no answer or no further data within the time-out
  Falha falha = Falha::nenhuma;
  QString frase;                 // the status line's reason phrase, when one came
  qint64 tamanho_anunciado = -1; // Content-Length, when the answer gave one
};

// One request as every caller of this module makes it.
struct Pedido {
  QString url;
  QByteArray verbo = "GET";                    // "GET" or "POST"
  QByteArray corpo;                            // sent with a POST
  QByteArray tipo_conteudo;                    // Content-Type; none when empty
  QByteArray user_agent = USER_AGENT;
  int timeout_ms = 0;                          // for connecting and for each read
  qint64 limite_bytes = LIMITE_JSON_BYTES;     // an answer announced or received beyond it fails
  // When set, the body of a 2xx answer goes here block by block instead of into Resposta::corpo;
  // returning false stops the request (Falha::receptor, with *motivo as erro).
  std::function<bool(const QByteArray& bloco, QString* motivo)> receber;
};

// Runs one request to its end: refuses what is not http(s), blocking on the GUI thread and starting
// while the program quits; stops at a 429 or an oversized answer as soon as the headers say so, and
// when encerrar() is called. Follows redirects only to equally safe addresses. erro carries a short
// text for logs; the caller may word falha its own way.
Resposta executar(const Pedido& pedido);

// GET and POST (JSON body in the compact ASCII-escaped form, Content-Type application/json).
// time-out applies to connecting and to each read; answers larger than limite_bytes fail.
// Blocking: refused on the GUI thread (that failure is the answer's erro).
Resposta get(const QString& url, int timeout_ms, qint64 limite_bytes = LIMITE_JSON_BYTES);
Resposta post_json(const QString& url, const ordered_json& corpo, int timeout_ms,
                   qint64 limite_bytes = LIMITE_JSON_BYTES);

// Streams a GET into the file destino: written to a temporary file in destino's folder, stopped as
// soon as more than bytes_esperados arrive, then its size and SHA-256 (lower-case hex) checked, then
// renamed into place without replacing anything. False, with the reason in *erro (expected and
// actual values for a mismatch), leaves neither the temporary file nor anything at destino.
// time-out applies to connecting and to each read. Blocking: refused on the GUI thread.
bool baixar_para_arquivo(const QString& url, const QString& destino, qint64 bytes_esperados,
                         const QByteArray& sha256_hex, int timeout_ms, QString* erro = nullptr);

// Deepest nesting accepted in an answer: the one limit of every JSON the program reads.
inline constexpr int PROFUNDIDADE_MAXIMA_JSON = json_util::PROFUNDIDADE_MAXIMA;

// Decodes an answer body as UTF-8 JSON; nullopt (reason in *erro) when it is not JSON or nests
// deeper than PROFUNDIDADE_MAXIMA_JSON (that one is also logged as a warning).
std::optional<ordered_json> ler_json(const QByteArray& corpo, QString* erro = nullptr);
std::optional<ordered_json> ler_json(const Resposta& r, QString* erro = nullptr);

// The pool every background web job runs on (owned by this module).
QThreadPool* pool();

// Runs fn on the pool and returns at once; callable from any thread. A failure escaping fn is
// logged with the job's name and ends only that job.
void executar_destacado(const std::string& nome, std::function<void()> fn);

// Answers of executar_e_entregar that found their receiver gone and were dropped, since start.
int respostas_sem_destinatario();
void registrar_resposta_sem_destinatario(const std::string& nome);

// Runs trabalho on the pool, then entrega(result) on contexto's thread. When contexto is destroyed
// first, the job still ends on its own and nothing is delivered: the answer is counted (see
// respostas_sem_destinatario) and dropped. Call on contexto's thread.
template <class R>
void executar_e_entregar(QObject* contexto, const std::string& nome, std::function<R()> trabalho,
                         std::function<void(R)> entrega) {
  // Not contexto's child: it waits for the answer even when contexto is gone, so a late answer is
  // seen arriving and dropped rather than silently never handled.
  auto* vigia = new QFutureWatcher<R>;
  QPointer<QObject> destinatario(contexto);
  QObject::connect(vigia, &QFutureWatcherBase::finished, vigia, [vigia, entrega, destinatario, nome] {
    if (!destinatario) {
      registrar_resposta_sem_destinatario(nome);
    } else {
      // entrega may run a nested event loop (a modal dialog): the watcher goes only afterwards.
      guarda::executar([&] {
        if (vigia->future().resultCount() == 0) return;
        entrega(vigia->result());
      });
    }
    vigia->deleteLater();
  });
  vigia->setFuture(QtConcurrent::run(pool(), [trabalho, nome]() -> R {
    R r{};
    guarda::executar_destacada(nome, [&] { r = trabalho(); });
    return r;
  }));
}

// Hands an address to the system's URL handler (browser, mail program). False when no handler
// took it. Callers decide which schemes they allow.
bool abrir_url_externa(const QUrl& url);
// Tests replace the system handler (an empty function restores it).
void definir_abridor_url_para_testes(std::function<bool(const QUrl&)> abridor);

// Quit path: asks running requests to stop and waits up to ms for the pool; true when drained.
bool encerrar(int ms);

}  // namespace modulo_web
