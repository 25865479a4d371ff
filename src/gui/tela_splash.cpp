/*
 * Shows a frameless, translucent start window while a worker thread runs the preparation callable,
 * then calls the entry that it produced from the window's own thread. Progress and result reach
 * the window as queued signals, so the worker never touches a widget. An empty entry stands for a
 * failed load throughout: it leads to exit status 1 after a delay, as an exception from the entry
 * itself does. After a successful start the window closes on a timer, waiting a bounded time for
 * the worker.
 */
#include "gui/tela_splash.h"

#include "core/modulo_configuracoes.h"
#include "gui/imagem_reduzida.h"
#include "gui/theme_constants.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/utils_janela.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

using namespace theme_constants;

namespace tela_splash {

// A function rather than a constant, so APP_ROOT() is read when the path is asked for and not
// during static initialisation.
QString CAMINHO_IMAGEM() { return modulo_configuracoes::APP_ROOT() + QStringLiteral("/assets/Splash Quelto.png"); }

}  // namespace tela_splash

namespace {

auto log() {
  static auto l = utils::logger("gui.tela_splash");
  return l;
}

// Bounds each single wait for the loader, not the sum of the waits made while closing and
// destroying the window.
constexpr int ESPERA_CARREGADOR_MS = 5000;

}  // namespace

WorkerThread::WorkerThread(tela_splash::Preparacao preparar, QObject* parent)
    : WorkerBase(parent), preparar_(std::move(preparar)) {
  setObjectName(QStringLiteral("WorkerThread"));
}

// Cuts a running pausar() short. Its predicate reads parado(), so the stop has to be visible there
// before this notifies; otherwise the waiter would sleep on until its timeout.
void WorkerThread::ao_parar() {
  std::lock_guard<std::mutex> trava(pausa_mutex_);  // no lost wake-up between test and wait
  pausa_cv_.notify_all();
}

// True when the whole pause elapsed, false when a stop was asked for. The predicate is tested even
// with a wait of 0 (negative values count as 0), so a step with no pause still notices a stop.
bool WorkerThread::pausar(int ms) {
  std::unique_lock<std::mutex> trava(pausa_mutex_);
  return !pausa_cv_.wait_for(trava, std::chrono::milliseconds(std::max(ms, 0)), [this] { return parado(); });
}

void WorkerThread::executar() {
  // A failure inside the handlers below escapes to the base, whose falhou the splash takes as a
  // null result: it never waits for a loader that is gone.
  try {
    emit progress_updated(20, t("splash.carregando_modulos"));
    if (!pausar(pausa_modulos_ms)) return;
    quelto_gui::EntradaPrincipal entrada = preparar_();
    // An empty entry is turned into an exception so that it takes the same path as a preparation
    // that threw: log, status text, empty result.
    if (!entrada) throw std::runtime_error("o módulo principal não devolveu sua entrada");
    // The preparation can't be interrupted by pausar(), so a stop made meanwhile is noticed here.
    // A stopped loader returns without emitting finished_signal.
    if (parado()) return;
    emit progress_updated(80, t("splash.preparando_interface"));
    if (!pausar(pausa_interface_ms)) return;
    emit progress_updated(100, t("splash.concluido"));
    if (!pausar(pausa_final_ms)) return;
    emit finished_signal(entrada);
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao carregar módulo principal: ") + e.what());
    log()->critical("FALHA CRÍTICA: Não foi possível carregar o módulo principal. Aplicação não pode continuar.");
    // The label gets at most the first 50 characters, since the window has a fixed size; the log
    // line above keeps the full text.
    emit progress_updated(0, t("splash.erro_resumido").fmt({{"msg", QString::fromStdString(e.what()).left(50)}}));
    emit finished_signal({});
  } catch (...) {
    log()->error("Erro ao carregar módulo principal: falha desconhecida");
    log()->critical("FALHA CRÍTICA: Não foi possível carregar o módulo principal. Aplicação não pode continuar.");
    emit progress_updated(0, t("splash.erro_resumido").fmt({{"msg", QStringLiteral("falha desconhecida")}}));
    emit finished_signal({});
  }
}

