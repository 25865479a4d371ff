// The library-independent side of modulo_apple_device: item ids, device records and the copy of
// one file off a device through any ServicoArquivos.
#include "core/modulo_apple_device.h"

#include "platform/plataforma.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace modulo_apple_device {
namespace {

auto log() {
  static auto l = utils::logger("core.modulo_apple_device");
  return l;
}

constexpr size_t kPedaco = 8192;

std::function<void(int64_t)>& aviso_progresso() {
  static auto* f = new std::function<void(int64_t)>;
  return *f;
}

// A local name taken from a device path or a request must name one file inside the folder.
bool nome_local_valido(const QString& nome) {
  return !nome.isEmpty() && nome != "." && nome != ".." && !nome.contains('/') && !nome.contains('\\') &&
         !nome.contains(QChar(0));
}

// The copy being written. Where the file system allows it the file has no name until it is
// complete, so not even a worker killed mid-copy (the main program's time-out) leaves bytes
// behind; elsewhere it is a hidden temporary name, removed on every way out but that one.
class ArquivoTemporario {
 public:
  explicit ArquivoTemporario(const QString& pasta) {
    if (::access("/proc/self/fd", X_OK) == 0) {
      const int fd = ::open(QFile::encodeName(pasta).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        if (arquivo_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) return;
        ::close(fd);
      }
    }
    for (int tentativa = 0; tentativa < 16; ++tentativa) {
      const QString nome = QStringLiteral(".devbridge-%1.part")
                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
      arquivo_.setFileName(QDir(pasta).filePath(nome));
      if (arquivo_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    }
    throw ErroDispositivo("OSError", "não foi possível criar arquivo temporário em '" + pasta.toStdString() +
                                         "': " + arquivo_.errorString().toStdString());
  }
  ~ArquivoTemporario() {
    arquivo_.close();
    if (!arquivo_.fileName().isEmpty() && !publicado_) QFile::remove(arquivo_.fileName());
  }
  QFile& arquivo() { return arquivo_; }

  // Gives the finished copy its name at destino, never replacing a file already there.
  void publicar(const QString& destino) {
    QString erro;
    if (arquivo_.fileName().isEmpty()) {
      const QByteArray proc = "/proc/self/fd/" + QByteArray::number(arquivo_.handle());
      if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, QFile::encodeName(destino).constData(), AT_SYMLINK_FOLLOW) != 0)
        erro = plataforma::texto_errno(errno);
      arquivo_.close();
    } else {
      arquivo_.close();
      plataforma::renomear_sem_substituir(arquivo_.fileName(), destino, &erro);
    }
    if (!erro.isEmpty())
      throw ErroDispositivo("OSError", "não foi possível gravar '" + destino.toStdString() + "': " + erro.toStdString());
    publicado_ = true;
  }

 private:
  QFile arquivo_;
  bool publicado_ = false;
};

std::string texto_os(const QString& o) { return o.toStdString(); }

// Copies the remote file into the open temporary file; a short copy is a failure.
void copiar_conteudo(ServicoArquivos& afc, const std::string& remoto, QFile& destino, const QString& local,
                     const std::optional<InfoArquivo>& info) {
  auto leitor = afc.abrir(remoto);
  char buf[kPedaco];
  int64_t total = 0;
  while (true) {
    const size_t n = leitor->ler(buf, sizeof buf);
    if (n == 0) break;
    if (destino.write(buf, static_cast<qint64>(n)) != static_cast<qint64>(n))
      throw ErroDispositivo("OSError", "falha ao gravar '" + texto_os(local) + "': " +
                                           texto_os(destino.errorString()));
    total += static_cast<int64_t>(n);
    if (aviso_progresso()) aviso_progresso()(total);
  }
  leitor.reset();
  if (info && info->st_size && total != *info->st_size)
    throw ErroDispositivo("AfcError", "cópia incompleta de '" + remoto + "': " + std::to_string(total) + " de " +
                                          std::to_string(*info->st_size) + " bytes");
  if (!destino.flush() || ::fsync(destino.handle()) != 0)
    throw ErroDispositivo("OSError", "falha ao gravar '" + texto_os(local) + "': " +
                                         texto_os(plataforma::texto_errno(errno)));
}

// Gives the open copy the device's modification time as access and modification time.
// Returns the date warning, if any.
std::optional<std::string> aplicar_data(QFile& destino, const QString& local, const std::optional<InfoArquivo>& info) {
  if (!info) return "afc.stat() não retornou informações do arquivo original";
  if (!info->st_mtime_ns) return "stat do arquivo original não trouxe st_mtime";
  const int64_t ns = *info->st_mtime_ns;
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000));
  t.tv_nsec = static_cast<long>(ns - static_cast<int64_t>(t.tv_sec) * 1000000000);
  const timespec tempos[2] = {t, t};
  if (::futimens(destino.handle(), tempos) != 0) {
    const std::string msg = texto_os(plataforma::texto_errno(errno));
    log()->warn("Não foi possível preservar a data original em '" + local.toStdString() + "': " + msg);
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

std::optional<QString> baixar_arquivo_apple(const std::string& caminho_apple, const QString& pasta_destino,
                                            const std::optional<QString>& nome_arquivo_destino,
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

    const QString nome = nome_arquivo_destino && !nome_arquivo_destino->isEmpty()
                             ? *nome_arquivo_destino
                             : QString::fromStdString(caminho.substr(caminho.find_last_of('/') + 1));
    const QString local = QDir(pasta_destino).filePath(nome);
    // The name may come from the device or the request: it must name a file right inside the folder.
    if (!nome_local_valido(nome) ||
        QDir::cleanPath(QFileInfo(local).absolutePath()) != QDir::cleanPath(QFileInfo(pasta_destino).absoluteFilePath())) {
      log()->error("Nome de arquivo local inválido para " + caminho_apple + ": " +
                   json_util::dump_compacto(ordered_json(nome.toStdString())));
      detalhe_erro.motivo = "nome de arquivo local inválido";
      return std::nullopt;
    }
    if (!QDir().mkpath(pasta_destino))
      throw ErroDispositivo("OSError", "não foi possível criar a pasta '" + pasta_destino.toStdString() + "'");
    log()->info("Baixando arquivo do Apple (cópia): " + caminho + " -> " + local.toStdString());

    ArquivoTemporario temporario(pasta_destino);
    std::optional<std::string> aviso;
    try {
      copiar_conteudo(afc_service, caminho, temporario.arquivo(), local, info);
      aviso = aplicar_data(temporario.arquivo(), local, info);
      // Never replaces: a file already at the local path stays as it was.
      temporario.publicar(local);
    } catch (const ErroDispositivo& e) {
      log()->error("Falha na cópia de " + caminho + ": " + e.tipo() + ": " + e.what());
      detalhe_erro.motivo = e.tipo() + ": " + e.what();
      return std::nullopt;
    }

    if (!QFileInfo::exists(local)) {
      log()->error("Arquivo não foi baixado: " + local.toStdString());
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
