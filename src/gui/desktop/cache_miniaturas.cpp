/*
 * Keeps thumbnails as PNG files in one folder and holds that folder under a byte limit. Reading
 * and writing both derive the entry's name from the picture's current stat data, so a changed
 * picture simply misses and its old entry stays until a trim removes it. A write encodes the
 * picture, makes sure the folder exists and has been counted, renames a finished temporary file
 * into place and adds its size to the running total. The mutex covers the folder path, the count
 * and the trims, while file reads, encoding and entry writes run outside it.
 */
#include "gui/desktop/cache_miniaturas.h"

#include "gui/lancador.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cache_miniaturas {
namespace {

auto& log() {
  static auto l = utils::logger("gui.desktop.cache_miniaturas");
  return l;
}

// Last 12 bytes of every whole PNG: the empty IEND chunk with its CRC.
constexpr char FIM_PNG[] = "\x00\x00\x00\x00IEND\xae\x42\x60\x82";
constexpr int TAMANHO_FIM_PNG = 12;
constexpr char ASSINATURA_PNG[] = "\x89PNG\r\n\x1a\n";

bool png_inteiro(const QByteArray& dados) {
  // The lengths are passed explicitly because FIM_PNG starts with NUL bytes: built from the
  // pointer alone, the QByteArray would be empty and endsWith() would accept anything. More than
  // 20 bytes means something lies between signature and end.
  return dados.size() > 8 + TAMANHO_FIM_PNG && dados.startsWith(QByteArray(ASSINATURA_PNG, 8)) &&
         dados.endsWith(QByteArray(FIM_PNG, TAMANHO_FIM_PNG));
}

// Writes without fsync: a torn entry is only a miss, and a sync per thumbnail would cost more
// than the decode on a real disk.
bool escrever_e_renomear(const QString& destino, const QString& pasta, const QByteArray& dados, QString* erro) {
  // Placed in the destination folder so that the rename stays on one file system and replaces the
  // entry in one step; a reader opens the old entry or the complete new one. listar_entradas()
  // recognises leftovers by the .tmp suffix.
  const QString tmp = pasta + "/.qlt-" + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".tmp";
  const QByteArray tmp_c = QFile::encodeName(tmp);
  const int fd = ::open(tmp_c.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *erro = plataforma::texto_errno(errno);
    return false;
  }
  qsizetype escrito = 0;
  bool ok = true;
  // write() may take only part of the data, so the loop goes on from the bytes already accepted;
  // an interrupted call is repeated.
  while (escrito < dados.size()) {
    const ssize_t w = ::write(fd, dados.constData() + escrito, static_cast<size_t>(dados.size() - escrito));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *erro = plataforma::texto_errno(errno);
      ok = false;
      break;
    }
    escrito += w;
  }
  // The descriptor is closed in any case, but a close error is reported only when no earlier error
  // would be overwritten.
  if (::close(fd) != 0 && ok) {
    *erro = plataforma::texto_errno(errno);
    ok = false;
  }
  if (ok && ::rename(tmp_c.constData(), QFile::encodeName(destino).constData()) != 0) {
    *erro = plataforma::texto_errno(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp_c.constData());
  return ok;
}

struct Entrada {
  QString caminho;
  qint64 bytes;
  qint64 mtime_ms;
};

std::vector<Entrada> listar_entradas(const QString& pasta, qint64* total) {
  std::vector<Entrada> entradas;
  *total = 0;
  const QDir dir(pasta);
  const auto agora = QDateTime::currentDateTimeUtc();
  // Hidden is needed to see the temporary files, whose names start with a dot.
  for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (fi.fileName().endsWith(QLatin1String(".tmp"))) {
      // A writer that died between write and rename; live ones finish in milliseconds.
      if (fi.lastModified().secsTo(agora) > 600) QFile::remove(fi.absoluteFilePath());
      continue;
    }
    if (!fi.fileName().endsWith(QLatin1String(".png"))) continue;
    entradas.push_back({fi.absoluteFilePath(), fi.size(), fi.lastModified().toMSecsSinceEpoch()});
    *total += fi.size();
  }
  return entradas;
}

}  // namespace

