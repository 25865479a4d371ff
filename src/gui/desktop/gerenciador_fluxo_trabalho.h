// Save, save as, silent save and open of work files for the Desktop: the dialogs and message
// boxes. The document is built and written by the work-file writer thread; the GUI thread only
// collects the paths and a face snapshot.
#pragma once

#include "core/fluxo_trabalho.h"

#include <QString>

#include <functional>
#include <optional>

class Desktop;
class QWidget;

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
  // Asks for a work file, reads it strictly, makes it current and restores it. Null when
  // cancelled or refused (a refused file changes nothing).
  std::optional<QString> abrir(QWidget* parent);
  void _restaurar(const fluxo_trabalho::ArquivoFluxo& arquivo, const QString& caminho, QWidget* parent);
  static void _msg(QWidget* parent, const QString& titulo, const QString& texto, bool erro);
  static bool _pode_perguntar();

  Desktop* desktop_ref;

 private:
  QStringList _coletar_tv() const;
  std::optional<fluxo_trabalho::SnapshotRF> _coletar_rf() const;
};
