// Child program of the launcher tests: runs one start or crash path named by its first argument,
// so the parent can check exit statuses, log lines and caches from outside.
#include "gui/lancador.h"
#include "gui/registro_componentes.h"
#include "platform/plataforma.h"
#include "quelto_gui.h"
#include "utils/utils.h"
#include "utils/worker_base.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <pthread.h>

#include <atomic>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

int iniciar(int argc, char** argv, tela_splash::Preparacao preparar) {
  return lancador::executar_janela(argc, argv, std::move(preparar));
}

std::atomic<bool> g_detectando{false};

// Dies with status 3 when destroyed while the device check that holds it still runs.
struct Sentinela {
  ~Sentinela() {
    if (!g_detectando) return;
    std::fputs("componentes destruídos com a verificação de dispositivo em curso\n", stderr);
    std::_Exit(3);
  }
};

// The main window with a device check that never ends: closing lets it go after 3 s, and the
// program ends while it still runs.
int verificacao_solta_na_saida(int argc, char** argv) {
  QApplication app(argc, argv);
  {
    auto sentinela = std::make_shared<Sentinela>();
    registro_componentes::Componentes c;
    registro_componentes::ClienteDispositivo cliente;
    cliente.driver_apple_instalado = [] { return true; };
    cliente.detectar_dispositivos_apple = [sentinela]() -> int {
      g_detectando = true;
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    c.cliente_dispositivo = cliente;
    // The check runs only when an import screen can be built.
    c.telas.criar_tela_importar = [](JanelaMenu*) -> QWidget* { return nullptr; };
    registro_componentes::definir(std::move(c));
  }
  quelto_gui::main(&app);
  QTimer fechar;
  QObject::connect(&fechar, &QTimer::timeout, [&] {
    if (!g_detectando) return;
    fechar.stop();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QueltoApp")) w->close();
  });
  fechar.start(50);
  return app.exec();
}

// The stand-in main window closes 3 s after it shows. A worker let go just before ends only once
// the quit path is under way (the thumbnail cache it watches is gone) and a little later: its last
// line reaches the log only when the quit path waits for it.
quelto_gui::EntradaPrincipal janela_com_worker_solto() {
  return [](QApplication*) {
    auto* janela = new QWidget;
    janela->setAttribute(Qt::WA_DeleteOnClose);
    janela->show();
    const QString cache = plataforma::pasta_cache_privada(QString::fromLatin1(lancador::CACHE_MINIATURAS));
    auto* solto = novo_worker<WorkerFuncao>(QStringLiteral("solto_na_saida"), [cache](const std::atomic<bool>&) {
      for (int i = 0; i < 2000 && QFileInfo::exists(cache); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      utils::logger("teste")->info("worker solto terminou");
    });
    solto->start();
    solto->soltar();
    QTimer::singleShot(3000, janela, &QWidget::close);
  };
}

}  // namespace

int main(int argc, char** argv) {
  lancador::preparar_processo();
  const std::string cenario = argc > 1 ? argv[1] : "";

  if (cenario == "falha_carregador") {
    return iniciar(argc, argv, []() -> quelto_gui::EntradaPrincipal {
      throw std::runtime_error("módulo principal ausente: " + std::string(80, 'x'));
    });
  }
  if (cenario == "falha_iniciar_app") {
    return iniciar(argc, argv, [] {
      return quelto_gui::EntradaPrincipal([](QApplication*) { throw std::runtime_error("janela impossível"); });
    });
  }
  if (cenario == "sucesso") {
    // A stand-in main window that the user closes 1.5 s after it shows.
    return iniciar(argc, argv, [] {
      return quelto_gui::EntradaPrincipal([](QApplication*) {
        auto* janela = new QWidget;
        janela->setAttribute(Qt::WA_DeleteOnClose);
        janela->show();
        QTimer::singleShot(3000, janela, &QWidget::close);
      });
    });
  }
  if (cenario == "worker_solto_na_saida") return iniciar(argc, argv, [] { return janela_com_worker_solto(); });
  if (cenario == "verificacao_solta_na_saida") return verificacao_solta_na_saida(argc, argv);
  if (cenario == "segv") {
    volatile int* p = nullptr;
    *p = 42;
    return 0;
  }
  if (cenario == "abort_em_thread") {
    std::thread t([] {
      pthread_setname_np(pthread_self(), "leitor_fotos");
      std::abort();
    });
    t.join();
    return 0;
  }
  if (cenario == "excecao_em_thread") {
    std::thread t([] {
      pthread_setname_np(pthread_self(), "contadores");
      throw std::runtime_error("servidor respondeu lixo");
    });
    t.join();
    return 0;
  }
  std::fprintf(stderr, "cenário desconhecido: %s\n", cenario.c_str());
  return 2;
}
