// The conversion task from the workspace against the bare operation on an identical set of HEIC
// copies: the task's pictures are selected in a list of 50,000 rows; its time runs from the start
// button to the final callback. Three alternating pairs on fresh copies; the median pair ratio,
// and the longest gap of a 16 ms heartbeat timer on the GUI thread during the task.
// Usage: bench_conversao [copies (default 200)] [folder of HEIC files]
#include "core/modulo_configuracoes.h"
#include "core/modulo_convert.h"
#include "gui/desktop/desktop.h"
#include "../apoio/apoio_bench.h"
#include "utils/utils_refugo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

QStringList fontes(const QString& pasta) {
  QStringList l;
  for (const QFileInfo& fi : QDir(pasta).entryInfoList({"*.heic", "*.HEIC", "*.heif", "*.HEIF"}, QDir::Files, QDir::Name)) {
    if (fi.fileName() == "rotate.heic") continue;  // truncated on purpose
    if (fi.size() < 2048) continue;                // metadata-only samples that do not decode
    l << fi.absoluteFilePath();
  }
  return l;
}

QStringList copiar(const QStringList& origens, int n, const QString& destino) {
  QDir().mkpath(destino);
  QStringList l;
  for (int i = 0; i < n; ++i) {
    const QFileInfo fi(origens[i % origens.size()]);
    const QString alvo = QString("%1/%2_%3.%4").arg(destino, fi.completeBaseName()).arg(i).arg(fi.suffix());
    if (QFile::copy(fi.absoluteFilePath(), alvo)) l << alvo;
  }
  return l;
}


}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir raiz;
  apoio_bench::isolar_pastas_usuario(raiz.path());
  QApplication app(argc, argv);
  modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR));
  const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  const QString pasta = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(QUELTO_TESTDATA_DIR) + "/camera/heif";
  const QStringList origens = fontes(pasta);
  if (origens.isEmpty()) {
    std::fprintf(stderr, "no decodable HEIC files in %s\n", qPrintable(pasta));
    return 1;
  }
  utils_refugo::definir_pasta_refugo_global(raiz.path() + "/refugo");

  Desktop desktop;
  desktop.costuras.resultado = [](QWidget*, const QString&, const QString&, const QString&) {};
  desktop.resize(1600, 900);
  desktop.show();
  // 50,000 rows of files that need not exist.
  std::vector<lista_regras::MetadadosArquivo> sinteticas;
  for (int i = 0; i < 50000; ++i) {
    lista_regras::MetadadosArquivo m;
    m.caminho = QString("%1/sintetico/IMG_%2.JPG").arg(raiz.path()).arg(i, 5, 10, QLatin1Char('0'));
    m.nome = QFileInfo(m.caminho).fileName();
    m.tipo = "JPG";
    m.tamanho_bytes = 1000 + i;
    m.timestamp_origem = 1.6e9 + i;
    sinteticas.push_back(m);
  }
  desktop._adicionar_linhas(sinteticas);
  // A large add reaches the list in slices on the event loop: wait until every row is in.
  apoio_bench::esperar([&] { return desktop.estado_lista->tamanho() >= 50000; });
  desktop.radio_tarefa_converter->click();

  apoio_bench::Batimento batimento;
  std::vector<double> razoes;
  double soma_tarefa = 0, soma_operacao = 0;
  qint64 maior_pausa = 0;
  for (int par = 0; par < 3; ++par) {
    const QString base = QString("%1/par%2").arg(raiz.path()).arg(par);
    const QStringList da_tarefa = copiar(origens, n, base + "/tarefa");
    const QStringList da_operacao = copiar(origens, n, base + "/operacao");
    std::vector<lista_regras::MetadadosArquivo> linhas;
    for (const QString& c : da_tarefa) linhas.push_back(DesktopBase::_obter_metadata_arquivo_tv(c));
    const int antes = desktop.estado_lista->tamanho();
    desktop._adicionar_linhas(linhas);
    apoio_bench::esperar([&] { return desktop.estado_lista->tamanho() >= antes + static_cast<int>(linhas.size()); });
    desktop._desmarcar_todas();
    {
      QSet<QString> chaves;
      for (const QString& c : da_tarefa) chaves.insert(DesktopBase::_chave_caminho(c));
      desktop.estado_lista->selecionar(chaves);
    }
    QApplication::processEvents();
    // A run that converts nothing would time as a fast one: the task must take every copy.
    if (desktop.estado_lista->entrada_tarefa().size() != da_tarefa.size()) {
      std::fprintf(stderr, "the task would take %lld of the %lld copies; no figures\n",
                   static_cast<long long>(desktop.estado_lista->entrada_tarefa().size()),
                   static_cast<long long>(da_tarefa.size()));
      return 1;
    }

    auto tarefa = [&] {
      batimento.zerar();
      QElapsedTimer t;
      t.start();
      desktop.executar_baixar();
      while (desktop._ocupado) QApplication::processEvents(QEventLoop::AllEvents, 5);
      maior_pausa = std::max(maior_pausa, batimento.maior);
      return t.nsecsElapsed() / 1e9;
    };
    auto operacao = [&] {
      QElapsedTimer t;
      t.start();
      modulo_convert::_logica_converter_arquivos(da_operacao);
      return t.nsecsElapsed() / 1e9;
    };
    // Alternate which goes first, so neither always meets a warm or a cold disk cache.
    double a, b;
    if (par % 2 == 0) {
      a = tarefa();
      b = operacao();
    } else {
      b = operacao();
      a = tarefa();
    }
    soma_tarefa += a;
    soma_operacao += b;
    razoes.push_back(a / b);
    std::printf("pair %d: task %.2f s, operation %.2f s, ratio %.3f\n", par + 1, a, b, a / b);
  }
  std::sort(razoes.begin(), razoes.end());
  std::printf("conversion of %d HEIC copies in a list of 50,000 rows: task %.3f s/file, operation %.3f s/file\n", n,
              soma_tarefa / (3 * n), soma_operacao / (3 * n));
  std::printf("median pair ratio task/operation: %.3f (target <= 1.05)\n", razoes[1]);
  std::printf("longest GUI stall during the task (16 ms heartbeat): %lld ms\n", static_cast<long long>(maior_pausa));
  desktop.parar_workers();
  return 0;
}
