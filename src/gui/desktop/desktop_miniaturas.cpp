// The list's two views (list and thumbnails grid), the grid's background decoding and the
// selection mirror between the two.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/estado_miniaturas.h"
#include "gui/desktop/miniaturas_regras.h"
#include "gui/desktop/thumbnail_worker.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <utility>

using namespace theme_constants;
using miniaturas_regras::Faixa;
using Situacao = DesktopBase::EstadoMiniaturas::Situacao;

namespace {

auto log() {
  static auto l = utils::logger("gui.desktop.miniaturas");
  return l;
}

// Pictures are drained at most this many per tick; nulls and dropped far results cost nothing
// and are not counted, but a tick never takes more than a full queue.
constexpr int ICONES_POR_TICK = 10;
constexpr int RESULTADOS_POR_TICK = 64;
constexpr int TELAS_NA_BANDA = 2;  // pictures kept around the viewport, in viewport heights each side

// suffix() gives the part after the last dot without the dot, so the dot is put back and the case
// lowered before the lookup: "CLIP.MP4" is looked up as ".mp4". EXT_VIDEOS therefore has to hold
// lower-case entries with their dot.
bool e_video(const QString& caminho) {
  return EXT_VIDEOS.contains(QLatin1Char('.') + QFileInfo(caminho).suffix().toLower());
}

// A null item gives an empty path, which callers read as "no file here".
QString caminho_item(const QListWidgetItem* item) { return item ? item->data(Qt::UserRole).toString() : QString(); }

// Grid indices shown in the viewport. Items flow in rows, so their rectangles are ordered: two
// binary searches instead of a walk over every item.
Faixa faixa_visivel(QListWidget* grade) {
  // Returns an inclusive range of grid indices. An empty grid or a viewport without area gives a
  // default Faixa.
  const int n = grade->count();
  const QRect vp = grade->viewport()->rect();
  if (n == 0 || vp.isEmpty()) return {};
  auto ret = [&](int i) { return grade->visualItemRect(grade->item(i)); };
  // First search: the lowest index whose rectangle reaches the viewport's top edge. An invalid
  // rectangle counts as lying above, so a grid without layout pushes lo to n and ends in the
  // fallback below.
  int lo = 0, hi = n;
  while (lo < hi) {
    const int meio = lo + (hi - lo) / 2;
    const QRect r = ret(meio);
    if (!r.isValid() || r.bottom() < vp.top()) lo = meio + 1; else hi = meio;
  }
  // The second search starts from the first visible item and stops at the first one that begins
  // below the viewport, so the last visible index is lo - 1. With four items per row and rows 2
  // and 3 showing (counting from 0), the searches end at 8 and 16 and the result is {8, 15}.
  const int primeiro = lo;
  hi = n;
  while (lo < hi) {
    const int meio = lo + (hi - lo) / 2;
    if (ret(meio).top() <= vp.bottom()) lo = meio + 1; else hi = meio;
  }
  if (primeiro >= n || lo - 1 < primeiro) {
    // Not laid out yet: as many cells as the viewport holds, from the top.
    const QSize celula = grade->gridSize().isValid() ? grade->gridSize() : QSize(100, 100);
    // For a 194x206 cell in an 800x600 viewport this gives 4 columns times 2 + 1 rows, 12 cells,
    // so the range is {0, 11} or shorter if the grid holds fewer items. The max() calls prevent a
    // division by zero and a count of zero columns.
    const int cabem = std::max(1, vp.width() / std::max(1, celula.width())) *
                      (vp.height() / std::max(1, celula.height()) + 1);
    return {0, std::min(n, cabem) - 1};
  }
  return {primeiro, lo - 1};
}

// One selection of merged ranges over every column of a model's top-level rows.
QItemSelection selecao_de_intervalos(const QAbstractItemModel* modelo, const std::vector<bool>& marcados) {
  // Both ends of each interval are inclusive row numbers. Marks 0,1,1,0,1 become the ranges 1-2
  // and 4-4, so the cost follows the number of runs and not the number of selected rows. Each
  // range spans from column 0 to the last column because no Rows flag is used when it is applied.
  QItemSelection sel;
  const int ultima_coluna = std::max(0, modelo->columnCount() - 1);
  for (const auto& [a, b] : miniaturas_regras::intervalos(marcados))
    sel.append(QItemSelectionRange(modelo->index(a, 0), modelo->index(b, ultima_coluna)));
  return sel;
}

// Clear first, then one Select: a ClearAndSelect or a Rows flag over thousands of ranges costs
// seconds in Qt 6.4.
void aplicar_selecao(QItemSelectionModel* modelo, const QItemSelection& sel) {
  // These calls go to the selection model, so a QSignalBlocker on the view silences the view's own
  // itemSelectionChanged while the model still changes and the view still repaints. Without a
  // blocker, replacing a selection can notify twice: once for the clear and once for the select.
  modelo->clearSelection();
  if (!sel.isEmpty()) modelo->select(sel, QItemSelectionModel::Select);
}

// The list's selection into the grid, whatever the mirror's skip flag says.
void espelhar_lista_na_grade(DesktopBase& d);

}  // namespace

