// Reads the tags of list files off the GUI thread: the tag pre-load after an add and the search's
// tag worker. It copies its input, tests the stop flag between files, never touches widgets or
// the search cache, and hands the whole result over in one queued signal, each entry with its path
// so the GUI finds the row through the presence index whatever the sort did meanwhile.
#pragma once

#include "gui/desktop/busca_regras.h"

#include <QMetaType>
#include <QString>
#include <QThread>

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

class TrabalhadorTagsLista : public QThread {
  Q_OBJECT
 public:
  using Leitor = std::function<busca_regras::TagsArquivo(const QString& caminho)>;
  // leitor: one file's tags (a throw reads as no tags). parar_todos: a stop flag shared with the
  // owner's other readers (may be null); only read here. relatar_progresso: emit progresso after
  // the files at positions 0, 10, 20, ...
  TrabalhadorTagsLista(std::vector<EntradaTags> entradas, Leitor leitor, std::shared_ptr<std::atomic<bool>> parar_todos,
                       bool relatar_progresso, QObject* parent = nullptr);
  // Stops the run and waits for it: the object is never destroyed while it runs.
  ~TrabalhadorTagsLista() override;

  // Asks this run alone to stop before its next file.
  void parar() { parar_.store(true); }

 signals:
  // Integer part of (i + 1) * 100 / number of files.
  void progresso(int pct);
  // Not emitted when the run was stopped.
  void concluido(const std::vector<ResultadoTags>& resultados);

 protected:
  void run() override;

 private:
  bool parado() const { return parar_.load() || (parar_todos_ && parar_todos_->load()); }

  std::vector<EntradaTags> entradas_;
  Leitor leitor_;
  std::shared_ptr<std::atomic<bool>> parar_todos_;
  std::atomic<bool> parar_{false};
  bool relatar_progresso_;
};

Q_DECLARE_METATYPE(std::vector<ResultadoTags>)
