// GPS positions: the sign rules and conversion of EXIF rationals, and real camera files.
#include "support/apoio_midia.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "core/imagem/exif_local.h"
#include "core/modulo_renomear.h"

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

// Builds a degree, minute and second value from numerator/denominator pairs, so a case can give a
// zero denominator. 281/100 seconds stands for 2.81. The flag racional stays at its default here,
// and the text case further down has to set it to false itself.
ValorGps triplo(std::int64_t g, std::int64_t gd, std::int64_t m, std::int64_t md, std::int64_t s, std::int64_t sd) {
  ValorGps v;
  v.partes = {{g, gd}, {m, md}, {s, sd}};
  v.texto = "triplo";
  return v;
}

// A null reference leaves that tag unset, while "" stores a tag that is present but empty. The
// table relies on the difference: a missing reference gives no position, an empty one with real
// values gives a negative coordinate.
TagsExif tags(const char* ref_lat, ValorGps lat, const char* ref_lon, ValorGps lon) {
  TagsExif t;
  if (ref_lat) t.gps_latitude_ref = QString(ref_lat);
  t.gps_latitude = std::move(lat);
  if (ref_lon) t.gps_longitude_ref = QString(ref_lon);
  t.gps_longitude = std::move(lon);
  return t;
}

}  // namespace

TEST(modulo_renomear_gps, sinais_e_conversao_dos_racionais) {
  ValorGps texto;
  texto.racional = false;
  texto.texto = "52,00000,50,00000,34,01180";
  struct Caso {
    const char* nome;
    TagsExif tags;
    std::optional<double> lat, lon;
    int avisos;
  };
  // Degrees, minutes and seconds add up as d + m/60 + s/3600, so 43, 12 and 36 give 43 + 0.2 +
  // 0.01 = 43.21, negated for "W". Just the exact "N" and "E" keep the value positive in these
  // rows: a lower-case "n" or an empty reference negates it. A value that can't be converted
  // becomes 0.0 with one warning and leaves the other coordinate alone, so 10/0 degrees beside 5
  // degrees 30 minutes gives 0.0 and 5.5.
  const Caso casos[] = {
      {"sul", tags("S", triplo(22, 1, 54, 1, 0, 1), "W", triplo(43, 1, 12, 1, 36, 1)), -22.9, -43.21, 0},
      {"norte_leste", tags("N", triplo(43, 1, 28, 1, 281, 100), "E", triplo(11, 1, 53, 1, 646, 100)),
       43 + 28 / 60.0 + 2.81 / 3600, 11 + 53 / 60.0 + 6.46 / 3600, 0},
      {"referencia_qualquer_outra_e_negativa", tags("n", triplo(1, 1, 0, 1, 0, 1), "", triplo(2, 1, 0, 1, 0, 1)), -1.0,
       -2.0, 0},
      {"denominador_zero_zera_so_aquela", tags("N", triplo(10, 0, 0, 1, 0, 1), "E", triplo(5, 1, 30, 1, 0, 1)), 0.0, 5.5,
       1},
      {"valor_em_texto_zera", tags("N", texto, "E", texto), 0.0, 0.0, 2},
      {"sem_referencia", tags(nullptr, triplo(1, 1, 0, 1, 0, 1), "E", triplo(1, 1, 0, 1, 0, 1)), std::nullopt,
       std::nullopt, 0},
      // A phone without a fix: empty references, every value 0/0. No position, no warning.
      {"enchimento_sem_posicao", tags("", triplo(0, 0, 0, 0, 0, 0), " ", triplo(0, 0, 0, 0, 0, 0)), std::nullopt,
       std::nullopt, 0},
      {"enchimento_com_referencia_e_posicao_zero", tags("N", triplo(0, 0, 0, 0, 0, 0), "E", triplo(0, 0, 0, 0, 0, 0)),
       0.0, 0.0, 2},
      {"referencias_vazias_com_valores", tags("", triplo(0, 0, 0, 0, 0, 0), "", triplo(2, 1, 0, 1, 0, 1)), -0.0, -2.0, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new capture for each case keeps the warnings of earlier rows out of the count.
    CapturaLog log;
    const auto [lat, lon] = _get_decimal_coords(c.tags);
    // A mismatch in presence has to stop here, because the comparisons below dereference both
    // optionals. In the table, latitude and longitude are either both given or both absent, so
    // testing c.lat covers the pair.
    ASSERT_EQ(lat.has_value(), c.lat.has_value());
    ASSERT_EQ(lon.has_value(), c.lon.has_value());
    if (c.lat) {
      EXPECT_NEAR(*lat, *c.lat, 1e-9);
      EXPECT_NEAR(*lon, *c.lon, 1e-9);
    }
    EXPECT_EQ(log.contar("WARNING", "Erro ao converter valor EXIF de GPS: "), c.avisos);
  }
  // The helper stores a longitude value whatever it is given, so the reset is what makes the tag
  // truly absent. One missing value is enough to lose the latitude as well.
  TagsExif sem_longitude = tags("N", triplo(1, 1, 0, 1, 0, 1), "E", {});
  sem_longitude.gps_longitude.reset();
  EXPECT_FALSE(_get_decimal_coords(sem_longitude).first.has_value());
}

TEST(modulo_renomear_gps, posicoes_de_arquivos_reais) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* arquivo;
    bool pelo_exiftool;
    std::optional<double> lat, lon;
  };
  // The string-typed file gives 0.0 and 0.0, as the text case above does, while the file expected
  // to have no position gives empty optionals. Rows marked true take their position from ExifTool,
  // the others from the program's own tag reader followed by the decimal conversion.
  const Caso casos[] = {
      {"camera/jpeg/DSCN0010.jpg", false, 43.46744833, 11.88512667},
      {"camera/jpeg/Nexus 4.jpg", false, 51.5624656667, -0.0773321944},
      {"camera/jpeg/geodegrees_as_string.jpg", false, 0.0, 0.0},
      {"camera/jpeg/45-gps_ifd.jpg", false, std::nullopt, std::nullopt},
      {"camera/heif/exif-at-eof.heic", false, 47.20712406, 106.24310510},
      {"camera/video/with-gps.mov", true, 32.0929, 34.862},
      {"camera/video/with-gps.mp4", true, 51.4169, -0.0806},
      {"camera/heif/HMD_Nokia_8.3_5G.heif", true, 40.78868522, -4.00514085},
      {"camera/video/sample.3gp", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const QString caminho = ambiente_teste::arquivo_testdata(c.arquivo);
    Coordenadas pos;
    if (c.pelo_exiftool) {
      pos = _get_coords_exiftool(caminho);
    } else {
      QString erro;
      const auto t = _ler_tags_exif(caminho, &erro);
      ASSERT_TRUE(t.has_value()) << erro.toStdString();
      pos = _get_decimal_coords(*t);
    }
    ASSERT_EQ(pos.first.has_value(), c.lat.has_value());
    if (c.lat) {
      EXPECT_NEAR(*pos.first, *c.lat, 1e-6);
      EXPECT_NEAR(*pos.second, *c.lon, 1e-6);
    }
  }
}

