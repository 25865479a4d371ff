// The duplicates task of the workspace: options, the search on a worker, the review, and the
// accepts that move the files on a worker and record exactly what moved.
#include "gui/desktop/desktop_duplicadas.h"


#include "core/doacao.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_revert.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace theme_constants;
using i18n::t;

namespace {

// The static local is built on the first call, so no logger is created during static
// initialisation; C++ makes that first call thread-safe, which matters because the workers log
// from their own threads too.
auto logger() {
  static auto l = utils::logger("gui.desktop.duplicadas");
  return l;
}

// CSS wants top, right, bottom, left, while QMargins is built as left, top, right, bottom. Margins
// of (22, 0, 5, 3) therefore come out as "margin: 0px 5px 3px 22px;".
QString margem_css(const QMargins& m) {
  return QStringLiteral("margin: %1px %2px %3px %4px;").arg(m.top()).arg(m.right()).arg(m.bottom()).arg(m.left());
}

// A progress window that refuses to close while its work runs (the moves: the review behind it
// must not close or accept again meanwhile).
class JanelaProgresso : public QDialog {
 public:
  using QDialog::QDialog;
  // True by default, so the search window can be closed at will; the accept sets it to false for
  // as long as its moves run.
  bool pode_fechar = true;

 protected:
  // Covers the title bar and the window manager. Ignoring the event keeps the dialog open, and its
  // exec() loop with it.
  void closeEvent(QCloseEvent* e) override {
    if (pode_fechar)
      QDialog::closeEvent(e);
    else
      e->ignore();
  }
  // Escape reaches a QDialog through reject() without a close event, so this path needs the same
  // test. accept() is not blocked, which is how the finished moves end the window.
  void reject() override {
    if (pode_fechar) QDialog::reject();
  }
};

// Plain pointers to widgets that belong to the window: they die with it. A handler that can run
// after the window has gone needs a QPointer copy instead.
struct PartesProgresso {
  JanelaProgresso* janela = nullptr;
  QProgressBar* barra = nullptr;
  QLabel* status = nullptr;
  QPushButton* botao = nullptr;
};

// The progress window of the search and of the moves: 400 x 220, title, bar, status, stop.
PartesProgresso criar_janela_progresso(QWidget* pai, const QString& titulo_janela, const QString& titulo,
                                       const QString& status, const QString& botao) {
  PartesProgresso p;
  // The window is handed back hidden and without a handler on its button. The caller decides who
  // deletes it, connects the stop and chooses between open() and exec().
  p.janela = new JanelaProgresso(pai, Qt::Dialog);
  DesktopBase::_aplicar_icone_padrao_janela(p.janela);
  p.janela->setWindowTitle(titulo_janela);
  p.janela->setModal(true);
  p.janela->setFixedSize(400, 220);
  p.janela->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(COLOR_DIALOG_BG));
  auto* fora = new QVBoxLayout(p.janela);
  fora->setContentsMargins(0, 0, 0, 0);
  auto* moldura = new QFrame;
  moldura->setStyleSheet(estilo_dialog_frame());
  fora->addWidget(moldura);
  auto* v = new QVBoxLayout(moldura);
  v->setContentsMargins(30, 25, 30, 25);
  v->setSpacing(15);
  auto* cabeca = new QLabel(titulo);
  cabeca->setStyleSheet(estilo_dialog_titulo());
  cabeca->setAlignment(Qt::AlignCenter);
  v->addWidget(cabeca);
  p.barra = new QProgressBar;
  p.barra->setRange(0, 100);
  p.barra->setValue(0);
  p.barra->setFixedWidth(340);
  p.barra->setStyleSheet(estilo_progressbar());
  v->addWidget(p.barra, 0, Qt::AlignCenter);
  p.status = new QLabel(status);
  p.status->setStyleSheet(estilo_dialog_label_info());
  p.status->setAlignment(Qt::AlignCenter);
  p.status->setWordWrap(true);
  v->addWidget(p.status);
  p.botao = new QPushButton(botao);
  p.botao->setStyleSheet(estilo_botao_interromper());
  v->addWidget(p.botao, 0, Qt::AlignCenter);
  // Centres on the area left free by panels and docks. With an available area of 1920 x 1040 at
  // (0, 0) the corner lands at (760, 410). Without a primary screen the placement is left to the
  // window system.
  if (QScreen* tela = QGuiApplication::primaryScreen()) {
    const QRect g = tela->availableGeometry();
    p.janela->move(g.left() + (g.width() - 400) / 2, g.top() + (g.height() - 220) / 2);
  }
  return p;
}

}  // namespace

