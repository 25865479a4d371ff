// The analysis and filter runs of the face tab: their start (candidates, mode, names read off the
// GUI thread), the progress window, and their finish (groups built by grupos_regras, tree rebuilt).
#include "gui/facial/tela_facial.h"
#include "gui/desktop/estado_lista.h"
#include "gui/desktop/vista_lista_rf.h"

#include "core/doacao.h"
#include "gui/facial/sobreposicao_carregando.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace theme_constants;
using namespace trabalhadores_facial;
using grupos_regras::ModoAnalise;

namespace {

// The logger is fetched on the first call and kept in the static, so later calls reuse it.
auto log() {
  static auto l = utils::logger("gui.tela_facial");
  return l;
}

// The progress window: closed only by the run's finish.
class JanelaProgresso : public QDialog {
 public:
  using QDialog::QDialog;
  // False while the run lasts; _fechar_janela_progresso sets it just before close(), which opens
  // both guards below.
  bool pode_fechar = false;

 protected:
  // Refuses the title bar's close button during a run. Were the window to close, the run would go
  // on with no progress shown and no interrupt button.
  void closeEvent(QCloseEvent* evento) override {
    if (pode_fechar)
      QDialog::closeEvent(evento);
    else
      evento->ignore();
  }
  // Escape reaches QDialog::reject() without passing through closeEvent, so it needs its own
  // guard. QDialog::closeEvent also ends in reject(), which is why both look at the same flag.
  void reject() override {
    if (pode_fechar) QDialog::reject();
  }
};

// Asks what a new analysis does with the groups already listed. nullopt means the user backed out,
// and the caller must then end the run without touching any group.
std::optional<ModoAnalise> dialogo_modo(QWidget* pai, int n_grupos, int n_arquivos, int n_sem_nome) {
  QDialog d(pai);
  d.setWindowTitle(t("rf.nova_analise.titulo"));
  d.setMinimumWidth(500);
  d.setStyleSheet(estilo_dialogo_base() +
                  QStringLiteral("QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px;"
                                 " border: 2px solid #666; }"
                                 "QRadioButton::indicator:checked { background: %1; }"
                                 "QRadioButton:disabled { color: %2; }"
                                 "QRadioButton::indicator:disabled { border-color: %3; }")
                      .arg(COLOR_TEXT_MAIN, COLOR_BUTTON_DISABLED_FG, COLOR_BORDER_LIGHT));
  auto* v = new QVBoxLayout(&d);
  v->setSpacing(14);
  v->setContentsMargins(24, 20, 24, 20);
  auto* info = new QLabel(t("rf.nova_analise.info").fmt({{"n_grupos", n_grupos}, {"n_arquivos", n_arquivos}}));
  info->setWordWrap(true);
  v->addWidget(info);
  auto* grupo = new QButtonGroup(&d);
  auto* r_subst = new QRadioButton(t("rf.nova_analise.substituir"));
  auto* r_rean = new QRadioButton(t("rf.nova_analise.reanalisar").fmt({{"n", n_sem_nome}}));
  auto* r_comp = new QRadioButton(t("rf.nova_analise.complementar"));
  // With no unnamed group there is nothing to reanalyse: the option stays visible, showing 0, but
  // can't be picked.
  r_rean->setEnabled(n_sem_nome > 0);
  for (auto* r : {r_subst, r_rean, r_comp}) {
    grupo->addButton(r);
    v->addWidget(r);
  }
  v->addSpacing(6);
  auto* h = new QHBoxLayout;
  h->addStretch();
  auto* cancelar = new QPushButton(t("rf.nova_analise.cancelar_botao"));
  cancelar->setStyleSheet(estilo_botao_dialogo_negativo());
  auto* prosseguir = new QPushButton(t("rf.nova_analise.prosseguir_botao"));
  // No mode is preselected. The button wakes on the first click in the group, so accepting the
  // dialog implies that one of the three radios is checked.
  prosseguir->setEnabled(false);
  prosseguir->setStyleSheet(estilo_botao_azul_disabled());
  h->addWidget(cancelar);
  h->addWidget(prosseguir);
  v->addLayout(h);
  QObject::connect(grupo, &QButtonGroup::buttonClicked, &d, [prosseguir] {
    prosseguir->setEnabled(true);
    prosseguir->setStyleSheet(estilo_botao_dialogo_positivo());
  });
  QObject::connect(cancelar, &QPushButton::clicked, &d, &QDialog::reject);
  QObject::connect(prosseguir, &QPushButton::clicked, &d, &QDialog::accept);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  if (r_subst->isChecked()) return ModoAnalise::substituir;
  if (r_rean->isChecked()) return ModoAnalise::reanalisar;
  if (r_comp->isChecked()) return ModoAnalise::complementar;
  return std::nullopt;
}

// Confirms the filter. The buttons are custom ones, so the answer comes from clickedButton() and
// not from the value exec() returns.
bool dialogo_filtro(QWidget* pai, int n_grupos, int n_rostos) {
  QMessageBox caixa(pai);
  caixa.setIcon(QMessageBox::Question);
  caixa.setWindowTitle(t("rf.filtrar_grupos.titulo"));
  caixa.setText(t("rf.filtrar_grupos.confirmar").fmt({{"n_grupos", n_grupos}, {"n_rostos", n_rostos}}));
  caixa.setStyleSheet(estilo_dialogo_base());
  auto* filtrar = caixa.addButton(t("rf.filtrar_grupos.filtrar_botao"), QMessageBox::AcceptRole);
  auto* cancelar = caixa.addButton(t("rf.filtrar_grupos.cancelar_botao"), QMessageBox::RejectRole);
  // Enter falls on cancel, so a hasty key press doesn't start a filter that takes groups apart.
  // Escape also ends there, as this is the one button with the reject role.
  caixa.setDefaultButton(cancelar);
  caixa.exec();
  return caixa.clickedButton() == filtrar;
}

// Judged by the extension alone, in any letter case: "foto.HEIC" gives "heic" and is left out,
// while a HEIC picture renamed to .jpg passes.
bool eh_heic(const QString& caminho) {
  const QString s = QFileInfo(caminho).suffix().toLower();
  return s == QStringLiteral("heic") || s == QStringLiteral("heif");
}

}  // namespace

