// The thumbnail service: what a decode is charged, and the budget that holds decodes back
// whatever the number of threads.
#include "gui/servico_miniaturas.h"

#include "core/imagem/imagem_decodificar.h"

#include "fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace servico_miniaturas;

namespace {

QString jpeg(const QString& caminho, int w, int h, bool progressivo) {
  QImage img = fixturas::quadrantes(w, h).convertToFormat(QImage::Format_RGB888);
  QImageWriter escritor(caminho, "jpeg");
  escritor.setQuality(85);
  escritor.setProgressiveScanWrite(progressivo);
  EXPECT_TRUE(escritor.write(img)) << escritor.errorString().toStdString();
  return caminho;
}

QString png(const QString& caminho, int w, int h) {
  EXPECT_TRUE(fixturas::quadrantes(w, h).save(caminho, "PNG"));
  return caminho;
}

}  // namespace

// JPEG and HEIF are charged what the picture layer says of the thumbnail decoder's options, plus
// the file it reads whole; other formats Qt's decode.
TEST(servico_miniaturas, custo_de_cada_decodificacao) {
  const QString d = ambiente_teste::nova_pasta("servico_custo");
  const qint64 piso = qint64{1} << 20;
  const QString base = jpeg(d + "/base.jpg", 2000, 1600, false);
  const QString prog = jpeg(d + "/prog.jpg", 2000, 1600, true);
  const QString virada = d + "/virada.jpg";  // EXIF orientation 6: the decode turns it into a copy
  ASSERT_TRUE(fixturas::gravar(virada, fixturas::jpeg(fixturas::quadrantes(2000, 1600), fixturas::tiff_minimo(6))));
  const QString heic = d + "/com_miniatura.heic";  // a thumbnail item of 640 x 480
  ASSERT_TRUE(fixturas::gravar(heic, fixturas::heic(fixturas::quadrantes(2560, 1920), 1, {}, {}, 640)));
  const QString p = png(d + "/p.png", 900, 700);
  fixturas::gravar(d + "/lixo.jpg", QByteArray("\xff\xd8 not a jpeg", 13));
  auto arquivo = [](const QString& c) { return QFileInfo(c).size(); };
  // A progressive picture holds its whole coefficient buffer at every scale (Qt writes 4:2:0:
  // 2 bytes a coefficient for the luma plane and both quarter-size chroma planes).
  const qint64 coeficientes = qint64{2000} * 1600 * 2 * 3 / 2;
  struct Caso {
    QString caminho;
    int lado;
    qint64 esperado;
  } casos[] = {
      {base, 0, qint64{2000} * 1600 * 3 + arquivo(base)},
      {base, 500, qint64{1000} * 800 * 3 + arquivo(base)},  // DCT 1/2: at 1/4 the height would be below 500
      {base, 80, piso},                                     // 1/8: 250 x 200 and the file, below the floor
      {virada, 500, qint64{1000} * 800 * 3 * 2 + arquivo(virada)},
      {virada, 240, qint64{500} * 400 * 3 * 2 + arquivo(virada)},  // 1/4
      {prog, 0, qint64{2000} * 1600 * 3 + coeficientes + arquivo(prog)},
      {prog, 240, qint64{500} * 400 * 3 + coeficientes + arquivo(prog)},
      {heic, 400, qint64{640} * 480 * 6 + arquivo(heic)},  // the thumbnail item serves
      {heic, 500, qint64{2560} * 1920 * 6 + arquivo(heic)},  // it doesn't: the primary is decoded
      {heic, 0, qint64{2560} * 1920 * 6 + arquivo(heic)},
      {p, 240, qint64{900} * 700 * 4 * 2 + arquivo(p)},  // Qt's readers decode a PNG whole
      {d + "/lixo.jpg", 240, piso},
      {d + "/ausente.jpg", 240, piso},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE((c.caminho + " " + QString::number(c.lado)).toStdString());
    EXPECT_EQ(bytes_para_decodificar(c.caminho, c.lado), c.esperado);
  }
}

