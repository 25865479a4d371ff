// Rename, then undo, with the real ExifTool: the user's title, subject and keywords come back, told
// by the tags ExifTool reads before and after (the bytes may differ), and a file whose fields the
// user changed after the rename is left as it is.
#include "support/apoio_midia.h"

#include "core/modulo_renomear.h"
#include "core/modulo_revert.h"
#include "support/ambiente_teste.h"
#include "support/servidor_http_local.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <map>

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

// Every tag ExifTool reads (-a -G1), without the file system's and ExifTool's own.
std::map<std::string, std::string> tags(const QString& caminho) {
  QProcess p;
  // -G1 puts the group before the name, so tags of the same name in different groups stay
  // separate, and -a keeps duplicates. The "--" ends the options, so a path starting with a dash
  // is still read as a file.
  p.start("/usr/bin/exiftool", {"-j", "-a", "-G1", "-s", "--", caminho});
  EXPECT_TRUE(p.waitForFinished(30000));
  const auto dados = json_util::ler(p.readAllStandardOutput());
  std::map<std::string, std::string> saida;
  if (!dados || !dados->is_array() || dados->empty()) return saida;
  for (const auto& [chave, valor] : (*dados)[0].items()) {
    // The group is the part before the colon, such as "System" in "System:FileName". A key without
    // a colon, like "SourceFile", is taken whole.
    const std::string grupo = chave.substr(0, chave.find(':'));
    // These groups describe the file on disk, the tool's own run or values computed from other
    // tags, so they can change without any user field having changed.
    if (chave == "SourceFile" || grupo == "System" || grupo == "ExifTool" || grupo == "File" || grupo == "Composite")
      continue;
    // ExifTool stamps its own name there whenever it writes XMP.
    if (chave == "XMP-x:XMPToolkit") continue;
    // dump() turns a value of any JSON type into one string, so a list such as two Subject entries
    // is compared as a whole, order included.
    saida[chave] = valor.dump();
  }
  return saida;
}

// Lists what a has and b lacks with "-", then the reverse with "+". A changed value shows up under
// both signs and equal maps give "", so a failed comparison prints just the tags that differ.
std::string diferenca(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string d;
  for (const auto& [k, v] : a)
    if (!b.count(k) || b.at(k) != v) d += "- " + k + " = " + v + "\n";
  for (const auto& [k, v] : b)
    if (!a.count(k) || a.at(k) != v) d += "+ " + k + " = " + v + "\n";
  return d;
}

// -overwrite_original keeps ExifTool from leaving a backup copy beside the photo. The ASSERTs end
// only this helper, not the calling test, though the test is still marked as failed.
void gravar_tags(const QString& caminho, const QStringList& atribuicoes) {
  QProcess p;
  p.start("/usr/bin/exiftool", QStringList{"-q", "-overwrite_original"} + atribuicoes + QStringList{"--", caminho});
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Builds the journal step that the undo takes from a rename's result. Pairs go through to_json, so
// the fields saved with them come along, unlike in the pair built by hand in
// par_antigo_sem_campos_desfaz_so_o_nome.
modulo_revert::PassoRevert passo_de(const ResultadoRenomear& r) {
  modulo_revert::PassoRevert passo{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}};
  for (const auto& c : r.renomeados_caminhos) passo["renomeados_caminhos"].push_back(c.to_json());
  return passo;
}

QString texto(const QString& caminho, const char* tag) {
  return json_util::texto(apoio_midia::ler_com_exiftool(caminho, {tag}), tag);
}

class RenomearDesfazer : public ::testing::Test {
 protected:
  QString pasta = ambiente_teste::nova_pasta("renomear_desfazer");
};

}  // namespace

