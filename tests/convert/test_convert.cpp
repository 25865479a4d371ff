// Conversion to JPEG: what is collected, how new files are named, metadata carried over, HEIC
// orientation, cancel, and what happens to the sources.
#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "core/modulo_convert.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "utils/utils_refugo.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <chrono>

namespace {

using modulo_convert::AvancoConversao;
using modulo_convert::ResultadoConversao;

// Gives a test a fresh source folder and a fresh reject folder. The reject folder is a global
// setting, so the Ambiente built last decides where sources go.
struct Ambiente {
  QString pasta;
  QString refugo;
  explicit Ambiente(const QString& nome) {
    pasta = ambiente_teste::nova_pasta(nome);
    refugo = ambiente_teste::nova_pasta(nome + "_refugo");
    // EXPECT is used because a gtest ASSERT returns from the function, which a constructor cannot
    // do in that form.
    EXPECT_TRUE(utils_refugo::definir_pasta_refugo_global(refugo));
  }
  QString arquivo(const QString& nome, const QByteArray& dados) const {
    const QString c = QDir(pasta).filePath(nome);
    // The name may contain a subfolder, as in "sub/b.png".
    QDir().mkpath(QFileInfo(c).absolutePath());
    EXPECT_TRUE(fixturas::gravar(c, dados));
    return c;
  }
};

// The 24 x 16 size is relied on by the metadata test, which expects the JPEG to keep it.
QByteArray png_simples(const QByteArray& exif = {}, const QByteArray& icc = {}) {
  fixturas::OpcoesPng op;
  op.exif = exif;
  op.icc = icc;
  return fixturas::png(fixturas::quadrantes(24, 16), op);
}

// Hidden files are included so that a leftover temporary file breaks the comparison. Subfolders
// are left out, and the set removes any dependence on listing order.
std::set<QString> nomes(const QString& pasta) {
  const QStringList l = QDir(pasta).entryList(QDir::Files | QDir::Hidden);
  return {l.begin(), l.end()};
}

// Keeps the progress reports for later checks. The callback points back at this object, so it has
// to outlive the conversion.
struct Registro {
  std::vector<AvancoConversao> chamadas;
  modulo_convert::CallbackProgresso callback() {
    return [this](const AvancoConversao& a) { chamadas.push_back(a); };
  }
};

TEST(modulo_convert, png_e_heic_de_mesmo_nome_numa_pasta_ganham_nomes_livres) {
  Ambiente amb("mesmo_nome");
  const QString png = amb.arquivo("foto.PNG", png_simples());
  const QString heic = amb.arquivo("foto.heic", fixturas::heic(fixturas::quadrantes(32, 32), 1, {}));
  // An older source of the same name already in the reject folder.
  ASSERT_TRUE(fixturas::gravar(amb.refugo + "/foto.heic", "antigo"));
  Registro reg;
  // The three switches after the inputs select, in order, the reject folder, the Recycle Bin and a
  // simulation.
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({amb.pasta}, true, false, false, reg.callback());

  ASSERT_TRUE(r.erros.isEmpty()) << r.erros.join("\n").toStdString();
  ASSERT_EQ(r.convertidos.size(), 2);
  // Compared as sets, because the order in which the folder lists the two files is not fixed.
  EXPECT_EQ(std::set<QString>(r.convertidos.begin(), r.convertidos.end()), (std::set<QString>{"foto.PNG", "foto.heic"}));
  // Whichever the folder listed first takes the plain name.
  EXPECT_EQ(QFileInfo(r.convertidos_caminhos[0].novo).fileName(), "foto.jpg");
  // Both sources want foto.jpg, so the second one takes the next free name instead of overwriting
  // the first result.
  EXPECT_EQ(QFileInfo(r.convertidos_caminhos[1].novo).fileName(), "foto (01).jpg");
  EXPECT_EQ(nomes(amb.pasta), (std::set<QString>{"foto.jpg", "foto (01).jpg"}));
  EXPECT_EQ(nomes(amb.refugo), (std::set<QString>{"foto.PNG", "foto.heic", "foto (01).heic"}));
  // The file that was in the reject folder before must keep its content; the newcomer is the one
  // that gets renamed.
  EXPECT_EQ(fixturas::ler(amb.refugo + "/foto.heic"), QByteArray("antigo"));
  ASSERT_EQ(r.originais_movidos_refugo.size(), 2u);
  for (const auto& m : r.originais_movidos_refugo) {
    SCOPED_TRACE(m.origem.toStdString());
    EXPECT_TRUE(m.origem == png || m.origem == heic);
    // Only the HEIC meets an existing name there. foto.PNG moves under its own name, since the
    // extension sets it apart.
    EXPECT_EQ(m.destino, m.origem == png ? amb.refugo + "/foto.PNG" : amb.refugo + "/foto (01).heic");
    EXPECT_TRUE(QFileInfo::exists(m.destino));
  }
  // deletados lists the sources that left their place, including those moved to the reject folder
  // and not erased.
  EXPECT_EQ(std::set<QString>(r.deletados.begin(), r.deletados.end()), (std::set<QString>{png, heic}));
  EXPECT_TRUE(r.ignorados.isEmpty());

  ASSERT_EQ(reg.chamadas.size(), 2u);
  // Reports must match the result entry by entry: the first has feitos 1 and belongs to
  // convertidos_caminhos[0].
  for (size_t i = 0; i < 2; ++i) {
    const AvancoConversao& a = reg.chamadas[i];
    EXPECT_EQ(a.feitos, int(i) + 1);
    EXPECT_EQ(a.total, 2);
    EXPECT_TRUE(a.convertido);
    EXPECT_EQ(a.caminho_novo, r.convertidos_caminhos[i].novo);
    EXPECT_EQ(a.caminho_origem, r.convertidos_caminhos[i].antigo);
    ASSERT_TRUE(a.metadados);
    EXPECT_EQ(a.metadados->nome, QFileInfo(*a.caminho_novo).fileName());
    EXPECT_EQ(a.metadados->tipo, "JPG");
    EXPECT_EQ(a.metadados->tamanho_bytes, QFileInfo(*a.caminho_novo).size());
    // The time is in seconds with a fraction, so the milliseconds from the file system are divided
    // and a hundredth of a second is tolerated.
    EXPECT_NEAR(a.metadados->timestamp_origem, QFileInfo(*a.caminho_novo).lastModified().toMSecsSinceEpoch() / 1000.0, 0.01);
  }
  // The record as the revert journal reads it.
  ordered_json j = r;
  std::vector<std::string> chaves;
  for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
  // The order of the keys is checked as well as their names.
  EXPECT_EQ(chaves, (std::vector<std::string>{"convertidos", "convertidos_caminhos", "originais_movidos_refugo", "deletados",
                                              "erros", "ignorados"}));
  EXPECT_EQ(j["originais_movidos_refugo"][0].begin().key(), "origem");
  EXPECT_EQ(j["convertidos_caminhos"][0]["novo"], r.convertidos_caminhos[0].novo.toStdString());
  // Reading the record back must restore the destinations, which are needed to return the sources
  // to their place.
  EXPECT_EQ(j.get<ResultadoConversao>().originais_movidos_refugo[1].destino, r.originais_movidos_refugo[1].destino);
}

TEST(modulo_convert, so_arquivos_diretos_da_pasta_e_mensagem_para_item_ausente) {
  Ambiente amb("coleta");
  amb.arquivo("a.png", png_simples());
  // Lies one level down, so passing the parent folder must leave it alone.
  const QString interno = amb.arquivo("sub/b.png", png_simples());
  amb.arquivo("c.txt", "texto");
  amb.arquivo("d.jpg", "nao e convertivel");
  const QString ausente = amb.pasta + "/sumiu.png";
  // Given by its own path, in another folder and with an upper-case extension; its JPEG has to
  // appear beside it.
  const QString avulso = ambiente_teste::nova_pasta("coleta_avulso") + "/e.HEIF";
  ASSERT_TRUE(fixturas::gravar(avulso, fixturas::heic(fixturas::quadrantes(16, 16), 1, {})));
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({amb.pasta, ausente, avulso});
  EXPECT_EQ(r.convertidos, QStringList({"a.png", "e.HEIF"}));
  // A missing item is reported, but the items before and after it are still converted. The .txt
  // and the .jpg in the folder are passed over without a message.
  EXPECT_EQ(r.erros, QStringList({"Item não encontrado: " + ausente}));
  EXPECT_TRUE(QFileInfo::exists(interno));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(interno).absolutePath() + "/b.jpg"));
  EXPECT_TRUE(QFileInfo::exists(QFileInfo(avulso).absolutePath() + "/e.jpg"));
  // Nothing convertible at all.
  const ResultadoConversao vazio = modulo_convert::_logica_converter_arquivos({amb.pasta + "/c.txt"});
  EXPECT_TRUE(vazio.convertidos.isEmpty());
  // A file of another type is skipped silently even when it is named directly.
  EXPECT_TRUE(vazio.erros.isEmpty());
}

