// The editor's slots, undo and leave confirmation on an offscreen face tab bound to a list of its own.
#include "core/fluxo_trabalho.h"
#include "core/modulo_facial_tags.h"
#include "gui/facial/tela_facial_grupos.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include "support/vista_lista_rf_falsa.h"

#include <gtest/gtest.h>

#include "utils/i18n.h"

#include <atomic>

namespace {

// A face tab wired to a list, grid and labels that belong to the test instead of a real main
// window. The child widgets are owned by raiz. Member order matters: tela is declared after raiz,
// dono and vista, so it is destroyed before the objects it holds pointers to.
struct Bancada {
  QWidget raiz;
  QTreeWidget* lista = new QTreeWidget(&raiz);
  QListWidget* miniaturas = new QListWidget(&raiz);
  QTabWidget* abas = new QTabWidget(&raiz);
  QLabel* encontrados = new QLabel(&raiz);
  QLabel* total = new QLabel(&raiz);
  QPushButton* remover = new QPushButton(&raiz);
  QPushButton* adicionar = new QPushButton(&raiz);
  QComboBox* tamanho = new QComboBox(&raiz);
  EstadoLista dono;
  VistaListaRFFalsa vista;
  std::unique_ptr<TelaFacialGrupos> tela;
  int dialogos_saida = 0;

  // Wires the parts in dependency order. The tab's constructor receives the view and the list
  // state through l, so the view's pointers are filled in first. aba can be set only once the tab
  // exists, and ligar() comes last. l keeps the address of vista, so abas and combo, set after
  // that, are still seen.
  Bancada() {
    lista->setColumnCount(4);
    tamanho->addItem("80", 80);
    vista.encontrados = encontrados;
    vista.selecionados = total;
    vista.remover = remover;
    vista.adicionar = adicionar;
    vista.lista = lista;
    vista.grade = miniaturas;
    vista.dono = &dono;
    LigacaoDesktopRF l;
    l.vista = &vista;
    l.estado_lista = &dono;
    vista.abas = abas;
    vista.combo = tamanho;
    tela = std::make_unique<TelaFacialGrupos>(nullptr, l);
    vista.aba = tela.get();
    vista.ligar();
    // A silent default for the information box. Tests that count or read the boxes install their
    // own function.
    tela->dialogos.informar = [](QWidget*, const QString&, const QString&) {};
  }

  // Puts the groups straight into the tab and redraws the tree, without going through the editing
  // slots. The starting groups therefore count neither as an undo step nor as an unsaved change.
  void grupos(ListaGrupos g) {
    tela->_grupos_ui = std::move(g);
    tela->_reconstruir_tree_grupos();
  }
  // One "name|count" string per tree row, for example "Ana|2", so a whole tree can be compared in
  // a single check.
  QStringList rotulos() const {
    QStringList r;
    for (int i = 0; i < tela->tree_grupos->topLevelItemCount(); ++i)
      r << tela->tree_grupos->topLevelItem(i)->text(0) + "|" + tela->tree_grupos->topLevelItem(i)->text(1);
    return r;
  }
  // Makes the row both selected and current, so slots that look at either one find the same group.
  // The row must exist, because topLevelItem gives null outside the range. Tests call it again
  // after every edit that rebuilds the tree.
  void selecionar(int posicao) {
    tela->tree_grupos->clearSelection();
    tela->tree_grupos->topLevelItem(posicao)->setSelected(true);
    tela->tree_grupos->setCurrentItem(tela->tree_grupos->topLevelItem(posicao));
  }
};

// One face per path, with the file list derived from the faces as the tab's own helper does it.
// Without a name nome_exibicao is left unset, which makes an unnamed group rather than one named
// with an empty text.
GrupoRostos grupo(const QStringList& arquivos, const QString& nome = {}) {
  GrupoRostos g;
  for (const QString& a : arquivos) {
    RegistroRosto r;
    r.caminho = a;
    g.rostos.append(r);
  }
  g.arquivos = arquivos_dos_rostos(g.rostos);
  if (!nome.isEmpty()) g.nome_exibicao = nome;
  return g;
}

// The steps remove the first group, rename Bia, which has moved up to row 0, and then remove the
// three-photo group from row 1. One row is left before the undo steps start.
TEST(tela_grupos, tres_edicoes_e_tres_desfazer_refazem_a_arvore) {
  Bancada b;
  b.grupos({grupo({"/a.jpg", "/b.jpg"}), grupo({"/c.jpg"}, "Bia"), grupo({"/d.jpg", "/e.jpg", "/f.jpg"})});
  const QStringList antes = b.rotulos();
  b.selecionar(0);
  b.tela->_remover_grupo_selecionado();
  b.selecionar(0);
  b.tela->input_nome->setText("caio");
  b.tela->_aplicar_nome_grupo();
  b.selecionar(1);
  b.tela->_remover_grupo_selecionado();
  // Guards against a test that passes because the edits did nothing.
  EXPECT_NE(b.rotulos(), antes);
  EXPECT_TRUE(b.tela->btn_desfazer_remocao->isEnabled());
  for (int i = 0; i < 3; ++i) b.tela->_desfazer();
  EXPECT_EQ(b.rotulos(), antes);
  EXPECT_EQ(b.tela->_grupos_ui.size(), 3);
  // Three undo steps must use up exactly three edits. A disabled button shows that none of them
  // pushed an extra step.
  EXPECT_FALSE(b.tela->btn_desfazer_remocao->isEnabled());
}

TEST(tela_grupos, saida_sem_nada_a_gravar_voltar_e_esc) {
  Bancada b;
  b.grupos({grupo({"/a.jpg", "/b.jpg"}), grupo({"/c.jpg"})});
  EXPECT_TRUE(b.tela->_confirmar_saida());  // nothing changed
  // Moves between unnamed groups mark a change, but Apply finds nothing to write.
  b.selecionar(0);
  b.tela->_mover_grupo_para(0, 1);
  EXPECT_TRUE(b.tela->_alteracoes_nao_salvas);
  // The dialog's answers as these tests use them: 2 applies and leaves, 1 leaves without applying,
  // 0 goes back.
  b.tela->dialogos.confirmar_saida = [](QWidget*) { return 2; };
  EXPECT_TRUE(b.tela->_confirmar_saida());
  // The two groups have no names, so applying produces no difference to write. No writer may
  // start, and the change flag is cleared all the same.
  EXPECT_FALSE(b.tela->_worker_salvar_tags);
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);

