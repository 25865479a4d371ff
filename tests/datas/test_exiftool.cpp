// The ExifTool runner: program lookup, time-outs, argument files that keep outside text whole.
#include "support/apoio_midia.h"

#include "support/ambiente_teste.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace modulo_exiftool;

namespace {

// Children of this process that ended but were never reaped.
int zumbis_filhos() {
  // Works from /proc, so it sees the direct children of this process, however they were started.
  // The count is for the moment of the call, so the caller must have finished its own run first.
  int n = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f("/proc/" + pid + "/stat");
    // Folders such as /proc/sys have no stat file, and a process can end between the listing and
    // this open; both are skipped.
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString stat = QString::fromLatin1(f.readAll());
    // The program name stands in parentheses and may itself hold blanks or ")", so the split
    // starts after the last ")". From "812 (sh) Z 77 ..." the text left is "Z 77 ...": campos[0]
    // is the state and campos[1] the parent's pid.
    const QStringList campos = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (campos.size() > 1 && campos[0] == "Z" && campos[1].toInt() == getpid()) ++n;
  }
  return n;
}

}  // namespace

// ExifTool reads one argument per line of an argument file, so a raw line break in a name would
// start a new argument. Here "/fotos/a\n-if\n0.jpg" must come out as one line with each break
// written as backslash and "n", not as three lines with "-if" as an option.
TEST(modulo_exiftool, linhas_de_texto_de_fora_nunca_viram_outra_linha) {
  struct Caso {
    const char* texto;
    // Empty when no single line can carry the text unchanged, as with a "$" and a line break
    // together. The caller must then find another way to pass it.
    std::optional<QString> esperado;
  };
  const Caso casos[] = {
      {"/fotos/a.jpg", QString("#[CSTR]/fotos/a.jpg")},
      {"/fotos/a\n-if\n0.jpg", QString("#[CSTR]/fotos/a\\n-if\\n0.jpg")},
      {"/fotos/c:\\x\\", QString("#[CSTR]/fotos/c:\\\\x\\\\")},
      {"/fotos/\r\t.jpg", QString("#[CSTR]/fotos/\\r\\t.jpg")},
      {"/fotos/aspas \"x\".jpg", QString("#[CSTR]/fotos/aspas \"x\".jpg")},
      // "$" and "@" would come out of a CSTR line as "\$" and "\@": plain line while it is safe.
      {"/fotos/US$ 5 @casa.jpg", QString("/fotos/US$ 5 @casa.jpg")},
      {"/fotos/US$\n-if\n0.jpg", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(linha_texto(QString::fromUtf8(c.texto)), c.esperado);
  }
}

// A value with "$" or "@" can't use the escaped form, so its line breaks become blanks: "R$
// 10\n-if\n0" gives "R$ 10 -if 0". The first title has neither sign and keeps its breaks as
// escapes.
TEST(modulo_exiftool, valores_com_cifrao_perdem_so_as_quebras_de_linha) {
  ArquivoArgumentos a;
  a.opcao_com_valor("-Title=", "Festa\n-if\n0");
  a.opcao_com_valor("-Title=", "R$ 10\n-if\n0");
  // The value's own leading blank gets one more in front on a plain line, hence the two blanks
  // after "=" in the expected text.
  a.opcao_com_valor("-Title=", " @ inicio");
  a.caminho("/fotos/US$\n.jpg");
  const QStringList esperado{"#[CSTR]-Title=Festa\\n-if\\n0", "-Title=R$ 10 -if 0", "-Title=  @ inicio"};
  EXPECT_EQ(a.linhas(), esperado);
  // A path can't trade its line break for a blank, as it would then name another file. It stays
  // out of linhas() and is kept, unchanged, for the command line.
  EXPECT_EQ(a.caminhos_linha_comando(), QStringList{"/fotos/US$\n.jpg"});
}

TEST(modulo_exiftool, nomes_com_quebra_de_linha_e_opcoes_sao_so_arquivos) {
  const QString pasta = ambiente_teste::nova_pasta("nomes_estranhos");
  // The command inside the first name uses a relative file name, so if any part of that name were
  // run, the marker would show up in the current folder.
  const QString marca = QDir::current().filePath("quelto_pwned_marca");
  // A marker left by an earlier run would fail the last check for no reason.
  QFile::remove(marca);
  const QStringList nomes = {
      "foto\n-if\n`touch quelto_pwned_marca`;0\n.jpg",
      "preço US$ 5 @casa.jpg",
      "quebra\n$HOME @x\n-if\n0\n.jpg",
      "-começa com traço.jpg",
      " espaço e \\ barra.jpg",
  };
  for (const QString& nome : nomes) {
    SCOPED_TRACE(nome.toStdString());
    const QString caminho = apoio_midia::criar_jpeg(pasta, nome);
    // The empty argument between city and "BE" must leave no separator behind: the keywords read
    // back are "Biel/Bienne, BE".
    modulo_renomear::_gravar_metadados_renomear(caminho, "Título " + nome, "Biel/Bienne", "", "BE");
    const auto lido = apoio_midia::ler_com_exiftool(caminho, {"Title", "XPKeywords"});
    // A title that can't be one CSTR line ("$" and a line break) is written with blanks instead.
    QString titulo = "Título " + nome;
    // Of the names with "$", just the third has line breaks, so the replacement leaves the title
    // of the second as it is.
    if (nome.contains('$')) titulo.replace('\n', ' ');
    EXPECT_EQ(json_util::texto(lido, "Title"), titulo);
    EXPECT_EQ(json_util::texto(lido, "XPKeywords"), "Biel/Bienne, BE");
  }
  EXPECT_FALSE(QFile::exists(marca));
}

TEST(modulo_exiftool, pre_carga_le_nomes_estranhos_como_arquivos) {
  QUELTO_EXIGIR_TESTDATA();
  const QString pasta = ambiente_teste::nova_pasta("precarga_nomes");
  const QStringList nomes = {"v\n-if\n0\n.mov", "v US$ @x.mov", "v\n$x\n-if\n0\n.mov", "-v.mov"};
  QStringList caminhos;
  // All four are copies of one video, so a single expected date serves for each, and a name read
  // as an option would show up as a missing entry or date.
  for (const QString& n : nomes) caminhos << apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, n);
  modulo_renomear::_precarregar_datas_batch(caminhos);
  for (const QString& c : caminhos) {
    SCOPED_TRACE(c.toStdString());
    const auto v = modulo_renomear::_cache_datas().buscar(c);
    // Two levels of optional: the outer one says whether the cache has an entry for the path, the
    // inner one whether that entry holds a date. Both are asserted before the double dereference,
    // which is undefined on an empty optional.
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->has_value());
    EXPECT_EQ(**v, QDateTime(QDate(2019, 7, 24), QTime(8, 25, 57), Qt::UTC));
  }
}

