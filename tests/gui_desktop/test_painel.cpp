// The task panel with stand-in task blocks: choice, start, one run at a time, settings, undo.
#include "apoio_desktop.h"
#include "support/apoio_midia.h"
#include "support/ambiente_teste.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_revert.h"
#include "utils/utils_refugo.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace apoio_desktop;

// Task blocks as the task subclasses build them, and starters that record their calls.
class DesktopComTarefas : public DesktopBase {
 public:
  // One recorded start. The options of a task are flattened into detalhe as text joined by "|", so
  // a test compares a single string instead of separate arguments.
  struct Chamada {
    QString tarefa;
    QStringList arquivos;
    QString detalhe;
  };
  std::vector<Chamada> chamadas;
  std::function<void()> ao_finalizar;  // the last run's final callback
  bool iniciar = true;                  // whether a starter starts its run

  // The dialogs are replaced before the interface is built. setup_ui is called from this
  // constructor because virtual calls made while the base is still being constructed would not
  // reach the option blocks overridden below.
  explicit DesktopComTarefas(Registro& r) {
    isolar(*this, r);
    setup_ui();
  }

  void _construir_opcoes_converter(QVBoxLayout* l, const QString& estilo) override {
    radio_tarefa_converter = new QRadioButton("converter");
    radio_tarefa_converter->setStyleSheet(estilo);
    l->addWidget(radio_tarefa_converter);
    label_aviso_video_converter = new QLabel;
    l->addWidget(label_aviso_video_converter);
  }
  void _construir_opcoes_duplicadas(QVBoxLayout* l, const QString&) override {
    radio_tarefa_duplicadas = new QRadioButton("duplicadas");
    radio_modo_automatico = new QRadioButton("identicas");
    radio_modo_similares = new QRadioButton("similares");
    // The group holds only the two modes, so they exclude each other without taking part in the
    // choice of task.
    grupo_radio_modo = new QButtonGroup(this);
    grupo_radio_modo->addButton(radio_modo_automatico);
    grupo_radio_modo->addButton(radio_modo_similares);
    // The casts give the braced list a single element type; without them the range cannot be
    // deduced from pointers to different widget classes.
    for (QWidget* w : {static_cast<QWidget*>(radio_tarefa_duplicadas), static_cast<QWidget*>(radio_modo_automatico),
                       static_cast<QWidget*>(radio_modo_similares)})
      l->addWidget(w);
  }
  void _construir_opcoes_renomear(QVBoxLayout* l, const QString&) override {
    radio_tarefa_renomear = new QRadioButton("renomear");
    checkbox_padrao_data = new QCheckBox("data");
    checkbox_geo = new QCheckBox("geo");
    lineedit_nome_personalizado = new QLineEdit;
    for (QWidget* w : {static_cast<QWidget*>(radio_tarefa_renomear), static_cast<QWidget*>(checkbox_padrao_data),
                       static_cast<QWidget*>(checkbox_geo), static_cast<QWidget*>(lineedit_nome_personalizado)})
      l->addWidget(w);
  }
  // Stands in for a run: it notes the call and keeps the callback without calling it, so the run
  // lasts until the test calls ao_finalizar. The call is recorded even when iniciar is false, and
  // a later start replaces the stored callback.
  bool registrar(const QString& tarefa, const QStringList& arquivos, const QString& detalhe,
                 std::function<void()> cb) {
    chamadas.push_back({tarefa, arquivos, detalhe});
    ao_finalizar = std::move(cb);
    return iniciar;
  }
  bool _executar_conversao(const QStringList& a, bool deletar, std::function<void()> cb) override {
    return registrar("converter", a, deletar ? "deletar" : "mover", std::move(cb));
  }
  bool _executar_duplicadas(const QStringList& a, const QString& refugo, const QString& acao, const QString& modo,
                            std::function<void()> cb) override {
    // The folder is reduced to "com" or "sem", since its path depends on the machine, so the text
    // stays fixed: "refugo|identicas|com".
    return registrar("duplicadas", a, acao + "|" + modo + "|" + (refugo.isEmpty() ? "sem" : "com"), std::move(cb));
  }
  bool _executar_renomear(const QStringList& a, bool simulacao, bool geo, bool data, const QString& nome,
                          std::function<void()> cb) override {
    // The order is simulation, place, date, name, with the booleans as 0 or 1: only the date
    // option and no name gives "0|0|1|".
    return registrar("renomear", a,
                     QStringLiteral("%1|%2|%3|%4").arg(simulacao).arg(geo).arg(data).arg(nome), std::move(cb));
  }
  bool _executar_geo_tags(const QStringList& a, std::function<void()> cb) override {
    return registrar("geo", a, {}, std::move(cb));
  }
};

