/*
 * Tests the contract of the worker threads: how a stop reaches the body, how a failure is
 * reported, and who deletes a worker that is still running. Bodies are held at a gate and announce
 * their entry through a promise, so the tests control the order of events without timed sleeps.
 * Destroying, releasing or discarding a worker is then observed through flags, signals and
 * QPointers, which turn null once the object is gone.
 */
#include "utils/worker_base.h"

#include "support/captura_log.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A gate the body waits at until the test (or a stop) opens it.
struct Portao {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m; the gate never closes again once it is open.
  bool aberto = false;
  void abrir() {
    {
      // The lock is dropped before waiters are woken, so they do not wake only to block on the
      // mutex.
      std::lock_guard<std::mutex> l(m);
      aberto = true;
    }
    cv.notify_all();
  }
  void esperar() {
    std::unique_lock<std::mutex> l(m);
    // The condition covers false wake-ups and also a gate that was opened before the body got
    // here.
    cv.wait(l, [&] { return aberto; });
  }
};

// A body made of test hooks; abrir_ao_parar makes a stop open the gate.
class WorkerTeste : public WorkerBase {
 public:
  explicit WorkerTeste(QObject* pai = nullptr) : WorkerBase(pai) {}
  // Both hooks must be set before start(), because the new thread reads them without a lock.
  std::function<void(WorkerTeste&)> corpo;
  std::function<void()> hook_parar;
  using WorkerBase::parado;

 protected:
  void executar() override {
    if (corpo) corpo(*this);
  }
  void ao_parar() override {
    if (hook_parar) hook_parar();
  }
};

// Records, as it is destroyed, whether the body had already finished; then lets a body still
// waiting go on, so that a wait placed too late fails the test instead of hanging it.
struct Sentinela {
  std::atomic<bool>* corpo_terminou;
  bool* viu_terminado;
  Portao* portao;
  // The flag is read before the gate opens; in the other order the body could finish in between
  // and hide a destruction that came too early.
  ~Sentinela() {
    *viu_terminado = corpo_terminou->load();
    portao->abrir();
  }
};

// Members of a derived class are destroyed before the WorkerBase destructor runs. A wait placed
// only there would come after the sentinel had gone, which is the mistake this class makes
// visible.
class WorkerComMembro : public WorkerTeste {
 public:
  WorkerComMembro(std::atomic<bool>* terminou, bool* viu, Portao* portao) : sentinela{terminou, viu, portao} {}
  Sentinela sentinela;
};

}  // namespace

TEST(WorkerBase, destruido_com_o_corpo_bloqueado_para_e_espera_antes_dos_membros) {
  Portao portao;
  std::promise<void> entrou;
  std::atomic<bool> terminou{false};
  bool viu_terminado = false;
  auto* w = novo_worker<WorkerComMembro>(&terminou, &viu_terminado, &portao);
  // Only the stop hook opens the gate here, so the delete below can finish cleanly only if it asks
  // for a stop before it waits.
  w->hook_parar = [&] { portao.abrir(); };
  w->corpo = [&](WorkerTeste&) {
    entrou.set_value();
    portao.esperar();
    terminou = true;
  };
  w->start();
  // Ensures that the body is already running when the worker is deleted.
  entrou.get_future().wait();
  delete w;
  EXPECT_TRUE(terminou.load());
  EXPECT_TRUE(viu_terminado) << "members destroyed before the body ended";
}

