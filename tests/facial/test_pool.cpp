// The analysis through its worker pool: batches, stops, broken pools and their single retries,
// time-outs, answers that break the protocol, and no child process left behind.
#include "apoio_facial.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"

#include "core/facial/analise_facial.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using modulo_facial::ResultadoAnaliseFacial;

// Puts the test table in place for one scope and restores it in the destructor, so an ASSERT that
// returns early doesn't leave it behind for the next test.
struct Tabela {
  Tabela() { apoio_facial::tabela_de_teste(); }
  ~Tabela() { apoio_facial::restaurar_tabela(); }
};

// Gives f00_pessoa0.jpg, f01_pessoa1.jpg, f02_pessoa2.jpg, f03_pessoa0.jpg and so on. The number
// is padded to two digits so that alphabetical order equals list order up to 100 names, which the
// batch check below needs.
QStringList nomes_de(int n, const QString& modelo = QStringLiteral("f%1_pessoa%2.jpg")) {
  QStringList r;
  for (int i = 0; i < n; ++i) r << modelo.arg(i, 2, 10, QChar('0')).arg(i % 3);
  return r;
}

// Counts the faces that ended up in groups, to be compared with the counter of faces found.
int rostos_no_resultado(const ResultadoAnaliseFacial& r) {
  int n = 0;
  for (const auto& g : r.grupos) n += static_cast<int>(g.rostos.size());
  return n;
}

// Progress has to count 1 to 45 without gaps or repeats, and the finished names have to fall into
// the three batches.
TEST(pool_facial, quarenta_e_cinco_arquivos_em_lotes_de_20_20_5) {
  Tabela tabela;
  CapturaLog captura;
  const QStringList arquivos = apoio_facial::criar_arquivos("lotes", nomes_de(45));
  std::vector<int> atuais;
  QStringList terminados;
  const auto r = modulo_facial::_logica_reconhecimento_facial(
      arquivos, 0.5f, false, 10, [&](int atual, int total, const QString& nome) {
        EXPECT_EQ(total, 45);
        atuais.push_back(atual);
        terminados << nome;
      },
      {}, apoio_facial::opcoes_teste());
  // An ASSERT, because the loops below index up to 44 in the lists the callback filled.
  ASSERT_EQ(atuais.size(), 45u);
  for (int i = 0; i < 45; ++i) EXPECT_EQ(atuais[i], i + 1);
  // Files finish in any order inside a batch, but no batch starts before the one before it ends.
  for (const auto& [inicio, fim] : {std::pair{0, 20}, std::pair{20, 40}, std::pair{40, 45}}) {
    // Only lote gets sorted. esperado is already in order, as the names were made that way.
    QStringList lote, esperado;
    for (int i = inicio; i < fim; ++i) {
      lote << terminados[i];
      esperado << QFileInfo(arquivos[i]).fileName();
    }
    lote.sort();
    EXPECT_EQ(lote, esperado) << inicio;
  }
  EXPECT_EQ(r.contadores.rostos_encontrados, 45);
  EXPECT_EQ(r.contadores.arquivos_processados, 45);
  EXPECT_EQ(r.contadores.erros_leitura, 0);
  // The list is present even when it is empty: an analysis that met no damaged file still reports
  // one.
  ASSERT_TRUE(r.contadores.corrompidos);
  EXPECT_TRUE(r.contadores.corrompidos->isEmpty());
  // Three people (e_0, e_1, e_2): three groups of 15.
  ASSERT_EQ(r.grupos.size(), 3u);
  for (const auto& g : r.grupos) EXPECT_EQ(g.rostos.size(), 15u);
  EXPECT_EQ(r.mapa_arquivos.size(), 45u);
  // Three batches times four workers gives the 12; fewer is fine when workers are kept from one
  // batch to the next.
  EXPECT_LE(captura.contar("INFO", "] pronto "), 12);  // at most a pool of four per batch
  EXPECT_TRUE(apoio_facial::filhos_vivos().isEmpty()) << apoio_facial::filhos_vivos().join(", ").toStdString();
}

// A stop request keeps the faces gathered so far and still groups them.
TEST(pool_facial, parada_no_segundo_lote_devolve_o_que_juntou) {
  Tabela tabela;
  CapturaLog captura;
  const QStringList arquivos = apoio_facial::criar_arquivos("parada", nomes_de(45));
  int feitos = 0;
  const auto r = modulo_facial::_logica_reconhecimento_facial(
      arquivos, 0.5f, false, 10, [&](int atual, int, const QString&) { feitos = atual; }, [&] { return feitos >= 25; },
      apoio_facial::opcoes_teste());
  // The request turns true at the 25th file, inside the second batch (files 20 to 39). Files
  // already handed out may still finish, so the count can rise to 40 but no further.
  EXPECT_GE(feitos, 25);
  EXPECT_LE(feitos, 40);
  // Every file here gives one face, so faces found, faces in groups and files finished must be the
  // same number.
  EXPECT_EQ(r.contadores.rostos_encontrados, feitos);
  EXPECT_EQ(rostos_no_resultado(r), feitos);
  // The third batch must not even start: none of its five names may appear in a "visto" line of
  // the log.
  for (int i = 40; i < 45; ++i) EXPECT_EQ(captura.contar("INFO", "visto: " + QFileInfo(arquivos[i]).fileName().toStdString()), 0);
  EXPECT_TRUE(apoio_facial::filhos_vivos().isEmpty());
}

