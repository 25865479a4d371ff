// The main window: the screens-unavailable path, screens built through the registry, the close
// sequence, the device check, the start-up jobs and the language change.
#include "apoio_shell.h"
#include "support/captura_log.h"

#include "core/modulo_configuracoes.h"
#include "quelto_gui.h"
#include "utils/i18n.h"
#include "utils/json_util.h"
#include "utils/worker_base.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using apoio_shell::esperar_ate;

namespace {

// Two conditions are needed because the flag on its own also reads false before the first check
// has begun. The stored state has to hold a value too, which makes this a wait for a window's
// first check; a later check needs another wait, as uma_verificacao_de_dispositivo_por_vez does.
bool verificacao_terminou(QueltoApp& j) {
  return esperar_ate([&] { return !j._verificacao_apple_em_andamento && j._ultimo_estado_dispositivo_apple.has_value(); });
}

TEST(quelto_app, sem_telas_abre_so_com_a_coluna_e_import_desabilitado) {
  // Capturing starts before the components are installed, so the single warning counted below is
  // caught whether usar() or telas_disponiveis() triggers it.
  CapturaLog log;
  auto componentes = registro_componentes::padrao();
  componentes.online = {};  // no reminder dialog over the test
  // The exception must not reach the test: it has to turn into telas_disponiveis() returning false
  // plus one warning, and the window must still open, with an empty stack.
  componentes.telas.preparar = [] { throw std::runtime_error("tela quebrada"); };
  EXPECT_TRUE(componentes.cliente_dispositivo.has_value()) << "the program's own device client";
  componentes.cliente_dispositivo.reset();  // the path of a build without one
  apoio_shell::usar(std::move(componentes));
  EXPECT_FALSE(quelto_gui::telas_disponiveis());
  EXPECT_EQ(log.contar("WARNING", "Algumas telas não puderam ser carregadas:"), 1);

  QueltoApp janela;
  EXPECT_EQ(janela.minimumSize(), QSize(800, 600));
  EXPECT_EQ(janela.windowTitle(), QStringLiteral("Quelto App v2.0"));
  EXPECT_EQ(janela.stacked_widget->count(), 0);
  EXPECT_EQ(janela.desktop_widget, nullptr);
  // The test has not called show_frame yet, so this one error comes from the window itself, which
  // asks for Desktop while it is being built and finds no such frame.
  EXPECT_EQ(log.contar("ERROR", "Tentativa de mostrar um frame que não existe: Desktop"), 1);

  // Even with no client the check has to end and store a state. The button and the log line are
  // settled by that result, so they are read only after this wait.
  ASSERT_TRUE(verificacao_terminou(janela));
  EXPECT_FALSE(janela.btn_importar->isEnabled());
  EXPECT_EQ(log.contar("INFO", "botão IMPORTAR desabilitado"), 1);

  // A known screen that cannot be built gets its own error text, different from the one for a
  // frame name nobody knows, and the stack stays empty.
  janela.show_frame(QStringLiteral("TelaImportar"));
  EXPECT_EQ(log.contar("ERROR", "TelaImportar indisponivel para criacao sob demanda."), 1);
  EXPECT_EQ(janela.stacked_widget->count(), 0);
  // The side column still gets placed.
  EXPECT_TRUE(esperar_ate([&] { return janela.menu_container->esta_no_layout.has_value(); }));
}

TEST(quelto_app, telas_registradas_desktop_atual_e_importar_construida_uma_vez) {
  apoio_shell::Registro r;
  apoio_shell::usar(apoio_shell::componentes_falsos(r));
  QueltoApp janela;
  ASSERT_EQ(r.desktops_criados, 1);
  ASSERT_TRUE(janela.frames.contains(QStringLiteral("Desktop")));
  // Two different objects are compared here: the entry in frames wraps the registered screen,
  // reached through widget(), while the stack's current page is the wrapper itself.
  EXPECT_EQ(janela.frames[QStringLiteral("Desktop")]->widget(), r.desktop);
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames[QStringLiteral("Desktop")]);

