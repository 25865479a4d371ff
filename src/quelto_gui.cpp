/*
 * Builds the main window and runs it from start-up to close. preparar_subsistema sets up log,
 * settings and screens and hands back an entry that calls main, which creates a QueltoApp; after
 * that the event loop drives delayed jobs, notices, the device check and the language change. It
 * must run before the window is built, because criar_telas reads the flag it sets. Screens, device
 * client and online actions come from registro_componentes, and an empty function there is tested
 * for before it is called. The device check works on a second thread and reaches the window only
 * through signals.
 */
#include "quelto_gui.h"

#include "core/modulo_configuracoes.h"
#include "gui/icone_app.h"
#include "gui/registro_componentes.h"
#include "gui/temporizador.h"
#include "gui/theme_constants.h"
#include "gui/widget_menu.h"
#include "utils/avisos_usuario.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/worker_base.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <atomic>
#include <cstdlib>

using namespace theme_constants;
using temporizador::depois;

namespace {

// Fetched on the first call and kept. C++ guards this initialisation between threads, which
// matters because the loader thread and the window's thread both log through it.
auto log() {
  static auto l = utils::logger("quelto_gui");
  return l;
}

// Set on the launcher's loader thread and read later by the window's code, hence atomic. While it
// is false, no page is created and the clean-up of old analyses is not scheduled.
std::atomic<bool> g_telas_disponiveis{false};


// Call it from inside a catch block with std::current_exception(): a null pointer is not allowed
// in rethrow_exception. Rethrowing lets one place sort out the type for the catch (...) blocks.
std::string texto_falha(const std::exception_ptr& falha) {
  try {
    std::rethrow_exception(falha);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "falha desconhecida";
  }
}

QString estilo_pagina() {
  return QStringLiteral("QScrollArea { border: none; background-color: %1; }").arg(COLOR_BG_MAIN) + estilo_scrollbar();
}

bool perguntar_reinicio_padrao(QWidget* pai) {
  QMessageBox caixa(pai);
  caixa.setWindowTitle(t("idioma.titulo_dialogo"));
  caixa.setText(t("idioma.texto_dialogo"));
  caixa.setIcon(QMessageBox::Question);
  caixa.setStyleSheet(estilo_dialogo_base());
  QPushButton* sim = caixa.addButton(t("idioma.botao_sim"), QMessageBox::YesRole);
  sim->setStyleSheet(estilo_botao_dialogo_positivo());
  QPushButton* nao = caixa.addButton(t("idioma.botao_nao"), QMessageBox::NoRole);
  nao->setStyleSheet(estilo_botao_dialogo_negativo());
  caixa.setDefaultButton(sim);
  caixa.exec();
  // Leaving the box in any way other than sim, Escape included, counts as a no, so the program
  // restarts only on a clear yes.
  return caixa.clickedButton() == sim;
}

// The process's argument vector as the system handed it over (Qt may have consumed some).
QStringList argumentos_do_processo() {
  QFile f(QStringLiteral("/proc/self/cmdline"));
  QStringList args;
  if (f.open(QIODevice::ReadOnly)) args = quelto_gui::argumentos_de_cmdline(f.readAll());
  return args.isEmpty() ? QCoreApplication::arguments() : args;
}

}  // namespace

// ---------------------------------------------------------------- subsystem entry