TEST(modulo_convert, arquivo_listado_duas_vezes_converte_uma_vez) {
  Ambiente amb("duas_vezes");
  const QString png = amb.arquivo("a.png", png_simples());
  // The file is given once by path and once through its folder. The first entry converts it and
  // moves it away, so the second cannot read it and ends as an error, with no extra "a (01).jpg".
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({png, amb.pasta});
  EXPECT_EQ(r.convertidos, QStringList({"a.png"}));
  EXPECT_EQ(nomes(amb.pasta), (std::set<QString>{"a.jpg"}));
  ASSERT_EQ(r.erros.size(), 1);
  EXPECT_TRUE(r.erros[0].startsWith("ERRO ao converter 'a.png': ")) << r.erros[0].toStdString();
}

TEST(modulo_convert, png_leva_exif_e_icc_byte_a_byte_e_sem_eles_nao_inventa) {
  const QByteArray exif = fixturas::tiff_minimo(6, true);
  const QByteArray icc = fixturas::icc_srgb();
  struct Caso {
    const char* nome;
    QByteArray exif, icc;
  };
  // The four combinations show that the two blocks are carried independently of each other.
  for (const Caso& c : {Caso{"both", exif, icc}, Caso{"exif only", exif, {}}, Caso{"icc only", {}, icc}, Caso{"neither", {}, {}}}) {
    SCOPED_TRACE(c.nome);
    Ambiente amb(QString("metadados_") + QString(c.nome).replace(' ', '_'));
    amb.arquivo("a.png", png_simples(c.exif, c.icc));
    const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({amb.pasta});
    ASSERT_EQ(r.convertidos_caminhos.size(), 1u);
    const QString jpg = r.convertidos_caminhos[0].novo;
    const auto img = imagem::decodificar(jpg);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->formato, imagem::Formato::jpeg);
    // A PNG's block is copied unchanged, its Orientation too (its pixels were not turned).
    EXPECT_EQ(img->exif, c.exif);
    EXPECT_EQ(img->icc, c.icc);
    const QByteArray dados = fixturas::ler(jpg);
    // The raw bytes are searched too, so an empty block written into the file would be noticed.
    // The literal macro keeps both zero bytes, where a plain C string would end at the first.
    EXPECT_EQ(dados.contains(QByteArrayLiteral("Exif\0\0")), !c.exif.isEmpty());
    EXPECT_EQ(dados.contains("ICC_PROFILE"), !c.icc.isEmpty());
    EXPECT_EQ(img->largura, 24);
    EXPECT_EQ(img->altura, 16);
  }
}

