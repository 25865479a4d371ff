// The rename pipeline with the real ExifTool, real camera files and places from a local
// geocoding server: dates of videos and photos, place parts, and the metadata read back.
#include "support/apoio_midia.h"

#include "core/modulo_renomear.h"
#include "support/ambiente_teste.h"
#include "support/servidor_http_local.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <functional>

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

class RenomearComLugar : public ::testing::Test {
 protected:
  // Resolves against the current value of pasta, so after a test moves on to another folder the
  // same call points there.
  QString em(const QString& nome) const { return QDir(pasta).filePath(nome); }

  ServidorHttpLocal servidor;
  // Initialised from servidor.url_base(), so servidor has to be declared first. Members are
  // destroyed in reverse order, which ends this override before the server goes.
  apoio_midia::GeocodificacaoLocal geo{servidor.url_base() + "/reverse"};
  QString pasta = ambiente_teste::nova_pasta("renomear_lugar");
};

// A local port nobody listens on (connections to it are refused).
quint16 porta_fechada() {
  QTcpServer s;
  // Port 0 lets the system choose a free port. It is read while the socket listens, because
  // close() gives it up.
  EXPECT_TRUE(s.listen(QHostAddress::LocalHost, 0));
  const quint16 porta = s.serverPort();
  s.close();
  return porta;
}

}  // namespace

TEST_F(RenomearComLugar, foto_e_video_do_mesmo_segundo) {
  QUELTO_EXIGIR_TESTDATA();
  const QString mov = apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, "clip.MOV");
  const QString jpg = apoio_midia::criar_jpeg(pasta, "foto.jpg", QString("2019:07:24 08:25:57"));
  _precarregar_datas_batch({mov, jpg});
  const auto r = _logica_renomear_arquivos({mov, jpg}, false, false);
  EXPECT_TRUE(r.erros.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(em("20190724 08-25-57.MOV")));
  // Both files get the same date stamp, and the counter goes by that stem although the extensions
  // differ: the first in the list keeps the plain name and the second becomes "(01)".
  EXPECT_TRUE(QFileInfo::exists(em("20190724 08-25-57 (01).jpg")));
  const auto video = apoio_midia::ler_com_exiftool(em("20190724 08-25-57.MOV"), {"Title"});
  EXPECT_EQ(json_util::texto(video, "Title"), "20190724 08-25-57");
  const auto foto = apoio_midia::ler_com_exiftool(em("20190724 08-25-57 (01).jpg"), {"Title", "XPTitle"});
  // The title follows the final file name, counter included, not just the date.
  EXPECT_EQ(json_util::texto(foto, "Title"), "20190724 08-25-57 (01)");
  EXPECT_EQ(json_util::texto(foto, "XPTitle"), "20190724 08-25-57 (01)");
}