namespace desktop_duplicadas {

// ---- workers ----

WorkerDuplicadas::WorkerDuplicadas(QStringList lista, QString pasta_destino, QString acao, QString modo,
                                   QString sens_tempo, QString sens_visual, int threshold_identicas, QObject* parent)
    : WorkerBase(parent),
      flag_interromper(std::make_shared<modulo_duplicadas::FlagInterromper>()),
      lista_(std::move(lista)),
      pasta_destino_(std::move(pasta_destino)),
      acao_(std::move(acao)),
      modo_(std::move(modo)),
      sens_tempo_(std::move(sens_tempo)),
      sens_visual_(std::move(sens_visual)),
      threshold_identicas_(threshold_identicas) {}

// Runs on the worker thread. It leaves either `resultados` or `erro` for the finish step and
// touches no widget: progress goes out as a signal, which Qt queues to the receiver on the GUI
// thread.
void WorkerDuplicadas::executar() {
  auto callback = [this](int feitos, int total) { emit progresso(feitos, total); };
  try {
    if (modo_ == QLatin1String("similares"))
      resultados = modulo_duplicadas::_logica_encontrar_similares(lista_, pasta_destino_, sens_tempo_, sens_visual_,
                                                                  false, flag_interromper, callback);
    else
      resultados = modulo_duplicadas::_logica_encontrar_identicas(lista_, pasta_destino_, false, flag_interromper,
                                                                  callback, threshold_identicas_);
  } catch (...) {
    // Set before the exception is looked at, so something thrown that is not a std::exception
    // still leaves a text and the finish step takes its error branch.
    erro = QStringLiteral("erro desconhecido");
    try {
      // Rethrows the exception being handled just to reach its what(). Once the inner handlers are
      // left, current_exception() is the outer one again, so the log line below still describes
      // it.
      throw;
    } catch (const std::exception& e) {
      erro = QString::fromUtf8(e.what());
    } catch (...) {
    }
    utils::log_falha(logger(), "[WorkerDuplicadas] Erro ao executar duplicadas: ", std::current_exception());
  }
}

// `total` takes the size of the parameter before the list is moved into `caminhos_`. Members are
// initialised in the order of their declaration, not of this list, so `total` has to stay declared
// ahead of `caminhos_`.
WorkerMoverDuplicadas::WorkerMoverDuplicadas(QStringList caminhos, QString pasta, FuncaoTransferencia transferir,
                                             QObject* parent)
    : WorkerBase(parent),
      total(static_cast<int>(caminhos.size())),
      caminhos_(std::move(caminhos)),
      pasta_(std::move(pasta)),
      transferir_(std::move(transferir)) {}

void WorkerMoverDuplicadas::executar() {
  for (const QString& origem : caminhos_) {
    // The stop is read between files, so a transfer under way is always completed and its pair
    // recorded. `interrompido` is set only when at least one file was left untried.
    if (parado()) {
      interrompido = true;
      break;
    }
    QString destino;
    bool ok = false;
    try {
      // The file keeps its own name in the request, and the path it really got comes back in
      // `destino`. An exception is caught per file: `ok` stays false and the loop goes on with the
      // next one.
      ok = transferir_(origem, pasta_, QFileInfo(origem).fileName(), &destino);
    } catch (...) {
      utils::log_falha(logger(), "Erro ao mover duplicada: ", std::current_exception());
    }
    // A pair needs both success and a reported destination, because undoing has to know where the
    // file went. `feitos` counts attempts instead: with 10 files and 2 failures it reaches 10
    // while `pares` holds 8, so the bar still fills.
    if (ok && !destino.isEmpty()) pares.emplace_back(origem, destino);
    feitos.fetch_add(1);
  }
  // Also reached after a stop, with the pairs moved so far. Writing here, before the thread
  // finishes, puts the journal on disk before the GUI learns of the moves; a failure is kept as
  // text for _registrar_movidos to report.
  if (auto passo = passo_revert(pares, pasta_)) {
    QString motivo;
    if (!modulo_revert::gravar_revert_json({std::move(*passo)}, &motivo)) diario_nao_gravado = motivo;
  }
}

// ---- rules ----

QString texto_sensibilidade(const QString& texto, const QString& padrao) {
  // Accepts nothing but ASCII digits once the outer spaces are gone: " 12 " gives "12", while "",
  // "-3" and "1.5" give the default. The search thus receives either a run of digits or the
  // caller's default.
  const QString s = texto.trimmed();
  if (s.isEmpty()) return padrao;
  for (QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return padrao;
  return s;
}

std::optional<ordered_json> passo_revert(const std::vector<std::pair<QString, QString>>& pares,
                                         const QString& pasta_refugo) {
  // No pairs, no step: the caller then skips the journal altogether instead of writing an empty
  // entry.
  if (pares.empty()) return std::nullopt;
  ordered_json passo;
  passo["tipo"] = "duplicadas";
  ordered_json caminhos = ordered_json::array();
  ordered_json origem_destino = ordered_json::array();
  for (const auto& [origem, destino] : pares) {
    caminhos.push_back(origem.toStdString());
    // Each inner brace pair is a two-item list that starts with a string, so the JSON library
    // builds an object with both keys rather than nested arrays. Both arrays follow the order of
    // the moves.
    origem_destino.push_back({{"origem", origem.toStdString()}, {"destino", destino.toStdString()}});
  }
  passo["refugo_caminhos"] = std::move(caminhos);
  passo["pasta_destino_refugo"] = pasta_refugo.toStdString();
  passo["refugo_origem_destino"] = std::move(origem_destino);
  return passo;
}

std::pair<int, int> contar_heic_raw(const QStringList& caminhos) {
  // Lower case and with the dot, to match the folded suffix below.
  static const QStringList raw = {".arw", ".cr2", ".dng", ".nef", ".orf", ".pef",
                                  ".raf", ".raw", ".rw2", ".sr2", ".srw"};
  int heic = 0, n_raw = 0;
  // Only the extension is folded (Select all over a large list hands every path here).
  for (const QString& c : caminhos) {
    const qsizetype ponto = c.lastIndexOf(QLatin1Char('.'));
    // The longest suffix looked for, ".heic", has 5 characters with its dot, so anything longer is
    // dropped before a string is allocated. "IMG.HEIC" passes with 8 - 3 = 5; "album.v2/foto" has
    // its last dot in the folder name and goes out with 13 - 5 = 8.
    if (ponto < 0 || c.size() - ponto > 5) continue;
    const QString l = c.mid(ponto).toLower();
    if (l == QLatin1String(".heic") || l == QLatin1String(".heif"))
      ++heic;
    else if (raw.contains(l))
      ++n_raw;
  }
  return {heic, n_raw};
}

}  // namespace desktop_duplicadas

using desktop_duplicadas::WorkerDuplicadas;
using desktop_duplicadas::WorkerMoverDuplicadas;

// Inside a destructor the virtual call resolves to this class's own version, as the derived parts
// are already gone. It ends a search or move still running before the members it uses disappear;
// after an earlier stop, the `encerrada` and recorded flags keep the work from being done twice.
DuplicadasMixin::~DuplicadasMixin() { _parar_tarefas(); }

// ---- options block ----

void DuplicadasMixin::_construir_opcoes_duplicadas(QVBoxLayout* layout, const QString& estilo_radio_tarefa) {
  radio_tarefa_duplicadas = new QRadioButton(t("tarefas.duplicadas.radio"));
  radio_tarefa_duplicadas->setToolTip(t("tarefas.duplicadas.radio_tooltip"));
  radio_tarefa_duplicadas->setStyleSheet(estilo_radio_tarefa);

  container_duplicadas = new QWidget;
  container_duplicadas->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* v = new QVBoxLayout(container_duplicadas);
  v->setContentsMargins(LAYOUT_OPCOES_MARGINS);
  v->setSpacing(LAYOUT_OPCOES_SPACING);

  auto* acao = new QLabel(t("tarefas.duplicadas.acao_originais"));
  acao->setStyleSheet(estilo_label_texto_muted());
  acao->setWordWrap(true);
  v->addWidget(acao);
  auto* traco = new QFrame;
  traco->setFrameShape(QFrame::HLine);
  traco->setFrameShadow(QFrame::Sunken);
  traco->setStyleSheet(QStringLiteral("QFrame { color: #b0b0b0; max-height: 1px; }"));
  v->addWidget(traco);
  auto* modo_label = new QLabel(t("tarefas.duplicadas.modo_label"));
  modo_label->setStyleSheet(estilo_label_texto_muted());
  v->addWidget(modo_label);

  // The radio margin is appended to the shared style sheet, since a widget's own style sheet is
  // set as a whole.
  const QString estilo_modo =
      estilo_radio() + QStringLiteral("QRadioButton { ") + margem_css(TAREFAS_CHECK_OP_RENAME) + QStringLiteral(" }");
  auto linha_radio = [&](QRadioButton* r) {
    auto* w = new QWidget;
    w->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    r->setStyleSheet(estilo_modo);
    h->addWidget(r);
    h->addStretch();
    v->addWidget(w);
  };
  radio_modo_automatico = new QRadioButton(t("tarefas.duplicadas.modo_identicas"));
  radio_modo_similares = new QRadioButton(t("tarefas.duplicadas.modo_similares"));
  linha_radio(radio_modo_automatico);
  linha_radio(radio_modo_similares);
  grupo_radio_modo = new QButtonGroup(container_duplicadas);
  grupo_radio_modo->addButton(radio_modo_automatico, 0);
  grupo_radio_modo->addButton(radio_modo_similares, 1);
  // Both start unticked whatever was saved; the group is exclusive again once one is ticked.
  grupo_radio_modo->setExclusive(false);
  radio_modo_automatico->setChecked(false);
  radio_modo_similares->setChecked(false);
  grupo_radio_modo->setExclusive(true);

  // These defaults hold when an option is absent or is not a JSON string. Each key is tested on
  // its own, so one bad value does not discard the others. "2" and "12" are also the fallbacks
  // used when a run starts.
  QString modo = QStringLiteral("identicas"), tempo = QStringLiteral("2"), visual = QStringLiteral("12");
  if (opcoes_tarefas.contains("duplicadas") && opcoes_tarefas["duplicadas"].is_object()) {
    const auto& d = opcoes_tarefas["duplicadas"];
    if (d.contains("modo") && d["modo"].is_string()) modo = QString::fromStdString(d["modo"].get<std::string>());
    if (d.contains("sensibilidade_tempo") && d["sensibilidade_tempo"].is_string())
      tempo = QString::fromStdString(d["sensibilidade_tempo"].get<std::string>());
    if (d.contains("sensibilidade_visual") && d["sensibilidade_visual"].is_string())
      visual = QString::fromStdString(d["sensibilidade_visual"].get<std::string>());
  }

  auto* campos = new QWidget;
  campos->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(campos);
  h->setContentsMargins(22, 0, 0, 0);
  h->setSpacing(6);
  const QString estilo_rotulo = QStringLiteral("background: transparent; font-size: 9pt; color: %1;").arg(COLOR_TEXT_MUTED);
  const QString estilo_campo =
      QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; padding: 4px 8px; font-size: 9pt;"
                     " background: white; color: %2; }")
          .arg(COLOR_BORDER_LIGHT, COLOR_TEXT_MAIN) +
      estilo_tooltip_widget();
  auto rotulo = [&](const char* chave) {
    auto* l = new QLabel(t(chave));
    l->setStyleSheet(estilo_rotulo);
    h->addWidget(l);
  };
  auto campo = [&](const QString& texto, const char* tooltip) {
    auto* e = new QLineEdit(texto);
    e->setFixedWidth(45);
    e->setFixedHeight(25);
    e->setStyleSheet(estilo_campo);
    e->setToolTip(t(tooltip));
    // Both fields start disabled, and the saved mode below decides whether they open up.
    e->setEnabled(false);
    h->addWidget(e);
    return e;
  };
  rotulo("tarefas.duplicadas.tempo_label");
  edit_tempo_similares = campo(tempo, "tarefas.duplicadas.tempo_tooltip");
  rotulo("tarefas.duplicadas.segundos_visual_label");
  edit_visual_similares = campo(visual, "tarefas.duplicadas.visual_tooltip");
  rotulo("tarefas.duplicadas.phash_label");
  h->addStretch();
  v->addWidget(campos);
  // The saved mode is applied to the fields alone: with "similares" saved they can be edited even
  // though neither mode radio is ticked yet.
  if (modo == QLatin1String("similares")) {
    edit_tempo_similares->setEnabled(true);
    edit_visual_similares->setEnabled(true);
  }