// The picture is stored as 64 x 32 with orientation 6, a quarter turn. Decoding applies the turn,
// giving 32 x 64, so the orientation written to the JPEG must be 1, or a viewer would turn it a
// second time.
TEST(modulo_convert, retrato_heic_nao_gira_duas_vezes) {
  Ambiente amb("heic_retrato");
  const QByteArray exif = fixturas::tiff_minimo(6);
  const QByteArray icc = fixturas::icc_srgb();
  amb.arquivo("IMG_0001.HEIC", fixturas::heic(fixturas::quadrantes(64, 32), 6, exif, icc));
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({amb.pasta});
  ASSERT_EQ(r.convertidos_caminhos.size(), 1u) << r.erros.join("\n").toStdString();
  const QString jpg = r.convertidos_caminhos[0].novo;
  const auto img = imagem::decodificar(jpg);
  ASSERT_TRUE(img);
  // Upright in the pixels, and no viewer is told to turn it again.
  EXPECT_EQ(img->largura, 32);
  EXPECT_EQ(img->altura, 64);
  EXPECT_EQ(img->orientacao_exif, 1);
  // exiftool serves as an independent reader; with these options it prints the bare number.
  EXPECT_EQ(fixturas::exiftool({"-s3", "-n", "-Orientation", jpg}).trimmed(), QByteArray("1"));
  QByteArray esperado = exif;
  // The expected block is the original with that one value edited, so a difference in any other
  // byte fails the comparison.
  imagem::definir_orientacao_tiff(esperado, 1);
  EXPECT_EQ(img->exif, esperado);  // only the orientation value changed
  EXPECT_EQ(img->icc, icc);
  const auto cores = fixturas::cores_quadrantes(img->pixels.data(), img->largura, img->altura);
  // The colours tell a correct turn from one in the wrong direction, which would give the same
  // width and height.
  EXPECT_GT(cores[0].blue(), 200);  // blue quadrant (was bottom-left) now top-left
  EXPECT_GT(cores[1].red(), 200);
  EXPECT_LT(cores[1].green(), 60);
}

