// Work files through the Desktop's hooks: the first-load prompt, save as, the autosave's quiet
// period, strict open (a refused file changes nothing), restore with missing files, the close
// step and the start-up clean-up offer.
#include "apoio_desktop.h"
#include "support/apoio_midia.h"
#include "core/fluxo_trabalho.h"
#include "core/modulo_renomear.h"
#include "gui/desktop/gerenciador_fluxo_trabalho.h"
#include "gui/facial/tela_facial_grupos.h"
#include "gui/facial/limpeza_analises.h"
#include "gui/registro_componentes.h"
#include "platform/plataforma.h"
#include "utils/i18n.h"
#include "support/ambiente_teste.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <sys/stat.h>

namespace {

using namespace apoio_desktop;

// One call to the message seam, kept so that a test can check both how many boxes appeared and
// which kind.
struct Mensagem {
  QString titulo;
  QString texto;
  bool erro = false;
};

// Runs a real Desktop whose dialogs and disk writes go through global seams. The file dialogs
// answer at once with resposta_salvar and resposta_abrir, messages are collected instead of shown,
// and each write is counted. A test presses a button, waits for the background work, then reads
// the window state and the file on disk.
class FluxoDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = ambiente_teste::nova_pasta(
        QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    isolar(desktop, registro);
    auto& c = costuras_fluxo();
    // Returns the path as typed, with nothing appended, so any extension a test finds on disk was
    // added after the dialog. Left empty, the answer acts as a cancelled dialog.
    c.escolher_salvar = [this](QWidget*, const QString&, const QString& inicial, const QString& filtro) {
      ++pedidos_salvar;
      inicial_salvar = inicial;
      EXPECT_EQ(filtro, "JSON (*.json)");
      return resposta_salvar;
    };
    c.escolher_abrir = [this](QWidget*, const QString&, const QString&, const QString&) { return resposta_abrir; };
    c.mensagem = [this](QWidget*, const QString& titulo, const QString& texto, bool erro) {
      mensagens.push_back({titulo, texto, erro});
    };
    c.pode_perguntar = [] { return true; };
    // The count goes up before the failure check, so refused writes count too. A successful write
    // still goes through the real atomic writer, which lets the tests read the result back from
    // disk.
    fluxo_trabalho::definir_costura_escrita([this](const QString& caminho, const QByteArray& dados, QString* erro) {
      ++escritas;
      if (falhar_escrita) {
        if (erro) *erro = QStringLiteral("disco cheio");
        return false;
      }
      return plataforma::escrever_arquivo_atomico(caminho, dados, erro);
    });
  }
  // The seams are global and their lambdas hold this fixture, so they must be gone before it is
  // destroyed. Waiting comes first: a write still queued would otherwise skip the seam or run into
  // a fixture that no longer exists.
  void TearDown() override {
    fluxo_trabalho::aguardar();
    fluxo_trabalho::definir_costura_escrita({});
    costuras_fluxo() = CosturasFluxo{};
  }

  QString arquivo(const QString& nome, const QByteArray& dados = "x") {
    return apoio_midia::criar_arquivo(pasta, nome, dados);
  }
  // Adds files the way the file dialog does and returns once their rows are read. A failed ASSERT
  // inside a helper leaves only the helper, so the test that called it carries on.
  void adicionar(const QStringList& caminhos) {
    registro.arquivos_do_dialogo = caminhos;
    desktop.selecionar_arquivos_dialogo();
    ASSERT_TRUE(esperar_leituras(desktop));
  }
  // The open button on resposta_abrir; returns once the file was read off the GUI thread and its
  // rows were built.
  void abrir_trabalho() {
    desktop._btn_abrir_trabalho();
    // Two waits are needed: the first ends when the work file itself has been handled, the second
    // when the readers that build its rows have finished.
    ASSERT_TRUE(esperar_ate([&] { return !GerenciadorFluxoTrabalho::_abrindo(&desktop); }));
    ASSERT_TRUE(esperar_leituras(desktop));
  }
  // Waits for the writer and its queued answer.
  void esperar_escritor() {
    // Waiting for the writer is not enough, because its answer is queued to the GUI thread.
    // Processing events delivers it, and only then are the message and the current file up to
    // date.
    ASSERT_TRUE(fluxo_trabalho::aguardar(10000));
    QApplication::processEvents();
  }
  // A file that is absent or cannot be parsed gives a null value here, not a failure.
  ordered_json ler_json(const QString& caminho) {
    auto j = json_util::ler_arquivo(caminho);
    return j ? *j : ordered_json();
  }
  // Paths of the list section in file order. A missing or unreadable file gives an empty list, so
  // comparing with a non-empty list also proves that the file was written.
  QStringList tv_de(const QString& caminho) {
    QStringList tv;
    const ordered_json doc = ler_json(caminho);
    if (doc.is_object() && doc.contains("tv"))
      for (const auto& e : doc["tv"]) tv << QString::fromStdString(e["caminho"].get<std::string>());
    return tv;
  }

  QString pasta;
  // Declared before desktop so that it is destroyed after it; isolar ties the two together.
  Registro registro;
  Desktop desktop;
  QString resposta_salvar, resposta_abrir, inicial_salvar;
  int pedidos_salvar = 0;
  std::vector<Mensagem> mensagens;
  // Atomic because the write seam runs on the background writer while the test reads and sets
  // these from its own thread.
  std::atomic<int> escritas{0};
  std::atomic<bool> falhar_escrita{false};
};

