/*
 * Wraps the file system calls behind renames, copies, atomic writes, path lookups, private caches
 * and the trash. New content goes to a temporary name beside its target and is flushed before a
 * rename puts it in place, so a half-written file never carries the target's name. Failures travel
 * as errno numbers inside the helpers and become text in an optional erro string at the point
 * where they are noticed. Two process-wide test hooks, an atomic errno and a mutex-guarded
 * function, can make writes and presence checks fail on demand.
 */
#include "platform/plataforma.h"

#include "platform/renomear_posix.h"

#include "utils/avisos_usuario.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace plataforma {
namespace {

// Callers pass erro straight through, so null has to be accepted here.
void definir_erro(QString* erro, const QString& texto) {
  if (erro) *erro = texto;
}

QByteArray nome_c(const QString& caminho) { return QFile::encodeName(caminho); }

// Temporary name in the folder of `destino`, hidden and unlikely to meet any user file.
QString nome_temporario_ao_lado(const QString& destino) {
  // The name must share the target's folder because a rename can't cross file systems. For
  // /a/b.jpg it gives something like /a/.qlt-0123456789ab.tmp, with 12 hex digits from a fresh
  // UUID.
  const QFileInfo fi(destino);
  return fi.absolutePath() + "/.qlt-" + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".tmp";
}

std::atomic<int> g_falha_escrita{0};
std::mutex g_costura_mutex;
std::function<int(const QString&)> g_costura_presenca;

// A write that failed for want of space is told to the user once: every later save fails the
// same way, and the log (on the same disk) may not keep the error lines.
int anotar_falha(int e, const QString& caminho) {
  // Hands e back unchanged so that the call can wrap errno inside texto_errno(); other errors pass
  // through without a notice.
  if (e == ENOSPC || e == EDQUOT)
    avisos_usuario::registrar({avisos_usuario::Tipo::disco_cheio, caminho, QString(), texto_errno(e)});
  return e;
}

// Writes all n bytes, retrying short writes and interruptions. 0 on success, else the errno.
int escrever_tudo(int fd, const char* dados, size_t n) {
  // A forced errno is returned before the first write, so the file stays empty as on a full disk.
  if (const int forcada = g_falha_escrita.load()) return forcada;
  size_t escrito = 0;
  while (escrito < n) {
    // write() may accept less than asked: with n = 10 and a first result of 4, the next round
    // sends 6 bytes from offset 4.
    const ssize_t w = ::write(fd, dados + escrito, n - escrito);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    escrito += static_cast<size_t>(w);
  }
  return 0;
}

// Copies a regular file to a name that must not exist yet, with its permission bits and times. On
// failure the partial copy is unlinked here, so the caller has nothing to remove.
bool copiar_conteudo(const QString& origem, const QString& destino_tmp, QString* erro) {
  const QByteArray de = nome_c(origem), para = nome_c(destino_tmp);
  const int fd_in = ::open(de.constData(), O_RDONLY | O_CLOEXEC);
  if (fd_in < 0) {
    // The errno text is taken before any close(), which could overwrite errno.
    definir_erro(erro, texto_errno(errno));
    return false;
  }
  struct stat st {};
  // Checking the open descriptor rather than the path means the file examined is the one that gets
  // read, even if the name changes meanwhile.
  if (::fstat(fd_in, &st) != 0 || !S_ISREG(st.st_mode)) {
    definir_erro(erro, QStringLiteral("not a regular file"));
    ::close(fd_in);
    return false;
  }
  // O_EXCL refuses a name already taken, even by a symbolic link. The umask still applies to the
  // mode given here.
  const int fd_out = ::open(para.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (fd_out < 0) {
    definir_erro(erro, texto_errno(anotar_falha(errno, destino_tmp)));
    ::close(fd_in);
    return false;
  }
  bool ok = true;
  static constexpr size_t BLOCO = 1 << 20;
  std::unique_ptr<char[]> buf(new char[BLOCO]);
  for (;;) {
    const ssize_t n = ::read(fd_in, buf.get(), BLOCO);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      definir_erro(erro, texto_errno(errno));
      ok = false;
      break;
    }
    if (const int e = escrever_tudo(fd_out, buf.get(), static_cast<size_t>(n)); e != 0) {
      definir_erro(erro, texto_errno(anotar_falha(e, destino_tmp)));
      ok = false;
      break;
    }
  }
  if (ok) {
    // Times are set after the last write, which would otherwise move the modification time, and
    // before fsync so that they are flushed too. The result is ignored: a copy whose times can't
    // be set still counts.
    struct timespec tempos[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd_out, tempos);
    if (::fsync(fd_out) != 0) {
      definir_erro(erro, texto_errno(anotar_falha(errno, destino_tmp)));
      ok = false;
    }
  }
  // A close failure is reported only when nothing failed earlier, so the first reason is kept.
  if (::close(fd_out) != 0 && ok) {
    definir_erro(erro, texto_errno(errno));
    ok = false;
  }
  ::close(fd_in);
  if (!ok) ::unlink(para.constData());
  return ok;
}

}  // namespace

