// The import screen offscreen, against the fake usbmuxd through the real devbridge worker.
#include "core/imagem/imagem_decodificar.h"
#include "core/modulo_configuracoes.h"
#include "gui/importar/tela_importar.h"
#include "gui/servico_miniaturas.h"
#include "gui/widget_sortable_item.h"
#include "support/ambiente_teste.h"
#include "support/fake_usbmuxd.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <csignal>
#include <thread>

namespace {

// The translation files of the source tree, read before the first text is looked up.
class AmbienteImportar : public ::testing::Environment {
 public:
  // Google Test runs this before the first test's SetUp, so no screen can look up a text ahead of
  // it.
  void SetUp() override { modulo_configuracoes::definir_app_root(QStringLiteral(QUELTO_SOURCE_DIR)); }
};
// Registering from an initializer gets it done before main starts the tests. Google Test takes
// ownership of the object, so it must not be deleted here.
const auto* const g_ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteImportar);

using namespace std::chrono_literals;
using modulo_baixar::FlagInterromper;

// The two ids differ within their first eight characters, the part the combo box shows.
const std::string U1 = "00008110-000A1B2C3D4E5F60";
const std::string U2 = "00008030-001122334455AA77";
// The role under which a cell keeps its typed sort key, apart from the text the user sees.
const int PAPEL = theme_constants::SortableTreeWidgetItemImportar::SORT_ROLE;

// Waits with the event loop running; the bound is generous and no claim about speed.
template <class F>
bool ate(F cond, std::chrono::seconds limite = 60s) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  // The condition is tested before the deadline, so something already true returns at once without
  // running the event loop. A timeout returns false, which the caller has to assert on.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    // Waits by running events instead of sleeping: queued signals from the workers and the
    // screen's timers need this thread's event loop to be delivered.
    QTest::qWait(10);
  }
  return true;
}

// Creates missing parent folders and replaces an existing file. It returns void because ASSERT
// macros leave the function with a bare return; a failure here ends this helper and not the test
// that called it.
void escrever(const QString& caminho, const QByteArray& dados, std::optional<int64_t> mtime = std::nullopt) {
  QDir().mkpath(QFileInfo(caminho).absolutePath());
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(dados);
  f.close();
  if (mtime) {
    // Access and modification time, in whole seconds. They are set after the close, since writing
    // would move the modification time again.
    struct timeval tv[2] = {{static_cast<time_t>(*mtime), 0}, {static_cast<time_t>(*mtime), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(caminho).constData(), tv), 0);
  }
}

// Answers the modal windows that open while it lives: the handler gets each new active modal
// widget and returns true once it dealt with it.
class Atendente {
 public:
  // A click that opens a modal dialog does not return until the dialog closes, so the answer has
  // to come from inside the dialog's own event loop. The timer provides that: it fires there every
  // 20 ms.
  explicit Atendente(std::function<bool(QWidget*)> fn) : fn_(std::move(fn)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      // A window already dealt with is skipped, so each one is answered once. While the handler
      // returns false the window is offered again at the next tick, which allows it to wait for a
      // later dialog.
      if (w && w != ultimo_) {
        if (fn_(w)) ultimo_ = w;
      }
    });
    timer_.start(20);
  }

 private:
  std::function<bool(QWidget*)> fn_;
  // Guarded: a later dialog can be allocated where a closed one was, and must still be answered.
  QPointer<QWidget> ultimo_;
  // The connection ends with this timer, so the captured this is not used after the object is
  // gone. Keep the object alive across the call that opens the dialogs.
  QTimer timer_;
};

QPushButton* botao(QWidget* w, const char* nome) { return w->findChild<QPushButton*>(nome); }

