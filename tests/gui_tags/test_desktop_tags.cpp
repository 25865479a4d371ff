// The place-tag and clear-all tools run from the workspace: what they count, what they write and
// leave alone, the failures they name, the busy state and the rows afterwards.
#include "apoio_gui_tags.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_renomear.h"
#include "gui/desktop/desktop_tags.h"
#include "gui/facial/tela_facial.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "support/apoio_midia.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace apoio_gui_tags;
using desktop_tags::ResultadoGeoTags;

namespace {

// Two answers of the lookup service. The first leads to the keywords "Campinas, Centro", city
// before suburb. The second is a valid answer that has only a country code, and so gives no place
// to write.
const QByteArray CAMPINAS = R"({"address": {"city": "Campinas", "suburb": "Centro", "ISO3166-2-lvl4": "BR-SP"}})";
const QByteArray SEM_LUGAR = R"({"address": {"country_code": "br"}})";

bool tem_exiftool() { return QFileInfo::exists("/usr/bin/exiftool"); }

// A missing tag gives "<ausente>", so that it can't be mistaken for a tag that is there but empty.
QString texto_xp(const QString& c, const char* chave) {
  const auto b = exif_local::ler(c).bloco.bytes(chave);
  return b ? exif_local::decodificar_xp(*b) : QString("<ausente>");
}

}  // namespace

