// The main window with the program's own components: it opens on the workspace, the side menu's
// entry returns to it, the import screen is built on demand and goes back to it, and a double
// click previews a picture decoded off the GUI thread.
#include "apoio_desktop.h"
#include "support/apoio_midia.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "gui/importar/tela_importar.h"
#include "gui/registro_componentes.h"
#include "quelto_gui.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

using namespace apoio_desktop;

TEST(janela_com_desktop, abre_na_area_de_trabalho_e_o_menu_volta_a_ela) {
  CapturaLog log;
  auto componentes = registro_componentes::padrao();
  componentes.online = {};              // no reminder dialog over the test
  componentes.cliente_dispositivo.reset();  // no device worker started by the window's check
  i18n::definir_idioma(QStringLiteral("pt_BR"));
  registro_componentes::definir(std::move(componentes));
  quelto_gui::preparar_subsistema();
  ASSERT_TRUE(quelto_gui::telas_disponiveis());

  QueltoApp janela;
  auto* desktop = qobject_cast<DesktopBase*>(janela.desktop_widget);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(log.contar("ERROR", "Telas indisponíveis"), 0);
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames.value("Desktop"));
  EXPECT_EQ(desktop->card1_stack->count(), 3);

  desktop->card1_stack->setCurrentIndex(2);
  desktop->titulo->setText("outro");
  janela._ir_para_modo("at");
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames.value("Desktop"));
  EXPECT_EQ(desktop->card1_stack->currentIndex(), 0);
  EXPECT_EQ(desktop->titulo->text().toStdString(), "ÁREA DE TRABALHO");

  // The import screen is built on its first showing, with the window as its parent, and its
  // back action shows the workspace again.
  janela.show_frame("TelaImportar");
  ASSERT_NE(janela.frames.value("TelaImportar"), nullptr);
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames.value("TelaImportar"));
  auto* importar = qobject_cast<TelaImportar*>(janela.frames.value("TelaImportar")->widget());
  ASSERT_NE(importar, nullptr);
  EXPECT_EQ(importar->parent_app, &janela);
  importar->_voltar();
  EXPECT_EQ(janela.stacked_widget->currentWidget(), janela.frames.value("Desktop"));

  // The close steps reach the workspace: its workers stop, nothing is asked.
  janela.close();
  registro_componentes::definir(registro_componentes::padrao());
}

TEST(previa, decodificada_fora_da_thread_da_interface_e_mostrada_ao_chegar) {
  Registro registro;
  Desktop d;
  isolar(d, registro);
  const QString pasta = ambiente_teste::nova_pasta("previa");
  const QString foto = QDir(pasta).filePath("foto.png");
  QImage img(40, 20, QImage::Format_RGB888);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(foto));
  QImage recebida;
  QString titulo;
  d.costuras.mostrar_previa = [&](QWidget*, const QImage& i, const QString& t) {
    recebida = i;
    titulo = t;
  };
  d._abrir_arquivo_externo(foto);
  EXPECT_TRUE(recebida.isNull()) << "the picture arrives later, from its worker";
  ASSERT_TRUE(esperar_ate([&] { return !recebida.isNull(); }));
  EXPECT_EQ(recebida.size(), QSize(40, 20));
  EXPECT_EQ(titulo.toStdString(), "foto.png");

  // Not a picture, or not a file: nothing is shown.
  recebida = {};
  const QString texto = apoio_midia::criar_arquivo(pasta, "nota.jpg", "não é jpeg");
  d._abrir_arquivo_externo(texto);
  d._abrir_arquivo_externo(QDir(pasta).filePath("nao_existe.jpg"));
  for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  d.parar_workers();
  QApplication::processEvents();
  EXPECT_TRUE(recebida.isNull());
}

}  // namespace
