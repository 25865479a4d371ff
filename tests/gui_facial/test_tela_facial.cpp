// The face tab offscreen on a list of its own: keys, the thumbnail pipeline, the runs' failures,
// and an analysis of the shared portraits through the real worker mode.
#include "gui/facial/tela_facial.h"
#include "gui/facial/tela_facial_grupos.h"

#include "core/facial/modulo_facial.h"
#include "core/modulo_configuracoes.h"
#include "apoio_desktop.h"
#include "gui/desktop/desktop.h"
#include "gui/desktop/estado_lista.h"
#include "gui/desktop/estado_miniaturas.h"
#include "support/ambiente_teste.h"
#include "support/vista_lista_rf_falsa.h"
#include "utils/i18n.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <atomic>
#include <dirent.h>

namespace {

// The translation files sit next to the programs, not next to the test binaries.
[[maybe_unused]] const bool g_raiz = [] {
  // Initialising the constant runs the lambda ahead of the test bodies, so translations are found
  // by the first test that asks for a text. With the variable unset or empty the default root
  // stays. Nothing reads the value, hence the attribute.
  const QByteArray bin = qgetenv("QUELTO_BIN_DIR");
  if (!bin.isEmpty()) modulo_configuracoes::definir_app_root(QString::fromLocal8Bit(bin));
  return true;
}();

// Polls the condition on the calling thread and pumps events between checks, so queued signals
// from the workers get delivered while a test waits. A condition that already holds returns true
// without pumping; after ms milliseconds the answer is false. qWait is there as well as
// processEvents because it also delivers deferred deletes, which the tests that watch a worker
// disappear rely on.
bool esperar_ate(const std::function<bool()>& cond, int ms = 120000) {
  QElapsedTimer relogio;
  relogio.start();
  while (!cond()) {
    if (relogio.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

// A list, a thumbnail view with its size combo and the path collections, as the Desktop has them.
struct Bancada {
  // Declared first, so it is destroyed last. The raw pointers below get no delete of their own:
  // the layouts and tabs make them children of this widget, which frees them.
  QWidget raiz;
  QTreeWidget* lista = new QTreeWidget;
  QListWidget* miniaturas = new QListWidget;
  QTabWidget* abas = new QTabWidget;
  QWidget* tab_min = new QWidget;
  QComboBox* combo = new QComboBox;
  QLabel* encontrados = new QLabel;
  QLabel* total = new QLabel;
  QPushButton* remover = new QPushButton;
  QPushButton* adicionar = new QPushButton;
  // The owner and the view come before the tab because the tab holds pointers to both. Members die
  // in reverse order, so neither goes away while the tab can still use it.
  EstadoLista dono;
  VistaListaRFFalsa vista;
  QStringList mensagens;  // "kind|title|text"
  std::unique_ptr<TelaFacial> tela;

  explicit Bancada(const QStringList& caminhos = {}) {
    // Some tests compare literal Portuguese messages, so the language is fixed here and not left
    // to the environment or to the previous test.
    i18n::definir_idioma(QStringLiteral("pt_BR"));
    auto* v = new QVBoxLayout(&raiz);
    // Each item's data is the thumbnail side in pixels. Index 0, the smallest, is current at the
    // start, so the first load asks for 80.
    combo->addItem("P", 80);
    combo->addItem("M", 160);
    combo->addItem("G", 240);
    auto* vm = new QVBoxLayout(tab_min);
    vm->addWidget(combo);
    vm->addWidget(miniaturas);
    abas->addTab(lista, "Lista");
    abas->addTab(tab_min, "Miniaturas");
    v->addWidget(abas);
    for (auto* w : std::initializer_list<QWidget*>{encontrados, total, remover, adicionar}) v->addWidget(w);
    lista->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The rows enter the owner before the tab exists, so the tab is built over a list that is
    // already filled.
    for (const QString& c : caminhos) adicionar_linha(c);
    vista.encontrados = encontrados;
    vista.selecionados = total;
    vista.remover = remover;
    vista.adicionar = adicionar;
    vista.lista = lista;
    vista.grade = miniaturas;
    vista.dono = &dono;
    LigacaoDesktopRF l;
    l.vista = &vista;
    l.estado_lista = &dono;
    vista.abas = abas;
    vista.tab_grade = tab_min;
    vista.combo = combo;
    // The tab receives the binding in its constructor, so the view's pointers are set before this
    // line. The view needs the tab as well, which is why its own pointer and ligar() can only
    // follow.
    tela = std::make_unique<TelaFacial>(nullptr, l);
    vista.aba = tela.get();
    vista.ligar();
    v->addWidget(tela.get());
    // Messages are collected as text and no dialog opens, so a run that ends with a notice does
    // not stop the test and its exact wording can be compared.
    tela->costuras.mensagem = [this](QWidget*, const QString& titulo, const QString& texto, const QString& tipo) {
      mensagens.append(tipo + "|" + titulo + "|" + texto);
    };
    // Usage counts go nowhere by default. A test that checks the count puts its own function here.
    tela->costuras.contador_uso = [](const QString&, int) {};
    raiz.resize(1000, 1400);
    raiz.show();
  }
  ~Bancada() {
    // The workers are stopped while the tab and everything they refer to still exist. The tab then
    // goes before the root widget, which is its parent and would otherwise delete it a second
    // time.
    tela->_parar_workers();
    tela.reset();
  }
  // Rows go in through the list's owner, not through the tree widget.
  void adicionar_linha(const QString& caminho) { dono.adicionar({VistaListaRFFalsa::registro(caminho)}); }
  // Reads the top-level rows as "name=count", so a tree with one group Ana of one face gives
  // "Ana=1". Children are not looked at.
  QStringList arvore() const {
    QStringList r;
    for (int i = 0; i < tela->tree_grupos->topLevelItemCount(); ++i)
      r.append(tela->tree_grupos->topLevelItem(i)->text(0) + "=" + tela->tree_grupos->topLevelItem(i)->text(1));
    return r;
  }
  // Finished means both that the round flag is down and that no worker is active. A run that was
  // refused at once satisfies this without any waiting, so callers also check what the run left
  // behind.
  bool esperar_fim_da_rodada() {
    return esperar_ate([&] { return !tela->_rodada_em_curso && !tela->_ha_workers_ativos(); });
  }
};

// The paths are meant not to exist on disk. Tests that use them replace the engine, or stop before
// one is needed. For n = 3 the names run from foto_0 to foto_2.
QStringList caminhos_ficticios(int n) {
  QStringList r;
  for (int i = 0; i < n; ++i) r.append(QString("/nao/existe/foto_%1.jpg").arg(i));
  return r;
}

// Sends one wheel event synchronously, so its effect can be checked on the next line. A delta of
// 120 is one notch up and -120 one notch down.
void roda(QWidget* alvo, int delta, Qt::KeyboardModifiers mods) {
  const QPointF p(5, 5);
  QWheelEvent ev(p, alvo->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
  QApplication::sendEvent(alvo, &ev);
}

// Small green pictures with these names in a new folder of the test's own; fewer when one could
// not be written.
QStringList fotos_verdes(const char* nome_pasta, std::initializer_list<const char*> nomes) {
  const QString pasta = ambiente_teste::nova_pasta(nome_pasta);
  QStringList fotos;
  for (const char* nome : nomes) {
    QImage img(8, 8, QImage::Format_RGB888);
    img.fill(Qt::green);
    // A picture that could not be saved is left out of the result, so callers compare the size
    // with the number of names before they index into it.
    if (img.save(pasta + "/" + nome)) fotos << pasta + "/" + nome;
  }
  return fotos;
}

// The files as rows of the Desktop's list, as an add from the dialog gives them.
void listar(Desktop& d, const QStringList& fotos) {
  std::vector<lista_regras::MetadadosArquivo> r;
  // The metadata comes from the Desktop's own reader, so these rows carry the same fields as rows
  // added by a user.
  for (const QString& f : fotos) r.push_back(DesktopBase::_obter_metadata_arquivo_tv(f));
  d._adicionar_linhas(r);
}

}  // namespace

TEST(tela_facial, espaco_na_lista_alterna_entre_limpar_e_selecionar_tudo) {
  Bancada b(caminhos_ficticios(10));
  b.lista->topLevelItem(2)->setSelected(true);
  b.lista->topLevelItem(5)->setSelected(true);
  b.lista->setFocus();
  // Two of ten rows are selected, so the first Space clears them. The second finds nothing
  // selected and takes all ten.
  QTest::keyClick(b.lista, Qt::Key_Space);
  EXPECT_TRUE(b.lista->selectedItems().isEmpty());
  QTest::keyClick(b.lista, Qt::Key_Space);
  EXPECT_EQ(b.lista->selectedItems().size(), 10);
}

TEST(tela_facial, ctrl_e_roda_sobre_as_miniaturas_muda_o_tamanho_sem_passar_dos_limites) {
  Bancada b;
  b.combo->setCurrentIndex(2);
  // A real wheel event over a scroll area arrives at its viewport, while one sent to the view
  // itself takes another path. The size has to follow both.
  for (QWidget* alvo : {static_cast<QWidget*>(b.miniaturas), b.miniaturas->viewport()}) {
    SCOPED_TRACE(alvo == b.miniaturas ? "view" : "viewport");
    b.combo->setCurrentIndex(2);
    // Already at the last index, so a notch up has nowhere to go and 240 stays. The notch down
    // that follows moves one index, to 160.
    roda(alvo, 120, Qt::ControlModifier);
    EXPECT_EQ(b.combo->currentData().toInt(), 240);
    roda(alvo, -120, Qt::ControlModifier);
    EXPECT_EQ(b.combo->currentData().toInt(), 160);
    roda(alvo, -120, Qt::NoModifier);  // no Ctrl: the view scrolls, the size stays
    EXPECT_EQ(b.combo->currentData().toInt(), 160);
  }
  // The lower limit: from index 0 a notch down must stay at 80 and not wrap round or leave the
  // combo without a current item.
  b.combo->setCurrentIndex(0);
  roda(b.miniaturas, -120, Qt::ControlModifier);
  EXPECT_EQ(b.combo->currentData().toInt(), 80);
}

TEST(tela_facial, delete_no_campo_de_nome) {
  Bancada b;
  b.tela->input_nome->setFocus();
  QTest::keyClick(b.tela->input_nome, Qt::Key_Delete);  // empty: taken by the tab
  EXPECT_TRUE(b.tela->input_nome->text().isEmpty());
  b.tela->input_nome->setText("Ana");
  // With the cursor in front of the A, Delete takes that letter and leaves "na". This shows that
  // the tab lets the key through once there is text.
  b.tela->input_nome->setCursorPosition(0);
  QTest::keyClick(b.tela->input_nome, Qt::Key_Delete);  // with text: edits it
  EXPECT_EQ(b.tela->input_nome->text(), QString("na"));
}

TEST(tela_facial, estado_inicial_do_painel) {
  Bancada b;
  EXPECT_EQ(b.tela->combo_threshold->currentData().toDouble(), 0.5);
  EXPECT_EQ(b.tela->combo_hash->currentData().toInt(), 10);
  // There are no groups, no selected face and no undo step yet, so none of these actions has
  // anything to work on.
  for (QPushButton* botao : {b.tela->btn_aplicar_tags, b.tela->btn_filtrar_grupos, b.tela->btn_remover_grupo,
                             b.tela->btn_mover_grupo, b.tela->btn_limpar_tudo, b.tela->btn_desfazer_remocao,
                             b.tela->btn_aplicar, b.tela->btn_remover_rosto, b.tela->btn_mover_rosto})
    EXPECT_FALSE(botao->isEnabled()) << botao->text().toStdString();
  // Analysing stays available even with an empty list: _iniciar_analise answers that case with a
  // notice, as avisos_antes_de_rodar checks.
  EXPECT_TRUE(b.tela->btn_analisar->isEnabled());
  EXPECT_FALSE(b.tela->label_aviso_heic_rf->isVisible());
}

// The card's width at 1280x800 and up (the face tab beside the list): every button shows whole
// inside the card, without a sideways scroll; the rows wrap instead.
TEST(tela_facial, todo_botao_inteiro_no_cartao_estreito) {
  // Restores the language in a destructor, so later tests get it back however this one ends.
  struct Idioma {
    ~Idioma() { i18n::definir_idioma(QStringLiteral("pt_BR")); }
  } restaurar;
  for (const char* idioma : {"en", "pt_BR"}) {
    Bancada b;
    // This has to follow the bench, whose constructor sets pt_BR. The tab built there already has
    // Portuguese texts, which is why it is replaced two lines below.
    i18n::definir_idioma(QString::fromLatin1(idioma));
    b.raiz.hide();
    // The new tab is built from the old one's binding first, and only then does the assignment
    // destroy the old one. The root is hidden beforehand because the new tab lives in the card,
    // not in it.
    b.tela = std::make_unique<TelaFacial>(nullptr, b.tela->ligacao);
    QWidget cartao;
    auto* v = new QVBoxLayout(&cartao);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(b.tela.get());
    for (int largura : {420, 560, 720}) {
      SCOPED_TRACE(std::string(idioma) + " / " + std::to_string(largura));
      cartao.resize(largura, 900);
      cartao.show();
      // Lets the layout for the new width take effect; the positions read below would otherwise
      // belong to the previous width.
      QApplication::processEvents();
      QScrollArea* area = b.tela->scroll_painel;
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
      const int visivel = area->viewport()->width();
      for (QPushButton* botao : b.tela->findChildren<QPushButton*>()) {
        // Buttons the tab hides on purpose have no meaningful geometry and are skipped.
        // isVisibleTo asks about the button within the tab, not about the window on screen.
        if (!botao->isVisibleTo(b.tela.get())) continue;
        // The rectangle is in viewport coordinates, so a negative left means the button is cut at
        // the start. QRect::right() is left + width - 1: in a viewport 400 wide, a button that
        // fills it runs from 0 to 399, which is the limit checked below.
        const QRect r(botao->mapTo(area->viewport(), QPoint(0, 0)), botao->size());
        EXPECT_GE(r.left(), 0) << botao->text().toStdString();
        EXPECT_LE(r.right(), visivel - 1) << botao->text().toStdString() << " ends at " << r.right();
        // Being inside the card is not enough: a layout short of room could squeeze a button below
        // the width its text needs.
        EXPECT_GE(botao->width(), botao->minimumSizeHint().width()) << botao->text().toStdString();
      }
    }
    // The card is destroyed before the bench and would delete the tab as its child, and the
    // bench's unique_ptr would then delete it again. Taking it out of the layout and clearing the
    // parent leaves a single owner.
    cartao.layout()->removeWidget(b.tela.get());
    b.tela->setParent(nullptr);
  }
}

TEST(tela_facial, troca_de_tamanho_durante_a_carga_cancela_e_recomeca) {
  const QString pasta = ambiente_teste::nova_pasta("miniaturas");
  QStringList caminhos;
  for (int i = 0; i < 6; ++i) {
    caminhos.append(pasta + QString("/f%1.png").arg(i));
    // At 400x300 the picture scales by 2.5 to fit a side of 160, which gives the 160x120 checked
    // at the end.
    QImage img(400, 300, QImage::Format_RGB888);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(caminhos.last()));
  }
  QFile(caminhos[3]).resize(0);  // can't be decoded: keeps its item, without an icon
  Bancada b(caminhos);
  // Holds every 80 px decode until the test lets go, so the size change is certain to happen in
  // the middle of the first load and does not depend on timing.
  std::atomic<bool> liberar{false};
  // Started is counted before the wait and finished after it, so the two differ while decodes are
  // held. They are atomic because the decodes run outside the GUI thread.
  std::atomic<int> iniciados_80{0}, decodificados_80{0};
  b.tela->costuras.decodificar_miniatura = [&](const QString& c, int lado) {
    if (lado == 80) {
      ++iniciados_80;
      while (!liberar) QThread::msleep(2);
      ++decodificados_80;
    }
    return trabalhadores_facial::decodificar_miniatura_rf(c, lado);
  };
  // Showing the thumbnails starts the load for the current size, 80.
  b.abas->setCurrentIndex(1);
  ASSERT_TRUE(b.tela->_thumb_rf_worker);
  // A QPointer turns null when the object is deleted, so the end of the cancelled worker can be
  // observed without keeping a dangling address.
  QPointer<trabalhadores_facial::ThumbnailWorkerRF> primeiro = b.tela->_thumb_rf_worker;
  EXPECT_EQ(primeiro->tamanho(), 80);
  // The items are all there although no decode has finished: they are created up front and the
  // icons arrive later.
  EXPECT_EQ(b.miniaturas->count(), 6);

  // Changing the size must not wait for the held load. A second worker takes over at once and the
  // first one is only marked as cancelled.
  b.combo->setCurrentIndex(1);
  ASSERT_TRUE(b.tela->_thumb_rf_worker);
  EXPECT_NE(b.tela->_thumb_rf_worker.data(), primeiro.data());
  EXPECT_EQ(b.tela->_thumb_rf_worker->tamanho(), 160);
  ASSERT_TRUE(primeiro);
  EXPECT_TRUE(primeiro->cancelado());
  // Taken after the cancel and while the decodes are still held. If two had started by then,
  // exactly two may finish; a third would mean the cancelled load went on picking up files.
  const int em_curso = iniciados_80.load();
  liberar = true;
  // Once the timer is gone and no worker is active, the 160 px load has delivered its icons.
  ASSERT_TRUE(esperar_ate([&] { return !b.tela->_thumb_rf_timer && !b.tela->_ha_workers_ativos(); }));
  // The cancelled load was released: it is deleted once its files under way are done.
  ASSERT_TRUE(esperar_ate([&] { return !primeiro; }));
  // The cancelled load stopped after the files under way: none started after the cancel.
  EXPECT_EQ(decodificados_80.load(), em_curso);
  EXPECT_EQ(b.miniaturas->iconSize(), QSize(160, 160));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    QListWidgetItem* item = b.miniaturas->item(i);
    // The path travels in UserRole and the text shows only the file name. Checking both for each
    // index proves that the icons did not reorder or replace the items.
    EXPECT_EQ(item->data(Qt::UserRole).toString(), caminhos[i]);
    EXPECT_EQ(item->text(), QFileInfo(caminhos[i]).fileName());
    if (i == 3) {
      EXPECT_TRUE(item->icon().isNull());
    } else {
      ASSERT_FALSE(item->icon().isNull());
      EXPECT_EQ(item->icon().availableSizes().value(0), QSize(160, 120));
    }
  }
}

TEST(tela_facial, icone_de_rosto_vem_do_cache_sem_abrir_a_foto) {
  const QString pasta = ambiente_teste::nova_pasta("fragmentos");
  const std::array<int, 4> caixa{10, 10, 50, 60};
  // The photo does not exist, so any picture that comes back can only have come from the fragment
  // folder.
  const QString foto = pasta + "/nao_existe.jpg";
  QImage recorte(40, 48, QImage::Format_RGB888);
  recorte.fill(Qt::blue);
  // The fragment's name is derived from the photo's path and the box, so writer and reader agree
  // on it without an index. The other box below leads to another name, finds no fragment, and
  // yields a null image because the photo cannot be opened either.
  ASSERT_TRUE(recorte.save(pasta + "/" + modulo_facial::nome_fragmento(foto, caixa), "JPG"));
  const QImage img = trabalhadores_facial::ler_icone_rosto(foto, caixa, pasta);
  EXPECT_EQ(img.size(), QSize(40, 48));
  EXPECT_TRUE(trabalhadores_facial::ler_icone_rosto(foto, std::array<int, 4>{0, 0, 5, 5}, pasta).isNull());
}

TEST(tela_facial, fila_nao_trava_a_leitura) {
  // A FIFO in the list would block a reader for ever, and the close waits for every reader.
  const QString fifo = ambiente_teste::nova_pasta("fifo") + "/f.jpg";
  // Nothing opens the pipe for writing, so a reader that opened it would hang the test and not
  // merely fail it. The three calls can return only if the file type is checked before the open.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(trabalhadores_facial::arquivo_regular(fifo));
  EXPECT_TRUE(trabalhadores_facial::decodificar_miniatura_rf(fifo, 80).isNull());
  EXPECT_TRUE(trabalhadores_facial::ler_icone_rosto(fifo, std::nullopt, {}).isNull());
}

TEST(tela_facial, avisos_antes_de_rodar) {
  {
    Bancada b;
    b.tela->_iniciar_analise();
    EXPECT_EQ(b.mensagens, QStringList{"aviso|Aviso|Nenhum arquivo disponível para análise."});
  }
  {
    // One extension is in capitals and the other is not, and both must be recognised. With no
    // compatible file left, the notice comes without a run.
    Bancada b({"/x/a.HEIC", "/x/b.heif"});
    b.tela->_iniciar_analise();
    EXPECT_EQ(b.mensagens,
              QStringList{"aviso|Aviso|Nenhum arquivo compatível com análise facial.\nArquivos HEIC/HEIF não são suportados."});
  }
  {
    Bancada b(caminhos_ficticios(3));
    // Every file is reported as already carrying a person's name, so all three are left out and
    // the notice states n = 3. This is known only after the names are read, hence the wait for the
    // round.
    b.tela->costuras.motor.ler_nomes = [](const QString&) { return QStringList{"Ana"}; };
    b.tela->_iniciar_analise();
    ASSERT_TRUE(b.esperar_fim_da_rodada());
    ASSERT_EQ(b.mensagens.size(), 1);
    EXPECT_EQ(b.mensagens[0], "aviso|" + QString(t("comum.aviso_titulo")) + "|" +
                                  t("rf.aviso.todos_tagueados").fmt({{"n", 3}}));
  }
}

TEST(tela_facial, analise_que_falha_devolve_grupos_e_botoes) {
  Bancada b(caminhos_ficticios(4));
  // The state an earlier run would have left: one named group, its analysed file and the path of
  // its work file. The failed run below has to give all three back.
  GrupoRostos nomeado;
  nomeado.rostos = {RegistroRosto{"/nao/existe/foto_0.jpg", {0, 0, 9, 9}, 0.9f, std::nullopt}};
  nomeado.arquivos = {"/nao/existe/foto_0.jpg"};
  nomeado.nome_exibicao = QString("Ana");
  b.tela->_grupos_ui = {nomeado};
  b.tela->_arquivos_analisados = {"/nao/existe/foto_0.jpg"};
  b.tela->_caminho_analise_atual = QString("/w/trabalho.json");
  b.tela->_reconstruir_tree_grupos();
  // Set by hand because the state was planted without a run. It must be enabled before the run for
  // its return to be worth checking.
  b.tela->btn_filtrar_grupos->setEnabled(true);
  // Replacing is the mode that gives up the present groups, so it is the one where a failure could
  // lose them.
  b.tela->costuras.escolher_modo = [](QWidget*, int, int, int) { return grupos_regras::ModoAnalise::substituir; };
  bool vazio_durante = false;
  b.tela->costuras.motor.analisar = [&](const QStringList&, float, bool, int, const modulo_facial::CallbackProgresso&,
                                        const modulo_facial::VerificarInterrupcao&) -> ResultadoAnaliseFacial {
    // Records only that the engine was reached, so that the checks below are known to follow a
    // failure inside it and not an earlier refusal.
    vazio_durante = true;
    // The exception leaves the engine on the worker's side. Its text must arrive unchanged inside
    // the translated error message.
    throw modulo_facial::ErroAnaliseFacial("modelo ausente: det.onnx");
  };
  b.tela->_iniciar_analise();
  ASSERT_TRUE(b.esperar_fim_da_rodada());
  EXPECT_TRUE(vazio_durante);
  ASSERT_EQ(b.mensagens.size(), 1);
  EXPECT_EQ(b.mensagens[0], "erro|" + QString(t("comum.erro_titulo")) + "|" +
                                t("rf.erro.analise_facial").fmt({{"erro", "modelo ausente: det.onnx"}}));
  // Everything the run had put aside is back: the group and its tree row, the work file's path and
  // the list of analysed files.
  ASSERT_EQ(b.tela->_grupos_ui.size(), 1);
  EXPECT_EQ(b.arvore(), QStringList{"Ana=1"});
  EXPECT_EQ(b.tela->_caminho_analise_atual, QString("/w/trabalho.json"));
  EXPECT_EQ(b.tela->_arquivos_analisados.size(), 1);
  EXPECT_TRUE(b.tela->btn_analisar->isEnabled());
  EXPECT_TRUE(b.tela->btn_filtrar_grupos->isEnabled());
  EXPECT_TRUE(b.tela->btn_aplicar_tags->isEnabled());
  EXPECT_TRUE(b.tela->combo_hash->isEnabled());
  EXPECT_EQ(b.tela->_janela_progresso, nullptr);
}

namespace {

// An engine that runs until it is told to stop, then returns what it "found" in seven files.
ResultadoAnaliseFacial analise_ate_parar(const QStringList& arquivos, const modulo_facial::CallbackProgresso& progresso,
                                         const modulo_facial::VerificarInterrupcao& parar) {
  // Reports progress every 5 ms without advancing, so only the stop request ends it. It then
  // indexes the first seven paths, so callers must pass at least seven; both pass ten.
  while (!parar()) {
    progresso(1, arquivos.size(), arquivos.value(0));
    QThread::msleep(5);
  }
  ResultadoAnaliseFacial r;
  GrupoMotor g;
  for (int i = 0; i < 7; ++i) {
    const RegistroRosto rr{arquivos[i], {0, 0, 9, 9}, 0.9f, i};
    g.rostos.push_back(rr);
    g.arquivos.append(arquivos[i]);
    // Each file is recorded in the group and also in the map from file to faces, so the result is
    // consistent whichever of the two the tab reads.
    r.mapa_arquivos[arquivos[i]] = {rr};
  }
  r.grupos.push_back(g);
  r.contadores.arquivos_processados = 7;
  r.contadores.rostos_encontrados = 7;
  return r;
}

}  // namespace

TEST(tela_facial, analise_interrompida_fica_com_o_que_achou) {
  Bancada b(caminhos_ficticios(10));
  // Starting at -1 tells a counter that was never called from one called with 0.
  int contador = -1;
  b.tela->costuras.contador_uso = [&](const QString& chave, int n) {
    EXPECT_EQ(chave, QString("arquivos_reconhecidos_facial"));
    contador = n;
  };
  b.tela->costuras.motor.analisar = [](const QStringList& a, float, bool, int, const modulo_facial::CallbackProgresso& p,
                                       const modulo_facial::VerificarInterrupcao& v) { return analise_ate_parar(a, p, v); };
  b.tela->_iniciar_analise();
  // The stop is meant to fall within a run, so the test first waits until both the worker and the
  // progress window exist.
  ASSERT_TRUE(esperar_ate([&] { return b.tela->_janela_progresso && b.tela->_worker; }));
  EXPECT_FALSE(b.tela->btn_analisar->isEnabled());
  EXPECT_FALSE(b.adicionar->isEnabled());
  EXPECT_FALSE(b.tela->combo_hash->isEnabled());
  // This only asks for the stop; the result still arrives through the normal end of the run. The
  // button is disabled at once, so the request cannot be repeated meanwhile.
  b.tela->_on_interromper_analise();
  EXPECT_FALSE(b.tela->_btn_interromper->isEnabled());
  ASSERT_TRUE(b.esperar_fim_da_rodada());
  // The count is what the engine processed, seven, and not the ten files it was given.
  EXPECT_EQ(contador, 7);
  // The engine's group has no name, so the tree gives it a numbered label.
  EXPECT_EQ(b.arvore(), QStringList{"GR #001=7"});
  EXPECT_EQ(b.tela->_arquivos_analisados.size(), 7);
  EXPECT_TRUE(b.tela->btn_analisar->isEnabled());
  EXPECT_TRUE(b.adicionar->isEnabled());
  EXPECT_EQ(b.tela->_janela_progresso, nullptr);
}

TEST(tela_facial, fechar_durante_a_analise_espera_o_worker_e_nao_mexe_nos_grupos) {
  Bancada b(caminhos_ficticios(10));
  b.tela->costuras.motor.analisar = [](const QStringList& a, float, bool, int, const modulo_facial::CallbackProgresso& p,
                                       const modulo_facial::VerificarInterrupcao& v) { return analise_ate_parar(a, p, v); };
  b.tela->_iniciar_analise();
  ASSERT_TRUE(esperar_ate([&] { return b.tela->_worker && b.tela->_worker->isRunning(); }));
  // Asks the engine to stop and waits for it. This engine checks the request about every 5 ms, so
  // no worker is left when the call returns.
  b.tela->_parar_workers();
  EXPECT_FALSE(b.tela->_ha_workers_ativos());
  QTest::qWait(50);  // the late finish arrives and is dropped
  // The engine returned seven faces here too. After an interruption they are kept, but after a
  // close they must not reach the groups or raise a message.
  EXPECT_TRUE(b.tela->_grupos_ui.isEmpty());
  EXPECT_TRUE(b.mensagens.isEmpty());
}

// A run whose engine does not answer the stop within the close's bound is let go: the close
// returns, the thread is neither waited for nor destroyed while it runs (not even with the tab),
// and it is deleted once it ends.
TEST(tela_facial, fechar_solta_a_analise_que_nao_para_a_tempo) {
  // The flag is shared and the engine's lambda holds its own reference, because the thread
  // outlives the bench and may still read the flag while this test is leaving.
  auto liberar = std::make_shared<std::atomic<bool>>(false);
  // Frees the engine however the test ends. A failed ASSERT returns early, and the thread would
  // otherwise loop for ever.
  struct Liberar {
    std::shared_ptr<std::atomic<bool>> l;
    ~Liberar() { *l = true; }
  } no_fim{liberar};
  // Declared outside the block so the thread can still be watched after the bench and its tab are
  // gone.
  QPointer<WorkerBase> w;
  {
    Bancada b(caminhos_ficticios(3));
    b.tela->costuras.motor.analisar = [liberar](const QStringList&, float, bool, int, const modulo_facial::CallbackProgresso&,
                                                const modulo_facial::VerificarInterrupcao&) {
      while (!*liberar) QThread::msleep(2);  // deaf to the stop, like a file that takes long
      return ResultadoAnaliseFacial{};
    };
    b.tela->_iniciar_analise();
    ASSERT_TRUE(esperar_ate([&] { return b.tela->_worker && b.tela->_worker->isRunning(); }));
    w = b.tela->_worker.data();
    b.tela->_parar_workers();
    // The thread is still running at this point. Not active means that the tab no longer tracks
    // it, so the close has nothing left to wait for.
    EXPECT_FALSE(b.tela->_ha_workers_ativos());
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isRunning());
    // Without a parent, the tab's destruction cannot delete the thread with its children. Qt
    // aborts the program when a QThread object is destroyed while it runs.
    EXPECT_EQ(w->parent(), nullptr);
  }
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isRunning());
  *liberar = true;
  // The thread ends only now, and the pointer turning null shows that the object cleans itself up
  // with nobody owning it.
  ASSERT_TRUE(esperar_ate([&] { return !w; }));
}

