// The Desktop's search, tag pre-load and hover tooltip on an offscreen screen, with a reader
// that tests control: what it returns per path, which thread it runs on, and when it may go on.
#include "gui/desktop/desktop.h"

#include "core/modulo_taguear.h"
#include "gui/desktop/busca_regras.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using busca_regras::TagsArquivo;

// Tags per path; the reads it saw and on which thread; optionally held until released.
struct LeitorFalso {
  QMutex mutex;
  QHash<QString, TagsArquivo> tags;
  QStringList lidos;
  int lidos_na_gui = 0;
  bool segurar = false;
  QSemaphore liberar;
  QSemaphore entrou;

  TagsArquivo ler(const QString& caminho) {
    bool esperar;
    {
      QMutexLocker l(&mutex);
      lidos << caminho;
      if (QThread::currentThread() == qApp->thread()) ++lidos_na_gui;
      esperar = segurar;
    }
    if (esperar) {
      entrou.release();
      liberar.acquire();
    }
    QMutexLocker l(&mutex);
    return tags.value(caminho);
  }
  void definir(const QString& caminho, TagsArquivo t) {
    QMutexLocker l(&mutex);
    tags.insert(caminho, std::move(t));
  }
  qsizetype quantos() {
    QMutexLocker l(&mutex);
    return lidos.size();
  }
};

// Lets events through until the condition holds (false after a minute). QTRY_* would return
// from the test body without failing it under gtest.
bool esperar_ate(const std::function<bool()>& cond) {
  for (int i = 0; i < 12000; ++i) {
    if (cond()) return true;
    QTest::qWait(5);
  }
  return cond();
}

struct Tela {
  std::shared_ptr<LeitorFalso> leitor = std::make_shared<LeitorFalso>();
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>();

  Tela() {
    auto l = leitor;
    d->_ler_tags_arquivo = [l](const QString& c) { return l->ler(c); };
  }
  ~Tela() {
    // Nothing stays held, whatever a failed assertion left.
    leitor->segurar = false;
    leitor->liberar.release(1000);
    d->_parar_trabalhadores_tags();
  }

  // A row as the list builds it, through the list's owner.
  static lista_regras::MetadadosArquivo registro(const QString& caminho, int ordem) {
    lista_regras::MetadadosArquivo m;
    m.caminho = caminho;
    m.nome = QFileInfo(caminho).fileName();
    m.tipo = "JPG";
    m.tamanho_bytes = ordem;
    m.tamanho_texto = "1.5 KB";
    m.timestamp_origem = ordem;
    return m;
  }
  void linha(const QString& caminho, int ordem) { d->_adicionar_linhas({registro(caminho, ordem)}); }
  // The view's row of a path (invalid when the search hides it or it is not listed).
  QModelIndex da(const QString& caminho, int coluna = 0) const {
    return d->modelo_lista->indice_da_chave(lista_regras::chave_caminho(caminho), coluna);
  }

  bool oculta(const QString& caminho) const {
    const auto* l = d->estado_lista->linha_do_caminho(caminho);
    EXPECT_EQ(l && l->oculta, l && !da(caminho).isValid()) << "the view shows exactly the rows the search leaves";
    return l && l->oculta;
  }
  QStringList visiveis() const {
    QStringList v;
    const QAbstractItemModel* m = d->lista_arquivos->model();
    for (int i = 0; i < m->rowCount(); ++i) v << m->index(i, 0).data(papeis_lista::NOME).toString();
    v.sort();
    return v;
  }
  // Typing then Return: the search runs now and the typing pause's run is not waited for.
  void pesquisar(const QString& texto) {
    d->edit_pesquisa->setText(texto);
    emit d->edit_pesquisa->returnPressed();
  }
  // Waits until every tag worker has delivered and been released.
  void esperar_trabalhadores() {
    QTest::qWait(0);
    ASSERT_TRUE(esperar_ate([&] { return d->findChildren<WorkerTagsLista*>().isEmpty(); }))
        << "tag workers still running";
  }
};

