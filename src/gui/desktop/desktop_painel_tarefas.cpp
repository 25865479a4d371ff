// The task panel: task choice, start and its dispatch, one run at a time, the options kept in the
// settings, the shared result dialog, the reject-folder line and the undo.
#include "gui/desktop/desktop_base.h"
#include "gui/desktop/dialogos_tarefa.h"

#include "core/modulo_configuracoes.h"
#include "core/modulo_revert.h"
#include "gui/desktop/desktop_workers.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/json_util.h"
#include "utils/utils.h"
#include "utils/utils_refugo.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace theme_constants;
using json_util::utf8;

namespace {

// The logger is fetched on first use and kept in a function-local static, so nothing depends on
// the order in which globals are initialised.
auto log() {
  static auto l = utils::logger("gui.desktop");
  return l;
}

// The path with a break opportunity (a zero-width space) after each separator, for a label that
// wraps: a path has no spaces of its own.
QString texto_caminho_quebravel(QString caminho) {
  // The result is display text: it holds invisible characters, so it must not be passed back to
  // file functions. For "D:/fotos/2024" a line may break after "D:/" and after "fotos/".
  caminho.replace(u'/', QStringLiteral("/\u200B"));
  return caminho;
}

// CSS margin (top right bottom left) from a (left, top, right, bottom) tuple.
QString margem_css(const QMargins& m) {
  // QMargins holds left, top, right, bottom while CSS wants top, right, bottom, left, so the order
  // changes here: QMargins(1, 2, 3, 4) gives "margin: 2px 3px 4px 1px;".
  return QStringLiteral("margin: %1px %2px %3px %4px;").arg(m.top()).arg(m.right()).arg(m.bottom()).arg(m.left());
}

// The reject-folder line: a label that runs its action on a mouse press.
class RotuloClicavel : public QLabel {
 public:
  using QLabel::QLabel;
  // May stay empty; a press then does nothing beyond the QLabel handling.
  std::function<void()> ao_clicar;

 protected:
  void mousePressEvent(QMouseEvent* evento) override {
    QLabel::mousePressEvent(evento);
    // The button isn't checked, so a right or middle press runs the action too.
    if (ao_clicar) guarda::executar(ao_clicar);
  }
};

// The undo's busy window: the user can't close it; it closes when the worker has ended.
class JanelaOcupada : public QDialog {
 public:
  using QDialog::QDialog;
  // Stays false while the undo runs. The handler of the worker's finished signal sets it just
  // before it calls accept(), and the three overrides below read it.
  bool pode_fechar = false;
  // Covers requests to cancel the dialog; accept() doesn't pass through here, so the worker's end
  // can still close the window.
  void reject() override {
    if (pode_fechar) QDialog::reject();
  }

 protected:
  // Covers a close request from the window system, such as Alt+F4. An ignored event leaves the
  // window open.
  void closeEvent(QCloseEvent* evento) override {
    if (pode_fechar)
      QDialog::closeEvent(evento);
    else
      evento->ignore();
  }
  void keyPressEvent(QKeyEvent* evento) override {
    // Escape is dropped before QDialog can turn it into a reject; other keys keep their normal
    // handling.
    if (evento->key() == Qt::Key_Escape && !pode_fechar) return;
    QDialog::keyPressEvent(evento);
  }
};

// Reads an option from the settings leniently: a boolean counts as itself and a number as true
// when it isn't 0. Anything else, including null and text, is false, so 1 gives true but "true" in
// quotes gives false.
bool verdadeiro(const ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  return false;
}

// The entries are lower case and start with the dot, the form extensao() returns; a new entry in
// another form would never match.
const QSet<QString>& ext_aviso_video() {
  static const QSet<QString> s = {
      QStringLiteral(".ts"),  QStringLiteral(".3gp"), QStringLiteral(".avi"),  QStringLiteral(".flv"),
      QStringLiteral(".m4v"), QStringLiteral(".mkv"), QStringLiteral(".mov"),  QStringLiteral(".mp4"),
      QStringLiteral(".mpg"), QStringLiteral(".mts"), QStringLiteral(".vob"),  QStringLiteral(".wmv"),
      QStringLiteral(".divx"), QStringLiteral(".m2ts"), QStringLiteral(".mpeg"), QStringLiteral(".webm")};
  return s;
}

// The lower-case extension of the path's last part (no QFileInfo: this runs for every selected
// row on each selection change).
QString extensao(const QString& caminho) {
  // Both separators are searched, so paths written with either slash work.
  const qsizetype barra = std::max(caminho.lastIndexOf(QLatin1Char('/')), caminho.lastIndexOf(QLatin1Char('\\')));
  const qsizetype ponto = caminho.lastIndexOf(QLatin1Char('.'));
  // A dot that belongs to a folder name doesn't count: in "C:/a.b/foto" the last dot is at 4 and
  // the last slash at 6, so the result is empty. "x/foto.JPG" gives ".jpg". With neither a dot nor
  // a slash both positions are -1, which is empty as well.
  return ponto <= barra ? QString() : caminho.mid(ponto).toLower();
}

}  // namespace