TEST(tela_facial, filtro_deixa_os_nomeados_e_um_grupo_dc) {
  Bancada b(caminhos_ficticios(4));
  // The file list is derived from the faces and not set apart from them, so a test group cannot
  // disagree with itself.
  auto grupo = [](const QStringList& arquivos, std::optional<QString> nome) {
    GrupoRostos g;
    for (const QString& a : arquivos) g.rostos.append(RegistroRosto{a, {0, 0, 9, 9}, 0.2f, std::nullopt});
    g.arquivos = arquivos_dos_rostos(g.rostos);
    g.nome_exibicao = nome;
    return g;
  };
  const QStringList f = caminhos_ficticios(4);
  b.tela->_grupos_ui = {grupo({f[0]}, QString("Ana")), grupo({f[1], f[2]}, std::nullopt), grupo({f[3]}, QString(""))};
  // An undo step that refers to the groups as they were before the filter. It has to be gone
  // afterwards, since those groups no longer exist.
  b.tela->_historico.append(PassoHistorico{});
  b.tela->_reconstruir_tree_grupos();
  int perguntas = 0;
  b.tela->costuras.confirmar_filtro = [&](QWidget*, int n_grupos, int n_rostos) {
    ++perguntas;
    // Only Ana counts as named. The other two groups hold 2 + 1 faces, so the question speaks of 2
    // groups and 3 faces.
    EXPECT_EQ(n_grupos, 2);
    EXPECT_EQ(n_rostos, 3);
    return true;
  };
  QStringList durante;
  b.tela->costuras.motor.filtrar = [&](const std::vector<RegistroRosto>& rostos, float limiar, int,
                                       const modulo_facial::CallbackProgresso&, const modulo_facial::VerificarInterrupcao&) {
    // The limit comes from the panel's combo, which starts at 0.5.
    EXPECT_FLOAT_EQ(limiar, 0.5f);
    // The engine runs on the worker thread and widgets may only be read on the GUI thread, so the
    // read is sent there and waited for. It does not deadlock because the GUI thread is pumping
    // events in esperar_ate. The tree then holds only the named group, since the rest are with the
    // engine.
    QMetaObject::invokeMethod(b.tela.get(), [&] { durante = b.arvore(); }, Qt::BlockingQueuedConnection);
    ResultadoAnaliseFacial r;
    GrupoMotor dc;
    dc.rostos = rostos;
    for (const auto& rr : rostos) dc.arquivos.append(rr.caminho);
    // The discarded mark is what makes the tab show this group as DC. All three faces come back in
    // it, so none is lost.
    dc.descartados = true;
    r.grupos.push_back(dc);
    return r;
  };
  b.tela->_iniciar_filtro();
  ASSERT_TRUE(b.esperar_fim_da_rodada());
  EXPECT_EQ(perguntas, 1);
  EXPECT_EQ(durante, QStringList{"Ana=1"});
  EXPECT_EQ(b.arvore(), (QStringList{"Ana=1", "DC=3"}));
  EXPECT_TRUE(b.tela->_historico.isEmpty());
  EXPECT_TRUE(b.mensagens.isEmpty());
  EXPECT_TRUE(b.tela->btn_filtrar_grupos->isEnabled());

  // Declining the question changes nothing.
  b.tela->costuras.confirmar_filtro = [&](QWidget*, int, int) { return false; };
  // A refusal returns before any worker starts, so the tree can be checked without waiting.
  b.tela->_iniciar_filtro();
  EXPECT_EQ(b.arvore(), (QStringList{"Ana=1", "DC=3"}));
}

