// The main window QueltoApp: side column, stack of screens, start-up jobs, device check, language
// change by restart and the close sequence that protects unsaved work.
#pragma once

#include "gui/janela_menu.h"
#include "gui/tela_splash.h"
#include "gui/widget_menu.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QApplication;
class QComboBox;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QThread;
namespace registro_componentes {
struct Componentes;
}
namespace spdlog {
class logger;
}

namespace quelto_gui {

// Prepares the main-window subsystem on the launcher's loader thread: the log set-up once more,
// the settings store and the screens (as one group). Returns the entry; throws when the program
// can't go on. Creates no widget.
EntradaPrincipal preparar_subsistema();

// Whether the three screens could be prepared (false until preparar_subsistema has run).
bool telas_disponiveis();

// The main-window entry. With an application object (the launcher) it builds and shows the window
// and returns 0 at once; without one it takes or creates the application and runs its event loop.
int main(QApplication* app = nullptr);

// Gives the window the application's icon, or the first usable icon file in assets.
void definir_icone_janela(QWidget* janela);

// The argument vector held in /proc/self/cmdline's form (each argument ended by a NUL).
QStringList argumentos_de_cmdline(QByteArray dados);

}  // namespace quelto_gui

// Asks, on a thread of its own, whether the device client can be used and whether a device is
// connected. Reports once through concluido. It holds its own copy of the components and of its
// logger: a check let go at close may still run while the program's statics are destroyed.
class VerificadorAppleWorker : public QObject {
  Q_OBJECT
 public:
  explicit VerificadorAppleWorker(std::shared_ptr<const registro_componentes::Componentes> componentes,
                                  QObject* parent = nullptr);
  void run();

 signals:
  void concluido(bool cliente_utilizavel, bool dispositivo_conectado, bool driver_instalado, const QString& erro);

 private:
  std::shared_ptr<const registro_componentes::Componentes> componentes_;
  std::shared_ptr<spdlog::logger> log_;
};

// A screen page: a scroll area that can be told to leave wheel events to its parent.
class PaginaTela : public QScrollArea {
  Q_OBJECT
 public:
  using QScrollArea::QScrollArea;
  bool ignorar_roda = false;

 protected:
  void wheelEvent(QWheelEvent* evento) override;
};

class QueltoApp : public QMainWindow, public JanelaMenu {
  Q_OBJECT
 public:
  explicit QueltoApp(QWidget* parent = nullptr);
  ~QueltoApp() override;

  // central_widget, main_layout, menu_container, the btn_* and widget_* parts of the column,
  // combo_idioma and _idioma_anterior_combo come from JanelaMenu.
  QStackedWidget* stacked_widget = nullptr;
  QMap<QString, PaginaTela*> frames;
  QWidget* desktop_widget = nullptr;

  bool _verificacao_apple_em_andamento = false;
  QPointer<QThread> _thread_verificacao_apple;
  QPointer<VerificadorAppleWorker> _worker_verificacao_apple;
  std::optional<bool> _ultimo_estado_dispositivo_apple;

  // Seams of the language change: the question, the start of the new process and the end of this
  // one (tests replace them).
  std::function<bool()> _perguntar_reinicio;
  std::function<bool(const QString& programa, const QStringList& argumentos)> _iniciar_processo;
  std::function<void()> _encerrar_processo;
  std::function<void(const QString& titulo, const QString& texto)> _avisar;

  void setup_ui();
  MenuLateralWidget* criar_menu_lateral();
  QPushButton* criar_botao_menu(const QString& texto) override;
  void criar_telas();
  void show_frame(const QString& nome) override;
  void _ir_para_modo(const QString& modo) override;
  void _ao_trocar_idioma(int indice) override;
  void _verificar_dispositivo_apple() override;
  void _finalizar_verificacao_dispositivo_apple(bool cliente_utilizavel, bool conectado, bool driver,
                                                const QString& erro);
  void _ajustar_menu_por_maximizado();
  void _ajustar_posicao_menu() override;
  void _abrir_contato() override;
  void _abrir_apoie() override;
  void _ajustar_rolagem_desktop(bool maximizada) override;
  QMainWindow* janela() override { return this; }
  // Shows, through _avisar, each notice about the program's data not yet shown (avisos_usuario).
  void _mostrar_avisos_dados();

 protected:
  void changeEvent(QEvent* evento) override;
  void resizeEvent(QResizeEvent* evento) override;
  void closeEvent(QCloseEvent* evento) override;

 private:
  void _construir_tela_sob_demanda(const QString& nome);
  PaginaTela* _nova_pagina(QWidget* tela, Qt::ScrollBarPolicy barra_horizontal);
  void _restaurar_idioma_anterior();
  void _agendar_tarefas_inicio();
  void _parar_thread_verificacao();
  bool _mostrando_avisos = false;
};
