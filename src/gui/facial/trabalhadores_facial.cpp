/*
 * Runs the slow work behind the face tab as worker objects that report through Qt signals or a
 * shared queue. The analysis and filter workers call the engine through replaceable functions and
 * end with one result plus a status text. The thumbnail worker wraps its items in a batch for the
 * shared service and waits for it, while the face-icon worker decodes its items itself; both put
 * finished images in a queue. Stopping is cooperative, so each loop or task checks for it between
 * items.
 */
#include "gui/facial/trabalhadores_facial.h"

#include "core/facial/modulo_facial.h"
#include "core/imagem/imagem_decodificar.h"
#include "gui/imagem_reduzida.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace trabalhadores_facial {
namespace {

auto log() {
  static auto l = utils::logger("gui.tela_facial");
  return l;
}

// A lado_minimo of 0 asks for no minimum side and keeps the HEIF thumbnail out, which a face box
// needs because it is applied to this image's pixels. Exceptions pass through to the callers,
// which catch them.
std::optional<imagem::ImagemDecodificada> decodificar_em_pe(const QString& caminho, int lado_minimo) {
  if (!arquivo_regular(caminho)) return std::nullopt;
  imagem::OpcoesDecodificacao o;
  o.em_pe = true;
  o.lado_minimo = lado_minimo;
  o.ler_metadados = false;
  o.threads_heif = servico_miniaturas::nucleos_da_decodificacao();
  o.usar_miniatura_heif = lado_minimo > 0;
  auto d = imagem::decodificar(caminho, o);
  if (!d || !d->valida()) return std::nullopt;
  return d;
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int arredondar(double v) { return static_cast<int>(std::nearbyint(v)); }

struct RegistroTipos {
  RegistroTipos() {
    qRegisterMetaType<ResultadoAnaliseFacial>("ResultadoAnaliseFacial");
    qRegisterMetaType<grupos_regras::NomesPorArquivo>("grupos_regras::NomesPorArquivo");
  }
};
// The static local makes the registration happen once, however many workers are built. Qt needs
// these types registered to carry them in queued signals between threads.
void registrar_tipos() { static RegistroTipos r; }

// Runs an analysis or a filter and reports it once: its result (the stopped status when asked to
// stop), or its failure as the run's status, logged under the run's own prefix.
template <class W, class F>
void relatar_rodada(W* worker, const char* prefixo, F&& rodar) {
  try {
    ResultadoAnaliseFacial r = rodar();
    // The stop is read after the run returns, so the result goes out even when stopped, and a stop
    // that arrives at the very end still marks the run as interrupted.
    emit worker->concluido(r, worker->parado() ? STATUS_INTERROMPIDO() : QString());
  } catch (const std::exception& e) {
    log()->error(std::string(prefixo) + e.what());
    emit worker->concluido(ResultadoAnaliseFacial{}, QString::fromUtf8(e.what()));
  } catch (...) {
    log()->error(std::string(prefixo) + "falha desconhecida");
    emit worker->concluido(ResultadoAnaliseFacial{}, QStringLiteral("falha desconhecida"));
  }
}

}  // namespace

const QString& STATUS_INTERROMPIDO() {
  // Failure texts come from C strings, which end at the first NUL, so they can't begin with one.
  // Compare a status with this function, not with the visible word.
  static const QString s = QString(QChar(0)) + QStringLiteral("interrompido");
  return s;
}

bool arquivo_regular(const QString& caminho) {
  // stat follows symbolic links, so a link to a regular file passes, while a directory, a FIFO or
  // a missing path does not.
  struct stat st {};
  return !caminho.isEmpty() && ::stat(QFile::encodeName(caminho).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QImage decodificar_miniatura_rf(const QString& caminho, int lado) {
  try {
    auto d = decodificar_em_pe(caminho, lado);
    if (!d) return {};
    QImage img = imagem::para_qimage(std::move(*d));
    if (img.width() > lado || img.height() > lado) {
      const QSize alvo = img.size().scaled(lado, lado, Qt::KeepAspectRatio);
      // The floor of 1 matters for very long pictures: 4000x20 within 80 scales to 80x0, which
      // becomes 80x1. An ordinary 4000x3000 gives 80x60.
      img = imagem_reduzida::lanczos(img, QSize(std::max(1, alvo.width()), std::max(1, alvo.height())));
    }
    return img.convertToFormat(QImage::Format_RGBA8888);
  } catch (...) {
    return {};
  }
}

ThumbnailWorkerRF::ThumbnailWorkerRF(std::vector<std::pair<int, QString>> tarefas, std::shared_ptr<FilaMiniaturasRF> fila,
                                     int thumb_size, DecodificadorMiniatura decodificar, QObject* parent)
    : WorkerBase(parent), thumb_size_(thumb_size) {
  struct Comum {
    int lado = 0;
    std::shared_ptr<FilaMiniaturasRF> fila;
    DecodificadorMiniatura decodificar;
    // Weak because the batch owns the function that holds this struct; a strong pointer back would
    // form a cycle and neither would be freed. A batch that is gone counts as cancelled.
    std::weak_ptr<servico_miniaturas::LoteEmOrdem> lote;
    bool cancelado() const {
      auto l = lote.lock();
      return !l || l->cancelado();
    }
  };
  // The tasks capture this shared state and never the worker, so they don't depend on the worker's
  // lifetime.
  auto comum = std::make_shared<Comum>();
  comum->lado = thumb_size;
  comum->fila = std::move(fila);
  comum->decodificar = decodificar ? std::move(decodificar) : DecodificadorMiniatura(&decodificar_miniatura_rf);
  std::vector<servico_miniaturas::LoteEmOrdem::Item> itens;
  itens.reserve(tarefas.size());
  for (auto& [linha, caminho] : tarefas) itens.push_back({linha, std::move(caminho)});
  lote_ = std::make_shared<servico_miniaturas::LoteEmOrdem>(
      std::move(itens), [comum](const servico_miniaturas::LoteEmOrdem::Item& item) {
        servico_miniaturas::Tarefa t;
        t.caminho = item.caminho;
        t.lado = comum->lado;
        const int linha = item.chave;
        const QString caminho = item.caminho;
        // The tab's decoder goes through the shared disk cache itself (_usar_cache_miniaturas).
        t.sem_decodificar = [comum] { return comum->cancelado(); };
        t.decodificar = [comum, linha, caminho] {
          if (comum->cancelado()) return;
          QImage img;
          try {
            img = comum->decodificar(caminho, comum->lado);
          } catch (...) {
            // A failed decode still queues a null image, so the row gets an answer.
            img = {};
          }
          // Checked again because the cancel may come during the decode; the finished image is
          // then dropped.
          if (comum->cancelado()) return;
          comum->fila->colocar({linha, std::move(img)});
        };
        return t;
      });
  // Set only now because the batch's function had to capture comum first. Until this line
  // cancelado() returns true, so the batch must not be handed over earlier.
  comum->lote = lote_;
}

void ThumbnailWorkerRF::ao_parar() { lote_->cancelar(); }

bool ThumbnailWorkerRF::cancelado() const { return lote_->cancelado(); }

void ThumbnailWorkerRF::executar() {
  // A batch the service doesn't accept is cancelled before the wait, since nobody would run its
  // items.
  if (!servico_miniaturas::ServicoMiniaturas::instancia().adicionar(lote_)) lote_->cancelar();
  lote_->esperar_fim();
}

QImage ler_icone_rosto(const QString& caminho, const std::optional<std::array<int, 4>>& bbox,
                       const QString& pasta_fragmentos) {
  try {
    if (bbox && !pasta_fragmentos.isEmpty()) {
      const QString cache = QDir(pasta_fragmentos).filePath(modulo_facial::nome_fragmento(caminho, *bbox));
      if (arquivo_regular(cache)) {
        // A cached crop is returned as stored, without the resizing below. One that yields no
        // image falls through to the full picture.
        if (auto d = decodificar_em_pe(cache, 0)) return imagem::para_qimage(std::move(*d));
      }
    }
    auto d = decodificar_em_pe(caminho, 0);
    if (!d) return {};
    QImage img = imagem::para_qimage(std::move(*d));
    if (bbox) {
      const auto& b = *bbox;
      // The box is left, top, right, bottom, and each side grows by 30% of its size, at least 1
      // pixel. Box 100,50,200,170 has margins 30 and 36, so in a large enough picture the crop
      // runs from 70,14 to 230,206.
      const int mx = std::max(1, arredondar(0.3 * (b[2] - b[0])));
      const int my = std::max(1, arredondar(0.3 * (b[3] - b[1])));
      const int x1 = std::max(0, b[0] - mx), y1 = std::max(0, b[1] - my);
      const int x2 = std::min(img.width(), b[2] + mx), y2 = std::min(img.height(), b[3] + my);
      // A box wholly outside the picture leaves nothing after clamping.
      if (x2 <= x1 || y2 <= y1) return {};
      img = img.copy(x1, y1, x2 - x1, y2 - y1);
    }
    // Small crops are enlarged too. The 160x192 crop above has factor 0.5 and becomes 80x96; the
    // inner 1 avoids a division by zero for an empty image.
    const double f = 96.0 / std::max({img.width(), img.height(), 1});
    img = imagem_reduzida::lanczos(img, QSize(std::max(1, arredondar(img.width() * f)), std::max(1, arredondar(img.height() * f))));
    return img.convertToFormat(QImage::Format_RGB888);
  } catch (...) {
    return {};
  }
}

PreviewRostoWorker::PreviewRostoWorker(std::vector<TarefaPreview> tarefas, std::shared_ptr<FilaPreview> fila,
                                       QString pasta_fragmentos, QObject* parent)
    : WorkerBase(parent), tarefas_(std::move(tarefas)), fila_(std::move(fila)), pasta_fragmentos_(std::move(pasta_fragmentos)) {}

void PreviewRostoWorker::executar() {
  for (const auto& t : tarefas_) {
    if (parado()) return;
    fila_->colocar({t.linha, t.caminho, t.bbox, ler_icone_rosto(t.caminho, t.bbox, pasta_fragmentos_)});
  }
}

CosturasMotor costuras_padrao(const modulo_facial::OpcoesAnalise& opcoes) {
  CosturasMotor c;
  // opcoes is captured by value, so the function may outlive the caller's argument.
  c.analisar = [opcoes](const QStringList& arquivos, float limiar, bool pular, int nivel,
                        const modulo_facial::CallbackProgresso& progresso,
                        const modulo_facial::VerificarInterrupcao& parar) {
    return modulo_facial::_logica_reconhecimento_facial(arquivos, limiar, pular, nivel, progresso, parar, opcoes);
  };
  c.filtrar = [](const std::vector<RegistroRosto>& rostos, float limiar, int nivel,
                 const modulo_facial::CallbackProgresso& progresso, const modulo_facial::VerificarInterrupcao& parar) {
    return modulo_facial::_filtrar_fragmentos(rostos, limiar, nivel, progresso, parar);
  };
  c.ler_nomes = [](const QString& caminho) {
    return arquivo_regular(caminho) ? modulo_facial::_ler_nomes_tags_do_arquivo(caminho) : QStringList{};
  };
  return c;
}

AnaliseFacialWorker::AnaliseFacialWorker(QStringList arquivos, bool pular_ja_tagueados, int hash_level,
                                         float score_threshold, CosturasMotor costuras, QObject* parent)
    : WorkerBase(parent),
      arquivos_(std::move(arquivos)),
      pular_ja_tagueados_(pular_ja_tagueados),
      hash_level_(hash_level),
      score_threshold_(score_threshold),
      costuras_(std::move(costuras)) {
  registrar_tipos();
}

// A failure of the run is its status (the tab shows its text), so the body catches it itself.
void AnaliseFacialWorker::executar() {
  relatar_rodada(this, "Erro na análise facial: ", [this] {
    // The threshold comes first here but last in the constructor. Numbers and bool convert
    // silently, so a swapped order would still compile.
    return costuras_.analisar(
        arquivos_, score_threshold_, pular_ja_tagueados_, hash_level_,
        [this](int atual, int total, const QString& nome) { emit progresso(atual, total, nome); },
        [this] { return parado(); });
  });
}

FiltrarGruposWorker::FiltrarGruposWorker(std::vector<RegistroRosto> rostos, int hash_level, float score_threshold,
                                         CosturasMotor costuras, QObject* parent)
    : WorkerBase(parent),
      rostos_(std::move(rostos)),
      hash_level_(hash_level),
      score_threshold_(score_threshold),
      costuras_(std::move(costuras)) {
  registrar_tipos();
}

void FiltrarGruposWorker::executar() {
  relatar_rodada(this, "Erro ao filtrar grupos: ", [this] {
    return costuras_.filtrar(
        rostos_, score_threshold_, hash_level_,
        [this](int atual, int total, const QString& nome) { emit progresso(atual, total, nome); },
        [this] { return parado(); });
  });
}

LeitorNomesWorker::LeitorNomesWorker(QStringList arquivos, std::function<QStringList(const QString&)> ler_nomes,
                                     QObject* parent)
    : WorkerBase(parent), arquivos_(std::move(arquivos)), ler_nomes_(std::move(ler_nomes)) {
  registrar_tipos();
}

void LeitorNomesWorker::executar() {
  grupos_regras::NomesPorArquivo nomes;
  for (const QString& a : arquivos_) {
    if (parado()) break;
    try {
      const QStringList lidos_arquivo = ler_nomes_(a);
      // A file without names gets no entry, so a missing key means no names, a failed read or a
      // file not reached before the stop.
      if (!lidos_arquivo.isEmpty()) nomes.insert(a, lidos_arquivo);
    } catch (...) {
      // A failing read adds no name.
    }
  }
  // Emitted after a stop as well, with the names gathered so far.
  emit lidos(nomes);
}

}  // namespace trabalhadores_facial
