#include "gui/widget_popup_imagem.h"

#include "core/doacao.h"
#include "core/modulo_web.h"
#include "gui/imagem_reduzida.h"
#include "gui/theme_constants.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

using namespace theme_constants;

namespace widget_popup_imagem {
namespace {

auto log() {
  // Created on the first call rather than during static initialisation.
  static auto l = utils::logger("gui.widget_popup_imagem");
  return l;
}

// A site's size member: a number (cut to whole points, clamped) or nothing.
std::optional<int> tamanho_opcional(const ordered_json& dados, const char* chave) {
  // Only a JSON number counts: the string "12" gives nothing, just like a missing key, and the
  // caller then uses its own default.
  auto it = dados.find(chave);
  if (it == dados.end() || !it->is_number()) return std::nullopt;
  return doacao::limitar_tamanho_fonte(it->get<double>());
}

// Absent and null both mean the default given by the caller; any other value, whatever its type,
// is judged by valor_verdadeiro.
bool flag_opcional(const ordered_json& dados, const char* chave, bool padrao) {
  auto it = dados.find(chave);
  if (it == dados.end() || it->is_null()) return padrao;
  return doacao::valor_verdadeiro(*it);
}

// A bilingual text member; one of the wrong type counts as absent.
QString texto_opcional(const ordered_json& dados, const char* chave) {
  // The type test only stops members that exist and are neither string nor null. An absent key
  // goes on to texto_bilingue, which gets the whole object, and ends as an empty string if nothing
  // is found.
  auto it = dados.find(chave);
  if (it != dados.end() && !it->is_string() && !it->is_null()) return {};
  return i18n::texto_bilingue(dados, chave).value_or(QString()).trimmed();
}

}  // namespace

ResultadoImagem baixar_primeira_imagem(const QStringList& urls, const std::atomic<bool>* parar) {
  ResultadoImagem res;
  QStringList falhas;
  for (const QString& bruto : urls) {
    const QString url = bruto.trimmed();
    if (url.isEmpty()) continue;
    if (!falhas.isEmpty() && parar && parar->load()) break;
    const auto r = modulo_web::get(url, doacao::TIMEOUT_IMAGEM * 1000, modulo_web::LIMITE_IMAGEM_BYTES);
    if (r.ok) {
      res.ok = true;
      res.dados = r.corpo;
      return res;
    }
    falhas << url + ": " + r.erro;
  }
  res.motivo = falhas.isEmpty() ? QStringLiteral("nenhuma URL configurada") : falhas.join(QStringLiteral("; "));
  return res;
}

ordered_json baixar_texto_apoio(const QString& url) {
  const auto r = modulo_web::get(url, doacao::TIMEOUT_IMAGEM * 1000);
  // Starts with the transfer error, so the debug line has a reason both when the request fails and
  // when the body can't be read as JSON.
  QString erro = r.erro;
  std::optional<ordered_json> dados;
  if (r.ok) dados = modulo_web::ler_json(r, &erro);
  if (!dados) {
    log()->debug("[PopupImagem] Sem título/texto configurado ou falha ao buscar: " + erro.toStdString());
    return ordered_json::object();
  }
  // Valid JSON that is an array or a plain value also becomes an empty object, so
  // _ao_texto_concluido finds no members and leaves the labels as they are.
  return dados->is_object() ? *dados : ordered_json::object();
}

WorkerBaixarImagem::WorkerBaixarImagem(QStringList urls, QObject* parent) : WorkerBase(parent), urls_(std::move(urls)) {
  setObjectName(QStringLiteral("popup_imagem"));
  // A body that failed still answers, so the popup does not stay transparent waiting for it.
  connect(this, &WorkerBase::falhou, this, [this](const QString& erro) {
    ResultadoImagem r;
    r.motivo = erro;
    entregar(r);
  });
}

void WorkerBaixarImagem::executar() {
  ResultadoImagem r = baixar_primeira_imagem(urls_, flag_parar().get());
  QMetaObject::invokeMethod(this, [this, r = std::move(r)] { entregar(r); }, Qt::QueuedConnection);
}

void WorkerBaixarImagem::entregar(const ResultadoImagem& r) {
  if (parado()) {
    modulo_web::registrar_resposta_sem_destinatario(objectName().toStdString());
    return;
  }
  if (r.ok)
    emit concluido(r.dados);
  else
    emit falha(r.motivo.isEmpty() ? QStringLiteral("falha inesperada no download") : r.motivo);
}

WorkerBaixarTexto::WorkerBaixarTexto(QString url, QObject* parent) : WorkerBase(parent), url_(std::move(url)) {
  setObjectName(QStringLiteral("popup_texto"));
  connect(this, &WorkerBase::falhou, this, [this] { entregar(ordered_json::object()); });
}

void WorkerBaixarTexto::executar() {
  ordered_json d = baixar_texto_apoio(url_);
  QMetaObject::invokeMethod(this, [this, d = std::move(d)] { entregar(d); }, Qt::QueuedConnection);
}

void WorkerBaixarTexto::entregar(const ordered_json& dados) {
  if (parado()) {
    modulo_web::registrar_resposta_sem_destinatario(objectName().toStdString());
    return;
  }
  emit concluido(dados.is_object() ? dados : ordered_json::object());
}

}  // namespace widget_popup_imagem