TEST(modulo_exiftool, caminhos_relativos_viram_absolutos_depois_de_dois_tracos) {
  const QString pasta = ambiente_teste::nova_pasta("relativo");
  // The file name starts with the same letters as the "-j" option passed below, so the two can be
  // told apart just by how the path is handed over.
  apoio_midia::criar_jpeg(pasta, "-j.jpg");
  const QString antes = QDir::currentPath();
  QDir::setCurrent(pasta);
  const auto exec = executar({"-j", "-q", "-FileName"}, {"-j.jpg"}, LIMITE_LEITURA_MS);
  // Restored before the assertions: a failed ASSERT leaves the test at once, and later tests would
  // then run in this folder.
  QDir::setCurrent(antes);
  ASSERT_TRUE(exec.concluida()) << exec.falha.toStdString();
  const auto json = ler_json(exec.saida);
  ASSERT_TRUE(json && json->size() == 1);
  EXPECT_EQ(json_util::texto((*json)[0], "SourceFile"), QDir(pasta).filePath("-j.jpg"));
}

TEST(modulo_exiftool, programa_procurado_so_em_pastas_absolutas_do_path) {
  const QString pasta = ambiente_teste::nova_pasta("busca");
  const QString falso = apoio_midia::criar_exiftool_falso(pasta, "exit 0");
  {
    // The block ends the life of this PATH before the cases below set their own.
    apoio_midia::PathTemporario path(pasta);
    EXPECT_EQ(_get_exiftool_exe(), falso);
  }
  const QString antes = QDir::currentPath();
  // The current folder is now the one that holds the fake program, so a search that followed "."
  // or an empty entry would find it and fail the test.
  QDir::setCurrent(pasta);
  // "." and an empty entry both mean the current folder, which is never searched, also when no
  // absolute entry is left at all.
  for (const QString& valor : {".::" + ambiente_teste::nova_pasta("vazia"), QString("."), QString(":.:")}) {
    SCOPED_TRACE(valor.toStdString());
    apoio_midia::PathTemporario path(valor);
    EXPECT_FALSE(_get_exiftool_exe().has_value());
    const auto exec = executar({"-ver"}, {}, LIMITE_LEITURA_MS);
    EXPECT_FALSE(exec.iniciou);
    EXPECT_FALSE(exec.concluida());
  }
  QDir::setCurrent(antes);
}

