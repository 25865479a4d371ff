// Work-file dialogs and message boxes of the Desktop.
#include "gui/desktop/gerenciador_fluxo_trabalho.h"

#include "gui/desktop/desktop.h"
#include "gui/desktop/desktop_fluxo.h"
#include "gui/theme_constants.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

using i18n::t;

namespace {

std::shared_ptr<spdlog::logger> log_gerenciador() {
  static const auto l = utils::logger("gui.fluxo_trabalho");
  return l;
}

std::string u8(const QString& s) { return s.toStdString(); }

}  // namespace

namespace gerenciador_fluxo {

// Every failure ends with arquivo empty, which is what the callers test. A refused read returns
// early with the reason ler gave, and an exception in a later step discards a file that had
// already been parsed.
AberturaPreparada preparar_abertura(const QString& caminho) {
  AberturaPreparada p;
  try {
    p.arquivo = fluxo_trabalho::ler(caminho, &p.erro);
    if (!p.arquivo) return p;
    const QStringList& tv = p.arquivo->tv;
    // Starts from the entries that never had a path; the loop adds those whose path is gone. With
    // 2 entries lacking a path and 5 paths of which 1 is gone, ausentes ends at 3 and existentes
    // holds 4.
    p.ausentes = p.arquivo->tv_sem_caminho;
    const std::vector<bool> existe = fluxo_trabalho::verificar_caminhos(tv, false);
    p.existentes.reserve(tv.size());
    for (qsizetype i = 0; i < tv.size(); ++i) {
      if (existe[static_cast<size_t>(i)])
        p.existentes.append(tv[i]);
      else
        ++p.ausentes;
    }
    // A copy, so arquivo->rf stays exactly as read: _restaurar may keep that one for the next
    // save. Only the copy handed to the face tab has its list narrowed to the paths still on disk.
    fluxo_trabalho::SecaoRF secao = p.arquivo->rf.value_or(fluxo_trabalho::SecaoRF{});
    secao.arquivos_tv = p.existentes;
    p.rf = desktop_fluxo::preparar_restauracao(secao);
  } catch (const std::exception& e) {
    // The file may have parsed before a later step threw. Without the reset the GUI side would
    // restore it with an incomplete rf.
    p.arquivo.reset();
    p.erro = QString::fromUtf8(e.what());
  } catch (...) {
    p.arquivo.reset();
    p.erro = QStringLiteral("falha desconhecida");
  }
  return p;
}

}  // namespace gerenciador_fluxo

WorkerAbertura::WorkerAbertura(QString caminho, QObject* parent) : WorkerBase(parent), caminho_(std::move(caminho)) {
  // The answer crosses threads in a queued connection, so its argument type has to be known to the
  // meta-object system. The static makes the registration run once, whatever the number of opens.
  static const int registrado = qRegisterMetaType<std::shared_ptr<gerenciador_fluxo::AberturaPreparada>>();
  Q_UNUSED(registrado);
}

void WorkerAbertura::executar() {
  // One answer always, so the GUI thread never waits for an open that failed on its way.
  auto p = std::make_shared<gerenciador_fluxo::AberturaPreparada>();
  guarda::executar([&] { *p = gerenciador_fluxo::preparar_abertura(caminho_); });
  // When p was never filled in, both arquivo and erro are still empty; this gives the error box a
  // text to show.
  if (!p->arquivo && p->erro.isEmpty()) p->erro = QStringLiteral("falha desconhecida");
  emit concluido(std::move(p));
}

// One instance for the whole process: a function set here applies to every manager until it is
// cleared. An empty function leaves the real dialog or box in use.
CosturasFluxo& costuras_fluxo() {
  static CosturasFluxo c;
  return c;
}

