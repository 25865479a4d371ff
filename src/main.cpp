// Launcher of QueltoApp (a plain window until the application shell lands).
#include "core/modulo_configuracoes.h"
#include "utils/utils.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>

int main(int argc, char** argv) {
  QDir().mkpath(modulo_configuracoes::LOGS_DIR());
  utils::setup_logging(modulo_configuracoes::LOGS_DIR() + "/quelto.log");
  QApplication app(argc, argv);
  QMainWindow janela;
  janela.setWindowTitle(QStringLiteral("Quelto"));
  janela.resize(1024, 700);
  janela.show();
  return app.exec();
}
