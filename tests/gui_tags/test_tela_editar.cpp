// The tag-editing tab: the flow layout, common and partial values, edits written into every shown
// file (read back through the EXIF reader), stale reads dropped, write failures told.
#include "apoio_gui_tags.h"

#include "core/imagem/exif_local.h"
#include "gui/desktop/flow_layout.h"
#include "gui/desktop/tela_editar.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "support/apoio_midia.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace apoio_gui_tags;
using namespace tela_editar;

namespace {

// Null if the workspace holds another kind of widget there.
TelaEditar* tela_de(Mesa& m) { return qobject_cast<TelaEditar*>(m.desktop._tela_editar); }

// Asks for the refresh itself instead of relying on the selection signal, then waits for the read.
// The ASSERT leaves only this helper, not the test that called it, which goes on after a timeout.
void mostrar(Mesa& m, const QStringList& caminhos) {
  TelaEditar* tela = tela_de(m);
  m.selecionar(caminhos);
  tela->_atualizar();
  ASSERT_TRUE(esperar([&] { return !tela->ocupada(); }));
}

// ocupada() covers queued writes as well as reads, so once it is false the files can be read back
// from disk.
bool esperar_gravacoes(TelaEditar* tela) {
  return esperar([&] { return !tela->ocupada(); });
}

// The chips now shown in a container: value -> partial.
std::map<QString, bool> chips(QWidget* container) {
  // Hidden buttons don't count as shown, and buttons without the valor_chip property are not
  // chips. A missing container gives an empty map.
  std::map<QString, bool> r;
  if (!container) return r;
  for (QPushButton* b : container->findChildren<QPushButton*>())
    if (!b->isHidden() && b->property("valor_chip").isValid())
      r[b->property("valor_chip").toString()] = b->property("chip_parcial").toBool();
  return r;
}

// Null when no visible chip has this value, so a caller has to check before clicking.
QPushButton* chip(QWidget* container, const QString& valor) {
  for (QPushButton* b : container->findChildren<QPushButton*>())
    if (!b->isHidden() && b->property("valor_chip").toString() == valor) return b;
  return nullptr;
}

// The whole text must match, and hidden labels are passed over: a notice that exists but isn't
// shown doesn't count.
bool tem_texto(QWidget* w, const QString& texto) {
  for (QLabel* l : w->findChildren<QLabel*>())
    if (!l->isHidden() && l->text() == texto) return true;
  return false;
}

QString com_marcas(const QString& pasta, const QString& nome, const QStringList& marcas) {
  const QString c = jpeg(pasta, nome);
  EXPECT_TRUE(_salvar_keywords(c, marcas));
  return c;
}

}  // namespace

