// Usage counters, the installation count, the message channel's decision and the reminder's
// due rule.
#include "apoio_online.h"

#include "core/doacao.h"
#include "support/captura_log.h"

#include <QThread>

using Resp = ServidorHttpLocal::Resposta;

namespace {

// Covers the donation module in four parts: counters, the installation count, the notice channel
// and the 30-day reminder. Counters are posted from modulo_web::pool(), so tests first wait for
// the request to arrive and, where the outcome matters, for the pool to finish as well, because
// the answer is handled after arrival. The settings are the state that links calls: the
// installation mark, the last notice seen and the last reminder are stored there and decide what
// later calls do. The rules themselves, interpretar_mensagem_especial and lembrete_vencido, take
// the stored value as an argument and are checked with tables.
class Doacao : public OnlineTeste {};

// Called again at each check instead of being kept, since the code under test changes the settings
// in between.
ordered_json config() { return modulo_configuracoes::_carregar_config(); }

// Throws on malformed text, so a typing slip in a test's own JSON ends that test at once.
ordered_json j(const char* texto) { return ordered_json::parse(texto); }

}  // namespace

TEST_F(Doacao, corpo_de_cada_contador) {
  servidor->definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  struct Caso {
    QString tipo, opcao;
    // Optional because zero is a real count: 0 is sent as a member, while nullopt leaves the
    // member out. The value 12345678901 does not fit in 32 bits and must arrive whole.
    std::optional<long long> quantidade;
    // The SEM_OPCAO body needs the raw string delimiter x, since its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    QByteArray esperado;
  } casos[] = {
      {"abertura", "", std::nullopt, R"({"tipo": "abertura"})"},
      {"arquivos_convertidos", "", 0, R"({"tipo": "arquivos_convertidos", "quantidade": 0})"},
      {"arquivos_importados", "", 12345678901LL, R"({"tipo": "arquivos_importados", "quantidade": 12345678901})"},
      {"resposta_doacao", "Talvez mais tarde", std::nullopt, R"({"tipo": "resposta_doacao", "opcao": "Talvez mais tarde"})"},
      {"resposta_doacao", doacao::SEM_OPCAO, std::nullopt,
       R"x({"tipo": "resposta_doacao", "opcao": "(nenhuma op\u00e7\u00e3o selecionada)"})x"},
      {"x", "o", 3, R"({"tipo": "x", "opcao": "o", "quantidade": 3})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado.toStdString());
    servidor->limpar_requisicoes();
    doacao::_enviar_estatistica_async(c.tipo, c.opcao, c.quantidade);
    // The call above returns before the post is made, so the list may still be empty; indexing it
    // is valid only after this wait.
    ASSERT_TRUE(servidor->aguardar_requisicoes(1, 5000));
    const auto reqs = servidor->requisicoes();
    EXPECT_EQ(reqs[0].caminho, "/api/estatisticas.php");
    EXPECT_EQ(reqs[0].metodo, "POST");
    EXPECT_EQ(reqs[0].corpo, c.esperado);
  }
}

TEST_F(Doacao, contador_chamado_de_outra_thread_retorna_logo_e_falha_so_no_log) {
  Resp lento = ServidorHttpLocal::json("{}", 500);
  // The answer takes 1.5 s and the bound below is 1 s, so a call that waited for its answer would
  // be caught.
  lento.atraso_ms = 1500;
  servidor->definir("/api/estatisticas.php", lento);
  CapturaLog captura;
  QElapsedTimer relogio;
  relogio.start();
  QThread* t = QThread::create([] { doacao::_enviar_estatistica_async("arquivos_importados", {}, 4); });
  t->start();
  // The thread object belongs to the caller and may be deleted only once the thread has ended;
  // destroying a running QThread aborts the program.
  t->wait();
  delete t;
  EXPECT_LT(relogio.elapsed(), 1000);
  // The log line is written when the failed answer comes back, after the calling thread is long
  // gone.
  modulo_web::pool()->waitForDone(8000);
  EXPECT_EQ(captura.contar("DEBUG", "[Doação] Falha ao enviar estatística 'arquivos_importados' (sem problema, é best-effort):"), 1);
}

TEST_F(Doacao, contadores_de_abertura_levam_idioma_e_sistema) {
  // SetUp left i18n at pt_BR, so the "en" expected below has to come from the settings and not
  // from the language in use.
  modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "en"; });
  servidor->definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  doacao::enviar_contadores_abertura();
  ASSERT_TRUE(servidor->aguardar_requisicoes(3, 5000));
  // Keyed by type because the posts run on a pool and may arrive in any order.
  QMap<QString, ordered_json> por_tipo;
  for (const auto& r : servidor->requisicoes()) {
    const auto corpo = ordered_json::parse(r.corpo.toStdString());
    por_tipo[QString::fromStdString(corpo["tipo"].get<std::string>())] = corpo;
  }
  EXPECT_EQ(por_tipo.value("abertura"), j(R"({"tipo": "abertura"})"));
  EXPECT_EQ(por_tipo.value("idioma_ativo"), j(R"({"tipo": "idioma_ativo", "opcao": "en"})"));
  ASSERT_TRUE(por_tipo.contains("sistema_windows"));
  // The system's name depends on the machine running the test, so it only has to be present.
  EXPECT_FALSE(por_tipo.value("sistema_windows")["opcao"].get<std::string>().empty());
}

