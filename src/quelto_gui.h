// The main window QueltoApp: side column, stack of screens, start-up jobs, device check, language
// change by restart and the close sequence that protects unsaved work.
#pragma once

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

// Builds and shows the main window with the given application object.
using EntradaPrincipal = std::function<void(QApplication*)>;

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

Q_DECLARE_METATYPE(quelto_gui::EntradaPrincipal)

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

class QueltoApp : public QMainWindow {
  Q_OBJECT
 public:
  explicit QueltoApp(QWidget* parent = nullptr);
  ~QueltoApp() override;

  QWidget* central_widget = nullptr;
  QHBoxLayout* main_layout = nullptr;
  QStackedWidget* stacked_widget = nullptr;
  QMap<QString, PaginaTela*> frames;
  QWidget* desktop_widget = nullptr;
  QPointer<MenuLateralWidget> menu_container;
  QPushButton* btn_importar = nullptr;
  QPushButton* btn_contato = nullptr;
  QPushButton* btn_apoie = nullptr;
  QPushButton* btn_hamburguer = nullptr;
  QWidget* widget_hamburguer = nullptr;
  QWidget* widget_menu = nullptr;
  QWidget* widget_tutorial = nullptr;
  QWidget* widget_logo = nullptr;

  bool _verificacao_apple_em_andamento = false;
  QPointer<QThread> _thread_verificacao_apple;
  QPointer<VerificadorAppleWorker> _worker_verificacao_apple;
  std::optional<bool> _ultimo_estado_dispositivo_apple;

  // Written by the Desktop header just before it calls _ao_trocar_idioma.
  QPointer<QComboBox> combo_idioma;
  QString _idioma_anterior_combo;

  // Seams of the language change: the question, the start of the new process and the end of this
  // one (tests replace them).
  std::function<bool()> _perguntar_reinicio;
  std::function<bool(const QString& programa, const QStringList& argumentos)> _iniciar_processo;
  std::function<void()> _encerrar_processo;
  std::function<void(const QString& titulo, const QString& texto)> _avisar;

  void setup_ui();
  MenuLateralWidget* criar_menu_lateral();
  QPushButton* criar_botao_menu(const QString& texto);
  void criar_telas();
  void show_frame(const QString& nome);
  void _ir_para_modo(const QString& modo);
  void _ao_trocar_idioma(int indice);
  void _verificar_dispositivo_apple();
  void _finalizar_verificacao_dispositivo_apple(bool cliente_utilizavel, bool conectado, bool driver,
                                                const QString& erro);
  void _ajustar_menu_por_maximizado();
  void _ajustar_posicao_menu();
  void _abrir_contato();
  void _abrir_apoie();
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
