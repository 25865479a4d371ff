// The review model without widgets: page plan, ticks, accepts, processed count and report.
#include "gui/desktop/cache_miniaturas.h"
#include "gui/desktop/revisao_modelo.h"
#include "core/modulo_configuracoes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <set>

using namespace revisao_modelo;
using modulo_duplicadas::GrupoMiniaturas;
using modulo_duplicadas::ResultadoDuplicadas;

namespace {

// The report's texts come from the source tree's translations.
class AmbienteModelo : public ::testing::Environment {
 public:
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteModelo);

// Groups of the given sizes; member j of group g is /fotos/g<g>_<j>.jpg, the first one kept.
ResultadoDuplicadas resultado(const std::vector<int>& tamanhos) {
  ResultadoDuplicadas r;
  for (int g = 0; g < static_cast<int>(tamanhos.size()); ++g) {
    GrupoMiniaturas gm;
    for (int j = 0; j < tamanhos[g]; ++j) {
      const QString c = QStringLiteral("/fotos/g%1_%2.jpg").arg(g).arg(j);
      if (j == 0) {
        gm.mantido = c;
        r.mantidos << QStringLiteral("'g%1_0.jpg' (Res: 1x1)").arg(g);
        r.mantidos_caminhos << c;
      } else {
        gm.refugos << c;
        r.refugo << QStringLiteral("'g%1_%2.jpg' (Res: 1x1) -> (Original: g%1_0.jpg)").arg(g).arg(j);
        r.refugo_caminhos << c;
      }
    }
    r.grupos_miniaturas.push_back(gm);
  }
  return r;
}

// Every source exists unless listed in `sumidos`; files in `extras` exist too.
void presenca(ModeloRevisao& m, std::shared_ptr<std::set<QString>> sumidos, std::shared_ptr<std::set<QString>> extras) {
  m.existe = [sumidos, extras](const QString& c) {
    if (extras->count(c)) return true;
    return c.startsWith(QLatin1String("/fotos/")) && !sumidos->count(c);
  };
}

void todos_presentes(ModeloRevisao& m) {
  presenca(m, std::make_shared<std::set<QString>>(), std::make_shared<std::set<QString>>());
}

struct Pagina {
  std::vector<Cartao> cartoes;
  int fatias = 0;
  int max_grupos_fatia = 0;      // pieces in one slice
  int max_miniaturas_fatia = 0;  // tiles made in one slice
};

Pagina construir(ModeloRevisao& m) {
  Pagina p;
  const int g = m.iniciar_construcao();
  while (auto f = m.fatia(g)) {
    ++p.fatias;
    int miniaturas = 0;
    for (const auto& c : f->cartoes) miniaturas += c.fim - c.inicio;
    p.max_grupos_fatia = std::max(p.max_grupos_fatia, static_cast<int>(f->cartoes.size()));
    p.max_miniaturas_fatia = std::max(p.max_miniaturas_fatia, miniaturas);
    for (const auto& c : f->cartoes) {
      // A piece that goes on with the previous slice's card is that card.
      if (c.continuacao) {
        EXPECT_FALSE(p.cartoes.empty());
        EXPECT_EQ(p.cartoes.back().grupo_id, c.grupo_id);
        EXPECT_EQ(p.cartoes.back().fim, c.inicio);
        p.cartoes.back().fim = c.fim;
        p.cartoes.back().ultimo = c.ultimo;
      } else {
        p.cartoes.push_back(c);
      }
    }
    if (f->fim_pagina) break;
  }
  return p;
}

int tiles(const Pagina& p) {
  int n = 0;
  for (const auto& c : p.cartoes) n += c.fim - c.inicio;
  return n;
}

ResultadoAceite mover_todos(const QStringList& arquivos, const QString& pasta = QStringLiteral("/refugo")) {
  ResultadoAceite r;
  for (const QString& a : arquivos) r.pares.emplace_back(a, pasta + "/" + a.section('/', -1));
  return r;
}

}  // namespace

