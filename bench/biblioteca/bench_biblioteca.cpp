// A photo library at scale through an offscreen Desktop: add, sort, search, identical duplicates
// (all accepted) and their undo, rename by date and its undo. Each size runs in a process of its
// own (N, then 2N), so the peak memory of one is not the other's; the table at the end puts them
// side by side. After each undo every file must be back under its own name, and after the
// duplicates' undo with its own bytes: anything else is printed and the exit status is non-zero.
//
// The pictures are made once from the shared camera files and kept in the temporary folder
// (quelto_bench_biblioteca): downscaled re-encodes, each with its own capture time; every 10th is
// a byte copy of the one before, every 25th the one before at 3/4 size. Each run works on links to them.
//
// Usage: bench_biblioteca [N (default 20000)] [--sem-exiftool]
//   --sem-exiftool: the runs see no ExifTool, so the rename and its undo write no metadata (the
//   list, journal and file moves alone).
#include "core/imagem/exif_local.h"
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_jpeg.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_revert.h"
#include "core/modulo_web.h"
#include "gui/desktop/desktop.h"
#include "gui/desktop/trabalhador_tags.h"
#include "utils/i18n.h"
#include "utils/utils_refugo.h"
#include "../apoio/apoio_bench.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using apoio_bench::Batimento;
using apoio_bench::passo;

constexpr int LADO = 320;      // longest side of the made pictures
constexpr int POR_PASTA = 1000;  // pictures per folder of the library

// What picture i of the library is.
enum class Tipo { nova, copia_identica, copia_reduzida };
Tipo tipo_de(int i) {
  if (i > 0 && i % 10 == 9) return Tipo::copia_identica;
  if (i > 0 && i % 25 == 24) return Tipo::copia_reduzida;
  return Tipo::nova;
}

int copias_identicas_ate(int n) {
  int k = 0;
  for (int i = 0; i < n; ++i) k += tipo_de(i) == Tipo::copia_identica;
  return k;
}

// Runs fn(i) for i in [inicio, fim) on every core.
void em_paralelo(int inicio, int fim, const std::function<void(int)>& fn) {
  std::atomic<int> proximo{inicio};
  std::vector<std::thread> ts;
  const int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int k = 0; k < n; ++k)
    ts.emplace_back([&] {
      for (int i = proximo++; i < fim; i = proximo++) fn(i);
    });
  for (auto& t : ts) t.join();
}

// ---- the pictures ----

QStringList fontes_camera(const QString& pasta) {
  QStringList l;
  for (const char* sub : {"jpeg", "orientation"}) {
    QDirIterator it(QDir(pasta).filePath(QString::fromLatin1(sub)), {"*.jpg", "*.JPG", "*.jpeg"}, QDir::Files);
    while (it.hasNext()) l << it.next();
  }
  l.sort();
  return l;
}