  // Leave without applying keeps the flag; Back answers false.
  b.tela->_marcar_alteracao();
  b.tela->dialogos.confirmar_saida = [](QWidget*) { return 1; };
  EXPECT_TRUE(b.tela->_confirmar_saida());
  EXPECT_TRUE(b.tela->_alteracoes_nao_salvas);
  b.tela->dialogos.confirmar_saida = [](QWidget*) { return 0; };
  EXPECT_FALSE(b.tela->_confirmar_saida());

  // Esc on the real dialog answers false.
  b.tela->dialogos.confirmar_saida = nullptr;
  // Queued before the call because the real dialog blocks inside _confirmar_saida(). The timer
  // fires in the dialog's own event loop, when the dialog is the active modal widget.
  QTimer::singleShot(0, [] {
    if (QWidget* w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_FALSE(b.tela->_confirmar_saida());
}

TEST(tela_grupos, fechar_durante_a_espera_do_aplicar_e_recusado) {
  const QString pasta = ambiente_teste::nova_pasta("tela_saida");
  const QString arq = pasta + "/a.jpg";
  // A real JPEG is needed here, since this test lets the writer run and reads the name back from
  // the file.
  ASSERT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
  Bancada b;
  b.grupos({grupo({arq})});
  b.selecionar(0);
  b.tela->input_nome->setText("ana");
  b.tela->_aplicar_nome_grupo();
  ASSERT_TRUE(b.tela->_alteracoes_nao_salvas);
  // Empty until the second call has run, so the check below can tell "refused" from "never asked".
  std::optional<bool> segunda;
  b.tela->dialogos.confirmar_saida = [&](QWidget*) {
    // The timer is set while the first call is still on the stack. It fires when that call spins
    // the event loop to wait for the writer, so the second call arrives in the middle of the first
    // and must answer false.
    QTimer::singleShot(0, [&] { segunda = b.tela->_confirmar_saida(); });
    return 2;
  };
  EXPECT_TRUE(b.tela->_confirmar_saida());
  EXPECT_EQ(segunda, false);
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);
  // The name typed as "ana" is stored with a capital letter.
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(arq), QStringList({"Ana"}));
}

}  // namespace

namespace {

TEST(tela_grupos, segundo_aplicar_espera_o_primeiro_e_renomear_chega_as_fotos) {
  const QString pasta = ambiente_teste::nova_pasta("tela_fila");
  QStringList arqs;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
    arqs << pasta + "/" + n;
    ASSERT_TRUE(fixturas::gravar(arqs.last(), fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
  }
  Bancada b;
  QStringList caixas;
  // Collects the text of each finished apply, so the number of boxes tells how many passes have
  // ended.
  b.tela->dialogos.informar = [&](QWidget*, const QString&, const QString& texto) { caixas << texto; };
  b.grupos({grupo(arqs)});
  b.selecionar(0);
  b.tela->input_nome->setText("ana");
  b.tela->_aplicar_nome_grupo();
  b.tela->_aplicar_tags_fisicas();
  // Renamed while the first writing runs: the second apply is queued behind it.
  b.tela->dialogos.editar_nome = [](QWidget*, const QString&) { return QString("bia"); };
  // The rename goes through the same slot as the menu entry, with the dialog's answer supplied by
  // the function above.
  b.tela->_abrir_dialogo_editar_nome(0, "Ana");
  b.tela->_aplicar_tags_fisicas();
  // Waits for two boxes and for the writer to be gone. Boxes alone are not enough, as the worker
  // pointer may still be set when the last one appears. qWaitFor runs the event loop, which the
  // writer's signals need to get through.
  ASSERT_TRUE(QTest::qWaitFor([&] { return caixas.size() == 2 && !b.tela->_worker_salvar_tags; }));
  // Only Bia may remain. If the second pass had been compared with the state before the first one
  // finished, nothing would have told it to remove Ana.
  for (const QString& a : arqs) EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList({"Bia"}));
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);
  // Applying again: nothing to write, the box comes at once and no writer starts.
  b.tela->_aplicar_tags_fisicas();
  // Checked without running the event loop, so the box must come from inside the call itself.
  EXPECT_EQ(caixas.size(), 3);
  EXPECT_FALSE(b.tela->_worker_salvar_tags);
}

}  // namespace