TEST(desktop_busca, pesquisa_por_nome_e_depois_por_tags_em_cache) {
  Tela tela;
  tela.linha("/f/IMG_praia.jpg", 1);
  tela.linha("/f/IMG_0002.jpg", 2);
  tela.linha("/f/DSC_0003.jpg", 3);
  tela.leitor->definir("/f/IMG_0002.jpg", {{"Praia", "Ana"}, {}, {}});
  tela.leitor->definir("/f/DSC_0003.jpg", {{"Montanha"}, {}, {}});

  // The tag reads are held until the name phases below have run: a quick worker would otherwise
  // fill the cache first and the row would show at once.
  {
    QMutexLocker l(&tela.leitor->mutex);
    tela.leitor->segurar = true;
  }
  tela.pesquisar("IMG");
  EXPECT_EQ(tela.visiveis(), QStringList({"IMG_0002.jpg", "IMG_praia.jpg"}));

  // Only a tag matches: hidden by the name phase; the worker it starts fills the cache...
  tela.pesquisar("ana");
  EXPECT_EQ(tela.visiveis(), QStringList());
  {
    QMutexLocker l(&tela.leitor->mutex);
    tela.leitor->segurar = false;
  }
  tela.leitor->liberar.release(1000);
  tela.esperar_trabalhadores();
  EXPECT_EQ(tela.d->_cache_tags_tv.value("/f/IMG_0002.jpg"), QString("praia, ana"));
  // ...and the search runs again on them as they arrive: the row shows without a second press.
  ASSERT_TRUE(esperar_ate([&] { return tela.visiveis() == QStringList({"IMG_0002.jpg"}); }))
      << tela.visiveis().join(", ").toStdString();
  tela.pesquisar("ANA");
  EXPECT_EQ(tela.visiveis(), QStringList({"IMG_0002.jpg"}));
  // Two words: both must be in the name or the tags.
  tela.pesquisar("praia img");
  EXPECT_EQ(tela.visiveis(), QStringList({"IMG_0002.jpg", "IMG_praia.jpg"}));
  tela.pesquisar("praia dsc");
  EXPECT_EQ(tela.visiveis(), QStringList());
  EXPECT_TRUE(tela.d->_filtro_ativo);

  // Clearing shows everything again, after the typing pause.
  tela.d->edit_pesquisa->clear();
  ASSERT_TRUE(esperar_ate([&] { return tela.visiveis().size() == 3; }));
  EXPECT_FALSE(tela.d->_filtro_ativo);
  // Each file was read once: the cache answered every later run.
  EXPECT_EQ(tela.leitor->quantos(), 3);
  EXPECT_EQ(tela.leitor->lidos_na_gui, 0);
}

// A keyword written a moment ago (the tag tab marks the row's tags unread): the first search for
// it finds the file once the worker has read the tags again, and the search the worker was
// started for must not wait for a second press.
TEST(desktop_busca, palavra_recem_gravada_aparece_na_primeira_pesquisa) {
  Tela tela;
  for (int i = 0; i < 40; ++i) tela.linha(QString("/f/%1.jpg").arg(i, 2, 10, QChar('0')), i);
  tela.leitor->definir("/f/07.jpg", {{"Praia"}, {}, {}});
  tela.pesquisar("praia");
  ASSERT_TRUE(esperar_ate([&] { return tela.visiveis() == QStringList({"07.jpg"}); }));
  tela.esperar_trabalhadores();

  tela.leitor->definir("/f/07.jpg", {{"Praia", "zebra"}, {}, {}});
  tela.d->_marcar_tags_nao_lidas("/f/07.jpg");
  tela.pesquisar("zebra");
  tela.esperar_trabalhadores();
  EXPECT_TRUE(esperar_ate([&] { return tela.visiveis() == QStringList({"07.jpg"}); }))
      << tela.visiveis().join(", ").toStdString();
  EXPECT_EQ(tela.d->estado_lista->n_ocultas(), 39);
}