SplashScreen::SplashScreen(tela_splash::Preparacao preparar, const QString& caminho_imagem, QWidget* parent)
    : QWidget(parent) {
  // Queued signals carry copies of their arguments through Qt's meta-type system, so the type is
  // registered before the loader is connected.
  qRegisterMetaType<quelto_gui::EntradaPrincipal>();
  encerrar = [](int status) { QCoreApplication::exit(status); };

  setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
  // Leaves the corners outside the rounded rectangle of paintEvent see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("QueltoSplashWindow"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  label_imagem = new QLabel(this);
  label_imagem->setAlignment(Qt::AlignCenter);
  label_imagem->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  _carregar_imagem(caminho_imagem);
  layout->addWidget(label_imagem);

  layout->addSpacing(20);
  barra_progresso = new QProgressBar(this);
  barra_progresso->setRange(0, 100);
  barra_progresso->setValue(0);
  barra_progresso->setTextVisible(false);
  barra_progresso->setFixedHeight(8);
  barra_progresso->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 4px; margin: 0px 20px; }"
                     "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 orange, "
                     "stop:1 #7e0000); border-radius: 4px; }")
          .arg(COLOR_BG_OVERLAY));
  layout->addWidget(barra_progresso);

  layout->addSpacing(8);
  label_status = new QLabel(t("splash.inicializando"), this);
  label_status->setAlignment(Qt::AlignCenter);
  label_status->setStyleSheet(QStringLiteral(
      "color: orange; font-size: 12pt; font-weight: bold; background: transparent; padding-bottom: 10px;"));
  layout->addWidget(label_status);

  // Uses the size that _carregar_imagem stored, so that call must come first. The fallback of 400
  // x 300 gives a window of 480 x 460; the extra height holds the spacing, the bar and the status
  // text.
  setFixedSize(tamanho_conteudo.width() + 80, tamanho_conteudo.height() + 160);
  utils::centralizar_janela(this);

  setWindowOpacity(0.0);
  // The window starts fully transparent and becomes visible only through this animation, which
  // deletes itself at the end.
  QTimer::singleShot(50, this, [this] {
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(600);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  });

  // Comes last, when the bar and label that the loader's signals update exist.
  iniciar_carregamento(std::move(preparar));
}

SplashScreen::~SplashScreen() {
  // The loader skips what is left of its steps; one still inside the preparation after the
  // bounded wait is let go, and the quit path waits for it.
  if (worker && !worker->parar_e_esperar(ESPERA_CARREGADOR_MS)) {
    log()->warn("Carregador do splash não terminou no tempo; segue solto.");
    worker->soltar();
  }
}

// Each path sets tamanho_conteudo, and a missing or unreadable picture is replaced by text, so it
// never stops the start.
void SplashScreen::_carregar_imagem(const QString& caminho) {
  const QSize reserva(400, 300);
  if (!QFileInfo::exists(caminho)) {
    log()->warn("Imagem do splash não encontrada: " + caminho.toStdString());
    label_imagem->setText(QStringLiteral("QUELTO"));
    label_imagem->setStyleSheet(QStringLiteral("color: %1; font-size: 24pt; font-weight: bold; background: transparent;")
                                    .arg(COLOR_TEXT_PRIMARY));
    tamanho_conteudo = reserva;
    return;
  }
  QString erro;
  const QImage img = imagem_reduzida::ler_com_largura_maxima(caminho, tela_splash::LARGURA_MAXIMA, &erro);
  if (img.isNull()) {
    log()->error("Erro ao carregar imagem do splash " + caminho.toStdString() + ": " + erro.toStdString());
    label_imagem->setText(t("splash.carregando"));
    label_imagem->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11pt; background: transparent;").arg(COLOR_TEXT_SECONDARY));
    tamanho_conteudo = reserva;
    return;
  }
  const QPixmap pix = QPixmap::fromImage(img);
  label_imagem->setPixmap(pix);
  tamanho_conteudo = pix.size();
}

