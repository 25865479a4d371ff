// The conversion task: its block in the task panel, the run on a worker thread with a small
// progress window, list rows that follow the converted files, the journal step and the result.
// A plain subclass in the Desktop's chain (DesktopBase <- DuplicadasMixin <- RenomearMixin <-
// ConverterMixin <- Desktop); it plugs into the task panel through DesktopBase's virtual hooks.
#pragma once

#include "core/modulo_convert.h"
#include "gui/desktop/desktop_renomear.h"

#include "gui/desktop/dialogos_tarefa.h"
#include "utils/texto_compartilhado.h"
#include "utils/worker_base.h"


#include <deque>
#include <map>
#include <mutex>


namespace desktop_converter {

// A converted file whose list row is still to be switched; the metadata is ready for the row
// (read on the worker, so the GUI tick only touches widgets).
struct EntradaConvertida {
  QString origem;
  QString novo;
  lista_regras::MetadadosArquivo metadados;
};

// The conversion's progress record: the cancel record of the operation plus what the window shows
// and the queue of converted files. The worker writes, the GUI thread reads and sets `interromper`.
struct ProgressoConversao : modulo_convert::FlagInterromper {
  std::atomic<int> valor{0};
  std::atomic<int> total{0};
  TextoCompartilhado nome_arquivo;

  void enfileirar(EntradaConvertida entrada);
  // Takes every queued entry, oldest first.
  std::deque<EntradaConvertida> retirar_fila();

 private:
  std::mutex mutex_;
  std::deque<EntradaConvertida> fila_convertidos_;
};

// The metadata a row shows for a new JPEG: the operation's record with the picture's own capture
// time when it has one; without a record, what the file itself gives ("-" for what it can't).
// Runs on the worker thread.
lista_regras::MetadadosArquivo metadados_para_linha(const QString& novo,
                                                    const std::optional<modulo_convert::MetadadosConvertido>& m);

// The final message of a run: finished, converted count, then errors and ignored items when any.
QString montar_mensagem_final(const modulo_convert::ResultadoConversao& r);

// The journal step of a run, or nothing when it converted nothing.
std::optional<ordered_json> passo_revert(const modulo_convert::ResultadoConversao& r, bool deletar_originais);

// Runs the operation once; the results are read after `finished`. A stop sets the progress
// record's `interromper`, which the operation reads between files.
class WorkerThread : public WorkerBase {
  Q_OBJECT
 public:
  WorkerThread(QStringList arquivos, bool mover_para_refugo, bool deletar_originais, bool simulacao,
               std::shared_ptr<ProgressoConversao> progresso, QObject* parent = nullptr);

  std::optional<modulo_convert::ResultadoConversao> resultados;
  // The message of a failure of the operation, as the user is shown it (it hides the base's erro(),
  // which only a failure outside the operation would fill).
  std::optional<QString> erro;
  // Why the journal step of a run that converted something could not be written; absent when it
  // was written or there was nothing to record. Written here, before `finished`: the run is on
  // disk before its result is shown, and a quit that waits for the worker keeps it.
  std::optional<QString> diario_nao_gravado;

 protected:
  void executar() override;
  void ao_parar() override { progresso_->interromper.store(true); }

 private:
  const QStringList arquivos_;
  const bool mover_para_refugo_;
  const bool deletar_originais_;
  const bool simulacao_;
  std::shared_ptr<ProgressoConversao> progresso_;
};

}  // namespace desktop_converter

class ConverterMixin : public RenomearMixin {
  Q_OBJECT
 public:
  using RenomearMixin::RenomearMixin;
  ~ConverterMixin() override;

  QWidget* container_converter = nullptr;
  // The worker of the latest run.
  QPointer<desktop_converter::WorkerThread> _worker_converter;

  void _construir_opcoes_converter(QVBoxLayout* layout, const QString& estilo_radio_tarefa) override;
  bool _executar_conversao(const QStringList& lista_arquivos_pastas, bool deletar_originais,
                           std::function<void()> callback_ao_finalizar) override;

 protected:
  // Quit during a run: stops it after the file under way, waits, and records what it changed
  // without showing anything.
  void _parar_tarefas() override;

 private:
  // One run: its record, window, timer and worker live until its own finish step has run.
  struct ExecucaoConversao {
    std::shared_ptr<desktop_converter::ProgressoConversao> progresso;
    dialogos_tarefa::JanelaProgresso jp;
    QTimer* timer = nullptr;
    desktop_converter::WorkerThread* worker = nullptr;
    bool deletar_originais = false;
    std::function<void()> callback_ao_finalizar;
    bool finalizando = false;
  };
  std::map<int, ExecucaoConversao> _execucoes_conversao;
  int _ultima_execucao_conversao = 0;

  ExecucaoConversao* _execucao_conversao(int id);

  void _tick_conversao(ExecucaoConversao* execucao);
  void _parar_conversao(ExecucaoConversao* execucao);
  void _finalizar_conversao(int id, bool mostrar_resultado);
  void _trocar_linhas_convertidas(ExecucaoConversao* execucao);
  void _trocar_linha_convertida(const desktop_converter::EntradaConvertida& entrada);
  void _descartar_execucao(int id);
};