// Builds both tabs, then the shared state and its timers, and connects the handlers last, since
// connecting needs the state and the widgets to exist. _thumb_size must already hold a size here,
// because the icon and grid sizes are taken from it.
QTabWidget* DesktopBase::_criar_abas_visualizacao() {
  abas_visualizacao_tv = new QTabWidget;
  abas_visualizacao_tv->setStyleSheet(estilo_tabs_visualizacao_tv_desktop());

  _tab_miniaturas = new QWidget;
  auto* v = new QVBoxLayout(_tab_miniaturas);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* barra = new QWidget;
  barra->setFixedHeight(30);
  barra->setAttribute(Qt::WA_StyledBackground, true);
  barra->setStyleSheet(QStringLiteral("background: #dce8f5; border-bottom: 1px solid #b8cfe0;"));
  auto* h = new QHBoxLayout(barra);
  h->setContentsMargins(8, 2, 8, 2);
  h->setSpacing(6);
  h->addStretch();
  auto* rotulo = new QLabel(t("area_trabalho.tamanho_miniatura"));
  rotulo->setStyleSheet(QStringLiteral("color: #2c3e50; font-size: 9pt; background: transparent; border: none;"));
  h->addWidget(rotulo);
  _combo_thumb_size = new QComboBox;
  // The item data is the thumbnail's side in pixels, read back by _on_thumb_size_alterado(). The
  // entries run from small to large because Ctrl+wheel moves one index up to enlarge and one down
  // to shrink.
  _combo_thumb_size->addItem(t("area_trabalho.miniatura_p"), 80);
  _combo_thumb_size->addItem(t("area_trabalho.miniatura_m"), 160);
  _combo_thumb_size->addItem(t("area_trabalho.miniatura_g"), 240);
  _combo_thumb_size->setStyleSheet(estilo_combo_base(QStringLiteral("9pt"), QStringLiteral("90px")));
  h->addWidget(_combo_thumb_size);
  v->addWidget(barra);

  lista_miniaturas = new QListWidget;
  lista_miniaturas->setViewMode(QListView::IconMode);
  lista_miniaturas->setFlow(QListView::LeftToRight);
  lista_miniaturas->setWrapping(true);
  lista_miniaturas->setMovement(QListView::Static);
  lista_miniaturas->setResizeMode(QListView::Adjust);
  lista_miniaturas->setWordWrap(true);
  lista_miniaturas->setSpacing(10);
  lista_miniaturas->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  lista_miniaturas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lista_miniaturas->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lista_miniaturas->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lista_miniaturas->setMouseTracking(true);
  lista_miniaturas->setUniformItemSizes(true);
  lista_miniaturas->setIconSize(_thumb_size);
  // The extra 34 and 46 pixels leave room for the name and the margins. _on_thumb_size_alterado()
  // repeats the same numbers, and the item size hint in the rebuild (24 and 40 extra) must stay
  // below them to fit inside the cell.
  lista_miniaturas->setGridSize(QSize(_thumb_size.width() + 34, _thumb_size.height() + 46));
  v->addWidget(lista_miniaturas, 1);

  lista_miniaturas->setStyleSheet(QStringLiteral("QListWidget { background: #eaf0f6; border: none; padding: 8px; }"
                                                 "QListWidget::item { color: %1; border-radius: 4px; padding: 4px; }"
                                                 "QListWidget::item:selected { background: #9dbbe0; }")
                                      .arg(COLOR_TEXT_MAIN) +
                                  estilo_tooltip_widget());

  abas_visualizacao_tv->addTab(lista_arquivos, t("area_trabalho.aba_lista"));
  abas_visualizacao_tv->addTab(_tab_miniaturas, t("area_trabalho.aba_miniaturas"));

  _estado_miniaturas = std::make_shared<EstadoMiniaturas>();
  _estado_miniaturas->cache = cache_miniaturas::CacheMiniaturas::padrao();
  _timer_reconstruir_miniaturas = new QTimer(this);
  _timer_reconstruir_miniaturas->setSingleShot(true);
  _timer_reconstruir_miniaturas->setInterval(150);
  connect(_timer_reconstruir_miniaturas, &QTimer::timeout, this,
          [this] { guarda::executar([&] { _reconstruir_aba_miniaturas(); }); });
  _estado_miniaturas->timer_faixa = new QTimer(this);
  _estado_miniaturas->timer_faixa->setSingleShot(true);
  // Each scroll or resize event restarts this single-shot timer, so pictures are requested 60 ms
  // after the last movement and not for every position passed on the way.
  _estado_miniaturas->timer_faixa->setInterval(60);
  connect(_estado_miniaturas->timer_faixa, &QTimer::timeout, this,
          [this] { guarda::executar([&] { _carregar_faixa_miniaturas(); }); });

  // The view and its viewport are both watched because keys arrive at the focused view, while
  // wheel and resize events arrive at the viewport. The tab widget and its tab bar are split in
  // the same way.
  for (QObject* o : std::initializer_list<QObject*>{lista_miniaturas, lista_miniaturas->viewport(),
                                                    abas_visualizacao_tv, abas_visualizacao_tv->tabBar()})
    o->installEventFilter(this);
  auto* atalho = new QShortcut(QKeySequence::SelectAll, abas_visualizacao_tv);
  atalho->setContext(Qt::WidgetWithChildrenShortcut);
  connect(atalho, &QShortcut::activated, this, [this] { guarda::executar([&] { _ctrl_a_tv(); }); });
  _obter_icone_video_thumb();
  _conectar_handlers_miniaturas();
  return abas_visualizacao_tv;
}