// The parts come in a fixed order: stopped, tagged, without a position, failed, ignored, and those
// with a zero count are left out. The kind is "sucesso" when files were tagged and nothing else
// happened, "aviso" when some were tagged but the run was stopped or left others out, and "erro"
// when none was tagged.
TEST(montar_mensagem_geo, partes_na_ordem_e_tipo) {
  // Without a number the text is taken as it is; with one, the number fills the {n} field.
  const auto tx = [](const char* k, int n = -1) {
    return n < 0 ? QString(i18n::t(k)) : i18n::t(k).fmt({{"n", n}});
  };
  struct Caso {
    const char* nome;
    ResultadoGeoTags r;
    QString mensagem;
    const char* tipo;
  };
  ResultadoGeoTags parado;
  parado.interrompido = true;
  parado.ok = 2;
  ResultadoGeoTags so_ok;
  so_ok.ok = 3;
  ResultadoGeoTags misto;
  misto.ok = 1;
  misto.sem_gps = 2;
  misto.falhas = 1;
  misto.ignorados = 4;
  ResultadoGeoTags so_sem_gps;
  so_sem_gps.sem_gps = 2;
  const Caso casos[] = {
      {"parado", parado, tx("tarefas.renomear_geo.interrompido") + " " + tx("tarefas.renomear_geo.tagueados", 2), "aviso"},
      {"so_ok", so_ok, tx("tarefas.renomear_geo.tagueados", 3), "sucesso"},
      {"misto", misto,
       tx("tarefas.renomear_geo.tagueados", 1) + " " + tx("tarefas.renomear_geo.sem_gps", 2) + " " +
           tx("tarefas.renomear_geo.falhas", 1) + " " + tx("tarefas.renomear_geo.ignorados", 4),
       "aviso"},
      {"so_sem_gps", so_sem_gps, tx("tarefas.renomear_geo.sem_gps", 2), "erro"},
      {"nada", ResultadoGeoTags{}, tx("tarefas.renomear_geo.nenhum_processado"), "erro"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto m = desktop_tags::montar_mensagem_geo(c.r);
    EXPECT_EQ(m.mensagem, c.mensagem);
    EXPECT_EQ(m.tipo, c.tipo);
  }
  // Failed files are named with their reason, at most ten.
  ResultadoGeoTags falhas;
  // Twelve failures, x0 to x11: the first ten, up to x9, are named, x10 is not, and an ellipsis
  // closes the message to show that there are more.
  for (int i = 0; i < 12; ++i) {
    ++falhas.falhas;
    falhas.arquivos_falhos.push_back({QString("/f/x%1.jpg").arg(i), exif_local::Falha::bloco});
  }
  const QString m = desktop_tags::montar_mensagem_geo(falhas).mensagem;
  EXPECT_TRUE(m.contains(i18n::t("et.falha_gravacao.bloco").fmt({{"nome", "x9.jpg"}})));
  EXPECT_FALSE(m.contains("x10.jpg"));
  EXPECT_TRUE(m.endsWith(QString::fromUtf8("…")));
}

// Five files, one for each outcome. The first gets a place (1 written). The second has a position
// but the answer names no place, and the third has no position (2 without GPS). The fourth has a
// damaged EXIF block (1 failure), and the PNG is a format this tool doesn't handle (1 ignored).
TEST(ferramenta_geo_tags, conta_e_grava_so_o_que_foi_gravado) {
  if (!tem_exiftool()) GTEST_SKIP() << "exiftool not installed (needed to make GPS fixtures)";
  Mesa m;
  apoio_midia::GeocodificacaoLocal geo{m.servidor.url_base() + "/reverse"};
  // Answers in turn: the first GPS file gets a place, the second none.
  m.servidor.definir_sequencia("/reverse", {ServidorHttpLocal::json(CAMPINAS), ServidorHttpLocal::json(SEM_LUGAR)});
  const QString pasta = ambiente_teste::nova_pasta("geo_contagem");
  const QString com_lugar = jpeg_com_gps(pasta, "a_lugar.jpg", -22.9, -47.06);
  // An old subject is put in first, because writing the place must also remove it: the check below
  // expects XPSubject to be absent, not just different.
  ASSERT_TRUE(exif_local::editar(com_lugar, [](exif_local::BlocoExif& b) {
    return b.definir_bytes(exif_local::CHAVE_XP_SUBJECT, exif_local::codificar_xp("velho", true), exif_local::Tipo::byte);
  }));
  const QString sem_lugar = jpeg_com_gps(pasta, "b_sem_lugar.jpg", 10.0, 10.0);
  const QString sem_gps = jpeg(pasta, "c_sem_gps.jpg");
  const QString corrompido = apoio_midia::criar_jpeg_bloco_corrompido(pasta, "d_corrompido.jpg");
  const QString png = png_com_nomes(pasta, "e.png", "Ana");
  // Copies of the bytes from before the run. The files that get no place must come out identical,
  // not merely with the same tags.
  const QByteArray corrompido_antes = fixturas::ler(corrompido);
  const QByteArray sem_lugar_antes = fixturas::ler(sem_lugar);
  m.listar({com_lugar, sem_lugar, sem_gps, corrompido, png});
  m.selecionar({com_lugar, sem_lugar, sem_gps, corrompido, png});
  // Gives the last check of this test its meaning: the row counts as read now, and the write has
  // to withdraw that.
  m.marcar_tags_lidas(com_lugar);

  m.desktop._aplicar_geo_tags_acao();
  // The busy state is set before the call returns, so no click can slip in between the start and
  // the first turn of the event loop.
  ASSERT_TRUE(m.desktop._ocupado);
  EXPECT_FALSE(m.desktop._tela_editar->isEnabled());
  // A second run is refused while this one goes on.
  m.desktop._aplicar_geo_tags_acao();
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado; }));
  EXPECT_TRUE(m.desktop._tela_editar->isEnabled());

  // One result for two calls: the second was dropped, not queued behind the first.
  ASSERT_EQ(m.resultados.size(), 1);
  ResultadoGeoTags esperado;
  esperado.ok = 1;
  esperado.sem_gps = 2;
  esperado.falhas = 1;
  esperado.ignorados = 1;
  esperado.arquivos_falhos.push_back({corrompido, exif_local::Falha::bloco});
  // The expected text is built from the counts by the same function. This test checks the counts
  // and the failed file; the order and wording have a test of their own above.
  const auto msg = desktop_tags::montar_mensagem_geo(esperado);
  EXPECT_EQ(m.ultima_mensagem, msg.mensagem);
  EXPECT_EQ(m.resultados[0], QString(i18n::t("tarefas.renomear_geo.resultado_titulo")) + "|aviso");
  EXPECT_EQ(texto_xp(com_lugar, exif_local::CHAVE_XP_KEYWORDS), "Campinas, Centro");
  EXPECT_EQ(texto_xp(com_lugar, exif_local::CHAVE_XP_SUBJECT), "<ausente>");
  EXPECT_EQ(fixturas::ler(corrompido), corrompido_antes);
  EXPECT_EQ(fixturas::ler(sem_lugar), sem_lugar_antes);
  // Only the two files with a readable position ask the server; the other three cost no request.
  EXPECT_EQ(m.servidor.requisicoes("/reverse").size(), 2);
  // The written row reads its tags again.
  EXPECT_FALSE(m.linha_de(com_lugar).data(papeis_lista::TAGS_LIDAS).toBool());
}

