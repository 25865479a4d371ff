// Reverse geocoding against a local server: place names, failures, the client identification and
// the pause before each request.
#include "support/apoio_midia.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "core/modulo_renomear.h"
#include "core/modulo_web.h"
#include "support/servidor_http_local.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

// Gives each test its own local server and points the geocoding address to it, so no request
// leaves the machine. A test sets the answer first and then calls the lookup.
class Geocodificacao : public ::testing::Test {
 protected:
  void responder(const QByteArray& corpo, int status = 200) {
    // Replaces the answer given for this path, so the tables below can call it once per case on
    // the same server.
    servidor.definir("/reverse", ServidorHttpLocal::json(corpo, status));
  }

  // Must stay declared before geo, whose initialiser asks the server for its address. Members are
  // built in this order and destroyed in reverse, so the server also outlives geo.
  ServidorHttpLocal servidor;
  // No pause between the table's requests; the pause itself is checked on its own below.
  apoio_midia::GeocodificacaoLocal geo{servidor.url_base() + "/reverse"};
};

}  // namespace

TEST_F(Geocodificacao, nomes_de_lugar) {
  struct Caso {
    const char* nome;
    QByteArray corpo;
    int status;
    // Empty means that the service answered but has no address for the position. That differs from
    // an address without usable parts ("LocalDesconhecido") and from a failed request
    // ("ErroGeocodificacao").
    std::optional<QString> esperado;
  };
  // The region code wins over the state's name: with "BR-SP" and "São Paulo" both present the
  // result ends in "SP". Without either, the country code is used in capitals, so "ch" gives
  // "Biel/Bienne-CH"; with no city at all, the state or else the country stands alone.
  const Caso casos[] = {
      {"cidade_com_espaco", R"({"address": {"city": "São Paulo", "ISO3166-2-lvl4": "BR-SP", "state": "São Paulo"}})", 200,
       QString("São Paulo - SP")},
      {"cidade_sem_espaco", R"({"address": {"city": "Campinas", "ISO3166-2-lvl4": "BR-SP"}})", 200, QString("Campinas-SP")},
      {"vila_com_estado_por_nome", R"({"address": {"village": "Cunha", "state": "Minas Gerais"}})", 200,
       QString("Cunha - Minas Gerais")},
      {"cidade_so_com_pais", R"({"address": {"town": "Biel/Bienne", "country_code": "ch"}})", 200,
       QString("Biel/Bienne-CH")},
      {"cidade_sem_estado", R"({"address": {"city": "Roma"}})", 200, QString("Roma")},
      {"sem_cidade_com_estado", R"({"address": {"state": "Amazonas", "country": "Brasil"}})", 200, QString("Amazonas")},
      {"so_pais", R"({"address": {"country": "Brasil"}})", 200, QString("Brasil")},
      {"endereco_vazio", R"({"address": {"road": "Rua X"}})", 200, QString("LocalDesconhecido")},
      {"sem_endereco", R"({"place_id": 1})", 200, std::nullopt},
      {"posicao_sem_lugar", R"({"error": "Unable to geocode"})", 200, std::nullopt},
      {"servico_fora", "busy", 503, QString("ErroGeocodificacao")},
      {"resposta_que_nao_e_json", "<html>", 200, QString("ErroGeocodificacao")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    responder(c.corpo, c.status);
    EXPECT_EQ(_get_location_name(-23.55, -46.63), c.esperado);
  }
}

TEST_F(Geocodificacao, pedido_identifica_o_cliente_e_espera_antes) {
  // The fixture runs without a pause; -1 brings back the normal one, which this test measures.
  _definir_pausa_geocodificacao_para_testes(-1);
  responder(R"({"address": {"city": "Campinas"}})");
  QElapsedTimer relogio;
  relogio.start();
  EXPECT_EQ(_get_location_name(-22.9, -47.06), QString("Campinas"));
  // The local server answers at once, so nearly all of this time is the pause before the request.
  EXPECT_GE(relogio.elapsed(), 1100);
  EXPECT_EQ(_get_location_tags(-22.9, -47.06).cidade, QString("Campinas"));
  // The clock is not restarted: two requests with 1100 ms before each make 2200 ms, so the pause
  // also holds between the two kinds of lookup.
  EXPECT_GE(relogio.elapsed(), 2200);

  const auto pedidos = servidor.requisicoes("/reverse");
  // Asserted, because the checks below index both requests.
  ASSERT_EQ(pedidos.size(), 2);
  // Each of the two lookups identifies itself with a name of its own, in the order in which they
  // were called.
  EXPECT_EQ(pedidos[0].cabecalhos.value("user-agent"), "queltoApp_renomeador");
  EXPECT_EQ(pedidos[1].cabecalhos.value("user-agent"), "queltoApp_taguear");
  // Keeps just the part of the request target after "?", which is the form QUrlQuery expects.
  const QUrlQuery consulta(QString::fromUtf8(pedidos[0].alvo.mid(pedidos[0].alvo.indexOf('?') + 1)));
  // The coordinates are sent in short decimal form, without added zeros or rounding errors.
  EXPECT_EQ(consulta.queryItemValue("lat"), "-22.9");
  EXPECT_EQ(consulta.queryItemValue("lon"), "-47.06");
}

TEST_F(Geocodificacao, sem_coordenadas_nao_ha_pedido) {
  // A good answer is ready, so a request made by mistake would bring back "Campinas" and also show
  // in the server's count.
  responder(R"({"address": {"city": "Campinas"}})");
  // One missing coordinate is enough to skip the request; the two calls leave out a different one
  // each.
  EXPECT_FALSE(_get_location_name(std::nullopt, 1.0).has_value());
  const LocalTags t = _get_location_tags(1.0, std::nullopt);
  EXPECT_TRUE(t.cidade.isEmpty() && t.bairro.isEmpty() && t.estado.isEmpty());
  EXPECT_EQ(servidor.requisicoes().size(), 0);
}

TEST_F(Geocodificacao, partes_para_as_tags) {
  struct Caso {
    const char* nome;
    QByteArray corpo;
    int status;
    LocalTags esperado;
  };
  // The parts follow the same preferences as the place name, but stay apart: "BR-SP" gives "SP",
  // and "li" gives "LI" when there is no state. A value that is not text counts as missing, so the
  // city 7 and the null suburb come out empty while the state "X" is kept. A failure and an answer
  // without an address both leave all three parts empty.
  const Caso casos[] = {
      {"completo", R"({"address": {"city": "São Paulo", "suburb": "Pinheiros", "ISO3166-2-lvl4": "BR-SP"}})", 200,
       {"São Paulo", "Pinheiros", "SP"}},
      {"vizinhanca_e_estado", R"({"address": {"town": "Paraty", "neighbourhood": "Centro", "state": "Rio de Janeiro"}})",
       200, {"Paraty", "Centro", "Rio de Janeiro"}},
      {"codigo_do_pais", R"({"address": {"village": "Vaduz", "country_code": "li"}})", 200, {"Vaduz", "", "LI"}},
      {"valores_que_nao_sao_texto", R"({"address": {"city": 7, "suburb": null, "state": "X"}})", 200, {"", "", "X"}},
      {"falha", "erro", 500, {}},
      {"sem_resultado", R"({"error": "Unable to geocode"})", 200, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    responder(c.corpo, c.status);
    const LocalTags t = _get_location_tags(10.0, 20.0);
    EXPECT_EQ(t.cidade, c.esperado.cidade);
    EXPECT_EQ(t.bairro, c.esperado.bairro);
    EXPECT_EQ(t.estado, c.esperado.estado);
  }
}

TEST_F(Geocodificacao, tempo_esgotado_vira_erro_de_geocodificacao) {
  ServidorHttpLocal::Resposta mudo;
  // The server takes the request and never answers, so just the client's own time limit can end
  // the call.
  mudo.nunca_responder = true;
  servidor.definir("/reverse", mudo);
  // Set up before the lookup, so that the line logged during the call is caught.
  CapturaLog log;
  QElapsedTimer relogio;
  relogio.start();
  EXPECT_EQ(_get_location_name(1.0, 2.0), QString("ErroGeocodificacao"));
  // 9100 ms in all: an upper bound that shows the call gives up by itself, not an exact measure of
  // the limit.
  EXPECT_LT(relogio.elapsed(), 1100 + 5000 + 3000);
  EXPECT_EQ(log.contar("ERROR", "Serviço de geocodificação indisponível ou timeout: "), 1);

  // The same failure gives the tag lookup no marker text: its parts stay empty, and it logs a line
  // of its own.
  const LocalTags t = _get_location_tags(1.0, 2.0);
  EXPECT_TRUE(t.cidade.isEmpty() && t.bairro.isEmpty() && t.estado.isEmpty());
  EXPECT_EQ(log.contar("ERROR", "Erro na geocodificação para tags: "), 1);
}

TEST_F(Geocodificacao, servico_inalcancavel_vira_erro_de_geocodificacao) {
  // Nothing is expected to listen on port 1 of this machine, so the connection fails at once. The
  // caller sees the same result and log line as for a time-out.
  _definir_endereco_geocodificacao_para_testes("http://127.0.0.1:1/reverse");
  CapturaLog log;
  EXPECT_EQ(_get_location_name(1.0, 2.0), QString("ErroGeocodificacao"));
  EXPECT_EQ(log.contar("ERROR", "Serviço de geocodificação indisponível ou timeout: "), 1);
}

// Each failure names its own cause: an answer past the size cap is not a time-out, an HTTP error
// says its status, and an address that is not http(s) is refused (Qt would read a file: address from disk).
TEST_F(Geocodificacao, falhas_dizem_o_motivo) {
  // 2 << 20 is 2097152 bytes of filler, twice the limit of 1048576. The text is valid JSON with a
  // city in it, so a client that read it whole would return "Campinas" instead of an error.
  const QByteArray enorme = R"({"address": {"city": "Campinas"}, "x": ")" + QByteArray(2 << 20, 'x') + R"("})";
  ServidorHttpLocal::Resposta grande = ServidorHttpLocal::json(enorme);
  ServidorHttpLocal::Resposta grande_em_fluxo = grande;
  // Without a Content-Length the client can't refuse the answer from its headers and has to notice
  // the limit while the data comes in.
  grande_em_fluxo.sem_content_length = true;
  struct Caso {
    const char* nome;
    // Run inside the loop, just before the lookup, because the cases differ in what they change:
    // the server's answer or the address itself.
    std::function<void()> preparar;
    const char* motivo;
    const char* linha_log;
  };
  const char* indisponivel = "Serviço de geocodificação indisponível ou timeout: ";
  const char* inesperado = "Erro inesperado na geocodificação: ";
  // The case that changes the address stands last: nothing in the loop sets it back, and the
  // others need the local server.
  const Caso casos[] = {
      {"maior_que_o_limite_anunciado", [&] { servidor.definir("/reverse", grande); }, "maior que 1048576 bytes",
       inesperado},
      {"maior_que_o_limite_sem_tamanho", [&] { servidor.definir("/reverse", grande_em_fluxo); },
       "maior que 1048576 bytes", inesperado},
      {"servico_fora", [&] { responder("busy", 503); }, "o serviço respondeu HTTP 503 (Service Unavailable)",
       indisponivel},
      {"erro_interno", [&] { responder("boom", 500); }, "o serviço respondeu HTTP 500 (Internal Server Error)",
       indisponivel},
      {"endereco_que_nao_e_web",
       [&] { _definir_endereco_geocodificacao_para_testes(QStringLiteral("file:///etc/passwd")); }, "recusado",
       inesperado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    c.preparar();
    // A new capture for each case, so the count of 1 doesn't include lines from the case before.
    CapturaLog log;
    QString falha;
    EXPECT_EQ(_get_location_name(1.0, 2.0, &falha), QString("ErroGeocodificacao"));
    EXPECT_TRUE(falha.contains(QString::fromUtf8(c.motivo))) << falha.toStdString();
    EXPECT_EQ(log.contar("ERROR", c.linha_log), 1);
    // The tag lookup has no name to return, so it carries the same reason in its falha field.
    const LocalTags t = _get_location_tags(1.0, 2.0);
    EXPECT_TRUE(t.falha.contains(QString::fromUtf8(c.motivo))) << t.falha.toStdString();
  }
}

namespace {

// A lookup waiting on a silent service when the program starts to quit ends with the quit, not with
// its time-out. Runs in a child process: the web client's quit cannot be taken back.
[[noreturn]] void geocodificar_e_encerrar_no_meio() {
  // The child builds its own server and address, since it can't rely on the fixture of the tests
  // above.
  ServidorHttpLocal servidor;
  ServidorHttpLocal::Resposta mudo;
  mudo.nunca_responder = true;
  servidor.definir("/reverse", mudo);
  apoio_midia::GeocodificacaoLocal geo{servidor.url_base() + "/reverse"};
  std::thread quem_encerra([&] {
    // Quitting waits until the request has reached the server, so it interrupts a lookup in
    // progress and not one that has yet to begin.
    servidor.aguardar_requisicoes(1, 10000, "/reverse");
    modulo_web::encerrar(0);
  });
  QString falha;
  const auto nome = _get_location_name(1.0, 2.0, &falha);
  quem_encerra.join();
  // EXPECT_EXIT matches its pattern against what the child writes to stderr, so this line is part
  // of the check and also shows the actual reason when the test fails.
  std::fprintf(stderr, "falha: %s\n", falha.toUtf8().constData());
  // Ends the child at once, without running destructors or exit handlers. The status is 0 just
  // when both the returned name and the reason are as expected.
  std::_Exit(nome == QString("ErroGeocodificacao") && falha == QString("programa encerrando") ? 0 : 1);
}

}  // namespace

TEST(modulo_renomear_geo, encerrar_corta_o_pedido_em_andamento) {
  // In this style the child is started by running the test program again up to this test, instead
  // of going on from a bare fork, which is unreliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(geocodificar_e_encerrar_no_meio(), ::testing::ExitedWithCode(0), "falha: programa encerrando");
}

TEST(modulo_renomear_geo, nome_de_lugar_formatado) {
  struct Caso {
    const char* cidade;
    const char* estado;
    const char* esperado;
  };
  // A blank in either part asks for the wide separator: "Campinas" and "SP" give "Campinas-SP",
  // while "São Paulo" or "Minas Gerais" bring in " - ". An empty state leaves the city alone, with
  // no separator after it.
  const Caso casos[] = {{"Campinas", "SP", "Campinas-SP"}, {"São Paulo", "SP", "São Paulo - SP"},
                        {"Cunha", "Minas Gerais", "Cunha - Minas Gerais"}, {"Roma", "", "Roma"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    EXPECT_EQ(_formatar_geo_nome(QString::fromUtf8(c.cidade), QString::fromUtf8(c.estado)), QString::fromUtf8(c.esperado));
  }
}