QString nome_entrada(const QString& caminho, int tamanho) {
  struct stat st {};
  if (caminho.isEmpty() || ::stat(QFile::encodeName(caminho).constData(), &st) != 0) return {};
  // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005. With path /a/b.jpg, 1000
  // bytes and size 80, the hashed text is "/a/b.jpg|1000|2000000005|80".
  const qint64 mtime_ns = qint64{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  const QString texto = caminho + QLatin1Char('|') + QString::number(qint64{st.st_size}) + QLatin1Char('|') +
                        QString::number(mtime_ns) + QLatin1Char('|') + QString::number(tamanho);
  return QString::fromLatin1(QCryptographicHash::hash(texto.toUtf8(), QCryptographicHash::Md5).toHex()) +
         QStringLiteral(".png");
}

CacheMiniaturas::CacheMiniaturas(QString pasta, qint64 limite_bytes, QString nome_privado)
    : pasta_(std::move(pasta)), limite_(limite_bytes), nome_privado_(std::move(nome_privado)) {}

std::shared_ptr<CacheMiniaturas> CacheMiniaturas::padrao() {
  static std::mutex m;
  static std::shared_ptr<CacheMiniaturas> unica;
  std::lock_guard trava(m);
  // A refusal is not remembered: unica stays null and the next call tries the folder again.
  if (!unica) {
    const QString pasta = plataforma::pasta_cache_privada(QString::fromLatin1(lancador::CACHE_MINIATURAS));
    if (pasta.isEmpty()) {
      log()->warn("Pasta do cache de miniaturas recusada; miniaturas sem cache.");
      return nullptr;
    }
    unica = std::make_shared<CacheMiniaturas>(pasta, LIMITE_BYTES_PADRAO,
                                              QString::fromLatin1(lancador::CACHE_MINIATURAS));
  }
  return unica;
}

QImage CacheMiniaturas::ler(const QString& caminho, int tamanho) const {
  const QString nome = nome_entrada(caminho, tamanho);
  if (nome.isEmpty()) return {};
  QString pasta;
  {
    // garantir_pasta() may replace pasta_ in another thread, so the path is copied under the lock
    // and the file is read without it.
    std::lock_guard trava(mutex_);
    pasta = pasta_;
  }
  QFile f(pasta + QLatin1Char('/') + nome);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray dados = f.readAll();
  f.close();
  QImage img;
  if (png_inteiro(dados)) img.loadFromData(dados, "PNG");
  if (img.isNull()) {
    // Gone for good: the next load writes it again.
    QFile::remove(f.fileName());
  }
  return img;
}

// The caller holds mutex_, since pasta_ may be replaced here. Without a private name a vanished
// folder is not made again, and the write is given up.
bool CacheMiniaturas::garantir_pasta() {
  if (QFileInfo(pasta_).isDir()) return true;
  if (nome_privado_.isEmpty()) return false;
  const QString p = plataforma::pasta_cache_privada(nome_privado_);
  if (p.isEmpty()) return false;
  pasta_ = p;
  return true;
}

bool CacheMiniaturas::gravar(const QString& caminho, int tamanho, const QImage& miniatura) {
  if (miniatura.isNull()) return false;
  const QString nome = nome_entrada(caminho, tamanho);
  if (nome.isEmpty()) return false;
  QByteArray dados;
  {
    QBuffer buf(&dados);
    buf.open(QIODevice::WriteOnly);
    // Quality 80 is zlib level 1: a thumbnail is written once and read a few times, and deeper
    // deflate levels cost more than the decode.
    if (!miniatura.save(&buf, "PNG", 80)) return false;
  }
  QString pasta;
  {
    std::lock_guard trava(mutex_);
    if (!garantir_pasta()) return false;
    // Counted before this entry is written; a first scan after the rename would include its bytes,
    // and the addition below would count them twice.
    contar_se_preciso();
    pasta = pasta_;
  }
  QString erro;
  if (!escrever_e_renomear(pasta + QLatin1Char('/') + nome, pasta, dados, &erro)) {
    log()->debug("Miniatura não gravada no cache: {}", erro.toStdString());
    return false;
  }
  // fetch_add() returns the value before the addition, hence the second dados.size(). With a limit
  // of 1000 and 990 in use, 20 new bytes give 1010 and start a trim. The total is tested again
  // under the lock because another thread may have trimmed meanwhile.
  if (bytes_.fetch_add(dados.size()) + dados.size() > limite_) {
    std::lock_guard trava(mutex_);
    if (bytes_.load() > limite_) aparar();
  }
  return true;
}

qint64 CacheMiniaturas::bytes_em_uso() const {
  std::lock_guard trava(mutex_);
  const_cast<CacheMiniaturas*>(this)->contar_se_preciso();
  return bytes_.load();
}

void CacheMiniaturas::contar_se_preciso() {
  if (contado_) return;
  qint64 total = 0;
  listar_entradas(pasta_, &total);
  bytes_.store(total);
  contado_ = true;
}

// The caller holds mutex_. The folder is scanned anew, so the stored total is replaced by what is
// really there.
void CacheMiniaturas::aparar() {
  qint64 total = 0;
  std::vector<Entrada> entradas = listar_entradas(pasta_, &total);
  // Down to 90% so that a full cache is not scanned again at every write.
  const qint64 alvo = limite_ - limite_ / 10;
  // For the default 1 GiB limit the target is 966367642 bytes. Age is the entry's write time,
  // which ler() does not renew, so a thumbnail in frequent use can leave too.
  if (total > alvo) {
    std::sort(entradas.begin(), entradas.end(),
              [](const Entrada& a, const Entrada& b) { return a.mtime_ms < b.mtime_ms; });
    for (const Entrada& e : entradas) {
      if (total <= alvo) break;
      // A file that could not be removed still counts, and the loop goes on to the next oldest.
      if (QFile::remove(e.caminho)) total -= e.bytes;
    }
  }
  bytes_.store(total);
}

}  // namespace cache_miniaturas