TEST(servico_miniaturas, custo_de_heic_e_o_do_caminho_que_a_camada_toma) {
  QUELTO_EXIGIR_TESTDATA();
  const QString c = ambiente_teste::arquivo_testdata("camera/heif/IMG_2927.HEIC");
  if (c.isEmpty()) GTEST_SKIP() << "IMG_2927.HEIC not in the test data";
  const qint64 primaria = qint64{3024} * 4032 * 6 + QFileInfo(c).size();
  EXPECT_EQ(bytes_para_decodificar(c, 0), primaria);
  // Where the picture layer decodes the grid reduced tile by tile (it has no thumbnail item), what
  // that path holds is charged: a few MB, so many such decodes share the budget.
  for (int lado : {80, 240, 2000}) {
    SCOPED_TRACE(lado);
    imagem::OpcoesDecodificacao op;
    op.em_pe = true;
    op.lado_minimo = lado;
    op.ler_metadados = false;
    op.usar_miniatura_heif = true;
    const auto d = imagem::decodificar(c, op);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->de_miniatura);
    EXPECT_EQ(d->grade_reduzida, lado < 2000);
    const auto custo = imagem::custo_de_decodificacao(c, op);
    ASSERT_TRUE(custo);
    EXPECT_EQ(custo->largura, d->largura);
    EXPECT_EQ(bytes_para_decodificar(c, lado), custo->bytes_pico + QFileInfo(c).size());
    if (d->grade_reduzida) {
      EXPECT_LT(bytes_para_decodificar(c, lado), 8 << 20);
    } else {
      EXPECT_EQ(bytes_para_decodificar(c, lado), primaria);
    }
  }

  // A grid decodes at its grid's canvas whatever its ispe says: 12000 x 9000 behind an ispe of 64 x 64.
  const QString grade = ambiente_teste::nova_pasta("servico_custo_grade") + "/grade.heic";
  ASSERT_TRUE(fixturas::gravar(grade, fixturas::heic_grade_adulterada(fixturas::ler(c), 12000, 9000)));
  for (int lado : {0, 240}) {
    SCOPED_TRACE(lado);
    EXPECT_EQ(bytes_para_decodificar(grade, lado), qint64{12000} * 9000 * 6 + QFileInfo(grade).size());
  }
}

// Decodes charged 8 MB each under budgets of 20 MB and of 1 byte: never more at once than fits,
// and one alone always goes, on a pool of 6 threads.
TEST(servico_miniaturas, orcamento_limita_decodificacoes_em_curso) {
  const QString d = ambiente_teste::nova_pasta("servico_orcamento");
  std::vector<LoteEmOrdem::Item> itens;
  for (int i = 0; i < 24; ++i) itens.push_back({i, png(d + QString("/f%1.png").arg(i), 1000, 1000)});
  const qint64 um = bytes_para_decodificar(itens[0].caminho, 80);
  ASSERT_EQ(um, qint64{1000} * 1000 * 8 + QFileInfo(itens[0].caminho).size());
  struct Caso {
    qint64 orcamento;
    int no_maximo;
  };
  for (const Caso c : {Caso{20 << 20, 2}, Caso{1, 1}}) {
    SCOPED_TRACE(c.orcamento);
    ServicoMiniaturas servico(6, c.orcamento);
    std::atomic<int> em_curso{0}, maior{0}, feitas{0};
    auto lote = std::make_shared<LoteEmOrdem>(itens, [&](const LoteEmOrdem::Item& item) {
      Tarefa t;
      t.caminho = item.caminho;
      t.lado = 80;
      t.sem_decodificar = [] { return false; };
      t.decodificar = [&] {
        const int agora = ++em_curso;
        int m = maior.load();
        while (agora > m && !maior.compare_exchange_weak(m, agora)) {
        }
        QThread::msleep(3);  // overlap with the other threads' tasks
        --em_curso;
        ++feitas;
      };
      return t;
    });
    ASSERT_TRUE(servico.adicionar(lote));
    lote->esperar_fim();
    EXPECT_EQ(feitas.load(), 24);
    EXPECT_LE(maior.load(), c.no_maximo);
    EXPECT_LE(servico.tomar_pico_bytes(), std::max(c.orcamento, um));
  }
}

// Cache hits run outside the budget, a cancelled batch hands out nothing more, and a batch whose
// client queue is full waits for acordar() instead of running ahead.
TEST(servico_miniaturas, lote_respeita_cancelamento_e_fila_cheia) {
  ServicoMiniaturas servico(4, 1);
  std::vector<LoteEmOrdem::Item> itens;
  for (int i = 0; i < 40; ++i) itens.push_back({i, QString("/nao/existe/%1.jpg").arg(i)});
  std::atomic<size_t> na_fila{0};
  std::atomic<int> tomadas{0};
  auto fazer = [&](const LoteEmOrdem::Item&) {
    ++tomadas;
    Tarefa t;
    t.sem_decodificar = [&] {
      ++na_fila;
      return true;
    };
    return t;
  };
  auto lote = std::make_shared<LoteEmOrdem>(itens, fazer, 5, [&] { return na_fila.load(); });
  ASSERT_TRUE(servico.adicionar(lote));
  while (na_fila.load() < 5) QThread::msleep(1);
  QThread::msleep(20);
  EXPECT_EQ(tomadas.load(), 5) << "no more taken than the client's queue holds";
  na_fila = 0;
  servico.acordar();
  while (na_fila.load() < 5) QThread::msleep(1);
  lote->cancelar();
  lote->esperar_fim();
  EXPECT_EQ(tomadas.load(), 10);
  EXPECT_FALSE(lote->priorizar({itens[0]}));
  EXPECT_TRUE(lote->esgotado());
}