// ---- the card ----

QFrame* DesktopBase::criar_passo2_tarefas() {
  // The order inside the lambda matters: the option builders come first because the button group
  // and the spacing read the radio pointers they set, and checar_estado_executar() comes last
  // because it needs both buttons. A radio pointer may be null when its block isn't built, hence
  // the null checks throughout.
  return criar_card([this](QVBoxLayout* layout) {
    layout->setSpacing(0);
    auto* titulo_tarefas = new QLabel(t("tarefas.titulo"));
    // The margin is appended as a second QLabel rule after the base style, so it adds to that
    // style instead of replacing it.
    titulo_tarefas->setStyleSheet(estilo_titulo_card() + QStringLiteral("QLabel { ") + margem_css(TAREFAS_TITULO) +
                                  QStringLiteral(" }"));
    layout->addWidget(titulo_tarefas);
    auto* legenda = new QLabel(t("tarefas.legenda"));
    legenda->setStyleSheet(estilo_label_texto_muted() + QStringLiteral("QLabel { ") + margem_css(TAREFAS_LEGENDA) +
                           QStringLiteral(" }"));
    layout->addWidget(legenda);

    const QString estilo_radios = estilo_radio() + QStringLiteral("QRadioButton { ") + margem_css(TAREFAS_RADIO) +
                                  QStringLiteral(" }") + estilo_tooltip_widget();
    _construir_opcoes_converter(layout, estilo_radios);
    _construir_opcoes_duplicadas(layout, estilo_radios);
    // The (negative) gap belongs between the duplicates and rename blocks; with neither built it
    // would pull the divider over the caption.
    if (radio_tarefa_duplicadas) layout->addSpacing(TAREFAS_DUPLICADAS.top());
    _construir_opcoes_renomear(layout, estilo_radios);

    // Puts the three radios under one exclusive choice even though separate builders created them.
    grupo_radio_tarefas = new QButtonGroup(this);
    grupo_radio_tarefas->setExclusive(true);
    for (QRadioButton* r : {radio_tarefa_converter, radio_tarefa_duplicadas, radio_tarefa_renomear})
      if (r) grupo_radio_tarefas->addButton(r);
    // Moving the choice from one radio to another emits this signal twice, once for the radio that
    // turns off and once for the one that turns on. The handler tells them apart by marcado.
    connect(grupo_radio_tarefas, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton* b, bool marcado) { guarda::executar([&] { _ao_escolher_tarefa(b, marcado); }); });

    auto* divisoria = new QFrame;
    divisoria->setFrameShape(QFrame::HLine);
    divisoria->setFrameShadow(QFrame::Sunken);
    divisoria->setMaximumHeight(1);
    // The divider takes its left, top and right margins from the rename block, to line up with it,
    // and just the bottom one from its own constant.
    const QMargins m(TAREFAS_RENOMEAR.left(), TAREFAS_RENOMEAR.top(), TAREFAS_RENOMEAR.right(),
                     TAREFAS_DIVISORIA.bottom());
    divisoria->setStyleSheet(QStringLiteral("QFrame { border: 1px solid %1; background: %1; %2 }")
                                 .arg(COLOR_BORDER_MEDIUM, margem_css(m)));
    layout->addWidget(divisoria);

    auto* rodape = new QWidget;
    rodape->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* v_rodape = new QVBoxLayout(rodape);
    v_rodape->setContentsMargins(0, 0, 0, 0);
    v_rodape->setSpacing(0);
    v_rodape->setAlignment(Qt::AlignCenter);
    auto* instrucao = new QLabel(t("area_trabalho.refugo_instrucao"));
    instrucao->setStyleSheet(estilo_label_instrucao_refugo() + QStringLiteral("QLabel { ") +
                             margem_css(TAREFAS_INSTRUCAO_REFUGO) + QStringLiteral(" }"));
    instrucao->setAlignment(Qt::AlignCenter);
    v_rodape->addWidget(instrucao);

    // ao_clicar belongs to RotuloClicavel, so it is set through this local pointer before the
    // label is stored in the member.
    auto* rotulo_refugo = new RotuloClicavel;
    rotulo_refugo->ao_clicar = [this] { _clicar_caminho_refugo(); };
    label_caminho_refugo = rotulo_refugo;
    label_caminho_refugo->setText(_texto_caminho_refugo());
    label_caminho_refugo->setStyleSheet(estilo_label_caminho_refugo() + QStringLiteral("QLabel { ") +
                                        margem_css(TAREFAS_CAMINHO_REFUGO) + QStringLiteral(" }"));
    // A long path wraps at its separators instead of widening the card past a 1280 px window.
    label_caminho_refugo->setWordWrap(true);
    label_caminho_refugo->setAlignment(Qt::AlignCenter);
    label_caminho_refugo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label_caminho_refugo->setCursor(Qt::PointingHandCursor);
    v_rodape->addWidget(label_caminho_refugo);

    auto* linha_acoes = new QHBoxLayout;
    linha_acoes->setContentsMargins(TAREFAS_BTN_SPACING);
    linha_acoes->setSpacing(TAREFAS_BTN_GAP);
    linha_acoes->setAlignment(Qt::AlignCenter);
    // No style is set here, unlike for btn_desfazer: checar_estado_executar() styles this button,
    // since its look changes with its enabled state.
    btn_iniciar = new QPushButton(t("area_trabalho.iniciar_botao"));
    btn_iniciar->setToolTip(t("treeview.iniciar"));
    connect(btn_iniciar, &QPushButton::clicked, this, [this] { guarda::executar([&] { executar_baixar(); }); });
    btn_desfazer = new QPushButton(t("area_trabalho.desfazer_botao"));
    btn_desfazer->setToolTip(t("treeview.desfazer"));
    btn_desfazer->setStyleSheet(estilo_botao_interromper(QStringLiteral("grande")) + estilo_tooltip_widget());
    connect(btn_desfazer, &QPushButton::clicked, this, [this] { guarda::executar([&] { _executar_desfazer(); }); });
    for (QPushButton* b : {btn_iniciar, btn_desfazer}) {
      b->setFixedSize(TAREFAS_BTN_LARGURA, TAREFAS_BTN_ALTURA);
      linha_acoes->addWidget(b);
    }
    v_rodape->addLayout(linha_acoes);
    layout->addWidget(rodape);
    layout->addStretch();
    // Gives the start button its first state and style, once both buttons exist.
    checar_estado_executar();
  });
}

