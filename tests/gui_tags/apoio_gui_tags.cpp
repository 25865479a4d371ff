/*
 * Builds what the tag tests run on: small pictures with chosen metadata, a wait that keeps the
 * event loop turning, and a workspace connected to a local HTTP server. Building a Mesa sends the
 * web module to that server and answers the result and confirmation dialogs in code, so a test can
 * start a tool, wait for a condition and then read the recorded result. Paths must be listed
 * before they are selected, because a path without a row is skipped in silence. A global
 * environment sets the application root before the first test.
 */
#include "apoio_gui_tags.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "imagem/fixturas_imagem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace apoio_gui_tags {
namespace {

// Texts come from the source tree's translation files.
class AmbienteTags : public ::testing::Environment {
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
// Registered during static initialisation, so before RUN_ALL_TESTS calls SetUp. GoogleTest takes
// ownership of the object, and the pointer is kept only for the side effect.
[[maybe_unused]] ::testing::Environment* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteTags);

}  // namespace

bool esperar(const std::function<bool()>& condicao, int ms) {
  QElapsedTimer relogio;
  relogio.start();
  while (!condicao()) {
    if (relogio.elapsed() > ms) return false;
    // Processes events while it waits. With a plain sleep, results that workers queue to this
    // thread wouldn't arrive and the condition would stay false.
    QTest::qWait(10);
  }
  return true;
}

QString jpeg(const QString& pasta, const QString& nome) {
  const QString c = QDir(pasta).filePath(nome);
  EXPECT_TRUE(fixturas::gravar(c, fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1))));
  return c;
}

QString jpeg_com_gps(const QString& pasta, const QString& nome, double lat, double lon) {
  const QString c = jpeg(pasta, nome);
  // EXIF stores positions without a sign, so the hemisphere goes into the Ref tag: -22.9 becomes
  // 22.9 with S, and -47.06 becomes 47.06 with W. The "--" ends the options, so the path is taken
  // as a file whatever it starts with.
  fixturas::exiftool({"-overwrite_original", "-q", QString("-GPSLatitude=%1").arg(std::abs(lat)),
                      QString("-GPSLatitudeRef=%1").arg(lat < 0 ? "S" : "N"),
                      QString("-GPSLongitude=%1").arg(std::abs(lon)),
                      QString("-GPSLongitudeRef=%1").arg(lon < 0 ? "W" : "E"), "--", c});
  return c;
}

// The names go in while the PNG is being built, because the editing tools refuse to write tags
// into this format.
QString png_com_nomes(const QString& pasta, const QString& nome, const QString& nomes) {
  exif_local::LeituraExif l = exif_local::ler_bloco_bruto(fixturas::tiff_minimo(1));
  EXPECT_TRUE(l.bloco.definir_bytes(exif_local::CHAVE_USER_COMMENT, exif_local::codificar_comentario_unicode(nomes),
                                    exif_local::Tipo::undefined));
  fixturas::OpcoesPng op;
  op.exif = l.bloco.serializar();
  const QString c = QDir(pasta).filePath(nome);
  EXPECT_TRUE(fixturas::gravar(c, fixturas::png(fixturas::quadrantes(16, 16), op)));
  return c;
}

Mesa::Mesa() {
  modulo_web::definir_url_base_para_testes(servidor.url_base());
  servidor.definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
  desktop.costuras.resultado = [this](QWidget*, const QString& titulo, const QString& msg, const QString& tipo) {
    resultados << titulo + "|" + tipo;
    ultima_mensagem = msg;
  };
  desktop.confirmar_limpar_tags = [](QWidget*, int) { return true; };
  desktop.resize(1400, 900);
  desktop.show();
}

// Workers stop while all members still exist. The result lambda writes into resultados and
// ultima_mensagem, which are destroyed before desktop because they are declared after it.
Mesa::~Mesa() { desktop.parar_workers(); }

void Mesa::listar(const QStringList& caminhos) {
  std::vector<lista_regras::MetadadosArquivo> r;
  for (const QString& c : caminhos) r.push_back(DesktopBase::_obter_metadata_arquivo_tv(c));
  desktop._adicionar_linhas(r);
}

void Mesa::selecionar(const QStringList& caminhos) {
  // In the view, as a user clicks the rows.
  QItemSelectionModel* sel = desktop.lista_arquivos->selectionModel();
  sel->clearSelection();
  for (const QString& c : caminhos) {
    const QModelIndex l = linha_de(c);
    if (l.isValid()) sel->select(l, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QApplication::processEvents();
}

QModelIndex Mesa::linha_de(const QString& caminho) const {
  return desktop.modelo_lista->indice_da_chave(lista_regras::chave_caminho(caminho));
}

// The values stored are empty; what counts is the read mark, so that a test can later see it
// withdrawn.
void Mesa::marcar_tags_lidas(const QString& caminho) {
  desktop.estado_lista->definir_tags(lista_regras::chave_caminho(caminho), {}, {}, {});
}

}  // namespace apoio_gui_tags
