/*
 * Puts the donation prompts on screen as modal dialogs and styles the support button. The reminder
 * refuses to close until one of its two buttons has been pressed, whereas the support popup and
 * the channel notice just fill an OpcoesPopupImagem for DialogoPopupImagem. All three run through
 * executar_modal(), which blocks until the window is closed and then frees it. The notice is first
 * looked up in the background, and its id is stored after its popup has returned.
 */
#include "gui/doacao.h"

#include "core/modulo_web.h"
#include "gui/theme_constants.h"
#include "gui/widget_popup_imagem.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace theme_constants;

namespace doacao {
namespace {

auto log() {
  static auto l = utils::logger("gui.doacao");
  return l;
}

// Runs a heap dialog modal and deletes it afterwards, unless its parent took it down meanwhile.
void executar_modal(QDialog* dialogo) {
  // dialogo must come from new. exec() runs an event loop in which the parent can be destroyed
  // along with its children; the QPointer is then null and the delete does nothing.
  QPointer<QDialog> vivo(dialogo);
  dialogo->exec();
  delete vivo.data();
}

QLabel* rotulo(const QString& texto, const QString& css, QWidget* parent) {
  auto* l = new QLabel(texto, parent);
  // Shows the text literally, so a "<" in a translation is not taken for markup.
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(css + estilo_tooltip_widget());
  return l;
}

// Called directly by the reminder and handed to the popups as their main button's callback, so
// these clicks are counted under one event name.
void contar_doacao_clicada() { _enviar_estatistica_async(QStringLiteral("doacao_clicada")); }

}  // namespace

// The hover colour is written out as numbers and not derived from COR_APOIE, so a change to that
// constant has to be repeated in the hover rule.
void atualizar_botao_apoie(QPushButton* botao) {
  try {
    if (!botao) {
      for (QWidget* janela : QApplication::topLevelWidgets()) {
        botao = janela->findChild<QPushButton*>(QString::fromLatin1(NOME_BOTAO_APOIE));
        if (botao) break;
      }
    }
    if (!botao) return;
    // Qt style sheets have no opacity for buttons: the hover shows the colour at 85 %.
    botao->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 4px; "
                                        "font-size: 11pt; font-family: 'Segoe UI'; font-weight: bold; "
                                        "padding: 6px 10px; border: none; }\n"
                                        "QPushButton:hover { background-color: rgba(13, 143, 122, 85%); }")
                             .arg(QString::fromLatin1(COR_APOIE)) +
                         estilo_tooltip_widget());
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao atualizar botão de apoio.\n") + e.what());
  }
}

// No option is checked at the start, so the user can send without choosing and _ao_enviar() has to
// cope with that. The buttons do not close the dialog directly; their handlers do, after noting
// the answer.
DialogoLembreteDoacao::DialogoLembreteDoacao(QWidget* parent) : QDialog(parent) {
  setWindowTitle(t("apoie.lembrete.titulo"));
  setFixedSize(460, 420);
  setStyleSheet(estilo_dialogo_base() + QStringLiteral("\nQDialog { background-color: %1; }").arg(COLOR_BG_MAIN));
  // A title bar without a close button: the reminder is closed only by answering it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 24, 30, 20);
  layout->setSpacing(12);

  auto* titulo = rotulo(t("apoie.lembrete.titulo_pergunta"),
                        QStringLiteral("color: %1; font-size: %2; font-weight: bold; font-family: 'Segoe UI';")
                            .arg(COLOR_NAV_DARK, FONT_SIZE_TITULO),
                        this);
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setWordWrap(true);
  layout->addWidget(titulo);

  auto* subtitulo = rotulo(t("apoie.lembrete.subtitulo"),
                           QStringLiteral("color: %1; font-size: 9pt; font-family: 'Segoe UI';").arg(COLOR_TEXT_MUTED), this);
  subtitulo->setWordWrap(true);
  subtitulo->setAlignment(Qt::AlignCenter);
  layout->addWidget(subtitulo);

  auto* linha = new QFrame(this);
  linha->setFrameShape(QFrame::NoFrame);
  linha->setFixedHeight(1);
  linha->setStyleSheet(QStringLiteral("background-color: %1;").arg(COLOR_BORDER_LIGHT));
  layout->addWidget(linha);

  auto* pergunta = rotulo(t("apoie.lembrete.pergunta"),
                          QStringLiteral("color: %1; font-size: 10pt; font-weight: bold; font-family: 'Segoe UI';").arg(COLOR_NAV_DARK),
                          this);
  pergunta->setWordWrap(true);
  layout->addWidget(pergunta);

  grupo_opcoes = new QButtonGroup(this);
  grupo_opcoes->setExclusive(true);
  // The number of answers follows the translation's list. The button ids are the positions in it,
  // but the answer is reported by its text.
  const QStringList opcoes = t("apoie.lembrete.opcoes").lista();
  for (int i = 0; i < opcoes.size(); ++i) {
    auto* radio = new QRadioButton(opcoes[i], this);
    radio->setStyleSheet(estilo_dialog_radio());
    grupo_opcoes->addButton(radio, i);
    layout->addWidget(radio);
  }
  layout->addStretch();

  auto* botoes = new QHBoxLayout();
  botoes->setSpacing(10);
  btn_enviar = new QPushButton(t("apoie.lembrete.botao_enviar"), this);
  btn_enviar->setStyleSheet(estilo_botao_secundario());
  btn_enviar->setFixedHeight(40);
  btn_doar = new QPushButton(t("apoie.lembrete.botao_doar"), this);
  btn_doar->setStyleSheet(estilo_botao_azul());
  btn_doar->setFixedHeight(40);
  botoes->addWidget(btn_enviar);
  botoes->addWidget(btn_doar);
  layout->addLayout(botoes);

  connect(btn_enviar, &QPushButton::clicked, this, [this] { guarda::executar([this] { _ao_enviar(); }); });
  connect(btn_doar, &QPushButton::clicked, this, [this] { guarda::executar([this] { _ao_doar(); }); });
}

