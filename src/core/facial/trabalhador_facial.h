// The worker mode of the program for the face-analysis pool. Protocol, one JSON object per line:
//   worker -> parent, once:  {"pronto": true, "versao": 1, "detector": true, "dimensao": 512}
//                            ("detector": false with "erro" when the models did not load)
//   parent -> worker:        {"id": 3, "caminho": "/a/b.jpg", "pular": false}
//   worker -> parent:        {"id": 3, "rostos": [{"bbox": [x1, y1, x2, y2], "score": 0.93,
//                             "embedding": "<base64 of float32 little-endian>"}]}
// The answer channel is a private copy of standard output; standard output itself points at
// standard error, where every log line and library message goes. End of stdin ends the worker.
#pragma once

#include "core/facial/pool_trabalhadores.h"

#include <sys/types.h>

namespace modulo_facial {

inline constexpr int VERSAO_PROTOCOLO = 1;

// The worker's command-line arguments after the worker flag.
QStringList argumentos_trabalhador(const ParametrosTrabalhador& p, pid_t pai);

// Runs the worker loop (argv[1] is the worker flag) and returns the process status: 0 at the
// end of stdin, 1 when it can't start, 2 when the parent broke the protocol.
int executar_trabalhador_facial(int argc, char** argv);

// The work for one file: nothing for a type outside the list, a file with person names when
// pular is set, no engine, or a picture that won't decode; otherwise its faces, each crop written
// into pasta_fragmentos (when not empty). Never raises.
std::vector<RostoDetectado> _worker_arquivo_isolado(MotorFacial* motor, const QString& caminho, bool pular,
                                                    const QString& pasta_fragmentos);

}  // namespace modulo_facial
