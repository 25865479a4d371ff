// The duplicates task on an offscreen Desktop: accepts that record exactly the moves, a stop
// during the moves, two accepts, a whole run from the task panel, a quit mid-run, and the
// review dialog's pages, accepts and thumbnails.
#include "apoio_desktop.h"
#include "core/doacao.h"
#include "core/modulo_revert.h"
#include "core/modulo_web.h"
#include "gui/desktop/desktop_duplicadas.h"
#include "gui/desktop/desktop_revisao_duplicadas.h"
#include "support/ambiente_teste.h"
#include "support/servidor_http_local.h"
#include "utils/utils_refugo.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace apoio_desktop;
using revisao_modelo::ResultadoAceite;

namespace {

// A small picture whose content depends on `cena` (copies of one scene are duplicates).
QString foto(const QString& pasta, const QString& nome, int cena, int largura = 160, int altura = 120) {
  // The scene number alone decides the colours and positions, so two calls with the same `cena`
  // and size paint identical pixels under different names. Tests build duplicates this way.
  QImage img(largura, altura, QImage::Format_RGB32);
  img.fill(QColor::fromHsv((cena * 67) % 360, 200, 220));
  QPainter p(&img);
  for (int i = 0; i < 6; ++i) {
    // The modulo keeps each rectangle's corner inside the picture. For scene 1 at 160x120, i = 0
    // gives (31, 17) and i = 1 gives (84, 46); what passes the border is clipped by the painter.
    const int x = ((cena * 31 + i * 53) % largura), y = ((cena * 17 + i * 29) % altura);
    p.fillRect(x, y, largura / 4, altura / 4, QColor::fromHsv((cena * 41 + i * 90) % 360, 255, 100 + i * 20));
  }
  // Painting ends before the image is saved, so the painter no longer holds the image when its
  // pixels are written.
  p.end();
  const QString c = QDir(pasta).filePath(nome);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_TRUE(img.save(c, "PNG"));
  return c;
}

// Creates the file or truncates an existing one. QFile closes on return, so the bytes are flushed
// before the caller hands the path on. The default content is a single byte that does not decode
// as a picture, enough for tests that only move files.
QString arquivo(const QString& pasta, const QString& nome, const QByteArray& dados = "x") {
  const QString c = QDir(pasta).filePath(nome);
  QFile f(c);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(dados);
  return c;
}

// Keeps the order of the pairs, so comparing with a list of paths also checks the order in which
// the files moved.
QStringList origens(const ResultadoAceite& r) {
  QStringList l;
  for (const auto& p : r.pares) l << p.first;
  return l;
}

// Google Test makes a fresh object for each test, so folders, dialog answers and server requests
// are not shared between tests. The reject folder setting, the undo journal and the web base
// address are global and are therefore set again in SetUp. The Desktop is a local of the test body
// and is destroyed before `registro` and `servidor`.
class TarefaDuplicadas : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString nome = QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
    pasta = ambiente_teste::nova_pasta(nome);
    refugo = ambiente_teste::nova_pasta(nome + "_refugo");
    ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(refugo));
    // Tests expect either an empty journal or exactly one step, so a step left by an earlier test
    // would break them.
    modulo_revert::limpar_revert();
    servidor.definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
    // The server must be answering before its address becomes the base for web calls; from here on
    // the counters land in `servidor`, where contadores() reads them.
    modulo_web::definir_url_base_para_testes(servidor.url_base());
  }
  // Expects isolar() to have run on `d`. The file list is stored first because the call after it
  // opens the file choice. A failed ASSERT here leaves this helper only, and the test body goes
  // on.
  void adicionar(DesktopBase& d, const QStringList& arquivos) {
    registro.arquivos_do_dialogo = arquivos;
    d.selecionar_arquivos_dialogo();
    ASSERT_TRUE(esperar_leituras(d));
  }
  // The counters of the duplicates task that reached the server.
  QList<ordered_json> contadores() {
    QList<ordered_json> r;
    for (const auto& q : servidor.requisicoes()) {
      // With exceptions turned off, a body that is not JSON yields a discarded value. The
      // is_object() test then skips it before value() is called, which would throw on anything but
      // an object.
      const auto j = ordered_json::parse(q.corpo.toStdString(), nullptr, false);
      if (j.is_object() && j.value("tipo", "") == "arquivos_duplicados_filtrados") r << j;
    }
    return r;
  }
  QString pasta, refugo;
  Registro registro;
  ServidorHttpLocal servidor;
};