// A lookup that failed says nothing about the picture, so it is counted apart from the files
// without a position and its reason is kept. Both kinds of failure are tried: a server that
// answers 503, and a port where nobody listens.
TEST(ferramenta_geo_tags, consulta_que_falha_nao_conta_como_sem_gps) {
  if (!tem_exiftool()) GTEST_SKIP() << "exiftool not installed (needed to make GPS fixtures)";
  ServidorHttpLocal servidor;
  servidor.definir("/reverse", ServidorHttpLocal::json("busy", 503));
  QString porta_recusada;
  {
    // Port 0 lets the system choose a free port. The server closes at the end of this block, so
    // connections to the address it had are refused.
    QTcpServer s;
    ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
    porta_recusada = "http://127.0.0.1:" + QString::number(s.serverPort()) + "/reverse";
  }
  for (const QString& endereco : {servidor.url_base() + "/reverse", porta_recusada}) {
    SCOPED_TRACE(endereco.toStdString());
    apoio_midia::GeocodificacaoLocal geo{endereco};
    const QString pasta = ambiente_teste::nova_pasta("geo_offline");
    const QString com_gps = jpeg_com_gps(pasta, "a.jpg", -22.9, -47.06);
    const QString sem_gps = jpeg(pasta, "b.jpg");
    const QByteArray antes = fixturas::ler(com_gps);
    // The worker runs without a workspace, and wait() blocks until it ends, so its result can be
    // read directly afterwards.
    Worker<desktop_tags::WorkerGeoTags> w({com_gps, sem_gps}, 0, std::make_shared<desktop_tags::ProgressoTags>());
    w.start();
    ASSERT_TRUE(w.wait(60000));
    EXPECT_EQ(w.resultado.ok, 0);
    EXPECT_EQ(w.resultado.sem_gps, 1) << "only the file without a position";
    EXPECT_EQ(w.resultado.falhas_consulta, 1);
    ASSERT_EQ(w.resultado.motivos_consulta.size(), 1);
    EXPECT_FALSE(w.resultado.motivos_consulta[0].isEmpty());
    EXPECT_EQ(fixturas::ler(com_gps), antes);
    const auto m = desktop_tags::montar_mensagem_geo(w.resultado);
    EXPECT_TRUE(m.mensagem.contains(i18n::t("tarefas.renomear_geo.consulta_falhou")
                                        .fmt({{"n", 1}, {"motivo", w.resultado.motivos_consulta[0]}})))
        << m.mensagem.toStdString();
    // Nothing was tagged, so the kind is "erro", even though one of the two files simply had no
    // position.
    EXPECT_EQ(m.tipo, "erro");
  }
}

// A stop doesn't abandon the file in progress. With the second answer still awaited, that file is
// finished and written, and the third isn't started: 2 of 5.
TEST(ferramenta_geo_tags, parada_apos_o_segundo_de_cinco) {
  if (!tem_exiftool()) GTEST_SKIP() << "exiftool not installed (needed to make GPS fixtures)";
  Mesa m;
  apoio_midia::GeocodificacaoLocal geo{m.servidor.url_base() + "/reverse"};
  auto lenta = ServidorHttpLocal::json(CAMPINAS);
  lenta.atraso_ms = 1000;  // the stop lands while the second answer is awaited
  m.servidor.definir("/reverse", lenta);
  const QString pasta = ambiente_teste::nova_pasta("geo_parada");
  QStringList fotos;
  // Although all five share one position, the second file sends a request of its own, and the wait
  // for two requests below depends on that.
  for (int i = 0; i < 5; ++i) fotos << jpeg_com_gps(pasta, QString("f%1.jpg").arg(i), -22.9, -47.06);
  m.listar(fotos);
  m.selecionar(fotos);
  m.desktop._aplicar_geo_tags_acao();
  // The second request has reached the server, so the first file is done and the second has about
  // a second left until its answer.
  ASSERT_TRUE(m.servidor.aguardar_requisicoes(2, 20000, "/reverse"));
  QDialog* janela = nullptr;
  // The progress window is found by its title, since the workspace may have other dialogs among
  // its children.
  for (QDialog* d : m.desktop.findChildren<QDialog*>())
    if (d->windowTitle() == i18n::t("tarefas.renomear_geo.titulo_janela")) janela = d;
  ASSERT_NE(janela, nullptr);
  // Hidden by Esc: the run goes on and the panel stays busy.
  janela->hide();
  EXPECT_TRUE(m.desktop._ocupado);
  // click() works on the buttons of a hidden window too, so the stop still gets through after Esc.
  for (QPushButton* b : janela->findChildren<QPushButton*>()) b->click();
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado; }));
  ASSERT_EQ(m.resultados.size(), 1);
  EXPECT_TRUE(m.resultados[0].endsWith("|aviso"));
  const QString tx = i18n::t("tarefas.renomear_geo.interrompido");
  EXPECT_TRUE(m.ultima_mensagem.startsWith(tx)) << m.ultima_mensagem.toStdString();
  EXPECT_TRUE(m.ultima_mensagem.contains(i18n::t("tarefas.renomear_geo.tagueados").fmt({{"n", 2}})));
  int escritos = 0;
  // Counts the files that really hold the place, so the 2 in the message is confirmed on disk.
  // Each comparison adds 0 or 1.
  for (const QString& f : fotos) escritos += texto_xp(f, exif_local::CHAVE_XP_KEYWORDS) == "Campinas, Centro";
  EXPECT_EQ(escritos, 2);
}