QString texto_errno(int numero) { return QString::fromLocal8Bit(std::strerror(numero)); }

Presenca presenca(const QString& caminho, QString* erro) {
  int e = 0;
  {
    std::lock_guard lk(g_costura_mutex);
    // The hook runs with the mutex held, so it must not call presenca() or replace itself: the
    // mutex isn't recursive and the thread would deadlock.
    if (g_costura_presenca) e = g_costura_presenca(caminho);
  }
  struct stat st {};
  if (e == 0 && ::stat(nome_c(caminho).constData(), &st) != 0) e = errno;
  if (e == 0) return Presenca::existe;
  // ENOTDIR means a parent in the path is a file, so nothing can exist below it. Since stat
  // follows links, a dangling link is also ausente, while a loop of links (ELOOP) ends up
  // inacessivel.
  if (e == ENOENT || e == ENOTDIR) return Presenca::ausente;
  definir_erro(erro, texto_errno(e));
  return Presenca::inacessivel;
}

void _definir_costura_presenca_para_testes(std::function<int(const QString& caminho)> costura) {
  std::lock_guard lk(g_costura_mutex);
  g_costura_presenca = std::move(costura);
}

void _definir_falha_escrita_para_testes(int numero) { g_falha_escrita.store(numero); }

QString pasta_base_dados_usuario() {
  const QByteArray appdata = qgetenv("APPDATA");
  if (!appdata.isEmpty()) return QDir::cleanPath(QFile::decodeName(appdata));
  const QByteArray xdg = qgetenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and the home folder is tried next.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(xdg))) return QDir::cleanPath(QFile::decodeName(xdg));
  const QString home = QDir::homePath();
  // QDir::homePath() answers the root folder when no home is known; accepting it would put user
  // data in /.local/share.
  if (!home.isEmpty() && home != QDir::rootPath()) return QDir::cleanPath(home + "/.local/share");
  return {};
}

QString pasta_imagens_registro() { return {}; }

namespace {
int renomear_noreplace(const QByteArray& de, const QByteArray& para) {
  return plataforma::renomear_noreplace(de.constData(), para.constData());
}
}  // namespace

bool renomear_sem_substituir(const QString& origem, const QString& destino, QString* erro) {
  const int e = renomear_noreplace(nome_c(origem), nome_c(destino));
  if (e != 0) definir_erro(erro, texto_errno(e));
  return e == 0;
}

bool mover_sem_substituir(const QString& origem, const QString& destino, bool copiar, QString* erro) {
  if (!copiar) {
    const int e = renomear_noreplace(nome_c(origem), nome_c(destino));
    if (e == 0) return true;
    // EXDEV alone leads on to the copy below. Any other error, such as an existing target, ends
    // the move.
    if (e != EXDEV) {
      definir_erro(erro, texto_errno(e));
      return false;
    }
  }
  // Spares a long copy that is bound to fail; the no-replace rename further down still decides if
  // the target appears meanwhile. exists() follows links, so a dangling link needs its own test.
  if (QFileInfo::exists(destino) || QFileInfo(destino).isSymLink()) {
    definir_erro(erro, texto_errno(EEXIST));
    return false;
  }
  const QString tmp = nome_temporario_ao_lado(destino);
  if (!copiar_conteudo(origem, tmp, erro)) return false;
  QString motivo;
  if (!renomear_sem_substituir(tmp, destino, &motivo)) {
    ::unlink(nome_c(tmp).constData());
    definir_erro(erro, motivo);
    return false;
  }
  if (!copiar && ::unlink(nome_c(origem).constData()) != 0) {
    // The copy is complete at destino; keeping both is safer than losing either.
    definir_erro(erro, texto_errno(errno));
    ::unlink(nome_c(destino).constData());
    return false;
  }
  return true;
}

QString caminho_real(const QString& caminho) {
  const QFileInfo fi(caminho);
  // Missing files leave here too, unchanged, which lets a new file be written under its own name.
  if (!fi.isSymLink()) return caminho;
  if (fi.exists()) return fi.canonicalFilePath();
  // A dangling link: follow it by hand to the path it finally names.
  QString atual = fi.absoluteFilePath();
  // The limit of 40 hops ends a loop of links, which then gives an empty path.
  for (int saltos = 0; saltos < 40; ++saltos) {
    const QFileInfo elo(atual);
    if (!elo.isSymLink()) return QDir::cleanPath(atual);
    char buf[4096];
    const ssize_t n = ::readlink(nome_c(atual).constData(), buf, sizeof buf);
    // readlink() cuts a long target silently and adds no terminator, so a completely filled buffer
    // is treated as failure.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    const QString alvo = QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
    // A relative target counts from the link's own folder: /d/a pointing to b continues at /d/b.
    atual = QDir::isAbsolutePath(alvo) ? alvo : elo.absolutePath() + "/" + alvo;
  }
  return {};
}