namespace {

TEST(tela_grupos, cache_de_nomes_e_marcas_de_tooltip_seguem_a_renomeacao) {
  Bancada b;
  b.grupos({grupo({"/x/a.jpg", "/x/b.jpg"}, "Ana"), grupo({"/x/a.jpg"}, "ana"), grupo({"/x/c.jpg"})});
  // One name per folding, in the first group's form; a file in an unnamed group only has none.
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/a.jpg"), QStringList({"Ana"}));
  // An empty list means the file is in a group but has no name. A file in no group gives nullopt,
  // so callers can tell the two cases apart.
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/c.jpg"), QStringList());
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/fora.jpg"), std::nullopt);
  b.selecionar(0);
  b.tela->_atualizar_preview_grupo();
  ASSERT_EQ(b.tela->lista_preview->count(), 2);
  EXPECT_EQ(b.tela->lista_preview->item(1)->text(), QString::fromUtf8("2 • b.jpg"));
  // Sets the "tooltip already built" mark by hand, as if both entries had been hovered. The rename
  // below has to clear it.
  for (int k = 0; k < 2; ++k) b.tela->lista_preview->item(k)->setData(Qt::UserRole + 1, true);
  EXPECT_TRUE(b.tela->_tooltip_miniatura("/x/b.jpg").startsWith("Ana\n"));

  b.tela->dialogos.editar_nome = [](QWidget*, const QString&) { return QString("bia"); };
  b.tela->_abrir_dialogo_editar_nome(0, "Ana");
  // The names Bia and ana no longer fold to the same text, so the second group's form, hidden
  // until now, appears beside the first.
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/a.jpg"), QStringList({"Bia", "ana"}));
  EXPECT_TRUE(b.tela->_tooltip_miniatura("/x/b.jpg").startsWith("Bia\n"));
  // The lazy marks are dropped with the cache, so the next hover builds the new text.
  for (int k = 0; k < b.tela->lista_preview->count(); ++k)
    EXPECT_FALSE(b.tela->lista_preview->item(k)->data(Qt::UserRole + 1).toBool());
}

}  // namespace

#include "gui/facial/menu_navegavel.h"

namespace {

// Letters move among the enabled plain entries only. Matching ignores case and leading spaces, so
// M goes from "  Mover grupo para..." to "mesclar" and back, passing over the disabled "Mudar" and
// the submenu.
TEST(tela_grupos, menu_navegavel_vai_pela_primeira_letra) {
  MenuNavegavel menu;
  QAction* a = menu.addAction("Editar nome");
  menu.addSeparator();
  QAction* m1 = menu.addAction("  Mover grupo para...");
  QAction* desligada = menu.addAction("Mudar");
  desligada->setEnabled(false);
  QAction* m2 = menu.addAction("mesclar");
  menu.addMenu("Marcar");  // a submenu is skipped
  // popup() returns at once, whereas exec() would block before the keys could be sent.
  menu.popup(QPoint(0, 0));
  QTest::keyClick(&menu, Qt::Key_M);
  EXPECT_EQ(menu.activeAction(), m1);
  QTest::keyClick(&menu, Qt::Key_M);
  EXPECT_EQ(menu.activeAction(), m2);
  QTest::keyClick(&menu, Qt::Key_M);
  EXPECT_EQ(menu.activeAction(), m1);  // wraps
  QTest::keyClick(&menu, Qt::Key_E);
  EXPECT_EQ(menu.activeAction(), a);
  menu.close();
}

}  // namespace

