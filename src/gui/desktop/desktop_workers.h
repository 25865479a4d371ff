// The workspace list's own worker threads (metadata of added files, Recycle Bin, undo) and the
// program's default dialogs. Each worker copies its input, reads a stop flag between files and
// hands its whole result to the GUI thread in one queued signal; it never touches widgets.
#pragma once

#include "core/modulo_revert.h"
#include "gui/desktop/desktop_base.h"
#include "gui/desktop/lista_regras.h"
#include "utils/worker_base.h"

#include <QHash>
#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The dialogs and calls the program uses when no test replaces them.
CosturasDesktop costuras_padrao();

// Registers the types the workers' queued signals carry (idempotent, any thread).
void registrar_tipos_workers();

// Metadata of the files chosen in the dialog or dropped: one date pre-load for the videos and
// HEIC/HEIF files, then one record per existing file whose key is not in `presentes`.
// A stop is read between files and kills a running date pre-load.
class WorkerMetadados : public WorkerBase {
  Q_OBJECT
 public:
  WorkerMetadados(QStringList caminhos, QSet<QString> presentes, QString sem_ext, QObject* parent = nullptr);

  // Replaces the date pre-load (tests, benchmarks).
  std::function<void(const QStringList&, const std::atomic<bool>*)> precarregar;

 signals:
  void progresso(int feitos, int total);
  void concluido(const std::vector<lista_regras::MetadadosArquivo>& registros);

 protected:
  void executar() override;

 private:
  QStringList caminhos_;
  QSet<QString> presentes_;
  QString sem_ext_;
};

// Sends files to the Recycle Bin, one after the other; never falls back to deleting.
// A stop leaves the files not yet sent where they are.
class WorkerLixeira : public WorkerBase {
  Q_OBJECT
 public:
  using Lixeira = std::function<bool(const QString&, QString*)>;
  WorkerLixeira(QStringList caminhos, Lixeira lixeira, QObject* parent = nullptr);

 signals:
  // enviados: the paths now in the bin; falhas: (base name, reason) of the others.
  void concluido(const QStringList& enviados, const QList<QPair<QString, QString>>& falhas);

 protected:
  void executar() override;

 private:
  QStringList caminhos_;
  Lixeira lixeira_;
};

// Runs tarefa on a thread of its own and returns once it has ended. Meanwhile the window is
// painted and timers and queued signals are delivered; user input waits until after. For work in
// proportion to the list or the journal that the caller needs done before it goes on.
void esperar_fora_da_tela(const std::function<void()>& tarefa);

// Runs the undo of the journal's steps.
// The paths an undo of these steps brings back (old names, sources, files out of the reject folder).
QStringList caminhos_de_volta(const std::vector<modulo_revert::PassoRevert>& passos);

// An undo is not stopped half-way: the stop flag is not read.
class WorkerDesfazer : public WorkerBase {
  Q_OBJECT
 public:
  using LeitorMetadados = std::function<lista_regras::MetadadosArquivo(const QString& caminho)>;
  // leitor, when given, reads here, after the undo, the record of each file brought back.
  // A successful undo empties the journal here too.
  WorkerDesfazer(std::vector<modulo_revert::PassoRevert> passos, QObject* parent = nullptr,
                 LeitorMetadados leitor = {});

  // By presence key, the records read by leitor; read it once the thread has finished.
  QHash<QString, lista_regras::MetadadosArquivo> metadados;
  // The steps given, handed back once the thread has finished.
  std::vector<modulo_revert::PassoRevert> tomar_passos() { return std::move(passos_); }

 signals:
  void concluido(const modulo_revert::ResultadoDesfazer& resultado);

 protected:
  void executar() override;

 private:
  std::vector<modulo_revert::PassoRevert> passos_;
  LeitorMetadados leitor_;
};

// Decodes the preview of one file off the GUI thread.
class WorkerPrevia : public WorkerBase {
  Q_OBJECT
 public:
  WorkerPrevia(QString caminho, int lado_minimo, QObject* parent = nullptr);

 signals:
  void concluido(const QImage& imagem);

 protected:
  void executar() override;

 private:
  QString caminho_;
  int lado_minimo_;
};

Q_DECLARE_METATYPE(std::vector<lista_regras::MetadadosArquivo>)
Q_DECLARE_METATYPE(modulo_revert::ResultadoDesfazer)
