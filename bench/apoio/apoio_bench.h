// What the GUI benchmarks share besides apoio_comum.h: the longest gap of a 16 ms heartbeat timer
// on the GUI thread, and a step run from the event loop with its figures printed.
#pragma once

#include "apoio_comum.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace apoio_bench {

// The largest gap between ticks of a 16 ms timer; `zerar` starts a new measure.
struct Batimento {
  QElapsedTimer relogio;
  qint64 ultimo = 0;
  qint64 maior = 0;
  QTimer timer;
  Batimento() {
    timer.setInterval(16);
    QObject::connect(&timer, &QTimer::timeout, [this] { marcar(); });
    relogio.start();
    timer.start();
  }
  void marcar() {
    const qint64 agora = relogio.elapsed();
    maior = std::max(maior, agora - ultimo);
    ultimo = agora;
  }
  void zerar() {
    ultimo = relogio.elapsed();
    maior = 0;
  }
};

inline void esperar(const std::function<bool()>& cond) {
  while (!cond()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

// Runs a step from the event loop (so the heartbeat sees its stall), waits for `fim` when given,
// and prints time, stall and peak memory.
inline void passo(Batimento& b, const char* nome, const std::function<void()>& acao,
                  const std::function<bool()>& fim = {}, int largura_nome = 40) {
  QApplication::processEvents();
  b.zerar();
  QElapsedTimer t;
  t.start();
  bool feito = false;
  QTimer::singleShot(0, [&] {
    acao();
    feito = true;
  });
  esperar([&] { return feito && (!fim || fim()); });
  QApplication::processEvents();
  b.marcar();
  std::printf("%-*s %8lld ms   stall %6lld ms   peak RSS %5ld MB\n", largura_nome, nome,
              static_cast<long long>(t.elapsed()), static_cast<long long>(b.maior), pico_rss_mb());
  std::fflush(stdout);
}

}  // namespace apoio_bench