// With no file of a supported kind in the selection, the tool only gives a notice: the workspace
// doesn't turn busy and no run starts.
TEST(ferramenta_geo_tags, so_png_e_video_avisa_sem_janela) {
  Mesa m;
  const QString pasta = ambiente_teste::nova_pasta("geo_nenhum");
  const QString png = png_com_nomes(pasta, "a.png", "Ana");
  const QString mov = apoio_midia::criar_arquivo(pasta, "b.mov", "video");
  m.listar({png, mov});
  m.selecionar({png, mov});
  m.desktop._aplicar_geo_tags_acao();
  EXPECT_FALSE(m.desktop._ocupado);
  EXPECT_EQ(m.resultados, QStringList{QString(i18n::t("comum.aviso_titulo")) + "|aviso"});
  EXPECT_EQ(m.ultima_mensagem, QString(i18n::t("tarefas.renomear_geo.nenhum_suportado")));
}

// The name holds line breaks, a part that looks like an option and a dollar sign. It must be
// stored as one literal value, with each line break turned into a space: "Vila -if $x", then the
// second part after a comma.
TEST(ferramenta_geo_tags, lugar_com_quebra_de_linha_num_tiff_fica_um_so_valor) {
  if (!tem_exiftool()) GTEST_SKIP() << "exiftool not installed";
  const QString pasta = ambiente_teste::nova_pasta("geo_tiff");
  const QString tif = QDir(pasta).filePath("a.tif");
  ASSERT_TRUE(fixturas::gravar(tif, fixturas::tiff_rgb(fixturas::quadrantes(8, 8), nullptr)));
  EXPECT_TRUE(modulo_renomear::_gravar_localizacao_arquivo(tif, "Vila\n-if\n$x", "Centro"));
  // Read back with ExifTool itself, so the check doesn't depend on the reader that belongs to the
  // program.
  const auto lido = apoio_midia::ler_com_exiftool(tif, {"XPKeywords", "XPSubject"});
  EXPECT_EQ(json_util::texto(lido, "XPKeywords"), "Vila -if $x, Centro");
  EXPECT_FALSE(lido.contains("XPSubject"));
}

