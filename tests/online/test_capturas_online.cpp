// Pictures of the online dialogs for a look by eye. Not part of the normal run:
//   test_online_gui --gtest_also_run_disabled_tests --gtest_filter='Capturas*'
// writes PNG files into $QUELTO_CAPTURAS_DIR (default: the system temp folder).
#include "apoio_online.h"

#include "gui/contato.h"
#include "gui/doacao.h"
#include "gui/widget_popup_imagem.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

// Saves PNG pictures of the reminder, the image popup and the contact dialog, fed by canned
// answers of the local server. The one test is disabled by its name and makes six pictures per
// language, twelve in all. The language is set before the options are built, because t() resolves
// their texts at that moment, and each dialog lives in its own block so that it is gone before the
// next one opens. Popups go through esperar_popup before gravar grabs them, or the picture could
// be taken with content still loading.
QString pasta_capturas() {
  const QString p = qEnvironmentVariable("QUELTO_CAPTURAS_DIR", QDir::tempPath() + "/quelto_capturas_online");
  QDir().mkpath(p);
  return p;
}

// Shows the widget and handles the waiting events once, so that layout and resizing are done
// before grab renders it. Calling it again on a visible dialog takes a further picture. A failed
// save is recorded with EXPECT, so the remaining pictures are still made.
void gravar(QWidget& w, const QString& nome) {
  w.show();
  QApplication::processEvents();
  const QString caminho = pasta_capturas() + "/" + nome + ".png";
  EXPECT_TRUE(w.grab().save(caminho)) << caminho.toStdString();
  std::printf("%s  %dx%d\n", caminho.toUtf8().constData(), w.width(), w.height());
}

QByteArray figura() {
  QImage img(840, 360, QImage::Format_RGB32);
  img.fill(QColor("#0d8f7a"));
  QPainter p(&img);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(64);
  p.setFont(f);
  p.drawText(img.rect(), Qt::AlignCenter, "Quelto");
  // The painter has to let go of the image before it is encoded below.
  p.end();
  QByteArray dados;
  QBuffer buf(&dados);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPG");
  return dados;
}

// Handles events until the popup has nothing pending or 10 s have passed. Running out of time is
// not a failure here: the picture then shows the popup as it stands.
void esperar_popup(DialogoPopupImagem& d) {
  QElapsedTimer relogio;
  relogio.start();
  while (d.pendentes() > 0 && relogio.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Capturas : public OnlineTeste {};

}  // namespace

TEST_F(Capturas, DISABLED_gravar_png) {
  ServidorHttpLocal::Resposta img;
  img.corpo = figura();
  img.tipo = "image/jpeg";
  servidor->definir("/assets/apoie_popup.jpg", img);
  servidor->definir("/api/apoie_texto.json",
                    ServidorHttpLocal::json(R"({"titulo": "Ajude o Quelto a continuar", "titulo_en": "Help Quelto keep going",
                      "texto": "Cada doação paga o servidor e o tempo de desenvolvimento de novas funções.",
                      "texto_en": "Every donation pays for the server and for the time spent on new features."})"));
  for (const char* idioma : {"pt_BR", "en"}) {
    i18n::definir_idioma(idioma);
    const QString sufixo = QString("_") + idioma;
    {
      doacao::DialogoLembreteDoacao d;
      gravar(d, "lembrete" + sufixo);
    }
    {
      OpcoesPopupImagem op;
      op.url_imagem = doacao::URL_IMAGEM_APOIE();
      op.texto_botao_principal = t("apoie.botao_doar");
      op.texto_botao_secundario = t("apoie.botao_nao_doar");
      op.titulo_janela = t("popup_imagem.titulo_janela_apoie");
      op.url_texto = doacao::URL_TEXTO_APOIE();
      DialogoPopupImagem d(op);
      d.show();
      esperar_popup(d);
      gravar(d, "popup_com_imagem" + sufixo);
    }
    {
      OpcoesPopupImagem op;
      op.texto_botao_principal = t("apoie.mensagem_especial.botao_doar_padrao");
      op.texto_botao_secundario = t("apoie.mensagem_especial.botao_fechar");
      op.titulo_janela = t("popup_imagem.titulo_janela_aviso");
      op.titulo_texto = i18n::idioma_atual() == "en" ? "New version available" : "Nova versão disponível";
      op.texto = i18n::idioma_atual() == "en" ? "Quelto 2.1 brings faster duplicate search."
                                              : "O Quelto 2.1 traz uma busca de duplicadas mais rápida.";
      // With neither url_imagem nor url_texto set, title and text come straight from the options.
      DialogoPopupImagem d(op);
      d.show();
      esperar_popup(d);
      gravar(d, "popup_sem_imagem" + sufixo);
    }
    {
      contato::DialogoContato d;
      gravar(d, "contato" + sufixo);
      d.combo_categoria->setCurrentIndex(4);
      d.campo_mensagem->setPlainText(i18n::idioma_atual() == "en" ? "The import stops at 40%." : "A importação para em 40%.");
      gravar(d, "contato_problema" + sufixo);
      // The label is filled by hand, so the error text can be pictured without sending a message.
      d.lbl_status->setText(t("contato.erro_sem_envio").fmt({{"email", "contato@quelto.example"}}));
      QApplication::processEvents();
      gravar(d, "contato_problema_status" + sufixo);
    }
  }
}
