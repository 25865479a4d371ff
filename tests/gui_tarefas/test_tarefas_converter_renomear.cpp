// The conversion and rename tasks run from the workspace: rows follow their files, the journal
// describes the disk, counters and results, stops and a quit mid-run, and the list after an undo.
#include "support/apoio_midia.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_convert.h"
#include "core/modulo_revert.h"
#include "gui/desktop/desktop.h"
#include "gui/desktop/desktop_workers.h"
#include "gui/facial/tela_facial.h"
#include "imagem/fixturas_imagem.h"
#include "support/ambiente_teste.h"
#include "support/captura_log.h"
#include "support/servidor_http_local.h"
#include "core/modulo_web.h"
#include "platform/plataforma.h"
#include "utils/i18n.h"
#include "utils/utils_refugo.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>

namespace {

// Texts come from the source tree's translation files.
class AmbienteTarefas : public ::testing::Environment {
  // Runs once before the tests. The translated titles are used to find windows, so the root folder
  // has to be set before any of them asks for a text.
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
// Registering in a static initializer puts it in place before the tests run. GoogleTest takes
// ownership of the object, and the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteTarefas);

// Looks at the condition first, so one that already holds returns at once. qWait turns the event
// loop between checks, without which the signals of the workers would not be delivered and the
// busy state would never change.
bool esperar(const std::function<bool()>& condicao, int ms = 30000) {
  QElapsedTimer relogio;
  relogio.start();
  while (!condicao()) {
    if (relogio.elapsed() > ms) return false;
    QTest::qWait(10);
  }
  return true;
}

// A square PNG with the given side and no extra data.
QByteArray png_de(int lado) { return fixturas::png(fixturas::quadrantes(lado, lado), {}); }

// Hidden files are included, so a temporary file left behind under a dot name is seen by the tests
// that check the whole folder.
std::set<QString> nomes(const QString& pasta) {
  const QStringList l = QDir(pasta).entryList(QDir::Files | QDir::Hidden);
  return {l.begin(), l.end()};
}

bool tem_jpeg(const QString& pasta) { return !QDir(pasta).entryList({"*.jpg"}, QDir::Files).isEmpty(); }

// A file that cannot be opened gives a marker, so it is not mistaken for an empty one.
QString conteudo(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<ausente>");
}

// A workspace on the offscreen screen with its dialogs answered in code and counters sent to a
// local server.
struct Mesa {
  // Declared before the desktop and therefore destroyed after it, so the server is there for as
  // long as the desktop can send to it.
  ServidorHttpLocal servidor;
  Desktop desktop;
  QStringList resultados;  // "title|kind" of each result dialog
  QString ultima_mensagem;

  Mesa() {
    // Has to point at the local server before any task runs, so that the counters are sent there.
    modulo_web::definir_url_base_para_testes(servidor.url_base());
    servidor.definir("/api/estatisticas.php", ServidorHttpLocal::json("{}"));
    // Takes the place of the result dialog, which would otherwise wait for a click. The lambda
    // keeps this, so a Mesa must stay where it was built.
    desktop.costuras.resultado = [this](QWidget*, const QString& titulo, const QString& msg, const QString& tipo) {
      resultados << titulo + "|" + tipo;
      ultima_mensagem = msg;
    };
    // An undo goes ahead without asking.
    desktop.costuras.confirmar_desfazer = [](QWidget*) { return true; };
    // Plain messages keep only their text. They are not added to resultados, so its size counts
    // result dialogs alone.
    desktop.costuras.mensagem = [this](QWidget*, const QString&, const QString& texto) { ultima_mensagem = texto; };
    desktop.resize(1400, 900);
    desktop.show();
  }
  // Stops the workers while both the desktop and the server still exist. The members are destroyed
  // only after this body.
  ~Mesa() { desktop.parar_workers(); }

