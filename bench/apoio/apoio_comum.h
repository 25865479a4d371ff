// What every benchmark shares, with or without widgets: the median of repeated runs, the
// process's memory read one way, a run folder of its own in place of the user's, files by hard
// link, the shared HEIC samples and the program's root.
#pragma once

#include "core/modulo_configuracoes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace apoio_bench {

// The middle value (the upper one of an even count); 0 when there is none.
inline double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// A "<campo> <n> kB" line of a /proc status file, in KB; -1 when it can't be read.
inline long kb_status(const QString& arquivo, const char* campo) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& l : f.readAll().split('\n'))
    if (l.startsWith(campo)) return l.mid(qsizetype(std::strlen(campo))).trimmed().split(' ').value(0).toLong();
  return -1;
}

// Peak resident memory of this process. Read from VmHWM, which "5" written to
// /proc/self/clear_refs starts again (getrusage's figure never goes down).
inline long pico_rss_kb() { return kb_status(QStringLiteral("/proc/self/status"), "VmHWM:"); }
inline long pico_rss_mb() { return pico_rss_kb() / 1024; }
// Resident memory now.
inline long rss_kb() { return kb_status(QStringLiteral("/proc/self/status"), "VmRSS:"); }

// Points the per-user folders (settings, log, revert journal, reject folder, trash, caches) and
// the temporary folder of the run at folders below pasta, never the user's own; programs the run
// starts inherit them. Call before the application object exists.
inline void isolar_pastas_usuario(const QString& pasta) {
  const QString casa = QDir(pasta).filePath(QStringLiteral("casa"));
  const QString tmp = QDir(pasta).filePath(QStringLiteral("tmp"));
  QDir().mkpath(casa);
  QDir().mkpath(tmp);
  for (const char* v : {"HOME", "APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    qputenv(v, QFile::encodeName(casa));
  qputenv("TMPDIR", QFile::encodeName(tmp));
}

// A benchmark's set-up before its application object: the run's own folders below pasta and,
// unless the caller chose a platform (to watch the run), the offscreen one.
inline void preparar(const QString& pasta) {
  isolar_pastas_usuario(pasta);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The translations and assets of the source tree, present whether or not the program was built.
inline void definir_raiz_do_programa() {
  modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR));
}

// destino as a hard link to origem, or a copy where no link can be made (another file system).
inline bool ligar_ou_copiar(const QString& origem, const QString& destino) {
  return ::link(QFile::encodeName(origem).constData(), QFile::encodeName(destino).constData()) == 0 ||
         QFile::copy(origem, destino);
}

// The HEIC and HEIF pictures of pasta that decode, by name. The shared data's rotate.heic is cut
// short on purpose, and files under 2 KB hold metadata only.
inline QStringList amostras_heic(const QString& pasta) {
  QStringList l;
  for (const QFileInfo& fi :
       QDir(pasta).entryInfoList({"*.heic", "*.HEIC", "*.heif", "*.HEIF"}, QDir::Files, QDir::Name)) {
    if (fi.fileName() == QLatin1String("rotate.heic") || fi.size() < 2048) continue;
    l << fi.absoluteFilePath();
  }
  return l;
}

}  // namespace apoio_bench
