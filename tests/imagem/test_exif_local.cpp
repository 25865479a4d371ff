// EXIF rewritten in place: only sound blocks of JPEG/TIFF files are written, the rest of the file
// survives, and the text fields' byte forms.
#include "core/imagem/exif_local.h"
#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_jpeg.h"
#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <optional>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Writes a 32 x 32 quadrant JPEG carrying the given blocks and hands back its path. It returns a
// value, so gtest's ASSERT macros cannot be used here: a failed write is recorded, and the caller
// still gets the path.
QString jpeg_com(const QString& pasta, const QString& nome, const QByteArray& exif, const QByteArray& icc = {}) {
  const QString arq = pasta + "/" + nome;
  EXPECT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(32, 32), exif, icc)));
  return arq;
}

// A block whose Make value points far outside it: exiv2 warns and would drop the entry.
QByteArray tiff_com_ponteiro_quebrado() {
  // The default little-endian form matters, because the two bytes patched below are the low and
  // high halves of the offset in that order. In a big-endian block the same bytes would mean
  // another number.
  QByteArray t = fixturas::tiff_minimo(1);
  t[18] = char(0x88);  // Make's value offset (bytes 18..21 of the first entry) -> 0x1388
  t[19] = char(0x13);
  return t;
}

// A JPEG's XMP segment (APP1 with the XMP namespace), or empty.
QByteArray segmento_xmp(const QByteArray& jpeg) {
  static const QByteArray CABECALHO_XMP("http://ns.adobe.com/xap/1.0/\0", 29);
  qsizetype pos = 2;
  while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF && uchar(jpeg[pos + 1]) != 0xDA) {
    const qsizetype tam = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
    if (uchar(jpeg[pos + 1]) == 0xE1 && jpeg.mid(pos + 4, CABECALHO_XMP.size()) == CABECALHO_XMP) return jpeg.mid(pos, tam + 2);
    pos += tam + 2;
  }
  return {};
}

// The JPEG with an XMP segment right after SOI, written the way older tools did (single quotes, padding).
QByteArray com_xmp(const QByteArray& jpeg) {
  const QByteArray pacote =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n" +
      QByteArray(300, ' ') + "\n<?xpacket end='w'?>";
  const QByteArray corpo = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + pacote;
  QByteArray seg("\xFF\xE1", 2);
  // The length covers the body plus its own two bytes, high byte first. The padding and identifier
  // alone make 329 bytes, so the high byte is not zero and both halves are needed.
  seg.append(char((corpo.size() + 2) >> 8)).append(char((corpo.size() + 2) & 0xFF)).append(corpo);
  return jpeg.left(2) + seg + jpeg.mid(2);
}

// A colour-profile segment (APP2 "ICC_PROFILE") that says it is chunk 1 of 0, holding a profile
// 4 bytes shorter than its header declares.
QByteArray segmento_icc_de_contagem_zero() {
  const QByteArray corpo = QByteArray("ICC_PROFILE\0", 12) + char(1) + char(0) + fixturas::icc_srgb().chopped(4);
  QByteArray seg("\xFF\xE2", 2);
  return seg.append(char((corpo.size() + 2) >> 8)).append(char((corpo.size() + 2) & 0xFF)).append(corpo);
}

// The JPEG with that segment after its first one.
QByteArray com_icc_de_contagem_zero(const QByteArray& jpeg) {
  const qsizetype fim = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
  return jpeg.left(fim) + segmento_icc_de_contagem_zero() + jpeg.mid(fim);
}

// PATH without ExifTool for the lifetime of the object: the writer has exiv2 alone.
class SemExiftool {
 public:
  SemExiftool() : anterior_(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(ambiente_teste::nova_pasta("sem_exiftool"))); }
  ~SemExiftool() { qputenv("PATH", anterior_); }

 private:
  QByteArray anterior_;
};

// Edit callback shared by the tests. Its result decides whether editar goes on to write, and the
// value is 8 bytes: three UTF-16LE units and a NUL unit. Storing the same value each time lets a
// test run it repeatedly on one file.
bool marcar(exif_local::BlocoExif& b) {
  return b.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp("x;y", true), exif_local::Tipo::byte);
}

