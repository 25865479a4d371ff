// The import run: start checks, the engine on a pool thread, the progress dialog with the
// reconnect question, the result dialog and the move of screenshots into PRINTS.
#include "core/apple_client.h"
#include "core/modulo_baixar.h"
#include "gui/importar/tela_importar.h"
#include "gui/theme_constants.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <mutex>

using namespace theme_constants;
using i18n::t;

namespace {

// The logger is fetched on the first call and kept in a function-local static, whose
// initialisation C++ makes thread-safe; both the GUI thread and the import job log through it.
auto log() {
  static auto l = utils::logger("gui.tela_importar");
  return l;
}

std::string ss(const QString& s) { return s.toStdString(); }

// Seconds since the epoch as a double, so the difference of two readings keeps its fraction; the
// progress callback uses it to time the transfer.
double agora_seg() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the run hands to the GUI thread: written before `fechar`, read after the dialog closed.
struct Desfecho {
  // Set when the engine returned a result; an exception afterwards empties it again, so a result
  // and an error are not both left for the GUI thread.
  std::optional<TelaImportar::ResultadoImportacao> dados;
  // The text for the error box. It is filled when the engine gave no result or threw a standard
  // exception.
  std::optional<QString> erro;
  // Stored with release and loaded with acquire: a GUI thread that reads true also sees everything
  // the job wrote to the two fields above. Setting it earlier would let the dialog close over a
  // half-written outcome.
  std::atomic<bool> fechar{false};
};

// Plain text is forced because these labels show error messages, where a "<" or "&" would
// otherwise be taken for markup. The label starts without a parent and gets one when it is added
// to a dialog's layout.
QLabel* corpo(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setStyleSheet(estilo_dialog_label_principal());
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QFrame* linha_separadora() {
  auto* f = new QFrame;
  f->setFixedHeight(1);
  f->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(COLOR_BORDER_MEDIUM));
  return f;
}

// Blocks in its own event loop until answered, so timers of the screen go on firing meanwhile.
// Call it on the GUI thread only; the import job leaves its error text in Desfecho instead.
void caixa(QWidget* pai, QMessageBox::Icon icone, const QString& titulo, const QString& texto) {
  QMessageBox m(icone, titulo, texto, QMessageBox::Ok, pai);
  m.setStyleSheet(estilo_dialogo_base());
  m.setTextFormat(Qt::PlainText);
  m.exec();
}

}  // namespace

// Escape ends up here. Before the run is over the dialog stays open and the key only asks for the
// interruption; the closing timer sets pode_fechar once the job has reported its end.
void DialogoProgresso::reject() {
  if (pode_fechar) {
    QDialog::reject();
    return;
  }
  if (ao_interromper) ao_interromper();
}

void DialogoProgresso::closeEvent(QCloseEvent* e) {
  if (pode_fechar) {
    QDialog::closeEvent(e);
    return;
  }
  // Ignoring the event keeps the window open. The base handler is skipped on this path, so the
  // interruption is asked for once and not a second time through reject().
  e->ignore();
  if (ao_interromper) ao_interromper();
}

void TelaImportar::_aplicar_icone_padrao_janela(QWidget* janela) {
  const QIcon icone = parent_app ? parent_app->windowIcon() : QIcon();
  if (!icone.isNull()) janela->setWindowIcon(icone);
}

// The dialog is on the heap and has a parent, so Qt would delete it with that parent; a caller
// that wants it gone sooner deletes it itself, as the result dialog does with a unique_ptr.
QDialog* TelaImportar::_criar_dialogo_com_icone(QWidget* pai) {
  auto* d = new QDialog(pai ? pai : this);
  _aplicar_icone_padrao_janela(d);
  return d;
}

