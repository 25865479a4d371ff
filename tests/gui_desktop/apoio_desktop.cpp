/*
 * Turns a Desktop into one that tests can drive without a user: each dialog, the Recycle Bin and
 * the date pre-load become lambdas that answer from a Registro or write into it. A test isolates
 * the window first, fills the Registro with the answers it wants, acts on the window, and then
 * pumps events until the background reads have delivered. After that it compares the rows with the
 * presence index and the cart. The lambdas keep a reference to the Registro and look at it on
 * every call, so a test may change an answer between two steps.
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
// Registered while globals are initialized, so SetUp runs before the first test of the program.
// GoogleTest takes ownership of the object, which is why nothing deletes it.
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteDesktop);

}  // namespace

void isolar(DesktopBase& d, Registro& r) {
  d.costuras.escolher_arquivos = [&r](QWidget*, const QString&, const QString&, const QString&) {
    return r.arquivos_do_dialogo;
  };
  d.costuras.escolher_pasta = [](QWidget*, const QString&, const QString&) { return QString(); };
  d.costuras.enviar_para_lixeira = [&r](const QString& c, QString* erro) {
    // The test's own function decides when there is one; otherwise the send fails with a fixed
    // text, and erro may be null.
    if (r.lixeira) return r.lixeira(c, erro);
    if (erro) *erro = QStringLiteral("lixeira de teste");
    return false;
  };
  d.costuras.confirmar_exclusao = [&r](QWidget*, int) {
    // The trash and undo questions share this counter and the answer, so a test that uses both
    // must tell them apart by order.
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
    // An explicit empty date is stored for each path, so the cache has an entry saying "no date"
    // rather than no entry at all.
    for (const QString& c : caminhos) modulo_renomear::_cache_datas().gravar(c, std::nullopt);
  };
}

// The condition is tested before any event is processed, so one that already holds returns true at
// once and leaves the queue untouched. The 10 s limit is checked between passes and cannot
// interrupt a condition that blocks.
bool esperar_ate(const std::function<bool()>& cond) {
  QElapsedTimer relogio;
  relogio.start();
  while (!cond()) {
    if (relogio.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

bool esperar_leituras(DesktopBase& d) {
  const bool ok = esperar_ate([&] { return !d._carregando_metadados(); });
  // One more pass after the last read ends, for updates that were queued behind its delivery.
  QApplication::processEvents();
  return ok;
}

void verificar_consistencia(const DesktopBase& d) {
  const QList<QTreeWidgetItem*> linhas = d._iterar_itens_treeview();
  // Equal sizes alone would miss a key pointing at the wrong row, and the lookups below alone
  // would miss a leftover key; together they tie each row to exactly one key.
  EXPECT_EQ(d._caminhos_na_lista.tamanho(), linhas.size()) << "every row has one key, every key one row";
  QSet<QString> caminhos_linhas;
  for (QTreeWidgetItem* item : linhas) {
    const QString c = item->data(0, Qt::UserRole).toString();
    caminhos_linhas.insert(c);
    EXPECT_EQ(d._caminhos_na_lista.linha(DesktopBase::_chave_caminho(c)), item) << c.toStdString();
  }
  const QStringList& carrinho = d.carrinho_itens.itens();
  const QSet<QString> caminhos_carrinho(carrinho.cbegin(), carrinho.cend());
  // A set drops repeats, so a cart of 3 entries with one path twice gives 2 against 3 here.
  EXPECT_EQ(caminhos_carrinho.size(), carrinho.size()) << "no path twice in the cart";
  EXPECT_EQ(caminhos_carrinho, caminhos_linhas);
  for (const QString& c : carrinho) EXPECT_TRUE(d.carrinho_itens.contem(c));
}

QStringList caminhos(const DesktopBase& d) {
  QStringList r;
  for (QTreeWidgetItem* item : d._iterar_itens_treeview()) r << item->data(0, Qt::UserRole).toString();
  return r;
}

void selecionar(DesktopBase& d, const QStringList& sel) {
  // The old selection has to go first, because setSelected(true) only adds. Paths in sel without a
  // row are ignored silently.
  d.lista_arquivos->clearSelection();
  for (QTreeWidgetItem* item : d._iterar_itens_treeview())
    if (sel.contains(item->data(0, Qt::UserRole).toString())) item->setSelected(true);
  QApplication::processEvents();
}

}  // namespace apoio_desktop