// The step as written: keys in order and the {origem, destino} pairs.
void verificar_passo(const std::vector<std::pair<QString, QString>>& pares, const QString& refugo) {
  // One step is expected even after several accepts, since an accept that moves something replaces
  // the journal instead of adding to it.
  const auto passos = modulo_revert::carregar_revert();
  ASSERT_EQ(passos.size(), 1u);
  const auto& p = passos[0];
  std::vector<std::string> chaves;
  // ordered_json iterates in insertion order, so this comparison fails on a reordered key as well
  // as on a missing one.
  for (auto it = p.begin(); it != p.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"tipo", "refugo_caminhos", "pasta_destino_refugo",
                                              "refugo_origem_destino"}));
  EXPECT_EQ(p["tipo"], "duplicadas");
  EXPECT_EQ(p["pasta_destino_refugo"], refugo.toStdString());
  // Fatal, so that the loop below never indexes past the end of the array.
  ASSERT_EQ(p["refugo_origem_destino"].size(), pares.size());
  for (size_t i = 0; i < pares.size(); ++i) {
    EXPECT_EQ(p["refugo_caminhos"][i], pares[i].first.toStdString());
    EXPECT_EQ(p["refugo_origem_destino"][i]["origem"], pares[i].first.toStdString());
    EXPECT_EQ(p["refugo_origem_destino"][i]["destino"], pares[i].second.toStdString());
  }
}

}  // namespace

// Runs the accept with no failure, one failure and only failures. Rows, journal, counter and undo
// must each follow the moves that really happened, not the list that was asked for.
TEST_F(TarefaDuplicadas, aceite_registra_exatamente_os_movimentos_e_o_desfazer_os_restaura) {
  struct Caso {
    const char* nome;
    QStringList falham;  // file names whose move fails
  };
  const std::vector<Caso> casos = {{"todos", {}}, {"alguns", {"b.jpg"}}, {"nenhum", {"a.jpg", "b.jpg", "c.jpg"}}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const QString dir = ambiente_teste::nova_pasta(QStringLiteral("aceite_") + caso.nome);
    // `fica` is in the list but is not handed to the accept, so its row must survive in each case.
    const QString a = arquivo(dir, "a.jpg", "A"), b = arquivo(dir, "b.jpg", "B"), c = arquivo(dir, "c.jpg", "C"),
                  fica = arquivo(dir, "fica.jpg", "F");
    // A same-named file already sits in the reject folder: the move takes a free name beside it.
    const QString ja_no_refugo = arquivo(refugo, "a.jpg", "antigo");
    // A marker step makes the two outcomes distinguishable: moves must replace it, and an accept
    // that moves nothing must leave it in place.
    modulo_revert::gravar_revert_json({ordered_json{{"tipo", "anterior"}}});
    servidor.limpar_requisicoes();

    Desktop d;
    isolar(d, registro);
    adicionar(d, {a, b, c, fica});
    const QStringList falham = caso.falham;
    // Fails by file name and otherwise does the real transfer, so the files do change place on
    // disk and `dest` receives the name actually taken.
    d._transferir_duplicada = [falham](const QString& o, const QString& p, const QString& n, QString* dest) {
      if (falham.contains(n)) return false;
      return modulo_duplicadas::_executar_transferencia(o, p, n, false, dest);
    };
    const ResultadoAceite r = d._aceitar_duplicadas({a, b, c}, refugo);
    EXPECT_FALSE(r.interrompido);

    QStringList esperados;
    // With b.jpg failing, a.jpg and c.jpg are expected: a failed move does not stop the ones after
    // it.
    for (const QString& x : {a, b, c})
      if (!falham.contains(QFileInfo(x).fileName())) esperados << x;
    EXPECT_EQ(origens(r), esperados);
    for (const auto& [o, dest] : r.pares) {
      EXPECT_FALSE(QFile::exists(o));
      EXPECT_TRUE(QFile::exists(dest));
      EXPECT_NE(dest, ja_no_refugo);
    }
    // The expected rows are the starting ones minus the moved ones, in the same order. In the case
    // "alguns" that leaves b.jpg and fica.jpg.
    QStringList linhas = {a, b, c, fica};
    for (const QString& x : esperados) linhas.removeAll(x);
    EXPECT_EQ(caminhos(d), linhas) << "rows cover exactly the files moved";
    verificar_consistencia(d);

    if (esperados.isEmpty()) {
      const auto passos = modulo_revert::carregar_revert();
      ASSERT_EQ(passos.size(), 1u);
      EXPECT_EQ(passos[0]["tipo"], "anterior") << "journal untouched when nothing moved";
      // Gives a counter sent by mistake time to arrive; checking at once would pass merely because
      // the request was still on its way.
      QThread::msleep(200);
      QApplication::processEvents();
      EXPECT_TRUE(contadores().isEmpty());
    } else {
      verificar_passo(r.pares, refugo);
      ASSERT_TRUE(servidor.aguardar_requisicoes(1, 5000));
      // The first request to arrive need not be the counter, so the wait goes on until one of the
      // right type is there.
      ASSERT_TRUE(esperar_ate([&] { return !contadores().isEmpty(); }));
      EXPECT_EQ(contadores().size(), 1);
      // The fallback of -1 can never equal a number of files, so a missing field fails the check.
      EXPECT_EQ(contadores()[0].value("quantidade", -1), esperados.size());
      // The undo brings back exactly the moved files; the older same-named file stays.
      const auto res = modulo_revert::desfazer_ultima_execucao(modulo_revert::carregar_revert());
      EXPECT_TRUE(res.ok);
      // Holds for the failed files too, as they never left their folder.
      for (const QString& x : {a, b, c}) EXPECT_TRUE(QFile::exists(x)) << x.toStdString();
      EXPECT_TRUE(QFile::exists(ja_no_refugo));
      EXPECT_EQ(QDir(refugo).entryList(QDir::Files), QStringList{"a.jpg"});
    }
    // The reject folder is shared by the cases, while the source folder is new for each.
    QFile::remove(ja_no_refugo);
  }
}