// Turns the engine's lists into the counts and texts the result dialog shows. It is static and
// reads nothing of the screen, because the import job calls it on its own thread.
TelaImportar::ResultadoImportacao TelaImportar::montar_resultado(const modulo_baixar::ResultadoOrganizar& r,
                                                                 const QString& pasta_fotos) {
  ResultadoImportacao d;
  for (const auto& e : r.erros) {
    // An interruption arrives as an entry among the errors. It is taken out here and becomes a
    // flag, so with three entries of which one is the mark, the dialog says "interrupted" and
    // lists two errors.
    if (importar_regras::marca_interrupcao(e)) d.foi_interrompida = true;
    else d.lista_erros << QString::fromStdString(e);
  }
  d.titulo = d.foi_interrompida ? t("tela_importar.progresso.titulo_interrompida") : t("tela_importar.progresso.titulo_concluida");
  d.total_fotos = static_cast<int>(r.fotos.size());
  d.total_videos = static_cast<int>(r.videos.size());
  d.total_duplicados = static_cast<int>(r.duplicados_meta.size());
  d.total_ignorados = static_cast<int>(r.ignorados.size());
  d.total_heic_heif = r.heic_heif;
  d.total_png = r.png;
  for (const auto& f : r.outros_formatos) d.outros_formatos << QString::fromStdString(f);
  d.pasta_destino_fotos = pasta_fotos;
  return d;
}

void TelaImportar::_iniciar_importacao() {
  // _importando also guards against re-entry: the run below spins nested event loops, in which a
  // second click on the import button could arrive. Without a destination there is nowhere to
  // create the folders, so the call does nothing.
  if (pasta_destino.isEmpty() || _importando) return;
  // Until the last dialog closes, nothing restarts polling: a poll could reload the table mid-run.
  _importando = true;
  try {
    // The radio button counts only while duplicates are known to exist; otherwise the action goes
    // back to "refugo", whatever was chosen for an earlier selection.
    const bool ignorar = info_duplicadas && info_duplicadas->tem_duplicadas && radio_ignorar->isChecked();
    acao_duplicadas = ignorar ? "ignorar" : "refugo";
    if (_timer_polling) _timer_polling->stop();
    std::vector<std::string> itens;
    _tamanhos_itens.clear();
    _datas_itens.clear();
    // With no loaded device the list stays empty, as it does with no selected row;
    // executar_importacao then detects a device itself and the run takes its whole DCIM folder.
    if (_udid_carregado) {
      const int n = tree_pastas->topLevelItemCount();
      for (int i = 0; i < n; ++i) {
        const QTreeWidgetItem* it = tree_pastas->topLevelItem(i);
        if (!it->isSelected()) continue;
        const QString caminho = it->data(0, Qt::UserRole + 2).toString();
        if (caminho.isEmpty()) continue;
        // The item id is "APPLE:", the device identifier, ":" and the path on the device. The same
        // string keys the size and date maps, so all three must be built from one id or the
        // engine's lookups would miss.
        const std::string id = "APPLE:" + *_udid_carregado + ":" + ss(caminho);
        itens.push_back(id);
        _tamanhos_itens[id] = it->data(2, Qt::UserRole + 10).toLongLong();
        const QVariant ts = it->data(0, Qt::UserRole + 1);
        // A missing or zero time gets no entry at all, so the engine can tell "no date" from a
        // real one instead of receiving 1970.
        if (ts.isValid() && ts.toDouble() != 0) _datas_itens[id] = ts.toDouble();
      }
    }
    // Returns only after the run and its dialogs have finished, since they are executed modally;
    // that is why the lines after the try block can release the guard and restart polling.
    executar_importacao(acao_duplicadas, info_calculada, itens);
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao iniciar importação: ") + e.what());
    caixa(this, QMessageBox::Critical, t("tela_importar.erros.titulo_importacao"),
          t("tela_importar.erros.iniciar_importacao").fmt({{"erro", QString::fromUtf8(e.what())}}));
  }
  // Reached after a normal end, an early return inside the run or a caught exception alike.
  // Leaving the guard set would block later imports, and a stopped timer would leave device
  // changes unnoticed.
  _importando = false;
  if (_timer_polling) _timer_polling->start(4000);
}

