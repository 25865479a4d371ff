// The list's state without widgets: sequences of adds, removals, path changes, searches and
// selections, each checked against the rows shown, the rows selected and the task input.
#include "gui/desktop/estado_lista.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using lista_regras::MetadadosArquivo;

QString caminho(int i) { return QStringLiteral("/fotos/f%1.jpg").arg(i, 3, 10, QLatin1Char('0')); }
QString chave(int i) { return lista_regras::chave_caminho(caminho(i)); }

MetadadosArquivo registro(const QString& c, double ts = 0) {
  MetadadosArquivo m;
  m.caminho = c;
  m.nome = c.section(QLatin1Char('/'), -1);
  m.tipo = QStringLiteral("JPG");
  m.timestamp_origem = ts;
  return m;
}

std::vector<MetadadosArquivo> registros(int de, int ate) {
  std::vector<MetadadosArquivo> r;
  for (int i = de; i < ate; ++i) r.push_back(registro(caminho(i), 1000.0 - i));
  return r;
}

QSet<QString> chaves(const std::function<bool(int)>& f, int n) {
  QSet<QString> s;
  for (int i = 0; i < n; ++i)
    if (f(i)) s.insert(chave(i));
  return s;
}

QStringList caminhos(const std::function<bool(int)>& f, int n) {
  QStringList s;
  for (int i = 0; i < n; ++i)
    if (f(i)) s << caminho(i);
  return s;
}