namespace quelto_gui {

bool telas_disponiveis() { return g_telas_disponiveis.load(); }

QStringList argumentos_de_cmdline(QByteArray dados) {
  // Every argument ends with a NUL; an empty argument is kept, it is part of the vector.
  if (dados.isEmpty()) return {};
  // Only the last NUL goes, since split would turn it into one argument too many. "a", NUL, "b",
  // NUL gives a and b; "a", NUL, NUL still gives a and an empty argument.
  if (dados.endsWith('\0')) dados.chop(1);
  QStringList args;
  for (const QByteArray& a : dados.split('\0')) args << QString::fromLocal8Bit(a);
  return args;
}

EntradaPrincipal preparar_subsistema() {
  const QString caminho_log = modulo_configuracoes::LOGS_DIR() + QStringLiteral("/quelto.log");
  QDir().mkpath(modulo_configuracoes::LOGS_DIR());
  utils::setup_logging(caminho_log);
  log()->info("Log rotativo ativo em " + caminho_log.toStdString());

  // Settings that cannot be loaded end the start-up: the error is logged here, then passed on to
  // the launcher. The log is set up before this so the message has somewhere to go.
  try {
    (void)modulo_configuracoes::_carregar_config();
  } catch (const std::exception& e) {
    log()->critical(std::string("Falha ao carregar configurações: ") + e.what());
    throw;
  }

  // A failure here does not stop the program, unlike one in the settings: the flag goes false and
  // the window still opens, without its screens. The throw for an empty preparar ends in the same
  // catch.
  try {
    const auto& telas = registro_componentes::atuais().telas;
    if (!telas.preparar) throw std::runtime_error("nenhuma tela registrada");
    telas.preparar();
    g_telas_disponiveis.store(true);
  } catch (...) {
    log()->warn("Algumas telas não puderam ser carregadas: " + texto_falha(std::current_exception()));
    g_telas_disponiveis.store(false);
  }
  // The result of main is dropped: with an application passed in, it returns 0 as soon as the
  // window is up.
  return [](QApplication* app) { main(app); };
}

// The application's own icon wins; the assets folder is searched only when there is none. A
// missing icon is never fatal: errors become a warning and the window keeps what it had.
void definir_icone_janela(QWidget* janela) {
  if (!janela) return;
  try {
    const QIcon do_app = QApplication::windowIcon();
    if (!do_app.isNull()) {
      janela->setWindowIcon(do_app);
      return;
    }
    QString erro;
    const QIcon icone = icone_app::primeiro_icone(icone_app::pasta_assets(), &erro);
    if (!icone.isNull()) janela->setWindowIcon(icone);
    else if (!erro.isEmpty()) log()->warn("Erro ao carregar ícone: " + erro.toStdString());
  } catch (const std::exception& e) {
    log()->warn(std::string("Erro ao carregar ícone: ") + e.what());
  }
}

int main(QApplication* app) {
  std::unique_ptr<QApplication> propria;
  QApplication* aplicacao = app ? app : qobject_cast<QApplication*>(QCoreApplication::instance());
  // QApplication keeps a reference to argc and uses the argv memory for as long as it lives, so
  // all three are static rather than locals.
  static int argc = 0;
  static std::vector<QByteArray> args_bytes;
  static std::vector<char*> argv;
  if (!aplicacao) {
    for (const QString& a : argumentos_do_processo()) args_bytes.push_back(a.toLocal8Bit());
    // The pointers lead into the buffers owned by args_bytes, so that vector is filled completely
    // first and must not change afterwards. The closing null is not counted: two arguments give
    // three entries in argv and an argc of 2.
    for (QByteArray& b : args_bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(args_bytes.size());
    propria = std::make_unique<QApplication>(argc, argv.data());
    aplicacao = propria.get();
  }

  // Starts from the current tooltip palette so that only these two colours change.
  QPalette paleta = QToolTip::palette();
  paleta.setColor(QPalette::ToolTipBase, QColor(QStringLiteral("#e8edf2")));
  paleta.setColor(QPalette::ToolTipText, QColor(QStringLiteral("#21415e")));
  QToolTip::setPalette(paleta);
  aplicacao->setStyleSheet(estilo_tooltip());
  guarda::definir_prefixo_principal("ERRO FATAL (Uncaught Exception):");

  auto* janela = new QueltoApp;
  // Nobody holds this pointer: the window deletes itself once a close is accepted. A close refused
  // in closeEvent leaves it alive.
  janela->setAttribute(Qt::WA_DeleteOnClose);
  janela->show();
  definir_icone_janela(janela);
  // The caller that passed the application also runs its event loop, so this must not start one.
  if (app) return 0;
  return aplicacao->exec();
}

}  // namespace quelto_gui

// ---------------------------------------------------------------- device check

namespace {

// The device check's own thread: an event loop that runs the check object moved to it and ends
// when the check reports (or when asked to stop, once the check returns).
class WorkerLacoVerificacao : public WorkerBase {
 public:
  explicit WorkerLacoVerificacao(QObject* parent) : WorkerBase(parent) {
    setObjectName(QStringLiteral("verificacao_apple"));
  }

