/*
 * Puts lambdas in place of a DesktopBase's dialogs, trash and date loading, and gives tests the
 * means to wait, select and compare. Tests call isolar before acting on the window, then let the
 * waits run the event loop, since background results arrive through it. The checks read the same
 * rows from the list state, the path index, the cart and the view's model, so a change that missed
 * one of them shows up as a mismatch.
 */
#include "apoio_desktop.h"

#include "core/modulo_configuracoes.h"
#include "core/modulo_renomear.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace apoio_desktop {
namespace {

// The translations live in the source tree's assets; the program root must be fixed before the
// first text is looked up.
class AmbienteDesktop : public ::testing::Environment {
 public:
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
// The initializer runs before main, which registers the environment ahead of the first test.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteDesktop);

}  // namespace

// The lambdas hold r by reference and read it when called, so a test can change an answer or
// install r.lixeira after this call.
void isolar(DesktopBase& d, Registro& r) {
  d.costuras.escolher_arquivos = [&r](QWidget*, const QString&, const QString&, const QString&) {
    return r.arquivos_do_dialogo;
  };
  // A null path is what a cancelled QFileDialog gives.
  d.costuras.escolher_pasta = [](QWidget*, const QString&, const QString&) { return QString(); };
  d.costuras.enviar_para_lixeira = [&r](const QString& c, QString* erro) {
    if (r.lixeira) return r.lixeira(c, erro);
    if (erro) *erro = QStringLiteral("lixeira de teste");
    return false;
  };
  d.costuras.confirmar_exclusao = [&r](QWidget*, int) {
    // Shared with the undo question: one deletion and one undo, both asked, leave the count at 2.
    ++r.confirmacoes;
    return r.confirmar;
  };
  d.costuras.confirmar_desfazer = [&r](QWidget*) {
    ++r.confirmacoes;
    return r.confirmar;
  };
  d.costuras.mensagem = [&r](QWidget*, const QString& titulo, const QString& texto) {
    r.mensagens << titulo + QLatin1Char('|') + texto;
  };
  d.costuras.resultado = [&r](QWidget*, const QString& titulo, const QString& msg, const QString& tipo) {
    r.resultados << titulo + QLatin1Char('|') + msg + QLatin1Char('|') + tipo;
  };
  d.costuras.mostrar_previa = [](QWidget*, const QImage&, const QString&) {};
  d.costuras.popup_video = [&r](QWidget*) { r.mensagens << QStringLiteral("popup_video"); };
  // No ExifTool: every video and HEIC/HEIF "has no date", so its time is the file's.
  d.precarregar_datas_teste = [](const QStringList& caminhos, const std::atomic<bool>*) {
    // The stop flag is ignored, so each path given gets its entry.
    for (const QString& c : caminhos) modulo_renomear::_cache_datas().gravar(c, std::nullopt);
  };
}

// The condition is tested before any event runs, so one that already holds returns at once. The
// limit is checked only between rounds, so a slow event handler can stretch the wait past it.
bool esperar_ate(const std::function<bool()>& cond) {
  QElapsedTimer relogio;
  relogio.start();
  while (!cond()) {
    if (relogio.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending; the short sleep keeps the loop from
    // spinning and leaves time to worker threads.
    QThread::msleep(2);
  }
  return true;
}

bool esperar_leituras(DesktopBase& d) {
  const bool ok = esperar_ate([&] { return !d._carregando_metadados(); });
  // One more round for events posted while the last read was finishing; it runs after a timeout
  // too.
  QApplication::processEvents();
  return ok;
}

void verificar_consistencia(const DesktopBase& d) {
  const QStringList linhas = d._iterar_itens_treeview();
  // Equal counts, together with the lookup of each row below, rule out leftover keys.
  EXPECT_EQ(d._caminhos_na_lista.tamanho(), linhas.size()) << "every row has one key, every key one row";
  QSet<QString> caminhos_linhas;
  QStringList visiveis;
  for (const QString& c : linhas) {
    caminhos_linhas.insert(c);
    EXPECT_TRUE(d._caminhos_na_lista.contem_caminho(c)) << c.toStdString();
    const auto* l = d.estado_lista->linha_do_caminho(c);
    EXPECT_TRUE(l && l->registro.caminho == c) << c.toStdString();
    // EXPECT does not stop the test, so a row that was not found must be skipped here.
    if (l && !l->oculta) visiveis << c;
  }
  // The view shows exactly the rows the search leaves, in display order.
  const QAbstractItemModel* m = d.lista_arquivos->model();
  QStringList na_vista;
  for (int r = 0; r < m->rowCount(); ++r) na_vista << m->index(r, 0).data(Qt::UserRole).toString();
  // Compared as lists, so the right rows in the wrong order fail too.
  EXPECT_EQ(na_vista, visiveis);
  const QStringList& carrinho = d.carrinho_itens.itens();
  const QSet<QString> caminhos_carrinho(carrinho.cbegin(), carrinho.cend());
  // A cart of a, a, b gives a set of 2 against 3 entries. The next check compares sets, so it
  // would miss this, and it leaves cart order free.
  EXPECT_EQ(caminhos_carrinho.size(), carrinho.size()) << "no path twice in the cart";
  EXPECT_EQ(caminhos_carrinho, caminhos_linhas);
  for (const QString& c : carrinho) EXPECT_TRUE(d.carrinho_itens.contem(c));
}

QStringList caminhos(const DesktopBase& d) { return d._iterar_itens_treeview(); }

QStringList visiveis(const DesktopBase& d) {
  const QAbstractItemModel* m = d.lista_arquivos->model();
  QStringList r;
  for (int i = 0; i < m->rowCount(); ++i) r << m->index(i, 0).data(Qt::UserRole).toString();
  return r;
}

QStringList selecionadas_na_vista(const DesktopBase& d) {
  const QAbstractItemModel* m = d.lista_arquivos->model();
  const QItemSelectionModel* sel = d.lista_arquivos->selectionModel();
  QStringList r;
  // Walking the rows gives display order, whereas the selection model's ranges follow the order in
  // which they were selected.
  for (int i = 0; i < m->rowCount(); ++i)
    if (sel->isRowSelected(i, {})) r << m->index(i, 0).data(Qt::UserRole).toString();
  return r;
}

// Paths neither shown nor hidden are dropped silently: with a shown, b hidden and x not listed, a
// is selected through the view, b through the list state, and x is ignored.
void selecionar(DesktopBase& d, const QStringList& sel) {
  // As a user does: in the view, on the rows it shows.
  QItemSelectionModel* modelo_sel = d.lista_arquivos->selectionModel();
  const QAbstractItemModel* m = d.lista_arquivos->model();
  modelo_sel->clearSelection();
  // Ranges span columns 0 to 3 because isRowSelected, used by selecionadas_na_vista, wants the
  // whole row. Gathering them first makes the model report one change, not one per row.
  QItemSelection s;
  for (int r = 0; r < m->rowCount(); ++r)
    if (sel.contains(m->index(r, 0).data(Qt::UserRole).toString())) s.select(m->index(r, 0), m->index(r, 3));
  modelo_sel->select(s, QItemSelectionModel::Select);
  // Rows the search hides can't be clicked: they stay selected from before the search.
  QSet<QString> ocultas;
  for (const QString& c : sel)
    if (const auto* l = d.estado_lista->linha_do_caminho(c); l && l->oculta) ocultas.insert(l->registro.chave);
  // The state takes keys, not paths, hence registro.chave above.
  d.estado_lista->selecionar(ocultas);
  QApplication::processEvents();
}

}  // namespace apoio_desktop