TEST_F(TarefaDuplicadas, parar_durante_os_movimentos_e_dois_aceites) {
  QStringList fontes;
  for (int i = 0; i < 6; ++i) fontes << arquivo(pasta, QStringLiteral("f%1.jpg").arg(i));
  Desktop d;
  isolar(d, registro);
  adicionar(d, fontes);

  // The second move waits until the stop button of the progress window has been pressed.
  std::atomic<int> chamadas{0};
  // Atomic because the moves run off the GUI thread: the second one sleeps while the timer below
  // still fires.
  std::atomic<bool> parado{false};
  d._transferir_duplicada = [&](const QString& o, const QString& p, const QString& n, QString* dest) {
    // Waits at most 500 x 10 ms, about five seconds, so a stop button that never appears makes the
    // test fail instead of hang. The equality lets the later moves, including those of the second
    // accept, pass without waiting.
    if (++chamadas == 2)
      for (int i = 0; i < 500 && !parado.load(); ++i) QThread::msleep(10);
    return modulo_duplicadas::_executar_transferencia(o, p, n, false, dest);
  };
  // _aceitar_duplicadas does not return until the moves are over, so the click has to come from a
  // timer that fires in the event loop running meanwhile.
  QTimer clicar;
  clicar.setInterval(10);
  QObject::connect(&clicar, &QTimer::timeout, [&] {
    // Acts once, and not before the second move has begun; by then the first file has been moved.
    if (chamadas.load() < 2 || parado.load()) return;
    QWidget* janela = QApplication::activeModalWidget();
    if (!janela) return;
    for (QPushButton* b : janela->findChildren<QPushButton*>())
      if (b->isEnabled()) {
        janela->close();  // refused while the moves run
        b->click();
        EXPECT_FALSE(b->isEnabled());
        // Set after the click. The waiting move is released only when the stop has already been
        // asked for, so a third move cannot start in between.
        parado = true;
      }
  });
  clicar.start();
  // Four files are asked for and two move; files 4 and 5 are kept for the second accept.
  const ResultadoAceite r1 = d._aceitar_duplicadas(fontes.mid(0, 4), refugo);
  clicar.stop();
  EXPECT_TRUE(parado.load());
  EXPECT_TRUE(r1.interrompido);
  EXPECT_EQ(origens(r1), fontes.mid(0, 2)) << "the file under way completes, nothing after it";
  EXPECT_TRUE(QFile::exists(fontes[2]));
  verificar_passo(r1.pares, refugo);
  EXPECT_EQ(caminhos(d), fontes.mid(2));

  // A second accept replaces the journal: the undo would restore only its files.
  const ResultadoAceite r2 = d._aceitar_duplicadas({fontes[4], fontes[5]}, refugo);
  EXPECT_EQ(origens(r2), (QStringList{fontes[4], fontes[5]}));
  verificar_passo(r2.pares, refugo);
  ASSERT_TRUE(esperar_ate([&] { return contadores().size() == 2; }));
  // The sum is compared because the two requests may arrive in either order: 2 + 2 = 4.
  EXPECT_EQ(contadores()[0].value("quantidade", -1) + contadores()[1].value("quantidade", -1), 4);
}

