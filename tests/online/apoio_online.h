// Shared set-up of the online tests: translations from the source tree, the web client pointed
// at a fresh local server, settings emptied.
#pragma once

#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "support/servidor_http_local.h"
#include "utils/i18n.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

class OnlineTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool raiz = [] {
      modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR));
      return true;
    }();
    (void)raiz;
    i18n::definir_idioma(QStringLiteral("pt_BR"));
    QFile::remove(modulo_configuracoes::SETTINGS_PATH());
    servidor = std::make_unique<ServidorHttpLocal>();
    modulo_web::definir_url_base_para_testes(servidor->url_base());
  }
  void TearDown() override {
    modulo_web::pool()->waitForDone(15000);
    modulo_web::definir_abridor_url_para_testes({});
    servidor.reset();
  }

  std::unique_ptr<ServidorHttpLocal> servidor;
};