void TelaImportar::executar_importacao(const std::string& acao, const std::optional<InfoCalculada>& info,
                                       const std::vector<std::string>& itens) {
  QWidget* pai = parent_app ? parent_app : this;
  try {
    std::string udid;
    // The identifier is read back from the first item, between the first two colons: in
    // "APPLE:abc:/DCIM/1.JPG" they stand at 5 and 9, so substr(6, 3) gives "abc". Later colons in
    // the path do no harm. With fewer than two colons udid stays empty and goes to the validity
    // check as such.
    if (!itens.empty()) {
      const std::string& primeiro = itens.front();
      const auto a = primeiro.find(':');
      const auto b = a == std::string::npos ? std::string::npos : primeiro.find(':', a + 1);
      if (b != std::string::npos) udid = primeiro.substr(a + 1, b - a - 1);
    } else {
      const auto dispositivos = apple_client::detectar_dispositivos_apple();
      if (dispositivos.empty()) {
        caixa(pai, QMessageBox::Warning, QStringLiteral("Dispositivo Não Encontrado"),
              QStringLiteral("Nenhum dispositivo Apple conectado foi detectado.\n\n"
                             "Por favor, conecte seu dispositivo via USB e tente novamente."));
        return;
      }
      // With several devices connected and nothing selected, the first one detected is imported.
      udid = dispositivos.front().udid;
    }
    // The check stands before any folder is made or thread started. Its exception, like the one
    // for the folders, is caught below and shown as an error box.
    if (!apple_client::udid_valido(udid)) throw std::runtime_error("identificador de dispositivo inválido");
    const importar_regras::Contagem c = info ? info->contagem : importar_regras::Contagem{};
    const double segundos = info ? info->segundos : 0;
    // An estimate that counted nothing ends the run here, but a missing estimate does not: the
    // import then goes ahead with an expected total of 0, and the real total comes from the
    // engine's progress calls.
    if (info && c.fotos == 0 && c.videos == 0) {
      caixa(pai, QMessageBox::Information, QStringLiteral("Nenhum Arquivo Encontrado"),
            QStringLiteral("Não foram encontrados arquivos de foto ou vídeo na pasta DCIM do dispositivo.\n\n"
                           "Não há nada para importar."));
      return;
    }
    const QString fotos = pasta_destino + "/" + modulo_baixar::PASTA_FOTO;
    const QString videos = pasta_destino + "/" + QString::fromUtf8(modulo_baixar::PASTA_VIDEO);
    // mkpath also succeeds when the folder already exists, so importing again into the same
    // destination passes here.
    if (!QDir().mkpath(fotos) || !QDir().mkpath(videos))
      throw std::runtime_error("não foi possível criar as pastas de destino");
    if (info && info->duplicadas.tem_duplicadas)
      log()->info("Duplicadas: " + std::to_string(info->duplicadas.num_fotos_existentes) + " fotos, " +
                  std::to_string(info->duplicadas.num_videos_existentes) + " vídeos; ação: " + acao);
    // The two maps are passed by value, so the job works on its own copies and a later selection
    // cannot change them under it.
    _executar_com_progresso(udid, fotos, videos, acao, c.total(), itens, segundos, _tamanhos_itens, _datas_itens);
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao executar importação: ") + e.what());
    caixa(pai, QMessageBox::Critical, t("tela_importar.erros.titulo_generico"),
          t("tela_importar.erros.executar_importacao").fmt({{"erro", QString::fromUtf8(e.what())}}));
  }
}

