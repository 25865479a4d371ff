// One shape for the program's worker threads: a guarded body, a stop flag read between units of
// work, an error out, and a wait before the object goes. A thread its owner does not wait for is
// released instead: it has no owner, deletes itself once finished, and the quit path waits for the
// released ones with a time bound.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class WorkerBase : public QThread {
  Q_OBJECT
 public:
  using FlagParar = std::shared_ptr<std::atomic<bool>>;

  // Safety net only: Worker<W> has already stopped and waited. Reaching here with the thread
  // still running means the subclass's members are gone; it is logged, then waited for.
  ~WorkerBase() override;

  // Asks the body to stop. Any thread, any number of times, also before start(); ao_parar() runs
  // once, on the calling thread, at the first call.
  void parar();
  bool parado() const { return parar_->load(std::memory_order_acquire); }
  // The same flag, for operations that take a stop flag of their own.
  const FlagParar& flag_parar() const { return parar_; }

  // What escaped the body ("type: message"); empty while running and after a clean end.
  std::optional<QString> erro() const;

  // The owner's stop: parar(), then wait up to ms (-1: without bound). False: still running; the
  // owner then lets it go with soltar() rather than destroy it.
  bool parar_e_esperar(int ms = -1);

  // The owner's stop with a time bound: parar(), wait up to ms, then delete it, or release it with
  // soltar() when still running (false). The caller must not touch it after.
  bool parar_e_descartar(int ms);

  // Gives up ownership: no parent, deleted (on this object's thread) once finished, or at once when
  // not running. Call it on the thread the object lives in; the caller must not touch it after.
  // Does not ask it to stop.
  void soltar();

  // The quit path's wait for every released worker, up to ms in all. Those that have finished are
  // deleted here (the event loop may no longer run). True when none is left. GUI thread only.
  static bool esperar_soltos(int ms);

 signals:
  // The body failed; erro() already holds the same text. Emitted on the worker's thread, before
  // finished().
  void falhou(const QString& erro);

 protected:
  explicit WorkerBase(QObject* parent = nullptr);

  // The body. Its inputs are copied in the constructor; it reads parado() between units of work.
  virtual void executar() = 0;
  // For a body that must also cancel something when asked to stop (a shared cancel record, a
  // batch, an event loop). Must not throw; a failure is logged and dropped.
  virtual void ao_parar() {}

  // Stop and wait; what Worker<W> runs first in its destructor.
  void encerrar();

 private:
  // Defined only by Worker<W>: a subclass stays abstract, so every worker is made as Worker<W>
  // and waited for before its own members are destroyed.
  virtual void feito_por_worker() = 0;

  void run() final;

  FlagParar parar_;
  std::atomic<bool> ao_parar_chamado_{false};
  mutable std::mutex erro_mutex_;
  std::optional<QString> erro_;
};

// The one concrete form of every worker: the stop and the wait run here, in the most-derived
// destructor, before W's members are destroyed. W's constructors must be public (an inherited
// constructor keeps its access). Owners may hold it as a W*.
template <class W>
class Worker final : public W {
 public:
  using W::W;
  ~Worker() override { this->encerrar(); }

 private:
  void feito_por_worker() override {}
};

template <class W, class... A>
Worker<W>* novo_worker(A&&... args) {
  return new Worker<W>(std::forward<A>(args)...);
}

// Runs one function on a thread of its own (work the caller needs done off the GUI thread). The
// function may read the stop flag it is given.
class WorkerFuncao : public WorkerBase {
  Q_OBJECT
 public:
  using Corpo = std::function<void(const std::atomic<bool>& parar)>;
  // nome names the thread (and the worker in the log).
  WorkerFuncao(const QString& nome, Corpo corpo, QObject* parent = nullptr);
  WorkerFuncao(const QString& nome, std::function<void()> corpo, QObject* parent = nullptr);

 protected:
  void executar() override;

 private:
  Corpo corpo_;
};