TEST(modulo_exiftool, tempo_esgotado_mata_e_recolhe_o_processo) {
  const QString pasta = ambiente_teste::nova_pasta("lento");
  // With exec the sleep takes the place of the shell that runs it, instead of being a child that
  // could outlive it.
  apoio_midia::criar_exiftool_falso(pasta, "exec /bin/sleep 30");
  apoio_midia::PathTemporario path(pasta);
  _definir_limite_maximo_para_testes(500);
  QElapsedTimer relogio;
  relogio.start();
  const auto exec = executar({"-ver"}, {}, LIMITE_PRECARGA_MS);
  // Put back before the checks, so that later runs in this process are not cut at 500 ms.
  _definir_limite_maximo_para_testes(0);
  EXPECT_TRUE(exec.iniciou);
  EXPECT_TRUE(exec.expirou);
  EXPECT_FALSE(exec.concluida());
  // Far above the 500 ms limit to allow for a slow machine, yet well below the 30 s sleep, so
  // passing shows that the call did not wait for the program to end by itself.
  EXPECT_LT(relogio.elapsed(), 10000);
  // A child that was killed but not waited for would still be listed in state Z.
  EXPECT_EQ(zumbis_filhos(), 0);
}

TEST(modulo_exiftool, saida_json_validada) {
  QString erro;
  // The byte 0xFF can't occur in UTF-8. By default the whole answer is refused and the error names
  // the encoding; with the third argument true, the byte is read as U+FFFD instead.
  EXPECT_FALSE(ler_json("[{\"SourceFile\": \"a\xff\"}]", &erro).has_value());
  EXPECT_NE(erro.indexOf("UTF-8"), -1);
  const auto substituida = ler_json("[{\"SourceFile\": \"a\xff\"}]", nullptr, true);
  ASSERT_TRUE(substituida.has_value());
  EXPECT_EQ(json_util::texto((*substituida)[0], "SourceFile"), QString("a") + QChar(0xFFFD));
  // The top level must be an array: a lone object is refused, and so is an answer cut off in the
  // middle.
  EXPECT_FALSE(ler_json("{\"SourceFile\": \"a\"}").has_value());
  EXPECT_FALSE(ler_json("[{\"SourceFile\": ").has_value());
  // Array items that are not objects are dropped without failing the rest, so four items leave
  // one.
  const auto filtrada = ler_json("[1, \"x\", {\"SourceFile\": \"a\"}, null]");
  ASSERT_TRUE(filtrada.has_value());
  EXPECT_EQ(filtrada->size(), 1u);
}

// A file's metadata echoed back can nest as deep as its author likes: the answer is refused
// whole, in both number modes, before any tree of that depth is built.
TEST(modulo_exiftool, resposta_aninhada_demais_e_recusada) {
  const QString pasta = ambiente_teste::nova_pasta("aninhada");
  const QString foto = apoio_midia::criar_jpeg(pasta, "a.jpg");
  // Deep enough to overflow the stack of a parser or destructor that recurses once per level,
  // while the text stays at about 400 kB.
  const int niveis = 200000;
  QByteArray resposta = "[{\"SourceFile\": \"a\", \"Title\": " + QByteArray(niveis, '[') + "1.50" +
                        QByteArray(niveis, ']') + "}]";
  QFile f(QDir(pasta).filePath("resposta.json"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(resposta);
  f.close();
  const QString falsa = ambiente_teste::nova_pasta("aninhada_exiftool");
  // The answer is too long to write comfortably inside a script, so the fake program prints it
  // from a file.
  apoio_midia::criar_exiftool_falso(falsa, "/bin/cat '" + f.fileName() + "'");
  apoio_midia::PathTemporario path(falsa);
  const auto exec = executar({"-j", "-q"}, {foto}, LIMITE_LEITURA_MS);
  ASSERT_TRUE(exec.concluida()) << exec.falha.toStdString();
  // Makes sure the whole answer arrived. A shortened one would also be refused by ler_json, but
  // for being incomplete and not for its depth.
  ASSERT_EQ(exec.saida.size(), resposta.size());
  for (const bool texto_dos_numeros : {false, true}) {
    SCOPED_TRACE(texto_dos_numeros ? "numeros como texto" : "numeros");
    QString erro;
    EXPECT_FALSE(ler_json(exec.saida, &erro, false, texto_dos_numeros).has_value());
    EXPECT_TRUE(erro.contains("aninhada demais")) << erro.toStdString();
  }
  // Nesting a reader of this program meets in practice still reads, numbers kept as written.
  const auto rasa = ler_json("[{\"SourceFile\": \"a\", \"Title\": [[1.50]]}]", nullptr, false, true);
  ASSERT_TRUE(rasa.has_value());
  // As a number the value would lose its last zero; as text "1.50" stays as it was written.
  EXPECT_EQ((*rasa)[0]["Title"][0][0], "1.50");
}
