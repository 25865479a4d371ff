// Background decoding of the thumbnails grid: one ThumbnailWorker per load runs a pool of decodes
// that fill the load's own bounded queue, which the GUI drains. Decoded thumbnails go through the
// shared disk cache, so a rebuild, a size change back or a scroll back reads PNGs instead of decoding.
#pragma once

#include "gui/desktop/cache_miniaturas.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace miniaturas {

struct TarefaMiniatura {
  int indice = -1;  // grid index the load was made for
  QString caminho;
};

struct ResultadoMiniatura {
  int indice = -1;
  QImage imagem;  // null when the file can't be decoded
};

// Decodes one file to a thumbnail fitting tamanho x tamanho; a null picture when it can't.
// Called on pool threads: must be thread-safe.
using Decodificador = std::function<QImage(const QString& caminho, int tamanho)>;

// The program's decoder: JPEG and HEIF through the picture layer (upright, DCT-reduced, HEIF on
// the calling thread and from its thumbnail item when that is large enough), the other formats in
// EXT_IMAGENS through Qt's readers with alpha kept, after the pixel cap is checked on the declared
// size. Files outside EXT_IMAGENS give a null picture.
QImage decodificar_miniatura(const QString& caminho, int tamanho);

}  // namespace miniaturas

// First-in first-out queue between a load's pool and the GUI. Producers wait while it is full;
// cancelar() wakes them and makes every later colocar() fail at once, so nothing a cancelled load
// decodes afterwards is delivered.
struct FilaMiniaturas {
 public:
  explicit FilaMiniaturas(size_t capacidade = 64) : capacidade_(capacidade) {}

  // Waits while full. False (result dropped) when the queue was cancelled.
  bool colocar(miniaturas::ResultadoMiniatura resultado);
  // Without waiting; nullopt when empty.
  std::optional<miniaturas::ResultadoMiniatura> tirar();
  void cancelar();
  bool cancelada() const { return cancelada_.load(); }
  size_t tamanho() const;

 private:
  const size_t capacidade_;
  mutable std::mutex mutex_;
  std::condition_variable nao_cheia_;
  std::deque<miniaturas::ResultadoMiniatura> itens_;
  std::atomic<bool> cancelada_{false};
};

// One load. Tasks run in order (the first ones are the grid's top, what the viewport shows after
// a rebuild) on a pool of at most idealThreadCount() threads; priorizar() puts tasks before the
// rest, for the band the user scrolled to. Each task: the disk cache when it holds the entry,
// else the decoder, whose result is written to the cache. The thread ends when every task has run
// or on cancelar(), checked between files. The destructor cancels and waits.
class ThumbnailWorker : public QThread {
  Q_OBJECT

 public:
  ThumbnailWorker(std::vector<miniaturas::TarefaMiniatura> tarefas, int tamanho,
                  std::shared_ptr<FilaMiniaturas> fila, std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                  miniaturas::Decodificador decodificador, QObject* parent = nullptr);
  ~ThumbnailWorker() override;

  void cancelar();
  bool cancelado() const { return cancelado_.load(); }

  // Runs these tasks next (GUI thread). False when the load no longer takes tasks (its pool is
  // ending or it was cancelled): the caller then starts a new load for them.
  bool priorizar(const std::vector<miniaturas::TarefaMiniatura>& tarefas);

  int tamanho() const { return tamanho_; }
  const std::shared_ptr<FilaMiniaturas>& fila() const { return fila_; }

 protected:
  void run() override;

 private:
  void executar_pool();
  std::optional<miniaturas::TarefaMiniatura> proxima_tarefa();
  void processar(const miniaturas::TarefaMiniatura& tarefa);

  const std::vector<miniaturas::TarefaMiniatura> tarefas_;
  const int tamanho_;
  const std::shared_ptr<FilaMiniaturas> fila_;
  const std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache_;
  const miniaturas::Decodificador decodificador_;
  std::unordered_map<int, size_t> posicao_por_indice_;
  std::unique_ptr<std::atomic<bool>[]> feita_;  // by position: taken by the pool once

  std::atomic<bool> cancelado_{false};
  std::atomic<size_t> proxima_{0};
  std::mutex mutex_;  // prioridade_, aceitando_, ativos_
  std::deque<miniaturas::TarefaMiniatura> prioridade_;
  bool aceitando_ = true;
  int ativos_ = 0;
};