// A failure to get the folder is treated like an empty one: the line shows the "no folder" text
// and the card is still built.
QString DesktopBase::_texto_caminho_refugo() const {
  QString pasta;
  try {
    pasta = utils_refugo::obter_pasta_refugo_global();
  } catch (...) {
  }
  // _clicar_caminho_refugo() writes the same prefix when it updates the label, so a change here
  // has to be made there too.
  const QString prefixo = QStringLiteral("\U0001F4C1  ");
  return prefixo + (pasta.isEmpty() ? QString(t("area_trabalho.refugo_sem_pasta")) : texto_caminho_quebravel(pasta));
}

// ---- choice and start state ----

void DesktopBase::_auto_sel_tarefa_por_subopcao(const QString& tarefa) {
  // Lets a sub-option select the task it belongs to. An unknown name, or a task whose block isn't
  // built, gives null and changes nothing. Checking the radio makes the group emit its signal, so
  // _ao_escolher_tarefa() does the rest.
  QRadioButton* r = tarefa == QLatin1String("converter")    ? radio_tarefa_converter
                    : tarefa == QLatin1String("duplicadas") ? radio_tarefa_duplicadas
                    : tarefa == QLatin1String("renomear")   ? radio_tarefa_renomear
                                                            : nullptr;
  if (r && !r->isChecked()) r->setChecked(true);
}

void DesktopBase::_ao_escolher_tarefa(QAbstractButton* radio, bool marcado) {
  // The state is read from the radios and not from the signal's arguments, so it comes out right
  // for both signals of a change and whichever radio sent them.
  tarefas_selecionadas.converter = radio_tarefa_converter && radio_tarefa_converter->isChecked();
  tarefas_selecionadas.duplicadas = radio_tarefa_duplicadas && radio_tarefa_duplicadas->isChecked();
  tarefas_selecionadas.renomear = radio_tarefa_renomear && radio_tarefa_renomear->isChecked();
  const char* ativa = tarefas_selecionadas.converter    ? "converter"
                      : tarefas_selecionadas.duplicadas ? "duplicadas"
                      : tarefas_selecionadas.renomear   ? "renomear"
                                                        : "nenhuma";
  log()->info(std::string("Tarefa selecionada: ") + ativa + " (converter=" +
              (tarefas_selecionadas.converter ? "true" : "false") +
              ", duplicadas=" + (tarefas_selecionadas.duplicadas ? "true" : "false") +
              ", renomear=" + (tarefas_selecionadas.renomear ? "true" : "false") + ")");
  // Options are cleaned up just for the radio that turned on; the signal of the one that turned
  // off would repeat the same work.
  if (marcado) {
    if (!tarefas_selecionadas.duplicadas) {
      // Lifting the group's exclusivity is the only way to leave both modes unchecked.
      const bool exclusivo = grupo_radio_modo && grupo_radio_modo->exclusive();
      if (grupo_radio_modo) grupo_radio_modo->setExclusive(false);
      for (QRadioButton* r : {radio_modo_automatico, radio_modo_similares})
        if (r) r->setChecked(false);
      // Puts back the setting found above, so the two modes exclude each other again the next time
      // one is picked.
      if (grupo_radio_modo) grupo_radio_modo->setExclusive(exclusivo);
    }
    // Leaving the rename task unticks its naming boxes, so they don't stay ticked under a task
    // that isn't selected.
    if (!tarefas_selecionadas.renomear) {
      for (QCheckBox* c : {checkbox_padrao_data, checkbox_geo})
        if (c) c->setChecked(false);
    }
    // Rename needs a source for the new name, so the date pattern is ticked when neither box is.
    // Coming from duplicates, both boxes are clear and the date gets ticked; if checkbox_geo is
    // already ticked, nothing is added.
    if (radio == radio_tarefa_renomear && checkbox_padrao_data && !checkbox_padrao_data->isChecked() &&
        !(checkbox_geo && checkbox_geo->isChecked()))
      checkbox_padrao_data->setChecked(true);
  }
  _atualizar_aviso_heic_duplicadas();
  _atualizar_aviso_video();
  checar_estado_executar();
}

