// The place-tag and clear-all tools: workers, result message, and the RenomearMixin methods that
// run them (progress window, notice, rows and the tag tab afterwards, stop at close).
#include "gui/desktop/desktop_tags.h"

#include "gui/desktop/dialogos_tarefa.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_renomear.h"
#include "core/modulo_taguear.h"
#include "core/trava_tags.h"
#include "gui/desktop/desktop_renomear.h"
#include "gui/desktop/tela_editar.h"
#include "gui/theme_constants.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace theme_constants;

namespace desktop_tags {
namespace {

// The logger is made on the first call. C++ initialises a local static once even when two threads
// arrive together, which matters because the workers below log from their own threads.
auto& log() {
  static auto l = utils::logger("gui.desktop_tags");
  return l;
}

using json_util::utf8;

// Runs fim when the scope ends, whether the body returned or threw.
template <class F>
struct AoSair {
  // Must not throw: it runs inside a destructor, which is noexcept by default, so an escaping
  // exception would end the program.
  F fim;
  ~AoSair() { fim(); }
};
// AoSair has no constructor to deduce F from, so this guide is what lets callers write AoSair
// fim{lambda} without naming the lambda's type.
template <class F>
AoSair(F) -> AoSair<F>;

}  // namespace

// Judged by the text after the last dot, in any letter case, without opening the file: "IMG.JPG"
// passes, "foto.jpg.png" does not.
bool suportado_geo(const QString& caminho) {
  const QString ext = QFileInfo(caminho).suffix().toLower();
  return ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff";
}

// Called from the worker's thread while the window's timer reads the name. A QString can't be read
// during a write, hence the mutex; the counters beside it are atomic and need none.
void ProgressoTags::definir_nome(const QString& nome) {
  std::lock_guard<std::mutex> trava(mutex_);
  nome_ = nome;
}

// The returned copy is made while the lock is still held, so the caller gets a whole name even if
// the worker replaces it right after.
QString ProgressoTags::nome() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return nome_;
}

MensagemResultado montar_mensagem_geo(const ResultadoGeoTags& r) {
  QStringList partes;
  if (r.interrompido) partes << t("tarefas.renomear_geo.interrompido");
  // Zero counts add no sentence, so the message names just the outcomes that occurred.
  const auto contar = [&](int n, const char* chave) {
    if (n > 0) partes << t(chave).fmt({{"n", n}});
  };
  contar(r.ok, "tarefas.renomear_geo.tagueados");
  contar(r.sem_gps, "tarefas.renomear_geo.sem_gps");
  if (r.falhas_consulta > 0)
    partes << t("tarefas.renomear_geo.consulta_falhou")
                  .fmt({{"n", r.falhas_consulta}, {"motivo", r.motivos_consulta.join(QStringLiteral("; "))}});
  contar(r.falhas, "tarefas.renomear_geo.falhas");
  contar(r.ignorados, "tarefas.renomear_geo.ignorados");
  if (partes.isEmpty()) partes << t("tarefas.renomear_geo.nenhum_processado");
  MensagemResultado m;
  m.mensagem = partes.join(' ');
  if (!r.arquivos_falhos.empty()) m.mensagem += "\n\n" + tela_editar::texto_falhas(r.arquivos_falhos);
  // The first matching case wins. An interrupted run is a warning whatever it wrote; 5 written
  // with no failure is a success, even if other files had no GPS or were ignored; 5 written and 1
  // failed is a warning; none written is an error, even when the sole reason is that 3 files had
  // no position.
  m.tipo = r.interrompido              ? QStringLiteral("aviso")
           : (r.ok > 0 && r.falhas == 0 && r.falhas_consulta == 0) ? QStringLiteral("sucesso")
           : r.ok > 0                    ? QStringLiteral("aviso")
                                         : QStringLiteral("erro");
  return m;
}

// ---- WorkerGeoTags ----

