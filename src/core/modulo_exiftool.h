// The one way the program runs ExifTool: finding the program, sending it requests under a time-out,
// and writing its argument lines so that outside text (paths, names typed by the user, place names
// from the web) can never turn into an option.
//
// Requests go to ExifTool processes kept open ("-stay_open True -@ -") that read argument lines on
// standard input, one request per numbered "-execute". Any thread may call; requests are served
// in arrival order by at most PROCESSOS_MANTIDOS processes, each started when a request finds the
// others busy. A process that times out, is stopped or dies is killed and reaped, and the next
// request starts a fresh one.
#pragma once

#include "utils/json_util.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

namespace modulo_exiftool {

// Time-outs of the runs, in milliseconds.
inline constexpr int LIMITE_LEITURA_MS = 10'000;   // one date or GPS read
inline constexpr int LIMITE_GRAVACAO_MS = 15'000;  // one metadata write
inline constexpr int LIMITE_LOTE_MS = 30'000;      // the tag tab's batch read
inline constexpr int LIMITE_PRECARGA_MS = 120'000; // the date pre-load

// The ExifTool program: assets/exiftool.exe under the program root when that file exists, else
// "exiftool", else "exiftool.exe" on the search path (absolute entries only: never the current
// folder). Absent when none is found. Looked up at every call (cheap next to a run).
std::optional<QString> _get_exiftool_exe();

// Kept-open ExifTool processes at most. A second one lets a single read the user waits for go past
// a long batch (a date pre-load of thousands of files may take minutes); more would only compete
// for the same disk.
inline constexpr int PROCESSOS_MANTIDOS = 2;

// Outcome of one run. `saida` is standard output as bytes; decode it with ler_json.
struct Execucao {
  bool iniciou = false;   // the program started
  bool expirou = false;   // killed (and reaped) after the time-out
  int codigo_saida = -1;  // ExifTool's status of the request ("${status}") when it ran to its end
  QByteArray saida;
  QByteArray erros;
  QString falha;          // why the run failed; empty when it ran to its end

  // Ran to its end within the time-out (whatever its exit status).
  bool concluida() const { return falha.isEmpty(); }
};

// Runs ExifTool with `opcoes` (the program's own fixed options) and `caminhos` (made absolute).
// Without ExifTool: falha "ExifTool não encontrado", nothing started. The time-out counts from the
// moment the request is sent (a request waiting for a busy process does not expire). With
// `parar`, the flag is polled every ~100 ms: a waiting request is dropped, a running one has its
// process killed (and reaped); falha "ExifTool interrompido", expirou false. A path that cannot
// be one argument line runs in an ExifTool of its own, after "--" on its command line.
Execucao executar(const QStringList& opcoes, const QStringList& caminhos, int limite_ms,
                  const std::atomic<bool>* parar = nullptr);

// An argument file under construction: one argument per line. Lines carrying outside text are
// written in ExifTool's "#[CSTR]" form, so that a line break inside a path or a value stays part
// of that argument. This ExifTool reads "$" and "@" inside such a line as "\$" and "\@", so a text
// holding either is written as a plain line instead, which is safe as long as it holds no line
// break; a path with both goes on the command line after "--"; a value with both has its line
// breaks turned into blanks (titles and keywords are one line).
class ArquivoArgumentos {
 public:
  // A fixed option of the program ("-j", "-P", "-Title="). Never outside text.
  void opcao(const QString& opcao);
  // A fixed option followed by an outside value: "-Title=" and the title.
  void opcao_com_valor(const QString& opcao, const QString& valor);
  // A file (made absolute).
  void caminho(const QString& caminho);

  const QStringList& linhas() const { return linhas_; }
  const QStringList& caminhos_linha_comando() const { return caminhos_linha_comando_; }

  // Sends the lines (UTF-8, line feeds) to a kept-open ExifTool, as executar() above. When some
  // paths could not be lines, they go after "--" on the command line of an ExifTool of its own,
  // which reads the lines from a private temporary .txt file ("-@") deleted afterwards.
  Execucao executar(int limite_ms, const std::atomic<bool>* parar = nullptr) const;

 private:
  QStringList linhas_;
  QStringList caminhos_linha_comando_;
};

// The argument-file line for one outside text: "#[CSTR]" and the text with backslash, line feed,
// carriage return and tab escaped; a plain line where the text holds "$" or "@" and no line
// break; absent when the text holds both (it cannot be passed faithfully in a file).
std::optional<QString> linha_texto(const QString& texto);

// ExifTool's JSON output: an array of objects. Absent, with the reason in *erro, when the bytes
// are not valid UTF-8 (unless substituir_invalidos, which replaces bad bytes), not a JSON array,
// or nested deeper than the program reads any JSON (json_util::PROFUNDIDADE_MAXIMA).
// Elements that are not objects are dropped. With texto_dos_numeros every number arrives as the
// text of its token: ExifTool prints a title "1.50" as the number 1.50, which would read as 1.5.
std::optional<ordered_json> ler_json(const QByteArray& saida, QString* erro = nullptr,
                                     bool substituir_invalidos = false, bool texto_dos_numeros = false);

// Totals of all runs since the start, for measurements.
struct Estatisticas {
  std::int64_t execucoes = 0;
  std::int64_t milissegundos = 0;
  std::int64_t processos = 0;  // ExifTool processes started (kept-open ones and single runs)
};
Estatisticas estatisticas();

// Ends the kept-open processes: "-stay_open False", then killed and reaped when one has not ended
// within 2 s. Waits for the requests already sent. A later request starts a fresh process. Runs by
// itself when the QCoreApplication is destroyed and at the program's exit.
void encerrar();

// Tests only: caps every time-out at ms (0 removes the cap).
void _definir_limite_maximo_para_testes(int ms);

}  // namespace modulo_exiftool
