// The face tab's name writer: writes a name-state difference into the pictures on its own
// thread, one pass per picture through modulo_facial_tags (one read, at most one rewrite).
#pragma once

#include "gui/facial/edicao_grupos.h"

#include <QThread>

#include <atomic>
#include <vector>

class SalvarTagsCompletoWorker : public QThread {
  Q_OBJECT
 public:
  explicit SalvarTagsCompletoWorker(std::vector<edicao_grupos::EntradaDiferenca> diferenca, QObject* parent = nullptr);
  // Asks to stop and waits: the thread object is never destroyed while it runs.
  ~SalvarTagsCompletoWorker() override;

  // Finishes the picture in hand, then stops (checked between pictures); `terminado` still comes.
  void parar() { parar_.store(true); }
  int total() const { return int(diferenca_.size()); }

 signals:
  void progresso(int feitos, int total);
  // gravados: names the pictures received; falhas: names that could not be added or removed.
  void terminado(int gravados, int falhas);

 protected:
  void run() override;

 private:
  std::vector<edicao_grupos::EntradaDiferenca> diferenca_;
  std::atomic<bool> parar_{false};
};