WorkerGeoTags::WorkerGeoTags(QStringList arquivos, int ignorados, std::shared_ptr<ProgressoTags> progresso,
                             QObject* parent)
    : WorkerBase(parent), arquivos_(std::move(arquivos)), progresso_(std::move(progresso)) {
  resultado.ignorados = ignorados;
  // Ignored files are left out of the total, so the bar can reach its end on the files the worker
  // really visits.
  progresso_->total.store(static_cast<int>(arquivos_.size()));
}

void WorkerGeoTags::executar() {
  // The tool window closes on finalizado: it comes after a failed body too.
  const AoSair fim{[this] { emit finalizado(); }};
  processar();
}

// Each visited file ends in one of four counters: ok, sem_gps, falhas_consulta or falhas. Ten
// files may give 6 written, 2 without a position, 1 failed lookup and 1 unreadable block.
void WorkerGeoTags::processar() {
  int feitos = 0;
  for (const QString& caminho : arquivos_) {
    // Checked between files, so the file under way is finished first. A stop that arrives during
    // the last file finds nothing left to skip, and the run does not count as interrupted.
    if (progresso_->interromper.load()) {
      resultado.interrompido = true;
      break;
    }
    progresso_->definir_nome(QFileInfo(caminho).fileName());
    try {
      QString erro;
      const auto tags = modulo_renomear::_ler_tags_exif(caminho, &erro);
      if (!tags) {
        // An unreadable block may hold a position: that is a failure, not "no GPS".
        throw std::runtime_error("EXIF ilegível: " + utf8(erro));
      }
      const auto [lat, lon] = modulo_renomear::_get_decimal_coords(*tags);
      // One missing coordinate is enough to treat the file as having no position.
      if (!lat || !lon) {
        ++resultado.sem_gps;
      } else {
        const auto local = modulo_renomear::_get_location_tags(lat, lon);
        // Tested before the empty names: a failed lookup may bring no names either, and would
        // otherwise be counted as sem_gps.
        if (!local.falha.isEmpty()) {
          // The file has a position: the lookup failed, which is not "no GPS".
          ++resultado.falhas_consulta;
          // Keeps at most three different reasons for the message, while the counter goes on.
          // Forty lookups failing for the same reason give a count of 40 and one reason.
          if (!resultado.motivos_consulta.contains(local.falha) && resultado.motivos_consulta.size() < 3)
            resultado.motivos_consulta << local.falha;
        } else if (local.cidade.isEmpty() && local.bairro.isEmpty()) {
          // The lookup worked but gave neither city nor district, so there is nothing to write;
          // one of the two is enough to go on to the write.
          ++resultado.sem_gps;
        } else if (modulo_renomear::_gravar_localizacao_arquivo(caminho, local.cidade, local.bairro)) {
          ++resultado.ok;
          // _finalizar_geo_tags uses this list to mark the rows whose tags must be read again, so
          // a path belongs here once its write has succeeded.
          resultado.gravados << caminho;
        } else {
          ++resultado.falhas;
          resultado.arquivos_falhos.push_back(
              {caminho, QFileInfo(caminho).isFile() ? exif_local::Falha::bloco : exif_local::Falha::arquivo});
        }
      }
    } catch (const std::exception& e) {
      // Caught per file, so one bad picture does not end the batch. The unreadable-EXIF throw
      // above lands here too and is counted as a failure.
      log()->error("Erro geo tag {}: {}", utf8(caminho), e.what());
      ++resultado.falhas;
      resultado.arquivos_falhos.push_back(
          {caminho, QFileInfo(caminho).isFile() ? exif_local::Falha::bloco : exif_local::Falha::arquivo});
    }
    // Reached after failures as well as successes: valor counts files visited, not files written.
    progresso_->valor.store(++feitos);
  }
}

// ---- clear all ----

