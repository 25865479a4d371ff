// The duplicates task: option widgets, the search worker, the review dialog and its accepts.
// A plain subclass in the Desktop's chain (DesktopBase <- DuplicadasMixin <- RenomearMixin <-
// ConverterMixin <- Desktop); it plugs into the task panel through DesktopBase's virtual hooks.
#pragma once

#include "core/modulo_duplicadas.h"
#include "gui/desktop/desktop_base.h"
#include "gui/desktop/revisao_modelo.h"
#include "utils/worker_base.h"

#include <mutex>

class QProgressBar;

namespace desktop_duplicadas {

// Runs one finder; the results are read after `finished`. The finder moves nothing. A stop sets
// `flag_interromper`.
class WorkerDuplicadas : public WorkerBase {
  Q_OBJECT
 public:
  WorkerDuplicadas(QStringList lista, QString pasta_destino, QString acao, QString modo, QString sens_tempo,
                   QString sens_visual, int threshold_identicas, QObject* parent = nullptr);

  std::optional<modulo_duplicadas::ResultadoDuplicadas> resultados;
  // The message of a failure of the finder (it hides the base's erro(), which only a failure
  // outside the finder would fill).
  std::optional<QString> erro;
  std::shared_ptr<modulo_duplicadas::FlagInterromper> flag_interromper;

 signals:
  void progresso(int feitos, int total);

 protected:
  void executar() override;
  void ao_parar() override { flag_interromper->interromper.store(true); }

 private:
  const QStringList lista_;
  const QString pasta_destino_;
  const QString acao_;
  const QString modo_;
  const QString sens_tempo_;
  const QString sens_visual_;
  const int threshold_identicas_;
};

// Moves one file into the reject folder under a free name and gives where it went; runs on the
// moving worker's thread. Tests replace it to fail some moves.
using FuncaoTransferencia =
    std::function<bool(const QString& origem, const QString& pasta, const QString& nome, QString* destino)>;

// The moves of one accept: the worker tests its stop flag between files, so a stop acts after the
// file under way. The GUI thread reads `pares` after `finished`.
class WorkerMoverDuplicadas : public WorkerBase {
  Q_OBJECT
 public:
  WorkerMoverDuplicadas(QStringList caminhos, QString pasta, FuncaoTransferencia transferir,
                        QObject* parent = nullptr);

  std::atomic<int> feitos{0};
  const int total;
  // {origem, destino} of every file moved, in order.
  std::vector<std::pair<QString, QString>> pares;
  bool interrompido = false;
  // Why the journal step of the files moved could not be written; absent when it was written or
  // nothing moved. Written here, before `finished`, so the moves are on record before the accept
  // returns, and a quit that waits for the worker keeps them.
  std::optional<QString> diario_nao_gravado;
  const QString& pasta() const { return pasta_; }

 protected:
  void executar() override;

 private:
  const QStringList caminhos_;
  const QString pasta_;
  FuncaoTransferencia transferir_;
};

// A field of the similar mode as the run takes it: trimmed, ASCII digits only, else the default.
QString texto_sensibilidade(const QString& texto, const QString& padrao);

// The journal step of an accept, or nothing when no file moved.
std::optional<ordered_json> passo_revert(const std::vector<std::pair<QString, QString>>& pares,
                                         const QString& pasta_refugo);

// HEIC/HEIF and RAW paths among the given ones.
std::pair<int, int> contar_heic_raw(const QStringList& caminhos);

}  // namespace desktop_duplicadas

class DuplicadasMixin : public DesktopBase {
  Q_OBJECT
 public:
  using DesktopBase::DesktopBase;
  ~DuplicadasMixin() override;

  // ---- duplicates task ----
  QWidget* container_duplicadas = nullptr;
  QLineEdit* edit_tempo_similares = nullptr;
  QLineEdit* edit_visual_similares = nullptr;
  QLabel* label_aviso_heic_duplicadas = nullptr;
  // The search worker of the latest run.
  QPointer<desktop_duplicadas::WorkerDuplicadas> _worker_duplicadas;
  // The accept's moves (tests replace it); runs on the moving worker.
  desktop_duplicadas::FuncaoTransferencia _transferir_duplicada;
  // The review (tests replace it to accept in code); by default the review dialog.
  std::function<void(modulo_duplicadas::ResultadoDuplicadas& resultado, const QString& pasta_refugo,
                     const std::function<revisao_modelo::ResultadoAceite(const QStringList&)>& on_aceitar)>
      _revisar_duplicadas;

  void _construir_opcoes_duplicadas(QVBoxLayout* layout, const QString& estilo_radio_tarefa) override;
  void _atualizar_aviso_heic_duplicadas() override;
  // The face tab's HEIC notice, over every listed file.
  void _atualizar_aviso_heic_tela_facial();
  bool _executar_duplicadas(const QStringList& lista_pastas_origem, const QString& pasta_destino_duplicadas,
                            const QString& acao_duplicadas, const QString& modo,
                            std::function<void()> callback_ao_finalizar) override;
  void _mostrar_resultado_duplicadas(
      modulo_duplicadas::ResultadoDuplicadas& resultado, const QString& acao, const QString& pasta_refugo,
      const std::function<revisao_modelo::ResultadoAceite(const QStringList&)>& on_aceitar);
  // Opens the review dialog; returns once it has closed (false when it could not be built).
  bool _mostrar_resultado_duplicadas_detalhado(
      modulo_duplicadas::ResultadoDuplicadas& resultado, const QString& acao, const QString& pasta_destino_refugo,
      bool retornar_widget, bool permitir_correcao,
      const std::function<revisao_modelo::ResultadoAceite(const QStringList&)>& on_aceitar);
  // Moves the given sources to the reject folder on a worker behind a modal progress window,
  // then drops their rows, writes the journal step and sends the counter for exactly the files
  // moved. GUI thread; returns when the moves have ended.
  revisao_modelo::ResultadoAceite _aceitar_duplicadas(const QStringList& caminhos, const QString& pasta_refugo);

  void _on_modo_similares_toggled(bool marcado);
  void _salvar_sens_tempo(const QString& texto);
  void _salvar_sens_visual(const QString& texto);
  void _salvar_modo_duplicadas(const QString& modo);

 protected:
  // Quit during a run: stops the search or the moves after the file under way, waits, and
  // records what moved, showing nothing.
  void _parar_tarefas() override;

 private:
  struct ExecucaoDuplicadas {
    desktop_duplicadas::WorkerDuplicadas* worker = nullptr;
    QPointer<QDialog> janela;
    QPointer<QProgressBar> barra;
    QPointer<QLabel> status;
    QPointer<QPushButton> botao_parar;
    QString pasta;
    QString acao;
    std::function<void()> callback_ao_finalizar;
    bool encerrada = false;  // the finish step (or the quit) has run
  };
  void _finalizar_duplicadas(const std::shared_ptr<ExecucaoDuplicadas>& execucao);
  // The list and counters after an accept's moves, whose journal step the worker wrote. False
  // when files moved but that step could not be written (the reason in *motivo).
  bool _registrar_movidos(const desktop_duplicadas::WorkerMoverDuplicadas& w, QString* motivo = nullptr);
  std::shared_ptr<ExecucaoDuplicadas> _execucao_duplicadas;
  // The moves of the accept under way, if any (the quit stops and records them).
  QPointer<desktop_duplicadas::WorkerMoverDuplicadas> _worker_mover;
  bool* _movidos_registrados = nullptr;
};