// Three fixed items, 40 wide and 10, 20 and 10 high, with a spacing of 5 and margins of 2 left, 3
// top, 4 right and 5 bottom. The numbers below all follow from these.
TEST(flow_layout, quebra_linhas_e_mede_a_altura) {
  QWidget pai;
  auto* fluxo = new FlowLayout(&pai, 5);
  fluxo->setContentsMargins(2, 3, 4, 5);
  for (const QSize s : {QSize(40, 10), QSize(40, 20), QSize(40, 10)})
    fluxo->addItem(new QSpacerItem(s.width(), s.height(), QSizePolicy::Fixed, QSizePolicy::Fixed));
  EXPECT_EQ(fluxo->count(), 3);
  // An index outside the list gives null and doesn't fail, as Qt expects from a layout: it walks
  // the items until it gets a null.
  EXPECT_EQ(fluxo->itemAt(3), nullptr);
  EXPECT_EQ(fluxo->itemAt(-1), nullptr);
  EXPECT_EQ(fluxo->takeAt(7), nullptr);
  EXPECT_TRUE(fluxo->hasHeightForWidth());
  EXPECT_EQ(fluxo->expandingDirections(), Qt::Orientations{});
  // At width 100 the last usable column is 99 - 4 = 95. The first item starts at 2, the second at
  // 2 + 40 + 5 = 47. The third would start at 92 and end at 131, so it wraps to y = 3 + 20 + 5 =
  // 28, below the tallest item of the line. The height is then 28 + 10 + 5 = 43.
  fluxo->setGeometry(QRect(0, 0, 100, 200));
  EXPECT_EQ(fluxo->itemAt(0)->geometry(), QRect(2, 3, 40, 10));
  EXPECT_EQ(fluxo->itemAt(1)->geometry(), QRect(47, 3, 40, 20));
  EXPECT_EQ(fluxo->itemAt(2)->geometry(), QRect(2, 28, 40, 10));
  EXPECT_EQ(fluxo->heightForWidth(100), 43);
  // All three on one line once the third ends on the last column allowed (2 + 130 = 137 - 1 - 4).
  EXPECT_EQ(fluxo->heightForWidth(137), 3 + 20 + 5);
  EXPECT_EQ(fluxo->heightForWidth(136), 43);
  // The widest item plus the side margins, and the tallest plus those above and below: enough for
  // any single item, not for all three in a row.
  EXPECT_EQ(fluxo->minimumSize(), QSize(40 + 6, 20 + 8));
  EXPECT_EQ(fluxo->sizeHint(), fluxo->minimumSize());
  // An item wider than the line still goes on the first line.
  FlowLayout estreito(nullptr, 5);
  estreito.addItem(new QSpacerItem(300, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
  estreito.setGeometry(QRect(0, 0, 100, 50));
  EXPECT_EQ(estreito.itemAt(0)->geometry().topLeft(), QPoint(0, 0));
  // takeAt hands the item over to the caller, who has to delete it.
  delete fluxo->takeAt(0);
  EXPECT_EQ(fluxo->count(), 2);
}

TEST(tela_editar_regras, comuns_parciais_ordem_e_tamanho) {
  // A value is common only if every file has it, as "a" here; one that is missing from any file is
  // partial.
  const auto cp = comuns_e_parciais({{"a", "b"}, {"a"}, {"a", "c"}});
  EXPECT_EQ(cp.comuns, QStringList{"a"});
  EXPECT_EQ(cp.parciais, QStringList({"b", "c"}));
  // Case matters: "Ana" is in both files, while "ana" is in one and stays a separate, partial
  // value.
  const auto caixa = comuns_e_parciais({{"Ana"}, {"ana", "Ana"}});
  EXPECT_EQ(caixa.comuns, QStringList{"Ana"});
  EXPECT_EQ(caixa.parciais, QStringList{"ana"});
  EXPECT_EQ(comuns_e_parciais({{"x", "y"}}).comuns, QStringList({"x", "y"}));
  // The order goes by code point, not by UTF-16 unit. The emoji is U+1F600 but starts with the
  // unit D83D, so a plain QString comparison would put it before U+FFFD. Capital B (0x42) comes
  // before b (0x62).
  QStringList v{QString::fromUtf8("😀"), QString::fromUtf8("\uFFFD"), "b", "B"};
  ordenar_por_codigo(v);
  EXPECT_EQ(v, QStringList({"B", "b", QString::fromUtf8("\uFFFD"), QString::fromUtf8("😀")}));
  // Kilobytes are cut, not rounded: 500 bytes give 0, and 1048575, one byte short of a megabyte,
  // still gives 1023 KB.
  EXPECT_EQ(texto_tamanho(500), "0 KB");
  EXPECT_EQ(texto_tamanho(1048575), "1023 KB");
  EXPECT_EQ(texto_tamanho(1048576), "1.0 MB");
}

// An edit of a list replaces the whole list in every shown file. The common values and the edit
// are written, so any value that only some files had is lost from them, as the notice about
// partial tags warns.
TEST(tela_editar, parciais_e_edicoes_de_lista_em_tres_arquivos) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  ASSERT_NE(tela, nullptr);
  const QString pasta = ambiente_teste::nova_pasta("tela_listas");
  const QStringList fotos{com_marcas(pasta, "a.jpg", {"a", "b"}), com_marcas(pasta, "b.jpg", {"a"}),
                          com_marcas(pasta, "c.jpg", {"a", "c"})};
  // "Ana" is in all three files and "ana" only in the second, so the names show one common and one
  // partial chip.
  ASSERT_TRUE(_salvar_comentarios(fotos[0], {"Ana"}));
  ASSERT_TRUE(_salvar_comentarios(fotos[1], {"ana", "Ana"}));
  ASSERT_TRUE(_salvar_comentarios(fotos[2], {"Ana"}));
  m.listar(fotos);
  mostrar(m, fotos);
  EXPECT_EQ(tela->_arquivos, fotos);
  EXPECT_EQ(chips(tela->_kw_layout), (std::map<QString, bool>{{"a", false}, {"b", true}, {"c", true}}));
  EXPECT_EQ(chips(tela->_chips_layout), (std::map<QString, bool>{{"Ana", false}, {"ana", true}}));
  EXPECT_TRUE(tem_texto(tela, i18n::t("et.aviso_tags_parciais")));
  EXPECT_TRUE(tem_texto(tela, i18n::t("et.banner_multi").fmt({{"n", 3}})));

  // Typing d and Enter: every file gets exactly [a, d].
  tela->_input_nova_kw->setText(" d ");
  QTest::keyClick(tela->_input_nova_kw, Qt::Key_Return);
  // The chips change at once, before the write is done. The partial b and c are already gone, and
  // the spaces typed around d were trimmed.
  EXPECT_EQ(chips(tela->_kw_layout), (std::map<QString, bool>{{"a", false}, {"d", false}}));
  ASSERT_TRUE(esperar_gravacoes(tela));
  for (const QString& f : fotos) EXPECT_EQ(_ler_tags_exif(f).keywords, QStringList({"a", "d"})) << f.toStdString();
  // A known value does nothing.
  tela->_input_nova_kw->setText("a");
  QTest::keyClick(tela->_input_nova_kw, Qt::Key_Return);
  EXPECT_FALSE(tela->ocupada());

  // The partial chip "b" of a fresh read: clicking it writes [a] into all three.
  ASSERT_TRUE(_salvar_keywords(fotos[0], {"a", "b"}));
  ASSERT_TRUE(_salvar_keywords(fotos[2], {"a", "c"}));
  tela->reler();
  ASSERT_TRUE(esperar([&] { return !tela->ocupada(); }));
  QPushButton* b = chip(tela->_kw_layout, "b");
  ASSERT_NE(b, nullptr);
  // Clicking a partial chip removes its value, and the common list alone is written: c and d
  // disappear together with b.
  b->click();
  ASSERT_TRUE(esperar_gravacoes(tela));
  for (const QString& f : fotos) EXPECT_EQ(_ler_tags_exif(f).keywords, QStringList{"a"}) << f.toStdString();
  // The clear button of the names removes them everywhere.
  tela->_limpar_campo(TelaEditar::Campo::comentarios);
  ASSERT_TRUE(esperar_gravacoes(tela));
  for (const QString& f : fotos) EXPECT_TRUE(_ler_tags_exif(f).comentarios.isEmpty());
  // The tab's writes withdraw the row's read mark, so the list will read the tags again and not
  // show old ones.
  EXPECT_FALSE(m.linha_de(fotos[0]).data(papeis_lista::TAGS_LIDAS).toBool());
  EXPECT_TRUE(m.resultados.isEmpty());
}

// Different titles leave the field empty with a hint, and that empty field is still a value to
// apply. Apply all writes what the field holds, so here it erases the three titles.
TEST(tela_editar, titulo_misto_e_aplicar_tudo) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_titulo");
  QStringList fotos;
  for (const char* titulo : {"Mar", "Mar", "Serra"}) {
    fotos << jpeg(pasta, QString("f%1.jpg").arg(fotos.size()));
    ASSERT_TRUE(_salvar_xp(fotos.last(), TAG_XP_TITLE, titulo));
  }
  m.listar(fotos);
  mostrar(m, fotos);
  EXPECT_TRUE(tela->_input_titulo->text().isEmpty());
  EXPECT_EQ(tela->_input_titulo->placeholderText(), QString(i18n::t("et.multiplos_valores")));
  EXPECT_TRUE(tem_texto(tela, i18n::t("et.aviso_valores_diferentes")));
  EXPECT_EQ(tela->_btn_aplicar_tudo->text(), i18n::t("et.aplicar_tudo_contador").fmt({{"n", 3}}));

  tela->_btn_aplicar_tudo->click();
  ASSERT_TRUE(esperar_gravacoes(tela));
  for (const QString& f : fotos) EXPECT_TRUE(_ler_tags_exif(f).titulo.isEmpty()) << f.toStdString();
  // The request goes out in the background, so it is waited for. It reports one edit with the
  // number of files, 3, not one request for each file.
  ASSERT_TRUE(m.servidor.aguardar_requisicoes(1, 5000, "/api/estatisticas.php"));
  const auto req = m.servidor.requisicoes("/api/estatisticas.php");
  const auto corpo = ordered_json::parse(req.last().corpo.toStdString(), nullptr, false);
  EXPECT_EQ(corpo.value("tipo", ""), "tags_editadas");
  EXPECT_EQ(corpo.value("quantidade", -1), 3);

  // All without a title: not mixed.
  tela->reler();
  ASSERT_TRUE(esperar([&] { return !tela->ocupada(); }));
  EXPECT_EQ(tela->_input_titulo->placeholderText(), QString(i18n::t("et.titulo_placeholder")));
  tela->_input_titulo->setText("Praia");
  QTest::keyClick(tela->_input_titulo, Qt::Key_Return);
  ASSERT_TRUE(esperar_gravacoes(tela));
  for (const QString& f : fotos) EXPECT_EQ(_ler_tags_exif(f).titulo, "Praia");
}

