/*
 * Accepts clients on a Unix socket and answers them from scripted devices held in memory, one
 * thread per connection. A connection starts in usbmux framing; once a Connect succeeds, the same
 * socket carries either lockdown or AFC until it ends. A client that wants files asks lockdown to
 * start the AFC service, gets a port number, and opens another connection to that port. The device
 * list and the counters are shared under mutex_, while the descriptors and threads are shared
 * under conexoes_mutex_; the two locks are taken one after the other, never nested. Stopping or
 * unplugging shuts sockets down, so blocked reads return and the serving threads end by
 * themselves.
 */
#include "fake_usbmuxd.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fake_usbmuxd {
namespace {

constexpr uint16_t PORTA_LOCKDOWN = 62078;
// StartService announces this port and Connect accepts it, so both sides must keep using the same
// constant.
constexpr uint16_t PORTA_AFC = 49152;
// Handed out in the pair record and compared again by StartSession; a client that did not take its
// HostID from that record gets InvalidHostID.
constexpr const char* HOST_ID = "FAKE-HOST-0000-0000-0000-000000000001";
constexpr const char* BUID = "FAKE-BUID-0000-0000-0000-000000000001";

// AFC operation codes and status values the fake speaks.
enum : uint64_t {
  AFC_STATUS = 0x01,
  AFC_DATA = 0x02,
  AFC_READ_DIR = 0x03,
  AFC_GET_FILE_INFO = 0x0A,
  AFC_FILE_OPEN = 0x0D,
  AFC_FILE_OPEN_RES = 0x0E,
  AFC_FILE_READ = 0x0F,
  AFC_FILE_SEEK = 0x11,
  AFC_FILE_TELL = 0x12,
  AFC_FILE_TELL_RES = 0x13,
  AFC_FILE_CLOSE = 0x14,
};
enum : uint64_t {
  AFCS_OK = 0,
  AFCS_READ_ERROR = 4,
  AFCS_INVALID_ARG = 7,
  AFCS_NOT_FOUND = 8,
  AFCS_IS_DIR = 9,
  AFCS_PERM_DENIED = 10,
  AFCS_NOT_SUPPORTED = 15,
};

// Owns the root of a plist tree and frees the whole tree with it. Nodes put into a dictionary or
// array belong to that parent, so only roots are wrapped here; wrapping a child too would free it
// twice.
struct Plist {
  plist_t p = nullptr;
  Plist() = default;
  explicit Plist(plist_t n) : p(n) {}
  ~Plist() {
    if (p) plist_free(p);
  }
  Plist(const Plist&) = delete;
  Plist& operator=(const Plist&) = delete;
};

// Gives an empty string for a null dictionary, a missing key and a value of another type alike.
// Callers can therefore pass the root of a request that failed to parse, and it falls through to
// their unknown-request branch.
std::string texto_de(plist_t dict, const char* chave) {
  plist_t n = dict ? plist_dict_get_item(dict, chave) : nullptr;
  if (!n || plist_get_node_type(n) != PLIST_STRING) return {};
  char* s = nullptr;
  plist_get_string_val(n, &s);
  std::string r = s ? s : "";
  std::free(s);
  return r;
}

// Missing or mistyped values read as 0. Connect relies on this: device ids start at 1, so a
// request without DeviceID is refused.
uint64_t uint_de(plist_t dict, const char* chave) {
  plist_t n = dict ? plist_dict_get_item(dict, chave) : nullptr;
  uint64_t v = 0;
  if (n && plist_get_node_type(n) == PLIST_UINT) plist_get_uint_val(n, &v);
  return v;
}

// plist_to_xml allocates the buffer, so it is copied into the string by its length and freed here.
std::string para_xml(plist_t p) {
  char* xml = nullptr;
  uint32_t n = 0;
  plist_to_xml(p, &xml, &n);
  std::string r(xml ? xml : "", n);
  std::free(xml);
  return r;
}

bool ler_tudo(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    // A stream socket may hand over a packet in pieces, so the loop goes on until n bytes have
    // come. A result of 0 means the peer closed or the socket was shut down, which is how parar
    // and desconectar wake a thread blocked here. A request for 0 bytes succeeds without reading.
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool escrever_tudo(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the whole test process.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Lowest byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void put_le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_le64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up 24
// places does not fit a signed int.
uint32_t le32(const unsigned char* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24); }
uint64_t le64(const unsigned char* b) {
  uint64_t v = 0;
  // Starts at the highest byte, b[7], and pushes it up eight bits per step, so b[0] ends lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" is its own parent. Loops that climb must test for "/"
// themselves or they would not end.
std::string pai(const std::string& caminho) {
  const auto pos = caminho.find_last_of('/');
  if (pos == std::string::npos || pos == 0) return "/";
  return caminho.substr(0, pos);
}

// Brings a path to the form used for the keys of arvore: one leading slash and no trailing one.
// "DCIM/" becomes "/DCIM" and an empty path becomes "/". Doubled slashes or ".." inside the path
// are left as they are.
std::string normalizar(std::string caminho) {
  if (caminho.empty() || caminho[0] != '/') caminho.insert(caminho.begin(), '/');
  while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
  return caminho;
}

// One usbmux packet: 16-byte header (length, version 1, message 8 = plist, tag), XML plist.
bool enviar_usbmux(int fd, uint32_t tag, plist_t p) {
  const std::string xml = para_xml(p);
  std::string pacote;
  // The length counts the header as well: a 300-byte plist is announced as 316.
  put_le32(pacote, static_cast<uint32_t>(16 + xml.size()));
  put_le32(pacote, 1);
  put_le32(pacote, 8);
  // The tag of the request is sent back so that the client can match the answer to it.
  put_le32(pacote, tag);
  pacote += xml;
  return escrever_tudo(fd, pacote.data(), pacote.size());
}

bool enviar_resultado(int fd, uint32_t tag, uint64_t numero) {
  Plist r(plist_new_dict());
  plist_dict_set_item(r.p, "MessageType", plist_new_string("Result"));
  plist_dict_set_item(r.p, "Number", plist_new_uint(numero));
  return enviar_usbmux(fd, tag, r.p);
}

// Lockdown packets: 4-byte big-endian length, then the plist.
bool enviar_lockdown(int fd, plist_t p) {
  const std::string xml = para_xml(p);
  const uint32_t n = static_cast<uint32_t>(xml.size());
  std::string pacote;
  // Highest byte first, and unlike usbmux the length leaves out its own bytes: a 300-byte plist is
  // preceded by 00 00 01 2C.
  pacote += static_cast<char>(n >> 24);
  pacote += static_cast<char>((n >> 16) & 0xFF);
  pacote += static_cast<char>((n >> 8) & 0xFF);
  pacote += static_cast<char>(n & 0xFF);
  pacote += xml;
  return escrever_tudo(fd, pacote.data(), pacote.size());
}

// AFC packets: 40-byte header (magic, entire length, this length, packet number, operation).
std::string cabecalho_afc(uint64_t inteiro, uint64_t este, uint64_t numero, uint64_t operacao) {
  // Eight magic bytes plus four 64-bit fields make the 40 bytes that the length arguments have to
  // include.
  std::string h = "CFA6LPAA";
  put_le64(h, inteiro);
  put_le64(h, este);
  put_le64(h, numero);
  put_le64(h, operacao);
  return h;
}

bool enviar_afc_status(int fd, uint64_t numero, uint64_t status) {
  // The status value counts as part of the packet's own arguments, so both lengths are 40 + 8 =
  // 48.
  std::string p = cabecalho_afc(48, 48, numero, AFC_STATUS);
  put_le64(p, status);
  return escrever_tudo(fd, p.data(), p.size());
}

bool enviar_afc_dados(int fd, uint64_t numero, const std::string& dados) {
  // File or directory data is payload, not arguments: this length stays 40 and only the entire
  // length grows, so 100 bytes of data give 140 and 40.
  std::string p = cabecalho_afc(40 + dados.size(), 40, numero, AFC_DATA);
  p += dados;
  return escrever_tudo(fd, p.data(), p.size());
}

// The caller owns the returned dictionary. Certificates and keys are zero-length data nodes; the
// lockdown answers turn SSL off for both session and service, so the fake itself has no use for
// them.
plist_t registro_par() {
  plist_t r = plist_new_dict();
  plist_dict_set_item(r, "HostID", plist_new_string(HOST_ID));
  plist_dict_set_item(r, "SystemBUID", plist_new_string(BUID));
  plist_dict_set_item(r, "HostCertificate", plist_new_data("", 0));
  plist_dict_set_item(r, "HostPrivateKey", plist_new_data("", 0));
  plist_dict_set_item(r, "DeviceCertificate", plist_new_data("", 0));
  plist_dict_set_item(r, "RootCertificate", plist_new_data("", 0));
  plist_dict_set_item(r, "RootPrivateKey", plist_new_data("", 0));
  return r;
}

}  // namespace

// Climbs from the folder to the root and marks each node on the way, creating those that are
// missing. "/DCIM/100APPLE" touches itself, "/DCIM" and "/". Only the folder flag is set, so fault
// settings already on a node survive.
Dispositivo& Dispositivo::pasta(const std::string& caminho) {
  std::string c = normalizar(caminho);
  while (true) {
    auto& n = arvore[c];
    n.pasta = true;
    if (c == "/") break;
    c = pai(c);
  }
  return *this;
}

// Replaces any node already at that path, along with its fault settings, so set those afterwards
// through no(). The time is stored in nanoseconds: 1700000000 s becomes 1700000000000000000.
Dispositivo& Dispositivo::arquivo(const std::string& caminho, std::string conteudo, int64_t mtime_s) {
  const std::string c = normalizar(caminho);
  pasta(pai(c));
  No n;
  n.conteudo = std::move(conteudo);
  n.mtime_ns = mtime_s * 1000000000LL;
  arvore[c] = std::move(n);
  return *this;
}

Servico::Servico() {
  // mkdtemp writes the unique name into this array, so it can't be a pointer to a literal. Each
  // service gets its own directory, which lets several run side by side. On failure pasta_ stays
  // empty, and iniciar reports it.
  char modelo[] = "/tmp/fakemux-XXXXXX";
  if (char* d = ::mkdtemp(modelo)) pasta_ = d;
  caminho_socket_ = pasta_ + "/usbmuxd";
}

Servico::~Servico() {
  // Threads have to be joined before the members they use are destroyed and before the socket's
  // directory goes away.
  parar();
  if (!pasta_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(pasta_, ec);
  }
}

// The lock covers only the insertion. Changes made later through the returned reference are
// outside it, so use alterar once clients are being served.
Dispositivo& Servico::adicionar(Dispositivo d) {
  std::lock_guard<std::mutex> lk(mutex_);
  dispositivos_.push_back(std::move(d));
  return dispositivos_.back();
}

Contadores Servico::contadores() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return contadores_;
}

void Servico::zerar_contadores() {
  std::lock_guard<std::mutex> lk(mutex_);
  // This counter is a level, not a tally. With two handles open, resetting it to 0 would leave it
  // at -2 after they close, so it is carried over.
  const int abertos = contadores_.arquivos_abertos;
  contadores_ = Contadores{};
  contadores_.arquivos_abertos = abertos;
}

bool Servico::iniciar(std::string* erro) {
  // Joins the step's name and the errno text, as in "bind: ...", and returns false so that each
  // check fits in one line. A null erro drops the text.
  auto falhar = [&](const char* o) {
    if (erro) *erro = std::string(o) + ": " + std::strerror(errno);
    return false;
  };
  // Calling it again while running is a harmless success; the socket and the threads stay as they
  // are.
  if (rodando_) return true;
  if (pasta_.empty()) return falhar("mkdtemp");
  fd_escuta_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_escuta_ < 0) return falhar("socket");
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The structure starts zeroed and one byte is held back, so the path stays terminated.
  std::strncpy(sa.sun_path, caminho_socket_.c_str(), sizeof sa.sun_path - 1);
  ::unlink(caminho_socket_.c_str());
  // Cleared here because parar leaves it set; after a restart dormir would otherwise report a stop
  // at once and each delayed connection would drop.
  parando_ = false;
  if (::bind(fd_escuta_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return falhar("bind");
  if (::listen(fd_escuta_, 64) != 0) return falhar("listen");
  // The pipe must exist before the acceptor thread starts, since its poll waits on the read end
  // from the first round.
  if (::pipe2(pipe_parada_, O_CLOEXEC) != 0) return falhar("pipe");
  rodando_ = true;
  aceitador_ = std::thread([this] { aceitar(); });
  return true;
}

// The order matters: wake and join the acceptor first, so that no connection can be added, then
// shut the sockets down, then join their threads. Does nothing when the service is not running, so
// the destructor can call it after an explicit stop.
void Servico::parar() {
  if (!rodando_) return;
  rodando_ = false;
  // Set before any join, because a thread held in dormir is not reading its socket and notices the
  // stop only through this flag.
  parando_ = true;
  const char c = 'x';
  (void)!::write(pipe_parada_[1], &c, 1);
  aceitador_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(conexoes_mutex_);
    // shutdown makes pending reads and writes return but leaves the descriptor open; atender
    // remains the one that closes it.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without the lock. Each of them takes
    // conexoes_mutex_ at the end of atender, and joining with it held would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(fd_escuta_);
  ::close(pipe_parada_[0]);
  ::close(pipe_parada_[1]);
  fd_escuta_ = pipe_parada_[0] = pipe_parada_[1] = -1;
  ::unlink(caminho_socket_.c_str());
}

void Servico::aceitar() {
  while (true) {
    // Waits on the listening socket and the stop pipe together, with no timeout. The byte in the
    // pipe is never read, so the wake-up can't be missed even if parar writes it before poll
    // begins.
    pollfd pf[2] = {{fd_escuta_, POLLIN, 0}, {pipe_parada_[0], POLLIN, 0}};
    if (::poll(pf, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over clients still waiting to be
    // accepted.
    if (pf[1].revents) return;
    if (!(pf[0].revents & POLLIN)) continue;
    const int fd = ::accept4(fd_escuta_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      ++contadores_.conexoes;
    }
    // Descriptor and thread are recorded under one lock. A connection that ends at once has to
    // wait for this lock in atender, so it can't remove its descriptor before it was added.
    // Finished threads stay in threads_ until parar joins them.
    std::lock_guard<std::mutex> lk(conexoes_mutex_);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { atender(fd); });
  }
}

void Servico::atender(int fd) {
  uint32_t device_id = 0;
  uint16_t porta = 0;
  // False means the connection ended without reaching a device. After true, porta is one of the
  // two known ports, as Connect refuses the others.
  if (atender_usbmux(fd, &device_id, &porta)) {
    if (porta == PORTA_LOCKDOWN)
      atender_lockdown(fd, device_id);
    else
      atender_afc(fd, device_id);
  }
  // The descriptor leaves both containers before it is closed, all under the lock. Otherwise parar
  // or desconectar could shut down an unrelated descriptor that had been given the same number.
  std::lock_guard<std::mutex> lk(conexoes_mutex_);
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  fd_dispositivo_.erase(fd);
  ::close(fd);
}

// Serves usbmux requests until a Connect succeeds (true: the socket now carries that device port).
bool Servico::atender_usbmux(int fd, uint32_t* device_id, uint16_t* porta) {
  while (true) {
    unsigned char h[16];
    if (!ler_tudo(fd, h, sizeof h)) return false;
    const uint32_t tamanho = le32(h);
    const uint32_t tag = le32(h + 12);
    // The lower bound keeps tamanho - 16 from wrapping around; the upper one limits the allocation
    // below to 1 MiB.
    if (tamanho < 16 || tamanho > (1u << 20)) return false;
    std::string corpo(tamanho - 16, '\0');
    if (!ler_tudo(fd, corpo.data(), corpo.size())) return false;
    Plist pedido;
    // A body that does not parse leaves the root null, so tipo is empty and the request is
    // answered with result 1.
    plist_from_memory(corpo.data(), static_cast<uint32_t>(corpo.size()), &pedido.p);
    const std::string tipo = texto_de(pedido.p, "MessageType");
    // The delay is taken with no lock held, so other connections carry on meanwhile. A stop during
    // it ends the connection without an answer.
    if (const int ms = atraso_ms.load(); ms > 0 && !dormir(ms)) return false;

    if (tipo == "ListDevices") {
      Plist resposta(plist_new_dict());
      plist_t lista = plist_new_array();
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.list_devices;
        uint32_t id = 0;
        for (const auto& d : dispositivos_) {
          // Counted before the unplugged entries are skipped, so ids remain positions in the list:
          // with the first of two devices unplugged, the other is still 2.
          ++id;
          if (d.desconectado) continue;
          plist_t props = plist_new_dict();
          plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(480000000));
          if (!d.conexao.empty()) plist_dict_set_item(props, "ConnectionType", plist_new_string(d.conexao.c_str()));
          plist_dict_set_item(props, "DeviceID", plist_new_uint(id));
          plist_dict_set_item(props, "LocationID", plist_new_uint(0x14100000u + id));
          plist_dict_set_item(props, "ProductID", plist_new_uint(0x12a8));
          if (!d.udid.empty()) plist_dict_set_item(props, "SerialNumber", plist_new_string(d.udid.c_str()));
          if (d.conexao == "Network") {
            // sockaddr_in with a leading length byte, as the daemon sends it.
            const char endereco[16] = {16, 2, 0, 0, 127, 0, 0, 1};
            plist_dict_set_item(props, "NetworkAddress", plist_new_data(endereco, sizeof endereco));
          }
          plist_t e = plist_new_dict();
          plist_dict_set_item(e, "DeviceID", plist_new_uint(id));
          plist_dict_set_item(e, "MessageType", plist_new_string("Attached"));
          plist_dict_set_item(e, "Properties", props);
          plist_array_append_item(lista, e);
        }
      }
      plist_dict_set_item(resposta.p, "DeviceList", lista);
      if (!enviar_usbmux(fd, tag, resposta.p)) return false;
    } else if (tipo == "ReadBUID") {
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.read_buid;
      }
      Plist resposta(plist_new_dict());
      plist_dict_set_item(resposta.p, "BUID", plist_new_string(BUID));
      if (!enviar_usbmux(fd, tag, resposta.p)) return false;
    } else if (tipo == "ReadPairRecord") {
      const std::string id = texto_de(pedido.p, "PairRecordID");
      bool conhecido = false;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.read_pair_record;
        // A device without a udid can't be matched, because an empty id is excluded first.
        for (const auto& d : dispositivos_) conhecido = conhecido || (!id.empty() && d.udid == id);
      }
      if (!conhecido) {
        if (!enviar_resultado(fd, tag, 2)) return false;
        continue;
      }
      Plist registro(registro_par());
      const std::string xml = para_xml(registro.p);
      Plist resposta(plist_new_dict());
      // The pair record travels as a plist serialized to XML inside a data node, not as a nested
      // dictionary.
      plist_dict_set_item(resposta.p, "PairRecordData", plist_new_data(xml.data(), xml.size()));
      if (!enviar_usbmux(fd, tag, resposta.p)) return false;
    } else if (tipo == "Connect") {
      const uint32_t id = static_cast<uint32_t>(uint_de(pedido.p, "DeviceID"));
      const uint64_t bruta = uint_de(pedido.p, "PortNumber");
      // The client sends the port with its two bytes swapped: 62078 is 0xF27E and arrives as
      // 0x7EF2, or 32498. Swapping them back allows a comparison with the constants.
      const uint16_t p = static_cast<uint16_t>(((bruta & 0xFF) << 8) | ((bruta >> 8) & 0xFF));  // network order
      uint64_t resultado = 0;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        // The range test comes first, since the later conditions index the list with id - 1.
        if (id == 0 || id > dispositivos_.size() || (p != PORTA_LOCKDOWN && p != PORTA_AFC) ||
            dispositivos_[id - 1].desconectado) {
          resultado = 3;
        } else if (p == PORTA_LOCKDOWN && dispositivos_[id - 1].recusa_lockdown) {
          resultado = 3;
        }
        if (resultado != 0) {
          ++contadores_.connect_recusado;
        } else if (p == PORTA_LOCKDOWN) {
          ++contadores_.connect_lockdown;
        } else {
          ++contadores_.connect_afc;
        }
      }
      // The counters are already updated here, so a test that has seen the answer also sees the
      // count. After a refusal the socket stays in usbmux framing and the client may try again.
      if (!enviar_resultado(fd, tag, resultado)) return false;
      if (resultado != 0) continue;
      *device_id = id;
      *porta = p;
      std::lock_guard<std::mutex> lk(conexoes_mutex_);
      // From here on desconectar can find this connection; those still talking plain usbmux belong
      // to no device and survive an unplug.
      fd_dispositivo_[fd] = id;
      return true;
    } else {
      if (!enviar_resultado(fd, tag, 1)) return false;
    }
  }
}