TEST_F(FluxoDesktop, primeira_carga_pergunta_uma_vez_e_salvar_como_torna_o_arquivo_atual) {
  const QString a = arquivo("a.jpg"), b = arquivo("b.jpg");
  // Hidden, the workspace asks nothing; on screen, the first rows bring the prompt.
  const QString oculto = arquivo("oculto.jpg");
  adicionar({oculto});
  // Nothing signals that a prompt did not come, so the check gives it 600 ms to show up.
  QTest::qWait(600);
  EXPECT_EQ(pedidos_salvar, 0);
  EXPECT_FALSE(desktop._autosave_prompt_feito);
  // Empties the list so that the next file is a first load again, this time with the window on
  // screen.
  desktop._remover_caminhos(desktop._iterar_itens_treeview());
  desktop.show();
  adicionar({a});
  ASSERT_TRUE(esperar_ate([&] { return pedidos_salvar == 1; }));
  // The suggested path lies in the analyses folder and starts with fluxo_. The folder must exist
  // by then, so that the dialog can open in it.
  EXPECT_TRUE(inicial_salvar.startsWith(fluxo_trabalho::pasta_analises() + "/fluxo_")) << inicial_salvar.toStdString();
  EXPECT_TRUE(QDir(fluxo_trabalho::pasta_analises()).exists());
  // Cancelled: no work file, no autosave, and no second prompt.
  adicionar({b});
  QTest::qWait(600);
  EXPECT_EQ(pedidos_salvar, 1);
  EXPECT_TRUE(desktop._arquivo_atual.isEmpty());
  EXPECT_FALSE(desktop._autosave_timer->isActive());

  struct Caso {
    const char* digitado;
    const char* gravado;
  };
  // The extension test is case-sensitive: X.JSON does not count as ending in .json and becomes
  // X.JSON.json, while ok.json stays as typed. The current file must hold the completed name, not
  // the typed one.
  for (const Caso& c : {Caso{"meu", "meu.json"}, Caso{"X.JSON", "X.JSON.json"}, Caso{"ok.json", "ok.json"}}) {
    SCOPED_TRACE(c.digitado);
    mensagens.clear();
    resposta_salvar = QDir(pasta).filePath(c.digitado);
    desktop._btn_salvar_como_trabalho();
    esperar_escritor();
    const QString esperado = QDir(pasta).filePath(c.gravado);
    EXPECT_EQ(desktop._arquivo_atual, esperado);
    // Only a and b are expected: the file added while the window was hidden was removed from the
    // list before.
    EXPECT_EQ(tv_de(esperado), (QStringList{a, b}));
    EXPECT_TRUE(ler_json(esperado)["rf"].is_null());
    ASSERT_EQ(mensagens.size(), 1u);
    EXPECT_FALSE(mensagens[0].erro);
    EXPECT_EQ(mensagens[0].texto, "Trabalho salvo com 2 arquivo(s).");
  }

  // A failed save shows the error and leaves the current file as it was.
  const QString atual = desktop._arquivo_atual;
  // The current file may change only once the write has succeeded. Otherwise later autosaves would
  // go to a file that was never created.
  falhar_escrita = true;
  mensagens.clear();
  resposta_salvar = QDir(pasta).filePath("outro.json");
  desktop._btn_salvar_como_trabalho();
  esperar_escritor();
  EXPECT_EQ(desktop._arquivo_atual, atual);
  ASSERT_EQ(mensagens.size(), 1u);
  EXPECT_TRUE(mensagens[0].erro);
  EXPECT_TRUE(mensagens[0].texto.contains("disco cheio")) << mensagens[0].texto.toStdString();
}

TEST_F(FluxoDesktop, tres_lotes_com_um_segundo_de_intervalo_dao_um_so_salvamento) {
  // Setting the current file and the prompt flag by hand gives the autosave a target without going
  // through the save dialog.
  desktop._arquivo_atual = QDir(pasta).filePath("w.json");
  desktop._autosave_prompt_feito = true;
  QStringList todos;
  // Ten files in three batches. The one-second pauses are shorter than the quiet period, so each
  // batch has to push the save further back.
  const std::vector<int> lotes = {4, 3, 3};
  for (size_t l = 0; l < lotes.size(); ++l) {
    QStringList lote;
    for (int i = 0; i < lotes[l]; ++i) lote << arquivo(QStringLiteral("f%1_%2.jpg").arg(l).arg(i));
    todos << lote;
    adicionar(lote);
    // No pause after the last batch: from there the quiet period is left to run out.
    if (l + 1 < lotes.size()) {
      QTest::qWait(1000);
      EXPECT_EQ(escritas.load(), 0) << "a batch restarts the quiet period";
    }
  }
  ASSERT_TRUE(esperar_ate([&] { return escritas.load() > 0; }));
  // The first write ends the wait above. These further 2.5 seconds would let a second autosave
  // show itself, so the count of one means one save for all three batches.
  QTest::qWait(2500);
  fluxo_trabalho::aguardar(10000);
  EXPECT_EQ(escritas.load(), 1);
  QStringList gravados = tv_de(desktop._arquivo_atual);
  gravados.sort();
  todos.sort();
  EXPECT_EQ(gravados, todos);
  EXPECT_TRUE(mensagens.empty()) << "the autosave shows nothing";
}