namespace {

// sumiu.jpg is never created. The first group keeps two of its three faces, the second loses its
// only one and disappears, and the third moves up to the second place, where its label becomes "GR
// #002".
TEST(tela_grupos, restaurar_mostra_so_os_rostos_que_restam) {
  const QString pasta = ambiente_teste::nova_pasta("tela_restaurar");
  const QString a = pasta + "/a.jpg", b2 = pasta + "/b.jpg";
  for (const QString& f : {a, b2})
    ASSERT_TRUE(fixturas::gravar(f, fixturas::jpeg(fixturas::quadrantes(8, 8), fixturas::tiff_minimo(1))));
  ListaGrupos salvos{grupo({a, b2, pasta + "/sumiu.jpg"}, "Ana"), grupo({pasta + "/sumiu.jpg"}), grupo({b2})};
  const ordered_json secao = edicao_grupos::snapshot_grupos_rf(salvos, {a});
  Bancada b;
  b.grupos({grupo({"/velho.jpg"})});
  b.selecionar(0);
  b.tela->_remover_grupo_selecionado();  // leaves an undo step behind
  ASSERT_TRUE(b.tela->btn_desfazer_remocao->isEnabled());
  const QStringList faltando = b.tela->_abrir_analise_dados(secao, pasta + "/trabalho.json");
  // The missing file belongs to two of the saved groups but is reported once.
  EXPECT_EQ(faltando, QStringList({pasta + "/sumiu.jpg"}));
  EXPECT_EQ(b.rotulos(), QStringList({"Ana|2", "GR #002|1"}));
  // The undo step made before loading refers to groups that are gone, so opening an analysis must
  // empty the undo history.
  EXPECT_FALSE(b.tela->btn_desfazer_remocao->isEnabled());
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);
  EXPECT_TRUE(b.tela->btn_aplicar_tags->isEnabled());
  // The names used in the session are kept in upper case, so the restored "Ana" is looked up as
  // "ANA".
  EXPECT_TRUE(b.tela->_nomes_usados_sessao.contem("ANA"));
  EXPECT_EQ(b.tela->_caminho_analise_atual, pasta + "/trabalho.json");
  // A section without the name state (an older work file): nothing written is known, so the
  // next write removes no name.
  EXPECT_TRUE(b.tela->_estado_tags_salvo.isEmpty());
}

// Writes the tab's names and waits for the writer.
void aplicar_e_esperar(Bancada& b) {
  // Local to this call, so each apply is judged on its own single box. The ASSERT below returns
  // from this helper only and does not stop the calling test at that point.
  int caixas = 0;
  b.tela->dialogos.informar = [&](QWidget*, const QString&, const QString&) { ++caixas; };
  b.tela->_aplicar_tags_fisicas();
  ASSERT_TRUE(QTest::qWaitFor([&] { return caixas == 1 && !b.tela->_worker_salvar_tags; }));
  // The counter lives on this function's stack, so once the wait has succeeded the function that
  // refers to it is replaced by an empty one.
  b.tela->dialogos.informar = [](QWidget*, const QString&, const QString&) {};
}

// The work file's face section as the open file keeps it: the newest snapshot the tab handed
// over, written out and read back by the work file's own reader.
struct ArquivoTrabalho {
  // Empty until the tab hands over its section for the first time. Each later snapshot replaces
  // the one before.
  std::optional<fluxo_trabalho::SnapshotRF> ultimo;
  void ligar(TelaFacialGrupos& tela) {
    // Captures this object and the tab by reference. The test declares trabalho before its tabs,
    // so it outlives them.
    tela.gravar_secao_rf = [this, &tela] { ultimo = tela.snapshot_rf(); };
  }
  // Goes through the real bytes: the document is built, dumped, parsed again and turned back into
  // a section. Anything the format does not store, the record of written names included, would be
  // lost here as it would between two sessions.
  ordered_json reabrir(QStringList tv) const {
    const ordered_json doc = fluxo_trabalho::montar_documento(tv, ultimo, fluxo_trabalho::agora());
    QString erro;
    const auto lido = fluxo_trabalho::ler_documento(QByteArray::fromStdString(doc.dump()), &erro);
    // ASSERT cannot be used in a function that returns a value. The failure is recorded here and
    // the next line returns an empty object so that lido is not read when it is empty.
    EXPECT_TRUE(lido && lido->rf) << erro.toStdString();
    if (!lido || !lido->rf) return ordered_json::object();
    return fluxo_trabalho::secao_para_json(lido->rf->arquivos_analisados, tv, lido->rf->grupos, lido->rf->nomes_gravados);
  }
};

