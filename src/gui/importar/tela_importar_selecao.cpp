// Selection, date filter, destination, estimate and duplicate pre-check of the import screen.
#include "core/modulo_baixar.h"
#include "gui/desktop/layout_tela.h"
#include "gui/importar/tela_importar.h"
#include "gui/temporizador.h"
#include "gui/theme_constants.h"
#include "gui/widget_sortable_item.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <stdexcept>

using namespace theme_constants;
using i18n::t;

namespace {

// Keeps the table's selection, the two date fields, the destination folder and the summary in
// step. A selection change passes through an 80 ms timer, then updates the count, the estimate and
// the duplicate check, and after another 400 ms the date fields. The date filter works the other
// way, from fields to selection, and calls the same update steps directly. The duplicate check
// compares selected rows with cached name lists of two destination subfolders, reading size and
// time from disk for names that match. Layout and footer placement follow window resizes through a
// timer of their own.
auto log() {
  static auto l = utils::logger("gui.tela_importar");
  return l;
}

// Role of the raw values behind the displayed text. Here column 2 yields the size in bytes and
// column 3 the kind, compared with "foto"; neither depends on how the cell is formatted or
// translated.
constexpr int PAPEL = SortableTreeWidgetItemImportar::SORT_ROLE;

// Seconds since the epoch, kept on column 0. A row without a date gives nullopt rather than 0, so
// callers can skip it instead of treating it as 1970.
std::optional<double> ts_da_linha(const QTreeWidgetItem* it) {
  const QVariant v = it->data(0, Qt::UserRole + 1);
  if (!v.isValid()) return std::nullopt;
  return v.toDouble();
}

}  // namespace

// Column 0 takes what the other three leave, but at least 200. With a viewport of 800 and the
// others at width 0, they get 163, 110 and 90, leaving 437 for column 0; with 500 the remainder
// would be 137, so 200 is used and the columns exceed the viewport. Returns without changes while
// no positive width is known.
void TelaImportar::_ajustar_larguras_tv() {
  int largura = tree_pastas->viewport()->width();
  if (largura <= 0) largura = tree_pastas->width() - 6;
  if (largura <= 0) return;
  auto larg = [&](int c, int minimo, int padrao) {
    const int w = tree_pastas->columnWidth(c);
    return w == 0 ? padrao : std::max(minimo, w);
  };
  const int c1 = larg(1, 133, 163), c2 = larg(2, 95, 110), c3 = larg(3, 80, 90);
  tree_pastas->setColumnWidth(1, c1);
  tree_pastas->setColumnWidth(2, c2);
  tree_pastas->setColumnWidth(3, c3);
  tree_pastas->setColumnWidth(0, std::max(200, largura - c1 - c2 - c3));
}

// Moves the two cards between side by side (row 4, columns 0 and 1) and stacked (rows 4 and 5,
// across both columns). The choice depends on the size of the top-level window, not of this
// widget.
void TelaImportar::_reorganizar_layout_ii() {
  try {
    if (!card_esquerda || !card_direita || !main_layout) return;
    // isHidden reflects the banner's own hide flag, so this test also works while the screen
    // itself is not on display. The cards stay where they are until the banner is hidden.
    if (!banner_driver_ausente->isHidden()) return;
    QWidget* topo = window();
    if (!topo || topo == this) {
      if (!parent_app) return;
      topo = parent_app->window();
    }
    const QString estado = layout_tela::decidir_layout(topo->width(), topo->height());
    if (estado == _layout_atual) return;
    card_esquerda->show();
    card_direita->show();
    main_layout->removeWidget(card_esquerda);
    main_layout->removeWidget(card_direita);
    if (estado == layout_tela::EMPILHADO) {
      main_layout->addWidget(card_esquerda, 4, 0, 1, 2);
      main_layout->addWidget(card_direita, 5, 0, 1, 2);
      main_layout->setColumnStretch(0, 1);
      // The stacked cards span both columns, so column 1 gives up its stretch; the other branch
      // must set it back to 1.
      main_layout->setColumnStretch(1, 0);
      main_layout->setContentsMargins(LAYOUT_TELA_MARGENS_ESTREITO);
    } else {
      main_layout->addWidget(card_esquerda, 4, 0);
      main_layout->addWidget(card_direita, 4, 1);
      main_layout->setColumnStretch(0, 1);
      main_layout->setColumnStretch(1, 1);
      main_layout->setContentsMargins(LAYOUT_TELA_MARGENS);
    }
    // Recorded only after the cards have moved: if an exception interrupts the move, the next call
    // does not take the early return and tries again.
    _layout_atual = estado;
    main_layout->update();
    _posicionar_rodape_legal();
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao reorganizar layout II: ") + e.what());
  }
}

