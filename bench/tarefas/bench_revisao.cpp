// The duplicate review on a large result: 2,000 groups of 3 JPEGs made here plus one group of
// 600, cold thumbnail cache. Prints the time to a complete first page (cards, and every picture
// of the page at 350 in the cache) beside the cache's own time for those thumbnails, the longest
// stall of a 16 ms heartbeat over opening, Next page x9, a size change and back, a group accept
// and a page accept, and the peak RSS at size 500. Not run by ctest.
//
//   bench_revisao [--grupos N] [--capturas DIR]
// --capturas also writes screenshots of the review and of both progress windows.
#include "core/imagem/imagem_decodificar.h"
#include "gui/desktop/cache_miniaturas.h"
#include "gui/desktop/desktop.h"
#include "../apoio/apoio_bench.h"
#include "gui/desktop/desktop_revisao_duplicadas.h"

#include <QApplication>
#include <QBuffer>
#include <QTabWidget>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using desktop_revisao_duplicadas::DialogoRevisaoDuplicadas;

namespace {

// The picture depends on cena alone, so a scene comes out the same in each run. Scene 10 has hue
// 370 % 360 = 10; scene 360 falls back to hue 0 like scene 0, but its first block starts at x 180
// instead of 0.
QByteArray jpeg_da_cena(int cena) {
  QImage img(1024, 768, QImage::Format_RGB32);
  img.fill(QColor::fromHsv((cena * 37) % 360, 180, 200));
  QPainter p(&img);
  // The remainders keep each block inside the picture: x ends at most at 899 + 120 = 1019 of 1024,
  // y at 649 + 90 = 739 of 768. The brightness stops at 60 + 11 * 15 = 225, within the 255 that
  // HSV allows.
  for (int i = 0; i < 12; ++i)
    p.fillRect((cena * 13 + i * 97) % 900, (cena * 7 + i * 61) % 650, 120, 90,
               QColor::fromHsv((cena * 53 + i * 30) % 360, 255, 60 + i * 15));
  p.end();
  QByteArray dados;
  QBuffer b(&dados);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPEG", 90);
  return dados;
}

void escrever(const QString& caminho, const QByteArray& dados) {
  QFile f(caminho);
  if (f.open(QIODevice::WriteOnly)) f.write(dados);
}

// Runs the event loop until cond holds; false after limite_ms.
bool esperar(const std::function<bool()>& cond, int limite_ms = 600000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > limite_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

using apoio_bench::Batimento;
using apoio_bench::pico_rss_kb;

// Listens for pagina_concluida only from this call on: a page that finished earlier goes unnoticed
// and the wait runs to its 600 s limit. The handler writes to the local fim, so it is disconnected
// before that variable goes out of scope.
bool esperar_pagina(DialogoRevisaoDuplicadas& d) {
  bool fim = false;
  auto c = QObject::connect(&d, &DialogoRevisaoDuplicadas::pagina_concluida, [&] { fim = true; });
  const bool ok = esperar([&] { return fim; });
  QObject::disconnect(c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int grupos = 2000;
  QString capturas;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The inner ++i consumes the value, and a flag that comes last without one is ignored. Text
    // that is no number makes atoi return 0, which leaves just the group of 600.
    if (a == "--grupos" && i + 1 < argc) grupos = std::atoi(argv[++i]);
    if (a == "--capturas" && i + 1 < argc) capturas = QString::fromLocal8Bit(argv[++i]);
  }
  // A cold cache: the private cache folder lives under the run's own temporary folder.
  QTemporaryDir tmp;
  apoio_bench::preparar(tmp.path());
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();

  const QString pasta = tmp.path() + "/fotos", refugo = tmp.path() + "/refugo";
  QDir().mkpath(pasta);
  QDir().mkpath(refugo);
  std::printf("Making %d groups of 3 JPEGs and one of 600 (1024x768)...\n", grupos);
  std::fflush(stdout);
  modulo_duplicadas::ResultadoDuplicadas r;
  {
    // Scene number grupos belongs to the large group, hence the extra element. The vector keeps
    // its size and thread t writes only t, t + 4, t + 8 and so on, so no two threads touch the
    // same element and no lock is needed.
    std::vector<QByteArray> cenas(grupos + 1);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&, t] {
        for (int c = t; c <= grupos; c += 4) cenas[c] = jpeg_da_cena(c);
      });
    for (auto& t : ts) t.join();
    // Writes the same bytes n times, so the files of a group are identical. File 0 is the one
    // kept: group 7 of 3 keeps g7_0.jpg and lists g7_1.jpg and g7_2.jpg as refuse. The text lists
    // and the path lists grow in step.
    auto grupo = [&](int g, int n) {
      modulo_duplicadas::GrupoMiniaturas gm;
      for (int j = 0; j < n; ++j) {
        const QString c = QStringLiteral("%1/g%2_%3.jpg").arg(pasta).arg(g).arg(j);
        escrever(c, cenas[g]);
        if (j == 0) {
          gm.mantido = c;
          r.mantidos << QStringLiteral("'g%1_0.jpg'").arg(g);
          r.mantidos_caminhos << c;
        } else {
          gm.refugos << c;
          r.refugo << QStringLiteral("'g%1_%2.jpg' -> (Original: g%1_0.jpg)").arg(g).arg(j);
          r.refugo_caminhos << c;
        }
      }
      r.grupos_miniaturas.push_back(gm);
    };
    for (int g = 0; g < grupos; ++g) grupo(g, 3);
    grupo(grupos, 600);
  }

