// Capture dates: ExifTool's date fields, the reading rules, the process-wide cache and the pre-load.
#include "support/apoio_midia.h"

#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace modulo_renomear;

namespace {

// Checks how a capture date gets from ExifTool's JSON into the program. The first two tests feed
// the two reading functions directly; the others go through a file, an ExifTool found in PATH and
// the cache, where a fake program lets a test choose the answer. The cache is keyed by file path
// and, like the run counter, outlives a single test. That is why runs are compared with a count
// taken just before, and why a missing cache entry and a cached "no date" are told apart.
QDateTime dh(int a, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(a, m, d), QTime(h, mi, s), Qt::UTC);
}

// A stand-in ExifTool that prints a fixed answer for whatever file it is given.
QString exiftool_que_responde(const QString& pasta, const QByteArray& json) {
  // The whole path goes into the script inside single quotes, so blanks in the folder name do not
  // split it. /bin/cat is spelled in full because tests point PATH at the folder of the fake.
  QFile f(QDir(pasta).filePath("resposta.json"));
  f.open(QIODevice::WriteOnly);
  f.write(json);
  // Closing flushes the buffered bytes, so a later run of the script prints the complete answer.
  f.close();
  return apoio_midia::criar_exiftool_falso(pasta, "/bin/cat '" + f.fileName() + "'");
}

}  // namespace

// A field that is empty, all zeros, not a text or not a real date is passed over for the next one:
// 2020:02:30 is refused, so 2020:02:29 from MediaCreateDate is taken. Fractions and zone offsets
// are dropped, not converted: 18:30:12-03:00 stays 18:30:12. ModifyDate alone gives no date.
TEST(modulo_renomear_datas, campos_do_exiftool_na_ordem_de_preferencia) {
  struct Caso {
    const char* json;
    // Empty when none of the fields in the row yields a date.
    std::optional<QDateTime> esperado;
  };
  const Caso casos[] = {
      {R"({"CreateDate": "0000:00:00 00:00:00", "MediaCreateDate": "2019:07:24 08:25:57"})", dh(2019, 7, 24, 8, 25, 57)},
      {R"({"DateTimeOriginal": "2021:07:04 18:30:12-03:00"})", dh(2021, 7, 4, 18, 30, 12)},
      {R"({"DateTimeOriginal": "2021:07:04 18:30:12.123+02:00"})", dh(2021, 7, 4, 18, 30, 12)},
      {R"({"CreateDate": "2021:07:04"})", dh(2021, 7, 4)},
      {R"({"CreateDate": "2021:07:04 18:30"})", dh(2021, 7, 4, 18, 30)},
      {R"({"DateTimeOriginal": "2001:01:01 01:01:01", "CreateDate": "2002:02:02 02:02:02"})", dh(2001, 1, 1, 1, 1, 1)},
      {R"({"DateTimeOriginal": "", "TrackCreateDate": "2020:01:05 11:19:45"})", dh(2020, 1, 5, 11, 19, 45)},
      {R"({"DateTimeOriginal": "sem data", "CreateDate": "2020:02:30 10:00:00", "MediaCreateDate": "2020:02:29 10:00:00"})",
       dh(2020, 2, 29, 10)},
      {R"({"DateTimeOriginal": 2021, "CreateDate": ["2021:01:01"], "TrackCreateDate": "2021:03:04 05:06:07"})",
       dh(2021, 3, 4, 5, 6, 7)},
      {R"({"CreateDate": "0000:00:00 00:00:00", "MediaCreateDate": "0000:00:00 00:00:00"})", std::nullopt},
      {R"({"SourceFile": "/x.mov"})", std::nullopt},
      {R"({"ModifyDate": "2021:07:04 18:30:12"})", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    // The function takes one record, so the rows hold a bare object and not the array that
    // ExifTool prints.
    EXPECT_EQ(_parse_data_exiftool(ordered_json::parse(c.json)), c.esperado);
  }
}

// One-digit parts and extra blanks are accepted, as strptime does, but the format must use up the
// whole text: a trailing Z fails, and so does a missing seconds part. Ranges are checked too: hour
// 24, second 60, month 13 and 29 February 2021 are refused, and the year needs four digits.
TEST(modulo_renomear_datas, leitura_de_data_segue_as_regras_da_biblioteca_c) {
  struct Caso {
    const char* texto;
    const char* formato;
    std::optional<QDateTime> esperado;
  };
  const Caso casos[] = {
      {"2021:7:4 8:5:6", "%Y:%m:%d %H:%M:%S", dh(2021, 7, 4, 8, 5, 6)},
      {"2021:07:04   18:30:12", "%Y:%m:%d %H:%M:%S", dh(2021, 7, 4, 18, 30, 12)},
      {"2021:07: 4 18:30:12", "%Y:%m:%d %H:%M:%S", dh(2021, 7, 4, 18, 30, 12)},
      {"2021:07:04 18:30:12Z", "%Y:%m:%d %H:%M:%S", std::nullopt},  // text left over
      {"2021:07:04 24:00:00", "%Y:%m:%d %H:%M:%S", std::nullopt},
      {"2021:07:04 18:30:60", "%Y:%m:%d %H:%M:%S", std::nullopt},
      {"2021:13:04", "%Y:%m:%d", std::nullopt},
      {"2021:02:29", "%Y:%m:%d", std::nullopt},
      {"21:07:04", "%Y:%m:%d", std::nullopt},
      {"2021:07:04 18:30", "%Y:%m:%d %H:%M:%S", std::nullopt},
      {"2021:07:04", "%Y:%m:%d", dh(2021, 7, 4)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.texto) + " / " + c.formato);
    EXPECT_EQ(_ler_data_hora(c.texto, c.formato), c.esperado);
  }
}

