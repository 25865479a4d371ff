// A fake usbmuxd for tests: a private Unix socket that speaks enough of usbmux, lockdown and AFC
// for libimobiledevice to list devices, read lockdown values and read files from a scripted tree.
// It has no TLS and no pairing: sessions always run in clear and the pair record is a fixed one.
// Clients select it with USBMUXD_SOCKET_ADDRESS=UNIX:<path> (see VariavelSocket).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_usbmuxd {

// One node of a device's file tree.
struct No {
  bool pasta = false;
  std::string conteudo;
  int64_t mtime_ns = 0;          // st_mtime in nanoseconds; 0 leaves the key out
  int stat_falhas = 0;           // get-file-info calls that answer an error before it works; -1: all
  int64_t tamanho_declarado = -1;  // st_size to report instead of the content's size
  bool listar_falha = false;     // read-directory answers an error
  std::vector<std::string> nomes_crus;  // extra raw names a read-directory of this folder answers
  int64_t erro_leitura_apos = -1;  // file-read answers a read error once an open handle served this many bytes
};

inline No pasta_raiz() {
  No n;
  n.pasta = true;
  return n;
}

// One entry of the device list, with its lockdown values and its tree.
struct Dispositivo {
  std::string udid;                 // SerialNumber; empty leaves the key out
  std::string conexao = "USB";      // ConnectionType: "USB" or "Network"; empty leaves the key out
  std::map<std::string, std::string> valores = {
      {"DeviceName", "iPhone de Teste"},
      {"ProductType", "iPhone14,2"},
      {"ProductVersion", "16.5"},
      {"DeviceClass", "iPhone"},
  };  // lockdown values; UniqueDeviceID defaults to udid
  bool recusa_lockdown = false;     // usbmux Connect to the lockdown port is refused
  bool valores_falham = false;      // GetValue inside a session answers an error
  bool desconectado = false;        // unplugged: left out of the list, connections refused (see desconectar)
  std::map<std::string, No> arvore = {{"/", pasta_raiz()}};

  // Adds a folder (and its parents).
  Dispositivo& pasta(const std::string& caminho);
  // Adds a file (and its parent folders); mtime in seconds since the epoch (nanosecond field).
  Dispositivo& arquivo(const std::string& caminho, std::string conteudo, int64_t mtime_s = 1700000000);
  No& no(const std::string& caminho) { return arvore.at(caminho); }
};

// What the service has seen since it started (or since zerar_contadores).
struct Contadores {
  int conexoes = 0;
  int list_devices = 0;
  int read_buid = 0;
  int read_pair_record = 0;
  int connect_lockdown = 0;
  int connect_afc = 0;
  int connect_recusado = 0;
  int query_type = 0;
  int get_value = 0;
  int start_session = 0;
  int stop_session = 0;
  int start_service = 0;
  int afc_read_dir = 0;
  int afc_file_info = 0;
  int afc_open = 0;
  int afc_read = 0;
  int afc_seek = 0;
  int afc_tell = 0;
  int afc_close = 0;
  int afc_outros = 0;         // operations the fake does not serve (a client that writes would show here)
  int64_t bytes_servidos = 0; // file content sent by file-read
  int arquivos_abertos = 0;   // handles open now
  int arquivos_nao_fechados = 0;  // handles still open when their client ended the connection
  int cortes = 0;             // connections dropped by the cut switch
  int cortes_operacao = 0;    // connections dropped by cortar_na_operacao_afc
};

class Servico {
 public:
  Servico();
  ~Servico();
  Servico(const Servico&) = delete;
  Servico& operator=(const Servico&) = delete;

  // Adds an entry to the device list (its DeviceID is its position, from 1). Safe while running.
  Dispositivo& adicionar(Dispositivo d);
  // Runs fn on the device list under the service's lock (to change a tree while running).
  template <class F>
  void alterar(F fn) {
    std::lock_guard<std::mutex> lk(mutex_);
    fn(dispositivos_);
  }

  bool iniciar(std::string* erro = nullptr);
  void parar();

  std::string caminho_socket() const { return caminho_socket_; }
  std::string endereco() const { return "UNIX:" + caminho_socket_; }

  // Fault switches.
  std::atomic<int64_t> cortar_apos_bytes{-1};  // drop an AFC connection once it served this many file bytes
  std::atomic<int> atraso_ms{0};               // sleep before every answer
  // A file read of an AFC connection that would pass this many file bytes gets no answer until
  // the switch is set back to -1 (a stalled device; the connection stays open).
  std::atomic<int64_t> travar_apos_bytes{-1};
  // n > 0: the n-th AFC operation from now (over all connections) drops its connection instead of
  // answering; the switch then reads 0 (off).
  std::atomic<int> cortar_na_operacao_afc{0};

  // Unplugs one device: it leaves the list, its open connections are dropped and new ones refused;
  // the other devices keep their ids. reconectar plugs it back in.
  void desconectar(const std::string& udid);
  void reconectar(const std::string& udid);

  // Client connections being served now.
  int conexoes_abertas() const;

  Contadores contadores() const;
  void zerar_contadores();

 private:
  void aceitar();
  void atender(int fd);
  bool atender_usbmux(int fd, uint32_t* device_id, uint16_t* porta);
  void atender_lockdown(int fd, uint32_t device_id);
  void atender_afc(int fd, uint32_t device_id);

  mutable std::mutex mutex_;
  std::deque<Dispositivo> dispositivos_;  // a deque keeps references from adicionar valid
  Contadores contadores_;
  std::string pasta_;
  std::string caminho_socket_;
  int fd_escuta_ = -1;
  int pipe_parada_[2] = {-1, -1};
  std::thread aceitador_;
  bool dormir(int ms);  // false when the service stopped meanwhile
  bool cortar_nesta_operacao();

  mutable std::mutex conexoes_mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::map<int, uint32_t> fd_dispositivo_;  // device connections: fd -> DeviceID
  bool rodando_ = false;
  std::atomic<bool> parando_{false};
};

// Points USBMUXD_SOCKET_ADDRESS at a service while alive; unsets it (never leaves it empty) after.
class VariavelSocket {
 public:
  explicit VariavelSocket(const std::string& endereco);
  ~VariavelSocket();
  VariavelSocket(const VariavelSocket&) = delete;
  VariavelSocket& operator=(const VariavelSocket&) = delete;
};

}  // namespace fake_usbmuxd