// Covers two separate grounds for refusal: a JPEG, which is a writable format, whose block was
// read with warnings, and the PNG and HEIC formats, whose blocks are sound but cannot be
// rewritten.
TEST(exif_local, bloco_lido_com_aviso_ou_formato_sem_escrita_deixa_o_arquivo_intacto) {
  const QString pasta = ambiente_teste::nova_pasta("exif_intacto");
  const QString quebrado = jpeg_com(pasta, "quebrado.jpg", tiff_com_ponteiro_quebrado());
  fixturas::OpcoesPng op_png;
  op_png.exif = fixturas::tiff_minimo(1);
  const QString png = pasta + "/a.png";
  ASSERT_TRUE(fixturas::gravar(png, fixturas::png(fixturas::quadrantes(8, 8), op_png)));
  const QString heic = pasta + "/a.heic";
  ASSERT_TRUE(fixturas::gravar(heic, fixturas::heic(fixturas::quadrantes(16, 16), 1, fixturas::tiff_minimo(1))));

  // A block with warnings is still legible and carries an error text, so callers may show its
  // fields. Being legible is therefore not enough to allow a write.
  const exif_local::LeituraExif l = exif_local::ler(quebrado);
  EXPECT_EQ(l.estado, exif_local::Estado::com_avisos);
  EXPECT_TRUE(l.legivel());
  EXPECT_FALSE(l.erro.isEmpty());

  for (const QString& arq : {quebrado, png, heic}) {
    SCOPED_TRACE(arq.toStdString());
    const QByteArray antes = fixturas::ler(arq);
    QString erro;
    EXPECT_FALSE(exif_local::editar(arq, marcar, {}, &erro));
    EXPECT_FALSE(erro.isEmpty());
    // Comparing the whole file, not just its EXIF, also catches a rewrite that would put back
    // equivalent metadata in different bytes.
    EXPECT_EQ(fixturas::ler(arq), antes);
  }
  EXPECT_FALSE(exif_local::gravavel(png));
  EXPECT_FALSE(exif_local::gravavel(heic));
  // PNG and HEIC blocks still read.
  EXPECT_EQ(exif_local::ler(png).estado, exif_local::Estado::ok);
  EXPECT_EQ(exif_local::ler(heic).bloco.texto("Exif.Image.Make").value_or(""), "Quelto");
}

// Runs the same edit with and without keeping the modification time. The starting block is
// big-endian with orientation 6, so the rewrite has an existing field to preserve besides the one
// it adds.
TEST(exif_local, reescrita_muda_so_o_exif_e_guarda_a_data_quando_pedido) {
  const QString pasta = ambiente_teste::nova_pasta("exif_reescrita");
  const QByteArray icc = fixturas::icc_srgb();
  for (bool manter : {false, true}) {
    SCOPED_TRACE(manter);
    const QString arq = jpeg_com(pasta, manter ? "m.jpg" : "n.jpg", fixturas::tiff_minimo(6, true), icc);
    // The XMP segment is inserted before the reference copies are taken, so the pixels, profile
    // and packet compared later all come from the file that is edited.
    ASSERT_TRUE(fixturas::gravar(arq, com_xmp(fixturas::ler(arq))));
    const QByteArray xmp = segmento_xmp(fixturas::ler(arq));
    ASSERT_FALSE(xmp.isEmpty());
    const auto antes = imagem::decodificar(arq);
    ASSERT_TRUE(antes);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(arq).constData(), &st), 0);
    // Push the file's time into the past so "kept" and "renewed" differ.
    const struct timespec passado[2] = {{1500000000, 0}, {1500000000, 0}};
    // This has to come after the last fixture write, which would set the time to now again. The
    // array holds access time first, then modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(arq).constData(), passado, 0), 0);

    exif_local::OpcoesEscrita op;
    op.manter_data_modificacao = manter;
    QString erro;
    ASSERT_TRUE(exif_local::editar(arq, marcar, op, &erro)) << erro.toStdString();

    const auto depois = imagem::decodificar(arq);
    ASSERT_TRUE(depois);
    EXPECT_EQ(depois->pixels, antes->pixels);
    EXPECT_EQ(depois->icc, icc);
    EXPECT_EQ(segmento_xmp(fixturas::ler(arq)), xmp);  // the XMP packet is not re-encoded
    EXPECT_EQ(imagem::ler_orientacao_tiff(depois->exif), 6);
    const auto lido = exif_local::ler(arq);
    ASSERT_EQ(lido.estado, exif_local::Estado::ok);
    EXPECT_EQ(lido.bloco.bytes(exif_local::CHAVE_XP_KEYWORDS), exif_local::codificar_xp("x;y", true));
    // One comparison serves both rounds: the old second must still be there when manter is true
    // and must be gone when it is false.
    EXPECT_EQ(QFileInfo(arq).lastModified().toSecsSinceEpoch() == 1500000000, manter);
    // An outside reader confirms that the field is stored in standard form, not merely in a form
    // this program's own reader accepts. With -s3 exiftool prints the bare value, and trimming
    // removes the line end.
    EXPECT_EQ(fixturas::exiftool({"-s3", "-XPKeywords", arq}).trimmed(), QByteArray("x;y"));
  }
  // No temporary file is left beside the pictures.
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Follows one file through three steps that build on each other: creation forbidden, creation
// allowed by the default options, then an edit that its callback cancels.
TEST(exif_local, arquivo_sem_exif_so_ganha_bloco_quando_permitido) {
  const QString pasta = ambiente_teste::nova_pasta("exif_ausente");
  const QString arq = jpeg_com(pasta, "a.jpg", {});
  EXPECT_EQ(exif_local::ler(arq).estado, exif_local::Estado::sem_exif);
  exif_local::OpcoesEscrita op;
  op.criar_se_ausente = false;
  EXPECT_FALSE(exif_local::editar(arq, marcar, op));
  EXPECT_EQ(exif_local::ler(arq).estado, exif_local::Estado::sem_exif);
  EXPECT_TRUE(exif_local::editar(arq, marcar));
  EXPECT_EQ(exif_local::ler(arq).estado, exif_local::Estado::ok);
  // A change the callback calls off writes nothing.
  const QByteArray antes = fixturas::ler(arq);
  EXPECT_FALSE(exif_local::editar(arq, [](exif_local::BlocoExif&) { return false; }));
  EXPECT_EQ(fixturas::ler(arq), antes);
}

