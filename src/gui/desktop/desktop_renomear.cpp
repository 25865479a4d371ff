// The rename task of the workspace, and the list put back in step after an undo.
#include "gui/desktop/desktop_renomear.h"

#include "core/doacao.h"
#include "core/modulo_revert.h"
#include "gui/desktop/dialogos_tarefa.h"
#include "gui/theme_constants.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>


using namespace theme_constants;
using desktop_renomear::ProgressoRenomear;
using desktop_renomear::WorkerRenomear;

namespace {

// Runs batches of renames on a worker thread behind a progress window and keeps the file list's
// rows on their files' current paths, during a run and after an undo. Each run is an entry of
// _execucoes_renomear, looked up again by id in the handlers, so a late signal finds nothing once
// the entry is erased. The worker renames, writes the undo step and works out which paths
// vanished; its rename signals only queue path changes, which a timer applies together.
// _finalizar_renomear settles the final paths before it sorts and removes rows, then shows the
// result, and _chamar_callback_renomear drops the entry.
auto logger() { return utils::logger("gui.desktop.renomear"); }

// CSS wants top, right, bottom, left, while QMargins is built as left, top, right, bottom, so the
// getters are named one by one: QMargins(1, 2, 3, 4) gives "margin: 2px 3px 4px 1px;".
QString margem_css(const QMargins& m) {
  return QStringLiteral("margin: %1px %2px %3px %4px;").arg(m.top()).arg(m.right()).arg(m.bottom()).arg(m.left());
}

// In pixels, and below the 450 pixel minimum width given to the progress window, which is where
// the notice is shown.
constexpr int LARGURA_AVISO_DIARIO = 360;

QLabel* linha_info(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setStyleSheet(estilo_dialog_label_info());
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QFrame* linha_horizontal() {
  auto* f = new QFrame;
  f->setFixedHeight(1);
  f->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(COLOR_BORDER_LIGHT));
  return f;
}

// One line of the result frame: symbol, number, description, in the line's colour.
QWidget* linha_resultado(const QString& simbolo, int numero, const QString& descricao, const QString& cor) {
  auto* w = new QWidget;
  w->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(14);
  auto* s = new QLabel(simbolo);
  s->setStyleSheet(QStringLiteral("font-size: 22pt; background: transparent;"));
  // The minimum widths of the symbol and the number keep the columns of several result lines
  // aligned under each other, whatever the digits.
  s->setMinimumWidth(36);
  s->setAlignment(Qt::AlignCenter);
  auto* n = new QLabel(QString::number(numero));
  n->setStyleSheet(QStringLiteral("font-size: 22pt; font-weight: bold; color: %1; background: transparent;").arg(cor));
  n->setMinimumWidth(52);
  n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* d = new QLabel(descricao);
  d->setTextFormat(Qt::PlainText);  // may carry a network error's text
  d->setStyleSheet(QStringLiteral("font-size: 10pt; color: %1; background: transparent;").arg(cor));
  d->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  d->setWordWrap(true);
  h->addWidget(s);
  h->addWidget(n);
  // The stretch of 1 gives the description all the width left over, so it is the part that wraps.
  h->addWidget(d, 1);
  return w;
}

// The distinct reasons of the "'name': reason" entries, at most three.
QString motivos_falhas(const QStringList& falhas) {
  QStringList motivos;
  for (const QString& f : falhas) {
    // The cut is made at the first "': " and skips its three characters: "'a.jpg': timeout" gives
    // "timeout". An entry without that separator counts whole as its own reason.
    const int corte = f.indexOf(QLatin1String("': "));
    const QString motivo = corte >= 0 ? f.mid(corte + 3) : f;
    if (!motivos.contains(motivo)) motivos << motivo;
  }
  // With five distinct reasons the first three stay, in order of appearance, and "..." stands for
  // the other two.
  if (motivos.size() > 3) motivos = motivos.mid(0, 3) << QStringLiteral("...");
  return motivos.join(QStringLiteral("; "));
}

}  // namespace