TEST_F(FluxoDesktop, arquivo_recusado_nao_muda_lista_nem_arquivo_atual) {
  const QString a = arquivo("a.jpg");
  adicionar({a});
  desktop._arquivo_atual = QDir(pasta).filePath("atual.json");
  desktop._autosave_prompt_feito = true;
  // The rows added above have started an autosave. Draining the writer and stopping the timer here
  // means that an active timer or a write seen later can only come from a refused open.
  fluxo_trabalho::aguardar();
  desktop._autosave_timer->stop();

  const QString grande = QDir(pasta).filePath("grande.json");
  {
    QFile f(grande);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing any content: one byte past the largest
    // size accepted.
    ASSERT_TRUE(f.resize(fluxo_trabalho::TAMANHO_MAXIMO + 1));
  }
  struct Caso {
    const char* nome;
    QByteArray dados;
    const char* lugar;
  };
  // The third field is text the error message must contain, mostly the place of the bad value.
  // Indexes count from zero: in tv_errado the first entry is a valid object and the second a bare
  // string, so the message names tv[1].
  const std::vector<Caso> casos = {
      {"nao_json", "isto não é json", "JSON"},
      {"numero", "7", "nível superior"},
      {"tv_errado", R"({"tv": [{"caminho": "/a.jpg"}, "/b.jpg"]})", "tv[1]"},
      {"bbox_tres", R"({"tv": [], "rf": {"grupos": [{"rostos": [{"caminho": "/a.jpg", "bbox": [1, 2, 3]}]}]}})",
       "rf.grupos[0].rostos[0].bbox"},
      {"caminho_nao_texto", R"({"tv": [{"caminho": ["/a.jpg"]}]})", "tv[0].caminho"},
      {"grande", {}, "256"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    mensagens.clear();
    // A null byte array, from the empty braces in the table, selects the oversized file made
    // above. The other cases carry bytes and get a file of their own.
    resposta_abrir = c.dados.isNull() ? grande : QDir(pasta).filePath(QString(c.nome) + ".json");
    if (!c.dados.isNull()) apoio_midia::criar_arquivo(pasta, QString(c.nome) + ".json", c.dados);
    abrir_trabalho();
    ASSERT_EQ(mensagens.size(), 1u);
    EXPECT_TRUE(mensagens[0].erro);
    EXPECT_EQ(mensagens[0].titulo, "Erro ao abrir");
    EXPECT_TRUE(mensagens[0].texto.contains(c.lugar)) << mensagens[0].texto.toStdString();
    // The file has to be checked in full before anything is touched: the old row, the old current
    // file and the stopped timer must all survive each refusal.
    EXPECT_EQ(caminhos(desktop), QStringList{a});
    EXPECT_EQ(desktop._arquivo_atual, QDir(pasta).filePath("atual.json"));
    EXPECT_FALSE(desktop._autosave_timer->isActive());
  }
  EXPECT_EQ(escritas.load(), 0);

  // Without a face tab nothing opens either.
  mensagens.clear();
  resposta_abrir = apoio_midia::criar_arquivo(pasta, "bom.json", R"({"tv": []})");
  AbaFacialBase* tela = desktop._tela_facial;
  desktop._tela_facial = nullptr;
  abrir_trabalho();
  // Put back before the first ASSERT, which would leave the test on failure with the Desktop still
  // lacking its tab.
  desktop._tela_facial = tela;
  ASSERT_EQ(mensagens.size(), 1u);
  EXPECT_EQ(mensagens[0].titulo, "Erro");
  EXPECT_EQ(desktop._arquivo_atual, QDir(pasta).filePath("atual.json"));
}

TEST_F(FluxoDesktop, abrir_conta_ausentes_e_guarda_a_secao_rf_para_o_proximo_salvamento) {
  const QString a = arquivo("a.jpg"), b = arquivo("b.jpg");
  const QString apagado = QDir(pasta).filePath("apagado.jpg");
  const QString fifo = QDir(pasta).filePath("fifo.jpg");
  // A named pipe exists on disk but is not a regular file. Opening one for reading blocks until
  // something writes to it, so the restore has to sort it out by type instead of trying to read
  // it.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // A row from before the open. It must be gone afterwards, because opening a work file replaces
  // the list instead of adding to it.
  adicionar({arquivo("antigo.jpg")});
  fluxo_trabalho::aguardar();

  ordered_json doc;
  doc["versao"] = 1;
  // Six entries, of which a and b come back. The deleted file, the relative path, the pipe and the
  // object without a path make up the four ignored ones. A missing path only skips its entry,
  // while a path of the wrong type refuses the whole file, as the caminho_nao_texto case shows.
  doc["tv"] = ordered_json::array({{{"caminho", a.toStdString()}},
                                   {{"caminho", apagado.toStdString()}},
                                   {{"caminho", "relativo/b.jpg"}},
                                   {{"caminho", fifo.toStdString()}},
                                   ordered_json::object(),
                                   {{"caminho", b.toStdString()}}});
  // One named group and one loose group with only a default label. Every field is written out,
  // because the groups are later compared as whole JSON values with what the save produces.
  const ordered_json rf = {
      {"versao", 1},
      {"arquivos_analisados", {a.toStdString()}},
      {"arquivos_tv", ordered_json::array()},
      {"grupos",
       {{{"nome_exibicao", "Ana"}, {"rotulo_padrao", ""}, {"fundido", false}, {"avulsos", false},
         {"nomes", {"Ana"}}, {"arquivos", {a.toStdString()}},
         {"rostos", {{{"caminho", a.toStdString()}, {"bbox", {1, 2, 3, 4}}, {"score", 0.9}}}}},
        {{"nome_exibicao", ""}, {"rotulo_padrao", "GR #002"}, {"fundido", false}, {"avulsos", true},
         {"nomes", ordered_json::array()}, {"arquivos", {b.toStdString()}},
         {"rostos", {{{"caminho", b.toStdString()}, {"bbox", {5, 6, 7, 8}}, {"score", 0.25}}}}}}}};
  doc["rf"] = rf;
  resposta_abrir = apoio_midia::criar_arquivo(pasta, "trabalho.json", QByteArray::fromStdString(json_util::dump_diario(doc)));

  abrir_trabalho();
  EXPECT_EQ(desktop._arquivo_atual, resposta_abrir);
  EXPECT_TRUE(desktop._autosave_prompt_feito);
  QStringList lista = caminhos(desktop);
  lista.sort();
  EXPECT_EQ(lista, (QStringList{a, b}));
  verificar_consistencia(desktop);
  ASSERT_EQ(mensagens.size(), 1u);
  EXPECT_EQ(mensagens[0].titulo, "Trabalho aberto");
  EXPECT_EQ(mensagens[0].texto,
            "2 arquivo(s) restaurado(s) na lista.\n4 arquivo(s) não existem mais e foram ignorados.\n"
            "2 grupo(s) de rostos no trabalho.");
  EXPECT_TRUE(desktop._autosave_timer->isActive()) << "the restored rows are followed by an autosave";

  // The face tab restores the section; the next save writes the same groups back.
  mensagens.clear();
  desktop._btn_salvar_trabalho();
  esperar_escritor();
  const ordered_json salvo = ler_json(resposta_abrir);
  EXPECT_EQ(salvo["rf"]["grupos"], rf["grupos"]);
  EXPECT_EQ(salvo["rf"]["arquivos_analisados"], rf["arquivos_analisados"]);
  QStringList tv = tv_de(resposta_abrir);
  // The section was opened with an empty arquivos_tv, so the two entries show that the save
  // rebuilds this list from the current rows instead of copying the old section.
  EXPECT_EQ(salvo["rf"]["arquivos_tv"].size(), 2u);
  tv.sort();
  EXPECT_EQ(tv, (QStringList{a, b}));
}

// ---- the open off the GUI thread ----

fluxo_trabalho::GrupoRF grupo_rf(const QString& nome, const QString& rotulo, const QStringList& rostos) {
  fluxo_trabalho::GrupoRF g;
  g.nome_exibicao = nome;
  g.rotulo_padrao = rotulo;
  if (!nome.isEmpty()) g.nomes = QStringList{nome};
  int k = 0;
  for (const QString& c : rostos) {
    // The box depends on the position of the face: the first gets {0, 1, 10, 12}, the second {1,
    // 2, 11, 13}. A face swapped or lost at the front therefore shows up in a comparison.
    g.rostos.append({c, {k, k + 1, k + 10, k + 12}, 0.5});
    // A picture with several faces is listed once among the files, although each face keeps its
    // own entry.
    if (!g.arquivos.contains(c)) g.arquivos.append(c);
    ++k;
  }
  g.arquivos.sort();
  return g;
}

// Uses the work file's own serializer, so expected groups have the same fields and layout as the
// ones the face tab gives back.
ordered_json grupos_json(const QList<fluxo_trabalho::GrupoRF>& grupos) {
  ordered_json r = ordered_json::array();
  for (const auto& g : grupos) r.push_back(fluxo_trabalho::grupo_para_json(g));
  return r;
}

// Fields of a row as the user sees them, for comparison.
QString linha_texto(const lista_regras::MetadadosArquivo& m) {
  return QStringLiteral("%1|%2|%3|%4|%5|%6")
      .arg(m.caminho, m.nome, m.tipo, m.tamanho_texto, m.data_origem_texto)
      .arg(m.timestamp_origem, 0, 'f', 3);
}

// Adds helpers that write complete work files and read rows and groups back, for tests about what
// happens while an open is still reading.
class AberturaFluxo : public FluxoDesktop {
 protected:
  // Null when the Desktop's face tab is missing or of another type, which is why the tests assert
  // on it before use.
  TelaFacialGrupos* tela() { return qobject_cast<TelaFacialGrupos*>(desktop._tela_facial); }
  QString gravar_trabalho(const QString& nome, const QStringList& tv, const QList<fluxo_trabalho::GrupoRF>& grupos,
                          const QStringList& analisados = {}) {
    std::optional<fluxo_trabalho::SnapshotRF> rf;
    // With no groups the section stays unset instead of becoming a section with an empty list.
    if (!grupos.isEmpty()) rf = fluxo_trabalho::SnapshotRF{analisados, grupos};
    const ordered_json doc = fluxo_trabalho::montar_documento(tv, rf, fluxo_trabalho::agora());
    // Written directly, not through the write seam, so preparing a work file does not raise the
    // write count.
    return apoio_midia::criar_arquivo(pasta, nome, QByteArray::fromStdString(json_util::dump_diario(doc)));
  }
  QStringList linhas() {
    QStringList r;
    for (const QString& c : caminhos(desktop))
      if (const auto* l = desktop.estado_lista->linha_do_caminho(c)) r << linha_texto(l->registro);
    return r;
  }
};

TEST_F(AberturaFluxo, abrir_volta_ao_laco_enquanto_le_e_da_as_mesmas_linhas_datas_e_grupos) {
  QUELTO_EXIGIR_TESTDATA();
  const QString heic = apoio_midia::copiar_testdata("camera/heif/IMG_2927.HEIC", pasta, "IMG_2927.HEIC");
  const QString heic2 = apoio_midia::copiar_testdata("camera/heif/exif-at-eof.heic", pasta, "fim.heic");
  const QString jpeg = apoio_midia::criar_jpeg(pasta, "c.jpg", QStringLiteral("2021:06:05 04:03:02"));
  const QString sem_data = arquivo("d.jpg");
  // The rows an open gave before, built one file at a time on copies the date cache has not seen.
  QStringList esperadas;
  for (const QString& c : {heic, heic2, jpeg, sem_data}) {
    const QString copia = QDir(pasta).filePath("ref_" + QFileInfo(c).fileName());
    ASSERT_TRUE(QFile::copy(c, copia));
    {
      QFile f(copia);  // a file without a date takes its modification time
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QFileInfo(c).lastModified(), QFileDevice::FileModificationTime));
    }
    // The reference row comes from the copy, so path and name are set back to the original's
    // before the two are compared as text.
    lista_regras::MetadadosArquivo m = DesktopBase::_obter_metadata_arquivo_tv(copia);
    m.caminho = c;
    m.nome = QFileInfo(c).fileName();
    m.data_origem_texto = lista_regras::texto_data_origem(m.timestamp_origem);
    esperadas << linha_texto(m);
  }
  const lista_regras::MetadadosArquivo ref_heic =
      DesktopBase::_obter_metadata_arquivo_tv(QDir(pasta).filePath("ref_IMG_2927.HEIC"));
  // Guards the comparison below: if no date could be read at all, both sides would agree on zero
  // and prove nothing.
  ASSERT_GT(ref_heic.timestamp_origem, 0) << "the camera HEIC has a capture date";

  const QList<fluxo_trabalho::GrupoRF> grupos = {grupo_rf("Ana", "", {heic, jpeg}), grupo_rf("", "GR #002", {heic2})};
  resposta_abrir = gravar_trabalho("trabalho.json", {heic, heic2, jpeg, sem_data}, grupos, {heic, heic2, jpeg});

  // The real date pre-load, held until a GUI timer has fired: it only fires while the open is
  // back in the event loop.
  std::atomic<int> disparos{0};
  // Set by the reader only if two timer shots arrived within its limit. If the open blocked the
  // GUI thread, the reader would give up after ten seconds and this would stay false, so the test
  // fails instead of hanging.
  std::atomic<bool> visto_durante_leitura{false};
  QList<QStringList> lotes;
  std::mutex trava;
  desktop.precarregar_datas_teste = [&](const QStringList& lista, const std::atomic<bool>* parar) {
    {
      // The hook runs on a reader thread while the list belongs to the test, hence the lock.
      std::lock_guard<std::mutex> g(trava);
      lotes << lista;
    }
    QElapsedTimer t;
    t.start();
    while (disparos.load() < 2 && t.elapsed() < 10000) QThread::msleep(2);
    visto_durante_leitura = disparos.load() >= 2;
    // After the hold, the real pre-load does its work, so the rows compared below carry the dates
    // a normal open would give them.
    modulo_renomear::_precarregar_datas_batch(lista, parar);
  };
  QTimer relogio;
  relogio.setInterval(5);
  QObject::connect(&relogio, &QTimer::timeout, [&] { ++disparos; });
  relogio.start();
  abrir_trabalho();
  relogio.stop();

  EXPECT_TRUE(visto_durante_leitura) << "the GUI thread ran its timers while the rows were read";
  ASSERT_EQ(lotes.size(), 1) << "the dates are pre-loaded in one batch";
  QStringList lote = lotes[0];
  lote.sort();
  // Only the two HEIC files go through the batch; the JPEG and the file without a date are not
  // part of it.
  EXPECT_EQ(lote, (QStringList{heic, heic2}));
  QStringList obtidas = linhas();
  obtidas.sort();
  esperadas.sort();
  EXPECT_EQ(obtidas, esperadas);
  const auto* l = desktop.estado_lista->linha_do_caminho(heic);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->registro.timestamp_origem, ref_heic.timestamp_origem);
  verificar_consistencia(desktop);
  ASSERT_NE(tela(), nullptr);
  EXPECT_EQ(tela()->_snapshot_grupos_rf()["grupos"], grupos_json(grupos));
  ASSERT_EQ(mensagens.size(), 1u);
  EXPECT_EQ(mensagens[0].texto, "4 arquivo(s) restaurado(s) na lista.\n2 grupo(s) de rostos no trabalho.");
}