// Each thread alternates between a sound file of its own and a broken file shared by all four. If
// warnings were gathered for the whole process, one raised by the broken file could be charged to
// a sound file being edited at the same moment.
TEST(exif_local, avisos_de_uma_thread_nao_recusam_a_escrita_de_outra) {
  const QString pasta = ambiente_teste::nova_pasta("exif_threads");
  const QString quebrado = jpeg_com(pasta, "q.jpg", tiff_com_ponteiro_quebrado());
  std::vector<QString> bons;
  for (int i = 0; i < 4; ++i) bons.push_back(jpeg_com(pasta, QString("b%1.jpg").arg(i), fixturas::tiff_minimo(1)));
  // The workers only count, and the assertions run on the main thread after the joins. The
  // counters are atomic because four threads may raise them, over 80 edits of each kind.
  std::atomic<int> falhas_boas{0}, sucessos_quebrado{0};
  std::vector<QThread*> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop variable changes before the thread may run.
    // The rest is captured by reference, which holds because every thread is waited for before the
    // test ends.
    threads.push_back(QThread::create([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!exif_local::editar(bons[size_t(t)], marcar)) ++falhas_boas;
        if (exif_local::editar(quebrado, marcar)) ++sucessos_quebrado;
      }
    }));
    threads.back()->start();
  }
  for (QThread* th : threads) {
    // The wait must come before the delete, as destroying a QThread that is still running aborts
    // the program.
    th->wait();
    delete th;
  }
  EXPECT_EQ(falhas_boas.load(), 0);
  EXPECT_EQ(sucessos_quebrado.load(), 0);
}

// exiv2 rewrites a Canon JPEG whose colour-profile chunk counts 0 chunks into a file whose profile
// no longer reads ("Not a valid ICC Profile"), and every later edit of it fails. That copy never
// goes in place; ExifTool's copy keeps the chunk as it was.
TEST(exif_local, copia_que_nao_le_de_volta_nao_vai_para_o_lugar) {
  QUELTO_EXIGIR_TESTDATA();
  const QString canon = ambiente_teste::arquivo_testdata("camera/small/Canon.jpg");
  ASSERT_FALSE(canon.isEmpty());
  const QString arq = ambiente_teste::nova_pasta("exif_icc") + "/canon_icc.jpg";
  ASSERT_TRUE(fixturas::gravar(arq, com_icc_de_contagem_zero(fixturas::ler(canon))));
  ASSERT_EQ(exif_local::ler(arq).estado, exif_local::Estado::ok);
  const QByteArray antes = fixturas::ler(arq);
  {
    SemExiftool sem;
    QString erro;
    exif_local::Falha falha = exif_local::Falha::nenhuma;
    EXPECT_FALSE(exif_local::editar(arq, marcar, {}, &erro, &falha));
    EXPECT_EQ(falha, exif_local::Falha::bloco);
    EXPECT_TRUE(erro.contains("ExifTool")) << erro.toStdString();
    EXPECT_EQ(fixturas::ler(arq), antes);
  }
  if (!QFileInfo::exists("/usr/bin/exiftool")) GTEST_SKIP() << "exiftool not installed (skipped)";
  QString erro;
  ASSERT_TRUE(exif_local::editar(arq, marcar, {}, &erro)) << erro.toStdString();
  const exif_local::LeituraExif depois = exif_local::ler(arq);
  EXPECT_EQ(depois.estado, exif_local::Estado::ok) << depois.erro.toStdString();
  EXPECT_EQ(depois.bloco.bytes(exif_local::CHAVE_XP_KEYWORDS), exif_local::codificar_xp("x;y", true));
  EXPECT_EQ(depois.bloco.texto("Exif.Image.Make"), exif_local::ler(canon).bloco.texto("Exif.Image.Make"));
  EXPECT_TRUE(fixturas::ler(arq).contains(segmento_icc_de_contagem_zero()));
  // The next edit works.
  EXPECT_TRUE(exif_local::editar(arq, [](exif_local::BlocoExif& b) { return b.remover(exif_local::CHAVE_XP_KEYWORDS); },
                                 {}, &erro))
      << erro.toStdString();
}