  label_aviso_heic_duplicadas = new QLabel;
  label_aviso_heic_duplicadas->setWordWrap(true);
  label_aviso_heic_duplicadas->setContentsMargins(TAREFAS_AVISO_HEIC);
  label_aviso_heic_duplicadas->setVisible(false);
  v->addWidget(label_aviso_heic_duplicadas);
  label_aviso_video_duplicadas = new QLabel;
  label_aviso_video_duplicadas->setWordWrap(true);
  label_aviso_video_duplicadas->setContentsMargins(TAREFAS_AVISO_VIDEO);
  label_aviso_video_duplicadas->setVisible(false);
  v->addWidget(label_aviso_video_duplicadas);

  // Connected after the initial states are set, so building the block neither saves an option nor
  // selects the task.
  connect(radio_modo_automatico, &QRadioButton::toggled, this, [this](bool marcado) {
    guarda::executar([&] {
      // In an exclusive group, ticking one radio also sends toggled(false) from the other.
      // Ignoring that half leaves the newly ticked radio as the one that saves the mode.
      if (!marcado) return;
      _salvar_modo_duplicadas(QStringLiteral("identicas"));
      _auto_sel_tarefa_por_subopcao(QStringLiteral("duplicadas"));
    });
  });
  connect(radio_modo_similares, &QRadioButton::toggled, this, [this](bool marcado) {
    guarda::executar([&] {
      _on_modo_similares_toggled(marcado);
      if (marcado) _auto_sel_tarefa_por_subopcao(QStringLiteral("duplicadas"));
    });
  });
  // textEdited fires for typing and not for setText(), so only the user's changes are saved. The
  // text is stored as typed, half-finished values included; texto_sensibilidade checks it when a
  // run starts.
  connect(edit_tempo_similares, &QLineEdit::textEdited, this, [this](const QString& s) {
    guarda::executar([&] {
      _salvar_sens_tempo(s);
      _auto_sel_tarefa_por_subopcao(QStringLiteral("duplicadas"));
    });
  });
  connect(edit_visual_similares, &QLineEdit::textEdited, this, [this](const QString& s) {
    guarda::executar([&] {
      _salvar_sens_visual(s);
      _auto_sel_tarefa_por_subopcao(QStringLiteral("duplicadas"));
    });
  });