TEST_F(AberturaFluxo, abrir_com_fotos_sumidas) {
  const QString a = arquivo("a.jpg"), b = arquivo("b.jpg"), c = arquivo("c.jpg");
  // Not a real HEIC: the extension alone gets it into the date batch, and so into the hook below
  // that deletes it.
  const QString sumira = arquivo("sumira.heic", "nao e heic");
  const QList<fluxo_trabalho::GrupoRF> grupos = {grupo_rf("Ana", "", {a, c}), grupo_rf("", "GR #002", {c}),
                                                 grupo_rf("Bia", "", {b, sumira})};
  resposta_abrir = gravar_trabalho("sumidas.json", {a, b, c, sumira}, grupos);
  ASSERT_TRUE(QFile::remove(c));
  // One picture goes after the file was read, while the rows are being built.
  desktop.precarregar_datas_teste = [&](const QStringList& lista, const std::atomic<bool>*) {
    for (const QString& x : lista) {
      // Stands in for the real pre-load: records that the picture has no date, then removes it.
      // The file was there when the work file was read and is gone when its row is due, so it gets
      // no row.
      modulo_renomear::_cache_datas().gravar(x, std::nullopt);
      QFile::remove(x);
    }
  };
  abrir_trabalho();

  EXPECT_EQ(caminhos(desktop), (QStringList{a, b}));
  verificar_consistencia(desktop);
  // The faces of the picture gone before the open go with it, and a group left without faces.
  ASSERT_NE(tela(), nullptr);
  // Ana loses only her second face, so the remaining one still has the box of position zero. GR
  // #002 had nothing but the missing picture and disappears. Bia keeps the face in the picture
  // deleted later, because it still existed when the work file was read.
  EXPECT_EQ(tela()->_snapshot_grupos_rf()["grupos"],
            grupos_json({grupo_rf("Ana", "", {a}), grupo_rf("Bia", "", {b, sumira})}));
  ASSERT_EQ(mensagens.size(), 1u);
  // The counts describe the work file as it was read: four entries less the missing one give
  // three, although only two rows remain, and all three groups are counted, although one is
  // dropped.
  EXPECT_EQ(mensagens[0].texto,
            "3 arquivo(s) restaurado(s) na lista.\n1 arquivo(s) não existem mais e foram ignorados.\n"
            "3 grupo(s) de rostos no trabalho.");
}