TEST_F(Doacao, instalacao_repete_ate_um_post_passar_e_depois_nunca_mais) {
  servidor->definir_sequencia("/api/estatisticas.php",
                              {ServidorHttpLocal::json("erro", 503), ServidorHttpLocal::json("{}", 200)});
  // An unrelated setting, to show that storing the installation mark leaves the others in place.
  modulo_configuracoes::atualizar_config([](ordered_json& c) { c["outra_chave"] = "fica"; });
  CapturaLog captura;

  // First start: the site fails, the setting stays unset.
  doacao::registrar_instalacao_se_primeira_vez();
  ASSERT_TRUE(servidor->aguardar_requisicoes(1, 5000));
  // Arrival at the server is not enough: the mark would be written after the answer, so the pool
  // must finish before its absence means anything.
  modulo_web::pool()->waitForDone(5000);
  EXPECT_FALSE(config().contains(doacao::CHAVE_CONFIG_INSTALACAO_REGISTRADA));
  EXPECT_EQ(captura.contar("DEBUG", "[Doação] Falha ao registrar instalação (tenta de novo na próxima abertura):"), 1);

  // Next start: it goes through.
  doacao::registrar_instalacao_se_primeira_vez();
  // Requests are not cleared between starts, so the count runs on: 1 after the first, 2 after the
  // second, and still 2 at the end.
  ASSERT_TRUE(servidor->aguardar_requisicoes(2, 5000));
  modulo_web::pool()->waitForDone(5000);
  EXPECT_EQ(config()[doacao::CHAVE_CONFIG_INSTALACAO_REGISTRADA], true);
  EXPECT_EQ(config()["outra_chave"], "fica");
  EXPECT_EQ(servidor->requisicoes()[1].corpo, QByteArray(R"({"tipo": "instalacao"})"));

  // Later starts post nothing.
  doacao::registrar_instalacao_se_primeira_vez();
  // Gives a wrongly started post time to reach the server before the count is taken.
  modulo_web::pool()->waitForDone(5000);
  EXPECT_EQ(servidor->requisicoes().size(), 2);
}

TEST_F(Doacao, instalacao_sem_rede_deixa_a_chave_ausente) {
  // A refused connection gives no HTTP status at all, unlike the 503 above, but must leave the
  // mark unset just the same.
  modulo_web::definir_url_base_para_testes(QStringLiteral("http://127.0.0.1:1"));
  doacao::registrar_instalacao_se_primeira_vez();
  modulo_web::pool()->waitForDone(8000);
  EXPECT_FALSE(config().contains(doacao::CHAVE_CONFIG_INSTALACAO_REGISTRADA));
}