// Of five files two count as cleared: the one with tags, and b_limpo.jpg, where there was nothing
// to remove. The other three fail for different reasons: a PNG can't be written, one file is gone,
// and one has a damaged block.
TEST(ferramenta_limpar_tags, remove_nomes_e_tags_gerais_e_nomeia_o_que_ficou) {
  Mesa m;
  const QString pasta = ambiente_teste::nova_pasta("limpar");
  const QString jpg = jpeg(pasta, "a.jpg");
  // Three tags, two to be removed and one to stay: the names in the user comment and the "Tags:"
  // description go, while the keywords "praia;sol" must survive.
  ASSERT_TRUE(exif_local::editar(jpg, [](exif_local::BlocoExif& b) {
    return b.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp("praia;sol", true),
                           exif_local::Tipo::byte) &&
           b.definir_bytes(exif_local::CHAVE_USER_COMMENT, exif_local::codificar_comentario_unicode("Ana, Bob"),
                           exif_local::Tipo::undefined) &&
           b.definir_bytes(exif_local::CHAVE_IMAGE_DESCRIPTION, "Tags: mar, sol", exif_local::Tipo::ascii);
  }));
  const QString limpo = jpeg(pasta, "b_limpo.jpg");
  const QString png = png_com_nomes(pasta, "c.png", "Ana");
  const QString ausente = QDir(pasta).filePath("d_ausente.jpg");
  const QString corrompido = apoio_midia::criar_jpeg_bloco_corrompido(pasta, "e_corrompido.jpg");
  const QByteArray png_antes = fixturas::ler(png), corrompido_antes = fixturas::ler(corrompido);
  m.listar({jpg, limpo, png, corrompido});
  // The file has to exist while it is listed, so that its row is a normal one. It is deleted
  // afterwards, so the tool first meets the loss when it tries to write.
  apoio_midia::criar_arquivo(pasta, "d_ausente.jpg", "x");
  m.listar({ausente});
  QFile::remove(ausente);
  m.selecionar({jpg, limpo, png, ausente, corrompido});
  for (const QString& c : {jpg, png}) m.marcar_tags_lidas(c);
  // Text remembered for this row from before the clearing. It has to be dropped, or it would still
  // hold the name "ana".
  m.desktop._cache_tags_tv.insert(jpg, "praia sol ana");
  // Face groups: one holding a cleared file (named), one only with a file outside the selection.
  auto* facial = qobject_cast<TelaFacial*>(m.desktop._tela_facial);
  ASSERT_NE(facial, nullptr);
  const QString fora = jpeg(pasta, "f_fora.jpg");
  GrupoRostos com_limpo;
  // The group mixes a cleared file with one outside the selection. One cleared file is enough for
  // the whole group to lose its name.
  com_limpo.arquivos = {jpg, fora};
  com_limpo.nomes = {"Ana"};
  com_limpo.nome_exibicao = "Ana";
  GrupoRostos so_fora;
  so_fora.arquivos = {fora};
  so_fora.nomes = {"Carla"};
  so_fora.nome_exibicao = "Carla";
  facial->_grupos_ui = {com_limpo, so_fora};
  facial->_estado_tags_salvo.insert(jpg, {"Ana"});

  // Cancelling changes nothing.
  m.desktop.confirmar_limpar_tags = [](QWidget*, int n) { return n < 0; };
  m.desktop._limpar_tags_marcados();
  EXPECT_FALSE(m.desktop._ocupado);
  EXPECT_TRUE(exif_local::ler(jpg).bloco.contem(exif_local::CHAVE_USER_COMMENT));

  int perguntado = 0;
  m.desktop.confirmar_limpar_tags = [&](QWidget*, int n) {
    perguntado = n;
    return true;
  };
  m.desktop._limpar_tags_marcados();
  // The question gives the whole selection, including the three files that turn out to fail.
  EXPECT_EQ(perguntado, 5);
  EXPECT_TRUE(m.desktop._ocupado);  // start and undo wait for it
  EXPECT_FALSE(m.desktop._tela_editar->isEnabled());
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado; }));
  EXPECT_TRUE(m.desktop._tela_editar->isEnabled());
  // The wait cursor must be gone: each override left on the stack would keep it for the whole
  // application.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  const exif_local::LeituraExif l = exif_local::ler(jpg);
  EXPECT_FALSE(l.bloco.contem(exif_local::CHAVE_USER_COMMENT));
  EXPECT_FALSE(l.bloco.contem(exif_local::CHAVE_IMAGE_DESCRIPTION));
  EXPECT_EQ(texto_xp(jpg, exif_local::CHAVE_XP_KEYWORDS), "praia;sol");
  EXPECT_EQ(fixturas::ler(png), png_antes);
  EXPECT_EQ(fixturas::ler(corrompido), corrompido_antes);

  ASSERT_EQ(m.resultados, QStringList{QString(i18n::t("et.limpar_tags.titulo")) + "|aviso"});
  EXPECT_TRUE(m.ultima_mensagem.startsWith(i18n::t("et.limpar_tags.removidas").fmt({{"n", 2}}) + " " +
                                           i18n::t("et.limpar_tags.falhas").fmt({{"n", 3}})));
  for (const auto& [chave, nome] : {std::pair{"et.falha_gravacao.formato", "c.png"},
                                    std::pair{"et.falha_gravacao.arquivo", "d_ausente.jpg"},
                                    std::pair{"et.falha_gravacao.bloco", "e_corrompido.jpg"}}) {
    SCOPED_TRACE(nome);
    EXPECT_TRUE(m.ultima_mensagem.contains(i18n::t(chave).fmt({{"nome", nome}})));
  }
  // The PNG's row is read again as well, although its write failed: the mark goes for the files
  // the tool tried, not only for those it changed.
  for (const QString& c : {jpg, png}) EXPECT_FALSE(m.linha_de(c).data(papeis_lista::TAGS_LIDAS).toBool());
  EXPECT_FALSE(m.desktop._cache_tags_tv.contains(jpg));
  // The group with a cleared file is unnamed whole; the other keeps its name; the saved state stays.
  ASSERT_EQ(facial->_grupos_ui.size(), 2);
  EXPECT_FALSE(facial->_grupos_ui[0].tem_nome());
  EXPECT_TRUE(facial->_grupos_ui[0].nomes.isEmpty());
  EXPECT_EQ(facial->_grupos_ui[1].nome_exibicao.value_or(""), "Carla");
  EXPECT_EQ(facial->_estado_tags_salvo.value(jpg), QSet<QString>{"Ana"});
}