// One bad file in a batch of six breaks the pool. The others must still deliver, and the bad one
// must be counted once however often it was tried.
TEST(pool_facial, pool_quebrado_tenta_cada_arquivo_sozinho) {
  struct Caso {
    const char* marcador;
    // Short only for "trava", where the time limit itself has to end the wait. At 60000 ms it
    // stays out of the way of the other cases.
    int tempo_limite_ms;
    bool corrompido;  // listed in corrompidos (else only a read error)
  };
  // Four of the markers end with the file listed as damaged. The time-out counts as a read error
  // only, so a slow file is not called damaged.
  const Caso casos[] = {
      {"morre", 60000, true},   {"lixo", 60000, true},      {"idtrocado", 60000, true},
      {"dimerrada", 60000, true}, {"trava", 1000, false},
  };
  Tabela tabela;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.marcador);
    CapturaLog captura;
    QStringList nomes = nomes_de(6);
    // The marker takes the third file's place, for example x_morre.jpg, so there are good files
    // both before and after it.
    nomes[2] = QStringLiteral("x_%1.jpg").arg(QString::fromLatin1(c.marcador));
    const QStringList arquivos = apoio_facial::criar_arquivos("quebra", nomes);
    int ultimo = 0;
    const auto r = modulo_facial::_logica_reconhecimento_facial(
        arquivos, 0.5f, false, 10, [&](int atual, int, const QString&) { ultimo = atual; }, {},
        apoio_facial::opcoes_teste(c.tempo_limite_ms));
    // The last progress call reports 6 of 6: the failed file counts as finished, and the retries
    // don't push the number higher.
    EXPECT_EQ(ultimo, 6);
    EXPECT_EQ(r.contadores.rostos_encontrados, 5);  // the other five delivered their faces
    EXPECT_EQ(r.contadores.erros_leitura, 1);
    ASSERT_TRUE(r.contadores.corrompidos);
    EXPECT_EQ(r.contadores.corrompidos->size(), c.corrompido ? 1 : 0);
    if (c.corrompido) {
      // value(0) returns an empty string for a missing entry, so a failed size check above doesn't
      // turn into an access out of range.
      EXPECT_EQ(r.contadores.corrompidos->value(0), arquivos[2]);
      EXPECT_EQ(captura.contar("WARNING", "Corrompido: " + nomes[2].toStdString()), 1);
    }
    EXPECT_GE(captura.contar("WARNING", "Pool quebrado"), 1);
    EXPECT_TRUE(apoio_facial::filhos_vivos().isEmpty()) << apoio_facial::filhos_vivos().join(", ").toStdString();
  }
}

// A pipe holds a limited amount, and a worker that writes to stderr blocks once it is full unless
// the parent keeps reading. The 20 second limit would turn such a block into a read error, so
// three faces and no errors show that the pipe was drained.
TEST(pool_facial, enxurrada_no_stderr_nao_trava_o_trabalhador) {
  Tabela tabela;
  const QStringList arquivos = apoio_facial::criar_arquivos("enxurrada", {"a_enxurrada.jpg", "b_enxurrada.jpg", "c.jpg"});
  const auto r = modulo_facial::_logica_reconhecimento_facial(arquivos, 0.5f, false, 10, {}, {},
                                                              apoio_facial::opcoes_teste(20000));
  EXPECT_EQ(r.contadores.rostos_encontrados, 3);
  EXPECT_EQ(r.contadores.erros_leitura, 0);
}

TEST(pool_facial, arquivo_listado_duas_vezes_aparece_uma_vez) {
  Tabela tabela;
  const QStringList arquivos = apoio_facial::criar_arquivos("dobro", {"a_pessoa1.jpg", "b_pessoa1.jpg"});
  // Both names carry pessoa1, so a single group is expected. The first path is given twice and its
  // face is found twice, but the group and the map must hold it once.
  const auto r = modulo_facial::_logica_reconhecimento_facial({arquivos[0], arquivos[1], arquivos[0]}, 0.5f, false, 10,
                                                              {}, {}, apoio_facial::opcoes_teste());
  EXPECT_EQ(r.contadores.rostos_encontrados, 3);  // gathered before repeated faces are dropped
  ASSERT_EQ(r.grupos.size(), 1u);
  EXPECT_EQ(r.grupos[0].rostos.size(), 2u);
  EXPECT_EQ(r.grupos[0].arquivos, (QStringList{arquivos[0], arquivos[1]}));
  EXPECT_EQ(r.mapa_arquivos.at(arquivos[0]).size(), 1u);
}

