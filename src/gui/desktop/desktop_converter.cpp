// The conversion task of the workspace.
#include "gui/desktop/desktop_converter.h"

#include "core/doacao.h"
#include "core/modulo_revert.h"
#include "gui/desktop/dialogos_tarefa.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace theme_constants;

namespace {

// Runs file conversions off the GUI thread and swaps the list's rows as each new file appears. The
// worker's callback writes counters and finished entries into a shared progress object; a GUI
// timer drains that object into the progress window and the list. Each run lives in a map under
// its own id, and its slots look it up by id, so a late signal for a discarded run finds nothing.
// When the worker's thread ends, the run is finalized: last rows swapped, result shown, callback
// called, run discarded. The worker writes the undo step before it ends, so the GUI reads its
// outcome without a lock.
auto logger() { return utils::logger("gui.desktop.converter"); }

QString texto_n(const char* chave, int n) { return i18n::t(chave).fmt({{"n", n}}); }

// The stop button's own look: a red alert button with square corners.
QString estilo_botao_parar() {
  // One arg() call fills both %1 marks, since it replaces every occurrence of the lowest-numbered
  // one. The tooltip style is appended afterwards, so it is not scanned for marks.
  return QStringLiteral(
             "QPushButton { background-color: %1; border: 2px solid %1; color: white; font-weight: bold;"
             " font-size: 9pt; font-family: 'Segoe UI'; border-radius: 0px; padding: 6px 20px; }"
             "QPushButton:hover { background-color: #ef4444; }"
             "QPushButton:pressed { background-color: #b91c1c; }"
             "QPushButton:disabled { background-color: #999999; border-color: #999999; }")
             .arg(COLOR_ACCENT_RED_ALERT) +
         estilo_tooltip_widget();
}

}  // namespace

