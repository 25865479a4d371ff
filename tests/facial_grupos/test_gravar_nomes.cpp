// Writing the face tab's names into pictures made in code: one pass per picture, nothing lost,
// no failure reported as written.
#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/trava_tags.h"
#include "gui/facial/edicao_grupos.h"
#include "gui/facial/salvar_tags_worker.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace {

using namespace edicao_grupos;

QString nova_jpeg(const QString& pasta, const QString& nome, const QByteArray& exif = fixturas::tiff_minimo(1)) {
  const QString arq = pasta + "/" + nome;
  EXPECT_TRUE(fixturas::gravar(arq, fixturas::jpeg(fixturas::quadrantes(16, 16), exif)));
  return arq;
}

struct Saida {
  int gravados = -1;
  int falhas = -1;
  int progressos = 0;
};

Saida escrever(std::vector<EntradaDiferenca> d) {
  Saida s;
  Worker<SalvarTagsCompletoWorker> w(std::move(d));
  QObject::connect(&w, &SalvarTagsCompletoWorker::progresso, [&](int, int) { ++s.progressos; });
  QObject::connect(&w, &SalvarTagsCompletoWorker::terminado, [&](int g, int f) {
    s.gravados = g;
    s.falhas = f;
  });
  w.start();
  w.wait();
  return s;
}

qint64 mtime_ns(const QString& arq) {
  struct stat st {};
  ::stat(QFile::encodeName(arq).constData(), &st);
  return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

GrupoRostos grupo(const QStringList& arquivos, const QString& nome) {
  GrupoRostos g;
  for (const QString& a : arquivos) {
    RegistroRosto r;
    r.caminho = a;
    g.rostos.append(r);
  }
  g.arquivos = arquivos_dos_rostos(g.rostos);
  g.nome_exibicao = nome;
  return g;
}

TEST(gravar_nomes, aplicar_renomear_e_dois_grupos) {
  const QString pasta = ambiente_teste::nova_pasta("nomes_aplicar");
  const QString a = nova_jpeg(pasta, "a.jpg"), b = nova_jpeg(pasta, "b.jpg"), c = nova_jpeg(pasta, "c.jpg");
  ListaGrupos grupos{grupo({a, b, c}, "Ana")};
  EstadoTags salvo;
  EstadoTags estado = construir_estado_tags(grupos);
  Saida s = escrever(diferenca_estados(salvo, estado));
  EXPECT_EQ(s.gravados, 3);
  EXPECT_EQ(s.falhas, 0);
  EXPECT_EQ(s.progressos, 3);
  for (const QString& f : {a, b, c}) EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(f), QStringList({"Ana"}));
  salvo = estado;

  // Applying again: nothing to write, and no picture rewritten.
  const qint64 antes = mtime_ns(a);
  s = escrever(diferenca_estados(salvo, construir_estado_tags(grupos)));
  EXPECT_EQ(s.gravados, 0);
  EXPECT_EQ(s.falhas, 0);
  // A pass whose names are already there does not rewrite the file either.
  EXPECT_EQ(modulo_facial::_atualizar_nomes_no_arquivo(a, {}, {"ANA"}).gravados, QStringList({"ANA"}));
  EXPECT_EQ(mtime_ns(a), antes);

  // A rename replaces the name; a picture in two named groups gets both.
  renomear(grupos, 0, "Ana", "bia");
  grupos.append(grupo({b}, "Caio"));
  estado = construir_estado_tags(grupos);
  s = escrever(diferenca_estados(salvo, estado));
  EXPECT_EQ(s.gravados, 4);
  EXPECT_EQ(s.falhas, 0);
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(a), QStringList({"Bia"}));
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(b), QStringList({"Bia", "Caio"}));
  salvo = estado;

  // A name that only changes letter case reaches the picture.
  grupos[1].nome_exibicao = "CAIO";
  s = escrever(diferenca_estados(salvo, construir_estado_tags(grupos)));
  EXPECT_EQ(s.gravados, 1);
  EXPECT_EQ(modulo_facial::_ler_nomes_tags_do_arquivo(b), QStringList({"Bia", "CAIO"}));

  // Removing the last name deletes UserComment.
  const auto r = modulo_facial::_atualizar_nomes_no_arquivo(a, {"bia"}, {});
  EXPECT_TRUE(r.falhas.isEmpty());
  EXPECT_FALSE(exif_local::ler(a).bloco.contem(exif_local::CHAVE_USER_COMMENT));
  EXPECT_EQ(exif_local::ler(a).bloco.texto("Exif.Image.Make"), "Quelto");
}

