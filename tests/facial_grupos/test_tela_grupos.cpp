// The editor's slots, undo and leave confirmation on an offscreen face tab bound to a list of its own.
#include "gui/facial/tela_facial_grupos.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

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
  lista_regras::CarrinhoItens carrinho;
  lista_regras::IndicePresenca presenca;
  std::unique_ptr<TelaFacialGrupos> tela;
  int dialogos_saida = 0;

  Bancada() {
    lista->setColumnCount(4);
    tamanho->addItem("80", 80);
    LigacaoDesktopRF l;
    l.lista_arquivos = lista;
    l.lista_miniaturas = miniaturas;
    l.abas_visualizacao_tv = abas;
    l.label_encontrados_tv = encontrados;
    l.label_total_arquivos = total;
    l.btn_remover = remover;
    l.btn_adicionar = adicionar;
    l.combo_thumb_size = tamanho;
    l.carrinho_itens = &carrinho;
    l.caminhos_na_lista = &presenca;
    tela = std::make_unique<TelaFacialGrupos>(nullptr, l);
    tela->dialogos.informar = [](QWidget*, const QString&, const QString&) {};
  }

  void grupos(ListaGrupos g) {
    tela->_grupos_ui = std::move(g);
    tela->_reconstruir_tree_grupos();
  }
  QStringList rotulos() const {
    QStringList r;
    for (int i = 0; i < tela->tree_grupos->topLevelItemCount(); ++i)
      r << tela->tree_grupos->topLevelItem(i)->text(0) + "|" + tela->tree_grupos->topLevelItem(i)->text(1);
    return r;
  }
  void selecionar(int posicao) {
    tela->tree_grupos->clearSelection();
    tela->tree_grupos->topLevelItem(posicao)->setSelected(true);
    tela->tree_grupos->setCurrentItem(tela->tree_grupos->topLevelItem(posicao));
  }
};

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
  EXPECT_NE(b.rotulos(), antes);
  EXPECT_TRUE(b.tela->btn_desfazer_remocao->isEnabled());
  for (int i = 0; i < 3; ++i) b.tela->_desfazer();
  EXPECT_EQ(b.rotulos(), antes);
  EXPECT_EQ(b.tela->_grupos_ui.size(), 3);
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
  b.tela->dialogos.confirmar_saida = [](QWidget*) { return 2; };
  EXPECT_TRUE(b.tela->_confirmar_saida());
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
  QTimer::singleShot(0, [] {
    if (QWidget* w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_FALSE(b.tela->_confirmar_saida());
}

TEST(tela_grupos, fechar_durante_a_espera_do_aplicar_e_recusado) {
  const QString pasta = ambiente_teste::nova_pasta("tela_saida");
  const QString arq = pasta + "/a.jpg";
  ASSERT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
  Bancada b;
  b.grupos({grupo({arq})});
  b.selecionar(0);
  b.tela->input_nome->setText("ana");
  b.tela->_aplicar_nome_grupo();
  ASSERT_TRUE(b.tela->_alteracoes_nao_salvas);
  std::optional<bool> segunda;
  b.tela->dialogos.confirmar_saida = [&](QWidget*) {
    QTimer::singleShot(0, [&] { segunda = b.tela->_confirmar_saida(); });
    return 2;
  };
  EXPECT_TRUE(b.tela->_confirmar_saida());
  EXPECT_EQ(segunda, false);
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);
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
  b.tela->dialogos.informar = [&](QWidget*, const QString&, const QString& texto) { caixas << texto; };
  b.grupos({grupo(arqs)});
  b.selecionar(0);
  b.tela->input_nome->setText("ana");
  b.tela->_aplicar_nome_grupo();
  b.tela->_aplicar_tags_fisicas();
  // Renamed while the first writing runs: the second apply is queued behind it.
  b.tela->dialogos.editar_nome = [](QWidget*, const QString&) { return QString("bia"); };
  b.tela->_abrir_dialogo_editar_nome(0, "Ana");
  b.tela->_aplicar_tags_fisicas();
  ASSERT_TRUE(QTest::qWaitFor([&] { return caixas.size() == 2 && !b.tela->_worker_salvar_tags; }));
  for (const QString& a : arqs) EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList({"Bia"}));
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);
  // Applying again: nothing to write, the box comes at once and no writer starts.
  b.tela->_aplicar_tags_fisicas();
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
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/c.jpg"), QStringList());
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/fora.jpg"), std::nullopt);
  b.selecionar(0);
  b.tela->_atualizar_preview_grupo();
  ASSERT_EQ(b.tela->lista_preview->count(), 2);
  EXPECT_EQ(b.tela->lista_preview->item(1)->text(), QString::fromUtf8("2 • b.jpg"));
  for (int k = 0; k < 2; ++k) b.tela->lista_preview->item(k)->setData(Qt::UserRole + 1, true);
  EXPECT_TRUE(b.tela->_tooltip_miniatura("/x/b.jpg").startsWith("Ana\n"));

  b.tela->dialogos.editar_nome = [](QWidget*, const QString&) { return QString("bia"); };
  b.tela->_abrir_dialogo_editar_nome(0, "Ana");
  EXPECT_EQ(b.tela->_nomes_grupo_em_memoria("/x/a.jpg"), QStringList({"Bia", "ana"}));
  EXPECT_TRUE(b.tela->_tooltip_miniatura("/x/b.jpg").startsWith("Bia\n"));
  // The lazy marks are dropped with the cache, so the next hover builds the new text.
  for (int k = 0; k < b.tela->lista_preview->count(); ++k)
    EXPECT_FALSE(b.tela->lista_preview->item(k)->data(Qt::UserRole + 1).toBool());
}

}  // namespace

#include "gui/facial/menu_navegavel.h"

namespace {

TEST(tela_grupos, menu_navegavel_vai_pela_primeira_letra) {
  MenuNavegavel menu;
  QAction* a = menu.addAction("Editar nome");
  menu.addSeparator();
  QAction* m1 = menu.addAction("  Mover grupo para...");
  QAction* desligada = menu.addAction("Mudar");
  desligada->setEnabled(false);
  QAction* m2 = menu.addAction("mesclar");
  menu.addMenu("Marcar");  // a submenu is skipped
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
  EXPECT_EQ(faltando, QStringList({pasta + "/sumiu.jpg"}));
  EXPECT_EQ(b.rotulos(), QStringList({"Ana|2", "GR #002|1"}));
  EXPECT_FALSE(b.tela->btn_desfazer_remocao->isEnabled());
  EXPECT_FALSE(b.tela->_alteracoes_nao_salvas);
  EXPECT_TRUE(b.tela->btn_aplicar_tags->isEnabled());
  EXPECT_TRUE(b.tela->_nomes_usados_sessao.contem("ANA"));
  EXPECT_EQ(b.tela->_caminho_analise_atual, pasta + "/trabalho.json");
  // After a restore every name is written again: the saved state is empty.
  EXPECT_TRUE(b.tela->_estado_tags_salvo.isEmpty());
}

}  // namespace
