/*
 * Keeps one process-wide table from normalised picture path to owning thread and depth. A
 * constructor sleeps until its path is absent or already its own thread's, and destructors count
 * back down.
 */
#include "core/trava_tags.h"

#include "platform/plataforma.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace trava_tags {
namespace {

struct Dono {
  std::thread::id thread;
  int contagem = 0;
};

std::mutex g_mutex;
std::condition_variable g_livre;
std::map<QString, Dono> g_travas;

// Falls back to the given path when no real path is found, so a key still results.
QString chave_de(const QString& caminho) {
  const QString real = plataforma::caminho_real(caminho);
  return QDir::cleanPath(QFileInfo(real.isEmpty() ? caminho : real).absoluteFilePath());
}

}  // namespace

TravaTags::TravaTags(const QString& caminho) : chave_(chave_de(caminho)) {
  const auto eu = std::this_thread::get_id();
  std::unique_lock lock(g_mutex);
  g_livre.wait(lock, [&] {
    const auto it = g_travas.find(chave_);
    return it == g_travas.end() || it->second.thread == eu;
  });
  // A first entry starts at 0 and becomes 1; a nested one makes it 2, so only the second
  // destructor frees the path.
  Dono& d = g_travas[chave_];
  d.thread = eu;
  ++d.contagem;
}

TravaTags::~TravaTags() {
  std::lock_guard lock(g_mutex);
  const auto it = g_travas.find(chave_);
  if (it == g_travas.end()) return;
  if (--it->second.contagem == 0) {
    g_travas.erase(it);
    // Waiters for different pictures share g_livre, so all must wake and recheck their own key.
    g_livre.notify_all();
  }
}

int travados() {
  std::lock_guard lock(g_mutex);
  return int(g_travas.size());
}

}  // namespace trava_tags