// A stop starts no further file; the files already under way are finished whole: JPEG written,
// source moved, counted and reported. One at a time (a budget for one picture), the file after
// the second is already under way when the second is reported, and nothing after it starts, even
// when the caller is slow to take the results (a loaded machine): the pool doesn't run ahead of it.
TEST(modulo_convert, parar_termina_os_arquivos_em_andamento_e_nao_comeca_outros) {
  struct Caso {
    const char* nome;
    qint64 orcamento;  // 0: the program's own
    bool chamador_lento = false;
  };
  for (const Caso& c : {Caso{"um_por_vez", 1}, Caso{"um_por_vez_chamador_lento", 1, true}, Caso{"em_paralelo", 0}}) {
    SCOPED_TRACE(c.nome);
    Ambiente amb(QString("cancelar_") + c.nome);
    QStringList entradas;
    for (int i = 1; i <= 5; ++i) entradas << amb.arquivo(QString("f%1.png").arg(i), png_simples());
    auto flag = std::make_shared<modulo_convert::FlagInterromper>();
    int chamadas = 0;
    const auto cb = [&](const AvancoConversao& a) {
      ++chamadas;
      if (c.chamador_lento) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      // The stop is requested from inside the report of the second file, the earliest point at
      // which two results are known.
      if (a.feitos == 2) flag->interromper = true;
    };
    // The budget applies to the whole process, so it goes back to 0 directly after the call,
    // before any ASSERT can leave the test.
    modulo_convert::_definir_orcamento_para_testes(c.orcamento);
    const ResultadoConversao r = modulo_convert::_logica_converter_arquivos(entradas, true, false, false, cb, flag);
    modulo_convert::_definir_orcamento_para_testes(0);
    // The exact list is known only when one picture fits at a time: f3 is under way when f2 is
    // reported. In parallel the number depends on timing, so below only a minimum of two is
    // required.
    if (c.orcamento == 1) EXPECT_EQ(r.convertidos, QStringList({"f1.png", "f2.png", "f3.png"}));
    ASSERT_GE(r.convertidos.size(), 2);
    EXPECT_EQ(chamadas, r.convertidos.size());
    EXPECT_EQ(r.originais_movidos_refugo.size(), static_cast<size_t>(r.convertidos.size()));
    for (int i = 1; i <= 5; ++i) {
      SCOPED_TRACE(i);
      // The converted files must be the first ones without a gap. With three converted, f1 to f3
      // have a JPEG and no source in place, while f4 and f5 have a source and no JPEG.
      const bool convertido = i <= r.convertidos.size();
      if (convertido) EXPECT_EQ(r.convertidos[i - 1], QString("f%1.png").arg(i));
      EXPECT_EQ(QFileInfo::exists(entradas[i - 1]), !convertido);
      EXPECT_EQ(QFileInfo::exists(amb.pasta + QString("/f%1.jpg").arg(i)), convertido);
    }
  }
}