void DesktopBase::_conectar_handlers_miniaturas() {
  // While the face page is current the face tab fills the grid and handles its signals itself;
  // each handler asks the page first and leaves the grid to it (the view tabs' and the size
  // selector's changes are handed to the tab).
  connect(lista_miniaturas, &QListWidget::itemSelectionChanged, this, [this] {
    guarda::executar([&] {
      if (!pagina_rostos_atual()) _on_selecao_miniaturas_alterada();
    });
  });
  connect(lista_miniaturas, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
    guarda::executar([&] {
      if (!pagina_rostos_atual()) _on_miniatura_item_entered_at(item);
    });
  });
  connect(lista_miniaturas, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    guarda::executar([&] {
      // On the face page the tab's viewer opens (it takes the double click on the viewport).
      if (pagina_rostos_atual()) return;
      const QString caminho = caminho_item(item);
      if (!caminho.isEmpty()) _abrir_arquivo_externo(caminho);
    });
  });
  connect(lista_miniaturas->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (_estado_miniaturas && !pagina_rostos_atual()) _estado_miniaturas->timer_faixa->start();
  });
  connect(abas_visualizacao_tv, &QTabWidget::currentChanged, this, [this](int i) {
    guarda::executar([&] {
      if (!pagina_rostos_atual())
        _on_aba_visualizacao_tv_alterada(i);
      else if (_tela_facial)
        _tela_facial->_vista_trocada(abas_visualizacao_tv->widget(i) == _tab_miniaturas);
    });
  });
  connect(_combo_thumb_size, &QComboBox::currentIndexChanged, this, [this](int i) {
    guarda::executar([&] {
      // Ours is read again when the grid comes back.
      if (!pagina_rostos_atual())
        _on_thumb_size_alterado(i);
      else if (_tela_facial)
        _tela_facial->_tamanho_miniaturas_trocado(_combo_thumb_size->itemData(i).toInt());
    });
  });
  if (lista_arquivos) {
    // A change made in the list itself must reach the grid even when the grid just mirrored.
    connect(lista_arquivos->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
      if (_vista_em_mudanca) return;  // the owner's selection shown, not a change made in the list
      if (_estado_miniaturas && !pagina_rostos_atual()) _estado_miniaturas->grade_ja_espelhada = false;
    });
  }
}


