// What the workspace needs of the right card's tabs 1 (faces) and 2 (tag editing): the Desktop
// talks to the tabs only through these bases, so it builds and is tested without them.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class DesktopBase;
struct EventoVistaRF;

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
};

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
