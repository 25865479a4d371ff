// The face analysis (pictures to groups of faces, through a pool of worker processes) and the
// filter (stored faces re-grouped in this process). Both run on one background thread and return
// a ResultadoAnaliseFacial; callbacks run on that thread.
#pragma once

#include "core/facial/pool_trabalhadores.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace modulo_facial {

// One detected face as the groups hold it.
struct RegistroRosto {
  QString caminho;
  std::array<int, 4> bbox{};  // x1, y1, x2, y2 of the upright picture; x2, y2 one past the box
  float score = 0.0f;
  std::optional<int> embedding_idx;  // row in the run's matrix; absent on restored faces
};

// A group as the engine returns it.
struct GrupoMotor {
  std::vector<RegistroRosto> rostos;
  QStringList arquivos;             // sorted distinct paths of the faces
  std::optional<bool> descartados;  // true only on the filter's below-score group
};

struct ContadoresAnalise {
  int rostos_encontrados = 0;
  int arquivos_processados = 0;
  int erros_leitura = 0;
  int grupos_encontrados = 0;
  std::optional<QStringList> corrompidos;  // analysis only
};

struct ResultadoAnaliseFacial {
  std::vector<GrupoMotor> grupos;
  std::map<QString, std::vector<RegistroRosto>> mapa_arquivos;
  ContadoresAnalise contadores;
};

using CallbackProgresso = std::function<void(int atual, int total, const QString& nome)>;
using VerificarInterrupcao = std::function<bool()>;

// A run that can't be done at all (models missing or not loading): the reason is the text.
class ErroAnaliseFacial : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The grouping level's cosine distance: level truncated and clamped to 1..20, 0.20 to 0.48.
double _mapear_hash_level_para_eps(double hash_level);

// Settings of a run that tests and benchmarks change.
struct OpcoesAnalise {
  OpcoesPool pool;
  int trabalhadores = 4;
  int tamanho_lote = 20;
  int threads_agrupamento = 0;  // 0: every core
};

// The analysis of files and folders (a folder gives the files directly inside it, sorted).
// Raises ErroAnaliseFacial when the models can't be had or don't load; anything else is counted
// in the result. A stopped run returns the groups of the faces gathered so far.
ResultadoAnaliseFacial _logica_reconhecimento_facial(const QStringList& lista_origens, float score_threshold,
                                                     bool pular_ja_tagueados, int hash_level,
                                                     const CallbackProgresso& callback_progresso = {},
                                                     const VerificarInterrupcao& verificar_interrupcao = {},
                                                     const OpcoesAnalise& opcoes = {});

// Re-groups stored faces: those below score_threshold go to one "descartados" group, the rest get
// a fresh vector from their box (no alignment) and are grouped. Raises ErroAnaliseFacial when no
// recogniser can be had (an empty result would drop every unnamed group).
ResultadoAnaliseFacial _filtrar_fragmentos(const std::vector<RegistroRosto>& rostos_entrada, float score_threshold,
                                           int hash_level, const CallbackProgresso& callback_progresso = {},
                                           const VerificarInterrupcao& verificar_interrupcao = {});

// The clustering step shared by both: faces with their vectors (n x dim, gathering order) into
// groups, largest first, repeated (path, box) faces dropped; sets grupos, mapa_arquivos and
// grupos_encontrados.
void _agrupar(ResultadoAnaliseFacial& resultado, const std::vector<RegistroRosto>& rostos,
              const std::vector<float>& vetores, int dim, int hash_level, int threads = 0);

}  // namespace modulo_facial