TEST(tela_grupos, nomes_gravados_seguem_o_arquivo_de_trabalho_e_a_proxima_escrita_troca_e_remove) {
  const QString pasta = ambiente_teste::nova_pasta("tela_nomes_reabrir");
  const QString a = pasta + "/a.jpg", c = pasta + "/c.jpg";
  for (const QString& f : {a, c})
    ASSERT_TRUE(fixturas::gravar(f, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
  ArquivoTrabalho trabalho;
  {
    // The inner scope destroys the first tab before the file is reopened. What the second tab
    // knows can then come only from trabalho.
    Bancada b;
    trabalho.ligar(*b.tela);
    b.grupos({grupo({a}, "Ana"), grupo({c}, "Caio")});
    aplicar_e_esperar(b);
  }
  ASSERT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList{"Ana"});
  // The same picture got a name from elsewhere (the tag tab): the face tab must never remove it.
  ASSERT_TRUE(modulo_facial::_salvar_tag_no_arquivo(a, "Zeca"));

  Bancada b;
  trabalho.ligar(*b.tela);
  b.tela->_abrir_analise_dados(trabalho.reabrir({a, c}), pasta + "/trabalho.json");
  // Holds Ana but not Zeca: the record lists names the face tab wrote, not names found in the
  // picture. The next write removes only recorded names, which is what protects Zeca.
  EXPECT_EQ(b.tela->_estado_tags_salvo.value(a), QSet<QString>{"Ana"});
  ASSERT_EQ(b.rotulos(), QStringList({"Ana|1", "Caio|1"}));
  b.tela->dialogos.editar_nome = [](QWidget*, const QString&) { return QString("bia"); };
  b.tela->_abrir_dialogo_editar_nome(0, "Ana");
  aplicar_e_esperar(b);
  // Ana is taken out and Bia added after the name that stayed, hence this order.
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList({"Zeca", "Bia"}));

  // Reopened once more, the group removed and the names written: Bia leaves the picture.
  Bancada d;
  trabalho.ligar(*d.tela);
  d.tela->_abrir_analise_dados(trabalho.reabrir({a, c}), pasta + "/trabalho.json");
  d.selecionar(0);
  // Makes sure row 0 is the renamed group before it is removed, otherwise the checks below would
  // be about the wrong picture.
  ASSERT_EQ(d.tela->tree_grupos->currentItem()->text(0), "Bia");
  d.tela->_remover_grupo_selecionado();
  aplicar_e_esperar(d);
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList({"Zeca"}));
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(c), QStringList({"Caio"}));
  // The last group too: with no group left the write still takes its name out.
  d.selecionar(0);
  d.tela->_remover_grupo_selecionado();
  // An empty group list must not be taken as "nothing to do": the difference from the recorded
  // state still contains the removal of Caio.
  ASSERT_TRUE(d.tela->_grupos_ui.isEmpty());
  aplicar_e_esperar(d);
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(c), QStringList{});
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList({"Zeca"}));
}

}  // namespace

// ---- the shared list's handlers while the face page is current ----

namespace {

// Rows (and the cart) for paths; files are made for those not ending in "ausente.jpg".
QStringList linhas_na_lista(Bancada& b, const QString& pasta, int n) {
  // In the default single selection mode, selecting a second row would drop the first, and the
  // tests below select several.
  b.lista->setSelectionMode(QAbstractItemView::ExtendedSelection);
  b.miniaturas->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QStringList caminhos;
  for (int i = 0; i < n; ++i) {
    const QString c = pasta + QStringLiteral("/f%1.jpg").arg(i);
    EXPECT_TRUE(fixturas::gravar(c, fixturas::jpeg(fixturas::quadrantes(16 + i, 16), fixturas::tiff_minimo(1))));
    // Rows are added through the shared list state, not straight into the widget, so the state and
    // the view agree.
    b.dono.adicionar({VistaListaRFFalsa::registro(c)});
    caminhos << c;
  }
  return caminhos;
}

// Fills the grid by hand in the order given. The path in UserRole is what ties an entry to its
// list row; the text is only the file name.
void itens_na_grade(Bancada& b, const QStringList& caminhos) {
  for (const QString& c : caminhos) {
    auto* item = new QListWidgetItem(QFileInfo(c).fileName());
    item->setData(Qt::UserRole, c);
    b.miniaturas->addItem(item);
  }
}

// Returns the paths in grid order, not in the order of selection.
QStringList selecionados_grade(const QListWidget* g) {
  QStringList r;
  for (int i = 0; i < g->count(); ++i)
    if (g->item(i)->isSelected()) r << g->item(i)->data(Qt::UserRole).toString();
  return r;
}

// The same for the list, where the path is stored under column 0.
QStringList selecionados_lista(const QTreeWidget* l) {
  QStringList r;
  for (int i = 0; i < l->topLevelItemCount(); ++i)
    if (l->topLevelItem(i)->isSelected()) r << l->topLevelItem(i)->data(0, Qt::UserRole).toString();
  return r;
}

}  // namespace