TEST(revisao_modelo, paginas_de_no_maximo_200_miniaturas_em_fatias_de_15_grupos) {
  ModeloRevisao m(resultado(std::vector<int>(150, 3)), QStringLiteral("/refugo"));
  todos_presentes(m);
  const Pagina p1 = construir(m);
  EXPECT_EQ(p1.cartoes.size(), 66u);  // the 67th group does not fit
  EXPECT_EQ(tiles(p1), 198);
  EXPECT_LE(p1.max_grupos_fatia, GRUPOS_POR_FATIA);
  EXPECT_LE(p1.max_miniaturas_fatia, MINIATURAS_POR_FATIA);
  EXPECT_GT(p1.fatias, 1);
  EXPECT_TRUE(m.tem_mais());
  EXPECT_EQ(m.total(), 198);
  EXPECT_EQ(m.grupos_construidos(), 66);

  const Pagina p2 = construir(m);
  EXPECT_EQ(p2.cartoes.front().grupo_id, 66);
  EXPECT_EQ(m.total(), 396);  // pages add up
  const Pagina p3 = construir(m);
  EXPECT_EQ(p3.cartoes.size(), 18u);
  EXPECT_EQ(m.total(), 450);
  EXPECT_FALSE(m.tem_mais());
  EXPECT_FALSE(m.fatia(m.geracao()).has_value());  // the build has ended
}

TEST(revisao_modelo, grupo_maior_que_uma_pagina_continua_nas_seguintes) {
  // A small group, then one of 450, then another small one.
  ModeloRevisao m(resultado({3, 450, 2}), QStringLiteral("/refugo"));
  todos_presentes(m);
  struct Caso {
    int cartoes, primeiro_id, inicio, fim;
    bool ultimo;
    int refugos_pagina;
  };
  const std::vector<Caso> casos = {
      {1, 0, 0, 3, true, 2},        // the big group does not fit after the small one
      {1, 1, 0, 200, false, 2},     // a page always takes something: 200 tiles of it
      {1, 1, 200, 400, false, 2},   // not accepted by a page accept until its last tile is built
      {2, 1, 400, 450, true, 452},  // its accept button under its last tile; the next group follows
  };
  for (size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE("pagina " + std::to_string(i + 1));
    const Pagina p = construir(m);
    EXPECT_LE(p.max_miniaturas_fatia, MINIATURAS_POR_FATIA) << "a big group is made over several turns";
    ASSERT_EQ(static_cast<int>(p.cartoes.size()), casos[i].cartoes);
    EXPECT_EQ(p.cartoes[0].grupo_id, casos[i].primeiro_id);
    EXPECT_EQ(p.cartoes[0].inicio, casos[i].inicio);
    EXPECT_EQ(p.cartoes[0].fim, casos[i].fim);
    EXPECT_EQ(p.cartoes[0].ultimo, casos[i].ultimo);
    EXPECT_EQ(m.refugos_da_pagina().size(), casos[i].refugos_pagina);
  }
  EXPECT_FALSE(m.tem_mais());
  EXPECT_EQ(m.total(), 455);
}

TEST(revisao_modelo, nova_construcao_durante_outra_nao_repete_cartao) {
  ModeloRevisao m(resultado(std::vector<int>(100, 2)), QStringLiteral("/refugo"));
  todos_presentes(m);
  std::vector<int> ids;
  const int g1 = m.iniciar_construcao();
  const auto primeira = m.fatia(g1);
  ASSERT_TRUE(primeira && !primeira->fim_pagina);
  for (const auto& c : primeira->cartoes) ids.push_back(c.grupo_id);
  const int g2 = m.iniciar_construcao();  // Next page while slices of g1 are still queued
  EXPECT_FALSE(m.fatia(g1).has_value());   // the older build's queued slice does nothing
  while (auto f = m.fatia(g2)) {
    for (const auto& c : f->cartoes) ids.push_back(c.grupo_id);
    if (f->fim_pagina) break;
  }
  std::set<int> unicos(ids.begin(), ids.end());
  EXPECT_EQ(unicos.size(), ids.size());
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.size(), 100u);  // the first build's slice, then the rest from the second (200 tiles)
}