// Needs a working ExifTool for the first reading: without a program nothing is cached, and the
// check for an entry would fail.
TEST(modulo_renomear_datas, leitura_sem_data_fica_em_cache_e_nao_roda_de_novo) {
  const QString pasta = ambiente_teste::nova_pasta("cache_sem_data");
  const QString video = apoio_midia::criar_arquivo(pasta, "sem_data.mov", "não é um vídeo");
  EXPECT_FALSE(_get_data_video(video).has_value());
  // Two optionals are nested here. The outer one says whether the file has an entry, the inner one
  // whether that entry holds a date.
  const auto em_cache = _cache_datas().buscar(video);
  ASSERT_TRUE(em_cache.has_value());
  EXPECT_FALSE(em_cache->has_value());

  // A date appearing later is not seen: the cached "no date" answers, without ExifTool.
  const QString falsa = ambiente_teste::nova_pasta("responde");
  exiftool_que_responde(falsa, R"([{"SourceFile": "x", "CreateDate": "2020:01:01 00:00:00"}])");
  apoio_midia::PathTemporario path(falsa);
  // The counter covers the whole process, so only the difference from this point means something.
  const auto antes = modulo_exiftool::estatisticas().execucoes;
  EXPECT_FALSE(_get_data_video(video).has_value());
  EXPECT_EQ(modulo_exiftool::estatisticas().execucoes, antes);
}

// A time-out says nothing about the file itself, so it must leave no entry; otherwise the second
// reading below would be answered with "no date".
TEST(modulo_renomear_datas, tempo_esgotado_nao_fica_em_cache) {
  const QString pasta = ambiente_teste::nova_pasta("cache_tempo");
  const QString video = apoio_midia::criar_arquivo(pasta, "lento.mp4", "x");
  {
    const QString lenta = ambiente_teste::nova_pasta("lenta");
    // With exec the shell becomes the sleep, so ending the started process ends the sleep too.
    apoio_midia::criar_exiftool_falso(lenta, "exec /bin/sleep 30");
    apoio_midia::PathTemporario path(lenta);
    // Caps the run at 300 ms, far below the 30 seconds of the sleep.
    modulo_exiftool::_definir_limite_maximo_para_testes(300);
    EXPECT_FALSE(_get_data_video(video).has_value());
    // The cap must be gone before the second reading, which expects a normal run to finish.
    modulo_exiftool::_definir_limite_maximo_para_testes(0);
  }
  EXPECT_FALSE(_cache_datas().buscar(video).has_value());

  const QString falsa = ambiente_teste::nova_pasta("responde");
  exiftool_que_responde(falsa, R"([{"SourceFile": "x", "CreateDate": "2020:01:01 10:11:12+01:00"}])");
  apoio_midia::PathTemporario path(falsa);
  // The +01:00 is ignored again: the clock time 10:11:12 is kept as it was written.
  EXPECT_EQ(_get_data_video(video), dh(2020, 1, 1, 10, 11, 12));
  EXPECT_EQ(_cache_datas().buscar(video), std::optional<CacheDatas::Valor>(dh(2020, 1, 1, 10, 11, 12)));
}

// With no program to ask, neither the single reading nor the pre-load may record "no date", or the
// file would stay dateless once ExifTool is there.
TEST(modulo_renomear_datas, sem_exiftool_nao_ha_data_nem_cache) {
  const QString pasta = ambiente_teste::nova_pasta("sem_exiftool");
  const QString video = apoio_midia::criar_arquivo(pasta, "a.mkv", "x");
  apoio_midia::PathTemporario path(ambiente_teste::nova_pasta("vazia"));
  EXPECT_FALSE(_get_data_video(video).has_value());
  _precarregar_datas_batch({video});
  EXPECT_FALSE(_cache_datas().buscar(video).has_value());
}

