/*
 * Checks the log's line format, daily rotation, retention and stderr fallback on real files. Each
 * test starts with a log folder and no settings file, then installs a fake clock before calling
 * setup_logging, because setup itself rotates and cleans up by date. It logs a line or plants
 * files and reads the folder back. The clock belongs to the whole process, so the fixture resets
 * it afterwards.
 */
#include "core/modulo_configuracoes.h"
#include "utils/utils.h"

#include "support/ambiente_teste.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Relogio = std::chrono::system_clock;

Relogio::time_point em(const QDateTime& dt) { return Relogio::from_time_t(dt.toSecsSinceEpoch()); }

// A file that cannot be opened reads as empty, so a check that some text is absent also passes
// when the file is missing.
QString ler(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void criar(const QString& caminho) {
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("antigo\n");
}

void definir_mtime(const QString& caminho, const QDateTime& dt) {
  // Sets access and modification time alike; rotation between runs takes the log's day from the
  // modification time.
  struct timespec t[2] = {{static_cast<time_t>(dt.toSecsSinceEpoch()), 0}, {static_cast<time_t>(dt.toSecsSinceEpoch()), 0}};
  utimensat(AT_FDCWD, QFile::encodeName(caminho).constData(), t, 0);
}

// Has to run after SetUp, which deletes the settings file, and before setup_logging, which reads
// the retention.
void gravar_retencao(const char* valor) {
  QFile f(modulo_configuracoes::SETTINGS_PATH());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QByteArray("{\"log_retencao_dias\": ") + valor + "}");
}

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = ambiente_teste::nova_pasta("logs");
    arquivo = pasta + "/quelto.log";
    QFile::remove(modulo_configuracoes::SETTINGS_PATH());
  }
  // Drops the test's clock. One of them captures a local variable by reference and must not be
  // called once its test is over.
  void TearDown() override { utils::definir_relogio_log({}); }
  QString pasta, arquivo;
};

}  // namespace

TEST_F(Logging, formato_da_linha_e_niveis) {
  utils::definir_relogio_log([] { return em(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))); });
  utils::setup_logging(arquivo);
  auto log = utils::logger("core.modulo_teste");
  log->debug("d");
  log->info("i");
  log->warn("w");
  log->error("e");
  log->critical("ção");
  // The file is read while the logger is still alive, so lines must reach the disk as they are
  // written.
  const QString texto = ler(arquivo);
  EXPECT_TRUE(texto.contains("2026-03-04 05:06:07 - core.modulo_teste - DEBUG - d\n"));
  EXPECT_TRUE(texto.contains("2026-03-04 05:06:07 - core.modulo_teste - INFO - i\n"));
  EXPECT_TRUE(texto.contains("2026-03-04 05:06:07 - core.modulo_teste - WARNING - w\n"));
  EXPECT_TRUE(texto.contains("2026-03-04 05:06:07 - core.modulo_teste - ERROR - e\n"));
  EXPECT_TRUE(texto.contains("2026-03-04 05:06:07 - core.modulo_teste - CRITICAL - ção\n"));
  EXPECT_TRUE(texto.contains("Logging configurado. Salvando em: " + arquivo + ". Retenção: 14 dias."));
}

TEST_F(Logging, gira_na_primeira_linha_apos_meia_noite) {
  QDateTime agora(QDate(2026, 5, 10), QTime(23, 59, 50));
  // Captured by reference, so assigning to agora moves the clock without another setup.
  utils::definir_relogio_log([&] { return em(agora); });
  utils::setup_logging(arquivo);
  auto log = utils::logger("t");
  log->info("antes");
  agora = QDateTime(QDate(2026, 5, 11), QTime(0, 0, 5));
  log->info("depois");
  // The dated name is the day the lines belong to, not the day of the rotation.
  EXPECT_TRUE(ler(arquivo + ".2026-05-10").contains("antes"));
  EXPECT_FALSE(ler(arquivo).contains("antes"));
  EXPECT_TRUE(ler(arquivo).contains("depois"));
}

TEST_F(Logging, gira_entre_execucoes_pela_data_do_arquivo) {
  criar(arquivo);
  // The log was last written on 1 May and the clock says 3 May: the suffix is 05-01, not the day
  // before the start.
  definir_mtime(arquivo, QDateTime(QDate(2026, 5, 1), QTime(18, 0)));
  utils::definir_relogio_log([] { return em(QDateTime(QDate(2026, 5, 3), QTime(9, 0))); });
  utils::setup_logging(arquivo);
  utils::logger("t")->info("novo");
  EXPECT_TRUE(ler(arquivo + ".2026-05-01").contains("antigo"));
  EXPECT_TRUE(ler(arquivo).contains("novo"));
  EXPECT_FALSE(ler(arquivo).contains("antigo"));
}

