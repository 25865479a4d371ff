// The one thumbnail service of the program: the workspace's grid, the duplicate review's
// pre-generation and the face tab's view each hand it a batch (a Lote) and take what it made from
// their own queue on the GUI thread. It owns the pool, and it starts a decode only while the
// decoded bytes of every decode in flight fit its memory budget, whatever the number of threads.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class QThreadPool;

namespace servico_miniaturas {

// Bytes of decodes in flight at once: one whole 12 MP HEIC decode beside the small ones. The
// grid's own pixmaps come on top of it (measured: 240 px grid peak about pixmaps + this + 95 MB);
// fifteen such decodes at once were 1.2 GB.
inline constexpr qint64 ORCAMENTO_PADRAO = qint64{96} << 20;

// The cores the decode running on this thread may use itself (libheif's tile threads): its share
// of the budget times the pool's threads, at least 1; 1 outside the service's decodes. A decode
// that takes most of the budget runs nearly alone, and would otherwise leave the other cores idle.
int nucleos_da_decodificacao();

// What a decode of the file for a thumbnail fitting `lado` (0: the whole picture) holds at its
// peak, from its header: the file (read whole first) and, for a JPEG or HEIF, what the picture
// layer's custo_de_decodificacao says of the thumbnail decoder's options; for another format Qt's
// whole picture and its conversion. A small floor below that and when the file can't be read.
qint64 bytes_para_decodificar(const QString& caminho, int lado);

// One unit of work of a batch.
struct Tarefa {
  QString caminho;
  int lado = 0;  // for the estimate
  // Runs first, outside the budget (a cache read); true when that finished the task.
  std::function<bool()> sem_decodificar;
  // Runs with the decode's estimate reserved.
  std::function<void()> decodificar;
  // Runs last, always, also when the others raised.
  std::function<void()> ao_terminar;
};

// A client's batch, handing out tasks in its own order. Both calls come from the pool's threads
// under the service's lock: they must not call back into the service.
class Lote {
 public:
  virtual ~Lote() = default;
  // The next task, or nullopt when none is ready now (its queue is full, it waits for the GUI).
  virtual std::optional<Tarefa> tomar() = 0;
  // No task will come again: the service forgets the batch.
  virtual bool esgotado() const = 0;
  // Called when the service ends with the batch unfinished: its waiters must not wait for ever.
  virtual void cancelar() = 0;
};

class ServicoMiniaturas {
 public:
  // The process's service; its pool is drained when the QCoreApplication ends.
  static ServicoMiniaturas& instancia();

  explicit ServicoMiniaturas(int threads = 0, qint64 orcamento = ORCAMENTO_PADRAO);
  ~ServicoMiniaturas();
  ServicoMiniaturas(const ServicoMiniaturas&) = delete;
  ServicoMiniaturas& operator=(const ServicoMiniaturas&) = delete;

  // Any thread. The batch is asked for tasks until it is esgotado(). False when the service has
  // ended (the application is quitting): nothing of the batch will run.
  bool adicionar(std::shared_ptr<Lote> lote);
  // A batch may have tasks again (its queue was drained, something was put first). Any thread.
  void acordar();

  int threads() const { return threads_; }
  qint64 orcamento() const { return orcamento_.load(); }
  // 0 or less restores ORCAMENTO_PADRAO (tests, benchmarks).
  void definir_orcamento(qint64 bytes);
  // The largest reserved total since the last call; reading it starts a new count.
  qint64 tomar_pico_bytes();
  // Decodes waiting for their share of the budget now.
  int esperando_orcamento();

  // Stops handing out tasks and waits up to ms for those running. The quit path.
  void encerrar(int ms);

 private:
  void trabalhar();
  bool reservar(qint64 bytes);
  void liberar(qint64 bytes);
  void executar(Tarefa& t);

  const int threads_;
  std::unique_ptr<QThreadPool> pool_;

  std::mutex mutex_;  // lotes_, rodizio_, ativos_, encerrando_
  std::condition_variable tem_trabalho_;
  std::vector<std::shared_ptr<Lote>> lotes_;
  size_t rodizio_ = 0;
  int ativos_ = 0;
  bool encerrando_ = false;

  // The budget: decodes admitted in arrival order, so a large one is not starved by small ones.
  std::mutex mutex_orcamento_;
  std::condition_variable cabe_;
  std::atomic<qint64> orcamento_;
  qint64 em_uso_ = 0;
  uint64_t proxima_senha_ = 0;
  uint64_t atendida_ = 0;
  std::atomic<qint64> pico_{0};
};

// A batch of items in a given order, with a front queue for what the user looks at now, cancel,
// and a bound on the results not yet taken by the GUI. `fazer` makes the task of one item (pool
// thread, lock held: keep it to building the closures).
class LoteEmOrdem : public Lote, public std::enable_shared_from_this<LoteEmOrdem> {
 public:
  struct Item {
    int chave = -1;
    QString caminho;
  };
  using Fazer = std::function<Tarefa(const Item&)>;
  // How many results wait in the client's queue (any thread); none when not given.
  using Pendentes = std::function<size_t()>;

  LoteEmOrdem(std::vector<Item> itens, Fazer fazer, size_t capacidade = 0, Pendentes pendentes = {});

  std::optional<Tarefa> tomar() override;
  bool esgotado() const override;

  // Puts these items first, newest request first; an item of the list not yet taken is then not
  // taken again. With so_nao_tomados, items of the list already taken are left out. False when
  // the batch no longer takes items (it ended or was cancelled).
  bool priorizar(const std::vector<Item>& itens, bool so_nao_tomados = false);
  // No item is taken after this; those running end on their own.
  void cancelar() override;
  bool cancelado() const { return cancelado_.load(); }
  // Waits until every task taken has ended and no more will be (done or cancelled).
  void esperar_fim();
  // Whether a result may be handed over: false once cancelled.
  bool aceita_resultados() const { return !cancelado_.load(); }

 private:
  std::optional<Tarefa> embrulhar(const Item& item);
  void terminou();

  const std::vector<Item> itens_;
  const Fazer fazer_;
  const size_t capacidade_;
  const Pendentes pendentes_;
  std::unordered_map<int, size_t> posicao_por_chave_;
  std::vector<bool> tomado_;

  std::atomic<bool> cancelado_{false};
  mutable std::mutex mutex_;
  std::condition_variable fim_;
  std::deque<Item> prioridade_;
  size_t proximo_ = 0;
  size_t em_andamento_ = 0;
  bool aceitando_ = true;
};

}  // namespace servico_miniaturas