// The one place that turns the choice and _ocupado into button states, so call it after changing
// either. It may run before the card exists, hence the null checks. The file selection isn't
// looked at here: executar_baixar() deals with an empty one.
void DesktopBase::checar_estado_executar() {
  if (btn_iniciar) {
    const bool escolhida =
        tarefas_selecionadas.converter || tarefas_selecionadas.duplicadas || tarefas_selecionadas.renomear;
    const bool ativo = escolhida && !_ocupado;
    btn_iniciar->setEnabled(ativo);
    btn_iniciar->setStyleSheet((ativo ? estilo_botao_azul(QStringLiteral("grande"))
                                      : estilo_botao_azul_disabled(QStringLiteral("grande"))) +
                               estilo_tooltip_widget());
  }
  // Undo stays available with no task chosen; whether there is anything to undo is found out on
  // the click, because that means reading the journal.
  if (btn_desfazer) btn_desfazer->setEnabled(!_ocupado);
  if (_tela_editar) _tela_editar->definir_tarefa_em_curso(_ocupado);
  _atualizar_estado_botao_remover();
}

// Flag and buttons change together, so the start button can't stay enabled while a task is
// running.
void DesktopBase::_definir_ocupado(bool ocupado) {
  _ocupado = ocupado;
  checar_estado_executar();
}

// Builds the callback a started task runs at its end to release the busy state. The QPointer
// becomes null if the window is destroyed first, and the callback then does nothing instead of
// touching a dead object.
std::function<void()> DesktopBase::_callback_ao_finalizar() {
  QPointer<DesktopBase> eu(this);
  return [eu] {
    if (!eu) return;
    eu->_ocupado = false;
    eu->checar_estado_executar();
  };
}

// Counts the selected files with a listed video extension and shows the same count in both labels:
// three .mp4 and two .jpg give 3. With none, the labels are emptied and hidden so they take no
// room.
void DesktopBase::_atualizar_aviso_video() {
  int n = 0;
  for (const QString& c : estado_lista->caminhos_selecionados())
    if (ext_aviso_video().contains(extensao(c))) ++n;
  for (QLabel* l : {label_aviso_video_converter, label_aviso_video_duplicadas}) {
    if (!l) continue;
    if (n > 0) {
      l->setText(t("tarefas.aviso_video").fmt({{"n", n}}));
      l->setStyleSheet(estilo_label_texto_muted());
      l->setVisible(true);
    } else {
      l->clear();
      l->setVisible(false);
    }
  }
}

// ---- start ----

namespace {
// The list's task input (as _obter_itens_da_lista), with its disk check per file made on a
// thread: a stat each for 100,000 selected files is a fifth of a second. A few are checked here.
QStringList entrada_tarefa_fora_da_tela(const EstadoLista& estado) {
  // Up to this many files the check runs directly on the calling thread; beyond it the work goes
  // to a thread.
  constexpr int POUCOS = 512;
  if (estado.n_selecionadas() <= POUCOS) return estado.entrada_tarefa();
  // The predicate that accepts everything replaces the disk check, so this pass reads just the
  // list's state. It runs here, before the thread starts, and the thread then works on plain
  // strings.
  const QStringList candidatos = estado.entrada_tarefa([](const QString&) { return true; });
  QStringList entrada;
  // The lambda fills entrada by reference and the function returns it right after, so this call
  // has to block until the work is done. The files keep their list order.
  esperar_fora_da_tela([&] {
    entrada.reserve(candidatos.size());
    for (const QString& c : candidatos)
      if (QFileInfo(c).isFile()) entrada.append(c);
  });
  return entrada;
}
}  // namespace