// The footer is placed by hand, over the layout: inside the side margins, 4 pixels above the
// bottom edge, and raised so the cards don't cover it. At height 600 with a 20 pixel footer, y is
// 576. It must run again whenever the size or the margins change.
void TelaImportar::_posicionar_rodape_legal() {
  if (!rodape_legal) return;
  const QMargins m = main_layout->contentsMargins();
  const int h = rodape_legal->sizeHint().height();
  const int w = std::max(0, width() - m.left() - m.right());
  const int y = std::max(0, height() - h - 4);
  rodape_legal->setGeometry(m.left(), y, w, h);
  rodape_legal->raise();
}

// The footer follows at once, while the card layout waits until 200 ms have passed without another
// resize, since each start call restarts the single-shot timer.
void TelaImportar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  guarda::executar([&] {
    _posicionar_rodape_legal();
    if (!_timer_reorganizar) {
      _timer_reorganizar = new QTimer(this);
      _timer_reorganizar->setSingleShot(true);
      connect(_timer_reorganizar, &QTimer::timeout, this, [this] { guarda::executar([&] { _reorganizar_layout_ii(); }); });
    }
    _timer_reorganizar->start(200);
  });
}

void TelaImportar::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange)
    temporizador::depois(50, this, [this] { _reorganizar_layout_ii(); });
}

void TelaImportar::_marcar_tudo() { tree_pastas->selectAll(); }

void TelaImportar::_desmarcar_tudo() { tree_pastas->clearSelection(); }

// Restarts an 80 ms single-shot timer, so a burst of changes, such as dragging across rows, leads
// to one recalculation after the last of them.
void TelaImportar::_on_selecao_changed() {
  if (!_timer_debounce_sel) {
    _timer_debounce_sel = new QTimer(this);
    _timer_debounce_sel->setSingleShot(true);
    connect(_timer_debounce_sel, &QTimer::timeout, this, [this] { guarda::executar([&] { _on_selecao_settled(); }); });
  }
  _timer_debounce_sel->start(80);
}

// Runs once the selection has rested. The date fields wait a further 400 ms, and another settled
// change restarts that wait, so they follow about 480 ms after the last change.
void TelaImportar::_on_selecao_settled() {
  _atualizar_contagem();
  _atualizar_estimativa_e_duplicados();
  if (!_timer_debounce_periodo) {
    _timer_debounce_periodo = new QTimer(this);
    _timer_debounce_periodo->setSingleShot(true);
    connect(_timer_debounce_periodo, &QTimer::timeout, this,
            [this] { guarda::executar([&] { _atualizar_periodo_local(); }); });
  }
  _timer_debounce_periodo->start(400);
}

void TelaImportar::_atualizar_contagem() {
  // selectedRows gives one index per row, so a row is not counted once for each of its columns.
  const int n = static_cast<int>(tree_pastas->selectionModel()->selectedRows().size());
  label_selecionados->setText(t("tela_importar.lista.contador_selecionados").fmt({{"n", n}}));
}

// Writes the earliest and latest day among the selected rows in local time. Rows without a date
// are ignored, and when no selected row has one the fields keep their text.
void TelaImportar::_atualizar_periodo_local() {
  std::optional<double> menor, maior;
  for (const QTreeWidgetItem* it : tree_pastas->selectedItems()) {
    const auto ts = ts_da_linha(it);
    if (!ts) continue;
    if (!menor || *ts < *menor) menor = ts;
    if (!maior || *ts > *maior) maior = ts;
  }
  if (!menor) return;
  auto dia = [](double s) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(s * 1000), Qt::LocalTime).toString(QStringLiteral("dd/MM/yyyy"));
  };
  date_inicio->setText(dia(*menor));
  date_fim->setText(dia(*maior));
}

