// Conversion of PNG, HEIC and HEIF pictures into JPEG files beside them, carrying the EXIF block
// and colour profile over; each source then goes to the reject folder (or the Recycle Bin).
#pragma once

#include "utils/json_util.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace modulo_convert {

// Convertible extensions, compared in lower case.
inline const QStringList EXTENSOES_CONVERTIVEIS = {".png", ".heic", ".heif"};

// Bytes the sources being converted at once may hold (pixels, decoder planes, JPEG bytes, by
// estimate from their declared size). One source always runs, whatever its size.
inline constexpr qint64 ORCAMENTO_MEMORIA_BYTES = qint64(1) << 30;

// Shared cancel record: the GUI thread sets `interromper`, the run tests it before each file is
// started; the files already under way are finished.
// The conversion task derives its progress record from it.
struct FlagInterromper {
  std::atomic<bool> interromper{false};
  virtual ~FlagInterromper() = default;
};

struct ParConvertido {
  QString antigo;  // source path
  QString novo;    // path of the new JPEG
};

struct ParMovido {
  QString origem;   // the source's former path
  QString destino;  // its path in the reject folder
};

struct ResultadoConversao {
  QStringList convertidos;                           // file names of the converted sources
  std::vector<ParConvertido> convertidos_caminhos;   // in processing order
  std::vector<ParMovido> originais_movidos_refugo;
  QStringList deletados;  // sources that left their folder (Recycle Bin or reject folder)
  QStringList erros;      // messages in order of occurrence
  QStringList ignorados;  // always empty
};
void to_json(ordered_json& j, const ResultadoConversao& r);
void from_json(const ordered_json& j, ResultadoConversao& r);

// What the run reports about a new JPEG.
struct MetadadosConvertido {
  QString nome;  // the JPEG's file name
  QString tipo = QStringLiteral("JPG");
  qint64 tamanho_bytes = 0;
  double timestamp_origem = 0;  // its modification time, seconds since the epoch
};
ordered_json para_json(const std::optional<MetadadosConvertido>& m);  // {} when absent

// One progress call. `convertido` false: the three-value form after a failed file
// (feitos, total, nome). True: the six-value form after a conversion; the paths are absent in a
// simulation and `metadados` is absent then or when the JPEG could not be examined.
struct AvancoConversao {
  int feitos = 0;
  int total = 0;
  QString nome;  // the source's file name
  bool convertido = false;
  std::optional<QString> caminho_origem;
  std::optional<QString> caminho_novo;
  std::optional<MetadadosConvertido> metadados;
};
using CallbackProgresso = std::function<void(const AvancoConversao&)>;

// Converts the convertible files among the inputs (folders contribute the files directly inside
// them). Per-file problems become messages in `erros`; a failure inside the callback is logged and
// ignored. An absent `mover_para_refugo` counts as true, an absent `deletar_originais` as false;
// `deletar_originais` wins when both are set. Runs on the caller's thread (the task's worker),
// which writes the JPEGs, moves the sources and calls the callback in input order; the decoding
// and encoding run on a pool of the run's own, one source per core, within ORCAMENTO_MEMORIA_BYTES.
// Throws std::runtime_error only when an input folder cannot be listed for a reason other than a
// missing folder or a refused permission.
ResultadoConversao _logica_converter_arquivos(const QStringList& lista_arquivos_pastas,
                                              std::optional<bool> mover_para_refugo = true,
                                              std::optional<bool> deletar_originais = false, bool simulacao = false,
                                              const CallbackProgresso& callback_progresso = {},
                                              const std::shared_ptr<FlagInterromper>& flag_interromper = {});

// Tests only: a memory budget in place of ORCAMENTO_MEMORIA_BYTES (0 restores it), and the largest
// number of bytes reserved at once since the last reset.
void _definir_orcamento_para_testes(qint64 bytes);
qint64 _pico_em_voo_para_testes(bool zerar = false);

}  // namespace modulo_convert