class PainelTarefas : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = ambiente_teste::nova_pasta(QString::fromStdString(
        ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The undo journal outlives a test, so it is emptied here; a step left by another test would
    // break the "nothing to undo" case.
    modulo_revert::limpar_revert();
  }
  void adicionar(DesktopBase& d, const QStringList& arquivos) {
    registro.arquivos_do_dialogo = arquivos;
    d.selecionar_arquivos_dialogo();
    // A fatal assertion in a helper leaves only the helper, so after a failure here the calling
    // test still goes on.
    ASSERT_TRUE(esperar_leituras(d));
  }
  QString pasta;
  Registro registro;
};

TEST_F(PainelTarefas, sequencias_de_escolha) {
  DesktopComTarefas d(registro);
  EXPECT_FALSE(d.btn_iniciar->isEnabled()) << "no task yet";
  EXPECT_TRUE(d.btn_desfazer->isEnabled());

  // Rename with no naming box checked checks the date box.
  d.radio_tarefa_renomear->setChecked(true);
  EXPECT_TRUE(d.tarefas_selecionadas.renomear);
  EXPECT_TRUE(d.checkbox_padrao_data->isChecked());
  EXPECT_TRUE(d.btn_iniciar->isEnabled());

  // Choosing duplicates and a mode, then convert: the rename boxes and the mode radios are cleared.
  d.checkbox_geo->setChecked(true);
  // Leaving rename must clear both of its boxes: the date box that was checked automatically and
  // the place box checked by hand.
  d.radio_tarefa_duplicadas->setChecked(true);
  EXPECT_FALSE(d.checkbox_padrao_data->isChecked());
  EXPECT_FALSE(d.checkbox_geo->isChecked());
  d.radio_modo_similares->setChecked(true);
  d.radio_tarefa_converter->setChecked(true);
  EXPECT_FALSE(d.radio_modo_similares->isChecked());
  EXPECT_FALSE(d.radio_modo_automatico->isChecked());
  // An exclusive QButtonGroup refuses to uncheck its checked button, so clearing both modes needs
  // exclusivity off for a moment. If it stayed off, both modes could be checked together
  // afterwards.
  EXPECT_TRUE(d.grupo_radio_modo->exclusive()) << "exclusivity restored";
  EXPECT_TRUE(d.tarefas_selecionadas.converter);
  EXPECT_FALSE(d.tarefas_selecionadas.duplicadas);

  // Touching an option picks its task; a box already checked is left alone.
  d.checkbox_geo->setChecked(true);
  d._auto_sel_tarefa_por_subopcao("renomear");
  EXPECT_TRUE(d.tarefas_selecionadas.renomear);
  EXPECT_TRUE(d.checkbox_geo->isChecked());
  EXPECT_FALSE(d.checkbox_padrao_data->isChecked());
  EXPECT_TRUE(d.btn_iniciar->isEnabled());
}

