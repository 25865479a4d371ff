// Test environment: private per-binary data folders and the shared camera files.
#pragma once

#include <QString>
#include <gtest/gtest.h>

namespace ambiente_teste {

// Points APPDATA, HOME, the XDG folders and TMPDIR at a fresh temporary folder, removed when the
// binary ends. Called by the test mains before anything else runs, so no test touches the real
// user's files or leaves anything in the system's temp folder.
void preparar();

// The temporary root made by preparar().
QString raiz();

// The shared test data folder (build setting), or empty when it is absent.
QString pasta_testdata();

// Absolute path of a file below the shared test data folder; empty when it is absent.
QString arquivo_testdata(const QString& relativo);

// A fresh empty folder below raiz() for one test.
QString nova_pasta(const QString& nome);

}  // namespace ambiente_teste

// Skips the current test with a message when the shared test data folder is not there.
#define QUELTO_EXIGIR_TESTDATA()                                                          \
  do {                                                                                    \
    if (ambiente_teste::pasta_testdata().isEmpty())                                       \
      GTEST_SKIP() << "shared test data not found at " QUELTO_TESTDATA_DIR " (skipped)"; \
  } while (0)