  void listar(const QStringList& caminhos) {
    std::vector<lista_regras::MetadadosArquivo> r;
    for (const QString& c : caminhos) r.push_back(DesktopBase::_obter_metadata_arquivo_tv(c));
    desktop._adicionar_linhas(r);
  }
  QStringList caminhos_linhas() const {
    QStringList l = desktop._iterar_itens_treeview();
    l.sort();
    return l;
  }
  // A row as the list shows it: the view's texts and keys for a shown row, the owner's for a row
  // the search hides (the view has no row for it).
  struct Linha {
    QString caminho;
    double ts = 0;
    QString texto0, texto2;
    bool oculta = false;
  };
  std::vector<Linha> linhas() const {
    std::vector<Linha> r;
    const QAbstractItemModel* m = desktop.lista_arquivos->model();
    int na_vista = 0;
    for (const QString& c : desktop._iterar_itens_treeview()) {
      const auto* l = desktop.estado_lista->linha_do_caminho(c);
      Linha x;
      x.caminho = c;
      x.oculta = l->oculta;
      if (x.oculta) {
        x.ts = l->registro.timestamp_origem;
        x.texto0 = l->registro.nome;
        x.texto2 = l->registro.tamanho_texto;
      } else {
        const int i = na_vista++;
        EXPECT_EQ(m->index(i, 0).data(papeis_lista::CAMINHO).toString(), c) << "the view in the owner's order";
        x.ts = m->index(i, 1).data(papeis_lista::CHAVE_ORDEM).toDouble();
        x.texto0 = m->index(i, 0).data().toString();
        x.texto2 = m->index(i, 2).data().toString();
      }
      r.push_back(x);
    }
    EXPECT_EQ(na_vista, m->rowCount());
    return r;
  }
  // The view's row of a listed path.
  QModelIndex linha_de(const QString& caminho, int coluna = 0) const {
    return desktop.modelo_lista->indice_da_chave(lista_regras::chave_caminho(caminho), coluna);
  }
  // Every row's path is listed under its own key, and nothing else is.
  void conferir_indice() const {
    const auto linhas = desktop._iterar_itens_treeview();
    EXPECT_EQ(desktop._caminhos_na_lista.tamanho(), linhas.size());
    for (const QString& c : linhas) {
      const auto* l = desktop.estado_lista->linha_do_caminho(c);
      EXPECT_TRUE(l && l->registro.caminho == c) << c.toStdString();
    }
  }
  void escolher(QRadioButton* radio) {
    ASSERT_NE(radio, nullptr);
    radio->click();
  }
  void iniciar_com_tudo_marcado() {
    desktop._marcar_todas();
    QApplication::processEvents();
    desktop.executar_baixar();
  }
  bool esperar_fim(int ms = 60000) {
    return esperar([&] { return !desktop._ocupado; }, ms);
  }
  int contadores(const char* tipo, long long* quantidade = nullptr) const {
    int n = 0;
    for (const auto& r : servidor.requisicoes("/api/estatisticas.php")) {
      const auto j = ordered_json::parse(r.corpo.toStdString(), nullptr, false);
      if (j.is_object() && j.value("tipo", "") == tipo) {
        ++n;
        if (quantidade) *quantidade = j.value("quantidade", -1LL);
      }
    }
    return n;
  }
  QDialog* janela_com_titulo(const QString& titulo) const {
    for (QDialog* d : desktop.findChildren<QDialog*>())
      if (d->windowTitle() == titulo && d->isVisible()) return d;
    return nullptr;
  }
};

// Read from storage on each call, so a test sees the journal as it was last saved and not a copy
// held by the desktop.
std::vector<modulo_revert::PassoRevert> diario() { return modulo_revert::carregar_revert(); }

}  // namespace

TEST(tarefa_converter, parada_apos_alguns_arquivos_registra_exatamente_o_que_foi_convertido) {
  Mesa m;
  const QString pasta = ambiente_teste::nova_pasta("conv_parada");
  const QString refugo = ambiente_teste::nova_pasta("conv_parada_refugo");
  ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(refugo));
  QStringList pngs;
  for (int i = 0; i < 12; ++i) {
    pngs << QDir(pasta).filePath(QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(fixturas::gravar(pngs.last(), png_de(1400)));
  }
  // A budget for one picture: one file under way at a time, so that the stop leaves some behind
  // (on many cores all twelve would be under way at once, and a stop finishes those).
  modulo_convert::_definir_orcamento_para_testes(1);
  struct Restaurar {
    ~Restaurar() { modulo_convert::_definir_orcamento_para_testes(0); }
  } restaurar;
  m.listar(pngs);
  m.escolher(m.desktop.radio_tarefa_converter);
  m.iniciar_com_tudo_marcado();
  ASSERT_TRUE(m.desktop._ocupado);
  // Stop once a couple of files are done, through the window's own button.
  QDialog* janela = m.janela_com_titulo(i18n::t("tarefas.converter_progresso.titulo_janela"));
  ASSERT_NE(janela, nullptr);
  ASSERT_TRUE(esperar([&] { return tem_jpeg(pasta); }));
  for (QPushButton* b : janela->findChildren<QPushButton*>()) b->click();
  ASSERT_TRUE(m.esperar_fim());

  QStringList jpgs;
  for (const QString& n : nomes(pasta))
    if (n.endsWith(".jpg")) jpgs << QDir(pasta).filePath(n);
  const int k = static_cast<int>(jpgs.size());
  EXPECT_GT(k, 0);
  EXPECT_LT(k, 12);
  // Nothing half-written, every source of a JPEG in the reject folder, the rest untouched.
  for (const QString& n : nomes(pasta)) EXPECT_TRUE(n.endsWith(".jpg") || n.endsWith(".png")) << n.toStdString();
  EXPECT_EQ(static_cast<int>(nomes(refugo).size()), k);
  EXPECT_EQ(static_cast<int>(nomes(pasta).size()), 12);

  // Rows: k switched to their JPEGs, the others unchanged, the index exact.
  QStringList esperadas;
  for (const QString& n : nomes(pasta)) esperadas << QDir(pasta).filePath(n);
  esperadas.sort();
  EXPECT_EQ(m.caminhos_linhas(), esperadas);
  m.conferir_indice();
  for (const QString& j : jpgs) EXPECT_EQ(m.linha_de(j, 3).data().toString(), QStringLiteral("JPG"));

  // One step with exactly k pairs and their reject-folder moves.
  const auto passos = diario();
  ASSERT_EQ(passos.size(), 1u);
  EXPECT_EQ(passos[0]["tipo"], "conversao");
  EXPECT_EQ(static_cast<int>(passos[0]["convertidos_caminhos"].size()), k);
  EXPECT_EQ(static_cast<int>(passos[0]["originais_movidos_refugo"].size()), k);
  std::set<QString> novos;
  for (const auto& p : passos[0]["convertidos_caminhos"]) novos.insert(QString::fromStdString(p["novo"].get<std::string>()));
  EXPECT_EQ(novos, std::set<QString>(jpgs.begin(), jpgs.end()));

  // One counter with quantidade k, one result dialog.
  ASSERT_TRUE(m.servidor.aguardar_requisicoes(1, 5000, "/api/estatisticas.php"));
  long long quantidade = 0;
  EXPECT_EQ(m.contadores("arquivos_convertidos", &quantidade), 1);
  EXPECT_EQ(quantidade, k);
  EXPECT_EQ(m.resultados, QStringList{QString(i18n::t("tarefas.converter_progresso.processo_concluido")) + "|sucesso"});

  // The undo brings back the pictures and their rows.
  m.desktop._executar_desfazer();
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado && !QFileInfo::exists(jpgs[0]); }));
  ASSERT_TRUE(esperar([&] { return m.caminhos_linhas() == QStringList(pngs); }, 10000)) << m.ultima_mensagem.toStdString();
  m.conferir_indice();
}