// Checks that no task is running, collects the files, then starts the one chosen task with its
// options. Problems found before the start leave _ocupado untouched, so those paths can simply
// return.
void DesktopBase::executar_baixar() {
  log()->info("Botão INICIAR pressionado");
  if (_ocupado) {
    log()->warn("Uma tarefa ainda está em execução; aguarde o fim dela");
    return;
  }
  const QStringList entrada = entrada_tarefa_fora_da_tela(*estado_lista);
  if (entrada.isEmpty()) {
    log()->warn("Nenhum item selecionado para processar");
    return;
  }
  // Common start protocol. The task returns true if it started, and from then on it must call the
  // callback at its end, or the buttons stay disabled. On false or an exception the busy state is
  // released here.
  auto iniciar = [this](const std::function<bool(std::function<void()>)>& tarefa) {
    // Set before the task is called: a task that ended during the call would already have run the
    // callback, and setting the flag afterwards would leave the window busy for good.
    _definir_ocupado(true);
    bool iniciou = false;
    try {
      iniciou = tarefa(_callback_ao_finalizar());
    } catch (...) {
      utils::log_falha(log(), "Erro ao iniciar tarefa: ", std::current_exception());
    }
    if (!iniciou) _definir_ocupado(false);
  };
  if (tarefas_selecionadas.converter) {
    // Capturing by reference is fine because iniciar calls this lambda before it returns; what
    // must outlive the call is for the task itself to keep.
    iniciar([&](std::function<void()> cb) { return _executar_conversao(entrada, false, std::move(cb)); });
    return;
  }
  if (tarefas_selecionadas.duplicadas) {
    // Used when the options hold no mode or one that isn't text.
    QString modo = QStringLiteral("identicas");
    if (opcoes_tarefas.contains("duplicadas") && opcoes_tarefas["duplicadas"].is_object()) {
      const auto& d = opcoes_tarefas["duplicadas"];
      if (d.contains("modo") && d["modo"].is_string()) modo = QString::fromStdString(d["modo"].get<std::string>());
    }
    // The reject folder is settled before the task starts. An exception and an empty folder both
    // end up as text in erro, which doubles as the failure flag below.
    QString refugo;
    QString erro;
    try {
      refugo = utils_refugo::obter_pasta_refugo_global();
      if (refugo.isEmpty()) erro = QStringLiteral("pasta de refugo indisponível");
    } catch (const std::exception& e) {
      erro = QString::fromUtf8(e.what());
    }
    if (!erro.isEmpty()) {
      log()->error("Erro ao obter pasta de refugo: " + utf8(erro));
      _mostrar_dialogo_resultado(QStringLiteral("Erro"), QStringLiteral("Erro ao obter pasta de refugo:\n\n") + erro,
                                 QStringLiteral("erro"));
      checar_estado_executar();
      return;
    }
    // HEIC and HEIF files are left out of this task alone. From a.HEIC, b.jpg and c.heif just
    // b.jpg goes on, and ignorados is 2. The selection in the list isn't changed.
    QStringList sem_heic;
    int ignorados = 0;
    for (const QString& c : entrada) {
      const QString e = extensao(c);
      if (e == QLatin1String(".heic") || e == QLatin1String(".heif"))
        ++ignorados;
      else
        sem_heic.append(c);
    }
    if (ignorados > 0)
      log()->info("[executar_baixar] " + std::to_string(ignorados) +
                  " arquivo(s) HEIC/HEIF ignorados na filtragem de duplicadas.");
    iniciar([&](std::function<void()> cb) {
      return _executar_duplicadas(sem_heic, refugo, QStringLiteral("refugo"), modo, std::move(cb));
    });
    return;
  }
  if (tarefas_selecionadas.renomear) {
    // The same defaults as in _carregar_configuracoes_tarefas(), for options that lack these keys.
    bool geo = false, data = true;
    if (opcoes_tarefas.contains("renomear") && opcoes_tarefas["renomear"].is_object()) {
      const auto& r = opcoes_tarefas["renomear"];
      if (r.contains("habilitar_geo")) geo = verdadeiro(r["habilitar_geo"]);
      if (r.contains("usar_padrao_data")) data = verdadeiro(r["usar_padrao_data"]);
    }
    // Trimmed, so a name made of spaces counts as no name in the check below.
    const QString nome = lineedit_nome_personalizado ? lineedit_nome_personalizado->text().trimmed() : QString();
    // At least one naming source is required: geo, date or a custom name. A custom name alone is
    // enough, even with both boxes off.
    if (!geo && !data && nome.isEmpty()) {
      _mostrar_dialogo_resultado(
          QStringLiteral("Aviso"),
          QStringLiteral("Nenhum opção de nome selecionada.\nPara renomear os arquivos, escolha uma das opções."),
          QStringLiteral("aviso"));
      checar_estado_executar();
      return;
    }
    iniciar([&](std::function<void()> cb) { return _executar_renomear(entrada, false, geo, data, nome, std::move(cb)); });
    return;
  }
  log()->warn("Nenhuma tarefa selecionada para executar");
}

// Starts the geo tag task outside the task radios, so it doesn't depend on the current choice. It
// shares _ocupado with the other tasks and therefore can't overlap them.
void DesktopBase::_aplicar_geo_tags_acao() {
  if (_ocupado) {
    log()->warn("Uma tarefa ainda está em execução; aguarde o fim dela");
    return;
  }
  const QStringList entrada = _obter_itens_da_lista();
  // This action tells the user about an empty selection in a dialog, while executar_baixar() just
  // logs it.
  if (entrada.isEmpty()) {
    _mostrar_dialogo_resultado(t("comum.aviso_titulo"), t("et.limpar_tags.nenhum_selecionado"),
                               QStringLiteral("aviso"));
    return;
  }
  // Follows the same protocol as iniciar in executar_baixar(): busy before the call, released here
  // if the task didn't start, otherwise by the callback.
  _definir_ocupado(true);
  bool iniciou = false;
  try {
    iniciou = _executar_geo_tags(entrada, _callback_ao_finalizar());
  } catch (...) {
    utils::log_falha(log(), "Erro ao iniciar tarefa: ", std::current_exception());
  }
  if (!iniciou) _definir_ocupado(false);
}

