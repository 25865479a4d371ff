// The library-independent side of modulo_apple_device: item ids, device records and the copy of
// one file off a device through any ServicoArquivos.
#include "core/modulo_apple_device.h"

#include "core/modulo_apple_device_registro.h"
#include "platform/renomear_posix.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace modulo_apple_device {
namespace {

const registro::Canal* log() {
  static const registro::Canal canal;
  return &canal;
}

constexpr size_t PEDACO = 8192;

std::string texto_errno(int numero) { return std::strerror(numero); }

std::function<void(int64_t)>& aviso_progresso() {
  static auto* f = new std::function<void(int64_t)>;
  return *f;
}

// A local name taken from a device path or a request must name one file inside the folder.
bool nome_local_valido(const std::string& nome) {
  return !nome.empty() && nome != "." && nome != ".." && nome.find('/') == std::string::npos &&
         nome.find('\\') == std::string::npos && nome.find('\0') == std::string::npos;
}

// nome inside pasta, joined as the program joins a folder and a name: one trailing separator of
// the folder dropped, nothing else cleaned.
std::string juntar(std::string pasta, const std::string& nome) {
  if (pasta.empty()) pasta = ".";
  if (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  if (pasta.back() == '/') return pasta + nome;
  return pasta + "/" + nome;
}

// The absolute form of caminho with ".", ".." and repeated separators resolved by text alone.
std::string absoluto_limpo(const std::string& caminho) {
  std::string base;
  if (caminho.empty() || caminho.front() != '/') {
    std::vector<char> buf(4096);
    if (::getcwd(buf.data(), buf.size())) base = buf.data();
  }
  std::vector<std::string> partes;
  const std::string todo = base + "/" + caminho;
  size_t i = 0;
  while (i <= todo.size()) {
    const size_t fim = std::min(todo.find('/', i), todo.size());
    const std::string parte = todo.substr(i, fim - i);
    if (parte == "..") {
      if (!partes.empty()) partes.pop_back();
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(parte);
    }
    i = fim + 1;
  }
  std::string saida;
  for (const auto& p : partes) saida += "/" + p;
  return saida.empty() ? "/" : saida;
}

// The folder part of a path that holds at least one separator.
std::string pasta_de(const std::string& caminho) {
  const auto barra = caminho.find_last_of('/');
  return barra == 0 ? "/" : caminho.substr(0, barra);
}

bool existe(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0;
}

// mkdir -p: true when the folder is there at the end.
bool criar_pastas(const std::string& pasta) {
  struct stat st {};
  if (::stat(pasta.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t i = 0;
  while (true) {
    i = pasta.find('/', i + 1);
    const std::string parte = pasta.substr(0, i);
    if (!parte.empty() && ::mkdir(parte.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (i == std::string::npos) break;
  }
  return ::stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t aleatorio64() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

// The copy being written. Where the file system allows it the file has no name until it is
// complete, so not even a worker killed mid-copy (the main program's time-out) leaves bytes
// behind; elsewhere it is a hidden temporary name, removed on every way out but that one.
class ArquivoTemporario {
 public:
  explicit ArquivoTemporario(const std::string& pasta) {
    if (::access("/proc/self/fd", X_OK) == 0) {
      fd_ = ::open(pasta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd_ >= 0) return;
    }
    int erro = 0;
    for (int tentativa = 0; tentativa < 16; ++tentativa) {
      char nome[40];
      std::snprintf(nome, sizeof nome, ".devbridge-%016" PRIx64 ".part", aleatorio64());
      nome_ = juntar(pasta, nome);
      fd_ = ::open(nome_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return;
      erro = errno;
    }
    nome_.clear();
    throw ErroDispositivo("OSError", "não foi possível criar arquivo temporário em '" + pasta +
                                         "': " + texto_errno(erro));
  }
  ~ArquivoTemporario() {
    fechar();
    if (!nome_.empty() && !publicado_) ::unlink(nome_.c_str());
  }
  ArquivoTemporario(const ArquivoTemporario&) = delete;
  ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;

  int fd() const { return fd_; }

  // All n bytes; 0 on success, else the errno.
  int escrever(const char* dados, size_t n) {
    size_t feito = 0;
    while (feito < n) {
      const ssize_t w = ::write(fd_, dados + feito, n - feito);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      feito += static_cast<size_t>(w);
    }
    return 0;
  }

  // Gives the finished copy its name at destino, never replacing a file already there.
  void publicar(const std::string& destino) {
    int erro = 0;
    if (nome_.empty()) {
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, destino.c_str(), AT_SYMLINK_FOLLOW) != 0) erro = errno;
      fechar();
    } else {
      fechar();
      erro = plataforma::renomear_noreplace(nome_.c_str(), destino.c_str());
    }
    if (erro != 0)
      throw ErroDispositivo("OSError", "não foi possível gravar '" + destino + "': " + texto_errno(erro));
    publicado_ = true;
  }

 private:
  void fechar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string nome_;  // empty while the copy has no name
  bool publicado_ = false;
};

// Copies the remote file into the open temporary file; a short copy is a failure.
void copiar_conteudo(ServicoArquivos& afc, const std::string& remoto, ArquivoTemporario& destino,
                     const std::string& local, const std::optional<InfoArquivo>& info) {
  auto leitor = afc.abrir(remoto);
  char buf[PEDACO];
  int64_t total = 0;
  while (true) {
    const size_t n = leitor->ler(buf, sizeof buf);
    if (n == 0) break;
    if (const int e = destino.escrever(buf, n); e != 0)
      throw ErroDispositivo("OSError", "falha ao gravar '" + local + "': " + texto_errno(e));
    total += static_cast<int64_t>(n);
    if (aviso_progresso()) aviso_progresso()(total);
  }
  leitor.reset();
  if (info && info->st_size && total != *info->st_size)
    throw ErroDispositivo("AfcError", "cópia incompleta de '" + remoto + "': " + std::to_string(total) + " de " +
                                          std::to_string(*info->st_size) + " bytes");
  if (::fsync(destino.fd()) != 0)
    throw ErroDispositivo("OSError", "falha ao gravar '" + local + "': " + texto_errno(errno));
}

// Gives the open copy the device's modification time as access and modification time.
// Returns the date warning, if any.
std::optional<std::string> aplicar_data(int fd, const std::string& local, const std::optional<InfoArquivo>& info) {
  if (!info) return "afc.stat() não retornou informações do arquivo original";
  if (!info->st_mtime_ns) return "stat do arquivo original não trouxe st_mtime";
  const int64_t ns = *info->st_mtime_ns;
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000));
  t.tv_nsec = static_cast<long>(ns - static_cast<int64_t>(t.tv_sec) * 1000000000);
  const timespec tempos[2] = {t, t};
  if (::futimens(fd, tempos) != 0) {
    const std::string msg = texto_errno(errno);
    log()->warn("Não foi possível preservar a data original em '" + local + "': " + msg);
    return "OSError: " + msg;
  }
  return std::nullopt;
}

}  // namespace

void definir_aviso_progresso(std::function<void(int64_t)> aviso) { aviso_progresso() = std::move(aviso); }

ordered_json to_json(const RegistroDispositivo& r) {
  return ordered_json{{"nome", r.nome},       {"tipo", r.tipo},
                      {"udid", r.udid},       {"versao", r.versao},
                      {"product_type", r.product_type}, {"connection_type", r.connection_type}};
}

std::optional<IdItem> dividir_caminho_apple(const std::string& caminho_apple) {
  const auto a = caminho_apple.find(':');
  if (a == std::string::npos) return std::nullopt;
  const auto b = caminho_apple.find(':', a + 1);
  if (b == std::string::npos || caminho_apple.compare(0, a, "APPLE") != 0 || a != 5) return std::nullopt;
  return IdItem{caminho_apple.substr(a + 1, b - a - 1), caminho_apple.substr(b + 1)};
}

std::optional<std::string> baixar_arquivo_apple(const std::string& caminho_apple, const std::string& pasta_destino,
                                                const std::optional<std::string>& nome_arquivo_destino,
                                                ServicoArquivos& afc_service, DetalheErro& detalhe_erro) {
  try {
    const auto id = dividir_caminho_apple(caminho_apple);
    if (!id) {
      log()->error("Formato inválido de caminho Apple: " + caminho_apple);
      detalhe_erro.motivo = "formato de caminho inválido";
      return std::nullopt;
    }
    const std::string& caminho = id->caminho;

    std::optional<InfoArquivo> info;
    try {
      info = afc_service.stat(caminho);
    } catch (const std::exception&) {
      try {
        if (afc_service.isdir(caminho)) {
          log()->error("Item é uma pasta, não um arquivo: " + caminho);
          detalhe_erro.motivo = "é uma pasta, não um arquivo";
          return std::nullopt;
        }
      } catch (const std::exception&) {
        log()->warn("Não foi possível verificar existência do arquivo. Tentando baixar mesmo assim.");
      }
    }

    const std::string nome = nome_arquivo_destino && !nome_arquivo_destino->empty()
                                 ? *nome_arquivo_destino
                                 : caminho.substr(caminho.find_last_of('/') + 1);
    const std::string local = juntar(pasta_destino, nome);
    // The name may come from the device or the request: it must name a file right inside the folder.
    if (!nome_local_valido(nome) || absoluto_limpo(pasta_de(local)) != absoluto_limpo(pasta_destino)) {
      log()->error("Nome de arquivo local inválido para " + caminho_apple + ": " +
                   json_util::dump_compacto(ordered_json(nome)));
      detalhe_erro.motivo = "nome de arquivo local inválido";
      return std::nullopt;
    }
    if (!criar_pastas(pasta_destino))
      throw ErroDispositivo("OSError", "não foi possível criar a pasta '" + pasta_destino + "'");
    log()->info("Baixando arquivo do Apple (cópia): " + caminho + " -> " + local);

    ArquivoTemporario temporario(pasta_destino);
    std::optional<std::string> aviso;
    try {
      copiar_conteudo(afc_service, caminho, temporario, local, info);
      aviso = aplicar_data(temporario.fd(), local, info);
      // Never replaces: a file already at the local path stays as it was.
      temporario.publicar(local);
    } catch (const ErroDispositivo& e) {
      log()->error("Falha na cópia de " + caminho + ": " + e.tipo() + ": " + e.what());
      detalhe_erro.motivo = e.tipo() + ": " + e.what();
      return std::nullopt;
    }

    if (!existe(local)) {
      log()->error("Arquivo não foi baixado: " + local);
      detalhe_erro.motivo = "afc.pull() não retornou erro, mas o arquivo não apareceu no destino";
      return std::nullopt;
    }
    detalhe_erro.aviso_data = aviso;
    return local;
  } catch (const ErroDispositivo& e) {
    log()->error("Erro ao baixar arquivo do Apple " + caminho_apple + ": " + e.what());
    detalhe_erro.motivo = e.tipo() + ": " + e.what();
  } catch (const std::exception& e) {
    log()->error("Erro ao baixar arquivo do Apple " + caminho_apple + ": " + e.what());
    detalhe_erro.motivo = std::string("Exception: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace modulo_apple_device