// ---- rebuild and load ----

void DesktopBase::_marcar_miniaturas_desatualizadas() {
  // The flag is set even while the list tab is showing. No timer starts then; the rebuild happens
  // when the user opens the grid tab.
  _miniaturas_desatualizadas = true;
  // One restarted timer: a burst of row changes gives one rebuild.
  if (abas_visualizacao_tv && _timer_reconstruir_miniaturas && abas_visualizacao_tv->currentWidget() == _tab_miniaturas)
    _timer_reconstruir_miniaturas->start();
}

namespace {

void esvaziar_grade(QListWidget* grade, DesktopBase::EstadoMiniaturas& estado) {
  // Clearing a grid with selected items could otherwise emit itemSelectionChanged, and the handler
  // would copy an empty selection into the list.
  QSignalBlocker bloqueio(grade);
  grade->clear();
  estado.reiniciar(0);
}

}  // namespace

void DesktopBase::_reconstruir_aba_miniaturas() {
  if (!lista_miniaturas || !abas_visualizacao_tv || !_estado_miniaturas || !lista_arquivos) return;
  auto& estado = *_estado_miniaturas;
  if (abas_visualizacao_tv->currentWidget() != _tab_miniaturas) {
    _cancelar_carregamento_thumbnails();
    _sincronizando_selecao_miniaturas = true;
    esvaziar_grade(lista_miniaturas, estado);
    _sincronizando_selecao_miniaturas = false;
    return;
  }
  if (!_miniaturas_desatualizadas) return;
  _cancelar_carregamento_thumbnails();
  _miniaturas_desatualizadas = false;

  std::vector<miniaturas::TarefaMiniatura> tarefas;
  _sincronizando_selecao_miniaturas = true;
  {
    QSignalBlocker bloqueio(lista_miniaturas);
    lista_miniaturas->setUpdatesEnabled(false);
    lista_miniaturas->clear();
    const int linhas = estado_lista->tamanho();
    estado.reiniciar(0);
    estado.situacao.reserve(static_cast<size_t>(linhas));
    estado.bytes.reserve(static_cast<size_t>(linhas));
    tarefas.reserve(static_cast<size_t>(linhas));
    const QIcon video = _obter_icone_video_thumb();
    // One size for every item, inside its grid cell: Qt then places them on the grid without
    // measuring each picture and name (irregular columns, the last one cut by the scroll bar).
    const QSize tamanho_item(_thumb_size.width() + 24, _thumb_size.height() + 40);
    // Every row in display order, those the search hides too.
    for (int i = 0; i < linhas; ++i) {
      const auto& linha = estado_lista->linha_em(i);
      const QString caminho = linha.registro.caminho;
      if (caminho.isEmpty()) continue;
      QString nome = linha.registro.nome;
      if (nome.isEmpty()) nome = QFileInfo(caminho).fileName();
      auto* item = new QListWidgetItem(nome);
      item->setSizeHint(tamanho_item);
      item->setData(Qt::UserRole, caminho);
      item->setToolTip(modelo_lista->dica_da_chave(linha.registro.chave));
      const int indice = lista_miniaturas->count();
      lista_miniaturas->addItem(item);
      estado.bytes.push_back(0);
      if (e_video(caminho)) {
        item->setIcon(video);
        estado.situacao.push_back(Situacao::sem_imagem);
      } else {
        estado.situacao.push_back(Situacao::pedida);
        tarefas.push_back({indice, caminho});
      }
    }
    lista_miniaturas->setUpdatesEnabled(true);
  }
  _sincronizando_selecao_miniaturas = false;
  if (!pagina_rostos_atual()) espelhar_lista_na_grade(*this);
  if (tarefas.empty()) return;
  // The grid is scrolled to its top after a rebuild, so list order is viewport first.
  _iniciar_carga_miniaturas(std::move(tarefas));
}

void DesktopBase::_iniciar_carga_miniaturas(std::vector<miniaturas::TarefaMiniatura> tarefas) {
  _thumb_fila = std::make_shared<FilaMiniaturas>(64);
  auto* worker = novo_worker<ThumbnailWorker>(std::move(tarefas), _thumb_size.width(), _thumb_fila,
                                              _estado_miniaturas->cache, _decodificar_miniatura, this);
  _thumb_worker = worker;
  _thumb_drain_timer = new QTimer(this);
  _thumb_drain_timer->setInterval(30);
  connect(_thumb_drain_timer, &QTimer::timeout, this, [this] { guarda::executar([&] { _drenar_fila_thumbnails(); }); });
  _thumb_drain_timer->start();
  worker->start();
}