namespace desktop_converter {

void ProgressoConversao::enfileirar(EntradaConvertida entrada) {
  std::lock_guard<std::mutex> lk(mutex_);
  fila_convertidos_.push_back(std::move(entrada));
}

// Swaps the whole queue out under the lock, so the caller works through the rows without blocking
// the worker. Each entry is handed out once; a call with nothing queued gets an empty deque.
std::deque<EntradaConvertida> ProgressoConversao::retirar_fila() {
  std::lock_guard<std::mutex> lk(mutex_);
  std::deque<EntradaConvertida> fila;
  fila.swap(fila_convertidos_);
  return fila;
}

// Builds the row data for a converted file from what the operation measured, or from the file
// itself when it measured nothing. It runs inside the worker's callback, so the GUI tick receives
// entries that are ready to show.
lista_regras::MetadadosArquivo metadados_para_linha(const QString& novo,
                                                    const std::optional<modulo_convert::MetadadosConvertido>& m) {
  lista_regras::MetadadosArquivo r;
  if (!m) {
    // The operation could not examine the new file: ask the file itself, and show "-" for the
    // size when even that fails.
    r = DesktopBase::_obter_metadata_arquivo_tv(novo);
    if (!QFileInfo(novo).isFile()) r.tamanho_texto = QStringLiteral("-");
  } else {
    r.caminho = novo;
    r.chave = lista_regras::chave_caminho(novo);
    r.nome = m->nome.isEmpty() ? QFileInfo(novo).fileName() : m->nome;
    r.tipo = m->tipo;
    r.tamanho_bytes = m->tamanho_bytes;
    r.tamanho_texto = lista_regras::formatar_tamanho_arquivo(m->tamanho_bytes);
    r.timestamp_origem = m->timestamp_origem;
  }
  // The picture's capture time, when it has one, beats the new file's modification time.
  const double ts = DesktopBase::_ler_timestamp_origem(novo);
  // Zero or a negative value means no usable capture time, and the timestamp set above stays.
  if (ts > 0) r.timestamp_origem = ts;
  // Derived last, so that the text shown and the timestamp agree whichever source won.
  r.data_origem_texto = lista_regras::texto_data_origem(r.timestamp_origem);
  return r;
}

// The converted line is present even at zero; errors and ignored files get a line only when there
// are some. With 5 converted, 0 errors and 2 ignored, the text is the heading, the converted line
// and the ignored line.
QString montar_mensagem_final(const modulo_convert::ResultadoConversao& r) {
  QString msg = i18n::t("tarefas.converter_progresso.finalizada");
  msg += texto_n("tarefas.converter_progresso.convertidos_linha", static_cast<int>(r.convertidos.size()));
  if (!r.erros.isEmpty()) msg += texto_n("tarefas.converter_progresso.erros_linha", static_cast<int>(r.erros.size()));
  if (!r.ignorados.isEmpty())
    msg += texto_n("tarefas.converter_progresso.ignorados_linha", static_cast<int>(r.ignorados.size()));
  return msg;
}

// Describes the run as one undo step: old and new path of each converted file, plus where each
// original was moved. With no converted paths there is no step, so nothing is written to the
// journal.
std::optional<ordered_json> passo_revert(const modulo_convert::ResultadoConversao& r, bool deletar_originais) {
  if (r.convertidos_caminhos.empty()) return std::nullopt;
  ordered_json passo;
  passo["tipo"] = "conversao";
  ordered_json convertidos = ordered_json::array();
  for (const auto& p : r.convertidos_caminhos)
    convertidos.push_back({{"antigo", p.antigo.toStdString()}, {"novo", p.novo.toStdString()}});
  passo["convertidos_caminhos"] = std::move(convertidos);
  ordered_json movidos = ordered_json::array();
  for (const auto& p : r.originais_movidos_refugo)
    movidos.push_back({{"origem", p.origem.toStdString()}, {"destino", p.destino.toStdString()}});
  passo["originais_movidos_refugo"] = std::move(movidos);
  passo["deletar_originais"] = deletar_originais;
  return passo;
}

WorkerThread::WorkerThread(QStringList arquivos, bool mover_para_refugo, bool deletar_originais, bool simulacao,
                           std::shared_ptr<ProgressoConversao> progresso, QObject* parent)
    : WorkerBase(parent),
      arquivos_(std::move(arquivos)),
      mover_para_refugo_(mover_para_refugo),
      deletar_originais_(deletar_originais),
      simulacao_(simulacao),
      progresso_(std::move(progresso)) {}

// Thread body. It leaves either an error text or a result behind, and both are read only after the
// thread has ended.
void WorkerThread::executar() {
  auto progresso = progresso_;
  // The shared pointer is captured by value, so the progress object lives as long as the callback
  // does.
  auto callback = [progresso](const modulo_convert::AvancoConversao& a) {
    progresso->valor.store(a.feitos);
    progresso->total.store(a.total);
    progresso->nome_arquivo.definir(a.nome);
    // An entry is queued only for a file that was converted and has both paths; other files just
    // move the counters.
    if (a.convertido && a.caminho_origem && a.caminho_novo)
      progresso->enfileirar({*a.caminho_origem, *a.caminho_novo, metadados_para_linha(*a.caminho_novo, a.metadados)});
  };
  try {
    resultados = modulo_convert::_logica_converter_arquivos(arquivos_, mover_para_refugo_, deletar_originais_,
                                                            simulacao_, callback, progresso_);
  } catch (const std::exception& e) {
    erro = QString::fromUtf8(e.what());
    utils::log_falha(logger(), "Erro ao executar conversão:", std::current_exception());
  } catch (...) {
    erro = QStringLiteral("erro desconhecido");
    logger()->error("Erro ao executar conversão: {}", erro->toStdString());
  }
  // A failed journal write does not become an error of the run, because the files are already
  // converted. The reason is kept apart and shown as a warning with the result.
  if (!erro && resultados)
    if (auto passo = passo_revert(*resultados, deletar_originais_)) {
      QString motivo;
      if (!modulo_revert::gravar_revert_json({std::move(*passo)}, &motivo)) diario_nao_gravado = motivo;
    }
}

}  // namespace desktop_converter

using desktop_converter::ProgressoConversao;
using desktop_converter::WorkerThread;

// A virtual call made from a destructor resolves to this class's own version, so the conversion
// runs are stopped here, while their map still exists.
ConverterMixin::~ConverterMixin() { _parar_tarefas(); }

