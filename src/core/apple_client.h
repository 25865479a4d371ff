// The main program's only way to iPhones and iPads: every call starts the devbridge worker for one
// command, writes one JSON request and reads one JSON answer back. No state survives a call.
//
// Every call blocks its thread until the child ends or its time-out passes. Call it only from the
// program's own worker threads (utils/worker_base.h), so that encerrar() ends every run at quit
// and the quit path's wait for released workers covers the threads that made them. Answers are outside input: they are parsed strictly into the typed records below; bad
// elements are dropped with a warning.
#pragma once

#include "core/modulo_apple_device.h"
#include "utils/json_util.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace apple_client {

inline constexpr std::chrono::seconds _TIMEOUT_PADRAO{60};

// A failed worker run. tipo() is the failure's kind name ("TimeoutError" when the worker was
// killed at its time-out or stalled, "Interrompido" when the caller stopped it, else
// "RuntimeError"); callers show it as "<tipo>: <message>".
class ErroWorker : public std::runtime_error {
 public:
  ErroWorker(std::string tipo, const std::string& mensagem) : std::runtime_error(mensagem), tipo_(std::move(tipo)) {}
  const std::string& tipo() const { return tipo_; }
  bool tempo_esgotado() const { return tipo_ == "TimeoutError"; }
  bool interrompido() const { return tipo_ == "Interrompido"; }

 private:
  std::string tipo_;
};

// One detected device. importar_tudo given a device id answers reduced records holding only the
// id: tem_nome tells whether the worker sent a name at all.
struct RegistroDispositivo {
  std::string nome;
  std::string tipo;
  std::string udid;
  std::string versao;
  std::string product_type;
  std::string connection_type;
  bool tem_nome = false;
};

// One media file of a device listing.
struct LinhaArquivoDispositivo {
  std::string nome;
  std::string data_str;  // local time "%d/%m/%Y %H:%M", or ""
  std::string tam_str;
  std::string tipo;            // "Foto" or "Vídeo"
  std::optional<double> ts;    // seconds since the epoch, absent when the device gave none
  int64_t size_bytes = 0;
  std::string caminho_item;    // absolute path on the device
};

struct ItemBaixar {
  std::string caminho_apple;  // "APPLE:<udid>:<path>"
  QString pasta_destino;
  std::optional<QString> nome_destino;  // absent: the device file's own name
};

struct ResultadoBaixar {
  std::string caminho_apple;
  std::optional<QString> caminho_local;  // set on success
  std::optional<std::string> erro;
  std::optional<std::string> aviso_data;
};

// Listing answers. erro is set when the call failed; the other members are then empty.
struct ResultadoSubpastas {
  std::optional<std::string> erro;
  std::string udid;
  std::vector<std::string> pastas;
};

struct ResultadoImportarTudo {
  std::optional<std::string> erro;
  std::vector<RegistroDispositivo> dispositivos;
  std::optional<std::string> udid;  // absent when no device was found
  std::vector<std::string> pastas;
  std::vector<LinhaArquivoDispositivo> arquivos;
};

struct ResultadoCarregar {
  std::optional<std::string> erro;
  std::vector<LinhaArquivoDispositivo> arquivos;
};

// A device id as the worker gives it: ^[A-Za-z0-9-]{1,43}$. Anything else never enters a request
// or an item id (a ":" would shift the id's split).
bool udid_valido(const std::string& udid);

// One worker run: the parsed answer object, or ErroWorker with the documented texts.
// sem_progresso: the time-out restarts whenever the child writes anything (a download's progress).
// parar: asked every 100 ms; true kills the child and fails with kind "Interrompido".
ordered_json _rodar_worker(const std::string& comando, const std::optional<ordered_json>& pedido,
                           std::chrono::milliseconds timeout = _TIMEOUT_PADRAO, bool sem_progresso = false,
                           const std::function<bool()>& parar = {});

// The wrappers. All but baixar_arquivos_em_lote turn every failure into their failure value.
std::vector<RegistroDispositivo> detectar_dispositivos_apple();
ResultadoSubpastas listar_subpastas_dcim(const std::optional<std::string>& udid = std::nullopt);
ResultadoImportarTudo importar_tudo(const std::optional<std::string>& udid = std::nullopt);
ResultadoCarregar carregar_todos_arquivos(const std::vector<std::string>& pastas,
                                          const std::optional<std::string>& udid = std::nullopt);

// Copies the items; throws ErroWorker when the run fails. The run has no fixed length: it ends as
// stalled (TimeoutError, texto_parou) once the worker showed no progress for timeout_baixar(),
// so a large file takes as long as its bytes keep coming. parar, when given, is asked every 100 ms;
// true kills the worker at once (ErroWorker "Interrompido").
std::vector<ResultadoBaixar> baixar_arquivos_em_lote(const std::string& udid, const std::vector<ItemBaixar>& itens,
                                                     const std::function<bool()>& parar = {});

// How long a download may go without progress: the worker writes a progress line to standard
// error at least once a second while bytes arrive; anything it writes counts.
std::chrono::milliseconds timeout_baixar();

// The progress line of a download on the worker's standard error; the client drops these lines
// from the error text.
using modulo_apple_device::LINHA_PROGRESSO;

// The failure texts of a download that stalled and of one the user stopped.
std::string texto_parou(const std::string& comando);
std::string texto_interrompido(const std::string& comando);

// Whether the device service can be reached on this machine: a usbmuxd program in /usr/sbin or
// /sbin, its socket (the UNIX: path of USBMUXD_SOCKET_ADDRESS, else /var/run/usbmuxd), or a TCP
// address in that variable. The socket alone is not required: udev starts the service only while
// a device is plugged in. Starts no child.
bool driver_apple_instalado();
// The same rule over a given variable value and existence test (tests).
bool driver_apple_instalado_em(const std::optional<QString>& variavel_socket,
                               const std::function<bool(const QString&)>& existe);

// Quit path: refuses new runs, kills the live children and waits up to ms for their runs to end.
// True when everything ended in time.
bool encerrar(int ms = 3000);
// True once encerrar() was called: long jobs (the import) stop instead of retrying.
bool encerrado();

// Tests: the worker program to start instead of <applicationDirPath>/devbridge/devbridge (empty
// restores it), the download time-out's parts, and undoing encerrar().
void definir_worker_para_testes(const QString& programa);
struct PrazosBaixar {
  std::chrono::milliseconds sem_progresso{180000};
};
void definir_prazos_baixar_para_testes(const PrazosBaixar& prazos);
void reabrir_para_testes();

}  // namespace apple_client