TEST(tela_facial, sem_arquivos_de_modelo_a_analise_falha_nomeando_o_modelo) {
  const QString foto = ambiente_teste::arquivo_testdata("faces/person_b.jpg");
  if (foto.isEmpty()) GTEST_SKIP() << "faces/person_b.jpg not in the shared test data (skipped)";
  // A copy of the current table in which only the folders and the URLs change, so names, sizes and
  // hashes stay the real ones.
  modulo_facial::TabelaModelos tabela = modulo_facial::tabela_modelos();
  tabela.pasta = ambiente_teste::nova_pasta("sem_modelos");
  tabela.pasta_usuario = ambiente_teste::nova_pasta("sem_modelos_usuario");
  // Both addresses point at the local machine, so the outcome does not depend on the network.
  tabela.detector.url = tabela.reconhecedor.url = "http://127.0.0.1:1/nada";
  modulo_facial::definir_tabela_modelos(tabela);
  Bancada b({foto});
  b.tela->_iniciar_analise();
  // The result is kept and not asserted here: a failed ASSERT would return before the next line,
  // and the table is global, so later tests would inherit the empty folders.
  const bool terminou = b.esperar_fim_da_rodada();
  modulo_facial::definir_tabela_modelos(std::nullopt);
  ASSERT_TRUE(terminou);
  ASSERT_EQ(b.mensagens.size(), 1);
  EXPECT_TRUE(b.mensagens[0].startsWith("erro|")) << b.mensagens[0].toStdString();
  // Both models are missing; the message must at least name the detector.
  EXPECT_TRUE(b.mensagens[0].contains(modulo_facial::MODELO_YUNET)) << b.mensagens[0].toStdString();
  EXPECT_TRUE(b.tela->_grupos_ui.isEmpty());
}