using namespace widget_popup_imagem;

DialogoPopupImagem::DialogoPopupImagem(const OpcoesPopupImagem& opcoes, QWidget* parent)
    : QDialog(parent), opcoes_(opcoes) {
  setWindowTitle(opcoes_.titulo_janela);
  setWindowOpacity(0.0);
  setStyleSheet(estilo_dialogo_base() + QStringLiteral("\nQDialog { background-color: %1; }").arg(COLOR_BG_MAIN));
  setFixedWidth(doacao::LARGURA_IMAGEM + 40);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);

  label_imagem = new QLabel(t("popup_imagem.carregando"), this);
  label_imagem->setAlignment(Qt::AlignCenter);
  label_imagem->setFixedWidth(doacao::LARGURA_IMAGEM);
  label_imagem->setMinimumHeight(160);
  label_imagem->setWordWrap(true);
  label_imagem->setTextFormat(Qt::PlainText);
  label_imagem->setStyleSheet(QStringLiteral("QLabel { background-color: #e8ecf0; border-radius: 8px; color: %1; font-size: 9pt; }")
                                  .arg(COLOR_TEXT_MUTED) +
                              estilo_tooltip_widget());
  layout->addWidget(label_imagem);

  // Texts from the site are shown as plain text: markup in them stays visible, never runs.
  label_titulo = new QLabel(this);
  label_titulo->setWordWrap(true);
  label_titulo->setFixedWidth(doacao::LARGURA_IMAGEM);
  label_titulo->setTextFormat(Qt::PlainText);
  _estilizar_titulo(opcoes_.titulo_tamanho, opcoes_.titulo_negrito, opcoes_.titulo_italico, opcoes_.titulo_sublinhado);
  label_titulo->hide();
  if (!opcoes_.titulo_texto.trimmed().isEmpty()) {
    label_titulo->setText(opcoes_.titulo_texto.trimmed());
    label_titulo->show();
  }
  layout->addWidget(label_titulo);

  label_texto = new QLabel(this);
  label_texto->setWordWrap(true);
  label_texto->setFixedWidth(doacao::LARGURA_IMAGEM);
  label_texto->setTextFormat(Qt::PlainText);
  _estilizar_texto(opcoes_.texto_tamanho);
  label_texto->hide();
  layout->addWidget(label_texto);

  if (opcoes_.texto) {
    _definir_paragrafo(*opcoes_.texto);
  } else if (!opcoes_.url_texto.isEmpty()) {
    ++_pendentes;
    _worker_texto = novo_worker<WorkerBaixarTexto>(opcoes_.url_texto, this);
    connect(_worker_texto, &WorkerBaixarTexto::concluido, this, &DialogoPopupImagem::_ao_texto_concluido);
    _worker_texto->start();
  }

  auto* botoes = new QHBoxLayout();
  botoes->setSpacing(10);
  auto escapar = [](QString s) { return s.replace('&', QStringLiteral("&&")); };  // no mnemonic from outside text
  btn_secundario = new QPushButton(escapar(opcoes_.texto_botao_secundario), this);
  btn_secundario->setStyleSheet(estilo_botao_vermelho());
  btn_secundario->setFixedHeight(40);
  connect(btn_secundario, &QPushButton::clicked, this, &QDialog::reject);
  btn_principal = new QPushButton(escapar(opcoes_.texto_botao_principal), this);
  btn_principal->setStyleSheet(estilo_botao_azul());
  btn_principal->setFixedHeight(40);
  connect(btn_principal, &QPushButton::clicked, this, [this] { guarda::executar([this] { _ao_clicar_principal(); }); });
  botoes->addWidget(btn_secundario);
  botoes->addWidget(btn_principal);
  layout->addLayout(botoes);

  const QStringList urls = [&] {
    QStringList l;
    for (const QString& u : opcoes_.url_imagem)
      if (!u.trimmed().isEmpty()) l << u;
    return l;
  }();
  if (!urls.isEmpty()) {
    ++_pendentes;
    _worker_imagem = novo_worker<WorkerBaixarImagem>(urls, this);
    connect(_worker_imagem, &WorkerBaixarImagem::concluido, this, &DialogoPopupImagem::_ao_imagem_concluida);
    connect(_worker_imagem, &WorkerBaixarImagem::falha, this,
            [this](const QString& motivo) { _ao_imagem_falhou(motivo, true); });
    _worker_imagem->start();
  } else {
    _ao_imagem_falhou(QStringLiteral("sem imagem configurada"), false);
  }

  _ajustar_e_centralizar();
  _revelar_se_pronto();
}

