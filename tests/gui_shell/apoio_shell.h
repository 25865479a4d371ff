// Shared pieces of the shell tests: the program root on the source tree (translations), fake
// screens that record what the window asks of them, and a wait helper.
#pragma once

#include "gui/registro_componentes.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace apoio_shell {

// What the fake screens saw.
struct Registro {
  int desktops_criados = 0;
  int telas_importar_criadas = 0;
  int limpezas = 0;
  QStringList modos;
  std::vector<std::string> ordem_fechamento;
  bool permitir_saida = true;
  bool falhar_ao_salvar = false;
  QWidget* desktop = nullptr;
};

// Components whose screens are plain widgets recording into r (the Desktop is 3000 px tall, so
// its page can scroll). No device client, no online service.
registro_componentes::Componentes componentes_falsos(Registro& r);

// Installs the components and prepares the main-window subsystem with them.
void usar(registro_componentes::Componentes c);

// Processes events until cond holds or ms pass; returns cond().
bool esperar_ate(const std::function<bool()>& cond, int ms = 3000);

// Whether the offscreen platform has the three screens of telas_offscreen.json.
bool tres_telas();

}  // namespace apoio_shell

#define EXIGIR_TRES_TELAS()                                                                     \
  do {                                                                                          \
    if (!apoio_shell::tres_telas()) GTEST_SKIP() << "needs the offscreen screens of ctest (skipped)"; \
  } while (0)