// Builds both lists in one walk and picks one at the end. With five visible rows, two of them
// selected, the result is those two; with no selection it is all five.
QStringList TelaFacial::_candidatos_analise() const {
  QStringList candidatos;
  // The selected rows in display order, else every row; rows the search hides are left out, as
  // from a task's input.
  if (const EstadoLista* e = ligacao.estado_lista) {
    QStringList selecionados, todos;
    int sem_caminho = 0;
    for (const QString& chave : e->chaves_em_ordem()) {
      const auto* l = e->linha(chave);
      if (!l || l->oculta) continue;
      if (l->registro.caminho.isEmpty()) {
        // Counts for the log just the rows without a path that would have been candidates: any
        // visible one when nothing is selected, else the selected ones.
        if (e->n_selecionadas() == 0 || l->selecionada) ++sem_caminho;
        continue;
      }
      todos.append(l->registro.caminho);
      if (l->selecionada) selecionados.append(l->registro.caminho);
    }
    // The choice rests on the owner's selection count, not on whether selecionados is empty. If
    // that count is above zero but the selected rows were skipped above, the result is empty and
    // the caller warns, instead of analysing the whole list unasked.
    candidatos = e->n_selecionadas() == 0 ? todos : selecionados;
    log()->info("Candidatos à análise facial: {} ({} sem caminho).", candidatos.size(), sem_caminho);
    return candidatos;
  }
  return candidatos;
}

