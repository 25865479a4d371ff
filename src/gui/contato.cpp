/*
 * Builds the contact form and carries one send at a time from click to outcome. A click on send
 * checks the text, copies the input into the pending fields and starts a worker, whose signal then
 * leads to the success box, the limit notice or the mail fallback. The form also governs its own
 * release: it is deleted once its opener has let go of it, it is hidden and no send runs. So each
 * outcome handler ends by trying that release or by bringing a hidden form back to the screen.
 * Each change of the status or the log rows recomputes the height.
 */
#include "gui/contato.h"

#include "core/modulo_web.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace theme_constants;

namespace contato {
namespace {

auto log() {
  static auto l = utils::logger("gui.contato");
  return l;
}

constexpr const char* COR_ERRO = "#c0392b";
constexpr int LARGURA = 440;
constexpr int ALTURA_MINIMA = 480;

QString rotulo_categoria(const QString& id) { return t("contato.categorias." + id.toStdString()); }

}  // namespace

void abrir_dialogo_contato(QWidget* parent) {
  QPointer<DialogoContato> d(new DialogoContato(parent));
  // The finished signal sent as exec ends frees nothing yet, because liberar_ is still false; the
  // next line makes the release possible.
  d->exec();
  if (d) d->liberar_quando_ocioso();  // gone already when its parent was destroyed meanwhile
}

DialogoContato::DialogoContato(QWidget* parent) : QDialog(parent) {
  setWindowTitle(t("contato.titulo"));
  // 440 wide and at least 480 high; the rows decide the rest (the log rows and a long status
  // line need more than 480, and a fixed height made the layout draw rows over each other).
  setFixedWidth(LARGURA);
  setStyleSheet(estilo_dialogo_base() + QStringLiteral("\nQDialog { background-color: %1; }").arg(COLOR_BG_MAIN));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(26, 22, 26, 20);
  layout->setSpacing(10);

  auto rotulo = [this](const QString& texto, const QString& css) {
    auto* l = new QLabel(texto, this);
    // Plain text keeps Qt from guessing at markup, so a "<" in a translation is shown as it
    // stands.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(css + estilo_tooltip_widget());
    return l;
  };

  auto* titulo = rotulo(t("contato.titulo"), QStringLiteral("color: %1; font-size: %2; font-weight: bold; font-family: 'Segoe UI';")
                                                 .arg(COLOR_NAV_DARK, FONT_SIZE_TITULO));
  titulo->setAlignment(Qt::AlignCenter);
  layout->addWidget(titulo);
  auto* subtitulo = rotulo(t("contato.subtitulo"),
                           QStringLiteral("color: %1; font-size: 9pt; font-family: 'Segoe UI';").arg(COLOR_TEXT_MUTED));
  subtitulo->setWordWrap(true);
  subtitulo->setAlignment(Qt::AlignCenter);
  layout->addWidget(subtitulo);

  layout->addWidget(rotulo(t("contato.categoria_label"), QStringLiteral("color: %1;").arg(COLOR_TEXT_MAIN)));
  combo_categoria = new QComboBox(this);
  combo_categoria->setStyleSheet(estilo_combo_base());
  // Each entry shows the translated label and carries its id as data. The handlers compare the id,
  // so the choice works the same in every language.
  for (const char* id : CATEGORIAS) combo_categoria->addItem(rotulo_categoria(id), QString::fromLatin1(id));
  combo_categoria->setCurrentIndex(0);
  layout->addWidget(combo_categoria);

  layout->addWidget(rotulo(t("contato.mensagem_label"), QStringLiteral("color: %1;").arg(COLOR_TEXT_MAIN)));
  const QString campo_css = QStringLiteral("background-color: white; color: %1; border: 1px solid %2; padding: %3; font-size: 9pt;");
  campo_mensagem = new QPlainTextEdit(this);
  campo_mensagem->setPlaceholderText(t("contato.mensagem_placeholder"));
  campo_mensagem->setStyleSheet(campo_css.arg(COLOR_TEXT_MAIN, COLOR_BORDER_LIGHT, QStringLiteral("6px")) + estilo_tooltip_widget());
  campo_mensagem->setFixedHeight(110);
  layout->addWidget(campo_mensagem);

  campo_email = new QLineEdit(this);
  campo_email->setPlaceholderText(t("contato.email_placeholder"));
  campo_email->setStyleSheet(campo_css.arg(COLOR_TEXT_MAIN, COLOR_BORDER_LIGHT, QStringLiteral("6px 8px")) + estilo_tooltip_widget());
  layout->addWidget(campo_email);

  checkbox_anexar_log = new QCheckBox(t("contato.anexar_log_checkbox"), this);
  checkbox_anexar_log->setStyleSheet(estilo_checkbox_azul());
  // Checked even while hidden: _ao_enviar reads the box for "problema" only, so it has no effect
  // on other categories.
  checkbox_anexar_log->setChecked(true);
  checkbox_anexar_log->hide();
  layout->addWidget(checkbox_anexar_log);
  lbl_aviso_log = rotulo(t("contato.anexar_log_aviso"), QStringLiteral("color: %1; font-size: 8pt;").arg(COLOR_TEXT_MUTED));
  lbl_aviso_log->setWordWrap(true);
  lbl_aviso_log->hide();
  layout->addWidget(lbl_aviso_log);

  lbl_status = new QLabel(this);
  lbl_status->setTextFormat(Qt::PlainText);
  lbl_status->setWordWrap(true);
  lbl_status->setAlignment(Qt::AlignCenter);
  lbl_status->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the fallback address can be copied
  // This also adjusts the height, so both lbl_status and the layout must exist by now.
  _mostrar_status(QString(), false);
  layout->addWidget(lbl_status);
  layout->addStretch();

  auto* botoes = new QHBoxLayout();
  botoes->setSpacing(10);
  btn_cancelar = new QPushButton(t("contato.cancelar_botao"), this);
  btn_cancelar->setStyleSheet(estilo_botao_secundario());
  btn_cancelar->setFixedHeight(38);
  // Push buttons in a QDialog are auto-default, and Enter in the e-mail field would press one.
  // With it off for both, Enter there neither cancels nor sends.
  btn_cancelar->setAutoDefault(false);
  btn_enviar = new QPushButton(t("contato.enviar_botao"), this);
  btn_enviar->setStyleSheet(estilo_botao_azul());
  btn_enviar->setFixedHeight(38);
  btn_enviar->setAutoDefault(false);
  botoes->addWidget(btn_cancelar);
  botoes->addWidget(btn_enviar);
  layout->addLayout(botoes);

  connect(btn_cancelar, &QPushButton::clicked, this, &QDialog::reject);
  connect(btn_enviar, &QPushButton::clicked, this, [this] { guarda::executar([this] { _ao_enviar(); }); });
  // Connected after the combo is filled, so adding the entries runs no handler. The log rows start
  // hidden to suit a first category other than "problema".
  connect(combo_categoria, &QComboBox::currentIndexChanged, this,
          [this] { guarda::executar([this] { _ao_categoria_mudou(); }); });
  // Needed for a form shown again by _reabrir_se_fechado: no exec waits for it any more, so its
  // closing has to set off the release.
  connect(this, &QDialog::finished, this, [this] { _liberar_se_ocioso(); });
  _ajustar_altura();
}

// Fixes the height to what the rows need at the fixed width, but not below the minimum: rows
// needing 455 give 480, rows needing 530 give 530. Wrapped labels make the height depend on the
// width, hence heightForWidth where the layout supports it.
void DialogoContato::_ajustar_altura() {
  // Brings the layout up to date first, or the hints could still describe the rows before the last
  // change.
  layout()->activate();
  const int conteudo = hasHeightForWidth() ? heightForWidth(LARGURA) : sizeHint().height();
  const int altura = std::max(ALTURA_MINIMA, conteudo);
  if (minimumHeight() != altura || maximumHeight() != altura) setFixedHeight(altura);
}

bool DialogoContato::event(QEvent* evento) {
  const bool tratado = QDialog::event(evento);
  // A row that changed its size (a text set on a label) asks for a new layout: the height follows.
  if (evento->type() == QEvent::LayoutRequest) guarda::executar([this] { _ajustar_altura(); });
  return tratado;
}

// A form with a send under way gets here when something else destroys it, such as its parent;
// _liberar_se_ocioso holds back while a send runs.
DialogoContato::~DialogoContato() {
  if (_worker && _worker->enviando()) {
    _worker->parar();
    _worker->soltar();
  }
}

bool DialogoContato::enviando() const { return _worker && _worker->enviando(); }

void DialogoContato::liberar_quando_ocioso() {
  liberar_ = true;
  _liberar_se_ocioso();
}

// Can be called at any time and more than once. It uses deleteLater because the callers are often
// the form's own signal handlers, which still run on this object.
void DialogoContato::_liberar_se_ocioso() {
  if (liberar_ && !isVisible() && !enviando()) deleteLater();
}

void DialogoContato::_mostrar_status(const QString& texto, bool erro) {
  lbl_status->setText(texto);
  lbl_status->setStyleSheet(QStringLiteral("color: %1; font-size: 8pt;").arg(erro ? QString::fromLatin1(COR_ERRO) : COLOR_TEXT_MUTED) +
                            estilo_tooltip_widget());
  _ajustar_altura();
}

// Changes visibility only: an unticked box stays unticked when the user switches to another
// category and back.
void DialogoContato::_ao_categoria_mudou() {
  const bool problema = combo_categoria->currentData().toString() == QLatin1String("problema");
  checkbox_anexar_log->setVisible(problema);
  lbl_aviso_log->setVisible(problema);
  _ajustar_altura();
}

// Asks for consent before the log is read. Just a click on the yes button returns true; closing
// the box counts as no, and Enter falls on the no button by default.
bool DialogoContato::_perguntar_anexar_log() {
  QMessageBox caixa(this);
  caixa.setWindowTitle(t("contato.confirmar_log_titulo"));
  caixa.setText(t("contato.confirmar_log_texto"));
  caixa.setTextFormat(Qt::PlainText);
  caixa.setIcon(QMessageBox::Question);
  caixa.setStyleSheet(estilo_dialogo_base());
  QPushButton* sim = caixa.addButton(t("contato.confirmar_log_sim"), QMessageBox::YesRole);
  QPushButton* nao = caixa.addButton(t("contato.confirmar_log_nao"), QMessageBox::NoRole);
  sim->setStyleSheet(estilo_botao_dialogo_positivo());
  nao->setStyleSheet(estilo_botao_dialogo_negativo());
  caixa.setDefaultButton(nao);
  caixa.exec();
  return caixa.clickedButton() == sim;
}

void DialogoContato::_ao_enviar() {
  if (enviando()) return;
  const QString mensagem = campo_mensagem->toPlainText().trimmed();
  if (mensagem.isEmpty()) {
    _mostrar_status(t("contato.erro_mensagem_vazia"), true);
    return;
  }
  // The text fields stay editable during a send, so these copies keep what was really submitted;
  // _ao_falha builds the mail from them.
  _categoria_pendente = combo_categoria->currentData().toString();
  _mensagem_pendente = mensagem;
  _email_pendente = campo_email->text().trimmed();

  QString log_texto;
  // The order matters: the question appears only if the category and the ticked box call for it. A
  // no leaves log_texto empty, and the message is still sent.
  if (_categoria_pendente == QLatin1String("problema") && checkbox_anexar_log->isChecked() && _perguntar_anexar_log())
    log_texto = _ler_cauda_log();

  // The window can still be closed from its title bar, so the outcome handlers must cope with a
  // hidden form. The limit and failure handlers enable both buttons again.
  btn_cancelar->setEnabled(false);
  btn_enviar->setEnabled(false);
  _mostrar_status(t("contato.enviando_status"), false);
  // Left over from an earlier try; the check at the top has ruled out that it is still sending.
  if (_worker) _worker->deleteLater();
  _worker = novo_worker<WorkerEnvioContato>(_categoria_pendente, _mensagem_pendente, _email_pendente, log_texto, this);
  connect(_worker, &WorkerEnvioContato::sucesso, this, [this] { guarda::executar([this] { _ao_sucesso(); }); });
  connect(_worker, &WorkerEnvioContato::limite_excedido, this, [this] { guarda::executar([this] { _ao_limite_excedido(); }); });
  connect(_worker, &WorkerEnvioContato::falha, this,
          [this](const QString& erro) { guarda::executar([this, erro] { _ao_falha(erro); }); });
  // Started after the connections, so that even a quick outcome finds its handler.
  _worker->start();
}

void DialogoContato::_ao_sucesso() {
  // A form closed during the send is hidden, so the box is placed over the form's parent instead.
  QWidget* dono = isVisible() ? static_cast<QWidget*>(this) : parentWidget();
  QMessageBox caixa(dono);
  caixa.setWindowTitle(t("contato.titulo"));
  caixa.setText(t("contato.sucesso_texto"));
  caixa.setIcon(QMessageBox::Information);
  caixa.setStyleSheet(estilo_dialogo_base());
  caixa.exec();
  // Asked again because the user may have closed the form while the box was open.
  if (isVisible()) accept();
  // A form that was already hidden emits no finished signal here, so the release is tried
  // directly.
  _liberar_se_ocioso();
}

void DialogoContato::_ao_limite_excedido() {
  btn_cancelar->setEnabled(true);
  btn_enviar->setEnabled(true);
  _mostrar_status(t("contato.erro_limite_excedido"), true);
  _reabrir_se_fechado();
}

void DialogoContato::_ao_falha(const QString& erro) {
  const QString assunto = QStringLiteral("[Quelto] ") + rotulo_categoria(_categoria_pendente);
  const QString endereco = montar_mailto(assunto, corpo_mailto(_mensagem_pendente, _email_pendente));
  // fromEncoded takes the address as already percent-encoded, so montar_mailto has to escape
  // accents itself; toLatin1 cannot carry characters outside Latin-1.
  if (modulo_web::abrir_url_externa(QUrl::fromEncoded(endereco.toLatin1()))) {
    _mostrar_status(t("contato.fallback_mailto_status"), false);
    if (isVisible()) accept();
    _liberar_se_ocioso();
    return;
  }
  // Neither the site nor a mail program took it: keep the form and its text, name the address.
  log()->warn("[Contato] Nenhum programa de e-mail abriu a mensagem; o formulário continua aberto. Erro do servidor: " +
              erro.toStdString());
  btn_cancelar->setEnabled(true);
  btn_enviar->setEnabled(true);
  _mostrar_status(t("contato.erro_sem_envio").fmt({{"email", QString::fromLatin1(EMAIL_DESTINO)}}), true);
  _reabrir_se_fechado();
}

// Uses open, which returns at once, rather than exec, so the outcome handler isn't held up.
// liberar_ stays as it was, and the next close can free the form.
void DialogoContato::_reabrir_se_fechado() {
  if (!isVisible()) open();
}

}  // namespace contato