TEST_F(RenomearComLugar, lugares_nos_nomes_e_nas_marcas) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* nome;
    QByteArray resposta;
    int status;
    bool gravar;
    const char* arquivo_esperado;
    const char* marcas;  // XPKeywords read back (nullptr: none)
    int pedidos;
  };
  // "IT-52" gives the code 52: the name gets "Arezzo-52" and the keywords "Arezzo-52, Centro, 52".
  // A slash becomes a dash in the name but stays in the keywords. An answer with neither city nor
  // town, a 503 and an error answer each lead to a second request.
  const Caso casos[] = {
      {"cidade_com_bairro", R"({"address": {"city": "Arezzo", "suburb": "Centro", "ISO3166-2-lvl4": "IT-52"}})", 200, true,
       "20081022 16-28-39 Arezzo-52.jpg", "Arezzo-52, Centro, 52", 1},
      {"barra_no_nome_do_lugar", R"({"address": {"town": "Biel/Bienne", "ISO3166-2-lvl4": "CH-BE"}})", 200, true,
       "20081022 16-28-39 Biel-Bienne-BE.jpg", "Biel/Bienne-BE, BE", 1},
      {"sem_cidade_pede_o_nome", R"({"address": {"state": "Toscana", "ISO3166-2-lvl4": "IT-52"}})", 200, true,
       "20081022 16-28-39 Toscana.jpg", "Toscana, 52", 2},
      {"servico_fora", "busy", 503, true, "20081022 16-28-39 ErroGeocodificacao.jpg", "ErroGeocodificacao", 2},
      {"posicao_sem_lugar", R"({"error": "Unable to geocode"})", 200, true, "20081022 16-28-39 LocalDesconhecido.jpg",
       nullptr, 2},
      {"sem_gravar_local", R"({"address": {"city": "Arezzo", "ISO3166-2-lvl4": "IT-52"}})", 200, false,
       "20081022 16-28-39 Arezzo-52.jpg", nullptr, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    pasta = ambiente_teste::nova_pasta(c.nome);
    // The requests are counted per row, so those of the previous row have to go first.
    servidor.limpar_requisicoes();
    servidor.definir("/reverse", ServidorHttpLocal::json(c.resposta, c.status));
    const QString foto = apoio_midia::copiar_testdata("camera/jpeg/DSCN0010.jpg", pasta, "DSCN0010.jpg");
    const auto r = _logica_renomear_arquivos({foto}, false, true, true, {}, c.gravar);
    // A place that cannot be found is neither an error of the rename nor a photo without
    // coordinates, so both lists stay empty even for the 503 and the unknown position.
    EXPECT_TRUE(r.erros.isEmpty());
    EXPECT_TRUE(r.sem_gps.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(em(c.arquivo_esperado))) << QDir(pasta).entryList(QDir::Files).join(", ").toStdString();
    const auto lido = apoio_midia::ler_com_exiftool(em(c.arquivo_esperado), {"XPTitle", "XPKeywords"});
    EXPECT_EQ(json_util::texto(lido, "XPTitle"), QFileInfo(c.arquivo_esperado).completeBaseName());
    // For a null marcas the tag must be absent altogether. An empty keyword tag would fail as
    // well.
    if (c.marcas)
      EXPECT_EQ(json_util::texto(lido, "XPKeywords"), QString::fromUtf8(c.marcas));
    else
      EXPECT_FALSE(lido.contains("XPKeywords"));
    EXPECT_EQ(servidor.requisicoes("/reverse").size(), c.pedidos);
  }
}

TEST_F(RenomearComLugar, video_com_gps_pelo_exiftool) {
  QUELTO_EXIGIR_TESTDATA();
  servidor.definir("/reverse", ServidorHttpLocal::json(R"({"address": {"city": "Tel Aviv-Yafo", "ISO3166-2-lvl4": "IL-TA"}})"));
  const QString mov = apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, "clip.mov");
  const auto r = _logica_renomear_arquivos({mov}, false, true, false, "viagem", true);
  EXPECT_TRUE(r.erros.isEmpty());
  // City, region code, the given text and a counter make up this name. The title checked below is
  // different: it holds the place parts and not the file name.
  const QString novo = em("Tel Aviv-Yafo - TA viagem (01).mov");
  ASSERT_TRUE(QFileInfo::exists(novo)) << QDir(pasta).entryList(QDir::Files).join(", ").toStdString();
  EXPECT_EQ(json_util::texto(apoio_midia::ler_com_exiftool(novo, {"Title"}), "Title"), "Tel Aviv-Yafo - TA, TA");
  // value(0) gives a default entry when no request arrived, so the checks below fail instead of
  // reading past the end of the list.
  const auto pedido = servidor.requisicoes("/reverse").value(0);
  // Matches only the first digits of the coordinate, so the request may carry more decimals.
  EXPECT_NE(pedido.alvo.indexOf("lat=32.0929"), -1);
  EXPECT_NE(pedido.alvo.indexOf("lon=34.862"), -1);
}

TEST_F(RenomearComLugar, arquivo_que_ja_tem_o_nome_recebe_os_metadados_de_novo) {
  const QString jpg = apoio_midia::criar_jpeg(pasta, "20200101 10-00-00.jpg", QString("2020:01:01 10:00:00"));
  const auto r = _logica_renomear_arquivos({jpg}, false, false);
  // The photo already has the name its date gives. It must not collide with itself and get a
  // "(01)", yet it is still listed as renamed and its title is written.
  EXPECT_EQ(r.renomeados, QStringList{"'20200101 10-00-00.jpg' -> '20200101 10-00-00.jpg'"});
  EXPECT_EQ(json_util::texto(apoio_midia::ler_com_exiftool(jpg, {"XPTitle"}), "XPTitle"), "20200101 10-00-00");
}