// Reads names on a worker and hands them to continuar on the GUI thread. Used twice in an
// analysis: before it, to drop files that already have names, and after it, for the votes on the
// new groups. If the tab closes meanwhile, continuar is not called, so it can't be relied on for
// cleanup.
void TelaFacial::_ler_nomes(const QStringList& arquivos,
                            std::function<void(const grupos_regras::NomesPorArquivo&)> continuar) {
  auto* w = novo_worker<LeitorNomesWorker>(arquivos, costuras.motor.ler_nomes, this);
  connect(w, &LeitorNomesWorker::lidos, this,
          [this, p = QPointer<LeitorNomesWorker>(w), continuar](const grupos_regras::NomesPorArquivo& nomes) {
            guarda::executar([&] {
              if (_overlay) _overlay->ocultar();
              if (!p || _leitor_nomes != p) return;  // released at close: no longer the tab's
              // Cleared before continuar runs, since that may open a dialog with its own event
              // loop; a close during it then finds no finished reader to cancel.
              _leitor_nomes = nullptr;
              p->deleteLater();  // its body is ending: the delete waits for it
              if (_encerrando) return;
              continuar(nomes);
            });
          });
  // Stored before start(), because the handler above accepts results just from the reader held
  // here.
  _leitor_nomes = w;
  if (_overlay) _overlay->mostrar(t("rf.overlay.lendo_nomes"));
  w->start();
}

// First half of an analysis: choose the files, drop HEIC/HEIF, then read names. It returns while
// the reader still works; _continuar_analise takes over from the callback.
void TelaFacial::_iniciar_analise() {
  if (_rodada_em_curso || _encerrando) return;
  QStringList candidatos = _candidatos_analise();
  if (candidatos.isEmpty()) {
    _mensagem(QStringLiteral("Aviso"), QStringLiteral("Nenhum arquivo disponível para análise."), QStringLiteral("aviso"));
    return;
  }
  QStringList compativeis;
  for (const QString& c : candidatos)
    if (!eh_heic(c)) compativeis.append(c);
  log()->info("Arquivos HEIC/HEIF deixados de fora: {}.", candidatos.size() - compativeis.size());
  if (compativeis.isEmpty()) {
    _mensagem(QStringLiteral("Aviso"),
              QStringLiteral("Nenhum arquivo compatível com análise facial.\nArquivos HEIC/HEIF não são suportados."),
              QStringLiteral("aviso"));
    return;
  }
  // Set before the reader starts, so a second click during the reading is refused at the top. A
  // path that gives up before the worker starts has to clear it again, or no later analysis or
  // filter could begin.
  _rodada_em_curso = true;
  _ler_nomes(compativeis, [this, compativeis](const grupos_regras::NomesPorArquivo& nomes) {
    QStringList restantes;
    // A path absent from nomes yields an empty default value, so it counts as unnamed and goes on
    // to the analysis.
    for (const QString& c : compativeis)
      if (nomes.value(c).isEmpty()) restantes.append(c);
    // For example, 10 compatible files with 7 left over means 3 already have names and are
    // skipped.
    const int com_nomes = compativeis.size() - restantes.size();
    log()->info("Arquivos que já têm nomes de pessoas: {}.", com_nomes);
    if (restantes.isEmpty()) {
      _rodada_em_curso = false;
      _mensagem(t("comum.aviso_titulo"), t("rf.aviso.todos_tagueados").fmt({{"n", com_nomes}}), QStringLiteral("aviso"));
      return;
    }
    _continuar_analise(restantes);
  });
}