void ConverterMixin::_construir_opcoes_converter(QVBoxLayout* layout, const QString& estilo_radio_tarefa) {
  radio_tarefa_converter = new QRadioButton(i18n::t("tarefas.converter.radio"));
  radio_tarefa_converter->setToolTip(i18n::t("tarefas.converter.radio_tooltip"));
  radio_tarefa_converter->setStyleSheet(estilo_radio_tarefa);
  layout->addWidget(radio_tarefa_converter);
  layout->addSpacing(0);

  container_converter = new QWidget;
  container_converter->setStyleSheet(estilo_container_transparente());
  auto* opcoes = new QVBoxLayout(container_converter);
  opcoes->setContentsMargins(LAYOUT_OPCOES_MARGINS);
  opcoes->setSpacing(LAYOUT_OPCOES_SPACING);

  auto* acao = new QLabel(i18n::t("tarefas.converter.acao_originais"));
  acao->setWordWrap(true);
  acao->setStyleSheet(estilo_label_texto_muted());
  opcoes->addWidget(acao);

  label_aviso_video_converter = new QLabel;
  label_aviso_video_converter->setWordWrap(true);
  const QMargins m = TAREFAS_AVISO_VIDEO;
  // Style sheets take margins as top, right, bottom, left, so the four values are passed in that
  // order.
  label_aviso_video_converter->setStyleSheet(QStringLiteral("margin: %1px %2px %3px %4px;")
                                                 .arg(m.top())
                                                 .arg(m.right())
                                                 .arg(m.bottom())
                                                 .arg(m.left()) +
                                             estilo_tooltip_widget());
  // Starts hidden and without text.
  label_aviso_video_converter->hide();
  opcoes->addWidget(label_aviso_video_converter);
  layout->addWidget(container_converter);
}

// Starts a run and returns at once; the outcome arrives later through the finished signal. The
// callback, when given, replaces the usual re-check of the execute button's state, and it is
// called after failed and stopped runs too.
bool ConverterMixin::_executar_conversao(const QStringList& lista_arquivos_pastas, bool deletar_originais,
                                         std::function<void()> callback_ao_finalizar) {
  logger()->info("[Converter] Iniciando conversão de {} item(ns), originais: {}", lista_arquivos_pastas.size(),
                 deletar_originais ? "deletar" : "mover");

  // The slots below capture this id and not the address of the entry, which is erased when the run
  // ends.
  const int id = ++_ultima_execucao_conversao;
  ExecucaoConversao& ex = _execucoes_conversao[id];
  ex.progresso = std::make_shared<ProgressoConversao>();
  ex.deletar_originais = deletar_originais;
  ex.callback_ao_finalizar = std::move(callback_ao_finalizar);

  // Progress window: not modal, so the workspace stays usable during the run.
  QDialog* janela = _criar_dialogo_com_icone(this);
  janela->setWindowTitle(i18n::t("tarefas.converter_progresso.titulo_janela"));
  janela->setFixedSize(400, 220);
  janela->setModal(false);
  const auto partes = dialogos_tarefa::montar_janela_progresso(
      janela, i18n::t("tarefas.converter_progresso.titulo"), i18n::t("tarefas.converter_progresso.iniciando"),
      i18n::t("tarefas.converter_progresso.interromper_botao"), estilo_botao_parar());
  ex.jp = partes;
  connect(partes.botao_parar, &QPushButton::clicked, this, [this, id] {
    guarda::executar([&] {
      if (auto* e = _execucao_conversao(id)) _parar_conversao(e);
    });
  });
  dialogos_tarefa::centrar_na_tela(janela);

  ex.timer = new QTimer(this);
  ex.timer->setInterval(100);
  connect(ex.timer, &QTimer::timeout, this, [this, id] {
    if (auto* e = _execucao_conversao(id)) _tick_conversao(e);
  });
  ex.timer->start();

  // The two flags are opposites: originals are either moved or deleted, never both.
  ex.worker = novo_worker<WorkerThread>(lista_arquivos_pastas, !deletar_originais, deletar_originais, false, ex.progresso);
  _worker_converter = ex.worker;
  // Connected before the start, so that even a very short run is noticed. With this object as
  // context, the slot runs on the GUI thread.
  connect(ex.worker, &QThread::finished, this, [this, id] {
    guarda::executar([&] { _finalizar_conversao(id, true); });
  });

  janela->show();
  ex.worker->start();
  return true;
}

