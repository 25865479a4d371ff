// Test main for widget tests: private data folders, offscreen platform, then a QApplication.
#include <QApplication>
#include <gtest/gtest.h>

#include "ambiente_teste.h"

int main(int argc, char** argv) {
  ambiente_teste::preparar();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
