// The contact form end to end against a local site: what it sends, how it reacts to each answer,
// and that the typed message survives every failure.
#include "apoio_online.h"

#include "gui/contato.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using Resp = ServidorHttpLocal::Resposta;
using contato::DialogoContato;

namespace {

// Answers every message box that comes up with the button whose text is given (else its first
// button), and records the boxes' texts.
class Respondedor : public QObject {
 public:
  // A message box runs its own event loop and blocks the code that opened it, but timers still
  // fire inside that loop. Polling from a timer is therefore what lets a box be answered while the
  // test waits.
  explicit Respondedor(QString botao = {}) : botao_(std::move(botao)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      // The cast gives null when no modal window is up and also when the active one is the form
      // itself, so those ticks record and click nothing.
      auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!caixa) return;
      textos << caixa->text();
      const auto botoes = caixa->buttons();
      for (QAbstractButton* b : botoes) {
        if (b->text() == botao_) {
          b->click();
          return;
        }
      }
      // Reached when no button carries the wanted text. In the log test, the question is matched
      // by its button text and the later success box falls through to here.
      if (!botoes.isEmpty()) botoes.first()->click();
    });
    // Each tick that finds a box adds its text to textos, so the exact list comparison in
    // desfechos_do_envio counts on one click closing the box.
    timer_.start(20);
  }
  QStringList textos;

 private:
  QString botao_;
  QTimer timer_;
};

// Replaces the program's URL opener with one that records the address and returns mail_disponivel.
// No mail program starts, and a test chooses whether the mail fallback succeeds.
class FormularioContato : public OnlineTeste {
 protected:
  void SetUp() override {
    OnlineTeste::SetUp();
    // The lambda reads mail_disponivel when it is called, not here, so a test may change the flag
    // after SetUp has run.
    modulo_web::definir_abridor_url_para_testes([this](const QUrl& u) {
      abertos << QString::fromLatin1(u.toEncoded());
      return mail_disponivel;
    });
  }

  // Picks the category by its data id, which stays the same in every language, and sets the texts
  // exactly as given, blanks included. An id absent from the combo gives index -1, which leaves
  // nothing selected.
  void preencher(DialogoContato& d, const QString& categoria, const QString& mensagem, const QString& email = {}) {
    d.combo_categoria->setCurrentIndex(d.combo_categoria->findData(categoria));
    d.campo_mensagem->setPlainText(mensagem);
    d.campo_email->setText(email);
  }

  QStringList abertos;
  bool mail_disponivel = true;
};

}  // namespace

TEST_F(FormularioContato, caixa_do_log_so_para_problema_e_guarda_o_estado) {
  DialogoContato d;
  // isVisible() is false for any child of a window not yet shown, so the visibility checks below
  // need this call first.
  d.show();
  EXPECT_EQ(d.size(), QSize(440, 480));
  QStringList ids;
  for (int i = 0; i < d.combo_categoria->count(); ++i) ids << d.combo_categoria->itemData(i).toString();
  EXPECT_EQ(ids, QStringList({"duvida", "sugestao", "critica", "elogio", "problema"}));
  EXPECT_EQ(d.combo_categoria->currentIndex(), 0);
  EXPECT_FALSE(d.checkbox_anexar_log->isVisible());
  EXPECT_TRUE(d.checkbox_anexar_log->isChecked());

  // Index 4 is "problema", as the id list checked above establishes.
  d.combo_categoria->setCurrentIndex(4);
  EXPECT_TRUE(d.checkbox_anexar_log->isVisible());
  EXPECT_TRUE(d.lbl_aviso_log->isVisible());
  // Unchecked, then hidden by moving to index 1 and shown again by index 4: the box must come back
  // unchecked instead of returning to its checked default.
  d.checkbox_anexar_log->setChecked(false);
  d.combo_categoria->setCurrentIndex(1);
  EXPECT_FALSE(d.checkbox_anexar_log->isVisible());
  EXPECT_FALSE(d.lbl_aviso_log->isVisible());
  d.combo_categoria->setCurrentIndex(4);
  EXPECT_TRUE(d.checkbox_anexar_log->isVisible());
  EXPECT_FALSE(d.checkbox_anexar_log->isChecked());
}

