/*
 * Runs executar() on a thread of its own under a catch-all, so an exception from the body is
 * caught there and kept as the text that erro() and falhou carry. Stopping is cooperative: parar()
 * raises a flag, and the methods that wait build on it. A worker that outlasts its owner's wait
 * enters a mutex-guarded set through soltar(), and leaves it in its destructor, whether the event
 * loop or esperar_soltos() does the deleting.
 */
#include "utils/worker_base.h"

#include "utils/guarda.h"
#include "utils/utils.h"

#include <QDeadlineTimer>

#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace {

std::shared_ptr<spdlog::logger> log() { return utils::logger("root"); }

// The released workers not yet deleted.
// Never destroyed: a worker may go after static destruction has begun.
std::mutex& soltos_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_set<WorkerBase*>& soltos() {
  static auto* s = new std::unordered_set<WorkerBase*>;
  return *s;
}

std::string nome_do_worker(const QObject* o) {
  const QString nome = o->objectName();
  return nome.isEmpty() ? std::string(o->metaObject()->className()) : nome.toStdString();
}

QString descrever(const std::exception_ptr& falha) {
  try {
    std::rethrow_exception(falha);
  } catch (const std::exception& e) {
    int estado = 0;
    char* nome = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado);
    const QString tipo = QString::fromUtf8(estado == 0 && nome ? nome : typeid(e).name());
    // The demangled name is malloc'ed memory, hence free() and not delete. When demangling fails
    // nome is null, which free() accepts, and tipo holds the raw type name.
    std::free(nome);
    return tipo + QStringLiteral(": ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("falha desconhecida");
  }
}

}  // namespace

WorkerBase::WorkerBase(QObject* parent) : QThread(parent), parar_(std::make_shared<std::atomic<bool>>(false)) {}

WorkerBase::~WorkerBase() {
  if (isRunning()) {
    try {
      log()->error("Worker '{}' destruído em execução; esperando", nome_do_worker(this));
    } catch (...) {
    }
    parar();
    wait();
  }
  std::lock_guard<std::mutex> trava(soltos_mutex());
  // Erasing does nothing for a worker that was never released.
  soltos().erase(this);
}

void WorkerBase::parar() {
  parar_->store(true, std::memory_order_release);
  // The flag is stored before this exchange, so ao_parar() already finds parado() true. A later
  // caller returns here at once, even while the first is still inside ao_parar().
  if (ao_parar_chamado_.exchange(true, std::memory_order_acq_rel)) return;
  try {
    ao_parar();
  } catch (...) {
    try {
      utils::log_falha(log(), "Worker '" + nome_do_worker(this) + "': falha ao parar: ", std::current_exception());
    } catch (...) {
    }
  }
}

std::optional<QString> WorkerBase::erro() const {
  std::lock_guard<std::mutex> trava(erro_mutex_);
  return erro_;
}

bool WorkerBase::parar_e_esperar(int ms) {
  parar();
  return wait(ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
}

bool WorkerBase::parar_e_descartar(int ms) {
  if (parar_e_esperar(ms)) {
    delete this;
    return true;
  }
  soltar();
  return false;
}

void WorkerBase::encerrar() {
  parar();
  wait();
}

void WorkerBase::soltar() {
  // A QObject parent deletes its children in its own destructor, so a released worker must leave
  // it first.
  setParent(nullptr);
  {
    std::lock_guard<std::mutex> trava(soltos_mutex());
    soltos().insert(this);
  }
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  // Finished already (the signal above came too late) or never started: nothing will call it.
  if (!isRunning()) deleteLater();
}

bool WorkerBase::esperar_soltos(int ms) {
  // One deadline serves the whole list: with ms = 1000, a first wait of 700 ms leaves 300 ms for
  // all the others.
  const QDeadlineTimer prazo(ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
  std::vector<WorkerBase*> lista;
  {
    // The loop works on a copy because the destructor that delete runs locks this same
    // non-recursive mutex.
    std::lock_guard<std::mutex> trava(soltos_mutex());
    lista.assign(soltos().begin(), soltos().end());
  }
  bool todos = true;
  for (WorkerBase* w : lista) {
    if (!w->wait(prazo)) {
      todos = false;
      continue;
    }
    delete w;  // its pending deleteLater goes with it
  }
  return todos;
}

void WorkerBase::run() {
  try {
    executar();
  } catch (...) {
    const auto falha = std::current_exception();
    QString texto;
    try {
      texto = descrever(falha);
      // A worker's body fails like a slot: the main-thread line and prefix (the window sets its own).
      guarda::registrar_falha_principal(falha);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> trava(erro_mutex_);
      erro_ = texto;
    }
    emit falhou(texto);
  }
}

// ---- one function on a thread ----

WorkerFuncao::WorkerFuncao(const QString& nome, Corpo corpo, QObject* parent)
    : WorkerBase(parent), corpo_(std::move(corpo)) {
  setObjectName(nome);
}

WorkerFuncao::WorkerFuncao(const QString& nome, std::function<void()> corpo, QObject* parent)
    : WorkerFuncao(nome, Corpo([f = std::move(corpo)](const std::atomic<bool>&) {
                     if (f) f();
                   }),
                   parent) {}

void WorkerFuncao::executar() {
  if (corpo_) corpo_(*flag_parar());
}