// Runs one import from start to result. The engine works on another thread while this function
// waits in the dialog's event loop; the two sides share the flag (progress, status, interruption,
// reconnection) and the Desfecho (outcome).
void TelaImportar::_executar_com_progresso(const std::string& udid, const QString& pasta_fotos,
                                           const QString& pasta_videos, const std::string& acao, int64_t esperados,
                                           const std::vector<std::string>& itens_dados, double segundos,
                                           modulo_baixar::TamanhosItens tamanhos, modulo_baixar::DatasItens datas) {
  auto flag = std::make_shared<modulo_baixar::FlagInterromper>();
  // Negative counts are raised to 0, which the refresh treats as "total unknown" and leaves the
  // bar where it is.
  flag->total.store(std::max<int64_t>(0, esperados));
  _flag_progresso = flag;

  auto* dialogo = new DialogoProgresso(parent_app ? parent_app : this);
  _aplicar_icone_padrao_janela(dialogo);
  // A QPointer, so it turns null by itself when the dialog is deleted after the run. The reconnect
  // question uses it as its parent.
  _dialogo_progresso = dialogo;
  dialogo->setObjectName(QStringLiteral("dialogo_progresso"));
  dialogo->setWindowTitle(t("tela_importar.progresso.titulo_janela"));
  dialogo->setFixedSize(400, 220);
  dialogo->setStyleSheet(estilo_dialog_frame());
  dialogo->setModal(true);
  auto* externo = new QVBoxLayout(dialogo);
  externo->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame;
  frame->setStyleSheet(estilo_dialog_frame());
  externo->addWidget(frame);
  auto* l = new QVBoxLayout(frame);
  l->setContentsMargins(30, 25, 30, 25);
  l->setSpacing(15);
  l->setAlignment(Qt::AlignCenter);
  auto* titulo_prog = new QLabel(t("tela_importar.progresso.titulo"));
  titulo_prog->setStyleSheet(estilo_dialog_titulo());
  titulo_prog->setAlignment(Qt::AlignCenter);
  l->addWidget(titulo_prog);
  auto* barra = new QProgressBar;
  barra->setRange(0, 100);
  barra->setValue(0);
  barra->setFixedWidth(340);
  barra->setStyleSheet(estilo_progressbar());
  l->addWidget(barra, 0, Qt::AlignCenter);
  auto* status = new QLabel(t("tela_importar.progresso.iniciando"));
  status->setObjectName(QStringLiteral("status_progresso"));
  status->setStyleSheet(estilo_dialog_label_info());
  status->setAlignment(Qt::AlignCenter);
  status->setWordWrap(true);
  status->setFixedWidth(340);
  status->setMinimumHeight(36);
  status->setTextFormat(Qt::PlainText);
  l->addWidget(status, 0, Qt::AlignCenter);
  auto* botao = new QPushButton(t("tela_importar.progresso.interromper_botao"));
  botao->setObjectName(QStringLiteral("btn_interromper"));
  botao->setStyleSheet(estilo_botao_interromper());
  l->addWidget(botao, 0, Qt::AlignCenter);

  // Asking to stop only sets the flag; the dialog remains until the engine has returned and the
  // job reports its end. The flag is captured as a shared pointer, and asking again through Escape
  // merely repeats the same assignments.
  auto interromper = [flag, botao, status] {
    flag->interromper.store(true);
    botao->setEnabled(false);
    botao->setText(t("tela_importar.progresso.interrompendo_botao"));
    status->setText(t("tela_importar.progresso.interrompendo_status"));
  };
  dialogo->ao_interromper = [interromper] { guarda::executar(interromper); };
  connect(botao, &QPushButton::clicked, dialogo, [interromper] { guarda::executar(interromper); });

  auto desfecho = std::make_shared<Desfecho>();
  auto* timer_fechar = new QTimer(dialogo);
  auto* timer_refresh = new QTimer(dialogo);
  // Polls for the end of the job on the GUI thread, so the job itself need not touch a widget. It
  // also fires inside the nested loop of the reconnect question, which has to be dismissed first:
  // exec() of the progress dialog cannot return while the question's own exec() is still running.
  connect(timer_fechar, &QTimer::timeout, dialogo, [this, desfecho, dialogo, timer_fechar] {
    if (!desfecho->fechar.load(std::memory_order_acquire)) return;
    timer_fechar->stop();
    if (_caixa_reconexao) _caixa_reconexao->reject();  // the run is over: the question answers "Cancelar"
    dialogo->pode_fechar = true;
    dialogo->accept();
  });
  // Copies the shared progress to the widgets. The timer is a child of the dialog and stops once
  // the dialog is hidden.
  connect(timer_refresh, &QTimer::timeout, dialogo, [this, barra, status, timer_refresh, dialogo] {
    if (!dialogo->isVisible()) {
      timer_refresh->stop();
      return;
    }
    guarda::executar([&] { _atualizar_progresso(barra, status); });
  });

  // The engine's job: holds only shared records, never the screen.
  std::vector<std::string> itens = itens_dados;
  // No selected items means the whole DCIM folder of the device, written as a single item in the
  // same id format.
  if (itens.empty()) itens.push_back("APPLE:" + udid + ":/DCIM");
  // The engine and the counter are copied to locals so that [=] captures the copies. Naming the
  // members inside the lambda would capture this and tie the job to a screen that may be destroyed
  // before it ends.
  auto motor = motor_importacao;
  auto contador = enviar_arquivos_importados;
  // Not waited for at exit either: the quit path kills its device runs and the engine stops.
  _iniciar_tarefa_dispositivo(QStringLiteral("importacao"), [=] {
    guarda::executar_destacada("importacao", [&] {
      try {
        const int64_t total = std::max<int64_t>(0, esperados);
        flag->total.store(total);
        const int64_t s = std::max<int64_t>(0, static_cast<int64_t>(segundos));
        // A positive estimate seeds the smoothed time, so the first measured value is blended with
        // it instead of standing alone. An estimate under one second truncates to 0 and leaves no
        // seed.
        if (s > 0) flag->eta_suavizado_seg.store(static_cast<double>(s));
        flag->definir_status(importar_regras::montar(importar_regras::status_inicial(total, segundos)));
        // Called on the engine's thread, so it writes to the flag and leaves the widgets to the
        // refresh timer.
        auto progresso = [flag](int a, int tt) {
          // The clock starts at the first call with a file done, not at the start of the job, so
          // the time the engine spends preparing does not lower the rate. NaN stands for "not
          // started".
          if (a > 0 && std::isnan(flag->inicio_transferencia.load())) flag->inicio_transferencia.store(agora_seg());
          flag->valor.store(a);
          flag->total.store(tt);
          QString texto = t("tela_importar.progresso.copiando").fmt({{"atual", a}, {"total", tt}});
          const double inicio = flag->inicio_transferencia.load();
          // The remaining time is worked out from the average rate so far, and not in the first 3
          // seconds, when the rate jumps about. With 50 of 200 files after 10 s the rate is 5 per
          // second and the raw value 150 / 5 = 30 s, which is then smoothed against the previous
          // one. At the last file nothing remains and the suffix is left out, which also keeps the
          // raw value above zero.
          if (!std::isnan(inicio) && a > 0 && tt > a) {
            const double decorrido = agora_seg() - inicio;
            if (decorrido >= 3.0) {
              const double taxa = a / decorrido;
              const double bruto = (tt - a) / taxa;
              const double anterior = flag->eta_suavizado_seg.load();
              const double eta = importar_regras::suavizar_eta(
                  std::isnan(anterior) ? std::nullopt : std::optional<double>(anterior), bruto);
              flag->eta_suavizado_seg.store(eta);
              texto += importar_regras::montar(importar_regras::sufixo_restante(eta));
            }
          }
          flag->definir_status(texto);
        };
        const auto r = motor(itens, pasta_fotos, pasta_videos, progresso, flag, acao, tamanhos, datas);
        // An empty optional means the engine has no result to show, which is reported as an error;
        // a run with errors inside its result still goes to the result dialog.
        if (!r) {
          desfecho->erro = t("tela_importar.progresso.sem_resultados");
        } else {
          desfecho->dados = montar_resultado(*r, pasta_fotos);
          // Photos and videos make up the number handed to the counter; duplicates and ignored
          // files do not, and a run that brought nothing is not reported.
          const long long n = static_cast<long long>(r->fotos.size() + r->videos.size());
          if (n > 0 && contador) contador(n);
        }
      } catch (const std::exception& e) {
        log()->error(std::string("Erro na thread de importação: ") + e.what());
        // The exception may come after the result was stored, for example from the counter. The
        // result is dropped because the GUI thread looks at it first and would otherwise hide the
        // error.
        desfecho->dados.reset();
        desfecho->erro = t("tela_importar.progresso.erro_durante").fmt({{"erro", QString::fromUtf8(e.what())}});
      }
    });
    // Stands outside the try block so that a failed run closes the dialog too. Nothing may be
    // written to desfecho after this line, as the GUI thread is free to read it.
    desfecho->fechar.store(true, std::memory_order_release);
  });
  timer_fechar->start(100);
  timer_refresh->start(100);
  // The nested loop keeps the window painting and both timers firing. It ends when the closing
  // timer accepts the dialog.
  dialogo->exec();
  timer_fechar->stop();
  timer_refresh->stop();
  // The close flag was seen, so the outcome is complete.
  _flag_progresso.reset();
  // Deleted from the event loop rather than at once, together with its child timers, bar and
  // labels; the lambdas connected with the dialog as context go with it.
  dialogo->deleteLater();
  _esquecer_mapas();  // the run changed FOTO and VÍDEO
  if (desfecho->dados) {
    _mostrar_resultado_importacao(*desfecho->dados);
  } else if (desfecho->erro) {
    caixa(parent_app ? parent_app : this, QMessageBox::Critical, t("tela_importar.erros.titulo_importacao"), *desfecho->erro);
  }
  // The files just copied may now count as duplicates of the current selection, so the summary and
  // the notice are worked out again. This needs the name maps already forgotten above.
  if (!pasta_destino.isEmpty()) _atualizar_estimativa_e_duplicados();
}