// ---- options ----

void DesktopBase::_carregar_configuracoes_tarefas() {
  // The object is rebuilt with defaults first and stored values are laid over it, so an early
  // return or a failed read still leaves usable options. Options changed in memory but not saved
  // are lost.
  opcoes_tarefas = ordered_json::object();
  // The JSON library turns a list of pairs that start with text into an object, so this is an
  // object with one key, not an array.
  opcoes_tarefas["global"] = {{"modo_simulacao", false}};
  opcoes_tarefas["converter"] = {{"acao_originais", "mover"}};
  opcoes_tarefas["duplicadas"] = {{"modo", "identicas"}};
  ordered_json renomear = ordered_json::object();
  renomear["habilitar_geo"] = false;
  renomear["modo_simulacao"] = false;
  renomear["usar_padrao_data"] = true;
  opcoes_tarefas["renomear"] = renomear;
  try {
    const ordered_json config = modulo_configuracoes::_carregar_config();
    if (!config.is_object() || !config.contains("opcoes_tarefas") || !config["opcoes_tarefas"].is_object()) return;
    const ordered_json& guardado = config["opcoes_tarefas"];
    // Stored values are taken over for duplicates alone. The converter, rename and global options
    // start from the defaults above on each load, whatever the settings hold.
    if (guardado.contains("duplicadas") && guardado["duplicadas"].is_object()) {
      const ordered_json& d = guardado["duplicadas"];
      if (d.contains("modo") && d["modo"].is_string()) opcoes_tarefas["duplicadas"]["modo"] = d["modo"];
      // These keys have no default: a missing or null one stays absent from opcoes_tarefas, so
      // readers have to check for it. The value's type isn't checked here either.
      for (const char* chave : {"sensibilidade_tempo", "sensibilidade_visual", "threshold_identicas"})
        if (d.contains(chave) && !d[chave].is_null()) opcoes_tarefas["duplicadas"][chave] = d[chave];
    }
  } catch (...) {
    utils::log_falha(log(), "Erro ao carregar configurações de tarefas: ", std::current_exception());
  }
}

// Replaces the whole opcoes_tarefas entry in the settings and leaves the other keys to the config
// passed in. A failure is logged without a dialog, and the options in memory stay in force.
void DesktopBase::_salvar_configuracoes_tarefas() {
  const ordered_json copia = opcoes_tarefas;
  try {
    // One locked load-change-save: a reject-folder save running at the same time keeps its key.
    if (!modulo_configuracoes::atualizar_config([&](ordered_json& config) { config["opcoes_tarefas"] = copia; }))
      log()->error("Erro ao salvar configurações de tarefas: a gravação falhou");
  } catch (...) {
    utils::log_falha(log(), "Erro ao salvar configurações de tarefas: ", std::current_exception());
  }
}

// ---- result dialog, journal, reject folder ----

void DesktopBase::_mostrar_dialogo_resultado(const QString& titulo_dialogo, const QString& mensagem,
                                             const QString& tipo) {
  // When this hook is set it takes the place of the window and nothing blocks. It is also the one
  // user of tipo: the dialog built below looks the same for each kind.
  if (costuras.resultado) {
    costuras.resultado(this, titulo_dialogo, mensagem, tipo);
    return;
  }
  QDialog* dialogo = _criar_dialogo_com_icone();
  // The dialog is deleted once it closes, so dialogo must not be used after exec().
  dialogo->setAttribute(Qt::WA_DeleteOnClose);
  dialogo->setWindowTitle(titulo_dialogo);
  dialogo->setModal(true);
  dialogo->setMinimumSize(520, 240);
  QFrame* moldura = dialogos_tarefa::moldura_dialogo(dialogo);
  // The cast isn't checked: it relies on moldura_dialogo() giving its frame a QVBoxLayout. The
  // undo window below relies on the same.
  auto* v = static_cast<QVBoxLayout*>(moldura->layout());
  auto* cabeca = new QLabel(titulo_dialogo);
  cabeca->setStyleSheet(estilo_dialog_titulo());
  cabeca->setAlignment(Qt::AlignCenter);
  v->addWidget(cabeca);
  // A read-only text box scrolls long messages, lets the user copy paths and shows the text
  // literally, without reading it as markup.
  auto* texto = new QPlainTextEdit;
  texto->setReadOnly(true);
  texto->setPlainText(mensagem);
  texto->setMinimumHeight(90);
  texto->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 2px; padding: 10px;"
                                      " font-size: 10pt; font-family: 'Segoe UI'; color: black; background: white; }")
                           .arg(COLOR_BORDER_LIGHT));
  v->addWidget(texto, 1);
  auto* ok = new QPushButton(t("area_trabalho.ok_botao"));
  ok->setStyleSheet(estilo_botao_azul());
  connect(ok, &QPushButton::clicked, dialogo, &QDialog::accept);
  v->addWidget(ok, 0, Qt::AlignCenter);
  dialogo->adjustSize();
  dialogos_tarefa::centrar_na_tela(dialogo);
  // Blocks until the dialog is closed, so callers go on only after the user has seen the message.
  dialogo->exec();
}

