// Construction and lifetime of the workspace screen, and the list widget that takes drops.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/desktop_workers.h"
#include "utils/guarda.h"
#include "utils/json_util.h"
#include "utils/utils.h"
#include "utils/utils_refugo.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

auto log() {
  static auto l = utils::logger("gui.desktop");
  return l;
}

}  // namespace

// ---- TreeViewDragDrop ----

TreeViewDragDrop::TreeViewDragDrop(QWidget* parent) : QTreeView(parent) {
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
}

// One local file among the URLs is enough to accept the drag; dropEvent() filters out the rest.
void TreeViewDragDrop::dragEnterEvent(QDragEnterEvent* evento) {
  const QMimeData* dados = evento->mimeData();
  if (dados && dados->hasUrls()) {
    for (const QUrl& url : dados->urls()) {
      if (url.isLocalFile()) {
        evento->acceptProposedAction();
        return;
      }
    }
  }
  evento->ignore();
}

void TreeViewDragDrop::dragMoveEvent(QDragMoveEvent* evento) {
  if (evento->mimeData() && evento->mimeData()->hasUrls())
    evento->acceptProposedAction();
  else
    evento->ignore();
}

void TreeViewDragDrop::dropEvent(QDropEvent* evento) {
  QStringList caminhos;
  if (evento->mimeData()) {
    for (const QUrl& url : evento->mimeData()->urls()) {
      if (!url.isLocalFile()) continue;
      // Paths that no longer exist are left out, and a drop with none remaining is refused.
      const QString caminho = url.toLocalFile();
      if (QFileInfo::exists(caminho)) caminhos.append(caminho);
    }
  }
  if (caminhos.isEmpty()) {
    evento->ignore();
    return;
  }
  // The screen can be any ancestor, not just the direct parent. Without one the drop is ignored.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* desktop = qobject_cast<DesktopBase*>(w)) {
      evento->acceptProposedAction();
      // After the drop returns, so the drag source is not held while the rows are read.
      QPointer<DesktopBase> alvo(desktop);
      // The paths are copied into the lambda because the event is gone by then. With desktop as
      // context, Qt discards the call if the screen is destroyed first.
      QTimer::singleShot(0, desktop, [alvo, caminhos] {
        if (alvo) guarda::executar([&] { alvo->_on_files_dropped(caminhos); });
      });
      return;
    }
  }
  evento->ignore();
}

// ---- DesktopBase ----

DesktopBase::DesktopBase(QWidget* parent) : QWidget(parent) {
  _miniaturas_desatualizadas = true;
  _coluna_ordenacao_tv = 0;
  _ordem_ordenacao_tv = Qt::AscendingOrder;
  _thumb_size = QSize(80, 80);
  // Single shot, so one start gives at most one tooltip request, 500 ms later.
  _hover_timer = new QTimer(this);
  _hover_timer->setSingleShot(true);
  _hover_timer->setInterval(500);
  connect(_hover_timer, &QTimer::timeout, this, [this] { guarda::executar([&] { _on_hover_timer_fired(); }); });
  _carregar_configuracoes_tarefas();
  _layout_atual.reset();

  costuras = costuras_padrao();
  // The types must be registered before a worker's queued signal carries them to this thread.
  registrar_tipos_workers();

  try {
    const QString refugo = utils_refugo::obter_pasta_refugo_global();
    // Thrown only to reach the handler below, so an empty path and an exception are logged alike.
    // Construction goes on without the folder.
    if (refugo.isEmpty()) throw std::runtime_error("pasta de refugo indisponível");
  } catch (...) {
    utils::log_falha(log(), "Erro ao inicializar pasta de refugo: ", std::current_exception());
  }
}

DesktopBase::~DesktopBase() {
  parar_workers();
  // The tabs watch the list's widgets (event filters, connections, callbacks into this object):
  // they go first, while this is still a whole DesktopBase and those widgets still exist, so
  // none of their handlers runs on a freed widget or a half-destroyed Desktop.
  if (card1_stack) card1_stack->blockSignals(true);
  delete _tela_facial;
  _tela_facial = nullptr;
  delete _tela_editar;
  _tela_editar = nullptr;
}

// Tasks and tag readers stop first, then the metadata and trash workers, the preview, the
// thumbnail load and the face tab.
void DesktopBase::parar_workers() {
  _parar_tarefas();
  _parar_trabalhadores_tags();
  // All metadata and trash workers are told to stop before any is waited for, so they wind down
  // side by side and the wait is not the sum of their times. The pointers are QPointers and turn
  // null once a worker is deleted, hence the checks.
  for (const auto& w : _trabalhadores_metadados)
    if (w) w->parar();
  for (const auto& w : _trabalhadores_lixeira)
    if (w) w->parar();
  for (const auto& w : _trabalhadores_metadados)
    if (w) w->wait();
  for (const auto& w : _trabalhadores_lixeira)
    if (w) w->wait();
  // The preview gets no stop request here; its work under way is waited out.
  if (_trabalhador_previa) _trabalhador_previa->wait();
  _cancelar_carregamento_thumbnails();
  if (_tela_facial) _tela_facial->_parar_workers();
}