// The statistic carries the option's text as displayed, or SEM_OPCAO when none was checked.
void DialogoLembreteDoacao::_ao_enviar() {
  QAbstractButton* escolhida = grupo_opcoes->checkedButton();
  const QString opcao = escolhida ? escolhida->text() : QString::fromUtf8(SEM_OPCAO);
  log()->info("[Doação] Usuário respondeu ao lembrete: " + opcao.toStdString());
  _enviar_estatistica_async(QStringLiteral("resposta_doacao"), opcao);
  // Has to be set before the dialog closes, since reject() and closeEvent() keep it open while
  // this is false.
  _respondida = true;
  registrar_resposta_lembrete();
  accept();
}

// The answer is registered before the address is opened. Should opening it throw, accept() is not
// reached, but the dialog can already be closed with Escape.
void DialogoLembreteDoacao::_ao_doar() {
  _respondida = true;
  registrar_resposta_lembrete();
  contar_doacao_clicada();
  modulo_web::abrir_url_externa(QUrl(url_doacao()));
  accept();
}

void DialogoLembreteDoacao::reject() {
  if (!_respondida) return;
  QDialog::reject();
}

// Removing the close button is not enough: the system can still ask for a close, as with Alt+F4.
// Such a request is ignored until there is an answer.
void DialogoLembreteDoacao::closeEvent(QCloseEvent* evento) {
  if (!_respondida) {
    evento->ignore();
    return;
  }
  QDialog::closeEvent(evento);
}

void mostrar_lembrete_se_necessario(QWidget* parent) {
  try {
    if (!deve_mostrar_lembrete()) return;
    executar_modal(new DialogoLembreteDoacao(parent));
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao exibir lembrete de doação.\n") + e.what());
  }
}

// Has no try block, unlike the reminder and the notice, so an exception passes to the caller.
void abrir_popup_apoie(QWidget* parent) {
  OpcoesPopupImagem op;
  op.url_imagem = URL_IMAGEM_APOIE();
  op.texto_botao_principal = t("apoie.botao_doar");
  op.url_botao_principal = url_doacao();
  op.texto_botao_secundario = t("apoie.botao_nao_doar");
  op.titulo_janela = t("popup_imagem.titulo_janela_apoie");
  op.ao_clicar_principal = contar_doacao_clicada;
  op.url_texto = URL_TEXTO_APOIE();
  executar_modal(new DialogoPopupImagem(op, parent));
}

void exibir_mensagem_especial(const MensagemEspecial& m, QWidget* parent) {
  try {
    OpcoesPopupImagem op;
    if (!m.imagem_url.isEmpty()) op.url_imagem = QStringList{m.imagem_url};
    op.texto_botao_principal = m.texto_botao;
    op.url_botao_principal = m.url_botao;
    op.texto_botao_secundario = t("apoie.mensagem_especial.botao_fechar");
    op.titulo_janela = t("popup_imagem.titulo_janela_aviso");
    op.ao_clicar_principal = contar_doacao_clicada;
    op.texto = m.texto;
    op.titulo_texto = m.titulo;
    op.titulo_tamanho = m.titulo_tamanho;
    op.titulo_negrito = m.titulo_negrito;
    op.titulo_italico = m.titulo_italico;
    op.titulo_sublinhado = m.titulo_sublinhado;
    op.texto_tamanho = m.texto_tamanho;
    executar_modal(new DialogoPopupImagem(op, parent));
    // Reached after the popup has closed normally. If building or running it throws, the id is not
    // stored and the notice does not count as seen.
    _registrar_mensagem_vista(m.id);
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao exibir mensagem especial.\n") + e.what());
  }
}

void mostrar_mensagem_especial_se_houver(QWidget* parent) {
  QPointer<QWidget> alvo(parent);
  // Without a parent the application object serves as the context for the delivery.
  QObject* contexto = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
  modulo_web::executar_e_entregar<std::optional<MensagemEspecial>>(
      contexto, "mensagem_especial", [] { return verificar_mensagem_especial(); },
      [alvo, sem_pai = parent == nullptr](std::optional<MensagemEspecial> m) {
        // alvo is null both when no parent was given and when it has been destroyed since. sem_pai
        // tells them apart: the first case shows the notice without a parent, the second drops it.
        if (!m || (!alvo && !sem_pai)) return;
        exibir_mensagem_especial(*m, alvo.data());
      });
}

}  // namespace doacao
