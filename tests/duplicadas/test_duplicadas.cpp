// The duplicate finders on pictures made in the test: grouping rules, record lines, progress,
// cancel, the reject folder and the transfer into it.
#include "core/modulo_duplicadas.h"

#include "core/imagem/imagem_jpeg.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>

using namespace modulo_duplicadas;

namespace {

// A picture of coloured blocks over a gradient; each seed gives a different scene. Sharpness
// stays well below the cap, so a blurred copy scores lower.
Plano8 cena(int semente, int w = 320, int h = 240) {
  // Three interleaved bytes a pixel with no row padding, the layout the other helpers index by
  // hand.
  Plano8 p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Blocks are 40 pixels wide and high, so 320 x 240 holds 8 x 6 of them. The seed shifts the
      // number of every block.
      const uint32_t bloco = uint32_t((x / 40) * 7 + (y / 40) * 13 + semente * 101);
      // The product wraps at 32 bits and its top byte becomes the shade, so neighbouring blocks
      // get unrelated values. Seed 1 at (0,0): bloco is 101, v is 107, and the pixel is 107, 214,
      // 65, the last being 321 cut to a byte. No random source is involved, so the same seed and
      // size repeat the same picture.
      const uint32_t v = (bloco * 2654435761u) >> 24;
      for (int c = 0; c < 3; ++c)
        p.px[(size_t(y) * w + x) * 3 + c] = uint8_t((v * (c + 1) + x / 4 + y / 4) & 0xff);
    }
  return p;
}

// Replaces each pixel by the mean of the 5 x 5 square around it, channel by channel. It reads from
// p and writes to the copy, so values already blurred never feed the next ones.
Plano8 borrada(const Plano8& p) {
  Plano8 o = p;
  for (int y = 0; y < p.altura; ++y)
    for (int x = 0; x < p.largura; ++x)
      for (int c = 0; c < 3; ++c) {
        int s = 0, n = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            // Clamping repeats the border pixels outside the picture, so n reaches 25 even in a
            // corner.
            const int yy = std::clamp(y + dy, 0, p.altura - 1), xx = std::clamp(x + dx, 0, p.largura - 1);
            s += p.px[(size_t(yy) * p.largura + xx) * 3 + c];
            ++n;
          }
        o.px[(size_t(y) * p.largura + x) * 3 + c] = uint8_t(s / n);
      }
  return o;
}

// Turned a quarter to the right: stored this way, EXIF Orientation 6 shows it as `p`.
Plano8 deitada(const Plano8& p) {
  // Width and height swap: 320 x 240 becomes 240 x 320. Source pixel (0,0) lands in row 0, column
  // 239, and (319,0) in row 319 of the same column.
  Plano8 o{p.altura, p.largura, 3, std::vector<uint8_t>(p.px.size())};
  for (int y = 0; y < p.altura; ++y)
    for (int x = 0; x < p.largura; ++x)
      std::memcpy(&o.px[(size_t(x) * o.largura + (o.largura - 1 - y)) * 3], &p.px[(size_t(y) * p.largura + x) * 3], 3);
  return o;
}

// A little-endian TIFF block with the given times and orientation.
QByteArray exif(const char* original, const char* datahora = nullptr, int orientacao = 0) {
  // tipo holds the TIFF field type: 2 is ASCII, 3 SHORT, 4 LONG.
  struct Entrada {
    uint16_t tag, tipo;
    QByteArray valor;  // ASCII text with its NUL, or a SHORT/LONG value
  };
  auto u16 = [](QByteArray& b, uint16_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
  auto u32 = [](QByteArray& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff)); };
  // Lays out one directory: the entry count, 12 bytes an entry, the link to the next directory,
  // then the values too long for their entry. inicio is the directory's own offset from the start
  // of the TIFF block, needed because offsets in TIFF count from there and not from the directory.
  auto ifd = [&](const std::vector<Entrada>& es, uint32_t inicio) {
    QByteArray corpo, dados;
    u16(corpo, uint16_t(es.size()));
    // First byte after the entries and the 4-byte link. One entry at offset 8 gives 8 + 2 + 12 + 4
    // = 26.
    const uint32_t base_dados = inicio + 2 + 12 * uint32_t(es.size()) + 4;
    for (const auto& e : es) {
      u16(corpo, e.tag);
      u16(corpo, e.tipo);
      // The count is in units of the type: for text its bytes with the NUL, 20 for a date and
      // time; for the numeric entries a single value.
      u32(corpo, e.tipo == 2 ? uint32_t(e.valor.size()) : 1);
      if (e.valor.size() <= 4) {
        // Up to 4 bytes sit in the entry itself, at the left and padded with zeros: orientation 6
        // is stored as 06 00 00 00. Anything longer is replaced by its offset.
        QByteArray v = e.valor;
        v.resize(4, '\0');
        corpo.append(v);
      } else {
        u32(corpo, base_dados + uint32_t(dados.size()));
        dados.append(e.valor);
      }
    }
    // A zero link ends the chain of directories.
    u32(corpo, 0);
    return corpo + dados;
  };
  auto texto = [](const char* s) { return QByteArray(s) + '\0'; };
  // The length is given because the header's fourth byte is a NUL, which reading the literal as a
  // C string would drop.
  QByteArray tiff("II*\0", 4);
  // The first directory follows the 8-byte header directly; the calls to ifd below rely on the
  // same 8.
  u32(tiff, 8);
  // Entries are added in ascending tag order, as TIFF asks: 274, 306, then 0x8769.
  std::vector<Entrada> ifd0;
  if (orientacao) {
    QByteArray v;
    u16(v, uint16_t(orientacao));
    ifd0.push_back({274, 3, v});
  }
  if (datahora) ifd0.push_back({306, 2, texto(datahora)});
  // Four placeholder bytes for the pointer to the Exif directory, whose position is known only
  // once this directory has been measured.
  if (original) ifd0.push_back({0x8769, 4, QByteArray(4, '\0')});
  QByteArray bloco0 = ifd(ifd0, 8);
  if (original) {
    // With the original time alone, the first directory takes 2 + 12 + 4 = 18 bytes, so the Exif
    // directory starts at 26.
    const uint32_t inicio_exif = 8 + uint32_t(bloco0.size());
    // The real offset is again 4 bytes long, so the rebuilt directory keeps its size and
    // inicio_exif stays true.
    ifd0.back().valor.clear();
    u32(ifd0.back().valor, inicio_exif);
    bloco0 = ifd(ifd0, 8);
    return tiff + bloco0 + ifd({{36867, 2, texto(original)}}, inicio_exif);
  }
  return tiff + bloco0;
}

