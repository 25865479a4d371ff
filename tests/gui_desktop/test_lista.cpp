// The shared list on an offscreen Desktop: every step keeps rows, presence index and cart in step.
#include "apoio_desktop.h"
#include "gui/desktop/busca_regras.h"
#include "gui/desktop/trabalhador_tags.h"

#include <QLineEdit>
#include <QTest>

#include "support/apoio_midia.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include "gui/desktop/layout_tela.h"
#include <QVBoxLayout>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using namespace apoio_desktop;

QString criar(const QString& pasta, const QString& nome) { return apoio_midia::criar_arquivo(pasta, nome, "dados"); }

class ListaDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = ambiente_teste::nova_pasta(QString::fromStdString(
        ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    isolar(desktop, registro);
  }
  QString pasta;
  Registro registro;
  Desktop desktop;
};

TEST_F(ListaDesktop, cada_passo_mantem_linhas_indice_e_carrinho) {
  const QString a = criar(pasta, "a.jpg");
  const QString A = criar(pasta, "A.jpg");
  const QString b = criar(pasta, "b.png");
  const QString c = criar(pasta, "c.mp4");
  QDir(pasta).mkdir("sub");
  const QString sub = QDir(pasta).filePath("sub");
  criar(sub, "dentro.jpg");

  // Dialog add: the same file twice in one choice and in other separators gives one row;
  // a.jpg and A.jpg are two files here.
  registro.arquivos_do_dialogo = {a, A, b, pasta + "//a.jpg", QDir(pasta).filePath("nao_existe.jpg")};
  desktop.selecionar_arquivos_dialogo();
  ASSERT_TRUE(esperar_leituras(desktop));
  EXPECT_EQ(caminhos(desktop), (QStringList{a, A, b}));
  verificar_consistencia(desktop);
  EXPECT_EQ(desktop.label_encontrados_tv->text().toStdString(), "Encontrados: 3");

  // The same files again, and a drop of a folder with a listed file and a new one twice.
  desktop.selecionar_arquivos_dialogo();
  desktop._on_files_dropped({sub, a, c, c, pasta + "/./c.mp4"});
  ASSERT_TRUE(esperar_leituras(desktop));
  EXPECT_EQ(caminhos(desktop).size(), 4);
  EXPECT_TRUE(desktop._arquivo_ja_na_lista(c));
  EXPECT_FALSE(desktop._arquivo_ja_na_lista(QDir(sub).filePath("dentro.jpg"))) << "folders are never expanded";
  verificar_consistencia(desktop);

  // Remove: the selected row leaves the list; the file stays on disk.
  selecionar(desktop, {b});
  EXPECT_TRUE(desktop.btn_remover->isEnabled());
  desktop.remover_itens_selecionados();
  EXPECT_FALSE(desktop._arquivo_ja_na_lista(b));
  EXPECT_TRUE(QFile::exists(b));
  verificar_consistencia(desktop);

  // Nothing selected: the warning, no change.
  desktop.lista_arquivos->clearSelection();
  desktop.remover_itens_selecionados();
  EXPECT_EQ(registro.resultados.last().toStdString(),
            "Nenhum item selecionado|Por favor, selecione um ou mais itens na lista para remover.|aviso");

  // Trash that works: the row and key leave with the file.
  registro.lixeira = [](const QString& caminho, QString*) { return QFile::remove(caminho); };
  selecionar(desktop, {A});
  desktop._deletar_selecionados_lixeira();
  ASSERT_TRUE(esperar_ate([&] { return !desktop._arquivo_ja_na_lista(A); }));
  verificar_consistencia(desktop);

  // Vanished files: without force only the gone one leaves; a kept row keeps key and cart entry.
  QFile::remove(c);
  desktop._remover_arquivos_deletados_da_treeview({c, a});
  EXPECT_EQ(caminhos(desktop), QStringList{a});
  verificar_consistencia(desktop);
  desktop._remover_arquivos_deletados_da_treeview({pasta + "//a.jpg"}, true);
  EXPECT_TRUE(caminhos(desktop).isEmpty());
  verificar_consistencia(desktop);
  desktop._atualizar_estado_botao_remover();  // counters and buttons are the caller's here
  EXPECT_FALSE(desktop.btn_marcar_todas->isEnabled());
}

