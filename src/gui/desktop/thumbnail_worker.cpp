/*
 * Fits image files into a square of the requested side and carries the results from the service's
 * pool threads to the GUI. The worker's constructor turns its tasks into one batch; for each task,
 * one closure tries the disk cache and another decodes, and both push into the load's bounded
 * queue. executar() submits the batch and blocks until it ends, while tirar() drains the queue and
 * wakes the service when it is half empty. Tasks share their context through shared pointers and
 * never touch the worker itself.
 */
#include "gui/desktop/thumbnail_worker.h"

#include "core/imagem/imagem_decodificar.h"
#include "gui/theme_constants.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <mutex>

namespace miniaturas {
namespace {

// A picture that already touches the square on one side is returned as it is, which spares a
// second resampling after a reduced decode. With tamanho 256, 4000x3000 becomes 256x192, 256x192
// is kept, and 100x50 is enlarged to 256x128.
QImage ajustar_ao_quadrado(const QImage& img, int tamanho) {
  if (img.isNull()) return {};
  if (img.width() == tamanho && img.height() <= tamanho) return img;
  if (img.height() == tamanho && img.width() <= tamanho) return img;
  return img.scaled(tamanho, tamanho, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// glibc raises its mmap threshold after the first large free (up to 32 MB), so the pool's
// file buffers and HEIF planes then live in one arena per thread and stay resident after the
// load: measured, hundreds of MB on 15 threads. A fixed threshold gives them back when freed.
static void preparar_alocador() {
#ifdef __GLIBC__
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

// ---------- decoder ----------

QImage decodificar_miniatura(const QString& caminho, int tamanho) {
  if (tamanho <= 0) return {};
  const QString ext = QLatin1Char('.') + QFileInfo(caminho).suffix().toLower();
  if (!theme_constants::EXT_IMAGENS.contains(ext)) return {};

  QByteArray cabecalho;
  {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return {};
    cabecalho = f.read(64);
  }
  // The content picks the route, not the suffix: a JPEG named .png passes the suffix test above
  // and is still decoded by the picture layer.
  const imagem::Formato formato = imagem::detectar_formato(cabecalho);
  if (formato == imagem::Formato::jpeg || formato == imagem::Formato::heif) {
    imagem::OpcoesDecodificacao op;
    op.em_pe = true;  // HEIF comes turned by libheif; the layer turns it by EXIF only when it did not
    op.lado_minimo = tamanho;
    op.ler_metadados = false;
    op.threads_heif = servico_miniaturas::nucleos_da_decodificacao();  // the pool keeps the other cores busy
    op.usar_miniatura_heif = true;
    auto decodificada = imagem::decodificar(caminho, op);
    if (!decodificada) return {};
    return ajustar_ao_quadrado(imagem::para_qimage(std::move(*decodificada)), tamanho);
  }

  imagem::preparar_leitores_qt();
  QImageReader leitor(caminho);
  leitor.setAutoTransform(true);
  const QSize declarado = leitor.size();
  if (!imagem::dentro_do_limite_pixels(declarado.width(), declarado.height())) return {};
  // Readers that can shrink while decoding do it here; the rest decode whole and are scaled below.
  if (declarado.isValid() && leitor.supportsOption(QImageIOHandler::ScaledSize) &&
      (declarado.width() > tamanho || declarado.height() > tamanho)) {
    // The declared size is the one before the EXIF turn. As the box is square, the fit holds
    // either way: 4000x3000 is read as 256x192 and may then be turned to 192x256.
    leitor.setScaledSize(declarado.scaled(tamanho, tamanho, Qt::KeepAspectRatio));
  }
  return ajustar_ao_quadrado(leitor.read(), tamanho);
}


}  // namespace miniaturas

using miniaturas::ResultadoMiniatura;
using miniaturas::TarefaMiniatura;

// ---------- queue ----------

bool FilaMiniaturas::colocar(ResultadoMiniatura resultado) {
  std::unique_lock trava(mutex_);
  // Cancelling has to end this wait too, or a producer facing a full queue would sleep on once the
  // GUI stops taking.
  nao_cheia_.wait(trava, [&] { return cancelada_.load() || itens_.size() < capacidade_; });
  if (cancelada_.load()) return false;
  itens_.push_back(std::move(resultado));
  return true;
}

std::optional<ResultadoMiniatura> FilaMiniaturas::tirar() {
  std::optional<ResultadoMiniatura> r;
  bool meia = false;
  std::function<void()> ao_esvaziar;
  {
    std::lock_guard trava(mutex_);
    if (itens_.empty()) return std::nullopt;
    r = std::move(itens_.front());
    itens_.pop_front();
    // Equality makes this fire once on the way down, not on every take below half: with capacity
    // 64, only the take from 33 to 32 items.
    meia = itens_.size() == capacidade_ / 2;
    if (meia) ao_esvaziar = ao_esvaziar_;
  }
  nao_cheia_.notify_one();
  // Runs on a copy and after the unlock, because the callback wakes the service, whose batch asks
  // for this queue's tamanho(), and that locks the same mutex.
  if (ao_esvaziar) ao_esvaziar();
  return r;
}

void FilaMiniaturas::definir_ao_esvaziar(std::function<void()> f) {
  std::lock_guard trava(mutex_);
  ao_esvaziar_ = std::move(f);
}

void FilaMiniaturas::cancelar() {
  {
    std::lock_guard trava(mutex_);
    // Set under the mutex so that a producer between its test and its sleep can't miss the wake-up
    // below.
    cancelada_.store(true);
    itens_.clear();
  }
  nao_cheia_.notify_all();
}

size_t FilaMiniaturas::tamanho() const {
  std::lock_guard trava(mutex_);
  return itens_.size();
}

// ---------- worker ----------

namespace {

// What the load's tasks share; they hold it, never the worker.
struct Comum {
  int tamanho = 0;
  std::shared_ptr<FilaMiniaturas> fila;
  std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache;
  miniaturas::Decodificador decodificador;
  // Weak because the batch owns the closures that own this struct; a strong pointer would form a
  // cycle and neither would be freed. An expired batch counts as cancelled.
  std::weak_ptr<servico_miniaturas::LoteEmOrdem> lote;
  bool cancelado() const {
    auto l = lote.lock();
    return !l || l->cancelado();
  }
};

}  // namespace

ThumbnailWorker::ThumbnailWorker(std::vector<TarefaMiniatura> tarefas, int tamanho,
                                 std::shared_ptr<FilaMiniaturas> fila,
                                 std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                                 miniaturas::Decodificador decodificador, QObject* parent)
    : WorkerBase(parent), tamanho_(tamanho), fila_(std::move(fila)) {
  auto comum = std::make_shared<Comum>();
  comum->tamanho = tamanho;
  comum->fila = fila_;
  comum->cache = std::move(cache);
  comum->decodificador =
      decodificador ? std::move(decodificador) : miniaturas::Decodificador(&miniaturas::decodificar_miniatura);
  std::vector<servico_miniaturas::LoteEmOrdem::Item> itens;
  itens.reserve(tarefas.size());
  for (auto& t : tarefas) itens.push_back({t.indice, std::move(t.caminho)});
  auto fazer = [comum](const servico_miniaturas::LoteEmOrdem::Item& item) {
    servico_miniaturas::Tarefa t;
    t.caminho = item.caminho;
    t.lado = comum->tamanho;
    const int indice = item.chave;
    const QString caminho = item.caminho;
    // True means nothing is left to decode: the load was cancelled or the cache had the picture.
    // False leaves the task to decodificar.
    t.sem_decodificar = [comum, indice, caminho] {
      if (comum->cancelado()) return true;
      if (!comum->cache) return false;
      QImage img = comum->cache->ler(caminho, comum->tamanho);
      if (img.isNull()) return false;
      comum->fila->colocar({indice, std::move(img)});
      return true;
    };
    t.decodificar = [comum, indice, caminho] {
      if (comum->cancelado()) return;
      QImage img = comum->decodificador(caminho, comum->tamanho);
      // Stored before the second cancel test, so a finished decode serves a later load even when
      // this one is dropped. Failures are queued as null pictures but never cached.
      if (!img.isNull() && comum->cache) comum->cache->gravar(caminho, comum->tamanho, img);
      if (comum->cancelado()) return;
      comum->fila->colocar({indice, std::move(img)});
    };
    return t;
  };
  auto fila_ref = fila_;
  lote_ = std::make_shared<servico_miniaturas::LoteEmOrdem>(std::move(itens), std::move(fazer), fila_->capacidade(),
                                                            [fila_ref] { return fila_ref->tamanho(); });
  // Must be set before the batch is submitted: until then the tasks would see an expired pointer
  // and take themselves for cancelled.
  comum->lote = lote_;
  fila_->definir_ao_esvaziar([] { servico_miniaturas::ServicoMiniaturas::instancia().acordar(); });
}

void ThumbnailWorker::ao_parar() {
  lote_->cancelar();
  // Frees producers blocked on a full queue; executar() waits for tasks under way and could
  // otherwise hang on them.
  fila_->cancelar();
}

bool ThumbnailWorker::priorizar(const std::vector<TarefaMiniatura>& tarefas) {
  std::vector<servico_miniaturas::LoteEmOrdem::Item> itens;
  itens.reserve(tarefas.size());
  for (const auto& t : tarefas) itens.push_back({t.indice, t.caminho});
  if (!lote_->priorizar(itens)) return false;
  servico_miniaturas::ServicoMiniaturas::instancia().acordar();
  return true;
}

void ThumbnailWorker::executar() {
  miniaturas::preparar_alocador();
  // A batch the service refuses would never run, so it is cancelled for the wait below to end.
  if (!servico_miniaturas::ServicoMiniaturas::instancia().adicionar(lote_)) lote_->cancelar();
  lote_->esperar_fim();
#ifdef __GLIBC__
  malloc_trim(0);  // what the arenas still hold from the load's decodes
#endif
}