// Runs the screen against a fake device service. A test describes its devices with aparelho, hands
// them to iniciar, then calls abrir; iniciar must come first, because showing the screen can start
// a listing straight away.
class TelaImportarFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a pipe or socket whose other end has closed would by default kill the test
    // process. Ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    apple_client::definir_worker_para_testes(QStringLiteral(QUELTO_BIN_DIR_BUILD "/devbridge/devbridge"));
    // The folder is named after the running test, so files of one test do not turn up as
    // duplicates in another.
    destino = ambiente_teste::nova_pasta(QString::fromStdString(
        ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  // The order is the reverse of the start. The screen goes once it is idle, then the jobs it
  // released are waited for, and only after that do the socket variable and the service they talk
  // to go away.
  void TearDown() override {
    // Tests that open several screens drop the last one themselves, and ocioso needs a screen to
    // look at.
    if (tela) {
      ate([&] { return ocioso(); });
      tela.reset();
    }
    EXPECT_TRUE(WorkerBase::esperar_soltos(120000));  // released device jobs and speed tests
    QTest::qWait(20);  // deleteLater of the finished workers
    variavel.reset();
    servico.parar();
    apple_client::definir_worker_para_testes({});
  }
  // Idle means no listing, no detection, no running preview or speed test, and no released job
  // left. A worker that is absent or not started counts as stopped. The 0 asks about released jobs
  // without waiting for them.
  bool ocioso() const {
    auto parado = [](QThread* w) { return !w || w->isFinished() || !w->isRunning(); };
    return !tela->_listagem_em_curso && !tela->_poll_em_andamento && parado(tela->_preview_worker) &&
           parado(tela->_benchmark_worker) && WorkerBase::esperar_soltos(0);
  }
  static fake_usbmuxd::Dispositivo aparelho(const std::string& udid, const std::string& nome = "iPhone de Teste") {
    fake_usbmuxd::Dispositivo d;
    d.udid = udid;
    d.valores["DeviceName"] = nome;
    return d;
  }
  // Takes the devices by value because they are moved into the service. The variable is set last,
  // as the address is asked from a service that has started.
  void iniciar(std::vector<fake_usbmuxd::Dispositivo> ds) {
    for (auto& d : ds) servico.adicionar(std::move(d));
    ASSERT_TRUE(servico.iniciar());
    variavel.emplace(servico.endereco());
  }
  // The hooks are replaced before show, since showing asks about the driver and starts the first
  // listing. From then on the folder choice opens no dialog, and the import counts are recorded
  // instead of sent.
  void abrir(bool com_driver = true) {
    driver = com_driver;
    tela = std::make_unique<TelaImportar>(nullptr);
    // Reads the member at each call, so a test can set driver later and the next check sees the
    // change.
    tela->driver_apple_instalado = [this] { return driver; };
    tela->escolher_pasta = [this](QWidget*, const QString&, const QString&) { return destino; };
    tela->enviar_arquivos_importados = [this](long long n) { contadores_enviados.push_back(n); };
    tela->resize(1600, 900);
    tela->show();
  }
  bool listada() {
    // An empty optional means no listing is running, which is also so before the first one starts.
    // Tests that need proof of a listing therefore check the rows or the loaded device as well.
    return ate([&] { return !tela->_listagem_em_curso.has_value(); });
  }
  // The speed test starts by itself after a listing. Tests wait for it here so that its traffic
  // and its result do not mix with what they measure.
  void esperar_benchmark() {
    ASSERT_TRUE(ate([&] { return !tela->_benchmark_worker || tela->_benchmark_worker->isFinished(); }));
    // The thread can be finished while its queued result still waits for the event loop.
    QTest::qWait(20);  // its result signal
  }
  // Runs one detection now rather than at the timer's next tick. If the screen declines to start
  // one, the flag is already clear and this returns at once.
  void poll() {
    tela->_verificar_dispositivos();
    ASSERT_TRUE(ate([&] { return !tela->_poll_em_andamento; }));
  }
  // Finds a row by its file name, whatever the current sort order. It gives null when there is
  // none, so callers use names they have put on the device.
  QTreeWidgetItem* linha(const QString& nome) {
    for (int i = 0; i < tela->tree_pastas->topLevelItemCount(); ++i)
      if (tela->tree_pastas->topLevelItem(i)->text(0) == nome) return tela->tree_pastas->topLevelItem(i);
    return nullptr;
  }
  QStringList selecionadas() {
    QStringList r;
    for (auto* it : tela->tree_pastas->selectedItems()) r << it->text(0);
    // Sorted by name, so that comparisons do not depend on how the table is ordered.
    r.sort();
    return r;
  }

  // Members are destroyed from the last to the first, so the screen goes before the socket
  // variable and that before the service, even where a test fails early.
  fake_usbmuxd::Servico servico;
  std::optional<fake_usbmuxd::VariavelSocket> variavel;
  std::unique_ptr<TelaImportar> tela;
  bool driver = true;
  QString destino;
  std::vector<long long> contadores_enviados;
};

TEST_F(TelaImportarFake, listagem_enche_a_tabela_ordenada_com_chaves_tipadas) {
  auto d = aparelho(U1, "iPhone <b>da Ana</b>");
  // Added out of name order and with dates that differ from it: 0003 is the oldest file, so only
  // sorting by date puts it on top.
  d.arquivo("/DCIM/100APPLE/IMG_0002.JPG", std::string(3000, 'b'), 1700000200);
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", std::string(5000, 'a'), 1700000100);
  d.arquivo("/DCIM/100APPLE/VAZIO.PNG", "", 1700000300);
  d.arquivo("/DCIM/101APPLE/IMG_0003.MOV", std::string(9000, 'm'), 1700000000);
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  auto* tv = tela->tree_pastas;
  ASSERT_EQ(tv->topLevelItemCount(), 4);
  // sorted by date, ascending
  EXPECT_EQ(tv->topLevelItem(0)->text(0), QString("IMG_0003.MOV"));
  EXPECT_EQ(tv->topLevelItem(3)->text(0), QString("VAZIO.PNG"));
  auto* mov = linha("IMG_0003.MOV");
  EXPECT_EQ(mov->data(2, PAPEL).toLongLong(), 9000);
  // The type's key is in lower case, unlike a label written with a capital.
  EXPECT_EQ(mov->data(3, PAPEL).toString(), QString::fromUtf8("vídeo"));
  // The first column also carries the device path and, one role lower, the raw time in seconds;
  // the date filter tests below rely on such times.
  EXPECT_EQ(mov->data(0, Qt::UserRole + 2).toString(), QString("/DCIM/101APPLE/IMG_0003.MOV"));
  EXPECT_DOUBLE_EQ(mov->data(0, Qt::UserRole + 1).toDouble(), 1700000000);
  tv->sortByColumn(2, Qt::AscendingOrder);
  EXPECT_EQ(tv->topLevelItem(0)->text(0), QString("VAZIO.PNG"));  // 0 bytes sorts first
  EXPECT_EQ(tv->topLevelItem(3)->text(0), QString("IMG_0003.MOV"));
  // A fresh listing selects every row, and sorting by another column keeps the selection.
  EXPECT_EQ(tv->selectedItems().size(), 4);
  EXPECT_EQ(tela->combo_dispositivos->count(), 1);
  EXPECT_EQ(tela->combo_dispositivos->itemText(0), QString("iPhone <b>da Ana</b>  (00008110...)"));
  // With a single device there is nothing to choose, so the box only shows it.
  EXPECT_FALSE(tela->combo_dispositivos->isEnabled());
  EXPECT_EQ(tela->_udid_carregado, U1);
  EXPECT_TRUE(tela->label_status_lista->text().isEmpty());
  EXPECT_TRUE(tela->frame_resumo->isVisibleTo(tela.get()));
  ASSERT_TRUE(tela->info_calculada);
  EXPECT_EQ(tela->info_calculada->contagem.fotos, 3);
  EXPECT_EQ(tela->info_calculada->contagem.videos, 1);
  // 3000 + 5000 + 0 + 9000 bytes. The empty PNG adds nothing to the size but is one of the three
  // photos.
  EXPECT_EQ(tela->info_calculada->contagem.total_bytes(), 17000);
  EXPECT_FALSE(tela->btn_importar->isEnabled());  // only a destination enables it

  // Showing again with rows starts no listing.
  const auto geracao = tela->_geracao_listagem;
  tela->hide();
  tela->show();
  EXPECT_EQ(tela->_geracao_listagem, geracao);
}

TEST_F(TelaImportarFake, listagens_sem_aparelho_ou_sem_dcim) {
  struct Caso {
    const char* nome;
    bool com_aparelho;
    const char* status;
  };
  for (const Caso& c : {Caso{"no device", false, "tela_importar.lista.falha_conexao"},
                        Caso{"no DCIM folder", true, "tela_importar.lista.nenhuma_pasta_dcim"}}) {
    SCOPED_TRACE(c.nome);
    // Each case has its own service; the one in the fixture is not started in this test.
    fake_usbmuxd::Servico s;
    if (c.com_aparelho) {
      auto d = aparelho(U1);
      // The folder exists but is empty, and the picture outside it must not be listed.
      d.pasta("/DCIM");
      d.arquivo("/Downloads/x.JPG", "x");
      s.adicionar(d);
    }
    ASSERT_TRUE(s.iniciar());
    fake_usbmuxd::VariavelSocket v(s.endereco());
    abrir();
    ASSERT_TRUE(listada());
    EXPECT_EQ(tela->label_status_lista->text(), QString(i18n::t(c.status)));
    EXPECT_TRUE(tela->btn_tentar_novamente->isVisibleTo(tela.get()));
    EXPECT_EQ(tela->tree_pastas->topLevelItemCount(), 0);
    // Only without a device does the combo box fall back to its "no device" entry, with no id
    // loaded.
    if (!c.com_aparelho) {
      EXPECT_EQ(tela->combo_dispositivos->count(), 1);
      EXPECT_EQ(tela->combo_dispositivos->itemText(0), QString(i18n::t("tela_importar.lista.nenhum_dispositivo")));
      EXPECT_FALSE(tela->combo_dispositivos->isEnabled());
      EXPECT_FALSE(tela->_udid_carregado);
    }
    // The service and the variable of this round end with the loop body, so the screen must be
    // idle and gone, and its released jobs done, before that.
    ASSERT_TRUE(ate([&] { return ocioso(); }));
    tela.reset();
    EXPECT_TRUE(WorkerBase::esperar_soltos(120000));  // released device jobs and speed tests
  }
}

TEST_F(TelaImportarFake, poll_acompanha_aparelhos_que_chegam_e_saem) {
  auto a = aparelho(U1, "iPhone A");
  a.arquivo("/DCIM/100APPLE/A.JPG", "aaaa");
  auto b = aparelho(U2, "iPad B");
  b.arquivo("/DCIM/100APPLE/B1.JPG", "bb");
  b.arquivo("/DCIM/100APPLE/B2.JPG", "bb");
  // B is known to the service from the start but not visible, so that reconnecting it later looks
  // like plugging it in.
  b.desconectado = true;
  iniciar({a, b});
  abrir();
  ASSERT_TRUE(listada());
  ASSERT_EQ(tela->_udid_carregado, U1);
  esperar_benchmark();

  poll();  // nothing changed
  EXPECT_FALSE(tela->_listagem_em_curso);

  // A device that arrives is selected and loaded without a click. The row counts, one for A and
  // two for B, tell whose files fill the table.
  servico.reconectar(U2);
  poll();
  EXPECT_EQ(tela->combo_dispositivos->count(), 2);
  EXPECT_TRUE(tela->combo_dispositivos->currentText().startsWith("iPad B"));
  ASSERT_TRUE(listada());
  EXPECT_EQ(tela->_udid_carregado, U2);
  EXPECT_EQ(tela->tree_pastas->topLevelItemCount(), 2);
  EXPECT_TRUE(tela->combo_dispositivos->isEnabled());
  esperar_benchmark();

  // The loaded device goes while another stays: the screen moves over to the one left, where a
  // poll that finds nothing would have kept the table.
  servico.desconectar(U2);
  poll();
  ASSERT_TRUE(listada());
  EXPECT_EQ(tela->_udid_carregado, U1);
  EXPECT_EQ(tela->tree_pastas->topLevelItemCount(), 1);
}

TEST_F(TelaImportarFake, aparelho_que_some_do_poll_volta_com_a_tabela_e_a_selecao) {
  auto a = aparelho(U1, "iPhone A");
  for (const char* n : {"A.JPG", "B.JPG", "C.JPG"}) a.arquivo(std::string("/DCIM/100APPLE/") + n, n);
  iniciar({a});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  linha("B.JPG")->setSelected(false);
  // Called directly instead of waiting for the delay that follows a change of selection.
  tela->_on_selecao_settled();
  const QStringList escolhidas{"A.JPG", "C.JPG"};
  ASSERT_EQ(selecionadas(), escolhidas);
  const auto geracao = tela->_geracao_listagem;

  // A poll that finds no device: a failed detection gives the same empty list.
  servico.desconectar(U1);
  // An empty result cannot be told from a failed detection. Dropping the table here would cost the
  // user the selection each time a detection fails.
  poll();
  EXPECT_EQ(tela->_geracao_listagem, geracao) << "no reload";
  EXPECT_EQ(tela->tree_pastas->topLevelItemCount(), 3);
  EXPECT_EQ(selecionadas(), escolhidas);
  // The rows stay visible but locked, as nothing can be read from the device for now.
  EXPECT_FALSE(tela->tree_pastas->isEnabled());
  EXPECT_EQ(tela->label_status_lista->text(), QString(i18n::t("tela_importar.lista.dispositivo_ausente")));
  EXPECT_EQ(tela->_udid_carregado, U1);

  servico.reconectar(U1);
  // The id found is the one still loaded, so unlocking the table and clearing the message is
  // enough; a new listing would select all three rows again.
  poll();
  EXPECT_EQ(tela->_geracao_listagem, geracao) << "the same device back: still no reload";
  EXPECT_FALSE(tela->_listagem_em_curso);
  EXPECT_EQ(selecionadas(), escolhidas);
  EXPECT_TRUE(tela->tree_pastas->isEnabled());
  EXPECT_TRUE(tela->label_status_lista->text().isEmpty());
}

TEST_F(TelaImportarFake, listagem_lenta_nao_e_reiniciada_pelo_poll) {
  auto d = aparelho(U1);
  for (int i = 0; i < 40; ++i) d.arquivo("/DCIM/100APPLE/IMG_" + std::to_string(1000 + i) + ".JPG", "x");
  iniciar({d});
  servico.atraso_ms = 15;  // every answer waits: the listing takes many of them, detection few
  abrir();
  // Without a listing under way at this point the polls below would prove nothing.
  ASSERT_TRUE(tela->_listagem_em_curso);
  const auto geracao = tela->_geracao_listagem;
  // Stops early if the listing ends, because a poll after that no longer tests the case.
  for (int i = 0; i < 3 && tela->_listagem_em_curso; ++i) {
    poll();
    EXPECT_EQ(tela->_geracao_listagem, geracao) << "a poll restarted the running listing";
  }
  ASSERT_TRUE(listada());
  EXPECT_EQ(tela->tree_pastas->topLevelItemCount(), 40);
  // Back to quick answers, so that the speed test and the teardown are not slowed down.
  servico.atraso_ms = 0;
}

// A speed test replaced by a reset is never stopped: it runs to its end unseen (no speed stored,
// no restart of the poll) and is deleted once its thread has ended.
TEST_F(TelaImportarFake, teste_de_velocidade_aposentado_segue_ate_o_fim_sem_efeito) {
  auto d = aparelho(U1);
  d.arquivo("/DCIM/100APPLE/A.JPG", std::string(600000, 'a'), 1700000000);
  d.arquivo("/DCIM/100APPLE/B.JPG", std::string(600000, 'b'), 1700000001);
  iniciar({d});
  servico.atraso_ms = 40;  // the speed test outlasts the reset below
  abrir();
  ASSERT_TRUE(listada());
  // The guarded pointer turns null when the worker is deleted, and the wait further down relies on
  // that. A plain pointer would dangle.
  QPointer<BenchmarkWorker> w = tela->_benchmark_worker;
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->isRunning());
  tela->_limpar_tela_dispositivo();
  EXPECT_FALSE(tela->_benchmark_worker);
  // Not asked to stop, merely let go: the screen has forgotten it while its thread goes on.
  EXPECT_FALSE(w->parado());
  servico.atraso_ms = 0;
  ASSERT_TRUE(ate([&] { return !w; }));
  // A late result would arrive in this time. Without the wait, the two checks below could pass
  // just because it had not been delivered yet.
  QTest::qWait(20);
  EXPECT_FALSE(tela->_velocidade_mb_s);
  EXPECT_FALSE(tela->_timer_polling->isActive());
}

