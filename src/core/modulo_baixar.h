// Import engine: copies device files into photo and video folders, sends files whose name is
// already taken into DUPLICADAS (or skips them), and reports what it did. Also home of the Recycle
// Bin operation shared by the conversion, the Desktop's delete command and the import.
#pragma once

#include "core/apple_client.h"
#include "core/modulo_apple_device.h"
#include "utils/json_util.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace modulo_baixar {

// Process-creation flag for child programs without a console window (0 off Windows).
inline constexpr unsigned long NO_WINDOW = 0;

// Sends one file to the Recycle Bin (the desktop trash here). True or false; never raises.
// Blocks its caller until done.
bool _enviar_para_lixeira_windows(const QString& caminho_origem);

// The import's folder names under the chosen destination, in precomposed (NFC) form: a folder
// written once as "VÍDEO" must be found again by the screen's checks, byte for byte.
inline constexpr const char PASTA_FOTO[] = "FOTO";
inline constexpr const char PASTA_VIDEO[] = "V\xC3\x8D" "DEO";
inline constexpr const char PASTA_DUPLICADAS[] = "DUPLICADAS";

// Extensions the engine imports (upper case, with the dot). The device listing shows more kinds;
// the others are reported as unrecognised.
inline const std::vector<std::string> EXTENSOES_FOTOS = {".JPG", ".JPEG", ".PNG", ".HEIC", ".HEIF",
                                                         ".BMP", ".GIF",  ".TIF", ".TIFF"};
inline const std::vector<std::string> EXTENSOES_VIDEOS = {".MOV", ".MP4", ".AVI", ".M4V", ".MKV", ".WMV"};

struct ResultadoOrganizar {
  std::vector<std::string> fotos;
  std::vector<std::string> videos;
  std::vector<std::string> renomeados;  // always empty for device items
  std::vector<std::string> duplicados_meta;
  std::vector<std::string> ignorados;
  std::vector<std::string> erros;
  int heic_heif = 0;
  int png = 0;
  std::vector<std::string> outros_formatos;
};
ordered_json to_json(const ResultadoOrganizar& r);

// The import run's shared record: the engine's keys (interromper and the reconnect handshake)
// and the progress keys the import screen keeps beside them. Flags and numbers are atomic; texts
// are handed over whole under a small lock. Held by shared_ptr between the two threads.
struct FlagInterromper {
  enum class Continuar : int { ausente, nao, sim };

  // engine keys
  std::atomic<bool> interromper{false};
  std::atomic<bool> aguardando_reconexao{false};
  std::atomic<Continuar> continuar_reconexao{Continuar::ausente};

  // progress keys of the import screen; NaN stands for "not set"
  std::atomic<int64_t> valor{0};
  std::atomic<int64_t> total{0};
  std::atomic<double> inicio_transferencia{NAN};
  std::atomic<double> eta_suavizado_seg{NAN};
  std::atomic<double> taxa_bytes_seg_calibrada{NAN};
  std::atomic<bool> _dialog_reconexao_aberto{false};

  void definir_msg_reconexao(const QString& texto);
  std::optional<QString> msg_reconexao() const;
  void definir_status(const QString& texto);
  QString status() const;

 private:
  mutable std::mutex mutex_;
  std::optional<QString> msg_reconexao_;
  QString status_ = QStringLiteral("Iniciando importação...");
};

using CallbackProgresso = std::function<void(int atual, int total)>;
// Size in bytes and modification time (seconds) by device item id, from the screen's rows or the
// folder expansion: a file whose name is taken is a duplicate only when its size and time match.
using TamanhosItens = std::unordered_map<std::string, int64_t>;
using DatasItens = std::unordered_map<std::string, double>;

// Copies the device items (ids "APPLE:<udid>:<path>"; a path whose last part has no extension is a
// folder, expanded here) into the photo and video folders. A duplicate is a file already in the
// target folder with the same upper-cased name, the same size and a time at most 2 s apart (name
// and size decide when a time is missing; without a known size nothing is a duplicate).
// acao_duplicadas: "refugo" copies a duplicate into DUPLICADAS, "ignorar" skips it; a different
// file whose name is taken goes into the target folder under a free name. A device name that
// begins with a dot is written under a visible name. Null when a destination folder can't be
// created. Blocks its thread for the whole run; the callback runs on that thread. An interrupt
// ends the running download at once. A failure of the local file system outside the copy itself
// is thrown to the caller.
std::optional<ResultadoOrganizar> organizar_arquivos(const std::vector<std::string>& lista_de_itens_origem,
                                                     const QString& pasta_destino_fotos,
                                                     const QString& pasta_destino_videos, bool usar_modo_copia = false,
                                                     const CallbackProgresso& callback_progresso = nullptr,
                                                     const std::shared_ptr<FlagInterromper>& flag_interromper = nullptr,
                                                     const std::string& acao_duplicadas = "refugo",
                                                     const TamanhosItens& tamanhos = {}, const DatasItens& datas = {});

// The name a device file gets locally: its own, or, when it begins with a dot (hidden in file
// managers), the name without its leading dots ("arquivo" when nothing but the extension is left).
std::string nome_visivel(const std::string& nome);

// Whether a device reason names a failure of this computer (file name too long, full disk, a
// folder that can't be written): retrying or reconnecting the device cannot help.
bool erro_local(const std::string& motivo);

namespace interno {

// One download call: the device client's batch download, or a stand-in in tests. parar turns true
// when the run is interrupted; the call should then end as soon as it can.
using Baixador = std::function<std::vector<apple_client::ResultadoBaixar>(
    const std::string& udid, const std::vector<apple_client::ItemBaixar>& itens, const std::function<bool()>& parar)>;

// The engine's fixed numbers, which tests shorten.
struct Opcoes {
  int tentativas = 5;
  std::chrono::milliseconds espera{3000};  // between automatic tries
  std::chrono::milliseconds passo{200};    // while waiting for the user's reconnect answer
  Baixador baixador;                       // empty: apple_client::baixar_arquivos_em_lote
  // Opens the file service that expands folder items; empty: modulo_apple_device::criar_sessao_apple.
  std::function<std::unique_ptr<modulo_apple_device::ServicoArquivos>(const std::string& udid)> abrir_sessao;
  TamanhosItens tamanhos;
  DatasItens datas;
};

std::optional<ResultadoOrganizar> organizar_arquivos(const Opcoes& opcoes, const std::vector<std::string>& itens,
                                                     const QString& pasta_fotos, const QString& pasta_videos,
                                                     bool usar_modo_copia, const CallbackProgresso& callback,
                                                     const std::shared_ptr<FlagInterromper>& flag,
                                                     const std::string& acao_duplicadas);

}  // namespace interno

}  // namespace modulo_baixar