// The read of the first file is overtaken by a new selection. Its result must be dropped when it
// arrives, or the tab would show A's title and the next edit would go into the wrong file.
TEST(tela_editar, troca_de_selecao_durante_leitura_lenta_descarta_a_antiga) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_lenta");
  const QString a = jpeg(pasta, "a.jpg"), b = jpeg(pasta, "b.jpg");
  m.listar({a, b});
  const QString resposta = QDir(pasta).filePath("resposta.json");
  // The reply holds both files, so it serves either read; a result mixed up between the two would
  // show as title "A".
  fixturas::gravar(resposta, "[{\"SourceFile\": \"" + a.toUtf8() + "\", \"XPTitle\": \"A\"}, {\"SourceFile\": \"" +
                                 b.toUtf8() + "\", \"XPTitle\": \"B\"}]");
  const QString falso = ambiente_teste::nova_pasta("exiftool_lento");
  apoio_midia::criar_exiftool_falso(falso, "/bin/sleep 1; /bin/cat '" + resposta + "'");
  apoio_midia::PathTemporario path(falso);
  int mostradas = 0;
  QObject::connect(tela, &TelaEditar::edicao_mostrada, [&] { ++mostradas; });

  m.selecionar({a});
  tela->_atualizar();
  EXPECT_TRUE(tela->ocupada());
  // The same selection again while it is read: no second read.
  tela->_atualizar();
  m.selecionar({b});
  tela->_atualizar();
  ASSERT_TRUE(esperar([&] { return !tela->ocupada(); }));
  // Another 50 ms of events after the tab is idle, so a late second display would still be
  // counted.
  QTest::qWait(50);
  EXPECT_EQ(mostradas, 1);
  EXPECT_EQ(tela->_arquivos, QStringList{b});
  EXPECT_EQ(tela->_input_titulo->text(), "B");
}