// Requests pictures for the viewport and the band around it, after scrolling, resizing or opening
// the tab. It joins the running load when there is one and starts a new load otherwise.
void DesktopBase::_carregar_faixa_miniaturas() {
  if (!_estado_miniaturas || !lista_miniaturas || !abas_visualizacao_tv) return;
  if (abas_visualizacao_tv->currentWidget() != _tab_miniaturas || lista_miniaturas->count() == 0) return;
  auto& estado = *_estado_miniaturas;
  const int n = lista_miniaturas->count();
  if (estado.situacao.size() != static_cast<size_t>(n)) return;  // a rebuild is due
  const Faixa visivel = faixa_visivel(lista_miniaturas);
  const Faixa banda = miniaturas_regras::ampliar(visivel, n, TELAS_NA_BANDA);

  std::vector<miniaturas::TarefaMiniatura> tarefas;
  for (int i : miniaturas_regras::ordem_pedidos(visivel, banda)) {
    // Only sem_icone is requested: pedida is already on its way, com_icone is showing, and
    // sem_imagem is a video or a file that gave no picture, so asking again would be wasted work.
    if (estado.situacao[static_cast<size_t>(i)] != Situacao::sem_icone) continue;
    tarefas.push_back({i, caminho_item(lista_miniaturas->item(i))});
  }
  if (tarefas.empty()) return;
  auto marcar = [&](Situacao s) {
    for (const auto& t : tarefas) estado.situacao[static_cast<size_t>(t.indice)] = s;
  };
  // Marking the items as pedida keeps the next scroll from requesting them again while they wait.
  marcar(Situacao::pedida);
  if (_thumb_worker) {
    if (!_thumb_worker->priorizar(tarefas)) {
      // The load is ending: ask again once it has been drained.
      marcar(Situacao::sem_icone);
      estado.faixa_pendente = true;
    }
    return;
  }
  // These are mostly pictures dropped for the budget: disk cache reads, not decodes.
  _iniciar_carga_miniaturas(std::move(tarefas));
}