// A change of the face tab's groups reaches the open work file's face section through the
// Desktop's background writer; with no work file open it writes nothing.
TEST_F(AberturaFluxo, mudanca_nos_grupos_regrava_a_secao_rf_do_trabalho_aberto) {
  const QString a = arquivo("a.jpg"), b = arquivo("b.jpg");
  ASSERT_NE(tela(), nullptr);
  tela()->_marcar_alteracao();
  esperar_escritor();
  // Also covers the case where the signal is raised with nothing to save to: no file name means no
  // write.
  EXPECT_EQ(escritas.load(), 0);

  resposta_abrir = gravar_trabalho("grupos.json", {a, b}, {grupo_rf("Ana", "", {a}), grupo_rf("", "GR #002", {b})});
  abrir_trabalho();
  ASSERT_EQ(tela()->_grupos_ui.size(), 2);
  // Both the shown name and the name list change, as the expected group below has both. The
  // default label is kept next to the new name.
  tela()->_grupos_ui[1].nome_exibicao = QStringLiteral("Bia");
  tela()->_grupos_ui[1].nomes = QStringList{QStringLiteral("Bia")};
  tela()->_marcar_alteracao();
  esperar_escritor();
  // One write in the whole test: neither opening the file nor restoring its groups may save by
  // itself.
  EXPECT_EQ(escritas.load(), 1);
  const ordered_json doc = ler_json(resposta_abrir);
  EXPECT_EQ(doc["rf"]["grupos"], grupos_json({grupo_rf("Ana", "", {a}), grupo_rf("Bia", "GR #002", {b})}));
  QStringList tv = tv_de(resposta_abrir);
  tv.sort();
  EXPECT_EQ(tv, (QStringList{a, b}));
}