// Builds a new dialog for 2 languages x 2 categories x 3 status texts, 12 layouts in all, because
// text length and the log rows both change the height needed.
TEST_F(FormularioContato, linhas_nunca_se_sobrepoem) {
  const char* status_casos[] = {"", "contato.erro_limite_excedido", "contato.erro_sem_envio"};
  for (const char* idioma : {"pt_BR", "en"}) {
    for (const char* categoria : {"duvida", "problema"}) {
      for (const char* chave_status : status_casos) {
        SCOPED_TRACE(std::string(idioma) + " " + categoria + " [" + chave_status + "]");
        // Set before the dialog is constructed, so texts looked up during construction are already
        // in this language.
        i18n::definir_idioma(idioma);
        DialogoContato d;
        d.show();
        d.combo_categoria->setCurrentIndex(d.combo_categoria->findData(categoria));
        if (*chave_status) d.lbl_status->setText(t(chave_status).fmt({{"email", "contato@quelto.example"}}));
        // Layout changes are delivered as posted events. Without this call the geometry read below
        // could still be the one from before the category and status changed.
        QApplication::processEvents();

        // The width is fixed and 480 is the least height: extra rows or wrapped text may only make
        // the form taller, and the plain "duvida" form must not grow at all.
        EXPECT_EQ(d.width(), 440);
        EXPECT_GE(d.height(), 480);
        if (QString(categoria) == "duvida" && !*chave_status) EXPECT_EQ(d.height(), 480);
        // Top to bottom, each visible row below the previous one and as tall as it needs.
        int abaixo_de = 0;
        // Layout items without a widget are nested layouts or spacers. They are checked for
        // position too, but only widgets have their height compared with what they need.
        for (int i = 0; i < d.layout()->count(); ++i) {
          QLayoutItem* item = d.layout()->itemAt(i);
          QWidget* w = item->widget();
          if (w && w->isHidden()) continue;
          const QRect g = item->geometry();
          if (g.height() == 0) continue;  // the stretch
          SCOPED_TRACE(w ? w->metaObject()->className() : "linha de botões");
          EXPECT_GE(g.top(), abaixo_de);
          EXPECT_TRUE(d.rect().contains(g));
          if (w) {
            // A word-wrapped label needs a height that depends on its width, so heightForWidth is
            // asked first. The result is capped by maximumHeight, since a row may not grow past
            // its own limit.
            const int precisa = w->hasHeightForWidth() ? w->heightForWidth(g.width()) : w->minimumSizeHint().height();
            EXPECT_GE(g.height(), std::min(precisa, w->maximumHeight()));
          }
          // QRect::bottom() is top + height - 1, hence the + 1: a row with top 10 and height 20
          // has bottom 29, and the next may start at 30.
          abaixo_de = g.bottom() + 1;
        }
      }
    }
  }
}

TEST_F(FormularioContato, mensagem_em_branco_recusada_sem_enviar) {
  DialogoContato d;
  d.show();
  preencher(d, "duvida", "  \n\t  ");
  d.btn_enviar->click();
  EXPECT_EQ(d.lbl_status->text(), QString(t("contato.erro_mensagem_vazia")));
  EXPECT_TRUE(d.lbl_status->styleSheet().contains("#c0392b"));
  EXPECT_TRUE(d.btn_enviar->isEnabled());
  EXPECT_FALSE(d.enviando());
  // The condition is never true, so this just runs the event loop for 100 ms. A request sent by
  // mistake gets time to arrive before the list is checked.
  esperar([] { return false; }, 100);
  EXPECT_TRUE(servidor->requisicoes().isEmpty());
}