namespace desktop_renomear {

// Splits a worker's error line into the file name and a detail short enough for the dialog. "ERRO
// ao processar 'a.jpg': disk full" gives the name a.jpg and the detail "disk full". A message of
// another form, including one whose name holds an apostrophe, comes back with an empty name and
// its first 140 characters, and _mostrar_erros_renomear then leaves out the bold name line.
LinhaErroRenomear encurtar_mensagem_erro(const QString& mensagem) {
  // Static, so the pattern is compiled once. The dot must also match line breaks, or a detail of
  // several lines would make the whole match fail.
  static const QRegularExpression forma(QStringLiteral("^ERRO ao processar '([^']*)': (.*)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
  const auto m = forma.match(mensagem);
  if (!m.hasMatch()) return {QString(), mensagem.left(140)};
  const QString detalhe = m.captured(2);
  // An occupied target: Windows says it with error 183, this system with its own EEXIST text.
  if (detalhe.contains(QStringLiteral("[WinError 183]")) || detalhe.contains(QStringLiteral("já existente")) ||
      detalhe.contains(plataforma::texto_errno(EEXIST)))
    return {m.captured(1), i18n::t("tarefas.renomear_resultado.arquivo_ja_existente")};
  // Quoted runs of 20 characters or more, such as full paths, become "..." first, so that they do
  // not use up the 120 characters left for the reason itself.
  static const QRegularExpression citacao_longa(QStringLiteral("'[^']{20,}'"));
  QString curto = detalhe;
  curto.replace(citacao_longa, QStringLiteral("..."));
  return {m.captured(1), curto.left(120)};
}

// Builds the journal step that undoes a run, of the type "renomear" with its old and new path
// pairs, the same shape that _restabelecer_treeview_apos_revert reads back. A run that renamed
// nothing gives no step, so no empty entry reaches the journal.
std::optional<ordered_json> passo_revert(const modulo_renomear::ResultadoRenomear& r) {
  if (r.renomeados_caminhos.empty()) return std::nullopt;
  ordered_json pares = ordered_json::array();
  for (const auto& p : r.renomeados_caminhos) pares.push_back(p.to_json());
  ordered_json passo;
  passo["tipo"] = "renomear";
  passo["renomeados_caminhos"] = std::move(pares);
  return passo;
}

// Gives where each starting path ended up, in the same order and number. Each path is looked up
// just once in the old-to-new table, so an exchange comes out right: a, b, c with the pairs a to b
// and b to a gives b, a, c. A path without a pair stays itself.
QStringList caminhos_apos_renomear(const QStringList& caminhos_inicio,
                                   const std::vector<modulo_renomear::CaminhoRenomeado>& pares) {
  QHash<QString, QString> destino;
  for (const auto& p : pares) destino.insert(lista_regras::chave_caminho(p.antigo), p.novo);
  QStringList r;
  r.reserve(caminhos_inicio.size());
  for (const QString& c : caminhos_inicio) r << destino.value(lista_regras::chave_caminho(c), c);
  return r;
}

// The stop flag exists from construction on, so it can be read or set before the thread starts.
// The progress object is shared with the run's entry, whose timer reads it while the worker writes
// it.
WorkerRenomear::WorkerRenomear(Parametros parametros, std::shared_ptr<ProgressoRenomear> progresso, QObject* parent)
    : WorkerBase(parent),
      flag_interromper(std::make_shared<modulo_renomear::FlagInterromper>()),
      parametros_(std::move(parametros)),
      progresso_(std::move(progresso)) {}

// The thread's work: rename, write the undo step, then find the vanished rows. It touches no
// widget; what it leaves in resultados, erro, diario_nao_gravado, chaves_antigos and
// caminhos_sumidos is read by _finalizar_renomear once the thread has finished.
void WorkerRenomear::executar() {
  try {
    modulo_renomear::_precarregar_datas_batch(parametros_.arquivos);
    // The progress callback holds its own shared pointer, so the counters stay alive as long as
    // the callback does. Negative counts are stored as 0, which the window's tick takes for "total
    // not known yet".
    auto progresso = progresso_;
    resultados = modulo_renomear::_logica_renomear_arquivos(
        parametros_.arquivos, parametros_.simulacao, parametros_.habilitar_geo, parametros_.usar_padrao_data,
        parametros_.nome_personalizado, parametros_.habilitar_geo, flag_interromper,
        [progresso](int feitos, int total, const QString& nome) {
          progresso->valor.store(std::max(0, feitos));
          progresso->total.store(std::max(0, total));
          progresso->nome_arquivo.definir(nome);
        },
        [this](const QString& antigo, const QString& novo) { emit arquivo_renomeado(antigo, novo); });
    logger()->info("[WorkerRenomear] Processamento concluído. renomeados={} pulados={} erros={}",
                   resultados->renomeados.size(), resultados->pulados.size(), resultados->erros.size());
  } catch (const std::exception& e) {
    // The failure is kept as text instead of leaving the thread. resultados then stays empty, so
    // the journal step below is skipped, but the search for vanished files still runs on the
    // starting paths.
    erro = QString::fromUtf8(e.what());
    utils::log_falha(logger(), "[WorkerRenomear] Erro ao executar renomeação:", std::current_exception());
  }
  // The journal step: for 100,000 files building and writing it takes a third of a second.
  if (!erro && resultados) {
    if (auto passo = passo_revert(*resultados)) {
      QString motivo;
      // A journal that cannot be written does not turn the run into an error, because the files
      // are already renamed. The reason is kept apart, and the result window shows it above the
      // counts.
      if (!modulo_revert::gravar_revert_json({std::move(*passo)}, &motivo)) diario_nao_gravado = motivo;
    }
    // Same length and order as renomeados_caminhos: the key at index i belongs to pair i. The keys
    // are computed on this thread so that the finish step, which runs on the window's thread, need
    // not do it for every file.
    chaves_antigos.reserve(static_cast<qsizetype>(resultados->renomeados_caminhos.size()));
    for (const auto& par : resultados->renomeados_caminhos) chaves_antigos << lista_regras::chave_caminho(par.antigo);
  }
  // The rows whose files are gone, worked out here: a stat per row is slow on network folders.
  const QStringList finais = caminhos_apos_renomear(
      parametros_.caminhos_linhas,
      resultados ? resultados->renomeados_caminhos : std::vector<modulo_renomear::CaminhoRenomeado>{});
  // The check uses the paths after the renames. With the starting paths, every file that was
  // renamed would look as if it had vanished.
  for (const QString& c : finais)
    if (!QFileInfo::exists(c)) caminhos_sumidos << c;
}

}  // namespace desktop_renomear

// A worker still running must have ended before the members its signals and results reach are
// destroyed. Inside a destructor the call resolves to this class's version, which then goes on to
// the base's.
RenomearMixin::~RenomearMixin() { _parar_tarefas(); }

// Creates the task's radio button and, below it, a container with the two checkboxes, the
// attribution text and the custom name field. Their signals are connected at the end, once all the
// widgets exist.
void RenomearMixin::_construir_opcoes_renomear(QVBoxLayout* layout, const QString& estilo_radio_tarefa) {
  radio_tarefa_renomear = new QRadioButton(i18n::t("tarefas.renomear.radio"));
  radio_tarefa_renomear->setToolTip(i18n::t("tarefas.renomear.radio_tooltip"));
  radio_tarefa_renomear->setStyleSheet(estilo_radio_tarefa);
  layout->addWidget(radio_tarefa_renomear);
  layout->addSpacing(0);

  container_renomear = new QWidget;
  container_renomear->setStyleSheet(estilo_container_transparente());
  auto* opcoes = new QVBoxLayout(container_renomear);
  opcoes->setContentsMargins(LAYOUT_OPCOES_MARGINS);
  opcoes->setSpacing(LAYOUT_OPCOES_SPACING);

  const QString estilo_check = estilo_checkbox_azul() + margem_css(TAREFAS_CHECK_OP_RENAME) + estilo_tooltip_widget();
  checkbox_padrao_data = new QCheckBox(i18n::t("tarefas.renomear.padrao_data"));
  checkbox_padrao_data->setToolTip(i18n::t("tarefas.renomear.padrao_data_tooltip"));
  checkbox_padrao_data->setStyleSheet(estilo_check);
  checkbox_geo = new QCheckBox(i18n::t("tarefas.renomear.geo"));
  checkbox_geo->setToolTip(i18n::t("tarefas.renomear.geo_tooltip"));
  checkbox_geo->setStyleSheet(estilo_check);
  opcoes->addWidget(checkbox_padrao_data);
  opcoes->addWidget(checkbox_geo);

  label_atribuicao_geo = new QLabel(i18n::t("tarefas.renomear.atribuicao_geo"));
  label_atribuicao_geo->setStyleSheet(estilo_label_texto_muted());
  label_atribuicao_geo->setWordWrap(true);
  opcoes->addWidget(label_atribuicao_geo);

  auto* linha_nome = new QWidget;
  linha_nome->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* h = new QHBoxLayout(linha_nome);
  h->setContentsMargins(TAREFAS_NOME_PERSONALIZADO);
  h->setSpacing(TAREFAS_NOME_SPACING);
  auto* rotulo = new QLabel(i18n::t("tarefas.renomear.nome_personalizado_label"));
  rotulo->setStyleSheet(estilo_label_texto_muted());
  lineedit_nome_personalizado = new QLineEdit;
  lineedit_nome_personalizado->setToolTip(i18n::t("tarefas.renomear.nome_personalizado_tooltip"));
  lineedit_nome_personalizado->setPlaceholderText(i18n::t("tarefas.renomear.nome_personalizado_placeholder"));
  lineedit_nome_personalizado->setStyleSheet(estilo_lineedit_nome_personalizado() + estilo_tooltip_widget());
  h->addWidget(rotulo);
  h->addWidget(lineedit_nome_personalizado, 1);
  opcoes->addWidget(linha_nome);
  layout->addWidget(container_renomear);

  // Every change of a checkbox is saved, but only ticking it also selects the rename task;
  // unticking leaves the chosen task alone. The value saved is Qt's state number, 2 for ticked and
  // 0 for unticked, not a boolean.
  auto ligar = [this](QCheckBox* caixa, const QString& chave) {
    connect(caixa, &QCheckBox::stateChanged, this, [this, chave](int estado) {
      guarda::executar([&] {
        _salvar_opcao_renomear(chave, estado);
        if (estado == Qt::Checked) _auto_sel_tarefa_por_subopcao(QStringLiteral("renomear"));
      });
    });
  };
  ligar(checkbox_padrao_data, QStringLiteral("usar_padrao_data"));
  ligar(checkbox_geo, QStringLiteral("habilitar_geo"));
  // A name of spaces alone does not select the task. The same test ignores the empty text that the
  // finish step produces when it clears the field. The name itself is not stored in the options.
  connect(lineedit_nome_personalizado, &QLineEdit::textChanged, this, [this](const QString& texto) {
    guarda::executar([&] {
      if (!texto.trimmed().isEmpty()) _auto_sel_tarefa_por_subopcao(QStringLiteral("renomear"));
    });
  });
}

// Saves one option under "renomear". Anything there that is not an object is replaced by an empty
// one first, since indexing a JSON string, number or array by a text key throws; an existing
// object keeps its other options.
void RenomearMixin::_salvar_opcao_renomear(const QString& chave, int valor) {
  if (!opcoes_tarefas.is_object()) opcoes_tarefas = ordered_json::object();
  if (!opcoes_tarefas.contains("renomear") || !opcoes_tarefas["renomear"].is_object())
    opcoes_tarefas["renomear"] = ordered_json::object();
  opcoes_tarefas["renomear"][chave.toStdString()] = valor;
  _salvar_configuracoes_tarefas();
}

// Starts a run and returns true at once, with the files not yet renamed. The end is reported by
// callback_ao_finalizar, called when the result window is closed, or straight at the finish if
// there is no window to show. Without a callback, checar_estado_executar is called in its place.
bool RenomearMixin::_executar_renomear(const QStringList& lista_pastas_origem, bool simulacao, bool habilitar_geo,
                                       bool usar_padrao_data, const QString& nome_personalizado,
                                       std::function<void()> callback_ao_finalizar) {
  logger()->info("[Renomear] Iniciando: {} arquivo(s), data={}, geo={}, nome='{}'", lista_pastas_origem.size(),
                 usar_padrao_data, habilitar_geo, nome_personalizado.toStdString());
  // The id, not the reference, goes into the handlers below: the entry is erased at the end of the
  // run, and a reference kept by a late signal would point at nothing.
  const int id = ++_ultima_execucao_renomear;
  ExecucaoRenomear& ex = _execucoes_renomear[id];
  ex.progresso = std::make_shared<ProgressoRenomear>();
  ex.habilitar_geo = habilitar_geo;
  ex.callback_ao_finalizar = std::move(callback_ao_finalizar);

  QDialog* janela = _criar_dialogo_com_icone(this);
  janela->setWindowTitle(i18n::t("tarefas.renomear_progresso.titulo_janela"));
  janela->setModal(true);
  janela->setMinimumWidth(450);
  const auto partes = dialogos_tarefa::montar_janela_progresso(
      janela,
      i18n::t(simulacao ? "tarefas.renomear_progresso.titulo_simulando" : "tarefas.renomear_progresso.titulo_renomeando"),
      i18n::t("tarefas.renomear_progresso.iniciando"), i18n::t("tarefas.renomear_progresso.interromper_botao"),
      estilo_botao_interromper() + estilo_tooltip_widget());
  ex.jp = partes;
  QPushButton* parar = partes.botao_parar;

  // Rows by their path at the start, and every row's path for the vanished-row sweep.
  WorkerRenomear::Parametros p;
  p.arquivos = lista_pastas_origem;
  p.simulacao = simulacao;
  p.habilitar_geo = habilitar_geo;
  p.usar_padrao_data = usar_padrao_data;
  p.nome_personalizado = nome_personalizado;
  for (const QString& caminho : estado_lista->caminhos_em_ordem()) {
    // Maps the key of a row's path at the start to the path the row has now. The key never changes
    // during the run; the value moves on with each applied rename.
    ex.caminho_das_linhas.insert(_chave_caminho(caminho), caminho);
    p.caminhos_linhas << caminho;
  }

  ex.worker = novo_worker<WorkerRenomear>(std::move(p), ex.progresso);
  _worker_renomear = ex.worker;
  connect(parar, &QPushButton::clicked, this, [this, id] { guarda::executar([&] { _parar_renomear(id); }); });
  // A child of the window, so the timer goes away with it. The finish step stops it earlier, as
  // soon as it begins.
  ex.timer = new QTimer(janela);
  ex.timer->setInterval(160);
  connect(ex.timer, &QTimer::timeout, this, [this, id] { guarda::executar([&] { _tick_renomear(id); }); });
  connect(ex.worker, &WorkerRenomear::arquivo_renomeado, this,
          [this, id](const QString& antigo, const QString& novo) {
            guarda::executar([&] { _renomear_linha(id, antigo, novo); });
          });
  // The connections are made before start(), so neither a rename nor the end of a very short run
  // can be missed. The worker emits from its own thread, so Qt queues these calls onto the
  // window's thread.
  connect(ex.worker, &QThread::finished, this, [this, id] { guarda::executar([&] { _finalizar_renomear(id, true); }); });

  janela->show();
  dialogos_tarefa::centrar_na_tela(janela);
  ex.worker->start();
  ex.timer->start();
  return true;
}

// Gives null for a run whose entry is gone. Callers must treat that as "already over", and must
// not keep the pointer past _chamar_callback_renomear, which erases the entry.
RenomearMixin::ExecucaoRenomear* RenomearMixin::_execucao_renomear(int id) {
  auto it = _execucoes_renomear.find(id);
  return it == _execucoes_renomear.end() ? nullptr : &it->second;
}

// Runs on each beat of the timer, every 160 ms: applies the queued renames to the list, then
// updates the bar and the status text. Once the finish step has begun it does nothing, as the
// widgets may already belong to the result view.
void RenomearMixin::_tick_renomear(int id) {
  ExecucaoRenomear* ex = _execucao_renomear(id);
  if (!ex || ex->finalizando) return;
  // The renames since the last tick, also while the progress window is closed.
  _aplicar_trocas_pendentes(*ex);
  if (!ex->jp.janela || !ex->jp.janela->isVisible()) return;
  const int total = ex->progresso->total.load();
  const bool rodando = ex->worker->isRunning();
  if (total > 0) {
    const int valor = ex->progresso->valor.load();
    // 50 of 200 gives 25. With 200 of 200 the bar stays at 99 while the thread still runs, because
    // the journal and the search for vanished files come after the last rename. The branch's total
    // > 0 keeps the division valid.
    int pct = static_cast<int>(static_cast<double>(valor) / total * 100);
    pct = std::clamp(pct, 0, rodando ? 99 : 100);
    ex->jp.barra->setValue(pct);
    // After a stop request the bar still moves, but the text stays, or this tick would overwrite
    // the "interrupting" status that _parar_renomear has set.
    if (ex->worker->flag_interromper->interromper.load()) return;
    const QString nome = ex->progresso->nome_arquivo.obter();
    if (!nome.isEmpty())
      ex->jp.status->setText(i18n::t("tarefas.renomear_progresso.processando_nome")
                              .fmt({{"nome", nome}, {"atual", valor}, {"total", total}}));
    else
      ex->jp.status->setText(
          i18n::t("tarefas.renomear_progresso.processando_contador").fmt({{"atual", valor}, {"total", total}}));
  } else if (rodando) {
    // With no total yet the bar creeps up one point per tick and stops at 8, about 1.3 seconds
    // from 0, to show that the run is alive during the preparation.
    if (ex->jp.barra->value() < 8) ex->jp.barra->setValue(ex->jp.barra->value() + 1);
    if (ex->worker->flag_interromper->interromper.load()) return;
    ex->jp.status->setText(i18n::t(ex->habilitar_geo ? "tarefas.renomear_progresso.processando_geo"
                                                  : "tarefas.renomear_progresso.preparando"));
  }
}

// Asks the worker to stop and shows that in the window. The entry stays: the thread's finished
// signal still leads to _finalizar_renomear, so files renamed before the stop get their rows and
// their undo step.
void RenomearMixin::_parar_renomear(int id) {
  ExecucaoRenomear* ex = _execucao_renomear(id);
  if (!ex) return;
  ex->worker->parar();
  if (ex->jp.botao_parar) {
    ex->jp.botao_parar->setEnabled(false);
    ex->jp.botao_parar->setText(i18n::t("tarefas.renomear_progresso.interrompendo_botao"));
  }
  if (ex->jp.status) ex->jp.status->setText(i18n::t("tarefas.renomear_progresso.interrompendo_status"));
}

// Moves a single row to a new path. Returns false, with the tag cache untouched, if the path is
// not listed or the list refuses the change.
bool RenomearMixin::_trocar_caminho_linha(const QString& caminho, const QString& novo) {
  const auto* linha = estado_lista->linha_do_caminho(caminho);
  if (!linha) return false;
  // Date and size stay as they were; name, type, path, sort keys and tooltip follow the new name.
  lista_regras::MetadadosArquivo m = linha->registro;
  m.caminho = novo;
  m.chave = _chave_caminho(novo);
  m.nome = QFileInfo(novo).fileName();
  m.tipo = lista_regras::tipo_arquivo(m.nome, i18n::t("comum.sem_ext"));
  // The owner refills the row, moves its presence key and resets its tags.
  if (!estado_lista->trocar_caminho(caminho, novo, m)) return false;
  // Tags are cached by path, so the old path's entry goes and the new path is marked as unread.
  // Only after the change was accepted, or a row that stayed would lose its tags.
  _cache_tags_tv.remove(caminho);
  _marcar_tags_nao_lidas(novo);
  return true;
}

// Applies the queued renames to the list as one change. Passing them together matters when names
// are exchanged: for a to b and b to a, each target is still the other row's path, and neither
// could go first alone.
void RenomearMixin::_aplicar_trocas_pendentes(ExecucaoRenomear& ex) {
  if (ex.trocas_pendentes.isEmpty()) return;
  QList<QPair<QString, QString>> pares;
  QList<QPair<QString, QString>> pendentes;
  // A row's latest rename wins (a file first signalled, then given its final path at the finish).
  QSet<QString> vistas;
  // Walked from the newest entry back, so the first one met for a row is its latest. With (a, tmp)
  // and then (a, b) queued, only (a, b) is used.
  for (auto it = ex.trocas_pendentes.crbegin(); it != ex.trocas_pendentes.crend(); ++it) {
    const auto& [chave_inicio, novo] = *it;
    if (vistas.contains(chave_inicio)) continue;
    vistas.insert(chave_inicio);
    const QString atual = ex.caminho_das_linhas.value(chave_inicio);
    // Nothing to do for a row that is unknown, already at that path or since removed from the
    // list. Such entries are dropped for good by the clear() below. The key is marked as seen
    // before this test, so an older entry cannot slip in instead.
    if (atual.isEmpty() || atual == novo || !estado_lista->contem_caminho(atual)) continue;
    pares.append({atual, novo});
    pendentes.append({chave_inicio, novo});
  }
  // Both lists are turned back into the order of the renames, and together, because index i must
  // name the same row in pares, pendentes and feitos.
  std::reverse(pares.begin(), pares.end());
  std::reverse(pendentes.begin(), pendentes.end());
  QList<bool> feitos;
  estado_lista->trocar_caminhos(pares, &feitos);
  // What moved is done; what could not move waits for the next rename or the finish.
  ex.trocas_pendentes.clear();
  for (qsizetype i = 0; i < pendentes.size(); ++i) {
    // value() gives false for an index past the end, so a pair without an answer counts as not
    // moved and stays queued.
    if (!feitos.value(i)) {
      ex.trocas_pendentes.append(pendentes[i]);
      continue;
    }
    // Recorded only for rows that moved, so that the next change of this row starts from the path
    // the list really holds.
    ex.caminho_das_linhas.insert(pendentes[i].first, pendentes[i].second);
    _cache_tags_tv.remove(pares[i].first);
    _marcar_tags_nao_lidas(pares[i].second);
  }
}

void RenomearMixin::_renomear_linha(int id, const QString& antigo, const QString& novo) {
  ExecucaoRenomear* ex = _execucao_renomear(id);
  if (!ex) return;
  // Collected, and applied as one change on the next tick (or at the finish): one change per
  // file would move each row on its own, and the worker's signals come many to one pass of the
  // event loop. The row is found by the key of its path at the start, so in an exchange or a
  // chain each row follows its own file.
  const QString chave_inicio = _chave_caminho(antigo);
  // A file renamed without having a row when the run started has nothing to update.
  if (!ex->caminho_das_linhas.contains(chave_inicio)) return;
  ex->trocas_pendentes.append({chave_inicio, novo});
}

// Closes a run: final paths, sorting, removal of vanished rows, then either the result view or the
// callback. It can be called by the finished signal and by _parar_tarefas; finalizando lets only
// the first call through, and after the entry is erased a further call ends at the lookup.
void RenomearMixin::_finalizar_renomear(int id, bool mostrar_resultado) {
  ExecucaoRenomear* ex = _execucao_renomear(id);
  if (!ex) return;
  WorkerRenomear* worker = ex->worker;
  // The results may only be read once the thread has ended. Until then the step tries again every
  // 100 ms, with finalizando still unset so that the retry is let in.
  if (!worker->isFinished()) {
    QTimer::singleShot(100, this, [this, id, mostrar_resultado] {
      guarda::executar([&] { _finalizar_renomear(id, mostrar_resultado); });
    });
    return;
  }
  if (ex->finalizando) return;
  ex->finalizando = true;
  ex->timer->stop();

  std::optional<QString> diario_nao_gravado;  // why the journal step could not be written
  if (!worker->erro && worker->resultados) {
    const auto& r = *worker->resultados;
    // Each renamed file's row takes its final path: also a file the run had to leave under its
    // temporary name, which was never signalled.
    for (size_t i = 0; i < r.renomeados_caminhos.size(); ++i) {
      const auto& par = r.renomeados_caminhos[i];
      const QString chave_inicio = worker->chaves_antigos.value(static_cast<qsizetype>(i));
      const QString atual = ex->caminho_das_linhas.value(chave_inicio);
      if (!atual.isEmpty() && atual != par.novo) ex->trocas_pendentes.append({chave_inicio, par.novo});
    }
    // The timer is stopped by now, so this is the last time the queue is applied. It has to come
    // before the sort and the removal below, which work with the new paths.
    _aplicar_trocas_pendentes(*ex);
    // The worker wrote the journal step before it ended.
    if (worker->diario_nao_gravado) {
      diario_nao_gravado = worker->diario_nao_gravado;
      logger()->error("[Renomear] {} arquivo(s) renomeado(s) sem registro para desfazer: {}",
                      r.renomeados_caminhos.size(), diario_nao_gravado->toStdString());
    }
    // The selection cleared first, so the view's sort has no selected rows to carry along.
    _desmarcar_todas();
    _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
    _marcar_miniaturas_desatualizadas();
  }
  _desmarcar_todas();
  // caminhos_sumidos holds paths as they are after the renames, so the rows must already carry
  // them. This also runs after a failed or interrupted run.
  if (!worker->caminhos_sumidos.isEmpty()) _remover_arquivos_deletados_da_treeview(worker->caminhos_sumidos, true);
  if (lineedit_nome_personalizado) lineedit_nome_personalizado->clear();
  if (worker->resultados && !worker->erro && !worker->resultados->renomeados.isEmpty())
    doacao::_enviar_estatistica_async(QStringLiteral("arquivos_renomeados"), {},
                                      static_cast<long long>(worker->resultados->renomeados.size()));

  QDialog* janela = ex->jp.janela;
  // The callback is called at once here, and ex must not be used after it, because the entry is
  // gone.
  if (!mostrar_resultado || !janela || !janela->isVisible()) {
    // Nobody to show the result to (the window was closed, or the program is closing).
    if (janela) janela->deleteLater();
    _chamar_callback_renomear(id);
    return;
  }

  // The progress window becomes the result view.
  for (QWidget* w : std::initializer_list<QWidget*>{ex->jp.titulo, ex->jp.barra, ex->jp.status, ex->jp.botao_parar})
    if (w) w->hide();
  janela->setWindowTitle(i18n::t("tarefas.renomear_progresso.titulo_resultado"));
  QVBoxLayout* conteudo = ex->jp.conteudo;
  if (diario_nao_gravado) {
    // A wrapped line of a width of its own: left to the layout, its height is reckoned for a
    // wider line than it gets, and the result below it is squeezed.
    QLabel* aviso = linha_info(i18n::t("area_trabalho.desfazer.diario_nao_gravado").fmt({{"motivo", *diario_nao_gravado}}));
    aviso->setFixedWidth(LARGURA_AVISO_DIARIO);
    aviso->setMinimumHeight(aviso->heightForWidth(LARGURA_AVISO_DIARIO));
    conteudo->addWidget(aviso, 0, Qt::AlignCenter);
  }
  if (worker->erro) {
    conteudo->addWidget(linha_info(i18n::t("tarefas.renomear_progresso.erro_renomear").fmt({{"erro", *worker->erro}})));
  } else if (worker->resultados) {
    const auto& r = *worker->resultados;
    // A run in which every file was skipped has neither renames nor errors and gets one plain line
    // instead of a frame full of zeros.
    if (!r.renomeados.isEmpty() || !r.erros.isEmpty())
      conteudo->addWidget(_mostrar_resultado_renomear_detalhado(r, ex->habilitar_geo, true));
    else
      conteudo->addWidget(linha_info(i18n::t("tarefas.renomear_progresso.nenhum_renomeado")));
  } else {
    conteudo->addWidget(linha_info(i18n::t("tarefas.renomear_progresso.nenhum_resultado")));
  }
  auto* fechar = new QPushButton(i18n::t("comum.fechar_botao"));
  fechar->setStyleSheet(estilo_botao_azul() + estilo_tooltip_widget());
  conteudo->addWidget(fechar, 0, Qt::AlignCenter);
  connect(fechar, &QPushButton::clicked, janela, &QDialog::accept);
  // finished comes for the button as well as for closing the window by its frame or Esc, so the
  // callback runs either way. Until then the entry remains with finalizando set, which is why
  // _parar_tarefas passes over it.
  connect(janela, &QDialog::finished, this, [this, id, janela] {
    guarda::executar([&] {
      janela->deleteLater();
      _chamar_callback_renomear(id);
    });
  });
  janela->adjustSize();
  dialogos_tarefa::centrar_na_tela(janela);
}

// Ends the life of a run: worker, entry, callback, in that order.
void RenomearMixin::_chamar_callback_renomear(int id) {
  auto it = _execucoes_renomear.find(id);
  if (it == _execucoes_renomear.end()) return;
  // Taken out before the entry is erased, and called last, so a callback that starts another run
  // finds this one already gone and may change the map freely.
  auto callback = std::move(it->second.callback_ao_finalizar);
  it->second.worker->deleteLater();
  _execucoes_renomear.erase(it);
  if (callback)
    callback();
  else
    checar_estado_executar();
}

// Builds the frame of counts; it has no parent until the caller puts it into a layout. The geo
// lines appear only if that option was on, and the error line only if there were errors.
QFrame* RenomearMixin::_mostrar_resultado_renomear_detalhado(const modulo_renomear::ResultadoRenomear& resultado,
                                                             bool habilitar_geo, bool retornar_widget) {
  Q_UNUSED(retornar_widget);
  auto* frame = new QFrame;
  frame->setStyleSheet(estilo_dialog_frame());
  auto* v = new QVBoxLayout(frame);
  v->setContentsMargins(28, 24, 28, 24);
  v->setSpacing(0);
  auto* titulo = new QLabel(i18n::t("tarefas.renomear_resultado.titulo"));
  titulo->setStyleSheet(estilo_dialog_titulo());
  titulo->setAlignment(Qt::AlignCenter);
  v->addWidget(titulo);
  v->addSpacing(16);
  v->addWidget(linha_horizontal());
  v->addSpacing(20);
  v->addWidget(linha_resultado(QStringLiteral("✅"), static_cast<int>(resultado.renomeados.size()),
                               i18n::t("tarefas.renomear_resultado.renomeados_desc"), QStringLiteral("#2e7d32")));
  v->addSpacing(14);
  if (habilitar_geo) {
    // Files without a position are counted even at zero: green for 0, orange from 1 on.
    const int sem_gps = static_cast<int>(resultado.sem_gps.size());
    v->addWidget(linha_resultado(QStringLiteral("📍"), sem_gps, i18n::t("tarefas.renomear_resultado.sem_geo_desc"),
                                 sem_gps > 0 ? QStringLiteral("#e65100") : QStringLiteral("#2e7d32")));
    v->addSpacing(14);
    if (!resultado.falhas_geocodificacao.isEmpty()) {
      v->addWidget(linha_resultado(QStringLiteral("⚠"), static_cast<int>(resultado.falhas_geocodificacao.size()),
                                   i18n::t("tarefas.renomear_resultado.geo_falhou_desc"), QStringLiteral("#c62828")));
      // One line, cut to the frame's width (a network error names the whole address); the whole
      // text in the tooltip.
      const QString texto = i18n::t("tarefas.renomear_resultado.geo_falhou_motivo")
                                .fmt({{"motivo", motivos_falhas(resultado.falhas_geocodificacao)}});
      auto* motivo = new QLabel;
      motivo->setTextFormat(Qt::PlainText);
      motivo->setStyleSheet(QStringLiteral("font-size: 9pt; color: #e57373; background: transparent;"));
      // The cut is measured with a font set to the same 9 points as the stylesheet; measured in
      // the label's default size, the text would be cut too early or too late for 270 pixels.
      QFont fonte = motivo->font();
      fonte.setPointSize(9);
      motivo->setText(QFontMetrics(fonte).elidedText(texto, Qt::ElideRight, 270));
      motivo->setToolTip(texto);
      motivo->setContentsMargins(50, 0, 0, 0);
      v->addWidget(motivo);
      v->addSpacing(14);
    }
  }
  if (!resultado.erros.isEmpty()) {
    v->addWidget(linha_resultado(QStringLiteral("❌"), static_cast<int>(resultado.erros.size()),
                                 i18n::t("tarefas.renomear_resultado.erros_desc"), QStringLiteral("#c62828")));
    auto* detalhes = new QPushButton(i18n::t("tarefas.renomear_resultado.ver_detalhes_botao"));
    detalhes->setCursor(Qt::PointingHandCursor);
    detalhes->setFlat(true);
    detalhes->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; color: #e57373; font-size: 9pt;"
                       " text-decoration: underline; text-align: left; padding-left: 52px; }"
                       "QPushButton:hover { color: #ef9a9a; }") +
        estilo_tooltip_widget());
    // Copied for the click handler: the click comes after this method has returned, when the
    // reference to the result can no longer be relied on.
    const QStringList erros = resultado.erros;
    connect(detalhes, &QPushButton::clicked, this, [this, erros] { guarda::executar([&] { _mostrar_erros_renomear(erros); }); });
    v->addWidget(detalhes, 0, Qt::AlignLeft);
    v->addSpacing(14);
  }
  v->addSpacing(6);
  v->addWidget(linha_horizontal());
  return frame;
}

