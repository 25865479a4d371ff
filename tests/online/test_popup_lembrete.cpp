// The support popup (picture candidates, bad and missing pictures, the support text), the
// reminder that must be answered, and the message channel shown without blocking the window.
#include "apoio_online.h"

#include "gui/doacao.h"
#include "gui/widget_popup_imagem.h"
#include "imagem/fixturas_imagem.h"
#include "support/captura_log.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using Resp = ServidorHttpLocal::Resposta;

namespace {

// Replaces the opener of external addresses with one that records each address and reports
// success, so no browser starts. The reminder and message channel tests build on it.
class Popup : public OnlineTeste {
 protected:
  void SetUp() override {
    OnlineTeste::SetUp();
    modulo_web::definir_abridor_url_para_testes([this](const QUrl& u) {
      abertos << u.toString();
      return true;
    });
  }
  QStringList abertos;
};

// Encodes a plain one-colour picture in memory. The buffer writes straight into dados, so the
// bytes are complete once save() returns.
QByteArray png(int largura, int altura, QColor cor = Qt::darkCyan) {
  QImage img(largura, altura, QImage::Format_RGB32);
  img.fill(cor);
  QByteArray dados;
  QBuffer buf(&dados);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return dados;
}

// Declares PNG whatever the bytes are, so a body that is not a picture gets as far as the decoder
// instead of differing by its type.
Resp imagem(const QByteArray& dados) {
  Resp r;
  r.corpo = dados;
  r.tipo = "image/png";
  return r;
}

// No picture, text or button address: each test adds just the parts it is about.
OpcoesPopupImagem opcoes_basicas() {
  OpcoesPopupImagem op;
  op.texto_botao_principal = "Doar";
  op.texto_botao_secundario = "Agora não";
  return op;
}

}  // namespace

TEST_F(Popup, usa_o_png_quando_o_jpg_falha) {
  servidor->definir("/assets/apoie_popup.png", imagem(png(840, 300)));
  auto op = opcoes_basicas();
  // Candidates are tried in order. The jpg is not defined on the server and fails, the empty entry
  // is skipped without a request, and the png is used: three entries, two requests.
  op.url_imagem = {servidor->url_base() + "/assets/apoie_popup.jpg", "", servidor->url_base() + "/assets/apoie_popup.png"};
  DialogoPopupImagem popup(op);
  popup.show();
  // The whole list of candidates counts as one pending download, not one per address.
  EXPECT_EQ(popup.pendentes(), 1);
  // The popup is shown fully transparent while loading, so the user does not see it half filled.
  EXPECT_DOUBLE_EQ(popup.windowOpacity(), 0.0);
  ASSERT_TRUE(esperar([&] { return popup.pendentes() == 0; }));
  const auto reqs = servidor->requisicoes();
  ASSERT_EQ(reqs.size(), 2);
  EXPECT_EQ(reqs[0].caminho, "/assets/apoie_popup.jpg");
  EXPECT_EQ(reqs[1].caminho, "/assets/apoie_popup.png");
  const QPixmap pix = popup.label_imagem->pixmap();
  // Scaled to the 420 width with its proportions kept: 840 x 300 becomes 420 x 150.
  EXPECT_EQ(pix.width(), 420);
  EXPECT_EQ(pix.height(), 150);
  EXPECT_EQ(popup.label_imagem->height(), 150);
  EXPECT_TRUE(popup.label_imagem->text().isEmpty());
  EXPECT_EQ(popup.width(), 460);
}