TEST(tarefa_converter, janela_fechada_ou_programa_fechado_durante_a_conversao) {
  struct Caso {
    const char* nome;
    bool fechar_programa;  // else: only the progress window is closed
  };
  for (const Caso c : {Caso{"janela_fechada", false}, Caso{"programa_fechado", true}}) {
    SCOPED_TRACE(c.nome);
    modulo_revert::limpar_revert();
    Mesa m;
    const QString pasta = ambiente_teste::nova_pasta(QString("conv_") + c.nome);
    ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(ambiente_teste::nova_pasta(QString("conv_refugo_") + c.nome)));
    QStringList pngs;
    for (int i = 0; i < 12; ++i) {
      pngs << QDir(pasta).filePath(QStringLiteral("g%1.png").arg(i, 2, 10, QLatin1Char('0')));
      ASSERT_TRUE(fixturas::gravar(pngs.last(), png_de(1400)));
    }
    m.listar(pngs);
    m.escolher(m.desktop.radio_tarefa_converter);
    m.iniciar_com_tudo_marcado();
    QDialog* janela = m.janela_com_titulo(i18n::t("tarefas.converter_progresso.titulo_janela"));
    ASSERT_NE(janela, nullptr);
    ASSERT_TRUE(esperar([&] { return tem_jpeg(pasta); }));
    if (c.fechar_programa) {
      m.desktop.parar_workers();
      EXPECT_FALSE(m.desktop._ocupado);
      EXPECT_TRUE(m.resultados.isEmpty());  // nothing shown while closing
    } else {
      janela->close();
      ASSERT_TRUE(m.esperar_fim());
      EXPECT_EQ(m.resultados.size(), 1);
    }
    // Journal = disk: each JPEG on disk is in the step, and each row shows its file.
    std::set<QString> jpgs;
    for (const QString& n : nomes(pasta))
      if (n.endsWith(".jpg")) jpgs.insert(QDir(pasta).filePath(n));
    ASSERT_FALSE(jpgs.empty());
    const auto passos = diario();
    ASSERT_EQ(passos.size(), 1u);
    std::set<QString> novos;
    for (const auto& p : passos[0]["convertidos_caminhos"]) novos.insert(QString::fromStdString(p["novo"].get<std::string>()));
    EXPECT_EQ(novos, jpgs);
    for (const QString& j : jpgs) EXPECT_TRUE(m.linha_de(j).isValid()) << j.toStdString();
    m.conferir_indice();
  }
}

// The helpers of the conversion without a run: the final text, the journal step and the data of a
// row.
TEST(tarefa_converter, mensagem_final_e_metadados_da_linha) {
  modulo_convert::ResultadoConversao r;
  // Two converted files and nothing else, so the text has to hold the number 2 and becomes the
  // base for the longer one.
  r.convertidos = {"a.png", "b.heic"};
  const QString so_convertidos = desktop_converter::montar_mensagem_final(r);
  EXPECT_TRUE(so_convertidos.contains("2")) << so_convertidos.toStdString();
  r.erros = {"x"};
  r.ignorados = {"y", "z"};
  const QString com_tudo = desktop_converter::montar_mensagem_final(r);
  EXPECT_TRUE(com_tudo.startsWith(so_convertidos));
  // Errors and ignored files add a line each after the base text, in that order, here with 1 and
  // 2.
  EXPECT_EQ(com_tudo, so_convertidos + i18n::t("tarefas.converter_progresso.erros_linha").fmt({{"n", 1}}) +
                          i18n::t("tarefas.converter_progresso.ignorados_linha").fmt({{"n", 2}}));
  // With nothing converted there is nothing to undo, so no step is made.
  EXPECT_FALSE(desktop_converter::passo_revert(modulo_convert::ResultadoConversao{}, false));

  // A picture's own capture time beats the new file's modification time.
  const QString pasta = ambiente_teste::nova_pasta("conv_meta");
  // The capture time in the picture is in May 2019, while the record below carries a time in 2023.
  // The row must show the first, written as day, month, year.
  const QString jpg = apoio_midia::criar_jpeg(pasta, "a.jpg", QStringLiteral("2019:05:06 07:08:09"));
  modulo_convert::MetadadosConvertido mc;
  mc.nome = "a.jpg";
  mc.tamanho_bytes = 1234;
  mc.timestamp_origem = 1.7e9;
  const auto linha = desktop_converter::metadados_para_linha(jpg, mc);
  EXPECT_EQ(linha.data_origem_texto, QStringLiteral("06/05/2019 07:08:09"));
  EXPECT_EQ(linha.tipo, QStringLiteral("JPG"));
  // No record and no file: a size of "-".
  const auto sem = desktop_converter::metadados_para_linha(pasta + "/sumiu.jpg", std::nullopt);
  // Neither a record nor a file on disk, so there is no size to show and the call must still give
  // a usable row.
  EXPECT_EQ(sem.tamanho_texto, QStringLiteral("-"));
}

namespace {

// Built in local time, the same clock that the expected names are written in.
QDateTime local(int a, int m, int d, int h, int mi, int s) { return QDateTime(QDate(a, m, d), QTime(h, mi, s)); }

// Files whose content is their own first name; capture time = modification time (no ExifTool).
struct PastaRenomear {
  QString pasta;
  // Lives as long as the folder object, so a test has to keep its PastaRenomear until the run is
  // over, or ExifTool could be found again in the middle of it.
  apoio_midia::PathTemporario sem_exiftool{ambiente_teste::nova_pasta("sem_exiftool")};
  explicit PastaRenomear(const QString& nome) : pasta(ambiente_teste::nova_pasta(nome)) {}
  // The name is written into the file as its content. After the renames it still tells which file
  // sits under which name.
  QString arquivo(const QString& nome, const QDateTime& quando) {
    return apoio_midia::criar_arquivo(pasta, nome, nome.toUtf8(), quando);
  }
  QString em(const QString& nome) const { return QDir(pasta).filePath(nome); }
};

}  // namespace