DialogoPopupImagem::~DialogoPopupImagem() {
  // Let go even when finished: an answer already on its way to the popup is then seen arriving
  // after the stop, and counted.
  for (WorkerBase* w : {static_cast<WorkerBase*>(_worker_imagem), static_cast<WorkerBase*>(_worker_texto)}) {
    if (!w) continue;
    w->parar();
    w->soltar();
  }
}

// Each call replaces the label's whole style sheet, so every attribute has to be passed again. The
// closing brace is added last because the italic and underline rules must fall inside the QLabel
// block.
void DialogoPopupImagem::_estilizar_titulo(int tamanho, bool negrito, bool italico, bool sublinhado) {
  QString css = QStringLiteral("QLabel { color: %1; font-size: %2pt; background: transparent; font-weight: %3;")
                    .arg(COLOR_TEXT_MAIN)
                    .arg(doacao::limitar_tamanho_fonte(tamanho))
                    .arg(negrito ? QStringLiteral("bold") : QStringLiteral("normal"));
  if (italico) css += QStringLiteral(" font-style: italic;");
  if (sublinhado) css += QStringLiteral(" text-decoration: underline;");
  label_titulo->setStyleSheet(css + QStringLiteral(" }") + estilo_tooltip_widget());
}

void DialogoPopupImagem::_estilizar_texto(int tamanho) {
  label_texto->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2pt; background: transparent; }")
                                 .arg(COLOR_TEXT_MAIN)
                                 .arg(doacao::limitar_tamanho_fonte(tamanho)) +
                             estilo_tooltip_widget());
}

void DialogoPopupImagem::_definir_paragrafo(const QString& texto) {
  const QString limpo = texto.trimmed();
  // Blank text leaves the label as it was, hidden if no paragraph was ever set.
  if (limpo.isEmpty()) return;
  label_texto->setText(limpo);
  label_texto->show();
  _ajustar_e_centralizar();
}

void DialogoPopupImagem::_ao_imagem_concluida(const QByteArray& dados) {
  guarda::executar([&] {
    // The site's picture is outside input: its declared size is checked before decoding.
    QString motivo;
    QImage img = imagem_reduzida::ler_dados_com_limite(dados, &motivo);
    if (img.isNull()) {
      // The failure handler lowers the count and tries the reveal itself. Without the return this
      // one download would be counted down twice, and the popup could appear before the text
      // arrives.
      _ao_imagem_falhou(QStringLiteral("dados de imagem inválidos") + (motivo.isEmpty() ? QString() : ": " + motivo),
                        true);
      return;
    }
    // Kept no wider than shown; the height is fitted to the screen in _encaixar_imagem.
    imagem_ = img.width() > doacao::LARGURA_IMAGEM ? img.scaledToWidth(doacao::LARGURA_IMAGEM, Qt::SmoothTransformation)
                                                   : std::move(img);
    label_imagem->setText(QString());
    label_imagem->setMinimumHeight(0);
    label_imagem->setStyleSheet(QStringLiteral("QLabel { background: transparent; }") + estilo_tooltip_widget());
    _ajustar_e_centralizar();
    // Lowered after the refit, so the fade starts with the window at its new size.
    _pendentes = std::max(0, _pendentes - 1);
    _revelar_se_pronto();
  });
}

int DialogoPopupImagem::_altura_do_conteudo() {
  // Applies pending label changes first, so the height isn't measured from an outdated layout.
  if (layout()) layout()->activate();
  // Wrapped labels grow taller as they get narrower, so the height is asked for the current width;
  // sizeHint() serves only when that gives nothing above 0.
  const int h = hasHeightForWidth() ? heightForWidth(width()) : -1;
  return h > 0 ? h : sizeHint().height();
}