TEST(desktop_busca, filtro_reentrado_pelos_proprios_eventos_roda_de_novo_ao_fim) {
  Tela tela;
  for (int i = 0; i < 120; ++i) tela.linha(QString("/f/%1_%2.jpg").arg(i % 2 ? "gato" : "cao").arg(i), i);
  int reentradas = 0;
  // Fires inside the filter's first event processing: the text changes and the search is asked
  // again while the first run is half-way.
  QTimer::singleShot(0, tela.d.get(), [&] {
    ++reentradas;
    const QSignalBlocker b(tela.d->edit_pesquisa);
    tela.d->edit_pesquisa->setText("gato");
    tela.d->_aplicar_filtro_pesquisa();
  });
  {
    const QSignalBlocker b(tela.d->edit_pesquisa);
    tela.d->edit_pesquisa->setText("cao");
  }
  // Every name matches by itself: give every file its cache entry, so both phases run.
  for (const QString& c : tela.d->_iterar_itens_treeview()) tela.d->_cache_tags_tv.insert(c, "");
  tela.d->_aplicar_filtro_pesquisa();
  EXPECT_EQ(reentradas, 1);
  // The last word asked for wins, on every row.
  const QStringList v = tela.visiveis();
  EXPECT_EQ(v.size(), 60);
  for (const QString& nome : v) EXPECT_TRUE(nome.startsWith("gato")) << nome.toStdString();
  // Nothing stays half-way: the next search runs as usual.
  tela.pesquisar("cao");
  EXPECT_EQ(tela.visiveis().size(), 60);
  EXPECT_TRUE(tela.visiveis().first().startsWith("cao"));
}

TEST(desktop_busca, pre_carga_aplicada_pelo_caminho_depois_de_reordenar) {
  Tela tela;
  QStringList caminhos;
  for (int i = 0; i < 30; ++i) {
    const QString c = QString("/f/%1.jpg").arg(i, 2, 10, QChar('0'));
    caminhos << c;
    tela.linha(c, i);
    tela.leitor->definir(c, {{QString("Tag%1").arg(i)}, QString("Titulo %1").arg(i), QString("Assunto %1").arg(i)});
  }
  tela.d->_aplicar_ordenacao_tv(0, Qt::AscendingOrder);
  tela.leitor->segurar = true;
  tela.d->_pre_carregar_tags_tv();
  ASSERT_TRUE(tela.leitor->entrou.tryAcquire(1, 10000));
  // While the worker reads: the list is sorted the other way and one row is removed.
  tela.d->_aplicar_ordenacao_tv(0, Qt::DescendingOrder);
  tela.d->estado_lista->remover({lista_regras::chave_caminho("/f/05.jpg")});
  tela.leitor->segurar = false;
  tela.leitor->liberar.release(1000);
  tela.esperar_trabalhadores();

  for (int i = 0; i < 30; ++i) {
    const QString& c = caminhos[i];
    SCOPED_TRACE(c.toStdString());
    EXPECT_EQ(tela.d->_cache_tags_tv.value(c), QString("tag%1").arg(i));
    if (i == 5) continue;
    const QModelIndex item = tela.da(c);
    EXPECT_TRUE(item.data(papeis_lista::TAGS_LIDAS).toBool());
    EXPECT_EQ(item.data(papeis_lista::TAGS).toStringList(), QStringList{QString("Tag%1").arg(i)});
    EXPECT_EQ(item.data(papeis_lista::TITULO_ASSUNTO).toStringList(),
              QStringList({QString("Titulo %1").arg(i), QString("Assunto %1").arg(i)}));
    const QString dica = tela.da(c, 3).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(dica.contains(QString("Titulo %1").arg(i))) << dica.toStdString();
    EXPECT_TRUE(dica.endsWith(QString(t("treeview.tooltip_item.tags")) + ": Tag" + QString::number(i)))
        << dica.toStdString();
  }
  // Still descending.
  EXPECT_EQ(tela.d->lista_arquivos->model()->index(0, 0).data(papeis_lista::CAMINHO).toString(), QString("/f/29.jpg"));
}

