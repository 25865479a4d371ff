#include "gui/desktop/thumbnail_worker.h"

#include "core/imagem/imagem_decodificar.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <mutex>
#include <thread>

namespace miniaturas {
namespace {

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
  const imagem::Formato formato = imagem::detectar_formato(cabecalho);
  if (formato == imagem::Formato::jpeg || formato == imagem::Formato::heif) {
    imagem::OpcoesDecodificacao op;
    op.em_pe = true;  // HEIF comes turned by libheif; the layer turns it by EXIF only when it did not
    op.lado_minimo = tamanho;
    op.ler_metadados = false;
    op.threads_heif = 1;  // the pool already keeps every core busy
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
  nao_cheia_.wait(trava, [&] { return cancelada_.load() || itens_.size() < capacidade_; });
  if (cancelada_.load()) return false;
  itens_.push_back(std::move(resultado));
  return true;
}

std::optional<ResultadoMiniatura> FilaMiniaturas::tirar() {
  std::optional<ResultadoMiniatura> r;
  {
    std::lock_guard trava(mutex_);
    if (itens_.empty()) return std::nullopt;
    r = std::move(itens_.front());
    itens_.pop_front();
  }
  nao_cheia_.notify_one();
  return r;
}

void FilaMiniaturas::cancelar() {
  {
    std::lock_guard trava(mutex_);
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

ThumbnailWorker::ThumbnailWorker(std::vector<TarefaMiniatura> tarefas, int tamanho,
                                 std::shared_ptr<FilaMiniaturas> fila,
                                 std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                                 miniaturas::Decodificador decodificador, QObject* parent)
    : QThread(parent),
      tarefas_(std::move(tarefas)),
      tamanho_(tamanho),
      fila_(std::move(fila)),
      cache_(std::move(cache)),
      decodificador_(decodificador ? std::move(decodificador) : miniaturas::Decodificador(&miniaturas::decodificar_miniatura)),
      feita_(new std::atomic<bool>[tarefas_.size()]) {
  posicao_por_indice_.reserve(tarefas_.size());
  for (size_t i = 0; i < tarefas_.size(); ++i) {
    posicao_por_indice_.emplace(tarefas_[i].indice, i);
    feita_[i].store(false);
  }
}

ThumbnailWorker::~ThumbnailWorker() {
  cancelar();
  wait();
}

void ThumbnailWorker::cancelar() {
  cancelado_.store(true);
  {
    std::lock_guard trava(mutex_);
    aceitando_ = false;
    prioridade_.clear();
  }
  fila_->cancelar();
}

bool ThumbnailWorker::priorizar(const std::vector<TarefaMiniatura>& tarefas) {
  std::lock_guard trava(mutex_);
  if (!aceitando_ || cancelado_.load()) return false;
  // Newest request first: it is where the user looks now.
  for (auto it = tarefas.rbegin(); it != tarefas.rend(); ++it) prioridade_.push_front(*it);
  return true;
}

void ThumbnailWorker::run() {
  miniaturas::preparar_alocador();
  guarda::executar([this] { executar_pool(); });
#ifdef __GLIBC__
  malloc_trim(0);  // what the arenas still hold from the pool's decodes
#endif
  std::lock_guard trava(mutex_);
  aceitando_ = false;
}

void ThumbnailWorker::executar_pool() {
  const int n = std::clamp(QThread::idealThreadCount(), 1, std::max<int>(1, static_cast<int>(tarefas_.size())));
  {
    std::lock_guard trava(mutex_);
    ativos_ = n;
  }
  auto corpo = [this] {
    while (auto tarefa = proxima_tarefa()) {
      guarda::executar([&] { processar(*tarefa); });
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(n));
  for (int i = 1; i < n; ++i) pool.emplace_back(corpo);
  corpo();  // this thread is one of the pool
  for (auto& t : pool) t.join();
}

std::optional<TarefaMiniatura> ThumbnailWorker::proxima_tarefa() {
  std::lock_guard trava(mutex_);
  if (!cancelado_.load()) {
    if (!prioridade_.empty()) {
      TarefaMiniatura t = std::move(prioridade_.front());
      prioridade_.pop_front();
      if (auto it = posicao_por_indice_.find(t.indice); it != posicao_por_indice_.end()) feita_[it->second].store(true);
      return t;
    }
    for (size_t p = proxima_.fetch_add(1); p < tarefas_.size(); p = proxima_.fetch_add(1)) {
      if (!feita_[p].exchange(true)) return tarefas_[p];
    }
  }
  // A thread leaves only with no work queued, under the lock priorizar() takes: a request
  // accepted while one thread remains is always run.
  if (--ativos_ == 0) aceitando_ = false;
  return std::nullopt;
}

void ThumbnailWorker::processar(const TarefaMiniatura& tarefa) {
  QImage img;
  if (cache_) img = cache_->ler(tarefa.caminho, tamanho_);
  if (img.isNull()) {
    if (cancelado_.load()) return;
    img = decodificador_(tarefa.caminho, tamanho_);
    if (!img.isNull() && cache_) cache_->gravar(tarefa.caminho, tamanho_, img);
  }
  if (cancelado_.load()) return;
  fila_->colocar({tarefa.indice, std::move(img)});
}