 protected:
  // When a stop was asked for before this point, no loop is entered and the thread simply ends.
  void executar() override {
    if (!parado()) exec();
  }
  // Makes the exec() above return. It does not interrupt a check in progress, which is why
  // _parar_thread_verificacao waits with a time limit.
  void ao_parar() override { quit(); }
};

}  // namespace

VerificadorAppleWorker::VerificadorAppleWorker(std::shared_ptr<const registro_componentes::Componentes> componentes,
                                               QObject* parent)
    : QObject(parent), componentes_(std::move(componentes)), log_(log()) {}

// Runs on the check's thread, so it touches no widget and hands its result over by signal. Leaving
// the first block early reports three false values and no error text.
void VerificadorAppleWorker::run() {
  bool utilizavel = false, conectado = false, driver = false;
  QString erro;
  guarda::executar([&] {
    const auto& cliente = componentes_->cliente_dispositivo;
    // Import is usable only with both the device client and the screen that shows a device.
    if (!cliente || !cliente->detectar_dispositivos_apple || !componentes_->telas.criar_tela_importar) return;
    // Set before detection is tried: being usable means the parts exist, not that a device
    // answers. If detection throws, the report is utilizavel true, conectado false and the message
    // in erro.
    utilizavel = true;
    // The driver question has its own try, so its failure is only logged and detection still goes
    // ahead.
    try {
      driver = cliente->driver_apple_instalado && cliente->driver_apple_instalado();
    } catch (const std::exception& e) {
      log_->warn(std::string("Falha ao verificar driver Apple: ") + e.what());
    }
    try {
      conectado = cliente->detectar_dispositivos_apple() > 0;
    } catch (const std::exception& e) {
      erro = QString::fromStdString(e.what());
    } catch (...) {
      erro = QStringLiteral("falha desconhecida");
    }
  });
  // Whatever happened above, the window hears back, so its running mark is cleared.
  guarda::executar([&] { emit concluido(utilizavel, conectado, driver, erro); });
}

// ---------------------------------------------------------------- pages

void PaginaTela::wheelEvent(QWheelEvent* evento) {
  if (ignorar_roda) {
    evento->ignore();  // left to the parent: the maximised page does not scroll
    return;
  }
  QScrollArea::wheelEvent(evento);
}

// ---------------------------------------------------------------- window

QueltoApp::QueltoApp(QWidget* parent) : QMainWindow(parent) {
  log()->info("Iniciando a interface gráfica (QueltoApp)...");
  // These four are filled in before anything below can call them; _mostrar_avisos_dados, for one,
  // shows its boxes through _avisar.
  _perguntar_reinicio = [this] { return perguntar_reinicio_padrao(this); };
  _iniciar_processo = [](const QString& programa, const QStringList& argumentos) {
    return QProcess::startDetached(programa, argumentos);
  };
  _encerrar_processo = [] {
    // _Exit runs no destructors and flushes no buffers, so the loggers are flushed by hand or the
    // last lines would be lost.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::_Exit(0);  // at once: no close steps, no quit-time clean-up
  };
  _avisar = [this](const QString& titulo, const QString& texto) {
    QMessageBox caixa(QMessageBox::Warning, titulo, texto, QMessageBox::Ok, this);
    caixa.setStyleSheet(estilo_dialogo_base());
    caixa.exec();
  };

  setWindowTitle(QStringLiteral("Quelto App v2.0"));
  setMinimumSize(800, 600);
  quelto_gui::definir_icone_janela(this);

  // setup_ui has to come first: showMaximized brings state and resize events whose handlers work
  // on the column, and show_frame needs the page stack and the frames map.
  setup_ui();
  showMaximized();
  _agendar_tarefas_inicio();
  show_frame(QStringLiteral("Desktop"));

  // Notices about the data folder come from any thread; each is shown here once. Those raised
  // before the window existed (the launcher's settings load) are shown once the loop runs.
  QPointer<QueltoApp> eu(this);
  // Posting must not log: the log's own sink may be the one raising the notice.
  avisos_usuario::definir_ao_registrar([eu] {
    // The listener may run on any thread, so it only posts to the application object. The window
    // pointer is tested later, on the application's thread, where a window already destroyed is
    // skipped.
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [eu] { if (eu) eu->_mostrar_avisos_dados(); }, Qt::QueuedConnection);
  });
  QTimer::singleShot(0, this, &QueltoApp::_mostrar_avisos_dados);
}

