// Names through the group model and the name writer, beside _gravar_nomes_tags_no_arquivo once per
// picture, on copies of one shared camera JPEG:  bench_facial_grupos [n_fotos]  (default 1000;
// 100 groups of n/100 pictures).
#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "gui/facial/edicao_grupos.h"
#include "gui/facial/salvar_tags_worker.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the first picture by name whose EXIF reads with state ok, so one that can't be read as
// such doesn't become the source of all copies. An empty result ends main with code 1.
QString origem() {
  const QDir pasta(QString(QUELTO_TESTDATA_DIR) + "/camera/jpeg");
  for (const QString& n : pasta.entryList({"*.jpg", "*.JPG", "*.jpeg"}, QDir::Files, QDir::Name)) {
    const QString c = pasta.filePath(n);
    if (exif_local::ler(c).estado == exif_local::Estado::ok) return c;
  }
  return {};
}

// Full copies, not links, because both sides write into the files. Entry i of the result is file
// i, which the grouping relies on.
QStringList copiar(const QString& fonte, const QString& pasta, int n) {
  QStringList saida;
  for (int i = 0; i < n; ++i) {
    const QString destino = QString("%1/f%2.jpg").arg(pasta).arg(i, 5, 10, QChar('0'));
    QFile::copy(fonte, destino);
    saida << destino;
  }
  return saida;
}

}  // namespace

int main(int argc, char** argv) {
  // The writers' settings and log, and every copy, stay in the run's own folder.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const int n = argc > 1 ? std::max(100, atoi(argv[1])) / 100 * 100 : 1000;
  const QString fonte = origem();
  if (fonte.isEmpty()) {
    std::printf("sem JPEG gravável em %s/camera/jpeg\n", QUELTO_TESTDATA_DIR);
    return 1;
  }
  // Three rounds on fresh copies, the two sides alternating first; medians reported.
  std::vector<double> nossos_t, pares_t;
  int gravados = 0, falhas = 0, ok_par = 0;
  const int por_grupo = n / 100;
  for (int rodada = 0; rodada < 3; ++rodada) {
    QTemporaryDir tmp;
    QDir().mkpath(tmp.path() + "/nosso");
    QDir().mkpath(tmp.path() + "/par");
    const QStringList nossos = copiar(fonte, tmp.path() + "/nosso", n);
    const QStringList pares = copiar(fonte, tmp.path() + "/par", n);
    const auto nosso = [&] {
      // 100 groups named through the model, then the writer over the difference.
      QElapsedTimer r;
      r.start();
      ListaGrupos grupos;
      for (int g = 0; g < 100; ++g) {
        GrupoRostos grupo;
        for (int k = 0; k < por_grupo; ++k) {
          RegistroRosto f;
          f.caminho = nossos[g * por_grupo + k];
          grupo.rostos.append(f);
        }
        grupo.arquivos = arquivos_dos_rostos(grupo.rostos);
        grupos.append(grupo);
      }
      for (int g = 0; g < 100; ++g) edicao_grupos::aplicar_nome(grupos, g, QString("pessoa %1").arg(g));
      Worker<SalvarTagsCompletoWorker> w(edicao_grupos::diferenca_estados({}, edicao_grupos::construir_estado_tags(grupos)));
      QObject::connect(&w, &SalvarTagsCompletoWorker::terminado, [&](int g, int f) {
        gravados = g;
        falhas = f;
      });
      w.start();
      w.wait();
      nossos_t.push_back(r.nsecsElapsed() / 1e9 / n);
    };
    const auto par = [&] {
      // The one-call writer once per picture.
      QElapsedTimer r;
      r.start();
      ok_par = 0;
      for (int i = 0; i < n; ++i)
        ok_par += modulo_facial::_gravar_nomes_tags_no_arquivo(pares[i], {QString("Pessoa %1").arg(i / por_grupo)});
      pares_t.push_back(r.nsecsElapsed() / 1e9 / n);
    };
    if (rodada % 2 == 0) {
      nosso();
      par();
    } else {
      par();
      nosso();
    }
  }
  const double nosso_s = apoio_bench::mediana(nossos_t), par_s = apoio_bench::mediana(pares_t);
  std::printf("fotos %d: nosso %.5f s/foto (%d gravados, %d falhas), par %.5f s/foto (%d), razao %.3f\n", n, nosso_s,
              gravados, falhas, par_s, ok_par, nosso_s / par_s);
  return 0;
}