// Called by the refresh timer every 100 ms. It shows the reconnect question when the engine waits
// for one, then brings the bar and the status text up to date.
void TelaImportar::_atualizar_progresso(QProgressBar* barra, QLabel* status) {
  // A local copy keeps the flag alive through the question's nested event loop, whatever happens
  // to the member meanwhile.
  auto flag = _flag_progresso;
  if (!flag) return;
  // The refresh timer goes on firing while the question is open; the open mark keeps those calls
  // from stacking a second question on the first. After an interruption the user is not asked any
  // more.
  if (flag->aguardando_reconexao.load() && !flag->_dialog_reconexao_aberto.load() && !flag->interromper.load()) {
    flag->_dialog_reconexao_aberto.store(true);
    QMessageBox pergunta(_dialogo_progresso);
    pergunta.setObjectName(QStringLiteral("pergunta_reconexao"));
    pergunta.setIcon(QMessageBox::Question);
    pergunta.setStyleSheet(estilo_dialogo_base());
    pergunta.setWindowTitle(t("tela_importar.reconexao.titulo"));
    const auto msg = flag->msg_reconexao();
    pergunta.setTextFormat(Qt::PlainText);
    pergunta.setText(t("tela_importar.reconexao.texto").fmt(
        {{"msg", msg ? *msg : QString(t("tela_importar.reconexao.msg_padrao"))}}));
    auto* tentar = pergunta.addButton(t("tela_importar.reconexao.tentar_novamente"), QMessageBox::AcceptRole);
    tentar->setStyleSheet(estilo_botao_azul());
    auto* cancelar = pergunta.addButton(t("tela_importar.reconexao.cancelar"), QMessageBox::RejectRole);
    cancelar->setStyleSheet(estilo_botao_vermelho());
    pergunta.setEscapeButton(cancelar);
    // The question lives on the stack. The pointer is published just for the time of exec(), so
    // that the closing timer can dismiss it when the run ends first.
    _caixa_reconexao = &pergunta;
    pergunta.exec();
    _caixa_reconexao = nullptr;
    // Any way out other than the retry button counts as no: the cancel button, Escape, the close
    // button or the closing timer.
    const bool sim = pergunta.clickedButton() == tentar;
    // The answer is stored before the waiting mark is cleared. In the reverse order, a thread that
    // sees the mark fall could still read the old answer.
    flag->continuar_reconexao.store(sim ? modulo_baixar::FlagInterromper::Continuar::sim
                                        : modulo_baixar::FlagInterromper::Continuar::nao);
    flag->aguardando_reconexao.store(false);
    flag->_dialog_reconexao_aberto.store(false);
  }
  const int64_t total = flag->total.load();
  // Multiplying before dividing keeps the percentage in whole numbers: 37 of 150 gives 3700 / 150
  // = 24. The cap at 100 covers a count that runs past the total, and a total of 0 is skipped to
  // avoid the division.
  if (total > 0) barra->setValue(static_cast<int>(std::min<int64_t>(100, flag->valor.load() * 100 / total)));
  status->setText(flag->status());
}