void QueltoApp::_mostrar_avisos_dados() {
  if (_mostrando_avisos) return;  // the box already open takes the new ones after it closes
  _mostrando_avisos = true;
  // Takes batches until one comes back empty, because an open box runs its own event loop and new
  // notices can arrive meanwhile. With two waiting and a third raised during the first box, the
  // batches hold two, one and none.
  for (auto lote = avisos_usuario::retirar(); !lote.empty(); lote = avisos_usuario::retirar())
    for (const auto& aviso : lote) _avisar(avisos_usuario::titulo(aviso), avisos_usuario::texto(aviso));
  _mostrando_avisos = false;
}

// The listener is removed first, so later notices no longer call it. One already copied out by
// registrar may still post, and then finds the window pointer null. Stopping the check again
// covers a window destroyed without a close event.
QueltoApp::~QueltoApp() {
  avisos_usuario::definir_ao_registrar({});
  _parar_thread_verificacao();
  // Until the side-column rule places it the column has no parent of its own.
  if (menu_container && !menu_container->parentWidget()) delete menu_container.data();
}

void QueltoApp::setup_ui() {
  central_widget = new QWidget(this);
  central_widget->setObjectName(QStringLiteral("central_widget"));
  central_widget->setAttribute(Qt::WA_StyledBackground);
  // A plain QWidget paints a style sheet background only with WA_StyledBackground set. The
  // selector names the object so that the colour does not spread to its child widgets.
  central_widget->setStyleSheet(QStringLiteral("QWidget#central_widget { background-color: %1; }").arg(COLOR_BG_MAIN));
  setCentralWidget(central_widget);

  main_layout = new QHBoxLayout(central_widget);
  main_layout->setContentsMargins(0, 0, 0, 0);
  main_layout->setSpacing(0);

  auto* conteudo = new QWidget(central_widget);
  conteudo->setObjectName(QStringLiteral("conteudo"));
  conteudo->setAttribute(Qt::WA_StyledBackground);
  conteudo->setStyleSheet(QStringLiteral("QWidget#conteudo { background-color: %1; }").arg(COLOR_BG_MAIN));
  auto* conteudo_layout = new QVBoxLayout(conteudo);
  conteudo_layout->setContentsMargins(0, 0, 0, 0);
  conteudo_layout->setSpacing(0);

  stacked_widget = new QStackedWidget(conteudo);
  stacked_widget->setObjectName(QStringLiteral("stacked_widget"));
  stacked_widget->setStyleSheet(QStringLiteral("QStackedWidget#stacked_widget { background-color: %1; }").arg(COLOR_BG_MAIN));
  // The stretch of 1 here and on the line below gives the page stack all the room the column does
  // not take.
  conteudo_layout->addWidget(stacked_widget, 1);
  main_layout->addWidget(conteudo, 1);

  frames.clear();
  // The column is only built here, not added to main_layout; _ajustar_menu_por_maximizado places
  // it later, from the timer below.
  menu_container = criar_menu_lateral();
  criar_telas();
  depois(100, this, [this] { _ajustar_menu_por_maximizado(); });
}

MenuLateralWidget* QueltoApp::criar_menu_lateral() { return widget_menu::construir_menu_lateral(this); }

// The button has no parent, so the caller owns it until it is put into a layout or widget.
QPushButton* QueltoApp::criar_botao_menu(const QString& texto) {
  auto* botao = new QPushButton(texto);
  botao->setStyleSheet(estilo_botao_azul_menu());
  return botao;
}