TEST(revisao_modelo, marcas_recalculam_o_grupo) {
  auto sumidos = std::make_shared<std::set<QString>>(std::set<QString>{"/fotos/g0_3.jpg"});
  auto extras = std::make_shared<std::set<QString>>();
  ModeloRevisao m(resultado({4, 2}), QStringLiteral("/refugo"));
  presenca(m, sumidos, extras);
  EXPECT_FALSE(m.marcar(0, 1, true));  // nothing built yet: no tile to tick
  construir(m);
  const Grupo* g = m.grupo(0);
  ASSERT_TRUE(g && g->blocos);
  EXPECT_EQ(g->blocos->size(), 3u);  // the gone member has no tile

  struct Caso {
    const char* nome;
    std::vector<std::pair<int, bool>> marcas;
    QString mantido;
    QStringList extras, refugos;
  };
  const std::vector<Caso> casos = {
      {"proposta", {}, "/fotos/g0_0.jpg", {}, {"/fotos/g0_1.jpg", "/fotos/g0_2.jpg", "/fotos/g0_3.jpg"}},
      {"outra mantida", {{1, true}}, "/fotos/g0_0.jpg", {"/fotos/g0_1.jpg"}, {"/fotos/g0_2.jpg", "/fotos/g0_3.jpg"}},
      {"nenhuma mantida", {{0, false}, {1, false}}, "", {},
       {"/fotos/g0_0.jpg", "/fotos/g0_1.jpg", "/fotos/g0_2.jpg", "/fotos/g0_3.jpg"}},
      {"todas mantidas", {{0, true}, {1, true}, {2, true}}, "/fotos/g0_0.jpg", {"/fotos/g0_1.jpg", "/fotos/g0_2.jpg"},
       {"/fotos/g0_3.jpg"}},  // the member not shown keeps its proposed tick
      {"primeira marcada vira mantido", {{0, false}, {1, false}}, "/fotos/g0_2.jpg", {}, {"/fotos/g0_0.jpg",
       "/fotos/g0_1.jpg", "/fotos/g0_3.jpg"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const auto& [k, v] : c.marcas) EXPECT_TRUE(m.marcar(0, k, v));
    EXPECT_EQ(g->mantido, c.mantido);
    EXPECT_EQ(g->mantidos_extras, c.extras);
    EXPECT_EQ(g->refugos, c.refugos);
  }
  EXPECT_FALSE(m.marcar(0, 3, true));  // no tile
  EXPECT_EQ(m.refugo_caminhos().size(), 4);
  EXPECT_EQ(m.mantidos_caminhos(), (QStringList{"/fotos/g0_2.jpg", "/fotos/g1_0.jpg"}));
}

TEST(revisao_modelo, aceites_e_contagem_de_processados) {
  auto sumidos = std::make_shared<std::set<QString>>();
  auto extras = std::make_shared<std::set<QString>>();
  ModeloRevisao m(resultado({3, 3, 3, 3}), QStringLiteral("/refugo"));
  presenca(m, sumidos, extras);
  construir(m);
  EXPECT_EQ(m.total_grupos(), 4);

  // Group 0: only one of its two refugees moves (the other failed).
  ResultadoAceite r;
  r.pares = {{"/fotos/g0_1.jpg", "/refugo/g0_1.jpg"}};
  EXPECT_TRUE(m.registrar_aceite_grupo(0, r));
  EXPECT_EQ(m.refugos_do_grupo(0), QStringList{"/fotos/g0_2.jpg"});
  EXPECT_EQ(m.processados(), 1);
  EXPECT_FALSE(m.marcar(0, 1, true));  // moved: no longer a choice
  // Accepting it again (the failed one now moves) counts it once.
  EXPECT_TRUE(m.registrar_aceite_grupo(0, mover_todos(m.refugos_do_grupo(0))));
  EXPECT_EQ(m.processados(), 1);
  EXPECT_TRUE(m.refugos_do_grupo(0).isEmpty());

  // Group 1: every picture ticked, accept moves nothing and still counts.
  for (int k = 0; k < 3; ++k) m.marcar(1, k, true);
  EXPECT_TRUE(m.refugos_do_grupo(1).isEmpty());
  EXPECT_TRUE(m.registrar_aceite_grupo(1, {}));
  EXPECT_EQ(m.processados(), 2);

  // Page accept: groups 2 and 3 built; one file of group 3 fails, so group 3 stays.
  const QStringList pagina = m.refugos_da_pagina();
  EXPECT_EQ(pagina.size(), 4);
  ResultadoAceite rp = mover_todos(pagina);
  rp.pares.pop_back();
  EXPECT_EQ(m.registrar_aceite_pagina(rp), 3);  // 0, 1 and 2 go; 3 keeps one refugee
  ASSERT_EQ(m.grupos().size(), 1u);
  EXPECT_EQ(m.grupos()[0].id, 3);
  EXPECT_EQ(m.processados(), 3);  // groups 0 and 1 not counted twice
  EXPECT_EQ(m.pendentes(), 1);
  EXPECT_EQ(m.total(), 0);  // the plan starts over

  m.registrar_aceite_tudo(mover_todos(m.refugos_de_tudo()));
  EXPECT_FALSE(m.ha_refugos());
  EXPECT_EQ(m.processados(), 4);
  EXPECT_EQ(m.pendentes(), 0);
}

TEST(revisao_modelo, membro_sumido_resolve_pelo_destino_registrado_e_depois_pelo_nome) {
  auto sumidos = std::make_shared<std::set<QString>>();
  auto extras = std::make_shared<std::set<QString>>();
  ModeloRevisao m(resultado({2}), QStringLiteral("/refugo"));
  presenca(m, sumidos, extras);
  EXPECT_EQ(m.resolver("/fotos/g0_1.jpg"), "/fotos/g0_1.jpg");
  // Moved under a free name, while another file of the same name already sat in the folder.
  sumidos->insert("/fotos/g0_1.jpg");
  extras->insert("/refugo/g0_1.jpg");
  extras->insert("/refugo/g0_1 (1).jpg");
  ResultadoAceite r;
  r.pares = {{"/fotos/g0_1.jpg", "/refugo/g0_1 (1).jpg"}};
  construir(m);
  m.registrar_aceite_grupo(0, r);
  EXPECT_EQ(m.resolver("/fotos/g0_1.jpg"), "/refugo/g0_1 (1).jpg");
  // Gone without a record: the same name in the reject folder; with neither: no picture.
  sumidos->insert("/fotos/g0_0.jpg");
  extras->insert("/refugo/g0_0.jpg");
  EXPECT_EQ(m.resolver("/fotos/g0_0.jpg"), "/refugo/g0_0.jpg");
  extras->clear();
  EXPECT_EQ(m.resolver("/fotos/g0_0.jpg"), "");
  EXPECT_TRUE(m.imagens_para_pregerar().isEmpty());
}

TEST(revisao_modelo, relatorio_pareia_por_posicao_com_nomes_iguais) {
  // Two kept IMG_0001.jpg from different folders; each group's refugees follow their own line.
  ResultadoDuplicadas r;
  r.mantidos = {"'IMG_0001.jpg' (A)", "'IMG_0001.jpg' (B)"};
  r.mantidos_caminhos = {"/a/IMG_0001.jpg", "/b/IMG_0001.jpg"};
  r.refugo = {"'a1.jpg' (A1) -> (Original: IMG_0001.jpg)", "'b1.jpg' (B1) -> (Original: IMG_0001.jpg)",
              "'b2.jpg' (B2) -> (Original: IMG_0001.jpg)"};
  r.refugo_caminhos = {"/a/a1.jpg", "/b/b1.jpg", "/b/b2.jpg"};
  r.grupos_miniaturas = {{"/a/IMG_0001.jpg", {"/a/a1.jpg"}}, {"/b/IMG_0001.jpg", {"/b/b1.jpg", "/b/b2.jpg"}}};
  r.erros_leitura = {"x.jpg: ilegível"};
  const QString texto = montar_relatorio(r);
  const QStringList ordem = {"(A)", "(A1)", "(B)", "(B1)", "(B2)", "x.jpg: ilegível"};
  int pos = -1;
  for (const QString& o : ordem) {
    SCOPED_TRACE(o.toStdString());
    const int p = texto.indexOf(o);
    EXPECT_GT(p, pos);
    EXPECT_EQ(texto.count(o), 1);
    pos = p;
  }
  // Nothing at all: the empty-report text.
  EXPECT_FALSE(montar_relatorio(ResultadoDuplicadas{}).isEmpty());
}

TEST(revisao_modelo, texto_de_tamanho) {
  const std::vector<std::pair<qint64, QString>> casos = {
      {-1, "—"}, {0, "0 KB"}, {1023, "0 KB"}, {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {5 * 1048576 + 524288, "5.5 MB"}};
  for (const auto& [b, esperado] : casos) {
    SCOPED_TRACE(b);
    EXPECT_EQ(texto_tamanho(b), esperado);
  }
}

TEST(revisao_modelo, arquivo_substituido_no_mesmo_caminho_tem_nova_chave_de_cache) {
  QTemporaryDir dir;
  const QString c = dir.filePath("foto.jpg");
  auto escrever = [&](const QByteArray& dados) {
    QFile f(c);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(dados);
  };
  escrever("aaaa");
  const QString antes = cache_miniaturas::nome_entrada(c, 350);
  EXPECT_NE(antes, cache_miniaturas::nome_entrada(c, 200));  // one entry per size
  QThread::msleep(5);
  escrever("bbbb");  // same size, newer time
  EXPECT_NE(cache_miniaturas::nome_entrada(c, 350), antes);
}