TEST(tela_lista, selecao_espelhada_nos_dois_sentidos_sem_sinais_na_outra_vista) {
  Bancada b;
  const QStringList c = linhas_na_lista(b, ambiente_teste::nova_pasta("lista_espelho"), 6);
  // The grid in another order than the list: the mirror goes by path, not by row.
  QStringList invertida = c;
  std::reverse(invertida.begin(), invertida.end());
  itens_na_grade(b, invertida);
  int sinais_grade = 0, sinais_lista = 0;
  // Counts what any other listener would hear. A mirrored selection that emitted signals could
  // bounce back to the view it came from.
  QObject::connect(b.miniaturas, &QListWidget::itemSelectionChanged, [&] { ++sinais_grade; });
  QObject::connect(b.lista, &QTreeWidget::itemSelectionChanged, [&] { ++sinais_lista; });

  b.lista->topLevelItem(1)->setSelected(true);
  b.lista->topLevelItem(2)->setSelected(true);
  b.lista->topLevelItem(4)->setSelected(true);
  // The list-to-grid mirror is applied in a later turn of the event loop, so several changes in a
  // row can be handled together.
  QCoreApplication::processEvents();
  EXPECT_EQ(sinais_grade, 0);
  // Grid order is the reverse of list order, so rows 1, 2 and 4 come back as 4, 2, 1.
  QStringList esperado{c[4], c[2], c[1]};
  EXPECT_EQ(selecionados_grade(b.miniaturas), esperado);
  EXPECT_TRUE(b.remover->isEnabled());
  EXPECT_FALSE(b.tela->_selecao_miniaturas_suja);

  // Every row selected: every thumbnail.
  b.lista->selectAll();
  QCoreApplication::processEvents();
  EXPECT_EQ(selecionados_grade(b.miniaturas).size(), 6);

  // Grid to list: exactly the rows of the selected thumbnails.
  const int antes = sinais_lista;
  b.miniaturas->clearSelection();
  b.miniaturas->item(0)->setSelected(true);  // c[5]
  EXPECT_EQ(sinais_lista, antes);
  // No event processing comes before this check: the grid-to-list direction takes effect at once.
  EXPECT_EQ(selecionados_lista(b.lista), QStringList{c[5]});
  EXPECT_TRUE(b.remover->isEnabled());
  b.miniaturas->clearSelection();
  EXPECT_TRUE(selecionados_lista(b.lista).isEmpty());
  EXPECT_FALSE(b.remover->isEnabled());

  // Another page current: the Desktop's own mirrors serve, the tab's wait.
  b.vista.pagina = false;
  b.lista->topLevelItem(0)->setSelected(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(selecionados_grade(b.miniaturas).isEmpty());
}

TEST(tela_lista, contadores_contam_arquivos_existentes_e_seguem_o_espaco) {
  Bancada b;
  const QStringList c = linhas_na_lista(b, ambiente_teste::nova_pasta("lista_contadores"), 4);
  // Builds the expected text from the same translation key as the label, so the test does not
  // depend on the language in use.
  const auto texto = [](const char* chave, int n) { return QString(t(chave).fmt({{"n", n}})); };
  b.lista->topLevelItem(0)->setSelected(true);
  b.lista->topLevelItem(3)->setSelected(true);
  b.tela->_atualizar_contador_arquivos();
  EXPECT_EQ(b.encontrados->text(), texto("rf.contador_encontrados", 4));
  EXPECT_EQ(b.total->text(), texto("rf.contador_selecionados", 2));

  // A file deleted on disk keeps its row but leaves both counts.
  ASSERT_TRUE(QFile::remove(c[3]));
  b.tela->_atualizar_contador_arquivos();
  EXPECT_EQ(b.encontrados->text(), texto("rf.contador_encontrados", 3));
  // Row 3 is still selected, but its file is gone, so only row 0 counts.
  EXPECT_EQ(b.total->text(), texto("rf.contador_selecionados", 1));

  // Space clears, then selects all; the counters follow one turn later.
  QTest::keyClick(b.lista, Qt::Key_Space);
  EXPECT_TRUE(selecionados_lista(b.lista).isEmpty());
  EXPECT_FALSE(b.remover->isEnabled());
  QCoreApplication::processEvents();
  EXPECT_EQ(b.total->text(), texto("rf.contador_selecionados", 0));
  QTest::keyClick(b.lista, Qt::Key_Space);
  QCoreApplication::processEvents();
  EXPECT_TRUE(b.remover->isEnabled());
  EXPECT_EQ(b.total->text(), texto("rf.contador_selecionados", 3));
}

TEST(tela_lista, clique_no_cabecalho_alterna_a_ordem) {
  Bancada b;
  for (const char* nome : {"b.jpg", "c.jpg", "a.jpg"}) {
    auto* linha = new QTreeWidgetItem({nome});
    linha->setData(0, Qt::UserRole, QString("/x/") + nome);
    b.lista->addTopLevelItem(linha);
  }
  const auto ordem = [&] {
    QStringList r;
    for (int i = 0; i < b.lista->topLevelItemCount(); ++i) r << b.lista->topLevelItem(i)->text(0);
    return r;
  };
  // Sets a known starting point, as each case in the table continues from the one before.
  b.tela->_aplicar_ordenacao_tv(0, Qt::AscendingOrder);
  EXPECT_EQ(ordem(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
  struct Caso {
    int coluna;
    int coluna_esperada;
    Qt::SortOrder esperada;
  };
  // The same column flips; another column starts ascending.
  for (const Caso& caso : {Caso{0, 0, Qt::DescendingOrder}, Caso{0, 0, Qt::AscendingOrder},
                           Caso{1, 1, Qt::AscendingOrder}, Caso{1, 1, Qt::DescendingOrder},
                           Caso{0, 0, Qt::AscendingOrder}}) {
    SCOPED_TRACE(caso.coluna);
    // Emits the header's signal directly, so no visible header or mouse position is needed.
    emit b.lista->header()->sectionClicked(caso.coluna);
    EXPECT_EQ(b.tela->_coluna_ordenacao_tv, caso.coluna_esperada);
    EXPECT_EQ(b.tela->_ordem_ordenacao_tv, caso.esperada);
  }
  // The table ends on column 0 ascending, so one more click turns it to descending and the rows
  // themselves must follow.
  emit b.lista->header()->sectionClicked(0);
  EXPECT_EQ(ordem(), (QStringList{"c.jpg", "b.jpg", "a.jpg"}));
}

TEST(tela_lista, duplo_clique_abre_um_visualizador_com_a_lista) {
  Bancada b;
  b.raiz.resize(600, 400);
  // Mouse events are aimed at real positions, so both views need a size and a visible parent.
  b.lista->setGeometry(0, 0, 600, 200);
  b.miniaturas->setGeometry(0, 200, 600, 200);
  b.raiz.show();
  const QStringList c = linhas_na_lista(b, ambiente_teste::nova_pasta("lista_visualizador"), 3);
  itens_na_grade(b, c);
  // The Desktop's own preview on the same signals must not open as well.
  int previa_desktop = 0;
  // These signals come from the views themselves. A count of zero means the tab took the double
  // click before the view could report it.
  QObject::connect(b.lista, &QTreeWidget::itemDoubleClicked, [&] { ++previa_desktop; });
  QObject::connect(b.miniaturas, &QListWidget::itemDoubleClicked, [&] { ++previa_desktop; });
  QStringList abertos;
  QStringList lista_recebida;
  std::function<bool(const QString&)> obter;
  std::function<void(const QString&, bool)> definir;
  // Replaces the viewer and keeps what it was given, so the test can call both functions later as
  // the viewer's check box would.
  b.tela->abrir_visualizador = [&](QWidget*, const QString& caminho, const QStringList& lista,
                                   std::function<bool(const QString&)> o, std::function<void(const QString&, bool)> d) {
    abertos << caminho;
    lista_recebida = lista;
    obter = o;
    definir = d;
  };
  const QRect linha = b.lista->visualItemRect(b.lista->topLevelItem(1));
  // Another page current: the Desktop's handler serves (and shows the counter above sees it).
  b.vista.pagina = false;
  // A Qt item view reports a double click only on the entry it last saw pressed, so a single click
  // goes first.
  QTest::mouseClick(b.lista->viewport(), Qt::LeftButton, {}, linha.center());
  QTest::mouseDClick(b.lista->viewport(), Qt::LeftButton, {}, linha.center());
  EXPECT_TRUE(abertos.isEmpty());
  EXPECT_EQ(previa_desktop, 1);
  b.vista.pagina = true;
  previa_desktop = 0;

  QTest::mouseDClick(b.lista->viewport(), Qt::LeftButton, {}, linha.center());
  EXPECT_EQ(abertos, QStringList{c[1]});
  EXPECT_EQ(lista_recebida, c);
  EXPECT_EQ(previa_desktop, 0);
  // The viewer's check box drives the row's selection.
  ASSERT_TRUE(obter && definir);
  definir(c[2], true);
  EXPECT_TRUE(b.lista->topLevelItem(2)->isSelected());
  EXPECT_TRUE(obter(c[2]));
  // A path that is not in the list reads as not selected.
  EXPECT_FALSE(obter("/nao/listado.jpg"));

  const QRect miniatura = b.miniaturas->visualItemRect(b.miniaturas->item(0));
  QTest::mouseDClick(b.miniaturas->viewport(), Qt::LeftButton, {}, miniatura.center());
  EXPECT_EQ(abertos, (QStringList{c[1], c[0]}));
  EXPECT_EQ(previa_desktop, 0);
}

TEST(tela_lista, segunda_carga_de_miniaturas_vem_do_cache_em_disco) {
  Bancada b;
  const QStringList c = linhas_na_lista(b, ambiente_teste::nova_pasta("lista_cache_fotos"), 3);
  auto cache = std::make_shared<cache_miniaturas::CacheMiniaturas>(ambiente_teste::nova_pasta("lista_cache"));
  // Atomic because the decoder may be called from a worker thread while the test thread reads the
  // count.
  std::atomic<int> decodificados{0};
  // Wraps the normal decoder, so real thumbnails are made and each decode is counted.
  b.tela->_usar_cache_miniaturas(cache, [&](const QString& caminho, int lado) {
    ++decodificados;
    return trabalhadores_facial::decodificar_miniatura_rf(caminho, lado);
  });
  // Marks the grid as out of date, or the rebuild could keep what is there, then waits until the
  // thumbnail queue is gone. The icon check makes sure that a low decode count does not come from
  // missing thumbnails.
  const auto carregar = [&] {
    b.tela->_marcar_miniaturas_rf_desatualizadas();
    b.tela->_reconstruir_miniaturas_rf();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.tela->_thumb_rf_fila; }, 20000));
    for (int i = 0; i < b.miniaturas->count(); ++i) EXPECT_FALSE(b.miniaturas->item(i)->icon().isNull()) << i;
  };
  carregar();
  EXPECT_EQ(decodificados.load(), 3);
  carregar();
  // Still three: the second load made all its icons without one more decode.
  EXPECT_EQ(decodificados.load(), 3);
  EXPECT_GT(cache->bytes_em_uso(), 0);
}