void DesktopBase::_drenar_fila_thumbnails() {
  if (!_thumb_fila || !_estado_miniaturas || !lista_miniaturas) {
    _cancelar_carregamento_thumbnails();
    return;
  }
  auto& estado = *_estado_miniaturas;
  const int n = lista_miniaturas->count();
  // The band is recomputed on each tick, so the choice between keeping and dropping a picture
  // follows where the user is now, not where the load began.
  const Faixa banda = miniaturas_regras::ampliar(faixa_visivel(lista_miniaturas), n, TELAS_NA_BANDA);
  int icones = 0;
  for (int tirados = 0; icones < ICONES_POR_TICK && tirados < RESULTADOS_POR_TICK; ++tirados) {
    auto r = _thumb_fila->tirar();
    if (!r) break;
    if (r->indice < 0 || r->indice >= n || static_cast<size_t>(r->indice) >= estado.situacao.size()) continue;
    auto& situacao = estado.situacao[static_cast<size_t>(r->indice)];
    // A null image records that the file has no picture. The scroll loader will not ask for it
    // again until a rebuild resets the state.
    if (r->imagem.isNull()) {
      situacao = Situacao::sem_imagem;
      continue;
    }
    // Counts four bytes per pixel: a 160x160 picture takes 102,400. The qint64 on the first factor
    // makes the whole product 64-bit.
    const qint64 bytes = qint64{r->imagem.width()} * r->imagem.height() * 4;
    auto& bytes_item = estado.bytes[static_cast<size_t>(r->indice)];
    // The item's old bytes are subtracted first, so replacing a picture is not charged twice. With
    // a budget of 1,000,000 and 950,000 in use, a new 102,400-byte picture outside the band would
    // reach 1,052,400 and is dropped. Inside the band it is shown regardless, and the eviction
    // further down makes room.
    if (!banda.contem(r->indice) && estado.bytes_total - bytes_item + bytes > _orcamento_bytes_miniaturas) {
      // Far from the viewport and no room: it is in the disk cache for when the user scrolls there.
      if (situacao != Situacao::com_icone) situacao = Situacao::sem_icone;
      continue;
    }
    // The conversion to QPixmap happens here because pixmaps belong to the GUI thread; the queue
    // carries QImage. It is also the costly step that ICONES_POR_TICK limits.
    lista_miniaturas->item(r->indice)->setIcon(QIcon(QPixmap::fromImage(r->imagem)));
    estado.bytes_total += bytes - bytes_item;
    bytes_item = bytes;
    situacao = Situacao::com_icone;
    ++icones;
  }
  // Reached when pictures in the band were accepted over the budget. The band is passed along with
  // the sizes so the choice of what to evict can take it into account.
  if (estado.bytes_total > _orcamento_bytes_miniaturas) {
    std::vector<int> com_icone;
    for (size_t i = 0; i < estado.situacao.size(); ++i)
      if (estado.situacao[i] == Situacao::com_icone) com_icone.push_back(static_cast<int>(i));
    for (int i : miniaturas_regras::escolher_despejos(com_icone, estado.bytes, banda, estado.bytes_total,
                                                      _orcamento_bytes_miniaturas)) {
      lista_miniaturas->item(i)->setIcon(QIcon());
      estado.bytes_total -= estado.bytes[static_cast<size_t>(i)];
      estado.bytes[static_cast<size_t>(i)] = 0;
      // Icon, byte count and state change together. Going back to sem_icone makes the item
      // eligible for loading when it comes near the viewport again.
      estado.situacao[static_cast<size_t>(i)] = Situacao::sem_icone;
    }
  }
  // The worker is checked before the queue on purpose. In the opposite order it could deliver its
  // last picture and finish between the two checks, and that picture would be discarded with the
  // queue.
  if ((!_thumb_worker || _thumb_worker->isFinished()) && _thumb_fila->tamanho() == 0) {
    _cancelar_carregamento_thumbnails();
    // This must follow the cancellation: with _thumb_worker now null, the pending request starts a
    // fresh load instead of being offered to the finished worker again.
    if (estado.faixa_pendente) {
      estado.faixa_pendente = false;
      _carregar_faixa_miniaturas();
    }
  }
}

void DesktopBase::_cancelar_carregamento_thumbnails() {
  if (_thumb_drain_timer) {
    _thumb_drain_timer->stop();
    _thumb_drain_timer->deleteLater();
    _thumb_drain_timer = nullptr;
  }
  if (ThumbnailWorker* worker = _thumb_worker) {
    _thumb_worker = nullptr;
    // The stop also cancels its queue: nothing it decodes later is delivered. One stuck in a file
    // is let go with its queue and thread object, deleted once it ends.
    if (!worker->parar_e_descartar(3000))
      log()->warn("Carregamento de miniaturas ainda ativo 3 s após o cancelamento; liberado ao terminar.");
  }
  _thumb_fila.reset();
  if (_estado_miniaturas) {
    for (auto& s : _estado_miniaturas->situacao)
      if (s == Situacao::pedida) s = Situacao::sem_icone;
  }
}

// ---- selection mirrors ----

namespace {

void espelhar_lista_na_grade(DesktopBase& d) {
  QListWidget* grade = d.lista_miniaturas;
  const int n = grade->count();
  if (n == 0) return;
  d._sincronizando_selecao_miniaturas = true;
  QSignalBlocker bloqueio(grade);
  // The owner's selection, hidden rows included (the grid shows them).
  const QStringList selecionados = d.estado_lista->caminhos_selecionados();
  const QSet<QString> caminhos(selecionados.cbegin(), selecionados.cend());
  QItemSelectionModel* modelo = grade->selectionModel();
  if (caminhos.isEmpty()) {
    modelo->clearSelection();
  } else {
    std::vector<bool> marcados(static_cast<size_t>(n), true);
    if (caminhos.size() != n) {
      for (int i = 0; i < n; ++i) marcados[static_cast<size_t>(i)] = caminhos.contains(caminho_item(grade->item(i)));
    }
    grade->setUpdatesEnabled(false);
    aplicar_selecao(modelo, selecao_de_intervalos(grade->model(), marcados));
    grade->setUpdatesEnabled(true);
  }
  d._sincronizando_selecao_miniaturas = false;
}

}  // namespace