namespace {

// Looks up a file's hash in a list of "hash  path" lines. simplified() reduces the double space to
// one, so a normal line splits into exactly two parts, and the path may start with "./". An
// unreadable list or an absent path gives an empty array, which usar_modelos_compartilhados turns
// into a reason to skip.
QByteArray sha_listado(const QString& relativo) {
  QFile f(ambiente_teste::pasta_testdata() + "/SHA256SUMS");
  if (!f.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& linha : f.readAll().split('\n')) {
    const QList<QByteArray> partes = linha.simplified().split(' ');
    if (partes.size() == 2 && (partes[1] == relativo.toUtf8() || partes[1] == "./" + relativo.toUtf8())) return partes[0];
  }
  return {};
}

// Counts the direct children of this process. The fourth field of /proc/<pid>/stat is the parent's
// id: "42 (app) S 17" belongs to a child of 17. Entries without a readable stat are passed over.
// Linux lists a child that has ended until its parent collects it, so zero also means that none is
// waiting to be collected.
int filhos_vivos() {
  int n = 0;
  const QString eu = QString::number(::getpid());
  for (const QFileInfo& p : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(p.absoluteFilePath() + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> campos = stat.readAll().split(' ');
    if (campos.size() > 3 && campos[3] == eu.toUtf8()) ++n;
  }
  return n;
}

}  // namespace

TEST(tela_facial, linha_de_arquivo_restaurado_no_desktop) {
  const QString pasta = ambiente_teste::nova_pasta("restaurados");
  const QString foto = pasta + "/Foto.jpg";
  QImage img(8, 8, QImage::Format_RGB888);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(foto));
  Desktop d;
  apoio_desktop::Registro registro;
  apoio_desktop::isolar(d, registro);
  auto* tela = qobject_cast<TelaFacial*>(d._tela_facial);
  ASSERT_NE(tela, nullptr);
  // The result says whether a row was added. Three calls with one new file must leave a single
  // row.
  EXPECT_TRUE(tela->_adicionar_item_treeview(foto));
  EXPECT_FALSE(tela->_adicionar_item_treeview(foto));                 // listed already
  EXPECT_FALSE(tela->_adicionar_item_treeview(pasta + "/sumiu.jpg"));  // gone
  const QAbstractItemModel* m = d.lista_arquivos->model();
  ASSERT_EQ(m->rowCount(), 1);
  EXPECT_EQ(m->index(0, 0).data(Qt::UserRole).toString(), foto);
  EXPECT_EQ(m->index(0, 3).data().toString(), QString("JPG"));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m->index(0, c).data(Qt::ToolTipRole).toString(), QString(t("rf.tooltip_arquivo")));
  // This mark means the row's tags have been read. It starts false so that they are fetched when
  // first needed.
  EXPECT_FALSE(m->index(0, 0).data(Qt::UserRole + 3).toBool());
  // The row alone is not enough: the set that detects duplicates and the cart must learn of the
  // file as well.
  EXPECT_TRUE(d._caminhos_na_lista.contem_caminho(foto));
  EXPECT_EQ(d.carrinho_itens.itens(), QStringList{foto});
}