TEST_F(Popup, imagem_alta_cabe_na_tela_com_os_botoes) {
  // Taken from the real screen, so the height expected of the tall pictures depends on where the
  // test runs.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Long enough to wrap over several lines, which leaves the picture less room than in the case
  // without text.
  const QString longo = QString("Cada doação paga o servidor e o tempo de novas funções. ").repeated(6);
  // Scaled to a width of 420 this would be 336000 pixels high, so the limit has to come from the
  // height left on the screen.
  servidor->definir("/alta.png", imagem(png(10, 8000)));
  servidor->definir("/larga.png", imagem(png(840, 300)));
  servidor->definir("/api/apoie_texto.json",
                    ServidorHttpLocal::json(QByteArray(R"({"titulo": "Ajude", "texto": ")") + longo.toUtf8() + "\"}"));
  struct Caso {
    const char* nome;
    const char* imagem;
    bool texto_do_site;  // the title and paragraph arrive from the site, maybe after the picture
    int altura_imagem;   // expected; 0: whatever leaves the popup inside the area
  } casos[] = {
      {"alta, sem texto", "/alta.png", false, 0},
      {"alta, com título e parágrafo do site", "/alta.png", true, 0},
      {"larga, como sempre", "/larga.png", true, 150},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto op = opcoes_basicas();
    op.url_imagem = {servidor->url_base() + c.imagem};
    if (c.texto_do_site) op.url_texto = servidor->url_base() + "/api/apoie_texto.json";
    DialogoPopupImagem popup(op);
    popup.show();
    ASSERT_TRUE(esperar([&] { return popup.pendentes() == 0; }));
    // The last arrival may have changed the sizes; let the layout settle before measuring.
    QApplication::processEvents();
    EXPECT_EQ(popup.width(), 460);
    // frameGeometry() includes the title bar and borders, so the popup has to fit together with
    // them.
    EXPECT_TRUE(area.contains(popup.frameGeometry())) << popup.height() << " of " << area.height();
    // A popup cut to the screen's height could still push its buttons past its own lower edge;
    // this rules that out.
    EXPECT_TRUE(popup.rect().contains(popup.btn_principal->geometry()));
    EXPECT_TRUE(popup.btn_principal->isVisible());
    EXPECT_EQ(popup.label_texto->isVisible(), c.texto_do_site);
    const QPixmap pix = popup.label_imagem->pixmap();
    ASSERT_FALSE(pix.isNull());
    // The label keeps its full width even when the picture is narrower, while its height follows
    // the picture.
    EXPECT_EQ(popup.label_imagem->width(), 420);
    EXPECT_EQ(popup.label_imagem->height(), pix.height());
    EXPECT_LE(pix.width(), 420);
    if (c.altura_imagem) {
      EXPECT_EQ(pix.size(), QSize(420, c.altura_imagem));
    } else {
      EXPECT_GT(pix.height(), 100);  // what is left is used
      // A picture too tall for the screen makes the popup take the full available height, not just
      // stay below it.
      EXPECT_EQ(popup.frameGeometry().height(), area.height());
    }
  }
}