TEST_F(ListaDesktop, lixeira_recusada_mantem_arquivo_linha_e_chave) {
  const QString a = criar(pasta, "foto um.jpg");
  const QString b = criar(pasta, "dois.jpg");
  registro.arquivos_do_dialogo = {a, b};
  desktop.selecionar_arquivos_dialogo();
  ASSERT_TRUE(esperar_leituras(desktop));

  CapturaLog log;
  registro.lixeira = [&](const QString& caminho, QString* erro) {
    if (caminho == a) {
      *erro = QStringLiteral("lixeira cheia");
      return false;
    }
    return QFile::remove(caminho);
  };
  desktop._marcar_todas();
  QApplication::processEvents();
  bool terminou = false;
  QObject::connect(&desktop, &DesktopBase::lixeira_concluida, [&] { terminou = true; });
  desktop._deletar_selecionados_lixeira();
  ASSERT_TRUE(esperar_ate([&] { return terminou; }));
  EXPECT_TRUE(QFile::exists(a));
  EXPECT_EQ(caminhos(desktop), QStringList{a});
  EXPECT_TRUE(desktop._arquivo_ja_na_lista(a));
  verificar_consistencia(desktop);
  EXPECT_EQ(log.contar("WARNING", "Não foi possível enviar para lixeira: foto um.jpg (lixeira cheia)"), 1);
  EXPECT_TRUE(registro.resultados.isEmpty()) << "no message to the user";

  // Refused confirmation: nothing is sent.
  registro.confirmar = false;
  registro.lixeira = [](const QString&, QString*) -> bool { ADD_FAILURE() << "sent without confirmation"; return false; };
  selecionar(desktop, {a});
  desktop._deletar_selecionados_lixeira();
  QApplication::processEvents();
  EXPECT_TRUE(QFile::exists(a));
}