// Follows one run from the start button through search, review, accept and undo, then a second run
// that finds nothing. The review dialog is replaced by a callback that accepts the proposal
// unchanged.
TEST_F(TarefaDuplicadas, execucao_pelo_painel_ate_o_aceite) {
  const QString a1 = foto(pasta, "a1.png", 1), a2 = foto(pasta, "a2.png", 1), a3 = foto(pasta, "a3.png", 1);
  const QString b1 = foto(pasta, "b1.png", 2), b2 = foto(pasta, "b2.png", 2), u = foto(pasta, "u.png", 3);
  const QString heic = arquivo(pasta, "x.HEIC");
  Desktop d;
  isolar(d, registro);
  adicionar(d, {a1, a2, a3, b1, b2, u, heic});
  selecionar(d, {a1, a2, a3, b1, b2, u, heic});
  ASSERT_TRUE(d.label_aviso_heic_duplicadas);
  // isHidden() reports the label's own state, whereas isVisible() would also be false when its
  // window is not shown.
  EXPECT_FALSE(d.label_aviso_heic_duplicadas->isHidden()) << "the HEIC file of the selection is counted";
  d.radio_tarefa_duplicadas->setChecked(true);

  int revisoes = 0;
  QStringList entrada_finder;
  ResultadoAceite aceite;
  d._revisar_duplicadas = [&](modulo_duplicadas::ResultadoDuplicadas& r, const QString& p,
                              const std::function<ResultadoAceite(const QStringList&)>& aceitar) {
    ++revisoes;
    EXPECT_EQ(p, refugo);
    EXPECT_EQ(r.grupos_miniaturas.size(), 2u);
    EXPECT_TRUE(d._ocupado) << "the review is part of the run";
    for (const QString& c : r.refugo_caminhos) EXPECT_TRUE(QFile::exists(c)) << "nothing moved before the accept";
    aceite = aceitar(r.refugo_caminhos);
  };
  // Returns while the search is still under way; the busy flag is set by then and is cleared only
  // after the review callback has returned.
  d.executar_baixar();
  EXPECT_TRUE(d._ocupado);
  EXPECT_FALSE(d.btn_iniciar->isEnabled());
  ASSERT_TRUE(esperar_ate([&] { return !d._ocupado; }));
  EXPECT_EQ(revisoes, 1);
  EXPECT_EQ(aceite.pares.size(), 3u);  // two of the a's, one of the b's
  EXPECT_TRUE(QFile::exists(heic));
  verificar_passo(aceite.pares, refugo);
  // Seven rows minus three moved files: one of the a's, one of the b's, `u` and the HEIC file.
  EXPECT_EQ(caminhos(d).size(), 4);
  EXPECT_TRUE(registro.resultados.isEmpty()) << registro.resultados.join("\n").toStdString();

  // Undo from the panel: the three files come back.
  d._executar_desfazer();
  for (const auto& [o, dest] : aceite.pares) {
    EXPECT_TRUE(QFile::exists(o));
    EXPECT_FALSE(QFile::exists(dest));
  }

  // No duplicates among the selection: the notice, and the run ends.
  selecionar(d, {u});
  d.executar_baixar();
  ASSERT_TRUE(esperar_ate([&] { return !d._ocupado; }));
  // Still 1 from the first run: without a group the review is not opened.
  EXPECT_EQ(revisoes, 1);
  ASSERT_EQ(registro.resultados.size(), 1);
  EXPECT_TRUE(registro.resultados[0].endsWith("|sucesso"));
}