bool DesktopBase::_gravar_revert_json(const std::vector<ordered_json>& passos, QString* motivo) {
  // The explicit copy leaves the caller's steps intact.
  return modulo_revert::gravar_revert_json(std::vector<ordered_json>(passos), motivo);
}

void DesktopBase::_clicar_caminho_refugo() {
  try {
    QString atual;
    // A failure to read the current folder must not stop the user from choosing another, so the
    // picker just opens without a starting folder.
    try {
      atual = utils_refugo::obter_pasta_refugo_global();
    } catch (...) {
    }
    plataforma::inicializar_com();
    if (!costuras.escolher_pasta) return;
    const QString escolhida = costuras.escolher_pasta(this, t("tarefas.refugo.dialogo_titulo"), atual);
    // An empty result means no folder was chosen, and the current one stays.
    if (escolhida.isEmpty()) return;
    // The label changes only after the folder has been stored, so it doesn't show a folder that
    // wasn't saved.
    if (utils_refugo::definir_pasta_refugo_global(escolhida)) {
      log()->info("Pasta de refugo salva: " + utf8(escolhida));
      if (label_caminho_refugo)
        label_caminho_refugo->setText(QStringLiteral("\U0001F4C1  ") + texto_caminho_quebravel(escolhida));
    } else {
      _mostrar_dialogo_resultado(t("comum.erro_titulo"), t("tarefas.refugo.erro_salvar"), QStringLiteral("erro"));
    }
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao escolher pasta de refugo: ") + e.what());
    _mostrar_dialogo_resultado(t("comum.erro_titulo"),
                               t("tarefas.refugo.erro_generico").fmt({{"erro", QString::fromUtf8(e.what())}}),
                               QStringLiteral("erro"));
  }
}

// ---- undo ----