TEST_F(TelaImportarFake, sem_driver_mostra_o_aviso_e_volta_quando_instalado) {
  auto d = aparelho(U1);
  d.arquivo("/DCIM/100APPLE/A.JPG", "aaaa");
  iniciar({d});
  abrir(false);
  EXPECT_TRUE(tela->banner_driver_ausente->isVisible());
  EXPECT_FALSE(tela->card_esquerda->isVisible());
  EXPECT_FALSE(tela->card_direita->isVisible());
  // Zero means that no listing has been started at all, not merely that none is running.
  EXPECT_EQ(tela->_geracao_listagem, 0u);
  // Called without the helper, which would wait for a detection to end and so hide that one had
  // been started.
  tela->_verificar_dispositivos();
  EXPECT_FALSE(tela->_poll_em_andamento);  // no detection without the driver

  // The hook reads this member, so the next check finds the driver; the same poll brings the cards
  // back and leads to the first listing.
  driver = true;
  poll();
  EXPECT_FALSE(tela->banner_driver_ausente->isVisible());
  EXPECT_TRUE(tela->card_esquerda->isVisible());
  ASSERT_TRUE(listada());
  EXPECT_EQ(tela->tree_pastas->topLevelItemCount(), 1);
}

TEST_F(TelaImportarFake, filtro_de_data_seleciona_o_dia_local_com_um_calculo) {
  // The day's limits are local, so the zone is fixed before the screen does any date work.
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  const int64_t dia = 1710039600;  // 10/03/2024 00:00 local
  auto d = aparelho(U1);
  // One second before midnight, midnight, the last second and the next midnight: both ends of the
  // day belong to it and their neighbours do not. A time of 0 stands for a file without a date,
  // which the filter leaves out.
  d.arquivo("/DCIM/100APPLE/ANTES.JPG", "a", dia - 1);
  d.arquivo("/DCIM/100APPLE/INICIO.JPG", "b", dia);
  d.arquivo("/DCIM/100APPLE/FIM.JPG", "c", dia + 86399);
  d.arquivo("/DCIM/100APPLE/DEPOIS.JPG", "d", dia + 86400);
  d.arquivo("/DCIM/100APPLE/SEMDATA.JPG", "e", 0);
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  QTest::qWait(150);  // the fill's settled selection
  // Taken after the count that follows the filling of the table has come in; otherwise that one
  // would be added to the filter's.
  const int antes = tela->_calculos_estimativa;
  tela->date_inicio->setText("10/03/2024");
  tela->date_fim->setText("10/03/2024");
  // Return in the end date applies the filter, with no button needed.
  QTest::keyClick(tela->date_fim, Qt::Key_Return);
  EXPECT_EQ(selecionadas(), QStringList({"FIM.JPG", "INICIO.JPG"}));
  QTest::qWait(200);  // a debounced recount would come now
  // One recount for the whole filter. Changing the selection row by row must neither count once
  // per row nor leave a delayed count behind.
  EXPECT_EQ(tela->_calculos_estimativa, antes + 1);
  EXPECT_EQ(tela->label_selecionados->text(), i18n::t("tela_importar.lista.contador_selecionados").fmt({{"n", 2}}));
  EXPECT_EQ(tela->info_calculada->contagem.fotos, 2);
  // The first row selected becomes the current one, so the preview belongs to the filtered day.
  EXPECT_EQ(tela->tree_pastas->currentItem()->text(0), QString("INICIO.JPG"));

  tela->date_inicio->setText("11/03/2024");  // wrong order: nothing
  tela->_aplicar_filtro_data();
  EXPECT_TRUE(selecionadas().isEmpty());
  tela->date_inicio->setText("31/02/2024");  // not a date: unchanged
  // Everything is selected first, so that an invalid date that wrongly cleared or narrowed the
  // selection would show. All five stay, the undated file among them.
  tela->_marcar_tudo();
  tela->_aplicar_filtro_data();
  EXPECT_EQ(selecionadas().size(), 5);
  unsetenv("TZ");
  tzset();
}