std::optional<exif_local::Falha> limpar_tags_arquivo(const QString& caminho) {
  // An empty result means the file is clean; a value says why it isn't. A path that is gone is
  // answered here, before the lock is taken.
  if (!QFileInfo(caminho).isFile()) return exif_local::Falha::arquivo;
  const trava_tags::TravaTags trava(caminho);  // the clear and its read-back as one pass
  // The empty list removes the general tags. No result is checked at this point, because the
  // read-back at the end decides whether the clear worked.
  modulo_taguear::_gravar_tags_gerais(caminho, {});
  const exif_local::LeituraExif antes = exif_local::ler(caminho);
  // The file is edited again only if the key is there. A failed edit is just logged: the key is
  // then still present at the read-back, which turns it into a returned failure.
  if (antes.legivel() && antes.bloco.contem(exif_local::CHAVE_USER_COMMENT)) {
    QString erro;
    if (!exif_local::editar(caminho, [](exif_local::BlocoExif& b) { return b.remover(exif_local::CHAVE_USER_COMMENT); },
                            {}, &erro))
      log()->debug("UserComment não removido de '{}': {}", utf8(caminho), utf8(erro));
  }
  modulo_facial::_limpar_keywords_windows(caminho);
  // Done only when the file now reads clean.
  const exif_local::LeituraExif depois = exif_local::ler(caminho);
  // With no EXIF block left there is nowhere for these tags to remain, so this counts as done and
  // not as a read error.
  if (depois.estado == exif_local::Estado::sem_exif) return std::nullopt;
  if (!depois.legivel()) {
    if (!QFileInfo(caminho).isFile()) return exif_local::Falha::arquivo;
    return depois.estado == exif_local::Estado::nao_suportado ? exif_local::Falha::formato : exif_local::Falha::bloco;
  }
  const bool tem_nomes = depois.bloco.contem(exif_local::CHAVE_USER_COMMENT);
  const bool tem_gerais = !modulo_taguear::ler_tags_gerais(caminho).isEmpty();
  if (!tem_nomes && !tem_gerais) return std::nullopt;
  // Something survived the clear. If the file can be written, the fault is put on its block; if it
  // can't, on its format.
  return exif_local::gravavel(caminho) ? exif_local::Falha::bloco : exif_local::Falha::formato;
}

WorkerLimparTags::WorkerLimparTags(QStringList arquivos, std::shared_ptr<ProgressoTags> progresso, QObject* parent)
    : WorkerBase(parent), arquivos_(std::move(arquivos)), progresso_(std::move(progresso)) {
  progresso_->total.store(static_cast<int>(arquivos_.size()));
}

void WorkerLimparTags::executar() {
  // The tool window closes on finalizado: it comes after a failed body too.
  const AoSair fim{[this] { emit finalizado(); }};
  processar();
}

void WorkerLimparTags::processar() {
  // COM is initialised per thread, so this runs here in the worker's thread and not in the
  // constructor, which runs in the thread that creates the worker.
  plataforma::inicializar_com();
  int feitos = 0;
  for (const QString& caminho : arquivos_) {
    if (progresso_->interromper.load()) {
      // At this point feitos is also the index of the file about to be handled. With 10 files and
      // a stop after 4, mid(4) gives the 6 that were not touched.
      resultado.nao_alcancados = arquivos_.mid(feitos);
      break;
    }
    try {
      if (const auto falha = limpar_tags_arquivo(caminho)) {
        ++resultado.falhas;
        resultado.arquivos_falhos.push_back({caminho, *falha});
      } else {
        ++resultado.ok;
      }
    } catch (const std::exception& e) {
      log()->error("Falha ao limpar tags de '{}': {}", utf8(caminho), e.what());
      ++resultado.falhas;
      // An exception doesn't say which step broke, so the file is reported under the general block
      // failure.
      resultado.arquivos_falhos.push_back({caminho, exif_local::Falha::bloco});
    }
    progresso_->valor.store(++feitos);
  }
}

}  // namespace desktop_tags

// =================================================================================================
// RenomearMixin: the tools
// =================================================================================================

using desktop_tags::ProgressoTags;
using json_util::utf8;

namespace {

auto& log_mixin() {
  static auto l = utils::logger("gui.desktop_tags");
  return l;
}

}  // namespace

