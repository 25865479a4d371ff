// The parts the main window hosts but does not build itself: the screens, the device client and
// the online services. Each part adds its builders and jobs to padrao() (a screen's builders are
// the fabricas functions its own folder defines) when it becomes part of the program; until then
// its entry stays empty and the window takes the path the part's absence calls for (no screens,
// Import disabled, no online job).
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JanelaMenu;
class QPushButton;
class QWidget;

namespace registro_componentes {

// The workspace's share of the window's close, in the order the window runs them. An empty step
// means there is nothing to do (no face tab, no current work file).
struct PassosFechamento {
  std::function<bool()> confirmar_saida;  // face tab's leave question; false keeps the window open
  std::function<void()> salvar_trabalho;  // autosave timer stopped, the open work file written now
  std::function<void()> parar_workers;    // face tab's background work stopped
};

struct Telas {
  // Prepares the Desktop, face tab and import screen classes as one group; throws when one of
  // them can't be prepared. Runs on the launcher's loader thread (creates no widget).
  std::function<void()> preparar;
  // Prepares the Desktop alone (used only to log why the screens are missing); throws.
  std::function<void()> preparar_desktop;
  std::function<QWidget*(JanelaMenu*)> criar_desktop;
  std::function<QWidget*(JanelaMenu*)> criar_tela_importar;
  std::function<void(QWidget* parent)> limpar_analises_antigas;
  std::function<void(QWidget* desktop, const QString& modo)> switch_to;
  std::function<PassosFechamento(QWidget* desktop)> passos_fechamento;
};

// The screens' builders behind padrao()'s entries, each defined in its screen's folder
// (gui/desktop, gui/facial, gui/importar), so that the registry needs none of the screens'
// headers. Plain functions the registry calls, not objects that register themselves: the window
// is a static library, and the linker drops an object file nothing refers to.
namespace fabricas {
void preparar_desktop();                           // the Desktop's types; throws
QWidget* criar_desktop(JanelaMenu* janela);
void switch_to(QWidget* desktop, const QString& modo);
PassosFechamento passos_fechamento(QWidget* desktop);
void preparar_tela_importar();                     // the import screen's types; throws
QWidget* criar_tela_importar(JanelaMenu* janela);  // back to the Desktop through the window
void limpar_analises_antigas(QWidget* parent);
}  // namespace fabricas

// The device client as the window's device check needs it. Called on the check's own thread.
struct ClienteDispositivo {
  std::function<bool()> driver_apple_instalado;
  std::function<int()> detectar_dispositivos_apple;  // number of devices; may throw
};

// A job the window runs once, on the GUI thread, atraso_ms after it is built.
struct TarefaInicio {
  int atraso_ms = 0;
  std::string nome;
  std::function<void(JanelaMenu*)> executar;
};

struct ServicosOnline {
  std::function<void(QPushButton* botao)> atualizar_botao_apoie;  // look of the support button
  std::function<void(QWidget* parent)> abrir_popup_apoie;
  std::function<void(QWidget* parent)> abrir_contato;  // modal contact form
  std::function<QString()> url_doacao;                  // donation page in the active language
  std::vector<TarefaInicio> tarefas_inicio;             // reminder, counters, installation count, channel
};

struct Componentes {
  Telas telas;
  std::optional<ClienteDispositivo> cliente_dispositivo;  // absent: the device client can't be used
  ServicosOnline online;
};

// The program's own components.
Componentes padrao();

// The components in use (padrao() unless replaced). Safe from any thread once the window exists.
const Componentes& atuais();

// The same record as a shared copy, for work that may outlive the window: the registry's own
// record is destroyed at exit, so a thread let go at close keeps its copy alive.
std::shared_ptr<const Componentes> atuais_compartilhados();

// Replaces the components (tests, before the window is built).
void definir(Componentes componentes);

}  // namespace registro_componentes