// Encodes p, writes it and returns the path, so a call can stand where a path is wanted. Missing
// parent folders are created. Checks use EXPECT because gtest's ASSERT macros need a function
// returning void.
QString jpeg(const QString& caminho, const Plano8& p, int qualidade = 95, const QByteArray& bloco_exif = {}) {
  imagem_jpeg::OpcoesJpeg op;
  op.qualidade = qualidade;
  op.exif = bloco_exif;
  QByteArray saida;
  QString erro;
  EXPECT_TRUE(imagem_jpeg::codificar(p.px.data(), p.largura, p.altura, p.largura * 3, op, saida, &erro))
      << erro.toStdString();
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  // The destructor closes the file on return, so its bytes are on disk before a finder opens it.
  QFile f(caminho);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(saida);
  return caminho;
}

QStringList nomes(const QStringList& caminhos) {
  QStringList n;
  for (const auto& c : caminhos) n << QFileInfo(c).fileName();
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Identical mode

TEST(duplicadas_identicas, regras_de_agrupamento) {
  const QString d = ambiente_teste::nova_pasta("ident");
  // Inside the scanned folder on purpose: the copy put there matches a1 in pixels and time and
  // would join its group if the reject folder were searched.
  const QString refugo = d + "/Refugo";
  const QByteArray t1 = exif("2023:05:01 10:00:00");
  const Plano8 a = cena(1);
  // The blurred copy comes first: the sharper one must still be proposed for keeping.
  jpeg(d + "/a0_borrada.jpg", borrada(a), 90, t1);
  jpeg(d + "/a1_original.jpg", a, 95, t1);
  jpeg(d + "/a2_deitada.jpg", deitada(a), 95, exif("2023:05:01 10:00:00", nullptr, 6));
  // One second off is enough to keep the same pixels out of the group.
  jpeg(d + "/a3_outra_hora.jpg", a, 95, exif("2023:05:01 10:00:01"));
  // Two pictures that both lack a time may still group with each other.
  jpeg(d + "/b1_sem_hora.jpg", cena(2), 95);
  jpeg(d + "/b2_sem_hora.jpg", cena(2), 80);
  jpeg(d + "/c_unica.jpg", cena(3), 95);
  jpeg(refugo + "/a4_no_refugo.jpg", a, 95, t1);
  // The temporary creates an empty file and closes it at once. A file that is no picture must be
  // passed over without an error, unlike the broken JPEG below.
  QFile(d + "/notas.txt").open(QIODevice::WriteOnly);
  QFile ruim(d + "/quebrada.jpg");
  ASSERT_TRUE(ruim.open(QIODevice::WriteOnly));
  // Starts with JPEG marker bytes, so only decoding can show that it is not a picture.
  ruim.write("\xff\xd8\xff\xe0 not a picture");
  ruim.close();

  const ResultadoDuplicadas r = _logica_encontrar_identicas({d}, refugo, false);
  // One kept copy a group, in group order. Pictures with no partner, such as a3_outra_hora.jpg and
  // c_unica.jpg, appear in neither list.
  EXPECT_EQ(nomes(r.mantidos_caminhos), (QStringList{"a1_original.jpg", "b1_sem_hora.jpg"}));
  EXPECT_EQ(nomes(r.refugo_caminhos), (QStringList{"a0_borrada.jpg", "b2_sem_hora.jpg"}));
  ASSERT_EQ(r.grupos_miniaturas.size(), 2u);
  EXPECT_EQ(r.grupos_miniaturas[0].mantido, d + "/a1_original.jpg");
  EXPECT_EQ(r.grupos_miniaturas[0].refugos, QStringList{d + "/a0_borrada.jpg"});
  ASSERT_EQ(r.erros_leitura.size(), 1);
  EXPECT_TRUE(r.erros_leitura[0].startsWith("Arquivo ignorado (corrompido ou ilegível): 'quebrada.jpg' — "))
      << r.erros_leitura[0].toStdString();
  EXPECT_TRUE(r.erros_transferencia.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(d + "/a0_borrada.jpg")) << "nothing moves without a transfer";

  // Pins the exact form of the line, with one decimal in both measures; the measured values
  // themselves are left open.
  const QRegularExpression forma(R"(^'a1_original\.jpg' \(Res: 320x240, Nitidez: \d+\.\d, Score: \d+\.\d\)$)");
  EXPECT_TRUE(forma.match(r.mantidos[0]).hasMatch()) << r.mantidos[0].toStdString();
  EXPECT_TRUE(r.refugo[0].startsWith("'a0_borrada.jpg' (Res: 320x240, Nitidez: "));
  EXPECT_TRUE(r.refugo[0].endsWith(") -> (Original: a1_original.jpg)")) << r.refugo[0].toStdString();
}

TEST(duplicadas_identicas, tamanho_diferente_abre_grupo_novo_sem_roubar_membros) {
  const QString d = ambiente_teste::nova_pasta("tamanho");
  const Plano8 a = cena(4);
  // Same scene at another size: its hash matches the first group's, but sizes differ.
  Plano8 menor = redimensionar_lanczos(a, 300, 225);
  // The sizes alternate, so 3.jpg must go back to the first group after 2.jpg has opened the
  // second, and 4.jpg must then find that second group.
  const QString p1 = jpeg(d + "/1.jpg", a), p2 = jpeg(d + "/2.jpg", menor), p3 = jpeg(d + "/3.jpg", a, 90),
                p4 = jpeg(d + "/4.jpg", menor, 90);
  // Without close hashes the pictures would be kept apart by looks, and the size rule would not be
  // tested at all.
  ASSERT_LE(distancia_hash(medir_imagem(p1).hash, medir_imagem(p2).hash), 2);
  const auto r = _logica_encontrar_identicas({p1, p2, p3, p4}, d + "/Refugo", false);
  ASSERT_EQ(r.grupos_miniaturas.size(), 2u);
  QStringList g1{r.grupos_miniaturas[0].mantido}, g2{r.grupos_miniaturas[1].mantido};
  g1 << r.grupos_miniaturas[0].refugos;
  g2 << r.grupos_miniaturas[1].refugos;
  // Sorted because this test is about membership, not about which copy is proposed for keeping.
  std::sort(g1.begin(), g1.end());
  std::sort(g2.begin(), g2.end());
  EXPECT_EQ(g1, (QStringList{p1, p3}));
  EXPECT_EQ(g2, (QStringList{p2, p4}));
}

TEST(duplicadas_identicas, progresso_conta_entradas_e_cancelamento_para_entre_elas) {
  const QString d = ambiente_teste::nova_pasta("progresso");
  const QString a = jpeg(d + "/a.jpg", cena(5)), b = jpeg(d + "/pasta/b.jpg", cena(5)), c = jpeg(d + "/c.jpg", cena(5));
  std::vector<std::pair<int, int>> chamadas;
  // Four inputs make the total 4. The missing file still counts as one, so c.jpg is reported as 3
  // of 4.
  const auto r = _logica_encontrar_duplicadas({a, d + "/nao_existe.jpg", d + "/pasta", c}, d + "/Refugo", false, false,
                                              nullptr, [&](int f, int t) { chamadas.emplace_back(f, t); });
  // The folder is walked but not counted.
  EXPECT_EQ(chamadas, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}}));
  // The uncounted folder still supplied b.jpg: three equal pictures leave two rejects.
  EXPECT_EQ(r.refugo_caminhos.size(), 2);

  auto flag = std::make_shared<FlagInterromper>();
  chamadas.clear();
  // Transfer is switched on here, so b.jpg would leave its place if the cancel raised at the
  // second report did not prevent it.
  const auto r2 = _logica_encontrar_duplicadas({a, b, c}, d + "/Refugo", true, false, flag, [&](int f, int t) {
    chamadas.emplace_back(f, t);
    if (f == 2) flag->interromper = true;
  });
  // No third report: the flag is seen before c.jpg is taken up.
  EXPECT_EQ(chamadas.size(), 2u);
  EXPECT_EQ(r2.refugo_caminhos, QStringList{b}) << "the groups of the pictures examined so far";
  EXPECT_TRUE(QFileInfo::exists(b)) << "no transfer after a cancel";
}

