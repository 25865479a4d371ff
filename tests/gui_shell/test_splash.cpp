// The splash window: sizes by picture, progress bar and status texts, loader failure text, and
// the saved language applied before any text is shown.
#include "apoio_shell.h"
#include "support/captura_log.h"
#include "support/ambiente_teste.h"

#include "core/modulo_configuracoes.h"
#include "gui/lancador.h"
#include "gui/tela_splash.h"
#include "utils/i18n.h"
#include "utils/worker_base.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// A loader that returns at once with an entry that does nothing, for the tests that look only at
// the splash window itself.
tela_splash::Preparacao preparar_vazio() {
  return [] { return quelto_gui::EntradaPrincipal([](QApplication*) {}); };
}

// The file format follows from the suffix of the name, since save() is given no format. EXPECT is
// used and not ASSERT because the function returns a value, and ASSERT can only leave a void
// function.
QString gravar_imagem(const QString& pasta, const QString& nome, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // Neighbouring pixels differ, e.g. (0,0) is 0,0,0 and (1,0) is 7,0,1, so a picture that was
  // resampled no longer equals the file.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, (x + y) % 256));
  const QString caminho = pasta + "/" + nome;
  EXPECT_TRUE(img.save(caminho));
  return caminho;
}

// With a picture, the window is 80 wider and 160 higher than what is shown: 600x400 gives 680x560
// and 600x250 gives 680x410. Without one, it has a fixed 480x460 and a text that depends on the
// cause: the name when there is no file, the loading text when the file is there but can't be
// decoded.
TEST(tela_splash, tamanho_da_janela_segue_a_imagem) {
  const QString pasta = ambiente_teste::nova_pasta(QStringLiteral("splash"));
  // It exists and has a picture's suffix, but its content is plain text. It is closed before the
  // splash opens it, so that the buffered bytes are on disk.
  QFile lixo(pasta + QStringLiteral("/quebrada.png"));
  ASSERT_TRUE(lixo.open(QIODevice::WriteOnly));
  lixo.write("isto nao e uma imagem");
  lixo.close();

  struct Caso {
    const char* nome;
    QString caminho;
    QSize janela;
    QSize pixmap;  // empty: a text instead of a picture
    QString texto;
  };
  const Caso casos[] = {
      {"1200x800 reduzida a 600x400", gravar_imagem(pasta, QStringLiteral("grande.png"), 1200, 800), {680, 560}, {600, 400}, {}},
      {"exatamente 600 de largura", gravar_imagem(pasta, QStringLiteral("exata.png"), 600, 250), {680, 410}, {600, 250}, {}},
      {"sem arquivo", pasta + QStringLiteral("/nao_existe.png"), {480, 460}, {}, QStringLiteral("QUELTO")},
      {"arquivo ilegivel", lixo.fileName(), {480, 460}, {}, t("splash.carregando")},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    SplashScreen splash(preparar_vazio(), c.caminho);
    EXPECT_EQ(splash.size(), c.janela);
    // A row's {} makes a default QSize, which counts as empty, so these rows check the text
    // instead of a picture.
    if (c.pixmap.isEmpty()) {
      EXPECT_EQ(splash.label_imagem->text(), c.texto);
    } else {
      EXPECT_EQ(splash.label_imagem->pixmap().size(), c.pixmap);
    }
  }
}

// 600 is the widest picture shown at its own size. Scaling it anyway could keep the size and still
// blur it, so the pixels are compared and not only the dimensions.
TEST(tela_splash, imagem_de_600_nao_e_reamostrada) {
  const QString pasta = ambiente_teste::nova_pasta(QStringLiteral("splash600"));
  const QString caminho = gravar_imagem(pasta, QStringLiteral("s.png"), 600, 300);
  SplashScreen splash(preparar_vazio(), caminho);
  // QImage equality also compares the pixel format, so both sides are converted to the same one
  // first.
  const QImage mostrada = splash.label_imagem->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(mostrada, QImage(caminho).convertToFormat(QImage::Format_RGB32));
}