// Two things are open when the tab goes. The queued edit must still reach the file, while the
// running read is of no use and its result must not touch a tab that no longer exists.
TEST(tela_editar, destruida_durante_leitura_e_com_gravacao_na_fila) {
  Mesa m;
  const QString pasta = ambiente_teste::nova_pasta("tela_destruida");
  const QString a = jpeg(pasta, "a.jpg");
  m.listar({a});
  m.selecionar({a});
  {
    // On the stack inside a block, so the destructor runs at a known point. A child that is
    // destroyed first leaves its parent's list, so the workspace doesn't delete it again.
    TelaEditar tela(&m.desktop);
    tela._atualizar();
    ASSERT_TRUE(esperar([&] { return !tela.ocupada(); }));
    tela._input_nova_kw->setText("fica");
    tela._adicionar_e_gravar(TelaEditar::Campo::keywords, false);
    const QString falso = ambiente_teste::nova_pasta("exiftool_lento2");
    // exec turns the shell into the sleep, so there is one process, and ending it leaves no sleep
    // running behind.
    apoio_midia::criar_exiftool_falso(falso, "exec /bin/sleep 30");
    apoio_midia::PathTemporario path(falso);
    tela.reler();  // a read that will still be running when the tab goes
    EXPECT_TRUE(tela.ocupada());
  }
  QTest::qWait(20);  // results for the gone tab are dropped
  EXPECT_EQ(_ler_tags_exif(a).keywords, QStringList{"fica"});
}