  // The first call builds the screen on demand and the second must find it in frames, so the
  // creation counter stops at 1.
  janela.show_frame(QStringLiteral("TelaImportar"));
  janela.show_frame(QStringLiteral("TelaImportar"));
  EXPECT_EQ(r.telas_importar_criadas, 1);
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames[QStringLiteral("TelaImportar")]);

  // Changing mode does two things: it brings Desktop back to the front from TelaImportar and hands
  // the mode to the desktop screen, where the fake records it in r.modos.
  janela._ir_para_modo(QStringLiteral("at"));
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames[QStringLiteral("Desktop")]);
  EXPECT_EQ(r.modos, QStringList{QStringLiteral("at")});

  CapturaLog log;
  janela.show_frame(QStringLiteral("Inexistente"));
  EXPECT_EQ(log.contar("ERROR", "Tentativa de mostrar um frame que não existe: Inexistente"), 1);
  // An unknown name is only logged; the page that was showing stays current.
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames[QStringLiteral("Desktop")]);
}

// Closing runs in steps, confirm, save, stop workers, and only the first one can veto. In the
// first row the refusal leaves just confirmar_saida in the record. In the last row the save fails
// after being recorded, yet parar_workers still follows and the window closes.
TEST(quelto_app, fechar_segue_a_ordem_e_a_aba_facial_pode_impedir) {
  struct Caso {
    const char* nome;
    bool permitir;
    bool falhar_ao_salvar;
    bool fecha;
    std::vector<std::string> ordem;
  };
  const Caso casos[] = {
      {"voltar mantem a janela", false, false, false, {"confirmar_saida"}},
      {"sair grava e para", true, false, true, {"confirmar_saida", "salvar_trabalho", "parar_workers"}},
      {"falha ao gravar nao impede", true, true, true, {"confirmar_saida", "salvar_trabalho", "parar_workers"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    apoio_shell::Registro r;
    r.permitir_saida = c.permitir;
    r.falhar_ao_salvar = c.falhar_ao_salvar;
    apoio_shell::usar(apoio_shell::componentes_falsos(r));
    QueltoApp janela;
    // Closing while a check is running takes another path, with a bounded wait, so the check is
    // allowed to end first and these rows see only the three steps.
    ASSERT_TRUE(verificacao_terminou(janela));
    EXPECT_EQ(janela.close(), c.fecha);
    // The test never calls show(), so a window still visible in the first row also tells that it
    // shows itself.
    EXPECT_EQ(janela.isVisible(), !c.fecha);
    EXPECT_EQ(r.ordem_fechamento, c.ordem);
  }
}

// A device client whose detection waits until the test lets it go.
struct ClienteControlado : std::enable_shared_from_this<ClienteControlado> {
  // Starts with no permits, so each detection blocks in acquire() until the test releases one.
  QSemaphore liberar;
  // Written on the check's thread and read by the test's thread, hence atomic, like falhar below.
  std::atomic<int> deteccoes{0};
  std::atomic<bool> falhar{false};
  // shared_from_this() works only when a shared_ptr already owns the object, so create it with
  // make_shared; on a plain local this would throw std::bad_weak_ptr.
  registro_componentes::ClienteDispositivo cliente() {
    registro_componentes::ClienteDispositivo c;
    c.driver_apple_instalado = [] { return true; };
    // The check's thread may outlive the test's window: it keeps the controller alive.
    c.detectar_dispositivos_apple = [self = shared_from_this()]() -> int {
      // Counted before blocking, so the test can tell that a detection has started while it is
      // still held.
      ++self->deteccoes;
      self->liberar.acquire();
      // Read after acquire(), so a test can decide the outcome while the detection is still
      // waiting.
      if (self->falhar) throw std::runtime_error("devbridge não respondeu");
      return 1;
    };
    return c;
  }
};

// The first detection is held on the semaphore, which keeps the check in progress for as long as
// the test needs. Further requests during that time must be dropped, not queued; once it has
// ended, a new request must start a second detection.
TEST(quelto_app, uma_verificacao_de_dispositivo_por_vez) {
  auto controle = std::make_shared<ClienteControlado>();
  apoio_shell::Registro r;
  auto comp = apoio_shell::componentes_falsos(r);
  comp.cliente_dispositivo = controle->cliente();
  apoio_shell::usar(std::move(comp));

  QueltoApp janela;
  ASSERT_TRUE(esperar_ate([&] { return controle->deteccoes == 1; }));
  EXPECT_FALSE(janela.btn_importar->isEnabled());
  for (int i = 0; i < 3; ++i) janela._verificar_dispositivo_apple();  // activations during the check
  // Absence cannot be polled for, so the event loop runs for a fixed time to give an unwanted
  // second detection the chance to raise the counter.
  QTest::qWait(100);
  EXPECT_EQ(controle->deteccoes.load(), 1);

  // The flag has to be set before the permit is released; the other way round, the thread could
  // read false and return 1.
  controle->falhar = true;  // a failed detection still means a usable client
  controle->liberar.release();
  ASSERT_TRUE(verificacao_terminou(janela));
  EXPECT_TRUE(janela.btn_importar->isEnabled());

  janela._verificar_dispositivo_apple();  // after it finished: another one
  ASSERT_TRUE(esperar_ate([&] { return controle->deteccoes == 2; }));
  controle->liberar.release();
  // The first check already left a state behind, so only the flag is awaited. The counter reaching
  // 2 has shown that this check did start, which rules out reading the flag too early.
  EXPECT_TRUE(esperar_ate([&] { return !janela._verificacao_apple_em_andamento; }));
  // The flag may drop before the thread is gone, so the cleared thread pointer is awaited
  // separately.
  EXPECT_TRUE(esperar_ate([&] { return janela._thread_verificacao_apple.isNull(); }));
}

TEST(quelto_app, importar_fica_desligado_sem_a_tela_de_importacao) {
  // A device client alone gives the entry nothing to open.
  auto controle = std::make_shared<ClienteControlado>();
  apoio_shell::Registro r;
  auto comp = apoio_shell::componentes_falsos(r);
  comp.cliente_dispositivo = controle->cliente();
  comp.telas.criar_tela_importar = nullptr;
  apoio_shell::usar(std::move(comp));
  QueltoApp janela;
  ASSERT_TRUE(verificacao_terminou(janela));
  // No detection may even start. Nothing here releases the semaphore, so one that did would stay
  // blocked and the wait above would fail.
  EXPECT_EQ(controle->deteccoes.load(), 0);
  EXPECT_FALSE(janela.btn_importar->isEnabled());
}

TEST(quelto_app, fechar_durante_verificacao_nao_espera_mais_que_o_limite) {
  auto controle = std::make_shared<ClienteControlado>();
  apoio_shell::Registro r;
  auto comp = apoio_shell::componentes_falsos(r);
  comp.cliente_dispositivo = controle->cliente();
  apoio_shell::usar(std::move(comp));
  auto janela = std::make_unique<QueltoApp>();
  // Closing before the detection is blocked would not exercise the time limit, so the test first
  // waits until the thread is inside it.
  ASSERT_TRUE(esperar_ate([&] { return controle->deteccoes == 1; }));
  CapturaLog log;
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(janela->close());
  // The detection is still held here, so close() can return only by giving up on the thread. The
  // bound leaves some room above the window's own limit.
  EXPECT_LT(t.elapsed(), 6000);
  EXPECT_EQ(log.contar("WARNING", "Thread de verificação Apple não finalizou no tempo; forçando término."), 1);
  // Let go, not lost: the quit path's wait knows of it until it ends.
  EXPECT_FALSE(WorkerBase::esperar_soltos(0));
  // One permit would free the detection that is waiting; the spare ones keep any further acquire()
  // from blocking the wait below.
  controle->liberar.release(4);
  EXPECT_TRUE(WorkerBase::esperar_soltos(10000));
  // The window is destroyed only after the released thread has ended.
  janela.reset();
}

TEST(quelto_app, tarefas_de_inicio_rodam_uma_vez_e_limpeza_so_com_telas) {
  struct Caso {
    const char* nome;
    bool telas;
    int limpezas;
  };
  for (const Caso& c : {Caso{"com telas", true, 1}, Caso{"sem telas", false, 0}}) {
    SCOPED_TRACE(c.nome);
    apoio_shell::Registro r;
    auto comp = apoio_shell::componentes_falsos(r);
    // Breaking the preparation makes the screens unavailable: the start-up tasks still run, but
    // the clean-up count has to stay at 0.
    if (!c.telas) comp.telas.preparar = [] { throw std::runtime_error("tela quebrada"); };
    int contadores = 0;
    JanelaMenu* vista = nullptr;
    comp.online.tarefas_inicio.push_back({20, "contadores", [&](JanelaMenu* app) {
                                            ++contadores;
                                            vista = app;
                                          }});
    comp.online.tarefas_inicio.push_back({30, "quebra", [](JanelaMenu*) { throw std::runtime_error("sem rede"); }});
    apoio_shell::usar(std::move(comp));
    CapturaLog log;
    QueltoApp janela;
    // A fixed wait instead of a condition: the test must also show that nothing runs a second time
    // and that the clean-up stays away without screens.
    QTest::qWait(1200);
    EXPECT_EQ(contadores, 1);
    // The task receives the window that is starting, seen through its JanelaMenu type.
    EXPECT_EQ(vista, &janela);
    EXPECT_EQ(r.limpezas, c.limpezas);
    EXPECT_EQ(log.contar("CRITICAL", "sem rede"), 1);  // logged by the guard, the loop goes on
  }
}

// ---------------------------------------------------------------- language change

struct TrocaIdioma {
  // Declared before janela, so it is destroyed after the window; the fake components write into
  // it.
  apoio_shell::Registro r;
  std::unique_ptr<QueltoApp> janela;
  QComboBox combo;
  QStringList perguntas;  // language active when the question was asked
  // Read when the question is asked, not when the hook is installed, so a test can set it after
  // construction. The same goes for iniciar_ok.
  bool resposta = false;
  bool iniciar_ok = true;
  QString programa;
  QStringList argumentos;
  int encerramentos = 0;
  QStringList avisos;

  // The four hooks replace everything that would leave the test: the dialog, the new process, the
  // end of this process and the warning box. Each one records its call, and the assertions read
  // those records.
  TrocaIdioma() {
    apoio_shell::usar(apoio_shell::componentes_falsos(r));
    janela = std::make_unique<QueltoApp>();
    combo.addItem(QStringLiteral("Português"), QStringLiteral("pt_BR"));
    combo.addItem(QStringLiteral("English"), QStringLiteral("en"));
    janela->_perguntar_reinicio = [this] {
      perguntas << i18n::idioma_atual();
      return resposta;
    };
    // Records the request and starts nothing; returning false plays the part of a launch that
    // failed.
    janela->_iniciar_processo = [this](const QString& p, const QStringList& a) {
      programa = p;
      argumentos = a;
      return iniciar_ok;
    };
    janela->_encerrar_processo = [this] { ++encerramentos; };
    janela->_avisar = [this](const QString&, const QString& texto) { avisos << texto; };
  }

  // Plays a user's choice. pt_BR sits at index 0 and en at index 1, and the previous language is
  // always set to pt_BR, so escolher("en") is a change and escolher("pt_BR") is none.
  void escolher(const QString& codigo) {
    janela->combo_idioma = &combo;
    janela->_idioma_anterior_combo = QStringLiteral("pt_BR");
    // Without the blocker, setCurrentIndex would emit and anything connected to the combo would
    // react; the handler is meant to run once, through the direct call below.
    const QSignalBlocker b(combo);
    combo.setCurrentIndex(combo.findData(codigo));
    janela->_ao_trocar_idioma(combo.currentIndex());
  }
};

// Raw bytes, so even a rewrite with equal values but other formatting shows up. The marker keeps a
// file that cannot be opened distinct from an empty one.
QByteArray conteudo_settings() {
  QFile f(modulo_configuracoes::SETTINGS_PATH());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

// A missing key gives an empty string, which matches neither language code.
QString idioma_salvo() {
  return QString::fromStdString(modulo_configuracoes::_carregar_config().value("idioma", std::string()));
}

TEST(idioma, mesmo_idioma_nada_acontece) {
  TrocaIdioma tr;
  tr.escolher(QStringLiteral("pt_BR"));
  EXPECT_TRUE(tr.perguntas.isEmpty());
}

// The new language is applied before the question, so a refusal has to undo it: active language,
// combo and settings file all end as they began. resposta keeps its default, false.
TEST(idioma, nao_deixa_combo_idioma_e_settings_como_estavam) {
  ASSERT_TRUE(modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "pt_BR"; }));
  const QByteArray antes = conteudo_settings();
  TrocaIdioma tr;
  QSignalSpy mudancas(&tr.combo, &QComboBox::currentIndexChanged);
  tr.escolher(QStringLiteral("en"));
  EXPECT_EQ(tr.perguntas, QStringList{QStringLiteral("en")});  // asked in the new language
  EXPECT_EQ(i18n::idioma_atual(), QStringLiteral("pt_BR"));
  EXPECT_EQ(tr.combo.currentData().toString(), QStringLiteral("pt_BR"));
  EXPECT_EQ(mudancas.count(), 0);
  EXPECT_EQ(conteudo_settings(), antes);
  EXPECT_TRUE(tr.programa.isEmpty());
}

TEST(idioma, sim_grava_e_reinicia_com_o_vetor_inteiro) {
  ASSERT_TRUE(modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "pt_BR"; }));
  TrocaIdioma tr;
  tr.resposta = true;
  tr.escolher(QStringLiteral("en"));
  EXPECT_EQ(idioma_salvo(), QStringLiteral("en"));
  EXPECT_EQ(tr.programa, QCoreApplication::applicationFilePath());
  ASSERT_FALSE(tr.argumentos.isEmpty());
  // The whole vector, program path first, then this test binary's own arguments.
  EXPECT_TRUE(tr.argumentos.first().endsWith(QStringLiteral("test_gui_shell")));
  // The first element is checked only by its ending, because the path may be written in another
  // form; the rest must match exactly.
  EXPECT_EQ(tr.argumentos.mid(1), QCoreApplication::arguments().mid(1));
  EXPECT_EQ(tr.encerramentos, 1);
  EXPECT_TRUE(tr.avisos.isEmpty());
  // The end of the process was only counted, so this one goes on in English; language and settings
  // are put back for the tests that follow.
  i18n::definir_idioma(QStringLiteral("pt_BR"));
  modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "pt_BR"; });
}

