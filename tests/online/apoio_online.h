// Shared set-up of the online tests: translations from the source tree, the web client pointed
// at a fresh local server, settings emptied.
#pragma once

#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "support/servidor_http_local.h"
#include "utils/i18n.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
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

// Runs an event loop until cond holds or ms pass. A real loop (not processEvents), so that events
// posted meanwhile arrive even when called from inside another event's handler.
inline bool esperar(const std::function<bool()>& cond, int ms = 12000) {
  if (cond()) return true;
  QEventLoop laco;
  QTimer sonda;
  QObject::connect(&sonda, &QTimer::timeout, &laco, [&] {
    if (cond()) laco.quit();
  });
  sonda.start(10);
  QTimer::singleShot(ms, &laco, &QEventLoop::quit);
  laco.exec();
  return cond();
}

// A JSON text nesting n lists (or objects) deep around 0, the way a broken or hostile site could
// answer.
inline QByteArray json_aninhado(int n, bool objetos = false) {
  QByteArray s;
  s.reserve(n * (objetos ? 8 : 2) + 1);
  for (int i = 0; i < n; ++i) s += objetos ? "{\"a\": " : "[";
  s += "0";
  for (int i = 0; i < n; ++i) s += objetos ? "}" : "]";
  return s;
}
