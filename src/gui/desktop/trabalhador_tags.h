// Reads the tags of list files off the GUI thread: the tag pre-load after an add and the search's
// tag worker. It copies its input, tests the stop flag between files, never touches widgets or
// the search cache, and hands the whole result over in one queued signal, each entry with its path
// so the GUI finds the row through the presence index whatever the sort did meanwhile.
#pragma once

#include "gui/desktop/busca_regras.h"
#include "utils/worker_base.h"

#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One file to read: its row index when collected (informative only) and its path as the row holds it.
struct EntradaTags {
  int indice = -1;
  QString caminho;
};

struct ResultadoTags {
  int indice = -1;
  QString caminho;
  busca_regras::TagsArquivo tags;
};

class WorkerTagsLista : public WorkerBase {
  Q_OBJECT
 public:
  using Leitor = std::function<busca_regras::TagsArquivo(const QString& caminho)>;
  // leitor: one file's tags (a throw reads as no tags). parar_todos: a stop flag shared with the
  // owner's other readers (may be null); only read here. relatar_progresso: emit progresso after
  // the files at positions 0, 10, 20, ...
  // parar() (and the destructor) stops this run alone, before its next file.
  WorkerTagsLista(std::vector<EntradaTags> entradas, Leitor leitor, std::shared_ptr<std::atomic<bool>> parar_todos,
                  bool relatar_progresso, QObject* parent = nullptr);

 signals:
  // Integer part of (i + 1) * 100 / number of files.
  void progresso(int pct);
  // Not emitted when the run was stopped.
  void concluido(const std::vector<ResultadoTags>& resultados);

 protected:
  void executar() override;

 private:
  bool deve_parar() const { return parado() || (parar_todos_ && parar_todos_->load()); }

  std::vector<EntradaTags> entradas_;
  Leitor leitor_;
  std::shared_ptr<std::atomic<bool>> parar_todos_;
  bool relatar_progresso_;
};

Q_DECLARE_METATYPE(std::vector<ResultadoTags>)