  layout->addWidget(radio_tarefa_duplicadas);
  layout->addSpacing(0);
  layout->addWidget(container_duplicadas);
}

// Unticking closes the two fields but saves no mode: the handler of the other radio writes
// "identicas". The null tests allow a call before the fields are built.
void DuplicadasMixin::_on_modo_similares_toggled(bool marcado) {
  if (marcado) _salvar_modo_duplicadas(QStringLiteral("similares"));
  if (edit_tempo_similares) edit_tempo_similares->setEnabled(marcado);
  if (edit_visual_similares) edit_visual_similares->setEnabled(marcado);
}

namespace {
void definir_opcao(ordered_json& opcoes, const char* chave, const QString& valor) {
  // Indexing by key throws in the JSON library when the value is, say, a string or a number, so
  // anything but an object is replaced by an empty one. The other keys of an existing object are
  // kept.
  if (!opcoes.contains("duplicadas") || !opcoes["duplicadas"].is_object()) opcoes["duplicadas"] = ordered_json::object();
  opcoes["duplicadas"][chave] = valor.toStdString();
}
}  // namespace

void DuplicadasMixin::_salvar_sens_tempo(const QString& texto) {
  // Changes the options in memory first, then saves them; from the text field this happens on each
  // edit.
  definir_opcao(opcoes_tarefas, "sensibilidade_tempo", texto);
  _salvar_configuracoes_tarefas();
}