// Builds the dialog section by section from what the run produced: interruption note, counts,
// errors, formats to convert and screenshots. The buttons depend on the last of these, a yes/no
// pair if there were PNG files and a single OK if not.
void TelaImportar::_mostrar_resultado_importacao(const ResultadoImportacao& r) {
  QWidget* pai = parent_app ? parent_app : this;
  std::unique_ptr<QDialog> d(_criar_dialogo_com_icone(pai));
  d->setObjectName(QStringLiteral("dialogo_resultado"));
  d->setWindowTitle(r.titulo);
  d->setMinimumWidth(500);
  d->setStyleSheet(estilo_dialog_fundo());
  auto* externo = new QVBoxLayout(d.get());
  auto* frame = new QFrame;
  frame->setStyleSheet(estilo_dialog_frame());
  externo->addWidget(frame);
  auto* l = new QVBoxLayout(frame);
  l->setContentsMargins(28, 22, 28, 22);
  l->setSpacing(0);

  auto* cab = new QHBoxLayout;
  cab->setSpacing(12);
  auto* icone = new QLabel(r.foi_interrompida ? QStringLiteral("⚠️") : QStringLiteral("🎯"));
  icone->setStyleSheet(QStringLiteral("font-size: 22pt; background: transparent;"));
  cab->addWidget(icone, 0, Qt::AlignTop);
  auto* tit = new QLabel(r.foi_interrompida ? t("tela_importar.resultado.interrompida") : t("tela_importar.resultado.concluida"));
  tit->setObjectName(QStringLiteral("titulo_resultado"));
  tit->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold; font-family: 'Segoe UI'; background: transparent; "
                                    "color: #21415e;"));
  cab->addWidget(tit, 1, Qt::AlignVCenter);
  l->addLayout(cab);
  l->addSpacing(16);
  if (r.foi_interrompida) {
    l->addWidget(corpo(t("tela_importar.resultado.interrompida_corpo")));
    l->addSpacing(6);
  }
  QStringList resumo{t("tela_importar.resultado.fotos_importadas").fmt({{"n", r.total_fotos}}),
                     t("tela_importar.resultado.videos_importados").fmt({{"n", r.total_videos}})};
  if (r.total_ignorados > 0) resumo << t("tela_importar.resultado.duplicados_ignorados").fmt({{"n", r.total_ignorados}});
  if (r.total_duplicados > 0) resumo << t("tela_importar.resultado.duplicados_movidos").fmt({{"n", r.total_duplicados}});
  auto* lr = corpo(resumo.join('\n'));
  lr->setObjectName(QStringLiteral("resumo_resultado"));
  l->addWidget(lr);
  if (!r.lista_erros.isEmpty()) {
    l->addSpacing(8);
    QStringList linhas;
    // At most eight errors are listed so the dialog keeps a usable height, while the heading gives
    // the full number: with 11 errors, eight lines follow and the closing text counts the other 3.
    for (int i = 0; i < std::min<qsizetype>(8, r.lista_erros.size()); ++i)
      linhas << QStringLiteral("    — ") + importar_regras::forma_curta_erro(r.lista_erros[i]);
    QString texto = t("tela_importar.resultado.erros_titulo").fmt({{"n", static_cast<int>(r.lista_erros.size())}}) +
                    linhas.join('\n');
    if (r.lista_erros.size() > 8)
      texto += t("tela_importar.resultado.erros_mais").fmt({{"n", static_cast<int>(r.lista_erros.size() - 8)}});
    auto* le = corpo(texto);
    le->setObjectName(QStringLiteral("erros_resultado"));
    le->setStyleSheet(estilo_dialog_label_principal() + QStringLiteral("color: %1;").arg(COLOR_ACCENT_RED));
    l->addWidget(le);
  }
  if (r.total_heic_heif > 0 || !r.outros_formatos.isEmpty()) {
    l->addSpacing(14);
    l->addWidget(linha_separadora());
    l->addSpacing(12);
    auto* st = new QLabel(t("tela_importar.resultado.conversao_titulo"));
    st->setStyleSheet(estilo_dialog_titulo());
    l->addWidget(st, 0, Qt::AlignLeft);
    l->addSpacing(6);
    QStringList conv;
    if (r.total_heic_heif > 0) conv << t("tela_importar.resultado.conversao_heic").fmt({{"n", r.total_heic_heif}});
    for (const QString& f : r.outros_formatos) conv << t("tela_importar.resultado.conversao_outros").fmt({{"fmt", f.toUpper()}});
    l->addWidget(corpo(conv.join('\n')));
    l->addSpacing(4);
    l->addWidget(corpo(t("tela_importar.resultado.conversao_instrucao")));
  }
  // Closing the dialog by Escape or the close button leaves this false, so files are moved only
  // after an explicit yes.
  bool mover = false;
  auto* botoes = new QHBoxLayout;
  botoes->addStretch(1);
  if (r.total_png > 0) {
    l->addSpacing(14);
    l->addWidget(linha_separadora());
    l->addSpacing(12);
    auto* st = new QLabel(t("tela_importar.resultado.prints_titulo"));
    st->setStyleSheet(estilo_dialog_titulo());
    l->addWidget(st, 0, Qt::AlignLeft);
    l->addSpacing(6);
    l->addWidget(corpo(t("tela_importar.resultado.prints_pergunta").fmt({{"n", r.total_png}})));
    l->addSpacing(10);
    auto* nao = new QPushButton(t("tela_importar.resultado.prints_nao"));
    nao->setObjectName(QStringLiteral("prints_nao"));
    nao->setStyleSheet(estilo_botao_vermelho());
    auto* sim = new QPushButton(t("tela_importar.resultado.prints_sim"));
    sim->setObjectName(QStringLiteral("prints_sim"));
    sim->setStyleSheet(estilo_botao_azul());
    botoes->addWidget(nao);
    botoes->addSpacing(8);
    botoes->addWidget(sim);
    QDialog* dp = d.get();
    // Capturing mover by reference is sound because exec() runs inside this function and the
    // dialog is destroyed before the variable goes out of scope.
    connect(nao, &QPushButton::clicked, dp, [dp, &mover] { mover = false; dp->accept(); });
    connect(sim, &QPushButton::clicked, dp, [dp, &mover] { mover = true; dp->accept(); });
  } else {
    l->addSpacing(18);
    auto* ok = new QPushButton(t("tela_importar.resultado.ok_botao"));
    ok->setObjectName(QStringLiteral("ok_resultado"));
    ok->setStyleSheet(estilo_botao_azul());
    botoes->addWidget(ok);
    connect(ok, &QPushButton::clicked, d.get(), &QDialog::accept);
  }
  l->addLayout(botoes);
  d->adjustSize();
  d->exec();
  // The result dialog is destroyed before the move starts, so the message box that follows appears
  // over the main window and not over a finished dialog.
  d.reset();
  // The folder is checked again because the dialog may have stood open for a long time; if it is
  // gone, the move is skipped silently.
  if (mover && QFileInfo(r.pasta_destino_fotos).isDir()) _mover_prints_para_subpasta(r.pasta_destino_fotos, r.total_png, pai);
}

