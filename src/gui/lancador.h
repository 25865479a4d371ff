// The launcher of QueltoApp: the preparation every process runs (log, failure handlers, native
// crash reports), the test for a face-analysis worker start, and the window start with the splash.
#pragma once

#include "gui/tela_splash.h"

#include <QApplication>
#include <QIcon>
#include <QString>

namespace lancador {

// The application object of the program: whatever escapes an event handler or a slot is logged
// through the guard and the event loop goes on.
class AplicacaoQuelto : public QApplication {
 public:
  AplicacaoQuelto(int& argc, char** argv);
  bool notify(QObject* receptor, QEvent* evento) override;
};

// Steps the window start runs first: logs folder and log file, the handlers for
// failures that escape (main thread through the guard, other threads through the terminate
// handler), and the native crash reports into the same quelto.log.
void preparar_processo();

// The preparation of a face-analysis worker instead: log lines to standard error only (no log
// file, no crash reports into it), the same terminate handler.
void preparar_trabalhador();

// First argument of a process started by the face-analysis pool as one of its workers.
inline constexpr char ARG_TRABALHADOR[] = "--quelto-trabalhador-facial";

// Whether this process was started as a face-analysis worker. The one place that decides it.
bool e_processo_trabalhador(int argc, char** argv);

// Runs the worker loop of the face-analysis pool and returns the process status.
int executar_trabalhador(int argc, char** argv);

// The application icon from the candidates in assets; an empty icon (with a warning) when none
// exists or loads.
QIcon carregar_icone_app();

// Quit-time clean-up: the duplicate thumbnails and the face crops, each in the private per-user
// cache folder of its name. Skipped after a failure exit.
void limpar_caches_ao_sair();

// Private cache folder names of the thumbnail cache and of the face-crop cache.
inline constexpr char CACHE_MINIATURAS[] = "quelto_thumbs";
inline constexpr char CACHE_FRAGMENTOS_FACIAIS[] = "quelto_rostos";

// Makes the settings' idioma the active language ("pt_BR" when absent); a failure is a warning
// and the fallback language stays.
void aplicar_idioma_salvo();

// Ends the window start with a status, without the quit-time clean-up.
void encerrar_sem_limpeza(int status);

// Steps 5 to 14 of the window start: banner, taskbar identity, application, saved language,
// style, icon, splash, clean-up hook, event loop. Returns the process status.
int executar_janela(int argc, char** argv, tela_splash::Preparacao preparar);

}  // namespace lancador