TEST_F(Popup, imagem_ruim_ou_ausente_deixa_a_caixa_cinza_de_60) {
  servidor->definir("/ruim.jpg", imagem("isto não é uma imagem"));
  // A few bytes declaring a picture of 900 million pixels: refused before decoding.
  servidor->definir("/bomba.png", imagem(fixturas::png_declarando(30000, 30000)));
  struct Caso {
    const char* nome;
    QStringList urls;
    // Part of the logged warning. Where several addresses fail, it names the last one tried.
    const char* motivo;
  } casos[] = {
      {"bytes inválidos", {servidor->url_base() + "/ruim.jpg"}, "dados de imagem inválidos"},
      {"bomba de descompressão", {servidor->url_base() + "/bomba.png"}, "30000 x 30000"},
      {"todas as URLs falham", {servidor->url_base() + "/a.jpg", servidor->url_base() + "/b.png"}, "/b.png: HTTP 404"},
      {"sem imagem", {}, "sem imagem configurada"},
      {"endereço que não é web", {"file:///etc/hostname"}, "recusado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Created before the popup so that warnings raised while it is being built are captured too.
    CapturaLog captura;
    auto op = opcoes_basicas();
    op.url_imagem = c.urls;
    op.texto = "Parágrafo";
    DialogoPopupImagem popup(op);
    // The popup is never shown in this test, so loading must not depend on show().
    ASSERT_TRUE(esperar([&] { return popup.pendentes() == 0; }));
    EXPECT_EQ(popup.label_imagem->minimumHeight(), 60);
    EXPECT_TRUE(popup.label_imagem->text().isEmpty());
    EXPECT_TRUE(popup.label_imagem->pixmap().isNull());
    // One warning per popup, even in the case where two addresses fail.
    EXPECT_EQ(captura.contar("WARNING", "[PopupImagem] Falha ao baixar imagem:"), 1);
    EXPECT_EQ(captura.contar("WARNING", c.motivo), 1);
    // The paragraph given in the options stays in place whatever happens to the picture.
    EXPECT_EQ(popup.label_texto->text(), "Parágrafo");
  }
}

// The English title wins when the language is English, while "texto", which has no English variant
// here, is used as it is. A size of 0, or one that is not a number, falls back to 9pt, and a title
// that is not a string counts as absent.
TEST_F(Popup, texto_de_apoio_do_site) {
  struct Caso {
    const char* nome;
    const char* idioma;
    QByteArray corpo;
    int status;
    QString titulo;  // empty: hidden
    QString texto;   // empty: hidden
    QString tamanho_texto;
  } casos[] = {
      {"inglês com título em inglês", "en", R"({"titulo": "Título", "titulo_en": "Title", "texto": "Oi", "texto_tamanho": 0})", 200,
       "Title", "Oi", "font-size: 9pt"},
      {"tamanho do texto aplicado", "pt_BR", R"({"texto": "Oi", "texto_tamanho": 12})", 200, "", "Oi", "font-size: 12pt"},
      {"tipos errados contam como ausentes", "pt_BR", R"({"titulo": 5, "texto": "Oi", "texto_tamanho": "x", "titulo_tamanho": "y"})",
       200, "", "Oi", "font-size: 9pt"},
      {"não é objeto", "pt_BR", R"([1, 2])", 200, "", "", "font-size: 9pt"},
      {"aninhado fundo demais", "pt_BR", "{\"titulo\": " + json_aninhado(200000) + "}", 200, "", "", "font-size: 9pt"},
      {"falha do site", "pt_BR", "{}", 500, "", "", "font-size: 9pt"},
      {"marcação fica visível", "pt_BR", R"({"titulo": "<b>x</b>", "texto": "<img src=a>"})", 200, "<b>x</b>", "<img src=a>",
       "font-size: 9pt"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    i18n::definir_idioma(c.idioma);
    servidor->definir("/api/apoie_texto.json", ServidorHttpLocal::json(c.corpo, c.status));
    auto op = opcoes_basicas();
    op.url_texto = servidor->url_base() + "/api/apoie_texto.json";
    DialogoPopupImagem popup(op);
    // Needed for the visibility checks below: a label inside a hidden window reports not visible
    // even when it has text.
    popup.show();
    ASSERT_TRUE(esperar([&] { return popup.pendentes() == 0; }));
    EXPECT_EQ(popup.label_titulo->isVisible(), !c.titulo.isEmpty());
    EXPECT_EQ(popup.label_titulo->text(), c.titulo);
    EXPECT_EQ(popup.label_texto->isVisible(), !c.texto.isEmpty());
    EXPECT_EQ(popup.label_texto->text(), c.texto);
    // Plain text keeps Qt from reading markup in the site's text, so "<b>x</b>" appears letter by
    // letter and "<img src=a>" loads nothing.
    EXPECT_EQ(popup.label_titulo->textFormat(), Qt::PlainText);
    EXPECT_EQ(popup.label_texto->textFormat(), Qt::PlainText);
    EXPECT_TRUE(popup.label_texto->styleSheet().contains(c.tamanho_texto)) << popup.label_texto->styleSheet().toStdString();
    // The popup must fade in even when the text request failed, or the user would be left with an
    // invisible modal window.
    ASSERT_TRUE(esperar([&] { return popup.windowOpacity() > 0.99; }));
    popup.reject();
  }
}

// The check is on the scheme. "C:/Windows/..." parses as a URL with scheme "c", and the empty
// address has none, so neither is opened.
TEST_F(Popup, botao_principal_abre_so_http_e_https) {
  struct Caso {
    QString url;
    bool abre;
  } casos[] = {
      {"https://quelto.example/doar", true},
      {"http://quelto.example/x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"C:/Windows/system32/calc.exe", false},
      {"", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url.toStdString());
    abertos.clear();
    // Counts the caller's callback, which runs on each click whether or not the address is
    // accepted. The popup closes as accepted in both cases too.
    int extras = 0;
    auto op = opcoes_basicas();
    op.url_botao_principal = c.url;
    op.ao_clicar_principal = [&] { ++extras; };
    DialogoPopupImagem popup(op);
    popup.show();
    popup.btn_principal->click();
    EXPECT_EQ(extras, 1);
    EXPECT_EQ(popup.result(), QDialog::Accepted);
    EXPECT_EQ(abertos, c.abre ? QStringList{c.url} : QStringList{});
  }
}

// The downloads outlive the popup, so their answers must not reach a deleted object.
TEST_F(Popup, fechar_durante_o_download_nao_derruba_nada) {
  Resp lento = imagem(png(10, 10));
  lento.atraso_ms = 600;
  servidor->definir("/lenta.png", lento);
  auto op = opcoes_basicas();
  op.url_imagem = {servidor->url_base() + "/lenta.png"};
  // The same slow address serves as the text. Its content does not matter, since the answer is
  // dropped before anyone reads it.
  op.url_texto = servidor->url_base() + "/lenta.png";
  // The counter is shared and may already be above zero, so the test compares against its starting
  // value.
  const int descartadas = modulo_web::respostas_sem_destinatario();
  {
    // On the heap so that it can be destroyed at a chosen moment, with both requests still
    // unanswered.
    auto* popup = new DialogoPopupImagem(op);
    popup->show();
    popup->reject();  // closed while still transparent
    EXPECT_FALSE(popup->isVisible());
    delete popup;
  }
  // Both requests must really have gone out; otherwise there would be no late answers to drop.
  ASSERT_TRUE(servidor->aguardar_requisicoes(2, 3000));
  // Both answers (picture and text) arrive, find their popup gone and are dropped.
  EXPECT_TRUE(esperar([&] { return modulo_web::respostas_sem_destinatario() == descartadas + 2; }));
  QApplication::processEvents();
  // Checked again after another round of events: each answer is dropped once, not counted twice.
  EXPECT_EQ(modulo_web::respostas_sem_destinatario(), descartadas + 2);
}

TEST_F(Popup, popup_de_apoio_conta_o_clique_e_abre_a_pagina_de_doacao) {
  servidor->definir("/assets/apoie_popup.jpg", imagem(png(420, 100)));
  servidor->definir("/api/apoie_texto.json", ServidorHttpLocal::json(R"({"titulo": "Ajude"})"));
  servidor->definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  // A real timer: a nested loop run from a zero-delay call does not get the downloads' results
  // on every event dispatcher.
  QTimer::singleShot(10, [] {
    // The popup may not exist yet when the timer fires, so wait for it to become the active modal
    // window.
    esperar([] { return qobject_cast<DialogoPopupImagem*>(QApplication::activeModalWidget()) != nullptr; });
    auto* popup = qobject_cast<DialogoPopupImagem*>(QApplication::activeModalWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->windowTitle(), QString(t("popup_imagem.titulo_janela_apoie")));
    esperar([&] { return popup->pendentes() == 0; });
    EXPECT_EQ(popup->label_titulo->text(), "Ajude");
    // Ends the popup's modal loop, which lets abrir_popup_apoie() return and the checks after it
    // run.
    popup->btn_principal->click();
  });
  doacao::abrir_popup_apoie(nullptr);
  EXPECT_EQ(abertos, QStringList{servidor->url_base() + "/doar.html"});
  // The click is reported in the background, so the request can arrive after the call has
  // returned.
  ASSERT_TRUE(servidor->aguardar_requisicoes(1, 5000, "/api/estatisticas.php"));
  EXPECT_EQ(servidor->requisicoes("/api/estatisticas.php")[0].corpo, QByteArray(R"({"tipo": "doacao_clicada"})"));
}

namespace {
// Same setup under another name, so that the reminder tests form their own group.
class Lembrete : public Popup {};
}  // namespace

TEST_F(Lembrete, escape_e_fechar_recusados_ate_responder) {
  doacao::DialogoLembreteDoacao d;
  d.show();
  EXPECT_EQ(d.size(), QSize(460, 420));
  EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
  // sendEvent() delivers the key at once, so its effect can be checked on the next line.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&d, &esc);
  EXPECT_TRUE(d.isVisible());
  // close() returns false when the close event is refused. Together with Escape and a direct
  // reject() this covers the ways out that give no answer.
  EXPECT_FALSE(d.close());
  EXPECT_TRUE(d.isVisible());
  d.reject();
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.respondida());
  // Nothing was recorded, so the reminder is still due at the next start.
  EXPECT_TRUE(doacao::deve_mostrar_lembrete());
  EXPECT_EQ(d.grupo_opcoes->buttons().size(), t("apoie.lembrete.opcoes").lista().size());
  // No option is preselected, so an answer sent without choosing can be told from a real choice.
  EXPECT_EQ(d.grupo_opcoes->checkedButton(), nullptr);
}

TEST_F(Lembrete, respostas_enviam_o_contador_e_guardam_a_data) {
  servidor->definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  const QStringList opcoes = t("apoie.lembrete.opcoes").lista();
  struct Caso {
    const char* nome;
    int escolha;  // -1 none; -2 the donate button
    QByteArray corpo;
    bool abre_pagina;
  } casos[] = {
      {"sem escolha", -1, R"x({"tipo": "resposta_doacao", "opcao": "(nenhuma op\u00e7\u00e3o selecionada)"})x", false},
      {"segunda opção", 1, QByteArray(R"({"tipo": "resposta_doacao", "opcao": ")") + "Talvez mais tarde" + "\"}", false},
      {"botão doar", -2, R"({"tipo": "doacao_clicada"})", true},
  };
  // The expected body spells this option out, so stop here if the translation list no longer
  // matches it.
  ASSERT_EQ(opcoes.value(1), "Talvez mais tarde");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Forgets the answer stored by the previous case, so "no longer due" below can only come from
    // this one.
    QFile::remove(modulo_configuracoes::SETTINGS_PATH());
    servidor->limpar_requisicoes();
    abertos.clear();
    doacao::DialogoLembreteDoacao d;
    d.show();
    // Button ids follow the order of the options, so 1 is the second. The donate case (-2) skips
    // the choice and presses the other button.
    if (c.escolha >= 0) d.grupo_opcoes->button(c.escolha)->click();
    (c.escolha == -2 ? d.btn_doar : d.btn_enviar)->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The date is stored by the time the click returns, without waiting for the site to answer.
    EXPECT_FALSE(doacao::deve_mostrar_lembrete());
    ASSERT_TRUE(servidor->aguardar_requisicoes(1, 5000));
    EXPECT_EQ(servidor->requisicoes()[0].corpo, c.corpo);
    EXPECT_EQ(abertos, c.abre_pagina ? QStringList{servidor->url_base() + "/doar.html"} : QStringList{});
  }
}

TEST_F(Lembrete, mostrado_so_quando_vencido) {
  servidor->definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  int vezes = 0;
  // Queues an answer before the call that may block. If the reminder opens, the timer fires inside
  // its modal loop; if not, it fires later, finds no dialog and does nothing.
  auto responder = [&] {
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<doacao::DialogoLembreteDoacao*>(QApplication::activeModalWidget());
      if (!d) return;
      ++vezes;
      d->btn_enviar->click();
    });
  };
  responder();
  doacao::mostrar_lembrete_se_necessario(nullptr);
  EXPECT_EQ(vezes, 1);
  responder();
  doacao::mostrar_lembrete_se_necessario(nullptr);  // answered a moment ago: not due
  EXPECT_EQ(vezes, 1);
  // Runs the second queued timer while vezes still exists. Left pending, it would fire after this
  // function has returned and use a dead reference.
  QApplication::processEvents();
}