bool escrever_arquivo_atomico(const QString& caminho, const QByteArray& dados, QString* erro,
                              const std::function<bool()>& verificar_antes_de_substituir) {
  // Renaming over a symbolic link would replace the link by a regular file and leave the file it
  // leads to unchanged: write that file instead.
  const QString alvo = caminho_real(caminho);
  if (alvo.isEmpty()) {
    definir_erro(erro, texto_errno(ELOOP));
    return false;
  }
  const QString tmp = nome_temporario_ao_lado(alvo);
  const QByteArray tmp_c = nome_c(tmp);
  const int fd = ::open(tmp_c.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    definir_erro(erro, texto_errno(anotar_falha(errno, alvo)));
    return false;
  }
  // Keep the permissions of the file being replaced.
  struct stat st {};
  // fchmod isn't filtered by the umask, so the old mode carries over exactly. With no old file,
  // 0644 less the umask stays.
  if (::stat(nome_c(alvo).constData(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  bool ok = true;
  if (const int e = escrever_tudo(fd, dados.constData(), static_cast<size_t>(dados.size())); e != 0) {
    definir_erro(erro, texto_errno(anotar_falha(e, alvo)));
    ok = false;
  }
  // Flushed before the rename, or a crash could leave the final name pointing at content that
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    definir_erro(erro, texto_errno(anotar_falha(errno, alvo)));
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    definir_erro(erro, texto_errno(anotar_falha(errno, alvo)));
    ok = false;
  }
  if (ok && verificar_antes_de_substituir) {
    QString motivo = QStringLiteral("the check before replacing refused the write");
    bool aceito = false;
    // Exceptions stop here so that the temporary file is still removed below.
    try {
      aceito = verificar_antes_de_substituir();
    } catch (const std::exception& e) {
      motivo = QStringLiteral("the check before replacing failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
      motivo = QStringLiteral("the check before replacing failed");
    }
    if (!aceito) {
      definir_erro(erro, motivo);
      ok = false;
    }
  }
  if (ok && ::rename(tmp_c.constData(), nome_c(alvo).constData()) != 0) {
    definir_erro(erro, texto_errno(errno));
    ok = false;
  }
  if (!ok) ::unlink(tmp_c.constData());
  return ok;
}

QString chave_presenca(const QString& caminho) {
  if (caminho.isEmpty()) return {};
  // Cleaning works on the text alone: /a/./b/../c.jpg becomes /a/c.jpg, the file need not exist,
  // and links are not resolved, so a link and its target have different keys.
  QString p = QDir::cleanPath(QFileInfo(caminho).absoluteFilePath());
#ifdef Q_OS_WIN
  p = p.toCaseFolded();
#endif
  return p;
}

QString pasta_cache_privada(const QString& nome) {
  const QString pasta = QDir::tempPath() + "/" + nome + "-" + QString::number(::getuid());
  const QByteArray c = nome_c(pasta);
  // An existing folder is accepted for now, and the checks below decide whether it may be used.
  if (::mkdir(c.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // lstat describes the entry itself; stat would follow a symbolic link and hide it from the next
  // test.
  if (::lstat(c.constData(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  // Narrows a folder left at, say, 0755 back to 0700, and gives up if that fails.
  if ((st.st_mode & 0777) != 0700 && ::chmod(c.constData(), 0700) != 0) return {};
  return pasta;
}

bool enviar_para_lixeira(const QString& caminho, QString* erro) {
  // Qt drops the file into ./files of the current folder when the data home is missing.
  const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data_home.isEmpty() || !QDir().mkpath(data_home)) {
    definir_erro(erro, QStringLiteral("no data folder for the trash"));
    return false;
  }
  QFile arquivo(caminho);
  if (!arquivo.exists()) {
    definir_erro(erro, texto_errno(ENOENT));
    return false;
  }
  if (!arquivo.moveToTrash()) {
    definir_erro(erro, arquivo.errorString());
    return false;
  }
  // After a successful moveToTrash(), fileName() names the file's new place in the trash, no
  // longer caminho.
  const QString destino = arquivo.fileName();
  if (!QDir::isAbsolutePath(destino)) {
    definir_erro(erro, QStringLiteral("trash destination is not absolute: ") + destino);
    return false;
  }
  return true;
}

void inicializar_com() {}

void definir_identidade_aplicativo(const QString&) {}

bool property_store_disponivel() { return false; }

}  // namespace plataforma
