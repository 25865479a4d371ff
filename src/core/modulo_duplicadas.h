// Duplicate finders: identical pictures (same stored size and EXIF time, nearly equal DCT hashes)
// and similar pictures (taken within seconds of each other and alike), with the copy to keep
// chosen by a quality score. The measures live in modulo_duplicadas_medidas.h.
#pragma once

#include "core/modulo_duplicadas_medidas.h"
#include "utils/json_util.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace modulo_duplicadas {

// Compared with the extension in upper case.
inline const QStringList EXTENSOES_IMAGEM_SUPORTADAS = {".JPG", ".JPEG", ".PNG", ".BMP", ".GIF",
                                                        ".TIF", ".TIFF", ".HEIC", ".HEIF"};
// Hamming limit of the identical mode when none is given.
inline constexpr int HASH_THRESHOLD = 5;

// Shared cancel record: the GUI thread sets `interromper`, the finder reads it.
struct FlagInterromper {
  std::atomic<bool> interromper{false};
};

// (done, total); runs on the finder's thread.
using CallbackProgresso = std::function<void(int feitos, int total)>;

struct GrupoMiniaturas {
  QString mantido;
  QStringList refugos;
};

struct ResultadoDuplicadas {
  QStringList mantidos;           // per group: "'name' (Res: WxH, Nitidez: n, Score: s[, EXIF: t])"
  QStringList mantidos_caminhos;  // per group, the kept copy
  QStringList refugo;             // per rejected copy: its line + " -> (Original: <kept name>)"
  QStringList refugo_caminhos;    // group after group
  std::vector<GrupoMiniaturas> grupos_miniaturas;
  QStringList erros_leitura;
  QStringList erros_transferencia;

  ordered_json to_json() const;
};

// Identical mode. Creates the reject folder `pasta_destino_duplicadas` when missing (a failure is
// the record's only message), examines the inputs (files, folders searched recursively, the
// reject folder left out), and with `executar_transferencia` moves (or copies) the rejected
// copies there. `threshold` defaults to HASH_THRESHOLD. Never raises; returns what was found when
// cancelled.
ResultadoDuplicadas _logica_encontrar_duplicadas(const QStringList& lista_de_pastas_origem,
                                                 const QString& pasta_destino_duplicadas,
                                                 bool executar_transferencia = true, bool usar_modo_copia = false,
                                                 std::shared_ptr<FlagInterromper> flag_interromper = nullptr,
                                                 CallbackProgresso callback_progresso = nullptr,
                                                 std::optional<int> threshold = std::nullopt);

// The identical mode as the Desktop runs it: Hamming limit `threshold`, moves only.
ResultadoDuplicadas _logica_encontrar_identicas(const QStringList& lista_pastas, const QString& pasta_destino,
                                                bool executar_transferencia,
                                                std::shared_ptr<FlagInterromper> flag_interromper = nullptr,
                                                CallbackProgresso callback_progresso = nullptr, int threshold = 2);

// Similar mode. Sensitivities are preset names ("conservador", "moderado", "agressivo") or whole
// numbers as text: time gap in seconds (at least 1; 2 when not a number) and visual limit (0..64;
// 12 when not a number). `pasta_destino` may be empty (then nothing is left out or moved).
ResultadoDuplicadas _logica_encontrar_similares(const QStringList& lista_pastas, const QString& pasta_destino,
                                                const QString& sensibilidade_tempo,
                                                const QString& sensibilidade_visual, bool executar_transferencia,
                                                std::shared_ptr<FlagInterromper> flag_interromper = nullptr,
                                                CallbackProgresso callback_progresso = nullptr);

// Moves (or copies, with contents and file times) one file into pasta_destino under a free name
// for nome_arquivo; never replaces anything. True on success; failures are logged.
bool _executar_transferencia(const QString& caminho_origem, const QString& pasta_destino, const QString& nome_arquivo,
                             bool usar_modo_copia);
// The same, also giving the path the file got in pasta_destino (left unchanged on failure), so a
// caller can record exactly where each copy went instead of guessing among same-named files.
bool _executar_transferencia(const QString& caminho_origem, const QString& pasta_destino, const QString& nome_arquivo,
                             bool usar_modo_copia, QString* caminho_destino);

// EXIF capture time text of a file: DateTimeOriginal, else IFD0 DateTime; absent when missing.
// A TIFF is read whole through the EXIF layer (its Exif IFD may lie after the image data).
std::optional<QString> _extrair_data_exif(const QString& caminho);

// The two sensitivities as the similar mode reads them.
int ler_intervalo_tempo(const QString& sensibilidade_tempo);
int ler_limite_visual(const QString& sensibilidade_visual);

// Measures of one picture, as both modes take them.
struct MedidaImagem {
  QString caminho;
  int largura_armazenada = 0;
  int altura_armazenada = 0;
  uint64_t hash = 0;
  double nitidez = 0;
  double score = 0;
  std::optional<QString> data_exif;  // DateTimeOriginal, DateTimeDigitized or DateTime
  std::optional<QString> erro;       // the picture could not be read or prepared
};

// Bytes of picture data the finders let be in preparation at once (decoded pixels and their
// working copies, estimated from each picture's declared size). One picture alone always goes.
inline constexpr qint64 BYTES_EM_PREPARO_MAXIMOS = qint64(1) << 30;

// Rough upper bound of the bytes that preparing one picture holds at its peak (the file, read
// whole, and the pixel buffers), from the size its header declares; 0 when the header cannot be
// read or the picture is refused by its size (the decode then fails at once, allocating nothing).
qint64 bytes_para_preparar(const QString& caminho);

// The largest estimated total the finders held in preparation since the last call (a figure for
// tests and benchmarks); reading it starts a new count.
qint64 tomar_pico_bytes_em_preparo();

// The in-flight limit of later runs (tests); 0 or less restores BYTES_EM_PREPARO_MAXIMOS.
void definir_limite_bytes_em_preparo(qint64 limite);

// Decodes and measures one picture (reduced to at most 1024, upright, then hash, sharpness and
// score); the pixels are released before it returns. Never raises.
MedidaImagem medir_imagem(const QString& caminho);

}  // namespace modulo_duplicadas