void QueltoApp::_ajustar_menu_por_maximizado() { widget_menu::ajustar_menu_por_maximizado(this); }

void QueltoApp::_ajustar_posicao_menu() { widget_menu::ajustar_posicao_menu(this); }

void QueltoApp::_ajustar_rolagem_desktop(bool maximizada) {
  // value() gives null for a missing page without adding an entry, so this does nothing when the
  // Desktop could not be created.
  if (PaginaTela* pagina = frames.value(QStringLiteral("Desktop"))) {
    pagina->setVerticalScrollBarPolicy(maximizada ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // Goes together with the bar policy: a scroll area with its bar hidden still scrolls by wheel,
    // so the wheel has to be turned off as well.
    pagina->ignorar_roda = maximizada;
  }
}

// Collects the window's own jobs and those of the online part in one list, then starts a timer for
// each. The delay decides when a job runs, not its place in the list: the column job at 100 ms
// comes before the clean-up at 800 ms.
void QueltoApp::_agendar_tarefas_inicio() {
  std::vector<registro_componentes::TarefaInicio> tarefas;
  tarefas.push_back({100, "menu lateral", [this](JanelaMenu*) { _ajustar_menu_por_maximizado(); }});
  const auto& componentes = registro_componentes::atuais();
  if (quelto_gui::telas_disponiveis() && componentes.telas.limpar_analises_antigas) {
    auto limpar = componentes.telas.limpar_analises_antigas;
    tarefas.push_back({800, "limpar_analises_antigas", [limpar](JanelaMenu* app) { limpar(app->janela()); }});
  }
  for (const auto& tarefa : componentes.online.tarefas_inicio) tarefas.push_back(tarefa);
  for (const auto& tarefa : tarefas) {
    // Calling an empty std::function would throw inside the timer, so such jobs are skipped here.
    if (!tarefa.executar) continue;
    // Copied because tarefas is gone by the time the timer fires; a reference to the loop variable
    // would dangle.
    auto executar = tarefa.executar;
    depois(tarefa.atraso_ms, this, [this, executar] { executar(this); });
  }
}

// Wraps a screen in its scroll page. setWidget makes the page own the screen, and the page itself
// has no parent until the caller adds it to stacked_widget.
PaginaTela* QueltoApp::_nova_pagina(QWidget* tela, Qt::ScrollBarPolicy barra_horizontal) {
  auto* pagina = new PaginaTela;
  pagina->setWidgetResizable(true);
  pagina->setHorizontalScrollBarPolicy(barra_horizontal);
  pagina->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  pagina->setStyleSheet(estilo_pagina());
  pagina->setWidget(tela);
  return pagina;
}

void QueltoApp::criar_telas() {
  const auto& telas = registro_componentes::atuais().telas;
  if (!quelto_gui::telas_disponiveis() || !telas.criar_desktop) {
    log()->error("Telas indisponíveis: a área de trabalho não será criada.");
    // Creates no page whichever way it goes. Preparing the desktop alone only tells the log
    // whether the desktop itself fails or the trouble lies with the other screens.
    try {
      if (!telas.preparar_desktop) throw std::runtime_error("nenhuma área de trabalho registrada");
      telas.preparar_desktop();
      log()->info("A área de trabalho pôde ser preparada sozinha; as telas seguem indisponíveis nesta execução.");
    } catch (...) {
      log()->error("Área de trabalho indisponível: " + texto_falha(std::current_exception()));
    }
    return;
  }
  try {
    QWidget* desktop = telas.criar_desktop(this);
    if (!desktop) throw std::runtime_error("a área de trabalho não foi criada");
    PaginaTela* pagina = _nova_pagina(desktop, Qt::ScrollBarAlwaysOff);
    stacked_widget->addWidget(pagina);
    // This key is what show_frame, _ajustar_rolagem_desktop and _ir_para_modo look for, so the
    // name must stay the same in all of them.
    frames[QStringLiteral("Desktop")] = pagina;
    // Stays null when no desktop was created; _ir_para_modo and closeEvent test it before handing
    // it to the screens' functions.
    desktop_widget = desktop;
    desktop->setVisible(true);
    pagina->setVisible(true);
    stacked_widget->setCurrentWidget(pagina);
    // The page could be destroyed within the 50 ms, so the timer holds a pointer that turns null
    // by itself.
    QPointer<PaginaTela> p(pagina);
    depois(50, this, [this, p] {
      if (p) stacked_widget->setCurrentWidget(p);
    });
  } catch (...) {
    log()->error("ERRO ao criar Desktop: " + texto_falha(std::current_exception()));
  }
}

// TelaImportar is the one screen built at first use. For another name, or when creation fails,
// nothing enters frames, and the second look in show_frame reports it.
void QueltoApp::_construir_tela_sob_demanda(const QString& nome) {
  if (nome != QLatin1String("TelaImportar")) return;
  const auto& telas = registro_componentes::atuais().telas;
  if (!quelto_gui::telas_disponiveis() || !telas.criar_tela_importar) {
    log()->error("TelaImportar indisponivel para criacao sob demanda.");
    return;
  }
  QWidget* tela = telas.criar_tela_importar(this);
  if (!tela) return;
  PaginaTela* pagina = _nova_pagina(tela, Qt::ScrollBarAsNeeded);
  stacked_widget->addWidget(pagina);
  frames[nome] = pagina;
}

// A page is built at most once: the first call for TelaImportar finds no entry, builds the page
// and shows it, and later calls reuse it with its state. On any failure the page shown before
// stays in place.
void QueltoApp::show_frame(const QString& nome) {
  try {
    if (!frames.contains(nome)) {
      log()->warn("Frame '" + nome.toStdString() + "' não existe, tentando criar sob demanda...");
      _construir_tela_sob_demanda(nome);
    }
    if (!frames.contains(nome)) {
      log()->error("Tentativa de mostrar um frame que não existe: " + nome.toStdString());
      return;
    }
    PaginaTela* pagina = frames.value(nome);
    const int indice = stacked_widget->indexOf(pagina);
    if (indice < 0) {
      log()->error("Frame '" + nome.toStdString() + "' não encontrado no stacked_widget (index = " +
                   std::to_string(indice) + ")");
      return;
    }
    stacked_widget->setCurrentIndex(indice);
  } catch (...) {
    log()->error("Erro ao tentar mostrar o frame " + nome.toStdString() + ": " + texto_falha(std::current_exception()));
  }
}

// The modes live inside the desktop screen, so its page is brought forward first and then told
// which mode to show.
void QueltoApp::_ir_para_modo(const QString& modo) {
  show_frame(QStringLiteral("Desktop"));
  const auto& switch_to = registro_componentes::atuais().telas.switch_to;
  if (desktop_widget && switch_to) switch_to(desktop_widget, modo);
}

void QueltoApp::_abrir_contato() {
  const auto& abrir = registro_componentes::atuais().online.abrir_contato;
  if (abrir) abrir(this);
}

void QueltoApp::_abrir_apoie() {
  const auto& abrir = registro_componentes::atuais().online.abrir_popup_apoie;
  if (abrir) abrir(this);
}

// ---------------------------------------------------------------- device check

void QueltoApp::_verificar_dispositivo_apple() {
  // One check at a time. The window asks at every activation, and without this mark switching
  // quickly between programs would start a thread each time.
  // _finalizar_verificacao_dispositivo_apple clears it.
  if (_verificacao_apple_em_andamento) return;
  _verificacao_apple_em_andamento = true;
  auto* thread = novo_worker<WorkerLacoVerificacao>(this);
  // Created without a parent because Qt refuses to move an object that has one to another thread.
  auto* worker = new VerificadorAppleWorker(registro_componentes::atuais_compartilhados());
  worker->moveToThread(thread);
  _thread_verificacao_apple = thread;
  _worker_verificacao_apple = worker;
  connect(thread, &QThread::started, worker, &VerificadorAppleWorker::run);
  // Queued, so the button and the state fields are touched only on the window's own thread.
  connect(worker, &VerificadorAppleWorker::concluido, this, &QueltoApp::_finalizar_verificacao_dispositivo_apple,
          Qt::QueuedConnection);
  connect(worker, &VerificadorAppleWorker::concluido, thread, &QThread::quit);
  // Nothing is deleted directly: the worker belongs to the ending thread, and deleteLater lets Qt
  // free it after finished has been emitted.
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this, thread] {
    // The running mark is cleared at concluido, before the thread has finished, so a new check may
    // already have stored its own thread here. The comparison keeps the late finished of the old
    // one from wiping those pointers.
    if (_thread_verificacao_apple == thread) {
      _thread_verificacao_apple = nullptr;
      _worker_verificacao_apple = nullptr;
    }
  });
  thread->start();
}