TEST_F(TelaImportarFake, pre_checagem_de_duplicadas_e_estimativa) {
  const int64_t t0 = 1700000000;
  auto d = aparelho(U1);
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", std::string(2000, 'a'), t0);
  d.arquivo("/DCIM/100APPLE/IMG_0002.JPG", std::string(2000, 'b'), t0);
  d.arquivo("/DCIM/100APPLE/IMG_0003.JPG", std::string(2000, 'c'), t0);
  d.arquivo("/DCIM/100APPLE/IMG_0004.JPG", std::string(2000, 'd'), t0);
  d.arquivo("/DCIM/100APPLE/IMG_0005.MOV", std::string(4000, 'e'), t0);
  iniciar({d});
  const QString fotos = destino + "/FOTO";
  const QString videos = destino + "/" + QString::fromUtf8(modulo_baixar::PASTA_VIDEO);
  // The name differs in case as well, so this copy counts only if names are compared without
  // regard to it.
  escrever(fotos + "/img_0001.jpg", QByteArray(2000, 'x'), t0 + 2);  // counts: 2 s apart
  escrever(fotos + "/IMG_0002.JPG", QByteArray(2000, 'x'), t0 + 3);  // 3 s apart
  escrever(fotos + "/IMG_0003.JPG", QByteArray(1999, 'x'), t0);      // one byte less
  escrever(videos + "/IMG_0004.JPG", QByteArray(2000, 'x'), t0);     // a photo found in VÍDEO
  escrever(fotos + "/SUB/IMG_0005.MOV", QByteArray(4000, 'x'), t0);  // subfolders are not looked at
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  // The click takes the folder from the hook and looks for duplicates before it returns, so the
  // result can be checked on the next line.
  QTest::mouseClick(tela->btn_destino, Qt::LeftButton);
  ASSERT_TRUE(tela->info_duplicadas);
  // The numbers follow the folder in which a copy is found: the photo in the video folder counts
  // as a video.
  EXPECT_EQ(tela->info_duplicadas->num_fotos_existentes, 1);
  EXPECT_EQ(tela->info_duplicadas->num_videos_existentes, 1);
  EXPECT_EQ(tela->info_duplicadas->total_arquivos_existentes, 2);
  EXPECT_TRUE(tela->frame_duplicados->isVisibleTo(tela.get()));
  EXPECT_TRUE(tela->btn_importar->isEnabled());
  EXPECT_TRUE(tela->radio_refugo->isChecked());

  // A file arriving in FOTO moves the folder's change time: the name map is read again.
  QTest::qWait(20);
  // Same size and time as the device's file, now directly in FOTO, so it counts where the copy in
  // the subfolder did not. Being in FOTO it raises the photo number, although it is a video.
  escrever(fotos + "/IMG_0005.MOV", QByteArray(4000, 'x'), t0);
  tela->_atualizar_estimativa_e_duplicados();
  EXPECT_EQ(tela->info_duplicadas->num_fotos_existentes, 2);

  // An empty selection keeps the notice and the button, and shows zero files.
  tela->_desmarcar_tudo();
  tela->_on_selecao_settled();
  EXPECT_EQ(tela->info_calculada->contagem.total(), 0);
  EXPECT_TRUE(tela->label_resumo->text().contains(i18n::t("tela_importar.resumo.menos_1_min"))) << tela->label_resumo->text().toStdString();
  EXPECT_TRUE(tela->frame_duplicados->isVisibleTo(tela.get()));
  EXPECT_TRUE(tela->btn_importar->isEnabled());
  // The duplicates are still those of the last selection that had files, two in FOTO and one in
  // the video folder, so a moment with nothing selected does not make the notice flicker.
  EXPECT_EQ(tela->info_duplicadas->total_arquivos_existentes, 3);

  // A reset forgets everything a run would take.
  tela->_limpar_tela_dispositivo();
  // These values describe the previous device's files; kept, they could go into an import from the
  // next one.
  EXPECT_FALSE(tela->info_calculada);
  EXPECT_FALSE(tela->info_duplicadas);
  EXPECT_FALSE(tela->btn_importar->isEnabled());
  EXPECT_FALSE(tela->frame_resumo->isVisibleTo(tela.get()));
}

TEST_F(TelaImportarFake, arquivo_editado_no_lugar_sai_da_contagem_de_duplicadas) {
  const int64_t t0 = 1700000000;
  auto d = aparelho(U1);
  d.arquivo("/DCIM/100APPLE/IMG_0001.JPG", std::string(2000, 'a'), t0);
  iniciar({d});
  const QString copia = destino + "/FOTO/IMG_0001.JPG";
  escrever(copia, QByteArray(2000, 'a'), t0);
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  QTest::mouseClick(tela->btn_destino, Qt::LeftButton);
  ASSERT_TRUE(tela->info_duplicadas);
  ASSERT_EQ(tela->info_duplicadas->num_fotos_existentes, 1);
  // Edited in place: the folder's own times stay, the file's size does not.
  {
    // The block closes the file, and so writes its buffer out, before the recount. Seven bytes
    // more make 2007 against the 2000 on the device.
    QFile f(copia);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("editada");
  }
  // The name map may be reused while the folder is unchanged, but each file's size has to be read
  // afresh; otherwise the edited copy would go on counting as a duplicate.
  tela->_atualizar_estimativa_e_duplicados();
  EXPECT_EQ(tela->info_duplicadas->num_fotos_existentes, 0);
  EXPECT_FALSE(tela->frame_duplicados->isVisibleTo(tela.get()));
}

TEST_F(TelaImportarFake, previa_grande_demais_diz_o_motivo) {
  constexpr int64_t MiB = 1024 * 1024;
  auto d = aparelho(U1);
  // The content is a few bytes while the declared size is 100 MiB, so only a decision taken from
  // the listed size can refuse it.
  d.arquivo("/DCIM/100APPLE/PANORAMA.JPG", "listado como enorme", 1700000000);
  d.no("/DCIM/100APPLE/PANORAMA.JPG").tamanho_declarado = 100 * MiB;
  d.arquivo("/DCIM/100APPLE/MENTIRA.PNG", std::string(importar_regras::LIMITE_BYTES_PREVIEW + 1, 'p'), 1700000001);
  d.no("/DCIM/100APPLE/MENTIRA.PNG").tamanho_declarado = importar_regras::LIMITE_BYTES_PREVIEW + 1;
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  // The screen may have started a preview on its own after the listing; it has to end before the
  // counters are set to zero.
  ASSERT_TRUE(ate([&] { return !tela->_preview_worker || tela->_preview_worker->isFinished(); }));
  servico.zerar_contadores();
  auto texto = [](const char* tam) {
    return QString(i18n::t("tela_importar.preview.grande_demais").fmt({{"tam", tam}, {"limite", "64 MB"}}));
  };

  // Listed larger than the bound: said at once, nothing downloaded.
  tela->tree_pastas->setCurrentItem(linha("PANORAMA.JPG"));
  // The timer may not exist yet or may be idle; either way no download is waiting to start.
  EXPECT_FALSE(tela->_timer_preview && tela->_timer_preview->isActive());
  EXPECT_EQ(tela->label_preview_img->text(), texto("100 MB"));
  EXPECT_EQ(tela->label_info_nome->text(), QString("PANORAMA.JPG"));
  // No file was opened on the device, so the size in the listing was enough.
  EXPECT_EQ(servico.contadores().afc_open, 0);

  // The bound also holds for what arrives: a file that turns out larger is not read in.
  Worker<PreviewWorker> w("/DCIM/100APPLE/MENTIRA.PNG", "MENTIRA.PNG", U1, 1000);
  std::optional<qint64> visto;
  bool pronto = false;
  // These lambdas have no receiver object, so they run in the thread that emits the signal. The
  // variables they set are read only after the wait below has seen the thread end.
  QObject::connect(&w, &PreviewWorker::grande_demais, [&](const QString&, qint64 t) { visto = t; });
  QObject::connect(&w, &PreviewWorker::pronto, [&] { pronto = true; });
  w.start();
  ASSERT_TRUE(w.wait(QDeadlineTimer(120000)));
  QTest::qWait(20);
  EXPECT_EQ(visto, importar_regras::LIMITE_BYTES_PREVIEW + 1);
  EXPECT_FALSE(pronto);
}