// Qt keeps override cursors on a stack, so each push needs its own pop. Tying the pair to an
// object's lifetime keeps them matched on early returns and exceptions, and lets two waits nest.
RenomearMixin::CursorEspera::CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
RenomearMixin::CursorEspera::~CursorEspera() { QApplication::restoreOverrideCursor(); }

// A tool counts as running until its _finalizar method takes the execution object, which is later
// than the moment its thread finishes the files.
bool RenomearMixin::_ferramenta_tags_rodando() const { return _execucao_geo || _execucao_limpar; }

void RenomearMixin::_travar_tela_editar(bool travar) {
  if (_tela_editar) _tela_editar->setEnabled(!travar);
}

// Returns true once the worker has been started; the callback then runs from _finalizar_geo_tags.
// On false nothing was started and the callback is not called.
bool RenomearMixin::_executar_geo_tags(const QStringList& arquivos, std::function<void()> callback_ao_finalizar) {
  if (_ferramenta_tags_rodando()) {
    log_mixin()->warn("Uma ferramenta de tags ainda está em execução; aguarde o fim dela");
    return false;
  }
  QStringList manter;
  int ignorados = 0;
  for (const QString& c : arquivos) {
    // Paths that no longer exist count as ignored, together with the unsupported extensions.
    if (QFileInfo(c).isFile() && desktop_tags::suportado_geo(c))
      manter << c;
    else
      ++ignorados;
  }
  if (manter.isEmpty()) {
    _mostrar_dialogo_resultado(t("comum.aviso_titulo"), t("tarefas.renomear_geo.nenhum_suportado"),
                               QStringLiteral("aviso"));
    return false;
  }
  _aguardar_gravacoes_tela_editar();
  auto ex = std::make_unique<ExecucaoGeo>();
  ex->progresso = std::make_shared<ProgressoTags>();
  ex->callback_ao_finalizar = std::move(callback_ao_finalizar);

  QDialog* janela = _criar_dialogo_com_icone(this);
  janela->setWindowTitle(t("tarefas.renomear_geo.titulo_janela"));
  janela->setModal(true);
  janela->setFixedSize(450, 240);
  const auto partes = dialogos_tarefa::montar_janela_progresso(
      janela, t("tarefas.renomear_geo.titulo"), t("tarefas.renomear_geo.iniciando"),
      t("tarefas.renomear_geo.interromper_botao"), estilo_botao_interromper() + estilo_tooltip_widget());
  ex->janela = janela;
  ex->barra = partes.barra;
  ex->status = partes.status;
  ex->botao_parar = partes.botao_parar;
  QPushButton* parar = partes.botao_parar;

  ex->worker = novo_worker<desktop_tags::WorkerGeoTags>(manter, ignorados, ex->progresso);
  _worker_geotags = ex->worker;
  // The handler goes through _execucao_geo and not the local ex, which is moved away below and
  // would be empty by the time of a click. It only asks for the stop: the window stays until the
  // worker finishes its current file and emits finalizado.
  connect(parar, &QPushButton::clicked, this, [this] {
    guarda::executar([&] {
      if (!_execucao_geo) return;
      _execucao_geo->worker->parar();
      if (_execucao_geo->botao_parar) {
        _execucao_geo->botao_parar->setEnabled(false);
        _execucao_geo->botao_parar->setText(t("tarefas.renomear_geo.interrompendo_botao"));
      }
      if (_execucao_geo->status) _execucao_geo->status->setText(t("tarefas.renomear_geo.interrompendo_status"));
    });
  });
  ex->timer = new QTimer(this);
  ex->timer->setInterval(300);
  connect(ex->timer, &QTimer::timeout, this, [this] { guarda::executar([&] { _tick_geo_tags(); }); });
  // finalizado is emitted in the worker's thread. The queued connection moves the handler to the
  // GUI thread, where widgets may be touched and where waiting for the worker does not mean a
  // thread waiting for itself.
  connect(ex->worker, &desktop_tags::WorkerGeoTags::finalizado, this,
          [this] { guarda::executar([&] { _finalizar_geo_tags(true); }); }, Qt::QueuedConnection);
  // Stored before the worker and the timer start, since their handlers look for the run in this
  // member and do nothing when it is empty.
  _execucao_geo = std::move(ex);
  _travar_tela_editar(true);
  log_mixin()->info("Geo tags: {} arquivo(s), {} ignorado(s)", manter.size(), ignorados);
  janela->show();
  dialogos_tarefa::centrar_na_tela(janela);
  _execucao_geo->worker->start();
  _execucao_geo->timer->start();
  return true;
}

