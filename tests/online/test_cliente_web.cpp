// The web client's request conventions and its defences against what a site may answer.
#include "apoio_online.h"
#include "support/captura_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

using Resp = ServidorHttpLocal::Resposta;

namespace {
// Drives the web client over real HTTP and checks what callers see in the answer: ok, status,
// corpo, erro and tempo_esgotado. Most tests register answers by path on the local server and then
// call get or post_json, which return once the outcome is known. The delivery test instead goes
// through executar_e_entregar, where the request runs on the pool and the result comes back
// through the context object's event loop, so it has to run a loop to see it. The JSON test hands
// bytes straight to ler_json.
class ClienteWeb : public OnlineTeste {};
}  // namespace

TEST_F(ClienteWeb, post_envia_agente_tipo_e_json_compacto_em_ascii) {
  servidor->definir("/api/x", ServidorHttpLocal::json(R"({"ok": true})"));
  ordered_json corpo = ordered_json::object();
  corpo["tipo"] = "resposta_doacao";
  corpo["opcao"] = "Não, obrigado — já doei";
  const auto r = modulo_web::post_json(servidor->url_base() + "/api/x", corpo, 5000);
  ASSERT_TRUE(r.ok) << r.erro.toStdString();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, QByteArray(R"({"ok": true})"));
  const auto reqs = servidor->requisicoes("/api/x");
  ASSERT_EQ(reqs.size(), 1);
  EXPECT_EQ(reqs[0].metodo, "POST");
  EXPECT_EQ(reqs[0].cabecalhos.value("user-agent"), "QueltoApp/1.0");
  EXPECT_EQ(reqs[0].cabecalhos.value("content-type"), "application/json");
  EXPECT_EQ(reqs[0].corpo, QByteArray(R"({"tipo": "resposta_doacao", "opcao": "N\u00e3o, obrigado \u2014 j\u00e1 doei"})"));
}

TEST_F(ClienteWeb, falhas_do_servidor_e_do_transporte) {
  Resp erro500 = ServidorHttpLocal::json("boom", 500);
  // 5000 bytes, five times the cap of 1000 that the loop below passes to get as its third
  // argument.
  Resp grande = ServidorHttpLocal::json(QByteArray(5000, 'x'));
  Resp grande_sem_tamanho = grande;
  // With no length announced, the excess shows only while the body is being read, so this covers a
  // different check than the header does.
  grande_sem_tamanho.sem_content_length = true;
  servidor->definir("/500", erro500);
  servidor->definir("/grande", grande);
  servidor->definir("/grande_fluxo", grande_sem_tamanho);

  // A status of 0 means that the status is not compared, as for the cases that get no HTTP answer.
  // An oversized answer keeps its 200 but still counts as failed, so callers must go by ok and not
  // by status.
  struct Caso {
    const char* nome;
    QString url;
    const char* trecho_erro;
    int status;
  } casos[] = {
      {"erro do servidor", servidor->url_base() + "/500", "HTTP 500", 500},
      {"caminho ausente", servidor->url_base() + "/nada", "HTTP 404", 404},
      {"maior que o limite (Content-Length)", servidor->url_base() + "/grande", "maior que", 200},
      {"maior que o limite (sem Content-Length)", servidor->url_base() + "/grande_fluxo", "maior que", 200},
      {"esquema file recusado", "file:///etc/passwd", "recusado", 0},
      {"esquema ftp recusado", "ftp://127.0.0.1/x", "recusado", 0},
      {"porta fechada", "http://127.0.0.1:1/x", "", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto r = modulo_web::get(c.url, 3000, 1000);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.erro.isEmpty());
    // An empty fragment is contained in any string, so the closed port only has to give some error
    // text, whose wording belongs to the network layer.
    EXPECT_TRUE(r.erro.contains(QLatin1String(c.trecho_erro))) << r.erro.toStdString();
    // Holds for the oversized answers too: no partial body is handed out.
    EXPECT_TRUE(r.corpo.isEmpty());
    if (c.status) {
      EXPECT_EQ(r.status, c.status);
    }
  }
}

TEST_F(ClienteWeb, status_429_reconhecido_antes_do_corpo) {
  // The body would take 4 s; the client must not wait for it.
  Resp r429 = ServidorHttpLocal::json(R"({"erro": "limite"})", 429);
  r429.atraso_corpo_ms = 4000;
  servidor->definir("/api/contato.php", r429);
  QElapsedTimer relogio;
  relogio.start();
  const auto r = modulo_web::post_json(servidor->url_base() + "/api/contato.php", ordered_json::object(), 8000);
  // 3 s lies below both the 4 s body delay and the 8 s time limit, so neither a finished body nor
  // an expired limit can make this pass.
  EXPECT_LT(relogio.elapsed(), 3000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 429);
  EXPECT_TRUE(r.corpo.isEmpty());
}