TEST_F(TelaImportarFake, dez_trocas_rapidas_baixam_uma_previa) {
  auto d = aparelho(U1);
  // The content is no picture on purpose: the download succeeds, the decoding does not, and the
  // placeholder must appear.
  for (int i = 0; i < 10; ++i) d.arquivo("/DCIM/100APPLE/IMG_" + std::to_string(10 + i) + ".JPG", "nao e imagem", 1700000000 + i);
  d.arquivo("/DCIM/100APPLE/CLIP.MOV", "m", 1700000100);
  d.arquivo("/DCIM/100APPLE/RAW1.DNG", "d", 1700000101);
  d.arquivo("/DCIM/100APPLE/RAW2.RAW", "r", 1700000102);
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  ASSERT_TRUE(ate([&] { return !tela->_preview_worker || tela->_preview_worker->isFinished(); }));
  // Long enough for a preview still held back by its delay to start; the wait is then repeated to
  // let that one finish too.
  QTest::qWait(300);
  ASSERT_TRUE(ate([&] { return !tela->_preview_worker || tela->_preview_worker->isFinished(); }));
  servico.zerar_contadores();
  auto* antigo = tela->_preview_worker;
  // Every change of row starts the delay again, so nine rows are passed over and only the last is
  // downloaded.
  for (int i = 0; i < 10; ++i) tela->tree_pastas->setCurrentItem(linha("IMG_" + QString::number(10 + i) + ".JPG"));
  ASSERT_TRUE(ate([&] { return tela->_preview_worker != antigo && tela->_preview_worker->isFinished(); }));
  QTest::qWait(20);
  // Nine more opens would show here if each row had started its own download.
  EXPECT_EQ(servico.contadores().afc_open, 1);
  EXPECT_EQ(tela->_preview_worker->nome, QString("IMG_19.JPG"));
  // not a picture: the placeholder
  EXPECT_EQ(tela->label_preview_img->text(), QString(i18n::t("tela_importar.preview.indisponivel")));
  EXPECT_EQ(tela->label_info_nome->text(), QString("IMG_19.JPG"));

  for (const char* n : {"CLIP.MOV", "RAW1.DNG", "RAW2.RAW"}) {
    SCOPED_TRACE(n);
    // The worker must stay the same one: a row without a preview shows the placeholder and its
    // name at once and starts neither the delay nor a download.
    auto* w = tela->_preview_worker;
    tela->tree_pastas->setCurrentItem(linha(n));
    EXPECT_FALSE(tela->_timer_preview->isActive());
    EXPECT_EQ(tela->_preview_worker, w);
    EXPECT_EQ(tela->label_info_nome->text(), QString(n));
    EXPECT_EQ(tela->label_preview_img->text(), QString(i18n::t("tela_importar.preview.indisponivel")));
  }
  EXPECT_EQ(servico.contadores().afc_open, 1);
}

TEST_F(TelaImportarFake, previas_de_camera_ficam_em_pe_uma_vez) {
  QUELTO_EXIGIR_TESTDATA();
  struct Caso {
    const char* arquivo;
  };
  const std::vector<const char*> arquivos = {"camera/orientation/portrait_6.jpg", "camera/orientation/landscape_8.jpg",
                                             "camera/orientation/portrait_1.jpg", "camera/heif/HMD_Nokia_8.3_5G.heif",
                                             "camera/heif/IMG_2927.HEIC"};
  auto d = aparelho(U1);
  std::vector<std::pair<QString, QSize>> esperados;
  int i = 0;
  for (const char* a : arquivos) {
    QFile f(ambiente_teste::arquivo_testdata(a));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << a;
    const QByteArray dados = f.readAll();
    // The number in front keeps the names distinct and gives each picture a row that linha can
    // find.
    const QString nome = QString("F%1_%2").arg(i).arg(QFileInfo(a).fileName().toUpper());
    d.arquivo("/DCIM/100APPLE/" + nome.toStdString(), dados.toStdString(), 1700000000 + i++);
    // Upright size: the stored size, sides swapped for EXIF orientations 5 to 8 unless the
    // decoder already turned it.
    const auto meta = imagem::ler_metadados(ambiente_teste::arquivo_testdata(a));
    ASSERT_TRUE(meta) << a;
    const bool troca = !meta->orientacao_aplicada_pelo_decodificador && meta->orientacao_exif >= 5;
    // A picture stored as 800 x 600 with orientation 6 is expected as 600 x 800. If the decoder
    // has already turned it, the reported size is used as it is, since swapping again would lay it
    // on its side.
    esperados.push_back({nome, troca ? QSize(meta->altura, meta->largura) : QSize(meta->largura, meta->altura)});
  }
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  for (const auto& [nome, tamanho] : esperados) {
    SCOPED_TRACE(nome.toStdString());
    tela->tree_pastas->setCurrentItem(linha(nome));
    // Both are needed: the picture of the row before may still be held while the new one is on its
    // way.
    ASSERT_TRUE(ate([&] { return tela->_preview_pixmap_full && tela->_preview_nome == nome; }));
    EXPECT_EQ(tela->_preview_pixmap_full->size(), tamanho);
  }
}

// A small JPEG made here: w x h, one colour.
QByteArray jpeg(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(QColor(40, 120, 200));
  QByteArray dados;
  QBuffer b(&dados);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPG");
  return dados;
}

TEST_F(TelaImportarFake, previa_decodifica_no_servico_de_miniaturas) {
  auto d = aparelho(U1);
  // One is wide and one is tall, so the size of the picture shown tells which file it came from.
  const QByteArray a = jpeg(320, 200), b = jpeg(200, 320);
  d.arquivo("/DCIM/100APPLE/A.JPG", a.toStdString(), 1700000000);
  d.arquivo("/DCIM/100APPLE/B.JPG", b.toStdString(), 1700000001);
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  QTest::qWait(300);
  ASSERT_TRUE(ate([&] { return !tela->_preview_worker || tela->_preview_worker->isFinished(); }));
  auto* atual = tela->tree_pastas->currentItem();
  // Picks the row that is not current. Setting the current row again would signal no change, and
  // no preview would start.
  const QString nome = atual && atual->text(0) == "A.JPG" ? "B.JPG" : "A.JPG";
  const QByteArray& dados = nome == "A.JPG" ? a : b;
  const QString copia = destino + "/copia.jpg";
  // The budget charge is worked out from a local file, so the same bytes are stored here for the
  // comparison at the end.
  escrever(copia, dados);
  auto& srv = servico_miniaturas::ServicoMiniaturas::instancia();
  // Takes the peak reached so far and drops it, so that the reading after the preview covers this
  // decode alone.
  srv.tomar_pico_bytes();
  const int antes = PreviewWorker::decodificadas();

  tela->tree_pastas->setCurrentItem(linha(nome));
  ASSERT_TRUE(ate([&] { return tela->_preview_pixmap_full && tela->_preview_nome == nome; }));
  EXPECT_EQ(tela->_preview_pixmap_full->size(), nome == "A.JPG" ? QSize(320, 200) : QSize(200, 320));
  EXPECT_EQ(PreviewWorker::decodificadas(), antes + 1);
  // The decode held its share of the service's budget: the charge of that very file.
  EXPECT_EQ(srv.tomar_pico_bytes(), servico_miniaturas::bytes_para_decodificar(copia, 0));
}

