/*
 * Runs a callable under a catch-all and turns whatever escapes into one critical log record, with
 * a mutex-guarded prefix for main-thread failures and one built from the thread's name for
 * detached threads.
 */
#include "utils/guarda.h"

#include "utils/utils.h"

#include <mutex>

namespace guarda {
namespace {
std::mutex g_mutex;
std::string g_prefixo = "EXCEÇÃO NÃO CAPTURADA (thread principal):\n";

std::string prefixo() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_prefixo;
}
}  // namespace

void registrar_falha_principal(const std::exception_ptr& falha) noexcept {
  try {
    // Building or logging the text can itself throw, and an exception leaving a noexcept function
    // would end the program, so it is dropped here.
    utils::log_falha(utils::logger("root"), prefixo(), falha);
  } catch (...) {
  }
}

void executar(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    registrar_falha_principal(std::current_exception());
  }
}

void executar_destacada(const std::string& nome_thread, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    try {
      utils::log_falha(utils::logger("root"),
                       "EXCEÇÃO NÃO CAPTURADA (thread '" + (nome_thread.empty() ? std::string("?") : nome_thread) + "'):\n",
                       std::current_exception());
    } catch (...) {
    }
  }
}

void definir_prefixo_principal(const std::string& novo) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // log_falha appends the failure text directly, so a missing line break is added; an empty prefix
  // stays empty.
  g_prefixo = novo.empty() || novo.back() == '\n' ? novo : novo + "\n";
}

}  // namespace guarda
