// The contact message's request, how the site's answers are classified, the mail fallback's
// address and the log tail.
#include "apoio_online.h"

#include "core/contato.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"

using Resp = ServidorHttpLocal::Resposta;
using contato::Desfecho;

namespace {

// Checks the contact module without its dialog, from the posted message to the mail fallback.
// enviar_mensagem waits for the site's answer and reduces it to a Desfecho with an error text, so
// each test sets the answer before calling it. corpo_mailto and montar_mailto build the address
// for the mail alternative, the output of the first being the body given to the second.
// ler_cauda_arquivo is tested on files written byte by byte by escrever.
class Contato : public OnlineTeste {};

// Opens without text mode, so that CR, CRLF and invalid UTF-8 reach the reader unchanged. The file
// closes on return, which flushes the data before the caller opens the path.
QString escrever(const QString& nome, const QByteArray& dados) {
  const QString p = ambiente_teste::nova_pasta("log") + "/" + nome;
  QFile f(p);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(dados);
  return p;
}

}  // namespace

TEST_F(Contato, corpo_com_membros_opcionais_so_quando_preenchidos) {
  servidor->definir("/api/contato.php", ServidorHttpLocal::json(R"({"ok": true})"));
  struct Caso {
    QString email, log;
    // An empty e-mail or log must leave its member out altogether, not send an empty text. When
    // both are present, the e-mail comes first.
    QByteArray esperado;
  } casos[] = {
      {"", "", R"({"categoria": "problema", "mensagem": "Travou ao abrir"})"},
      {"eu@x.com", "", R"({"categoria": "problema", "mensagem": "Travou ao abrir", "email_contato": "eu@x.com"})"},
      {"", "linha 1\n", R"({"categoria": "problema", "mensagem": "Travou ao abrir", "log": "linha 1\n"})"},
      {"eu@x.com", "l\n", R"({"categoria": "problema", "mensagem": "Travou ao abrir", "email_contato": "eu@x.com", "log": "l\n"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado.toStdString());
    // Without this the requests of earlier cases would add up and the count of one below would
    // fail.
    servidor->limpar_requisicoes();
    EXPECT_EQ(contato::enviar_mensagem("problema", "Travou ao abrir", c.email, c.log).desfecho, Desfecho::sucesso);
    const auto reqs = servidor->requisicoes("/api/contato.php");
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].corpo, c.esperado);
    EXPECT_EQ(reqs[0].cabecalhos.value("content-type"), "application/json");
  }
}