// Keys, positions, cart and counters agree with the rows.
void verificar_consistencia(const EstadoLista& e) {
  const QStringList ordem = e.chaves_em_ordem();
  ASSERT_EQ(ordem.size(), e.tamanho());
  EXPECT_EQ(QSet<QString>(ordem.cbegin(), ordem.cend()).size(), ordem.size()) << "one row per key";
  int sel = 0, ocultas = 0;
  QSet<QString> caminhos_linhas;
  for (int i = 0; i < ordem.size(); ++i) {
    EXPECT_EQ(e.posicao(ordem[i]), i);
    const auto* l = e.linha(ordem[i]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(lista_regras::chave_caminho(l->registro.caminho), ordem[i]);
    sel += l->selecionada;
    ocultas += l->oculta;
    caminhos_linhas.insert(l->registro.caminho);
  }
  EXPECT_EQ(e.n_selecionadas(), sel);
  EXPECT_EQ(e.n_ocultas(), ocultas);
  int heic = 0;
  for (const QString& k : ordem) heic += k.endsWith(QLatin1String(".heic"), Qt::CaseInsensitive) || k.endsWith(QLatin1String(".heif"), Qt::CaseInsensitive);
  EXPECT_EQ(e.n_heic_heif(), heic);
  const QStringList& carrinho = e.carrinho().itens();
  // A renamed row keeps its cart entry under the path it was added with.
  for (const QString& c : carrinho) EXPECT_TRUE(e.contem_caminho(c) || !caminhos_linhas.contains(c)) << c.toStdString();
}

struct Caso {
  const char* nome;
  std::function<void(EstadoLista&)> passos;
  QStringList visiveis;  // in display order
  QStringList selecionadas;
  QStringList entrada;
};

TEST(estado_lista, sequencias_de_mudancas) {
  const auto todos = [](int) { return true; };
  const auto impar = [](int i) { return i % 2 == 1; };
  const auto par = [](int i) { return i % 2 == 0; };
  const std::vector<Caso> casos = {
      {"mesmo_arquivo_uma_linha",
       [](EstadoLista& e) {
         e.adicionar(registros(0, 5));
         // The same files again, one of them written another way, and one twice in a batch.
         e.adicionar({registro(QStringLiteral("/fotos/./f001.jpg")), registro(caminho(2)), registro(caminho(5)),
                      registro(caminho(5))});
       },
       caminhos(todos, 6), {}, {}},
      // 200 rows, the search hides 100, the user removes 70 shown ones (more than any small-path
      // limit): the hidden rows stay hidden and Select all gives the 30 shown.
      {"remocao_em_massa_mantem_ocultas",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 200));
         e.aplicar_filtro(chaves(impar, 200), true);
         e.selecionar(chaves([](int i) { return i % 2 == 0 && i < 140; }, 200));
         e.remover(e.chaves_selecionadas());
         e.selecionar_todas();
       },
       caminhos([](int i) { return i % 2 == 0 && i >= 140; }, 200),
       caminhos([](int i) { return i % 2 == 1 || i >= 140; }, 200),
       caminhos([](int i) { return i % 2 == 0 && i >= 140; }, 200)},
      {"remocao_pequena_mantem_ocultas_e_selecao",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 20));
         e.aplicar_filtro(chaves(impar, 20), true);
         e.selecionar(chaves([](int i) { return i < 10; }, 20));
         e.remover(chaves([](int i) { return i < 4; }, 20));
       },
       caminhos([](int i) { return i % 2 == 0 && i >= 4; }, 20), caminhos([](int i) { return i >= 4 && i < 10; }, 20),
       caminhos([](int i) { return i >= 4 && i < 10 && i % 2 == 0; }, 20)},
      // A selected, shown row renamed: it stays selected and shown, takes its place by the new name
      // and hands the task its new path.
      {"troca_de_caminho",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 6));
         e.aplicar_filtro(chaves([](int i) { return i == 5; }, 6), true);
         e.selecionar({chave(1), chave(3), chave(5)});
         EXPECT_TRUE(e.trocar_caminho(caminho(1), QStringLiteral("/fotos/z.jpg")));
         EXPECT_FALSE(e.trocar_caminho(caminho(1), QStringLiteral("/fotos/y.jpg"))) << "old path no longer listed";
         EXPECT_FALSE(e.trocar_caminho(caminho(2), caminho(3))) << "new path listed under another row";
       },
       {caminho(0), caminho(2), caminho(3), caminho(4), QStringLiteral("/fotos/z.jpg")},
       {caminho(3), caminho(5), QStringLiteral("/fotos/z.jpg")}, {caminho(3), QStringLiteral("/fotos/z.jpg")}},
      // Two rows exchange their paths in one change; each keeps its own selection and search
      // state. A pair into a path that stays listed is left out.
      {"troca_entre_linhas",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 4));
         e.aplicar_filtro({chave(1)}, true);
         e.selecionar({chave(0)});
         EXPECT_EQ(e.trocar_caminhos({{caminho(0), caminho(1)}, {caminho(1), caminho(0)}, {caminho(2), caminho(3)}}), 2);
       },
       {caminho(1), caminho(2), caminho(3)}, {caminho(1)}, {caminho(1)}},
      {"busca_vazia_mostra_todas",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 8));
         e.aplicar_filtro(chaves(par, 8), true);
         e.selecionar_todas();
         e.aplicar_filtro({}, false);
         e.selecionar({chave(0)}, false);
       },
       caminhos(todos, 8), caminhos([](int i) { return i > 0; }, 8), caminhos([](int i) { return i > 0; }, 8)},
      {"selecionar_nenhuma",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 4));
         e.selecionar_todas();
         e.desmarcar_todas();
       },
       caminhos(todos, 4), {}, {}},
      {"ordem_decrescente",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 3));
         e.ordenar(0, Qt::DescendingOrder);
         e.adicionar(registros(3, 5));  // new rows take their place in the current order
         e.definir_selecao({chave(0), chave(4)});
       },
       {caminho(4), caminho(3), caminho(2), caminho(1), caminho(0)}, {caminho(4), caminho(0)},
       {caminho(4), caminho(0)}},
      // Origin date ascending: f000 has the latest date, so it comes last.
      {"ordem_por_data",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 3));
         e.ordenar(1, Qt::AscendingOrder);
         e.selecionar_todas();
       },
       {caminho(2), caminho(1), caminho(0)}, {caminho(2), caminho(1), caminho(0)}, {caminho(2), caminho(1), caminho(0)}},
      // Bulk removal of the whole shown part, then new rows: they come shown and unselected.
      {"adicionar_apos_busca",
       [&](EstadoLista& e) {
         e.adicionar(registros(0, 100));
         e.aplicar_filtro(chaves([](int i) { return i >= 30; }, 100), true);
         e.selecionar_todas();
         e.remover(chaves([](int i) { return i < 30; }, 100));
         e.adicionar(registros(100, 102));
       },
       {caminho(100), caminho(101)}, caminhos([](int i) { return i >= 30 && i < 100; }, 102), {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EstadoLista e;
    c.passos(e);
    verificar_consistencia(e);
    EXPECT_EQ(e.caminhos_visiveis(), c.visiveis);
    EXPECT_EQ(e.caminhos_selecionados(), c.selecionadas);
    EXPECT_EQ(e.entrada_tarefa([](const QString&) { return true; }), c.entrada);
  }
}