TEST_F(Doacao, canal_decide_quando_mostrar) {
  // ativa goes by truthiness: a missing, false, zero, empty or null value is off, while "sim" and
  // 1 are on. The id must be a non-empty text or a non-zero number, and it must differ from the
  // stored one. In English a twin is trimmed, so " Hi " gives "Hi", and a blank one falls back to
  // the Portuguese text.
  struct Caso {
    const char* nome;
    const char* aviso;
    // Kept as JSON because the type matters: a stored 7 is a number, and null stands for no notice
    // seen yet.
    const char* guardado;  // stored id as JSON
    const char* idioma;
    bool mostra;
    QString titulo, texto;
  } casos[] = {
      {"ativo e novo", R"({"ativa": true, "id": "a1", "titulo": "Oi", "texto": "Pt"})", "null", "pt_BR", true, "Oi", "Pt"},
      {"sem ativa", R"({"id": "a1"})", "null", "pt_BR", false, {}, {}},
      {"ativa falsa", R"({"ativa": false, "id": "a1"})", "null", "pt_BR", false, {}, {}},
      {"ativa zero", R"({"ativa": 0, "id": "a1"})", "null", "pt_BR", false, {}, {}},
      {"ativa texto vazio", R"({"ativa": "", "id": "a1"})", "null", "pt_BR", false, {}, {}},
      {"ativa nula", R"({"ativa": null, "id": "a1"})", "null", "pt_BR", false, {}, {}},
      {"ativa texto", R"({"ativa": "sim", "id": "a1"})", "null", "pt_BR", true, {}, {}},
      {"sem id", R"({"ativa": true})", "null", "pt_BR", false, {}, {}},
      {"id vazio", R"({"ativa": true, "id": ""})", "null", "pt_BR", false, {}, {}},
      {"id zero", R"({"ativa": true, "id": 0})", "null", "pt_BR", false, {}, {}},
      {"id lista", R"({"ativa": true, "id": [1]})", "null", "pt_BR", false, {}, {}},
      {"id numérico", R"({"ativa": true, "id": 7})", "null", "pt_BR", true, {}, {}},
      {"id já visto", R"({"ativa": true, "id": "a1"})", R"("a1")", "pt_BR", false, {}, {}},
      {"id numérico já visto", R"({"ativa": true, "id": 7})", "7", "pt_BR", false, {}, {}},
      {"id mudou", R"({"ativa": true, "id": "a2"})", R"("a1")", "pt_BR", true, {}, {}},
      {"inglês com gêmeos", R"({"ativa": 1, "id": "a", "titulo": "Oi", "titulo_en": " Hi ", "texto": "Pt", "texto_en": "En"})",
       "null", "en", true, "Hi", "En"},
      {"inglês com gêmeo em branco", R"({"ativa": 1, "id": "a", "texto": "Pt", "texto_en": "   "})", "null", "en", true, {}, "Pt"},
      {"português ignora gêmeo", R"({"ativa": 1, "id": "a", "texto": "Pt", "texto_en": "En"})", "null", "pt_BR", true, {}, "Pt"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    i18n::definir_idioma(QString::fromLatin1(c.idioma));
    const auto m = doacao::interpretar_mensagem_especial(j(c.aviso), j(c.guardado));
    ASSERT_EQ(m.has_value(), c.mostra);
    // The assertion above has already confirmed that no notice was expected, so there are no texts
    // to compare.
    if (!m) continue;
    EXPECT_EQ(m->titulo, c.titulo);
    EXPECT_EQ(m->texto, c.texto);
  }
}

TEST_F(Doacao, canal_preenche_padroes_e_limita_fontes) {
  // The empty ordered_json is null, so no earlier notice stands in the way. With just ativa and id
  // given, the fields read below show the defaults.
  auto m = doacao::interpretar_mensagem_especial(j(R"({"ativa": true, "id": "x"})"), ordered_json());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->texto_botao, QString(t("apoie.mensagem_especial.botao_doar_padrao")));
  EXPECT_EQ(m->url_botao, servidor->url_base() + "/doar.html");
  EXPECT_TRUE(m->imagem_url.isEmpty());
  EXPECT_EQ(m->titulo_tamanho, 14);
  EXPECT_EQ(m->texto_tamanho, 9);
  EXPECT_TRUE(m->titulo_negrito);
  EXPECT_FALSE(m->titulo_italico);
  EXPECT_FALSE(m->titulo_sublinhado);

  i18n::definir_idioma("en");
  // Given values replace the defaults, and sizes are held within the two limits. The 0 turns off
  // the title's bold, which is on by default.
  m = doacao::interpretar_mensagem_especial(
      j(R"({"ativa": true, "id": "x", "titulo_tamanho": 5000, "texto_tamanho": 11.7, "titulo_negrito": 0,
            "titulo_italico": 1, "url_botao": "https://a.example/pt", "url_botao_en": "https://a.example/en",
            "texto_botao_en": "Go", "imagem_url": " https://a.example/i.png "})"),
      ordered_json());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->titulo_tamanho, doacao::TAMANHO_FONTE_MAX);
  // 11.7 is cut to 11, not rounded up to 12.
  EXPECT_EQ(m->texto_tamanho, 11);
  EXPECT_FALSE(m->titulo_negrito);
  EXPECT_TRUE(m->titulo_italico);
  EXPECT_EQ(m->url_botao, "https://a.example/en");
  EXPECT_EQ(m->texto_botao, "Go");
  EXPECT_EQ(m->imagem_url, "https://a.example/i.png");
  // A negative size is raised to the minimum; it does not make the notice invalid.
  m = doacao::interpretar_mensagem_especial(j(R"({"ativa": true, "id": "x", "texto_tamanho": -3})"), ordered_json());
  EXPECT_EQ(m->texto_tamanho, doacao::TAMANHO_FONTE_MIN);
}