// A save with names waiting to be written: the face tab writes them and confirms the save itself;
// with none waiting the Desktop confirms it.
TEST_F(AberturaFluxo, salvar_com_nomes_pendentes_deixa_a_confirmacao_para_a_aba) {
  const QString a = arquivo("a.jpg"), b = arquivo("b.jpg");
  resposta_abrir = gravar_trabalho("nomes.json", {a, b}, {grupo_rf("Ana", "", {a, b})});
  abrir_trabalho();
  ASSERT_NE(tela(), nullptr);
  QStringList caixas_aba;
  // The tab has its own message hook, separate from the Desktop's, so the two lists show which
  // side confirmed the save.
  tela()->dialogos.informar = [&](QWidget*, const QString& titulo, const QString&) { caixas_aba << titulo; };
  for (const bool pendente : {false, true}) {
    SCOPED_TRACE(pendente ? "nomes pendentes" : "nada pendente");
    mensagens.clear();
    caixas_aba.clear();
    // Set by hand in place of a real rename; this flag is what decides which side confirms.
    tela()->_alteracoes_nao_salvas = pendente;
    desktop._btn_salvar_trabalho();
    esperar_escritor();
    // Also waits for the tag worker to end, so that it cannot run on into the next round or into
    // the teardown.
    ASSERT_TRUE(esperar_ate(
        [&] { return (!mensagens.empty() || !caixas_aba.isEmpty()) && !tela()->_worker_salvar_tags; }));
    // The sum catches both faults at once: a save nobody confirms gives zero, and one confirmed by
    // both sides gives two.
    ASSERT_EQ(mensagens.size() + caixas_aba.size(), 1u);
    EXPECT_EQ(mensagens.size(), pendente ? 0u : 1u);
    if (!mensagens.empty()) EXPECT_EQ(mensagens[0].titulo, i18n::t("fluxo_trabalho.trabalho_salvo_titulo"));
    if (!caixas_aba.isEmpty()) EXPECT_EQ(caixas_aba[0], i18n::t("rf.salvar_analise.trabalho_salvo_titulo"));
  }
}