TEST_F(PainelTarefas, iniciar_despacha_a_tarefa_escolhida) {
  DesktopComTarefas d(registro);
  const QString jpg = apoio_midia::criar_arquivo(pasta, "a.jpg", "x");
  // The capital extension is deliberate: the duplicates case below leaves this file out only if
  // extensions are compared without regard to case.
  const QString heic = apoio_midia::criar_arquivo(pasta, "b.HEIC", "x");
  const QString video = apoio_midia::criar_arquivo(pasta, "c.mov", "x");
  adicionar(d, {jpg, heic, video});

  // No input: nothing runs.
  d.radio_tarefa_converter->setChecked(true);
  // The list has three rows but none is selected, and rows that are merely listed are not input.
  d.executar_baixar();
  EXPECT_TRUE(d.chamadas.empty());

  d._marcar_todas();
  QApplication::processEvents();
  // The test never shows the window, where isVisible() is false, so in practice the text is what
  // satisfies this check.
  EXPECT_TRUE(d.label_aviso_video_converter->isVisible() || !d.label_aviso_video_converter->text().isEmpty());
  EXPECT_EQ(d.label_aviso_video_converter->text().toStdString(), "1 vídeo(s) selecionado(s) serão ignorados nesta tarefa.");

  // One row of the dispatch table: the radio to check and the task, options and files that the
  // starter must then receive.
  struct Caso {
    QRadioButton* radio;
    std::string tarefa, detalhe;
    QStringList arquivos;
  };
  const Caso casos[] = {
      {d.radio_tarefa_converter, "converter", "mover", {jpg, heic, video}},
      {d.radio_tarefa_duplicadas, "duplicadas", "refugo|identicas|com", {jpg, video}},  // HEIC/HEIF left out
      {d.radio_tarefa_renomear, "renomear", "0|0|1|", {jpg, heic, video}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tarefa);
    // No mode or folder is set for duplicates, so the expected "identicas" and "com" are what the
    // panel supplies by itself. In the same way, rename gets its date flag from the box that is
    // checked automatically.
    c.radio->setChecked(true);
    d.executar_baixar();
    ASSERT_FALSE(d.chamadas.empty());
    EXPECT_EQ(d.chamadas.back().tarefa.toStdString(), c.tarefa);
    EXPECT_EQ(d.chamadas.back().detalhe.toStdString(), c.detalhe);
    EXPECT_EQ(d.chamadas.back().arquivos, c.arquivos);
    // Ends the recorded run. Without this call the panel would stay busy and the next case would
    // be ignored at start.
    d.ao_finalizar();
  }

  // Rename with every naming option off: the warning, nothing runs.
  d.opcoes_tarefas["renomear"]["usar_padrao_data"] = 0;
  const auto antes = d.chamadas.size();
  d.executar_baixar();
  EXPECT_EQ(d.chamadas.size(), antes);
  EXPECT_EQ(registro.resultados.last().toStdString(),
            "Aviso|Nenhum opção de nome selecionada.\nPara renomear os arquivos, escolha uma das opções.|aviso");
  // A whole number stored by the check box counts as true.
  d.opcoes_tarefas["renomear"]["habilitar_geo"] = 2;
  d.lineedit_nome_personalizado->setText("  Férias  ");
  d.executar_baixar();
  // Place is 1 from the stored 2, date is 0 from the step above, and the name has lost its outer
  // spaces.
  EXPECT_EQ(d.chamadas.back().detalhe.toStdString(), "0|1|0|Férias");
}

TEST_F(PainelTarefas, uma_execucao_por_vez) {
  DesktopComTarefas d(registro);
  const QString jpg = apoio_midia::criar_arquivo(pasta, "a.jpg", "x");
  adicionar(d, {jpg});
  d._marcar_todas();
  d.radio_tarefa_converter->setChecked(true);

  d.executar_baixar();
  ASSERT_EQ(d.chamadas.size(), 1u);
  // The callback has not been called yet, so the run counts as still going and both buttons must
  // stay off.
  EXPECT_TRUE(d._ocupado);
  EXPECT_FALSE(d.btn_iniciar->isEnabled());
  EXPECT_FALSE(d.btn_desfazer->isEnabled());
  // A second start, the undo and the place-tag tool wait for the run.
  d.executar_baixar();
  d._aplicar_geo_tags_acao();
  // The journal needs a step here. With an empty one the undo would stop at its "nothing to undo"
  // message, and zero questions would not show that the running task held it back.
  modulo_revert::gravar_revert_json({ordered_json{{"tipo", "renomear"}, {"renomeados_caminhos", ordered_json::array()}}});
  d._executar_desfazer();
  EXPECT_EQ(d.chamadas.size(), 1u);
  EXPECT_EQ(registro.confirmacoes, 0);
  // A task choice made meanwhile does not re-enable start.
  d.radio_tarefa_renomear->setChecked(true);
  // Choosing a task normally enables start, as in sequencias_de_escolha, so the busy state has to
  // take precedence over the choice.
  EXPECT_FALSE(d.btn_iniciar->isEnabled());

  // The end of the run frees the panel, and start is enabled again for the task chosen meanwhile.
  d.ao_finalizar();
  EXPECT_FALSE(d._ocupado);
  EXPECT_TRUE(d.btn_iniciar->isEnabled());
  EXPECT_TRUE(d.btn_desfazer->isEnabled());

  // A starter that does not start leaves the panel free.
  d.iniciar = false;
  // The starter is called and returns false, and no final callback is going to follow, so the
  // panel must clear its busy state from the return value alone.
  d.executar_baixar();
  EXPECT_FALSE(d._ocupado);
  EXPECT_TRUE(d.btn_iniciar->isEnabled());

  // The final callback is safe after the screen is gone.
  d.iniciar = true;
  d.executar_baixar();
  auto cb = d.ao_finalizar;
  EXPECT_TRUE(d._ocupado);
  d.ao_finalizar = nullptr;
  {
    Registro r2;
    auto* outro = new DesktopComTarefas(r2);
    outro->radio_tarefa_converter->setChecked(true);
    delete outro;
  }
  cb();
}