// Both dates must come back with their EXIF colons and each in its own field, without one
// replacing the other. A JPEG without GPS tags still gives a result with the position unset,
// whereas a text file gives no result at all.
TEST(modulo_renomear_gps, datas_exif_lidas_como_estao) {
  const QString pasta = ambiente_teste::nova_pasta("tags_exif");
  const QString jpg = apoio_midia::criar_jpeg(pasta, "a.jpg", QString("2008:10:22 16:28:39"), QString("2001:01:01 00:00:00"));
  const auto t = _ler_tags_exif(jpg);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->date_time_original, QString("2008:10:22 16:28:39"));
  EXPECT_EQ(t->date_time_digitized, QString("2001:01:01 00:00:00"));
  EXPECT_FALSE(t->gps_latitude.has_value());
  EXPECT_FALSE(_ler_tags_exif(apoio_midia::criar_arquivo(pasta, "b.txt", "texto")).has_value());
}

namespace {
// A TIFF block whose GPS IFD has empty references and 0/0 values, as phones without a fix write it.
QByteArray exif_gps_de_enchimento() {
  // The explicit length keeps the NUL that belongs to the four-byte header; as a plain C string it
  // would end after three bytes. "II" announces little-endian numbers, which is why the lambdas
  // below append the low byte first.
  QByteArray t("II*\0", 4);
  auto u16 = [&](uint32_t v) { t.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t.append(char((v >> (8 * i)) & 0xff));
  };
  u32(8);
  u16(1);  // IFD0: the GPS pointer only
  // The pointer's value is the offset where the GPS directory starts: 8 bytes of header, 2 of
  // entry count, 12 for this single entry and 4 for the next-directory offset make 26. Adding an
  // entry to IFD0 shifts this and the offsets further down.
  u16(0x8825), u16(4), u32(1), u32(26);
  u32(0);
  // GPS IFD at 26: 4 entries, then the two rational triples (all zero) at 26 + 2 + 48 + 4 = 80.
  u16(4);
  // Two ASCII bytes fit inside the entry, so the zero in the value field is itself the empty text
  // and not an offset.
  u16(1), u16(2), u32(2), u32(0);
  // Three rationals take 3 * 8 = 24 bytes, so the latitude fills 80 to 103 and the longitude
  // starts at 104.
  u16(2), u16(5), u32(3), u32(80);
  u16(3), u16(2), u32(2), u32(0);
  u16(4), u16(5), u32(3), u32(104);
  u32(0);
  t.append(QByteArray(48, '\0'));
  return t;
}
}  // namespace

TEST(modulo_renomear_gps, bloco_gps_de_enchimento_lido_do_arquivo_nao_e_posicao) {
  const QString pasta = ambiente_teste::nova_pasta("gps_enchimento");
  const QString jpg = apoio_midia::criar_jpeg(pasta, "sem_fix.jpg");
  // The handmade block replaces the whole EXIF block of the JPEG, so the reader below meets the
  // tags in a real file.
  ASSERT_TRUE(exif_local::editar(jpg, [](exif_local::BlocoExif& b) {
    const auto lido = exif_local::ler_bloco_bruto(exif_gps_de_enchimento());
    if (!lido.legivel()) return false;
    b = lido.bloco;
    return true;
  }));
  const auto t = _ler_tags_exif(jpg);
  ASSERT_TRUE(t.has_value());
  // Without these two checks the test would also pass if the tags had been lost on the way, since
  // missing tags give no position either.
  ASSERT_TRUE(t->gps_latitude_ref.has_value());
  ASSERT_TRUE(t->gps_latitude.has_value());
  CapturaLog log;
  const auto [lat, lon] = _get_decimal_coords(*t);
  EXPECT_FALSE(lat.has_value());
  EXPECT_FALSE(lon.has_value());
  EXPECT_EQ(log.contar("WARNING", "Erro ao converter valor EXIF de GPS: "), 0);
}