// Goes by what lies in the photo folder when it runs, not by a list from the import. A file that
// cannot be moved is logged and counted, and the loop carries on with the next.
void TelaImportar::_mover_prints_para_subpasta(const QString& pasta_fotos, int, QWidget* pai) {
  const QString prints = pasta_fotos + QStringLiteral("/PRINTS");
  if (!QDir().mkpath(prints)) {
    caixa(pai, QMessageBox::Warning, t("tela_importar.erros.titulo_generico"),
          t("tela_importar.mover_prints.erro_criar_pasta").fmt({{"erro", QStringLiteral("mkdir falhou: ") + prints}}));
    return;
  }
  int movidos = 0, erros = 0;
  // The listing is complete before the first rename, so moving files does not disturb the loop. It
  // holds files of this folder alone: PRINTS is a directory and is left out, and what is already
  // inside it is not visited.
  const QFileInfoList entradas =
      QDir(pasta_fotos).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& e : entradas) {
    // The name is upper-cased before the comparison, so "a.png" and "A.PNG" both match.
    if (!e.fileName().toUpper().endsWith(QLatin1String(".PNG"))) continue;
    QString erro;
    if (plataforma::renomear_sem_substituir(e.absoluteFilePath(), prints + "/" + e.fileName(), &erro)) {
      ++movidos;
    } else {
      ++erros;
      log()->warn("Falha ao mover print " + ss(e.fileName()) + ": " + ss(erro));
    }
  }
  // With errors the text gives both counts; without them it gives the count and the folder,
  // written with the platform's own separators.
  QMessageBox m(QMessageBox::Information, t("tela_importar.mover_prints.titulo_sucesso"),
                erros ? t("tela_importar.mover_prints.sucesso_com_erros").fmt({{"movidos", movidos}, {"erros", erros}})
                      : t("tela_importar.mover_prints.sucesso")
                            .fmt({{"movidos", movidos}, {"caminho", QDir::toNativeSeparators(prints)}}),
                QMessageBox::Ok, pai);
  m.setObjectName(QStringLiteral("caixa_prints"));
  m.setStyleSheet(estilo_dialogo_base());
  m.setTextFormat(Qt::PlainText);
  m.exec();
}