// A write that says it succeeded reads back what it wrote; one that can't leaves the file as it
// was. Inputs the writer's fuzzer found: a JPEG whose EXIF segment is marked as the start of the
// scan (exiv2 then put its new block where no reader finds it, and said it succeeded).
TEST(exif_local, escrita_dita_feita_le_de_volta_o_que_gravou) {
  const QString pasta = ambiente_teste::nova_pasta("exif_le_de_volta");
  QByteArray sos_no_lugar_do_exif = fixturas::jpeg(fixturas::quadrantes(16, 16), fixturas::tiff_minimo(1));
  ASSERT_EQ(uchar(sos_no_lugar_do_exif[3]), 0xE1);
  sos_no_lugar_do_exif[3] = char(0xDA);
  struct Caso {
    const char* nome;
    QByteArray dados;
  };
  const Caso casos[] = {{"sos_no_lugar_do_exif", sos_no_lugar_do_exif}};
  for (const Caso& c : casos) {
    for (bool com_exiftool : {false, true}) {
      SCOPED_TRACE(std::string(c.nome) + (com_exiftool ? " with ExifTool" : " without ExifTool"));
      std::optional<SemExiftool> sem;
      if (!com_exiftool) sem.emplace();
      const QString arq = pasta + "/" + c.nome + ".jpg";
      ASSERT_TRUE(fixturas::gravar(arq, c.dados));
      QString erro;
      if (exif_local::editar(arq, marcar, {}, &erro)) {
        const exif_local::LeituraExif l = exif_local::ler(arq);
        EXPECT_EQ(l.estado, exif_local::Estado::ok) << l.erro.toStdString();
        EXPECT_EQ(l.bloco.bytes(exif_local::CHAVE_XP_KEYWORDS), exif_local::codificar_xp("x;y", true));
      } else {
        EXPECT_FALSE(erro.isEmpty());
        EXPECT_EQ(fixturas::ler(arq), c.dados);
      }
    }
  }
}

TEST(exif_local, formas_de_bytes_dos_campos_de_texto) {
  // XP: UTF-16LE, optional NUL, trailing NULs dropped on reading.
  EXPECT_EQ(exif_local::codificar_xp(QString::fromUtf8("Aé"), true), QByteArray("A\0\xe9\0\0\0", 6));
  EXPECT_EQ(exif_local::codificar_xp("A", false), QByteArray("A\0", 2));
  // Only the NULs at the end go: of these 12 bytes the first 8 give "x;y;" and the last 4 are
  // dropped. The closing separator is text and stays.
  EXPECT_EQ(exif_local::decodificar_xp(QByteArray("x\0;\0y\0;\0\0\0\0\0", 12)), "x;y;");
  // The emoji lies outside the 16-bit range and takes a surrogate pair, so this round trip also
  // covers characters of four bytes.
  EXPECT_EQ(exif_local::decodificar_xp(exif_local::codificar_xp(QString::fromUtf8("São Paulo 😀"), true)),
            QString::fromUtf8("São Paulo 😀"));
  // UserComment: code then big-endian text, independent of any file's order.
  EXPECT_EQ(exif_local::codificar_comentario_unicode("Ana"), QByteArray("UNICODE\0\0A\0n\0a", 14));

  struct Caso {
    const char* nome;
    QByteArray bytes;
    std::optional<QString> texto;
  };
  // Each array is given its length because the 8-byte code holds NULs. The ASCII case, for
  // instance, is 8 bytes of code, 3 of text and 2 of padding, 13 in all. A code that is not
  // recognised yields no value instead of a guess at the encoding.
  const Caso casos[] = {
      {"unicode", QByteArray("UNICODE\0\0A\0n\0a", 14), QString("Ana")},
      {"ascii with trailing NULs", QByteArray("ASCII\0\0\0Bob\0\0", 13), QString("Bob")},
      {"jis (shift-jis)", QByteArray("JIS\0\0\0\0\0\x93\xfa\x96\x7b", 12), QString::fromUtf8("日本")},
      {"all-NUL code", QByteArray("\0\0\0\0\0\0\0\0Ana", 11), std::nullopt},
      {"unknown code", QByteArray("FOOBAR\0\0Ana", 11), std::nullopt},
      {"shorter than the code", QByteArray("UNICOD"), std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(exif_local::decodificar_comentario(c.bytes), c.texto);
  }
}

}  // namespace