TEST_F(RenomearDesfazer, desfazer_devolve_titulo_assunto_e_palavras_chave) {
  struct Caso {
    const char* nome;
    QStringList atribuicoes;  // the user's tags before the rename
  };
  // Three starting states: fields filled in, including a two-entry Subject; a title that looks
  // like a number; and no fields at all, where the undo must remove what the rename added instead
  // of restoring a value.
  const Caso casos[] = {
      {"com_tags",
       {"-Title=Palace hall", "-XPTitle=Palace hall", "-Subject=travel", "-Subject=china", "-XPSubject=Trip",
        "-XPKeywords=travel;china"}},
      {"titulo_numerico", {"-Title=1.50", "-XPKeywords=travel"}},
      {"sem_tags", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new folder per row, because each row creates a foto.jpg and gets the same new name.
    pasta = ambiente_teste::nova_pasta(c.nome);
    const QString foto = apoio_midia::criar_jpeg(pasta, "foto.jpg", QString("2003:11:23 18:07:37"));
    if (!c.atribuicoes.isEmpty()) gravar_tags(foto, c.atribuicoes);
    const auto antes = tags(foto);

    const auto r = _logica_renomear_arquivos({foto}, false, false);
    ASSERT_EQ(r.renomeados_caminhos.size(), 1u);
    const QString novo = r.renomeados_caminhos[0].novo;
    // The name comes from the photo's date: 2003:11:23 18:07:37 becomes 20031123 18-07-37, with
    // dashes in place of the colons.
    ASSERT_EQ(QFileInfo(novo).fileName(), "20031123 18-07-37.jpg");
    // Shows that the rename did replace the title, so the comparison after the undo has something
    // to prove.
    EXPECT_EQ(texto(novo, "Title"), "20031123 18-07-37");

    const auto d = modulo_revert::desfazer_ultima_execucao({passo_de(r)});
    EXPECT_TRUE(d.ok) << d.erro.value_or("").toStdString();
    EXPECT_FALSE(d.campos_alterados.has_value());
    ASSERT_TRUE(QFileInfo::exists(foto));
    EXPECT_EQ(diferenca(antes, tags(foto)), "");
  }
}

TEST_F(RenomearDesfazer, campos_mudados_depois_ficam_e_sao_relatados) {
  const QString foto = apoio_midia::criar_jpeg(pasta, "foto.jpg", QString("2003:11:23 18:07:37"));
  gravar_tags(foto, {"-Title=Palace hall", "-XPKeywords=travel;china"});
  const auto r = _logica_renomear_arquivos({foto}, false, false);
  ASSERT_EQ(r.renomeados_caminhos.size(), 1u);
  const QString novo = r.renomeados_caminhos[0].novo;
  gravar_tags(novo, {"-XPKeywords=museum"});  // the tag tab, after the rename

  // The rename's title is still in place but XPKeywords no longer holds what the rename left. The
  // name goes back, and the fields are skipped.
  const auto d = modulo_revert::desfazer_ultima_execucao({passo_de(r)});
  EXPECT_TRUE(d.ok) << d.erro.value_or("").toStdString();
  // Skipped fields do not make the undo fail. The file is reported under its restored path, not
  // under the name it had in between.
  EXPECT_EQ(d.campos_alterados.value_or(QStringList{}), QStringList{foto});
  EXPECT_EQ(texto(foto, "XPKeywords"), "museum");
  EXPECT_EQ(texto(foto, "Title"), "20031123 18-07-37") << "the file's fields are left alone";

  // An undo tried again over a file whose fields are back finds nothing to write.
  const QString outra = apoio_midia::criar_jpeg(pasta, "outra.jpg", QString("2004:01:01 10:00:00"));
  gravar_tags(outra, {"-Title=Outra"});
  const auto r2 = _logica_renomear_arquivos({outra}, false, false);
  const auto passo = passo_de(r2);
  EXPECT_TRUE(modulo_revert::desfazer_ultima_execucao({passo}).ok);
  // The new name no longer exists and the old one does, so the pair counts as already done:
  // nothing is missing and no field is reported as changed.
  const auto de_novo = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(de_novo.ok);
  EXPECT_FALSE(de_novo.campos_alterados.has_value());
  // The "?" default makes an absent list fail the comparison, so faltando must be present and
  // empty.
  EXPECT_EQ(de_novo.faltando.value_or(QStringList{"?"}), QStringList{});
  EXPECT_EQ(texto(outra, "Title"), "Outra");
}

TEST_F(RenomearDesfazer, par_antigo_sem_campos_desfaz_so_o_nome) {
  const QString foto = apoio_midia::criar_jpeg(pasta, "foto.jpg", QString("2003:11:23 18:07:37"));
  gravar_tags(foto, {"-Title=Palace hall"});
  const auto r = _logica_renomear_arquivos({foto}, false, false);
  ASSERT_EQ(r.renomeados_caminhos.size(), 1u);
  // Makes sure that a rename now does record the earlier fields, so the reduced pair below really
  // is a different case.
  ASSERT_TRUE(r.renomeados_caminhos[0].campos_anteriores.has_value());
  // A journal written before the pairs kept the fields: {antigo, novo} only.
  modulo_revert::PassoRevert passo{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}};
  passo["renomeados_caminhos"].push_back(
      {{"antigo", r.renomeados_caminhos[0].antigo.toStdString()}, {"novo", r.renomeados_caminhos[0].novo.toStdString()}});
  const auto d = modulo_revert::desfazer_ultima_execucao({passo});
  EXPECT_TRUE(d.ok);
  ASSERT_TRUE(QFileInfo::exists(foto));
  // Without recorded fields there is nothing to put back, so the title written by the rename stays
  // under the old name.
  EXPECT_EQ(texto(foto, "Title"), "20031123 18-07-37");
}

