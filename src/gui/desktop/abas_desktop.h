// What the workspace needs of the right card's tabs 1 (faces) and 2 (tag editing): the Desktop
// talks to the tabs only through these bases, so it builds and is tested without them.
#pragma once

#include "core/fluxo_trabalho.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DesktopBase;
struct EventoVistaRF;
struct LigacaoDesktopRF;
// A work file's face section read and checked for the face tab, ready to be applied: made off
// the GUI thread by preparar_restauracao_rf, opaque to the Desktop.
struct RestauracaoRF;

// The face tab, built with the Desktop as its desktop_ref.
class AbaFacialBase : public QWidget {
  Q_OBJECT
 public:
  explicit AbaFacialBase(DesktopBase* desktop_ref, QWidget* parent = nullptr) : QWidget(parent), desktop_ref(desktop_ref) {}
  DesktopBase* desktop_ref = nullptr;

  // Whether leaving the tab (or closing the window) is allowed; may ask the user.
  virtual bool _confirmar_saida() { return true; }
  // Whether the tab holds face groups (tooltips then show their names).
  virtual bool tem_grupos() const { return false; }
  // The face names of a file from the groups in memory; absent when the file is in no group.
  virtual std::optional<QStringList> _nomes_grupo_em_memoria(const QString& caminho) const {
    Q_UNUSED(caminho);
    return std::nullopt;
  }
  // Stops the tab's background work and waits for it.
  virtual void _parar_workers() {}
  // While its page is current the tab's texts fill the list's counters: it writes them and
  // answers true. The Desktop asks before writing its own, so the labels have one writer.
  virtual bool _escrever_contadores() { return false; }
  // While its page is current the tab drives the thumbnail grid: the Desktop hands it the view
  // tabs' and the size selector's changes instead of handling them itself.
  virtual void _vista_trocada(bool grade) { Q_UNUSED(grade); }
  virtual void _tamanho_miniaturas_trocado(int lado) { Q_UNUSED(lado); }
  // Input on the list or the grid while the face page is current (the grid's context menu on
  // every page); true when the tab took it.
  virtual bool evento_lista(const EventoVistaRF& evento) {
    Q_UNUSED(evento);
    return false;
  }
  virtual bool evento_grade(const EventoVistaRF& evento) {
    Q_UNUSED(evento);
    return false;
  }
  // The grid's selection changed (the user's) and a header section of the list was clicked,
  // after the screen's own handling, while the face page is current.
  virtual void _selecao_grade_alterada() {}
  virtual void _cabecalho_lista_clicado(int coluna) { Q_UNUSED(coluna); }

  // ---- the Desktop's notices and edits that reach into the tab ----
  // The tab's HEIC/HEIF notice for n listed files of those kinds (0 hides it).
  virtual void mostrar_aviso_heic(int n) { Q_UNUSED(n); }
  // The groups holding any of these files lose their names (the files' names were cleared).
  virtual void desnomear_grupos(const QStringList& caminhos) { Q_UNUSED(caminhos); }

  // ---- the work file's face section ----
  // The face section's writer of the open work file, called at every change mark and after
  // every write of names; it takes snapshot_rf(). Set by the Desktop; it does nothing while there
  // is no current work file.
  std::function<void()> gravar_secao_rf;
  // The tab's groups, analysed files and the names it last wrote, in the work file's form
  // (copy-on-write lists: cheap on the GUI thread); absent when the tab keeps no section.
  virtual std::optional<fluxo_trabalho::SnapshotRF> snapshot_rf() const { return std::nullopt; }
  // Resets the tab to a prepared section and starts the rows of its list paths; false when the
  // tab takes no section (the Desktop then keeps it as read). GUI thread.
  virtual bool aplicar_restauracao_rf(std::shared_ptr<RestauracaoRF> restauracao, const QString& caminho) {
    Q_UNUSED(restauracao);
    Q_UNUSED(caminho);
    return false;
  }
  // A save of the work file with n files: true when the tab has names waiting and writes them
  // itself (it then confirms the save); false leaves the confirmation to the Desktop.
  virtual bool gravar_tags_pendentes(int n) {
    Q_UNUSED(n);
    return false;
  }
};

// The face tab a Desktop shows on page 1 of its right card, and the preparation of a work file's
// face section for it (its arquivos_tv: the list paths that still exist); the preparation reads
// and checks files but builds no widget, so an open runs it on its own thread. Both are defined
// with the face tab.
AbaFacialBase* criar_aba_facial(DesktopBase* desktop_ref, LigacaoDesktopRF ligacao);
std::shared_ptr<RestauracaoRF> preparar_restauracao_rf(const fluxo_trabalho::SecaoRF& secao);

// The tag-editing tab, built with the Desktop as its desktop_ref.
class AbaEditarBase : public QWidget {
  Q_OBJECT
 public:
  explicit AbaEditarBase(DesktopBase* desktop_ref, QWidget* parent = nullptr) : QWidget(parent), desktop_ref(desktop_ref) {}
  DesktopBase* desktop_ref = nullptr;

  // A debounced refresh from the list's selection.
  virtual void solicitar_atualizacao() {}
  // A workspace task started or ended: buttons that would start another one show why they can't.
  virtual void definir_tarefa_em_curso(bool em_curso) { Q_UNUSED(em_curso); }
};