TEST(desktop_busca, pre_carga_de_arquivos_sem_tags_nao_le_nada_na_gui) {
  Tela tela;
  for (int i = 0; i < 40; ++i) tela.linha(QString("/f/%1.jpg").arg(i), i);
  tela.d->_pre_carregar_tags_tv();
  tela.esperar_trabalhadores();
  EXPECT_EQ(tela.leitor->quantos(), 40);
  EXPECT_EQ(tela.leitor->lidos_na_gui, 0);
  for (int i = 0; i < 40; ++i) {
    const QModelIndex item = tela.d->lista_arquivos->model()->index(i, 0);
    EXPECT_TRUE(item.data(papeis_lista::TAGS_LIDAS).toBool());
    EXPECT_FALSE(item.data(Qt::ToolTipRole).toString().contains(QString(t("treeview.tooltip_item.tags"))));
  }
  // A second pre-load finds everything cached and starts nothing.
  tela.d->_pre_carregar_tags_tv();
  EXPECT_TRUE(tela.d->findChildren<WorkerTagsLista*>().isEmpty());
}

TEST(desktop_busca, pre_carga_grande_chega_a_todas_as_linhas_e_devolve_o_contador) {
  Tela tela;
  const int n = 12000;  // more than one part of the application
  std::vector<lista_regras::MetadadosArquivo> registros;
  for (int i = 0; i < n; ++i) registros.push_back(Tela::registro(QString("/f/%1.jpg").arg(i), i));
  tela.d->_adicionar_linhas(registros);
  tela.leitor->definir("/f/11999.jpg", {{"Ultima"}, {}, {}});
  tela.d->_pre_carregar_tags_tv();
  EXPECT_EQ(tela.d->label_encontrados_tv->text(), QString(t("area_trabalho.carregando_metadados")));
  const auto todas_lidas = [&] {
    for (int i = 0; i < n; ++i)
      if (!tela.d->lista_arquivos->model()->index(i, 0).data(papeis_lista::TAGS_LIDAS).toBool()) return false;
    return true;
  };
  ASSERT_TRUE(esperar_ate(todas_lidas));
  QTest::qWait(0);
  EXPECT_EQ(tela.d->_cache_tags_tv.size(), n);
  EXPECT_EQ(tela.da("/f/11999.jpg").data(papeis_lista::TAGS).toStringList(), QStringList{"Ultima"});
  // The loading text gave way to the counters.
  EXPECT_EQ(tela.d->label_encontrados_tv->text(), t("area_trabalho.contador_encontrados").fmt({{"n", n}}));
}

TEST(desktop_busca, escrita_de_tags_tira_o_arquivo_do_cache_da_pesquisa) {
  Tela tela;
  // Real files, tags written by the program's own writer, read by the program's reader.
  tela.d->_ler_tags_arquivo = nullptr;
  const QString pasta = ambiente_teste::nova_pasta("desktop_busca_escrita");
  const QString a = pasta + "/a.jpg", b = pasta + "/b.jpg";
  for (const QString& c : {a, b}) {
    ASSERT_TRUE(fixturas::gravar(c, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
    ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(c, {"Praia"}));
    tela.linha(c, 0);
  }
  tela.d->_pre_carregar_tags_tv();
  tela.esperar_trabalhadores();
  tela.pesquisar("praia");
  EXPECT_EQ(tela.visiveis(), QStringList({"a.jpg", "b.jpg"}));

  // a.jpg gets other tags; the writer marks its row unread.
  ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(a, {"Montanha"}));
  tela.d->_marcar_tags_nao_lidas(a);
  EXPECT_FALSE(tela.da(a).data(papeis_lista::TAGS_LIDAS).toBool());
  EXPECT_FALSE(tela.d->_cache_tags_tv.contains(a));
  // Its tags are read again (the names alone answer meanwhile), and the old ones match no more.
  tela.pesquisar("praia");
  tela.esperar_trabalhadores();
  EXPECT_EQ(tela.d->_cache_tags_tv.value(a), QString("montanha"));
  tela.pesquisar("praia");
  EXPECT_EQ(tela.visiveis(), QStringList({"b.jpg"}));
  tela.pesquisar("montanha");
  EXPECT_EQ(tela.visiveis(), QStringList({"a.jpg"}));
}