  auto aceitar = [](const QStringList& l) {
    revisao_modelo::ResultadoAceite a;
    for (const QString& c : l) a.pares.emplace_back(c, c);  // nothing moves in the benchmark
    return a;
  };
  Batimento batimento;
  std::printf("\n%-34s %10s %12s\n", "step", "time ms", "stall ms");

  // ---- opening to a complete first page ----
  batimento.zerar();
  QElapsedTimer t;
  t.start();
  DialogoRevisaoDuplicadas dlg(r, refugo, true, aceitar);
  dlg.confirmar = [](const QString&, const QString&, const QString&) { return true; };
  dlg.iniciar();
  dlg.show();
  esperar_pagina(dlg);
  const qint64 t_cartoes = t.elapsed();
  auto cache = cache_miniaturas::CacheMiniaturas::padrao();
  QStringList pagina;
  for (const auto& c : dlg.cartoes())
    for (const auto& v : c.vagas) pagina << v.caminho;
  // Finished cards do not prove that the thumbnails are on disk, so the cache folder is polled
  // until each picture of the page has its entry at 350.
  esperar([&] {
    for (const QString& c : pagina)
      if (!QFile::exists(cache->pasta() + "/" + cache_miniaturas::nome_entrada(c, 350))) return false;
    return true;
  });
  dlg.preencher_visiveis();
  const qint64 t_completa = t.elapsed();
  const qint64 stall_abrir = batimento.maior;
  std::printf("%-34s %10lld %12lld\n", "open: cards of page 1", (long long)t_cartoes, (long long)stall_abrir);
  std::printf("%-34s %10lld\n", "open: page 1 complete at 350", (long long)t_completa);

  if (!capturas.isEmpty()) {
    QDir().mkpath(capturas);
    esperar([&] { return dlg.pendentes_preencher() == 0 || t.elapsed() > t_completa + 2000; }, 3000);
    dlg.grab().save(capturas + "/revisao.png");
    auto* abas = dlg.findChild<QTabWidget*>();
    if (abas) {
      abas->setCurrentIndex(1);
      QApplication::processEvents();
      dlg.grab().save(capturas + "/revisao_relatorio.png");
      abas->setCurrentIndex(0);
    }
  }

  // The cache's own time for those thumbnails: decode, resample and write at 350 only.
  QTemporaryDir outra;
  // A separate empty folder, so entries written for the dialog are not reused. The pictures are
  // decoded one after another on this thread.
  cache_miniaturas::CacheMiniaturas so_cache(outra.path());
  QElapsedTimer tc;
  tc.start();
  for (const QString& c : pagina) {
    imagem::OpcoesDecodificacao op;
    op.em_pe = true;
    op.lado_minimo = 350;
    op.ler_metadados = false;
    so_cache.gravar(c, 350, desktop_revisao_duplicadas::reduzir(imagem::carregar_qimage(c, op), 350));
  }
  const qint64 t_cache = tc.elapsed();
  std::printf("%-34s %10lld\n", "cache alone, same thumbnails", (long long)t_cache);