TEST_F(TelaImportarFake, previa_nova_cancela_a_decodificacao_da_anterior) {
  using namespace servico_miniaturas;
  auto d = aparelho(U1);
  d.arquivo("/DCIM/100APPLE/A.JPG", jpeg(320, 200).toStdString(), 1700000000);
  d.arquivo("/DCIM/100APPLE/B.JPG", jpeg(200, 320).toStdString(), 1700000001);
  d.arquivo("/DCIM/100APPLE/CLIP.MOV", "m", 1700000002);
  iniciar({d});
  abrir();
  ASSERT_TRUE(listada());
  esperar_benchmark();
  QTest::qWait(300);
  ASSERT_TRUE(ate([&] { return !tela->_preview_worker || tela->_preview_worker->isFinished(); }));
  auto* atual = tela->tree_pastas->currentItem();
  // The test needs a picture as its starting point. If the video row is current, A is shown first,
  // so that primeira and segunda are A and B in some order and primeira is not the current row.
  if (atual && atual->text(0) == "CLIP.MOV") {
    tela->tree_pastas->setCurrentItem(linha("A.JPG"));
    ASSERT_TRUE(ate([&] { return tela->_preview_pixmap_full && tela->_preview_nome == "A.JPG"; }));
    atual = tela->tree_pastas->currentItem();
  }
  const QString primeira = atual && atual->text(0) == "A.JPG" ? "B.JPG" : "A.JPG";
  const QString segunda = primeira == "A.JPG" ? "B.JPG" : "A.JPG";

  // Another client's decode holds the whole budget, so the preview's decode waits in line.
  auto& srv = ServicoMiniaturas::instancia();
  // Atomic because the service runs the decode in a thread of its own while the test waits in this
  // one.
  std::atomic<bool> ocupado{false}, solto{false};
  // Makes a batch of one item whose decode does nothing but wait for solto. The flags are reset
  // here, so the previous blocker must have ended before another is made.
  auto novo_bloqueio = [&] {
    ocupado = false;
    solto = false;
    return std::make_shared<LoteEmOrdem>(
        std::vector<LoteEmOrdem::Item>{{0, destino + "/nenhum.jpg"}}, [&](const LoteEmOrdem::Item& it) {
          Tarefa t;
          t.caminho = it.caminho;
          t.decodificar = [&] {
            ocupado = true;
            while (!solto) std::this_thread::sleep_for(5ms);
          };
          return t;
        });
  };
  auto bloqueio = novo_bloqueio();
  // A failing ASSERT leaves the test at once. This guard then still frees the blocker, waits for
  // it, because its code uses variables of this function, and sets the budget back to 0.
  struct Soltar {
    std::atomic<bool>& solto;
    std::shared_ptr<LoteEmOrdem> lote;
    ~Soltar() {
      solto = true;
      lote->esperar_fim();
      ServicoMiniaturas::instancia().definir_orcamento(0);
    }
  } soltar{solto, bloqueio};
  // With so small a budget nothing fits beside the blocker, so any other decode has to queue.
  srv.definir_orcamento(1);
  ASSERT_TRUE(srv.adicionar(bloqueio));
  // Only once the blocker is inside its decode does it hold the budget; a preview picked sooner
  // could get in ahead of it.
  ASSERT_TRUE(ate([&] { return ocupado.load(); }));
  servico.zerar_contadores();
  const int antes = PreviewWorker::decodificadas();

  tela->tree_pastas->setCurrentItem(linha(primeira));
  // One decode in line means that the first preview has been downloaded and has reached the
  // decoding step.
  ASSERT_TRUE(ate([&] { return srv.esperando_orcamento() == 1; }));
  auto* superada = tela->_preview_worker;
  tela->tree_pastas->setCurrentItem(linha(segunda));
  // The newer choice is kept as pending while the older worker is still busy, so two previews do
  // not run side by side.
  ASSERT_TRUE(ate([&] { return tela->_preview_pendente.has_value(); }));
  tela->_preview_pixmap_full.reset();  // the one shown before the test
  solto = true;

  ASSERT_TRUE(ate([&] { return tela->_preview_worker != superada && tela->_preview_worker->isFinished(); }));
  ASSERT_TRUE(ate([&] { return tela->_preview_pixmap_full && tela->_preview_nome == segunda; }));
  EXPECT_EQ(tela->_preview_pixmap_full->size(), segunda == "A.JPG" ? QSize(320, 200) : QSize(200, 320));
  // Both were downloaded; only the newer one was decoded.
  EXPECT_EQ(servico.contadores().afc_open, 2);
  // The superseded picture gave up its place in line without being decoded, although its download
  // had been paid for.
  EXPECT_EQ(PreviewWorker::decodificadas(), antes + 1);

  // A video row, the next pick, downloads nothing: the picture still under way must not take its
  // placeholder's place.
  bloqueio->esperar_fim();
  // The guard is given the new batch, so an early exit from here on frees and waits for this one.
  soltar.lote = novo_bloqueio();
  ASSERT_TRUE(srv.adicionar(soltar.lote));
  ASSERT_TRUE(ate([&] { return ocupado.load(); }));
  tela->tree_pastas->setCurrentItem(linha(primeira));
  ASSERT_TRUE(ate([&] { return srv.esperando_orcamento() == 1; }));
  auto* dispensada = tela->_preview_worker;
  tela->tree_pastas->setCurrentItem(linha("CLIP.MOV"));
  solto = true;
  ASSERT_TRUE(ate([&] { return dispensada->isFinished(); }));
  QTest::qWait(50);  // a result it sent would be here now
  // Still the dismissed worker: the video row did not start one of its own.
  EXPECT_EQ(tela->_preview_worker, dispensada);
  EXPECT_FALSE(tela->_preview_pixmap_full);
  EXPECT_EQ(tela->label_info_nome->text(), QString("CLIP.MOV"));
  EXPECT_EQ(tela->label_preview_img->text(), QString(i18n::t("tela_importar.preview.indisponivel")));
  // The count has not moved since the first half, so the dismissed picture was dropped before
  // decoding and not merely hidden afterwards.
  EXPECT_EQ(PreviewWorker::decodificadas(), antes + 1);
}

// ---- import run ------------------------------------------------------------------------------

// A stand-in downloader: writes the file unless fail() says no.
modulo_baixar::interno::Baixador baixador(std::function<bool(const std::string& item)> falhar,
                                          std::chrono::milliseconds atraso = 0ms) {
  // Leaves the first and the last argument unnamed and unused: neither the device nor a stop
  // request matters to it. An interruption therefore takes effect outside this function.
  return [falhar, atraso](const std::string&, const std::vector<apple_client::ItemBaixar>& itens,
                          const std::function<bool()>&) {
    // Once per call and not per item, whatever the number of items handed over.
    std::this_thread::sleep_for(atraso);
    std::vector<apple_client::ResultadoBaixar> r;
    for (const auto& i : itens) {
      apple_client::ResultadoBaixar b;
      b.caminho_apple = i.caminho_apple;
      // An empty function means that nothing fails. A failed item gets an error text and no local
      // path, and the loop goes on with the next.
      if (falhar && falhar(i.caminho_apple)) {
        b.erro = "leitura falhou";
      } else {
        // Without a target name, the part after the last slash is used: "/DCIM/100APPLE/A.JPG"
        // becomes "A.JPG".
        const QString nome = i.nome_destino.value_or(QString::fromStdString(i.caminho_apple.substr(i.caminho_apple.rfind('/') + 1)));
        const QString local = i.pasta_destino + "/" + nome;
        QFile f(local);
        // Opens only if the file does not exist yet, so an existing one is reported as an error
        // and its content is kept.
        if (f.open(QIODevice::NewOnly)) {
          f.write("novo");
          f.close();
          b.caminho_local = local;
        } else {
          b.erro = "existe";
        }
      }
      r.push_back(b);
    }
    return r;
  };
}

