// Renaming by capture date, place and custom text, and the services it rests on: capture dates
// (ExifTool for videos and HEIC/HEIF, with a process-wide cache), GPS positions, reverse
// geocoding of a position into a place name, and the writers of title and place metadata.
//
// Date-times here are wall-clock times as the file states them, carried in a QDateTime whose time
// spec is Qt::UTC so that no time-zone or daylight-saving rule ever shifts them.
//
// Nothing here raises: failures are logged and reported by an absent or empty result. ExifTool and
// geocoding calls block the calling thread (up to 120 s, and 1.1 s + 5 s per request).
#pragma once

#include "utils/json_util.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace modulo_renomear {

// ---------------------------------------------------------------------------------------------
// Capture dates

// Video extensions, lower case with the dot.
const QStringList& _EXT_VIDEO();
// Whether the file's lower-case extension is one of _EXT_VIDEO.
bool _e_video(const QString& caminho);
// Whether its date is read through ExifTool: a video, .heic or .heif.
bool _data_via_exiftool(const QString& caminho);

// The date cache: absolute, normalised path -> capture date-time, or "no date" (looked up, none
// found). One map for the whole process; each lookup and insertion is one atomic step. Never
// emptied while the program runs.
class CacheDatas {
 public:
  using Valor = std::optional<QDateTime>;  // nullopt = "no date"
  // The cached value, or nullopt when the path was never looked up.
  std::optional<Valor> buscar(const QString& caminho) const;
  // Stores or replaces (the batch pre-load).
  void gravar(const QString& caminho, const Valor& valor);
  // Stores unless the path already has an entry (single reads never replace).
  void gravar_se_ausente(const QString& caminho, const Valor& valor);
  std::size_t tamanho() const;

  // The key of a path: absolute and normalised.
  static QString chave(const QString& caminho);

 private:
  mutable std::mutex trava_;
  std::unordered_map<QString, Valor> mapa_;
};
CacheDatas& _cache_datas();

// Fills the cache for the videos and HEIC/HEIF files of the list not yet in it, in ExifTool runs
// of at most LOTE_PRECARGA files, each with the pre-load time-out (one run over tens of thousands
// of videos would time out and leave every file to a 10 s run of its own). A set `parar` kills
// the running batch and skips the rest.
inline constexpr int LOTE_PRECARGA = 1000;
void _precarregar_datas_batch(const QStringList& lista_caminhos, const std::atomic<bool>* parar = nullptr);

// The capture date-time of one video or HEIC/HEIF file, or absent (cache first).
std::optional<QDateTime> _get_data_video(const QString& caminho);

// The date-time of one object of ExifTool's JSON output: DateTimeOriginal, CreateDate,
// MediaCreateDate, TrackCreateDate, the first that reads; zone suffixes ignored.
std::optional<QDateTime> _parse_data_exiftool(const ordered_json& entrada);

// Reads a date-time with the given pattern (only %Y %m %d %H %M %S, ':' and ' ') under the usual
// C-library reading rules: one- or two-digit fields, a blank matching any run of white space, the
// whole text consumed, impossible dates refused. Absent when it does not read.
std::optional<QDateTime> _ler_data_hora(const QString& texto, const QString& formato);

// ---------------------------------------------------------------------------------------------
// EXIF tags and GPS

struct Racional {
  std::int64_t num = 0;
  std::int64_t den = 1;
};

// One GPS coordinate as stored: degree, minute and second as rationals, or a value of another
// type (kept as text for the warning).
struct ValorGps {
  std::vector<Racional> partes;
  bool racional = true;
  QString texto;
};

// The EXIF tags the rename uses, as the EXIF reader gave them; absent members were not in the file.
struct TagsExif {
  std::optional<QString> date_time_original;   // Exif.Photo.DateTimeOriginal
  std::optional<QString> date_time_digitized;  // Exif.Photo.DateTimeDigitized
  std::optional<QString> gps_latitude_ref;
  std::optional<ValorGps> gps_latitude;
  std::optional<QString> gps_longitude_ref;
  std::optional<ValorGps> gps_longitude;
};

