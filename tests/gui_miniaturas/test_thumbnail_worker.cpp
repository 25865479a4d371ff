// The load worker (pool, bounded queue, cancel) and the program's thumbnail decoder.
#include "gui/desktop/thumbnail_worker.h"

#include "core/imagem/imagem_decodificar.h"

#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

using miniaturas::ResultadoMiniatura;
using miniaturas::TarefaMiniatura;

namespace {

// Each file holds only its index as text ("0", "1", ...), not picture data, so a load over these
// tasks needs a decoder supplied by the test. The task index is also the position in the vector:
// tarefas[39] is f39.jpg.
std::vector<TarefaMiniatura> arquivos(const QString& nome_pasta, int n) {
  const QString pasta = ambiente_teste::nova_pasta(nome_pasta);
  std::vector<TarefaMiniatura> t;
  for (int i = 0; i < n; ++i) {
    const QString c = pasta + QString("/f%1.jpg").arg(i);
    fixturas::gravar(c, QByteArray::number(i));
    t.push_back({i, c});
  }
  return t;
}

// Stops at the first moment the queue is empty, which is not the end of a load: while the pool
// runs, more results can arrive after this returns.
std::vector<ResultadoMiniatura> esvaziar(FilaMiniaturas& fila) {
  std::vector<ResultadoMiniatura> r;
  while (auto x = fila.tirar()) r.push_back(std::move(*x));
  return r;
}

// Runs a load to its end, draining its queue the way the grid does.
std::vector<ResultadoMiniatura> carregar(const std::vector<TarefaMiniatura>& tarefas, int lado,
                                         const std::shared_ptr<cache_miniaturas::CacheMiniaturas>& cache,
                                         miniaturas::Decodificador dec) {
  // Four places are fewer than the tasks of a usual load, so producers depend on the loop below
  // making room. Waiting for the worker before draining would hang on a load with more than four
  // results.
  auto fila = std::make_shared<FilaMiniaturas>(4);
  Worker<ThumbnailWorker> w(tarefas, lado, fila, cache, std::move(dec));
  w.start();
  std::vector<ResultadoMiniatura> r;
  // Both halves are needed: the queue can be empty while decodes are still running, and a finished
  // worker can leave results behind in it.
  while (!w.isFinished() || fila->tamanho() > 0) {
    for (auto& x : esvaziar(*fila)) r.push_back(std::move(x));
    QThread::msleep(1);
  }
  w.wait();
  for (auto& x : esvaziar(*fila)) r.push_back(std::move(x));
  return r;
}

}  // namespace

TEST(thumbnail_worker, segunda_carga_vem_do_cache_de_disco) {
  auto cache = std::make_shared<cache_miniaturas::CacheMiniaturas>(ambiente_teste::nova_pasta("w_cache"));
  const auto tarefas = arquivos("w_fotos", 20);
  std::atomic<int> decodificados{0};
  // Runs on the pool's threads, hence the atomic counter. The picture's size follows the requested
  // side (80 gives 80 x 40), so the size of a result shows which request it was made for.
  auto contador = [&](const QString&, int lado) {
    ++decodificados;
    return fixturas::quadrantes(lado, lado / 2);
  };
  auto primeira = carregar(tarefas, 80, cache, contador);
  EXPECT_EQ(decodificados.load(), 20);
  ASSERT_EQ(primeira.size(), 20u);
  // The count of 20 alone would also pass if one task came twice and another was lost; 20 distinct
  // indices rule that out.
  std::set<int> indices;
  for (const auto& r : primeira) {
    indices.insert(r.indice);
    EXPECT_EQ(r.imagem.size(), QSize(80, 40));
  }
  EXPECT_EQ(indices.size(), 20u) << "every task delivered once";

  auto segunda = carregar(tarefas, 80, cache, contador);
  EXPECT_EQ(decodificados.load(), 20) << "nothing decoded again";
  ASSERT_EQ(segunda.size(), 20u);
  for (const auto& r : segunda) EXPECT_EQ(r.imagem.size(), QSize(80, 40));

  // Same files and same cache, but side 160: the count goes from 20 to 40, so the entries stored
  // for 80 are not reused for a larger request.
  carregar(tarefas, 160, cache, contador);
  EXPECT_EQ(decodificados.load(), 40) << "another size is another entry";
}

