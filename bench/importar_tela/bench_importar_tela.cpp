// The import screen under load, and its screenshots.
//   bench_importar_tela                 20,000 rows, 20,000 files in FOTO: longest 16 ms heartbeat gap
//   bench_importar_tela --capturas DIR  PNGs of the screen (fake device) and of its dialogs
#include "core/apple_client.h"
#include "gui/importar/tela_importar.h"
#include "support/ambiente_teste.h"
#include "support/fake_usbmuxd.h"
#include "../apoio/apoio_comum.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls cond every 10 ms with QTest::qWait, which keeps the event loop turning, so conditions that
// depend on timers or on results delivered to the GUI thread can become true. Returns false once
// more than segundos have passed.
template <class F>
bool ate(F cond, int segundos = 120) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > segundos * 1000) return false;
    QTest::qWait(10);
  }
  return true;
}

// Longest gap between ticks of a 16 ms timer while fn runs and for espera_ms after it.
qint64 maior_parada(const std::function<void()>& fn, int espera_ms = 700) {
  QElapsedTimer relogio;
  qint64 ultimo = 0, maior = 0;
  QTimer batida;
  QObject::connect(&batida, &QTimer::timeout, [&] {
    const qint64 agora = relogio.elapsed();
    maior = std::max(maior, agora - ultimo);
    ultimo = agora;
  });
  relogio.start();
  batida.start(16);
  // Lets the heartbeat get going before fn starts; gaps during this wait count as well.
  QTest::qWait(50);
  fn();
  maior = std::max(maior, relogio.elapsed() - ultimo);  // fn itself blocks the loop
  // The time fn took is already in maior. Without this reset, the first tick afterwards would
  // measure from before fn and add its own delay on top. With a last tick at 48 ms and fn
  // returning at 350 ms, 302 ms is recorded and the next gap starts at 350.
  ultimo = relogio.elapsed();
  // Work that fn only queued runs in this wait, so a stall that comes after fn returns is still
  // caught.
  QTest::qWait(espera_ms);
  return maior;
}

