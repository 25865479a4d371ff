// Contact messages to the developer: the request to the site's contact API, the mail message
// used when the site cannot take it, and the log tail a problem report may carry.
#pragma once

#include "utils/json_util.h"
#include "utils/worker_base.h"

#include <QString>

#include <array>

namespace contato {

QString URL_API_CONTATO();
// The developer's contact address (mail fallback).
inline constexpr const char* EMAIL_DESTINO = "contato@quelto.app";
inline constexpr int TIMEOUT_REDE = 8;  // seconds
inline constexpr std::array<const char*, 5> CATEGORIAS{"duvida", "sugestao", "critica", "elogio", "problema"};
inline constexpr int MAX_LINHAS_LOG = 400;
// quelto.log in the logs folder.
QString CAMINHO_LOG();

// The request body: categoria, mensagem, then email_contato and log when not empty.
ordered_json corpo_envio(const QString& categoria, const QString& mensagem, const QString& email,
                         const QString& log);

enum class Desfecho { sucesso, falha, limite_excedido };
struct ResultadoEnvio {
  Desfecho desfecho = Desfecho::falha;
  QString erro;  // the server's reason or the failure's text (falha only)
};

// Blocking (worker thread): posts the message and classifies the answer. Never raises.
ResultadoEnvio enviar_mensagem(const QString& categoria, const QString& mensagem, const QString& email,
                               const QString& log);

// The mail message's body: the message, plus the footer naming the typed address.
QString corpo_mailto(const QString& mensagem, const QString& email);
// "mailto:<EMAIL_DESTINO>?subject=...&body=..." with both percent-encoded as UTF-8.
QString montar_mailto(const QString& assunto, const QString& corpo);

// The last max_linhas lines of quelto.log (all of them when shorter), line ends kept;
// empty after a warning when it cannot be read.
QString _ler_cauda_log(int max_linhas = MAX_LINHAS_LOG);
QString ler_cauda_arquivo(const QString& caminho, int max_linhas);

// One send on a thread of its own (made with novo_worker, a child of the form). Its signals are
// emitted on the thread the worker lives in (the GUI thread), one of them once per send. An
// outcome that arrives after parar() is dropped and counted (modulo_web::respostas_sem_destinatario).
class WorkerEnvioContato : public WorkerBase {
  Q_OBJECT
 public:
  WorkerEnvioContato(QString categoria, QString mensagem, QString email, QString log, QObject* parent = nullptr);
  // Until the outcome has been signalled or dropped. GUI thread.
  bool enviando() const { return !entregue_; }

 signals:
  void sucesso();
  void falha(const QString& erro);
  void limite_excedido();

 protected:
  void executar() override;

 private:
  void entregar(const ResultadoEnvio& r);
  QString categoria_, mensagem_, email_, log_;
  bool entregue_ = false;
};

}  // namespace contato