// On the face page the counters have one writer, the tab: a refresh from the Desktop's own
// selection handling writes the tab's texts too, so the two never alternate.
TEST(tela_facial, na_pagina_de_rostos_os_contadores_tem_um_escritor) {
  const QStringList fotos = fotos_verdes("contadores_rf", {"a.jpg", "b.jpg", "c.jpg"});
  ASSERT_EQ(fotos.size(), 3);
  Desktop d;
  apoio_desktop::Registro registro;
  apoio_desktop::isolar(d, registro);
  listar(d, fotos);
  // Page 1 of the stack is the face tab and page 0 the task page.
  d.card1_stack->setCurrentIndex(1);
  d._marcar_todas();
  // Gives any queued refresh time to write the labels, so the explicit refresh below is the last
  // writer.
  QTest::qWait(20);
  const QString selecionados = t("rf.contador_selecionados").fmt({{"n", 3}});
  const QString encontrados = t("rf.contador_encontrados").fmt({{"n", 3}});
  d._atualizar_total_arquivos();
  EXPECT_EQ(d.label_total_arquivos->text(), selecionados);
  EXPECT_EQ(d.label_encontrados_tv->text(), encontrados);
  d._desmarcar_todas();
  QTest::qWait(20);
  EXPECT_EQ(d.label_total_arquivos->text(), t("rf.contador_selecionados").fmt({{"n", 0}}));
  // Back on the task page the Desktop's own texts return.
  d.card1_stack->setCurrentIndex(0);
  d._atualizar_total_arquivos();
  EXPECT_EQ(d.label_total_arquivos->text(), t("area_trabalho.contador_selecionados").fmt({{"n", 0}}));
}