// Second half of the start: settle the mode, change the state to suit it, then launch the worker.
// With no groups listed there is nothing to keep, so the replace mode applies without a question.
void TelaFacial::_continuar_analise(const QStringList& restantes) {
  ModoAnalise modo = ModoAnalise::substituir;
  if (!_grupos_ui.isEmpty()) {
    int sem_nome = 0;
    for (const auto& g : _grupos_ui)
      if (grupos_regras::sem_nome_para_dialogo(g)) ++sem_nome;
    const auto escolha = costuras.escolher_modo
                             ? costuras.escolher_modo(this, _grupos_ui.size(), restantes.size(), sem_nome)
                             : dialogo_modo(this, _grupos_ui.size(), restantes.size(), sem_nome);
    // Cancelling comes before the first change to _estado, so releasing the run flag is enough.
    if (!escolha) {
      _rodada_em_curso = false;
      return;
    }
    modo = *escolha;
  }
  // The copy has to be taken before aplicar_modo, which works on _estado in place;
  // _concluir_rodada puts it back if the run fails.
  _estado_antes = _estado;
  const QStringList escolhidos = grupos_regras::aplicar_modo(_estado, modo, restantes);
  if (escolhidos.isEmpty()) {
    _rodada_em_curso = false;
    _mensagem(t("comum.aviso_titulo"),
              t(modo == ModoAnalise::reanalisar ? "rf.aviso.nenhum_reanalisar" : "rf.aviso.todos_em_grupos"),
              QStringLiteral("aviso"));
    return;
  }
  _cache_thumbnails.clear();
  // The complement mode keeps its groups, so their rows and preview stay on screen during the run;
  // the other modes start from an empty tree.
  if (modo != ModoAnalise::complementar) _limpar_arvore_e_preview();
  if (btn_desfazer_remocao) btn_desfazer_remocao->setEnabled(!_historico.isEmpty());

  _abrir_janela_progresso(false);
  // Disables the tab's controls and, as this is not a filter, the shared list's add and remove
  // buttons too.
  _definir_controles_rodada(true, false);
  const int nivel = combo_hash->currentData().toInt();
  const float limiar = static_cast<float>(combo_threshold->currentData().toDouble());
  log()->info("Análise facial iniciada: {} arquivo(s), nível {}, limiar {}.", escolhidos.size(), nivel, limiar);
  auto* w = novo_worker<AnaliseFacialWorker>(escolhidos, false, nivel, limiar, costuras.motor, this);
  connect(w, &AnaliseFacialWorker::concluido, this,
          [this, p = QPointer<WorkerBase>(w)](const ResultadoAnaliseFacial& r, const QString& erro) {
            if (!p || _worker != p) return;  // released at close: no longer the tab's
            p->deleteLater();  // its body is ending: the delete waits for it
            guarda::executar([&] { _finalizar_analise(r, erro); });
          });
  connect(w, &AnaliseFacialWorker::progresso, this, [this](int a, int tot, const QString& n) {
    guarda::executar([&] { _on_progresso_analise(a, tot, n); });
  });
  // The finish handler compares its worker with this pointer, so it is set before start(). A
  // worker released at close no longer matches, and its result is dropped.
  _worker = w;
  w->start();
  // open() shows the window and returns at once; exec() would hold this method until the run
  // ended.
  _janela_progresso->open();
}