// Reads the tags of any file with the EXIF reader. Absent, with the reason in *erro, when the file
// cannot be opened or holds no format the reader knows.
std::optional<TagsExif> _ler_tags_exif(const QString& caminho, QString* erro = nullptr);

using Coordenadas = std::pair<std::optional<double>, std::optional<double>>;

// (latitude, longitude) in signed decimal degrees from the GPS tags, or (absent, absent) when one
// of the four tags is missing or the block is a placeholder (both references empty, every value
// 0/0). A reference other than "N" ("E") makes the latitude (longitude) negative.
Coordenadas _get_decimal_coords(const TagsExif& tags);

// Degrees + minutes / 60 + seconds / 3600; 0 with a warning when the value cannot be converted.
double _convert_to_degrees(const ValorGps& valor);

// (latitude, longitude) through ExifTool, or (absent, absent).
Coordenadas _get_coords_exiftool(const QString& caminho);

// ---------------------------------------------------------------------------------------------
// Reverse geocoding

inline constexpr const char* GEO_LOCAL_DESCONHECIDO = "LocalDesconhecido";
inline constexpr const char* GEO_ERRO = "ErroGeocodificacao";

// Both lookups below block the calling thread (the 1.1 s pause, then up to 5 s); like every blocking
// web request they fail at once on the GUI thread and end when the program quits.

// One place name for file names: "City-SP", "São Paulo - SP", a state or country name,
// "LocalDesconhecido", or "ErroGeocodificacao" when the service failed (the reason in *falha);
// absent without coordinates or when the service had no answer.
std::optional<QString> _get_location_name(std::optional<double> latitude, std::optional<double> longitude,
                                          QString* falha = nullptr);

struct LocalTags {
  QString cidade;
  QString bairro;
  QString estado;  // state code (the part after the last "-" of ISO3166-2-lvl4), or a name
  QString falha = {};  // why the lookup failed (no network, time-out, a bad answer); empty when it answered
};
// City, suburb and state code; empty texts where the answer lacks them, all empty on any failure
// (a failed lookup, unlike an answer without a place, also sets `falha`).
LocalTags _get_location_tags(std::optional<double> latitude, std::optional<double> longitude);

// The city alone, or city, separator and state code ("-", or " - " when either holds a blank).
QString _formatar_geo_nome(const QString& cidade, const QString& estado);

// Tests only: sends reverse-geocoding requests to another address (empty restores the service).
void _definir_endereco_geocodificacao_para_testes(const QString& endereco);
// Tests only: the pause before each request, in ms (a negative value restores the 1.1 s pause).
void _definir_pausa_geocodificacao_para_testes(int ms);

// ---------------------------------------------------------------------------------------------
// Metadata writers

// Writes a place, and a title when not empty: .jpg/.jpeg through the EXIF block in place, others
// through ExifTool. True when the file was written (ExifTool: exit status 0); failures are logged.
// False also when there was nothing to write (a video without city or title) or no ExifTool.
bool _gravar_localizacao_arquivo(const QString& caminho, const QString& cidade, const QString& bairro,
                                 const QString& estado = {}, const QString& titulo = {});
bool _gravar_localizacao_jpeg(const QString& caminho, const QString& cidade, const QString& bairro,
                              const QString& estado = {}, const QString& titulo = {});
bool _gravar_localizacao_exiftool(const QString& caminho, const QString& cidade, const QString& bairro,
                                  const QString& estado = {}, const QString& titulo = {});

// After a rename: the new name as title, subject emptied, the place (or nothing) as keywords.
void _gravar_metadados_renomear(const QString& caminho, const QString& nome_final, const QString& cidade = {},
                                const QString& bairro = {}, const QString& estado = {});

// ---------------------------------------------------------------------------------------------
// Fields a rename overwrites, kept for its undo
//
// Values are kept as one JSON object holding the fields the file has, each a text or (a list
// field) an array of texts; a field the file lacks is left out.

// The fields _gravar_metadados_renomear overwrites, as ExifTool names them: Title, XPTitle,
// Subject, XPSubject and XPKeywords in pictures; Title in videos.
QStringList _campos_renomear(const QString& caminho);