void ConverterMixin::_tick_conversao(ExecucaoConversao* execucao) {
  try {
    // Closing the window does not stop the conversion. Only the ticking ends; entries queued from
    // then on are taken out when the run is finalized.
    if (!execucao->jp.janela || !execucao->jp.janela->isVisible()) {
      execucao->timer->stop();
      return;
    }
    const int total = execucao->progresso->total.load();
    // The total is zero until the first report from the worker, and dividing by it must wait until
    // then.
    if (total > 0) {
      const int valor = execucao->progresso->valor.load();
      // Divided as double, since whole numbers would give 0 until the end: 3 of 8 is 0.375, shown
      // as 37.
      execucao->jp.barra->setValue(static_cast<int>(static_cast<double>(valor) / total * 100));
      const QString nome = execucao->progresso->nome_arquivo.obter();
      // After a stop request the bar still moves, but the interrupting text must not be
      // overwritten by file names.
      if (!execucao->progresso->interromper.load()) {
        if (!nome.isEmpty())
          execucao->jp.status->setText(i18n::t("tarefas.converter_progresso.convertendo_nome")
                                        .fmt({{"nome", nome}, {"atual", valor}, {"total", total}}));
        else
          execucao->jp.status->setText(
              i18n::t("tarefas.converter_progresso.convertendo_contador").fmt({{"atual", valor}, {"total", total}}));
      }
    }
    _trocar_linhas_convertidas(execucao);
  } catch (const std::exception& e) {
    logger()->warn("Erro ao atualizar UI: {}", e.what());
  }
}

// Only raises the flag and shows that it was taken; it does not wait. The run still ends through
// the worker's finished signal.
void ConverterMixin::_parar_conversao(ExecucaoConversao* execucao) {
  execucao->progresso->interromper.store(true);
  if (execucao->jp.botao_parar) {
    execucao->jp.botao_parar->setEnabled(false);
    execucao->jp.botao_parar->setText(i18n::t("tarefas.converter_progresso.interrompendo_botao"));
  }
  if (execucao->jp.status) execucao->jp.status->setText(i18n::t("tarefas.converter_progresso.interrompendo_status"));
}

void ConverterMixin::_trocar_linhas_convertidas(ExecucaoConversao* execucao) {
  // The returned deque lives for the whole loop. Entries queued meanwhile wait for the next call.
  for (const auto& entrada : execucao->progresso->retirar_fila()) _trocar_linha_convertida(entrada);
}

void ConverterMixin::_trocar_linha_convertida(const desktop_converter::EntradaConvertida& entrada) {
  // Caught for each row, so one failure does not lose the rest of a batch that has already left
  // the queue.
  try {
    // Refilling also moves the row's presence key and resets its tags; a row gone meanwhile is
    // left alone.
    _preencher_item_arquivo_tv(entrada.origem, entrada.novo, entrada.metadados);
  } catch (const std::exception& e) {
    logger()->debug("[Converter] Linha de {} não atualizada: {}", entrada.origem.toStdString(), e.what());
  }
}

// The pointer is good only until the run is discarded; null means that has happened.
ConverterMixin::ExecucaoConversao* ConverterMixin::_execucao_conversao(int id) {
  auto it = _execucoes_conversao.find(id);
  return it == _execucoes_conversao.end() ? nullptr : &it->second;
}

