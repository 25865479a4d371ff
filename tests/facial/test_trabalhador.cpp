// The real worker mode of QueltoApp: its own start and end, and the shared portraits analysed
// through it into the expected people; then the filter on those faces.
#include "apoio_facial.h"
#include "support/ambiente_teste.h"

#include "core/facial/analise_facial.h"
#include "core/facial/trabalhador_facial.h"
#include "core/modulo_facial_tags.h"
#include "core/imagem/imagem_decodificar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

// Empty when the variable is unset, which the checks below take as "not built".
QString programa() {
  const QString bin = qEnvironmentVariable("QUELTO_BIN_DIR");
  return bin.isEmpty() ? QString() : bin + QStringLiteral("/QueltoApp");
}

// Has to be a macro, since GTEST_SKIP must return from the test itself. tabela_compartilhada()
// comes last, so it isn't called when the program or the portraits are missing. Tests declare
// Restaurar right after this macro to put the model table back.
#define EXIGIR_PROGRAMA_E_MODELOS()                                                                          \
  if (programa().isEmpty() || !QFileInfo(programa()).isExecutable()) GTEST_SKIP() << "QueltoApp not built (skipped)"; \
  if (ambiente_teste::arquivo_testdata("faces/person_a_1.jpg").isEmpty())                                    \
    GTEST_SKIP() << "missing test file " QUELTO_TESTDATA_DIR "/faces/person_a_1.jpg (skipped)";              \
  if (!apoio_facial::tabela_compartilhada())                                                                 \
    GTEST_SKIP() << "missing test file " QUELTO_TESTDATA_DIR "/models/face_embedder_sface_io.onnx (skipped)"

// Runs QueltoApp itself as the worker, switched to that mode by its first argument. Everything
// else keeps the defaults of OpcoesAnalise.
modulo_facial::OpcoesAnalise opcoes_reais() {
  modulo_facial::OpcoesAnalise o;
  o.pool.programa = programa();
  o.pool.argumentos = {QString::fromLatin1(modulo_facial::ARG_TRABALHADOR_FACIAL)};
  return o;
}

// Restores the model table on every way out of a test, including a failed ASSERT.
struct Restaurar {
  ~Restaurar() { apoio_facial::restaurar_tabela(); }
};

// Base names of each group's files, in group order.
std::vector<QStringList> nomes_dos_grupos(const modulo_facial::ResultadoAnaliseFacial& r) {
  std::vector<QStringList> g;
  for (const auto& grupo : r.grupos) {
    QStringList nomes;
    for (const auto& a : grupo.arquivos) nomes << QFileInfo(a).fileName();
    g.push_back(nomes);
  }
  return g;
}

// Talks to one worker directly, without the pool: wait for the ready line, close its input, and
// expect a quiet, normal end.
TEST(trabalhador_facial, fim_da_entrada_termina_com_0_sem_arquivo_de_log) {
  EXIGIR_PROGRAMA_E_MODELOS();
  Restaurar restaurar;
  const auto t = modulo_facial::tabela_modelos();
  const QString appdata = ambiente_teste::nova_pasta("appdata_trabalhador");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The rest of the environment stays as it is. Only APPDATA moves to a new folder, so a log file
  // written by the worker would turn up there and be noticed by the last check.
  env.insert("APPDATA", appdata);
  p.setProcessEnvironment(env);
  modulo_facial::ParametrosTrabalhador par;
  par.detector = t.pasta + "/" + t.detector.nome;
  par.reconhecedor = t.pasta + "/" + t.reconhecedor.nome;
  // The worker is told the id of the process that starts it, here the test itself. The next test
  // passes a wrong one.
  p.start(programa(), QStringList{modulo_facial::ARG_TRABALHADOR_FACIAL} +
                          modulo_facial::argumentos_trabalhador(par, ::getpid()));
  ASSERT_TRUE(p.waitForStarted(10000));
  // The ready line reports the detector and the vector length, so the models have to be loaded
  // first; hence the longer wait.
  ASSERT_TRUE(p.waitForReadyRead(30000));
  const QByteArray pronto = p.readLine();
  EXPECT_TRUE(pronto.startsWith("{\"pronto\":true,\"versao\":1,\"detector\":true,\"dimensao\":512}")) << pronto.toStdString();
  // Closing the pipe gives the worker an end of file on its input, which is its signal to finish
  // with exit code 0.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());  // nothing but answers on the answer channel
  EXPECT_FALSE(QFileInfo::exists(appdata + "/QueltoApp/logs/quelto.log"));
}