TEST(tela_splash, progresso_e_limitado_e_texto_padrao) {
  SplashScreen splash(preparar_vazio(), QStringLiteral("/nao/existe.png"));
  // Let the loader's own steps arrive first: each update processes pending events, so a late
  // loader step would otherwise land in the middle of the table.
  ASSERT_TRUE(apoio_shell::esperar_ate([&] { return splash.label_status->text() == QString(t("splash.concluido")); }));
  // Values outside 0 to 100 are clamped, 120 to 100 and -5 to 0, while the ends and a middle value
  // pass unchanged.
  const struct {
    int valor;
    int barra;
  } casos[] = {{120, 100}, {-5, 0}, {37, 37}, {100, 100}, {0, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    splash.atualizar_progresso(c.valor, QStringLiteral("passo"));
    EXPECT_EQ(splash.barra_progresso->value(), c.barra);
    EXPECT_EQ(splash.label_status->text(), QStringLiteral("passo"));
  }
  // Without a text argument the loading text returns; it doesn't keep the "passo" left by the
  // loop.
  splash.atualizar_progresso(50);
  EXPECT_EQ(splash.label_status->text(), QString(t("splash.carregando")));
}

TEST(tela_splash, carregador_mostra_os_passos_e_entrega_a_entrada) {
  // Atomic because the loader runs on a thread of its own, as the test with the blocked loader
  // further down relies on.
  std::atomic<int> chamadas{0};
  bool janela_criada = false;
  SplashScreen splash(
      [&] {
        ++chamadas;
        return quelto_gui::EntradaPrincipal([&](QApplication* app) { janela_criada = app != nullptr; });
      },
      QStringLiteral("/nao/existe.png"));
  int encerrado = -1;
  // Replaces the exit step with a recorder. The -1 is a mark that no call made here would pass, so
  // finding it at the end means that a good start didn't ask to quit.
  splash.encerrar = [&](int s) { encerrado = s; };
  ASSERT_TRUE(apoio_shell::esperar_ate([&] { return janela_criada; }, 5000));
  EXPECT_EQ(chamadas.load(), 1);
  EXPECT_EQ(splash.barra_progresso->value(), 100);
  EXPECT_EQ(splash.label_status->text(), QString(t("splash.concluido")));
  EXPECT_EQ(encerrado, -1);
}

TEST(tela_splash, falha_do_carregador_mostra_50_caracteres_e_encerra_com_1) {
  CapturaLog log;
  // Two different letters show where the text is cut: the first 50 characters are 30 a and 20 b,
  // while the last 50 would be 10 a and 40 b.
  const std::string longa(30, 'a');
  const std::string erro = longa + std::string(40, 'b');  // 70 characters
  // The return type is spelled out because the body only throws, and the compiler would otherwise
  // deduce void. The message is captured by copy, so the loader doesn't depend on this test's
  // local.
  SplashScreen splash([erro]() -> quelto_gui::EntradaPrincipal { throw std::runtime_error(erro); },
                      QStringLiteral("/nao/existe.png"));
  int encerrado = -1;
  splash.encerrar = [&](int s) { encerrado = s; };
  const QString esperado = t("splash.erro_resumido").fmt({{"msg", QString::fromStdString(erro.substr(0, 50))}});
  ASSERT_TRUE(apoio_shell::esperar_ate([&] { return splash.label_status->text() == esperado; }, 5000));
  EXPECT_EQ(splash.barra_progresso->value(), 0);
  EXPECT_EQ(log.contar("CRITICAL", "Não foi possível carregar o módulo principal"), 1);
  // The exit code comes after the text, so it is waited for and not read at once.
  EXPECT_TRUE(apoio_shell::esperar_ate([&] { return encerrado == 1; }, 5000));
}

// Here the loader succeeds and the entry it returned throws. This path shows another text, with
// the whole message in it, and leaves it on screen for a while before quitting.
TEST(tela_splash, falha_ao_construir_a_janela_mostra_o_erro_longo) {
  SplashScreen splash(
      [] {
        return quelto_gui::EntradaPrincipal([](QApplication*) { throw std::runtime_error("sem memória de vídeo"); });
      },
      QStringLiteral("/nao/existe.png"));
  int encerrado = -1;
  splash.encerrar = [&](int s) { encerrado = s; };
  const QString esperado = t("splash.erro_fatal").fmt({{"erro", QStringLiteral("sem memória de vídeo")}});
  ASSERT_TRUE(apoio_shell::esperar_ate([&] { return splash.label_status->text() == esperado; }, 5000));
  EXPECT_EQ(encerrado, -1);  // 5 s later, not at once
}

TEST(tela_splash, carregador_preso_e_solto_quando_o_splash_se_vai) {
  // The loader uses these two by reference, so they are declared before the splash and must
  // outlive the loader, even after the splash is gone.
  QSemaphore liberar;
  std::atomic<bool> preparando{false};
  auto splash = std::make_unique<SplashScreen>(
      [&] {
        preparando = true;
        liberar.acquire();
        return quelto_gui::EntradaPrincipal([](QApplication*) {});
      },
      QStringLiteral("/nao/existe.png"));
  // Makes sure the loader is already blocked inside its step. A splash destroyed earlier might
  // find nothing to wait for.
  ASSERT_TRUE(apoio_shell::esperar_ate([&] { return preparando.load(); }, 5000));
  CapturaLog log;
  splash.reset();  // a bounded wait, then the loader is let go instead of waited for without end
  EXPECT_EQ(log.contar("WARNING", "Carregador do splash não terminou no tempo"), 1);
  // With a limit of 0 this only asks: false means that the loader let go of is still running.
  EXPECT_FALSE(WorkerBase::esperar_soltos(0));
  liberar.release();
  // The test can't return before this, because the loader would then go on using a semaphore that
  // no longer exists.
  EXPECT_TRUE(WorkerBase::esperar_soltos(10000));
}

TEST(lancador, idioma_salvo_vale_antes_de_qualquer_texto) {
  struct Caso {
    const char* nome;
    std::function<void(ordered_json&)> ajuste;
    QString idioma;
    int avisos;
  };
  const Caso casos[] = {
      {"en salvo", [](ordered_json& c) { c["idioma"] = "en"; }, QStringLiteral("en"), 0},
      {"pt_BR salvo", [](ordered_json& c) { c["idioma"] = "pt_BR"; }, QStringLiteral("pt_BR"), 0},
      {"valor que nao e texto", [](ordered_json& c) { c["idioma"] = 7; }, QStringLiteral("pt_BR"), 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts from pt_BR, so "en" has to come from the saved setting and not from an
    // earlier case. For the number 7, the language in force simply stays and one warning is
    // logged.
    i18n::definir_idioma(QStringLiteral("pt_BR"));
    ASSERT_TRUE(modulo_configuracoes::atualizar_config(c.ajuste));
    CapturaLog log;
    lancador::aplicar_idioma_salvo();
    EXPECT_EQ(i18n::idioma_atual(), c.idioma);
    EXPECT_EQ(log.contar("WARNING", "Não foi possível aplicar o idioma salvo"), c.avisos);
  }
  // The same through the window: a splash built after the language is applied has its first text
  // in English. It is read right after construction, before the test waits for anything.
  ASSERT_TRUE(modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "en"; }));
  lancador::aplicar_idioma_salvo();
  SplashScreen splash(preparar_vazio(), QStringLiteral("/nao/existe.png"));
  EXPECT_EQ(splash.label_status->text(), QStringLiteral("Starting..."));
  // Both the language in use and the saved one are process-wide state, so they are put back for
  // the tests that follow.
  i18n::definir_idioma(QStringLiteral("pt_BR"));
  modulo_configuracoes::atualizar_config([](ordered_json& c) { c["idioma"] = "pt_BR"; });
}

}  // namespace