TEST(gravar_nomes, falhas_nao_contam_como_gravadas_e_nada_muda) {
  const QString pasta = ambiente_teste::nova_pasta("nomes_falhas");
  // Make's value pointing far outside the block: a damaged block exiv2 would "repair".
  QByteArray quebrado = fixturas::tiff_minimo(1);
  quebrado[18] = char(0x88);
  quebrado[19] = char(0x13);
  const QString danificado = nova_jpeg(pasta, "d.jpg", quebrado);
  fixturas::OpcoesPng op;
  op.exif = fixturas::tiff_minimo(1);
  const QString png = pasta + "/p.png";
  ASSERT_TRUE(fixturas::gravar(png, fixturas::png(fixturas::quadrantes(8, 8), op)));
  const QString fifo = pasta + "/fila.jpg";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString sumiu = pasta + "/sumiu.jpg";
  const QString bom = nova_jpeg(pasta, "bom.jpg");

  const QByteArray antes_d = fixturas::ler(danificado), antes_p = fixturas::ler(png);
  std::vector<EntradaDiferenca> d;
  for (const QString& f : {danificado, png, fifo, sumiu}) d.push_back({f, {"Velho"}, {"Ana", "Bia"}});
  d.push_back({bom, {}, {"Ana"}});
  // A FIFO opened for reading would block this call for ever: it must never be opened.
  const Saida s = escrever(d);
  EXPECT_EQ(s.gravados, 1);
  EXPECT_EQ(s.falhas, 9);  // three files, two names to add and one to remove each
  EXPECT_EQ(s.progressos, 5);
  EXPECT_EQ(fixturas::ler(danificado), antes_d);
  EXPECT_EQ(fixturas::ler(png), antes_p);
  EXPECT_TRUE(QFileInfo(fifo).exists());
  EXPECT_FALSE(QFileInfo::exists(sumiu));
  const auto r = modulo_facial::_atualizar_nomes_no_arquivo(sumiu, {}, {"Ana"});
  EXPECT_TRUE(r.ausente);
  EXPECT_TRUE(r.falhas.isEmpty() && r.gravados.isEmpty());
}

TEST(gravar_nomes, escritor_e_menu_no_mesmo_arquivo_nao_perdem_nada) {
  const QString pasta = ambiente_teste::nova_pasta("nomes_concorrentes");
  const QString arq = nova_jpeg(pasta, "x.jpg");
  constexpr int N = 40;
  std::thread menu([&] {
    for (int i = 0; i < N; ++i) modulo_facial::_salvar_tag_no_arquivo(arq, QString("Menu %1").arg(i));
  });
  std::vector<EntradaDiferenca> d;
  for (int i = 0; i < N; ++i) d.push_back({arq, {}, {QString("Grupo %1").arg(i)}});
  const Saida s = escrever(d);
  menu.join();
  EXPECT_EQ(s.gravados, N);
  const QStringList nomes = modulo_facial::_ler_nomes_tags_do_arquivo(arq);
  EXPECT_EQ(nomes.size(), 2 * N);
  EXPECT_EQ(trava_tags::travados(), 0);
}

TEST(gravar_nomes, trava_reentrante_e_comum_a_um_link) {
  const QString pasta = ambiente_teste::nova_pasta("nomes_trava");
  const QString arq = nova_jpeg(pasta, "x.jpg");
  const QString link = pasta + "/link.jpg";
  ASSERT_TRUE(QFile::link(arq, link));
  trava_tags::TravaTags t(link);
  {
    // The same thread takes it again, through the file's own name: one lock.
    trava_tags::TravaTags de_novo(arq);
    EXPECT_EQ(trava_tags::travados(), 1);
  }
  EXPECT_EQ(trava_tags::travados(), 1);
}

}  // namespace