void DuplicadasMixin::_salvar_sens_visual(const QString& texto) {
  definir_opcao(opcoes_tarefas, "sensibilidade_visual", texto);
  _salvar_configuracoes_tarefas();
}

void DuplicadasMixin::_salvar_modo_duplicadas(const QString& modo) {
  definir_opcao(opcoes_tarefas, "modo", modo);
  _salvar_configuracoes_tarefas();
}

void DuplicadasMixin::_atualizar_aviso_heic_duplicadas() {
  // The label exists once the options block has been built. Until then nothing is updated, the
  // face tab's notice included, because that call comes after this test.
  if (!label_aviso_heic_duplicadas) return;
  _atualizar_aviso_heic_tela_facial();
  // Counted from the selection only: a walk of every row is 50,000 suffix tests per click.
  const QStringList selecionados = estado_lista->caminhos_selecionados();
  const auto [heic, raw] = desktop_duplicadas::contar_heic_raw(selecionados);
  // One part per kind present: 3 HEIC and 2 RAW files give two parts put together with the
  // translated joiner, HEIC files alone give one. With no part the label is hidden, so it takes up
  // no room.
  QStringList partes;
  if (heic > 0) partes << t("tarefas.duplicadas.aviso_heic_item").fmt({{"n", heic}});
  if (raw > 0) partes << t("tarefas.duplicadas.aviso_raw_item").fmt({{"n", raw}});
  if (partes.isEmpty()) {
    label_aviso_heic_duplicadas->clear();
    label_aviso_heic_duplicadas->setVisible(false);
  } else {
    label_aviso_heic_duplicadas->setText(QString(t("tarefas.duplicadas.aviso_heic_prefixo")) +
                                         partes.join(QString(t("tarefas.duplicadas.aviso_juntor"))) +
                                         QStringLiteral("."));
    label_aviso_heic_duplicadas->setStyleSheet(estilo_label_texto_muted());
    label_aviso_heic_duplicadas->setVisible(true);
  }
}

void DuplicadasMixin::_atualizar_aviso_heic_tela_facial() {
  // The face tab's notice counts every listed HEIC/HEIF file, selected or not.
  if (_tela_facial) _tela_facial->mostrar_aviso_heic(_contar_heic_listados());
}

// ---- run ----