TEST_F(Doacao, canal_invalido_lanca_para_o_aviso_no_log) {
  for (const char* aviso : {R"([1, 2])", R"("texto")", R"({"ativa": true, "id": "x", "titulo_tamanho": "grande"})"}) {
    SCOPED_TRACE(aviso);
    // The JSON library's own exceptions derive from std::exception and not from
    // std::runtime_error, so a stray type error from reading a member would fail this test.
    EXPECT_THROW(doacao::interpretar_mensagem_especial(j(aviso), ordered_json()), std::runtime_error);
  }
}

TEST_F(Doacao, verificar_canal_pela_rede) {
  CapturaLog captura;
  servidor->definir("/api/mensagens.json", ServidorHttpLocal::json(R"({"ativa": true, "id": "n5", "titulo": "T"})"));
  auto m = doacao::verificar_mensagem_especial();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "n5");
  EXPECT_EQ(servidor->requisicoes("/api/mensagens.json")[0].cabecalhos.value("user-agent"), "QueltoApp/1.0");

  doacao::_registrar_mensagem_vista(m->id);
  EXPECT_EQ(config()[doacao::CHAVE_CONFIG_ULTIMA_MENSAGEM], "n5");
  // The server still offers n5; the stored id alone now holds it back.
  EXPECT_FALSE(doacao::verificar_mensagem_especial());

  // An unreadable answer and a server error both count as passing trouble and are logged at DEBUG,
  // which makes the two lines counted below.
  servidor->definir("/api/mensagens.json", ServidorHttpLocal::json("não é json"));
  EXPECT_FALSE(doacao::verificar_mensagem_especial());
  servidor->definir("/api/mensagens.json", ServidorHttpLocal::json("{}", 500));
  EXPECT_FALSE(doacao::verificar_mensagem_especial());
  EXPECT_EQ(captura.contar("DEBUG", "[Doação] Falha ao consultar canal de recados (sem problema, tenta de novo depois):"), 2);

  // Valid JSON of the wrong shape takes another path: the request worked but the notice cannot be
  // shown, so it is a WARNING.
  servidor->definir("/api/mensagens.json", ServidorHttpLocal::json(R"(["lista"])"));
  EXPECT_FALSE(doacao::verificar_mensagem_especial());
  EXPECT_EQ(captura.contar("WARNING", "Falha ao exibir mensagem especial."), 1);
}