// The replacement comes before the screen check, so it receives the message even where no box
// could open. The real box is modal: exec() runs its own event loop and returns when the user
// closes it, so other events are handled meanwhile.
void GerenciadorFluxoTrabalho::_msg(QWidget* parent, const QString& titulo, const QString& texto, bool erro) {
  if (costuras_fluxo().mensagem) {
    costuras_fluxo().mensagem(parent, titulo, texto, erro);
    return;
  }
  if (!_pode_perguntar()) {
    log_gerenciador()->info("{}", "Caixa não mostrada (sem tela): " + u8(titulo) + ": " + u8(texto));
    return;
  }
  QMessageBox caixa(parent);
  caixa.setIcon(erro ? QMessageBox::Critical : QMessageBox::Information);
  caixa.setWindowTitle(titulo);
  caixa.setText(texto);
  caixa.setStyleSheet(theme_constants::estilo_dialogo_base());
  caixa.setStandardButtons(QMessageBox::Ok);
  caixa.exec();
}

bool GerenciadorFluxoTrabalho::_pode_perguntar() {
  if (costuras_fluxo().pode_perguntar) return costuras_fluxo().pode_perguntar();
  return QGuiApplication::platformName() != QLatin1String("offscreen");
}

QStringList GerenciadorFluxoTrabalho::_coletar_tv() const {
  QStringList tv;
  for (const QString& c : desktop_ref->estado_lista->caminhos_em_ordem())
    if (!c.isEmpty()) tv.append(c);
  return tv;
}

// A live snapshot from the face tab wins over the section kept from the opened file. nullopt means
// there is neither.
std::optional<fluxo_trabalho::SnapshotRF> GerenciadorFluxoTrabalho::_coletar_rf() const {
  if (auto s = desktop_ref->_snapshot_rf_facial()) return s;
  // The empty face page keeps the section of the file it opened, so a save doesn't drop it.
  if (desktop_ref->_secao_rf_lida)
    return fluxo_trabalho::SnapshotRF{desktop_ref->_secao_rf_lida->arquivos_analisados, desktop_ref->_secao_rf_lida->grupos,
                                      desktop_ref->_secao_rf_lida->nomes_gravados};
  return std::nullopt;
}

std::optional<QString> GerenciadorFluxoTrabalho::salvar(QWidget* parent, std::function<void(const QString&)> ao_salvar) {
  plataforma::inicializar_com();
  const QString pasta = fluxo_trabalho::pasta_analises();
  // The folder is made before the dialog, which opens inside it; a name typed there is then not
  // refused for a missing folder.
  QDir().mkpath(pasta);
  const QString inicial = QDir(pasta).filePath(fluxo_trabalho::nome_sugerido(fluxo_trabalho::agora()));
  const QString titulo = t("fluxo_trabalho.salvar_dialogo_titulo");
  const QString filtro = QString::fromLatin1(fluxo_trabalho::FILTRO_DIALOGO);
  QString caminho;
  if (costuras_fluxo().escolher_salvar)
    caminho = costuras_fluxo().escolher_salvar(parent, titulo, inicial, filtro);
  else if (_pode_perguntar())
    caminho = QFileDialog::getSaveFileName(parent, titulo, inicial, filtro);
  // Also reached with no replacement and no screen: caminho was never assigned, so the save counts
  // as cancelled.
  if (caminho.isEmpty()) return std::nullopt;
  // A name typed without the suffix gets it, whatever other extension it has: "analise" becomes
  // "analise.json" and "a.txt" becomes "a.txt.json".
  if (!caminho.endsWith(QStringLiteral(".json"))) caminho += QStringLiteral(".json");
  return salvar_direto(caminho, parent, std::move(ao_salvar));
}