TEST(tarefa_renomear, cadeia_e_troca_cada_linha_segue_seu_arquivo_e_o_desfazer_volta_tudo) {
  Mesa m;
  PastaRenomear p("ren_troca");
  // A and B exchange names (A is older and must take B's); C takes D's name while D moves on.
  const QString a = p.arquivo("20200101 10-00-01.txt", local(2020, 1, 1, 10, 0, 0));
  const QString b = p.arquivo("20200101 10-00-00.txt", local(2020, 1, 1, 10, 0, 1));
  const QString c = p.arquivo("x.txt", local(2021, 3, 3, 9, 0, 0));
  const QString d = p.arquivo("20210303 09-00-00.txt", local(2021, 3, 3, 9, 0, 5));
  m.listar({a, b, c, d});
  m.escolher(m.desktop.radio_tarefa_renomear);
  ASSERT_TRUE(m.desktop.checkbox_padrao_data->isChecked());
  m.iniciar_com_tudo_marcado();
  ASSERT_TRUE(esperar([&] { return m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado")); }));

  // Disk: contents moved as expected.
  EXPECT_EQ(conteudo(p.em("20200101 10-00-00.txt")), "20200101 10-00-01.txt");
  EXPECT_EQ(conteudo(p.em("20200101 10-00-01.txt")), "20200101 10-00-00.txt");
  EXPECT_EQ(conteudo(p.em("20210303 09-00-00.txt")), "x.txt");
  EXPECT_EQ(conteudo(p.em("20210303 09-00-05.txt")), "20210303 09-00-00.txt");
  // Each row shows its own file: the row's date column is the file's own modification time.
  for (const auto& linha : m.linhas()) {
    const QString& caminho = linha.caminho;
    const double ts = linha.ts;
    EXPECT_NEAR(ts, QFileInfo(caminho).lastModified().toSecsSinceEpoch(), 1.0) << caminho.toStdString();
    EXPECT_EQ(linha.texto0, QFileInfo(caminho).fileName());
  }
  m.conferir_indice();
  // The journal describes the disk before the result is seen; the user is still busy reading it.
  const auto passos = diario();
  ASSERT_EQ(passos.size(), 1u);
  EXPECT_EQ(passos[0]["tipo"], "renomear");
  EXPECT_EQ(passos[0]["renomeados_caminhos"].size(), 4u);
  EXPECT_TRUE(m.desktop._ocupado);
  m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado"))->close();
  ASSERT_TRUE(m.esperar_fim(5000));
  ASSERT_TRUE(m.servidor.aguardar_requisicoes(1, 5000, "/api/estatisticas.php"));
  long long quantidade = 0;
  EXPECT_EQ(m.contadores("arquivos_renomeados", &quantidade), 1);
  EXPECT_EQ(quantidade, 4);

  // Undo right after: names back, rows back with their files.
  m.desktop._executar_desfazer();
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado && conteudo(a) == "20200101 10-00-01.txt"; }));
  EXPECT_EQ(conteudo(b), "20200101 10-00-00.txt");
  EXPECT_EQ(conteudo(c), "x.txt");
  EXPECT_EQ(conteudo(d), "20210303 09-00-00.txt");
  QStringList esperadas{a, b, c, d};
  esperadas.sort();
  EXPECT_EQ(m.caminhos_linhas(), esperadas);
  for (const auto& linha : m.linhas()) {
    const QString& caminho = linha.caminho;
    EXPECT_NEAR(linha.ts,
                QFileInfo(caminho).lastModified().toSecsSinceEpoch(), 1.0)
        << caminho.toStdString();
  }
  m.conferir_indice();
}

// The progress window closed with the title-bar button, then the rows removed (by Remove, or by
// a work file emptying the list) while the run goes on: nothing reaches a freed row, the run
// finishes, and its journal step is written, so the renames can be undone.
TEST(tarefa_renomear, linhas_removidas_com_a_janela_fechada_durante_a_execucao) {
  for (const bool limpar : {false, true}) {
    SCOPED_TRACE(limpar ? "lista esvaziada" : "remover");
    Mesa m;
    PastaRenomear p(limpar ? "ren_limpar" : "ren_remover");
    QStringList arquivos;
    for (int i = 0; i < 40; ++i) arquivos << p.arquivo(QString("f%1.txt").arg(i, 2, 10, QChar('0')), local(2020, 2, 3, 4, 5, i));
    m.listar(arquivos);
    modulo_revert::limpar_revert();
    m.escolher(m.desktop.radio_tarefa_renomear);
    m.iniciar_com_tudo_marcado();
    QDialog* janela = m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_janela"));
    ASSERT_NE(janela, nullptr);
    janela->close();
    if (limpar)
      m.desktop.estado_lista->limpar();
    else
      m.desktop.remover_itens_selecionados();
    EXPECT_EQ(m.desktop.lista_arquivos->model()->rowCount(), 0);
    ASSERT_TRUE(m.esperar_fim());
    QTest::qWait(50);
    const auto passos = diario();
    ASSERT_EQ(passos.size(), 1u);
    EXPECT_EQ(passos[0]["tipo"], "renomear");
    EXPECT_EQ(passos[0]["renomeados_caminhos"].size(), 40u);
    EXPECT_TRUE(m.caminhos_linhas().isEmpty()) << "no row comes back";
    m.conferir_indice();
  }
}