class ExecucaoFake : public TelaImportarFake {
 protected:
  void preparar(std::vector<std::string> nomes) {
    auto d = aparelho(U1);
    int i = 0;
    // Every file holds the same eight bytes, and the times are one second apart in the order of
    // the names.
    for (const auto& n : nomes) d.arquivo("/DCIM/100APPLE/" + n, "conteudo", 1700000000 + i++);
    iniciar({d});
    abrir();
    ASSERT_TRUE(listada());
    esperar_benchmark();
    QTest::mouseClick(tela->btn_destino, Qt::LeftButton);
    ASSERT_TRUE(tela->btn_importar->isEnabled());
  }
  void usar_motor(modulo_baixar::interno::Baixador b) {
    // Notes what the screen hands over, then passes it on unchanged. The downloader is captured by
    // value, since the hook outlives the call that set it.
    tela->motor_importacao = [b, this](const std::vector<std::string>& itens, const QString& f, const QString& v,
                                       const modulo_baixar::CallbackProgresso& cb,
                                       const std::shared_ptr<FlagInterromper>& flag, const std::string& acao,
                                       const modulo_baixar::TamanhosItens& tam, const modulo_baixar::DatasItens& datas) {
      itens_recebidos = itens;
      tamanhos_recebidos = tam;
      datas_recebidas = datas;
      acao_recebida = acao;
      modulo_baixar::interno::Opcoes o;
      // Two tries with a 1 ms pause, so that tests of failing files reach the question to the user
      // quickly.
      o.tentativas = 2;
      o.espera = 1ms;
      o.passo = 5ms;
      o.baixador = b;
      o.tamanhos = tam;
      o.datas = datas;
      return modulo_baixar::interno::organizar_arquivos(o, itens, f, v, true, cb, flag, acao);
    };
  }
  // The result dialog's texts, read before it is closed with its OK (or "No" for the PRINTS question).
  struct Visto {
    QString titulo, resumo, erros;
    bool progresso_ficou = true;
  };

  std::vector<std::string> itens_recebidos;
  modulo_baixar::TamanhosItens tamanhos_recebidos;
  modulo_baixar::DatasItens datas_recebidas;
  std::string acao_recebida;
};

TEST_F(ExecucaoFake, ignorar_vale_so_com_o_aviso_de_duplicadas) {
  preparar({"A.JPG", "B.JPG"});
  usar_motor(baixador(nullptr));
  Atendente at([&](QWidget* w) {
    // Other windows, such as the progress dialog, are left alone. The same window may be offered
    // again until the result appears.
    if (w->objectName() != "dialogo_resultado") return false;
    QTest::mouseClick(botao(w, "ok_resultado"), Qt::LeftButton);
    return true;
  });
  // No duplicate found: "ignorar" picked earlier does not count.
  tela->radio_ignorar->setChecked(true);
  // Returns only when the result dialog has been closed, so what the engine received can be read
  // right after it.
  QTest::mouseClick(tela->btn_importar, Qt::LeftButton);
  // With no duplicates the choice is hidden from the user, so a setting left from before must not
  // decide what happens.
  EXPECT_EQ(acao_recebida, "refugo");
  // A copy of A as the device has it (same size and time): a duplicate, and the choice holds.
  QFile::remove(destino + "/FOTO/A.JPG");
  // The first run left a file reading "novo", four bytes, in this place. The device's file has
  // eight, so the copy must be written anew with matching size and time to count as a duplicate.
  escrever(destino + "/FOTO/A.JPG", "conteudo", 1700000000);
  tela->_atualizar_estimativa_e_duplicados();
  ASSERT_TRUE(tela->info_duplicadas && tela->info_duplicadas->tem_duplicadas);
  QTest::mouseClick(tela->btn_importar, Qt::LeftButton);
  EXPECT_EQ(acao_recebida, "ignorar");
  EXPECT_EQ(tela->acao_duplicadas, "ignorar");
}

TEST_F(ExecucaoFake, interromper_e_escape_param_a_corrida_e_mostram_o_resultado) {
  std::vector<std::string> nomes;
  for (int i = 0; i < 40; ++i) nomes.push_back("IMG_" + std::to_string(100 + i) + ".JPG");
  for (const bool por_escape : {false, true}) {
    SCOPED_TRACE(por_escape ? "Escape" : "Interromper");
    // The second round goes on with the same screen, which also shows that a run can follow an
    // interrupted one.
    if (!tela) preparar(nomes);
    // The files of the round before would otherwise be found as existing and spoil the count of
    // copies.
    QDir(destino + "/FOTO").removeRecursively();
    usar_motor(baixador(nullptr, 30ms));
    Visto visto;
    bool fechou_cedo = false;
    Atendente at([&](QWidget* w) {
      if (w->objectName() == "dialogo_progresso") {
        auto* dp = static_cast<DialogoProgresso*>(w);
        // Waits until the run is under way. The dialog is the context object, so the call is
        // dropped if the dialog is destroyed first; the captured references hold because the
        // import click has not returned yet.
        QTimer::singleShot(200, dp, [&, dp] {
          if (por_escape) QTest::keyClick(dp, Qt::Key_Escape);
          else QTest::mouseClick(botao(dp, "btn_interromper"), Qt::LeftButton);
          // Escape normally closes a dialog. Here it may only ask for the stop, and the window has
          // to stay until the run has ended and pode_fechar is set.
          fechou_cedo = !dp->isVisible() && !dp->pode_fechar;
          EXPECT_EQ(botao(dp, "btn_interromper")->text(), QString(i18n::t("tela_importar.progresso.interrompendo_botao")));
        });
        return true;
      }
      if (w->objectName() == "dialogo_resultado") {
        visto.titulo = w->findChild<QLabel*>("titulo_resultado")->text();
        visto.resumo = w->findChild<QLabel*>("resumo_resultado")->text();
        // The label exists only when there are errors, so its absence leaves the text empty.
        if (auto* e = w->findChild<QLabel*>("erros_resultado")) visto.erros = e->text();
        QTest::mouseClick(botao(w, "ok_resultado"), Qt::LeftButton);
        return true;
      }
      return false;
    });
    QTest::mouseClick(tela->btn_importar, Qt::LeftButton);
    EXPECT_FALSE(fechou_cedo);
    EXPECT_EQ(visto.titulo, QString(i18n::t("tela_importar.resultado.interrompida")));
    EXPECT_TRUE(visto.erros.isEmpty()) << visto.erros.toStdString();  // the interruption is no error
    // The files on the disk are the reference: some but not all of the 40, and the count reported
    // must be the same number.
    const int copiados = static_cast<int>(QDir(destino + "/FOTO").entryList(QDir::Files).size());
    EXPECT_GT(copiados, 0);
    EXPECT_LT(copiados, 40);
    // One report for each run, interrupted or not; the vector keeps both rounds because the
    // fixture is the same.
    ASSERT_EQ(contadores_enviados.size(), por_escape ? 2u : 1u);
    EXPECT_EQ(contadores_enviados.back(), copiados);
    EXPECT_EQ(itens_recebidos.size(), 40u);
    // Eight is the length of "conteudo", the content of each file.
    EXPECT_EQ(tamanhos_recebidos.at(itens_recebidos.front()), 8);  // the rows' sizes reach the engine
    // and their device times, which the duplicate test needs
    for (const auto& item : itens_recebidos) EXPECT_EQ(datas_recebidas.count(item), 1u) << item;
    EXPECT_GE(datas_recebidas.at(itens_recebidos.front()), 1700000000.0);
    // Watching for devices has to go on after the run, or a cable pulled later would go unnoticed.
    EXPECT_TRUE(tela->_timer_polling->isActive());
  }
}