TEST(tela_lista, larguras_das_colunas) {
  struct Caso {
    int total;
    std::vector<double> partes;
    std::vector<int> minimos;
    std::vector<int> esperado;
  };
  const std::vector<double> lista{0.5, 0.25, 0.15, 0.1};
  const std::vector<int> min_lista{200, 120, 80, 60};
  // At 600 the shares 300, 150, 90 and 60 all reach their minimum. At 400 the minimums add up to
  // 460, so they are scaled by 400/460 and cut to whole pixels: 173, 104, 69 and 52, two pixels
  // short of the total. At 100 the minimums 80 and 40 become 66 and 33 in the same way. A total of
  // 0 gives no widths at all.
  for (const Caso& caso : {Caso{600, lista, min_lista, {300, 150, 90, 60}},
                           Caso{400, lista, min_lista, {173, 104, 69, 52}},
                           Caso{1000, lista, min_lista, {500, 250, 150, 100}},
                           Caso{0, lista, min_lista, {}},
                           Caso{500, {0.78, 0.22}, {80, 40}, {390, 110}},
                           Caso{100, {0.78, 0.22}, {80, 40}, {66, 33}}}) {
    SCOPED_TRACE(caso.total);
    EXPECT_EQ(TelaFacialGrupos::larguras_colunas(caso.total, caso.partes, caso.minimos), caso.esperado);
  }
}

