// The disk cache of thumbnails shared by the workspace's grid and the duplicate review: one PNG
// per (file, size), named after the file's path, byte size and modification time, so a file
// replaced at the same path gets a new entry. The folder is capped in bytes, oldest entries first.
#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace cache_miniaturas {

// 1 GiB: the temporary folder often lives in memory, and 50,000 PNGs at 240 px are 4-5 GB.
inline constexpr qint64 LIMITE_BYTES_PADRAO = qint64{1} << 30;

// Name of the entry of caminho at the square size tamanho: MD5 (32 lower-case hex digits) of
// "path|size in bytes|mtime in ns|tamanho", then ".png". Empty when the file can't be stat'ed.
QString nome_entrada(const QString& caminho, int tamanho);

// Thread-safe: the grid's pool threads and the review's pre-generation thread use one instance.
class CacheMiniaturas {
 public:
  // pasta: the cache folder. nome_privado, when given, is the private cache name the folder is
  // made again from when it vanishes (the quit-time clean-up of another instance, a tmp cleaner).
  CacheMiniaturas(QString pasta, qint64 limite_bytes = LIMITE_BYTES_PADRAO, QString nome_privado = {});

  // The process-wide cache in the private folder quelto_thumbs. Null when that folder is refused
  // (a symlink, another user's): the callers then decode without a cache.
  static std::shared_ptr<CacheMiniaturas> padrao();

  const QString& pasta() const { return pasta_; }
  qint64 limite_bytes() const { return limite_; }

  // The cached thumbnail, or a null picture on a miss. An entry that does not end as a whole PNG
  // (torn by a crash, being written by a foreign process) or does not decode is a miss and is removed.
  QImage ler(const QString& caminho, int tamanho) const;

  // Writes the thumbnail under a temporary name in the folder, then renames it into place, and
  // trims the folder to the cap. False when the file can't be stat'ed or the write fails.
  bool gravar(const QString& caminho, int tamanho, const QImage& miniatura);

  // Bytes of the entries as last counted plus those written since.
  qint64 bytes_em_uso() const;

 private:
  QString caminho_entrada(const QString& nome) const { return pasta_ + QLatin1Char('/') + nome; }
  bool garantir_pasta();
  void contar_se_preciso();
  void aparar();

  QString pasta_;
  const qint64 limite_;
  const QString nome_privado_;
  mutable std::mutex mutex_;  // folder scans, trims and the folder path
  std::atomic<qint64> bytes_{0};
  bool contado_ = false;
};

}  // namespace cache_miniaturas