TEST_F(RenomearComLugar, gravar_por_link_simbolico_grava_a_foto_e_mantem_o_link) {
  struct Caso {
    const char* nome;
    std::function<void(const QString&)> gravar;
    const char* tag;
    const char* esperado;
  };
  const Caso casos[] = {
      {"pelo_exiftool", [](const QString& c) { _gravar_metadados_renomear(c, "Nome novo"); }, "XPTitle", "Nome novo"},
      {"pelo_bloco_exif", [](const QString& c) { _gravar_localizacao_arquivo(c, "Campinas", {}, "SP", {}); },
       "XPKeywords", "Campinas, SP"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    pasta = ambiente_teste::nova_pasta(c.nome);
    const QString foto = apoio_midia::criar_jpeg(pasta, "foto.jpg", QString("2020:01:01 10:00:00"));
    const QString links = ambiente_teste::nova_pasta(QString(c.nome) + "_links");
    const QString link = links + "/foto.jpg";
    // A relative link target is resolved from the link's own folder, so this works only while both
    // folders lie side by side. The exists() check that follows the link confirms it.
    ASSERT_TRUE(QFile::link("../" + QFileInfo(pasta).fileName() + "/foto.jpg", link));
    ASSERT_TRUE(QFileInfo(link).exists());
    c.gravar(link);
    // Writing a new file and renaming it over the given path would leave a regular file here and
    // the real photo unchanged.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(json_util::texto(apoio_midia::ler_com_exiftool(foto, {c.tag}), c.tag), c.esperado);
    // Hidden entries are listed too, so a temporary or backup file left in either folder would
    // show up.
    EXPECT_EQ(QDir(links).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"foto.jpg"});
    EXPECT_EQ(QDir(pasta).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"foto.jpg"});
  }
}

TEST_F(RenomearComLugar, consulta_de_lugar_que_falha_e_contada_com_o_motivo) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* nome;
    QString endereco;  // empty: the local server answering 503
  };
  const Caso casos[] = {
      {"servico_503", QString()},
      {"porta_recusada", "http://127.0.0.1:" + QString::number(porta_fechada()) + "/reverse"},
  };
  servidor.definir("/reverse", ServidorHttpLocal::json("busy", 503));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // An empty address keeps the one the fixture set, which leads to the 503. The other row points
    // at a port that refuses connections, so there is no HTTP answer at all.
    if (!c.endereco.isEmpty()) _definir_endereco_geocodificacao_para_testes(c.endereco);
    pasta = ambiente_teste::nova_pasta(c.nome);
    const QString foto = apoio_midia::copiar_testdata("camera/jpeg/DSCN0010.jpg", pasta, "DSCN0010.jpg");
    for (const bool gravar : {true, false}) {
      SCOPED_TRACE(gravar ? "gravar_local" : "so_nome");
      // With the second argument true the photo stays under its own name, so one copy serves both
      // passes of the loop.
      const auto r = _logica_renomear_arquivos({foto}, true, true, true, {}, gravar);
      EXPECT_TRUE(r.sem_gps.isEmpty());
      ASSERT_EQ(r.falhas_geocodificacao.size(), 1) << r.to_json().dump();
      EXPECT_TRUE(r.falhas_geocodificacao[0].startsWith("'DSCN0010.jpg': ")) << r.falhas_geocodificacao[0].toStdString();
      EXPECT_GT(r.falhas_geocodificacao[0].size(), QString("'DSCN0010.jpg': ").size()) << "the reason follows";
      EXPECT_EQ(r.to_json()["falhas_geocodificacao"].size(), 1u);
    }
    // Puts the local server's address back after the row, so the refused port does not carry over.
    _definir_endereco_geocodificacao_para_testes(servidor.url_base() + "/reverse");
  }
}