TEST(desktop_busca, leitura_iniciada_antes_de_uma_escrita_nao_traz_as_tags_antigas) {
  Tela tela;
  tela.linha("/f/a.jpg", 0);
  tela.leitor->definir("/f/a.jpg", {{"Velha"}, {}, {}});
  tela.leitor->segurar = true;
  tela.d->_pre_carregar_tags_tv();
  ASSERT_TRUE(tela.leitor->entrou.tryAcquire(1, 10000));
  // The file is rewritten while the worker holds what it read before.
  tela.leitor->definir("/f/a.jpg", {{"Nova"}, {}, {}});
  tela.d->_marcar_tags_nao_lidas("/f/a.jpg");
  tela.leitor->segurar = false;
  tela.leitor->liberar.release(1000);
  tela.esperar_trabalhadores();
  EXPECT_FALSE(tela.d->_cache_tags_tv.contains("/f/a.jpg"));
  EXPECT_FALSE(tela.da("/f/a.jpg").data(papeis_lista::TAGS_LIDAS).toBool());
  // The next reader gets the new tags.
  tela.d->_pre_carregar_tags_tv();
  tela.esperar_trabalhadores();
  EXPECT_EQ(tela.d->_cache_tags_tv.value("/f/a.jpg"), QString("nova"));
}