// Replaces the selection with the rows dated within the typed interval. If the fields give no
// interval, the current selection stays untouched.
void TelaImportar::_aplicar_filtro_data() {
  const auto intervalo = importar_regras::intervalo_local(date_inicio->text(), date_fim->text());
  if (!intervalo) return;
  const auto [de, ate] = *intervalo;
  // One selection of row ranges, applied once: row-by-row selection over thousands of rows is
  // quadratic, and every step would be a selection signal.
  QItemSelection selecao;
  QAbstractItemModel* modelo = tree_pastas->model();
  const int n = tree_pastas->topLevelItemCount();
  const int ultima_coluna = modelo->columnCount() - 1;
  int inicio_faixa = -1;
  // Goes one step past the last row so that a run reaching the end is closed too. With five rows
  // and rows 2 to 4 matching, the run opens at i = 2 and is stored as 2 to 4 when i = 5.
  for (int i = 0; i <= n; ++i) {
    bool dentro = false;
    if (i < n) {
      const auto ts = ts_da_linha(tree_pastas->topLevelItem(i));
      // Both ends of the interval count as inside; a row without a date never matches.
      dentro = ts && *ts >= de && *ts <= ate;
    }
    if (dentro && inicio_faixa < 0) inicio_faixa = i;
    if (!dentro && inicio_faixa >= 0) {
      selecao.select(modelo->index(inicio_faixa, 0), modelo->index(i - 1, ultima_coluna));
      inicio_faixa = -1;
    }
  }
  {
    // With these signals blocked the change doesn't start the debounce timer, but the view isn't
    // told to repaint either, hence the explicit viewport update after the block.
    QSignalBlocker b(tree_pastas);
    QSignalBlocker bs(tree_pastas->selectionModel());
    // ClearAndSelect also covers the case of no match: an empty set of ranges leaves nothing
    // selected.
    tree_pastas->selectionModel()->select(selecao, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  tree_pastas->viewport()->update();
  // A pass still pending from an earlier change would only repeat the two calls that follow.
  if (_timer_debounce_sel) _timer_debounce_sel->stop();
  _atualizar_contagem();
  _atualizar_estimativa_e_duplicados();
  if (!selecao.isEmpty())  // moves the current row only; its preview follows
    tree_pastas->selectionModel()->setCurrentIndex(selecao.first().topLeft(), QItemSelectionModel::NoUpdate);
  log()->info("Filtro de data aplicado: " + date_inicio->text().trimmed().toStdString() + " a " +
              date_fim->text().trimmed().toStdString());
}

// Opens at the current destination, or at the pictures folder when none is set. If escolher_pasta
// is set, it takes the place of the system dialog. An empty answer means cancelled and keeps the
// previous destination.
void TelaImportar::_selecionar_pasta_destino() {
  const QString inicio = !pasta_destino.isEmpty() ? pasta_destino
                                                  : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString titulo_dialogo = QStringLiteral("Selecionar pasta de destino");
  QString pasta;
  if (escolher_pasta) {
    pasta = escolher_pasta(this, titulo_dialogo, inicio);
  } else {
    plataforma::inicializar_com();
    pasta = QFileDialog::getExistingDirectory(this, titulo_dialogo, inicio);
  }
  if (pasta.isEmpty()) return;
  _definir_pasta_destino(pasta);
}

void TelaImportar::_definir_pasta_destino(const QString& pasta) {
  pasta_destino = pasta;
  // Only the label gets native separators; pasta_destino keeps the path as given, and the
  // subfolder paths are built from it with "/".
  label_pasta_destino->setText(QDir::toNativeSeparators(pasta));
  label_pasta_destino->setStyleSheet(
      QStringLiteral("color: %1; font-size: 10pt; background-color: transparent; border: none;").arg(COLOR_TEXT_MAIN));
  _recalcular_info(pasta);
}

// The duplicate check needs both a destination and at least one selected row; if either is
// missing, only the estimate is shown.
void TelaImportar::_atualizar_estimativa_e_duplicados() {
  if (!pasta_destino.isEmpty() && !tree_pastas->selectionModel()->selectedRows().isEmpty())
    _recalcular_info(pasta_destino);
  else
    _mostrar_estimativa_inicial();
}

importar_regras::Contagem TelaImportar::_contar_selecao() const {
  importar_regras::Contagem c;
  for (const QTreeWidgetItem* it : tree_pastas->selectedItems()) {
    const int64_t tam = it->data(2, PAPEL).toLongLong();
    // Whatever is not marked "foto" counts as a video, so the two counters add up to the number of
    // selected rows.
    if (it->data(3, PAPEL).toString() == QLatin1String("foto")) {
      ++c.fotos;
      c.bytes_fotos += tam;
    } else {
      ++c.videos;
      c.bytes_videos += tam;
    }
  }
  return c;
}

void TelaImportar::_escrever_resumo(const importar_regras::Contagem& c, double segundos, const char* chave) {
  label_resumo->setText(t(chave).fmt({{"fotos", c.fotos},
                                      {"videos", c.videos},
                                      {"tam", importar_regras::texto_tamanho(c.total_bytes())},
                                      {"tempo", importar_regras::montar(importar_regras::texto_tempo(segundos))}}));
  frame_resumo->show();
}

void TelaImportar::_mostrar_estimativa_inicial() {
  ++_calculos_estimativa;
  const auto c = _contar_selecao();
  const double s = importar_regras::estimar_segundos(c, _velocidade_mb_s);
  _escrever_resumo(c, s, "tela_importar.resumo.linha");
  info_calculada = InfoCalculada{c, s, InfoDuplicadas{}};
}

// An empty map matches no real folder path, so the next _atualizar_mapa lists the folder again.
void TelaImportar::_esquecer_mapas() {
  _mapa_fotos = {};
  _mapa_videos = {};
}

// Lists the folder only when its path, existence or time stamp differs from the cached one, or
// when forcar is set. The stamp is the later of metadata change and modification time. An existing
// folder without a valid stamp is listed each time.
void TelaImportar::_atualizar_mapa(MapaPasta& mapa, const QString& caminho, bool forcar) {
  const QFileInfo fi(caminho);
  const bool existe = fi.isDir();
  const QDateTime mudanca = existe ? fi.metadataChangeTime() : QDateTime();
  const QDateTime modificacao = existe ? fi.lastModified() : QDateTime();
  const QDateTime marca = std::max(mudanca, modificacao);
  if (!forcar && mapa.caminho == caminho && mapa.existe == existe && mapa.mudanca == marca && marca.isValid()) return;
  // A folder that is still absent has no valid stamp, so the test above can't recognise it; this
  // one does.
  if (!forcar && mapa.caminho == caminho && !existe && !mapa.existe) return;
  mapa.caminho = caminho;
  mapa.existe = existe;
  mapa.mudanca = marca;
  mapa.nomes.clear();
  if (!existe) return;
  QDir dir(caminho);
  if (!dir.isReadable()) throw std::runtime_error("não foi possível listar " + caminho.toStdString());
  const QStringList entradas = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  // Keyed by upper-case name with a list of real names, because a case-sensitive file system can
  // hold both IMG_1.jpg and img_1.JPG; both land under IMG_1.JPG.
  for (const QString& e : entradas) mapa.nomes[e.toUpper()].append(e);
}

// The key must already be upper case, as in the map. A shared name is not enough: size and time
// decide, and one matching file among the case variants suffices.
bool TelaImportar::_corresponde_mapa(const MapaPasta& mapa, const QString& chave, int64_t tamanho,
                                     std::optional<double> ts) {
  const auto it = mapa.nomes.constFind(chave);
  if (it == mapa.nomes.constEnd()) return false;
  for (const QString& nome : *it) {
    // Size and time are read now rather than cached, since rewriting a file in place need not
    // change its folder's time stamp.
    const QFileInfo fi(mapa.caminho + QLatin1Char('/') + nome);
    if (!fi.isFile()) continue;  // gone since the listing, or no longer a file
    const QDateTime m = fi.lastModified();
    if (!m.isValid()) continue;
    if (importar_regras::corresponde(tamanho, ts, {fi.size(), m.toMSecsSinceEpoch() / 1000.0})) return true;
  }
  return false;
}

void TelaImportar::_recalcular_info(const QString& pasta) {
  ++_calculos_estimativa;
  try {
    const auto c = _contar_selecao();
    const double s = importar_regras::estimar_segundos(c, _velocidade_mb_s);
    // Written before the folders are touched, so the estimate appears even when listing them
    // fails.
    _escrever_resumo(c, s, "tela_importar.resumo.linha");
    _atualizar_mapa(_mapa_fotos, pasta + "/" + modulo_baixar::PASTA_FOTO, false);
    _atualizar_mapa(_mapa_videos, pasta + "/" + QString::fromUtf8(modulo_baixar::PASTA_VIDEO), false);
    InfoDuplicadas d;
    for (const QTreeWidgetItem* it : tree_pastas->selectedItems()) {
      const QString nome = it->text(0);
      if (nome.isEmpty()) continue;
      const QString chave = nome.toUpper();
      const int64_t tam = it->data(2, PAPEL).toLongLong();
      const auto ts = ts_da_linha(it);
      // Each row is checked against both folders whatever its kind, so the counters tell where
      // copies lie: a file present in both adds 1 to each and 2 to the total.
      if (_corresponde_mapa(_mapa_fotos, chave, tam, ts)) ++d.num_fotos_existentes;
      if (_corresponde_mapa(_mapa_videos, chave, tam, ts)) ++d.num_videos_existentes;
    }
    d.total_arquivos_existentes = d.num_fotos_existentes + d.num_videos_existentes;
    d.tem_duplicadas = d.total_arquivos_existentes > 0;
    info_calculada = InfoCalculada{c, s, d};
    info_duplicadas = d;
    _atualizar_ui_duplicados(d);
    btn_importar->setEnabled(true);
    btn_importar->setStyleSheet(estilo_botao_azul() + estilo_tooltip_widget());
  } catch (const std::exception& e) {
    // An unreadable folder throws after its map has already taken the path and time stamp. Without
    // this reset the next call would find them unchanged and treat the folder as empty.
    _esquecer_mapas();
    btn_importar->setStyleSheet(estilo_botao_azul_disabled() + estilo_tooltip_widget());
    QMessageBox caixa(QMessageBox::Warning, t("tela_importar.erros.titulo_generico"),
                      t("tela_importar.erros.verificar_destino").fmt({{"erro", QString::fromStdString(e.what())}}),
                      QMessageBox::Ok, this);
    caixa.setStyleSheet(estilo_dialogo_base());
    // The message includes the error text, which can contain a path; as plain text, characters
    // such as "<" are shown instead of being read as markup.
    caixa.setTextFormat(Qt::PlainText);
    caixa.exec();
  }
}

void TelaImportar::_atualizar_ui_duplicados(const InfoDuplicadas& d) {
  if (d.tem_duplicadas) {
    label_aviso_dup->setText(t("tela_importar.duplicados.resumo")
                                 .fmt({{"total", d.total_arquivos_existentes},
                                       {"fotos", d.num_fotos_existentes},
                                       {"videos", d.num_videos_existentes}}));
    frame_duplicados->show();
  } else {
    frame_duplicados->hide();
  }
}

// Returns the screen to its state without a device: worker retired, list emptied, results dropped,
// Import disabled. The chosen destination and the folder maps are kept, as they don't depend on
// the device.
void TelaImportar::_limpar_tela_dispositivo() {
  if (_benchmark_worker) {
    _aposentar_benchmark_worker(_benchmark_worker);
    _benchmark_worker = nullptr;
  }
  // The measured speed belongs to the device that was shown; kept, it would feed the next device's
  // time estimate.
  _velocidade_mb_s.reset();
  tree_pastas->clear();
  label_encontrados->setText(t("tela_importar.lista.contador_encontrados").fmt({{"n", 0}}));
  label_selecionados->setText(t("tela_importar.lista.contador_selecionados").fmt({{"n", 0}}));
  combo_dispositivos->setEnabled(false);
  label_status_lista->clear();
  info_calculada.reset();
  info_duplicadas.reset();
  frame_resumo->hide();
  frame_duplicados->hide();
  btn_importar->setEnabled(false);
  btn_importar->setStyleSheet(estilo_botao_azul_disabled() + estilo_tooltip_widget());
}