TEST_F(AberturaFluxo, rf_nulo_da_aba_vazia_abre_de_volta) {
  const QString a = arquivo("a.jpg"), b = arquivo("b.jpg");
  adicionar({a, b});
  // The empty face tab saves the face section as null...
  const QString trabalho = QDir(pasta).filePath("vazio.json");
  desktop._arquivo_atual = trabalho;
  desktop._btn_salvar_trabalho();
  esperar_escritor();
  ASSERT_TRUE(ler_json(trabalho)["rf"].is_null());
  // ...and a file with a null section opens: the rows back, no groups, no groups line.
  desktop._remover_caminhos({a, b});
  mensagens.clear();
  resposta_abrir = trabalho;
  abrir_trabalho();
  EXPECT_EQ(caminhos(desktop), (QStringList{a, b}));
  ASSERT_NE(tela(), nullptr);
  EXPECT_TRUE(tela()->_grupos_ui.isEmpty());
  // A null section must not count as one that was read.
  EXPECT_FALSE(desktop._secao_rf_lida);
  ASSERT_EQ(mensagens.size(), 1u);
  EXPECT_EQ(mensagens[0].texto, "2 arquivo(s) restaurado(s) na lista.");
  // Saved again, it stays a null section with the same list.
  desktop._btn_salvar_trabalho();
  esperar_escritor();
  EXPECT_TRUE(ler_json(trabalho)["rf"].is_null());
  EXPECT_EQ(tv_de(trabalho), (QStringList{a, b}));
}

TEST_F(AberturaFluxo, outro_trabalho_aberto_durante_a_leitura_descarta_as_linhas_do_primeiro) {
  // The first file holds a HEIC so that its open reaches the date hook and can be held there. The
  // second holds only a JPEG, which needs no date batch.
  const QString a = arquivo("a.heic", "x"), b = arquivo("b.jpg");
  const QString primeiro = gravar_trabalho("primeiro.json", {a}, {grupo_rf("Ana", "", {a})});
  const QString segundo = gravar_trabalho("segundo.json", {b}, {});
  std::atomic<bool> soltar{false}, lendo{false};
  // Holds the first open halfway through its reading until the test releases it or the reader is
  // told to stop.
  desktop.precarregar_datas_teste = [&](const QStringList& lista, const std::atomic<bool>* parar) {
    lendo = true;
    while (!soltar.load() && !(parar && parar->load())) QThread::msleep(1);
    for (const QString& x : lista) modulo_renomear::_cache_datas().gravar(x, std::nullopt);
  };
  resposta_abrir = primeiro;
  // Pressed directly, because abrir_trabalho would wait for rows that the hook is holding back.
  desktop._btn_abrir_trabalho();
  ASSERT_TRUE(esperar_ate([&] { return lendo.load(); }));
  resposta_abrir = segundo;
  abrir_trabalho();
  // Lets go of a first reader that is still held, so that any late rows or groups would arrive
  // with the second file already in place.
  soltar = true;
  ASSERT_TRUE(esperar_leituras(desktop));
  EXPECT_EQ(caminhos(desktop), QStringList{b});
  EXPECT_EQ(desktop._arquivo_atual, segundo);
  ASSERT_NE(tela(), nullptr);
  EXPECT_TRUE(tela()->_grupos_ui.isEmpty());
  verificar_consistencia(desktop);
}

TEST_F(FluxoDesktop, fechar_grava_o_trabalho_antes_de_seguir) {
  const QString a = arquivo("a.jpg");
  adicionar({a});
  desktop._arquivo_atual = QDir(pasta).filePath("fim.json");
  desktop._autosave_prompt_feito = true;
  // Leaves an autosave pending, so the close step has to cancel the timer as well as write the
  // file.
  desktop._agendar_autosave();
  // Taken from the default component registry, not from the fixture's own one, so this is the step
  // the registered screens supply.
  const auto passos = registro_componentes::padrao().telas.passos_fechamento(&desktop);
  ASSERT_TRUE(passos.salvar_trabalho);
  passos.salvar_trabalho();
  EXPECT_FALSE(desktop._autosave_timer->isActive());
  // Read at once, with no wait for the writer: the close step itself has to block until the file
  // is on disk, since the program may end right after it.
  EXPECT_EQ(tv_de(desktop._arquivo_atual), QStringList{a}) << "written when the close step returns";
}