// Regroups the faces of the unnamed groups. Everything up to the confirmation just reads, so each
// early return leaves groups, tree and flag as they were.
void TelaFacial::_iniciar_filtro() {
  if (_rodada_em_curso || _encerrando) return;
  int sem_nome = 0, n_rostos = 0;
  for (const auto& g : _grupos_ui)
    if (!g.tem_nome()) {
      ++sem_nome;
      n_rostos += g.rostos.size();
    }
  if (sem_nome == 0) {
    _mensagem(t("comum.aviso_titulo"), t("rf.aviso.nenhum_sem_nome"), QStringLiteral("aviso"));
    return;
  }
  // Unnamed groups may exist and still hold no faces: two such groups give sem_nome 2 and n_rostos
  // 0, which has a message of its own.
  if (n_rostos == 0) {
    _mensagem(t("comum.aviso_titulo"), t("rf.aviso.sem_fragmentos"), QStringLiteral("aviso"));
    return;
  }
  const int nivel = combo_hash->currentData().toInt();
  const float limiar = static_cast<float>(combo_threshold->currentData().toDouble());
  const bool filtrar = costuras.confirmar_filtro ? costuras.confirmar_filtro(this, sem_nome, n_rostos)
                                                 : dialogo_filtro(this, sem_nome, n_rostos);
  if (!filtrar) return;
  _rodada_em_curso = true;
  // Taken before preparar_filtro, which alters _estado as it hands out the faces; a failed filter
  // is undone from this copy.
  _estado_antes = _estado;
  std::vector<RegistroRosto> rostos = grupos_regras::preparar_filtro(_estado);
  _cache_thumbnails.clear();
  _limpar_arvore_e_preview();
  if (btn_desfazer_remocao) btn_desfazer_remocao->setEnabled(false);
  // The named groups stay listed while the filter runs.
  for (int i = 0; i < _grupos_ui.size(); ++i) {
    const auto& g = _grupos_ui[i];
    auto* item = new QTreeWidgetItem({*g.nome_exibicao, QString::number(g.rostos.size())});
    // The row carries its group's index in _grupos_ui, so the link doesn't depend on where the row
    // stands in the tree.
    item->setData(0, Qt::UserRole, i);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    tree_grupos->addTopLevelItem(item);
  }
  _abrir_janela_progresso(true);
  _definir_controles_rodada(true, true);
  auto* w = novo_worker<FiltrarGruposWorker>(std::move(rostos), nivel, limiar, costuras.motor, this);
  connect(w, &FiltrarGruposWorker::concluido, this,
          [this, p = QPointer<WorkerBase>(w)](const ResultadoAnaliseFacial& r, const QString& erro) {
            if (!p || _worker != p) return;  // released at close: no longer the tab's
            p->deleteLater();  // its body is ending: the delete waits for it
            guarda::executar([&] { _finalizar_filtro(r, erro); });
          });
  connect(w, &FiltrarGruposWorker::progresso, this, [this](int a, int tot, const QString& n) {
    guarda::executar([&] { _on_progresso_filtro(a, tot, n); });
  });
  _worker = w;
  w->start();
  _janela_progresso->open();
}

// Builds the window without showing it; both starts call open() once the worker runs. The bar,
// label and button are kept as members so that progress and interrupt handlers can reach them
// until _fechar_janela_progresso clears them.
void TelaFacial::_abrir_janela_progresso(bool filtro) {
  auto* j = new JanelaProgresso(this);
  j->setModal(true);
  j->setFixedSize(420, 200);
  j->setWindowTitle(t(filtro ? "rf.filtrar_grupos.titulo_janela_progresso" : "rf.progresso_analise.titulo_janela"));
  j->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(COLOR_DIALOG_BG));
  auto* fora = new QVBoxLayout(j);
  auto* frame = new QFrame;
  frame->setStyleSheet(estilo_dialog_frame());
  auto* v = new QVBoxLayout(frame);
  v->setContentsMargins(30, 25, 30, 25);
  v->setSpacing(12);
  v->setAlignment(Qt::AlignCenter);
  auto* titulo = new QLabel(t(filtro ? "rf.filtrar_grupos.titulo_progresso" : "rf.progresso_analise.titulo"));
  titulo->setStyleSheet(estilo_dialog_titulo());
  titulo->setAlignment(Qt::AlignCenter);
  _barra_progresso = new QProgressBar;
  _barra_progresso->setFixedSize(340, 20);
  // A placeholder range: the first progress report with a positive total replaces it with 0 to
  // that total.
  _barra_progresso->setRange(0, 100);
  _barra_progresso->setValue(0);
  _barra_progresso->setFormat(QStringLiteral("%p%"));
  _barra_progresso->setTextVisible(true);
  _barra_progresso->setStyleSheet(estilo_progressbar());
  _status_progresso = new QLabel(t("rf.progresso_analise.iniciando"));
  _status_progresso->setStyleSheet(estilo_dialog_label_info());
  _status_progresso->setAlignment(Qt::AlignCenter);
  _btn_interromper = new QPushButton(t("rf.progresso_analise.interromper_botao"));
  _btn_interromper->setStyleSheet(estilo_botao_vermelho());
  connect(_btn_interromper, &QPushButton::clicked, this, [this] { guarda::executar([&] { _on_interromper_analise(); }); });
  v->addWidget(titulo, 0, Qt::AlignCenter);
  v->addWidget(_barra_progresso, 0, Qt::AlignCenter);
  v->addWidget(_status_progresso, 0, Qt::AlignCenter);
  v->addWidget(_btn_interromper, 0, Qt::AlignCenter);
  fora->addWidget(frame);
  _janela_progresso = j;
}

