// The tag tab against bare ExifTool on copies of the shared camera JPEGs:
//   bench_tags [n]              batch read (median of 3, alternating) and per-file writes, and the
//                               GUI thread's longest 16 ms heartbeat gap while the tab shows n files
//   bench_tags captura <pasta>  screen captures of the tab (one file, three with partial chips, empty)
#include "gui/desktop/desktop.h"
#include "gui/desktop/tela_editar.h"
#include "utils/utils_refugo.h"

#include "../apoio/apoio_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs the event loop until pronto() holds or ms pass, without telling the caller which. It does
// not sleep between passes. A condition that is always false makes it a plain delay with a live
// GUI.
void esperar(const std::function<bool()>& pronto, int ms = 600000) {
  QElapsedTimer r;
  r.start();
  while (!pronto() && r.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

QStringList copias(const QString& pasta, int n) {
  const QDir fonte(QString(QUELTO_TESTDATA_DIR) + "/camera/jpeg");
  // Only pictures whose EXIF block the program rewrites (some camera blocks read with warnings).
  QStringList origens;
  QTemporaryDir prova;
  // Each candidate is tried on a throwaway copy, so the shared pictures are never written to.
  for (const QString& f : fonte.entryList({"*.jpg"}, QDir::Files)) {
    const QString c = prova.filePath(f);
    QFile::copy(fonte.filePath(f), c);
    // QFile::copy carries the source's permissions over, so a read-only original would otherwise
    // give a copy that cannot be written.
    QFile::setPermissions(c, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (tela_editar::_salvar_xp(c, tela_editar::TAG_XP_COMMENT, "x")) origens << fonte.filePath(f);
  }
  QStringList r;
  QDir().mkpath(pasta);
  // The isEmpty test also guards the modulo below against zero; with no usable picture the result
  // is an empty list. Sources repeat in turn: with 4 of them, foto_00004 is a copy of the first
  // again.
  for (int i = 0; i < n && !origens.isEmpty(); ++i) {
    const QString destino = QString("%1/foto_%2.jpg").arg(pasta).arg(i, 5, 10, QLatin1Char('0'));
    QFile::copy(origens[i % origens.size()], destino);
    QFile::setPermissions(destino, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    r << destino;
  }
  return r;
}

double segundos(const std::function<void()>& f) {
  QElapsedTimer r;
  r.start();
  f();
  return r.nsecsElapsed() / 1e9;
}

using apoio_bench::mediana;

// Starts a new process per call, so the measured time includes ExifTool's startup. The output is
// read and thrown away.
void exiftool(const QStringList& args) {
  QProcess p;
  p.start("exiftool", args);
  p.waitForFinished(600000);
  p.readAllStandardOutput();
}

struct Mesa {
  Desktop desktop;
  Mesa() {
    // An empty result hook, so that nothing it would show can hold up an unattended run.
    desktop.costuras.resultado = [](QWidget*, const QString&, const QString&, const QString&) {};
    desktop.resize(1500, 950);
    desktop.show();
  }
  TelaEditar* tela() { return qobject_cast<TelaEditar*>(desktop._tela_editar); }
  // Takes the path a user would: rows into the list, all selected, tag tab in front, then a
  // refresh. It returns once the tab is no longer busy, so a capture taken afterwards shows loaded
  // tags.
  void listar_e_mostrar(const QStringList& caminhos) {
    std::vector<lista_regras::MetadadosArquivo> r;
    for (const QString& c : caminhos) r.push_back(DesktopBase::_obter_metadata_arquivo_tv(c));
    desktop._adicionar_linhas(r);
    desktop.estado_lista->selecionar_todas();
    desktop.card1_stack->setCurrentIndex(2);
    tela()->_atualizar();
    esperar([&] { return !tela()->ocupada(); });
  }
};

int capturar(const QString& saida) {
  QDir().mkpath(saida);
  QTemporaryDir pasta;
  const QStringList fotos = copias(pasta.path(), 3);
  tela_editar::_salvar_xp(fotos[0], tela_editar::TAG_XP_TITLE, "Praia do Forte");
  tela_editar::_salvar_assuntos(fotos[0], {"Viagem", "Férias"});
  // "praia" goes into all three pictures, "sol" and "mar" only into the first and "família" only
  // into the third, so the three-file capture has both common and partial chips.
  tela_editar::_salvar_keywords(fotos[0], {"praia", "sol", "mar"});
  tela_editar::_salvar_keywords(fotos[1], {"praia"});
  tela_editar::_salvar_keywords(fotos[2], {"praia", "família"});
  tela_editar::_salvar_comentarios(fotos[0], {"Ana", "Bob"});
  tela_editar::_salvar_comentarios(fotos[1], {"Ana"});
  // "Ana" is in every file, and "ana" here differs from it only by case.
  tela_editar::_salvar_comentarios(fotos[2], {"Ana", "ana"});
  {
    // Each capture has its own block, so its window is destroyed before the next one is built and
    // no selection carries over.
    Mesa vazio;
    vazio.desktop.card1_stack->setCurrentIndex(2);
    esperar([] { return false; }, 300);
    vazio.desktop.grab().save(saida + "/tela_editar_vazia.png");
  }
  {
    Mesa um;
    um.listar_e_mostrar({fotos[0]});
    esperar([] { return false; }, 300);
    um.desktop.grab().save(saida + "/tela_editar_um.png");
  }
  {
    Mesa tres;
    tres.listar_e_mostrar(fotos);
    esperar([] { return false; }, 300);
    tres.desktop.grab().save(saida + "/tela_editar_tres.png");
  }
  std::printf("captures in %s\n", qPrintable(saida));
  return 0;
}

int medir(int n) {
  QTemporaryDir pasta;
  const QStringList fotos = copias(pasta.path() + "/lote", n);
  if (fotos.isEmpty()) {
    std::fprintf(stderr, "no camera JPEGs under %s\n", QUELTO_TESTDATA_DIR);
    return 1;
  }
  // Batch read against exiftool -j with the same six tags on the same paths, alternating.
  std::vector<double> nosso, deles;
  const QStringList tags{"-j", "-XPTitle", "-XPSubject", "-XPKeywords", "-Subject", "-Keywords", "-UserComment"};
  // Taking turns spreads changes in machine load over both sides, and the median drops a single
  // slow round: 0.9, 0.4 and 0.5 s give 0.5 s.
  for (int i = 0; i < 3; ++i) {
    nosso.push_back(segundos([&] { tela_editar::_ler_tags_batch(fotos); }));
    // All paths go to one process, so its startup is paid once per batch. The "--" ends the
    // options, so no path can be read as one.
    deles.push_back(segundos([&] { exiftool(tags + QStringList{"--"} + fotos); }));
  }
  std::printf("batch read of %d files: ours %.3f s, exiftool -j %.3f s (median of 3), ratio %.2f\n", n,
              mediana(nosso), mediana(deles), mediana(nosso) / mediana(deles));

  // The GUI thread while the tab shows the files.
  {
    Mesa m;
    QElapsedTimer relogio;
    relogio.start();
    qint64 ultimo = 0, maior = 0;
    QTimer batida;
    batida.setInterval(16);
    QObject::connect(&batida, &QTimer::timeout, [&] {
      const qint64 agora = relogio.elapsed();
      maior = std::max(maior, agora - ultimo);
      ultimo = agora;
    });
    // Filling and selecting the list comes before the heartbeat starts, so only the tab's own work
    // is measured.
    std::vector<lista_regras::MetadadosArquivo> r;
    for (const QString& c : fotos) r.push_back(DesktopBase::_obter_metadata_arquivo_tv(c));
    m.desktop._adicionar_linhas(r);
    m.desktop.estado_lista->selecionar_todas();
    m.desktop.card1_stack->setCurrentIndex(2);
    QApplication::processEvents();
    // relogio has been running since before the list was filled; without this the first tick would
    // report all that preparation as a stall.
    ultimo = relogio.elapsed();
    batida.start();
    const qint64 inicio = relogio.elapsed();
    // If this call blocks, no tick can fire, and the first one afterwards records the whole gap:
    // 200 ms of blocking shows as at least 200 ms.
    m.tela()->_atualizar();
    esperar([&] { return !m.tela()->ocupada(); });
    std::printf("tab showing %d files: %.2f s, longest GUI stall %lld ms\n", n,
                (relogio.elapsed() - inicio) / 1000.0, static_cast<long long>(maior));
  }

  // Writes, file by file.
  const int k = std::min<int>(100, static_cast<int>(fotos.size()));
  // Capped at 100 files because the other side starts one process per file.
  const QStringList parte = fotos.mid(0, k);
  const double t_nosso = segundos([&] {
    for (const QString& f : parte) tela_editar::_salvar_keywords(f, {"praia", "sol"});
  });
  const double t_deles = segundos([&] {
    // Writes the same two keywords to the same files, joined by a semicolon in one value. Startup
    // is paid for every file here, unlike in the batch read.
    for (const QString& f : parte) exiftool({"-overwrite_original", "-q", "-XPKeywords=praia;sol", "--", f});
  });
  std::printf("writes, %d files: ours %.4f s/file, exiftool %.4f s/file, ratio %.3f\n", k, t_nosso / k, t_deles / k,
              t_nosso / t_deles);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before app, so it is destroyed after it and the folder outlasts the application
  // object.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  utils_refugo::definir_pasta_refugo_global(raiz.path() + "/refugo");
  if (argc > 2 && QString(argv[1]) == "captura") return capturar(QString::fromLocal8Bit(argv[2]));
  // Text that is not a number gives 0 from atoi and is raised to 1, so "captura" without a folder
  // ends up here as a run with one file.
  return medir(argc > 1 ? std::max(1, atoi(argv[1])) : 1000);
}
