/*
 * Checks that an exception thrown inside guarda's wrappers becomes a CRITICAL log entry and does
 * not reach the caller. Each run throws through one wrapper while CapturaLog listens, then counts
 * the expected text. The main-thread prefix is shared state, so the test puts it back at the end.
 */
#include "utils/guarda.h"

#include "support/captura_log.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Guarda, falha_escapada_vira_linha_critica_e_a_execucao_segue) {
  struct Caso {
    const char* nome;
    std::function<void(const std::function<void()>&)> rodar;
    std::string esperado;
  } casos[] = {
      {"principal", [](const std::function<void()>& f) { guarda::executar(f); },
       "EXCEÇÃO NÃO CAPTURADA (thread principal):\nstd::runtime_error: arquivo sumiu"},
      {"destacada", [](const std::function<void()>& f) { guarda::executar_destacada("contadores", f); },
       "EXCEÇÃO NÃO CAPTURADA (thread 'contadores'):\nstd::runtime_error: arquivo sumiu"},
      {"sem nome", [](const std::function<void()>& f) { guarda::executar_destacada("", f); },
       "EXCEÇÃO NÃO CAPTURADA (thread '?'):\nstd::runtime_error: arquivo sumiu"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    CapturaLog cap;
    c.rodar([] { throw std::runtime_error("arquivo sumiu"); });
    EXPECT_EQ(cap.contar("CRITICAL", c.esperado), 1);
  }
  CapturaLog cap;
  guarda::definir_prefixo_principal("ERRO FATAL (Uncaught Exception):");
  // An int has no what(), so the entry carries a fixed text instead of a type and message.
  guarda::executar([] { throw 42; });
  EXPECT_EQ(cap.contar("CRITICAL", "ERRO FATAL (Uncaught Exception):\nfalha desconhecida"), 1);
  guarda::definir_prefixo_principal("EXCEÇÃO NÃO CAPTURADA (thread principal):");
}