// The camera pictures decoded upright at LADO on the longest side (those that don't decode left out).
std::vector<QImage> decodificar_fontes(const QStringList& fontes) {
  std::vector<QImage> r(fontes.size());
  em_paralelo(0, static_cast<int>(fontes.size()), [&](int k) {
    imagem::OpcoesDecodificacao o;
    o.em_pe = true;
    o.lado_minimo = LADO;
    o.ler_metadados = false;
    auto img = imagem::decodificar(fontes[k], o);
    if (!img) return;
    QImage q = imagem::para_qimage(std::move(*img));
    if (q.isNull()) return;
    r[k] = q.scaled(LADO, LADO, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
  });
  std::vector<QImage> boas;
  for (QImage& q : r)
    if (!q.isNull() && q.width() > 16 && q.height() > 16) boas.push_back(std::move(q));
  return boas;
}

QDateTime momento_de(int i) {
  // Copies carry the time of the picture they copy.
  if (tipo_de(i) != Tipo::nova) --i;
  return QDateTime(QDate(2015, 1, 1), QTime(8, 0, 0), Qt::UTC).addSecs(qint64{61} * i);
}

// The pixels of new picture i: a source, shifted by a few pixels and lightened a little, so that
// no two new pictures of a run share both pixels and time.
QImage pixels_de(const std::vector<QImage>& bases, int i) {
  const int s = i % static_cast<int>(bases.size());
  const int v = i / static_cast<int>(bases.size());
  const QImage& b = bases[s];
  QImage q = b.copy(v % 9, (v / 9) % 9, b.width() - 8, b.height() - 8).convertToFormat(QImage::Format_RGB888);
  const int mais = (v / 81) % 16;
  if (mais)
    for (int y = 0; y < q.height(); ++y) {
      uchar* l = q.scanLine(y);
      for (int x = 0; x < q.width() * 3; ++x) l[x] = static_cast<uchar>(std::min(255, l[x] + mais));
    }
  return q;
}

QByteArray jpeg_de(const std::vector<QImage>& bases, int i, QString* erro) {
  const int base = tipo_de(i) == Tipo::nova ? i : i - 1;
  QImage q = pixels_de(bases, base);
  if (tipo_de(i) == Tipo::copia_reduzida)
    q = q.scaled(q.width() * 3 / 4, q.height() * 3 / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
  exif_local::BlocoExif bloco;
  const QByteArray quando = momento_de(i).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1();
  bloco.definir_bytes("Exif.Photo.DateTimeOriginal", quando, exif_local::Tipo::ascii);
  bloco.definir_bytes("Exif.Image.DateTime", quando, exif_local::Tipo::ascii);
  imagem_jpeg::OpcoesJpeg o;
  o.qualidade = 85;
  o.exif = bloco.serializar(erro);
  if (o.exif.isEmpty()) return {};
  QByteArray saida;
  if (!imagem_jpeg::codificar(q.constBits(), q.width(), q.height(), q.bytesPerLine(), o, saida, erro)) return {};
  return saida;
}

QString nome_no_cache(const QString& cache, int i) {
  return QDir(cache).filePath(QStringLiteral("p%1.jpg").arg(i, 7, 10, QLatin1Char('0')));
}

// Makes the cached pictures [0, n) that are missing; false when the camera files give none.
bool preparar_cache(const QString& camera, const QString& cache, int n) {
  QDir().mkpath(cache);
  // The count of pictures already made (all of [0, feitas) are there).
  QFile marca(QDir(cache).filePath("feitas.txt"));
  int feitas = 0;
  if (marca.open(QIODevice::ReadOnly)) feitas = marca.readAll().trimmed().toInt();
  marca.close();
  if (feitas >= n) return true;
  const std::vector<QImage> bases = decodificar_fontes(fontes_camera(camera));
  if (bases.empty()) return false;
  std::printf("making pictures %d..%d from %zu camera files in %s ...\n", feitas, n - 1, bases.size(), qPrintable(cache));
  std::fflush(stdout);
  QElapsedTimer t;
  t.start();
  std::atomic<int> falhas{0};
  std::mutex trava;
  em_paralelo(feitas, n, [&](int i) {
    QString erro;
    const QString destino = nome_no_cache(cache, i);
    QFile::remove(destino);  // left by a run that stopped half-way
    const QByteArray dados = jpeg_de(bases, i, &erro);
    if (dados.isEmpty() || !imagem_jpeg::gravar_dados_novo(destino, dados, &erro)) {
      if (falhas++ < 5) {
        std::lock_guard<std::mutex> g(trava);
        std::fprintf(stderr, "picture %d not made: %s\n", i, qPrintable(erro));
      }
    }
  });
  if (falhas) return false;
  std::printf("  made in %.1f s\n", t.elapsed() / 1000.0);
  if (marca.open(QIODevice::WriteOnly | QIODevice::Truncate)) marca.write(QByteArray::number(n));
  return true;
}

// ---- one run ----

QByteArray sha256(const QString& caminho) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result();
}

std::vector<QByteArray> somas_de(const QStringList& caminhos) {
  std::vector<QByteArray> r(caminhos.size());
  em_paralelo(0, static_cast<int>(caminhos.size()), [&](int i) { r[i] = sha256(caminhos[i]); });
  return r;
}

int arquivos_em(const QString& pasta) {
  int n = 0;
  QDirIterator it(pasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

QWidget* janela_com_titulo(const QString& titulo) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == titulo) return w;
  return nullptr;
}

int rodar_uma(int argc, char** argv, int n, const QString& cache) {
  QDir().mkpath(QDir(QDir::tempPath()).filePath("quelto_bench_biblioteca"));
  QTemporaryDir raiz(QDir(QDir::tempPath()).filePath("quelto_bench_biblioteca/run-XXXXXX"));
  const QString pasta = raiz.path();
  // QUELTO_BIBLIOTECA_MANTER=1 keeps the run's folder (library, reject folder, settings, log).
  if (qEnvironmentVariableIntValue("QUELTO_BIBLIOTECA_MANTER") == 1) {
    raiz.setAutoRemove(false);
    std::printf("the run's folder stays: %s\n", qPrintable(pasta));
  }
  apoio_bench::preparar(pasta);
  const bool sem_exiftool = qEnvironmentVariableIntValue("QUELTO_BIBLIOTECA_SEM_EXIFTOOL") == 1;
  if (sem_exiftool) {
    QDir().mkpath(pasta + "/sem_exiftool");
    qputenv("PATH", QFile::encodeName(pasta + "/sem_exiftool"));
  }
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  // The task counters go to a closed local port, never out.
  modulo_web::definir_url_base_para_testes(QStringLiteral("http://127.0.0.1:9"));
  const QString refugo = pasta + "/refugo";
  QDir().mkpath(refugo);
  utils_refugo::definir_pasta_refugo_global(refugo);
  modulo_revert::limpar_revert();

  // The library: folders of POR_PASTA pictures, copies of the cached ones.
  const QString biblioteca = pasta + "/biblioteca";
  QStringList caminhos;
  for (int i = 0; i < n; ++i)
    caminhos << QStringLiteral("%1/d%2/IMG_%3.jpg")
                    .arg(biblioteca)
                    .arg(i / POR_PASTA, 3, 10, QLatin1Char('0'))
                    .arg(i, 7, 10, QLatin1Char('0'));
  for (int d = 0; d * POR_PASTA < n; ++d) QDir().mkpath(QStringLiteral("%1/d%2").arg(biblioteca).arg(d, 3, 10, QLatin1Char('0')));
  std::atomic<int> nao_copiadas{0};
  // Hard links where the file system allows: every writer here (moves, renames, ExifTool's and the
  // EXIF writer's rewrites) puts a new file in place and never writes into the old one, so the
  // cached picture stays as it was made.
  em_paralelo(0, n, [&](int i) {
    const QString origem = nome_no_cache(cache, i);
    if (!apoio_bench::ligar_ou_copiar(origem, caminhos[i])) ++nao_copiadas;
  });
  if (nao_copiadas) {
    std::fprintf(stderr, "%d pictures not copied from %s\n", nao_copiadas.load(), qPrintable(cache));
    return 1;
  }
  const std::vector<QByteArray> somas = somas_de(caminhos);
  std::printf("== %d pictures (%d identical copies) in %s%s\n", n, copias_identicas_ate(n), qPrintable(biblioteca),
              sem_exiftool ? ", no ExifTool" : "");
  std::fflush(stdout);

  QStringList perdas;
  // Every file back under its own name (and with its own bytes when `bytes`).
  auto conferir = [&](const char* depois_de, bool bytes) {
    const std::vector<QByteArray> agora = somas_de(caminhos);
    int sumidos = 0, alterados = 0;
    for (int i = 0; i < n; ++i) {
      if (agora[i].isEmpty()) {
        ++sumidos;
        if (sumidos <= 10) perdas << QStringLiteral("after %1: missing %2").arg(depois_de, caminhos[i]);
      } else if (agora[i] != somas[i]) {
        ++alterados;
        if (bytes && alterados <= 10) perdas << QStringLiteral("after %1: other bytes in %2").arg(depois_de, caminhos[i]);
      }
    }
    const int no_disco = arquivos_em(biblioteca), no_refugo = arquivos_em(refugo);
    std::printf("  check after %s: %d missing, %d with other bytes%s; %d files in the library, %d in the reject folder\n",
                depois_de, sumidos, alterados, bytes ? "" : " (bytes not compared: the rename writes metadata)", no_disco, no_refugo);
    if (sumidos) perdas << QStringLiteral("after %1: %2 files missing in all").arg(depois_de).arg(sumidos);
    if (bytes && alterados) perdas << QStringLiteral("after %1: %2 files with other bytes in all").arg(depois_de).arg(alterados);
    if (no_disco + no_refugo != n)
      perdas << QStringLiteral("after %1: %2 files in library and reject folder, not %3").arg(depois_de).arg(no_disco + no_refugo).arg(n);
  };

  auto dono = std::make_unique<Desktop>();
  Desktop& d = *dono;
  d.resize(1600, 1000);
  d.show();
  QStringList resultados, mensagens;
  d.costuras.escolher_arquivos = [&](QWidget*, const QString&, const QString&, const QString&) { return caminhos; };
  d.costuras.confirmar_desfazer = [](QWidget*) { return true; };
  d.costuras.confirmar_exclusao = [](QWidget*, int) { return false; };
  d.costuras.mensagem = [&](QWidget*, const QString& titulo, const QString& texto) { mensagens << titulo + ": " + texto; };
  d.costuras.resultado = [&](QWidget*, const QString& titulo, const QString& msg, const QString& tipo) {
    resultados << tipo + " " + titulo + ": " + msg.left(200);
  };
  d.costuras.mostrar_previa = [](QWidget*, const QImage&, const QString&) {};
  d.costuras.popup_video = [](QWidget*) {};
  revisao_modelo::ResultadoAceite aceite;
  int grupos = 0;
  d._revisar_duplicadas = [&](modulo_duplicadas::ResultadoDuplicadas& r, const QString&,
                              const std::function<revisao_modelo::ResultadoAceite(const QStringList&)>& aceitar) {
    grupos = static_cast<int>(r.grupos_miniaturas.size());
    aceite = aceitar(r.refugo_caminhos);
  };

  Batimento b;
  const auto sem_tags_lendo = [&] { return d.findChildren<WorkerTagsLista*>().isEmpty(); };
  const auto livre = [&] { return !d._ocupado; };
  const auto pesquisar = [&](const QString& texto) {
    d.edit_pesquisa->setText(texto);
    d._timer_pesquisa->stop();  // the typing pause's own run
    d._aplicar_filtro_pesquisa();
  };
  const auto visiveis = [&] { return d.estado_lista->caminhos_em_ordem().size() - d.estado_lista->n_ocultas(); };

  passo(b, "add (dialog)", [&] { d.selecionar_arquivos_dialogo(); },
        [&] { return !d._carregando_metadados() && d.estado_lista->tamanho() == n; });
  passo(b, "tag pre-load", [&] {
    d._timer_pre_carga->stop();
    d._pre_carregar_tags_tv();
  }, sem_tags_lendo);
  passo(b, "sort by name, descending", [&] { d._aplicar_ordenacao_tv(0, Qt::DescendingOrder); });
  passo(b, "sort by date", [&] { d._aplicar_ordenacao_tv(1, Qt::AscendingOrder); });
  passo(b, "sort by size", [&] { d._aplicar_ordenacao_tv(2, Qt::AscendingOrder); });
  passo(b, "sort by name", [&] { d._aplicar_ordenacao_tv(0, Qt::AscendingOrder); });
  const QString um_nome = QFileInfo(caminhos[n / 2]).completeBaseName();
  passo(b, "search one name", [&] { pesquisar(um_nome); }, sem_tags_lendo);
  std::printf("  visible: %lld\n", static_cast<long long>(visiveis()));
  passo(b, "search a word no file has", [&] { pesquisar(QStringLiteral("praia")); }, sem_tags_lendo);
  std::printf("  visible: %lld\n", static_cast<long long>(visiveis()));
  passo(b, "clear the search", [&] { pesquisar(QString()); }, sem_tags_lendo);
  std::printf("  visible: %lld\n", static_cast<long long>(visiveis()));

  d.radio_tarefa_duplicadas->click();
  passo(b, "select all (for the duplicates)", [&] { d._marcar_todas(); });
  passo(b, "identical duplicates (accept all)", [&] { d.executar_baixar(); }, livre);
  std::printf("  groups %d, moved %zu (expected %d), rows %d\n", grupos, aceite.pares.size(), copias_identicas_ate(n),
              d.estado_lista->tamanho());
  passo(b, "undo of the duplicates", [&] { d._executar_desfazer(); }, livre);
  std::printf("  rows %d\n", d.estado_lista->tamanho());
  conferir("the duplicates' undo", true);

  d.radio_tarefa_renomear->click();
  if (d.checkbox_padrao_data && !d.checkbox_padrao_data->isChecked()) d.checkbox_padrao_data->click();
  passo(b, "select all (for the rename)", [&] { d._marcar_todas(); });
  const QString titulo_resultado = i18n::t("tarefas.renomear_progresso.titulo_resultado");
  bool viu_resultado = false;
  passo(b, "rename by date", [&] { d.executar_baixar(); }, [&] {
    if (QWidget* w = janela_com_titulo(titulo_resultado)) {
      viu_resultado = true;
      // What the result says, when it is not all well.
      QStringList textos;
      for (const QLabel* l : w->findChildren<QLabel*>())
        if (!l->text().isEmpty()) textos << l->text().simplified().left(200);
      std::printf("  rename result: %s\n", qPrintable(textos.join(QLatin1String(" | ")).left(1500)));
      w->close();
    }
    return viu_resultado && !d._ocupado;
  });
  {
    const auto passos = modulo_revert::carregar_revert();
    const size_t renomeados = passos.size() == 1 && passos[0].contains("renomeados_caminhos") ? passos[0]["renomeados_caminhos"].size() : 0;
    int com_nome_antigo = 0;
    for (const QString& c : caminhos) com_nome_antigo += QFileInfo::exists(c);
    std::printf("  renamed %zu, still under the old name %d, files in the library %d\n", renomeados, com_nome_antigo,
                arquivos_em(biblioteca));
  }
  passo(b, "undo of the rename", [&] { d._executar_desfazer(); }, livre);
  std::printf("  rows %d\n", d.estado_lista->tamanho());
  conferir("the rename's undo", sem_exiftool);

  for (const QString& r : resultados)
    if (!r.startsWith(QLatin1String("sucesso"))) std::printf("  result: %s\n", qPrintable(r));
  for (const QString& m : mensagens) std::printf("  message: %s\n", qPrintable(m.left(300)));
  passo(b, "close (stop the workers, destroy)", [&] {
    d.parar_workers();
    dono.reset();
  });
  for (const QString& p : perdas) std::printf("LOST %s\n", qPrintable(p));
  std::fflush(stdout);
  return perdas.isEmpty() ? 0 : 2;
}

// ---- the two runs side by side ----

struct Figura {
  long long ms = 0, pausa = 0, rss = 0;
};

int rodar_par(int argc, char** argv, int n) {
  QCoreApplication app(argc, argv);
  const QString camera = QStringLiteral(QUELTO_TESTDATA_DIR "/camera");
  if (fontes_camera(camera).isEmpty()) {
    std::printf("skipped: no camera pictures in %s\n", qPrintable(camera));
    return 0;
  }
  const QString cache = QDir(QDir::tempPath()).filePath("quelto_bench_biblioteca/fotos");
  if (!preparar_cache(camera, cache, 2 * n)) {
    std::fprintf(stderr, "the pictures could not be made in %s\n", qPrintable(cache));
    return 1;
  }
  const QRegularExpression linha(QStringLiteral("^(.*\\S)\\s+(\\d+) ms\\s+stall\\s+(\\d+) ms\\s+peak RSS\\s+(\\d+) MB$"));
  std::vector<std::pair<QString, std::vector<Figura>>> passos;  // in order, per size
  int status = 0;
  for (int k = 0; k < 2; ++k) {
    const int tamanho = n * (k + 1);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--uma"), QString::number(tamanho), cache});
    QByteArray resto;
    std::map<QString, int> vistos;
    auto ler = [&] {
      resto += p.readAllStandardOutput();
      for (qsizetype i; (i = resto.indexOf('\n')) >= 0;) {
        const QString l = QString::fromUtf8(resto.left(i));
        resto.remove(0, i + 1);
        std::printf("%s\n", qPrintable(l));
        std::fflush(stdout);
        const auto m = linha.match(l);
        if (!m.hasMatch()) continue;
        // A name seen again in the same run is its next occurrence.
        const QString nome = m.captured(1) + QString(vistos[m.captured(1)]++, QLatin1Char('\''));
        auto it = std::find_if(passos.begin(), passos.end(), [&](const auto& e) { return e.first == nome; });
        if (it == passos.end()) it = passos.insert(passos.end(), {nome, std::vector<Figura>(2)});
        it->second[k] = {m.captured(2).toLongLong(), m.captured(3).toLongLong(), m.captured(4).toLongLong()};
      }
    };
    if (!p.waitForStarted()) return 1;
    while (!p.waitForFinished(500)) ler();
    ler();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      std::printf("run of %d pictures: exit %d%s\n", tamanho, p.exitCode(), p.exitStatus() != QProcess::NormalExit ? " (crashed)" : "");
      status = 2;
    }
  }
  std::printf("\n%-36s %21s   %21s   time\n", "", qPrintable(QStringLiteral("N = %1").arg(n)),
              qPrintable(QStringLiteral("2N = %1").arg(2 * n)));
  std::printf("%-36s %8s %6s %5s   %8s %6s %5s   2N/N\n", "step", "ms", "stall", "MB", "ms", "stall", "MB");
  for (const auto& [nome, f] : passos)
    std::printf("%-36s %8lld %6lld %5lld   %8lld %6lld %5lld   %5.2f\n", qPrintable(nome), f[0].ms, f[0].pausa, f[0].rss,
                f[1].ms, f[1].pausa, f[1].rss, f[0].ms > 0 ? static_cast<double>(f[1].ms) / f[0].ms : 0.0);
  std::printf("(ms: time of the step; stall: longest gap of a 16 ms GUI heartbeat; MB: peak resident memory so far)\n");
  std::printf(status ? "FILES LOST or a run failed: see above\n" : "no file lost\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.size() >= 3 && args[0] == QLatin1String("--uma")) return rodar_uma(argc, argv, std::max(1, args[1].toInt()), args[2]);
  if (args.removeAll(QStringLiteral("--sem-exiftool"))) qputenv("QUELTO_BIBLIOTECA_SEM_EXIFTOOL", "1");
  const int n = args.isEmpty() ? 20000 : std::max(10, args[0].toInt());
  return rodar_par(argc, argv, n);
}