// The two unnamed values are not used: IMPORTAR depends on the client being usable, not on a
// device being connected. A detection error is logged and does not disable the button by itself.
void QueltoApp::_finalizar_verificacao_dispositivo_apple(bool cliente_utilizavel, bool, bool, const QString& erro) {
  _verificacao_apple_em_andamento = false;
  if (!erro.isEmpty()) log()->warn("Falha ao detectar dispositivos Apple: " + erro.toStdString());
  // The optional starts empty and so differs from both true and false: the first report always
  // passes. With reports true, true, false, the button is changed on the first and third only.
  if (_ultimo_estado_dispositivo_apple == cliente_utilizavel) return;
  _ultimo_estado_dispositivo_apple = cliente_utilizavel;
  if (!btn_importar) return;
  if (cliente_utilizavel) {
    btn_importar->setEnabled(true);
    btn_importar->setStyleSheet(estilo_botao_azul_menu());
    log()->info("Biblioteca de dispositivos Apple disponível — botão IMPORTAR habilitado.");
  } else {
    btn_importar->setEnabled(false);
    btn_importar->setStyleSheet(estilo_botao_azul_disabled());
    log()->info("Biblioteca de dispositivos Apple indisponível — botão IMPORTAR desabilitado.");
  }
}

void QueltoApp::_parar_thread_verificacao() {
  try {
    // The cast relies on _verificar_dispositivo_apple storing a WorkerBase subclass in this field.
    // A null or finished thread needs no stopping, so calling this from both closeEvent and the
    // destructor is fine.
    auto* thread = static_cast<WorkerBase*>(_thread_verificacao_apple.data());
    if (!thread || !thread->isRunning()) return;
    if (!thread->parar_e_esperar(3000)) {
      log()->warn("Thread de verificação Apple não finalizou no tempo; forçando término.");
      // Cancelling the thread would unwind it through the guards' catch-all blocks (which ends the
      // process) or leave a lock held; instead it is let go: it no longer belongs to the window,
      // deletes itself once it ends, and the quit path gives it a last bounded wait.
      thread->soltar();
      // Forgetting the thread makes the destructor's later call return at once instead of waiting
      // another three seconds.
      _thread_verificacao_apple = nullptr;
      _worker_verificacao_apple = nullptr;
    }
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao encerrar thread de verificação Apple: ") + e.what());
  }
}

