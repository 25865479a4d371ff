// Device access through the real device library, in process, against the fake usbmuxd.
#include "core/modulo_apple_device.h"
#include "support/fake_usbmuxd.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using modulo_apple_device::ErroDispositivo;

const std::string U1 = "00008110-000A1B2C3D4E5F60";

class AppleDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a dropped device connection must give an error, not kill the tests
    fake_usbmuxd::Dispositivo d;
    d.udid = U1;
    d.arquivo("/DCIM/100APPLE/IMG_0001.MOV", std::string(100000, 'm'));
    d.pasta("/DCIM/100APPLE/SUB");
    // These names skip the checks of a normal path: one has a slash, one a backslash, and three
    // are malformed UTF-8 (a broken sequence, a surrogate and an overlong slash). The last one is
    // valid and must survive.
    d.no("/DCIM/100APPLE").nomes_crus = {"a/b.JPG", "c\\d.JPG", "\xc3\x28.JPG", "\xed\xa0\x80.JPG",
                                         "\xc0\xaf.JPG", "Caf\xc3\xa9.JPG"};
    servico.adicionar(d);
    ASSERT_TRUE(servico.iniciar());
  }

  fake_usbmuxd::Servico servico;
};

TEST_F(AppleDevice, nomes_que_mudariam_um_caminho_sao_descartados) {
  fake_usbmuxd::VariavelSocket var(servico.endereco());
  auto afc = modulo_apple_device::criar_sessao_apple(U1);
  auto nomes = afc->listdir("/DCIM/100APPLE");
  // The order of a device listing isn't fixed, so it is sorted before the comparison.
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{".", "..", "Caf\xc3\xa9.JPG", "IMG_0001.MOV", "SUB"}));
  EXPECT_TRUE(afc->isdir("/DCIM/100APPLE/SUB"));
  const auto info = afc->stat("/DCIM/100APPLE/IMG_0001.MOV");
  EXPECT_EQ(info.st_size, 100000);
  EXPECT_EQ(info.st_mtime_ns, 1700000000LL * 1000000000LL);
  EXPECT_FALSE(info.pasta);
  EXPECT_THROW(afc->stat("/DCIM/NADA"), ErroDispositivo);
}

TEST_F(AppleDevice, leitura_cortada_e_falha_nunca_fim_de_arquivo) {
  // 98304 and 99999: inside the last, short chunk, where the device declares less than a whole chunk.
  for (const int64_t corte : {int64_t{0}, int64_t{4096}, int64_t{8192}, int64_t{98304}, int64_t{99999}}) {
    SCOPED_TRACE(corte);
    servico.cortar_apos_bytes = corte;
    fake_usbmuxd::VariavelSocket var(servico.endereco());
    auto afc = modulo_apple_device::criar_sessao_apple(U1);
    auto leitor = afc->abrir("/DCIM/100APPLE/IMG_0001.MOV");
    // The library may count a chunk cut short as read whole; only the error that follows tells.
    size_t total = 0;
    char buf[8192];
    try {
      while (const size_t n = leitor->ler(buf, sizeof buf)) total += n;
      ADD_FAILURE() << "a dropped connection ended as end of file after " << total << " bytes";
    } catch (const ErroDispositivo& e) {
      EXPECT_EQ(e.tipo(), "AfcError");
    }
  }
}

// Reads are sized by the file's size, from its information or, when that cannot be read, from the
// end of the open handle: every size comes back whole and nothing more, whatever the caller's buffer.
TEST_F(AppleDevice, leitura_inteira_em_qualquer_tamanho) {
  std::string conteudo;
  for (int i = 0; i < 20000; ++i) conteudo += static_cast<char>('a' + i % 23);
  const size_t tamanhos[] = {0, 1, 8191, 8192, 8193, 20000};
  auto caminho = [](size_t t, bool sem_info) {
    return "/DCIM/T/" + std::to_string(t) + (sem_info ? "_SEMINFO" : "") + ".JPG";
  };
  servico.alterar([&](auto& lista) {
    for (size_t t : tamanhos) {
      lista[0].arquivo(caminho(t, false), conteudo.substr(0, t));
      lista[0].arquivo(caminho(t, true), conteudo.substr(0, t));
      lista[0].no(caminho(t, true)).stat_falhas = -1;
    }
  });
  fake_usbmuxd::VariavelSocket var(servico.endereco());
  auto afc = modulo_apple_device::criar_sessao_apple(U1);
  for (const size_t buffer : {size_t{8192}, size_t{100}}) {
    for (const bool sem_info : {false, true}) {
      for (size_t t : tamanhos) {
        SCOPED_TRACE(caminho(t, sem_info) + ", buffer " + std::to_string(buffer));
        auto leitor = afc->abrir(caminho(t, sem_info));
        std::string lido;
        std::vector<char> buf(buffer);
        while (const size_t n = leitor->ler(buf.data(), buf.size())) lido.append(buf.data(), n);
        EXPECT_EQ(lido, conteudo.substr(0, t));
      }
    }
  }
  EXPECT_GT(servico.contadores().afc_tell, 0) << "the handle's end was never asked for";
}

TEST_F(AppleDevice, fechar_com_leitor_aberto_libera_tudo_na_ordem) {
  {
    // Locals are destroyed in reverse order: first the reader, then the session, and last the
    // socket setting.
    fake_usbmuxd::VariavelSocket var(servico.endereco());
    auto afc = modulo_apple_device::criar_sessao_apple(U1);
    auto leitor = afc->abrir("/DCIM/100APPLE/IMG_0001.MOV");
    afc->fechar();
    // A second close must do nothing harmful, and the listing that follows must give an error
    // instead of using a freed connection.
    afc->fechar();
    EXPECT_THROW(afc->listdir("/DCIM"), ErroDispositivo);
    char buf[100];
    EXPECT_EQ(leitor->ler(buf, sizeof buf), 100u);  // the open file keeps its connection
  }
  // Give the fake a moment to see the connection end.
  for (int i = 0; i < 100 && servico.contadores().arquivos_abertos != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits at most 100 * 10 ms, one second, since the fake notices the end of a
  // connection on its own time.
  const auto c = servico.contadores();
  EXPECT_EQ(c.afc_close, 1);
  EXPECT_EQ(c.arquivos_abertos, 0);
  EXPECT_EQ(c.arquivos_nao_fechados, 0);
}

// The message has to carry the requested id, so that the user can tell which device was not found.
TEST_F(AppleDevice, sessao_para_aparelho_ausente_falha_com_o_motivo) {
  fake_usbmuxd::VariavelSocket var(servico.endereco());
  try {
    modulo_apple_device::criar_sessao_apple("00000000-0000000000000000");
    FAIL() << "no failure";
  } catch (const ErroDispositivo& e) {
    EXPECT_EQ(e.tipo(), "MuxError");
    EXPECT_NE(std::string(e.what()).find("00000000-0000000000000000"), std::string::npos);
  }
}

}  // namespace
