// Benchmark: both duplicate finders over a few hundred pictures (the shared camera JPEG and PNG
// files plus recompressed, resized and renamed copies made here), and in the same run the
// Pillow/SciPy reference (referencia_pillow.py, one process pinned to one core) on the same files.
// Prints pictures per second for both, the ratio and whether the groups agree.
//
//   bench_duplicadas [copies per picture, default 8]
//   bench_duplicadas --perfil [copies]   CPU per stage of one picture's measures, on one thread
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_jpeg.h"
#include "core/modulo_duplicadas.h"
#include "utils/json_util.h"
#include "../apoio/apoio_comum.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <ctime>

using namespace modulo_duplicadas;

namespace {

// Folders are taken in a fixed order and names sorted within each, so a picture keeps its index,
// and its copies keep their names, from run to run over the same files. A missing folder adds
// nothing; main stops when the whole list is empty.
QStringList fontes() {
  QStringList l;
  for (const char* sub : {"camera/jpeg", "camera/png", "camera/orientation"}) {
    QDir d(QString(QUELTO_TESTDATA_DIR) + "/" + sub);
    for (const QString& n : d.entryList(QDir::Files, QDir::Name)) l << d.filePath(n);
  }
  return l;
}

// Rows are passed as tightly packed three-byte pixels, hence the stride of width times 3. False
// means the encoder, the open or a short write failed, and the caller then leaves the path out of
// its list.
bool gravar_jpeg(const QString& destino, const Plano8& p, int qualidade, const QByteArray& exif) {
  imagem_jpeg::OpcoesJpeg op;
  op.qualidade = qualidade;
  op.exif = exif;
  QByteArray saida;
  if (!imagem_jpeg::codificar(p.px.data(), p.largura, p.altura, p.largura * 3, op, saida)) return false;
  QFile f(destino);
  return f.open(QIODevice::WriteOnly) && f.write(saida) == saida.size();
}

// The copies of one picture: renamed, recompressed, resized (EXIF kept, so times still match).
QStringList fazer_copias(const QString& fonte, const QString& pasta, int indice, int copias) {
  QStringList feitos;
  // The index keeps equal file names from different folders apart: source 7 named IMG.jpg becomes
  // 007_IMG.jpg, and its q70 copy copia_007_IMG_q70.jpg.
  const QString base = QString("%1_%2").arg(indice, 3, 10, QChar('0')).arg(QFileInfo(fonte).completeBaseName());
  const QString original = pasta + "/" + base + "." + QFileInfo(fonte).suffix();
  QFile::copy(fonte, original);
  feitos << original;
  auto img = imagem::decodificar(fonte);
  // A source that can't be decoded still takes part with its plain copy, but gets no variants.
  if (!img) return feitos;
  const Plano8 p{img->largura, img->altura, 3, img->pixels};
  struct Variante {
    const char* nome;
    int qualidade;
    double escala;
  } variantes[] = {{"renomeada", 0, 1},  {"q70", 70, 1},      {"q50", 50, 1},      {"q85", 85, 1},
                   {"r75", 90, 0.75},    {"r50", 90, 0.5},    {"r90", 92, 0.9},    {"q30", 30, 1},
                   {"r60q60", 60, 0.6},  {"q95", 95, 1}};
  // Variants are taken from the top of the table, so the default of 8 ends at q30, and r60q60 and
  // q95 come in only with 9 and 10. With the plain copy, a decodable source gives up to 9 files by
  // default.
  for (int i = 0; i < copias && i < int(std::size(variantes)); ++i) {
    const auto& v = variantes[i];
    const QString destino = pasta + "/" + QString("copia_%1_%2.jpg").arg(base, v.nome);
    // Quality 0 marks the byte-for-byte copy. It keeps the source's own suffix, so a PNG stays a
    // PNG, while the other variants are written as JPEG.
    if (v.qualidade == 0) {
      QFile::copy(fonte, pasta + "/" + QString("copia_%1_%2.%3").arg(base, v.nome, QFileInfo(fonte).suffix()));
      feitos << pasta + "/" + QString("copia_%1_%2.%3").arg(base, v.nome, QFileInfo(fonte).suffix());
      continue;
    }
    // Each variant starts again from the full decoded picture, so losses don't add up from one
    // variant to the next.
    Plano8 q = p;
    if (v.escala != 1) {
      // The product is cut to a whole number: 4000x3000 at 0.75 gives 3000x2250. A side of 1 at
      // 0.5 would become 0, so the floor is 1.
      const int w = std::max(1, int(p.largura * v.escala)), h = std::max(1, int(p.altura * v.escala));
      q = redimensionar_lanczos(p, w, h);
    }
    // An EXIF block over the encoder's limit is dropped and the picture is written without it.
    if (gravar_jpeg(destino, q, v.qualidade, img->exif.size() <= imagem_jpeg::EXIF_MAXIMO ? img->exif : QByteArray()))
      feitos << destino;
  }
  return feitos;
}

// Groups as sets of paths with their kept copy, for comparing two results.
std::set<std::pair<QString, std::set<QString>>> normalizar(const ordered_json& grupos) {
  // The kept path is stored beside the member set, so the order of the other members doesn't
  // matter but the choice of the kept one does: [a, b, c] equals [a, c, b] and differs from [b, a,
  // c].
  std::set<std::pair<QString, std::set<QString>>> s;
  for (const auto& g : grupos) {
    std::set<QString> membros;
    for (const auto& c : g) membros.insert(QString::fromStdString(c.get<std::string>()));
    s.insert({QString::fromStdString(g[0].get<std::string>()), membros});
  }
  return s;
}

ordered_json grupos_de(const ResultadoDuplicadas& r) {
  ordered_json a = ordered_json::array();
  for (const auto& g : r.grupos_miniaturas) {
    // The kept path goes first because normalizar reads element 0 as the kept copy.
    ordered_json x = ordered_json::array({g.mantido.toStdString()});
    for (const auto& c : g.refugos) x.push_back(c.toStdString());
    a.push_back(x);
  }
  return a;
}

// The stages of medir_imagem one after another on this thread, each timed (thread CPU time),
// summed over all files and repeated `voltas` times; then the finders' own calls for comparison.
double cpu_agora() {
  timespec t;
  // This clock counts only the CPU time of the calling thread; waiting for the disk and work done
  // on other threads don't show in it.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void perfil(const QStringList& arquivos, int voltas) {
  const char* nomes[] = {"decode (file read + JPEG/PNG/HEIF)", "reduce to 1024", "orientation (of the grey)", "grey",
                         "hash (32x32 + DCT)", "sharpness (800 + Laplacian)", "EXIF time read (similar mode)",
                         "memory estimate (bytes_para_preparar)"};
  double t[std::size(nomes)] = {};
  double total_medir = 0;
  for (int v = 0; v < voltas; ++v) {
    for (const QString& c : arquivos) {
      // t0 and t1 take turns as the start of the next stage, so each reading closes one stage and
      // opens another. A new stage must keep that alternation and its own slot in t, in the order
      // of nomes.
      double t0 = cpu_agora();
      imagem::OpcoesDecodificacao op;
      op.lado_minimo = 2048;
      // HEIF decoding is held to one thread because the clock would miss the work of helper
      // threads.
      op.threads_heif = 1;
      auto img = imagem::decodificar(c, op);
      double t1 = cpu_agora();
      t[0] += t1 - t0;
      // An unreadable file adds only its decode time, and still counts in the per-picture divisor.
      if (!img) continue;
      Plano8 p{img->largura, img->altura, 3, std::move(img->pixels)};
      p = reduzir_para_caber(std::move(p), img->largura_armazenada, img->altura_armazenada, 1024);
      t0 = cpu_agora();
      t[1] += t0 - t1;
      Plano8 cinza = para_cinza(p);
      t1 = cpu_agora();
      // Grey is measured before orientation, though the table lists them the other way round:
      // hence slot 3 here and slot 2 after the rotation.
      t[3] += t1 - t0;
      if (!img->orientacao_aplicada) cinza = girar_por_orientacao(cinza, img->orientacao_exif);
      t0 = cpu_agora();
      t[2] += t0 - t1;
      // The volatile results keep the compiler from dropping calls whose values are not used.
      volatile uint64_t h = hash_perceptual(cinza);
      (void)h;
      t1 = cpu_agora();
      t[4] += t1 - t0;
      volatile double n = _calcular_nitidez_de_img(cinza);
      (void)n;
      t0 = cpu_agora();
      t[5] += t0 - t1;
      (void)_extrair_data_exif(c);
      t1 = cpu_agora();
      t[6] += t1 - t0;
      volatile qint64 b = bytes_para_preparar(c);
      (void)b;
      t[7] += cpu_agora() - t1;
    }
    const double a = cpu_agora();
    for (const QString& c : arquivos) {
      const double b = cpu_agora();
      (void)medir_imagem(c);
      // With this variable set, the first round also prints the time of each file to stderr.
      if (v == 0 && std::getenv("QUELTO_BENCH_POR_ARQUIVO"))
        std::fprintf(stderr, "%8.3f ms %s\n", (cpu_agora() - b) * 1000, qPrintable(QFileInfo(c).fileName()));
    }
    total_medir += cpu_agora() - a;
  }
  // Turns summed seconds into milliseconds per picture: 10 files over 3 rounds give 1000 / 30, so
  // 0.6 s in a stage prints as 20 ms.
  const double por = 1000.0 / (double(arquivos.size()) * voltas);
  double soma = 0;
  for (size_t i = 0; i < std::size(nomes); ++i) {
    std::printf("%-40s %8.3f ms per picture\n", nomes[i], t[i] * por);
    soma += t[i];
  }
  std::printf("%-40s %8.3f ms per picture\n", "sum of the stages", soma * por);
  std::printf("%-40s %8.3f ms per picture (%d pictures)\n", "medir_imagem", total_medir * por, int(arquivos.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Settings, log and copies of the run stay in its own folder.
  QTemporaryDir raiz;
  apoio_bench::preparar(raiz.path());
  QCoreApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  const bool so_perfil = argc > 1 && std::string(argv[1]) == "--perfil";
  if (so_perfil) --argc, ++argv;
  // Text that isn't a number reads as 0 and becomes 1; the upper limit of 10 is the length of the
  // variant table.
  const int copias = argc > 1 ? std::clamp(atoi(argv[1]), 1, 10) : 8;
  const QStringList origem = fontes();
  if (origem.isEmpty()) {
    std::fprintf(stderr, "shared test data not found at %s\n", QUELTO_TESTDATA_DIR);
    return 1;
  }
  QTemporaryDir tmp;
  const QString pasta = tmp.path() + "/fotos";
  QDir().mkpath(pasta);
  QStringList arquivos;
  for (int i = 0; i < origem.size(); ++i) arquivos << fazer_copias(origem[i], pasta, i, copias);
  // Both sides get the list in this same order. Plain copies start with a digit, so they sort
  // ahead of the copia_ names.
  std::sort(arquivos.begin(), arquivos.end());
  const int n = int(arquivos.size());
  std::printf("pictures: %d (%d camera files, %d copies each)\n", n, int(origem.size()), copias);
  if (so_perfil) {
    // The filter matches text anywhere in the full path, so a variant name such as q70 picks out
    // those copies.
    if (const char* f = std::getenv("QUELTO_BENCH_FILTRO")) arquivos = arquivos.filter(QString::fromUtf8(f));
    perfil(arquivos, 3);
    return 0;
  }

  ordered_json lista = ordered_json::array();
  for (const auto& c : arquivos) lista.push_back(c.toStdString());
  const QString arquivo_lista = tmp.path() + "/lista.json";
  {
    // The inner block closes the file, which flushes it to disk before the reference opens it.
    QFile f(arquivo_lista);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(lista.dump()));
  }

  QElapsedTimer t;
  t.start();
  const auto ident = _logica_encontrar_identicas(arquivos, tmp.path() + "/Refugo", false);
  const double s_ident = t.nsecsElapsed() / 1e9;
  t.restart();
  const auto sim = _logica_encontrar_similares(arquivos, tmp.path() + "/Refugo", "2", "12", false);
  const double s_sim = t.nsecsElapsed() / 1e9;

  // The reference, one process on one core.
  QProcess ref;
  // This runs in the child between fork and exec. The affinity survives exec, so the reference
  // stays on core 0 while this process keeps all its cores.
  ref.setChildProcessModifier([] {
    cpu_set_t um;
    CPU_ZERO(&um);
    CPU_SET(0, &um);
    sched_setaffinity(0, sizeof um, &um);
  });
  ref.start("/usr/bin/python3", {QString(QUELTO_BENCH_DIR) + "/referencia_pillow.py", "grupos", arquivo_lista});
  // Waits up to 30 minutes; QProcess buffers the output meanwhile, so it can be read whole
  // afterwards.
  if (!ref.waitForFinished(30 * 60 * 1000) || ref.exitCode() != 0) {
    std::fprintf(stderr, "reference failed: %s\n", ref.readAllStandardError().constData());
    return 1;
  }
  const auto saida = json_util::ler(ref.readAllStandardOutput());
  if (!saida) {
    std::fprintf(stderr, "reference gave no JSON\n");
    return 1;
  }
  // The seconds are the script's own figures, not the lifetime of its process.
  const double r_ident = (*saida)["segundos_identicas"].get<double>();
  const double r_sim = (*saida)["segundos_similares"].get<double>();

  const bool ok_ident = normalizar(grupos_de(ident)) == normalizar((*saida)["identicas"]);
  const bool ok_sim = normalizar(grupos_de(sim)) == normalizar((*saida)["similares"]);
  std::printf("%-10s %8s %12s %12s %8s %7s %s\n", "mode", "groups", "ours pic/s", "ref pic/s", "ratio", "ref grp",
              "groups agree");
  // The ratio divides the reference's time by ours, so above 1 ours is faster: 400 pictures in 2 s
  // against 10 s print 200.0, 40.0 and 5.0x.
  std::printf("%-10s %8zu %12.1f %12.1f %7.1fx %7zu %s\n", "identical", ident.grupos_miniaturas.size(), n / s_ident,
              n / r_ident, r_ident / s_ident, (*saida)["identicas"].size(), ok_ident ? "yes" : "NO");
  std::printf("%-10s %8zu %12.1f %12.1f %7.1fx %7zu %s\n", "similar", sim.grupos_miniaturas.size(), n / s_sim,
              n / r_sim, r_sim / s_sim, (*saida)["similares"].size(), ok_sim ? "yes" : "NO");
  std::printf("read errors: ours %d (identical), threads: %d\n", int(ident.erros_leitura.size()),
              QThread::idealThreadCount());
  // Exit code 2 means that the groups differ in at least one mode, while 1 is kept for missing
  // test data or a failed reference.
  return ok_ident && ok_sim ? 0 : 2;
}