// The decoder blocks on a condition variable until the test opens it, which guarantees that at
// least one decode is in progress when the cancel arrives.
TEST(thumbnail_worker, nada_chega_depois_do_cancelamento) {
  const auto tarefas = arquivos("w_cancelar", 50);
  std::mutex m;
  std::condition_variable cv;
  bool liberar = false;
  std::atomic<int> dentro{0};
  auto lento = [&](const QString&, int lado) {
    ++dentro;
    std::unique_lock trava(m);
    cv.wait(trava, [&] { return liberar; });
    return fixturas::quadrantes(lado, lado);
  };
  // There is room for all 50 results, so an empty queue at the end can't be explained by producers
  // that were waiting for space. The null cache sends every task taken to the decoder.
  auto fila = std::make_shared<FilaMiniaturas>(64);
  Worker<ThumbnailWorker> w(tarefas, 80, fila, nullptr, lento);
  w.start();
  while (dentro.load() == 0) QThread::msleep(1);
  // Must come before liberar is set: a decode let go earlier could deliver its result before the
  // cancel, and the empty-queue check would fail.
  w.cancelar();
  {
    // Changed under the mutex the decoders hold while they test it. Otherwise one could read
    // false, miss the notify and then sleep for good.
    std::lock_guard trava(m);
    liberar = true;
  }
  cv.notify_all();
  // Once the worker has ended nothing can be added any more, so the check on the queue is final.
  ASSERT_TRUE(w.wait(30'000));
  EXPECT_FALSE(fila->tirar().has_value()) << "decodes that finished after the cancel are not delivered";
  EXPECT_LT(dentro.load(), 50) << "the pool stops between files";
  EXPECT_FALSE(w.priorizar({tarefas[0]}));
}

TEST(thumbnail_worker, cancelar_acorda_produtores_com_a_fila_cheia) {
  const auto tarefas = arquivos("w_cheia", 40);
  auto fila = std::make_shared<FilaMiniaturas>(2);
  std::atomic<int> decodificados{0};
  Worker<ThumbnailWorker> w(tarefas, 80, fila, nullptr, [&](const QString&, int lado) {
    ++decodificados;
    return fixturas::quadrantes(lado, lado);
  });
  w.start();
  // Nobody drains: the pool fills the queue and waits.
  while (fila->tamanho() < 2) QThread::msleep(1);
  // A false return means the worker is still running after 100 ms: it can't end while its
  // producers wait for room.
  EXPECT_FALSE(w.wait(100));
  EXPECT_LT(decodificados.load(), 40) << "producers wait while the queue is full";
  w.cancelar();
  EXPECT_TRUE(w.wait(30'000));
  // The cancel closes the queue as well as the load: a later colocar() returns false instead of
  // waiting for space.
  EXPECT_FALSE(fila->colocar({0, {}}));
}

// The decoder holds every thread on its first task, so the first round is one task per thread.
// With 8 threads, plain order would take f0 to f7; the two requests must put f39 and f38 among
// those eight.
TEST(thumbnail_worker, pedidos_prioritarios_passam_na_frente) {
  const auto tarefas = arquivos("w_prior", 40);
  std::mutex m;
  std::vector<QString> tomadas;  // in the order the pool took them
  std::atomic<bool> comecar{false};
  // Has room for all 40 results, so the load can end before anyone drains it.
  auto fila = std::make_shared<FilaMiniaturas>(64);
  Worker<ThumbnailWorker> w(tarefas, 80, fila, nullptr, [&](const QString& c, int lado) {
    {
      std::lock_guard trava(m);
      tomadas.push_back(c);
    }
    while (!comecar.load()) QThread::msleep(1);
    return fixturas::quadrantes(lado, lado);
  });
  // Asked before start(), so the requests are in place when the first thread picks a task. Later,
  // the threads might already hold others.
  ASSERT_TRUE(w.priorizar({tarefas[39], tarefas[38]}));
  w.start();
  // Every pool thread holds its first task, so the first round is complete.
  const size_t rodada = static_cast<size_t>(std::min(QThread::idealThreadCount(), 40));
  // The lock is taken anew on each pass, which lets the decoders record their file in between.
  while (true) {
    std::lock_guard trava(m);
    if (tomadas.size() >= rodada) break;
  }
  {
    std::lock_guard trava(m);
    // Only membership in the round is checked, not position: threads that took tasks in order can
    // still reach the push in another order.
    const std::vector<QString> primeira(tomadas.begin(), tomadas.begin() + static_cast<long>(rodada));
    EXPECT_NE(std::find(primeira.begin(), primeira.end(), tarefas[39].caminho), primeira.end());
    // A single thread takes one task in the first round, and that must be f39, the first one
    // requested.
    if (rodada > 1) EXPECT_NE(std::find(primeira.begin(), primeira.end(), tarefas[38].caminho), primeira.end());
  }
  comecar = true;
  ASSERT_TRUE(w.wait(30'000));
  EXPECT_EQ(esvaziar(*fila).size(), 40u) << "a prioritised task is not run twice";
  EXPECT_FALSE(w.priorizar({tarefas[0]})) << "an ended load takes no more tasks";
}

// ---------- the program's decoder ----------

TEST(decodificar_miniatura, formatos_e_orientacao) {
  const QString pasta = ambiente_teste::nova_pasta("decod");
  const QImage paisagem = fixturas::quadrantes(400, 200);
  QImage com_alfa(100, 50, QImage::Format_ARGB32);
  com_alfa.fill(QColor(10, 20, 30, 40));
  fixturas::gravar(pasta + "/alfa.png", [&] {
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    com_alfa.save(&buf, "PNG");
    return b;
  }());
  fixturas::gravar(pasta + "/reta.jpg", fixturas::jpeg(paisagem));
  fixturas::gravar(pasta + "/exif6.jpg", fixturas::jpeg(paisagem, fixturas::tiff_minimo(6)));
  fixturas::gravar(pasta + "/pequena.bmp", [&] {
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    fixturas::quadrantes(20, 10).save(&buf, "BMP");
    return b;
  }());
  // irot 6 and EXIF 6 describe the same turn: libheif applies irot, EXIF must not turn it again.
  fixturas::gravar(pasta + "/irot_exif6.heic", fixturas::heic(paisagem, 6, fixturas::tiff_minimo(6)));
  // Valid JPEG bytes under the wrong extension, so a null result here can only come from the name.
  fixturas::gravar(pasta + "/video.mp4", fixturas::jpeg(paisagem));
  fixturas::gravar(pasta + "/texto.txt", fixturas::jpeg(paisagem));
  fixturas::gravar(pasta + "/quebrada.jpg", fixturas::jpeg(paisagem).left(100));
  fixturas::gravar(pasta + "/foto.cr2", "not really a raw file");

  struct Caso {
    const char* arquivo;
    QSize esperado;  // empty: no picture
    bool alfa = false;
  };
  // Sizes are the upright picture fitted into 80 x 80: 400 x 200 gives 80 x 40, turned to 200 x
  // 400 it gives 40 x 80, and the 20 x 10 bitmap is enlarged four times.
  const Caso casos[] = {
      {"reta.jpg", {80, 40}},
      {"exif6.jpg", {40, 80}},           // turned upright
      {"irot_exif6.heic", {40, 80}},     // turned once
      {"alfa.png", {80, 40}, true},      // alpha kept
      {"pequena.bmp", {80, 40}},         // smaller pictures fill the cell
      {"video.mp4", {}},                 // not a picture extension, whatever the bytes
      {"texto.txt", {}},
      {"quebrada.jpg", {}},
      {"foto.cr2", {}},
      {"ausente.jpg", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const QImage img = miniaturas::decodificar_miniatura(pasta + "/" + c.arquivo, 80);
    // A default QSize is -1 x -1, which counts as empty, so the {} rows land here.
    if (c.esperado.isEmpty()) {
      EXPECT_TRUE(img.isNull());
      continue;
    }
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), c.esperado);
    EXPECT_EQ(img.hasAlphaChannel(), c.alfa);
  }
  // Upright means the top-left quadrant of the turned picture is the bottom-left of the source (blue).
  const QImage girada = miniaturas::decodificar_miniatura(pasta + "/exif6.jpg", 80);
  // The thumbnail is 40 x 80, so its top-left quadrant is 20 x 40 and this is its centre, away
  // from the borders where scaling and JPEG mix colours.
  const QColor canto = girada.pixelColor(10, 20);
  EXPECT_GT(canto.blue(), 150);
  EXPECT_LT(canto.red(), 100);
}

TEST(decodificar_miniatura, fotos_de_camera) {
  QUELTO_EXIGIR_TESTDATA();
  for (const char* rel : {"camera/heif/example.heic", "camera/heif/IMG_2927.HEIC", "camera/orientation/portrait_6.jpg",
                          "camera/png/astronaut.png"}) {
    SCOPED_TRACE(rel);
    const QString c = ambiente_teste::arquivo_testdata(rel);
    if (c.isEmpty()) continue;
    const QImage img = miniaturas::decodificar_miniatura(c, 240);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(std::max(img.width(), img.height()), 240);
  }
  const QImage falha = miniaturas::decodificar_miniatura(ambiente_teste::arquivo_testdata("camera/heif/rotate.heic"), 80);
  EXPECT_TRUE(falha.isNull()) << "a truncated HEIC gives no picture";
}

// A HEIC grid's thumbnail now comes from the tiles reduced one by one; it looks as the one scaled
// from the whole decode did: same size, and no pixel far off.
TEST(decodificar_miniatura, grade_heic_reduzida_parece_a_da_foto_inteira) {
  QUELTO_EXIGIR_TESTDATA();
  for (const char* rel : {"camera/heif/IMG_2927.HEIC", "camera/heif/HMD_Nokia_8.3_5G.heif"}) {
    for (const int lado : {80, 240}) {
      SCOPED_TRACE(std::string(rel) + " " + std::to_string(lado));
      const QString c = ambiente_teste::arquivo_testdata(rel);
      imagem::OpcoesDecodificacao inteira;
      // The thumbnail is upright, so the reference must be too, or a turned photo would differ in
      // size.
      inteira.em_pe = true;
      inteira.ler_metadados = false;
      const auto d = imagem::decodificar(c, inteira);
      ASSERT_TRUE(d);
      const QImage antes = imagem::para_qimage(*d)
                               .scaled(lado, lado, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB888);
      const QImage agora = miniaturas::decodificar_miniatura(c, lado).convertToFormat(QImage::Format_RGB888);
      ASSERT_EQ(agora.size(), antes.size());
      double soma = 0;
      int pior = 0;
      for (int y = 0; y < agora.height(); ++y) {
        // Rows are fetched one by one because QImage pads them to 4 bytes: 45 pixels take 135
        // bytes but occupy 136.
        const uchar* a = agora.constScanLine(y);
        const uchar* b = antes.constScanLine(y);
        for (int x = 0; x < agora.width() * 3; ++x) {
          const int dif = std::abs(int(a[x]) - int(b[x]));
          soma += dif;
          pior = std::max(pior, dif);
        }
      }
      // Averaged over channel values, not pixels: 60 x 80 gives 14400 samples. The mean catches a
      // shift of the whole picture, the largest difference a local flaw such as a visible tile
      // edge.
      const double media = soma / (double(agora.width()) * agora.height() * 3);
      EXPECT_LT(media, 2.0);
      EXPECT_LE(pior, 48);
      std::printf("%s %d px: mean difference %.2f, largest %d\n", rel, lado, media, pior);
    }
  }
}