void RenomearMixin::_tick_geo_tags() {
  ExecucaoGeo* ex = _execucao_geo.get();
  if (!ex || !ex->janela || !ex->janela->isVisible()) return;
  const int total = ex->progresso->total.load();
  // Guards the division below.
  if (total <= 0) return;
  const int valor = ex->progresso->valor.load();
  const bool rodando = ex->worker->isRunning();
  int pct = valor * 100 / total;
  // Keeps 100 for a finished thread. With 3 of 7 files done the bar shows 42; with 7 of 7 done and
  // the thread still ending it shows 99.
  if (rodando) pct = std::min(pct, 99);
  if (ex->barra) ex->barra->setValue(rodando ? pct : 100);
  // After a stop request the text set by the button must remain, so the tick no longer overwrites
  // it.
  if (ex->status && !ex->progresso->interromper.load()) {
    const QString nome = ex->progresso->nome();
    ex->status->setText(nome.isEmpty()
                            ? t("tarefas.renomear_geo.processando").fmt({{"atual", valor}, {"total", total}})
                            : t("tarefas.renomear_geo.geocodificando")
                                  .fmt({{"nome", nome}, {"atual", valor}, {"total", total}}));
  }
}

void RenomearMixin::_finalizar_geo_tags(bool mostrar_resultado) {
  // After _parar_tags has finalised the run directly, the queued finalizado may still be
  // delivered; it finds the member empty and ends here.
  if (!_execucao_geo) return;
  // Taken out of the member first, so the run no longer counts as active while the callback and
  // the result dialog execute, and a nested call cannot finalise it twice.
  std::unique_ptr<ExecucaoGeo> ex = std::move(_execucao_geo);
  // finalizado is emitted from inside executar, so the thread may still be unwinding. Deleting a
  // running thread object would abort the program.
  ex->worker->wait();
  ex->timer->stop();
  ex->timer->deleteLater();
  if (ex->barra) ex->barra->setValue(100);
  if (ex->janela) {
    ex->janela->close();
    ex->janela->deleteLater();
  }
  // A copy, because the worker that owns the result is deleted on the next line.
  const desktop_tags::ResultadoGeoTags r = ex->worker->resultado;
  delete ex->worker;  // finished: waited for above
  const auto m = desktop_tags::montar_mensagem_geo(r);
  log_mixin()->info("Geo tags concluído: {}", utf8(m.mensagem));
  // Unlocks and re-reads the edit tab before the callback, so the callback finds the window usable
  // again.
  _apos_ferramenta_tags(r.gravados);
  if (ex->callback_ao_finalizar) ex->callback_ao_finalizar();
  if (mostrar_resultado) _mostrar_dialogo_resultado(t("tarefas.renomear_geo.resultado_titulo"), m.mensagem, m.tipo);
}