// With a search active the analysis takes the shown rows only, selected or (none selected) all.
TEST(tela_facial, analise_deixa_de_fora_as_linhas_que_a_busca_esconde) {
  const QStringList fotos = fotos_verdes("candidatos_rf", {"a.jpg", "b.jpg", "c.jpg"});
  ASSERT_EQ(fotos.size(), 3);
  Desktop d;
  apoio_desktop::Registro registro;
  apoio_desktop::isolar(d, registro);
  listar(d, fotos);
  auto* tela = qobject_cast<TelaFacial*>(d._tela_facial);
  ASSERT_NE(tela, nullptr);
  // The set names the rows to hide, here b.jpg. With nothing selected the candidates are all the
  // shown rows, a and c.
  d.estado_lista->aplicar_filtro({DesktopBase::_chave_caminho(fotos[1])}, true);
  EXPECT_EQ(tela->_candidatos_analise(), (QStringList{fotos[0], fotos[2]}));
  // Selecting everything must give the same two files: the hidden row does not slip in through the
  // selection.
  d._marcar_todas();
  EXPECT_EQ(tela->_candidatos_analise(), (QStringList{fotos[0], fotos[2]}));
}

// The tab watches the Desktop's list and grid (event filters, handlers): it leaves before they do,
// so no filter of it runs on a freed widget while the Desktop is destroyed.
TEST(tela_facial, a_aba_sai_antes_dos_widgets_do_desktop_que_observa) {
  QStringList ordem;
  {
    auto d = std::make_unique<Desktop>();
    d->show();
    QObject::connect(d->_tela_facial, &QObject::destroyed, [&] { ordem << "aba"; });
    QObject::connect(d->lista_miniaturas, &QObject::destroyed, [&] { ordem << "grade"; });
    QObject::connect(d->lista_arquivos, &QObject::destroyed, [&] { ordem << "lista"; });
    d.reset();
  }
  // Each of the three is destroyed exactly once. Only the first place is fixed; the grid and the
  // list may follow in either order.
  ASSERT_EQ(ordem.size(), 3);
  EXPECT_EQ(ordem.first(), "aba") << ordem.join(", ").toStdString();
}

// The shared YuNet and embedder as the model table; empty when they can be had, else why not.
QString usar_modelos_compartilhados() {
  const QString det = ambiente_teste::arquivo_testdata("models/face_detection_yunet_2023mar.onnx");
  const QString rec = ambiente_teste::arquivo_testdata("models/face_embedder_sface_io.onnx");
  if (det.isEmpty() || rec.isEmpty()) return "shared models not found under " QUELTO_TESTDATA_DIR " (skipped)";
  modulo_facial::TabelaModelos tabela;
  // The size is read from the file itself but the hash comes from the list, so a file altered
  // without changing the list would not match its entry.
  tabela.detector = {QFileInfo(det).fileName(), "http://127.0.0.1:1/nada", QFileInfo(det).size(),
                     sha_listado("models/face_detection_yunet_2023mar.onnx")};
  tabela.reconhecedor = {QFileInfo(rec).fileName(), "http://127.0.0.1:1/nada", QFileInfo(rec).size(),
                         sha_listado("models/face_embedder_sface_io.onnx")};
  if (tabela.detector.sha256.isEmpty() || tabela.reconhecedor.sha256.isEmpty())
    return "models not listed in SHA256SUMS (skipped)";
  tabela.pasta = QFileInfo(det).absolutePath();
  // A new, empty folder keeps models already in the user's own folder from being picked up.
  tabela.pasta_usuario = ambiente_teste::nova_pasta("modelos_usuario");
  // The table is global, so whoever calls this must set it back to nullopt when done.
  modulo_facial::definir_tabela_modelos(tabela);
  return {};
}