// Does nothing harmful when no window is open. The cast relies on _abrir_janela_progresso storing
// a JanelaProgresso in this member.
void TelaFacial::_fechar_janela_progresso() {
  if (auto* j = static_cast<JanelaProgresso*>(_janela_progresso)) {
    // Must come before close(), which the window would otherwise ignore.
    j->pode_fechar = true;
    j->close();
    j->deleteLater();
  }
  _janela_progresso = nullptr;
  // These widgets die with the window at its delayed delete. Cleared now, a late progress report
  // finds null and is dropped by mostrar_progresso.
  _barra_progresso = nullptr;
  _status_progresso = nullptr;
  _btn_interromper = nullptr;
}

namespace {
void mostrar_progresso(QProgressBar* barra, QLabel* status, int atual, int total, const char* agrupando,
                       const char* contador) {
  // A total of zero is dropped because a bar with the range 0 to 0 turns into a busy indicator.
  if (!barra || !status || total <= 0) return;
  barra->setRange(0, total);
  // Reports past the end are clamped: 12 of 10 shows a full bar and the grouping text, while 40 of
  // 200 shows 20% and the counter. The full bar thus stays up while faces are still being grouped.
  barra->setValue(std::min(atual, total));
  if (atual >= total)
    status->setText(t(agrupando));
  else
    status->setText(t(contador).fmt({{"atual", atual}, {"total", total}}));
}
}  // namespace

void TelaFacial::_on_progresso_analise(int atual, int total, const QString&) {
  mostrar_progresso(_barra_progresso, _status_progresso, atual, total, "rf.progresso_analise.agrupando_rostos",
                    "rf.progresso_analise.contador_arquivos");
}

void TelaFacial::_on_progresso_filtro(int atual, int total, const QString&) {
  mostrar_progresso(_barra_progresso, _status_progresso, atual, total, "rf.progresso_analise.agrupando_fragmentos",
                    "rf.progresso_analise.contador_fragmentos");
}

// Just asks the worker to stop. The window stays open, with the button disabled against a second
// request, until the worker's finish signal reaches _concluir_rodada.
void TelaFacial::_on_interromper_analise() {
  if (!_worker || !_worker->isRunning()) return;
  if (_btn_interromper) {
    _btn_interromper->setEnabled(false);
    _btn_interromper->setText(t("rf.progresso_analise.interrompendo_botao"));
  }
  _worker->parar();
}

// Called with the same filtro value at the start and the end of a run: a filter leaves the shared
// list's buttons alone both times.
void TelaFacial::_definir_controles_rodada(bool rodando, bool filtro) {
  btn_analisar->setEnabled(!rodando);
  combo_threshold->setEnabled(!rodando);
  combo_hash->setEnabled(!rodando);
  if (!filtro) {
    if (ligacao.vista) {
      ligacao.vista->habilitar_adicionar(!rodando);
      if (rodando)
        ligacao.vista->habilitar_remover(false);
      else
        ligacao.vista->atualizar_remover_e_contadores();
    }
  }
  // These three are not enabled again here when the run ends. That depends on whether groups
  // exist, which _botoes_por_grupos decides once the state is settled.
  if (rodando) {
    btn_filtrar_grupos->setEnabled(false);
    btn_limpar_tudo->setEnabled(false);
    btn_aplicar_tags->setEnabled(false);
  }
}

void TelaFacial::_finalizar_analise(const ResultadoAnaliseFacial& resultado, const QString& erro) {
  _concluir_rodada(resultado, erro, false);
}

void TelaFacial::_finalizar_filtro(const ResultadoAnaliseFacial& resultado, const QString& erro) {
  _concluir_rodada(resultado, erro, true);
}