// Clear all is a task of the workspace, not a write of the tab, so the tab has to read the file
// again afterwards. The question is answered with yes by the Mesa.
TEST(tela_editar, le_de_novo_depois_de_limpar_tudo) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_limpar");
  const QString a = jpeg(pasta, "a.jpg");
  ASSERT_TRUE(_salvar_comentarios(a, {"Ana", "Bob"}));
  m.listar({a});
  mostrar(m, {a});
  EXPECT_EQ(tela->_comentarios, QStringList({"Ana", "Bob"}));
  tela->_btn_limpar_tudo->click();
  // Both have to be idle: first the task of the workspace ends, then the read that it causes in
  // the tab.
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado && !tela->ocupada(); }));
  EXPECT_TRUE(tela->_comentarios.isEmpty());
  EXPECT_TRUE(chips(tela->_chips_layout).empty());
  EXPECT_TRUE(tem_texto(tela, i18n::t("et.nenhum_comentario")));
}

// One edit for two files, where only one can be written. The PNG is named in a notice, and the
// JPEG still gets its keyword and isn't mentioned.
TEST(tela_editar, falha_de_gravacao_num_png_e_avisada) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_png");
  const QString png = png_com_nomes(pasta, "a.png", "Ana");
  const QString jpg = jpeg(pasta, "b.jpg");
  m.listar({png, jpg});
  mostrar(m, {png, jpg});
  EXPECT_EQ(chips(tela->_chips_layout), (std::map<QString, bool>{{"Ana", true}}));
  tela->_input_nova_kw->setText("k");
  tela->_adicionar_e_gravar(TelaEditar::Campo::keywords, true);
  // Being idle isn't enough here, because the notice itself is what the next lines read.
  ASSERT_TRUE(esperar([&] { return !tela->ocupada() && !m.resultados.isEmpty(); }));
  EXPECT_EQ(m.resultados, QStringList{QString(i18n::t("et.falha_gravacao.titulo")) + "|aviso"});
  EXPECT_TRUE(m.ultima_mensagem.contains(i18n::t("et.falha_gravacao.formato").fmt({{"nome", "a.png"}})));
  EXPECT_FALSE(m.ultima_mensagem.contains("b.jpg"));
  EXPECT_EQ(_ler_tags_exif(jpg).keywords, QStringList{"k"});
  // Read again after the notice: the PNG has no keywords, so "k" is partial now.
  ASSERT_TRUE(esperar([&] { return !tela->ocupada() && chips(tela->_kw_layout).count("k"); }));
  EXPECT_EQ(chips(tela->_kw_layout), (std::map<QString, bool>{{"k", true}}));
}

// The tab follows the selection whatever changed it (Select all, Clear selection, Ctrl+A), not
// only the current row: its next edit goes into the files it shows.
TEST(tela_editar, segue_a_selecao_qualquer_que_seja_a_origem) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_segue_selecao");
  const QStringList todos = {jpeg(pasta, "a.jpg"), jpeg(pasta, "b.jpg"), jpeg(pasta, "c.jpg")};
  m.listar(todos);
  m.desktop.card1_stack->setCurrentIndex(2);
  m.desktop.lista_arquivos->setCurrentIndex(m.linha_de(todos[0]));
  ASSERT_TRUE(esperar([&] { return !tela->ocupada() && tela->_arquivos == QStringList{todos[0]}; }, 5000));
  // Only waits and doesn't ask the tab to refresh, because following the selection by itself is
  // what is tested. The paths are sorted in a copy, so the order in which rows were selected
  // doesn't matter.
  auto mostra = [&](const QStringList& esperados) {
    return esperar(
        [&] {
          QStringList a = tela->_arquivos;
          a.sort();
          return !tela->ocupada() && a == esperados;
        },
        5000);
  };
  const struct {
    const char* nome;
    std::function<void()> acao;
    QStringList esperados;
  } passos[] = {
      {"selecionar_todas", [&] { m.desktop.btn_marcar_todas->click(); }, todos},
      {"limpar_selecao", [&] { m.desktop.btn_desmarcar_todas->click(); }, {todos[0]}},
      {"ctrl_a", [&] { m.desktop._ctrl_a_tv(); }, todos},
      {"limpar_de_novo", [&] { m.desktop._desmarcar_todas(); }, {todos[0]}},
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(p.nome);
    p.acao();
    EXPECT_TRUE(mostra(p.esperados)) << tela->_arquivos.join(", ").toStdString();
  }
}