TEST(estado_lista, sinais_e_linha_atual) {
  EstadoLista e;
  QSignalSpy adicionadas(&e, &EstadoLista::linhas_adicionadas);
  QSignalSpy removidas(&e, &EstadoLista::linhas_removidas);
  QSignalSpy selecao(&e, &EstadoLista::selecao_alterada);
  QSignalSpy filtro(&e, &EstadoLista::filtro_aplicado);
  QSignalSpy atual(&e, &EstadoLista::atual_alterada);
  QSignalSpy trocado(&e, &EstadoLista::caminhos_trocados);
  QSignalSpy nao_lidas(&e, &EstadoLista::tags_marcadas_nao_lidas);

  e.adicionar(registros(0, 4));
  e.adicionar(registros(0, 4));  // nothing new, no signal
  EXPECT_EQ(adicionadas.count(), 1);
  e.selecionar_todas();
  e.selecionar_todas();  // already all
  EXPECT_EQ(selecao.count(), 1);
  e.aplicar_filtro({chave(2)}, true);
  ASSERT_EQ(filtro.count(), 1);
  EXPECT_EQ(filtro.at(0).at(0).toStringList(), QStringList{chave(2)});

  e.definir_tags(chave(1), {QStringLiteral("praia")}, {}, {});
  EXPECT_TRUE(e.linha(chave(1))->tags_lidas);
  e.marcar_tags_nao_lidas(chave(1));
  EXPECT_FALSE(e.linha(chave(1))->tags_lidas);
  EXPECT_EQ(nao_lidas.count(), 1);

  e.definir_atual(chave(3));
  EXPECT_TRUE(e.trocar_caminho(caminho(3), QStringLiteral("/fotos/novo.jpg")));
  EXPECT_EQ(trocado.count(), 1);
  EXPECT_EQ(e.atual(), lista_regras::chave_caminho(QStringLiteral("/fotos/novo.jpg"))) << "the current row follows its file";
  e.remover({e.atual()});
  EXPECT_EQ(removidas.count(), 1);
  EXPECT_TRUE(e.atual().isEmpty()) << "a removed row is current no more";
  EXPECT_EQ(atual.count(), 2);
  EXPECT_EQ(e.n_selecionadas(), 3);
  e.limpar();
  EXPECT_TRUE(e.vazio());
  EXPECT_TRUE(e.carrinho().vazio());
  EXPECT_EQ(e.n_selecionadas(), 0);
  EXPECT_FALSE(e.filtro_ativo());
}

}  // namespace