TEST(duplicadas_identicas, transfere_para_o_refugo_sem_substituir) {
  const QString d = ambiente_teste::nova_pasta("transfere");
  const QString refugo = d + "/Refugo";
  // Three files of one name from different folders compete for the same target name; the falling
  // quality makes them differ in bytes.
  jpeg(d + "/x/foto.jpg", cena(6), 95);
  jpeg(d + "/y/foto.jpg", cena(6), 85);
  jpeg(d + "/z/foto.jpg", cena(6), 75);
  jpeg(refugo + "/foto.jpg", cena(9));  // an older reject of the same name
  // The old reject's bytes are kept to show later that foto.jpg is still that file and not a new
  // one under its name.
  const QByteArray antigo = [&] {
    QFile f(refugo + "/foto.jpg");
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  const auto r = _logica_encontrar_duplicadas({d}, refugo, true, false);
  ASSERT_EQ(r.refugo_caminhos.size(), 2);
  EXPECT_TRUE(r.erros_transferencia.isEmpty());
  // refugo_caminhos holds the source paths, which are gone after a move.
  for (const QString& c : r.refugo_caminhos) EXPECT_FALSE(QFileInfo::exists(c)) << c.toStdString();
  EXPECT_EQ(QDir(refugo).entryList(QDir::Files), (QStringList{"foto (01).jpg", "foto (02).jpg", "foto.jpg"}));
  QFile f(refugo + "/foto.jpg");
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(f.readAll(), antigo);

  // Copy mode keeps the source.
  const QString d2 = ambiente_teste::nova_pasta("copia");
  jpeg(d2 + "/1.jpg", cena(7), 95);
  const QString fonte = jpeg(d2 + "/2.jpg", cena(7), 80);
  const auto r2 = _logica_encontrar_duplicadas({d2}, d2 + "/Refugo", true, true);
  EXPECT_EQ(r2.refugo_caminhos.size(), 1);
  // The same list after a copy: the source path still exists, and the reject folder holds its
  // copy.
  EXPECT_TRUE(QFileInfo::exists(r2.refugo_caminhos[0]));
  EXPECT_EQ(QDir(d2 + "/Refugo").entryList(QDir::Files).size(), 1);
}

TEST(duplicadas_identicas, falha_ao_criar_refugo_encerra_antes_de_abrir_fotos) {
  const QString d = ambiente_teste::nova_pasta("sem_refugo");
  jpeg(d + "/a.jpg", cena(8));
  jpeg(d + "/b.jpg", cena(8));
  // A plain file where a parent folder is needed makes creating the reject folder fail.
  QFile arq(d + "/ocupado");
  ASSERT_TRUE(arq.open(QIODevice::WriteOnly));
  arq.close();
  const auto r = _logica_encontrar_duplicadas({d}, d + "/ocupado/Refugo", true, false);
  // The folder error is the only message and no group is returned, although a.jpg and b.jpg would
  // have formed one.
  ASSERT_EQ(r.erros_leitura.size(), 1);
  EXPECT_TRUE(r.erros_leitura[0].startsWith("Erro ao criar pasta de refugo: "));
  EXPECT_TRUE(r.mantidos.isEmpty());
  EXPECT_TRUE(r.refugo_caminhos.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Similar mode

TEST(duplicadas_similares, sensibilidades) {
  // Names and numbers are both accepted, with spaces trimmed. Time has a floor of 1 and keeps 99
  // as it is; the visual limit is held to 0 to 64. Text that is no whole number, 2.5 included,
  // falls back to 2 and 12, which are the time of conservador but the visual limit of moderado.
  struct Caso {
    const char* texto;
    int tempo, visual;
  } casos[] = {
      {"conservador", 2, 8}, {"moderado", 5, 12}, {"agressivo", 10, 18}, {"abc", 2, 12}, {"x", 2, 12},
      {"0", 1, 0},           {"99", 99, 64},      {"-3", 1, 0},          {" 7 ", 7, 7}, {"2.5", 2, 12},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(ler_intervalo_tempo(c.texto), c.tempo);
    EXPECT_EQ(ler_limite_visual(c.texto), c.visual);
  }
}

TEST(duplicadas_similares, cadeias_por_tempo_e_grupos_por_aparencia) {
  const QString d = ambiente_teste::nova_pasta("similares");
  // 10:00:00, :02, :04 chain with a gap of 2 s; the picture at :04 looks different.
  jpeg(d + "/s1.jpg", cena(10), 95, exif("2023:05:01 10:00:02"));
  // The blurred picture is the earlier one, so keeping s1.jpg shows that sharpness decides and not
  // the time.
  jpeg(d + "/s0.jpg", borrada(cena(10)), 95, exif("2023:05:01 10:00:00"));
  jpeg(d + "/s2.jpg", cena(11), 95, exif("2023:05:01 10:00:04"));
  // 11:00:00 and 11:00:03: no chain, though the pictures are the same.
  jpeg(d + "/t0.jpg", cena(12), 95, exif("2023:05:01 11:00:00"));
  // Carries its time in DateTime only, so joining it later also depends on that second source.
  jpeg(d + "/t1.jpg", borrada(cena(12)), 95, exif(nullptr, "2023:05:01 11:00:03"));
  // The same scene as s1.jpg, but without a time it can enter no chain.
  jpeg(d + "/sem_hora.jpg", cena(10), 95);

  std::vector<std::pair<int, int>> chamadas;
  // A gap equal to the limit still joins: with 2, 10:00:00 links to :02 and :02 to :04, although
  // the ends are 4 seconds apart.
  const auto r = _logica_encontrar_similares({d}, d + "/Refugo", "2", "12", false, nullptr,
                                             [&](int f, int t) { chamadas.emplace_back(f, t); });
  EXPECT_EQ(r.mantidos_caminhos, QStringList{d + "/s1.jpg"});
  EXPECT_EQ(r.refugo_caminhos, QStringList{d + "/s0.jpg"});
  ASSERT_EQ(r.mantidos.size(), 1);
  EXPECT_TRUE(r.mantidos[0].endsWith(", EXIF: 2023:05:01 10:00:02)")) << r.mantidos[0].toStdString();
  EXPECT_TRUE(r.refugo[0].endsWith(", EXIF: 2023:05:01 10:00:00) -> (Original: s1.jpg)")) << r.refugo[0].toStdString();
  // Six times read, then the three members of the one chain hashed.
  std::vector<std::pair<int, int>> esperado;
  // The two phases report separate totals, so the count starts again at 1. Pictures outside a
  // chain are never hashed in the second.
  for (int i = 1; i <= 6; ++i) esperado.emplace_back(i, 6);
  for (int i = 1; i <= 3; ++i) esperado.emplace_back(i, 3);
  EXPECT_EQ(chamadas, esperado);

  // A wider gap joins the 11:00 pair as well; the move goes into the reject folder.
  const auto r2 = _logica_encontrar_similares({d}, d + "/Refugo", "agressivo", "moderado", true);
  EXPECT_EQ(nomes(r2.refugo_caminhos), (QStringList{"s0.jpg", "t1.jpg"}));
  EXPECT_EQ(QDir(d + "/Refugo").entryList(QDir::Files), (QStringList{"s0.jpg", "t1.jpg"}));
  EXPECT_TRUE(r2.erros_transferencia.isEmpty());
}

TEST(duplicadas_similares, sem_hora_exif_da_a_mensagem_unica) {
  const QString d = ambiente_teste::nova_pasta("sem_hora");
  jpeg(d + "/a.jpg", cena(13));
  jpeg(d + "/b.jpg", cena(13));
  const auto r = _logica_encontrar_similares({d}, {}, "5", "12", false);
  // One message for the whole run, not one for each picture without a time.
  EXPECT_EQ(r.erros_leitura,
            QStringList{"Nenhum arquivo com timestamp EXIF encontrado para análise de similares temporais."});
  EXPECT_TRUE(r.mantidos.isEmpty());
  // Nothing collected at all: the empty record.
  EXPECT_TRUE(_logica_encontrar_similares({d + "/nada"}, {}, "5", "12", false).erros_leitura.isEmpty());
}

TEST(duplicadas_similares, cancelado_na_leitura_das_horas_devolve_vazio) {
  const QString d = ambiente_teste::nova_pasta("sim_cancel");
  jpeg(d + "/a.jpg", cena(14), 95, exif("2023:05:01 10:00:00"));
  jpeg(d + "/b.jpg", cena(14), 90, exif("2023:05:01 10:00:01"));
  auto flag = std::make_shared<FlagInterromper>();
  // The flag goes up at the first report, which belongs to the reading of the times, before any
  // group can exist.
  const auto r = _logica_encontrar_similares({d}, {}, "2", "12", false, flag, [&](int, int) { flag->interromper = true; });
  // Comparing with a default record covers every field that to_json writes, messages included.
  EXPECT_EQ(r.to_json(), ResultadoDuplicadas{}.to_json());
}

// ---------------------------------------------------------------------------------------------
// Helpers

TEST(duplicadas, data_exif_prefere_a_original) {
  const QString d = ambiente_teste::nova_pasta("datas");
  // Four sources: both times, DateTime alone, a block holding only an orientation, and no block at
  // all. The last two must give no value, not an empty text.
  struct Caso {
    const char* nome;
    QByteArray bloco;
    std::optional<QString> esperado;
  } casos[] = {
      {"ambas", exif("2021:01:02 03:04:05", "2022:02:02 02:02:02"), QString("2021:01:02 03:04:05")},
      {"so_ifd0", exif(nullptr, "2022:02:02 02:02:02"), QString("2022:02:02 02:02:02")},
      {"nenhuma", exif(nullptr, nullptr, 1), std::nullopt},
      {"sem_exif", QByteArray(), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(_extrair_data_exif(jpeg(d + "/" + c.nome + ".jpg", cena(1, 16, 16), 90, c.bloco)), c.esperado);
  }
  EXPECT_EQ(_extrair_data_exif(d + "/nao_existe.jpg"), std::nullopt);
}

TEST(duplicadas, transferencia_usa_nome_livre_e_nunca_substitui) {
  const QString d = ambiente_teste::nova_pasta("transf");
  const QString a = jpeg(d + "/a/IMG.jpg", cena(1, 16, 16)), b = jpeg(d + "/b/IMG.jpg", cena(2, 16, 16));
  // The target folder does not exist yet, so the transfer has to create it.
  EXPECT_TRUE(_executar_transferencia(a, d + "/Refugo/novo", "IMG.jpg", false));
  EXPECT_TRUE(_executar_transferencia(b, d + "/Refugo/novo", "IMG.jpg", true));
  EXPECT_EQ(QDir(d + "/Refugo/novo").entryList(QDir::Files), (QStringList{"IMG (01).jpg", "IMG.jpg"}));
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_TRUE(QFileInfo::exists(b));
  // A copy keeps the source's modification time.
  EXPECT_EQ(QFileInfo(b).lastModified(), QFileInfo(d + "/Refugo/novo/IMG (01).jpg").lastModified());
  // A source that is not there makes the transfer return false.
  EXPECT_FALSE(_executar_transferencia(d + "/sumiu.jpg", d + "/Refugo/novo", "sumiu.jpg", false));
}

// ---------------------------------------------------------------------------------------------
// Pictures from outside

namespace {
QString gravar(const QString& caminho, const QByteArray& dados) {
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  QFile f(caminho);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(dados);
  return caminho;
}

// Copied row by row because QImage pads its rows to a multiple of 4 bytes while Plano8 does not: 5
// pixels take 15 bytes here and 16 there.
QImage como_qimage(const Plano8& p) {
  QImage q(p.largura, p.altura, QImage::Format_RGB888);
  for (int y = 0; y < p.altura; ++y) std::memcpy(q.scanLine(y), p.linha(y), size_t(p.largura) * 3);
  return q;
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray conteudo(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(duplicadas, figura_alcancada_duas_vezes_nao_e_sua_propria_duplicata) {
  const QString d = ambiente_teste::nova_pasta("duas_vezes");
  const QString unica = jpeg(d + "/unica.jpg", cena(20), 95, exif("2023:05:01 10:00:00"));
  // Kept outside d, so the reject folder plays no part in what the scan of d finds.
  const QString refugo = ambiente_teste::nova_pasta("duas_vezes_refugo");
  // The picture is reached as a file and through its folder, then through the folder written in
  // two ways, with and without the final slash.
  for (const QStringList& entradas : {QStringList{unica, d}, QStringList{d, d + "/", unica}}) {
    SCOPED_TRACE(entradas.join(", ").toStdString());
    // Transfer is on, so counting the picture as its own duplicate would move the only copy away.
    const auto ident = _logica_encontrar_duplicadas(entradas, refugo, true, false);
    EXPECT_TRUE(ident.mantidos_caminhos.isEmpty());
    EXPECT_TRUE(ident.refugo_caminhos.isEmpty());
    const auto sim = _logica_encontrar_similares(entradas, refugo, "2", "12", true);
    EXPECT_TRUE(sim.mantidos_caminhos.isEmpty());
    EXPECT_TRUE(sim.refugo_caminhos.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(unica)) << "the only copy stays";
  }
  // A real copy beside it is still found, once.
  const QString copia = jpeg(d + "/copia.jpg", cena(20), 80, exif("2023:05:01 10:00:00"));
  const auto r = _logica_encontrar_identicas({unica, d, copia}, refugo, false);
  EXPECT_EQ(r.mantidos_caminhos, QStringList{unica});
  EXPECT_EQ(r.refugo_caminhos, QStringList{copia});
}

TEST(duplicadas, horas_de_tiff_separam_e_juntam) {
  const QString d = ambiente_teste::nova_pasta("tiff");
  // 420 x 420 RGB: the times sit after half a megabyte of pixels.
  const QImage a = como_qimage(cena(21, 420, 420));
  // t1 is the reference: t2 is a day later, t3 a second later, and t4 has the same time as t1 but
  // in the first directory only. The pixels are equal in all four, so the times alone decide the
  // groups.
  const QString t1 = gravar(d + "/t1.tif", fixturas::tiff_rgb(a, "2023:05:01 10:00:00"));
  const QString t2 = gravar(d + "/t2.tif", fixturas::tiff_rgb(a, "2023:05:02 10:00:00"));
  const QString t3 = gravar(d + "/t3.tiff", fixturas::tiff_rgb(a, "2023:05:01 10:00:01"));
  const QString t4 = gravar(d + "/t4.tif", fixturas::tiff_rgb(a, nullptr, "2023:05:01 10:00:00"));
  // Guards the premise: 420 x 420 x 3 is 529200 bytes of pixels, just over the 524288 of half a
  // megabyte.
  ASSERT_GT(QFileInfo(t1).size(), 512 * 1024);
  EXPECT_EQ(_extrair_data_exif(t1), QString("2023:05:01 10:00:00"));
  EXPECT_EQ(_extrair_data_exif(t4), QString("2023:05:01 10:00:00")) << "IFD0 DateTime when no original";
  EXPECT_EQ(medir_imagem(t2).data_exif, QString("2023:05:02 10:00:00"));

  // Identical mode: a day apart is no group; t4's IFD0 time equals t1's original time.
  const auto ident = _logica_encontrar_identicas({t1, t2, t4}, d + "/Refugo", false);
  ASSERT_EQ(ident.grupos_miniaturas.size(), 1u);
  QStringList membros = ident.grupos_miniaturas[0].refugos;
  // The kept copy is added to the rejects and the list sorted, so the check does not depend on
  // which one was kept.
  membros << ident.grupos_miniaturas[0].mantido;
  std::sort(membros.begin(), membros.end());
  EXPECT_EQ(membros, (QStringList{t1, t4}));

  // Similar mode: one second apart joins.
  const auto sim = _logica_encontrar_similares({t1, t2, t3}, {}, "2", "12", false);
  EXPECT_TRUE(sim.erros_leitura.isEmpty()) << sim.erros_leitura.join("\n").toStdString();
  ASSERT_EQ(sim.grupos_miniaturas.size(), 1u);
  membros = sim.grupos_miniaturas[0].refugos;
  membros << sim.grupos_miniaturas[0].mantido;
  std::sort(membros.begin(), membros.end());
  EXPECT_EQ(membros, (QStringList{t1, t3}));
}

TEST(duplicadas, bomba_de_descompressao_e_arquivo_ilegivel) {
  const QString d = ambiente_teste::nova_pasta("bomba");
  // The files only declare 30000 x 30000, which is 900000000 pixels against a limit of 178956970,
  // so they must be refused on the declared size.
  gravar(d + "/bomba.png", fixturas::png_declarando(30000, 30000));
  gravar(d + "/bomba.jpg", fixturas::jpeg_declarando(30000, 30000));
  // A picture that will be refused reserves nothing.
  EXPECT_EQ(bytes_para_preparar(d + "/bomba.png"), 0);
  const auto r = _logica_encontrar_identicas({d}, d + "/Refugo", false);
  ASSERT_EQ(r.erros_leitura.size(), 2);
  for (const QString& nome : {QString("bomba.jpg"), QString("bomba.png")}) {
    SCOPED_TRACE(nome.toStdString());
    EXPECT_TRUE(r.erros_leitura.contains("Arquivo ignorado (corrompido ou ilegível): '" + nome +
                                         "' — picture of 30000 x 30000 pixels exceeds the limit of 178956970 pixels"))
        << r.erros_leitura.join("\n").toStdString();
  }
}

TEST(duplicadas, bytes_em_preparo_ficam_no_limite) {
  const QString d = ambiente_teste::nova_pasta("orcamento");
  // 1200 x 900 JPEGs go row by row into the reduction to 1024 x 768: a decoded row (7 bytes a
  // pixel with CMYK's), the strip of 16 rows laid on its side and its packed sums, the horizontal
  // pass (1024 x 900) and the result, besides the file read whole; about 5.3 MB each while
  // prepared, the whole picture never.
  QStringList arquivos;
  // Two scenes alternate, five files each, giving the 2 groups and 8 rejects checked below.
  // Quality falls with i so that the first file is the largest, and its estimate then bounds the
  // others.
  for (int i = 0; i < 10; ++i) arquivos << jpeg(d + QString("/f%1.jpg").arg(i), cena(30 + i % 2, 1200, 900), 90 - i);
  const qint64 um = bytes_para_preparar(arquivos[0]);
  // Without the file itself the terms are 8400 + 116352 + 2764800 + 2359296 = 5248848 bytes.
  EXPECT_EQ(um, QFileInfo(arquivos[0]).size() + qint64(1200) * 7 + (1200 * 56 + 1024 * 48) +
                    qint64(1024) * 900 * 3 + qint64(1024) * 768 * 3);
  struct Caso {
    qint64 limite, pico_maximo;
  };
  // The first limit has room for two pictures. The second is smaller than any picture: each must
  // still be prepared, but alone, so the peak comes out at exactly um.
  for (const Caso c : {Caso{um * 2, um * 2}, {1, um}}) {
    SCOPED_TRACE(c.limite);
    definir_limite_bytes_em_preparo(c.limite);
    // Takes and drops the peak left by earlier work, so that the next reading covers this run
    // only.
    tomar_pico_bytes_em_preparo();
    const auto r = _logica_encontrar_identicas({d}, d + "/Refugo", false);
    const qint64 pico = tomar_pico_bytes_em_preparo();
    EXPECT_LE(pico, c.pico_maximo);
    // Shows that the peak is really counted; a counter stuck at zero would pass the upper bound.
    EXPECT_GE(pico, um);
    EXPECT_EQ(r.grupos_miniaturas.size(), 2u);
    EXPECT_EQ(r.refugo_caminhos.size(), 8);
  }
  // The limit outlives a run, so it is put back to 0 for whatever runs next.
  definir_limite_bytes_em_preparo(0);
  // A large JPEG is estimated at its DCT-scaled size (decoded at 1/2 while both sides stay 2048):
  // rows of 2200 pixels, 2100 of them through the horizontal pass to 1024 x 977.
  const QString grande = jpeg(d + "/grande.jpg", cena(40, 4400, 4200), 50);
  // Half of 4400 x 4200 is 2200 x 2100; a quarter would be 1100 wide, under 2048. The height
  // follows from 1024 x 4200 / 4400, about 977.
  EXPECT_EQ(bytes_para_preparar(grande), QFileInfo(grande).size() + qint64(2200) * 7 + (2200 * 56 + 1024 * 48) +
                                             qint64(1024) * 2100 * 3 + qint64(1024) * 977 * 3);
  // A picture that is not a JPEG is held whole, with the copy made while it is reduced.
  const QString png = d + "/f.png";
  const Plano8 c = cena(41, 1200, 900);
  // This QImage only wraps the pixels of c without copying them, so c must live until save
  // returns.
  ASSERT_TRUE(QImage(c.px.data(), c.largura, c.altura, c.largura * 3, QImage::Format_RGB888).save(png));
  // 1200 x 900 x 3 is 3240000 bytes, counted twice for the picture and its copy.
  EXPECT_EQ(bytes_para_preparar(png), QFileInfo(png).size() + qint64(1200) * 900 * 3 * 2);
}

// Pictures finish in any order on the pool (a large one first, unreadable ones between), yet the
// record is the one a picture-at-a-time run gives: groups, kept copies and messages in list order.
TEST(duplicadas, preparo_fora_de_ordem_da_o_resultado_em_ordem) {
  const QString d = ambiente_teste::nova_pasta("fora_de_ordem");
  QStringList entradas;
  entradas << jpeg(d + "/a_grande.jpg", cena(50, 2400, 1800), 90);
  for (int i = 0; i < 24; ++i) {
    const QString c = d + QString("/b%1.jpg").arg(i, 2, 10, QChar('0'));
    // True for i = 3, 10 and 17: the three messages expected below.
    if (i % 7 == 3) {
      gravar(c, QByteArray("não é uma foto"));
      entradas << c;
      continue;
    }
    // Five scenes share the other 21 files; with the large pair that makes six groups.
    entradas << jpeg(c, cena(60 + i % 5), 95 - i);
  }
  // Partner of the very first entry, so one group spans the whole list.
  entradas << jpeg(d + "/c_grande.jpg", cena(50, 2400, 1800), 70);
  // A limit of 1 forces one picture at a time and gives the reference; 0 lets several run
  // together.
  auto rodar = [&](qint64 limite) {
    definir_limite_bytes_em_preparo(limite);
    return _logica_encontrar_identicas(entradas, d + "/Refugo", false).to_json();
  };
  const ordered_json um_por_vez = rodar(1);
  const ordered_json paralelo = rodar(0);
  definir_limite_bytes_em_preparo(0);
  // The whole records are compared, so a difference in the order of groups or messages fails as
  // well.
  EXPECT_EQ(paralelo, um_por_vez);
  EXPECT_EQ(paralelo["erros_leitura"].size(), 3u);
  EXPECT_EQ(paralelo["grupos_miniaturas"].size(), 6u);
  const auto s = _logica_encontrar_similares(entradas, d + "/Refugo", "2", "12", false);
  EXPECT_EQ(s.erros_leitura.size(), 1);  // no EXIF time anywhere: the single message
}

TEST(duplicadas, transferencia_diz_onde_a_copia_ficou) {
  const QString d = ambiente_teste::nova_pasta("destino");
  const QString refugo = d + "/Refugo";
  const QString antigo = jpeg(refugo + "/IMG_0001.JPG", cena(1, 16, 16));  // last month's reject
  const QString novo = jpeg(d + "/a/IMG_0001.JPG", cena(2, 16, 16));
  const QByteArray bytes_novo = conteudo(novo);
  QString destino;
  ASSERT_TRUE(_executar_transferencia(novo, refugo, "IMG_0001.JPG", false, &destino));
  EXPECT_EQ(destino, refugo + "/IMG_0001 (01).JPG");
  EXPECT_EQ(conteudo(destino), bytes_novo);
  // The old reject keeps its name and has not taken the new bytes.
  EXPECT_NE(conteudo(antigo), bytes_novo);
  // Copy mode gives the copy's path; a failure leaves the text alone.
  const QString outro = jpeg(d + "/b/IMG_0001.JPG", cena(3, 16, 16));
  ASSERT_TRUE(_executar_transferencia(outro, refugo, "IMG_0001.JPG", true, &destino));
  EXPECT_EQ(destino, refugo + "/IMG_0001 (02).JPG");
  EXPECT_TRUE(QFileInfo::exists(outro));
  EXPECT_FALSE(_executar_transferencia(d + "/sumiu.jpg", refugo, "sumiu.jpg", false, &destino));
  EXPECT_EQ(destino, refugo + "/IMG_0001 (02).JPG");
}

// Byte-identical files are measured once and share the measures; files of the same byte size
// but other bytes (BMPs of one size) are measured each on its own, and every line carries its
// own file's name.
TEST(duplicadas, copias_byte_a_byte_dividem_a_medida_e_so_elas) {
  const QString d = ambiente_teste::nova_pasta("byte_a_byte");
  auto bmp = [&](const QString& nome, const Plano8& p) {
    const QString c = d + "/" + nome;
    // BMP is written without compression here, so two 320 x 240 pictures come out at the same byte
    // size whatever they show.
    EXPECT_TRUE(QImage(p.px.data(), p.largura, p.altura, p.largura * 3, QImage::Format_RGB888).save(c, "BMP"));
    return c;
  };
  const QString x = bmp("a_x.bmp", cena(70));
  const QString y = bmp("b_y.bmp", cena(71));
  // Guards the premise: with different sizes, nothing would tempt the finder to treat x and y as
  // copies.
  ASSERT_EQ(QFileInfo(x).size(), QFileInfo(y).size());
  const QString copia = d + "/c_x_copia.bmp";
  ASSERT_TRUE(QFile::copy(x, copia));
  const auto r = _logica_encontrar_identicas({d}, d + "/Refugo", false);
  ASSERT_EQ(r.grupos_miniaturas.size(), 1u);
  // Equal measures give equal scores, and the first in the list is the one kept.
  EXPECT_EQ(r.mantidos_caminhos, QStringList{x});
  EXPECT_EQ(r.refugo_caminhos, QStringList{copia});
  const MedidaImagem mx = medir_imagem(x), my = medir_imagem(y);
  // The two scenes really look different, so a group holding both could only come from a measure
  // wrongly shared.
  EXPECT_NE(mx.hash, my.hash);
  // The measures are shared but the line is not: the copy appears under its own name.
  EXPECT_TRUE(r.refugo[0].startsWith("'c_x_copia.bmp' (Res: 320x240")) << r.refugo[0].toStdString();
  EXPECT_TRUE(r.refugo[0].endsWith(" -> (Original: a_x.bmp)")) << r.refugo[0].toStdString();
}
