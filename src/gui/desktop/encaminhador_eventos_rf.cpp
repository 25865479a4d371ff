/*
 * Watches a tree view and a thumbnail grid and turns selected input on them into EventoVistaRF
 * values or direct calls on the face tab. Input takes two paths: signals connected in the
 * constructor, and raw events caught by eventFilter on the views and their viewports. Both ask
 * aba_ativa first, so without a tab or with another page current the input stays with the widgets,
 * the grid's context menu excepted. The tab's answer to a raw event decides whether the widget
 * still receives it.
 */
#include "gui/desktop/encaminhador_eventos_rf.h"

#include "gui/desktop/abas_desktop.h"
#include "gui/desktop/vista_lista_rf.h"
#include "utils/guarda.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTreeView>
#include <QWheelEvent>

namespace {

// The path of the row or entry at a point of the view's viewport; empty: none.
QString caminho_em(const QAbstractItemView* vista, const QPoint& ponto) {
  const QModelIndex indice = vista->indexAt(ponto);
  if (!indice.isValid()) return {};
  // The click can land on another column, but the path is read from column 0 of the same row.
  return vista->model()->index(indice.row(), 0, indice.parent()).data(Qt::UserRole).toString();
}

}  // namespace

EncaminhadorEventosRF::EncaminhadorEventosRF(QTreeView* lista, QListWidget* grade, std::function<bool()> pagina,
                                             QObject* parent)
    : QObject(parent), lista_(lista), grade_(grade), pagina_(std::move(pagina)) {
  if (lista) {
    // Key presses arrive at the view itself, mouse and context menu events at its viewport, so
    // both need the filter.
    lista->installEventFilter(this);
    lista->viewport()->installEventFilter(this);
    connect(lista->header(), &QHeaderView::sectionClicked, this, [this](int coluna) {
      guarda::executar([&] {
        if (AbaFacialBase* aba = aba_ativa()) aba->_cabecalho_lista_clicado(coluna);
      });
    });
  }
  if (grade) {
    grade->installEventFilter(this);
    grade->viewport()->installEventFilter(this);
    connect(grade, &QListWidget::itemSelectionChanged, this, [this] {
      guarda::executar([&] {
        if (AbaFacialBase* aba = aba_ativa()) aba->_selecao_grade_alterada();
      });
    });
    // Hovering comes from a signal, not from the filter, so there is no result to return and the
    // event is never consumed.
    connect(grade, &QAbstractItemView::entered, this, [this](const QModelIndex& indice) {
      guarda::executar([&] {
        AbaFacialBase* aba = aba_ativa();
        if (!aba || !indice.isValid()) return;
        EventoVistaRF e;
        e.tipo = EventoVistaRF::Tipo::entrada;
        e.caminho = indice.model()->index(indice.row(), 0).data(Qt::UserRole).toString();
        aba->evento_grade(e);
      });
    });
  }
}

// Asked again on every event, since the page and the tab can change between two of them.
AbaFacialBase* EncaminhadorEventosRF::aba_ativa() const {
  // The tab first: the screen deletes it before itself, and then nothing here may ask the screen.
  if (!aba_ || !pagina_ || !pagina_()) return nullptr;
  return aba_;
}

bool EncaminhadorEventosRF::eventFilter(QObject* objeto, QEvent* evento) {
  // Only these events are ours; the widgets get others while the screen is being destroyed.
  const auto tipo = evento->type();
  if (tipo != QEvent::KeyPress && tipo != QEvent::Wheel && tipo != QEvent::MouseButtonDblClick &&
      tipo != QEvent::ContextMenu)
    return QObject::eventFilter(objeto, evento);
  // Stays false on every early return below, so input the tab doesn't take keeps its normal
  // effect.
  bool consumido = false;
  guarda::executar([&] {
    const bool na_lista = lista_ && objeto == lista_.data();
    const bool no_fundo_lista = lista_ && objeto == lista_->viewport();
    const bool na_grade = grade_ && objeto == grade_.data();
    const bool no_fundo_grade = grade_ && objeto == grade_->viewport();
    AbaFacialBase* aba = aba_ativa();
    // The grid's context menu is the tab's on every page: the screen has none of its own.
    if (!aba && tipo == QEvent::ContextMenu && no_fundo_grade) aba = aba_;
    if (!aba) return;
    EventoVistaRF e;
    if (tipo == QEvent::KeyPress && na_lista) {
      const auto* tecla = static_cast<QKeyEvent*>(evento);
      // Only a bare Space counts: Ctrl+Space or Shift+Space goes on to the list.
      if (tecla->key() != Qt::Key_Space || tecla->modifiers() != Qt::NoModifier) return;
      e.tipo = EventoVistaRF::Tipo::espaco;
      consumido = aba->evento_lista(e);
    } else if (tipo == QEvent::Wheel && (na_grade || no_fundo_grade)) {
      const auto* roda = static_cast<QWheelEvent*>(evento);
      // A wheel turn without Ctrl is left to the grid, which scrolls with it.
      if (!(roda->modifiers() & Qt::ControlModifier)) return;
      e.tipo = EventoVistaRF::Tipo::roda_ctrl;
      e.delta = roda->angleDelta().y();
      e.global = roda->globalPosition().toPoint();
      consumido = aba->evento_grade(e);
    } else if (tipo == QEvent::MouseButtonDblClick && (no_fundo_lista || no_fundo_grade)) {
      // Taken on the viewport, before the view turns it into the screen's own preview.
      const auto* rato = static_cast<QMouseEvent*>(evento);
      // The cast gives both branches one type, as a tree view and a list widget pointer have none
      // in common.
      const QAbstractItemView* vista = no_fundo_lista ? static_cast<QAbstractItemView*>(lista_.data()) : grade_.data();
      e.tipo = EventoVistaRF::Tipo::duplo_clique;
      e.caminho = caminho_em(vista, rato->position().toPoint());
      e.global = rato->globalPosition().toPoint();
      consumido = no_fundo_lista ? aba->evento_lista(e) : aba->evento_grade(e);
    } else if (tipo == QEvent::ContextMenu && (no_fundo_lista || no_fundo_grade)) {
      const auto* menu = static_cast<QContextMenuEvent*>(evento);
      const QAbstractItemView* vista = no_fundo_lista ? static_cast<QAbstractItemView*>(lista_.data()) : grade_.data();
      e.tipo = EventoVistaRF::Tipo::menu;
      e.caminho = caminho_em(vista, menu->pos());
      e.global = menu->globalPos();
      consumido = no_fundo_lista ? aba->evento_lista(e) : aba->evento_grade(e);
    }
  });
  // True keeps the event from the widget; otherwise the base filter lets it through.
  return consumido || QObject::eventFilter(objeto, evento);
}