TEST_F(ExecucaoFake, pergunta_de_reconexao_nas_duas_respostas) {
  preparar({"A.JPG", "B.JPG", "C.JPG"});
  for (const bool tentar : {true, false}) {
    SCOPED_TRACE(tentar ? "Tentar novamente" : "Cancelar");
    QDir(destino + "/FOTO").removeRecursively();
    // Shared, because the hook in the screen keeps the downloader, and these values with it,
    // beyond this round of the loop. Atomic, because the downloader may run in a worker's thread.
    auto falhas = std::make_shared<std::atomic<int>>(0);
    auto liberado = std::make_shared<std::atomic<bool>>(false);
    // B fails until the question has been answered "try again".
    usar_motor(baixador([falhas, liberado](const std::string& item) {
      // Only B fails, and only until it is released; the other files show that the run goes on
      // around it.
      if (item.find("/B.JPG") == std::string::npos || liberado->load()) return false;
      ++*falhas;
      return true;
    }));
    int perguntas = 0;
    Visto visto;
    Atendente at([&](QWidget* w) {
      if (w->objectName() == "pergunta_reconexao") {
        ++perguntas;
        auto* m = static_cast<QMessageBox*>(w);
        for (auto* b : m->buttons()) {
          const bool e_tentar = b->text() == QString(i18n::t("tela_importar.reconexao.tentar_novamente"));
          // The button is told by its text: in the first round the one that matches is clicked, in
          // the second the one that does not.
          if (e_tentar == tentar) {
            // Released before the click, so that the try it sets off already succeeds.
            if (tentar) liberado->store(true);
            b->click();
          }
        }
        return true;
      }
      if (w->objectName() == "dialogo_resultado") {
        visto.resumo = w->findChild<QLabel*>("resumo_resultado")->text();
        if (auto* e = w->findChild<QLabel*>("erros_resultado")) visto.erros = e->text();
        QTest::mouseClick(botao(w, "ok_resultado"), Qt::LeftButton);
        return true;
      }
      return false;
    });
    QTest::mouseClick(tela->btn_importar, Qt::LeftButton);
    EXPECT_EQ(perguntas, 1);
    // Try again adds no third failure because B then succeeds, and cancel adds none because B is
    // not tried again.
    EXPECT_EQ(falhas->load(), 2);  // two automatic tries before the question
    EXPECT_EQ(QFileInfo::exists(destino + "/FOTO/B.JPG"), tentar);
    EXPECT_TRUE(QFileInfo::exists(destino + "/FOTO/C.JPG"));  // the run went on
    // B's error must be gone if the later try worked and listed if the user gave up: three photos
    // without errors, or two with one.
    EXPECT_EQ(visto.erros.isEmpty(), tentar);
    EXPECT_TRUE(visto.resumo.contains(i18n::t("tela_importar.resultado.fotos_importadas").fmt({{"n", tentar ? 3 : 2}})));
  }
}

TEST_F(ExecucaoFake, prints_nunca_substituem_um_nome_existente) {
  preparar({"S1.PNG", "S2.png", "FOTO.JPG"});
  usar_motor(baixador(nullptr));
  // S1.PNG is taken in the target folder, so moving the newly imported one there has to fail.
  escrever(destino + "/FOTO/PRINTS/S1.PNG", "antigo");
  escrever(destino + "/FOTO/VELHO.PNG", "de antes");
  QString caixa_final;
  int n_pergunta = -1;
  Atendente at([&](QWidget* w) {
    if (w->objectName() == "dialogo_resultado") {
      for (auto* l : w->findChildren<QLabel*>())
        if (l->text() == i18n::t("tela_importar.resultado.prints_pergunta").fmt({{"n", 2}})) n_pergunta = 2;
      QTest::mouseClick(botao(w, "prints_sim"), Qt::LeftButton);
      return true;
    }
    if (w->objectName() == "caixa_prints") {
      caixa_final = static_cast<QMessageBox*>(w)->text();
      static_cast<QMessageBox*>(w)->accept();
      return true;
    }
    return false;
  });
  QTest::mouseClick(tela->btn_importar, Qt::LeftButton);
  EXPECT_EQ(n_pergunta, 2);
  // Moved are S2 and the older VELHO, while S1 is the one error. The question's 2 and this 2
  // therefore stand for different files.
  EXPECT_EQ(caixa_final, i18n::t("tela_importar.mover_prints.sucesso_com_erros").fmt({{"movidos", 2}, {"erros", 1}}));
  QFile antigo(destino + "/FOTO/PRINTS/S1.PNG");
  ASSERT_TRUE(antigo.open(QIODevice::ReadOnly));
  // The content proves that the file was not replaced; its mere existence would not.
  EXPECT_EQ(antigo.readAll(), QByteArray("antigo"));
  EXPECT_TRUE(QFileInfo::exists(destino + "/FOTO/S1.PNG"));  // left where it was
  EXPECT_TRUE(QFileInfo::exists(destino + "/FOTO/PRINTS/S2.png"));
  EXPECT_TRUE(QFileInfo::exists(destino + "/FOTO/PRINTS/VELHO.PNG"));  // older ones move too
  // Not a PNG, so it stays in the folder above.
  EXPECT_TRUE(QFileInfo::exists(destino + "/FOTO/FOTO.JPG"));
}

TEST_F(TelaImportarFake, resultado_com_onze_erros_lista_oito) {
  // Without the driver no listing starts, so the result dialog can be tested with no service
  // running.
  abrir(false);
  modulo_baixar::ResultadoOrganizar r;
  r.fotos = {"a", "b"};
  // Two ignored entries, which must come up in the summary and not among the errors.
  r.ignorados = {"Ignorado (tipo não reconhecido): x.AAE", "Ignorado (tipo não reconhecido): y.AAE"};
  for (int i = 0; i < 11; ++i)
    r.erros.push_back("Falha ao copiar APPLE:" + U1 + ":/DCIM/100APPLE/IMG_" + std::to_string(i) + ".JPG: leitura falhou");
  QString erros, resumo;
  // Set up before the call below, which does not return until the dialog is closed. The labels are
  // read first, since closing may destroy them.
  Atendente at([&](QWidget* w) {
    if (w->objectName() != "dialogo_resultado") return false;
    erros = w->findChild<QLabel*>("erros_resultado")->text();
    resumo = w->findChild<QLabel*>("resumo_resultado")->text();
    QTest::mouseClick(botao(w, "ok_resultado"), Qt::LeftButton);
    return true;
  });
  tela->_mostrar_resultado_importacao(TelaImportar::montar_resultado(r, destino));
  const QStringList linhas = erros.split('\n');
  EXPECT_TRUE(erros.startsWith(i18n::t("tela_importar.resultado.erros_titulo").fmt({{"n", 11}})));
  // Each error has a line with this prefix. IMG_0 to IMG_7 are shown, IMG_8 is the first left out,
  // and 11 - 8 = 3 go into the closing line.
  EXPECT_EQ(linhas.filter(QString::fromUtf8("    — ")).size(), 8);
  EXPECT_TRUE(erros.contains(QString::fromUtf8("    — IMG_7.JPG: leitura falhou")));
  EXPECT_FALSE(erros.contains("IMG_8.JPG"));
  EXPECT_TRUE(erros.endsWith(i18n::t("tela_importar.resultado.erros_mais").fmt({{"n", 3}})));
  EXPECT_TRUE(resumo.contains(i18n::t("tela_importar.resultado.duplicados_ignorados").fmt({{"n", 2}})));
}

}  // namespace