TEST_F(ListaDesktop, remocao_em_massa_mantem_a_selecao_e_a_ordem_das_restantes) {
  QStringList todos;
  for (int i = 0; i < 150; ++i) todos << criar(pasta, QStringLiteral("f%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
  registro.arquivos_do_dialogo = todos;
  desktop.selecionar_arquivos_dialogo();
  ASSERT_TRUE(esperar_leituras(desktop));
  ASSERT_EQ(caminhos(desktop), todos);

  // Remove every other file from disk, select a few of the survivors, drop the vanished ones.
  QStringList apagados, restantes;
  for (int i = 0; i < todos.size(); ++i) (i % 2 ? apagados : restantes) << todos[i];
  for (const QString& c : apagados) QFile::remove(c);
  const QStringList selecionados = {restantes[3], restantes[4], restantes[40]};
  selecionar(desktop, selecionados);
  desktop._remover_arquivos_deletados_da_treeview(todos);
  EXPECT_EQ(caminhos(desktop), restantes);
  verificar_consistencia(desktop);
  EXPECT_EQ(desktop._linhas_selecionadas(), selecionados);
  EXPECT_EQ(selecionadas_na_vista(desktop), selecionados);
}

// Counts the paint events of a widget.
class ContaPinturas : public QObject {
 public:
  int n = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++n;
    return false;
  }
};

// 100 "cao" and 100 "gato" files listed (the cao rows sort first), the search hiding the cao rows,
// tags read as none.
class ListaComBusca : public ListaDesktop {
 protected:
  void SetUp() override {
    ListaDesktop::SetUp();
    desktop._ler_tags_arquivo = [](const QString&) { return busca_regras::TagsArquivo{}; };
    for (int i = 0; i < 100; ++i) {
      caes << criar(pasta, QStringLiteral("cao_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
      gatos << criar(pasta, QStringLiteral("gato_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    }
    registro.arquivos_do_dialogo = caes + gatos;
    desktop.selecionar_arquivos_dialogo();
    ASSERT_TRUE(esperar_leituras(desktop));
    ASSERT_EQ(desktop.estado_lista->tamanho(), 200);
    desktop.edit_pesquisa->setText("gato");
    desktop._aplicar_filtro_pesquisa();
    ASSERT_TRUE(esperar_ate([&] { return desktop.findChildren<WorkerTagsLista*>().isEmpty(); }));
    QApplication::processEvents();
    ASSERT_EQ(ocultas(), 100);
  }
  // Rows the search hides: the owner's, and the view shows none of them.
  int ocultas() const {
    EXPECT_EQ(desktop.estado_lista->tamanho() - desktop.lista_arquivos->model()->rowCount(),
              desktop.estado_lista->n_ocultas());
    return desktop.estado_lista->n_ocultas();
  }
  QStringList caes, gatos;
};

// Removing more rows than the small path takes: the rows the search hid stay hidden, so Select
// all hands the task only the shown ones. The same for a few rows.
TEST_F(ListaComBusca, remocao_mantem_ocultas_as_linhas_que_a_busca_escondeu) {
  for (const int n : {70, 5}) {
    SCOPED_TRACE(n);
    const QStringList fora = gatos.mid(0, n);
    gatos = gatos.mid(n);
    selecionar(desktop, fora);
    desktop.btn_remover->click();
    QApplication::processEvents();
    EXPECT_EQ(desktop.estado_lista->tamanho(), 100 + gatos.size());
    EXPECT_EQ(visiveis(desktop), gatos);
    EXPECT_EQ(ocultas(), 100) << "the search text still stands";
    desktop.btn_marcar_todas->click();
    QApplication::processEvents();
    EXPECT_EQ(desktop._obter_itens_da_lista(), gatos);
    verificar_consistencia(desktop);
    desktop._desmarcar_todas();
  }
}

// Select all after a search whose first rows are hidden: the rows are painted selected at once,
// not when the mouse next passes over the list.
TEST_F(ListaComBusca, selecionar_todas_pinta_a_selecao) {
  desktop.resize(1400, 900);
  desktop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));
  QTest::qWait(50);
  ContaPinturas pinturas;
  desktop.lista_arquivos->viewport()->installEventFilter(&pinturas);
  QTest::qWait(50);
  pinturas.n = 0;
  desktop.btn_marcar_todas->click();
  QTest::qWait(50);
  EXPECT_EQ(desktop.label_total_arquivos->text().toStdString(), "Selecionados: 200");
  EXPECT_GT(pinturas.n, 0) << "the selection was not painted";
  desktop.lista_arquivos->viewport()->removeEventFilter(&pinturas);
}

TEST_F(ListaDesktop, entrada_da_tarefa_e_contadores) {
  const QString a = criar(pasta, "a.jpg");
  const QString b = criar(pasta, "b.jpg");
  const QString c = criar(pasta, "c.jpg");
  registro.arquivos_do_dialogo = {c, a, b};
  desktop.selecionar_arquivos_dialogo();
  ASSERT_TRUE(esperar_leituras(desktop));
  selecionar(desktop, {a, b, c});
  desktop.estado_lista->aplicar_filtro({DesktopBase::_chave_caminho(b)}, true);  // b, hidden by a search
  EXPECT_EQ(visiveis(desktop), (QStringList{a, c})) << "b is not shown";
  QFile::remove(c);
  EXPECT_EQ(desktop._obter_itens_da_lista(), QStringList{a}) << "hidden and vanished rows are left out";
  ASSERT_TRUE(esperar_ate([&] { return desktop.label_total_arquivos->text() == "Selecionados: 3"; }))
      << desktop.label_total_arquivos->text().toStdString();

  desktop._desmarcar_todas();
  QApplication::processEvents();
  EXPECT_FALSE(desktop.btn_remover->isEnabled());
  EXPECT_FALSE(desktop.btn_desmarcar_todas->isEnabled());
  EXPECT_FALSE(desktop.btn_deletar_tv->isEnabled());
  EXPECT_TRUE(desktop.btn_marcar_todas->isEnabled());
  desktop._marcar_todas();
  EXPECT_EQ(desktop._linhas_selecionadas().size(), 3);
}

TEST_F(ListaDesktop, ordenacao_pelo_cabecalho) {
  const QString grande = apoio_midia::criar_arquivo(pasta, "b.jpg", QByteArray(5000, 'x'));
  const QString pequeno = apoio_midia::criar_arquivo(pasta, "a.png", QByteArray(10, 'x'));
  const QString medio = apoio_midia::criar_arquivo(pasta, "C.gif", QByteArray(900, 'x'));
  registro.arquivos_do_dialogo = {grande, pequeno, medio};
  desktop.selecionar_arquivos_dialogo();
  ASSERT_TRUE(esperar_leituras(desktop));
  EXPECT_EQ(caminhos(desktop), (QStringList{pequeno, grande, medio}));
  auto rotulo = [&](int c) {
    return desktop.lista_arquivos->model()->headerData(c, Qt::Horizontal).toString().toStdString();
  };
  EXPECT_EQ(rotulo(0), "Nome ▲");

  const struct {
    int coluna;
    Qt::SortOrder ordem;
    QStringList esperado;
  } cliques[] = {
      {0, Qt::DescendingOrder, {medio, grande, pequeno}},  // the sorted column flips
      {0, Qt::AscendingOrder, {pequeno, grande, medio}},   // and back
      {2, Qt::AscendingOrder, {pequeno, medio, grande}},   // sizes as numbers
      {2, Qt::DescendingOrder, {grande, medio, pequeno}},
      {3, Qt::AscendingOrder, {medio, grande, pequeno}},   // another column starts ascending
  };
  // Clicked on the header as a user does.
  desktop.resize(1200, 800);
  desktop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop));
  QHeaderView* cabecalho = desktop.lista_arquivos->header();
  for (const auto& c : cliques) {
    SCOPED_TRACE(c.coluna);
    const QPoint ponto(cabecalho->sectionViewportPosition(c.coluna) + cabecalho->sectionSize(c.coluna) / 2,
                       cabecalho->height() / 2);
    QTest::mouseClick(cabecalho->viewport(), Qt::LeftButton, {}, ponto);
    EXPECT_EQ(desktop._coluna_ordenacao_tv, c.coluna);
    EXPECT_EQ(desktop._ordem_ordenacao_tv, c.ordem);
    EXPECT_EQ(caminhos(desktop), c.esperado);
    EXPECT_EQ(visiveis(desktop), c.esperado) << "the view in the owner's order";
  }
  EXPECT_EQ(rotulo(3), "Tipo ▲");
  EXPECT_EQ(rotulo(0), "Nome");
  EXPECT_FALSE(desktop.lista_arquivos->header()->isSortIndicatorShown());

  // New rows land in the current order.
  const QString novo = apoio_midia::criar_arquivo(pasta, "d.bmp", "x");
  desktop._on_files_dropped({novo});
  ASSERT_TRUE(esperar_leituras(desktop));
  EXPECT_EQ(caminhos(desktop), (QStringList{novo, medio, grande, pequeno}));
}

}  // namespace

namespace {

TEST(ListaLarguras, primeiro_ajuste_parte_das_larguras_da_regra) {
  apoio_desktop::Registro registro;
  Desktop d;
  apoio_desktop::isolar(d, registro);
  d.resize(1600, 900);
  d.show();
  // Qt's default section width (100) is nobody's choice: the first fit gives the rule's 170/120/95.
  ASSERT_TRUE(apoio_desktop::esperar_ate([&] { return d.lista_arquivos->columnWidth(1) == 170; }))
      << d.lista_arquivos->columnWidth(1);
  EXPECT_EQ(d.lista_arquivos->columnWidth(2), 120);
  EXPECT_EQ(d.lista_arquivos->columnWidth(3), 95);
  EXPECT_EQ(d.lista_arquivos->columnWidth(0), d.lista_arquivos->viewport()->width() - 385);
}

// A 1280 x 800 window leaves the workspace 900 x 800 beside the menu: the screen fits, with every
// button of the list whole (its row wraps), the reject path wrapping and the task card scrolling.
TEST(ListaLarguras, area_de_trabalho_cabe_ao_lado_do_menu_em_1280x800) {
  struct Idioma {
    ~Idioma() { i18n::definir_idioma(QStringLiteral("pt_BR")); }
  } restaurar;
  for (const char* idioma : {"pt_BR", "en"}) {
    SCOPED_TRACE(idioma);
    i18n::definir_idioma(QString::fromLatin1(idioma));
    apoio_desktop::Registro registro;
    Desktop d;
    apoio_desktop::isolar(d, registro);
    d.resize(900, 800);
    d.show();
    QApplication::processEvents();
    EXPECT_LE(d.minimumSizeHint().width(), 900);
    EXPECT_LE(d.minimumSizeHint().height(), 800);
    EXPECT_FALSE(d.hasHeightForWidth());  // the page sizes the screen by its minimum, never taller
    for (QPushButton* b : {d.btn_adicionar, d.btn_remover, d.btn_marcar_todas, d.btn_desmarcar_todas, d.btn_deletar_tv}) {
      const QRect r(b->mapTo(&d, QPoint(0, 0)), b->size());
      EXPECT_TRUE(QRect(0, 0, 900, 800).contains(r)) << b->text().toStdString();
      EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
    }
  }
}

// The window grows from the stacked arrangement to the side-by-side one: the list, now narrower,
// fits its columns again, so the date, size and type columns stay in sight.
TEST(ListaLarguras, troca_de_arranjo_reajusta_as_colunas) {
  apoio_desktop::Registro registro;
  QWidget janela;
  auto* v = new QVBoxLayout(&janela);
  v->setContentsMargins(0, 0, 0, 0);
  auto* d = new Desktop;
  apoio_desktop::isolar(*d, registro);
  v->addWidget(d);
  janela.resize(800, 600);  // stacked, as the window first shows
  janela.show();
  QTreeView* lista = d->lista_arquivos;
  ASSERT_TRUE(apoio_desktop::esperar_ate(
      [&] { return d->_layout_atual == layout_tela::EMPILHADO && lista->columnWidth(1) != 100; }));
  QTest::qWait(500);  // the start-up timers all ran: the list settled in the stacked arrangement
  janela.resize(1920, 1080);  // side by side: the list gets about half the width
  auto cabem = [&] {
    int soma = 0;
    for (int c = 0; c < 4; ++c) soma += lista->columnWidth(c);
    return soma <= lista->viewport()->width();
  };
  EXPECT_TRUE(apoio_desktop::esperar_ate([&] { return d->_layout_atual == layout_tela::LADO_A_LADO && cabem(); }))
      << "name column " << lista->columnWidth(0) << " in " << lista->viewport()->width();
}

// A window made lower (1920x1080 to 1280x800): the cards follow it down, so the list's buttons at
// the bottom stay in the window.
TEST(ListaLarguras, janela_mais_baixa_encolhe_os_cartoes) {
  apoio_desktop::Registro registro;
  QScrollArea janela;  // as the main window holds the screen: a page that does not scroll
  janela.setWidgetResizable(true);
  janela.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  janela.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  janela.setFrameShape(QFrame::NoFrame);
  auto* d = new Desktop;
  apoio_desktop::isolar(*d, registro);
  janela.setWidget(d);
  janela.resize(1920, 1080);
  janela.show();
  ASSERT_TRUE(apoio_desktop::esperar_ate([&] { return d->_layout_atual == layout_tela::LADO_A_LADO; }));
  QTest::qWait(500);
  janela.resize(1280, 800);
  EXPECT_TRUE(apoio_desktop::esperar_ate([&] {
    const QRect r(d->btn_adicionar->mapTo(janela.viewport(), QPoint(0, 0)), d->btn_adicionar->size());
    return d->height() <= 800 && r.bottom() < 800;
  })) << "screen height " << d->height();
}

// A narrow list: the date column may shrink, but never below the width its text needs.
TEST(ListaLarguras, coluna_de_data_estreita_mostra_os_segundos) {
  apoio_desktop::Registro registro;
  Desktop d;
  apoio_desktop::isolar(d, registro);
  d.resize(700, 700);
  d.show();
  QTreeView* lista = d.lista_arquivos;
  ASSERT_TRUE(apoio_desktop::esperar_ate([&] { return lista->columnWidth(1) != 100; })) << lista->columnWidth(1);
  lista->setColumnWidth(1, 90);  // as a narrower earlier fit or another font would leave it
  d._ajustar_larguras_iniciais_tv();
  const QFontMetrics fm(lista->font());
  int texto = 0;
  for (const char* data : {"23/06/2012 06:59:59", "30/08/2008 08:08:08", "11/11/2011 11:11:11"})
    texto = std::max(texto, fm.horizontalAdvance(QString::fromLatin1(data)));
  EXPECT_GT(lista->columnWidth(1), texto) << "text " << texto;
  EXPECT_GE(lista->columnWidth(1), 130);
}

}  // namespace

namespace {

// A large add reaches the owner in slices; what the owner did meanwhile (select, hide, remove,
// rename) is what the view shows once the last slice is in.
TEST_F(ListaDesktop, adicao_grande_em_partes_termina_igual_ao_dono) {
  const int n = 100000;
  std::vector<lista_regras::MetadadosArquivo> r;
  for (int i = 0; i < n; ++i) {
    lista_regras::MetadadosArquivo m;
    m.caminho = QStringLiteral("/grande/f%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
    m.nome = m.caminho.section('/', -1);
    m.tipo = "JPG";
    r.push_back(m);
  }
  EstadoLista& e = *desktop.estado_lista;
  desktop._adicionar_linhas(r);
  EXPECT_TRUE(desktop._carregando_metadados()) << "rows still being listed";
  EXPECT_EQ(desktop.estado_lista->tamanho(), 0) << "a large add reaches the owner in slices";
  // Its first slice in, the rest to come.
  ASSERT_TRUE(esperar_ate([&] { return desktop.estado_lista->tamanho() > 0; }));
  EXPECT_LT(desktop.estado_lista->tamanho(), n);
  const auto chave = [&](int i) { return DesktopBase::_chave_caminho(r[size_t(i)].caminho); };
  e.selecionar({chave(5), chave(24990)});
  e.aplicar_filtro({chave(6), chave(24991)}, true);
  e.remover({chave(7), chave(24992)});
  EXPECT_TRUE(e.trocar_caminho(r[24993].caminho, "/grande/zz.jpg"));
  ASSERT_TRUE(esperar_leituras(desktop));
  ASSERT_EQ(desktop.estado_lista->tamanho(), n - 2);
  // (The cart keeps a renamed file's first path, so the whole-list check is not for this case.)
  EXPECT_EQ(desktop._caminhos_na_lista.tamanho(), n - 2);
  EXPECT_EQ(caminhos(desktop), e.caminhos_em_ordem());
  QStringList mostradas = e.caminhos_em_ordem();
  mostradas.removeAll(r[6].caminho);
  mostradas.removeAll(r[24991].caminho);
  EXPECT_EQ(visiveis(desktop), mostradas) << "the hidden rows are not shown";
  EXPECT_EQ(selecionadas_na_vista(desktop), (QStringList{r[5].caminho, r[24990].caminho}));
  EXPECT_EQ(e.chaves_ocultas(), (QSet<QString>{chave(6), chave(24991)}));
  EXPECT_EQ(visiveis(desktop).last(), "/grande/zz.jpg");
}

}  // namespace

namespace {

// A rename's batch of path changes, as many rows as the view's batch path takes: a hidden row
// and a shown one exchange names, a chain, and ninety rows moving to the top of the list. Every
// row keeps its own hidden and selected state, the view ends in the owner's order, each row
// under its own key.
TEST_F(ListaComBusca, lote_de_trocas_mantem_ocultas_selecao_e_ordem) {
  const QString cao0 = caes[0], gato0 = gatos[0];
  selecionar(desktop, {gatos[50], caes[10], gatos[1]});
  QList<QPair<QString, QString>> pares{{cao0, gato0}, {gato0, cao0}, {gatos[1], gatos[2]}, {gatos[2], pasta + "/zz.jpg"}};
  QSet<QString> ocultas_depois, selecionadas_depois;
  for (const QString& c : caes) ocultas_depois.insert(lista_regras::chave_caminho(c == cao0 ? gato0 : c));
  selecionadas_depois = {lista_regras::chave_caminho(gatos[50]), lista_regras::chave_caminho(caes[10]),
                         lista_regras::chave_caminho(gatos[2])};
  for (int i = 10; i < 100; ++i) {
    const QString novo = pasta + QStringLiteral("/a_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    pares.append({gatos[i], novo});
    if (i == 50) selecionadas_depois = {lista_regras::chave_caminho(novo), lista_regras::chave_caminho(caes[10]),
                                        lista_regras::chave_caminho(gatos[2])};
  }
  EXPECT_EQ(desktop.estado_lista->trocar_caminhos(pares), pares.size());
  desktop._aplicar_ordenacao_tv(desktop._coluna_ordenacao_tv, desktop._ordem_ordenacao_tv);
  QApplication::processEvents();

  EXPECT_EQ(caminhos(desktop), desktop.estado_lista->caminhos_em_ordem());
  EXPECT_EQ(desktop.estado_lista->chaves_ocultas(), ocultas_depois);
  EXPECT_EQ(desktop.estado_lista->chaves_selecionadas(), selecionadas_depois);
  // The view: every row the search hides left out, every selected shown row selected, each row's
  // text its own path's name.
  QSet<QString> ocultas_vista = desktop._caminhos_na_lista.chaves(), selecionadas_vista;
  const QAbstractItemModel* m = desktop.lista_arquivos->model();
  const QItemSelectionModel* sel = desktop.lista_arquivos->selectionModel();
  for (int i = 0; i < m->rowCount(); ++i) {
    const QModelIndex item = m->index(i, 0);
    const QString chave = item.data(papeis_lista::CHAVE).toString();
    ocultas_vista.remove(chave);
    if (sel->isRowSelected(i, {})) selecionadas_vista.insert(chave);
    EXPECT_EQ(item.data().toString(), QFileInfo(item.data(papeis_lista::CAMINHO).toString()).fileName());
  }
  EXPECT_EQ(ocultas_vista, ocultas_depois);
  QSet<QString> selecionadas_mostradas = selecionadas_depois;
  selecionadas_mostradas.subtract(ocultas_depois);
  EXPECT_EQ(selecionadas_vista, selecionadas_mostradas);
  // Each row under its own key (the cart keeps the paths as they were added, so it is not compared).
  for (const QString& c : desktop._iterar_itens_treeview())
    EXPECT_EQ(desktop.estado_lista->linha_do_caminho(c)->registro.caminho, c);
}

}  // namespace