// Common end of both runs. A failure restores the earlier state; success or interruption reads
// names first and builds the groups in the callback, so the method may return with the run still
// open.
void TelaFacial::_concluir_rodada(const ResultadoAnaliseFacial& resultado, const QString& erro, bool filtro) {
  _fechar_janela_progresso();
  _worker = nullptr;
  // At close the window and the pointer are still cleared, but neither the groups nor the buttons
  // are touched.
  if (_encerrando) return;
  // The analyse button is enabled from here, yet _rodada_em_curso stays true until the names are
  // read, so a click in between is refused.
  _definir_controles_rodada(false, filtro);
  // An interrupted run is not a failure: it goes on below and keeps the groups it had found.
  if (grupos_regras::fim_da_rodada(erro) == grupos_regras::FimRodada::falhou) {
    // Everything the start changed goes back (the replace mode and the filter emptied groups).
    _estado = _estado_antes;
    _estado_antes = {};
    _rodada_em_curso = false;
    _reconstruir_tree_grupos();
    _botoes_por_grupos();
    if (btn_desfazer_remocao) btn_desfazer_remocao->setEnabled(!_historico.isEmpty());
    log()->error("{} falhou: {}", filtro ? "Filtro de grupos" : "Análise facial", erro.toStdString());
    _mensagem(t("comum.erro_titulo"), t(filtro ? "rf.erro.filtrar_grupos" : "rf.erro.analise_facial").fmt({{"erro", erro}}),
              QStringLiteral("erro"));
    return;
  }
  // The names of the new groups' files, read off the GUI thread, then the groups are built.
  _ler_nomes(grupos_regras::arquivos_para_votos(resultado.grupos), [this, resultado, erro, filtro](
                                                                       const grupos_regras::NomesPorArquivo& nomes) {
    // Runs after _concluir_rodada has returned, hence the captures of the result and error by
    // value.
    _cache_thumbnails.clear();
    // Needs both the current state and the one from before the run, so _estado_antes is emptied
    // just after it.
    const auto desfecho = grupos_regras::finalizar_rodada(_estado, _estado_antes, resultado, erro, nomes, filtro);
    _estado_antes = {};
    _rodada_em_curso = false;
    // The tree is built with the "DC" rule after a filter; later rebuilds show the stored label.
    _preencher_tree_grupos(filtro);
    // Groups that gained no name leave nothing new to save, so the tab isn't marked as changed.
    if (desfecho.algum_nome) _marcar_alteracao();
    const auto& c = resultado.contadores;
    log()->info("{} concluído{}: {} grupo(s) na lista, {} rosto(s), {} arquivo(s).", filtro ? "Filtro" : "Análise",
                desfecho.fim == grupos_regras::FimRodada::interrompida ? " (interrompido)" : "", _grupos_ui.size(),
                c.rostos_encontrados, c.arquivos_processados);
    // A filter works on faces of files already analysed, so it adds nothing to the count of files.
    if (!filtro && c.arquivos_processados > 0) {
      if (costuras.contador_uso)
        costuras.contador_uso(QStringLiteral("arquivos_reconhecidos_facial"), c.arquivos_processados);
      else
        doacao::_enviar_estatistica_async(QStringLiteral("arquivos_reconhecidos_facial"), {}, c.arquivos_processados);
    }
    _botoes_por_grupos();
    // The refill blocked the tree's signals, so the buttons that depend on the selection have to
    // be refreshed by hand.
    _atualizar_botoes_grupos();
    _marcar_tooltips_linhas();
    // Absent and empty lists both mean no message. The message lists file names without their
    // folders, one per line.
    if (!filtro && c.corrompidos && !c.corrompidos->isEmpty()) {
      QStringList linhas;
      for (const QString& p : *c.corrompidos) linhas.append(QStringLiteral("• ") + QFileInfo(p).fileName());
      _mensagem(t("rf.corrompidos.titulo"),
                t("rf.corrompidos.texto").fmt({{"n", c.corrompidos->size()}, {"nomes", linhas.join('\n')}}),
                QStringLiteral("aviso"));
    }
  });
}