namespace {
class Canal : public Popup {};
}  // namespace

TEST_F(Canal, aviso_chega_sem_travar_a_janela_e_o_id_fica_guardado_ao_fechar) {
  Resp aviso = ServidorHttpLocal::json(
      R"x({"ativa": true, "id": "natal", "titulo": "Boas festas", "texto": "Obrigado!", "url_botao": "javascript:alert(1)"})x");
  // Well above the 300 ms limit below, so a call that waited for the answer would fail the check.
  aviso.atraso_ms = 800;
  servidor->definir("/api/mensagens.json", aviso);
  servidor->definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  QWidget janela;
  janela.show();

  QElapsedTimer relogio;
  relogio.start();
  doacao::mostrar_mensagem_especial_se_houver(&janela);
  EXPECT_LT(relogio.elapsed(), 300);  // the request runs in the background

  // The popup runs its own modal loop: look at it from a timer inside that loop.
  bool visto = false;
  QTimer sonda;
  QObject::connect(&sonda, &QTimer::timeout, [&] {
    auto* popup = qobject_cast<DialogoPopupImagem*>(QApplication::activeModalWidget());
    // The popup stays up for several ticks while it loads. Inspect it once it is complete, and
    // only once, since the click at the end closes it.
    if (!popup || popup->pendentes() > 0 || visto) return;
    visto = true;
    EXPECT_EQ(popup->parentWidget(), &janela);
    EXPECT_EQ(popup->windowTitle(), QString(t("popup_imagem.titulo_janela_aviso")));
    EXPECT_EQ(popup->label_titulo->text(), "Boas festas");
    EXPECT_EQ(popup->label_texto->text(), "Obrigado!");
    // The message brings no button texts, so both come from the translations.
    EXPECT_EQ(popup->btn_secundario->text(), QString(t("apoie.mensagem_especial.botao_fechar")));
    EXPECT_EQ(popup->btn_principal->text(), QString(t("apoie.mensagem_especial.botao_doar_padrao")));
    EXPECT_EQ(popup->label_imagem->minimumHeight(), 60);  // no picture address
    // The id is not stored while the popup is open, so a program that ends at this point shows the
    // message again next time.
    EXPECT_FALSE(modulo_configuracoes::_carregar_config().contains(doacao::CHAVE_CONFIG_ULTIMA_MENSAGEM));
    popup->btn_principal->click();
  });
  sonda.start(20);
  // visto turns true with the popup still open, so also wait until no modal window is left; the id
  // is checked right after.
  ASSERT_TRUE(esperar([&] { return visto && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_TRUE(abertos.isEmpty());  // not an http(s) address
  EXPECT_EQ(modulo_configuracoes::_carregar_config()[doacao::CHAVE_CONFIG_ULTIMA_MENSAGEM], "natal");
  // The click is counted even though its address was refused.
  ASSERT_TRUE(servidor->aguardar_requisicoes(1, 5000, "/api/estatisticas.php"));
  EXPECT_EQ(servidor->requisicoes("/api/estatisticas.php")[0].corpo, QByteArray(R"({"tipo": "doacao_clicada"})"));

  // Same id at the next start: nothing.
  visto = false;
  servidor->limpar_requisicoes();
  doacao::mostrar_mensagem_especial_se_houver(&janela);
  // Proves that the site was asked again, so the silence comes from the stored id and not from a
  // skipped request.
  ASSERT_TRUE(servidor->aguardar_requisicoes(1, 5000, "/api/mensagens.json"));
  // First the background work ends, then 200 ms of events let its result reach the window. The
  // probe timer is still running and would set visto if a popup opened.
  modulo_web::pool()->waitForDone(5000);
  esperar([] { return false; }, 200);
  EXPECT_FALSE(visto);
}

TEST_F(Canal, janela_fechada_antes_da_resposta_nao_recebe_nada) {
  Resp aviso = ServidorHttpLocal::json(R"({"ativa": true, "id": "x"})");
  aviso.atraso_ms = 300;
  servidor->definir("/api/mensagens.json", aviso);
  // Held by a pointer so that the window can be destroyed while the answer is still 300 ms away.
  auto janela = std::make_unique<QWidget>();
  doacao::mostrar_mensagem_especial_se_houver(janela.get());
  janela.reset();
  modulo_web::pool()->waitForDone(5000);
  esperar([] { return false; }, 200);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The message was never seen, so its id must not be stored, or it would not appear at the next
  // start.
  EXPECT_FALSE(modulo_configuracoes::_carregar_config().contains(doacao::CHAVE_CONFIG_ULTIMA_MENSAGEM));
}

// The function gets no argument, so it has to find the button by its object name among the open
// windows. No server is involved, hence the plain TEST.
TEST(BotaoApoie, estilo_no_botao_achado_pelo_nome) {
  QWidget janela;
  auto* botao = new QPushButton("Apoie", &janela);
  botao->setObjectName(doacao::NOME_BOTAO_APOIE);
  janela.show();
  doacao::atualizar_botao_apoie();
  EXPECT_TRUE(botao->styleSheet().contains("background-color: #0d8f7a")) << botao->styleSheet().toStdString();
  EXPECT_TRUE(botao->styleSheet().contains(":hover"));
}