bool DuplicadasMixin::_executar_duplicadas(const QStringList& lista_pastas_origem,
                                           const QString& pasta_destino_duplicadas, const QString& acao_duplicadas,
                                           const QString& modo, std::function<void()> callback_ao_finalizar) {
  // One search at a time. A refusal returns false before the callback is stored, so the callback
  // is not run and the caller has to act on the return value. An ended run still held in the
  // member does not block a new one.
  if (_execucao_duplicadas && !_execucao_duplicadas->encerrada) {
    logger()->warn("Uma busca de duplicadas já está em execução");
    return false;
  }
  // Shared ownership: the member keeps the run alive, while the signal handlers below hold weak
  // pointers and do nothing if it has gone.
  auto exec = std::make_shared<ExecucaoDuplicadas>();
  exec->pasta = pasta_destino_duplicadas;
  exec->acao = acao_duplicadas;
  exec->callback_ao_finalizar = std::move(callback_ao_finalizar);

  PartesProgresso p = criar_janela_progresso(this, t("tarefas.duplicadas_progresso.titulo_janela"),
                                             t("tarefas.duplicadas_progresso.titulo"),
                                             t("tarefas.duplicadas_progresso.analisando"),
                                             t("tarefas.duplicadas_progresso.interromper_botao"));
  // Closing the window deletes it with its bar and labels, possibly while the search still runs.
  // That is why the progress handler holds QPointers and tests them each time.
  p.janela->setAttribute(Qt::WA_DeleteOnClose);
  exec->janela = p.janela;
  exec->barra = p.barra;
  exec->status = p.status;
  exec->botao_parar = p.botao;

  // Read from the fields at the start of the run, not from the saved options, so what is on screen
  // counts. The defaults also cover fields that were never built.
  const QString tempo =
      desktop_duplicadas::texto_sensibilidade(edit_tempo_similares ? edit_tempo_similares->text() : QString(), "2");
  const QString visual =
      desktop_duplicadas::texto_sensibilidade(edit_visual_similares ? edit_visual_similares->text() : QString(), "12");
  // All values are handed over, but executar() uses only those of its mode: the two sensitivities
  // for "similares", the threshold of 2 for the other.
  auto* w = novo_worker<WorkerDuplicadas>(lista_pastas_origem, pasta_destino_duplicadas, acao_duplicadas, modo, tempo,
                                         visual, 2, this);
  exec->worker = w;
  _worker_duplicadas = w;
  _execucao_duplicadas = exec;

  QPointer<QProgressBar> barra = p.barra;
  QPointer<QLabel> status = p.status;
  connect(w, &WorkerDuplicadas::progresso, this, [barra, status](int feitos, int total) {
    guarda::executar([&] {
      // A total of zero would divide by zero, so such a report is dropped. The product is taken in
      // 64 bits: 30,000,000 * 100 does not fit an int. 3 of 8 shows 37, as the fraction is cut.
      if (total <= 0) return;
      if (barra) barra->setValue(static_cast<int>(static_cast<qint64>(feitos) * 100 / total));
      if (status)
        status->setText(t("tarefas.duplicadas_progresso.processando").fmt({{"atual", feitos}, {"total", total}}));
    });
  });
  // The handler gets its own shared copy of the flag, so a click needs nothing from the worker
  // object, which may already be deleted.
  auto flag = w->flag_interromper;
  QPushButton* botao = p.botao;
  connect(botao, &QPushButton::clicked, p.janela, [flag, botao, status] {
    guarda::executar([&] {
      // Only asks for the stop. The window stays, with its button disabled, until the worker
      // returns and the finish step closes it.
      flag->interromper.store(true);
      botao->setEnabled(false);
      botao->setText(t("tarefas.duplicadas_progresso.interrompendo_botao"));
      if (status) status->setText(t("tarefas.duplicadas_progresso.interrompendo_status"));
    });
  });
  std::weak_ptr<ExecucaoDuplicadas> fraco = exec;
  // `this` as context makes the finish step run on the GUI thread, where it may touch widgets.
  connect(w, &QThread::finished, this, [this, fraco] {
    guarda::executar([&] {
      if (auto e = fraco.lock()) _finalizar_duplicadas(e);
    });
  });
  // open() returns at once, unlike the exec() of the accept, so this method goes on. The thread is
  // started last, when all the connections are in place and no signal can be missed.
  p.janela->open();
  w->start();
  return true;
}

void DuplicadasMixin::_finalizar_duplicadas(const std::shared_ptr<ExecucaoDuplicadas>& exec) {
  // _parar_tarefas may have ended the run while the finished signal was still queued; its result
  // must then not be shown.
  if (exec->encerrada) return;
  try {
    // `finished` is emitted shortly before the thread has really ended, and destroying a running
    // QThread aborts the program. Trying again after 100 ms avoids blocking the GUI thread.
    if (exec->worker->isRunning()) {
      std::weak_ptr<ExecucaoDuplicadas> fraco = exec;
      QTimer::singleShot(100, this, [this, fraco] {
        guarda::executar([&] {
          if (auto e = fraco.lock()) _finalizar_duplicadas(e);
        });
      });
      return;
    }
    // Set before anything is closed or shown, so a second call returns at the top.
    exec->encerrada = true;
    if (exec->barra) exec->barra->setValue(100);
    if (exec->status) exec->status->setText(t("tarefas.duplicadas_progresso.concluido"));
    if (exec->janela) exec->janela->close();
    _desmarcar_todas();

    // The worker goes once its finish step is done; the result is moved out first.
    std::optional<modulo_duplicadas::ResultadoDuplicadas> resultado = std::move(exec->worker->resultados);
    const std::optional<QString> erro = exec->worker->erro;
    exec->worker->deleteLater();
    exec->worker = nullptr;

    // An error wins over a result. A result with nothing in it is still a result and gets its own
    // success message later; the warning is for a worker that left neither.
    if (erro) {
      _mostrar_dialogo_resultado(t("comum.erro_titulo"),
                                 t("tarefas.duplicadas_progresso.erro_filtrar").fmt({{"erro", *erro}}),
                                 QStringLiteral("erro"));
    } else if (resultado) {
      const QString pasta = exec->pasta;
      // Stays empty for actions other than "refugo", so the review is given nothing to move files
      // with. The folder is captured by value because the review may still use it after the run
      // record has gone.
      std::function<revisao_modelo::ResultadoAceite(const QStringList&)> on_aceitar;
      if (exec->acao == QLatin1String("refugo")) {
        // Always called with the files concerned: an empty list (a group with every picture
        // ticked) moves nothing.
        on_aceitar = [this, pasta](const QStringList& caminhos) { return _aceitar_duplicadas(caminhos, pasta); };
      }
      _mostrar_resultado_duplicadas(*resultado, exec->acao, pasta, on_aceitar);
    } else {
      _mostrar_dialogo_resultado(t("comum.aviso_titulo"), t("tarefas.duplicadas_progresso.nenhum_resultado"),
                                 QStringLiteral("aviso"));
    }
  } catch (...) {
    // Marks the run as ended on failure too; otherwise the test at the start of
    // _executar_duplicadas would refuse every later search. The callback below still runs.
    exec->encerrada = true;
    utils::log_falha(logger(), "[finalizar_duplicadas] CRASH NÃO CAPTURADO: ", std::current_exception());
  }
  // Taken out and cleared before the call, so it runs at most once even if it starts a new search
  // or leads back here. A moved-from std::function has no specified content, hence the explicit
  // nullptr.
  auto cb = std::move(exec->callback_ao_finalizar);
  exec->callback_ao_finalizar = nullptr;
  if (cb)
    cb();
  else
    checar_estado_executar();
}