void TelaFacial::_botoes_por_grupos() {
  const bool ha = !_grupos_ui.isEmpty();
  btn_filtrar_grupos->setEnabled(ha);
  btn_limpar_tudo->setEnabled(ha);
  btn_aplicar_tags->setEnabled(ha);
}

void TelaFacial::_limpar_arvore_e_preview() {
  // Comes before the clear: the preview's timer sets icons by row number, and a late one could
  // land on a row of the next preview.
  _cancelar_preview();
  if (tree_grupos) tree_grupos->clear();
  if (lista_preview) lista_preview->clear();
}

void TelaFacial::_preencher_tree_grupos(bool regra_descartados) {
  {
    // Clearing the tree would emit selection signals while it is half built. The inner scope lifts
    // the block before the sort is applied.
    const QSignalBlocker bloqueio(tree_grupos);
    tree_grupos->clear();
    const auto linhas = grupos_regras::rotular_grupos(_grupos_ui, regra_descartados);
    for (int i = 0; i < linhas.size(); ++i) {
      auto* item = new QTreeWidgetItem({linhas[i].rotulo, QString::number(linhas[i].contagem)});
      item->setData(0, Qt::UserRole, i);
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      item->setToolTip(0, _tooltip_codigo_grupo(linhas[i].rotulo));
      tree_grupos->addTopLevelItem(item);
    }
  }
  _aplicar_sort_grupos(_sort_col_grupos, _sort_order_grupos);
}

void TelaFacial::_reconstruir_tree_grupos() {
  _preencher_tree_grupos(false);
  // -1 stands for no sort column chosen, in which case the header keeps its indicator as it is.
  if (_sort_col_grupos != -1) tree_grupos->header()->setSortIndicator(_sort_col_grupos, _sort_order_grupos);
}

// Searches depth first by the index stored in UserRole, not by position, and returns null when no
// row carries it.
QTreeWidgetItem* TelaFacial::_encontrar_item_no_tree(int role) const {
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> buscar = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
    // The isValid() test matters for role 0: a row with no stored index also converts to 0 and
    // would be taken for the first group.
    if (item->data(0, Qt::UserRole).toInt() == role && item->data(0, Qt::UserRole).isValid()) return item;
    for (int i = 0; i < item->childCount(); ++i)
      if (auto* achado = buscar(item->child(i))) return achado;
    return nullptr;
  };
  for (int i = 0; i < tree_grupos->topLevelItemCount(); ++i)
    if (auto* achado = buscar(tree_grupos->topLevelItem(i))) return achado;
  return nullptr;
}

// The editor's segmented sort replaces this; until then the rows stay in list order.
void TelaFacial::_aplicar_sort_grupos(int, Qt::SortOrder) {}

// The name-writing code marks the tab changed and rewrites the work file's face section.
void TelaFacial::_marcar_alteracao() { _alteracoes_nao_salvas = true; }

void TelaFacial::_atualizar_botoes_grupos() {
  const auto selecionados = tree_grupos->selectedItems();
  const bool sel = !selecionados.isEmpty();
  // A name made of spaces alone counts as empty.
  btn_aplicar->setEnabled(sel && !input_nome->text().trimmed().isEmpty());
  btn_remover_grupo->setEnabled(sel);
  // Moving needs a second group as the target, so a lone selected group leaves the button
  // disabled.
  btn_mover_grupo->setEnabled(sel && tree_grupos->topLevelItemCount() > 1);
}

QString TelaFacial::_tooltip_codigo_grupo(const QString&) const { return {}; }

// UserRole+3 false: the Desktop reads the row's tags again on the next hover and builds its
// tooltip anew (with the groups' names). The tab never writes false into UserRole+4, the row's
// tag list, which the Desktop would then show as empty.
void TelaFacial::_marcar_tooltips_linhas() {
  _marcar_linhas_tags_nao_lidas(nullptr);
}