// A folder stands for the files in it. Progress covers all three, while arquivos_processados
// leaves out the one without a face: 3 calls, 2 processed.
TEST(pool_facial, pasta_vira_seus_arquivos_em_ordem_e_sem_rostos_nao_conta) {
  Tabela tabela;
  const QStringList arquivos = apoio_facial::criar_arquivos("pasta", {"b_sem_rosto.jpg", "a_pessoa1.jpg", "C.jpg"});
  std::vector<QString> vistos;
  const auto r = modulo_facial::_logica_reconhecimento_facial(
      {QFileInfo(arquivos[0]).absolutePath()}, 0.5f, false, 10,
      [&](int, int total, const QString& nome) {
        EXPECT_EQ(total, 3);
        vistos.push_back(nome);
      },
      {}, apoio_facial::opcoes_teste());
  EXPECT_EQ(r.contadores.arquivos_processados, 2);
  EXPECT_EQ(r.contadores.rostos_encontrados, 2);
  EXPECT_EQ(vistos.size(), 3u);
}

// Finding no face is an ordinary result: empty groups and an empty map, and no exception.
TEST(pool_facial, nenhum_rosto_da_zero_grupos_sem_falha) {
  Tabela tabela;
  const QStringList arquivos = apoio_facial::criar_arquivos("nada", {"a_sem_rosto.jpg", "b_sem_rosto.jpg"});
  const auto r = modulo_facial::_logica_reconhecimento_facial(arquivos, 0.5f, false, 10, {}, {},
                                                              apoio_facial::opcoes_teste());
  EXPECT_TRUE(r.grupos.empty());
  EXPECT_EQ(r.contadores.grupos_encontrados, 0);
  EXPECT_TRUE(r.mapa_arquivos.empty());
}

TEST(pool_facial, falhas_que_derrubam_a_analise_inteira) {
  const QStringList arquivos = apoio_facial::criar_arquivos("falhas", {"a.jpg"});
  {
    SCOPED_TRACE("modelos ausentes");
    modulo_facial::TabelaModelos t;
    // Neither folder holds the file and the address can't supply it. The hash "00" could not match
    // either, being far shorter than a SHA-256.
    t.detector = {"face_detection_yunet_2023mar.onnx", "http://127.0.0.1:1/nada", 10, "00"};
    t.reconhecedor = t.detector;
    t.pasta = ambiente_teste::nova_pasta("sem_modelos");
    t.pasta_usuario = ambiente_teste::nova_pasta("sem_modelos_usuario");
    modulo_facial::definir_tabela_modelos(t);
    // Written out by hand because EXPECT_THROW can't look at the message, and the message has to
    // name the model.
    try {
      modulo_facial::_logica_reconhecimento_facial(arquivos, 0.5f, false, 10, {}, {}, apoio_facial::opcoes_teste());
      ADD_FAILURE() << "no failure";
    } catch (const modulo_facial::ErroAnaliseFacial& e) {
      EXPECT_NE(std::string(e.what()).find("face_detection_yunet_2023mar.onnx"), std::string::npos) << e.what();
    }
  }
  {
    SCOPED_TRACE("modelos não carregam no trabalhador");
    Tabela tabela;
    // Child processes inherit this variable, so it is set just for this call. EXPECT_THROW also
    // catches exceptions of other types, so the line that unsets it is reached in every outcome
    // and later workers load their models normally.
    qputenv("QUELTO_TESTE_SEM_MODELO", "1");
    EXPECT_THROW(
        modulo_facial::_logica_reconhecimento_facial(arquivos, 0.5f, false, 10, {}, {}, apoio_facial::opcoes_teste()),
        modulo_facial::ErroAnaliseFacial);
    qunsetenv("QUELTO_TESTE_SEM_MODELO");
  }
  apoio_facial::restaurar_tabela();
  EXPECT_TRUE(apoio_facial::filhos_vivos().isEmpty());
}

// A worker program that can't be started doesn't end the analysis with an exception, unlike models
// that fail to load. Every file is listed as damaged and counted as a read error.
TEST(pool_facial, trabalhador_que_nao_inicia_marca_os_arquivos_como_corrompidos) {
  Tabela tabela;
  const QStringList arquivos = apoio_facial::criar_arquivos("sem_programa", {"a.jpg", "b.jpg"});
  auto opcoes = apoio_facial::opcoes_teste();
  // Only the program path changes; the other pool options stay as in the remaining tests.
  opcoes.pool.programa = ambiente_teste::raiz() + "/nao_existe";
  const auto r = modulo_facial::_logica_reconhecimento_facial(arquivos, 0.5f, false, 10, {}, {}, opcoes);
  ASSERT_TRUE(r.contadores.corrompidos);
  EXPECT_EQ(r.contadores.corrompidos->size(), 2);
  EXPECT_EQ(r.contadores.erros_leitura, 2);
}

}  // namespace
