// Background decoding of the thumbnails grid: one ThumbnailWorker per load hands its tasks to the
// thumbnail service, whose results fill the load's own bounded queue, which the GUI drains. Decoded
// thumbnails go through the shared disk cache, so a rebuild, a size change back or a scroll back
// reads PNGs instead of decoding.
#pragma once

#include "gui/desktop/cache_miniaturas.h"
#include "gui/servico_miniaturas.h"
#include "utils/worker_base.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  size_t capacidade() const { return capacidade_; }
  // Called (outside the lock) when a take leaves the queue half empty: its producers may go on.
  void definir_ao_esvaziar(std::function<void()> f);

 private:
  const size_t capacidade_;
  std::function<void()> ao_esvaziar_;
  mutable std::mutex mutex_;
  std::condition_variable nao_cheia_;
  std::deque<miniaturas::ResultadoMiniatura> itens_;
  std::atomic<bool> cancelada_{false};
};

// One load. Tasks run in order (the first ones are the grid's top, what the viewport shows after
// a rebuild) on the thumbnail service's pool, never more of them taken than the queue has room
// for; priorizar() puts tasks before the rest, for the band the user scrolled to. Each task: the
// disk cache when it holds the entry, else the decoder (within the service's memory budget), whose
// result is written to the cache. The thread only hands the load over and waits: it ends when
// every task has run or on cancelar() (the same as parar()), after the tasks under way; the queue is
// cancelled with it.
class ThumbnailWorker : public WorkerBase {
  Q_OBJECT

 public:
  ThumbnailWorker(std::vector<miniaturas::TarefaMiniatura> tarefas, int tamanho,
                  std::shared_ptr<FilaMiniaturas> fila, std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                  miniaturas::Decodificador decodificador, QObject* parent = nullptr);

  void cancelar() { parar(); }
  bool cancelado() const { return lote_->cancelado(); }

  // Runs these tasks next (GUI thread). False when the load no longer takes tasks (it is ending
  // or it was cancelled): the caller then starts a new load for them.
  bool priorizar(const std::vector<miniaturas::TarefaMiniatura>& tarefas);

  int tamanho() const { return tamanho_; }
  const std::shared_ptr<FilaMiniaturas>& fila() const { return fila_; }

 protected:
  void executar() override;
  void ao_parar() override;

 private:
  const int tamanho_;
  const std::shared_ptr<FilaMiniaturas> fila_;
  std::shared_ptr<servico_miniaturas::LoteEmOrdem> lote_;
};