TEST_F(FormularioContato, desfechos_do_envio) {
  const QString mailto_500 =
      QString("mailto:") + contato::EMAIL_DESTINO +
      "?subject=%5BQuelto%5D%20Sugest%C3%A3o&body=Mais%20filtros%2C%20por%20favor%0A%0A%28E-mail%20para%20resposta%3A%20a%40b.c%29";
  // The expected end state for each answer. Status 429 is the one failure that keeps the form open
  // and tries no mail; the other failures open the mailto address and close the form as accepted.
  struct Caso {
    const char* nome;
    Resp resposta;
    bool fecha;
    QStringList abertos;
    QString status;
    bool caixa_sucesso;
  } casos[] = {
      {"aceita", ServidorHttpLocal::json(R"({"ok": true})"), true, {}, QString(t("contato.enviando_status")), true},
      {"limite por hora", ServidorHttpLocal::json("{}", 429), false, {}, QString(t("contato.erro_limite_excedido")), false},
      {"erro do servidor", ServidorHttpLocal::json("x", 500), true, {mailto_500}, QString(t("contato.fallback_mailto_status")), false},
      {"recusada pelo site", ServidorHttpLocal::json(R"({"ok": false, "erro": "spam"})"), true, {mailto_500},
       QString(t("contato.fallback_mailto_status")), false},
      {"resposta aninhada fundo demais", ServidorHttpLocal::json("{\"ok\": true, \"x\": " + json_aninhado(200000) + "}"), true,
       {mailto_500}, QString(t("contato.fallback_mailto_status")), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    servidor->definir("/api/contato.php", c.resposta);
    // The list belongs to the fixture and would otherwise carry the previous row's address into
    // this row's comparison.
    abertos.clear();
    Respondedor respondedor;
    DialogoContato d;
    d.show();
    preencher(d, "sugestao", "  Mais filtros, por favor ", " a@b.c ");
    d.btn_enviar->click();
    // Both buttons are off as soon as click() returns, before the answer can be handled, so a
    // second click cannot send the message twice.
    EXPECT_FALSE(d.btn_enviar->isEnabled());
    EXPECT_FALSE(d.btn_cancelar->isEnabled());
    ASSERT_TRUE(esperar([&] { return !d.enviando(); }));
    EXPECT_EQ(d.isVisible(), !c.fecha);
    if (c.fecha) {
      EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_EQ(abertos, c.abertos);
    EXPECT_EQ(d.lbl_status->text(), c.status);
    EXPECT_EQ(respondedor.textos, c.caixa_sucesso ? QStringList{QString(t("contato.sucesso_texto"))} : QStringList{});
    if (!c.fecha) {
      EXPECT_TRUE(d.btn_enviar->isEnabled());
      EXPECT_TRUE(d.btn_cancelar->isEnabled());
      // The field keeps its outer blanks although the request carries the trimmed text: trimming
      // applies to what is sent, not to what the user typed.
      EXPECT_EQ(d.campo_mensagem->toPlainText(), "  Mais filtros, por favor ");
    }
    // Requests are not cleared between rows and pile up on the server, so the last one is this
    // row's.
    const auto reqs = servidor->requisicoes("/api/contato.php");
    ASSERT_FALSE(reqs.isEmpty());
    // Comparing raw bytes fixes the key order and the spacing as well as the values, and shows
    // that no "log" key goes out for this category.
    EXPECT_EQ(reqs.last().corpo,
              QByteArray(R"({"categoria": "sugestao", "mensagem": "Mais filtros, por favor", "email_contato": "a@b.c"})"));
  }
}

TEST_F(FormularioContato, sem_site_e_sem_programa_de_email_a_mensagem_fica_no_formulario) {
  mail_disponivel = false;
  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // at once instead of being answered with an HTTP status.
  modulo_web::definir_url_base_para_testes("http://127.0.0.1:1");
  DialogoContato d;
  d.show();
  preencher(d, "duvida", "Minha pergunta longa");
  d.btn_enviar->click();
  ASSERT_TRUE(esperar([&] { return !d.enviando(); }));
  EXPECT_EQ(abertos.size(), 1);  // the mail program was tried
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.campo_mensagem->toPlainText(), "Minha pergunta longa");
  // With both ways of sending gone, the status line has to show the address so that the user can
  // still write by other means.
  EXPECT_TRUE(d.lbl_status->text().contains(contato::EMAIL_DESTINO)) << d.lbl_status->text().toStdString();
  EXPECT_TRUE(d.btn_enviar->isEnabled());
}

TEST_F(FormularioContato, log_anexado_so_com_confirmacao) {
  // QFile::open does not create folders, so the log folder has to exist first.
  QDir().mkpath(modulo_configuracoes::LOGS_DIR());
  {
    // The inner block closes the file, and so flushes it, before a dialog reads it.
    QFile f(contato::CAMINHO_LOG());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("linha A\nlinha B\n");
  }
  servidor->definir("/api/contato.php", ServidorHttpLocal::json(R"({"ok": true})"));
  struct Caso {
    const char* nome;
    bool marcada;
    QString resposta;  // button clicked in the question; empty: no question expected
    bool com_log;
  } casos[] = {
      {"confirmado", true, QString(t("contato.confirmar_log_sim")), true},
      {"recusado", true, QString(t("contato.confirmar_log_nao")), false},
      {"caixa desmarcada", false, {}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Cleared per row so that the count of exactly one request below refers to this row alone.
    servidor->limpar_requisicoes();
    // The question is answered as asked; the success box afterwards with its only button.
    Respondedor respondedor(c.resposta);
    DialogoContato d;
    d.show();
    preencher(d, "problema", "Travou");
    d.checkbox_anexar_log->setChecked(c.marcada);
    d.btn_enviar->click();
    ASSERT_TRUE(esperar([&] { return !d.enviando() && !d.isVisible(); }));
    const bool perguntou = respondedor.textos.contains(QString(t("contato.confirmar_log_texto")));
    // An empty resposta doubles as the expectation that no question appears, which is the case
    // when the box is unchecked.
    EXPECT_EQ(perguntou, !c.resposta.isEmpty());
    const auto reqs = servidor->requisicoes("/api/contato.php");
    ASSERT_EQ(reqs.size(), 1);
    const auto corpo = ordered_json::parse(reqs[0].corpo.toStdString());
    // Refusing the question does not cancel the send: the request still goes out, just without the
    // "log" key.
    EXPECT_EQ(corpo.contains("log"), c.com_log);
    if (c.com_log) {
      EXPECT_EQ(corpo["log"], "linha A\nlinha B\n");
    }
  }
}

TEST_F(FormularioContato, fechado_durante_o_envio_o_desfecho_ainda_e_tratado) {
  Resp lento500 = ServidorHttpLocal::json("x", 500);
  // The delay keeps the answer back until after the form has been closed, which is the situation
  // under test.
  lento500.atraso_ms = 500;
  Resp lento429 = ServidorHttpLocal::json("{}", 429);
  lento429.atraso_ms = 500;
  struct Caso {
    const char* nome;
    Resp resposta;
    bool reaberto;
    int mails;
  } casos[] = {
      {"falha abre o e-mail", lento500, false, 1},
      {"limite reabre o formulário", lento429, true, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    servidor->definir("/api/contato.php", c.resposta);
    abertos.clear();
    QWidget janela;
    janela.show();
    // QPointer turns null when the dialog is deleted, so the test can go on asking about a form it
    // does not own.
    QPointer<DialogoContato> form;
    // abrir_dialogo_contato does not return while the form is open. The zero timer is queued
    // beforehand and fires inside that modal loop, where the form can be found as the active modal
    // window.
    QTimer::singleShot(0, [&] {
      form = qobject_cast<DialogoContato*>(QApplication::activeModalWidget());
      ASSERT_TRUE(form);
      preencher(*form, "elogio", "Gostei muito");
      form->btn_enviar->click();
      form->reject();  // Escape while sending
    });
    contato::abrir_dialogo_contato(&janela);
    ASSERT_TRUE(form);  // kept alive while the send runs
    EXPECT_FALSE(form->isVisible());
    // Either outcome ends the wait: the form may already be freed after the mail fallback, or
    // still exist, idle and shown again, after the 429.
    ASSERT_TRUE(esperar([&] { return !form || !form->enviando(); }));
    esperar([] { return false; }, 100);
    EXPECT_EQ(abertos.size(), c.mails);
    if (c.reaberto) {
      ASSERT_TRUE(form);
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(form->campo_mensagem->toPlainText(), "Gostei muito");
      // The reopened form has to be closed again, or the wait for its deletion below would time
      // out.
      form->reject();
    }
    ASSERT_TRUE(esperar([&] { return form.isNull(); }, 3000));  // freed once closed and idle
  }
}

TEST_F(FormularioContato, janela_destruida_com_o_formulario_aberto_nao_derruba_nada) {
  auto* janela = new QWidget;
  janela->show();
  QPointer<DialogoContato> form;
  QTimer::singleShot(0, [&] {
    form = qobject_cast<DialogoContato*>(QApplication::activeModalWidget());
    // Takes the form down from inside its own modal loop. The call that opened it must then return
    // without using the deleted dialog.
    delete janela;  // the main window goes (end of session) while the form is open
  });
  contato::abrir_dialogo_contato(janela);
  EXPECT_TRUE(form.isNull());
  // Runs the event loop a little longer so that events left over from the deleted windows are
  // delivered within this test.
  esperar([] { return false; }, 50);
}

TEST_F(FormularioContato, janela_destruida_durante_o_envio_descarta_e_conta_o_desfecho) {
  Resp lento = ServidorHttpLocal::json("x", 500);
  lento.atraso_ms = 500;
  servidor->definir("/api/contato.php", lento);
  abertos.clear();
  auto* janela = new QWidget;
  janela->show();
  QPointer<DialogoContato> form;
  QTimer::singleShot(0, [&] {
    form = qobject_cast<DialogoContato*>(QApplication::activeModalWidget());
    ASSERT_TRUE(form);
    preencher(*form, "elogio", "Gostei muito");
    form->btn_enviar->click();
    form->reject();  // closed while sending: kept alive for the outcome
  });
  // The counter may already hold drops from earlier tests, so the check is for this value plus
  // one, not for 1.
  const int descartadas = modulo_web::respostas_sem_destinatario();
  contato::abrir_dialogo_contato(janela);
  ASSERT_TRUE(form);
  ASSERT_TRUE(form->enviando());
  delete janela;  // the session ends before the site answers: the form goes with its window
  EXPECT_TRUE(form.isNull());
  // The request must have reached the server; otherwise there would be no late answer whose
  // outcome could be dropped.
  ASSERT_TRUE(servidor->aguardar_requisicoes(1, 3000));
  // The late outcome finds no form: dropped and counted, no mail message opened for it.
  EXPECT_TRUE(esperar([&] { return modulo_web::respostas_sem_destinatario() == descartadas + 1; }));
  EXPECT_TRUE(abertos.isEmpty());
}