TEST_F(Doacao, lembrete_regra_dos_30_dias) {
  // A fixed moment passed in as the present, so the result does not depend on the day the tests
  // run.
  const QDateTime agora(QDate(2025, 3, 31), QTime(12, 0, 0), Qt::LocalTime);
  auto iso = [](const QDateTime& d) { return doacao::texto_data_iso(d); };
  // The reminder is due from exactly 30 days on, and a missing or unreadable date counts as due. A
  // bare date means midnight: from 2025-03-01 to noon on the 31st is 30 and a half days. With
  // .000001 the true gap is a microsecond short of 30 days, but QDateTime holds milliseconds, so
  // it reads as exactly 30. A date in the future is not due.
  struct Caso {
    const char* nome;
    QString guardado;
    bool vencido;
  } casos[] = {
      {"ausente", "", true},
      {"não é data", "ontem", true},
      {"data impossível", "2025-02-30T10:00:00", true},
      {"29 dias e 23 horas", iso(agora.addDays(-30).addSecs(3600)), false},
      {"30 dias exatos", iso(agora.addDays(-30)), true},
      {"31 dias", iso(agora.addDays(-31)), true},
      {"hoje cedo", iso(agora.addSecs(-3600)), false},
      {"no futuro", iso(agora.addDays(5)), false},
      {"só a data", "2025-03-01", true},
      {"com microssegundos", "2025-03-01T12:00:00.000001", true},
      {"com microssegundos, 29 dias", "2025-03-02T12:00:00.999999", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(doacao::lembrete_vencido(c.guardado, agora), c.vencido) << c.guardado.toStdString();
  }
}

TEST_F(Doacao, lembrete_data_ida_e_volta) {
  const QDateTime com_ms(QDate(2024, 12, 5), QTime(8, 9, 10, 123), Qt::LocalTime);
  const QDateTime sem_ms(QDate(2024, 12, 5), QTime(8, 9, 10), Qt::LocalTime);
  // A fraction is written with six digits, so 123 ms gives .123000, and a whole second has none.
  // Reading has to accept both forms.
  EXPECT_EQ(doacao::texto_data_iso(com_ms), "2024-12-05T08:09:10.123000");
  EXPECT_EQ(doacao::texto_data_iso(sem_ms), "2024-12-05T08:09:10");
  for (const auto& d : {com_ms, sem_ms}) {
    const auto lido = doacao::ler_data_iso(doacao::texto_data_iso(d));
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, d);
  }

  // Nothing is stored yet, which counts as due. The answer recorded next stores the present
  // moment, so the reminder then rests.
  EXPECT_TRUE(doacao::deve_mostrar_lembrete());
  doacao::registrar_resposta_lembrete();
  EXPECT_FALSE(doacao::deve_mostrar_lembrete());
  const QString guardado = json_util::texto(config(), doacao::CHAVE_CONFIG_ULTIMA_EXIBICAO);
  EXPECT_TRUE(doacao::ler_data_iso(guardado)) << guardado.toStdString();
  // A number where a date text belongs is treated like a missing date, so a damaged setting brings
  // the reminder back instead of silencing it for good.
  modulo_configuracoes::atualizar_config([](ordered_json& c) { c[doacao::CHAVE_CONFIG_ULTIMA_EXIBICAO] = 12; });
  EXPECT_TRUE(doacao::deve_mostrar_lembrete());
}

TEST_F(Doacao, pagina_de_doacao_no_idioma) {
  EXPECT_EQ(doacao::url_doacao(), servidor->url_base() + "/doar.html");
  i18n::definir_idioma("en");
  // The Portuguese page sits at the root, the English one under /en/; the image addresses below
  // have no language part.
  EXPECT_EQ(doacao::url_doacao(), servidor->url_base() + "/en/doar.html");
  // List comparison includes the order, so the JPG has to come before the PNG.
  EXPECT_EQ(doacao::URL_IMAGEM_APOIE(),
            QStringList({servidor->url_base() + "/assets/apoie_popup.jpg", servidor->url_base() + "/assets/apoie_popup.png"}));
}

