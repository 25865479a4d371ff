// The face tab's background workers: the analysis and the filter (around the engine), the
// thumbnail and face-icon loads (a queue that a GUI timer drains) and the person-name reader of
// the runs. None touches a widget. Each is made with novo_worker (utils/worker_base.h) and is never
// destroyed while it runs: its owner stops and waits for it, or releases it (soltar), and each
// load's queue is shared, so a released load may finish on its own and be deleted then.
#pragma once

#include "gui/facial/grupos_regras.h"
#include "gui/facial/grupos_rostos.h"
#include "gui/servico_miniaturas.h"
#include "utils/worker_base.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(ResultadoAnaliseFacial)

namespace trabalhadores_facial {

// The status text of a stopped run: no failure text can equal it (it starts with a NUL).
const QString& STATUS_INTERROMPIDO();

// Whether the path is a regular file: every decode of the tab checks it first (a FIFO would block
// the reader for ever, and the close waits for every reader).
bool arquivo_regular(const QString& caminho);

// A thread-safe first-in first-out queue between a load and its drain timer.
template <typename T>
class Fila {
 public:
  void colocar(T item) {
    std::lock_guard<std::mutex> trava(mutex_);
    itens_.push_back(std::move(item));
  }
  std::optional<T> tirar() {
    std::lock_guard<std::mutex> trava(mutex_);
    if (itens_.empty()) return std::nullopt;
    T item = std::move(itens_.front());
    itens_.pop_front();
    return item;
  }
  bool vazia() const {
    std::lock_guard<std::mutex> trava(mutex_);
    return itens_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> itens_;
};

// One thumbnail of the shared view: the item's row and the picture (null when it can't be read).
struct ResultadoMiniaturaRF {
  int linha = -1;
  QImage imagem;
};
using FilaMiniaturasRF = Fila<ResultadoMiniaturaRF>;

// Decodes one thumbnail within lado x lado, upright; null on failure. Runs on the worker thread.
using DecodificadorMiniatura = std::function<QImage(const QString& caminho, int lado)>;
// The tab's default: a reduced upright decode through the picture layer, Lanczos-shrunk, never enlarged.
QImage decodificar_miniatura_rf(const QString& caminho, int lado);

// One load of the shared view's thumbnails, in row order, on the thumbnail service's pool (the
// tab's decoder reads and fills the shared disk cache). The thread only hands the load over and waits: after cancelar()
// no file is started, and it ends once the files under way are done (nothing of theirs is queued).
class ThumbnailWorkerRF : public WorkerBase {
  Q_OBJECT
 public:
  ThumbnailWorkerRF(std::vector<std::pair<int, QString>> tarefas, std::shared_ptr<FilaMiniaturasRF> fila,
                    int thumb_size = 80, DecodificadorMiniatura decodificar = {}, QObject* parent = nullptr);
  void cancelar() { parar(); }
  bool cancelado() const;
  int tamanho() const { return thumb_size_; }

 protected:
  void executar() override;
  void ao_parar() override;

 private:
  const int thumb_size_;
  std::shared_ptr<servico_miniaturas::LoteEmOrdem> lote_;
};

// One face icon of the preview grid.
struct TarefaPreview {
  int linha = -1;
  QString caminho;
  std::optional<std::array<int, 4>> bbox;
};
struct ResultadoPreview {
  int linha = -1;
  QString caminho;
  std::optional<std::array<int, 4>> bbox;
  QImage imagem;  // null when it can't be read
};
using FilaPreview = Fila<ResultadoPreview>;

// The icon of one face: its crop from the crop cache when there, else the picture decoded upright,
// cut with the crop margins (whole picture without a box), longer side 96 px. Null on failure.
QImage ler_icone_rosto(const QString& caminho, const std::optional<std::array<int, 4>>& bbox,
                       const QString& pasta_fragmentos);

class PreviewRostoWorker : public WorkerBase {
  Q_OBJECT
 public:
  PreviewRostoWorker(std::vector<TarefaPreview> tarefas, std::shared_ptr<FilaPreview> fila,
                     QString pasta_fragmentos = {}, QObject* parent = nullptr);
  // Checked between faces: the face in hand is finished, nothing more is queued.
  void cancelar() { parar(); }

 protected:
  void executar() override;

 private:
  const std::vector<TarefaPreview> tarefas_;
  const std::shared_ptr<FilaPreview> fila_;
  const QString pasta_fragmentos_;
};

// The engine calls of the runs, replaceable by tests.
struct CosturasMotor {
  std::function<ResultadoAnaliseFacial(const QStringList&, float, bool, int, const modulo_facial::CallbackProgresso&,
                                       const modulo_facial::VerificarInterrupcao&)>
      analisar;
  std::function<ResultadoAnaliseFacial(const std::vector<RegistroRosto>&, float, int,
                                       const modulo_facial::CallbackProgresso&,
                                       const modulo_facial::VerificarInterrupcao&)>
      filtrar;
  // The person names of one file (worker threads).
  std::function<QStringList(const QString&)> ler_nomes;
};
// The engine's own calls (with opcoes for the analysis pool) and the tag-field reader.
CosturasMotor costuras_padrao(const modulo_facial::OpcoesAnalise& opcoes = {});

// The status of a run's end: empty (finished), STATUS_INTERROMPIDO() or the failure's text.
class AnaliseFacialWorker : public WorkerBase {
  Q_OBJECT
 public:
  AnaliseFacialWorker(QStringList arquivos, bool pular_ja_tagueados, int hash_level, float score_threshold,
                      CosturasMotor costuras, QObject* parent = nullptr);
  // parar() is the base's: the engine reads the stop between files.

 signals:
  void progresso(int atual, int total, const QString& nome);
  void concluido(const ResultadoAnaliseFacial& resultado, const QString& erro);

 protected:
  void executar() override;

 private:
  const QStringList arquivos_;
  const bool pular_ja_tagueados_;
  const int hash_level_;
  const float score_threshold_;
  const CosturasMotor costuras_;
};

class FiltrarGruposWorker : public WorkerBase {
  Q_OBJECT
 public:
  FiltrarGruposWorker(std::vector<RegistroRosto> rostos, int hash_level, float score_threshold, CosturasMotor costuras,
                      QObject* parent = nullptr);
  // parar() is the base's: the engine reads the stop between files.

 signals:
  void progresso(int atual, int total, const QString& nome);
  void concluido(const ResultadoAnaliseFacial& resultado, const QString& erro);

 protected:
  void executar() override;

 private:
  const std::vector<RegistroRosto> rostos_;
  const int hash_level_;
  const float score_threshold_;
  const CosturasMotor costuras_;
};

// Reads the person names of files off the GUI thread (a run's start and finish), one signal at
// the end with every file's names. cancelar() is checked between files.
class LeitorNomesWorker : public WorkerBase {
  Q_OBJECT
 public:
  LeitorNomesWorker(QStringList arquivos, std::function<QStringList(const QString&)> ler_nomes,
                    QObject* parent = nullptr);
  void cancelar() { parar(); }

 signals:
  void lidos(const grupos_regras::NomesPorArquivo& nomes);

 protected:
  void executar() override;

 private:
  const QStringList arquivos_;
  const std::function<QStringList(const QString&)> ler_nomes_;
};

}  // namespace trabalhadores_facial

Q_DECLARE_METATYPE(grupos_regras::NomesPorArquivo)