void DesktopBase::_atualizar_selecao_miniaturas_a_partir_tree() {
  if (_sincronizando_selecao_miniaturas || !lista_miniaturas || !lista_arquivos || !_estado_miniaturas) return;
  // The face tab mirrors the list into its own grid items.
  if (pagina_rostos_atual()) return;
  if (std::exchange(_estado_miniaturas->grade_ja_espelhada, false)) return;
  espelhar_lista_na_grade(*this);
}

namespace {

// Paths of the grid's selected items (selectedItems(): an item's own isSelected() goes through the
// selection model, seconds over a large grid).
QSet<QString> caminhos_selecionados_grade(const QListWidget* grade) {
  QSet<QString> r;
  for (const QListWidgetItem* item : grade->selectedItems()) r.insert(caminho_item(item));
  return r;
}

}  // namespace

void DesktopBase::_on_selecao_miniaturas_alterada() {
  if (_sincronizando_selecao_miniaturas || !lista_miniaturas || !lista_arquivos) return;
  // The refresh that follows mirrors the list back into the grid: the grid already holds it.
  if (_estado_miniaturas) _estado_miniaturas->grade_ja_espelhada = true;
  _sincronizando_selecao_miniaturas = true;
  {
    QSet<QString> chaves;
    for (const QString& c : caminhos_selecionados_grade(lista_miniaturas)) chaves.insert(_chave_caminho(c));
    estado_lista->definir_selecao(chaves);
  }
  _sincronizando_selecao_miniaturas = false;
  _agendar_atualizacao_selecao();
}

void DesktopBase::_toggle_selecao_por_espaco_miniaturas() {
  if (!lista_miniaturas || !lista_arquivos) return;
  const QSet<QString> caminhos = caminhos_selecionados_grade(lista_miniaturas);
  if (caminhos.isEmpty()) return;
  QSet<QString> chaves;
  bool todas_selecionadas = true;
  for (const QString& c : caminhos) {
    const auto* l = estado_lista->linha_do_caminho(c);
    if (!l) continue;
    chaves.insert(l->registro.chave);
    if (!l->selecionada) todas_selecionadas = false;
  }
  _sincronizando_selecao_miniaturas = true;
  estado_lista->selecionar(chaves, !todas_selecionadas);
  _sincronizando_selecao_miniaturas = false;
  espelhar_lista_na_grade(*this);
  if (_estado_miniaturas) _estado_miniaturas->grade_ja_espelhada = true;
  _agendar_atualizacao_selecao();
}

// ---- tabs, size, hover, keys ----

void DesktopBase::_on_aba_visualizacao_tv_alterada(int indice) {
  if (!abas_visualizacao_tv) return;
  QPointer<DesktopBase> eu(this);
  if (abas_visualizacao_tv->widget(indice) == _tab_miniaturas) {
    _reconstruir_aba_miniaturas();
    if (_estado_miniaturas && !pagina_rostos_atual()) espelhar_lista_na_grade(*this);
    QTimer::singleShot(0, this, [eu] {
      if (eu && eu->lista_miniaturas) eu->lista_miniaturas->setFocus();
    });
    // Pictures dropped for the budget or left by a cancelled load come back once the grid is laid out.
    if (_estado_miniaturas) _estado_miniaturas->timer_faixa->start();
  } else {
    QTimer::singleShot(0, this, [eu] {
      if (eu && eu->lista_arquivos) eu->lista_arquivos->setFocus();
    });
  }
}

void DesktopBase::_on_thumb_size_alterado(int indice) {
  if (!_combo_thumb_size || !lista_miniaturas) return;
  const int lado = _combo_thumb_size->itemData(indice).toInt();
  // An index of -1 or an entry without data converts to 0 and leaves the current size unchanged.
  if (lado <= 0) return;
  _thumb_size = QSize(lado, lado);
  lista_miniaturas->setIconSize(_thumb_size);
  lista_miniaturas->setGridSize(QSize(lado + 34, lado + 46));
  // Without the flag the rebuild would return early, since the files have not changed. A rebuild
  // is needed because the pictures and item size hints were made for the old size.
  _miniaturas_desatualizadas = true;
  _reconstruir_aba_miniaturas();
}