int benchmark() {
  const int N = 20000;
  const QString destino = ambiente_teste::nova_pasta("bench_tela");
  QDir().mkpath(destino + "/FOTO");
  for (int i = 0; i < N; ++i) {
    // Same name pattern as the rows below, so each row has a file of its name in the destination,
    // though the sizes differ (1 byte against 1000 + i).
    QFile f(destino + QString("/FOTO/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write("x");
  }
  std::vector<apple_client::LinhaArquivoDispositivo> linhas;
  for (int i = 0; i < N; ++i) {
    apple_client::LinhaArquivoDispositivo l;
    l.nome = QString("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')).toStdString();
    // Rows are one hour apart, so the 20,000 of them span about 833 days, and the date filter
    // further down can cut at a known position.
    l.ts = 1700000000.0 + i * 3600.0;
    l.data_str = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*l.ts)).toString("dd/MM/yyyy HH:mm").toStdString();
    l.size_bytes = 1000 + i;
    l.tam_str = "1 KB";
    l.tipo = "Foto";
    l.caminho_item = "/DCIM/100APPLE/" + l.nome;
    linhas.push_back(l);
  }
  TelaImportar tela(nullptr);
  // The hooks are replaced before show(), so the screen neither looks for a real driver nor opens
  // a folder dialog that would wait for a user.
  tela.driver_apple_instalado = [] { return true; };
  tela.escolher_pasta = [&](QWidget*, const QString&, const QString&) { return destino; };
  tela.resize(1600, 900);
  tela.show();
  // The screen's own listing has to end first, so that it does not overlap with the rows put in by
  // hand.
  ate([&] { return !tela._listagem_em_curso; });
  QElapsedTimer t;
  t.start();
  tela._udid_carregado = "00008110-000A1B2C3D4E5F60";
  tela._preencher_tabela(linhas);
  const qint64 insercao = t.elapsed();
  tela._selecionar_pasta_destino();
  // Lets what the folder choice started settle, so that it is not charged to the first
  // measurement.
  QTest::qWait(600);
  const qint64 tudo = maior_parada([&] { tela._marcar_tudo(); });
  // The bounds are the dates of rows 5,000 and 15,000, about half of the list. The fields hold
  // days without a time, so the cut falls on day borders and not exactly on those rows.
  tela.date_inicio->setText(QDateTime::fromSecsSinceEpoch(1700000000 + 5000 * 3600).toString("dd/MM/yyyy"));
  tela.date_fim->setText(QDateTime::fromSecsSinceEpoch(1700000000 + 15000 * 3600).toString("dd/MM/yyyy"));
  const qint64 filtro = maior_parada([&] { tela._aplicar_filtro_data(); });
  const int n_filtro = static_cast<int>(tela.tree_pastas->selectionModel()->selectedRows().size());
  QTreeWidgetItem* alvo = tela.tree_pastas->topLevelItem(N / 2);
  const QRect r = tela.tree_pastas->visualItemRect(alvo);
  tela.tree_pastas->scrollToItem(alvo);
  const qint64 clique = maior_parada([&] {
    // The rectangle is relative to the viewport, so it is read after scrollToItem has brought the
    // middle row into view; one taken earlier could lie outside the visible area.
    const QRect rr = tela.tree_pastas->visualItemRect(alvo);
    QTest::mouseClick(tela.tree_pastas->viewport(), Qt::LeftButton, {}, rr.center());
  });
  (void)r;
  std::printf("linhas: %d, arquivos em FOTO: %d\n", N, N);
  std::printf("insercao em massa: %lld ms\n", static_cast<long long>(insercao));
  std::printf("maior parada (batida de 16 ms): selecionar tudo %lld ms, filtro de data %lld ms (%d linhas), clique %lld ms\n",
              static_cast<long long>(tudo), static_cast<long long>(filtro), n_filtro, static_cast<long long>(clique));
  // Only the three heartbeat gaps are judged. The bulk insertion time is printed but not compared,
  // and the verdict does not change the return value.
  std::printf("limite: 250 ms -> %s\n", std::max({tudo, filtro, clique}) <= 250 ? "ok" : "ACIMA");
  // tela is a local, so its speed test must have ended before the function returns and destroys
  // it.
  ate([&] { return !tela._benchmark_worker || tela._benchmark_worker->isFinished(); });
  WorkerBase::esperar_soltos(120000);  // released device jobs and speed tests
  return 0;
}

// Grabs the whole window that holds w, not just w, after 400 ms of event loop for pending layout
// and painting.
void salvar(QWidget* w, const QString& arquivo) {
  QTest::qWait(400);
  const QPixmap p = w->window()->grab();
  p.save(arquivo);
  std::cout << arquivo.toStdString() << " " << p.width() << "x" << p.height() << std::endl;
}

int capturas(const QString& pasta) {
  QDir().mkpath(pasta);
  fake_usbmuxd::Dispositivo d;
  d.udid = "00008110-000A1B2C3D4E5F60";
  d.valores["DeviceName"] = "iPhone de Teste";
  int i = 0;
  const QStringList reais = {"camera/orientation/portrait_6.jpg", "camera/heif/IMG_2927.HEIC",
                             "camera/orientation/landscape_3.jpg", "camera/png/astronaut.png"};
  for (const QString& a : reais) {
    QFile f(ambiente_teste::arquivo_testdata(a));
    // A picture that cannot be opened is skipped without advancing i, so the names stay
    // consecutive from IMG_100 and the dates one day apart.
    if (!f.open(QIODevice::ReadOnly)) continue;
    d.arquivo(QString("/DCIM/100APPLE/IMG_%1.%2").arg(100 + i).arg(QFileInfo(a).suffix().toUpper()).toStdString(),
              f.readAll().toStdString(), 1710000000 + i * 86400);
    ++i;
  }
  // Filler bytes, not real pictures: IMG_200 to IMG_229, from 300,000 to 329,000 bytes. They fill
  // the list, while the files above supply images that can be previewed.
  for (int k = 0; k < 30; ++k)
    d.arquivo(QString("/DCIM/101APPLE/IMG_%1.JPG").arg(200 + k).toStdString(), std::string(300000 + k * 1000, 'j'),
              1712000000 + k * 4000);
  d.arquivo("/DCIM/101APPLE/CLIP_0001.MOV", std::string(5000000, 'm'), 1712500000);
  fake_usbmuxd::Servico s;
  s.adicionar(d);
  if (!s.iniciar()) return 1;
  fake_usbmuxd::VariavelSocket v(s.endereco());
  const QString destino = ambiente_teste::nova_pasta("capturas_destino");
  QDir().mkpath(destino + "/FOTO");
  {
    // Matches the device's IMG_200.JPG in name, size, content and date, so the destination already
    // holds one of the listed files.
    QFile f(destino + "/FOTO/IMG_200.JPG");
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(300000, 'j'));
    f.close();
    // The date is set after close(), because data flushed later would move the modification time
    // to now.
    struct timeval tv[2] = {{1712000000, 0}, {1712000000, 0}};
    ::utimes(QFile::encodeName(f.fileName()).constData(), tv);
  }

  // Read by reference through the hook below; turning it to false later makes the same screen
  // report a missing driver.
  bool driver = true;
  QWidget janela;
  auto* l = new QVBoxLayout(&janela);
  l->setContentsMargins(0, 0, 0, 0);
  auto* tela = new TelaImportar(&janela);
  tela->driver_apple_instalado = [&] { return driver; };
  tela->escolher_pasta = [&](QWidget*, const QString&, const QString&) { return destino; };
  tela->enviar_arquivos_importados = [](long long) {};
  l->addWidget(tela);
  janela.resize(1920, 1080);
  janela.show();
  ate([&] { return tela->tree_pastas->topLevelItemCount() > 0; });
  tela->_selecionar_pasta_destino();
  ate([&] { return !tela->_benchmark_worker || tela->_benchmark_worker->isFinished(); });
  auto atual = [&](int linha) {
    // NoUpdate moves the current row, which drives the preview, and leaves the selected rows as
    // they are.
    tela->tree_pastas->selectionModel()->setCurrentIndex(tela->tree_pastas->model()->index(linha, 0),
                                                         QItemSelectionModel::NoUpdate);
  };
  atual(0);
  ate([&] { return tela->_preview_pixmap_full.has_value(); }, 30);
  salvar(tela, pasta + "/tela_1920x1080.png");
  janela.resize(1600, 900);
  QTest::qWait(400);
  atual(1);
  // A full pixmap is already there from row 0, so its presence proves nothing here; the preview's
  // name must match the new row.
  ate([&] { return tela->_preview_nome == tela->tree_pastas->topLevelItem(1)->text(0); }, 30);
  salvar(tela, pasta + "/tela_1600x900.png");
  janela.resize(1100, 900);
  QTest::qWait(400);
  salvar(tela, pasta + "/tela_1100x900_empilhada.png");
  janela.resize(1600, 900);

  // progress and result dialogs: a slow stand-in engine, stopped half-way
  tela->motor_importacao = [](const std::vector<std::string>& itens, const QString& f, const QString& vv,
                              const modulo_baixar::CallbackProgresso& cb,
                              const std::shared_ptr<modulo_baixar::FlagInterromper>& flag, const std::string&,
                              const modulo_baixar::TamanhosItens&, const modulo_baixar::DatasItens&) {
    modulo_baixar::ResultadoOrganizar r;
    for (size_t k = 0; k < itens.size(); ++k) {
      // The flag is read before each item, so a stop takes effect after at most one 150 ms pause
      // and keeps the results gathered so far.
      if (flag->interromper.load()) {
        r.erros.push_back("Importação interrompida pelo usuário");
        break;
      }
      cb(static_cast<int>(k + 1), static_cast<int>(itens.size()));
      std::this_thread::sleep_for(150ms);
      // Items at index 3, 10, 17 and so on fail, which gives the result dialog errors as well as
      // copied files.
      if (k % 7 == 3) r.erros.push_back("Falha ao copiar " + itens[k] + ": leitura falhou");
      else r.fotos.push_back(itens[k]);
    }
    r.png = 1;
    r.heic_heif = 1;
    (void)f;
    (void)vv;
    return std::optional<modulo_baixar::ResultadoOrganizar>(r);
  };
  // _iniciar_importacao does not return while its modal dialogs are open, so this timer, running
  // inside their event loops, is what photographs and closes them. fase goes from 0 (awaiting
  // progress) to 1 (awaiting result) to 2 (done).
  QTimer vigia;
  int fase = 0;
  QObject::connect(&vigia, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    if (fase == 0 && w->objectName() == "dialogo_progresso") {
      // Advanced before the delayed shot is scheduled; otherwise each 50 ms tick during the 1.5 s
      // delay would schedule another one.
      fase = 1;
      // With w as context, the shot is dropped if the dialog is destroyed first. The delay lets
      // about ten items of 150 ms pass, so the bar has moved when it is captured.
      QTimer::singleShot(1500, w, [&, w] {
        w->grab().save(pasta + "/progresso.png");
        std::cout << (pasta + "/progresso.png").toStdString() << std::endl;
        w->findChild<QPushButton*>("btn_interromper")->click();
      });
    } else if (fase == 1 && w->objectName() == "dialogo_resultado") {
      fase = 2;
      QTimer::singleShot(400, w, [&, w] {
        w->grab().save(pasta + "/resultado.png");
        std::cout << (pasta + "/resultado.png").toStdString() << std::endl;
        w->findChild<QPushButton*>("prints_nao")->click();
      });
    }
  });
  vigia.start(50);
  tela->_iniciar_importacao();
  vigia.stop();

  driver = false;
  tela->_verificar_driver();
  salvar(tela, pasta + "/banner_1600x900.png");
  ate([&] { return !tela->_preview_worker || tela->_preview_worker->isFinished(); });
  WorkerBase::esperar_soltos(120000);  // released device jobs and speed tests
  // Deleted by hand while the fake service still runs and before janela goes out of scope; a
  // deleted child leaves its parent's list, so janela does not delete it again.
  delete tela;
  s.parar();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The tests' private folders (TMPDIR included), whose helpers the screen's fixtures use.
  ambiente_teste::preparar();
  // Qt picks its platform plugin when QApplication is constructed, so this must come earlier. A
  // value set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Writing to a pipe or socket whose other end has closed then returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  apoio_bench::definir_raiz_do_programa();
  TelaImportar::preparar_classe();
  apple_client::definir_worker_para_testes(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"));
  if (argc > 2 && QString(argv[1]) == "--capturas") return capturas(QString::fromLocal8Bit(argv[2]));
  return benchmark();
}
