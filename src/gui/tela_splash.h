// The splash window shown while a loader thread prepares the main window, with its progress bar,
// status text and fade-in; and the loader thread itself.
#pragma once

#include "utils/worker_base.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <mutex>

class QApplication;
class QLabel;
class QProgressBar;

namespace quelto_gui {

// Builds and shows the main window with the given application object.
using EntradaPrincipal = std::function<void(QApplication*)>;

}  // namespace quelto_gui

Q_DECLARE_METATYPE(quelto_gui::EntradaPrincipal)

namespace tela_splash {

inline constexpr int LARGURA_MAXIMA = 600;

// "Splash Quelto.png" in the program's assets.
QString CAMINHO_IMAGEM();

// The result of the loader: the prepared main-window entry, or an empty one on failure.
using Preparacao = std::function<quelto_gui::EntradaPrincipal()>;

}  // namespace tela_splash

// Prepares the main-window subsystem and reports its progress. Creates no widget. Made with
// novo_worker; once asked to stop it skips the steps still ahead and reports nothing more.
class WorkerThread : public WorkerBase {
  Q_OBJECT
 public:
  explicit WorkerThread(tela_splash::Preparacao preparar, QObject* parent = nullptr);
  // Pauses between the steps, so each stays visible (tests shorten them).
  int pausa_modulos_ms = 200;
  int pausa_interface_ms = 300;
  int pausa_final_ms = 200;

 signals:
  void progress_updated(int valor, const QString& texto);
  void finished_signal(const quelto_gui::EntradaPrincipal& entrada);

 protected:
  void executar() override;
  void ao_parar() override;

 private:
  // Sleeps ms unless asked to stop meanwhile; false once asked.
  bool pausar(int ms);

  tela_splash::Preparacao preparar_;
  std::mutex pausa_mutex_;
  std::condition_variable pausa_cv_;
};

class SplashScreen : public QWidget {
  Q_OBJECT
 public:
  // The loader starts at once with preparar; caminho_imagem is the splash picture.
  explicit SplashScreen(tela_splash::Preparacao preparar,
                        const QString& caminho_imagem = tela_splash::CAMINHO_IMAGEM(),
                        QWidget* parent = nullptr);
  ~SplashScreen() override;

  QPointer<WorkerThread> worker;
  QLabel* label_imagem = nullptr;
  QProgressBar* barra_progresso = nullptr;
  QLabel* label_status = nullptr;
  QSize tamanho_conteudo;

  // How a failed start ends the process (the launcher ends it without the quit-time clean-up).
  std::function<void(int status)> encerrar;

  void atualizar_progresso(int valor, const QString& texto = QString());
  void iniciar_carregamento(tela_splash::Preparacao preparar);
  void carregamento_concluido(const quelto_gui::EntradaPrincipal& entrada);
  void iniciar_app(const quelto_gui::EntradaPrincipal& entrada);
  void fechar_splash();

 protected:
  void paintEvent(QPaintEvent* evento) override;
  void closeEvent(QCloseEvent* evento) override;

 private:
  void _carregar_imagem(const QString& caminho);
  void _esperar_carregador();
  void falha_ao_iniciar(const QString& erro);
};