TEST(desktop_busca, cada_adicao_pela_lista_traz_as_tags_das_novas_linhas) {
  Tela tela;
  tela.d->_ler_tags_arquivo = nullptr;
  const QString pasta = ambiente_teste::nova_pasta("desktop_busca_adicao");
  const auto arquivo = [&](const QString& nome, const QString& tag) {
    const QString c = pasta + "/" + nome;
    EXPECT_TRUE(fixturas::gravar(c, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
    EXPECT_TRUE(modulo_taguear::_gravar_tags_gerais(c, {tag}));
    return c;
  };
  // Two adds one after the other: the second one's rows get their tags as well.
  for (const auto& [nome, tag] : {std::pair{"a.jpg", "Praia"}, std::pair{"b.jpg", "Serra"}}) {
    SCOPED_TRACE(nome);
    const QString c = arquivo(nome, tag);
    tela.d->_on_files_dropped({c});
    ASSERT_TRUE(esperar_ate([&] { return tela.da(c).isValid() && tela.da(c).data(papeis_lista::TAGS_LIDAS).toBool(); }));
    EXPECT_EQ(tela.da(c).data(papeis_lista::TAGS).toStringList(), QStringList{tag});
    EXPECT_EQ(tela.d->_cache_tags_tv.value(c), QString(tag).toLower());
  }
  tela.pesquisar("serra");
  EXPECT_EQ(tela.visiveis(), QStringList({"b.jpg"}));
}

TEST(desktop_busca, dica_sem_tags_dadas_le_o_arquivo_e_uma_falha_tira_a_linha_de_tags) {
  Tela tela;
  tela.leitor->definir("/f/a.jpg", {{"Praia"}, {}, {}});
  lista_regras::MetadadosArquivo m;
  m.nome = "a.jpg";
  m.data_origem_texto = "-";
  m.tamanho_texto = "1 B";
  m.tipo = "JPG";
  const QString linha_tags = QString(t("treeview.tooltip_item.tags")) + ": ";
  EXPECT_TRUE(tela.d->_tooltip_arquivo_tv("/f/a.jpg", m).endsWith(linha_tags + "Praia"));
  EXPECT_EQ(tela.leitor->quantos(), 1);
  // Given tags, even none, are not read again.
  EXPECT_FALSE(tela.d->_tooltip_arquivo_tv("/f/a.jpg", m, QStringList{}).contains(linha_tags));
  EXPECT_EQ(tela.leitor->quantos(), 1);
  tela.d->_ler_tags_arquivo = [](const QString&) -> TagsArquivo { throw std::runtime_error("unreadable"); };
  const QString dica = tela.d->_tooltip_arquivo_tv("/f/a.jpg", m, std::nullopt, QStringList{"Ana"});
  EXPECT_FALSE(dica.contains(linha_tags)) << dica.toStdString();
  EXPECT_TRUE(dica.startsWith("a.jpg\n"));
}

// A face tab holding groups, with the names it gives per path.
class AbaFacialComGrupos : public AbaFacialBase {
 public:
  using AbaFacialBase::AbaFacialBase;
  QHash<QString, QStringList> nomes;
  bool tem_grupos() const override { return true; }
  std::optional<QStringList> _nomes_grupo_em_memoria(const QString& caminho) const override {
    if (!nomes.contains(caminho)) return std::nullopt;
    return nomes.value(caminho);
  }
};

class DesktopComRostos : public DesktopBase {
 public:
  DesktopComRostos() { setup_ui(); }
  AbaFacialComGrupos* aba = nullptr;

 protected:
  AbaFacialBase* _criar_tela_facial() override { return aba = new AbaFacialComGrupos(this); }
};

TEST(desktop_busca, dica_ao_parar_sobre_a_linha_le_uma_vez_e_junta_nomes_de_rostos) {
  DesktopComRostos d;
  ASSERT_NE(d.aba, nullptr);
  auto leitor = std::make_shared<LeitorFalso>();
  d._ler_tags_arquivo = [leitor](const QString& c) { return leitor->ler(c); };
  leitor->definir("/f/a.jpg", {{"Praia", "ana"}, {"T"}, {}});
  d.aba->nomes.insert("/f/a.jpg", {"ANA", "Bob"});

  lista_regras::MetadadosArquivo m;
  m.caminho = "/f/a.jpg";
  m.nome = "a.jpg";
  m.timestamp_origem = 1706778000;
  m.tamanho_bytes = 1536;
  m.tipo = "JPG";
  d._adicionar_linhas({m});
  const QModelIndex item = d.modelo_lista->indice_da_chave(lista_regras::chave_caminho("/f/a.jpg"));
  ASSERT_TRUE(item.isValid());

  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    d._on_tv_item_entered("/f/a.jpg");
    d._on_hover_timer_fired();
    const QString dica = item.siblingAtColumn(2).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(dica.startsWith("a.jpg\n")) << dica.toStdString();
    EXPECT_TRUE(dica.endsWith(QString(t("treeview.tooltip_item.tags")) + ": ANA, Bob, Praia")) << dica.toStdString();
    EXPECT_TRUE(dica.contains(QString(t("treeview.tooltip_item.titulo")) + ": T")) << dica.toStdString();
  }
  EXPECT_EQ(leitor->quantos(), 1);
  EXPECT_EQ(item.data(papeis_lista::TAGS).toStringList(), QStringList({"Praia", "ana"}));

  // A row that left the list after the hover is not touched.
  d._on_tv_item_entered("/f/a.jpg");
  d._remover_caminhos({"/f/a.jpg"});
  d._on_hover_timer_fired();
  EXPECT_EQ(leitor->quantos(), 1);
}

}  // namespace