// Files converted at once still reach the result and the callback in input order, a failure
// among them at its own place, and no more bytes are in flight than the budget allows.
TEST(modulo_convert, varios_de_uma_vez_chegam_na_ordem_e_dentro_do_orcamento) {
  Ambiente amb("ordem");
  QStringList entradas;
  QStringList esperado;
  for (int i = 0; i < 12; ++i) {
    // Larger pictures first, so that later ones tend to finish earlier.
    const int lado = 400 - i * 30;
    const QString nome = QString("f%1.png").arg(i, 2, 10, QChar('0'));
    fixturas::OpcoesPng op;
    const QByteArray png = fixturas::png(fixturas::quadrantes(lado, lado), op);
    if (i == 5) {
      // This file enters the work like the others and fails only when its pixels are decoded, in
      // the middle of the batch.
      entradas << amb.arquivo(nome, png.left(png.size() / 2));  // header whole, pixels cut
      continue;
    }
    entradas << amb.arquivo(nome, png);
    esperado << nome;
  }
  struct Caso {
    const char* nome;
    qint64 orcamento;
  };
  // A budget for about two of the largest pictures at once, and the program's own.
  for (const Caso& c : {Caso{"orcamento_curto", 400 * 400 * 6 * 2 + 100'000}, Caso{"orcamento_normal", 0}}) {
    SCOPED_TRACE(c.nome);
    Ambiente copia(QString("ordem_") + c.nome);
    QStringList arquivos;
    // Each case needs its own copies, because a conversion moves its sources away.
    for (const QString& e : entradas) arquivos << copia.arquivo(QFileInfo(e).fileName(), fixturas::ler(e));
    modulo_convert::_definir_orcamento_para_testes(c.orcamento);
    modulo_convert::_pico_em_voo_para_testes(true);
    Registro reg;
    const ResultadoConversao r = modulo_convert::_logica_converter_arquivos(arquivos, true, false, false, reg.callback());
    const qint64 pico = modulo_convert::_pico_em_voo_para_testes();
    modulo_convert::_definir_orcamento_para_testes(0);
    EXPECT_EQ(r.convertidos, esperado);
    ASSERT_EQ(r.erros.size(), 1);
    EXPECT_TRUE(r.erros[0].startsWith("ERRO ao converter 'f05.png': ")) << r.erros[0].toStdString();
    // Twelve reports for eleven converted files: the failed one is counted and reported in its
    // turn.
    ASSERT_EQ(reg.chamadas.size(), 12u);
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reg.chamadas[i].feitos, i + 1);
      EXPECT_EQ(reg.chamadas[i].nome, QFileInfo(arquivos[i]).fileName());
      EXPECT_EQ(reg.chamadas[i].convertido, i != 5);
    }
    // The paths must line up with the names; f05 leaves no gap in either list.
    for (size_t i = 0; i < r.convertidos_caminhos.size(); ++i)
      EXPECT_EQ(QFileInfo(r.convertidos_caminhos[i].antigo).fileName(), esperado[static_cast<qsizetype>(i)]);
    // With the program's own budget the limit is not known here, so the peak is checked only for
    // the short one.
    if (c.orcamento > 0) {
      EXPECT_LE(pico, c.orcamento);
      // At 6 bytes per pixel the largest picture takes 960,000 bytes, less than half the budget,
      // which is 1,010,000. A peak above half therefore needs more than one picture in flight.
      EXPECT_GT(pico, c.orcamento / 2);  // two at once, not one after another
    }
  }
}