// ---------------------------------------------------------------- language change

void QueltoApp::_restaurar_idioma_anterior() {
  i18n::definir_idioma(_idioma_anterior_combo);
  if (!combo_idioma) return;
  // Signals are held back so that moving the index does not count as a new choice. If the old
  // language is not in the list, findData gives -1 and the first entry is shown.
  const QSignalBlocker bloqueio(combo_idioma);
  const int indice = combo_idioma->findData(_idioma_anterior_combo);
  combo_idioma->setCurrentIndex(indice >= 0 ? indice : 0);
}

// Goes through question, save, new process and end of this one, in that order. Each step that
// fails undoes the earlier ones, so the combo, the active language and the saved setting agree
// again.
void QueltoApp::_ao_trocar_idioma(int) {
  if (!combo_idioma) return;
  const QString novo = combo_idioma->currentData().toString();
  if (novo == _idioma_anterior_combo) return;

  i18n::definir_idioma(novo);  // the question itself speaks the chosen language
  if (!_perguntar_reinicio()) {
    _restaurar_idioma_anterior();
    return;
  }

  // Empty means the settings had no "idioma" key at all. The undo below then erases the key
  // instead of writing a value that was never there.
  std::optional<ordered_json> salvo_antes;
  const bool salvo = modulo_configuracoes::atualizar_config([&](ordered_json& cfg) {
    if (cfg.contains("idioma")) salvo_antes = cfg["idioma"];
    cfg["idioma"] = novo.toStdString();
  });
  if (!salvo) {
    log()->error("Não foi possível salvar o novo idioma; o programa segue sem reiniciar.");
    _restaurar_idioma_anterior();
    _avisar(t("idioma.falha_titulo"), t("idioma.falha_salvar"));
    return;
  }

  log()->info("Reiniciando o programa para aplicar o novo idioma...");
  const QString programa = QCoreApplication::applicationFilePath();
  // The new process is started while this one still runs, so a failed start leaves the user with a
  // working program.
  if (!_iniciar_processo(programa, argumentos_do_processo())) {
    log()->error("Não foi possível iniciar o novo processo (" + programa.toStdString() +
                 "); o programa segue sem reiniciar.");
    // The saved language goes back too, so the next start matches what runs now.
    modulo_configuracoes::atualizar_config([&](ordered_json& cfg) {
      if (salvo_antes) cfg["idioma"] = *salvo_antes;
      else cfg.erase("idioma");
    });
    _restaurar_idioma_anterior();
    _avisar(t("idioma.falha_titulo"), t("idioma.falha_reiniciar"));
    return;
  }
  _encerrar_processo();
}

