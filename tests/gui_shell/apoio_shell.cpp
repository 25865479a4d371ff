#include "apoio_shell.h"

#include "core/modulo_configuracoes.h"
#include "quelto_gui.h"
#include "utils/i18n.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace apoio_shell {
namespace {

// The translations live in the source tree's assets; the program root must be fixed before the
// first text is looked up.
class AmbienteShell : public ::testing::Environment {
 public:
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
// Initialising this global registers the environment before the tests run. GoogleTest owns the
// object and deletes it.
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteShell);

}  // namespace

registro_componentes::Componentes componentes_falsos(Registro& r) {
  registro_componentes::Componentes c;
  c.telas.preparar = [] {};
  c.telas.preparar_desktop = [] {};
  c.telas.criar_desktop = [&r](JanelaMenu*) {
    auto* w = new QWidget;
    w->setMinimumHeight(3000);
    ++r.desktops_criados;
    r.desktop = w;
    return w;
  };
  c.telas.criar_tela_importar = [&r](JanelaMenu*) {
    ++r.telas_importar_criadas;
    return new QWidget;
  };
  c.telas.limpar_analises_antigas = [&r](QWidget*) { ++r.limpezas; };
  c.telas.switch_to = [&r](QWidget*, const QString& modo) { r.modos << modo; };
  c.telas.passos_fechamento = [&r](QWidget*) {
    registro_componentes::PassosFechamento p;
    p.confirmar_saida = [&r] {
      r.ordem_fechamento.push_back("confirmar_saida");
      return r.permitir_saida;
    };
    p.salvar_trabalho = [&r] {
      // Recorded before the possible throw, so a failed save still appears in the closing order.
      r.ordem_fechamento.push_back("salvar_trabalho");
      if (r.falhar_ao_salvar) throw std::runtime_error("disco cheio");
    };
    p.parar_workers = [&r] { r.ordem_fechamento.push_back("parar_workers"); };
    return p;
  };
  return c;
}

void usar(registro_componentes::Componentes c) {
  i18n::definir_idioma(QStringLiteral("pt_BR"));
  registro_componentes::definir(std::move(c));
  quelto_gui::preparar_subsistema();
}

bool esperar_ate(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < ms) QTest::qWait(10);
  // Asked once more after the loop, so a condition met during the last wait counts. cond must
  // therefore tolerate repeated calls.
  return cond();
}

bool tres_telas() { return QGuiApplication::screens().size() >= 3; }

}  // namespace apoio_shell