// Makes a folder refuse new entries, even for root; undone at the end of the scope.
class PastaTravada {
 public:
  explicit PastaTravada(const QString& pasta) : pasta_(pasta) {
    QFile::setPermissions(pasta, QFile::ReadOwner | QFile::ExeOwner);
    // Root ignores the missing write permission, so the folder is probed and, if it still accepts
    // files, marked immutable with chattr. That may fail as well, which is why the tests ask
    // aceita_arquivos() again and skip.
    if (aceita_arquivos()) {
      QProcess p;
      p.start("chattr", {"+i", pasta});
      // Remembered only when the command succeeded, so the destructor undoes just what was done.
      imutavel_ = p.waitForFinished(10000) && p.exitCode() == 0;
    }
  }
  // The immutable mark has to go first, because permissions of an immutable folder cannot be
  // changed.
  ~PastaTravada() {
    if (imutavel_) QProcess::execute("chattr", {"-i", pasta_});
    QFile::setPermissions(pasta_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Tries a real file and removes it again; the permission bits alone would not tell the truth for
  // root.
  bool aceita_arquivos() const {
    QFile f(pasta_ + "/.teste");
    const bool ok = f.open(QIODevice::WriteOnly);
    if (ok) f.remove();
    return ok;
  }

 private:
  QString pasta_;
  bool imutavel_ = false;
};

// A failed move does not undo the conversion: the file counts as converted, the JPEG and the
// source both stay, and the failure becomes an error line. Nothing goes into deletados, since the
// source did not leave its place.
TEST(modulo_convert, origem_que_nao_pode_ir_para_o_refugo_fica_e_o_jpeg_tambem) {
  Ambiente amb("refugo_travado");
  const QString png = amb.arquivo("a.png", png_simples());
  PastaTravada trava(amb.refugo);
  if (trava.aceita_arquivos()) GTEST_SKIP() << "cannot make a folder refuse new files here";
  Registro reg;
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({png}, true, false, false, reg.callback());
  EXPECT_EQ(r.convertidos, QStringList({"a.png"}));
  EXPECT_TRUE(QFileInfo::exists(amb.pasta + "/a.jpg"));
  EXPECT_TRUE(QFileInfo::exists(png));
  EXPECT_TRUE(r.originais_movidos_refugo.empty());
  EXPECT_TRUE(r.deletados.isEmpty());
  ASSERT_EQ(r.erros.size(), 1);
  EXPECT_TRUE(r.erros[0].startsWith("Falha ao mover original para Refugo (original mantido): '" + png + "'. Erro: "))
      << r.erros[0].toStdString();
  ASSERT_EQ(reg.chamadas.size(), 1u);
  EXPECT_TRUE(reg.chamadas[0].convertido);

  // With the Recycle Bin asked for, the reject folder is only the fallback.
  const ResultadoConversao lixeira = modulo_convert::_logica_converter_arquivos({png}, false, true);
  EXPECT_FALSE(QFileInfo::exists(png));
  EXPECT_EQ(lixeira.deletados, QStringList({png}));
  EXPECT_TRUE(lixeira.originais_movidos_refugo.empty());
  EXPECT_TRUE(lixeira.erros.isEmpty()) << lixeira.erros.join("\n").toStdString();
  EXPECT_TRUE(QFileInfo::exists(amb.pasta + "/a (01).jpg"));
}

// Points the desktop trash at a place that cannot be created, for the scope.
class LixeiraQuebrada {
 public:
  // The trash location is placed below a regular file, where no folder can be created, so moving
  // to the trash fails for any user.
  LixeiraQuebrada() : anterior_(qgetenv("XDG_DATA_HOME")) {
    const QString arquivo = ambiente_teste::nova_pasta("lixeira_quebrada") + "/um_arquivo";
    fixturas::gravar(arquivo, "x");
    qputenv("XDG_DATA_HOME", QFile::encodeName(arquivo + "/dados"));
  }
  // The environment belongs to the whole process, so the earlier value is put back for the tests
  // that follow.
  ~LixeiraQuebrada() { qputenv("XDG_DATA_HOME", anterior_); }

 private:
  QByteArray anterior_;
};

TEST(modulo_convert, lixeira_que_falha_cai_no_refugo_e_se_ambos_falham_a_origem_fica) {
  Ambiente amb("lixeira_falha");
  const QString a = amb.arquivo("a.png", png_simples());
  const QString b = amb.arquivo("b.png", png_simples());
  LixeiraQuebrada lixeira;
  // With the bin broken and the reject folder usable, the fallback counts as a success: the move
  // is recorded and no error is reported.
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({a}, true, true);
  EXPECT_TRUE(r.erros.isEmpty()) << r.erros.join("\n").toStdString();
  ASSERT_EQ(r.originais_movidos_refugo.size(), 1u);
  EXPECT_EQ(r.originais_movidos_refugo[0].destino, amb.refugo + "/a.png");
  EXPECT_EQ(r.deletados, QStringList({a}));

  // Locked only now, after the first source has used the folder, so that the second finds both
  // ways closed.
  PastaTravada trava(amb.refugo);
  if (trava.aceita_arquivos()) GTEST_SKIP() << "cannot make a folder refuse new files here";
  const ResultadoConversao r2 = modulo_convert::_logica_converter_arquivos({b}, true, true);
  EXPECT_EQ(r2.convertidos, QStringList({"b.png"}));
  // The source must survive when it cannot be set aside anywhere, even though its JPEG has been
  // written.
  EXPECT_TRUE(QFileInfo::exists(b));
  EXPECT_TRUE(r2.deletados.isEmpty());
  ASSERT_EQ(r2.erros.size(), 1);
  EXPECT_TRUE(r2.erros[0].startsWith("Não foi possível remover original (Lixeira e refugo falharam): '" + b + "'. Erro: "))
      << r2.erros[0].toStdString();
}

TEST(modulo_convert, simulacao_nao_escreve_nada) {
  Ambiente amb("simulacao");
  amb.arquivo("x.png", png_simples());
  amb.arquivo("x.heic", fixturas::heic(fixturas::quadrantes(16, 16), 1, {}));
  Registro reg;
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({amb.pasta}, true, false, true, reg.callback());
  EXPECT_EQ(r.convertidos.size(), 2);
  // Both sources report x.jpg: nothing is written, so the first never takes the name from the
  // second as it would in a real run.
  for (const auto& p : r.convertidos_caminhos) EXPECT_EQ(QFileInfo(p.novo).fileName(), "x.jpg");
  EXPECT_EQ(nomes(amb.pasta), (std::set<QString>{"x.png", "x.heic"}));
  EXPECT_TRUE(nomes(amb.refugo).empty());
  ASSERT_EQ(reg.chamadas.size(), 2u);
  // The new path and its metadata are left empty, since there is no new file to describe.
  EXPECT_FALSE(reg.chamadas[0].caminho_novo);
  EXPECT_FALSE(reg.chamadas[0].metadados);
}

TEST(modulo_convert, arquivos_reais_de_camera) {
  // These checks need the camera files, so the macro comes before any work on them.
  QUELTO_EXIGIR_TESTDATA();
  Ambiente amb("reais");
  const QStringList reais = {"camera/heif/IMG_2927.HEIC", "camera/heif/HMD_Nokia_8.3_5G.heif",
                             "camera/heif/rainbow-451x461.heic", "camera/png/astronaut.png",
                             "camera/png/sampleWithExifData.png", "camera/heif/rotate.heic"};
  QStringList entradas;
  std::map<QString, imagem::MetadadosImagem> originais;
  for (const QString& rel : reais) {
    const QString origem = ambiente_teste::arquivo_testdata(rel);
    const QString copia = amb.pasta + "/" + QFileInfo(origem).fileName();
    // Works on copies, because converted sources are moved out of their folder.
    ASSERT_TRUE(QFile::copy(origem, copia));
    entradas << copia;
    // Metadata is read before the conversion, while the sources are still in place. A file that
    // cannot be read simply gets no entry.
    if (auto m = imagem::ler_metadados(copia)) originais[QFileInfo(copia).fileName()] = *m;
  }
  Registro reg;
  const ResultadoConversao r = modulo_convert::_logica_converter_arquivos(entradas, true, false, false, reg.callback());
  // The truncated file fails alone and stays where it was.
  ASSERT_EQ(r.erros.size(), 1);
  EXPECT_TRUE(r.erros[0].startsWith("ERRO ao converter 'rotate.heic': ")) << r.erros[0].toStdString();
  EXPECT_TRUE(QFileInfo::exists(amb.pasta + "/rotate.heic"));
  EXPECT_FALSE(QFileInfo::exists(amb.pasta + "/rotate.jpg"));
  EXPECT_FALSE(QFileInfo::exists(amb.refugo + "/rotate.heic"));
  ASSERT_EQ(reg.chamadas.size(), 6u);
  // rotate.heic is last in the list, so its failure has to be the last report and still bring the
  // count to 6.
  EXPECT_FALSE(reg.chamadas.back().convertido);
  EXPECT_EQ(reg.chamadas.back().feitos, 6);
  EXPECT_EQ(nomes(amb.pasta).size(), 6u);  // five JPEGs and the failed source, no temporary files

  ASSERT_EQ(r.convertidos_caminhos.size(), 5u);
  for (const auto& p : r.convertidos_caminhos) {
    SCOPED_TRACE(p.antigo.toStdString());
    // at() throws for a missing entry, so a source that converted although its metadata could not
    // be read would be noticed.
    const imagem::MetadadosImagem& o = originais.at(QFileInfo(p.antigo).fileName());
    const auto jpg = imagem::decodificar(p.novo);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->icc, o.icc);
    EXPECT_EQ(jpg->exif, o.exif);  // these cameras already say Orientation 1 (or have none)
    EXPECT_EQ(jpg->largura, o.largura);
    EXPECT_EQ(jpg->altura, o.altura);
  }
}

}  // namespace