void DuplicadasMixin::_mostrar_resultado_duplicadas(
    modulo_duplicadas::ResultadoDuplicadas& resultado, const QString& acao, const QString& pasta_refugo,
    const std::function<revisao_modelo::ResultadoAceite(const QStringList&)>& on_aceitar) {
  if (resultado.refugo.isEmpty()) {
    _mostrar_dialogo_resultado(t("tarefas.duplicadas_progresso.titulo_concluida"),
                               t("tarefas.duplicadas_progresso.nenhuma_duplicata"), QStringLiteral("sucesso"));
    return;
  }
  // Needs both the "refugo" action and a folder, and is passed only to the detailed view. A review
  // function that has been set takes precedence and gets `on_aceitar` alone.
  const bool correcao = acao == QLatin1String("refugo") && !pasta_refugo.isEmpty();
  if (_revisar_duplicadas) {
    _revisar_duplicadas(resultado, pasta_refugo, on_aceitar);
    return;
  }
  _mostrar_resultado_duplicadas_detalhado(resultado, acao, pasta_refugo, false, correcao, on_aceitar);
}

// ---- accept ----

revisao_modelo::ResultadoAceite DuplicadasMixin::_aceitar_duplicadas(const QStringList& caminhos,
                                                                     const QString& pasta_refugo) {
  // Looks synchronous to the review: a nested event loop keeps the window alive while the worker
  // moves the files, and the method returns once the thread has ended. The pairs returned are the
  // files that really moved, which after a stop or a failure can be fewer than asked.
  revisao_modelo::ResultadoAceite r;
  if (caminhos.isEmpty()) return r;
  desktop_duplicadas::FuncaoTransferencia transferir = _transferir_duplicada;
  // A transfer function set in the member replaces the default one. Whichever is used runs on the
  // worker thread, so it must not touch widgets.
  if (!transferir)
    transferir = [](const QString& origem, const QString& pasta, const QString& nome, QString* destino) {
      return modulo_duplicadas::_executar_transferencia(origem, pasta, nome, false, destino);
    };
  auto* w = novo_worker<WorkerMoverDuplicadas>(caminhos, pasta_refugo, transferir, this);
  _worker_mover = w;
  bool registrado = false;
  // Points at a local variable, so that a quit arriving inside the nested loop can mark the moves
  // as recorded. It must be cleared before this method returns.
  _movidos_registrados = &registrado;

  PartesProgresso p = criar_janela_progresso(this, t("tarefas.duplicadas_resultado.mover_titulo_janela"),
                                             t("tarefas.duplicadas_resultado.mover_titulo"),
                                             t("tarefas.duplicadas_resultado.mover_processando")
                                                 .fmt({{"atual", 0}, {"total", w->total}}),
                                             t("tarefas.duplicadas_resultado.mover_interromper_botao"));
  std::unique_ptr<JanelaProgresso> janela(p.janela);
  // Leaves a title bar without a close button. Changing the flags hides a visible window, so this
  // has to come before exec().
  janela->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  janela->pode_fechar = false;
  QProgressBar* barra = p.barra;
  QLabel* status = p.status;
  QPushButton* botao = p.botao;
  // The raw pointers hold because the worker is deleted after the nested loop has ended, and the
  // window owns the button and the label.
  connect(botao, &QPushButton::clicked, janela.get(), [w, botao, status] {
    guarda::executar([&] {
      w->parar();
      botao->setEnabled(false);
      botao->setText(t("tarefas.duplicadas_resultado.mover_interrompendo_botao"));
      status->setText(t("tarefas.duplicadas_resultado.mover_interrompendo_status"));
    });
  });
  // Polls the worker's atomic counter ten times a second, so thousands of quick moves do not flood
  // the GUI thread with signals. The timer belongs to the window and stops with it.
  auto* tick = new QTimer(janela.get());
  tick->setInterval(100);
  connect(tick, &QTimer::timeout, janela.get(), [w, barra, status] {
    guarda::executar([&] {
      const int feitos = w->feitos.load();
      barra->setValue(w->total > 0 ? static_cast<int>(static_cast<qint64>(feitos) * 100 / w->total) : 100);
      // After a stop the bar still follows the file under way, but the interrupting text must not
      // be overwritten.
      if (!w->parado())
        status->setText(
            t("tarefas.duplicadas_resultado.mover_processando").fmt({{"atual", feitos}, {"total", w->total}}));
    });
  });
  JanelaProgresso* jp = janela.get();
  // The window ends only once the thread has: the review behind it can't close or accept meanwhile.
  connect(w, &QThread::finished, jp, [jp] {
    jp->pode_fechar = true;
    jp->accept();
  });
  tick->start();
  w->start();
  // A worker that has already finished needs no window. If it finishes just after this test, its
  // signal is queued for the GUI thread and delivered inside exec(), which then ends normally.
  if (w->isRunning() || !w->isFinished()) jp->exec();
  // The window can close a moment before the thread is fully done. Waiting makes it valid to read
  // the worker's plain fields without a lock and to delete it.
  w->wait();
  _worker_mover = nullptr;
  _movidos_registrados = nullptr;
  r.pares = w->pares;
  r.interrompido = w->interrompido;
  QString motivo;
  // When a quit recorded the moves during the nested loop, the short circuit avoids removing the
  // rows and counting the files a second time. `motivo` is a copy, so it outlives the worker
  // deleted next.
  const bool gravado = registrado || _registrar_movidos(*w, &motivo);
  delete w;
  if (!gravado)
    _mostrar_dialogo_resultado(t("comum.aviso_titulo"),
                               t("area_trabalho.desfazer.diario_nao_gravado").fmt({{"motivo", motivo}}),
                               QStringLiteral("aviso"));
  return r;
}

