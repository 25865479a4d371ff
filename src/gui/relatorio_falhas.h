// Native crash reports: when the process dies of a fatal signal, the crashing thread's stack is
// appended to quelto.log before the process ends the way the signal would have ended it.
#pragma once

#include <QString>

namespace relatorio_falhas {

// Opens a second handle on caminho_log (append) and installs the handlers for SIGSEGV, SIGABRT,
// SIGILL, SIGFPE and SIGBUS. False, with nothing installed, when the handle can't be opened.
// Call once, early, on the main thread (it also gives that thread an alternate signal stack, so a
// stack overflow there can still be reported).
bool instalar(const QString& caminho_log);

// Whether the handlers are in place.
bool instalado();

}  // namespace relatorio_falhas