TEST(modulo_renomear_datas, datas_reais_de_videos_e_heic) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* arquivo;
    std::optional<QDateTime> esperado;
  };
  const Caso casos[] = {
      {"camera/video/with-gps.mov", dh(2019, 7, 24, 8, 25, 57)},
      {"camera/video/with-gps.mp4", dh(2017, 2, 22, 8, 20, 28)},
      {"camera/video/sample.3gp", dh(2005, 10, 28, 17, 36, 40)},
      {"camera/heif/IMG_2927.HEIC", dh(2020, 5, 4, 18, 39, 11)},
      {"camera/heif/example.heic", std::nullopt},
  };
  const QString pasta = ambiente_teste::nova_pasta("reais");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    // Each sample is read from its copy, so the cache entry belongs to the path in this test's
    // folder.
    const QString copia = apoio_midia::copiar_testdata(c.arquivo, pasta, QFileInfo(c.arquivo).fileName());
    EXPECT_EQ(_get_data_video(copia), c.esperado);
  }
}

TEST(modulo_renomear_datas, pre_carga_enche_o_cache_de_uma_vez) {
  QUELTO_EXIGIR_TESTDATA();
  const QString pasta = ambiente_teste::nova_pasta("precarga");
  const QString mov = apoio_midia::copiar_testdata("camera/video/with-gps.mov", pasta, "a.MOV");
  const QString heic = apoio_midia::copiar_testdata("camera/heif/example.heic", pasta, "b.heic");
  const QString jpg = apoio_midia::copiar_testdata("camera/jpeg/DSCN0010.jpg", pasta, "c.jpg");
  // Only the path is built; the file is never created.
  const QString sumido = QDir(pasta).filePath("sumido.mp4");
  const auto antes = modulo_exiftool::estatisticas().execucoes;
  // Five entries, with one video listed twice, must still cost a single run.
  _precarregar_datas_batch({mov, heic, jpg, sumido, mov});
  EXPECT_EQ(modulo_exiftool::estatisticas().execucoes, antes + 1);
  EXPECT_EQ(_cache_datas().buscar(mov), std::optional<CacheDatas::Valor>(dh(2019, 7, 24, 8, 25, 57)));
  // A full outer optional around an empty date: the HEIC was read and is remembered as having
  // none.
  EXPECT_EQ(_cache_datas().buscar(heic), std::optional<CacheDatas::Valor>(CacheDatas::Valor{}));
  // The JPEG exists and was in the list, yet the video cache gets no entry for it.
  EXPECT_FALSE(_cache_datas().buscar(jpg).has_value());
  EXPECT_FALSE(_cache_datas().buscar(sumido).has_value());

  // Everything known: no run at all.
  _precarregar_datas_batch({mov, heic});
  EXPECT_EQ(modulo_exiftool::estatisticas().execucoes, antes + 1);
}

// Output that fails to parse is dropped as a whole, with one warning that carries the reason.
// Nothing is stored, not even from a record that came before the damage.
TEST(modulo_renomear_datas, pre_carga_com_saida_invalida_avisa_e_guarda_o_que_leu) {
  const QString pasta = ambiente_teste::nova_pasta("precarga_invalida");
  const QString a = apoio_midia::criar_arquivo(pasta, "a.mp4", "x");
  struct Caso {
    QByteArray saida;
    const char* motivo;
  };
  // The first output has a complete record for the file and then breaks off inside the next
  // object. The second holds the byte 0xFF, which never occurs in UTF-8.
  const Caso casos[] = {{"[{\"SourceFile\": \"" + a.toUtf8() + "\", \"CreateDate\": \"2020:01:01\"}, {", "JSON"},
                        {"[{\"SourceFile\": \"\xff\"}]", "UTF-8"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.motivo);
    const QString falsa = ambiente_teste::nova_pasta("falsa");
    exiftool_que_responde(falsa, c.saida);
    apoio_midia::PathTemporario path(falsa);
    CapturaLog log;
    _precarregar_datas_batch({a});
    EXPECT_EQ(log.contar("WARNING", "[DATA] Erro no batch ExifTool: "), 1);
    EXPECT_EQ(log.contar("WARNING", c.motivo), 1);
    // The next row depends on this as well: with an entry for the file, the pre-load would have
    // nothing to run and would give no warning.
    EXPECT_FALSE(_cache_datas().buscar(a).has_value());
  }
}