// Brings the GUI in line with the moves and returns false only when files moved but their journal
// step was not written. The worker must have ended, as its fields are read without a lock.
bool DuplicadasMixin::_registrar_movidos(const desktop_duplicadas::WorkerMoverDuplicadas& w, QString* motivo) {
  const auto& pares = w.pares;
  if (pares.empty()) return true;  // nothing moved: list, journal and counter stay as they were
  QStringList movidos;
  // The list knows the files by their old paths, so the first half of each pair is collected.
  // Files that failed to move are not in `pares` and keep their rows.
  for (const auto& par : pares) movidos << par.first;
  _remover_arquivos_deletados_da_treeview(movidos, true);
  _atualizar_estado_botao_remover();
  _atualizar_total_arquivos();
  doacao::_enviar_estatistica_async(QStringLiteral("arquivos_duplicados_filtrados"), {},
                                    static_cast<long long>(movidos.size()));
  logger()->info("[duplicadas] " + std::to_string(movidos.size()) + " arquivo(s) movidos para o refugo");
  // Tested after the list is updated: the files have moved whether or not the journal was written.
  // A failure is logged in any case and also handed to the caller when it passed `motivo`.
  if (!w.diario_nao_gravado) return true;
  const QString& falha = *w.diario_nao_gravado;
  logger()->error("[duplicadas] " + std::to_string(movidos.size()) +
                  " arquivo(s) movidos para o refugo sem registro para desfazer: " + falha.toStdString());
  if (motivo) *motivo = falha;
  return false;
}

// Called on quit and from the destructor. It blocks the GUI thread until each worker has stopped,
// and shows no result or message.
void DuplicadasMixin::_parar_tarefas() {
  // The moves of an accept: stop after the file under way and record what moved.
  if (_worker_mover) {
    WorkerMoverDuplicadas* w = _worker_mover;
    w->parar_e_esperar();
    // Marked before recording, so _aceitar_duplicadas skips its own recording when its loop
    // unwinds. No `motivo` is passed here, so a journal failure goes to the log alone.
    if (_movidos_registrados && !*_movidos_registrados) {
      *_movidos_registrados = true;
      _registrar_movidos(*w);
    }
  }
  // The search moves nothing: stop it, wait, and end the run without showing its result.
  if (_execucao_duplicadas && !_execucao_duplicadas->encerrada) {
    // The local copy keeps the run alive even if the callback replaces the member. `encerrada` is
    // set before the wait, so a finished signal delivered later finds the run ended and does
    // nothing.
    auto exec = _execucao_duplicadas;
    exec->encerrada = true;
    if (exec->worker) {
      exec->worker->parar_e_esperar();
    }
    if (exec->janela) exec->janela->close();
    // The callback is still run, once, so whoever started the search learns that it is over; the
    // results are left unread.
    auto cb = std::move(exec->callback_ao_finalizar);
    exec->callback_ao_finalizar = nullptr;
    if (cb) cb();
  }
}
