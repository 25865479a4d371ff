#include "servidor_http_local.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

QByteArray texto_status(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Lives on the server thread: accepts connections, parses requests, writes the scripted answers.
class ServidorHttpLocal::Nucleo : public QObject {
 public:
  explicit Nucleo(ServidorHttpLocal* dono) : dono_(dono) {}

  // Must run on the server thread, so that the listener belongs to it. Port 0 lets the system pick
  // a free port; a return of 0 means that listening failed.
  quint16 iniciar() {
    servidor_ = new QTcpServer(this);
    connect(servidor_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = servidor_->nextPendingConnection()) aceitar(s);
    });
    if (!servidor_->listen(QHostAddress::LocalHost, 0)) return 0;
    return servidor_->serverPort();
  }

 private:
  void aceitar(QTcpSocket* s) {
    s->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    auto atendida = std::make_shared<bool>(false);
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    // A request may arrive in several pieces, so each call adds to the shared buffer and starts
    // parsing again from its beginning. Once a request was answered, later bytes are ignored.
    connect(s, &QTcpSocket::readyRead, this, [this, s, buffer, atendida] {
      *buffer += s->readAll();
      if (*atendida) return;
      const qsizetype fim = buffer->indexOf("\r\n\r\n");
      if (fim < 0) return;
      const QList<QByteArray> linhas = buffer->left(fim).split('\n');
      Requisicao req;
      const QList<QByteArray> primeira = linhas.value(0).trimmed().split(' ');
      req.metodo = primeira.value(0);
      req.alvo = primeira.value(1);
      // The query is cut off for matching: "/a?x=1" gives the path "/a", while alvo keeps the
      // whole target.
      req.caminho = req.alvo.left(req.alvo.indexOf('?') < 0 ? req.alvo.size() : req.alvo.indexOf('?'));
      for (qsizetype i = 1; i < linhas.size(); ++i) {
        const qsizetype dois = linhas[i].indexOf(':');
        if (dois <= 0) continue;
        req.cabecalhos.insert(linhas[i].left(dois).trimmed().toLower(), linhas[i].mid(dois + 1).trimmed());
      }
      // Without Content-Length the body counts as empty. With the blank line at 50 and a length of
      // 10, parsing waits for 64 bytes.
      const qsizetype tam = req.cabecalhos.value("content-length", "0").toLongLong();
      if (buffer->size() - (fim + 4) < tam) return;
      req.corpo = buffer->mid(fim + 4, tam);
      *atendida = true;
      // Recorded before answering, so a client that has its answer can already find the request in
      // the log.
      dono_->registrar(req);
      responder(s, dono_->resposta_para(req.caminho));
    });
  }

  void responder(QTcpSocket* s, const Resposta& r) {
    if (r.nunca_responder) return;
    // The delayed steps may run after the client left and the socket was deleted, hence the
    // guarded pointer. They copy r because the caller's object is gone by then.
    QPointer<QTcpSocket> ps(s);
    auto enviar_corpo = [ps, r] {
      if (!ps) return;
      ps->write(r.corpo);
      ps->flush();
      ps->disconnectFromHost();
    };
    auto enviar = [ps, r, enviar_corpo] {
      if (!ps) return;
      QByteArray cab = "HTTP/1.1 " + QByteArray::number(r.status) + " " + texto_status(r.status) + "\r\n";
      if (!r.tipo.isEmpty()) cab += "Content-Type: " + r.tipo + "\r\n";
      // When the length is left out, only the closing of the connection marks the end of the body.
      if (!r.sem_content_length) cab += "Content-Length: " + QByteArray::number(r.corpo.size()) + "\r\n";
      for (const auto& [nome, valor] : r.cabecalhos) cab += nome + ": " + valor + "\r\n";
      cab += "Connection: close\r\n\r\n";
      ps->write(cab);
      ps->flush();
      if (r.atraso_corpo_ms > 0)
        QTimer::singleShot(r.atraso_corpo_ms, ps, enviar_corpo);
      else
        enviar_corpo();
    };
    if (r.atraso_ms > 0)
      QTimer::singleShot(r.atraso_ms, s, enviar);
    else
      enviar();
  }

  ServidorHttpLocal* dono_;
  QTcpServer* servidor_ = nullptr;
};

ServidorHttpLocal::ServidorHttpLocal() : thread_(std::make_unique<QThread>()) {
  nucleo_ = new Nucleo(this);
  nucleo_->moveToThread(thread_.get());
  thread_->start();
  QSemaphore pronto;
  // Queued to the server thread; the wait below keeps pronto alive and makes porta_ ready before
  // the constructor returns.
  QMetaObject::invokeMethod(nucleo_, [this, &pronto] {
    porta_ = nucleo_->iniciar();
    pronto.release();
  });
  pronto.acquire();
}

ServidorHttpLocal::~ServidorHttpLocal() {
  // Deleted on its own thread, where its sockets and timers live, and before quit() ends the event
  // loop that runs this call.
  QMetaObject::invokeMethod(nucleo_, [this] { delete nucleo_; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

QString ServidorHttpLocal::url_base() const { return QStringLiteral("http://127.0.0.1:%1").arg(porta_); }

void ServidorHttpLocal::definir(const QByteArray& caminho, const Resposta& r) { definir_sequencia(caminho, {r}); }

void ServidorHttpLocal::definir_sequencia(const QByteArray& caminho, const QList<Resposta>& respostas) {
  QMutexLocker lk(&mutex_);
  respostas_[caminho] = respostas;
}

ServidorHttpLocal::Resposta ServidorHttpLocal::json(const QByteArray& corpo, int status) {
  Resposta r;
  r.status = status;
  r.corpo = corpo;
  return r;
}

ServidorHttpLocal::Resposta ServidorHttpLocal::resposta_para(const QByteArray& caminho) {
  QMutexLocker lk(&mutex_);
  auto it = respostas_.find(caminho);
  if (it == respostas_.end() || it->isEmpty()) {
    Resposta r;
    r.status = 404;
    r.corpo = "not found";
    r.tipo = "text/plain";
    return r;
  }
  // The last answer stays and repeats: a sequence A, B gives A, B, B.
  return it->size() > 1 ? it->takeFirst() : it->first();
}

void ServidorHttpLocal::registrar(const Requisicao& r) {
  QMutexLocker lk(&mutex_);
  requisicoes_.append(r);
}

QList<ServidorHttpLocal::Requisicao> ServidorHttpLocal::requisicoes() const {
  QMutexLocker lk(&mutex_);
  return requisicoes_;
}

QList<ServidorHttpLocal::Requisicao> ServidorHttpLocal::requisicoes(const QByteArray& caminho) const {
  QMutexLocker lk(&mutex_);
  QList<Requisicao> saida;
  for (const auto& r : requisicoes_)
    if (r.caminho == caminho) saida.append(r);
  return saida;
}

void ServidorHttpLocal::limpar_requisicoes() {
  QMutexLocker lk(&mutex_);
  requisicoes_.clear();
}

// Counts requests already logged too, and an empty path counts all of them. Events are processed
// while waiting so that a client on the calling thread can make progress.
bool ServidorHttpLocal::aguardar_requisicoes(int n, int ms, const QByteArray& caminho) const {
  QElapsedTimer relogio;
  relogio.start();
  while (true) {
    const qsizetype tem = caminho.isEmpty() ? requisicoes().size() : requisicoes(caminho).size();
    if (tem >= n) return true;
    if (relogio.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}
