// The pool of face-analysis worker processes: this program started again in its worker mode, one
// file in flight per worker, JSON lines on stdin/stdout (see trabalhador_facial.h). Everything a
// worker says is outside input and is checked; a worker that dies, hangs on a file or breaks the
// protocol breaks the pool. Lives on the calling thread (its own event loop while it runs).
#pragma once

#include "core/facial/motor_facial.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace modulo_facial {

struct OpcoesPool {
  QString programa;        // empty: this program
  QStringList argumentos;  // before the worker's own; empty with an empty programa: the worker flag
  int tempo_limite_ms = 60000;  // per file, and for the start up to the "ready" line
};

// What a worker needs besides its program: threshold, checked models, thread count, crop folder.
struct ParametrosTrabalhador {
  float score_threshold = 0.75f;
  QString detector;
  QString reconhecedor;
  int threads = 1;
  QString pasta_fragmentos;  // empty: no crops
  bool pular_ja_tagueados = false;
};

class PoolTrabalhadores {
 public:
  enum class Fim { concluido, quebrado, interrompido, modelo_falhou };

  // dimensao_esperada: the vector length already known from an earlier pool of the run (0: any).
  PoolTrabalhadores(const OpcoesPool& opcoes, const ParametrosTrabalhador& parametros, int trabalhadores,
                    int dimensao_esperada = 0);
  ~PoolTrabalhadores();  // kills and reaps every worker still there
  PoolTrabalhadores(const PoolTrabalhadores&) = delete;
  PoolTrabalhadores& operator=(const PoolTrabalhadores&) = delete;

  // Runs the files (index into `arquivos` is the answer's id). ao_concluir runs on this thread
  // for every file a worker finished, in finishing order; parar is asked between files and every
  // few milliseconds. Returns when every file is done, the pool broke, a stop came, or the
  // workers could not load their models. Workers are killed and reaped before it returns.
  Fim executar(const QStringList& arquivos,
               const std::function<void(int indice, std::vector<RostoDetectado>&& rostos)>& ao_concluir,
               const std::function<bool()>& parar);

  QString motivo() const;       // why the pool broke or the models failed
  bool por_tempo() const;       // the break was a file over the time limit
  bool falhou_inicio() const;   // the break was a worker that could not start
  int dimensao() const;         // vector length the workers announced (0 before any)

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The worker flag (the launcher recognises the same text).
inline constexpr char ARG_TRABALHADOR_FACIAL[] = "--quelto-trabalhador-facial";

// Name of a face's crop in the crop cache: MD5 of "<path>_<x1>_<y1>_<x2>_<y2>" (UTF-8) in
// lower-case hex, then ".jpg".
QString nome_fragmento(const QString& caminho, const std::array<int, 4>& bbox);

}  // namespace modulo_facial