TEST_F(PainelTarefas, opcoes_salvas_de_duas_threads_mantem_as_duas_chaves) {
  const QString refugo_novo = ambiente_teste::nova_pasta("refugo_novo");
  // The stored options that survive a restart, and one that doesn't.
  ASSERT_TRUE(modulo_configuracoes::atualizar_config([](ordered_json& c) {
    c["opcoes_tarefas"] = {{"duplicadas", {{"modo", "similares"}, {"sensibilidade_tempo", "7"}, {"sensibilidade_visual", nullptr}}},
                           {"renomear", {{"usar_padrao_data", false}, {"habilitar_geo", true}}},
                           {"extra", 1}};
  }));
  DesktopComTarefas d(registro);
  // Stored values for duplicates are kept as text, while the null one is dropped as if it had
  // never been saved.
  EXPECT_EQ(d.opcoes_tarefas["duplicadas"]["modo"], "similares");
  EXPECT_EQ(d.opcoes_tarefas["duplicadas"]["sensibilidade_tempo"], "7");
  EXPECT_FALSE(d.opcoes_tarefas["duplicadas"].contains("sensibilidade_visual"));
  // Both stored rename values are the opposite of what is expected, so neither check can pass by
  // reading them back.
  EXPECT_EQ(d.opcoes_tarefas["renomear"]["usar_padrao_data"], true) << "forced at start";
  EXPECT_EQ(d.opcoes_tarefas["renomear"]["habilitar_geo"], false);
  EXPECT_FALSE(d.opcoes_tarefas.contains("extra"));

  // Two writers change different keys of the configuration at the same time. If either one saved a
  // copy read before the other's write, it would put the old value back, and one of the two final
  // checks would fail.
  std::thread outra([&] {
    for (int i = 0; i < 50; ++i) utils_refugo::definir_pasta_refugo_global(refugo_novo);
  });
  for (int i = 0; i < 50; ++i) {
    // The last pass stores the text "49", which is the value looked for once both loops are over.
    d.opcoes_tarefas["duplicadas"]["sensibilidade_tempo"] = std::to_string(i);
    d._salvar_configuracoes_tarefas();
  }
  // The join comes before the reading, so that the thread's last write is in place; the thread
  // also uses refugo_novo by reference.
  outra.join();
  const ordered_json config = modulo_configuracoes::_carregar_config();
  EXPECT_EQ(config["opcoes_tarefas"]["duplicadas"]["sensibilidade_tempo"], "49");
  EXPECT_FALSE(config["opcoes_tarefas"].contains("extra")) << "written whole";
  EXPECT_EQ(utils_refugo::obter_pasta_refugo_global(), refugo_novo);
}

TEST_F(PainelTarefas, desfazer_uma_conversao_real) {
  DesktopComTarefas d(registro);
  // Nothing to undo: a message and no question.
  d._executar_desfazer();
  EXPECT_EQ(registro.confirmacoes, 0);
  ASSERT_EQ(registro.mensagens.size(), 1);
  EXPECT_EQ(registro.mensagens.last().toStdString(), "Desfazer|Não há nada para desfazer.");

  // A conversion: a.heic became a.jpg and the source went to the reject folder.
  const QString refugo = ambiente_teste::nova_pasta("refugo_desfazer");
  // Only the path exists: the source has left this folder, so the undo finds its place free to
  // move the file back.
  const QString origem = QDir(pasta).filePath("a.heic");
  const QString no_refugo = apoio_midia::criar_arquivo(refugo, "a.heic", "heic");
  const QString jpg = apoio_midia::criar_arquivo(pasta, "a.jpg", "jpeg");
  const QString outro = apoio_midia::criar_arquivo(pasta, "b.jpg", "jpeg");
  adicionar(d, {jpg, outro});
  // The step carries what the undo needs for both directions: "novo" is the file to take away, and
  // "destino" is where the source lies now, to return to "origem". The second photo, b.jpg, is not
  // in the step and must survive with its row.
  ordered_json passo = {{"tipo", "conversao"},
                        {"convertidos_caminhos", {{{"antigo", origem.toStdString()}, {"novo", jpg.toStdString()}}}},
                        {"originais_movidos_refugo",
                         {{{"origem", origem.toStdString()}, {"destino", no_refugo.toStdString()}}}},
                        {"deletar_originais", false}};
  d._gravar_revert_json({passo});

  // Declined: nothing moves.
  registro.confirmar = false;
  d._executar_desfazer();
  EXPECT_TRUE(QFile::exists(jpg));
  // Declining also keeps the step in the journal, so the same undo can be accepted next.
  EXPECT_EQ(modulo_revert::carregar_revert().size(), 1u);

  registro.confirmar = true;
  bool fim = false;
  QObject::connect(&d, &DesktopBase::desfazer_concluido, [&] { fim = true; });
  d._executar_desfazer();
  // Checked straight after the call with no event processing between, so the undo has to finish,
  // and announce it, before _executar_desfazer returns.
  EXPECT_TRUE(fim);
  EXPECT_TRUE(QFile::exists(origem));
  EXPECT_FALSE(QFile::exists(jpg));
  EXPECT_FALSE(QFile::exists(no_refugo));
  EXPECT_TRUE(modulo_revert::carregar_revert().empty()) << "journal emptied";
  EXPECT_EQ(caminhos(d), QStringList{outro}) << "the converted file's row is gone";
  verificar_consistencia(d);
  EXPECT_EQ(registro.mensagens.last().toStdString(), "Desfazer|A última execução foi desfeita.");
  EXPECT_FALSE(d._ocupado);
  EXPECT_TRUE(d.btn_desfazer->isEnabled());

  // A failing undo keeps the journal: the source's place is taken now.
  const QString no_refugo2 = apoio_midia::criar_arquivo(refugo, "a.heic", "heic");
  // The unknown kind of the step is what makes this undo fail; the step names no file, so the one
  // in the reject folder must stay where it is.
  d._gravar_revert_json({ordered_json{{"tipo", "desconhecido"}}});
  d._executar_desfazer();
  // The step remains after the failure, in contrast to the successful undo above, which emptied
  // the journal.
  EXPECT_EQ(modulo_revert::carregar_revert().size(), 1u);
  EXPECT_TRUE(registro.mensagens.last().startsWith("Erro ao desfazer|Não foi possível desfazer: "))
      << registro.mensagens.last().toStdString();
  EXPECT_TRUE(QFile::exists(no_refugo2));
}