// A NUL ends an argument rather than separating two. So "p", "a" and one more NUL give three
// arguments, the last one empty, while a final piece without its NUL still counts and empty input
// gives an empty list.
TEST(idioma, vetor_do_reinicio_guarda_argumentos_vazios) {
  struct Caso {
    const char* nome;
    // The length is passed explicitly because a QByteArray built from the bare literal would stop
    // at the first NUL. In the first row: 16 characters and a NUL, 3 and a NUL, 3 and a NUL, 25
    // bytes in all.
    QByteArray cmdline;
    QStringList esperado;
  } casos[] = {
      {"programa e opções", QByteArray("/opt/q/QueltoApp\0--x\0a b\0", 25), {"/opt/q/QueltoApp", "--x", "a b"}},
      {"vazio no meio", QByteArray("p\0\0b\0", 5), {"p", "", "b"}},
      {"vazio no fim", QByteArray("p\0a\0\0", 5), {"p", "a", ""}},
      {"sem NUL final", QByteArray("p\0a", 3), {"p", "a"}},
      {"nada", QByteArray(), {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(quelto_gui::argumentos_de_cmdline(c.cmdline), c.esperado);
  }
}

TEST(idioma, falha_ao_iniciar_o_novo_processo_mantem_tudo_e_avisa) {
  ASSERT_TRUE(modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "pt_BR"; }));
  TrocaIdioma tr;
  tr.resposta = true;
  tr.iniciar_ok = false;
  tr.escolher(QStringLiteral("en"));
  EXPECT_EQ(tr.encerramentos, 0);
  // Saving comes before the launch, as the next test shows by finding no launch after a failed
  // save. pt_BR here therefore means that the saved value was put back.
  EXPECT_EQ(idioma_salvo(), QStringLiteral("pt_BR"));
  EXPECT_EQ(i18n::idioma_atual(), QStringLiteral("pt_BR"));
  EXPECT_EQ(tr.combo.currentData().toString(), QStringLiteral("pt_BR"));
  // t() runs with pt_BR active again, so the expected warning is the text of the language that was
  // kept.
  EXPECT_EQ(tr.avisos, QStringList{t("idioma.falha_reiniciar")});
}

TEST(idioma, falha_ao_gravar_nao_reinicia_e_avisa) {
  // A folder where settings.json should be: the atomic write cannot put the file in place.
  QFile::remove(modulo_configuracoes::SETTINGS_PATH());
  // mkpath fails while a plain file holds the name, which is why the file is removed first.
  ASSERT_TRUE(QDir().mkpath(modulo_configuracoes::SETTINGS_PATH()));
  TrocaIdioma tr;
  tr.resposta = true;
  tr.escolher(QStringLiteral("en"));
  EXPECT_TRUE(tr.programa.isEmpty());
  EXPECT_EQ(tr.encerramentos, 0);
  EXPECT_EQ(i18n::idioma_atual(), QStringLiteral("pt_BR"));
  EXPECT_EQ(tr.combo.currentData().toString(), QStringLiteral("pt_BR"));
  EXPECT_EQ(tr.avisos, QStringList{t("idioma.falha_salvar")});
  // Without this, later tests could not write their settings, since the folder would still hold
  // the file's name.
  QDir(modulo_configuracoes::SETTINGS_PATH()).removeRecursively();
}

}  // namespace