// Lists all the errors in a modal dialog. The dialog lives on the stack and exec() blocks until it
// is closed, after which its child widgets are deleted with it.
void RenomearMixin::_mostrar_erros_renomear(const QStringList& erros) {
  QDialog dialogo;
  _aplicar_icone_padrao_janela(&dialogo);
  dialogo.setWindowTitle(i18n::t("tarefas.renomear_resultado.detalhes_erros_titulo"));
  dialogo.setMinimumSize(480, 320);
  dialogo.setStyleSheet(estilo_dialogo_base());
  auto* v = new QVBoxLayout(&dialogo);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(12);
  auto* cabecalho = new QLabel(i18n::t("tarefas.renomear_resultado.erros_encontrados").fmt({{"n", erros.size()}}));
  cabecalho->setStyleSheet(QStringLiteral("font-size: 10pt; font-weight: bold; color: #ef9a9a;"));
  v->addWidget(cabecalho);
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setStyleSheet(QStringLiteral("background: transparent;"));
  area->setWidgetResizable(true);
  auto* lista = new QWidget;
  lista->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* lv = new QVBoxLayout(lista);
  for (const QString& e : erros) {
    const auto linha = desktop_renomear::encurtar_mensagem_erro(e);
    // Plain text: names and details come from the file system.
    QString html;
    // The labels use rich text, so name and detail are escaped, or a "<" in a file name would be
    // read as markup. Both go into one arg() call, which replaces in a single pass; chained calls
    // would treat a "%2" inside a name as a placeholder.
    if (!linha.nome.isEmpty())
      html = QStringLiteral("<b>%1</b><br><span style='font-size: 9pt; color: #aaa;'>%2</span>")
                 .arg(linha.nome.toHtmlEscaped(), linha.detalhe.toHtmlEscaped());
    else
      html = QStringLiteral("<span style='font-size: 9pt;'>%1</span>").arg(linha.detalhe.toHtmlEscaped());
    auto* l = new QLabel(html);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #e0e0e0; padding-top: 4px; padding-bottom: 4px;"));
    lv->addWidget(l);
  }
  lv->addStretch(1);
  area->setWidget(lista);
  v->addWidget(area, 1);
  auto* fechar = new QPushButton(i18n::t("comum.fechar_botao"));
  fechar->setStyleSheet(estilo_botao_azul() + estilo_tooltip_widget());
  connect(fechar, &QPushButton::clicked, &dialogo, &QDialog::accept);
  v->addWidget(fechar, 0, Qt::AlignCenter);
  dialogo.exec();
}