void Servico::atender_lockdown(int fd, uint32_t device_id) {
  // The session belongs to this connection only and is lost with it.
  bool sessao = false;
  while (true) {
    unsigned char h[4];
    if (!ler_tudo(fd, h, sizeof h)) return;
    const uint32_t tamanho = (uint32_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    // Refuses an empty body and caps the allocation at 1 MiB; either case ends the connection.
    if (tamanho == 0 || tamanho > (1u << 20)) return;
    std::string corpo(tamanho, '\0');
    if (!ler_tudo(fd, corpo.data(), corpo.size())) return;
    Plist pedido;
    plist_from_memory(corpo.data(), tamanho, &pedido.p);
    const std::string req = texto_de(pedido.p, "Request");
    if (const int ms = atraso_ms.load(); ms > 0 && !dormir(ms)) return;

    Plist r(plist_new_dict());
    plist_dict_set_item(r.p, "Request", plist_new_string(req.c_str()));
    auto erro = [&](const char* e) { plist_dict_set_item(r.p, "Error", plist_new_string(e)); };
    bool fim = false;
    {
      // Held while the answer is built, because d refers into the shared list, and released before
      // sending so that a slow client doesn't block the others.
      std::lock_guard<std::mutex> lk(mutex_);
      const Dispositivo& d = dispositivos_[device_id - 1];
      // Returns a pointer into the device, valid only under the lock. A scripted UniqueDeviceID
      // wins over udid; null means the key is unknown.
      auto valor = [&](const std::string& k) -> const std::string* {
        if (k == "UniqueDeviceID" && !d.valores.count(k)) return &d.udid;
        auto it = d.valores.find(k);
        return it == d.valores.end() ? nullptr : &it->second;
      };
      if (req == "QueryType") {
        ++contadores_.query_type;
        plist_dict_set_item(r.p, "Type", plist_new_string("com.apple.mobile.lockdown"));
      } else if (req == "GetValue") {
        ++contadores_.get_value;
        const std::string chave = texto_de(pedido.p, "Key");
        const std::string dominio = texto_de(pedido.p, "Domain");
        // Applies only once a session has started, so the same key can still be read before
        // StartSession. It is tested ahead of the domain and the key and thus overrides both.
        if (sessao && d.valores_falham) {
          erro("GetProhibited");
        } else if (!dominio.empty()) {
          // Domains are not scripted: any named domain answers an empty dictionary, whatever the
          // key.
          plist_dict_set_item(r.p, "Value", plist_new_dict());
        } else if (chave.empty()) {
          // Without a key the client gets the whole set, with UniqueDeviceID filled in from udid
          // if it was not scripted.
          plist_t todos = plist_new_dict();
          for (const auto& [k, v] : d.valores) plist_dict_set_item(todos, k.c_str(), plist_new_string(v.c_str()));
          if (!d.valores.count("UniqueDeviceID"))
            plist_dict_set_item(todos, "UniqueDeviceID", plist_new_string(d.udid.c_str()));
          plist_dict_set_item(r.p, "Value", todos);
        } else if (const std::string* v = valor(chave)) {
          plist_dict_set_item(r.p, "Key", plist_new_string(chave.c_str()));
          plist_dict_set_item(r.p, "Value", plist_new_string(v->c_str()));
        } else {
          plist_dict_set_item(r.p, "Key", plist_new_string(chave.c_str()));
          erro("MissingValue");
        }
      } else if (req == "StartSession") {
        ++contadores_.start_session;
        if (texto_de(pedido.p, "HostID") != HOST_ID) {
          erro("InvalidHostID");
        } else {
          sessao = true;
          plist_dict_set_item(r.p, "SessionID", plist_new_string("FAKE-SESSION"));
          plist_dict_set_item(r.p, "EnableSessionSSL", plist_new_bool(0));
        }
      } else if (req == "StopSession") {
        ++contadores_.stop_session;
        sessao = false;
      } else if (req == "StartService") {
        ++contadores_.start_service;
        const std::string servico = texto_de(pedido.p, "Service");
        if (!sessao) {
          erro("NoRunningSession");
        } else if (servico != "com.apple.afc") {
          erro("InvalidService");
        } else {
          plist_dict_set_item(r.p, "Service", plist_new_string(servico.c_str()));
          // The port goes out in plain numeric form here; the client swaps its bytes only for the
          // Connect that follows on a new connection.
          plist_dict_set_item(r.p, "Port", plist_new_uint(PORTA_AFC));
          plist_dict_set_item(r.p, "EnableServiceSSL", plist_new_bool(0));
        }
      } else if (req == "ValidatePair") {
        // Pairing is assumed: the fixed pair record is always valid.
      } else if (req == "Goodbye") {
        plist_dict_set_item(r.p, "Result", plist_new_string("Success"));
        fim = true;
      } else {
        erro("InvalidRequest");
      }
    }
    // The answer to Goodbye is sent before the loop ends, and atender then closes the socket.
    if (!enviar_lockdown(fd, r.p) || fim) return;
  }
}

void Servico::atender_afc(int fd, uint32_t device_id) {
  // An open handle keeps its own copy of the content. Reads thus need no lock on the tree, and a
  // file changed or removed meanwhile doesn't disturb them.
  struct Aberto {
    std::string conteudo;
    size_t pos = 0;
    int64_t erro_apos = -1;
  };
  // Handles are local to the connection, so one opened elsewhere is unknown here. Numbers are not
  // reused after a close, which makes a stale handle fail as invalid.
  std::map<uint64_t, Aberto> abertos;
  uint64_t proximo_handle = 1;  // the client takes 0 for "no handle"
  // File bytes served over the whole connection, across all its handles; the cut and stall
  // switches compare against this and not against a position in one file.
  int64_t servidos = 0;
  // Used when the client goes away, a send fails or the service stops: what is still open counts
  // as not closed. The two cut switches bypass it and lower only arquivos_abertos, so a drop
  // forced by the test is not blamed on the client.
  auto fechar_todos = [&] {
    std::lock_guard<std::mutex> lk(mutex_);
    contadores_.arquivos_abertos -= static_cast<int>(abertos.size());
    contadores_.arquivos_nao_fechados += static_cast<int>(abertos.size());
  };
  while (true) {
    unsigned char h[40];
    if (!ler_tudo(fd, h, sizeof h) || std::memcmp(h, "CFA6LPAA", 8) != 0) return fechar_todos();
    const uint64_t inteiro = le64(h + 8), este = le64(h + 16), numero = le64(h + 24), op = le64(h + 32);
    // The order este >= 40 and inteiro >= este keeps both subtractions below from wrapping, and
    // the last test caps a packet at 16 MiB. A read request has este 56, which leaves 16 bytes of
    // arguments and no payload.
    if (este < 40 || inteiro < este || inteiro > (1u << 24)) return fechar_todos();
    std::string args(este - 40, '\0'), carga(inteiro - este, '\0');
    // The payload is not used, but it must be drained or the next header would be read from the
    // middle of it.
    if (!ler_tudo(fd, args.data(), args.size()) || !ler_tudo(fd, carga.data(), carga.size())) return fechar_todos();
    if (const int ms = atraso_ms.load(); ms > 0 && !dormir(ms)) return fechar_todos();
    // Decided after the full request has arrived and before the operation is counted, so a dropped
    // operation shows in cortes_operacao and not in its own afc_ counter.
    if (cortar_nesta_operacao()) {
      std::lock_guard<std::mutex> lk(mutex_);
      ++contadores_.cortes_operacao;
      contadores_.arquivos_abertos -= static_cast<int>(abertos.size());
      return;
    }
    // Takes the text from the given offset to the first zero byte and normalizes it. An absent
    // path becomes the root.
    auto caminho_arg = [&](size_t desde) {
      std::string c = args.size() > desde ? args.substr(desde) : std::string();
      if (auto z = c.find('\0'); z != std::string::npos) c.resize(z);
      return normalizar(c);
    };

    bool ok = true;
    if (op == AFC_READ_DIR) {
      const std::string c = caminho_arg(0);
      std::string dados;
      uint64_t status = AFCS_OK;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.afc_read_dir;
        const auto& arv = dispositivos_[device_id - 1].arvore;
        auto it = arv.find(c);
        if (it == arv.end()) {
          status = AFCS_NOT_FOUND;
        } else if (!it->second.pasta) {
          status = AFCS_INVALID_ARG;
        } else if (it->second.listar_falha) {
          status = AFCS_READ_ERROR;
        } else {
          // The explicit length is needed because the text contains zero bytes; without it append
          // would stop after the first dot.
          dados.append(".\0..\0", 5);
          for (const auto& [p, n] : arv) {
            // The tree is a flat map, so direct children are the nodes whose parent is this
            // folder: listing "/DCIM" takes "/DCIM/a.jpg" but not "/DCIM/x/b.jpg". The root is
            // left out because it is its own parent and would list itself under an empty name.
            if (p != "/" && pai(p) == c) dados += p.substr(p.find_last_of('/') + 1) + '\0';
          }
          // Added without a check against the tree, so a listed name may have no node behind it
          // and then fails as not found when queried.
          for (const auto& n : it->second.nomes_crus) dados += n + '\0';
        }
      }
      ok = status == AFCS_OK ? enviar_afc_dados(fd, numero, dados) : enviar_afc_status(fd, numero, status);
    } else if (op == AFC_GET_FILE_INFO) {
      const std::string c = caminho_arg(0);
      std::string dados;
      uint64_t status = AFCS_OK;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.afc_file_info;
        auto& arv = dispositivos_[device_id - 1].arvore;
        auto it = arv.find(c);
        if (it == arv.end()) {
          status = AFCS_NOT_FOUND;
        } else if (it->second.stat_falhas != 0) {
          // A count of 2 fails two calls and the third works; -1 is never decremented, so it keeps
          // failing. The count sits in the shared tree, so calls from all connections use it up.
          if (it->second.stat_falhas > 0) --it->second.stat_falhas;
          status = AFCS_READ_ERROR;
        } else {
          const No& n = it->second;
          auto par = [&](const std::string& k, const std::string& v) { dados += k + '\0' + v + '\0'; };
          // A declared size wins even for a folder. It changes only this report: reads still end
          // with the real content.
          const int64_t tamanho = n.tamanho_declarado >= 0 ? n.tamanho_declarado
                                  : n.pasta               ? 96
                                                          : static_cast<int64_t>(n.conteudo.size());
          par("st_size", std::to_string(tamanho));
          // Rounds up to 512-byte blocks: 0 bytes give 0, 512 give 1 and 513 give 2. It follows
          // the real content even when another size is declared.
          par("st_blocks", std::to_string((n.conteudo.size() + 511) / 512));
          par("st_nlink", "1");
          par("st_ifmt", n.pasta ? "S_IFDIR" : "S_IFREG");
          if (n.mtime_ns != 0) {
            par("st_mtime", std::to_string(n.mtime_ns));
            par("st_birthtime", std::to_string(n.mtime_ns));
          }
        }
      }
      ok = status == AFCS_OK ? enviar_afc_dados(fd, numero, dados) : enviar_afc_status(fd, numero, status);
    } else if (op == AFC_FILE_OPEN) {
      // The mode takes the first 8 argument bytes and the path follows it. Arguments that are too
      // short give mode 0, which is denied below.
      const uint64_t modo = args.size() >= 8 ? le64(reinterpret_cast<const unsigned char*>(args.data())) : 0;
      const std::string c = caminho_arg(8);
      uint64_t status = AFCS_OK;
      uint64_t handle = 0;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.afc_open;
        const auto& arv = dispositivos_[device_id - 1].arvore;
        auto it = arv.find(c);
        // Tested before the lookup, so opening a missing file for writing answers permission
        // denied and not not-found.
        if (modo != 1) {  // only read-only opens: the fake's devices are never written
          ++contadores_.afc_outros;
          status = AFCS_PERM_DENIED;
        } else if (it == arv.end()) {
          status = AFCS_NOT_FOUND;
        } else if (it->second.pasta) {
          status = AFCS_IS_DIR;
        } else {
          handle = proximo_handle++;
          abertos[handle] = Aberto{it->second.conteudo, 0, it->second.erro_leitura_apos};
          ++contadores_.arquivos_abertos;
        }
      }
      if (status != AFCS_OK) {
        ok = enviar_afc_status(fd, numero, status);
      } else {
        std::string p = cabecalho_afc(48, 48, numero, AFC_FILE_OPEN_RES);
        put_le64(p, handle);
        ok = escrever_tudo(fd, p.data(), p.size());
      }
    } else if (op == AFC_FILE_READ) {
      const auto* a = reinterpret_cast<const unsigned char*>(args.data());
      const uint64_t handle = args.size() >= 16 ? le64(a) : 0;
      const uint64_t pedido = args.size() >= 16 ? le64(a + 8) : 0;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.afc_read;
      }
      auto it = abertos.find(handle);
      if (it == abertos.end()) {
        ok = enviar_afc_status(fd, numero, AFCS_INVALID_ARG);
      } else {
        Aberto& ab = it->second;
        // Trims the request to what is left of the content. The subtraction can't wrap, because
        // seeks and reads keep pos at or below the size; at the end n is 0 and the client gets an
        // empty data packet.
        size_t n = std::min<uint64_t>(pedido, ab.conteudo.size() - ab.pos);
        // With the mark at 10 and reads of 8 bytes, the first gives 8, the second is trimmed to 2
        // and the third fails. The n > 0 test lets a read at the end of the file answer empty data
        // even when the mark was reached.
        if (ab.erro_apos >= 0 && static_cast<int64_t>(ab.pos) >= ab.erro_apos && n > 0) {
          ok = enviar_afc_status(fd, numero, AFCS_READ_ERROR);
          if (!ok) return fechar_todos();
          continue;
        }
        if (ab.erro_apos >= 0) n = std::min<size_t>(n, static_cast<size_t>(ab.erro_apos) - ab.pos);
        // A stalled device: the read that would pass the mark gets no answer while the switch holds.
        for (int64_t t = travar_apos_bytes.load(); t >= 0 && servidos + static_cast<int64_t>(n) > t;
             t = travar_apos_bytes.load()) {
          if (!dormir(5)) return fechar_todos();
        }
        const std::string pedaco = ab.conteudo.substr(ab.pos, n);
        ab.pos += n;
        const int64_t corte = cortar_apos_bytes.load();
        // With the limit at 100, 80 bytes served and a 30-byte chunk, the header announces 70
        // bytes but only 20 of content follow, leaving the client waiting for 10 when the socket
        // closes. Reaching the limit exactly does not cut; the next non-empty read does, and it
        // sends the header alone.
        if (corte >= 0 && servidos + static_cast<int64_t>(n) > corte) {
          // The header promises the whole chunk; only part of it arrives before the drop.
          std::string p = cabecalho_afc(40 + n, 40, numero, AFC_DATA);
          p += pedaco.substr(0, static_cast<size_t>(corte - servidos));
          escrever_tudo(fd, p.data(), p.size());
          std::lock_guard<std::mutex> lk(mutex_);
          contadores_.bytes_servidos += corte - servidos;
          ++contadores_.cortes;
          contadores_.arquivos_abertos -= static_cast<int>(abertos.size());
          return;
        }
        servidos += static_cast<int64_t>(n);
        {
          std::lock_guard<std::mutex> lk(mutex_);
          contadores_.bytes_servidos += static_cast<int64_t>(n);
        }
        ok = enviar_afc_dados(fd, numero, pedaco);
      }
    } else if (op == AFC_FILE_SEEK || op == AFC_FILE_TELL) {
      const auto* a = reinterpret_cast<const unsigned char*>(args.data());
      const uint64_t handle = args.size() >= 8 ? le64(a) : 0;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++(op == AFC_FILE_SEEK ? contadores_.afc_seek : contadores_.afc_tell);
      }
      auto it = abertos.find(handle);
      // A seek needs three 8-byte arguments and is rejected if they are short, before a + 8 and a
      // + 16 are read. A tell needs only the handle.
      if (it == abertos.end() || (op == AFC_FILE_SEEK && args.size() < 24)) {
        ok = enviar_afc_status(fd, numero, AFCS_INVALID_ARG);
      } else if (op == AFC_FILE_TELL) {
        std::string p = cabecalho_afc(48, 48, numero, AFC_FILE_TELL_RES);
        put_le64(p, it->second.pos);
        ok = escrever_tudo(fd, p.data(), p.size());
      } else {
        // Arguments: handle, whence (0 set, 1 current, 2 end), offset.
        Aberto& ab = it->second;
        const uint64_t de_onde = le64(a + 8);
        const auto desloc = static_cast<int64_t>(le64(a + 16));
        // Values above 2 also take the end as base here, but the check below rejects them before
        // the result is used.
        const int64_t base = de_onde == 0 ? 0 : de_onde == 1 ? static_cast<int64_t>(ab.pos)
                                                             : static_cast<int64_t>(ab.conteudo.size());
        const int64_t pos = base + desloc;
        // The end itself is a valid position, so the next read answers no bytes. With pos at 40, a
        // seek of -50 from the current position gives -10 and is refused, leaving pos at 40.
        if (de_onde > 2 || pos < 0 || pos > static_cast<int64_t>(ab.conteudo.size())) {
          ok = enviar_afc_status(fd, numero, AFCS_INVALID_ARG);
        } else {
          ab.pos = static_cast<size_t>(pos);
          ok = enviar_afc_status(fd, numero, AFCS_OK);
        }
      }
    } else if (op == AFC_FILE_CLOSE) {
      const uint64_t handle = args.size() >= 8 ? le64(reinterpret_cast<const unsigned char*>(args.data())) : 0;
      // The number of erased entries tells a real close from a repeated or unknown one; only the
      // former lowers the open count.
      const bool existia = abertos.erase(handle) > 0;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.afc_close;
        if (existia) --contadores_.arquivos_abertos;
      }
      ok = enviar_afc_status(fd, numero, existia ? AFCS_OK : AFCS_INVALID_ARG);
    } else {
      {
        std::lock_guard<std::mutex> lk(mutex_);
        ++contadores_.afc_outros;
      }
      ok = enviar_afc_status(fd, numero, AFCS_NOT_SUPPORTED);
    }
    if (!ok) return fechar_todos();
  }
}