  // ---- Next page x9 ----
  qint64 stall = stall_abrir;
  batimento.zerar();
  t.restart();
  // With few groups tem_mais ends the loop early, and the line printed below then covers fewer
  // than nine pages.
  for (int i = 0; i < 9 && dlg.modelo().tem_mais(); ++i) {
    QScrollBar* b = dlg.area()->verticalScrollBar();
    b->setValue(b->maximum());
    QApplication::processEvents();
    dlg.proxima_pagina();
    esperar_pagina(dlg);
  }
  std::printf("%-34s %10lld %12lld\n", "next page x9", (long long)t.elapsed(), (long long)batimento.maior);
  stall = std::max(stall, batimento.maior);

  // ---- size change and back ----
  batimento.zerar();
  t.restart();
  dlg.combo_tamanho()->setCurrentIndex(2);
  esperar_pagina(dlg);
  // Leaves time for work at size 500 before memory is read. The sleeps alone add 20 * 20 = 400 ms
  // to the time printed for this step.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  // A peak never falls, so it is read before the later steps can raise it.
  const long rss_500 = pico_rss_kb();
  dlg.combo_tamanho()->setCurrentIndex(1);
  esperar_pagina(dlg);
  std::printf("%-34s %10lld %12lld\n", "size 500 and back to 350", (long long)t.elapsed(), (long long)batimento.maior);
  stall = std::max(stall, batimento.maior);

  // ---- a group accept, a page accept ----
  batimento.zerar();
  t.restart();
  // front() needs at least one card on the page. The sleeps in the loop below account for 100 ms
  // of the printed time.
  dlg.aceitar_grupo(dlg.cartoes().front().grupo_id);
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  std::printf("%-34s %10lld %12lld\n", "group accept", (long long)t.elapsed(), (long long)batimento.maior);
  stall = std::max(stall, batimento.maior);
  batimento.zerar();
  t.restart();
  dlg.aceitar_pagina();
  esperar_pagina(dlg);
  std::printf("%-34s %10lld %12lld\n", "page accept", (long long)t.elapsed(), (long long)batimento.maior);
  stall = std::max(stall, batimento.maior);

  std::printf("\nfirst page complete / cache alone: %.2f (%lld ms / %lld ms)\n",
              t_cache > 0 ? double(t_completa) / double(t_cache) : 0.0, (long long)t_completa, (long long)t_cache);
  std::printf("longest heartbeat stall: %lld ms (target <= 250)\n", (long long)stall);
  std::printf("peak RSS after size 500: %.1f MB\n", rss_500 / 1024.0);
  dlg.reject();

  if (!capturas.isEmpty()) {
    // The two progress windows of the task, caught while they are up.
    Desktop d;
    d.resize(1400, 900);
    d.costuras.resultado = [](QWidget*, const QString&, const QString&, const QString&) {};
    QStringList fontes;
    for (int i = 0; i < 40; ++i) fontes << QStringLiteral("%1/g%2_1.jpg").arg(pasta).arg(i);
    // Replaces the file transfer, so no picture moves. Forty calls of at least 50 ms add up to 2
    // s, which leaves room for the 600 ms timer below to fire while the progress window is up.
    d._transferir_duplicada = [](const QString&, const QString&, const QString&, QString* dest) {
      QThread::msleep(50);
      *dest = QStringLiteral("/dev/null");
      return false;
    };
    QTimer::singleShot(600, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) w->grab().save(capturas + "/progresso_mover.png");
    });
    d._aceitar_duplicadas(fontes, refugo);
    // Replaced by an empty function so that the end of the search opens no review.
    d._revisar_duplicadas = [](auto&, auto&, auto&) {};
    QStringList todas;
    for (int i = 0; i < grupos; ++i) todas << QStringLiteral("%1/g%2_0.jpg").arg(pasta).arg(i);
    d._executar_duplicadas(todas, refugo, "refugo", "identicas", nullptr);
    for (int i = 0; i < 8; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(20);
    }
    bool capturada = false;
    // Visible dialogs all save to the same name, so the last one stays. A failed save also leaves
    // capturada false.
    for (QDialog* w : d.findChildren<QDialog*>())
      if (w->isVisible()) capturada = w->grab().save(capturas + "/progresso_busca.png");
    if (!capturada) std::printf("no search window to capture\n");
    d.grab().save(capturas + "/desktop.png");
    // The search started above may still be running, so the workers are stopped before d is
    // destroyed at the end of this block.
    d.parar_workers();
    std::printf("screenshots in %s\n", qPrintable(capturas));
  }
  return 0;
}
