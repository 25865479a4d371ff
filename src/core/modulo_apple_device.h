// Device access over usbmux, lockdown and the AFC file service: finds the iPhones and iPads on
// USB, opens one connection to a device for a command, and copies one file off it, keeping the
// device's modification time. Nothing on the device is ever moved, changed or deleted.
// Its records go through modulo_apple_device_registro.h (in the program, the logger
// "core.modulo_apple_device"). Free of Qt: the device worker links it without Qt.
#pragma once

#include "utils/json_base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace modulo_apple_device {

// A failure of the device library or of a local file step. tipo() is the failure's kind name
// ("MuxError", "LockdownError", "AfcError", "OSError"); results show it as "<tipo>: <message>".
class ErroDispositivo : public std::runtime_error {
 public:
  ErroDispositivo(std::string tipo, const std::string& mensagem) : std::runtime_error(mensagem), tipo_(std::move(tipo)) {}
  const std::string& tipo() const { return tipo_; }

 private:
  std::string tipo_;
};

// File information of one device path. Keys the device did not send are nullopt.
struct InfoArquivo {
  std::optional<int64_t> st_size;
  std::optional<int64_t> st_mtime_ns;  // nanoseconds since the Unix epoch
  bool pasta = false;
};

// One remote file open for reading; the destructor closes it.
class LeitorArquivo {
 public:
  virtual ~LeitorArquivo() = default;
  // Up to n bytes into buf; 0 only at the end of the file. A read error throws ErroDispositivo; so
  // does, on a device, a file that ends before the size its open handle gave, or goes on past it.
  virtual size_t ler(char* buf, size_t n) = 0;
};

// The file service of one device. Paths begin at the media root (which holds /DCIM). Every
// operation throws ErroDispositivo on failure.
class ServicoArquivos {
 public:
  virtual ~ServicoArquivos() = default;
  // Entry names, "." and ".." included. Names that are empty, hold "/" or "\" or are not valid
  // UTF-8 are dropped (with a warning) by the real service.
  virtual std::vector<std::string> listdir(const std::string& caminho) = 0;
  virtual bool isdir(const std::string& caminho) = 0;
  virtual InfoArquivo stat(const std::string& caminho) = 0;
  virtual std::unique_ptr<LeitorArquivo> abrir(const std::string& caminho) = 0;
  // Releases the service; later calls fail. Safe to call twice.
  virtual void fechar() = 0;
};

// One detected device (keys in this order in JSON).
struct RegistroDispositivo {
  std::string nome;
  std::string tipo;  // "iPhone", "iPad" or "Dispositivo Apple"
  std::string udid;
  std::string versao;
  std::string product_type;
  std::string connection_type;
};
ordered_json to_json(const RegistroDispositivo& r);

// What one download left for its caller: the reason on failure, the date warning on success.
struct DetalheErro {
  std::optional<std::string> motivo;
  std::optional<std::string> aviso_data;
};

// Whether the device library can be used (recorded once at load; linked in here, so always true).
bool biblioteca_disponivel();

// The USB-connected devices in the order of the usbmux list. Never throws (empty instead).
std::vector<RegistroDispositivo> detectar_dispositivos_apple();

// Opens a lockdown connection over usbmux for udid and one AFC service on it. Throws
// ErroDispositivo when the device cannot be reached. The caller closes the service at the end.
std::unique_ptr<ServicoArquivos> criar_sessao_apple(const std::string& udid);

// Copies the file named by caminho_apple ("APPLE:<udid>:<path>") into pasta_destino under
// nome_arquivo_destino (or the device name) through afc_service. The copy goes to a temporary
// name in the folder and is renamed into place, never replacing a file, only when whole and of
// the device's size. Returns the local path, or nullopt with detalhe_erro.motivo. Never throws.
// Paths are UTF-8 bytes, as the C library takes them.
std::optional<std::string> baixar_arquivo_apple(const std::string& caminho_apple, const std::string& pasta_destino,
                                                const std::optional<std::string>& nome_arquivo_destino,
                                                ServicoArquivos& afc_service, DetalheErro& detalhe_erro);

// Called during every copy of baixar_arquivo_apple with the bytes copied so far, after each
// piece (the worker reports progress with it). Empty: nothing is called. Set it before copies start.
void definir_aviso_progresso(std::function<void(int64_t copiados)> aviso);

// Start of the worker's progress line on its standard error: this text, the bytes copied, " bytes".
inline constexpr const char LINHA_PROGRESSO[] = "progresso: ";

// Splits a device item id at its first two colons; nullopt unless three parts with "APPLE" first.
struct IdItem {
  std::string udid;
  std::string caminho;
};
std::optional<IdItem> dividir_caminho_apple(const std::string& caminho_apple);

// Device access as the worker's commands see it, so that they can run over a device in memory.
class AcessoDispositivos {
 public:
  virtual ~AcessoDispositivos() = default;
  virtual std::vector<RegistroDispositivo> detectar() = 0;
  virtual std::unique_ptr<ServicoArquivos> abrir(const std::string& udid) = 0;
};

// The access through the device library (detectar_dispositivos_apple, criar_sessao_apple).
AcessoDispositivos& acesso_biblioteca();

}  // namespace modulo_apple_device