TEST(tela_facial, no_desktop_analisa_os_retratos_em_um_grupo_e_avulsos) {
  const QString pasta_faces = ambiente_teste::pasta_testdata() + "/faces";
  if (!QFileInfo::exists(pasta_faces + "/person_a_1.jpg")) GTEST_SKIP() << "faces/ not in the shared test data (skipped)";
  const QString programa = qEnvironmentVariable("QUELTO_BIN_DIR") + "/QueltoApp";
  if (!QFileInfo(programa).isExecutable()) GTEST_SKIP() << "QueltoApp not built (skipped)";
  const QString sem_modelos = usar_modelos_compartilhados();
  if (!sem_modelos.isEmpty()) GTEST_SKIP() << sem_modelos.toStdString();
  // Must be set before the analysis starts, so that the temporary files of this process and of its
  // children land in the test's own folder.
  qputenv("TMPDIR", QFile::encodeName(ambiente_teste::nova_pasta("tmp_faces")));

  QStringList fotos;
  // Two portraits of one person and three of others, which is why one group of two and three
  // leftovers are expected.
  for (const char* n : {"person_a_1.jpg", "person_a_2.jpg", "person_b.jpg", "person_c.png", "person_d.png"})
    fotos.append(pasta_faces + "/" + n);
  Desktop d;
  apoio_desktop::Registro registro;
  apoio_desktop::isolar(d, registro);
  d.resize(1900, 1000);
  d.show();
  auto* tela = qobject_cast<TelaFacial*>(d._tela_facial);
  ASSERT_NE(tela, nullptr);
  EXPECT_EQ(d.card1_stack->widget(1), tela);
  EXPECT_EQ(tela->ligacao.estado_lista, d.estado_lista);
  EXPECT_EQ(tela->ligacao.vista, static_cast<VistaListaRF*>(&d));
  d._on_files_dropped(fotos);
  // Dropped files are read in the background, so the row count means nothing until the reads are
  // over.
  ASSERT_TRUE(apoio_desktop::esperar_leituras(d));
  ASSERT_EQ(d.lista_arquivos->model()->rowCount(), 5);
  d.card1_stack->setCurrentIndex(1);

  QStringList mensagens;
  tela->costuras.mensagem = [&](QWidget*, const QString& titulo, const QString& texto, const QString& tipo) {
    mensagens.append(tipo + "|" + titulo + "|" + texto);
  };
  int contador = -1;
  tela->costuras.contador_uso = [&](const QString&, int n) { contador = n; };
  modulo_facial::OpcoesAnalise opcoes;
  // The pool starts this program with the worker argument, so the faces are computed in real child
  // processes. That is also why the test ends by counting the children still alive.
  opcoes.pool.programa = programa;
  opcoes.pool.argumentos = {QString::fromLatin1(modulo_facial::ARG_TRABALHADOR_FACIAL)};
  tela->costuras.motor = trabalhadores_facial::costuras_padrao(opcoes);
  tela->combo_threshold->setCurrentIndex(tela->combo_threshold->findData(0.5));
  tela->combo_hash->setCurrentIndex(tela->combo_hash->findData(20));
  tela->_iniciar_analise();
  const bool terminou = esperar_ate([&] { return !tela->_rodada_em_curso && !tela->_ha_workers_ativos(); });
  // Reset before the ASSERT, which could return and leave the shared models set for later tests.
  modulo_facial::definir_tabela_modelos(std::nullopt);
  ASSERT_TRUE(terminou);
  EXPECT_TRUE(mensagens.isEmpty()) << mensagens.join("; ").toStdString();
  QStringList arvore;
  for (int i = 0; i < tela->tree_grupos->topLevelItemCount(); ++i)
    arvore.append(tela->tree_grupos->topLevelItem(i)->text(0) + "=" + tela->tree_grupos->topLevelItem(i)->text(1));
  // The tree shows the leftovers' segment first, then the automatic groups.
  EXPECT_EQ(arvore, (QStringList{"AV=3", "GR #001=2"}));
  ASSERT_EQ(tela->_grupos_ui.size(), 2);
  // The internal order is the reverse of the tree's: the group comes first here and the leftovers
  // second. Code that maps a tree row to a group must not assume equal indexes.
  EXPECT_EQ(tela->_grupos_ui[0].arquivos, (QStringList{fotos[0], fotos[1]}));
  EXPECT_EQ(tela->_grupos_ui[1].arquivos, (QStringList{fotos[2], fotos[3], fotos[4]}));
  EXPECT_EQ(tela->_arquivos_analisados.size(), 5);
  EXPECT_EQ(contador, 5);
  EXPECT_TRUE(tela->btn_filtrar_grupos->isEnabled());
  EXPECT_TRUE(tela->btn_aplicar_tags->isEnabled());
  EXPECT_TRUE(d.btn_adicionar->isEnabled());
  // The rows' tags are read again on the next hover; their tag lists are left alone.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(d.lista_arquivos->model()->index(i, 0).data(Qt::UserRole + 3).toBool());
  EXPECT_EQ(filhos_vivos(), 0);

  // Saves a picture of the window only when the variable names a file. It checks nothing.
  if (!qEnvironmentVariableIsEmpty("QUELTO_CAPTURA_FACIAL")) {
    tela->tree_grupos->setCurrentItem(tela->tree_grupos->topLevelItem(0));
    QTest::qWait(200);
    d.grab().save(qEnvironmentVariable("QUELTO_CAPTURA_FACIAL"));
  }
  d.parar_workers();
}

TEST(tela_facial, no_desktop_a_pagina_de_rostos_serve_a_grade_e_o_duplo_clique) {
  const QString pasta = ambiente_teste::nova_pasta("desktop_grade_rf");
  QStringList fotos;
  for (int i = 0; i < 4; ++i) {
    // The widths run from 40 to 70 and the hues from 0 to 240, so no two pictures are alike.
    QImage img(40 + 10 * i, 30, QImage::Format_RGB888);
    img.fill(QColor::fromHsv(80 * i, 200, 220));
    fotos << pasta + QString("/foto%1.jpg").arg(i);
    ASSERT_TRUE(img.save(fotos.back()));
  }
  Desktop d;
  apoio_desktop::Registro registro;
  apoio_desktop::isolar(d, registro);
  d.resize(1600, 900);
  d.show();
  auto* tela = qobject_cast<TelaFacialGrupos*>(d._tela_facial);
  ASSERT_NE(tela, nullptr);
  d._on_files_dropped(fotos);
  ASSERT_TRUE(apoio_desktop::esperar_leituras(d));
  d.card1_stack->setCurrentIndex(1);
  d.abas_visualizacao_tv->setCurrentWidget(d._tab_miniaturas);
  // The count alone could already be right while icons are still being loaded, so the tab's queue
  // must be gone too.
  ASSERT_TRUE(esperar_ate([&] { return !tela->_thumb_rf_fila && d.lista_miniaturas->count() == 4; }));
  // The tab's items (UserRole+1: its tooltip mark), in the cart's order.
  EXPECT_FALSE(d.lista_miniaturas->item(0)->data(Qt::UserRole + 1).isNull());

  // Grid to list through the tab, and the list's selection back after the page is shown again.
  d.lista_miniaturas->item(2)->setSelected(true);
  QCoreApplication::processEvents();
  ASSERT_EQ(d._linhas_selecionadas().size(), 1);
  EXPECT_EQ(d._linhas_selecionadas().first(), d.lista_miniaturas->item(2)->data(Qt::UserRole).toString());
  EXPECT_TRUE(d.btn_remover->isEnabled());

  int visualizador = 0, previa_desktop = 0;
  // Both the tab's viewer and the Desktop's preview are replaced by counters, to prove that one
  // double-click opens exactly one of them. The viewer receives all four files, so the user can
  // page through them.
  tela->abrir_visualizador = [&](QWidget*, const QString&, const QStringList& lista, auto, auto) {
    ++visualizador;
    EXPECT_EQ(lista.size(), 4);
  };
  d.costuras.mostrar_previa = [&](QWidget*, const QImage&, const QString&) { ++previa_desktop; };
  const QPoint centro = d.lista_miniaturas->visualItemRect(d.lista_miniaturas->item(1)).center();
  QTest::mouseClick(d.lista_miniaturas->viewport(), Qt::LeftButton, {}, centro);
  QTest::mouseDClick(d.lista_miniaturas->viewport(), Qt::LeftButton, {}, centro);
  QTest::qWait(300);  // a preview worker of the Desktop, had one started, delivers meanwhile
  EXPECT_EQ(visualizador, 1);
  EXPECT_EQ(previa_desktop, 0);

  // The Desktop hands the tab the grid's context menu (for the entry under the pointer) and its
  // Ctrl wheel, and Space on its list.
  QStringList menus;
  // Receives the menu the tab has built; the text of its first action tells whose menu it is.
  tela->menu_miniaturas_aberto = [&](QMenu* m) { menus << m->actions().value(0)->text(); };
  {
    QContextMenuEvent ev(QContextMenuEvent::Mouse, centro, d.lista_miniaturas->viewport()->mapToGlobal(centro));
    QApplication::sendEvent(d.lista_miniaturas->viewport(), &ev);
  }
  EXPECT_EQ(menus, QStringList{QString(t("rf.menu_contexto.sem_tags_pessoa"))});
  const int tamanho = d._combo_thumb_size->currentIndex();
  // At index 0 a notch down would change nothing, so the direction is chosen to leave room for a
  // step: up from the smallest size, down from the others.
  roda(d.lista_miniaturas->viewport(), tamanho == 0 ? 120 : -120, Qt::ControlModifier);
  ASSERT_NE(d._combo_thumb_size->currentIndex(), tamanho);
  ASSERT_TRUE(esperar_ate([&] { return !tela->_thumb_rf_fila && d.lista_miniaturas->count() == 4; }));
  EXPECT_EQ(d.lista_miniaturas->iconSize().width(), d._combo_thumb_size->currentData().toInt());
  EXPECT_FALSE(d.lista_miniaturas->item(0)->data(Qt::UserRole + 1).isNull());
  d.abas_visualizacao_tv->setCurrentIndex(0);
  d.lista_arquivos->setFocus();
  // The first Space clears only if something is selected, so the selection left by the clicks in
  // the grid is confirmed first.
  ASSERT_GT(d.estado_lista->n_selecionadas(), 0);
  QTest::keyClick(d.lista_arquivos, Qt::Key_Space);
  EXPECT_EQ(d.estado_lista->n_selecionadas(), 0);
  QTest::keyClick(d.lista_arquivos, Qt::Key_Space);
  EXPECT_EQ(d.estado_lista->n_selecionadas(), 4);
  QCoreApplication::processEvents();
  EXPECT_EQ(d._linhas_selecionadas().size(), 4);
  d.abas_visualizacao_tv->setCurrentWidget(d._tab_miniaturas);
  QCoreApplication::processEvents();

  if (!qEnvironmentVariableIsEmpty("QUELTO_CAPTURA_LISTA_RF")) {
    QTest::qWait(200);
    d.grab().save(qEnvironmentVariable("QUELTO_CAPTURA_LISTA_RF"));
  }
  // Leaving the page gives the grid back to the Desktop.
  d.card1_stack->setCurrentIndex(0);
  QCoreApplication::processEvents();
  ASSERT_TRUE(esperar_ate([&] { return d.lista_miniaturas->count() == 4; }));
  // The mark that the tab's items carry is absent, so the Desktop has filled the grid again with
  // its own.
  EXPECT_TRUE(d.lista_miniaturas->item(0)->data(Qt::UserRole + 1).isNull());
  d.parar_workers();
}