void RenomearMixin::_limpar_tags_marcados() {
  QStringList caminhos;
  for (const QString& c : _linhas_selecionadas())
    if (!c.isEmpty()) caminhos << c;
  if (caminhos.isEmpty()) {
    _mostrar_dialogo_resultado(t("et.limpar_tags.titulo"), t("et.limpar_tags.nenhum_selecionado"),
                               QStringLiteral("aviso"));
    return;
  }
  // _ocupado covers other tasks of the window too, and this tool sets it for its own duration.
  if (_ocupado || _ferramenta_tags_rodando()) {
    log_mixin()->warn("Uma tarefa ainda está em execução; aguarde o fim dela");
    return;
  }
  // confirmar_limpar_tags, when set, answers in place of the message box, so the flow can run
  // without a user at the screen.
  const auto perguntar = confirmar_limpar_tags ? confirmar_limpar_tags : [](QWidget* pai, int n) {
    QMessageBox caixa(pai);
    caixa.setIcon(QMessageBox::Warning);
    caixa.setStyleSheet(estilo_dialogo_base());
    caixa.setWindowTitle(t("et.limpar_tags.titulo"));
    caixa.setText(t("et.limpar_tags.confirmar").fmt({{"n", n}}));
    QPushButton* apagar = caixa.addButton(t("et.limpar_tags.apagar_botao"), QMessageBox::AcceptRole);
    apagar->setStyleSheet(estilo_botao_dialogo_negativo());
    QPushButton* cancelar = caixa.addButton(t("et.limpar_tags.cancelar_botao"), QMessageBox::RejectRole);
    cancelar->setStyleSheet(estilo_botao_dialogo_positivo());
    caixa.exec();
    // Closing the box in some other way than the erase button counts as a refusal.
    return caixa.clickedButton() == apagar;
  };
  if (!perguntar(this, static_cast<int>(caminhos.size()))) return;

  _aguardar_gravacoes_tela_editar();
  auto ex = std::make_unique<ExecucaoLimpar>();
  ex->progresso = std::make_shared<ProgressoTags>();
  ex->caminhos = caminhos;
  // The label is created on the first use and kept as a child of the window; later runs show the
  // same one again.
  if (!_popup_limpar_tags) {
    _popup_limpar_tags = new QLabel(this);
    _popup_limpar_tags->setAlignment(Qt::AlignCenter);
    _popup_limpar_tags->setStyleSheet(estilo_aviso_popup());
  }
  _mostrar_aviso_limpar(t("et.limpar_tags.limpando_status").fmt({{"atual", 0}, {"total", caminhos.size()}}));
  // Held by the execution object, so the wait cursor lasts beyond this method, until
  // _finalizar_limpar_tags releases it.
  ex->cursor = std::make_unique<CursorEspera>();
  ex->worker = novo_worker<desktop_tags::WorkerLimparTags>(caminhos, ex->progresso);
  _worker_limpar_tags = ex->worker;
  ex->timer = new QTimer(this);
  ex->timer->setInterval(200);
  connect(ex->timer, &QTimer::timeout, this, [this] {
    guarda::executar([&] {
      if (!_execucao_limpar) return;
      _mostrar_aviso_limpar(t("et.limpar_tags.limpando_status")
                                .fmt({{"atual", _execucao_limpar->progresso->valor.load()},
                                      {"total", _execucao_limpar->progresso->total.load()}}));
    });
  });
  connect(ex->worker, &desktop_tags::WorkerLimparTags::finalizado, this,
          [this] { guarda::executar([&] { _finalizar_limpar_tags(true); }); }, Qt::QueuedConnection);
  _execucao_limpar = std::move(ex);
  // Set before the worker starts and undone in _finalizar_limpar_tags, so a second clear is
  // refused in between.
  _definir_ocupado(true);
  _travar_tela_editar(true);
  log_mixin()->info("Limpando tags de {} arquivo(s)", caminhos.size());
  _execucao_limpar->worker->start();
  _execucao_limpar->timer->start();
}

void RenomearMixin::_mostrar_aviso_limpar(const QString& texto) {
  if (!_popup_limpar_tags) return;
  _popup_limpar_tags->setText(texto);
  _popup_limpar_tags->adjustSize();
  // The position uses the label's own size, so adjustSize must come first. A 300 wide label in a
  // 1000 wide window goes to x = 350.
  _popup_limpar_tags->move((width() - _popup_limpar_tags->width()) / 2, (height() - _popup_limpar_tags->height()) / 2);
  _popup_limpar_tags->show();
  _popup_limpar_tags->raise();
}