// Sleeps in slices of at most 5 ms and looks at the stop flag between them, so parar doesn't have
// to wait out a long delay.
bool Servico::dormir(int ms) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < fim) {
    if (parando_.load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(5),
                                                                             fim - std::chrono::steady_clock::now()));
  }
  return !parando_.load();
}

bool Servico::cortar_nesta_operacao() {
  int n = cortar_na_operacao_afc.load();
  while (n > 0) {
    // Only one thread can take each step of the countdown; on a failed exchange n is reloaded and
    // tested again. Starting from 3, the calls that move it to 2 and 1 return false and the one
    // that moves it to 0 returns true.
    if (cortar_na_operacao_afc.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

// Marks each device with this udid first, so new Connects are refused, and then shuts down the
// connections recorded for those ids. Their threads wake up, clean up and close the descriptors
// themselves.
void Servico::desconectar(const std::string& udid) {
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    uint32_t id = 0;
    for (auto& d : dispositivos_) {
      ++id;
      if (d.udid == udid) {
        d.desconectado = true;
        ids.push_back(id);
      }
    }
  }
  std::lock_guard<std::mutex> lk(conexoes_mutex_);
  for (const auto& [fd, id] : fd_dispositivo_)
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) ::shutdown(fd, SHUT_RDWR);
}

// Only clears the flag: the device returns under its old id, and clients have to connect again.
void Servico::reconectar(const std::string& udid) {
  std::lock_guard<std::mutex> lk(mutex_);
  for (auto& d : dispositivos_)
    if (d.udid == udid) d.desconectado = false;
}

// Counts a connection from its acceptance until atender has finished, including those still in the
// usbmux stage.
int Servico::conexoes_abertas() const {
  std::lock_guard<std::mutex> lk(conexoes_mutex_);
  return static_cast<int>(fds_.size());
}

// The variable belongs to the whole process, and a value it had before is overwritten and not
// restored. Keep one instance alive at a time, since the first to be destroyed unsets it for the
// others too.
VariavelSocket::VariavelSocket(const std::string& endereco) {
  ::setenv("USBMUXD_SOCKET_ADDRESS", endereco.c_str(), 1);
}

VariavelSocket::~VariavelSocket() { ::unsetenv("USBMUXD_SOCKET_ADDRESS"); }

}  // namespace fake_usbmuxd
