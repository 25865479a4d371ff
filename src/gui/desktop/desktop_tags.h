// The place-tag tool (GPS position -> place name -> keywords) and the clear-all-tags tool of the
// workspace: their workers, shared records and the result message. The tools themselves are
// methods of RenomearMixin (desktop_renomear.h).
#pragma once

#include "gui/desktop/tela_editar_campos.h"
#include "utils/worker_base.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace desktop_tags {

// Extensions the place-tag tool writes (lower case).
bool suportado_geo(const QString& caminho);

// Shared between a worker and the GUI thread: the worker writes, the GUI timer reads.
struct ProgressoTags {
  std::atomic<bool> interromper{false};
  std::atomic<int> valor{0};
  std::atomic<int> total{0};
  void definir_nome(const QString& nome);
  QString nome() const;

 private:
  mutable std::mutex mutex_;
  QString nome_;
};

struct ResultadoGeoTags {
  int ok = 0;
  int sem_gps = 0;
  int falhas = 0;
  int falhas_consulta = 0;       // files with GPS whose place lookup failed (no network, time-out)
  QStringList motivos_consulta;  // the distinct reasons of those failures
  int ignorados = 0;
  bool interrompido = false;
  QStringList gravados;                                 // files whose place was written
  std::vector<tela_editar::FalhaGravacao> arquivos_falhos;  // with the reason
};

struct MensagemResultado {
  QString mensagem;
  QString tipo;  // "sucesso", "aviso" or "erro"
};
// The place-tag result: its parts joined by blanks, the failed files listed after it.
MensagemResultado montar_mensagem_geo(const ResultadoGeoTags& r);

// Reads each file's GPS position, asks for its place and writes city and suburb as keywords.
// Results are read after `finalizado`, which comes also after a failure. A stop sets the progress
// record's `interromper`.
class WorkerGeoTags : public WorkerBase {
  Q_OBJECT
 public:
  WorkerGeoTags(QStringList arquivos, int ignorados, std::shared_ptr<ProgressoTags> progresso,
                QObject* parent = nullptr);

  ResultadoGeoTags resultado;

 signals:
  void finalizado();

 protected:
  void executar() override;
  void ao_parar() override { progresso_->interromper.store(true); }

 private:
  void processar();

  const QStringList arquivos_;
  std::shared_ptr<ProgressoTags> progresso_;
};

struct ResultadoLimparTags {
  int ok = 0;
  int falhas = 0;
  QStringList nao_alcancados;  // stopped at close before these
  std::vector<tela_editar::FalhaGravacao> arquivos_falhos;
};

// Removes the general tags and the person names (and clears the Windows mirror) of each file.
// A file counts as done only when its EXIF then reads (or it has none) and holds neither.
// `finalizado` comes also after a failure; a stop sets the progress record's `interromper`.
class WorkerLimparTags : public WorkerBase {
  Q_OBJECT
 public:
  WorkerLimparTags(QStringList arquivos, std::shared_ptr<ProgressoTags> progresso, QObject* parent = nullptr);

  ResultadoLimparTags resultado;

 signals:
  void finalizado();

 protected:
  void executar() override;
  void ao_parar() override { progresso_->interromper.store(true); }

 private:
  void processar();

  const QStringList arquivos_;
  std::shared_ptr<ProgressoTags> progresso_;
};

// One file through the clear-all steps; nullopt when done, else why it still holds tags.
std::optional<exif_local::Falha> limpar_tags_arquivo(const QString& caminho);

}  // namespace desktop_tags