TEST_F(Contato, desfechos_das_respostas_do_site) {
  // An empty erro is compared only for success; in the other cases it means that the text is not
  // pinned down. An empty nivel_log means that the log is not checked. The 429 case has the same
  // body as a plain refusal, so only the status can tell the two apart.
  struct Caso {
    const char* nome;
    Resp resposta;
    Desfecho desfecho;
    QString erro;
    const char* nivel_log;
    const char* trecho_log;
  } casos[] = {
      {"aceita", ServidorHttpLocal::json(R"({"ok": true})"), Desfecho::sucesso, {}, "", ""},
      {"recusada com motivo", ServidorHttpLocal::json(R"({"ok": false, "erro": "mensagem curta"})"), Desfecho::falha,
       "mensagem curta", "", ""},
      {"recusada sem motivo", ServidorHttpLocal::json(R"({"ok": false})"), Desfecho::falha, "", "", ""},
      {"limite por hora", ServidorHttpLocal::json(R"({"ok": false})", 429), Desfecho::limite_excedido, {}, "INFO",
       "[Contato] Limite de envios por hora atingido."},
      {"erro do servidor", ServidorHttpLocal::json("oops", 500), Desfecho::falha, "HTTP 500", "WARNING",
       "[Contato] Falha ao enviar via servidor (usando mailto como alternativa): HTTP 500"},
      {"não é JSON", ServidorHttpLocal::json("<html>"), Desfecho::falha, "", "WARNING",
       "[Contato] Falha ao enviar via servidor (usando mailto como alternativa):"},
      {"JSON que não é objeto", ServidorHttpLocal::json("[true]"), Desfecho::falha, "", "WARNING",
       "[Contato] Falha ao enviar via servidor (usando mailto como alternativa):"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    servidor->definir("/api/contato.php", c.resposta);
    CapturaLog captura;
    const auto r = contato::enviar_mensagem("duvida", "Oi", {}, {});
    EXPECT_EQ(r.desfecho, c.desfecho);
    if (!c.erro.isEmpty() || c.desfecho == Desfecho::sucesso) {
      EXPECT_EQ(r.erro, c.erro);
    }
    if (c.desfecho == Desfecho::falha) {
      EXPECT_TRUE(c.erro.isEmpty() || r.erro.contains(c.erro));
    }
    if (*c.nivel_log) {
      EXPECT_EQ(captura.contar(c.nivel_log, c.trecho_log), 1);
    }
  }
}

TEST_F(Contato, tempo_esgotado_e_sem_rede_viram_falha) {
  Resp mudo;
  mudo.nunca_responder = true;
  servidor->definir("/api/contato.php", mudo);
  // No time limit is passed, so this call lasts as long as the module's own limit.
  auto r = contato::enviar_mensagem("duvida", "Oi", {}, {});
  EXPECT_EQ(r.desfecho, Desfecho::falha);
  EXPECT_TRUE(r.erro.contains("tempo esgotado")) << r.erro.toStdString();

  // Nothing is expected to listen on this port, so the connection itself fails. SetUp points the
  // client back at a live server for the next test.
  modulo_web::definir_url_base_para_testes("http://127.0.0.1:1");
  r = contato::enviar_mensagem("duvida", "Oi", {}, {});
  EXPECT_EQ(r.desfecho, Desfecho::falha);
  EXPECT_FALSE(r.erro.isEmpty());
}

TEST_F(Contato, endereco_do_mailto_codifica_tudo_menos_o_seguro) {
  // The reply line is added after a blank line, and only when an address is given, as the empty
  // one below shows.
  const QString corpo = contato::corpo_mailto("Olá & até já?\nlinha 2 a/b ~_.-", "eu+x@ex.com");
  EXPECT_EQ(corpo, "Olá & até já?\nlinha 2 a/b ~_.-\n\n(E-mail para resposta: eu+x@ex.com)");
  EXPECT_EQ(contato::corpo_mailto("só isso", ""), "só isso");
  // Letters beyond ASCII are encoded as UTF-8 bytes, so á gives %C3%A1. A space becomes %20 and a
  // real plus %2B, since mail programs may show a plus as it stands; the slash and ~_.- stay as
  // they are.
  EXPECT_EQ(contato::montar_mailto("[Quelto] Dúvida", corpo),
            QString("mailto:") + contato::EMAIL_DESTINO +
                "?subject=%5BQuelto%5D%20D%C3%BAvida"
                "&body=Ol%C3%A1%20%26%20at%C3%A9%20j%C3%A1%3F%0Alinha%202%20a/b%20~_.-%0A%0A"
                "%28E-mail%20para%20resposta%3A%20eu%2Bx%40ex.com%29");
}

TEST_F(Contato, cauda_do_log) {
  QByteArray mil;
  for (int i = 1; i <= 1000; ++i) mil += "2025-01-01 10:00:00 - core.x - INFO - linha " + QByteArray::number(i) + QByteArray(180, '.') + "\n";
  // Lines are 226 to 229 bytes long, about 228 KB in all. The 400 expected ones alone take about
  // 91 KB, so even the tail is longer than 64 KB.
  ASSERT_GT(mil.size(), 64 * 1024 * 2);  // spans several read blocks
  QByteArray esperado_400;
  for (int i = 601; i <= 1000; ++i)
    esperado_400 += "2025-01-01 10:00:00 - core.x - INFO - linha " + QByteArray::number(i) + QByteArray(180, '.') + "\n";

  // max counts lines, and an unterminated last line counts as one. A lone CR ends a line too:
  // "a\r\nb\r\nc\rd\n" holds a, b, c and d, so the last three start at b. Were CR not a break,
  // there would be three lines and a would be kept. Each invalid byte turns into one replacement
  // character.
  struct Caso {
    const char* nome;
    QByteArray conteudo;
    int max;
    QString esperado;
  } casos[] = {
      {"mil linhas", mil, 400, QString::fromUtf8(esperado_400)},
      {"mais curto que o limite", "a\nb\nc", 400, "a\nb\nc"},
      {"última linha sem quebra", "a\nb\nc", 2, "b\nc"},
      {"quebras CRLF e CR mantidas", "a\r\nb\r\nc\rd\n", 3, "b\r\nc\rd\n"},
      {"bytes inválidos trocados", "ok\n\xff\xfe ruim\n", 400, QString("ok\n") + QChar(0xFFFD) + QChar(0xFFFD) + " ruim\n"},
      {"vazio", "", 400, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(contato::ler_cauda_arquivo(escrever("quelto.log", c.conteudo), c.max), c.esperado);
  }

  CapturaLog captura;
  // A log that cannot be opened gives an empty text and one warning, not an exception.
  EXPECT_EQ(contato::ler_cauda_arquivo(ambiente_teste::raiz() + "/nao/existe.log", 400), "");
  EXPECT_EQ(captura.contar("WARNING", "[Contato] Não foi possível ler o log pra anexar:"), 1);
}
