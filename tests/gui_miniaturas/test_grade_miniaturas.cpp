// The Desktop's thumbnails grid: rebuilds that decode only what changed, the selection mirrors,
// the keys and the wheel, the memory budget and a load cancelled while a decode hangs.
#include "gui/desktop/desktop.h"
#include "gui/desktop/estado_miniaturas.h"
#include "gui/desktop/thumbnail_worker.h"

#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QComboBox>
#include <QListWidget>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using Situacao = DesktopBase::EstadoMiniaturas::Situacao;

namespace {

// Fixture with a real, shown Desktop whose decoder is replaced by a counting fake. Tests act
// through the widgets, wait for the loads to end, then compare decodificados, icons and
// selections.
class GradeMiniaturas : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name goes into the folder name, so tests do not share files.
    pasta = ambiente_teste::nova_pasta(QString("grade_") + info->name());
    d = std::make_unique<Desktop>();
    // Stands in for the real decoder: it ignores the path and returns a picture in 4:3 proportion,
    // so lado 80 gives 80x60 and lado 160 gives 160x120. Size and byte checks below rest on that
    // shape.
    d->_decodificar_miniatura = [this](const QString&, int lado) {
      ++decodificados;
      return fixturas::quadrantes(lado, lado * 3 / 4);
    };
    d->lista_arquivos->setSelectionMode(QAbstractItemView::ExtendedSelection);
    d->resize(1280, 900);
    d->show();
    // A fatal failure here keeps the test body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
  }
  // Destroys the Desktop while the fixture is still whole. Left to member destruction,
  // decodificados would go first, since it is declared after d, and the fake decoder writes to it.
  void TearDown() override { d.reset(); }

  // Rows through the list's owner, as the list adds them.
  QStringList adicionar(int fotos, int videos = 0) {
    QStringList caminhos;
    std::vector<lista_regras::MetadadosArquivo> registros;
    auto uma = [&](const QString& nome) {
      const QString c = pasta + "/" + nome;
      // The content is just the name's bytes, not a picture; that is enough because the fake
      // decoder never reads the file.
      fixturas::gravar(c, nome.toUtf8());
      lista_regras::MetadadosArquivo m;
      m.caminho = c;
      m.nome = nome;
      m.tipo = nome.section('.', -1).toUpper();
      registros.push_back(m);
      caminhos << c;
    };
    // Read once before adding, so numbering continues from the rows already there: after 12 photos
    // and 2 videos, the next photo is foto_0014.jpg. Photos come before videos in each batch.
    const int base = d->estado_lista->tamanho();
    for (int i = 0; i < fotos; ++i) uma(QString("foto_%1.jpg").arg(base + i, 4, 10, QChar('0')));
    for (int i = 0; i < videos; ++i) uma(QString("video_%1.mp4").arg(base + i, 4, 10, QChar('0')));
    d->_adicionar_linhas(registros);
    // Marks the grid stale. With the list tab in front this starts no rebuild; with the grid in
    // front it does, and the caller has to wait with esperar().
    d->_marcar_miniaturas_desatualizadas();
    return caminhos;
  }
  QString chave(int linha) const { return d->estado_lista->linha_em(linha).registro.chave; }
  // Selects the list row (the owner's position) in the view, as a click with Ctrl does.
  void selecionar_na_lista(int linha) {
    // Goes through the key because owner and view positions differ under a filter: with row 6
    // hidden, owner row 7 is view row 6.
    const QModelIndex i = d->modelo_lista->indice_da_chave(chave(linha));
    ASSERT_TRUE(i.isValid());
    d->lista_arquivos->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // True when no load runs, none is queued and neither timer is armed. The timers count because an
  // armed one means work is still to come even though no worker exists yet.
  bool ocioso() const {
    return !d->_thumb_worker && !d->_thumb_fila && !d->_timer_reconstruir_miniaturas->isActive() &&
           !d->_estado_miniaturas->timer_faixa->isActive();
  }
  // One pass of the event loop, for the mirror that is deferred to the next turn; it does not wait
  // for loads.
  static void girar() { QCoreApplication::processEvents(); }
  // Runs the event loop while waiting, so timers and results from the worker are handled; gives up
  // after 60 s.
  void esperar() { ASSERT_TRUE(QTest::qWaitFor([&] { return ocioso(); }, 60'000)); }

  void mostrar_miniaturas() {
    d->abas_visualizacao_tv->setCurrentWidget(d->_tab_miniaturas);
    esperar();
  }
  void mostrar_lista() {
    d->abas_visualizacao_tv->setCurrentWidget(d->lista_arquivos);
    esperar();
  }

  int com_icone() const {
    int n = 0;
    for (int i = 0; i < d->lista_miniaturas->count(); ++i) n += !d->lista_miniaturas->item(i)->icon().isNull();
    return n;
  }
  // The selected rows by the owner's position, the view showing the same ones.
  std::vector<int> linhas_selecionadas() const {
    // Returns the owner's selection and, along the way, checks the view against it. A filtered row
    // has no view position (negative), so it skips that check but is still returned if selected.
    std::vector<int> r;
    const QItemSelectionModel* sel = d->lista_arquivos->selectionModel();
    for (int i = 0; i < d->estado_lista->tamanho(); ++i) {
      const auto& l = d->estado_lista->linha_em(i);
      const int na_vista = d->modelo_lista->linha_da_chave(l.registro.chave);
      if (na_vista >= 0) EXPECT_EQ(sel->isRowSelected(na_vista, {}), l.selecionada) << "row " << i;
      if (l.selecionada) r.push_back(i);
    }
    return r;
  }
  std::vector<int> itens_selecionados() const {
    std::vector<int> r;
    for (QListWidgetItem* it : d->lista_miniaturas->selectedItems()) r.push_back(d->lista_miniaturas->row(it));
    // Sorted because selectedItems() promises no order, and the tests compare with ascending
    // lists.
    std::sort(r.begin(), r.end());
    return r;
  }

  QString pasta;
  std::unique_ptr<Desktop> d;
  // Atomic because decodes run off the GUI thread while the tests read the count.
  std::atomic<int> decodificados{0};
};

}  // namespace

TEST_F(GradeMiniaturas, so_decodifica_o_que_mudou) {
  adicionar(12, 2);
  EXPECT_FALSE(d->_timer_reconstruir_miniaturas->isActive()) << "rows added on the list tab decode nothing";
  EXPECT_FALSE(d->_thumb_worker);

  // Switches the tab directly instead of calling mostrar_miniaturas(), to see the grid before any
  // waiting: items exist at once, pictures come later.
  d->abas_visualizacao_tv->setCurrentWidget(d->_tab_miniaturas);
  ASSERT_EQ(d->lista_miniaturas->count(), 14);
  // Items 0 to 11 are the photos, so 12 is the first video.
  EXPECT_FALSE(d->lista_miniaturas->item(12)->icon().isNull()) << "a video shows its icon at once";
  EXPECT_EQ(d->lista_miniaturas->item(0)->text(), "foto_0000.jpg");
  esperar();
  // Videos never reach the decoder: 12 decodes, yet 14 icons.
  EXPECT_EQ(decodificados.load(), 12);
  EXPECT_EQ(com_icone(), 14);

  mostrar_lista();
  mostrar_miniaturas();
  EXPECT_EQ(decodificados.load(), 12) << "switching back and forth decodes nothing";

  // A burst of marks gives one rebuild, and the rebuild reads the disk cache.
  for (int i = 0; i < 5; ++i) d->_marcar_miniaturas_desatualizadas();
  esperar();
  EXPECT_EQ(decodificados.load(), 12);
  EXPECT_EQ(com_icone(), 14);

  adicionar(3);
  esperar();
  EXPECT_EQ(d->lista_miniaturas->count(), 17);
  EXPECT_EQ(decodificados.load(), 15) << "only the new rows are decoded";

  // 17 rows hold 15 photos, so the new size adds 15 decodes to the earlier 15. The cell is the
  // icon plus 34 by 46: 160 gives 194x206, and 80 gives 114x126.
  d->_combo_thumb_size->setCurrentIndex(1);
  EXPECT_EQ(d->lista_miniaturas->gridSize(), QSize(194, 206));
  EXPECT_EQ(d->lista_miniaturas->iconSize(), QSize(160, 160));
  esperar();
  EXPECT_EQ(decodificados.load(), 30) << "a new size decodes every picture";
  d->_combo_thumb_size->setCurrentIndex(0);
  esperar();
  EXPECT_EQ(decodificados.load(), 30) << "going back to a size seen reads its cache";
  EXPECT_EQ(d->lista_miniaturas->gridSize(), QSize(114, 126));
}

TEST_F(GradeMiniaturas, espelhos_de_selecao_e_espaco) {
  adicionar(8);
  d->estado_lista->aplicar_filtro({chave(6)}, true);  // hidden by a search: still in the grid
  mostrar_miniaturas();
  ASSERT_EQ(d->lista_miniaturas->count(), 8);

  // Grid to list.
  auto* sm = d->lista_miniaturas->selectionModel();
  QItemSelection sel;
  for (int i : {1, 2, 5}) sel.select(d->lista_miniaturas->model()->index(i, 0), d->lista_miniaturas->model()->index(i, 0));
  sm->select(sel, QItemSelectionModel::Select);
  // No girar() before this check: grid to list is mirrored at once, while list to grid waits for
  // the next turn.
  EXPECT_EQ(linhas_selecionadas(), (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(d->lista_arquivos->selectionModel()->selection().size(), 2) << "merged ranges: 1-2 and 5";
  EXPECT_EQ(d->lista_arquivos->selectionModel()->selectedIndexes().size(), 3 * d->lista_arquivos->model()->columnCount())
      << "every column of a row";

  // List to grid.
  d->lista_arquivos->clearSelection();
  girar();
  EXPECT_TRUE(itens_selecionados().empty());
  selecionar_na_lista(0);
  selecionar_na_lista(7);
  girar();  // the list refreshes once per burst, on the next turn
  EXPECT_EQ(itens_selecionados(), (std::vector<int>{0, 7}));
  d->lista_arquivos->selectAll();  // the list's own skips the row the search hides
  girar();
  EXPECT_EQ(itens_selecionados(), (std::vector<int>{0, 1, 2, 3, 4, 5, 7}));

  // Space: every selected item's row is selected, so all of them are deselected; again selects.
  d->lista_arquivos->clearSelection();
  girar();
  sm->select(d->lista_miniaturas->model()->index(3, 0), QItemSelectionModel::Select);
  sm->select(d->lista_miniaturas->model()->index(4, 0), QItemSelectionModel::Select);
  EXPECT_EQ(linhas_selecionadas(), (std::vector<int>{3, 4}));
  QTest::keyClick(d->lista_miniaturas, Qt::Key_Space);
  EXPECT_TRUE(linhas_selecionadas().empty());
  EXPECT_TRUE(itens_selecionados().empty());

  // Ctrl+A on the grid selects everything, and the list follows.
  d->_ctrl_a_tv();
  EXPECT_EQ(itens_selecionados().size(), 8u);
  // Includes row 6: the grid can select it in the owner although the list view has no row for it.
  EXPECT_EQ(linhas_selecionadas().size(), 8u);
  // Sent to the viewport this time, where the earlier Space went to the list widget; both must
  // work.
  QTest::keyClick(d->lista_miniaturas->viewport(), Qt::Key_Space);
  EXPECT_TRUE(linhas_selecionadas().empty());

  // Ctrl+A through the view tabs' shortcut: on the list, the rows the search leaves visible.
  d->abas_visualizacao_tv->setCurrentWidget(d->lista_arquivos);
  d->lista_arquivos->setFocus();
  QTest::keyClick(d->lista_arquivos, Qt::Key_A, Qt::ControlModifier);
  girar();
  EXPECT_EQ(linhas_selecionadas(), (std::vector<int>{0, 1, 2, 3, 4, 5, 7}));
  // Owner rows 0-5 and 7 are view rows 0-6, which are adjacent and so form one range.
  EXPECT_EQ(d->lista_arquivos->selectionModel()->selection().size(), 1) << "the hidden row is not a row of the view";
  EXPECT_EQ(itens_selecionados(), (std::vector<int>{0, 1, 2, 3, 4, 5, 7}));
  d->lista_arquivos->clearSelection();
  mostrar_miniaturas();

  // Hover copies the row's tooltip to the thumbnail.
  d->modelo_lista->definir_dica(chave(2), "dica da linha");
  d->_on_miniatura_item_entered_at(d->lista_miniaturas->item(2));
  EXPECT_EQ(d->lista_miniaturas->item(2)->toolTip(), "dica da linha");

  // On the face page our mirrors leave the grid to the face tab, which drives the same widgets;
  // back on another page they serve again.
  d->card1_stack->setCurrentIndex(1);
  girar();
  d->lista_miniaturas->clearSelection();
  // Selects in the owner and calls the mirror by hand, so an empty grid proves that the mirror
  // itself holds back on this page.
  d->estado_lista->selecionar({chave(1)});
  d->_atualizar_selecao_miniaturas_a_partir_tree();
  EXPECT_TRUE(itens_selecionados().empty());
  d->card1_stack->setCurrentIndex(0);
  esperar();
  selecionar_na_lista(2);
  girar();
  // Row 1, selected in the owner while the face page was up, now appears together with row 2: the
  // mirror copies the owner's whole selection, not just the latest change.
  EXPECT_EQ(itens_selecionados(), (std::vector<int>{1, 2}));
}

TEST_F(GradeMiniaturas, ctrl_e_roda_muda_o_tamanho_ate_as_pontas) {
  adicionar(2);
  mostrar_miniaturas();
  QWidget* vp = d->lista_miniaturas->viewport();
  // Sends one Ctrl+wheel event to the viewport and returns the size index after it. A dy of 120 is
  // one notch of an ordinary wheel; positive enlarges.
  auto roda = [&](int dy) {
    const QPointF p(20, 20);
    QWheelEvent e(p, vp->mapToGlobal(p), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(vp, &e);
    return d->_combo_thumb_size->currentIndex();
  };
  EXPECT_EQ(roda(120), 1);
  EXPECT_EQ(roda(120), 2);
  EXPECT_EQ(roda(120), 2) << "stays at the largest";
  EXPECT_EQ(d->_thumb_size, QSize(240, 240));
  EXPECT_EQ(roda(-120), 1);
  EXPECT_EQ(roda(-120), 0);
  EXPECT_EQ(roda(-120), 0);
  esperar();
}

TEST_F(GradeMiniaturas, orcamento_guarda_so_o_que_esta_perto_da_vista) {
  // Bytes of one fake icon at the smallest size, 4 per pixel: 80 * 60 * 4 = 19200. The budget
  // below is six of them, 115200 bytes, against 400 photos.
  const qint64 um_icone = 80 * 60 * 4;
  d->_orcamento_bytes_miniaturas = 6 * um_icone;
  adicionar(400);
  mostrar_miniaturas();
  EXPECT_EQ(decodificados.load(), 400) << "every picture reaches the disk cache";
  const int ultimo = d->lista_miniaturas->count() - 1;
  EXPECT_FALSE(d->lista_miniaturas->item(0)->icon().isNull());
  EXPECT_TRUE(d->lista_miniaturas->item(ultimo)->icon().isNull()) << "far pictures are not kept";
  EXPECT_LT(com_icone(), 400);
  const auto& estado = *d->_estado_miniaturas;
  // The running total must match the icons really held, both after the first load and after
  // scrolling has swapped some out.
  EXPECT_EQ(estado.bytes_total, com_icone() * um_icone);

  d->lista_miniaturas->scrollToBottom();
  esperar();
  EXPECT_FALSE(d->lista_miniaturas->item(ultimo)->icon().isNull()) << "scrolled-to pictures come back";
  EXPECT_EQ(decodificados.load(), 400) << "from the disk cache";
  EXPECT_TRUE(d->lista_miniaturas->item(0)->icon().isNull()) << "what scrolled away leaves";
  EXPECT_EQ(estado.bytes_total, com_icone() * um_icone);
}

TEST_F(GradeMiniaturas, carga_cancelada_com_decodificacao_presa_nao_entrega_nada) {
  std::mutex m;
  std::condition_variable cv;
  bool liberar = false;
  // Counts entries into the decoder, so the test knows a decode is truly stuck before it cancels.
  std::atomic<int> dentro{0};
  // Holds references to this test's locals, so the old worker has to be gone before the test
  // returns; the wait on antigo further down ensures it.
  d->_decodificar_miniatura = [&](const QString&, int lado) {
    ++dentro;
    std::unique_lock trava(m);
    // The predicate makes a late arrival pass straight through once liberar is true, and a
    // spurious wakeup wait again.
    cv.wait(trava, [&] { return liberar; });
    return fixturas::quadrantes(lado, lado * 3 / 4);
  };
  adicionar(6);
  d->abas_visualizacao_tv->setCurrentWidget(d->_tab_miniaturas);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dentro.load() > 0; }, 30'000));
  // A QPointer turns null when its object is deleted, which lets the test watch the old worker's
  // life without owning it.
  QPointer<ThumbnailWorker> antigo = d->_thumb_worker;
  ASSERT_TRUE(antigo);

  // Set before the size change so that the new load gets a decoder that does not block; it has to
  // finish while the old one is still stuck.
  d->_decodificar_miniatura = [this](const QString&, int lado) {
    ++decodificados;
    return fixturas::quadrantes(lado, lado * 3 / 4);
  };
  d->_combo_thumb_size->setCurrentIndex(1);  // cancels; the stuck load is waited for 3 s, then let go
  EXPECT_TRUE(antigo) << "a load still running keeps its thread object";
  EXPECT_NE(d->_thumb_worker.data(), antigo.data());
  // Returns with liberar still false, so the new load does not depend on the old one ending.
  esperar();
  {
    // The flag changes under the mutex the decoder waits with, so a thread between its check and
    // its sleep cannot miss the wakeup.
    std::lock_guard trava(m);
    liberar = true;
  }
  cv.notify_all();
  ASSERT_TRUE(QTest::qWaitFor([&] { return antigo.isNull(); }, 30'000)) << "deleted once it has finished";
  QTest::qWait(100);  // a late drain would run here
  for (int i = 0; i < d->lista_miniaturas->count(); ++i) {
    const QIcon icone = d->lista_miniaturas->item(i)->icon();
    ASSERT_FALSE(icone.isNull()) << i;
    // The cancelled load decoded for lado 80, so a picture of its that slipped through would
    // measure 80x60 instead of 160x120.
    EXPECT_EQ(icone.availableSizes().value(0), QSize(160, 120)) << "only the newer load's pictures";
  }
}