void DesktopBase::_on_miniatura_item_entered_at(QListWidgetItem* item) {
  const QString caminho = caminho_item(item);
  if (caminho.isEmpty()) return;
  const auto* linha = estado_lista->linha_do_caminho(caminho);
  if (!linha) return;
  const QString dica = modelo_lista->dica_da_chave(linha->registro.chave);
  _on_tv_item_entered(linha->registro.caminho);
  if (!dica.isEmpty()) item->setToolTip(dica);
}

void DesktopBase::_focar_widget_ativo_tv() {
  if (!abas_visualizacao_tv) return;
  if (abas_visualizacao_tv->currentWidget() == _tab_miniaturas) {
    if (lista_miniaturas) lista_miniaturas->setFocus();
  } else if (lista_arquivos) {
    lista_arquivos->setFocus();
  }
}

void DesktopBase::_ctrl_a_tv() {
  if (!abas_visualizacao_tv) return;
  _focar_widget_ativo_tv();
  const bool grade = abas_visualizacao_tv->currentWidget() == _tab_miniaturas;
  QAbstractItemView* vista = grade ? static_cast<QAbstractItemView*>(lista_miniaturas) : lista_arquivos;
  if (!vista || !vista->model()) return;
  const int n = vista->model()->rowCount();
  // Every thumbnail; on the list, the rows the search leaves visible (the model's rows).
  std::vector<bool> marcados(static_cast<size_t>(n), true);
  // Signals stay on: the change is mirrored into the other view and the counters follow.
  aplicar_selecao(vista->selectionModel(), selecao_de_intervalos(vista->model(), marcados));
}

QIcon DesktopBase::_obter_icone_video_thumb() {
  if (_icone_video_thumb.isNull()) {
    if (QStyle* estilo = style() ? style() : QApplication::style()) _icone_video_thumb = estilo->standardIcon(QStyle::SP_MediaPlay);
  }
  return _icone_video_thumb;
}

bool DesktopBase::eventFilter(QObject* objeto, QEvent* evento) {
  if (!lista_miniaturas || !abas_visualizacao_tv) return QWidget::eventFilter(objeto, evento);
  const bool na_grade = objeto == lista_miniaturas || objeto == lista_miniaturas->viewport();
  const bool nas_abas = objeto == abas_visualizacao_tv || objeto == abas_visualizacao_tv->tabBar();
  switch (evento->type()) {
    case QEvent::KeyPress: {
      const auto* tecla = static_cast<QKeyEvent*>(evento);
      // Space on the tabs counts only while the grid is showing. Returning true consumes the key,
      // so the view does not also apply its own Space behaviour to the selection.
      if (tecla->key() == Qt::Key_Space &&
          (na_grade || (nas_abas && abas_visualizacao_tv->currentWidget() == _tab_miniaturas))) {
        guarda::executar([&] { _toggle_selecao_por_espaco_miniaturas(); });
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      if (objeto == abas_visualizacao_tv->tabBar()) {
        QPointer<DesktopBase> eu(this);
        // The filter runs before the tab bar handles the release, so focus is set from the event
        // loop, when the current tab is settled.
        QTimer::singleShot(0, this, [eu] {
          if (eu) guarda::executar([&] { eu->_focar_widget_ativo_tv(); });
        });
      }
      break;
    case QEvent::Wheel: {
      const auto* roda = static_cast<QWheelEvent*>(evento);
      if (na_grade && (roda->modifiers() & Qt::ControlModifier) && _combo_thumb_size) {
        const int dy = roda->angleDelta().y();
        const int atual = _combo_thumb_size->currentIndex();
        // Moves one size per event and stops at the ends: from index 1 of 3, scrolling up gives 2,
        // and scrolling up again stays at 2. setCurrentIndex() then triggers the resize through
        // the combo's signal.
        const int novo = dy > 0 ? std::min(atual + 1, _combo_thumb_size->count() - 1)
                                : (dy < 0 ? std::max(atual - 1, 0) : atual);
        if (novo != atual) _combo_thumb_size->setCurrentIndex(novo);
        // Consumed even when the size did not change, so Ctrl+wheel at either end does not scroll
        // the grid.
        return true;
      }
      break;
    }
    case QEvent::Resize:
      // A larger viewport can uncover items whose pictures were never loaded or were dropped.
      if (objeto == lista_miniaturas->viewport() && _estado_miniaturas) _estado_miniaturas->timer_faixa->start();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(objeto, evento);
}
