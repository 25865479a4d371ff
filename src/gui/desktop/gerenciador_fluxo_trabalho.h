// Save, save as, silent save and open of work files for the Desktop: the dialogs and message
// boxes. The document is built and written by the work-file writer thread; the GUI thread only
// collects the paths and a face snapshot. An open reads and checks the file on a worker thread
// and the rows are built by the Desktop's metadata worker, so the window keeps answering.
#pragma once

#include "core/fluxo_trabalho.h"
#include "utils/worker_base.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Desktop;
class QWidget;
struct RestauracaoRF;  // the face tab's prepared restore (abas_desktop.h)

// The file dialogs and the message box, replaceable by tests.
struct CosturasFluxo {
  // Save dialog from the suggested path; empty when cancelled.
  std::function<QString(QWidget* pai, const QString& titulo, const QString& inicial, const QString& filtro)> escolher_salvar;
  // Open dialog in the folder; empty when cancelled.
  std::function<QString(QWidget* pai, const QString& titulo, const QString& pasta, const QString& filtro)> escolher_abrir;
  std::function<void(QWidget* pai, const QString& titulo, const QString& texto, bool erro)> mensagem;
  // Whether the real dialogs and boxes may open. Empty: not on the offscreen platform, where nobody
  // could answer a modal dialog and it would block for good (a dialog then counts as cancelled, a
  // box is only logged, and the first-load prompt is not made).
  std::function<bool()> pode_perguntar;
};
CosturasFluxo& costuras_fluxo();

namespace gerenciador_fluxo {

// What an open prepares off the GUI thread.
struct AberturaPreparada {
  std::optional<fluxo_trabalho::ArquivoFluxo> arquivo;  // nullopt: refused, erro says why
  QString erro;
  QStringList existentes;  // the tv paths still on disk (file or folder), in file order
  int ausentes = 0;        // tv entries without a path or whose path is gone
  // The face tab's restore of the file's section (an empty section when the file has none).
  std::shared_ptr<RestauracaoRF> rf;
};

// Reads the file strictly, checks its list paths and prepares the face tab's restore. No widgets:
// any thread. Never raises (a failure is a refused file).
AberturaPreparada preparar_abertura(const QString& caminho);

}  // namespace gerenciador_fluxo

// The open's reading and checks, on its own thread; one answer, queued to the GUI thread.
// A stopped open (parar()) is not restored: a newer open, or the Desktop going, superseded it.
class WorkerAbertura : public WorkerBase {
  Q_OBJECT
 public:
  WorkerAbertura(QString caminho, QObject* parent);
  // Set on the GUI thread once the answer has been handled (or the thread ended without one).
  bool entregue = false;

 signals:
  void concluido(std::shared_ptr<gerenciador_fluxo::AberturaPreparada> preparada);

 protected:
  void executar() override;

 private:
  QString caminho_;
};

// Made for one action, with the Desktop as its one argument. GUI thread only.
class GerenciadorFluxoTrabalho {
 public:
  explicit GerenciadorFluxoTrabalho(Desktop* desktop_ref) : desktop_ref(desktop_ref) {}

  // Save as: asks for a name, then salvar_direto. Null when cancelled.
  std::optional<QString> salvar(QWidget* parent, std::function<void(const QString&)> ao_salvar = {});
  // Queues the whole file for the writer; its answer (queued) shows the error box, or lets the face
  // tab write pending names (or confirms) and then calls ao_salvar with the path.
  std::optional<QString> salvar_direto(const QString& caminho, QWidget* parent,
                                       std::function<void(const QString&)> ao_salvar = {});
  // Queues an autosave: no dialog, no call to the face tab, failures only logged.
  void salvar_silencioso(const QString& caminho);
  // Asks for a work file and starts reading it on a worker; returns at once with the chosen path
  // (null when cancelled). When the answer comes: a refused file shows the error box and changes
  // nothing; a good one becomes current and is restored, its rows built by the metadata worker
  // after. A newer open supersedes one still reading.
  std::optional<QString> abrir(QWidget* parent);
  // Whether an open of this Desktop is still reading its file (tests, benchmarks).
  static bool _abrindo(const Desktop* desktop);
  void _ao_abertura_preparada(gerenciador_fluxo::AberturaPreparada& preparada, const QString& caminho,
                              QWidget* parent);
  void _restaurar(gerenciador_fluxo::AberturaPreparada& preparada, const QString& caminho, QWidget* parent);
  static void _msg(QWidget* parent, const QString& titulo, const QString& texto, bool erro);
  static bool _pode_perguntar();

  Desktop* desktop_ref;

 private:
  QStringList _coletar_tv() const;
  std::optional<fluxo_trabalho::SnapshotRF> _coletar_rf() const;
};