// Stops each run, waits for its thread and finishes it without a result window, then stops the tag
// work and the base's tasks.
void RenomearMixin::_parar_tarefas() {
  // The ids are gathered first because _finalizar_renomear erases the entry, which would break a
  // loop running over the map itself.
  std::vector<int> ids;
  for (auto& [id, ex] : _execucoes_renomear)
    if (!ex.finalizando) ids.push_back(id);
  for (int id : ids) {
    ExecucaoRenomear* ex = _execucao_renomear(id);
    // An entry can have gone since the ids were gathered, for instance through the callback of the
    // run finished just before.
    if (!ex) continue;
    ex->worker->parar_e_esperar();
    // Deliver the renames the worker signalled but the loop has not yet handed over: the rows
    // follow their files through the result's pairs in the finish step.
    _finalizar_renomear(id, false);
  }
  _parar_tags();
  DuplicadasMixin::_parar_tarefas();
}

// ---- the list after an undo ----

void RenomearMixin::_restabelecer_treeview_apos_revert(const std::vector<ordered_json>& passos) {
  // Gives an empty text for anything that is not a string, and listar_de_novo ignores empty paths,
  // so a malformed journal value is passed over instead of throwing.
  auto texto = [](const ordered_json& v) -> QString {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
  };
  std::vector<lista_regras::MetadadosArquivo> voltar;
  QSet<QString> chaves_voltar;
  auto listar_de_novo = [&](const QString& caminho) {
    if (caminho.isEmpty()) return;
    // A duplicates step names each file twice (its path and its pair): the second time ends here.
    const QString chave = _chave_caminho(caminho);
    if (chaves_voltar.contains(chave)) return;
    std::optional<lista_regras::MetadadosArquivo> lido = _metadados_de_volta(caminho);
    if (!lido || _arquivo_ja_na_lista(caminho)) return;
    // Marked only once accepted: a path turned down here, because it is not on disk or already
    // listed, is looked at again if a later step names it.
    chaves_voltar.insert(chave);
    voltar.push_back(std::move(*lido));
  };
  for (const auto& passo : passos) {
    if (!passo.is_object()) continue;
    const QString tipo = passo.contains("tipo") ? texto(passo["tipo"]) : QString();
    if (tipo == QLatin1String("conversao")) {
      QStringList novos;
      QStringList antigos;
      if (passo.contains("convertidos_caminhos") && passo["convertidos_caminhos"].is_array())
        for (const auto& par : passo["convertidos_caminhos"]) {
          if (!par.is_object()) continue;
          if (par.contains("novo")) novos << texto(par["novo"]);
          if (par.contains("antigo")) antigos << texto(par["antigo"]);
        }
      // The rows of the converted files go before the originals are looked up, since
      // listar_de_novo turns down a path the list still holds.
      _remover_arquivos_deletados_da_treeview(novos, false);
      for (const QString& a : antigos) listar_de_novo(a);
    } else if (tipo == QLatin1String("duplicadas")) {
      if (passo.contains("refugo_caminhos") && passo["refugo_caminhos"].is_array())
        for (const auto& c : passo["refugo_caminhos"]) listar_de_novo(texto(c));
      if (passo.contains("refugo_origem_destino") && passo["refugo_origem_destino"].is_array())
        for (const auto& par : passo["refugo_origem_destino"])
          if (par.is_object() && par.contains("origem")) listar_de_novo(texto(par["origem"]));
    } else if (tipo == QLatin1String("renomear")) {
      // False leaves the sorting to the end of this method, after the rows that come back have
      // been added as well.
      if (passo.contains("renomeados_caminhos")) _atualizar_treeview_pos_revert_renomear(passo["renomeados_caminhos"], false);
    }
  }
  if (!voltar.empty()) _adicionar_linhas(voltar);  // one bulk insert; keys and cart entries with it
  _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
  _marcar_miniaturas_desatualizadas();
  _atualizar_total_arquivos();
  _atualizar_estado_botao_remover();
}

