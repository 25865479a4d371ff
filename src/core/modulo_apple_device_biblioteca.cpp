// The device library side of modulo_apple_device: the usbmux list, lockdown connections and the
// AFC file service, every handle, plist node and string list owned by a guard.
#include "core/modulo_apple_device.h"

#include "core/modulo_apple_device_registro.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <usbmuxd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

namespace modulo_apple_device {
namespace {

const registro::Canal* log() {
  static const registro::Canal canal;
  return &canal;
}

const char* ROTULO = "devbridge";

// The guards below let each C handle be released on return and on throw. unique_ptr skips the
// deleter for a null pointer, so a guard can wrap a handle before the error code is checked.
struct LiberaDispositivo {
  void operator()(idevice_t d) const { idevice_free(d); }
};
struct LiberaLockdown {
  void operator()(lockdownd_client_t c) const { lockdownd_client_free(c); }
};
struct LiberaDescritor {
  void operator()(lockdownd_service_descriptor_t s) const { lockdownd_service_descriptor_free(s); }
};
struct LiberaAfc {
  void operator()(afc_client_t c) const { afc_client_free(c); }
};
struct LiberaPlist {
  void operator()(plist_t p) const { plist_free(p); }
};
// Frees the strings and the array holding them. It serves directory listings as well as file
// information, since both are null-terminated arrays of strings.
struct LiberaListaAfc {
  void operator()(char** l) const { afc_dictionary_free(l); }
};
// For strings that libplist allocates with malloc and hands over to the caller.
struct LiberaTexto {
  void operator()(char* s) const { std::free(s); }
};
using Dispositivo = std::unique_ptr<idevice_private, LiberaDispositivo>;
using Lockdown = std::unique_ptr<lockdownd_client_private, LiberaLockdown>;
using Descritor = std::unique_ptr<lockdownd_service_descriptor, LiberaDescritor>;
using Afc = std::unique_ptr<afc_client_private, LiberaAfc>;
using Plist = std::unique_ptr<void, LiberaPlist>;
using ListaAfc = std::unique_ptr<char*, LiberaListaAfc>;
using Texto = std::unique_ptr<char, LiberaTexto>;

// The table is indexed by the error code itself, so its order must follow the enum from 0 to 23:
// code 8 gives "AFC_E_OBJECT_NOT_FOUND (8)". The codes after that run are not contiguous with it
// and are compared one by one. An unknown code still shows its number after the plain "AFC_E".
std::string nome_erro_afc(afc_error_t e) {
  static const char* nomes[] = {"AFC_E_SUCCESS", "AFC_E_UNKNOWN_ERROR", "AFC_E_OP_HEADER_INVALID",
                                "AFC_E_NO_RESOURCES", "AFC_E_READ_ERROR", "AFC_E_WRITE_ERROR",
                                "AFC_E_UNKNOWN_PACKET_TYPE", "AFC_E_INVALID_ARG", "AFC_E_OBJECT_NOT_FOUND",
                                "AFC_E_OBJECT_IS_DIR", "AFC_E_PERM_DENIED", "AFC_E_SERVICE_NOT_CONNECTED",
                                "AFC_E_OP_TIMEOUT", "AFC_E_TOO_MUCH_DATA", "AFC_E_END_OF_DATA",
                                "AFC_E_OP_NOT_SUPPORTED", "AFC_E_OBJECT_EXISTS", "AFC_E_OBJECT_BUSY",
                                "AFC_E_NO_SPACE_LEFT", "AFC_E_OP_WOULD_BLOCK", "AFC_E_IO_ERROR",
                                "AFC_E_OP_INTERRUPTED", "AFC_E_OP_IN_PROGRESS", "AFC_E_INTERNAL_ERROR"};
  const int n = static_cast<int>(e);
  std::string nome;
  if (n >= 0 && n < static_cast<int>(std::size(nomes))) nome = nomes[n];
  else if (e == AFC_E_MUX_ERROR) nome = "AFC_E_MUX_ERROR";
  else if (e == AFC_E_NO_MEM) nome = "AFC_E_NO_MEM";
  else if (e == AFC_E_NOT_ENOUGH_DATA) nome = "AFC_E_NOT_ENOUGH_DATA";
  else if (e == AFC_E_DIR_NOT_EMPTY) nome = "AFC_E_DIR_NOT_EMPTY";
  else nome = "AFC_E";
  return nome + " (" + std::to_string(n) + ")";
}

// The number is part of each text here, so a changed case needs both halves kept in step. Codes
// without a case fall to the default, which prints the bare number.
std::string nome_erro_lockdown(lockdownd_error_t e) {
  switch (e) {
    case LOCKDOWN_E_INVALID_ARG: return "LOCKDOWN_E_INVALID_ARG (-1)";
    case LOCKDOWN_E_INVALID_CONF: return "LOCKDOWN_E_INVALID_CONF (-2)";
    case LOCKDOWN_E_PLIST_ERROR: return "LOCKDOWN_E_PLIST_ERROR (-3)";
    case LOCKDOWN_E_PAIRING_FAILED: return "LOCKDOWN_E_PAIRING_FAILED (-4)";
    case LOCKDOWN_E_SSL_ERROR: return "LOCKDOWN_E_SSL_ERROR (-5)";
    case LOCKDOWN_E_RECEIVE_TIMEOUT: return "LOCKDOWN_E_RECEIVE_TIMEOUT (-7)";
    case LOCKDOWN_E_MUX_ERROR: return "LOCKDOWN_E_MUX_ERROR (-8)";
    case LOCKDOWN_E_NO_RUNNING_SESSION: return "LOCKDOWN_E_NO_RUNNING_SESSION (-9)";
    case LOCKDOWN_E_MISSING_VALUE: return "LOCKDOWN_E_MISSING_VALUE (-12)";
    case LOCKDOWN_E_GET_PROHIBITED: return "LOCKDOWN_E_GET_PROHIBITED (-13)";
    case LOCKDOWN_E_PASSWORD_PROTECTED: return "LOCKDOWN_E_PASSWORD_PROTECTED (-17)";
    case LOCKDOWN_E_USER_DENIED_PAIRING: return "LOCKDOWN_E_USER_DENIED_PAIRING (-18)";
    case LOCKDOWN_E_INVALID_HOST_ID: return "LOCKDOWN_E_INVALID_HOST_ID (-21)";
    case LOCKDOWN_E_INVALID_SERVICE: return "LOCKDOWN_E_INVALID_SERVICE (-27)";
    case LOCKDOWN_E_MISSING_PAIR_RECORD: return "LOCKDOWN_E_MISSING_PAIR_RECORD (-29)";
    default: return "LOCKDOWN_E (" + std::to_string(static_cast<int>(e)) + ")";
  }
}

std::string nome_erro_idevice(idevice_error_t e) {
  switch (e) {
    case IDEVICE_E_INVALID_ARG: return "IDEVICE_E_INVALID_ARG (-1)";
    case IDEVICE_E_NO_DEVICE: return "IDEVICE_E_NO_DEVICE (-3)";
    case IDEVICE_E_NOT_ENOUGH_DATA: return "IDEVICE_E_NOT_ENOUGH_DATA (-4)";
    case IDEVICE_E_SSL_ERROR: return "IDEVICE_E_SSL_ERROR (-6)";
    case IDEVICE_E_TIMEOUT: return "IDEVICE_E_TIMEOUT (-7)";
    default: return "IDEVICE_E (" + std::to_string(static_cast<int>(e)) + ")";
  }
}

// Marked noreturn so that callers can use it as the whole error branch. The text reads like "abrir
// '/DCIM/a.jpg': AFC_E_OBJECT_NOT_FOUND (8)".
[[noreturn]] void falha_afc(const char* operacao, const std::string& caminho, afc_error_t e) {
  throw ErroDispositivo("AfcError", std::string(operacao) + " '" + caminho + "': " + nome_erro_afc(e));
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valido(const std::string& s) {
  // Read as unsigned bytes: with a signed char, bytes from 0x80 up would be negative and fail the
  // mask and range tests.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* fim = p + s.size();
  while (p < fim) {
    // The lead byte decides how many continuation bytes follow and which of its own bits count. A
    // continuation byte in lead position, or 0xF8 and above, matches no branch and is refused.
    const unsigned c = *p;
    int extra;
    unsigned cp;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes. With 2 bytes left and extra = 2 the test is 2 <= 2, so a
    // cut-off character is refused before p[i] could read past the end.
    if (fim - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by extra. C0 AF decodes to 0x2F, a
    // slash, which is below 0x80 and so refused; ED A0 80 decodes to 0xD800 and is refused as a
    // surrogate.
    static const unsigned minimo[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimo[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// One device connection: members are released in reverse order, the AFC client first.
struct Conexao {
  // Keep this declaration order: both clients were opened on the device handle, so it has to be
  // released last.
  Dispositivo dispositivo;
  Lockdown lockdown;
  Afc afc;
};

// afc_file_read trusts the length in the header of the device's answer: when the connection drops
// part way through the payload, the library adds the count of its last good receive again for
// every failed one until it reaches that length, and answers success with the sum. It then copies
// that many bytes (capped at the length asked for) out of a buffer of the declared length, so an
// answer declaring less than was asked (the last, short chunk of a file) is copied from past the
// end of that buffer. Each read therefore asks for what the device will send: the rest of the file
// by the size the device gave (capped by the caller's size), and one byte to see the end. A chunk
// cut short is then only counted whole, and the read after it fails on the dropped connection.
class Leitor final : public LeitorArquivo {
 public:
  Leitor(std::shared_ptr<Conexao> c, uint64_t handle, std::string caminho, uint64_t tamanho)
      : conexao_(std::move(c)), handle_(handle), caminho_(std::move(caminho)), restante_(tamanho) {}
  ~Leitor() override { afc_file_close(conexao_->afc.get(), handle_); }

  size_t ler(char* buf, size_t n) override {
    if (n == 0) return 0;
    const bool fim = restante_ == 0;
    const uint32_t pedido =
        fim ? 1u : static_cast<uint32_t>(std::min<uint64_t>({n, restante_, UINT32_MAX}));
    uint32_t lidos = 0;
    const afc_error_t e = afc_file_read(conexao_->afc.get(), handle_, buf, pedido, &lidos);
    // A read error is never an end of file: a dropped connection must not pass for a whole copy.
    if (e != AFC_E_SUCCESS) falha_afc("leitura de", caminho_, e);
    if (fim && lidos > 0)
      throw ErroDispositivo("AfcError", "leitura de '" + caminho_ + "': o arquivo passou do tamanho informado pelo aparelho");
    if (!fim && lidos == 0)
      throw ErroDispositivo("AfcError", "leitura de '" + caminho_ + "': o arquivo terminou " +
                                            std::to_string(restante_) + " bytes antes do tamanho informado pelo aparelho");
    restante_ -= lidos;
    return lidos;
  }

 private:
  std::shared_ptr<Conexao> conexao_;  // an open reader keeps the connection until it is closed
  uint64_t handle_;
  std::string caminho_;
  uint64_t restante_;  // bytes the device still has to send
};

class ServicoAfc final : public ServicoArquivos {
 public:
  explicit ServicoAfc(std::shared_ptr<Conexao> c) : conexao_(std::move(c)) {}

  // The list is put under its guard before the error check, so whatever the library allocated is
  // freed on the throwing path too. One bad name is skipped without failing the rest of the
  // listing.
  std::vector<std::string> listdir(const std::string& caminho) override {
    char** bruta = nullptr;
    const afc_error_t e = afc_read_directory(cliente(), caminho.c_str(), &bruta);
    ListaAfc lista(bruta);
    if (e != AFC_E_SUCCESS) falha_afc("listar", caminho, e);
    std::vector<std::string> nomes;
    // The array ends with a null pointer; testing p as well covers a success that returned no
    // list.
    for (char** p = bruta; p && *p; ++p) {
      const std::string nome = *p;
      // Names come from the device: one that could change the meaning of a path is dropped.
      if (nome.empty() || nome.find_first_of("/\\") != std::string::npos || !utf8_valido(nome)) {
        log()->warn("Entrada ignorada na pasta " + caminho + " (nome inválido): " +
                    json_util::dump_compacto(ordered_json(nome)));
        continue;
      }
      nomes.push_back(nome);
    }
    return nomes;
  }

  // A missing path throws from stat instead of giving false, so callers must not take an exception
  // for "not a folder".
  bool isdir(const std::string& caminho) override { return stat(caminho).pasta; }

  InfoArquivo stat(const std::string& caminho) override { return ler_info(caminho, nullptr); }

  std::unique_ptr<LeitorArquivo> abrir(const std::string& caminho) override {
    uint64_t handle = 0;
    const afc_error_t e = afc_file_open(cliente(), caminho.c_str(), AFC_FOPEN_RDONLY, &handle);
    if (e != AFC_E_SUCCESS) falha_afc("abrir", caminho, e);
    // Every read is sized by the file's size (see Leitor): the one its information gives for a
    // regular file, else the end of the open handle (a link, or information that cannot be read).
    std::optional<int64_t> declarado;
    try {
      bool regular = false;
      const InfoArquivo info = ler_info(caminho, &regular);
      if (regular && info.st_size && *info.st_size >= 0) declarado = info.st_size;
    } catch (const ErroDispositivo&) {
    }
    uint64_t tamanho = declarado ? static_cast<uint64_t>(*declarado) : 0;
    if (!declarado) {
      afc_error_t es = afc_file_seek(cliente(), handle, 0, SEEK_END);
      if (es == AFC_E_SUCCESS) es = afc_file_tell(cliente(), handle, &tamanho);
      if (es == AFC_E_SUCCESS) es = afc_file_seek(cliente(), handle, 0, SEEK_SET);
      if (es != AFC_E_SUCCESS) {
        afc_file_close(cliente(), handle);
        falha_afc("tamanho de", caminho, es);
      }
    }
    return std::make_unique<Leitor>(conexao_, handle, caminho, tamanho);
  }

  // Drops only this service's share: the connection closes at once if no reader is open, otherwise
  // when the last reader goes. A second call resets an already empty pointer and does nothing.
  void fechar() override { conexao_.reset(); }

 private:
  // The file information; regular (when given) tells whether the device calls it a regular file.
  InfoArquivo ler_info(const std::string& caminho, bool* regular) {
    char** bruta = nullptr;
    const afc_error_t e = afc_get_file_info(cliente(), caminho.c_str(), &bruta);
    ListaAfc lista(bruta);
    if (e != AFC_E_SUCCESS) falha_afc("informações de", caminho, e);
    InfoArquivo info;
    auto numero = [](const char* v) -> std::optional<int64_t> {
      char* fim = nullptr;
      errno = 0;
      const long long n = std::strtoll(v, &fim, 10);
      if (errno != 0 || fim == v || *fim != '\0') return std::nullopt;
      return n;
    };
    for (char** p = bruta; p && p[0] && p[1]; p += 2) {
      if (!std::strcmp(p[0], "st_size")) info.st_size = numero(p[1]);
      else if (!std::strcmp(p[0], "st_mtime")) info.st_mtime_ns = numero(p[1]);
      else if (!std::strcmp(p[0], "st_ifmt")) {
        info.pasta = !std::strcmp(p[1], "S_IFDIR");
        if (regular) *regular = !std::strcmp(p[1], "S_IFREG");
      }
    }
    return info;
  }

  afc_client_t cliente() {
    if (!conexao_) throw ErroDispositivo("AfcError", "serviço de arquivos já fechado");
    return conexao_->afc.get();
  }

  std::shared_ptr<Conexao> conexao_;
};

// The lookup is limited to devices known to usbmux. A success code with a null handle counts as a
// failure too, so callers can use the result without testing it.
Dispositivo abrir_dispositivo(const std::string& udid) {
  idevice_t d = nullptr;
  const idevice_error_t e = idevice_new_with_options(&d, udid.c_str(), IDEVICE_LOOKUP_USBMUX);
  Dispositivo dev(d);
  if (e != IDEVICE_E_SUCCESS || !d)
    throw ErroDispositivo("MuxError", "dispositivo " + udid + " não encontrado no usbmux: " + nome_erro_idevice(e));
  return dev;
}

Lockdown abrir_lockdown(idevice_t d, const std::string& udid) {
  lockdownd_client_t c = nullptr;
  const lockdownd_error_t e = lockdownd_client_new_with_handshake(d, &c, ROTULO);
  Lockdown cliente(c);
  if (e != LOCKDOWN_E_SUCCESS || !c)
    throw ErroDispositivo("LockdownError", "falha ao abrir lockdown do dispositivo " + udid + ": " + nome_erro_lockdown(e));
  return cliente;
}

// A lockdown value as text; nullopt when the device has no such value.
std::optional<std::string> valor_lockdown(lockdownd_client_t c, const char* chave) {
  // The null domain asks for the device's general values. Callers see three outcomes: text,
  // nullopt for a value that does not exist, and an exception for a failed read or a value of
  // another type.
  plist_t bruto = nullptr;
  const lockdownd_error_t e = lockdownd_get_value(c, nullptr, chave, &bruto);
  Plist valor(bruto);
  if (e == LOCKDOWN_E_MISSING_VALUE) return std::nullopt;
  if (e != LOCKDOWN_E_SUCCESS)
    throw ErroDispositivo("LockdownError", std::string("falha ao ler ") + chave + ": " + nome_erro_lockdown(e));
  if (!bruto) return std::nullopt;
  // Checked first because plist_get_string_val yields no text for other node types, which would
  // then pass for an empty value below.
  if (plist_get_node_type(bruto) != PLIST_STRING)
    throw ErroDispositivo("LockdownError", std::string("valor de ") + chave + " não é texto");
  char* s = nullptr;
  plist_get_string_val(bruto, &s);
  Texto texto(s);
  return std::string(s ? s : "");
}

// One usbmux entry, not one device: the same UDID can be listed once over USB and once over the
// network.
struct EntradaLista {
  std::string udid;
  std::string tipo_conexao;
  bool usb = false;
  bool rede = false;
};

std::vector<EntradaLista> lista_usbmux() {
  usbmuxd_device_info_t* bruta = nullptr;
  // A negative result means the list could not be read, zero that nothing is connected; only the
  // first is an error.
  const int n = usbmuxd_get_device_list(&bruta);
  // Holds the address of the pointer and reads it on leaving, so the list is freed after the loop
  // as well as when the throw below is taken.
  struct Libera {
    usbmuxd_device_info_t** l;
    ~Libera() {
      if (*l) usbmuxd_device_list_free(l);
    }
  } libera{&bruta};
  if (n < 0)
    throw ErroDispositivo("MuxError", "não foi possível ler a lista de dispositivos do usbmuxd (serviço inacessível, código " +
                                          std::to_string(n) + ")");
  std::vector<EntradaLista> lista;
  for (int i = 0; i < n && bruta; ++i) {
    EntradaLista e;
    // The length is bounded by the array size, so a UDID that fills the array without a terminator
    // is not read past its end.
    e.udid = std::string(bruta[i].udid, strnlen(bruta[i].udid, sizeof bruta[i].udid));
    // Every connection type other than network counts as USB, so usb and rede are always
    // opposites.
    e.tipo_conexao = bruta[i].conn_type == CONNECTION_TYPE_NETWORK ? "Network" : "USB";
    e.usb = e.tipo_conexao == "USB";
    e.rede = !e.usb;
    lista.push_back(std::move(e));
  }
  return lista;
}

// Every lockdown value of the default domain in one request (each request is a round trip over the
// session's TLS, the larger part of a detection); nullopt when the device refuses it.
std::optional<Plist> todos_os_valores(lockdownd_client_t c) {
  plist_t bruto = nullptr;
  const lockdownd_error_t e = lockdownd_get_value(c, nullptr, nullptr, &bruto);
  Plist valores(bruto);
  if (e != LOCKDOWN_E_SUCCESS || !bruto || plist_get_node_type(bruto) != PLIST_DICT) return std::nullopt;
  return valores;
}

// A text of that dictionary; nullopt when absent; raises when present but not a text.
std::optional<std::string> texto_do_dicionario(plist_t dicionario, const char* chave) {
  plist_t no = plist_dict_get_item(dicionario, chave);
  if (!no) return std::nullopt;
  if (plist_get_node_type(no) != PLIST_STRING)
    throw ErroDispositivo("LockdownError", std::string("valor de ") + chave + " não é texto");
  char* s = nullptr;
  plist_get_string_val(no, &s);
  Texto texto(s);
  return std::string(s ? s : "");
}

// Name, product type and version of one device, with the fallback when they cannot be read. The
// values come from one request for them all; a device that refuses it is asked for each one.
void ler_valores(lockdownd_client_t c, RegistroDispositivo& r, std::optional<std::string>* udid_real = nullptr) {
  try {
    if (const auto todos = todos_os_valores(c)) {
      r.nome = texto_do_dicionario(todos->get(), "DeviceName").value_or("Dispositivo Apple");
      r.product_type = texto_do_dicionario(todos->get(), "ProductType").value_or("");
      r.versao = texto_do_dicionario(todos->get(), "ProductVersion").value_or("Desconhecido");
      if (udid_real) {
        try {
          *udid_real = texto_do_dicionario(todos->get(), "UniqueDeviceID");
        } catch (const std::exception&) {
          // read on its own below
        }
      }
      return;
    }
    r.nome = valor_lockdown(c, "DeviceName").value_or("Dispositivo Apple");
    r.product_type = valor_lockdown(c, "ProductType").value_or("");
    r.versao = valor_lockdown(c, "ProductVersion").value_or("Desconhecido");
  } catch (const std::exception& e) {
    log()->warn(std::string("Erro ao obter informações do dispositivo: ") + e.what());
    r.nome = "Dispositivo Apple (" + r.udid.substr(0, 8) + "...)";
    r.product_type = "";
    r.versao = "Desconhecido";
  }
}

// Holds no state and only forwards to the free functions, so one instance can serve every caller.
class AcessoBiblioteca final : public AcessoDispositivos {
 public:
  std::vector<RegistroDispositivo> detectar() override { return detectar_dispositivos_apple(); }
  std::unique_ptr<ServicoArquivos> abrir(const std::string& udid) override { return criar_sessao_apple(udid); }
};

}  // namespace

bool biblioteca_disponivel() { return true; }

std::vector<RegistroDispositivo> detectar_dispositivos_apple() {
  std::vector<RegistroDispositivo> registros;
  if (!biblioteca_disponivel()) return registros;
  try {
    const auto lista = lista_usbmux();
    log()->info("Dispositivos na lista do usbmux: " + std::to_string(lista.size()));
    if (lista.empty()) return registros;
    const auto usb = std::count_if(lista.begin(), lista.end(), [](const EntradaLista& e) { return e.usb; });
    if (usb == 0) return registros;
    if (usb > 1)
      log()->info("Múltiplos dispositivos Apple detectados (" + std::to_string(usb) + "). Usuário poderá selecionar.");

    std::set<std::string> vistos;
    for (const auto& entrada : lista) {
      const std::string& id = entrada.udid;
      try {
        if (id.empty()) {
          log()->warn("Não foi possível obter UDID do dispositivo: " + entrada.tipo_conexao);
          continue;
        }
        const bool tem_registro = std::any_of(registros.begin(), registros.end(),
                                              [&](const RegistroDispositivo& r) { return r.udid == id; });
        if (vistos.count(id) && tem_registro) continue;  // network twin or repeated entry
        vistos.insert(id);
        if (!entrada.usb) continue;  // only USB is supported

        Dispositivo dev;
        Lockdown cliente;
        try {
          dev = abrir_dispositivo(id);
          cliente = abrir_lockdown(dev.get(), id);
        } catch (const std::exception& e) {
          log()->warn(e.what());
          log()->warn("Não foi possível conectar ao dispositivo " + id +
                      ". Dispositivo será ignorado (não está realmente acessível).");
          continue;
        }
        RegistroDispositivo r;
        r.udid = id;
        std::optional<std::string> udid_real;
        ler_valores(cliente.get(), r, id == "auto-detectado" ? &udid_real : nullptr);
        if (id == "auto-detectado") {
          try {
            const std::string real =
                udid_real && !udid_real->empty() ? *udid_real : valor_lockdown(cliente.get(), "UniqueDeviceID").value_or("");
            if (!real.empty()) r.udid = real;
          } catch (const std::exception& e) {
            log()->warn(std::string("Não foi possível obter UDID real do dispositivo: ") + e.what());
          }
        }
        r.tipo = r.product_type.find("iPhone") != std::string::npos ? "iPhone"
                 : r.product_type.find("iPad") != std::string::npos ? "iPad"
                                                                      : "Dispositivo Apple";
        r.connection_type = entrada.tipo_conexao;
        log()->info("Dispositivo Apple detectado: " + r.tipo + " - " + r.nome + " (iOS " + r.versao + ")");
        registros.push_back(std::move(r));
      } catch (const std::exception& e) {
        log()->warn("Erro ao obter informações do dispositivo " + id + ": " + e.what());
      }
    }
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao detectar dispositivos Apple: ") + e.what());
  }
  return registros;
}

// Each step needs the one before it: device, lockdown, AFC service start, AFC client. A throw at
// any step releases what was already opened through the guards, in reverse order.
std::unique_ptr<ServicoArquivos> criar_sessao_apple(const std::string& udid) {
  if (!biblioteca_disponivel())
    throw ErroDispositivo("RuntimeError", "biblioteca de dispositivos Apple não está disponível");
  Dispositivo dev = abrir_dispositivo(udid);
  Lockdown cliente = abrir_lockdown(dev.get(), udid);
  lockdownd_service_descriptor_t bruto = nullptr;
  const lockdownd_error_t e = lockdownd_start_service(cliente.get(), AFC_SERVICE_NAME, &bruto);
  // The descriptor tells afc_client_new where to connect and is not needed afterwards, so it stays
  // a local and is freed on return.
  Descritor descritor(bruto);
  if (e != LOCKDOWN_E_SUCCESS || !bruto)
    throw ErroDispositivo("LockdownError", "falha ao iniciar o serviço AFC no dispositivo " + udid + ": " +
                                               nome_erro_lockdown(e));
  afc_client_t a = nullptr;
  const afc_error_t ea = afc_client_new(dev.get(), descritor.get(), &a);
  Afc afc(a);
  if (ea != AFC_E_SUCCESS || !a)
    throw ErroDispositivo("AfcError", "falha ao conectar ao serviço AFC do dispositivo " + udid + ": " + nome_erro_afc(ea));
  log()->info("Sessão Apple criada para dispositivo " + udid.substr(0, 8) + "...");
  // The three handles move together into one shared connection, so the device and lockdown stay
  // open as long as the AFC client does.
  auto conexao = std::make_shared<Conexao>(Conexao{std::move(dev), std::move(cliente), std::move(afc)});
  return std::make_unique<ServicoAfc>(std::move(conexao));
}

AcessoDispositivos& acesso_biblioteca() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that store it.
  static AcessoBiblioteca acesso;
  return acesso;
}

}  // namespace modulo_apple_device
