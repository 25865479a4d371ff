#include "ambiente_teste.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>
#include <memory>

namespace ambiente_teste {
namespace {
std::unique_ptr<QTemporaryDir> g_raiz;
}

void preparar() {
  if (g_raiz) return;
  g_raiz = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quelto_teste_XXXXXX");
  const QString r = g_raiz->path();
  for (const char* sub : {"appdata", "home", "xdg_data", "xdg_config", "xdg_cache", "xdg_runtime", "tmp"})
    QDir().mkpath(r + "/" + sub);
  QFile::setPermissions(r + "/xdg_runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  auto set = [&](const char* k, const QString& sub) { setenv(k, QFile::encodeName(r + "/" + sub).constData(), 1); };
  set("APPDATA", "appdata");
  set("HOME", "home");
  set("XDG_DATA_HOME", "xdg_data");
  set("XDG_CONFIG_HOME", "xdg_config");
  set("XDG_CACHE_HOME", "xdg_cache");
  set("XDG_RUNTIME_DIR", "xdg_runtime");
  // The program's caches (quelto_thumbs-<uid>, quelto_rostos-<uid>) and every temporary file go
  // below the root, which is removed when the binary ends, also where a test never reaches the
  // program's own clean-up at exit. Child programs inherit it.
  set("TMPDIR", "tmp");
  unsetenv("USBMUXD_SOCKET_ADDRESS");
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

QString raiz() { return g_raiz ? g_raiz->path() : QDir::tempPath(); }

QString pasta_testdata() {
  QFileInfo fi(QString::fromUtf8(QUELTO_TESTDATA_DIR));
  return fi.isDir() ? fi.absoluteFilePath() : QString();
}

QString arquivo_testdata(const QString& relativo) {
  const QString base = pasta_testdata();
  if (base.isEmpty()) return {};
  QFileInfo fi(base + "/" + relativo);
  return fi.exists() ? fi.absoluteFilePath() : QString();
}

QString nova_pasta(const QString& nome) {
  // Eight random hex digits keep two calls with the same nome apart.
  const QString p = raiz() + "/t/" + nome + "_" + QUuid::createUuid().toString(QUuid::Id128).left(8);
  QDir().mkpath(p);
  return p;
}

}  // namespace ambiente_teste
