// The face tab's name writer: writes a name-state difference into the pictures on its own
// thread, one pass per picture through modulo_facial_tags (one read, at most one rewrite).
#pragma once

#include "gui/facial/edicao_grupos.h"
#include "utils/worker_base.h"

#include <vector>

// Made with novo_worker: destroying it asks it to stop and waits.
class SalvarTagsCompletoWorker : public WorkerBase {
  Q_OBJECT
 public:
  explicit SalvarTagsCompletoWorker(std::vector<edicao_grupos::EntradaDiferenca> diferenca, QObject* parent = nullptr);

  // parar() (the base's) finishes the picture in hand, then stops (checked between pictures);
  // `terminado` still comes.
  int total() const { return int(diferenca_.size()); }

 signals:
  void progresso(int feitos, int total);
  // gravados: names the pictures received; falhas: names that could not be added or removed.
  void terminado(int gravados, int falhas);

 protected:
  void executar() override;

 private:
  std::vector<edicao_grupos::EntradaDiferenca> diferenca_;
};