TEST(trabalhador_facial, pai_que_nao_e_quem_iniciou_encerra_o_trabalhador) {
  // Checks only for the program and doesn't use the macro, because this worker is given no models.
  if (programa().isEmpty() || !QFileInfo(programa()).isExecutable()) GTEST_SKIP() << "QueltoApp not built (skipped)";
  QProcess p;
  // Process 1 is not the one that started this worker. Its input is left open, so the end must
  // come from the parent check and not from an end of file. Exit code 1 and no output tell it from
  // the normal end above.
  p.start(programa(), {QString::fromLatin1(modulo_facial::ARG_TRABALHADOR_FACIAL), "--pai", "1"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

TEST(trabalhador_facial, retratos_compartilhados_por_nivel) {
  EXIGIR_PROGRAMA_E_MODELOS();
  Restaurar restaurar;
  const QString faces = QFileInfo(ambiente_teste::arquivo_testdata("faces/person_a_1.jpg")).absolutePath();
  {
    // At level 20 the two pictures of person A have to join, leaving four groups for five faces.
    const auto r = modulo_facial::_logica_reconhecimento_facial({faces}, 0.5f, false, 20, {}, {}, opcoes_reais());
    EXPECT_EQ(r.contadores.rostos_encontrados, 5);
    EXPECT_EQ(r.contadores.arquivos_processados, 5);
    // Groups of one face keep the order in which their files finished: compared as a set.
    auto grupos = nomes_dos_grupos(r);
    ASSERT_EQ(grupos.size(), 4u);
    // The group of two stays at the front and is left out of the sort, so the check also requires
    // that it came first. The ASSERT above makes begin() + 1 valid.
    std::sort(grupos.begin() + 1, grupos.end());
    const std::vector<QStringList> esperado = {
        {"person_a_1.jpg", "person_a_2.jpg"}, {"person_b.jpg"}, {"person_c.png"}, {"person_d.png"}};
    EXPECT_EQ(grupos, esperado);
    // Every face's crop is in the cache under its name, 96 px on the long side.
    for (const auto& [caminho, rostos] : r.mapa_arquivos) {
      for (const auto& f : rostos) {
        // The name of a crop is derived from the picture's path and the face's box, so it can be
        // found again from the result alone.
        const QString crop = modulo_facial::PASTA_TEMP() + "/" + modulo_facial::nome_fragmento(caminho, f.bbox);
        const auto img = imagem::decodificar(crop);
        ASSERT_TRUE(img) << crop.toStdString();
        EXPECT_EQ(std::max(img->largura, img->altura), 96);
      }
    }
    // Confirms that the cache lies inside the test's own root and that the analysis doesn't write
    // to a real user folder.
    EXPECT_TRUE(modulo_facial::PASTA_TEMP().startsWith(ambiente_teste::raiz()));
    EXPECT_TRUE(QDir(modulo_facial::PASTA_TEMP()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
  }
  {
    // The same portraits at level 1: the link between person A's pictures no longer holds, and
    // each face stands alone.
    const auto r = modulo_facial::_logica_reconhecimento_facial({faces}, 0.5f, false, 1, {}, {}, opcoes_reais());
    EXPECT_EQ(r.grupos.size(), 5u);
  }
  EXPECT_TRUE(apoio_facial::filhos_vivos().isEmpty());
}

TEST(trabalhador_facial, filtro_sobre_os_rostos_encontrados) {
  EXIGIR_PROGRAMA_E_MODELOS();
  Restaurar restaurar;
  // Copies, so one picture can be deleted before the filter.
  const QString pasta = ambiente_teste::nova_pasta("filtro");
  const QString origem = QFileInfo(ambiente_teste::arquivo_testdata("faces/person_a_1.jpg")).absolutePath();
  for (const QString& n : QDir(origem).entryList(QDir::Files)) QFile::copy(origem + "/" + n, pasta + "/" + n);
  const auto analise = modulo_facial::_logica_reconhecimento_facial({pasta}, 0.5f, false, 20, {}, {}, opcoes_reais());
  std::vector<modulo_facial::RegistroRosto> rostos;
  // Flattened in group order. The positions matter, because the cases below change entries 0, 1
  // and 4.
  for (const auto& g : analise.grupos) rostos.insert(rostos.end(), g.rostos.begin(), g.rostos.end());
  ASSERT_EQ(rostos.size(), 5u);

  struct Caso {
    const char* nome;
    // Changes the case's copy of the faces, or the files on disk, just before the filter runs.
    std::function<void(std::vector<modulo_facial::RegistroRosto>&)> mudar;
    float limiar;
    std::vector<size_t> tamanhos;  // group sizes in order; a trailing descartados group last
    bool com_descartados;
  };
  // The threshold is inclusive: with 0.5, a score of 0.49 is discarded and 0.5 stays. That leaves
  // four single groups plus the discarded one, five in all. At 0.999 all five faces fall into the
  // one discarded group. The case that deletes a picture has to stay last, since the file doesn't
  // come back for later cases.
  const Caso casos[] = {
      // Unaligned crops of the shared embedder keep person A's two faces below level 20's link.
      {"todos acima", [](auto&) {}, 0.5f, {1, 1, 1, 1, 1}, false},
      {"0,49 abaixo e 0,5 reagrupado",
       [](auto& v) {
         v[0].score = 0.49f;
         v[1].score = 0.5f;
       },
       0.5f, {1, 1, 1, 1, 1}, true},
      {"todos abaixo", [](auto&) {}, 0.999f, {5}, true},
      {"imagem apagada some", [&](auto& v) { QFile::remove(v[4].caminho); }, 0.5f, {1, 1, 1, 1}, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new copy for each case, so the scores changed in one case don't carry over to the next.
    auto entrada = rostos;
    c.mudar(entrada);
    const auto r = modulo_facial::_filtrar_fragmentos(entrada, c.limiar, 20);
    std::vector<size_t> tamanhos;
    for (const auto& g : r.grupos) tamanhos.push_back(g.rostos.size());
    EXPECT_EQ(tamanhos, c.tamanhos);
    // back() on an empty vector is undefined, so the test has to stop here when there are no
    // groups.
    ASSERT_FALSE(r.grupos.empty());
    // descartados is optional, and a group without it counts as an ordinary one.
    EXPECT_EQ(r.grupos.back().descartados.value_or(false), c.com_descartados);
    EXPECT_EQ(r.contadores.grupos_encontrados, static_cast<int>(r.grupos.size()));
    // The filter leaves this list unset, while the analysis above sets it even when it is empty.
    EXPECT_FALSE(r.contadores.corrompidos.has_value());
  }
}

// Two copies of different people, of which only one gets a name tag. With skipping on, just the
// other is processed. With it off both are, so the tag alone doesn't keep a picture from being
// analysed.
TEST(trabalhador_facial, pular_ja_tagueados_deixa_de_fora_quem_tem_nomes) {
  EXIGIR_PROGRAMA_E_MODELOS();
  Restaurar restaurar;
  const QString pasta = ambiente_teste::nova_pasta("tagueados");
  const QString origem = QFileInfo(ambiente_teste::arquivo_testdata("faces/person_a_1.jpg")).absolutePath();
  ASSERT_TRUE(QFile::copy(origem + "/person_a_1.jpg", pasta + "/com_nome.jpg"));
  ASSERT_TRUE(QFile::copy(origem + "/person_b.jpg", pasta + "/sem_nome.jpg"));
  ASSERT_TRUE(modulo_facial::_gravar_nomes_tags_no_arquivo(pasta + "/com_nome.jpg", {"Ana"}));
  const auto pulando = modulo_facial::_logica_reconhecimento_facial({pasta}, 0.5f, true, 10, {}, {}, opcoes_reais());
  EXPECT_EQ(pulando.contadores.arquivos_processados, 1);
  // count() and not at(), which would throw for the key that is expected to be absent.
  EXPECT_EQ(pulando.mapa_arquivos.count(pasta + "/com_nome.jpg"), 0u);
  const auto todos = modulo_facial::_logica_reconhecimento_facial({pasta}, 0.5f, false, 10, {}, {}, opcoes_reais());
  EXPECT_EQ(todos.contadores.arquivos_processados, 2);
}

// Neither model can be found or fetched, yet the message must name the recogniser, the one the
// filter needs for its vectors.
TEST(trabalhador_facial, filtro_sem_reconhecedor_falha_com_o_motivo) {
  modulo_facial::TabelaModelos t;
  t.detector = {"det.onnx", "http://127.0.0.1:1/nada", 10, "00"};
  t.reconhecedor = {"face_recognition_sface_2021dec.onnx", "http://127.0.0.1:1/nada", 10, "00"};
  t.pasta = ambiente_teste::nova_pasta("filtro_sem_modelo");
  t.pasta_usuario = ambiente_teste::nova_pasta("filtro_sem_modelo_usuario");
  Restaurar restaurar;
  modulo_facial::definir_tabela_modelos(t);
  modulo_facial::RegistroRosto f;
  // This picture is never created. The missing model still has to end the call, and not a silent
  // drop of the face as with a deleted picture.
  f.caminho = t.pasta + "/a.jpg";
  f.bbox = {0, 0, 10, 10};
  f.score = 0.9f;
  try {
    modulo_facial::_filtrar_fragmentos({f}, 0.5f, 10);
    ADD_FAILURE() << "no failure";
  } catch (const modulo_facial::ErroAnaliseFacial& e) {
    EXPECT_NE(std::string(e.what()).find("face_recognition_sface_2021dec.onnx"), std::string::npos) << e.what();
  }
}

}  // namespace