// The tab needs no Desktop: the list's owner and a stand-in for the screen's view operations are
// enough for the counters, the remove button, the analysis input, the tag re-reads and the
// page rule, with no list or grid widget at all.
TEST(tela_facial, sem_desktop_trabalha_com_o_dono_da_lista_e_uma_vista_substituta) {
  const QStringList fotos = fotos_verdes("sem_desktop_rf", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
  ASSERT_EQ(fotos.size(), 4);
  std::vector<lista_regras::MetadadosArquivo> registros;
  for (const QString& f : fotos) registros.push_back(lista_regras::obter_metadata_arquivo(f, "-"));
  EstadoLista dono;
  dono.adicionar(registros);
  const auto chave = [](const QString& c) { return lista_regras::chave_caminho(c); };
  QLabel encontrados, selecionados;
  QPushButton adicionar, remover;
  VistaListaRFFalsa vista;
  vista.encontrados = &encontrados;
  vista.selecionados = &selecionados;
  vista.adicionar = &adicionar;
  vista.remover = &remover;
  LigacaoDesktopRF l;
  l.estado_lista = &dono;
  l.vista = &vista;
  TelaFacialGrupos tela(nullptr, l);
  // The tab must be shown for the hide at the end to count as leaving the page.
  tela.show();
  const auto texto = [](const char* c, int n) { return QString(t(c).fmt({{"n", n}})); };

  dono.definir_selecao({chave(fotos[1]), chave(fotos[3])});
  tela._atualizar_contador_arquivos();
  tela._atualizar_estado_botao_remover();
  EXPECT_EQ(encontrados.text(), texto("rf.contador_encontrados", 4));
  EXPECT_EQ(selecionados.text(), texto("rf.contador_selecionados", 2));
  EXPECT_TRUE(remover.isEnabled());

  // A file gone from disk leaves both counts; the search hides a selected row from the analysis.
  ASSERT_TRUE(QFile::remove(fotos[3]));
  tela._atualizar_contador_arquivos();
  EXPECT_EQ(encontrados.text(), texto("rf.contador_encontrados", 3));
  EXPECT_EQ(selecionados.text(), texto("rf.contador_selecionados", 1));
  dono.aplicar_filtro({chave(fotos[1])}, true);
  // The selection is b and d, and the search hides b. The d file is already gone from disk, yet it
  // remains a candidate: this list follows the rows, while the counters also look at the disk.
  EXPECT_EQ(tela._candidatos_analise(), QStringList{fotos[3]});
  dono.desmarcar_todas();
  EXPECT_EQ(tela._candidatos_analise(), (QStringList{fotos[0], fotos[2], fotos[3]}));
  tela._atualizar_estado_botao_remover();
  EXPECT_FALSE(remover.isEnabled());

  // Every row's tags are read again, by path, in the owner's order.
  tela._marcar_tooltips_linhas();
  EXPECT_EQ(vista.tags_nao_lidas, fotos);

  // Another page current: the screen writes its own counters, the tab leaves them.
  vista.pagina = false;
  dono.selecionar_todas();
  tela._atualizar_contador_arquivos();
  // Four rows are selected now, but the label keeps the 1 written earlier, which shows that the
  // tab did not touch it.
  EXPECT_EQ(selecionados.text(), texto("rf.contador_selecionados", 1));
  // Leaving the page hands the grid back to the screen.
  tela.hide();
  EXPECT_EQ(vista.retomadas, 1);
}

// Rows selected in the list on the face page, through the list's owner or a click in the list
// view: the grid the tab builds when it is shown carries that selection.
TEST(tela_facial, no_desktop_a_grade_da_pagina_de_rostos_mostra_a_selecao_da_lista) {
  const QString pasta = ambiente_teste::nova_pasta("desktop_grade_selecao_rf");
  QStringList fotos;
  for (int i = 0; i < 4; ++i) {
    QImage img(40, 30, QImage::Format_RGB888);
    img.fill(QColor::fromHsv(80 * i, 200, 220));
    fotos << pasta + QString("/foto%1.jpg").arg(i);
    ASSERT_TRUE(img.save(fotos.back()));
  }
  // A fresh Desktop for each route, so the selection made by one cannot help the other.
  for (const bool pela_vista : {false, true}) {
    SCOPED_TRACE(pela_vista ? "list view" : "owner");
    Desktop d;
    apoio_desktop::Registro registro;
    apoio_desktop::isolar(d, registro);
    d.resize(1600, 900);
    d.show();
    auto* tela = qobject_cast<TelaFacialGrupos*>(d._tela_facial);
    ASSERT_NE(tela, nullptr);
    d._on_files_dropped(fotos);
    ASSERT_TRUE(apoio_desktop::esperar_leituras(d));
    d.card1_stack->setCurrentIndex(1);
    QCoreApplication::processEvents();
    if (pela_vista) {
      // In the view, as the user clicks the rows.
      const QAbstractItemModel* m = d.lista_arquivos->model();
      QItemSelectionModel* sel = d.lista_arquivos->selectionModel();
      for (int i = 0; i < m->rowCount(); ++i) {
        // Rows are matched by path because their order in the view need not be that of the files.
        // The Rows flag below extends each choice to all columns, as a click on a row does.
        const QString c = m->index(i, 0).data(Qt::UserRole).toString();
        sel->select(m->index(i, 0), (c == fotos[1] || c == fotos[3] ? QItemSelectionModel::Select
                                                                     : QItemSelectionModel::Deselect) |
                                        QItemSelectionModel::Rows);
      }
    } else {
      d.estado_lista->definir_selecao({DesktopBase::_chave_caminho(fotos[1]), DesktopBase::_chave_caminho(fotos[3])});
    }
    QCoreApplication::processEvents();
    d.abas_visualizacao_tv->setCurrentWidget(d._tab_miniaturas);
    ASSERT_TRUE(esperar_ate([&] { return !tela->_thumb_rf_fila && d.lista_miniaturas->count() == 4; }));
    QCoreApplication::processEvents();
    QStringList na_grade;
    for (const QListWidgetItem* item : d.lista_miniaturas->selectedItems()) na_grade << item->data(Qt::UserRole).toString();
    // selectedItems() promises no order. The file names ascend, so the sorted paths can be
    // compared with the expected pair directly.
    na_grade.sort();
    EXPECT_EQ(na_grade, (QStringList{fotos[1], fotos[3]}));
    // The Desktop's grid handlers stay connected but leave the grid to the tab on this page: its
    // grid-to-list mirror (the one that marks the grid as mirrored) does not run.
    d._estado_miniaturas->grade_ja_espelhada = false;
    d.lista_miniaturas->item(0)->setSelected(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(d._estado_miniaturas->grade_ja_espelhada);
    d.parar_workers();
  }
}