// Their values in the file, through ExifTool. Absent, with the reason in *erro, without ExifTool
// or when it cannot read the file.
std::optional<ordered_json> _ler_campos_renomear(const QString& caminho, QString* erro = nullptr);

// The same for many files in ExifTool runs of at most LOTE_PRECARGA files: key CacheDatas::chave
// of the path. A file ExifTool did not answer for (or a run that failed) is left out; a set
// `parar` skips the rest.
std::unordered_map<QString, ordered_json> _ler_campos_renomear_lote(const QStringList& caminhos,
                                                                    const std::atomic<bool>* parar = nullptr);

// Writes the values back: each field of `campos` takes its value, each field it lacks is deleted.
// False, with the reason in *erro, when ExifTool is missing or did not write.
bool _restaurar_campos_renomear(const QString& caminho, const ordered_json& campos, QString* erro = nullptr);

enum class ResultadoCampos {
  restaurados,  // the file held what the rename wrote; the old values are back
  iguais,       // the file already holds the old values: nothing to do
  alterados,    // the fields changed since the rename: left as they are
  falhou,       // could not read or write (reason in *erro)
};
// The undo of one file's fields: compares what the file holds now (`atuais` when the caller read
// it already, else read here) with what the rename wrote and writes `anteriores` back only when
// they are equal. Under the file's tag lock.
ResultadoCampos _desfazer_campos_renomear(const QString& caminho, const ordered_json& anteriores,
                                          const ordered_json& gravados, const ordered_json* atuais = nullptr,
                                          QString* erro = nullptr);

// ---------------------------------------------------------------------------------------------
// Rename pipeline

inline constexpr const char* SUFIXO_TEMPORARIO = ".__qlttmp__";

// Shared cancel record of the rename task; set `interromper` from any thread.
struct FlagInterromper {
  std::atomic<bool> interromper{false};
};

struct CaminhoRenomeado {
  QString antigo;
  QString novo;
  // The fields the rename's metadata overwrote, as read before the write and read back after it
  // (see _ler_campos_renomear); absent when they could not be read.
  std::optional<ordered_json> campos_anteriores = std::nullopt;
  std::optional<ordered_json> campos_gravados = std::nullopt;

  // {antigo, novo} and, when known, {campos_anteriores, campos_gravados}: a pair of the journal.
  ordered_json to_json() const;
};

struct ResultadoRenomear {
  QStringList renomeados;                         // "'old' -> 'new'"
  std::vector<CaminhoRenomeado> renomeados_caminhos;
  QStringList pulados;
  QStringList sem_gps;
  // per file whose place lookup failed (its name holds "ErroGeocodificacao"): its file name in
  // single quotes, ": " and the reason
  QStringList falhas_geocodificacao;
  QStringList erros;

  ordered_json to_json() const;
};

using CallbackProgresso = std::function<void(int feitos, int total, const QString& nome_arquivo)>;
using CallbackRenomeado = std::function<void(const QString& antigo, const QString& novo)>;

// Renames the files of the list by capture date, place and custom text (see the module notes in
// the .cpp). Never replaces a file; never raises. Runs on the caller's thread.
// A swap that cannot complete (its target still held after the pass, or after a stop) puts the
// file back under its old name and leaves it out of renomeados; when the old name is taken as
// well, the file stays as "<old name>.__qlttmp__" and renomeados_caminhos records that path.
// Either way erros gets "ERRO ao finalizar ...".
ResultadoRenomear _logica_renomear_arquivos(const QStringList& lista_de_pastas_origem, bool simulacao,
                                            bool habilitar_geocodificacao, bool usar_padrao_data = true,
                                            const QString& nome_personalizado = {},
                                            bool gravar_localizacao = false,
                                            std::shared_ptr<FlagInterromper> flag_interromper = nullptr,
                                            CallbackProgresso callback_progresso = nullptr,
                                            CallbackRenomeado callback_arquivo_renomeado = nullptr);

// A name part made safe for a file name: path separators and characters file systems refuse
// become "-", control characters blanks, the result trimmed.
QString _limpar_parte_nome(const QString& parte);

}  // namespace modulo_renomear