void DialogoPopupImagem::_encaixar_imagem() {
  if (imagem_.isNull()) return;
  const QScreen* tela = QGuiApplication::primaryScreen();
  // 420 px wide, unless the popup (title, text, buttons and the window frame) would then be
  // taller than the screen's available area: a very tall picture is shrunk to what is left.
  int livre = QWIDGETSIZE_MAX;
  if (tela) {
    // The picture's label is flattened so that the measurement covers everything but the picture;
    // the last line of this method gives it its height back.
    label_imagem->setFixedHeight(0);
    const int resto = _altura_do_conteudo();
    // The frame can be measured only while the window is shown; before that it counts as 0.
    const int moldura = isVisible() ? std::max(0, frameGeometry().height() - geometry().height()) : 0;
    // With 1040 px available, 300 for the rest and 30 for the frame, 710 remain. The floor of 1
    // keeps the value positive when the rest alone fills the screen.
    livre = std::max(1, tela->availableGeometry().height() - std::max(resto, 0) - moldura);
  }
  // A 420 x 630 picture with 500 px free becomes 333 x 500, while a 210 x 100 one is enlarged to
  // 420 x 200. A side that would round down to 0 is then raised to 1.
  QSize alvo = imagem_.size().scaled(doacao::LARGURA_IMAGEM, livre, Qt::KeepAspectRatio);
  alvo = alvo.expandedTo(QSize(1, 1));
  const QPixmap pix = QPixmap::fromImage(imagem_.scaled(alvo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  label_imagem->setPixmap(pix);
  label_imagem->setFixedHeight(pix.height());
}

// havia_download says whether this failure belongs to a counted download. Without a picture the
// label stays as an empty box at least 60 px high.
void DialogoPopupImagem::_ao_imagem_falhou(const QString& motivo, bool havia_download) {
  log()->warn("[PopupImagem] Falha ao baixar imagem: " + motivo.toStdString());
  label_imagem->setMinimumHeight(60);
  label_imagem->setText(QString());
  _ajustar_e_centralizar();
  if (havia_download) _pendentes = std::max(0, _pendentes - 1);
  _revelar_se_pronto();
}

void DialogoPopupImagem::_ao_texto_concluido(const ordered_json& dados) {
  guarda::executar([&] {
    const QString titulo = texto_opcional(dados, "titulo");
    if (!titulo.isEmpty()) {
      // A title from the site brings its own style: members it lacks fall back to 14 pt, bold, not
      // italic and not underlined, not to the values in opcoes_. Without a title, the one from the
      // options stays untouched.
      _estilizar_titulo(tamanho_opcional(dados, "titulo_tamanho").value_or(14), flag_opcional(dados, "titulo_negrito", true),
                        flag_opcional(dados, "titulo_italico", false), flag_opcional(dados, "titulo_sublinhado", false));
      label_titulo->setText(titulo);
      label_titulo->show();
    }
    // A size of 0 (or a wrong type) keeps the paragraph's size.
    auto it = dados.find("texto_tamanho");
    if (it != dados.end() && it->is_number() && it->get<double>() != 0.0)
      _estilizar_texto(*tamanho_opcional(dados, "texto_tamanho"));
    _definir_paragrafo(texto_opcional(dados, "texto"));
    _ajustar_e_centralizar();  // a title alone changes the height too
  });
  _pendentes = std::max(0, _pendentes - 1);
  _revelar_se_pronto();
}

// Runs the callback, then opens the address, then closes with accept(). A std::exception from the
// callback is only logged and a refused address only warned about, so neither keeps the popup
// open.
void DialogoPopupImagem::_ao_clicar_principal() {
  if (opcoes_.ao_clicar_principal) {
    try {
      opcoes_.ao_clicar_principal();
    } catch (const std::exception& e) {
      log()->warn(std::string("[PopupImagem] Falha na ação do botão principal: ") + e.what());
    }
  }
  const QString url = opcoes_.url_botao_principal.trimmed();
  if (!url.isEmpty()) {
    if (modulo_web::endereco_web_permitido(url))
      modulo_web::abrir_url_externa(QUrl(url));
    else
      log()->warn("[PopupImagem] Endereço do botão recusado (só http e https): " + url.toStdString());
  }
  accept();
}

void DialogoPopupImagem::_ajustar_e_centralizar() {
  // The picture comes first because it decides the height, and the position below needs the final
  // size.
  _encaixar_imagem();
  // Not adjustSize(): for a window with wrapped text it may stop short of the content's height.
  resize(width(), _altura_do_conteudo());
  const QScreen* tela = QGuiApplication::primaryScreen();
  if (!tela) return;
  const QRect area = tela->availableGeometry();
  int x = area.left() + (area.width() - width()) / 2;
  int y = area.top() + (area.height() - height()) / 2;
  // Kept inside the area with its frame, when it fits.
  const QSize moldura = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
  // right() is the last pixel inside the area, hence the + 1. std::max is applied last, so a
  // window that is too tall keeps its top edge visible: with 1040 px available, a height of 1030
  // and a frame of 30, y goes from 5 to -20 and then to 0.
  x = std::max(area.left(), std::min(x, area.right() + 1 - width() - moldura.width()));
  y = std::max(area.top(), std::min(y, area.bottom() + 1 - height() - moldura.height()));
  move(x, y);
}

void DialogoPopupImagem::_revelar_se_pronto() {
  // With both downloads running the count goes 2, 1, 0 and only the second result passes this
  // test. revelado_ keeps later calls from restarting the fade.
  if (_pendentes > 0 || revelado_) return;
  revelado_ = true;
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setDuration(doacao::DURACAO_FADE_MS);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  fade_->start();
}