void RenomearMixin::_finalizar_limpar_tags(bool mostrar_resultado) {
  if (!_execucao_limpar) return;
  std::unique_ptr<ExecucaoLimpar> ex = std::move(_execucao_limpar);
  ex->worker->wait();
  ex->timer->stop();
  ex->timer->deleteLater();
  const desktop_tags::ResultadoLimparTags r = ex->worker->resultado;
  delete ex->worker;  // finished: waited for above
  if (!r.nao_alcancados.isEmpty())
    log_mixin()->warn("Limpeza de tags interrompida; {} arquivo(s) não alcançado(s): {}", r.nao_alcancados.size(),
                      utf8(r.nao_alcancados.join(", ")));
  // Takes the whole selection, not just the successes: a file reported as failed may still have
  // lost part of its tags, so its row must be read again too.
  _apos_ferramenta_tags(ex->caminhos);
  _desnomear_grupos_faciais(ex->caminhos);
  if (mostrar_resultado) {
    _mostrar_aviso_limpar(t("et.limpar_tags.finalizando_status"));
    // This method holds the GUI thread, so the new text needs the event loop to be painted.
    // _ocupado is still true here, which makes _limpar_tags_marcados refuse a click handled during
    // the call.
    QApplication::processEvents();
  }
  if (_popup_limpar_tags) _popup_limpar_tags->hide();
  // Released before the result dialog, which would otherwise open under the wait cursor.
  ex->cursor.reset();
  _definir_ocupado(false);
  log_mixin()->info("Tags limpas: {} ok, {} falha(s)", r.ok, r.falhas);
  if (!mostrar_resultado) return;
  QString msg = t("et.limpar_tags.removidas").fmt({{"n", r.ok}});
  if (r.falhas > 0) msg += ' ' + t("et.limpar_tags.falhas").fmt({{"n", r.falhas}});
  if (!r.arquivos_falhos.empty()) msg += "\n\n" + tela_editar::texto_falhas(r.arquivos_falhos);
  _mostrar_dialogo_resultado(t("et.limpar_tags.titulo"), msg,
                             r.falhas == 0 ? QStringLiteral("sucesso") : QStringLiteral("aviso"));
}

// The shared ending of both tools. Paths with no row in the list are skipped, and an empty list
// still unlocks and re-reads the edit tab, so it must be called even when nothing was written.
void RenomearMixin::_apos_ferramenta_tags(const QStringList& caminhos) {
  // The owner's rows by key: unread tags clear the title and subject too.
  for (const QString& c : caminhos)
    if (const auto* l = estado_lista->linha_do_caminho(c)) _marcar_tags_nao_lidas(l->registro.caminho);
  _travar_tela_editar(false);
  _reler_tela_editar();
}

AbaEditarBase* RenomearMixin::_criar_tela_editar() { return new TelaEditar(this); }

void RenomearMixin::_reler_tela_editar() {
  // Forget what the tab read: its next edit would write back the names or places just changed.
  if (auto* tela = qobject_cast<TelaEditar*>(_tela_editar)) tela->reler();
}

void RenomearMixin::_desnomear_grupos_faciais(const QStringList& caminhos) {
  // Groups holding any of the cleared files lose their names in the face tab.
  if (_tela_facial) _tela_facial->desnomear_grupos(caminhos);
}

void RenomearMixin::_aguardar_gravacoes_tela_editar(bool fechando) {
  // The tab's queued writes go first: two writers of one file at once would lose one's change.
  auto* tela = qobject_cast<TelaEditar*>(_tela_editar);
  // Leaves before the cursor is changed when there is no such tab or it has nothing queued.
  if (!tela || !tela->ocupada()) return;
  CursorEspera cursor;
  tela->aguardar_gravacoes(fechando);
}

// The edit tab's writes are finished first, then each running tool is stopped and waited for. The
// finalisers are called directly because the queued finalizado needs an event loop that may not
// run again at close; false keeps them from opening a dialog.
void RenomearMixin::_parar_tags() {
  _aguardar_gravacoes_tela_editar(true);
  if (_execucao_geo) {
    _execucao_geo->worker->parar_e_esperar();
    _finalizar_geo_tags(false);
  }
  if (_execucao_limpar) {
    _execucao_limpar->worker->parar_e_esperar();
    _finalizar_limpar_tags(false);
  }
}