// Returns the path as soon as the job is queued, so a returned value does not mean that the file
// was written. Only ao_salvar, called after a successful write, says that.
std::optional<QString> GerenciadorFluxoTrabalho::salvar_direto(const QString& caminho, QWidget* parent,
                                                               std::function<void(const QString&)> ao_salvar) {
  auto rf = _coletar_rf();
  const quint64 seq = fluxo_trabalho::proximo_seq();
  // The answer comes later, when the window or the parent may have been destroyed; these pointers
  // then read null. Without the Desktop the answer is dropped, and without the parent the box
  // simply opens with none. The callback does not capture this, because the manager is made for
  // one action and may be gone by then.
  QPointer<Desktop> d(desktop_ref);
  QPointer<QWidget> pai(parent);
  fluxo_trabalho::salvar_em_background(
      caminho, _coletar_tv(), std::move(rf), seq, false, desktop_ref,
      [d, pai, ao_salvar](const fluxo_trabalho::ResultadoGravacao& r) {
        if (!d) return;
        if (!r.ok) {
          _msg(pai, t("fluxo_trabalho.erro_salvar_titulo"), t("fluxo_trabalho.erro_salvar_texto").fmt({{"erro", r.erro}}),
               true);
          return;
        }
        // Runs before the face tab gets its turn, so the caller knows the saved path even if
        // writing the pending names then throws.
        if (ao_salvar) ao_salvar(r.caminho);
        // Decides who confirms the save. True means the face tab took it over and no box is shown
        // here; false leads to the confirmation with the count r.n.
        bool pelo_rf = false;
        try {
          pelo_rf = d->_gravar_tags_se_pendente_facial(r.n);
        } catch (...) {
          pelo_rf = true;  // the tab took the save; only its own writing failed
          utils::log_falha(log_gerenciador(), "Erro ao gravar tags RF após salvar:", std::current_exception());
        }
        if (!pelo_rf)
          _msg(pai, t("fluxo_trabalho.trabalho_salvo_titulo"), t("fluxo_trabalho.trabalho_salvo_texto").fmt({{"n", r.n}}),
               false);
      });
  return caminho;
}

// Unlike salvar_direto, it passes true as the last flag and gives neither owner nor callback, so
// no result comes back to this class.
void GerenciadorFluxoTrabalho::salvar_silencioso(const QString& caminho) {
  auto rf = _coletar_rf();
  const quint64 seq = fluxo_trabalho::proximo_seq();
  fluxo_trabalho::salvar_em_background(caminho, _coletar_tv(), std::move(rf), seq, true);
}

std::optional<QString> GerenciadorFluxoTrabalho::abrir(QWidget* parent) {
  plataforma::inicializar_com();
  const QString pasta = fluxo_trabalho::pasta_analises();
  QDir().mkpath(pasta);
  const QString titulo = t("fluxo_trabalho.abrir_dialogo_titulo");
  const QString filtro = QString::fromLatin1(fluxo_trabalho::FILTRO_DIALOGO);
  QString caminho;
  if (costuras_fluxo().escolher_abrir)
    caminho = costuras_fluxo().escolher_abrir(parent, titulo, pasta, filtro);
  else if (_pode_perguntar())
    caminho = QFileDialog::getOpenFileName(parent, titulo, pasta, filtro);
  if (caminho.isEmpty()) return std::nullopt;

  // The parse and the path checks of a large file take longer than a frame: a worker does them.
  Desktop* d = desktop_ref;
  // Earlier opens are stopped only now that a file was chosen: cancelling the dialog leaves a
  // running open alone.
  for (WorkerAbertura* antigo : d->findChildren<WorkerAbertura*>(Qt::FindDirectChildrenOnly))
    antigo->parar();
  // The Desktop is the parent on purpose: the search above and _abrindo find the workers among its
  // direct children.
  auto* w = novo_worker<WorkerAbertura>(caminho, d);
  QPointer<Desktop> pd(d);
  QPointer<QWidget> pai(parent);
  QPointer<WorkerAbertura> pw(w);
  QObject::connect(w, &WorkerAbertura::concluido, d,
                   [pd, pai, pw, caminho](const std::shared_ptr<gerenciador_fluxo::AberturaPreparada>& p) {
                     // Checked on arrival and not only at the start, because a worker can be
                     // stopped after its answer was already queued.
                     if (!pd || !pw || pw->parado() || !p) return;
                     // A new manager is made for the answer, since the one that started the open
                     // may no longer exist. The restore moves rf out of *p, so an answer can be
                     // handled only once.
                     guarda::executar([&] { GerenciadorFluxoTrabalho(pd)._ao_abertura_preparada(*p, caminho, pai); });
                   });
  // Queued after the answer: once it runs, the answer has been handled.
  QObject::connect(w, &QThread::finished, w, [w] {
    // Set before deleteLater, which destroys the object only when the event loop gets to it. Until
    // then the worker is still a child of the Desktop, and _abrindo would count it as reading.
    w->entregue = true;
    w->deleteLater();
  });
  w->start();
  return caminho;
}