TEST(LimpezaAnalises, oferece_os_antigos_e_so_apaga_com_apagar) {
  const QString pasta = fluxo_trabalho::pasta_analises();
  // The folder is shared with other tests, so it is removed to start from a known state and to see
  // that the clean-up does not create it.
  QDir(pasta).removeRecursively();
  tela_facial::limpar_analises_antigas(nullptr);
  EXPECT_FALSE(QDir(pasta).exists()) << "the folder is not created here";
  QDir().mkpath(pasta);
  for (const char* n : {"a.json", "b.json"}) apoio_midia::criar_arquivo(pasta, n, "{}");
  const auto agora = std::chrono::system_clock::now();
  // The files have just been created, so the clock moves instead: 24 * 16 hours makes them 16 days
  // old, one day past the limit of 15 named in the question.
  fluxo_trabalho::definir_relogio([agora] { return agora + std::chrono::hours(24 * 16); });

  QStringList textos;
  bool resposta = false;
  tela_facial::definir_pergunta_limpeza([&](QWidget*, const QString& titulo, const QString& texto) {
    textos << titulo + "|" + texto;
    // The hook reads resposta by reference, so changing the variable later changes the answer
    // without installing a new hook.
    return resposta;
  });
  tela_facial::limpar_analises_antigas(nullptr);
  ASSERT_EQ(textos.size(), 1);
  EXPECT_TRUE(textos[0].contains("2 trabalho(s)")) << textos[0].toStdString();
  EXPECT_TRUE(textos[0].contains("15 dias"));
  EXPECT_TRUE(textos[0].contains(QStringLiteral("• a.json\n• b.json")));
  // Answering no must leave the files alone; the same two are offered again below.
  EXPECT_TRUE(QFile::exists(QDir(pasta).filePath("a.json")));

  resposta = true;
  tela_facial::limpar_analises_antigas(nullptr);
  EXPECT_FALSE(QFile::exists(QDir(pasta).filePath("a.json")));
  EXPECT_FALSE(QFile::exists(QDir(pasta).filePath("b.json")));
  tela_facial::limpar_analises_antigas(nullptr);
  // Three runs but two questions: with both files deleted, the last run has nothing to ask about.
  EXPECT_EQ(textos.size(), 2) << "nothing left to offer";
  // The hook refers to local variables of this test and the clock is global, so both are reset
  // before the test returns.
  tela_facial::definir_pergunta_limpeza({});
  fluxo_trabalho::definir_relogio({});
}

}  // namespace

namespace {

// Grabs the modal window that opens next into pasta/nome.png and closes it (Esc).
void capturar_proximo_modal(const QString& pasta, const QString& nome) {
  // Must be called before the window opens, because a modal dialog does not return until it is
  // closed. The timer fires inside the dialog's own event loop, 700 ms later, and Esc then lets
  // the blocked caller go on.
  QTimer::singleShot(700, [pasta, nome] {
    QWidget* w = QApplication::activeModalWidget();
    // If no modal window is up by then, no picture is saved and nothing is closed.
    if (!w) return;
    w->grab().save(QDir(pasta).filePath(nome + ".png"));
    QTest::keyClick(w, Qt::Key_Escape);
  });
}

// Screens to look at under a real display: QUELTO_CAPTURAS=<folder> with QT_QPA_PLATFORM=xcb.
TEST_F(FluxoDesktop, capturas_dos_dialogos) {
  const QString destino = qEnvironmentVariable("QUELTO_CAPTURAS");
  if (destino.isEmpty()) GTEST_SKIP() << "QUELTO_CAPTURAS not set";
  QDir().mkpath(destino);
  // Drops the answers installed by SetUp so that the real dialogs open and can be captured.
  costuras_fluxo() = CosturasFluxo{};
  desktop.resize(1200, 800);
  desktop.show();
  capturar_proximo_modal(destino, "salvar");
  desktop._btn_salvar_como_trabalho();
  capturar_proximo_modal(destino, "abrir");
  desktop._btn_abrir_trabalho();
  // The short box sits in the fourth group, index 3, behind three empty ones.
  resposta_abrir = apoio_midia::criar_arquivo(pasta, "ruim.json",
                                              R"({"rf": {"grupos": [{}, {}, {}, {"rostos": [{"bbox": [1, 2, 3]}]}]}})");
  // Only the file choice is replaced again, so the error box that follows is still the real one.
  costuras_fluxo().escolher_abrir = [this](QWidget*, const QString&, const QString&, const QString&) { return resposta_abrir; };
  capturar_proximo_modal(destino, "erro_abrir");
  abrir_trabalho();

  const QString analises = fluxo_trabalho::pasta_analises();
  for (const char* n : {"fluxo_20250101_0900.json", "fluxo_20250102_1830.json", "viagem.json"})
    apoio_midia::criar_arquivo(analises, n, "{}");
  const auto agora = std::chrono::system_clock::now();
  fluxo_trabalho::definir_relogio([agora] { return agora + std::chrono::hours(24 * 16); });
  capturar_proximo_modal(destino, "limpeza");
  // No question hook is installed here, so the real dialog appears, and closing it with Esc has to
  // count as keeping the files.
  tela_facial::limpar_analises_antigas(&desktop);
  fluxo_trabalho::definir_relogio({});
  EXPECT_TRUE(QFile::exists(QDir(analises).filePath("viagem.json"))) << "Esc keeps them";
}

}  // namespace
