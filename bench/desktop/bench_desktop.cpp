// The workspace list at scale: adds, drops, sorts, selections, removal and trash on an offscreen
// Desktop, with a 16 ms heartbeat timer that records the longest gap of the GUI thread per step.
#include "core/imagem/exif_local.h"
#include "core/modulo_renomear.h"
#include "gui/desktop/desktop.h"
#include "../apoio/apoio_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using apoio_bench::Batimento;
using apoio_bench::esperar;
using apoio_bench::passo;
using apoio_bench::pico_rss_mb;


}  // namespace

int main(int argc, char** argv) {
  // Settings, reject folder and trash of the run live in its own folder, never the user's.
  QTemporaryDir raiz;
  const QString pasta = raiz.path();
  apoio_bench::preparar(pasta);
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const int linhas = argc > 1 ? std::atoi(argv[1]) : 50000;

  // Tiny JPEGs with capture dates, hard-linked to many names, and video/HEIC stand-ins.
  std::printf("making %d files in %s...\n", linhas, qPrintable(pasta));
  QStringList modelos;
  for (int i = 0; i < 50; ++i) {
    const QString c = QDir(pasta).filePath(QStringLiteral("modelo%1.jpg").arg(i));
    QImage img(8, 8, QImage::Format_RGB888);
    img.fill(QColor(i * 5, 100, 200));
    img.save(c, "JPEG");
    exif_local::editar(c, [&](exif_local::BlocoExif& bl) {
      bl.definir_bytes("Exif.Photo.DateTimeOriginal",
                       QStringLiteral("2020:01:%1 10:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')).toLatin1(),
                       exif_local::Tipo::ascii);
      return true;
    });
    modelos << c;
  }
  QStringList todos;
  for (int i = 0; i < linhas + 20000; ++i) {
    const bool midia = i % 10 == 0;
    const QString nome = QStringLiteral("f%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(midia ? (i % 20 ? "mp4" : "heic") : "jpg");
    const QString c = QDir(pasta).filePath(nome);
    apoio_bench::ligar_ou_copiar(modelos[i % modelos.size()], c);
    todos << c;
  }
  const QStringList primeiros = todos.mid(0, linhas);
  const QStringList drop = todos.mid(linhas, 10000);

  Desktop d;
  d.resize(qEnvironmentVariableIntValue("QUELTO_LARGURA") > 0 ? qEnvironmentVariableIntValue("QUELTO_LARGURA") : 1600,
           qEnvironmentVariableIntValue("QUELTO_ALTURA") > 0 ? qEnvironmentVariableIntValue("QUELTO_ALTURA") : 1000);
  d.show();
  d.costuras.escolher_arquivos = [&](QWidget*, const QString&, const QString&, const QString&) { return primeiros; };
  d.costuras.confirmar_exclusao = [](QWidget*, int) { return true; };
  d.costuras.enviar_para_lixeira = [](const QString& c, QString*) { return QFile::remove(c); };
  // Videos and HEIC have no date here (no ExifTool in the measure): they take their file time.
  d.precarregar_datas_teste = [](const QStringList& cs, const std::atomic<bool>*) {
    for (const QString& c : cs) modulo_renomear::_cache_datas().gravar(c, std::nullopt);
  };
  Batimento b;
  auto sem_leituras = [&] { return !d._carregando_metadados(); };

  passo(b, "add (dialog)", [&] { d.selecionar_arquivos_dialogo(); }, sem_leituras);
  // QUELTO_CAPTURA=<file.png>: a picture of the screen after the first add (for a look at it).
  if (const QString captura = qEnvironmentVariable("QUELTO_CAPTURA"); !captura.isEmpty()) {
    d.lista_arquivos->selectionModel()->select(
        QItemSelection(d.lista_arquivos->model()->index(2, 0), d.lista_arquivos->model()->index(5, 3)),
        QItemSelectionModel::Select);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    d.grab().save(captura);
  }
  passo(b, "drop 10,000 new", [&] { d._on_files_dropped(drop); }, sem_leituras);
  passo(b, "drop 10,000 again (all listed)", [&] { d._on_files_dropped(drop); }, sem_leituras);
  for (int c = 0; c < 4; ++c) {
    const std::string nome = "sort column " + std::to_string(c);
    passo(b, nome.c_str(), [&] { d._alternar_ordenacao_tv(c); });
  }
  passo(b, "select all", [&] { d._marcar_todas(); });
  passo(b, "scattered 25,000 selection", [&] {
    QItemSelectionModel* sel = d.lista_arquivos->selectionModel();
    sel->clearSelection();
    QItemSelection faixas;
    const QAbstractItemModel* m = d.lista_arquivos->model();
    const int n = m->rowCount();
    for (int i = 0; i < n && faixas.size() < 25000; i += 2) faixas.select(m->index(i, 0), m->index(i, 3));
    sel->select(faixas, QItemSelectionModel::Select);
  });
  passo(b, "remove the 25,000 selected", [&] { d.remover_itens_selecionados(); });
  passo(b, "trash 1,000", [&] {
    QItemSelectionModel* sel = d.lista_arquivos->selectionModel();
    sel->clearSelection();
    const QAbstractItemModel* m = d.lista_arquivos->model();
    sel->select(QItemSelection(m->index(0, 0), m->index(999, 3)), QItemSelectionModel::Select);
    QApplication::processEvents();
    bool fim = false;
    QObject::connect(&d, &DesktopBase::lixeira_concluida, &d, [&fim] { fim = true; }, Qt::SingleShotConnection);
    d._deletar_selecionados_lixeira();
    esperar([&] { return fim; });
  });
  std::printf("rows left: %d\n", d.estado_lista->tamanho());
  return 0;
}
