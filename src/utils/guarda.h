// One guard for slots, timer callbacks, event handlers and thread bodies: whatever escapes is
// logged at critical level and the event loop (or the program) goes on. Every thread body the
// program starts runs under one of these: a QThread::run override or a moved worker's slot under
// executar, a pool job or detached thread under executar_destacada (modulo_web's helpers do it).
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace guarda {

// Runs fn on the GUI thread or in a Qt worker thread body; a failure is logged with the current
// main-thread prefix ("EXCEÇÃO NÃO CAPTURADA (thread principal):" until the main window replaces it).
void executar(const std::function<void()>& fn) noexcept;

// Runs the body of a detached thread; a failure is logged as
// "EXCEÇÃO NÃO CAPTURADA (thread '<nome>'):" and ends only that thread.
void executar_destacada(const std::string& nome_thread, const std::function<void()>& fn) noexcept;

// Logs a failure that escaped with the current main-thread prefix (used by QApplication::notify).
void registrar_falha_principal(const std::exception_ptr& falha) noexcept;

// Replaces the prefix of main-thread failures (the main window sets "ERRO FATAL (Uncaught Exception):").
void definir_prefixo_principal(const std::string& prefixo);

}  // namespace guarda