// ---------------------------------------------------------------- events

void QueltoApp::changeEvent(QEvent* evento) {
  if (evento->type() == QEvent::WindowStateChange) {
    // Delayed so that the column is adjusted after the state change has been handled, first by the
    // maximised rule and 50 ms later by position.
    depois(50, this, [this] { _ajustar_menu_por_maximizado(); });
    depois(100, this, [this] { _ajustar_posicao_menu(); });
  } else if (evento->type() == QEvent::ActivationChange && isActiveWindow()) {
    _verificar_dispositivo_apple();
  }
  QMainWindow::changeEvent(evento);
}

void QueltoApp::resizeEvent(QResizeEvent* evento) {
  QMainWindow::resizeEvent(evento);
  // Every resize event starts its own pair of timers, so dragging an edge leads to many calls;
  // both adjustments must bear being repeated.
  depois(300, this, [this] { _ajustar_menu_por_maximizado(); });
  depois(50, this, [this] { _ajustar_posicao_menu(); });
}

void QueltoApp::closeEvent(QCloseEvent* evento) {
  registro_componentes::PassosFechamento passos;
  const auto& fechamento = registro_componentes::atuais().telas.passos_fechamento;
  // Runs one close step and turns any exception into a warning, so a failing step cannot keep the
  // later ones from running.
  auto passo = [](const char* nome, const std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
      log()->warn(std::string("Falha ignorada ao fechar (") + nome + "): " + texto_falha(std::current_exception()));
    }
  };
  passo("preparar", [&] {
    if (desktop_widget && fechamento) passos = fechamento(desktop_widget);
  });
  bool ficar = false;
  // ficar becomes true only when the question exists and answers no. If it is missing or throws,
  // ficar stays false and the close goes on, with the save step still to come.
  passo("confirmar_saida", [&] { ficar = passos.confirmar_saida && !passos.confirmar_saida(); });
  if (ficar) {
    evento->ignore();
    return;
  }
  // Reached only once leaving is settled, so a refused close neither saves nor stops anything. The
  // work is saved before the workers are stopped, and the device thread comes last.
  if (passos.salvar_trabalho) passo("salvar_trabalho", passos.salvar_trabalho);
  if (passos.parar_workers) passo("parar_workers", passos.parar_workers);
  _parar_thread_verificacao();
  evento->accept();
}
