// Child program of the launcher tests: runs one start or crash path named by its first argument,
// so the parent can check exit statuses, log lines and caches from outside.
#include "gui/lancador.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

int iniciar(int argc, char** argv, tela_splash::Preparacao preparar) {
  return lancador::executar_janela(argc, argv, std::move(preparar));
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