// The tag cache's copy in each row follows the cache through every change of rows and of the
// cache: after each step, every row holds exactly the cache's entry for its own path.
TEST(estado_lista, copia_do_cache_de_tags_nas_linhas) {
  EstadoLista e;
  auto cache = std::make_unique<estado_lista::CacheTags>(&e);
  estado_lista::CacheTags& c = *cache;
  const QString ponto = QStringLiteral("/fotos/./f001.jpg");  // the key of f001, another path
  struct Passo {
    const char* nome;
    std::function<void()> fazer;
  };
  const std::vector<Passo> passos = {
      {"entries before their rows", [&] { c.insert(caminho(1), "a"); c.insert(caminho(3), "c"); c.insert(caminho(9), "z"); }},
      {"add takes the entries", [&] { e.adicionar(registros(0, 6)); }},
      {"insert, no position", [&] { c.insert(caminho(2), "b"); }},
      {"insert, right position", [&] { c.insert(caminho(4), "d", e.posicao(chave(4))); }},
      {"insert, wrong position", [&] { c.insert(caminho(5), "e", e.posicao(chave(0))); }},
      {"insert, position out of range", [&] { c.insert(caminho(0), "", 1000); }},
      {"insert replaces", [&] { c.insert(caminho(1), "a2"); }},
      {"insert of a path not listed", [&] { c.insert(caminho(7), "g"); }},
      {"sort, then insert at a stale position", [&] {
         e.ordenar(1, Qt::AscendingOrder);
         c.insert(caminho(2), "b2", 2);
       }},
      {"remove rows", [&] { e.remover({chave(1), chave(2)}); }},
      {"cache remove of a path not listed", [&] { c.remove(caminho(1)); }},
      {"re-add a removed row", [&] { e.adicionar({registro(caminho(1)), registro(caminho(2))}); }},
      {"path change to a cached path", [&] { e.trocar_caminho(caminho(0), caminho(9)); }},
      {"path change to an uncached path", [&] { e.trocar_caminho(caminho(3), caminho(8)); }},
      {"exchange of two paths", [&] {
         e.trocar_caminhos({{caminho(4), caminho(5)}, {caminho(5), caminho(4)}});
       }},
      {"cache remove, right position", [&] { c.remove(caminho(4), e.posicao(chave(4))); }},
      {"cache remove, no position", [&] { c.remove(caminho(9)); }},
      {"a row under another spelling of a cached key", [&] {
         e.remover({chave(1)});
         e.adicionar({registro(ponto)});
         c.insert(caminho(1), "nao");
       }},
      {"insert under that spelling", [&] { c.insert(ponto, "sim", e.posicao(chave(1))); }},
      {"clear", [&] { c.clear(); }},
      {"inserts after clear", [&] { for (int i = 0; i < 10; ++i) c.insert(caminho(i), QString::number(i)); }},
      {"every row out, then back", [&] {
         e.limpar();
         e.adicionar(registros(0, 10));
       }},
  };
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.nome);
    p.fazer();
    verificar_consistencia(e);
    for (int i = 0; i < e.tamanho(); ++i) {
      const auto& l = e.linha_em(i);
      SCOPED_TRACE(l.registro.caminho.toStdString());
      EXPECT_EQ(l.em_cache, c.contains(l.registro.caminho));
      EXPECT_EQ(l.texto_cache, c.value(l.registro.caminho));
    }
  }
  // The owner outlives its cache: rows added afterwards find none.
  cache.reset();
  e.adicionar(registros(10, 12));
  EXPECT_FALSE(e.linha(chave(11))->em_cache);
}

// The HEIC/HEIF count follows every change of rows: adds, a conversion's new path, an exchange of
// two paths, removals and clearing the list.
TEST(estado_lista, contagem_de_heic_segue_as_linhas) {
  EstadoLista e;
  const QString a = QStringLiteral("/fotos/IMG_1.HEIC"), b = QStringLiteral("/fotos/IMG_2.heif"),
                c = QStringLiteral("/fotos/IMG_3.jpg"), d = QStringLiteral("/fotos/IMG_4.Heic");
  struct Passo {
    const char* nome;
    std::function<void()> fazer;
    int heic;
  };
  const std::vector<Passo> passos = {
      {"adicionar", [&] { e.adicionar({registro(a), registro(b), registro(c)}); }, 2},
      {"adicionar de novo", [&] { e.adicionar({registro(a), registro(d)}); }, 3},
      {"convertida", [&] { e.trocar_caminho(a, QStringLiteral("/fotos/IMG_1.jpg")); }, 2},
      {"troca de dois", [&] { e.trocar_caminhos({{b, c}, {c, b}}); }, 2},
      {"renomeada para heic", [&] { e.trocar_caminho(QStringLiteral("/fotos/IMG_1.jpg"), QStringLiteral("/fotos/x.heic")); }, 3},
      {"removidas", [&] { e.remover({lista_regras::chave_caminho(d), lista_regras::chave_caminho(c)}); }, 2},
      {"limpar", [&] { e.limpar(); }, 0},
      {"de volta", [&] { e.adicionar({registro(d)}); }, 1},
  };
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.nome);
    p.fazer();
    EXPECT_EQ(e.n_heic_heif(), p.heic);
    verificar_consistencia(e);
  }
}

