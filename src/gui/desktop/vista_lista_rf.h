// What the face tab asks of the screen that shows the shared list, beyond the list's owner
// (EstadoLista): the few view operations that belong to that screen's widgets. The Desktop
// implements it; a test implements it without any Desktop.
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <Qt>

#include <utility>
#include <vector>

// An input event on the screen's list or grid, handed to the tab while its page is current. The
// screen watches its own widgets; the tab answers whether it took the event.
struct EventoVistaRF {
  enum class Tipo {
    espaco,        // Space without modifiers
    roda_ctrl,     // the wheel with Ctrl held (delta: its vertical step)
    duplo_clique,  // a double click (caminho: the entry under the pointer)
    menu,          // a context menu asked for (caminho under the pointer, global: where)
    entrada,       // the pointer entered an entry (caminho)
  };
  Tipo tipo = Tipo::espaco;
  QString caminho;  // the entry under the pointer; empty: none
  QPoint global;    // the pointer, in screen coordinates
  int delta = 0;
};

// One entry of the thumbnail grid as the tab fills it.
struct EntradaGradeRF {
  QString caminho;
  QString texto;
  QString dica;
};

class VistaListaRF {
 public:
  virtual ~VistaListaRF() = default;

  // The face page is the right card's current one (the tab then drives the shared grid).
  virtual bool pagina_rostos_atual() const = 0;
  // The HEIC notice of the current selection (the screen writes its own and the tab's label).
  virtual void atualizar_aviso_heic() = 0;
  // The remove button and the two counters, as the screen writes them (it asks the tab first).
  virtual void atualizar_remover_e_contadores() = 0;
  // The tab's texts into the screen's two counters.
  virtual void escrever_contadores(const QString& encontrados, const QString& selecionados) = 0;
  // The screen's add and remove buttons.
  virtual void habilitar_adicionar(bool habilitado) = 0;
  virtual void habilitar_remover(bool habilitado) = 0;
  // The thumbnail grid, not the list, is the view shown.
  virtual bool grade_atual() const = 0;
  // The thumbnails' side the size selector asks for (px; 0 without one), and one step of the
  // selector up (+1) or down (-1), kept within its choices.
  virtual int tamanho_miniaturas() const = 0;
  virtual void passo_tamanho_miniaturas(int passo) = 0;
  // The screen's own thumbnail load gives way while the tab fills the grid ...
  virtual void ceder_miniaturas() = 0;
  // ... and the screen fills it again when the page is left.
  virtual void retomar_miniaturas() = 0;
  // One row for a restored file; false when it gets none (absent, unreadable or listed already).
  virtual bool adicionar_linha(const QString& caminho) = 0;
  // Rows for these paths, read as an add from the dialog is (dates in one batch, records off
  // the GUI thread); paths listed meanwhile are skipped.
  virtual void adicionar_linhas_lidas(const QStringList& caminhos) = 0;
  // The list's column widths fitted to its width.
  virtual void ajustar_colunas_lista() = 0;
  // A file's tags are to be read again (the owner's row flag and the screen's tag caches).
  virtual void marcar_tags_nao_lidas(const QString& caminho) = 0;
  // The list's sort: apply (column, order) and read the current one.
  virtual void aplicar_ordenacao(int coluna, Qt::SortOrder ordem) = 0;
  virtual std::pair<int, Qt::SortOrder> ordenacao_atual() const = 0;

  // ---- the thumbnail grid while the tab drives it ----
  // The grid emptied and filled with these entries (no selection), for pictures of lado px.
  virtual void preencher_grade(const QList<EntradaGradeRF>& entradas, int lado) = 0;
  // The grid's picture and grid size for pictures of lado px, entries kept.
  virtual void definir_tamanho_grade(int lado) = 0;
  // The picture of the entry at this position of the last fill (ignored when out of range).
  virtual void definir_icone_grade(int posicao, const QImage& imagem) = 0;
  // The tooltip of every entry of this path.
  virtual void definir_dica_grade(const QString& caminho, const QString& dica) = 0;
  // Exactly the entries of these paths selected, without the grid's selection signal.
  virtual void selecionar_na_grade(const QSet<QString>& caminhos) = 0;
  // The paths of the grid's selected entries.
  virtual QStringList selecao_grade() const = 0;

  // ---- the list ----
  // The tooltip of a path's row, every column.
  virtual void definir_dica_linha(const QString& caminho, const QString& dica) = 0;
  // The list's width when it is shown with its four columns; 0 otherwise.
  virtual int largura_lista() const = 0;
  // The list's column widths, first column first.
  virtual void definir_larguras_lista(const std::vector<int>& larguras) = 0;
};

class AbaFacialBase;
class DesktopBase;
class EstadoLista;

// What the tab takes from the Desktop: the list's owner for rows, selection, hidden rows, the
// current row, the sort, the counters' data and the paths, and the screen's view operations.
// Tests fill it with an owner and a stand-in view of their own.
struct LigacaoDesktopRF {
  // The list's owner (null on fixtures without one: no rows).
  EstadoLista* estado_lista = nullptr;
  // The screen's view operations (null: none; the face page then counts as current).
  VistaListaRF* vista = nullptr;
};

// The binding of a real Desktop, and its forwarding of the list's and the grid's input to the tab.
LigacaoDesktopRF ligacao_do_desktop(DesktopBase& d);
void encaminhar_eventos_do_desktop(DesktopBase& d, AbaFacialBase* aba);
