// The list's tag pre-load and search at scale: real EXIF reads of tiny tagged JPEGs (hard links
// to a few models), on an offscreen Desktop, with a 16 ms heartbeat timer that records the
// longest gap of the GUI thread per step.
#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_taguear.h"
#include "gui/desktop/desktop.h"
#include "../apoio/apoio_bench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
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

int visiveis(const Desktop& d) {
  // The view's rows are the shown ones.
  return d.lista_arquivos->model()->rowCount();
}

}  // namespace

int main(int argc, char** argv) {
  // Settings, log, tag cache and temporary files of the run live in its own folder, never the user's.
  QTemporaryDir raiz;
  const QString pasta = raiz.path();
  apoio_bench::preparar(pasta);
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const int linhas = argc > 1 ? std::atoi(argv[1]) : 50000;

  std::printf("making %d files in %s...\n", linhas, qPrintable(pasta));
  QStringList modelos;
  for (int i = 0; i < 50; ++i) {
    const QString c = QDir(pasta).filePath(QStringLiteral("modelo%1.jpg").arg(i));
    QImage img(8, 8, QImage::Format_RGB888);
    img.fill(QColor(i * 5, 100, 200));
    img.save(c, "JPEG");
    if (i % 5 != 0) {  // one model in five untagged
      modulo_taguear::_gravar_tags_gerais(c, {QStringLiteral("Viagem%1").arg(i), QStringLiteral("Praia")});
      modulo_facial::_gravar_nomes_tags_no_arquivo(c, {QStringLiteral("Pessoa%1").arg(i % 7)});
      exif_local::editar(c, [&](exif_local::BlocoExif& bl) {
        return bl.definir_bytes(exif_local::CHAVE_XP_TITLE, exif_local::codificar_xp(QStringLiteral("Título %1").arg(i), true),
                                exif_local::Tipo::byte);
      });
    }
    modelos << c;
  }
  QStringList todos;
  for (int i = 0; i < linhas; ++i) {
    const QString c = QDir(pasta).filePath(QStringLiteral("f%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
    apoio_bench::ligar_ou_copiar(modelos[i % modelos.size()], c);
    todos << c;
  }

  Desktop d;
  d.resize(1600, 1000);
  d.show();
  d.costuras.escolher_arquivos = [&](QWidget*, const QString&, const QString&, const QString&) { return todos; };
  Batimento b;
  const auto sem_tags_lendo = [&] { return d.findChildren<WorkerTagsLista*>().isEmpty(); };
  const auto pesquisar = [&](const QString& texto) {
    d.edit_pesquisa->setText(texto);
    d._aplicar_filtro_pesquisa();
  };

  passo(b, "add (dialog, no pre-load)", [&] { d.selecionar_arquivos_dialogo(); },
        [&] { return !d._carregando_metadados() && d.estado_lista->tamanho() == linhas; });
  d._timer_pre_carga->stop();
  // Until every result is in the cache: the worker is gone before its last results are applied
  // (in parts), and a search meanwhile would start a tag read of its own.
  passo(b, "pre-load tags, title, subject", [&] { d._pre_carregar_tags_tv(); },
        [&] { return sem_tags_lendo() && d._cache_tags_tv.size() == linhas; });
  passo(b, "search one name", [&] { pesquisar("f012345"); });
  std::printf("  visible: %d\n", visiveis(d));
  passo(b, "search two words, name and tag", [&] { pesquisar("praia f01"); });
  std::printf("  visible: %d\n", visiveis(d));
  passo(b, "search a person (tags)", [&] { pesquisar("PESSOA3"); });
  std::printf("  visible: %d\n", visiveis(d));
  passo(b, "clear the search", [&] { pesquisar(""); });
  std::printf("  visible: %d\n", visiveis(d));
  passo(b, "sort by name descending", [&] { d._alternar_ordenacao_tv(0); d._alternar_ordenacao_tv(0); });
  passo(b, "mark 25,000 rows unread", [&] {
    const QStringList caminhos = d._iterar_itens_treeview();
    for (int i = 0; i < caminhos.size(); i += 2) d._marcar_tags_nao_lidas(caminhos[i]);
  });
  passo(b, "search with 25,000 uncached (worker)", [&] { pesquisar("praia"); }, sem_tags_lendo);
  std::printf("  visible: %d\n", visiveis(d));
  passo(b, "same search, all cached", [&] { pesquisar("praia"); });
  std::printf("  visible: %d\n", visiveis(d));
  passo(b, "pre-load, every file cached", [&] { d._pre_carregar_tags_tv(); }, sem_tags_lendo);
  d.parar_workers();
  d._parar_trabalhadores_tags();
  return 0;
}
