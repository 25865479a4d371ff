// The import screen's rules, without widgets.
#include "gui/importar/importar_regras.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace importar_regras;

// Each row feeds decidir_poll the loaded device, the running listing, the devices found now and
// those known before. The outer optional of a listing says whether one runs, the inner one which
// device it is for.
TEST(RegrasPoll, decisoes) {
  using L = std::optional<std::optional<std::string>>;
  const L nenhuma;
  // Engaged outside, empty inside: a listing runs but has no device named yet. With it, finding A
  // asks for nothing, while a listing named B with only A present asks for a reload.
  const L qualquer = std::optional<std::string>{};
  struct Caso {
    const char* nome;
    std::optional<std::string> carregado;
    L listagem;
    std::vector<std::string> detectados, conhecidos;
    AcaoPoll acao;
    std::string novo;
  };
  // Order matters in two rows: of the new devices C and B the first one found is taken, while
  // known devices listed as B, A against A, B count as unchanged.
  const std::vector<Caso> casos = {
      {"first listing still running finds its device", std::nullopt, qualquer, {"A"}, {}, AcaoPoll::nada, ""},
      {"listing of A running finds A", std::nullopt, L{std::string("A")}, {"A"}, {}, AcaoPoll::nada, ""},
      {"listing of B running, only A there", std::nullopt, L{std::string("B")}, {"A"}, {}, AcaoPoll::recarregar, ""},
      {"nothing loaded, device arrives", std::nullopt, nenhuma, {"A"}, {}, AcaoPoll::recarregar, ""},
      // One failed detection looks like this too: the table and the selection stay.
      {"loaded device gone", "A", nenhuma, {}, {"A"}, AcaoPoll::ausente, ""},
      {"loaded device gone while it is listed", "A", L{std::string("A")}, {}, {"A"}, AcaoPoll::ausente, ""},
      {"the same device back", "A", nenhuma, {"A"}, {"A"}, AcaoPoll::nada, ""},
      {"loaded unplugged, other stays", "A", nenhuma, {"B"}, {"A", "B"}, AcaoPoll::recarregar, ""},
      {"second device plugged in", "A", nenhuma, {"A", "B"}, {"A"}, AcaoPoll::carregar_novo, "B"},
      {"two new ones: the first found", "A", nenhuma, {"A", "C", "B"}, {"A"}, AcaoPoll::carregar_novo, "C"},
      {"another left, loaded stays", "A", nenhuma, {"A"}, {"A", "B"}, AcaoPoll::atualizar_combo, ""},
      {"unchanged", "A", nenhuma, {"A", "B"}, {"B", "A"}, AcaoPoll::nada, ""},
      {"none before, none now", std::nullopt, nenhuma, {}, {}, AcaoPoll::nada, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto d = decidir_poll(c.carregado, c.listagem, c.detectados, c.conhecidos);
    EXPECT_EQ(d.acao, c.acao);
    // The new device is filled in for carregar_novo alone; the other rows expect an empty string,
    // so a stale id would show here.
    EXPECT_EQ(d.udid_novo, c.novo);
  }
}

// The label is the name, two spaces and the first eight characters of the id. Markup in a name has
// to come through as plain characters, neither stripped nor escaped.
TEST(RegrasPoll, texto_do_combo) {
  apple_client::RegistroDispositivo d;
  d.udid = "00008110-000A1B2C3D4E5F60";
  d.nome = "iPhone <b>da Ana</b>";
  d.tem_nome = true;
  EXPECT_EQ(texto_combo(d, "Genérico"), QString("iPhone <b>da Ana</b>  (00008110...)"));
  // The flag decides, not the text: nome still holds the old name here, yet the generic one is
  // used.
  d.tem_nome = false;
  EXPECT_EQ(texto_combo(d, "Genérico"), QString("Genérico  (00008110...)"));
}

TEST(RegrasEstimativa, tamanho_e_tempo) {
  const int64_t MiB = 1048576;
  struct Caso {
    const char* nome;
    Contagem c;
    std::optional<double> v;
    double segundos;
    std::string chave;
    QVariant n;
  };
  // The shown number comes from the seconds: 250 s gives 4 minutes, 1682.67 s gives 28, and 6500 s
  // passes into hours as 1.8. Under a minute the text carries no number, which the empty QVariant
  // stands for.
  const std::vector<Caso> casos = {
      {"zero bytes", {3, 1, 0, 0}, {}, 14, "tela_importar.resumo.menos_1_min", {}},
      {"1500 MiB over 300", {300, 0, 1500 * MiB, 0}, {}, 250, "tela_importar.resumo.n_minutos", 4},
      {"measured 30 MB/s", {300, 0, 1500 * MiB, 0}, 30.0, 65, "tela_importar.resumo.n_minutos", 1},
      {"10 GiB over 2000", {1000, 1000, 5120 * MiB, 5120 * MiB}, {}, 10240.0 / 15 + 1000, "tela_importar.resumo.n_minutos", 28},
      {"60000 MiB over 5000", {5000, 0, 60000 * MiB, 0}, {}, 6500, "tela_importar.resumo.n_horas", "1.8"},
      {"empty selection", {}, {}, 0, "tela_importar.resumo.menos_1_min", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const double s = estimar_segundos(c.c, c.v);
    EXPECT_NEAR(s, c.segundos, 0.01);
    const auto tt = texto_tempo(s);
    EXPECT_EQ(tt.chave, c.chave);
    // Compared as strings, because the hours value is already formatted text while the minutes are
    // a number.
    if (c.n.isValid()) EXPECT_EQ(tt.valores.value("n").toString(), c.n.toString());
  }
  EXPECT_EQ(texto_tamanho(1048576), QString("1 MB"));
  // The unit is picked from the bytes before rounding, so one byte under 1 MB stays in KB and
  // rounds up to 1024 KB.
  EXPECT_EQ(texto_tamanho(1048575), QString("1024 KB"));
  EXPECT_EQ(texto_tamanho(1610612736), QString("1.5 GB"));
  EXPECT_EQ(texto_tamanho(0), QString("0 KB"));
}

// A match needs the same size and times at most 2 s apart. Where either side has no time, an empty
// optional or a file time of 0.0, the size alone decides.
TEST(RegrasDuplicadas, nome_tamanho_e_tempo) {
  const double t0 = 1700000000;
  struct Caso {
    const char* nome;
    int64_t tamanho;
    std::optional<double> ts;
    ArquivoExistente arquivo;
    bool esperado;
  };
  const std::vector<Caso> casos = {
      {"2 s apart", 2000000, t0, {2000000, t0 + 2}, true},
      {"3 s apart", 2000000, t0, {2000000, t0 + 3}, false},
      {"one byte less", 2000000, t0, {1999999, t0}, false},
      {"row without time", 2000000, std::nullopt, {2000000, t0 + 500}, true},
      {"file time zero", 2000000, t0, {2000000, 0.0}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(corresponde(c.tamanho, c.ts, c.arquivo), c.esperado);
  }
}

TEST(RegrasFiltro, dia_local) {
  const char* antes = std::getenv("TZ");
  // Copied at once, since the pointer from getenv may stop being valid when setenv changes the
  // same variable. The pointer itself is kept just to tell an unset TZ from an empty one.
  const std::string tz_antes = antes ? antes : "";
  setenv("TZ", "America/Sao_Paulo", 1);
  // The C library takes up a changed TZ for local time conversions after tzset, so it follows each
  // change of the variable.
  tzset();
  const auto r = intervalo_local(" 10/03/2024 ", "10/03/2024");
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->first, 1710039600);            // 2024-03-10 00:00:00 -03:00
  EXPECT_DOUBLE_EQ(r->second, 1710039600 + 86399);   // 23:59:59 the same day
  // A day the calendar lacks must give no range; rolling over to 2 March would select the wrong
  // pictures without a word. A field holding only its slashes gives none either.
  EXPECT_FALSE(intervalo_local("31/02/2024", "10/03/2024"));
  EXPECT_FALSE(intervalo_local("  /  /    ", "10/03/2024"));
  // Dates in the wrong order are still valid dates, so a range comes back with its start after its
  // end.
  const auto invertido = intervalo_local("11/03/2024", "10/03/2024");
  ASSERT_TRUE(invertido);
  EXPECT_GT(invertido->first, invertido->second);  // selects nothing
  if (antes) setenv("TZ", tz_antes.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// The extension is compared without regard to case, and a name without a dot still counts as one
// that may have a preview.
TEST(RegrasPreview, extensoes_e_nomes_locais) {
  for (const char* n : {"a.MOV", "b.mp4", "c.dng", "d.RAW", "e.3gp"}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(sem_preview(n));
  }
  for (const char* n : {"a.JPG", "b.heic", "semponto", "c.png"}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(sem_preview(n));
  }
  // The base name is fixed and only a plain extension is taken over from the device. What follows
  // the last dot in the next two names contains a slash, so it is dropped and cannot lead out of
  // the folder.
  EXPECT_EQ(nome_local_preview("IMG_0001.HEIC"), QString("preview.HEIC"));
  EXPECT_EQ(nome_local_preview("../../x"), QString("preview"));
  EXPECT_EQ(nome_local_preview("a.jp/g"), QString("preview"));
  EXPECT_EQ(nome_local_preview("semponto"), QString("preview"));
}

// The sample holds at most five photos and two videos. A kind that is short is not made up from
// the other: three photos give 3, four videos give 2.
TEST(RegrasBenchmark, amostra_e_velocidade) {
  auto linha = [](const char* nome, const char* tipo) {
    apple_client::LinhaArquivoDispositivo l;
    l.nome = nome;
    l.tipo = tipo;
    return l;
  };
  // The literal is split because a hex escape takes in every hex digit after it, and the d and e
  // of the ending would otherwise join the last byte.
  const std::string V = "V\xC3\xAD" "deo";
  std::vector<apple_client::LinhaArquivoDispositivo> so_fotos = {linha("1", "Foto"), linha("2", "Foto"), linha("3", "Foto")};
  EXPECT_EQ(amostra_benchmark(so_fotos).size(), 3u);
  std::vector<apple_client::LinhaArquivoDispositivo> so_videos;
  for (int i = 0; i < 4; ++i) so_videos.push_back(linha("v", V.c_str()));
  EXPECT_EQ(amostra_benchmark(so_videos).size(), 2u);
  std::vector<apple_client::LinhaArquivoDispositivo> mistura = {linha("v1", V.c_str())};
  for (int i = 0; i < 7; ++i) mistura.push_back(linha("f", "Foto"));
  mistura.push_back(linha("v2", V.c_str()));
  const auto a = amostra_benchmark(mistura);
  // Seven photos and two videos give 5 + 2. This has to be an ASSERT, as the lines below index up
  // to 6.
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[5].nome, "v1");  // photos first, then videos in listing order
  EXPECT_EQ(a[6].nome, "v2");
  // The index in front keeps two files of the same name, from different device folders, from
  // landing on one local file.
  EXPECT_EQ(nome_local_amostra(0, "IMG_1.JPG"), QString("0_IMG_1.JPG"));
  EXPECT_NE(nome_local_amostra(0, "IMG_1.JPG"), nome_local_amostra(1, "IMG_1.JPG"));
  // The last path part here is "..", which is no usable file name, so a fixed word takes its
  // place.
  EXPECT_EQ(nome_local_amostra(3, "../x/.."), QString("3_arquivo"));
  // 21 MiB in 1.4 s is 15 MB/s. In the next line the time is raised to 0.1 s, so 1 MiB gives 10
  // and not a division by zero.
  EXPECT_NEAR(velocidade_mb_s(21 * 1048576, 1.4), 15.0, 1e-9);
  EXPECT_NEAR(velocidade_mb_s(1048576, 0.0), 10.0, 1e-9);  // at least 0.1 s
}

// 95.7 s splits into 1 minute and 35 seconds with the fraction cut off. An estimate of half a
// second is left out of the text altogether.
TEST(RegrasExecucao, status_eta_e_erros) {
  const auto s = status_inicial(120, 95.7);
  EXPECT_EQ(s.chave, "tela_importar.progresso.iniciando_com_estimativa_min");
  EXPECT_EQ(s.valores.value("n").toInt(), 120);
  EXPECT_EQ(s.valores.value("min").toInt(), 1);
  EXPECT_EQ(s.valores.value("seg").toString(), QString("35"));
  EXPECT_EQ(status_inicial(3, 42).chave, "tela_importar.progresso.iniciando_com_estimativa_seg");
  EXPECT_EQ(status_inicial(3, 0.5).chave, "tela_importar.progresso.iniciando_sem_estimativa");

  // The remaining time follows a fall much faster than a rise: 50 less moves it by 10, while 200
  // more moves it by just 0.4. With no earlier value the new one is taken as it is.
  EXPECT_NEAR(suavizar_eta(100.0, 300.0), 100.4, 1e-9);
  EXPECT_NEAR(suavizar_eta(100.0, 50.0), 90.0, 1e-9);
  EXPECT_NEAR(suavizar_eta(std::nullopt, 42.0), 42.0, 1e-9);

  const auto a = sufixo_restante(59.9);
  EXPECT_EQ(a.chave, "tela_importar.progresso.restante_seg");
  EXPECT_EQ(a.valores.value("seg").toInt(), 59);
  const auto b = sufixo_restante(61);
  EXPECT_EQ(b.chave, "tela_importar.progresso.restante_min_seg");
  EXPECT_EQ(b.valores.value("min").toInt(), 1);
  // Seconds beside minutes are padded to two digits, hence the string compare; the seconds-only
  // text above carries a plain number.
  EXPECT_EQ(b.valores.value("seg").toString(), QString("01"));

  EXPECT_EQ(forma_curta_erro("Falha /DCIM/100APPLE/IMG_1.JPG: tempo esgotado"), QString("IMG_1.JPG: tempo esgotado"));
  // Both kinds of slash end a folder, and the cut is made at the last one before the file name. A
  // message without a path comes back unchanged.
  EXPECT_EQ(forma_curta_erro("C:\\x/y\\IMG_2.JPG: erro"), QString("IMG_2.JPG: erro"));
  EXPECT_EQ(forma_curta_erro("sem caminho"), QString("sem caminho"));
  // Only the file's own path is cut: a reason naming a local path keeps it whole.
  const QString traco = QString::fromUtf8(" \xE2\x80\x94 motivo: ");
  EXPECT_EQ(forma_curta_erro("Falha ao baixar arquivo do Apple: APPLE:U1:/DCIM/100APPLE/IMG_0001.JPG" + traco +
                             "OSError: falha ao gravar '/home/ana/Fotos/FOTO/IMG_0001.JPG': No space left on device"),
            "IMG_0001.JPG" + traco + "OSError: falha ao gravar '/home/ana/Fotos/FOTO/IMG_0001.JPG': No space left on device");
  // A space inside the file name must not be taken for the end of the path.
  EXPECT_EQ(forma_curta_erro("Falha ao baixar arquivo do Apple: APPLE:U1:/DCIM/100APPLE/IMG 0002.JPG" + traco +
                             "TimeoutError: devbridge (baixar) parou de receber dados do dispositivo."),
            "IMG 0002.JPG" + traco + "TimeoutError: devbridge (baixar) parou de receber dados do dispositivo.");
  EXPECT_EQ(forma_curta_erro("Falha ao baixar arquivo do Apple: APPLE:U1:/DCIM/IMG_3.JPG"), QString("IMG_3.JPG"));
  // The bound is inclusive: a file of exactly the limit still gets its preview.
  EXPECT_TRUE(grande_demais_para_preview(LIMITE_BYTES_PREVIEW + 1));
  EXPECT_FALSE(grande_demais_para_preview(LIMITE_BYTES_PREVIEW));
  EXPECT_TRUE(marca_interrupcao("Importação Interrompida pelo usuário."));
  EXPECT_FALSE(marca_interrupcao("Falha ao baixar"));
}

}  // namespace
