// The import screen's decisions without widgets: what a device poll changes, the size and time
// estimate, the duplicate match, the speed-test sample, the run's remaining-time smoothing and
// the texts built from them. Everything here is pure and runs on any thread.
#pragma once

#include "core/apple_client.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace importar_regras {

// ---- device poll ---------------------------------------------------------------------------

enum class AcaoPoll {
  nada,             // nothing changed
  recarregar,       // the chosen device differs from the loaded one: list again, no device chosen
  carregar_novo,    // a new device arrived: refill the combo, select it, reset and load it
  atualizar_combo,  // the set of devices changed without a new one: refill the combo only
  ausente,          // no device answered (unplugged, or one failed detection): keep the loaded
                    // device's table and selection until it comes back
};

struct DecisaoPoll {
  AcaoPoll acao = AcaoPoll::nada;
  std::string udid_novo;  // carregar_novo: the device to load
};

// The device the poll would show: the loaded one while it is still there, else the first found.
std::optional<std::string> escolher_udid(const std::optional<std::string>& carregado,
                                         const std::vector<std::string>& detectados);

// listagem: set while a listing runs; its value is the device it asked for (nullopt inner value:
// "any", the worker takes the first device). A poll that finds the device being listed changes
// nothing, so that a listing slower than the poll interval still gets to finish.
DecisaoPoll decidir_poll(const std::optional<std::string>& carregado,
                         const std::optional<std::optional<std::string>>& listagem,
                         const std::vector<std::string>& detectados, const std::vector<std::string>& conhecidos);

// Combo entry text: name (or the generic one), two blanks and the first 8 characters of the id.
QString texto_combo(const apple_client::RegistroDispositivo& d, const QString& nome_generico);

// ---- estimate -----------------------------------------------------------------------------

struct Contagem {
  int fotos = 0;
  int videos = 0;
  int64_t bytes_fotos = 0;
  int64_t bytes_videos = 0;
  int64_t total_bytes() const { return bytes_fotos + bytes_videos; }
  int total() const { return fotos + videos; }
};

// "1.5 GB", "12 MB", "900 KB" (the decimal separator is always a dot).
QString texto_tamanho(int64_t bytes);

// Seconds for a transfer; velocidade in MB/s, used only when above 0.
double estimar_segundos(const Contagem& c, std::optional<double> velocidade_mb_s);

// The key and the values of the time text.
struct TextoChave {
  std::string chave;
  QVariantMap valores;
};
TextoChave texto_tempo(double segundos);

// ---- duplicate pre-check ------------------------------------------------------------------

struct ArquivoExistente {
  int64_t tamanho = 0;
  std::optional<double> mtime;  // seconds
};

// Same size and, when both times are there and non-zero, at most 2 s apart.
bool corresponde(int64_t tamanho_linha, std::optional<double> ts_linha, const ArquivoExistente& arquivo);

// ---- date filter --------------------------------------------------------------------------

// "dd/MM/yyyy" as a local day; nullopt when not a valid date.
std::optional<std::pair<double, double>> intervalo_local(const QString& inicio, const QString& fim);

// ---- preview ------------------------------------------------------------------------------

// Upper-cased text after the last dot, or empty.
QString extensao(const QString& nome);
// Videos, DNG and RAW are never downloaded for a preview.
bool sem_preview(const QString& nome);
// The most bytes a preview downloads and reads into memory; larger files say so instead.
inline constexpr int64_t LIMITE_BYTES_PREVIEW = 64LL * 1024 * 1024;
bool grande_demais_para_preview(int64_t tamanho);
// The preview's local name: "preview" plus the extension when it is plain letters and digits.
QString nome_local_preview(const QString& nome);

// ---- speed test ---------------------------------------------------------------------------

// Up to 5 photos and 2 videos, in listing order; the photos first.
std::vector<apple_client::LinhaArquivoDispositivo> amostra_benchmark(
    const std::vector<apple_client::LinhaArquivoDispositivo>& arquivos);
// The sample file's local name: its position first, since two DCIM folders may hold one name.
QString nome_local_amostra(size_t indice, const std::string& nome);
double velocidade_mb_s(int64_t bytes, double segundos);

// ---- import run ---------------------------------------------------------------------------

TextoChave status_inicial(int64_t total, double segundos_estimados);
// One smoothing step of the remaining time; anterior absent at the first step.
double suavizar_eta(std::optional<double> anterior, double bruto);
TextoChave sufixo_restante(double segundos);
// An error as the result dialog shows it: the file's own path (the text before " — ", the
// engine's separator of the reason) cut to its last component; the reason stays whole, paths and all.
QString forma_curta_erro(const QString& erro);
bool marca_interrupcao(const std::string& erro);

// Fills a key's placeholders (t(chave).fmt(valores)).
QString montar(const TextoChave& t);

}  // namespace importar_regras