// The cart's bulk removal takes every entry of the paths given, wherever they stand and however
// often they were added, and leaves the others in their order.
TEST(carrinho_itens, remover_varios_tira_todas_as_entradas_e_so_elas) {
  struct Caso {
    const char* nome;
    QStringList itens;
    QStringList fora;
    QStringList ficam;
  };
  const std::vector<Caso> casos = {
      {"do comeco", {"a", "b", "c", "d"}, {"a", "b"}, {"c", "d"}},
      {"do fim", {"a", "b", "c", "d"}, {"d"}, {"a", "b", "c"}},
      {"espalhadas", {"a", "b", "c", "d", "e"}, {"b", "e"}, {"a", "c", "d"}},
      {"repetida", {"a", "b", "a", "c", "a"}, {"a"}, {"b", "c"}},
      {"ausentes", {"a", "b"}, {"x", "y"}, {"a", "b"}},
      {"misturadas", {"a", "b", "c"}, {"x", "c"}, {"a", "b"}},
      {"todas", {"a", "b"}, {"a", "b"}, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    lista_regras::CarrinhoItens carrinho;
    for (const QString& i : c.itens) carrinho.adicionar(i);
    carrinho.remover_varios(QSet<QString>(c.fora.cbegin(), c.fora.cend()));
    EXPECT_EQ(carrinho.itens(), c.ficam);
    for (const QString& f : c.fora) EXPECT_FALSE(carrinho.contem(f)) << f.toStdString();
    for (const QString& f : c.ficam) EXPECT_TRUE(carrinho.contem(f)) << f.toStdString();
  }
}

// Exactly the rows asked for end up selected, from any selection before, whether few or most rows
// are asked for; keys not listed are ignored, and the signal comes only with a change.
TEST(estado_lista, definir_selecao_de_poucas_ou_de_muitas_linhas) {
  struct Caso {
    const char* nome;
    std::function<bool(int)> antes;
    std::function<bool(int)> pedidas;
    bool sinal;
  };
  const int n = 40;
  const std::vector<Caso> casos = {
      {"poucas, de nenhuma", [](int) { return false; }, [](int i) { return i == 3 || i == 17; }, true},
      {"poucas, de todas", [](int) { return true; }, [](int i) { return i == 3; }, true},
      {"poucas, as mesmas", [](int i) { return i < 2; }, [](int i) { return i < 2; }, false},
      {"poucas, vizinhas", [](int i) { return i < 3; }, [](int i) { return i >= 1 && i < 4; }, true},
      {"muitas, de poucas", [](int i) { return i == 0; }, [](int i) { return i % 10 != 0; }, true},
      {"muitas, as mesmas", [](int i) { return i > 5; }, [](int i) { return i > 5; }, false},
      {"nenhuma", [](int i) { return i % 2 == 0; }, [](int) { return false; }, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EstadoLista e;
    e.adicionar(registros(0, n));
    e.definir_selecao(chaves(c.antes, n));
    QSignalSpy selecao(&e, &EstadoLista::selecao_alterada);
    QSet<QString> pedidas = chaves(c.pedidas, n);
    pedidas.insert(QStringLiteral("/nao/listado.jpg"));
    e.definir_selecao(pedidas);
    EXPECT_EQ(e.chaves_selecionadas(), chaves(c.pedidas, n));
    EXPECT_EQ(selecao.count(), c.sinal ? 1 : 0);
    verificar_consistencia(e);
  }
}