TEST(tarefa_renomear, nada_renomeado_e_arquivo_sumido) {
  // Place names only, for files without GPS: nothing gets a name, so no step and no counter; the
  // row of a file deleted meanwhile goes at the end of the run.
  Mesa m;
  // Without ExifTool these text files yield no position, so the place-only choice has no name to
  // offer.
  PastaRenomear p("ren_nada");
  const QString fica = p.arquivo("fica.txt", local(2020, 5, 5, 5, 5, 5));
  const QString sumira = p.arquivo("vai.txt", local(2020, 5, 6, 5, 5, 5));
  m.listar({fica, sumira});
  // Removes steps left by earlier tests, since the check below wants the journal empty.
  modulo_revert::limpar_revert();
  // Deleted after it was listed, so the run meets a row whose file no longer exists.
  QFile::remove(sumira);
  m.escolher(m.desktop.radio_tarefa_renomear);
  // The place option is turned on before the date option is turned off, so at no moment are both
  // of them off.
  m.desktop.checkbox_geo->setChecked(true);
  m.desktop.checkbox_padrao_data->setChecked(false);
  m.iniciar_com_tudo_marcado();
  QDialog* resultado = nullptr;
  // The condition keeps the window it finds, so it can be closed below without searching again.
  ASSERT_TRUE(esperar([&] { return (resultado = m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado"))); }));
  // The row of the missing file is gone already while the result is shown, and the other keeps its
  // name.
  EXPECT_EQ(m.caminhos_linhas(), QStringList{fica});
  m.conferir_indice();
  // The dump is only taken when there is a step, as an empty journal has no first entry to print.
  EXPECT_TRUE(diario().empty()) << (diario().empty() ? std::string() : diario()[0].dump());
  resultado->close();
  ASSERT_TRUE(m.esperar_fim(5000));
  // There is no event to wait for when nothing should be sent, so a short pause gives a wrong
  // counter time to arrive.
  QTest::qWait(200);
  EXPECT_EQ(m.contadores("arquivos_renomeados"), 0);
  EXPECT_EQ(conteudo(fica), "fica.txt");
}

TEST(tarefa_renomear, lugar_sem_rede_diz_que_a_consulta_falhou) {
  QUELTO_EXIGIR_TESTDATA();
  Mesa m;
  m.servidor.definir("/reverse", ServidorHttpLocal::json("busy", 503));
  apoio_midia::GeocodificacaoLocal geo{m.servidor.url_base() + "/reverse"};
  PastaRenomear p("ren_sem_rede");
  const QString foto = apoio_midia::copiar_testdata("camera/jpeg/DSCN0010.jpg", p.pasta, "DSCN0010.jpg");
  m.listar({foto});
  m.escolher(m.desktop.radio_tarefa_renomear);
  m.desktop.checkbox_geo->setChecked(true);
  m.iniciar_com_tudo_marcado();
  QDialog* resultado = nullptr;
  ASSERT_TRUE(esperar([&] { return (resultado = m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado"))); }));
  QStringList textos;
  for (const QLabel* l : resultado->findChildren<QLabel*>()) textos << l->text() << l->toolTip();
  EXPECT_TRUE(textos.contains(i18n::t("tarefas.renomear_resultado.geo_falhou_desc"))) << textos.join(" | ").toStdString();
  const QString prefixo = i18n::t("tarefas.renomear_resultado.geo_falhou_motivo").fmt({{"motivo", ""}});
  const auto linha = std::find_if(textos.cbegin(), textos.cend(), [&](const QString& t) { return t.startsWith(prefixo); });
  ASSERT_NE(linha, textos.cend()) << textos.join(" | ").toStdString();
  EXPECT_GT(linha->size(), prefixo.size()) << "the reason follows";
  resultado->close();
  ASSERT_TRUE(m.esperar_fim(5000));
}

// Long error texts are cut down to a file name and a short detail that fit in the result list.
TEST(tarefa_renomear, mensagens_de_erro_encurtadas) {
  struct Caso {
    QString mensagem;
    QString nome;
    QString detalhe;
  };
  // The Windows error 183 and the system text for EEXIST both say that the target exists, so they
  // lead to the same translated sentence.
  const QString existe = i18n::t("tarefas.renomear_resultado.arquivo_ja_existente");
  // 200 letters, longer than both limits: 120 for a detail whose file name was recognised, and 140
  // for a message kept whole because it has another beginning, which leaves the name empty.
  const QString longo = QString(200, 'x');
  const Caso casos[] = {
      {"ERRO ao processar 'a.jpg': [WinError 183] Não é possível criar um arquivo já existente", "a.jpg", existe},
      {"ERRO ao processar 'b.jpg': " + plataforma::texto_errno(EEXIST), "b.jpg", existe},
      {"ERRO ao processar 'c.jpg': ao mover '/uma/pasta/muito/longa/arquivo.jpg' para 'x'", "c.jpg",
       "ao mover ... para 'x'"},
      {"ERRO ao processar 'd.jpg': " + longo, "d.jpg", longo.left(120)},
      {"ERRO ao finalizar 'e.jpg': " + longo, "", ("ERRO ao finalizar 'e.jpg': " + longo).left(140)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem.toStdString());
    // In the third case the long quoted path shrinks to "..." while the short 'x' is kept, so the
    // reason can still be read.
    const auto r = desktop_renomear::encurtar_mensagem_erro(c.mensagem);
    EXPECT_EQ(r.nome, c.nome);
    EXPECT_EQ(r.detalhe, c.detalhe);
  }
}

// The notice in the face tab counts the HEIC files in the list, whether they are selected or not.
TEST(aviso_heic, aba_facial_conta_todos_os_heic_da_lista) {
  Mesa m;
  const QString pasta = ambiente_teste::nova_pasta("aviso_heic");
  QStringList arquivos;
  // Two of the three count, .HEIC in capitals and .heif, which gives the 2 in the expected text.
  for (const char* nome : {"a.HEIC", "b.heif", "c.jpg"}) arquivos << apoio_midia::criar_arquivo(pasta, nome, "x");
  m.listar(arquivos);
  auto* facial = qobject_cast<TelaFacial*>(m.desktop._tela_facial);
  ASSERT_NE(facial, nullptr);
  // Nothing is selected from here on, so a notice that counted only the selection would be hidden.
  m.desktop._desmarcar_todas();
  m.desktop._atualizar_aviso_heic_duplicadas();
  EXPECT_FALSE(facial->label_aviso_heic_rf->isHidden());  // selected or not
  EXPECT_EQ(facial->label_aviso_heic_rf->text(), i18n::t("tarefas.duplicadas.aviso_heic_rf").fmt({{"n", 2}}));
  // With the rows gone the count falls to zero, and the notice has to hide again instead of
  // showing 0.
  m.desktop._remover_arquivos_deletados_da_treeview(arquivos, true);
  m.desktop._atualizar_aviso_heic_duplicadas();
  EXPECT_TRUE(facial->label_aviso_heic_rf->isHidden());
}

// One step of each kind, with damaged entries mixed in. A pair without "antigo", a number in place
// of a path and a step that is only a string are passed over without an error.
TEST(tarefa_desfazer, caminhos_que_voltam_de_cada_tipo_de_passo) {
  // The undo pre-loads the dates of exactly the files it brings back.
  const std::vector<modulo_revert::PassoRevert> passos = {
      ordered_json::parse(R"({"tipo": "conversao", "convertidos_caminhos": [{"antigo": "/p/a.heic", "novo": "/p/a.jpg"}],
                              "originais_movidos_refugo": [{"origem": "/p/a.heic", "destino": "/r/a.heic"}]})"),
      ordered_json::parse(R"({"tipo": "renomear", "renomeados_caminhos": [{"antigo": "/p/b.mov", "novo": "/p/c.mov"}, {"novo": "/p/x"}]})"),
      ordered_json::parse(R"({"tipo": "duplicadas", "refugo_caminhos": ["/p/d.jpg", 3],
                              "refugo_origem_destino": [{"origem": "/p/e.jpg", "destino": "/r/e.jpg"}]})"),
      ordered_json::parse(R"("lixo")"),
  };
  // /p/a.heic is named in two lists of its step but comes out once. In the duplicates step the
  // pairs with an origin come before the plain paths, so e.jpg stands ahead of d.jpg.
  EXPECT_EQ(caminhos_de_volta(passos), (QStringList{"/p/a.heic", "/p/b.mov", "/p/e.jpg", "/p/d.jpg"}));
}

// Each path is looked up once, as it was before the run. /p/a becomes /p/b and is not carried on
// to /p/c by the second pair, and /p/z, which has no pair, stays.
TEST(tarefa_renomear, caminhos_apos_renomear_segue_cada_par) {
  const std::vector<modulo_renomear::CaminhoRenomeado> pares = {{"/p/a", "/p/b"}, {"/p/b", "/p/c"}};
  EXPECT_EQ(desktop_renomear::caminhos_apos_renomear({"/p/a", "/p/b", "/p/z"}, pares),
            (QStringList{"/p/b", "/p/c", "/p/z"}));
}

// The journal cannot be written (revert.json is a folder: the rename into place fails, also for
// root): each task's result says that its files changed and that the run cannot be undone, with
// the reason, and the files stay as the run left them. The step is written on the task's worker;
// its failure still reaches the result (or, on quitting, the log), and the undo button, free
// again, has nothing to undo and changes nothing.
TEST(tarefas, diario_nao_gravado_e_dito_no_resultado_e_os_arquivos_ficam) {
  enum class Tarefa { converter, converter_ao_sair, renomear, renomear_ao_sair, duplicadas };
  const std::pair<Tarefa, const char*> casos[] = {{Tarefa::converter, "converter"},
                                                  {Tarefa::converter_ao_sair, "converter_ao_sair"},
                                                  {Tarefa::renomear, "renomear"},
                                                  {Tarefa::renomear_ao_sair, "renomear_ao_sair"},
                                                  {Tarefa::duplicadas, "duplicadas"}};
  const QString aviso = QString(i18n::t("area_trabalho.desfazer.diario_nao_gravado")).section("{motivo}", 0, 0);
  ASSERT_FALSE(aviso.isEmpty());
  const QString diario_json = modulo_revert::caminho_revert_json();
  for (const auto& [tarefa, nome] : casos) {
    SCOPED_TRACE(nome);
    modulo_revert::limpar_revert();
    ASSERT_TRUE(QFile::remove(diario_json));
    ASSERT_TRUE(QDir().mkpath(diario_json));
    struct Restaurar {
      QString caminho;
      ~Restaurar() {
        QDir(caminho).removeRecursively();
        modulo_revert::limpar_revert();
      }
    } restaurar{diario_json};

    Mesa m;
    const QString pasta = ambiente_teste::nova_pasta(QStringLiteral("diario_%1").arg(nome));
    const QString refugo = ambiente_teste::nova_pasta(QStringLiteral("diario_%1_refugo").arg(nome));
    QString texto;  // what the result tells
    std::set<QString> esperados_pasta, esperados_refugo;
    QString pasta_renomeada;
    if (tarefa == Tarefa::converter) {
      ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(refugo));
      const QString png = QDir(pasta).filePath("f.png");
      ASSERT_TRUE(fixturas::gravar(png, png_de(64)));
      m.listar({png});
      m.escolher(m.desktop.radio_tarefa_converter);
      m.iniciar_com_tudo_marcado();
      ASSERT_TRUE(m.esperar_fim());
      EXPECT_EQ(m.resultados,
                QStringList{QString(i18n::t("tarefas.converter_progresso.processo_concluido")) + "|aviso"});
      texto = m.ultima_mensagem;
      esperados_pasta = {"f.jpg"};
      esperados_refugo = {"f.png"};
    } else if (tarefa == Tarefa::converter_ao_sair) {
      // Closing the program mid-run shows nothing: the log says which files cannot be undone.
      ASSERT_TRUE(utils_refugo::definir_pasta_refugo_global(refugo));
      QStringList pngs;
      for (int i = 0; i < 12; ++i) {
        pngs << QDir(pasta).filePath(QStringLiteral("g%1.png").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(fixturas::gravar(pngs.last(), png_de(1400)));
      }
      modulo_convert::_definir_orcamento_para_testes(1);
      struct Orcamento {
        ~Orcamento() { modulo_convert::_definir_orcamento_para_testes(0); }
      } orcamento;
      CapturaLog log;
      m.listar(pngs);
      m.escolher(m.desktop.radio_tarefa_converter);
      m.iniciar_com_tudo_marcado();
      ASSERT_TRUE(esperar([&] { return tem_jpeg(pasta); }));
      m.desktop.parar_workers();
      EXPECT_TRUE(m.resultados.isEmpty());
      EXPECT_EQ(log.contar("ERROR", "sem registro para desfazer"), 1);
      int jpgs = 0;
      for (const QString& n : nomes(pasta)) jpgs += n.endsWith(".jpg");
      EXPECT_GT(jpgs, 0);
      EXPECT_EQ(static_cast<int>(nomes(refugo).size()), jpgs);
      EXPECT_TRUE(QFileInfo(diario_json).isDir());
      continue;
    } else if (tarefa == Tarefa::renomear_ao_sair) {
      // The worker has renamed and failed to write its step before the quit's finish runs: the
      // log says so once, nothing is shown, and the files keep their new names.
      PastaRenomear p(QStringLiteral("diario_renomear_ao_sair"));
      QStringList arquivos;
      for (int i = 0; i < 3; ++i) arquivos << p.arquivo(QStringLiteral("s%1.txt").arg(i), local(2021, 4, 4, 9, 0, i));
      CapturaLog log;
      m.listar(arquivos);
      m.escolher(m.desktop.radio_tarefa_renomear);
      m.iniciar_com_tudo_marcado();
      ASSERT_FALSE(m.desktop._worker_renomear.isNull());
      m.desktop._worker_renomear->wait();
      m.desktop.parar_workers();
      EXPECT_TRUE(m.resultados.isEmpty());
      EXPECT_EQ(m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado")), nullptr);
      EXPECT_EQ(log.contar("ERROR", "sem registro para desfazer"), 1);
      EXPECT_EQ(nomes(p.pasta),
                (std::set<QString>{"20210404 09-00-00.txt", "20210404 09-00-01.txt", "20210404 09-00-02.txt"}));
      EXPECT_TRUE(QFileInfo(diario_json).isDir());
      continue;
    } else if (tarefa == Tarefa::renomear) {
      PastaRenomear p(QStringLiteral("diario_renomear_arquivos"));
      pasta_renomeada = p.pasta;
      const QString x = p.arquivo("x.txt", local(2021, 3, 3, 9, 0, 0));
      m.listar({x});
      m.escolher(m.desktop.radio_tarefa_renomear);
      m.iniciar_com_tudo_marcado();
      QDialog* janela = nullptr;
      ASSERT_TRUE(esperar([&] {
        return (janela = m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado")));
      }));
      QStringList textos;
      for (const QLabel* l : janela->findChildren<QLabel*>()) textos << l->text();
      texto = textos.join(" | ");
      janela->close();
      ASSERT_TRUE(m.esperar_fim(5000));
      EXPECT_EQ(nomes(p.pasta), (std::set<QString>{"20210303 09-00-00.txt"}));
      EXPECT_EQ(conteudo(p.em("20210303 09-00-00.txt")), "x.txt");
    } else {
      const QString a = apoio_midia::criar_arquivo(pasta, "a.jpg", "a");
      const QString b = apoio_midia::criar_arquivo(pasta, "b.jpg", "b");
      m.listar({a, b});
      const auto r = m.desktop._aceitar_duplicadas({a}, refugo);
      EXPECT_EQ(r.pares.size(), 1u);
      EXPECT_EQ(m.resultados, QStringList{QString(i18n::t("comum.aviso_titulo")) + "|aviso"});
      texto = m.ultima_mensagem;
      esperados_pasta = {"b.jpg"};
      esperados_refugo = {"a.jpg"};
      EXPECT_EQ(m.caminhos_linhas(), QStringList{b});
    }
    EXPECT_TRUE(texto.contains(aviso)) << texto.toStdString();
    // The reason is told: not an empty pair of brackets.
    EXPECT_FALSE(texto.contains("()")) << texto.toStdString();
    ASSERT_NE(m.desktop.btn_desfazer, nullptr);
    EXPECT_TRUE(m.desktop.btn_desfazer->isEnabled());
    m.ultima_mensagem.clear();
    m.desktop._executar_desfazer();
    EXPECT_EQ(m.ultima_mensagem, QString(i18n::t("area_trabalho.desfazer.nada_para_desfazer")));
    if (tarefa == Tarefa::renomear) EXPECT_EQ(nomes(pasta_renomeada), (std::set<QString>{"20210303 09-00-00.txt"}));
    if (tarefa != Tarefa::renomear) {
      EXPECT_EQ(nomes(pasta), esperados_pasta);
      EXPECT_EQ(nomes(refugo), esperados_refugo);
    }
    EXPECT_TRUE(QFileInfo(diario_json).isDir()) << "the journal is left as it was";
  }
}

// A large selection is checked for vanished files off the GUI thread: the task gets the files
// still on disk, in the list's order, and the vanished files' rows go at the end of the run.
TEST(tarefa_renomear, selecao_grande_deixa_de_fora_os_arquivos_sumidos) {
  Mesa m;
  PastaRenomear p("ren_grande");
  QStringList todos;
  for (int i = 0; i < 600; ++i)
    todos << p.arquivo(QString("h%1.txt").arg(i, 3, 10, QChar('0')), local(2019, 5, 6, 7, 8, 0).addSecs(i * 60));
  m.listar(todos);
  QStringList esperados = todos;
  for (int i : {599, 300, 17, 0}) {
    ASSERT_TRUE(QFile::remove(todos[i]));
    esperados.removeAt(i);
  }
  modulo_revert::limpar_revert();
  m.escolher(m.desktop.radio_tarefa_renomear);
  if (!m.desktop.checkbox_padrao_data->isChecked()) m.desktop.checkbox_padrao_data->click();
  CapturaLog log;
  m.iniciar_com_tudo_marcado();
  EXPECT_EQ(log.contar("INFO", "[Renomear] Iniciando: 596 arquivo(s)"), 1);
  ASSERT_TRUE(esperar([&] {
    QDialog* janela = m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado"));
    if (janela) janela->close();
    return janela != nullptr;
  }));
  ASSERT_TRUE(m.esperar_fim(5000));
  const auto passos = diario();
  ASSERT_EQ(passos.size(), 1u);
  QStringList antigos;
  for (const auto& par : passos[0]["renomeados_caminhos"]) antigos << QString::fromStdString(par["antigo"].get<std::string>());
  EXPECT_EQ(antigos, esperados);
  EXPECT_EQ(m.desktop.estado_lista->tamanho(), 596);
  EXPECT_EQ(static_cast<int>(nomes(p.pasta).size()), 596);
}

// The worker's renames reach the list all in one pass of the event loop (the GUI thread blocked
// while the worker runs): an exchange, a chain and a hundred plain renames, each row ending on its
// own file; a row the search hides stays hidden. The undo then checks and reads the files on its
// worker, and the rows take those records.
TEST(tarefa_renomear, rajada_de_renomeados_e_desfazer_lido_fora_da_thread_da_tela) {
  Mesa m;
  PastaRenomear p("ren_rajada");
  const QString a = p.arquivo("20200101 10-00-01.txt", local(2020, 1, 1, 10, 0, 0));
  const QString b = p.arquivo("20200101 10-00-00.txt", local(2020, 1, 1, 10, 0, 1));
  const QString c = p.arquivo("x.txt", local(2021, 3, 3, 9, 0, 0));
  const QString d = p.arquivo("20210303 09-00-00.txt", local(2021, 3, 3, 9, 0, 5));
  QStringList todos{a, b, c, d};
  for (int i = 0; i < 100; ++i) todos << p.arquivo(QString("g%1.txt").arg(i, 3, 10, QChar('0')), local(2019, 5, 6, 7, 8, 0).addSecs(i * 60));
  const QString oculto = p.arquivo("oculto.txt", local(2018, 1, 1, 0, 0, 0));
  m.listar(todos + QStringList{oculto});
  modulo_revert::limpar_revert();
  const QString chave_oculta = lista_regras::chave_caminho(oculto);
  m.desktop.estado_lista->aplicar_filtro({chave_oculta}, true);
  m.escolher(m.desktop.radio_tarefa_renomear);
  m.iniciar_com_tudo_marcado();
  ASSERT_FALSE(m.desktop._worker_renomear.isNull());
  m.desktop._worker_renomear->wait();  // every rename queued before the loop sees the first
  ASSERT_TRUE(esperar([&] { return m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado")); }));

  EXPECT_EQ(conteudo(p.em("20200101 10-00-00.txt")), "20200101 10-00-01.txt");
  EXPECT_EQ(conteudo(p.em("20210303 09-00-00.txt")), "x.txt");
  EXPECT_EQ(conteudo(p.em("20190506 07-08-00.txt")), "g000.txt");
  const auto passos = diario();
  ASSERT_EQ(passos.size(), 1u);
  EXPECT_EQ(passos[0]["renomeados_caminhos"].size(), 104u);
  ASSERT_EQ(m.desktop.estado_lista->tamanho(), 105);
  QStringList na_vista;
  for (const auto& linha : m.linhas()) {
    const QString& caminho = linha.caminho;
    na_vista << caminho;
    EXPECT_TRUE(QFileInfo(caminho).isFile()) << caminho.toStdString();
    // The row's date is its own file's: the row followed the file.
    EXPECT_NEAR(linha.ts, QFileInfo(caminho).lastModified().toSecsSinceEpoch(), 1.0)
        << caminho.toStdString();
    EXPECT_EQ(linha.texto0, QFileInfo(caminho).fileName());
    EXPECT_EQ(linha.oculta, caminho == oculto) << caminho.toStdString();
  }
  EXPECT_EQ(na_vista, m.desktop.estado_lista->caminhos_em_ordem()) << "the view in the owner's order";
  ASSERT_NE(m.desktop.estado_lista->linha(chave_oculta), nullptr);
  EXPECT_TRUE(m.desktop.estado_lista->linha(chave_oculta)->oculta);
  m.conferir_indice();
  m.janela_com_titulo(i18n::t("tarefas.renomear_progresso.titulo_resultado"))->close();
  ASSERT_TRUE(m.esperar_fim(5000));

  // The undo's reads: where they ran, and their records in the rows.
  const QThread* tela = QThread::currentThread();
  std::atomic<int> na_tela{0}, fora{0};
  m.desktop.costuras.ler_metadados_desfazer = [&](const QString& caminho) {
    (QThread::currentThread() == tela ? na_tela : fora)++;
    auto r = lista_regras::obter_metadata_arquivo(caminho, QStringLiteral("-"));
    r.tamanho_texto = QStringLiteral("lido pelo desfazer");
    return r;
  };
  m.desktop._executar_desfazer();
  ASSERT_TRUE(esperar([&] { return !m.desktop._ocupado && conteudo(a) == "20200101 10-00-01.txt"; }));
  EXPECT_EQ(na_tela.load(), 0);
  EXPECT_EQ(fora.load(), 104);
  QStringList esperadas = todos + QStringList{oculto};
  esperadas.sort();
  EXPECT_EQ(m.caminhos_linhas(), esperadas);
  for (const auto& linha : m.linhas()) {
    const QString& caminho = linha.caminho;
    if (caminho != oculto) EXPECT_EQ(linha.texto2, QStringLiteral("lido pelo desfazer")) << caminho.toStdString();
    EXPECT_EQ(linha.oculta, caminho == oculto) << caminho.toStdString();
  }
  m.conferir_indice();
}