// Gives the record for a path that should exist again after the undo, or nothing if there is no
// such file.
std::optional<lista_regras::MetadadosArquivo> RenomearMixin::_metadados_de_volta(const QString& caminho) {
  // The undo's worker checked the disk and read the record; without its answer (a caller outside
  // an undo) both are done here.
  if (_metadados_desfazer) {
    // A path the prepared answers do not hold falls through to the disk check, which takes files
    // only: a folder of that name gives nothing.
    const auto it = _metadados_desfazer->constFind(_chave_caminho(caminho));
    if (it != _metadados_desfazer->constEnd()) return *it;
  }
  if (!QFileInfo(caminho).isFile()) return std::nullopt;
  return _obter_metadata_arquivo_tv(caminho);
}

// Gives rows their former paths back. It first pairs each row with its old name, then changes the
// paths in slices, and finally logs how many pairs could not be followed. The caller passes
// ordenar as false when it sorts by itself.
void RenomearMixin::_atualizar_treeview_pos_revert_renomear(const ordered_json& renomeados_caminhos, bool ordenar) {
  if (!renomeados_caminhos.is_array()) return;
  // The pairs and rows are as many as the run's files: the window answers while they are gathered
  // too. Nothing here holds a row across a pause (rows are found again by key).
  QElapsedTimer desde_pausa;
  desde_pausa.start();
  // Lets pending events through once 40 ms have passed since the last pause. User input is held
  // back, so no click can start something in the middle, but timers and queued signals do run and
  // may change the list.
  auto pausa = [&desde_pausa] {
    if (desde_pausa.elapsed() < 40) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    desde_pausa.restart();
  };
  QHash<QString, QString> antigo_por_chave_novo;
  for (const auto& par : renomeados_caminhos) {
    pausa();
    if (!par.is_object() || !par.contains("antigo") || !par.contains("novo") || !par["antigo"].is_string() ||
        !par["novo"].is_string())
      continue;
    const QString antigo = QString::fromStdString(par["antigo"].get<std::string>());
    const QString novo = QString::fromStdString(par["novo"].get<std::string>());
    if (antigo.isEmpty() || novo.isEmpty()) continue;
    // Keyed by the new name, because that is what the rows carry at this point. If two pairs have
    // the same new name, the later one wins.
    antigo_por_chave_novo.insert(_chave_caminho(novo), antigo);
  }
  if (antigo_por_chave_novo.isEmpty()) return;

  // Only where the file is back under its old name; otherwise the row keeps its path. One change
  // for all rows, so rows that exchanged names exchange them back.
  QList<QPair<QString, QString>> pares;
  std::vector<lista_regras::MetadadosArquivo> registros;
  QStringList chaves_pares;
  for (const QString& chave : estado_lista->chaves_em_ordem()) {
    pausa();
    auto it = antigo_por_chave_novo.constFind(chave);
    if (it == antigo_por_chave_novo.constEnd()) continue;
    const auto* l = estado_lista->linha(chave);
    // The row can have been removed during a pause; it is then simply left out.
    if (!l) continue;
    // The path is copied at once, so the row's pointer is not needed again after the metadata is
    // read.
    const QString caminho_linha = l->registro.caminho;
    std::optional<lista_regras::MetadadosArquivo> lido = _metadados_de_volta(*it);  // the metadata read again
    if (!lido) continue;
    // pares, registros and chaves_pares grow together: index i means the same row in all three,
    // and the slices below rely on it.
    pares.append({caminho_linha, *it});
    registros.push_back(std::move(*lido));
    chaves_pares.append(chave);
  }
  // In slices, the window answering between them: a slice is one change, and a pair whose new
  // path is still another row's (an exchange across slices) waits for the next slice.
  constexpr qsizetype PARTE = 4000;
  QSet<QString> atendidas;
  std::vector<qsizetype> espera;
  for (qsizetype inicio = 0; inicio < pares.size() || !espera.empty();) {
    // Also before the first slice (the pairs were gathered in this pass) and after the last one
    // (the caller sorts next).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // 10,000 pairs go in three slices, 0 to 3999, 4000 to 7999 and 8000 to 9999, each preceded by
    // the pairs the slice before could not place.
    const qsizetype fim = std::min(pares.size(), inicio + PARTE);
    std::vector<qsizetype> indices = std::move(espera);
    // A vector that was moved from is valid but has no promised content, so it is emptied before
    // it collects this slice's refusals.
    espera.clear();
    for (qsizetype i = inicio; i < fim; ++i) indices.push_back(i);
    QList<QPair<QString, QString>> parte;
    std::vector<lista_regras::MetadadosArquivo> registros_parte;
    for (qsizetype i : indices) {
      parte.append(pares[i]);
      registros_parte.push_back(registros[static_cast<size_t>(i)]);
    }
    QList<bool> feitos;
    estado_lista->trocar_caminhos(parte, &feitos, &registros_parte);
    for (size_t j = 0; j < indices.size(); ++j) {
      // Two indexes: j is the place within the slice, which feitos follows, and i the place in the
      // full lists, which the waiting pairs need to be found again.
      const qsizetype i = indices[j];
      if (!feitos.value(static_cast<qsizetype>(j))) {
        espera.push_back(i);
        continue;
      }
      // Kept by the row's key from before the change, so that it can be compared with the keys of
      // antigo_por_chave_novo below.
      atendidas.insert(chaves_pares[i]);
      _cache_tags_tv.remove(pares[i].first);
      _marcar_tags_nao_lidas(pares[i].second);
    }
    inicio = fim;
    if (inicio >= pares.size()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      break;  // what still waits after the last slice stays as it is
    }
  }

  // With 10 pairs and 8 rows moved, the log says 2 are missing and names up to five of them. Pairs
  // whose file had no row in the list, or is not back on disk, count as missing too.
  if (atendidas.size() < antigo_por_chave_novo.size()) {
    QStringList faltantes;
    for (auto it = antigo_por_chave_novo.constBegin(); it != antigo_por_chave_novo.constEnd(); ++it)
      if (!atendidas.contains(it.key()) && faltantes.size() < 5) faltantes << it.key();
    logger()->warn(
        "[_atualizar_treeview_pos_revert_renomear] Atualização parcial da TV: atualizados={} esperados={} "
        "faltantes={} exemplos={}",
        atendidas.size(), antigo_por_chave_novo.size(), antigo_por_chave_novo.size() - atendidas.size(),
        faltantes.join(QStringLiteral(", ")).toStdString());
  }
  if (!ordenar) return;
  _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
  _marcar_miniaturas_desatualizadas();
}
