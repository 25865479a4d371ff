// Test main for binaries without widgets: private data folders, then a QCoreApplication.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ambiente_teste.h"

int main(int argc, char** argv) {
  ambiente_teste::preparar();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