// A failing body must set the error text, then emit falhou, then finished, and log one critical
// line. An exception outside std::exception gets a generic text, and a body that ends normally
// leaves erro() empty.
TEST(WorkerBase, corpo_que_falha_da_erro_sinal_e_uma_linha_critica) {
  struct Caso {
    const char* nome;
    std::function<void()> corpo;
    std::optional<QString> erro;
  } casos[] = {
      {"std::exception", [] { throw std::runtime_error("disco cheio"); },
       QStringLiteral("std::runtime_error: disco cheio")},
      {"outro tipo", [] { throw 42; }, QStringLiteral("falha desconhecida")},
      {"sem falha", [] {}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    CapturaLog cap;
    std::unique_ptr<Worker<WorkerTeste>> w(novo_worker<WorkerTeste>());
    w->setObjectName(QStringLiteral("conversao"));
    w->corpo = [&](WorkerTeste&) { c.corpo(); };
    std::vector<std::string> ordem;
    QString sinalizado;
    // A direct connection runs the slot in the worker's thread. A queued one would need an event
    // loop here, while this thread is blocked in wait(). That same wait() makes it fine to read
    // ordem and sinalizado afterwards.
    QObject::connect(w.get(), &WorkerBase::falhou, w.get(), [&](const QString& e) {
      ordem.push_back("falhou");
      sinalizado = e;
      EXPECT_EQ(w->erro(), e);  // already set when the signal arrives
    }, Qt::DirectConnection);
    QObject::connect(w.get(), &QThread::finished, w.get(), [&] { ordem.push_back("finished"); },
                     Qt::DirectConnection);
    w->start();
    w->wait();
    EXPECT_EQ(w->erro(), c.erro);
    if (c.erro) {
      EXPECT_EQ(ordem, (std::vector<std::string>{"falhou", "finished"}));
      EXPECT_EQ(sinalizado, *c.erro);
      EXPECT_EQ(cap.contar("CRITICAL"), 1);
      EXPECT_EQ(cap.contar("CRITICAL", "EXCEÇÃO NÃO CAPTURADA (thread principal):\n" + c.erro->toStdString()), 1);
    } else {
      EXPECT_EQ(ordem, std::vector<std::string>{"finished"});
      EXPECT_EQ(cap.contar("CRITICAL"), 0);
    }
  }
}

TEST(WorkerBase, parada_pedida_antes_do_inicio_chega_ao_corpo_e_o_gancho_roda_uma_vez) {
  std::atomic<int> ganchos{0};
  bool corpo_viu = false;
  bool flag_viu = false;
  {
    std::unique_ptr<Worker<WorkerTeste>> w(novo_worker<WorkerTeste>());
    w->hook_parar = [&] { ++ganchos; };
    w->corpo = [&](WorkerTeste& eu) {
      corpo_viu = eu.parado();
      flag_viu = eu.flag_parar()->load();
    };
    // Four threads ask at once, then parar_e_esperar and the destructor ask again, yet the hook
    // may run only once.
    std::vector<std::thread> pedidos;
    for (int i = 0; i < 4; ++i) pedidos.emplace_back([&] { w->parar(); });
    // All requests are finished before the start, so the body must see the stop from its first
    // moment.
    for (auto& t : pedidos) t.join();
    w->start();
    EXPECT_TRUE(w->parar_e_esperar());
  }  // the destructor asks again
  EXPECT_TRUE(corpo_viu);
  EXPECT_TRUE(flag_viu);
  EXPECT_EQ(ganchos.load(), 1);
}

TEST(WorkerBase, soltos_sao_esperados_com_prazo_e_apagados) {
  // Blocked, released from a parent: the parent going must neither stop nor destroy it (a stop
  // would open its gate).
  Portao portao;
  std::promise<void> entrou;
  auto* pai = new QObject;
  auto* bloqueado = novo_worker<WorkerTeste>(pai);
  bloqueado->hook_parar = [&] { portao.abrir(); };
  bloqueado->corpo = [&](WorkerTeste&) {
    entrou.set_value();
    portao.esperar();
  };
  QPointer<QThread> p_bloqueado(bloqueado);
  bloqueado->start();
  entrou.get_future().wait();
  // From here the worker no longer belongs to its parent, which is why deleting pai must leave it
  // running.
  bloqueado->soltar();
  delete pai;
  ASSERT_TRUE(p_bloqueado);

  // Finished on its own: deleted by the event loop, without the quit path's wait.
  auto* rapido = novo_worker<WorkerTeste>();
  QPointer<QThread> p_rapido(rapido);
  rapido->start();
  // Waiting first means that the thread has already ended when it is released, the opposite case
  // to the blocked one.
  rapido->wait();
  rapido->soltar();
  // No event loop runs in this test, so the pending deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(p_rapido == nullptr);

  // A zero deadline reports the blocked worker as still running and must not destroy it.
  EXPECT_FALSE(WorkerBase::esperar_soltos(0));
  EXPECT_TRUE(p_bloqueado);
  portao.abrir();
  EXPECT_TRUE(WorkerBase::esperar_soltos(60000));
  EXPECT_TRUE(p_bloqueado == nullptr);
  // With nothing left to wait for, the answer is true at once.
  EXPECT_TRUE(WorkerBase::esperar_soltos(0));
}

// The first worker has no stop hook and stays at its gate, while the second polls parado() and
// ends by itself. That gives one of each outcome: deleted within the deadline, or released to be
// collected later.
TEST(WorkerBase, parar_e_descartar_apaga_o_que_terminou_e_solta_o_que_segue) {
  Portao portao;
  std::promise<void> entrou;
  auto* preso = novo_worker<WorkerTeste>();
  preso->corpo = [&](WorkerTeste&) {
    entrou.set_value();
    portao.esperar();
  };
  auto* atento = novo_worker<WorkerTeste>();
  atento->corpo = [](WorkerTeste& eu) {
    while (!eu.parado()) std::this_thread::yield();
  };
  QPointer<QThread> p_preso(preso), p_atento(atento);
  preso->start();
  atento->start();
  entrou.get_future().wait();

  atento->parar_e_descartar(60000);
  EXPECT_TRUE(p_atento == nullptr);
  preso->parar_e_descartar(0);
  // The deadline of 0 ran out, so the object must still exist; its thread is inside the body.
  ASSERT_TRUE(p_preso);
  // Releasing the worker does not cancel the request: the stop has been made even though the body
  // has not looked at it.
  EXPECT_TRUE(preso->parado());
  portao.abrir();
  EXPECT_TRUE(WorkerBase::esperar_soltos(60000));
  EXPECT_TRUE(p_preso == nullptr);
}

// The function may take no argument or the stop flag. A stop asked for before the start does not
// skip the function; it runs and finds the flag already set.
TEST(WorkerFuncao, roda_a_funcao_com_a_flag_de_parada) {
  bool rodou = false;
  bool viu_parada = false;
  {
    std::unique_ptr<Worker<WorkerFuncao>> w(novo_worker<WorkerFuncao>(QStringLiteral("simples"), [&] { rodou = true; }));
    w->start();
    w->wait();
    EXPECT_EQ(w->objectName(), QStringLiteral("simples"));
  }
  {
    std::unique_ptr<Worker<WorkerFuncao>> w(novo_worker<WorkerFuncao>(
        QStringLiteral("com_flag"), [&](const std::atomic<bool>& parar) { viu_parada = parar.load(); }));
    w->parar();
    w->start();
    w->wait();
  }
  EXPECT_TRUE(rodou);
  EXPECT_TRUE(viu_parada);
}