void ConverterMixin::_finalizar_conversao(int id, bool mostrar_resultado) {
  // A run already finished (the close step got there first) leaves nothing to do.
  ExecucaoConversao* execucao = _execucao_conversao(id);
  if (!execucao) return;
  WorkerThread* worker = execucao->worker;
  // The result fields belong to the worker until its thread ends, so this tries again every 100
  // ms. The finalizing mark is set only further down, otherwise the retry would be turned away.
  if (!worker->isFinished()) {
    QTimer::singleShot(100, this, [this, id, mostrar_resultado] {
      guarda::executar([&] { _finalizar_conversao(id, mostrar_resultado); });
    });
    return;
  }
  // The result dialog runs an event loop: a close step arriving meanwhile must not finish this
  // run a second time.
  if (execucao->finalizando) return;
  execucao->finalizando = true;
  execucao->timer->stop();
  if (execucao->jp.janela) execucao->jp.janela->close();

  // Every converted file's row follows it, whatever the outcome: the files are on disk.
  _trocar_linhas_convertidas(execucao);
  // Skipped on the silent path taken when the runs are being stopped.
  if (mostrar_resultado) _desmarcar_todas();

  std::optional<std::pair<QString, QString>> resultado_dialogo;  // title, text
  QString tipo = QStringLiteral("sucesso");
  // An error wins over a result; with neither, the user is told that nothing was converted.
  if (worker->erro) {
    resultado_dialogo = {i18n::t("comum.erro_titulo"),
                         i18n::t("tarefas.converter_progresso.erro_converter").fmt({{"erro", *worker->erro}})};
    tipo = QStringLiteral("erro");
  } else if (worker->resultados) {
    const auto& r = *worker->resultados;
    // A converted row may have a new name, type, size or date, so its place in the current order
    // may have changed.
    _aplicar_ordenacao_tv(_coluna_ordenacao_tv, _ordem_ordenacao_tv);
    _marcar_miniaturas_desatualizadas();
    _atualizar_total_arquivos();
    _atualizar_estado_botao_remover();
    // The worker wrote the journal step before it ended.
    const std::optional<QString> diario_nao_gravado = worker->diario_nao_gravado;
    if (diario_nao_gravado)
      logger()->error("[Converter] {} arquivo(s) convertido(s) sem registro para desfazer: {}",
                      r.convertidos_caminhos.size(), diario_nao_gravado->toStdString());
    if (!r.convertidos.isEmpty())
      doacao::_enviar_estatistica_async(QStringLiteral("arquivos_convertidos"), {},
                                        static_cast<long long>(r.convertidos.size()));
    resultado_dialogo = {i18n::t("tarefas.converter_progresso.processo_concluido"),
                         desktop_converter::montar_mensagem_final(r)};
    tipo = r.erros.isEmpty() ? QStringLiteral("sucesso") : QStringLiteral("aviso");
    // Put ahead of the summary and raised to a warning even when no file failed, because this run
    // cannot be undone from the journal.
    if (diario_nao_gravado) {
      resultado_dialogo->second =
          i18n::t("area_trabalho.desfazer.diario_nao_gravado").fmt({{"motivo", *diario_nao_gravado}}) + "\n\n" +
          resultado_dialogo->second;
      tipo = QStringLiteral("aviso");
    }
  } else {
    resultado_dialogo = {i18n::t("comum.aviso_titulo"), i18n::t("tarefas.converter_progresso.nenhum_convertido")};
    tipo = QStringLiteral("aviso");
  }
  if (mostrar_resultado && resultado_dialogo)
    _mostrar_dialogo_resultado(resultado_dialogo->first, resultado_dialogo->second, tipo);

  // Moved out first, since discarding destroys the entry that holds it. The callback then runs
  // with this run already gone from the map.
  auto callback = std::move(execucao->callback_ao_finalizar);
  _descartar_execucao(id);
  if (callback)
    callback();
  else if (mostrar_resultado)
    checar_estado_executar();
}

void ConverterMixin::_descartar_execucao(int id) {
  auto it = _execucoes_conversao.find(id);
  if (it == _execucoes_conversao.end()) return;
  if (it->second.jp.janela) it->second.jp.janela->deleteLater();
  it->second.timer->stop();
  it->second.timer->deleteLater();
  it->second.worker->deleteLater();  // finished: safe to delete
  // Erased last: the lines above still reach the window, timer and worker through this iterator.
  _execucoes_conversao.erase(it);
}

void ConverterMixin::_parar_tarefas() {
  // Stop every run, wait for its worker (at most the file under way), and record it silently.
  std::vector<int> ids;
  // Ids are collected first because finalizing erases from the map being walked. A run already
  // finalizing is skipped, as its own call will discard it.
  for (auto& [id, execucao] : _execucoes_conversao)
    if (!execucao.finalizando) ids.push_back(id);
  for (int id : ids) {
    ExecucaoConversao* execucao = _execucao_conversao(id);
    if (!execucao) continue;
    // Once the wait is over the thread has finished, so the next line completes the run directly
    // instead of scheduling a retry.
    execucao->worker->parar_e_esperar();
    _finalizar_conversao(id, false);
  }
  RenomearMixin::_parar_tarefas();
}
