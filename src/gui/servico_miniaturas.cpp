#include "gui/servico_miniaturas.h"

#include "core/imagem/imagem_decodificar.h"
#include "utils/guarda.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>

namespace servico_miniaturas {
namespace {

auto& log() {
  static auto l = utils::logger("gui.servico_miniaturas");
  return l;
}

constexpr qint64 PISO_BYTES = qint64{1} << 20;

thread_local int g_nucleos = 1;

}  // namespace

int nucleos_da_decodificacao() { return g_nucleos; }

qint64 bytes_para_decodificar(const QString& caminho, int lado) {
  try {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return PISO_BYTES;
    const imagem::Formato formato = imagem::detectar_formato(f.read(64));
    const qint64 arquivo = f.size();  // the picture layer reads the file whole before decoding
    f.close();
    if (formato == imagem::Formato::jpeg || formato == imagem::Formato::heif) {
      // The options the thumbnail decoder hands the picture layer (its threads change no size).
      imagem::OpcoesDecodificacao op;
      op.em_pe = true;
      op.lado_minimo = lado;
      op.ler_metadados = false;
      op.usar_miniatura_heif = true;
      const auto custo = imagem::custo_de_decodificacao(caminho, op);
      // Without one (a header it can't read, a picture it refuses by its size) the file is still read.
      return std::max((custo ? custo->bytes_pico : 0) + arquivo, PISO_BYTES);
    }
    const auto meta = imagem::ler_metadados(caminho);
    if (!meta || meta->largura <= 0 || meta->altura <= 0) return PISO_BYTES;
    const qint64 pixels = qint64{meta->largura} * meta->altura;
    return std::max(pixels * 4 * 2 + arquivo, PISO_BYTES);  // Qt's picture and its conversion
  } catch (...) {
    return PISO_BYTES;
  }
}

// ---------- the service ----------

ServicoMiniaturas& ServicoMiniaturas::instancia() {
  // Never destroyed: its pool is drained and joined when the application object ends, and a late
  // caller after that still finds a service (that then runs nothing).
  static ServicoMiniaturas* unico = [] {
    auto* s = new ServicoMiniaturas();
    qAddPostRoutine([] { ServicoMiniaturas::instancia().encerrar(3000); });
    return s;
  }();
  return *unico;
}

ServicoMiniaturas::ServicoMiniaturas(int threads, qint64 orcamento)
    : threads_(threads > 0 ? threads : std::max(1, QThread::idealThreadCount())),
      pool_(std::make_unique<QThreadPool>()),
      orcamento_(orcamento > 0 ? orcamento : ORCAMENTO_PADRAO) {
  pool_->setMaxThreadCount(threads_);
}

ServicoMiniaturas::~ServicoMiniaturas() {
  encerrar(-1);
}

void ServicoMiniaturas::definir_orcamento(qint64 bytes) {
  orcamento_.store(bytes > 0 ? bytes : ORCAMENTO_PADRAO);
  cabe_.notify_all();
}

qint64 ServicoMiniaturas::tomar_pico_bytes() { return pico_.exchange(0); }

int ServicoMiniaturas::esperando_orcamento() {
  std::lock_guard trava(mutex_orcamento_);
  return static_cast<int>(proxima_senha_ - atendida_);
}

bool ServicoMiniaturas::adicionar(std::shared_ptr<Lote> lote) {
  if (!lote) return false;
  {
    std::lock_guard trava(mutex_);
    if (encerrando_) return false;
    lotes_.push_back(std::move(lote));
  }
  acordar();
  return true;
}

void ServicoMiniaturas::acordar() {
  std::lock_guard trava(mutex_);
  if (encerrando_ || lotes_.empty()) return;
  // One runner per thread; they end when no batch is left.
  while (ativos_ < threads_) {
    ++ativos_;
    pool_->start([this] { trabalhar(); });
  }
  tem_trabalho_.notify_all();
}

void ServicoMiniaturas::encerrar(int ms) {
  std::vector<std::shared_ptr<Lote>> abandonados;
  {
    std::lock_guard trava(mutex_);
    encerrando_ = true;
    abandonados.swap(lotes_);
  }
  for (const auto& l : abandonados) l->cancelar();
  tem_trabalho_.notify_all();
  if (!pool_) return;
  if (!pool_->waitForDone(ms)) {
    log()->warn("Miniaturas ainda em decodificação ao encerrar; o pool fica para trás.");
    return;
  }
  pool_.reset();
}

void ServicoMiniaturas::trabalhar() {
  std::unique_lock trava(mutex_);
  while (!encerrando_) {
    std::erase_if(lotes_, [](const std::shared_ptr<Lote>& l) { return l->esgotado(); });
    if (lotes_.empty()) break;
    std::optional<Tarefa> tarefa;
    // Round robin over the batches, so one large load does not hold back another's first page.
    for (size_t k = 0; k < lotes_.size() && !tarefa; ++k) {
      const size_t i = (rodizio_ + k) % lotes_.size();
      tarefa = lotes_[i]->tomar();
      if (tarefa) rodizio_ = i + 1;
    }
    if (!tarefa) {
      // Every batch waits for its GUI to take results; acordar() comes when it does.
      tem_trabalho_.wait_for(trava, std::chrono::milliseconds(100));
      continue;
    }
    trava.unlock();
    executar(*tarefa);
    tarefa.reset();  // the closures' captures go before the lock is taken again
    trava.lock();
  }
  --ativos_;
}

void ServicoMiniaturas::executar(Tarefa& t) {
  guarda::executar_destacada("miniaturas", [&] {
    if (t.sem_decodificar && t.sem_decodificar()) return;
    if (!t.decodificar) return;
    const qint64 bytes = bytes_para_decodificar(t.caminho, t.lado);
    reservar(bytes);
    struct Liberar {
      ServicoMiniaturas* s;
      qint64 b;
      ~Liberar() {
        g_nucleos = 1;
        s->liberar(b);
      }
    } liberar{this, bytes};
    const qint64 orcamento = std::max<qint64>(1, orcamento_.load());
    g_nucleos = static_cast<int>(std::clamp<qint64>((threads_ * bytes + orcamento / 2) / orcamento, 1, threads_));
    t.decodificar();
  });
  if (t.ao_terminar) guarda::executar_destacada("miniaturas", t.ao_terminar);
}

bool ServicoMiniaturas::reservar(qint64 bytes) {
  std::unique_lock trava(mutex_orcamento_);
  const uint64_t senha = proxima_senha_++;
  cabe_.wait(trava, [&] { return senha == atendida_ && (em_uso_ == 0 || em_uso_ + bytes <= orcamento_.load()); });
  ++atendida_;
  em_uso_ += bytes;
  qint64 pico = pico_.load();
  while (em_uso_ > pico && !pico_.compare_exchange_weak(pico, em_uso_)) {
  }
  trava.unlock();
  cabe_.notify_all();  // the next in line may fit too
  return true;
}

void ServicoMiniaturas::liberar(qint64 bytes) {
  {
    std::lock_guard trava(mutex_orcamento_);
    em_uso_ -= bytes;
  }
  cabe_.notify_all();
}

// ---------- a batch in order ----------

LoteEmOrdem::LoteEmOrdem(std::vector<Item> itens, Fazer fazer, size_t capacidade, Pendentes pendentes)
    : itens_(std::move(itens)),
      fazer_(std::move(fazer)),
      capacidade_(capacidade),
      pendentes_(std::move(pendentes)),
      tomado_(itens_.size(), false) {
  posicao_por_chave_.reserve(itens_.size());
  for (size_t i = 0; i < itens_.size(); ++i) posicao_por_chave_.emplace(itens_[i].chave, i);
  if (itens_.empty()) aceitando_ = false;
}

std::optional<Tarefa> LoteEmOrdem::embrulhar(const Item& item) {
  Tarefa t = fazer_(item);
  ++em_andamento_;
  auto eu = shared_from_this();
  auto final = std::move(t.ao_terminar);
  t.ao_terminar = [eu, final] {
    if (final) guarda::executar_destacada("miniaturas", final);
    eu->terminou();
  };
  return t;
}

std::optional<Tarefa> LoteEmOrdem::tomar() {
  std::lock_guard trava(mutex_);
  if (cancelado_.load() || !aceitando_) return std::nullopt;
  if (capacidade_ > 0 && pendentes_ && pendentes_() + em_andamento_ >= capacidade_) return std::nullopt;
  if (!prioridade_.empty()) {
    Item item = std::move(prioridade_.front());
    prioridade_.pop_front();
    if (auto it = posicao_por_chave_.find(item.chave); it != posicao_por_chave_.end()) tomado_[it->second] = true;
    return embrulhar(item);
  }
  while (proximo_ < itens_.size()) {
    const size_t p = proximo_++;
    if (tomado_[p]) continue;
    tomado_[p] = true;
    return embrulhar(itens_[p]);
  }
  // Nothing left: the batch ends with its last task, under this lock, so a request accepted
  // while one still runs is always run.
  if (em_andamento_ == 0) {
    aceitando_ = false;
    fim_.notify_all();
  }
  return std::nullopt;
}

void LoteEmOrdem::terminou() {
  std::lock_guard trava(mutex_);
  --em_andamento_;
  if (em_andamento_ > 0) return;
  // Positions taken through the front queue are passed over here, so the end is seen at once.
  while (proximo_ < itens_.size() && tomado_[proximo_]) ++proximo_;
  if (cancelado_.load() || (prioridade_.empty() && proximo_ >= itens_.size())) {
    aceitando_ = false;
    fim_.notify_all();
  }
}

bool LoteEmOrdem::esgotado() const {
  std::lock_guard trava(mutex_);
  return !aceitando_ && em_andamento_ == 0;
}

bool LoteEmOrdem::priorizar(const std::vector<Item>& itens, bool so_nao_tomados) {
  std::lock_guard trava(mutex_);
  if (!aceitando_ || cancelado_.load()) return false;
  for (auto it = itens.rbegin(); it != itens.rend(); ++it) {
    if (so_nao_tomados) {
      const auto p = posicao_por_chave_.find(it->chave);
      if (p == posicao_por_chave_.end() || tomado_[p->second]) continue;
    }
    prioridade_.push_front(*it);
  }
  return true;
}

void LoteEmOrdem::cancelar() {
  std::lock_guard trava(mutex_);
  cancelado_.store(true);
  prioridade_.clear();
  if (em_andamento_ == 0) aceitando_ = false;
  fim_.notify_all();
}

void LoteEmOrdem::esperar_fim() {
  std::unique_lock trava(mutex_);
  fim_.wait(trava, [&] { return !aceitando_ && em_andamento_ == 0; });
}

}  // namespace servico_miniaturas
