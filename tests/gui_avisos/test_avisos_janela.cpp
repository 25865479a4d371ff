// The main window shows each notice about the program's data once: those raised before it
// existed (the launcher's settings load), and those raised later on any thread.
#include "apoio_shell.h"

#include "core/modulo_configuracoes.h"
#include "quelto_gui.h"
#include "utils/avisos_usuario.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

using apoio_shell::esperar_ate;
using avisos_usuario::Tipo;

TEST(avisos_dados, janela_mostra_cada_aviso_uma_vez) {
  apoio_shell::Registro r;
  apoio_shell::usar(apoio_shell::componentes_falsos(r));
  avisos_usuario::_reiniciar_para_testes();

  // A damaged settings file met before the window exists.
  const QString settings = modulo_configuracoes::SETTINGS_PATH();
  QDir().mkpath(QFileInfo(settings).absolutePath());
  {
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"idioma": "en", "pasta_refug)");
  }
  (void)modulo_configuracoes::_carregar_config();

  QueltoApp janela;
  QStringList titulos, textos;
  janela._avisar = [&](const QString& titulo, const QString& texto) {
    titulos << titulo;
    textos << texto;
  };
  ASSERT_TRUE(esperar_ate([&] { return textos.size() == 1; }));
  EXPECT_EQ(titulos[0], avisos_usuario::titulo({Tipo::arquivo_danificado, {}, {}, {}}));
  EXPECT_TRUE(textos[0].contains(QDir::toNativeSeparators(settings))) << textos[0].toStdString();
  EXPECT_TRUE(textos[0].contains(QStringLiteral("settings.danificado-"))) << textos[0].toStdString();
  EXPECT_NE(titulos[0], QStringLiteral("avisos_dados.danificado_titulo"));  // a text, not its key

  // A full disk met by a worker, twice: told once.
  std::thread([] {
    avisos_usuario::registrar({Tipo::disco_cheio, QStringLiteral("/dados/revert.json"), {}, QStringLiteral("No space")});
    avisos_usuario::registrar({Tipo::disco_cheio, QStringLiteral("/dados/trabalho.json"), {}, QStringLiteral("No space")});
  }).join();
  ASSERT_TRUE(esperar_ate([&] { return textos.size() == 2; }));
  QTest::qWait(100);
  EXPECT_EQ(textos.size(), 2);
  EXPECT_TRUE(textos[1].contains(QStringLiteral("/dados/revert.json")));

  for (const QString& n : QDir(QFileInfo(settings).absolutePath()).entryList({"settings.danificado-*"}, QDir::Files))
    QFile::remove(QFileInfo(settings).absolutePath() + "/" + n);
  avisos_usuario::_reiniciar_para_testes();
}