TEST_F(ClienteWeb, tempo_esgotado_sem_resposta_e_no_meio_do_corpo) {
  Resp mudo;
  mudo.nunca_responder = true;
  Resp lento = ServidorHttpLocal::json("{}");
  lento.atraso_corpo_ms = 5000;
  servidor->definir("/mudo", mudo);
  servidor->definir("/lento", lento);
  // The first path never sends an answer; the second stalls for 5 s before its body, so the 400 ms
  // limit must also cover reading the body.
  for (const char* caminho : {"/mudo", "/lento"}) {
    SCOPED_TRACE(caminho);
    QElapsedTimer relogio;
    relogio.start();
    const auto r = modulo_web::get(servidor->url_base() + caminho, 400);
    EXPECT_LT(relogio.elapsed(), 3000);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.tempo_esgotado) << r.erro.toStdString();
  }
}

TEST_F(ClienteWeb, entrega_na_thread_do_contexto_e_nada_depois_que_ele_some) {
  Resp lento = ServidorHttpLocal::json("{}");
  // Long enough for the second context below to be destroyed while its request is still under way.
  lento.atraso_ms = 300;
  servidor->definir("/lento", lento);
  const QString url = servidor->url_base() + "/lento";

  int entregas = 0;
  Qt::HANDLE thread_entrega = nullptr;
  auto contexto = std::make_unique<QObject>();
  modulo_web::executar_e_entregar<modulo_web::Resposta>(
      contexto.get(), "teste", [url] { return modulo_web::get(url, 3000); },
      [&](modulo_web::Resposta r) {
        ++entregas;
        thread_entrega = QThread::currentThreadId();
        EXPECT_TRUE(r.ok);
      });
  // Taken as a baseline and compared by difference, because the counter may already hold drops
  // from earlier tests.
  const int descartadas = modulo_web::respostas_sem_destinatario();
  auto some = std::make_unique<QObject>();
  modulo_web::executar_e_entregar<modulo_web::Resposta>(
      some.get(), "teste", [url] { return modulo_web::get(url, 3000); }, [&](modulo_web::Resposta) { ++entregas; });
  some.reset();  // destroyed while its request runs

  // Three stages in this order: both requests reach the server, the pool finishes its work, and
  // then the event loop brings the one delivery while the other is counted as dropped.
  ASSERT_TRUE(servidor->aguardar_requisicoes(2, 3000, "/lento"));
  modulo_web::pool()->waitForDone(5000);
  EXPECT_TRUE(esperar([&] { return entregas == 1 && modulo_web::respostas_sem_destinatario() == descartadas + 1; }));
  // One more round of events gives a wrongly queued second delivery the chance to show up in the
  // count.
  QCoreApplication::processEvents();
  EXPECT_EQ(entregas, 1);
  EXPECT_EQ(modulo_web::respostas_sem_destinatario(), descartadas + 1);
  EXPECT_EQ(thread_entrega, QThread::currentThreadId());
}

TEST_F(ClienteWeb, json_aninhado_demais_recusado_sem_ser_montado) {
  const int limite = modulo_web::PROFUNDIDADE_MAXIMA_JSON;
  // With a limit of 32, 32 levels pass and 33 fail. The siblings case has one outer list around
  // lists 31 deep, which makes exactly 32 however many stand side by side; adding them up would
  // wrongly refuse it.
  struct Caso {
    const char* nome;
    QByteArray corpo;
    bool aceito;
  } casos[] = {
      {"listas no limite", json_aninhado(limite), true},
      {"objetos no limite", json_aninhado(limite, true), true},
      {"listas um nível além", json_aninhado(limite + 1), false},
      {"objetos um nível além", json_aninhado(limite + 1, true), false},
      {"duzentos mil níveis", "{\"titulo\": " + json_aninhado(200000) + "}", false},
      {"colchetes dentro de um texto não contam", "{\"t\": \"" + QByteArray(1000, '[') + "\"}", true},
      {"irmãos não somam profundidade", "[" + (json_aninhado(limite - 1) + ", ").repeated(50) + "0]", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new capture per case keeps the expected count at one warning for a refusal and none
    // otherwise.
    CapturaLog captura;
    QString erro;
    const auto v = modulo_web::ler_json(c.corpo, &erro);
    EXPECT_EQ(v.has_value(), c.aceito) << erro.toStdString();
    EXPECT_EQ(erro.contains("aninhada"), !c.aceito) << erro.toStdString();
    EXPECT_EQ(captura.contar("WARNING", "[Web] resposta JSON aninhada além de 32 níveis"), c.aceito ? 0 : 1);
  }
  QString erro;
  // Cut off at depth two, well within the limit, so it must fail as malformed text and not as too
  // deeply nested.
  EXPECT_FALSE(modulo_web::ler_json(QByteArray("{\"a\": [1, 2"), &erro));
  EXPECT_TRUE(erro.startsWith("resposta não é JSON:")) << erro.toStdString();
}