// Pictures that cannot be decoded must give one error line with the conversion's prefix and a
// reason, leave the source in place and write no JPEG.
TEST(modulo_convert, figura_de_fora_que_nao_se_le_da_a_mensagem_da_conversao) {
  Ambiente amb("de_fora");
  struct Caso {
    const char* nome;
    QByteArray dados;
    QString motivo;  // empty: any text, as long as it is one line
  };
  const QByteArray heic = fixturas::heic(fixturas::quadrantes(64, 64), 1, {});
  std::vector<Caso> casos = {
      {"bomba.png", fixturas::png_declarando(30000, 30000),
       "picture of 30000 x 30000 pixels exceeds the limit of 178956970 pixels"},
      {"bomba.heic", fixturas::heic_declarando(20000, 20000),
       "picture of 20000 x 20000 pixels exceeds the limit of 178956970 pixels"},
      {"truncada.heic", heic.left(heic.size() / 2), {}},
  };
  const QString real = ambiente_teste::arquivo_testdata("camera/heif/rotate.heic");
  // Added only where the camera files are present; the generated cases run everywhere.
  if (QFileInfo::exists(real)) casos.push_back({"rotate.heic", fixturas::ler(real), {}});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const QString origem = amb.arquivo(c.nome, c.dados);
    const ResultadoConversao r = modulo_convert::_logica_converter_arquivos({origem});
    ASSERT_EQ(r.erros.size(), 1);
    const QString prefixo = QStringLiteral("ERRO ao converter '") + c.nome + "': ";
    EXPECT_TRUE(r.erros[0].startsWith(prefixo)) << r.erros[0].toStdString();
    if (!c.motivo.isEmpty()) EXPECT_EQ(r.erros[0], prefixo + c.motivo);
    EXPECT_FALSE(r.erros[0].contains('\n')) << r.erros[0].toStdString();
    // Where no exact reason is fixed, there must at least be some text after the prefix.
    EXPECT_GT(r.erros[0].size(), prefixo.size());
    EXPECT_TRUE(r.convertidos.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(origem));
  }
  // One file per case means that only the sources are there.
  EXPECT_EQ(nomes(amb.pasta).size(), casos.size()) << "no JPEG left behind";
}

// Leading dots do not start an extension: ".png" and "..png" are names without one and are not
// converted, while ".oculta.png" is a hidden PNG and is.
TEST(modulo_convert, nome_que_e_so_extensao_nao_tem_extensao) {
  Ambiente amb("so_ponto");
  const QString so_png = amb.arquivo(".png", png_simples());
  const QString dois_pontos = amb.arquivo("..png", png_simples());
  amb.arquivo(".oculta.png", png_simples());
  // First the folder, then the two odd names given directly. They must be passed over without an
  // error both ways.
  for (const QStringList& entradas : {QStringList{amb.pasta}, QStringList{so_png, dois_pontos}}) {
    SCOPED_TRACE(entradas.join(", ").toStdString());
    const ResultadoConversao r = modulo_convert::_logica_converter_arquivos(entradas);
    EXPECT_TRUE(r.erros.isEmpty()) << r.erros.join("\n").toStdString();
    // The single-entry list is the folder, the only pass in which .oculta.png is offered.
    EXPECT_EQ(r.convertidos, entradas.size() == 1 ? QStringList{".oculta.png"} : QStringList{});
  }
  EXPECT_EQ(nomes(amb.pasta), (std::set<QString>{".png", "..png", ".oculta.jpg"}));
}
