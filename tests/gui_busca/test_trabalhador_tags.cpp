// The tag worker of the pre-load and the search: one result per file with its path, progress
// every 10 files, a failing file read as untagged, nothing delivered after a stop.
#include "gui/desktop/trabalhador_tags.h"

#include "core/modulo_taguear.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Runs the tag worker on its own thread and checks what its signals deliver. Two tests inject a
// reader, so no photo is needed and errors or a stop can be forced at a chosen file; the last
// passes none and has tags read from files it wrote itself. Spies are attached before start, so no
// emission is missed.
std::vector<EntradaTags> entradas(int n) {
  std::vector<EntradaTags> v;
  for (int i = 0; i < n; ++i) v.push_back({i, QString("/fotos/%1.jpg").arg(i)});
  return v;
}

std::vector<ResultadoTags> resultado(const QSignalSpy& spy) {
  // Needs at least one emission in the spy, so callers assert the wait first.
  return spy.at(0).at(0).value<std::vector<ResultadoTags>>();
}

TEST(trabalhador_tags, entrega_tudo_de_uma_vez_com_o_caminho_e_progresso_a_cada_dez) {
  auto leitor = [](const QString& c) -> busca_regras::TagsArquivo {
    // The slash keeps the match to entry 7 alone: "/fotos/17.jpg" does not end with "/7.jpg".
    if (c.endsWith("/7.jpg")) throw std::runtime_error("unreadable");
    return {{"tag " + c}, "t", "s"};
  };
  Worker<WorkerTagsLista> w(entradas(25), leitor, nullptr, true);
  QSignalSpy progresso(&w, &WorkerTagsLista::progresso);
  QSignalSpy concluido(&w, &WorkerTagsLista::concluido);
  w.start();
  ASSERT_TRUE(concluido.wait(10000));
  ASSERT_EQ(concluido.count(), 1);
  const auto r = resultado(concluido);
  ASSERT_EQ(r.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[size_t(i)].indice, i);
    EXPECT_EQ(r[size_t(i)].caminho, QString("/fotos/%1.jpg").arg(i));
    if (i == 7) {
      EXPECT_TRUE(r[7].tags.tags.isEmpty());
      EXPECT_TRUE(r[7].tags.titulo.isEmpty());
    } else {
      EXPECT_EQ(r[size_t(i)].tags.tags, QStringList{"tag " + r[size_t(i)].caminho});
    }
  }
  QList<int> pcts;
  for (const auto& a : progresso) pcts << a.at(0).toInt();
  // Reports fall on indices 0, 10 and 20, counting the file just reached: 1/25 is 4%, 11/25 is
  // 44%, 21/25 is 84%. No closing 100 is sent.
  EXPECT_EQ(pcts, QList<int>({4, 44, 84}));
}

TEST(trabalhador_tags, parado_nao_entrega_nada) {
  auto parar = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> lidos{0};
  auto leitor = [&](const QString&) -> busca_regras::TagsArquivo {
    // The flag rises inside the third read, so exactly three reads prove it is looked at again
    // before each further file.
    if (++lidos == 3) parar->store(true);
    return {};
  };
  Worker<WorkerTagsLista> w(entradas(50), leitor, parar, false);
  QSignalSpy concluido(&w, &WorkerTagsLista::concluido);
  QSignalSpy progresso(&w, &WorkerTagsLista::progresso);
  w.start();
  // Waits for the thread to end, since the signal must not come.
  ASSERT_TRUE(w.wait(10000));
  // Lets anything queued for this thread arrive, so a late delivery would be counted below.
  QCoreApplication::processEvents();
  EXPECT_EQ(concluido.count(), 0);
  EXPECT_EQ(progresso.count(), 0);
  EXPECT_EQ(lidos.load(), 3);
}

TEST(trabalhador_tags, le_as_tags_gravadas_nos_arquivos) {
  const QString pasta = ambiente_teste::nova_pasta("trabalhador_tags");
  std::vector<EntradaTags> lista;
  for (int i = 0; i < 3; ++i) {
    const QString arq = pasta + QString("/f%1.jpg").arg(i);
    ASSERT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
    // File 1 stays untagged, to show that it still gets a result, with an empty list.
    if (i != 1) ASSERT_TRUE(modulo_taguear::_gravar_tags_gerais(arq, {QString("Tag%1").arg(i), "Comum"}));
    lista.push_back({i, arq});
  }
  Worker<WorkerTagsLista> w(lista, {}, nullptr, false);
  QSignalSpy concluido(&w, &WorkerTagsLista::concluido);
  w.start();
  ASSERT_TRUE(concluido.wait(10000));
  const auto r = resultado(concluido);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].tags.tags, QStringList({"Tag0", "Comum"}));
  EXPECT_TRUE(r[1].tags.tags.isEmpty());
  EXPECT_EQ(r[2].tags.tags, QStringList({"Tag2", "Comum"}));
}

}  // namespace