// A worker whose thread has ended but whose answer is still queued counts as opening, since
// entregue is set only after the answer was handled.
bool GerenciadorFluxoTrabalho::_abrindo(const Desktop* desktop) {
  if (!desktop) return false;
  for (const WorkerAbertura* w : desktop->findChildren<WorkerAbertura*>(Qt::FindDirectChildrenOnly))
    if (!w->parado() && !w->entregue) return true;
  return false;
}

// Both refusals come before any assignment, so a bad file or a missing face tab leaves the current
// path and the list as they were.
void GerenciadorFluxoTrabalho::_ao_abertura_preparada(gerenciador_fluxo::AberturaPreparada& preparada,
                                                      const QString& caminho, QWidget* parent) {
  if (!preparada.arquivo) {
    log_gerenciador()->error("{}", "Erro ao ler trabalho: " + u8(preparada.erro));
    _msg(parent, t("fluxo_trabalho.erro_abrir_titulo"),
         t("fluxo_trabalho.erro_abrir_texto").fmt({{"erro", preparada.erro}}), true);
    return;
  }
  if (!desktop_ref->_tela_facial) {
    _msg(parent, t("comum.erro_titulo"), t("fluxo_trabalho.rf_indisponivel"), true);
    return;
  }
  // Set before _restaurar, which ends in a message box: events handled while that box is open
  // already find the new path.
  desktop_ref->_arquivo_atual = caminho;
  desktop_ref->_autosave_prompt_feito = true;
  _restaurar(preparada, caminho, parent);
}

void GerenciadorFluxoTrabalho::_restaurar(gerenciador_fluxo::AberturaPreparada& preparada, const QString& caminho,
                                          QWidget* parent) {
  Desktop* d = desktop_ref;
  // These refer to members of preparada other than its rf pointer, so they stay valid after that
  // pointer is moved away below.
  const std::optional<fluxo_trabalho::SecaoRF>& rf = preparada.arquivo->rf;
  const QStringList& existentes = preparada.existentes;

  // Rows an earlier add or open is still reading would land in the restored list.
  d->_parar_leituras_metadados();
  // Every row, the cart and the search's hidden set go; the view follows the owner.
  d->estado_lista->limpar();

  // On true the face page holds the section itself and _coletar_rf can take it live, so the kept
  // copy goes. On false the copy as read replaces any older one; a file without a section clears
  // it.
  if (desktop_fluxo::aplicar_restauracao(*d, std::move(preparada.rf), caminho)) {
    d->_secao_rf_lida.reset();
  } else {
    // The empty face page: keep the section as read and list the files here.
    d->_secao_rf_lida = rf;
    if (!existentes.isEmpty()) d->_iniciar_leitura_metadados(existentes, false);
  }

  d->_atualizar_aviso_heic_duplicadas();
  d->_atualizar_aviso_video();
  d->checar_estado_executar();
  d->_atualizar_estado_botao_remover();
  d->_atualizar_total_arquivos();
  d->_marcar_miniaturas_desatualizadas();

  log_gerenciador()->info("{}", "Trabalho aberto: " + u8(caminho) + " (" + std::to_string(existentes.size()) + " arquivo(s))");
  // Counts the paths found on disk, not the rows, which may still be being read. With 4 found, 1
  // absent and 2 groups the text has three lines; a zero count of the last two leaves its line
  // out.
  QString texto = t("fluxo_trabalho.trabalho_aberto_arquivos").fmt({{"n", static_cast<int>(existentes.size())}});
  if (preparada.ausentes > 0) texto += '\n' + t("fluxo_trabalho.trabalho_aberto_ausentes").fmt({{"n", preparada.ausentes}});
  const int grupos = rf ? static_cast<int>(rf->grupos.size()) : 0;
  if (grupos > 0) texto += '\n' + t("fluxo_trabalho.trabalho_aberto_rf").fmt({{"n", grupos}});
  _msg(parent, t("fluxo_trabalho.trabalho_aberto_titulo"), texto, false);
}
