// Work files: the list's paths and the face section in one JSON file, its strict reader (a work
// file is outside input), the one writer thread that every write of a work file goes through,
// and the listing of old work files for the start-up clean-up. No widgets here.
#pragma once

#include "utils/json_util.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace fluxo_trabalho {

inline constexpr int VERSAO = 1;
inline constexpr const char* FILTRO_DIALOGO = "JSON (*.json)";
// Bigger files are refused unread.
inline constexpr std::int64_t TAMANHO_MAXIMO = 256LL * 1024 * 1024;
inline constexpr int DIAS_LIMPEZA = 15;

// One face of a saved group.
struct RostoRF {
  QString caminho;
  std::array<int, 4> bbox{0, 0, 0, 0};  // x1, y1, x2, y2
  double score = 0.0;
};

// A face group in its saved form. QList members share their data until written, so copying a
// group (or a whole list of them) for a snapshot costs almost nothing.
struct GrupoRF {
  QString nome_exibicao;
  QString rotulo_padrao;
  bool fundido = false;
  bool avulsos = false;
  QStringList nomes;
  QStringList arquivos;
  QList<RostoRF> rostos;
};

// What the face tab hands over for a write: its analysed files and its groups, a copy that later
// edits don't touch (made on the GUI thread; copy-on-write, so cheap).
// The names the face tab last wrote into each picture: path -> names. Kept in the face section so
// that a later write, after a reopen, removes the names no group gives any more.
using NomesGravados = QMap<QString, QStringList>;

struct SnapshotRF {
  QStringList arquivos_analisados;
  QList<GrupoRF> grupos;
  std::optional<NomesGravados> nomes_gravados = std::nullopt;
};

// The face section as read from a file.
struct SecaoRF {
  int versao = VERSAO;
  QStringList arquivos_analisados;
  QStringList arquivos_tv;
  QList<GrupoRF> grupos;
  std::optional<NomesGravados> nomes_gravados = std::nullopt;  // absent in sections written before it existed
};

// A work file as read.
struct ArquivoFluxo {
  QStringList tv;          // the `caminho` of every tv entry that has one, in file order
  int tv_sem_caminho = 0;  // tv entries without `caminho` (they count as missing)
  std::optional<SecaoRF> rf;  // absent: rf missing or null
};

// ---- format ----

// analises_rf in the per-user data folder (not created).
QString pasta_analises();
// "fluxo_%Y%m%d_%H%M.json" for the given local time.
QString nome_sugerido(const std::chrono::system_clock::time_point& quando);
// Local time without zone, with microseconds; no fraction when they are zero.
QString texto_data(const std::chrono::system_clock::time_point& quando);
// The clock every write and the clean-up read (tests move it).
std::chrono::system_clock::time_point agora();
void definir_relogio(std::function<std::chrono::system_clock::time_point()> relogio);

ordered_json grupo_para_json(const GrupoRF& grupo);
// {versao, arquivos_analisados, arquivos_tv, grupos, nomes_gravados (when given)}; nomes_gravados is
// an object of path -> array of names.
ordered_json secao_para_json(const QStringList& arquivos_analisados, const QStringList& arquivos_tv,
                             const QList<GrupoRF>& grupos,
                             const std::optional<NomesGravados>& nomes_gravados = std::nullopt);
// The whole file: {versao, data, tv, rf}; rf null when absent or without groups and written names.
ordered_json montar_documento(const QStringList& tv, const std::optional<SnapshotRF>& rf,
                              const std::chrono::system_clock::time_point& quando);

// ---- strict reading ----

// Parses and checks a whole document. nullopt with a readable reason in *erro that names the
// place of the fault (e.g. "rf.grupos[3].rostos[0].bbox: ...").
std::optional<ArquivoFluxo> ler_documento(const QByteArray& dados, QString* erro = nullptr);
// Reads a file (regular files only, at most TAMANHO_MAXIMO) and checks it as above.
std::optional<ArquivoFluxo> ler(const QString& caminho, QString* erro = nullptr);

// A list path is usable when absolute and a regular file or a folder (links followed).
bool caminho_lista_existe(const QString& caminho);
// A face file is usable when absolute and a regular file (links followed).
bool arquivo_rosto_existe(const QString& caminho);

// Both checks over many paths at once (in parallel for long lists): one flag per path.
std::vector<bool> verificar_caminhos(const QStringList& caminhos, bool so_arquivos_regulares);

// The groups of a section with only the faces whose file exists (each distinct path checked
// once); a group left without faces is dropped; `arquivos` becomes the sorted distinct files of
// the kept faces. faltantes: the distinct missing face files in first-seen order.
struct GruposRestaurados {
  QList<GrupoRF> grupos;
  QStringList faltantes;
};
GruposRestaurados restaurar_grupos(const QList<GrupoRF>& grupos);

// ---- the writer ----

// Answer of a whole save, delivered queued on the requester's thread.
struct ResultadoGravacao {
  bool ok = false;
  QString caminho;
  QString erro;
  int n = 0;  // tv entries written
};

// Every write of a work file holds this lock (the writer thread takes it for each write, a face
// section rewrite for its whole read-modify-write).
std::mutex& _autosave_lock();

// A number for a face snapshot or a whole save, in the order the GUI thread took them; a face
// section older than the last write that carried face state is skipped.
quint64 proximo_seq();

// Queues a whole save (tv paths and face snapshot collected by the caller; the writer builds and
// writes the document). silencioso: an autosave (a newer one to the same path replaces it while
// pending; failures only logged). ao_terminar runs queued on contexto's thread, if contexto lives.
void salvar_em_background(const QString& caminho, QStringList tv, std::optional<SnapshotRF> rf, quint64 seq,
                          bool silencioso, QObject* contexto = nullptr,
                          std::function<void(const ResultadoGravacao&)> ao_terminar = {});

// Rewrites only `rf` (and `data`) of the work file at caminho from the snapshot; the file's `tv`
// stays and becomes the section's arquivos_tv. Only the newest pending snapshot is kept; one older
// than seq of the last face state written is skipped. seq 0: proximo_seq(). Returns at once.
void gravar_rf_em_background(const QString& caminho, SnapshotRF snapshot_rf, quint64 seq = 0);

// Waits until nothing is pending or being written; false when timeout_ms (>= 0) ran out first.
bool aguardar(int timeout_ms = -1);
// Quit path: waits (bounded) for the pending writes, then stops the writer thread.
void encerrar(int timeout_ms = 5000);

// Replaces the file write of the writer (tests: slow or failing writes). Empty: the atomic write.
void definir_costura_escrita(std::function<bool(const QString& caminho, const QByteArray& dados, QString* erro)> fn);

// ---- old work files ----

// Names of the entries directly in pasta whose name ends in ".json" (any case), that are regular
// files or symbolic links (the link's own times), and whose later of birth and modification time
// lies more than dias days before agora(); ascending by name.
QStringList listar_antigos(const QString& pasta, int dias = DIAS_LIMPEZA);
// Deletes those names (a link as a link); logs each outcome and goes on after a failure.
void apagar_antigos(const QString& pasta, const QStringList& nomes);

}  // namespace fluxo_trabalho