TEST_F(RenomearDesfazer, video_tem_o_titulo_de_volta) {
  QUELTO_EXIGIR_TESTDATA();
  const QString mov = apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, "clip.mov");
  gravar_tags(mov, {"-Title=Beach day"});
  const auto antes = tags(mov);
  _precarregar_datas_batch({mov});
  const auto r = _logica_renomear_arquivos({mov}, false, false);
  ASSERT_EQ(r.renomeados_caminhos.size(), 1u);
  // Only a change is asked for here, since the new title follows from the date inside the sample
  // video.
  EXPECT_NE(texto(r.renomeados_caminhos[0].novo, "Title"), "Beach day");
  const auto d = modulo_revert::desfazer_ultima_execucao({passo_de(r)});
  EXPECT_TRUE(d.ok) << d.erro.value_or("").toStdString();
  EXPECT_EQ(diferenca(antes, tags(mov)), "");
}

TEST_F(RenomearDesfazer, lugar_sem_rede_e_desfazer_devolve_as_palavras_chave) {
  QUELTO_EXIGIR_TESTDATA();
  ServidorHttpLocal servidor;
  // The 503 makes the place lookup fail. The rename goes on and writes a marker over the user's
  // keywords, so this undo has a failed lookup's trace to remove as well.
  servidor.definir("/reverse", ServidorHttpLocal::json("busy", 503));
  apoio_midia::GeocodificacaoLocal geo{servidor.url_base() + "/reverse"};
  const QString foto = apoio_midia::copiar_testdata("camera/jpeg/DSCN0010.jpg", pasta, "DSCN0010.jpg");
  gravar_tags(foto, {"-XPKeywords=travel;china"});
  // Read after the keywords are set and before the rename, so the final comparison covers the
  // camera's own tags as well as the user's.
  const auto antes = tags(foto);
  const auto r = _logica_renomear_arquivos({foto}, false, true, true, {}, true);
  ASSERT_EQ(r.renomeados_caminhos.size(), 1u);
  EXPECT_EQ(r.falhas_geocodificacao.size(), 1);
  EXPECT_EQ(texto(r.renomeados_caminhos[0].novo, "XPKeywords"), "ErroGeocodificacao");
  const auto d = modulo_revert::desfazer_ultima_execucao({passo_de(r)});
  EXPECT_TRUE(d.ok) << d.erro.value_or("").toStdString();
  EXPECT_EQ(diferenca(antes, tags(foto)), "");
}
