// Delayed work on the GUI thread: single-shot timers whose callbacks run through the guard and
// are dropped when their owner is gone.
#pragma once

#include "utils/guarda.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace temporizador {

// Runs fn ms from now on dono's thread, unless dono has been destroyed by then.
inline void depois(int ms, QObject* dono, std::function<void()> fn) {
  QTimer::singleShot(ms, dono, [fn = std::move(fn)] { guarda::executar(fn); });
}

}  // namespace temporizador