TEST(tela_editar, estado_vazio_e_um_arquivo_pela_linha_atual) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  EXPECT_TRUE(tem_texto(tela, i18n::t("et.preview_vazio")));
  EXPECT_FALSE(tela->_input_titulo->isEnabled());
  EXPECT_FALSE(tela->_btn_aplicar_tudo->isEnabled());
  const QString pasta = ambiente_teste::nova_pasta("tela_atual");
  const QString a = jpeg(pasta, "a.jpg");
  m.listar({a});
  m.desktop.lista_arquivos->setCurrentIndex(m.linha_de(a));
  // clearSelection keeps the current index, so a row that is current but not selected is still the
  // file being edited.
  m.desktop.lista_arquivos->clearSelection();
  tela->_atualizar();
  ASSERT_TRUE(esperar([&] { return !tela->ocupada(); }));
  EXPECT_EQ(tela->_arquivos, QStringList{a});
  EXPECT_TRUE(tela->_input_titulo->isEnabled());
  // For a single file the button has no counter; the number appears only when the edit would reach
  // several files.
  EXPECT_EQ(tela->_btn_aplicar_tudo->text(), QString(i18n::t("et.aplicar_tudo_botao")));
  EXPECT_EQ(tela->_label_nome_preview->text(), "a.jpg");
}

TEST(tela_editar, fechar_espera_as_gravacoes_na_fila) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_fechar");
  const QStringList fotos{jpeg(pasta, "a.jpg"), jpeg(pasta, "b.jpg")};
  m.listar(fotos);
  mostrar(m, fotos);
  // Each round adds one keyword and queues a write of the whole list so far. The writes must run
  // in order: if [k0, k1] landed after the full list, the later keywords would be lost.
  for (int i = 0; i < 5; ++i) {
    tela->_input_nova_kw->setText(QString("k%1").arg(i));
    tela->_adicionar_e_gravar(TelaEditar::Campo::keywords, false);
  }
  // The close step, without a turn of the event loop: the last edit is in every file.
  m.desktop.parar_workers();
  for (const QString& f : fotos) EXPECT_EQ(_ler_tags_exif(f).keywords, QStringList({"k0", "k1", "k2", "k3", "k4"}));
}

// While a task of the workspace runs (the conversion's window is not modal), place tags and clear
// all can't start: instead of a press that does nothing, they are disabled and say why, also after
// the selection changes.
TEST(tela_editar, tarefa_em_curso_desativa_local_e_limpar_tudo_dizendo_por_que) {
  Mesa m;
  TelaEditar* tela = tela_de(m);
  const QString pasta = ambiente_teste::nova_pasta("tela_ocupada");
  const QString a = jpeg(pasta, "a.jpg");
  const QString b = jpeg(pasta, "b.jpg");
  m.listar({a, b});
  mostrar(m, {a});
  const QString por_que = i18n::t("et.tarefa_em_curso_tooltip");
  // The buttons are fetched anew each time, because the tab builds new ones for another selection
  // and pointers kept from before could be stale.
  auto botoes = [&] { return std::vector<QPushButton*>{tela->_btn_gps, tela->_btn_limpar_tudo}; };
  for (QPushButton* botao : botoes()) EXPECT_TRUE(botao->isEnabled());

  m.desktop._definir_ocupado(true);  // what the start of a task does
  for (QPushButton* botao : botoes()) {
    EXPECT_FALSE(botao->isEnabled()) << botao->text().toStdString();
    EXPECT_EQ(botao->toolTip(), por_que);
  }
  // A new button doesn't inherit the disabled state, so the tab has to apply the running task
  // again while it rebuilds.
  mostrar(m, {a, b});  // rebuilt for another selection while the task runs
  for (QPushButton* botao : botoes()) {
    EXPECT_FALSE(botao->isEnabled()) << botao->text().toStdString();
    EXPECT_EQ(botao->toolTip(), por_que);
  }
  EXPECT_TRUE(tela->_btn_aplicar_tudo->isEnabled());  // the tab's own writes wait in its queue

  // The end of the task brings back both the buttons and their own tooltips; the explanation must
  // not stay on a button that works.
  m.desktop._definir_ocupado(false);
  EXPECT_TRUE(tela->_btn_gps->isEnabled());
  EXPECT_TRUE(tela->_btn_limpar_tudo->isEnabled());
  EXPECT_EQ(tela->_btn_gps->toolTip(), QString(i18n::t("et.gps_tooltip")));
  EXPECT_EQ(tela->_btn_limpar_tudo->toolTip(), QString(i18n::t("et.limpar_tudo_tooltip")));
}