// A dated file goes when its age in days reaches the retention. On 20 May with 14 days, 05-06 is
// 14 days old and goes, while 05-07 is 13 and stays; with 0 even the current day's file goes.
// Another base name, or month 13, is left alone.
TEST_F(Logging, retencao_remove_so_arquivos_datados_vencidos) {
  struct Caso {
    const char* retencao;
    QStringList removidos, mantidos;
    int dias;
  } casos[] = {
      {"14", {"quelto.log.2026-05-06", "quelto.log.2026-01-01"}, {"quelto.log.2026-05-07", "quelto.log.old", "quelto.log.2026-13-01", "outro.log.2026-01-01"}, 14},
      {"0", {"quelto.log.2026-05-20", "quelto.log.2026-05-07"}, {"quelto.log.old"}, 0},
      // 2^64-1 once wrapped to -1, which deleted every dated file.
      {"18446744073709551615", {"quelto.log.2026-05-06"}, {"quelto.log.2026-05-07", "quelto.log.2026-05-19"}, 14},
      {"-1", {"quelto.log.2026-05-06"}, {"quelto.log.2026-05-07", "quelto.log.2026-05-19"}, 14},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.retencao);
    // The fixture runs this once per test, so it is repeated here to reset paths and settings for
    // each case.
    SetUp();
    gravar_retencao(c.retencao);
    // These files are created now, so their modification times say nothing; the date in the name
    // decides.
    for (const auto& n : c.removidos + c.mantidos) criar(pasta + "/" + n);
    utils::definir_relogio_log([] { return em(QDateTime(QDate(2026, 5, 20), QTime(12, 0))); });
    utils::setup_logging(arquivo);
    for (const auto& n : c.removidos) EXPECT_FALSE(QFile::exists(pasta + "/" + n)) << n.toStdString();
    for (const auto& n : c.mantidos) EXPECT_TRUE(QFile::exists(pasta + "/" + n)) << n.toStdString();
    EXPECT_TRUE(ler(arquivo).contains(QStringLiteral("Limpeza de logs: %1 arquivo(s) removido(s) (retenção: %2 dias).")
                                          .arg(c.removidos.size())
                                          .arg(c.dias)));
  }
}

TEST_F(Logging, pasta_inacessivel_cai_para_stderr_sem_falhar) {
  utils::definir_relogio_log([] { return em(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))); });
  testing::internal::CaptureStderr();
  utils::setup_logging(pasta + "/nao/existe/quelto.log");
  utils::logger("t")->info("vai para stderr");
  const std::string saida = testing::internal::GetCapturedStderr();
  EXPECT_NE(saida.find("2026-03-04 05:06:07 - t - INFO - vai para stderr\n"), std::string::npos) << saida;
  // Setup must not create the missing folders on its own.
  EXPECT_FALSE(QFileInfo::exists(pasta + "/nao"));
}

TEST_F(Logging, giro_sobre_arquivo_datado_existente_so_apaga_o_log_se_anexou_tudo) {
  // The clock was set back, so the day's dated file exists already; quelto.log is appended to it.
  struct Caso {
    const char* nome;
    bool disco_cheio;  // the dated file takes no bytes
  } casos[] = {{"anexa_e_recomeca", false}, {"anexo_falha_e_o_log_fica", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    SetUp();
    const QString datado = arquivo + ".2026-05-01";
    if (c.disco_cheio) {
      // /dev/full can be opened but fails each write as if the disk were full, so a link to it
      // under the dated name makes the append fail.
      if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fail the append";
      ASSERT_TRUE(QFile::link("/dev/full", datado));
    } else {
      criar(datado);
    }
    {
      QFile f(arquivo);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("do dia 1\n");
    }
    // Set after the file is closed, because writing would move the modification time to now.
    definir_mtime(arquivo, QDateTime(QDate(2026, 5, 1), QTime(18, 0)));
    utils::definir_relogio_log([] { return em(QDateTime(QDate(2026, 5, 3), QTime(9, 0))); });
    utils::setup_logging(arquivo);
    utils::logger("t")->info("do dia 3");
    if (c.disco_cheio) {
      // When the append fails the old lines stay, and new ones continue in the same file.
      EXPECT_TRUE(ler(arquivo).contains("do dia 1"));
      EXPECT_TRUE(ler(arquivo).contains("do dia 3"));
    } else {
      EXPECT_EQ(ler(datado), "antigo\ndo dia 1\n");
      EXPECT_FALSE(ler(arquivo).contains("do dia 1"));
      EXPECT_TRUE(ler(arquivo).contains("do dia 3"));
    }
  }
}
