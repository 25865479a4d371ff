// A small HTTP/1.1 server on 127.0.0.1 for tests of code that talks to web services. It runs on a
// thread of its own, so the code under test may block its thread while it waits for an answer.
//
// Use:
//   ServidorHttpLocal servidor;                                  // listens on a free port at once
//   servidor.definir("/reverse", ServidorHttpLocal::json(R"({"address": {}})"));
//   servidor.definir_sequencia("/api/x", {ServidorHttpLocal::json("busy", 503),
//                                         ServidorHttpLocal::json("{}")});  // in turn; the last repeats
//   QString base = servidor.url_base();                          // "http://127.0.0.1:<port>"
//   ... run the code under test against base + "/reverse" ...
//   EXPECT_EQ(servidor.requisicoes("/reverse").size(), 1);
//
// A path without an answer gets 404. The query string is not part of the path. All members are
// safe to call from any thread. Connections are closed after each answer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>

#include <memory>

class QThread;

class ServidorHttpLocal {
 public:
  struct Resposta {
    int status = 200;
    QByteArray corpo;
    QByteArray tipo = "application/json";                 // Content-Type (none when empty)
    QList<QPair<QByteArray, QByteArray>> cabecalhos;      // further headers
    int atraso_ms = 0;                                    // wait before the status line
    int atraso_corpo_ms = 0;                              // wait between headers and body
    bool sem_content_length = false;                      // leave out Content-Length
    bool nunca_responder = false;                         // read the request, never answer
  };

  struct Requisicao {
    QByteArray metodo;                        // "GET", "POST", ...
    QByteArray alvo;                          // the request target, query included
    QByteArray caminho;                       // the target without its query
    QMap<QByteArray, QByteArray> cabecalhos;  // names in lower case
    QByteArray corpo;
  };

  ServidorHttpLocal();   // listens on 127.0.0.1 at a free port
  ~ServidorHttpLocal();  // stops the thread; open connections are dropped
  ServidorHttpLocal(const ServidorHttpLocal&) = delete;
  ServidorHttpLocal& operator=(const ServidorHttpLocal&) = delete;

  quint16 porta() const { return porta_; }
  QString url_base() const;  // "http://127.0.0.1:<porta>"

  // The answer for a path (every request gets it).
  void definir(const QByteArray& caminho, const Resposta& resposta);
  // Answers for a path in turn; the last one repeats.
  void definir_sequencia(const QByteArray& caminho, const QList<Resposta>& respostas);
  // A JSON answer with the given status.
  static Resposta json(const QByteArray& corpo, int status = 200);

  QList<Requisicao> requisicoes() const;  // in arrival order
  QList<Requisicao> requisicoes(const QByteArray& caminho) const;
  void limpar_requisicoes();
  // Waits (processing this thread's events) until n requests (to caminho, or to any path when
  // empty) have arrived; false after ms milliseconds.
  bool aguardar_requisicoes(int n, int ms, const QByteArray& caminho = {}) const;

 private:
  class Nucleo;
  Resposta resposta_para(const QByteArray& caminho);
  void registrar(const Requisicao& r);

  std::unique_ptr<QThread> thread_;
  Nucleo* nucleo_ = nullptr;
  quint16 porta_ = 0;
  mutable QMutex mutex_;
  QMap<QByteArray, QList<Resposta>> respostas_;
  QList<Requisicao> requisicoes_;
};