TEST(DesktopTela, guarda_das_abas_e_retorno_pelo_menu) {
  Registro registro;
  // A face tab whose answer to being left is set by the test through deixar; it starts out
  // willing.
  struct AbaFacialRecusa : AbaFacialBase {
    using AbaFacialBase::AbaFacialBase;
    bool deixar = true;
    int perguntas = 0;
    bool _confirmar_saida() override {
      ++perguntas;
      return deixar;
    }
  };
  struct DesktopAbas : DesktopBase {
    AbaFacialRecusa* facial = nullptr;
    // Keeps a typed pointer to the tab while handing it over, so that the test can change its
    // answer later. It is null until setup_ui has built the tabs.
    AbaFacialBase* _criar_tela_facial() override { return facial = new AbaFacialRecusa(this); }
  };
  DesktopAbas d;
  isolar(d, registro);
  // DesktopAbas has no constructor of its own to do this, so the test builds the interface, again
  // only after the dialogs are replaced.
  d.setup_ui();
  const QString pasta = ambiente_teste::nova_pasta("abas");
  const QString video = apoio_midia::criar_arquivo(pasta, "v.mp4", "x");
  const QString foto = apoio_midia::criar_arquivo(pasta, "f.jpg", "x");
  registro.arquivos_do_dialogo = {video, foto};
  d.selecionar_arquivos_dialogo();
  ASSERT_TRUE(esperar_leituras(d));

  // A selected video keeps the task tab and shows the popup.
  selecionar(d, {video, foto});
  d.card1_stack->setCurrentIndex(1);
  // The index is already back at 0 when setCurrentIndex returns, so the guard acts during the
  // change and not in a later event.
  EXPECT_EQ(d.card1_stack->currentIndex(), 0);
  EXPECT_EQ(registro.mensagens.last().toStdString(), "popup_video");
  // With the video out of the selection the same change goes through, although the video is still
  // in the list.
  selecionar(d, {foto});
  d.card1_stack->setCurrentIndex(1);
  EXPECT_EQ(d.card1_stack->currentIndex(), 1);

  // The face tab refuses to be left: a tab click and the side menu's entry both stay.
  d.facial->deixar = false;
  // The tab is asked when it is about to be left, so a refusal puts the index back to 1, not to
  // the first tab.
  d.card1_stack->setCurrentIndex(2);
  EXPECT_EQ(d.card1_stack->currentIndex(), 1);
  d.switch_to("at");
  EXPECT_EQ(d.card1_stack->currentIndex(), 1);
  d.facial->deixar = true;
  d.switch_to("at");
  EXPECT_EQ(d.card1_stack->currentIndex(), 0);
  // The remembered tab must follow the accepted return; a stale 1 would make a later refusal go
  // back to the wrong tab.
  EXPECT_EQ(d._pd_tab_anterior, 0);
}

}  // namespace