TEST_F(TarefaDuplicadas, sair_durante_a_busca_encerra_sem_mostrar_nada) {
  QStringList fotos;
  // Scenes repeat after 20, so p0 and p20 form a pair, and so on. A search that ran to its end
  // would have groups to review, which gives the zero count below its meaning. The larger pictures
  // make the search last longer.
  for (int i = 0; i < 40; ++i) fotos << foto(pasta, QStringLiteral("p%1.png").arg(i), i % 20, 640, 480);
  Desktop d;
  isolar(d, registro);
  adicionar(d, fotos);
  selecionar(d, fotos);
  d.radio_tarefa_duplicadas->setChecked(true);
  int revisoes = 0;
  d._revisar_duplicadas = [&](auto&, auto&, auto&) { ++revisoes; };
  d.executar_baixar();
  ASSERT_TRUE(d._ocupado);
  // Called without returning to the event loop after the start. The busy flag must be down as soon
  // as it returns, not after some later event.
  d.parar_workers();
  EXPECT_FALSE(d._ocupado) << "the run's final callback ran";
  // Lets events that were already queued be delivered; a late result must not open the review or
  // show a notice.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  EXPECT_EQ(revisoes, 0);
  EXPECT_TRUE(registro.resultados.isEmpty());
  EXPECT_TRUE(modulo_revert::carregar_revert().empty());
  for (const QString& f : fotos) EXPECT_TRUE(QFile::exists(f));
}

TEST(TarefaDuplicadasRegras, campos_aceitam_so_digitos_ascii) {
  // Blanks around the number are trimmed, and anything else that is not purely 0-9 gives the
  // default: "3s" becomes "2", not "3". The Arabic-Indic digits count as digits in Unicode and are
  // still refused.
  const std::vector<std::pair<QString, QString>> casos = {
      {"5", "5"}, {" 7 ", "7"}, {"", "2"}, {"   ", "2"}, {"3s", "2"}, {"-1", "2"}, {"١٢", "2"}, {"1.5", "2"}};
  for (const auto& [texto, esperado] : casos) {
    SCOPED_TRACE(texto.toStdString());
    EXPECT_EQ(desktop_duplicadas::texto_sensibilidade(texto, "2"), esperado);
  }
  // The last extension decides, in either case of letters, so f.heic.jpg is not counted. The pair
  // holds the HEIC/HEIF count first and the raw count second.
  EXPECT_EQ(desktop_duplicadas::contar_heic_raw({"a.HEIC", "b.heif", "c.CR2", "d.dng", "e.jpg", "f.heic.jpg"}),
            std::make_pair(2, 2));
}

// ---- the review dialog ----

namespace {

using desktop_revisao_duplicadas::DialogoRevisaoDuplicadas;

// Writes real files, since a member whose file is gone gets no tile. The text lists and path lists
// are filled in step, so position i means the same picture in both. 150 groups of 3 give 150 kept
// and 300 refugees.
modulo_duplicadas::ResultadoDuplicadas grupos_de_arquivos(const QString& pasta, int grupos, int membros) {
  modulo_duplicadas::ResultadoDuplicadas r;
  for (int g = 0; g < grupos; ++g) {
    modulo_duplicadas::GrupoMiniaturas gm;
    for (int j = 0; j < membros; ++j) {
      const QString c = arquivo(pasta, QStringLiteral("g%1_%2.jpg").arg(g).arg(j));
      if (j == 0) {
        gm.mantido = c;
        r.mantidos << QStringLiteral("'g%1_0.jpg'").arg(g);
        r.mantidos_caminhos << c;
      } else {
        gm.refugos << c;
        r.refugo << QStringLiteral("'g%1_%2.jpg' -> (Original: g%1_0.jpg)").arg(g).arg(j);
        r.refugo_caminhos << c;
      }
    }
    r.grupos_miniaturas.push_back(gm);
  }
  return r;
}

// Sees only a signal emitted after the connection, so call it right after starting a build and
// before events are processed.
bool esperar_pagina(DialogoRevisaoDuplicadas& dlg) {
  bool fim = false;
  auto conexao = QObject::connect(&dlg, &DialogoRevisaoDuplicadas::pagina_concluida, [&] { fim = true; });
  const bool ok = esperar_ate([&] { return fim; });
  // The lambda refers to the local `fim`, so the connection must not outlive this call.
  QObject::disconnect(conexao);
  return ok;
}

// An accepted group's card is hidden but stays in the list, so the list's size alone would count
// it too.
int cartoes_visiveis(const DialogoRevisaoDuplicadas& dlg) {
  int n = 0;
  for (const auto& c : dlg.cartoes())
    if (c.frame && !c.frame->isHidden()) ++n;
  return n;
}

}  // namespace