TEST_F(Doacao, canal_aninhado_demais_e_ignorado_sem_derrubar) {
  // 400 KB, under the answer cap: once crashed the program at every start.
  servidor->definir("/api/mensagens.json",
                    ServidorHttpLocal::json("{\"ativa\": true, \"id\": \"n1\", \"titulo\": " + json_aninhado(200000) + "}"));
  CapturaLog captura;
  EXPECT_FALSE(doacao::verificar_mensagem_especial());
  // The depth check in ler_json gives the warning; the channel then reports the refused answer as
  // an ordinary failed query, hence one line of each kind.
  EXPECT_EQ(captura.contar("WARNING", "aninhada além de 32 níveis"), 1);
  EXPECT_EQ(captura.contar("DEBUG", "[Doação] Falha ao consultar canal de recados"), 1);
  // The id n1 sits in a refused answer and must not be stored, or a repaired notice with the same
  // id would never be shown.
  EXPECT_FALSE(config().contains(doacao::CHAVE_CONFIG_ULTIMA_MENSAGEM));
}

namespace {
// A list nested n deep, built without recursion (copying or printing it would recurse).
ordered_json lista_funda(int n) {
  // Starts from the innermost value and wraps it once per round: n = 3 gives [[[0]]], and n = 0 a
  // plain 0.
  ordered_json v = 0;
  for (int i = 0; i < n; ++i) {
    ordered_json fora = ordered_json::array();
    // Moving hands over the inner list as it is; a copy would walk the whole nest again in each
    // round.
    fora.push_back(std::move(v));
    v = std::move(fora);
  }
  return v;
}
}  // namespace

TEST_F(Doacao, membro_que_nao_e_texto_conta_como_ausente) {
  struct Caso {
    const char* nome;
    ordered_json valor;
  } casos[] = {
      {"número", 5}, {"verdadeiro", true}, {"nulo", nullptr}, {"objeto", {{"a", "b"}}},
      {"lista", ordered_json::array({"a"})}, {"lista funda", lista_funda(200000)},
  };
  // Not const, because each value is moved out of the table; the deep list must not be copied.
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Every key exists before the value goes in: growing an ordered object copies its members.
    ordered_json dados = {{"ativa", true}, {"id", "n"}, {"titulo", nullptr}, {"texto", "Oi"}, {"texto_en", nullptr}};
    dados.at("titulo") = std::move(c.valor);
    i18n::definir_idioma("pt_BR");
    // The language is Portuguese here, so titulo itself is read and there is no twin to fall back
    // on.
    EXPECT_FALSE(i18n::texto_bilingue(dados, "titulo").has_value());
    // A notice with such members shows without them.
    auto m = doacao::interpretar_mensagem_especial(dados, ordered_json());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->titulo.isEmpty());
    EXPECT_EQ(m->texto, "Oi");
    // An English twin that is not a text leaves the Portuguese text.
    i18n::definir_idioma("en");
    // Swapping moves the odd value to the English twin without a copy and leaves null in titulo.
    std::swap(dados.at("titulo"), dados.at("texto_en"));
    EXPECT_EQ(i18n::texto_bilingue(dados, "texto"), QString("Oi"));
    // A size of that kind makes the notice one that cannot be shown.
    ordered_json valor = std::move(dados.at("texto_en"));
    // A number is a valid size, so the case with 5 ends here.
    if (valor.is_number()) continue;
    dados["texto_tamanho"] = nullptr;
    dados.at("texto_tamanho") = std::move(valor);
    // A null size throws as well, although a missing one takes the default: for sizes a present
    // null is not the same as an absent key, unlike for texts.
    EXPECT_THROW(doacao::interpretar_mensagem_especial(dados, ordered_json()), std::runtime_error);
  }
}
