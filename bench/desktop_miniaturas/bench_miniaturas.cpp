// Thumbnails of JPEG and HEIC paths at 80 and 240 px: our load worker (on the thumbnail service)
// with an empty disk cache against vipsthumbnail over the same files with the same parallelism (xargs -P, one vips thread
// per process, PNG out at the same zlib level); then a grid of 240 px thumbnails on the Desktop,
// scrolled end to end, against its pixmap budget.
// Last, a 50,000-row list: the grid's rebuild and the two selection mirrors on the GUI thread.
// Usage: bench_miniaturas [jpeg paths (3000)] [heic paths (300)] [grid items (5000)] [rows (50000)]
#include "core/imagem/imagem_jpeg.h"
#include "gui/desktop/cache_miniaturas.h"
#include "gui/desktop/desktop.h"
#include "gui/desktop/estado_miniaturas.h"
#include "gui/desktop/thumbnail_worker.h"
#include "gui/servico_miniaturas.h"
#include "../apoio/apoio_comum.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelection>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

namespace {

double mb(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

qint64 rss_atual() { return qint64{apoio_bench::rss_kb()} * 1024; }

// A 12 MP picture with smooth areas and grain, so its JPEG weighs what a camera's does.
QByteArray jpeg_12mp(quint32 semente) {
  // 4000 x 3000 pixels at 3 bytes each take 36,000,000 bytes, with no padding between rows.
  const int w = 4000, h = 3000;
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  QRandomGenerator g(semente);
  for (int y = 0; y < h; ++y) {
    uint8_t* l = rgb.data() + size_t(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      // The grain runs from -12 to 11 and is the same for the three channels of a pixel. The
      // generator is seeded, so the same seed gives the same picture in each run.
      const int ruido = int(g.bounded(24)) - 12;
      // Red grows with x and green with y: x = 2000 gives 127, or 115 to 138 with grain. The clamp
      // matters at the edges, where 0 - 12 would wrap to 244 in a byte.
      l[x * 3 + 0] = uint8_t(std::clamp((x * 255) / w + ruido, 0, 255));
      l[x * 3 + 1] = uint8_t(std::clamp((y * 255) / h + ruido, 0, 255));
      l[x * 3 + 2] = uint8_t(std::clamp(int(semente * 40 % 255) + ruido, 0, 255));
    }
  }
  QByteArray saida;
  imagem_jpeg::OpcoesJpeg op;
  op.qualidade = 90;
  imagem_jpeg::codificar(rgb.data(), w, h, qsizetype(w) * 3, op, saida);
  return saida;
}

QStringList arquivos_de(const QString& pasta, const QStringList& filtros) {
  QStringList l;
  for (const QFileInfo& fi : QDir(pasta).entryInfoList(filtros, QDir::Files, QDir::Name)) l << fi.absoluteFilePath();
  return l;
}

// n names in `destino`, hard links to the sources in turn (a copy where links can't be made).
QStringList ligar(const QStringList& fontes, int n, const QString& destino, const QString& prefixo) {
  QDir().mkpath(destino);
  QStringList l;
  for (int i = 0; i < n && !fontes.isEmpty(); ++i) {
    const QString& o = fontes[i % fontes.size()];
    const QString alvo = QString("%1/%2_%3.%4").arg(destino, prefixo).arg(i, 5, 10, QChar('0')).arg(QFileInfo(o).suffix());
    if (apoio_bench::ligar_ou_copiar(o, alvo)) l << alvo;
  }
  return l;
}

// Wall time of one run and the number of thumbnails it really made, which can be below the number
// of paths.
struct Medida {
  double segundos = 0;
  int feitas = 0;
};

Medida nosso(const QStringList& caminhos, int lado, const QString& pasta_cache) {
  auto cache = std::make_shared<cache_miniaturas::CacheMiniaturas>(pasta_cache);
  std::vector<miniaturas::TarefaMiniatura> tarefas;
  for (int i = 0; i < caminhos.size(); ++i) tarefas.push_back({i, caminhos[i]});
  auto fila = std::make_shared<FilaMiniaturas>(64);
  QElapsedTimer t;
  t.start();
  Worker<ThumbnailWorker> w(std::move(tarefas), lado, fila, cache, {});
  w.start();
  Medida m;
  while (!w.isFinished() || fila->tamanho() > 0) {
    bool algum = false;
    while (auto r = fila->tirar()) {
      algum = true;
      m.feitas += !r->imagem.isNull();
    }
    if (!algum) QThread::usleep(500);
  }
  w.wait();
  m.segundos = t.nsecsElapsed() / 1e9;
  return m;
}

// Times vipsthumbnail over the paths in `lista`, in batches of 16 per process. xargs splits its
// input at blanks and quotes, so the paths must hold neither.
Medida vips(const QString& lista, int lado, const QString& saida, int paralelo) {
  QDir().mkpath(saida);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VIPS_CONCURRENCY", "1");
  p.setProcessEnvironment(env);
  QElapsedTimer t;
  t.start();
  // vipsthumbnail itself puts the input's base name in place of the %s. Base names must therefore
  // be unique over the whole list, which the numbered j and h names are.
  p.start("xargs", {"-P", QString::number(paralelo), "-n", "16", "-a", lista, "vipsthumbnail", "-s",
                    QString::number(lado), "-o", saida + "/%s.png[compression=1]"});
  p.waitForFinished(-1);
  Medida m;
  m.segundos = t.nsecsElapsed() / 1e9;
  // Counts the PNG files present, so `saida` must start empty; the caller uses one folder per
  // size.
  m.feitas = int(QDir(saida).entryList({"*.png"}, QDir::Files).size());
  return m;
}

// Processes events until `pronto` holds, or returns false after `ms` milliseconds. The condition
// is tested first, so one that already holds returns without running any event.
bool esperar(const std::function<bool()>& pronto, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pronto()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir raiz;
  // Away from the real user's files; the grid's disk cache goes into this temporary folder too.
  apoio_bench::preparar(raiz.path());
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int n_jpeg = argc > 1 ? std::max(1, atoi(argv[1])) : 3000;
  const int n_heic = argc > 2 ? std::max(0, atoi(argv[2])) : 300;
  const int n_grade = argc > 3 ? std::max(0, atoi(argv[3])) : 5000;
  const int n_linhas = argc > 4 ? std::max(0, atoi(argv[4])) : 50000;
  const int paralelo = QThread::idealThreadCount();
  // QUELTO_BENCH_ORCAMENTO_MB: another decode budget for the thumbnail service, to weigh memory
  // against speed; QUELTO_BENCH_SO_GRADE=1 skips the side-by-side runs.
  if (const int mb_orcamento = qEnvironmentVariableIntValue("QUELTO_BENCH_ORCAMENTO_MB"); mb_orcamento > 0)
    servico_miniaturas::ServicoMiniaturas::instancia().definir_orcamento(qint64{mb_orcamento} << 20);
  const bool so_grade = qEnvironmentVariableIntValue("QUELTO_BENCH_SO_GRADE") == 1;

  const QString td = QString(QUELTO_TESTDATA_DIR) + "/camera";
  QStringList camera = arquivos_de(td + "/jpeg", {"*.jpg", "*.JPG"}) + arquivos_de(td + "/orientation", {"*.jpg"});
  QStringList grandes;
  for (quint32 i = 0; i < 4; ++i) {
    const QString c = raiz.path() + QString("/fonte_12mp_%1.jpg").arg(i);
    QFile f(c);
    if (f.open(QIODevice::WriteOnly)) f.write(jpeg_12mp(i + 1));
    grandes << c;
  }
  // One path in three a 12 MP picture, the rest the camera files.
  QStringList fontes_jpeg;
  for (int i = 0; i < 3 * std::max<int>(1, int(camera.size())); ++i)
    fontes_jpeg << (i % 3 == 0 || camera.isEmpty() ? grandes[(i / 3) % 4] : camera[i % camera.size()]);
  const QStringList heic = apoio_bench::amostras_heic(td + "/heif");
  const QStringList caminhos =
      ligar(fontes_jpeg, n_jpeg, raiz.path() + "/fotos", "j") + ligar(heic, n_heic, raiz.path() + "/fotos", "h");
  QFile lista(raiz.path() + "/lista.txt");
  lista.open(QIODevice::WriteOnly);
  for (const QString& c : caminhos) lista.write(QFile::encodeName(c) + "\n");
  lista.close();

  std::printf("pictures: %lld (%d JPEG paths over %lld sources, 4 of them 12 MP; %d HEIC paths over %lld sources), "
              "parallelism %d\n",
              qlonglong(caminhos.size()), n_jpeg, qlonglong(camera.size() + 4), n_heic, qlonglong(heic.size()), paralelo);
  // One decode per HEIC source on one thread: which of them are decoded whole.
  for (const QString& c : heic + grandes.mid(0, 1)) {
    QElapsedTimer t1;
    t1.start();
    const QImage img = miniaturas::decodificar_miniatura(c, 240);
    const auto meta = imagem::ler_metadados(c);
    std::printf("  %-28s %5dx%-5d %6.0f ms  %s\n", qPrintable(QFileInfo(c).fileName()), meta ? meta->largura : 0,
                meta ? meta->altura : 0, t1.nsecsElapsed() / 1e6, img.isNull() ? "no picture" : "ok");
  }
  const bool tem_vips = !QStandardPaths::findExecutable("vipsthumbnail").isEmpty();
  if (!tem_vips) std::printf("vipsthumbnail not found (run executar.sh): no comparison\n");
  for (int lado : {80, 240}) {
    if (so_grade) break;
    const Medida a = nosso(caminhos, lado, raiz.path() + QString("/cache_%1").arg(lado));
    std::printf("%3d px  quelto:        %6.2f s  %7.1f pictures/s  (%d made)\n", lado, a.segundos,
                caminhos.size() / a.segundos, a.feitas);
    if (!tem_vips) continue;
    const Medida b = vips(lista.fileName(), lado, raiz.path() + QString("/vips_%1").arg(lado), paralelo);
    std::printf("%3d px  vipsthumbnail: %6.2f s  %7.1f pictures/s  (%d made)\n", lado, b.segundos,
                caminhos.size() / b.segundos, b.feitas);
    std::printf("%3d px  ratio quelto / vipsthumbnail time: %.2f (target <= 1.25)\n", lado, a.segundos / b.segundos);
  }
  // The children's figure is useless here: a child counts the parent's pages it was forked with.
  std::printf("peak RSS of the thumbnail runs: quelto %.0f MB; decodes reserved at most %.0f MB of the service's %.0f MB\n",
              mb(qint64{apoio_bench::pico_rss_kb()} * 1024), mb(servico_miniaturas::ServicoMiniaturas::instancia().tomar_pico_bytes()),
              mb(servico_miniaturas::ServicoMiniaturas::instancia().orcamento()));

  if (n_linhas > 0) {
    // Rows that name files which are never read: the decoder is a stand-in, only GUI work counts.
    Desktop d;
    d.resize(1920, 1080);
    d.show();
    d._decodificar_miniatura = [](const QString&, int) { return QImage(); };
    std::vector<lista_regras::MetadadosArquivo> regs(static_cast<size_t>(n_linhas));
    for (int i = 0; i < n_linhas; ++i) {
      auto& r = regs[static_cast<size_t>(i)];
      r.caminho = raiz.path() + QString("/sinteticas/f%1.jpg").arg(i, 6, 10, QChar('0'));
      r.nome = QFileInfo(r.caminho).fileName();
      r.tipo = "JPG";
    }
    d._adicionar_linhas(regs);
    // A large add reaches the list in slices on the event loop: the rebuild is timed on all rows.
    esperar([&] { return d.estado_lista->tamanho() == n_linhas; }, 120'000);
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    d.abas_visualizacao_tv->setCurrentWidget(d._tab_miniaturas);  // the rebuild runs inside
    const double s_reconstrucao = t.nsecsElapsed() / 1e9;
    esperar([&] { return !d._thumb_worker && !d._thumb_fila; }, 120'000);
    // A scattered half selected in the list, mirrored into the grid; then one click's worth back.
    {
      QSet<QString> metade;
      for (int i = 0; i < n_linhas; i += 2) metade.insert(d.estado_lista->linha_em(i).registro.chave);
      d.estado_lista->selecionar(metade);
    }
    t.restart();
    d._atualizar_selecao_miniaturas_a_partir_tree();
    const double s_lista_grade = t.nsecsElapsed() / 1e9;
    t.restart();
    d.lista_miniaturas->selectionModel()->select(d.lista_miniaturas->model()->index(1, 0), QItemSelectionModel::Select);
    const double s_grade_lista = t.nsecsElapsed() / 1e9;
    int selecionadas = 0;
    selecionadas = d.estado_lista->n_selecionadas();
    std::printf("rows: %d; grid rebuild %.0f ms; list-to-grid mirror of %d scattered rows %.0f ms; grid-to-list "
                "mirror %.0f ms (%d rows selected after)\n",
                n_linhas, s_reconstrucao * 1e3, (n_linhas + 1) / 2, s_lista_grade * 1e3, s_grade_lista * 1e3, selecionadas);
  }

  if (n_grade <= 0) return 0;
  // The grid: rows for the first n_grade paths (links again past the end), 240 px, scrolled through.
  const QStringList da_grade = ligar(caminhos, n_grade, raiz.path() + "/grade", "g");
  Desktop d;
  d.resize(1920, 1080);
  d.show();
  std::vector<lista_regras::MetadadosArquivo> registros;
  for (const QString& c : da_grade) registros.push_back(d._obter_metadata_arquivo_tv(c));
  d._adicionar_linhas(registros);
  esperar([&] { return d.estado_lista->tamanho() == da_grade.size(); }, 120'000);
  d._combo_thumb_size->setCurrentIndex(2);
  QCoreApplication::processEvents();
  const qint64 antes = rss_atual();
  qint64 pico = antes;
  qint64 maior_lacuna = 0;
  QElapsedTimer batida;
  batida.start();
  QTimer coracao;
  QObject::connect(&coracao, &QTimer::timeout, [&] {
    maior_lacuna = std::max(maior_lacuna, batida.restart());
    pico = std::max(pico, rss_atual());
  });
  coracao.start(16);
  auto ocioso = [&] {
    return !d._thumb_worker && !d._thumb_fila && !d._timer_reconstruir_miniaturas->isActive() &&
           !d._estado_miniaturas->timer_faixa->isActive();
  };
  QElapsedTimer t;
  t.start();
  d.abas_visualizacao_tv->setCurrentWidget(d._tab_miniaturas);
  esperar(ocioso, 600'000);
  const double s_carga = t.nsecsElapsed() / 1e9;
  qint64 bytes_max = d._estado_miniaturas->bytes_total;
  QScrollBar* barra = d.lista_miniaturas->verticalScrollBar();
  t.restart();
  batida.restart();
  while (barra->value() < barra->maximum()) {
    barra->setValue(std::min(barra->maximum(), barra->value() + barra->pageStep()));
    esperar(ocioso, 60'000);
    bytes_max = std::max(bytes_max, d._estado_miniaturas->bytes_total);
  }
  const double s_rolagem = t.nsecsElapsed() / 1e9;
  coracao.stop();
  esperar(ocioso, 60'000);
  QCoreApplication::processEvents();
  const qint64 depois = rss_atual();
  std::printf("grid: %lld items at 240 px, load %.2f s, scrolled end to end in %.2f s, longest GUI gap %lld ms\n",
              qlonglong(d.lista_miniaturas->count()), s_carga, s_rolagem, qlonglong(maior_lacuna));
  std::printf("grid: pixmaps held at most %.0f MB (budget %.0f MB); RSS %.0f MB before, peak %.0f MB (+%.0f MB), "
              "after the loads %.0f MB (+%.0f MB)\n",
              mb(bytes_max), mb(d._orcamento_bytes_miniaturas), mb(antes), mb(pico), mb(pico - antes), mb(depois),
              mb(depois - antes));
  auto& servico = servico_miniaturas::ServicoMiniaturas::instancia();
  std::printf("grid: decodes in flight held to the thumbnail service's budget of %.0f MB (reserved at most %.0f MB); "
              "a 12-16 MP HEIC grid reduced tile by tile is charged 6-9 MB with its file (70-100 MB decoded whole)\n",
              mb(servico.orcamento()), mb(servico.tomar_pico_bytes()));
  return 0;
}