// The screen hands the tab the grid's context menu (on every page) and hover (on the face page),
// by the entry under the pointer; off every entry there is no menu.
TEST(tela_lista, menu_e_dica_da_grade_chegam_pela_tela) {
  Bancada b;
  b.raiz.resize(600, 400);
  b.miniaturas->setGeometry(0, 0, 600, 400);
  b.raiz.show();
  linhas_na_lista(b, ambiente_teste::nova_pasta("lista_menu_grade"), 2);
  b.tela->_marcar_miniaturas_rf_desatualizadas();
  b.tela->_reconstruir_miniaturas_rf();
  ASSERT_EQ(b.miniaturas->count(), 2);
  QStringList menus;
  // Receives the finished menu and keeps its entries as one joined line per menu.
  b.tela->menu_miniaturas_aberto = [&](QMenu* menu) {
    QStringList textos;
    for (const QAction* a : menu->actions()) textos << a->text();
    menus << textos.join("|");
  };
  const auto menu_em = [&](const QPoint& ponto) {
    // Sent to the viewport, where a real right click on a grid entry arrives, with the global
    // position worked out from the same point.
    QContextMenuEvent ev(QContextMenuEvent::Mouse, ponto, b.miniaturas->viewport()->mapToGlobal(ponto));
    return QApplication::sendEvent(b.miniaturas->viewport(), &ev) && ev.isAccepted();
  };
  const QPoint centro = b.miniaturas->visualItemRect(b.miniaturas->item(1)).center();
  struct Caso {
    const char* nome;
    bool pagina;
    QPoint ponto;
    int menus;
  };
  // The counts are running totals, so the order of the cases matters: one menu, still one off the
  // entries, then a second one on another page.
  for (const Caso& caso : {Caso{"on an entry", true, centro, 1}, Caso{"off every entry", true, QPoint(590, 390), 1},
                           Caso{"another page", false, centro, 2}}) {
    SCOPED_TRACE(caso.nome);
    b.vista.pagina = caso.pagina;
    menu_em(caso.ponto);
    EXPECT_EQ(menus.size(), caso.menus);
  }
  ASSERT_EQ(menus.size(), 2);
  // Equality with the whole joined line also shows that the menu had this one entry and no other.
  EXPECT_EQ(menus.first(), QString(t("rf.menu_contexto.sem_tags_pessoa")));

  // The first hover on an entry builds its tooltip once; another page leaves it.
  b.vista.pagina = false;
  // Emits the hover signal directly. UserRole + 1 is the mark that the entry's tooltip has been
  // built.
  emit b.miniaturas->entered(b.miniaturas->model()->index(0, 0));
  EXPECT_FALSE(b.miniaturas->item(0)->data(Qt::UserRole + 1).toBool());
  b.vista.pagina = true;
  emit b.miniaturas->entered(b.miniaturas->model()->index(0, 0));
  EXPECT_TRUE(b.miniaturas->item(0)->data(Qt::UserRole + 1).toBool());
  EXPECT_TRUE(b.miniaturas->item(0)->toolTip().startsWith(QString(t("rf.tooltip_miniatura.sem_tags"))));
  // Hovering one entry must not build the tooltips of the others.
  EXPECT_FALSE(b.miniaturas->item(1)->data(Qt::UserRole + 1).toBool());
}