void DesktopBase::_executar_desfazer() {
  // The undo and the tasks exclude each other through the same flag.
  if (_ocupado) {
    log()->warn("Uma tarefa ainda está em execução; aguarde o fim dela");
    return;
  }
  auto mensagem = [this](const QString& titulo_caixa, const QString& texto) {
    if (costuras.mensagem) {
      costuras.mensagem(this, titulo_caixa, texto);
      return;
    }
    QMessageBox caixa(this);
    caixa.setWindowTitle(titulo_caixa);
    caixa.setText(texto);
    caixa.setStyleSheet(estilo_dialogo_base());
    caixa.exec();
  };
  // Read on a thread: the journal of a run over 100,000 files takes a sixth of a second to parse.
  std::vector<modulo_revert::PassoRevert> passos;
  esperar_fora_da_tela([&passos] { passos = modulo_revert::carregar_revert(); });
  if (passos.empty()) {
    mensagem(t("area_trabalho.desfazer.titulo"), t("area_trabalho.desfazer.nada_para_desfazer"));
    return;
  }
  // Nothing has been changed up to this point, so declining simply returns, without a message.
  bool sim = false;
  if (costuras.confirmar_desfazer) {
    sim = costuras.confirmar_desfazer(this);
  } else {
    QMessageBox caixa(this);
    caixa.setWindowTitle(t("area_trabalho.desfazer.confirmar_titulo"));
    caixa.setText(t("area_trabalho.desfazer.confirmar_texto"));
    caixa.setStyleSheet(estilo_dialogo_base());
    caixa.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter by reflex doesn't start an undo.
    caixa.setDefaultButton(QMessageBox::No);
    caixa.button(QMessageBox::Yes)->setText(t("area_trabalho.desfazer.sim"));
    caixa.button(QMessageBox::No)->setText(t("area_trabalho.desfazer.nao"));
    caixa.button(QMessageBox::Yes)->setStyleSheet(estilo_botao_azul());
    caixa.button(QMessageBox::No)->setStyleSheet(estilo_botao_vermelho());
    // Anything but an explicit Yes, such as closing the box, counts as No.
    sim = caixa.exec() == QMessageBox::Yes;
  }
  if (!sim) return;

  _definir_ocupado(true);
  JanelaOcupada janela(this);
  _aplicar_icone_padrao_janela(&janela);
  janela.setWindowTitle(t("area_trabalho.desfazer.titulo"));
  janela.setFixedSize(400, 200);
  janela.setModal(true);
  // Asks for a title bar without a close button; JanelaOcupada blocks the remaining ways to close
  // it.
  janela.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  QFrame* moldura = dialogos_tarefa::moldura_dialogo(&janela);
  auto* v = static_cast<QVBoxLayout*>(moldura->layout());
  auto* cabeca = new QLabel(t("area_trabalho.desfazer.progresso_titulo"));
  cabeca->setStyleSheet(estilo_dialog_titulo());
  cabeca->setAlignment(Qt::AlignCenter);
  v->addWidget(cabeca);
  auto* barra = new QProgressBar;
  // An empty range makes the bar run as a busy indicator, since no progress is reported.
  barra->setRange(0, 0);
  barra->setFixedWidth(340);
  barra->setStyleSheet(estilo_progressbar());
  v->addWidget(barra, 0, Qt::AlignCenter);
  auto* estado = new QLabel(t("area_trabalho.desfazer.progresso_status"));
  estado->setStyleSheet(estilo_dialog_label_info());
  estado->setAlignment(Qt::AlignCenter);
  v->addWidget(estado);
  dialogos_tarefa::centrar_na_tela(&janela);

  // The reader the worker uses for file metadata. The default one holds the translated text by
  // value, so the lookup happens once here and the worker needs nothing from this window for it.
  WorkerDesfazer::LeitorMetadados leitor = costuras.ler_metadados_desfazer;
  if (!leitor)
    leitor = [sem = QString(t("comum.sem_ext"))](const QString& c) { return lista_regras::obter_metadata_arquivo(c, sem); };
  auto* w = novo_worker<WorkerDesfazer>(std::move(passos), this, std::move(leitor));
  _trabalhador_desfazer = w;
  modulo_revert::ResultadoDesfazer resultado;
  // Starts out as a failure, so a worker that ends without emitting concluido is reported as an
  // error and the list isn't refreshed.
  resultado.ok = false;
  resultado.erro = QStringLiteral("desconhecido");
  // With janela as the receiver, a signal emitted on the worker's thread is queued and handled on
  // this one inside janela.exec(). The result is therefore written to this local without a lock,
  // and ahead of the finished signal that closes the window.
  connect(w, &WorkerDesfazer::concluido, &janela,
          [&resultado](const modulo_revert::ResultadoDesfazer& r) { resultado = r; });
  // The window closes only once the thread has ended, so neither outlives a running worker.
  connect(w, &QThread::finished, &janela, [&janela] {
    janela.pode_fechar = true;
    janela.accept();
  });
  // Started after both connections, so no signal is missed. If the worker ends before exec()
  // begins, the queued events wait for its loop.
  w->start();
  janela.exec();
  // finished is emitted shortly before the thread has really stopped; a QThread must not be
  // deleted until wait() confirms the end.
  w->wait();
  // Results are moved out before the delete, and after wait(), so the worker can't be writing to
  // them any more.
  QHash<QString, lista_regras::MetadadosArquivo> lidos = std::move(w->metadados);
  passos = w->tomar_passos();
  delete w;

  if (resultado.ok) {  // the worker emptied the journal
    // Holds the metadata the worker has read just for the refresh below. It is reset on both
    // paths, so later refreshes don't work with values from this undo.
    _metadados_desfazer = std::move(lidos);
    try {
      _restabelecer_treeview_apos_revert(passos);
    } catch (...) {
      _metadados_desfazer.reset();
      throw;
    }
    _metadados_desfazer.reset();
  }
  // Released before the message opens, so the buttons are already right when the user closes it.
  _definir_ocupado(false);
  if (resultado.ok) {
    QString texto = t("area_trabalho.desfazer.sucesso");
    // The two notes are independent: two missing files and no altered field give the success text
    // plus one extra paragraph.
    if (resultado.faltando && !resultado.faltando->isEmpty())
      texto += QStringLiteral("\n\n") + t("area_trabalho.desfazer.faltando").fmt({{"n", resultado.faltando->size()}});
    if (resultado.campos_alterados && !resultado.campos_alterados->isEmpty())
      texto += QStringLiteral("\n\n") +
               t("area_trabalho.desfazer.campos_alterados").fmt({{"n", resultado.campos_alterados->size()}});
    mensagem(t("area_trabalho.desfazer.titulo"), texto);
  } else {
    mensagem(t("area_trabalho.desfazer.erro_titulo"),
             t("area_trabalho.desfazer.erro_texto").fmt({{"erro", resultado.erro.value_or(QStringLiteral("desconhecido"))}}));
  }
  log()->info("Desfazer última execução: " + resultado.to_json().dump());
  // Emitted after a failed undo as well as a successful one, but not when the journal was empty or
  // the user declined.
  emit desfazer_concluido();
}

// Brings the list in line with the disk after an undo: rows of files that are gone go first, then
// the rest is sorted, its thumbnails are marked as outdated and the total is counted again.
void DesktopBase::_restabelecer_treeview_apos_revert(const std::vector<ordered_json>& passos) {
  Q_UNUSED(passos);
  // The missing paths are gathered first and removed in one call, so the list doesn't change while
  // it is being walked. Empty paths are skipped, because exists() is false for them and they would
  // be taken for missing files.
  QStringList fora;
  for (const QString& c : _iterar_itens_treeview())
    if (!c.isEmpty() && !QFileInfo::exists(c)) fora.append(c);
  _remover_caminhos(fora);
  // Sorts again by the column and direction already in use, since the undo may have changed the
  // values the order is based on.
  _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
  _marcar_miniaturas_desatualizadas();
  _atualizar_total_arquivos();
  checar_estado_executar();
}