TEST_F(TarefaDuplicadas, revisao_paginas_tamanho_e_aceites) {
  const auto r = grupos_de_arquivos(pasta, 150, 3);
  std::vector<QStringList> chamadas;
  // Reports each file as moved without touching the disk; the recorded lists show what each button
  // asked for.
  auto aceitar = [&](const QStringList& l) {
    chamadas.push_back(l);
    ResultadoAceite a;
    for (const QString& c : l) a.pares.emplace_back(c, refugo + "/" + QFileInfo(c).fileName());
    return a;
  };
  DialogoRevisaoDuplicadas dlg(r, refugo, true, aceitar);
  int confirmacoes = 0;
  dlg.confirmar = [&](const QString&, const QString&, const QString&) {
    ++confirmacoes;
    return true;
  };
  dlg.iniciar();
  dlg.show();
  ASSERT_TRUE(esperar_pagina(dlg));
  EXPECT_EQ(dlg.cartoes().size(), 66u);
  EXPECT_EQ(dlg.miniaturas_visiveis(), 198);
  EXPECT_FALSE(dlg.botao_proximo()->isEnabled()) << "only near the bottom";
  QScrollBar* barra = dlg.area()->verticalScrollBar();
  barra->setValue(barra->maximum());
  EXPECT_TRUE(dlg.botao_proximo()->isEnabled());
  dlg.botao_proximo()->click();
  dlg.proxima_pagina();  // a second press during the build adds nothing
  ASSERT_TRUE(esperar_pagina(dlg));
  EXPECT_EQ(dlg.cartoes().size(), 132u) << "pages add up";
  // The report covers the whole result: group 149 belongs to the third page, which has not been
  // built yet.
  EXPECT_NE(dlg.texto_relatorio().indexOf("g149_2.jpg"), -1);

  // A size change rebuilds the first page only.
  barra->setValue(0);
  dlg.combo_tamanho()->setCurrentIndex(0);
  ASSERT_TRUE(esperar_pagina(dlg));
  EXPECT_EQ(dlg.tamanho(), 200);
  EXPECT_EQ(dlg.cartoes().size(), 66u);

  // A group: untick the proposed one, so all three go.
  auto& primeiro = dlg.cartoes().front();
  ASSERT_EQ(primeiro.caixas.size(), 3u);
  // With no picture ticked the group has no kept one, so its refugees go from two to three.
  primeiro.caixas[0].second->setChecked(false);
  dlg.aceitar_grupo(primeiro.grupo_id);
  ASSERT_EQ(chamadas.size(), 1u);
  EXPECT_EQ(chamadas[0].size(), 3);
  EXPECT_EQ(cartoes_visiveis(dlg), 65);
  EXPECT_EQ(dlg.modelo().processados(), 1);

  // The page: the other 65 built groups, two refugees each, in one call.
  dlg.aceitar_pagina();
  // One confirmation in total, after a group accept and a page accept.
  EXPECT_EQ(confirmacoes, 1);
  ASSERT_EQ(chamadas.size(), 2u);
  EXPECT_EQ(chamadas[1].size(), 130);
  EXPECT_EQ(dlg.modelo().processados(), 66);
  // Accepting the page starts the build of the next one without a click.
  ASSERT_TRUE(esperar_pagina(dlg));
  EXPECT_EQ(dlg.cartoes().size(), 66u);
  EXPECT_EQ(dlg.cartoes().front().grupo_id, 66);

  // Everything left, then the dialog closes as accepted.
  dlg.aceitar_tudo();
  ASSERT_EQ(chamadas.size(), 3u);
  // 150 - 66 = 84 groups remain, though just 66 of them have cards: this accept also takes groups
  // that were never shown.
  EXPECT_EQ(chamadas[2].size(), 84 * 2);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(TarefaDuplicadas, revisao_preenche_miniaturas_do_cache) {
  modulo_duplicadas::ResultadoDuplicadas r;
  const QString a = foto(pasta, "a.png", 5, 800, 600), b = foto(pasta, "b.png", 5, 800, 600);
  const QString quebrada = arquivo(pasta, "quebrada.png", "not a picture");
  r.mantidos = {"'a.png'"};
  r.refugo = {"'b.png' -> (Original: a.png)", "'quebrada.png' -> (Original: a.png)"};
  r.grupos_miniaturas = {{a, {b, quebrada}}};
  DialogoRevisaoDuplicadas dlg(r, refugo, true, [](const QStringList&) { return ResultadoAceite{}; });
  dlg.iniciar();
  dlg.show();
  ASSERT_TRUE(esperar_pagina(dlg));
  ASSERT_TRUE(dlg.pregen());
  ASSERT_TRUE(esperar_ate([&] { return dlg.pregen()->isFinished(); }));
  auto cache = cache_miniaturas::CacheMiniaturas::padrao();
  ASSERT_TRUE(cache);
  for (int s : revisao_modelo::TAMANHOS) {
    SCOPED_TRACE(s);
    const QImage m = cache->ler(a, s);
    ASSERT_FALSE(m.isNull());
    // The size is the length of the longer side, so 800x600 at 200 is stored as 200x150.
    EXPECT_EQ(std::max(m.width(), m.height()), s);
  }
  EXPECT_TRUE(dlg.pregen()->falhou_decodificar(quebrada));
  dlg.preencher_visiveis();
  EXPECT_EQ(dlg.pendentes_preencher(), 0) << "a picture that failed stops waiting";
  const auto& c = dlg.cartoes().front();
  ASSERT_EQ(c.vagas.size(), 3u);
  // Slots follow the group's order: kept picture, then refugees. At the starting size of 350 this
  // one measures 350x262, while the unreadable file in slot 2 keeps a full square.
  EXPECT_EQ(c.vagas[0].imagem->pixmap().size(), QSize(800, 600).scaled(350, 350, Qt::KeepAspectRatio));
  EXPECT_EQ(c.vagas[2].imagem->pixmap().size(), QSize(350, 350)) << "placeholder";
  dlg.reject();
  // Closing the dialog must not leave the thumbnail worker running.
  EXPECT_TRUE(dlg.pregen()->isFinished());
}

TEST_F(TarefaDuplicadas, sair_durante_os_movimentos_registra_o_que_moveu) {
  QStringList fontes;
  for (int i = 0; i < 5; ++i) fontes << arquivo(pasta, QStringLiteral("q%1.jpg").arg(i));
  Desktop d;
  isolar(d, registro);
  adicionar(d, fontes);
  std::atomic<int> chamadas{0};
  std::atomic<bool> saindo{false};
  d._transferir_duplicada = [&](const QString& o, const QString& p, const QString& n, QString* dest) {
    if (++chamadas == 2)
      for (int i = 0; i < 500 && !saindo.load(); ++i) QThread::msleep(10);
    return modulo_duplicadas::_executar_transferencia(o, p, n, false, dest);
  };
  // The window closes while the second file moves: the close steps stop and record.
  QTimer sair;
  sair.setInterval(10);
  QObject::connect(&sair, &QTimer::timeout, [&] {
    if (chamadas.load() < 2 || saindo.load()) return;
    // Set before parar_workers(), so the second move is freed and a stop that waits for it need
    // not sit out the five-second limit. It also keeps the timer from entering this block twice.
    saindo = true;
    d.parar_workers();
  });
  sair.start();
  // This call is still on the stack when the timer runs the close steps, so both could record the
  // same moves; the checks below require one step and one counter.
  const ResultadoAceite r = d._aceitar_duplicadas(fontes, refugo);
  sair.stop();
  ASSERT_TRUE(saindo.load());
  EXPECT_EQ(origens(r), fontes.mid(0, 2));
  verificar_passo(r.pares, refugo);  // the journal is the disk
  EXPECT_EQ(caminhos(d), fontes.mid(2));
  ASSERT_TRUE(esperar_ate([&] { return !contadores().isEmpty(); }));
  // Leaves time for a second counter to show up before they are counted.
  QThread::msleep(100);
  QApplication::processEvents();
  EXPECT_EQ(contadores().size(), 1) << "recorded once, by the close steps";
}