void SplashScreen::iniciar_carregamento(tela_splash::Preparacao preparar) {
  worker = novo_worker<WorkerThread>(std::move(preparar), this);
  connect(worker, &WorkerThread::progress_updated, this,
          [this](int valor, const QString& texto) { atualizar_progresso(valor, texto); }, Qt::QueuedConnection);
  connect(worker, &WorkerThread::finished_signal, this, &SplashScreen::carregamento_concluido, Qt::QueuedConnection);
  // A failure the loader's own handlers could not report still ends the start as a failed load.
  connect(worker, &WorkerBase::falhou, this, [this] { carregamento_concluido({}); }, Qt::QueuedConnection);
  // Started after the connections, so no early signal is lost.
  worker->start();
}

void SplashScreen::atualizar_progresso(int valor, const QString& texto) {
  barra_progresso->setValue(std::clamp(valor, 0, 100));
  // Only a null text gets the default; an empty one that isn't null is shown as it is.
  label_status->setText(texto.isNull() ? QString(t("splash.carregando")) : texto);
  // Repaints at once, but may also run other queued slots of this window, such as the end of the
  // load, so nothing follows it here.
  QCoreApplication::processEvents();
}

void SplashScreen::carregamento_concluido(const quelto_gui::EntradaPrincipal& entrada) {
  if (!entrada) {
    log()->critical("FALHA CRÍTICA: Módulo principal não foi carregado. Encerrando aplicação.");
    // The delay leaves the status text readable before the window goes.
    QTimer::singleShot(3000, this, [this] {
      encerrar(1);  // first: closing the last window must not count as a normal quit
      close();
    });
    return;
  }
  iniciar_app(entrada);
}

// Exceptions are caught here because they must not travel through Qt's event loop. The entry
// receives null if the application object is not a QApplication.
void SplashScreen::iniciar_app(const quelto_gui::EntradaPrincipal& entrada) {
  try {
    entrada(qobject_cast<QApplication*>(QCoreApplication::instance()));
  } catch (const std::exception& e) {
    log()->critical(std::string("FALHA CRÍTICA em iniciar_app(): ") + e.what());
    falha_ao_iniciar(QString::fromStdString(e.what()));
    return;
  } catch (...) {
    log()->critical("FALHA CRÍTICA em iniciar_app(): falha desconhecida");
    falha_ao_iniciar(QStringLiteral("falha desconhecida"));
    return;
  }
  QTimer::singleShot(2000, this, &SplashScreen::fechar_splash);
}

void SplashScreen::falha_ao_iniciar(const QString& erro) {
  label_status->setText(t("splash.erro_fatal").fmt({{"erro", erro}}));
  QTimer::singleShot(5000, this, [this] {
    encerrar(1);
    close();
  });
}

// Unlike the destructor, this doesn't ask the loader to stop; it blocks the calling thread until
// the loader ends or the limit passes. The loader emits its result from inside executar(), so its
// thread may still be finishing when that result is handled.
void SplashScreen::_esperar_carregador() {
  if (worker && worker->isRunning()) worker->wait(ESPERA_CARREGADOR_MS);
}

void SplashScreen::fechar_splash() {
  _esperar_carregador();
  close();
}

// Also covers a close that didn't come through fechar_splash(); after that one, the wait is
// skipped if the loader has ended.
void SplashScreen::closeEvent(QCloseEvent* evento) {
  _esperar_carregador();
  evento->accept();
}

void SplashScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradiente(0, 0, width(), height());
  gradiente.setColorAt(0.0, QColor(QStringLiteral("#4a1a7a")));
  gradiente.setColorAt(1.0, QColor(QStringLiteral("#1a0a3d")));
  QPainterPath caminho;
  caminho.addRoundedRect(QRectF(rect()), 15, 15);
  p.fillPath(caminho, gradiente);
}
