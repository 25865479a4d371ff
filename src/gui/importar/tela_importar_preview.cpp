// Preview of the current row, the speed test after each listing and the way back to the Desktop.
#include "core/apple_client.h"
#include "core/imagem/imagem_decodificar.h"
#include "gui/importar/tela_importar.h"
#include "gui/servico_miniaturas.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>

using namespace theme_constants;
using i18n::t;

namespace {

// The function-local static builds the logger on first use, and later calls reuse the same one.
auto log() {
  static auto l = utils::logger("gui.tela_importar");
  return l;
}

std::string ss(const QString& s) { return s.toStdString(); }

// A label that closes its dialog on a mouse press.
class LabelFechar : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Closing through the top-level window lets the label sit at any depth in the layout. Outside a
  // dialog the cast gives null and the press does nothing.
  void mousePressEvent(QMouseEvent*) override {
    if (auto* d = qobject_cast<QDialog*>(window())) d->accept();
  }
};

}  // namespace

// ---- workers -------------------------------------------------------------------------------

namespace {
// Atomic because the decode tasks that raise it run off the GUI thread while decodificadas() may
// be read elsewhere. It counts finished decode attempts, failed ones included, but not tasks
// called off or files that would not open.
std::atomic<int> g_decodificadas{0};

// What the service's decode hands back to the worker; read once the batch has ended.
struct SaidaPreview {
  // Empty after the batch means no picture was made; erro may then be empty too, since a task
  // called off before decoding writes neither field.
  std::optional<QImage> imagem;
  QString erro;
};
}  // namespace

PreviewWorker::PreviewWorker(QString caminho, QString n, std::optional<std::string> udid, int64_t tamanho)
    : caminho_afc(std::move(caminho)), nome(std::move(n)), tamanho(tamanho), udid_(std::move(udid)) {}

int PreviewWorker::decodificadas() { return g_decodificadas.load(); }

// Calls off the batch that executar() published. The pointer is copied under the lock and
// cancelled outside it, so the mutex is not held during cancelar() and the copy keeps the batch
// alive. A null pointer means the decode has not been handed over yet.
void PreviewWorker::ao_parar() {
  std::shared_ptr<servico_miniaturas::LoteEmOrdem> lote;
  {
    std::lock_guard trava(mutex_lote_);
    lote = lote_;
  }
  if (lote) lote->cancelar();
}

// Checks the request, downloads the one file, has it decoded by the service and waits for the
// result. Failures are thrown and meet in the catch, which logs the reason and emits erro; a stop
// noticed at one of the parado() checks returns with no signal.
void PreviewWorker::executar() {
  // Declared before the try so the folder, and the downloaded file in it, is removed on every way
  // out of the function.
  QTemporaryDir pasta(QDir::tempPath() + QStringLiteral("/quelto_preview_XXXXXX"));
  try {
    if (!pasta.isValid()) throw std::runtime_error("pasta temporária indisponível");
    if (!udid_ || !apple_client::udid_valido(*udid_)) throw std::runtime_error("dispositivo inválido");
    // Checked on the listed size first, which spares the transfer of a file that would be turned
    // down anyway.
    if (importar_regras::grande_demais_para_preview(tamanho)) {
      emit grande_demais(nome, tamanho);
      return;
    }
    apple_client::ItemBaixar item{"APPLE:" + *udid_ + ":" + ss(caminho_afc), pasta.path(),
                                  importar_regras::nome_local_preview(nome)};
    const auto r = apple_client::baixar_arquivos_em_lote(*udid_, {item});
    if (parado()) return;
    // One item was requested, so front() is its result. An empty list, a missing local path and a
    // path with no regular file behind it count alike as a failed download.
    if (r.empty() || !r.front().caminho_local || !QFileInfo(*r.front().caminho_local).isFile())
      throw std::runtime_error("Download de preview falhou.");
    const QString local = *r.front().caminho_local;
    // The device's listing may understate the size: the bound holds for what arrived.
    const qint64 chegou = QFileInfo(local).size();
    if (importar_regras::grande_demais_para_preview(chegou)) {
      emit grande_demais(nome, chegou);
      return;
    }
    // The decode goes to the thumbnail service: it runs off the GUI thread, within the budget
    // every other thumbnail decode shares (a large HEIC holds about 6 bytes a pixel).
    using namespace servico_miniaturas;
    // Shared between this thread and the task's closure, so the result stays valid whichever of
    // the two lets go last.
    auto saida = std::make_shared<SaidaPreview>();
    auto cancelado = flag_parar();
    // Builds the task for the batch's single item. The path is copied into the inner closure
    // because `it` is a reference that need not outlive this call.
    auto fazer = [saida, cancelado](const LoteEmOrdem::Item& it) {
      Tarefa t;
      t.caminho = it.caminho;
      t.lado = 0;  // the whole picture
      t.sem_decodificar = [cancelado] { return cancelado->load(); };
      t.decodificar = [saida, cancelado, caminho = it.caminho] {
        if (cancelado->load()) return;  // superseded while it waited for the budget
        QFile f(caminho);
        if (!f.open(QIODevice::ReadOnly)) {
          saida->erro = f.errorString();
          return;
        }
        // The read is capped at the preview limit, so the buffer stays bounded whatever length the
        // file has.
        const QByteArray dados = f.read(importar_regras::LIMITE_BYTES_PREVIEW);
        f.close();
        imagem::OpcoesDecodificacao op;
        op.em_pe = true;
        op.ler_metadados = false;
        op.threads_heif = nucleos_da_decodificacao();
        QString erro;
        auto img = imagem::decodificar_dados(dados, op, &erro);
        g_decodificadas.fetch_add(1);
        if (!img || !img->valida()) {
          saida->erro = erro;
          return;
        }
        // The picture keeps the decoded pixels themselves: a copy would be a third whole-size
        // buffer beyond what the budget charged.
        auto* px = new std::vector<uint8_t>(std::move(img->pixels));
        // QImage wraps the vector's memory and takes over its lifetime: the cleanup function
        // deletes the vector when the last QImage sharing it goes. The stride is given because
        // rows are packed, while QImage would otherwise expect them padded to 4 bytes: a width of
        // 101 takes 303 bytes here, not 304.
        saida->imagem = QImage(
            px->data(), img->largura, img->altura, img->largura * 3, QImage::Format_RGB888,
            [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); }, px);
      };
      return t;
    };
    auto lote = std::make_shared<LoteEmOrdem>(std::vector<LoteEmOrdem::Item>{{0, local}}, std::move(fazer));
    {
      // Checking the flag and publishing the batch happen under the mutex ao_parar() takes. With
      // the flag raised before ao_parar() runs, a stop either finds the batch and cancels it or is
      // seen here, before anything is queued.
      std::lock_guard trava(mutex_lote_);
      if (parado()) return;
      lote_ = lote;
    }
    if (!ServicoMiniaturas::instancia().adicionar(lote)) throw std::runtime_error("serviço de miniaturas encerrado");
    lote->esperar_fim();  // the temporary folder stays until the decode is over
    if (parado()) return;
    if (!saida->imagem) throw std::runtime_error("decodificação falhou: " + ss(saida->erro));
    // QImage is implicitly shared, so the signal hands over a reference to the pixels and not a
    // second buffer.
    emit pronto(*saida->imagem, nome);
  } catch (const std::exception& e) {
    log()->warn("[Preview] Falha ao ler " + ss(caminho_afc) + ": " + e.what());
    emit erro();
  }
}

BenchmarkWorker::BenchmarkWorker(std::optional<std::string> udid) : udid_(std::move(udid)) {}

// Lists the folders, picks a sample, times its download and reports the speed. Early returns emit
// erro first, because the screen stops its poll timer for the test and restarts it on either
// outcome.
void BenchmarkWorker::executar() {
  // Optional so that the folder is created once there is a sample to download, yet still lives
  // until the function ends.
  std::optional<QTemporaryDir> pasta;
  try {
    log()->info("[Benchmark] Listando pastas DCIM...");
    const auto sub = apple_client::listar_subpastas_dcim(udid_);
    if (sub.erro) {
      emit erro(QStringLiteral("Não foi possível acessar DCIM: ") + QString::fromStdString(*sub.erro));
      return;
    }
    // The device that answered the listing takes precedence over the one asked for. It travels in
    // Medida so the screen can tell whether the measurement belongs to the device it shows.
    const std::string udid = !sub.udid.empty() ? sub.udid : udid_.value_or("");
    if (sub.pastas.empty()) {
      emit erro(QStringLiteral("Nenhuma subpasta encontrada em DCIM."));
      return;
    }
    // Takes at most the first 8 folders; the min keeps the end iterator in range, so 20 folders
    // give 8 and 3 give 3.
    std::vector<std::string> pastas(sub.pastas.begin(), sub.pastas.begin() + std::min<size_t>(8, sub.pastas.size()));
    const auto lista = apple_client::carregar_todos_arquivos(pastas, udid);
    if (lista.erro) {
      emit erro(QStringLiteral("Não foi possível listar arquivos: ") + QString::fromStdString(*lista.erro));
      return;
    }
    const auto amostra = importar_regras::amostra_benchmark(lista.arquivos);
    if (amostra.empty()) {
      emit erro(QStringLiteral("Nenhum arquivo encontrado para o teste."));
      return;
    }
    pasta.emplace(QDir::tempPath() + QStringLiteral("/quelto_benchmark_XXXXXX"));
    if (!pasta->isValid()) throw std::runtime_error("pasta temporária indisponível");
    std::vector<apple_client::ItemBaixar> itens;
    // The index goes into the local name along with the file's own name, since files from
    // different folders can share a name and all land in one directory.
    for (size_t i = 0; i < amostra.size(); ++i)
      itens.push_back({"APPLE:" + udid + ":" + amostra[i].caminho_item, pasta->path(),
                       importar_regras::nome_local_amostra(i, amostra[i].nome)});
    // A monotonic clock, so a change of the system time during the copy cannot distort the result.
    // The two readings enclose the download alone, leaving out listing and folder creation.
    const auto antes = std::chrono::steady_clock::now();
    const auto res = apple_client::baixar_arquivos_em_lote(udid, itens);
    const auto depois = std::chrono::steady_clock::now();
    int64_t bytes = 0;
    int n = 0;
    for (const auto& r : res) {
      // Items that did not arrive add neither bytes nor count, so the figures describe what is
      // really on disk.
      if (!r.caminho_local) continue;
      const QFileInfo fi(*r.caminho_local);
      if (!fi.isFile()) continue;
      bytes += fi.size();
      ++n;
    }
    if (n == 0 || bytes == 0) {
      emit erro(QStringLiteral("Nenhum arquivo foi copiado com sucesso."));
      return;
    }
    // The floor of 0.1 s keeps a near-instant copy from dividing by almost zero: 0.02 s is
    // counted, and reported, as 0.1 s.
    const double seg = std::max(std::chrono::duration<double>(depois - antes).count(), 0.1);
    emit concluido(Medida{importar_regras::velocidade_mb_s(bytes, seg), seg, n, udid, bytes});
  } catch (const std::exception& e) {
    emit erro(QString::fromUtf8(e.what()));
  }
}

// ---- preview -------------------------------------------------------------------------------

void TelaImportar::_on_selecao_tv(QTreeWidgetItem* atual, QTreeWidgetItem*) {
  // Stopped before anything else, so a row picked within the last 250 ms cannot start its download
  // after the selection has moved on.
  if (_timer_preview) _timer_preview->stop();
  const QString caminho = atual ? atual->data(0, Qt::UserRole + 2).toString() : QString();
  if (!atual || caminho.isEmpty()) {
    _dispensar_preview_em_curso();
    _reset_preview();
    return;
  }
  const QString nome = atual->text(0);
  _preencher_info(nome, atual->text(1), atual->text(2), atual->text(3));
  // The row's details are already filled in and stay; the picture area alone falls back to the
  // "unavailable" text.
  if (importar_regras::sem_preview(nome)) {
    _dispensar_preview_em_curso();
    _reset_preview_img(true);
    return;
  }
  // The size comes from the item's data as a number, not from the displayed text. A row without it
  // reads as 0, which leaves the check to the worker once the file has arrived.
  const int64_t tamanho = atual->data(2, Qt::UserRole + 10).toLongLong();
  if (importar_regras::grande_demais_para_preview(tamanho)) {
    _dispensar_preview_em_curso();
    _on_preview_grande(nome, tamanho);
    return;
  }
  if (!_timer_preview) {
    _timer_preview = new QTimer(this);
    _timer_preview->setSingleShot(true);
  }
  // Drops the previous row's closure. Without this, connections would pile up on the reused timer
  // and one timeout would start a preview for every row visited.
  _timer_preview->disconnect();
  connect(_timer_preview, &QTimer::timeout, this,
          [this, caminho, nome, tamanho] { guarda::executar([&] { _iniciar_preview(caminho, nome, tamanho); }); });
  // Starting again restarts the countdown: rows selected at 0, 100 and 200 ms lead to one preview,
  // for the third, at about 450 ms.
  _timer_preview->start(250);
}

void TelaImportar::_iniciar_preview(const QString& caminho, const QString& nome, int64_t tamanho) {
  if (_preview_worker && _preview_worker->isRunning()) {
    // Superseded: its decode is called off, so quick clicks through the rows queue none.
    _preview_worker->cancelar();
    // Removes the result signals and also any `finished` connection left by an earlier request, so
    // repeated requests during one run end in a single call to _iniciar_preview_pendente().
    disconnect(_preview_worker, nullptr, this, nullptr);
    // One slot, overwritten each time: with A running, a request for B and then C leaves just C to
    // be served.
    _preview_pendente = PreviewPendente{caminho, nome, tamanho};
    connect(_preview_worker, &QThread::finished, this, [this] { guarda::executar([&] { _iniciar_preview_pendente(); }); });
    return;
  }
  _preview_pendente.reset();
  if (_preview_worker) _preview_worker->deleteLater();  // finished: replaced now
  label_preview_img->setPixmap({});
  label_preview_img->setText(t("tela_importar.preview.carregando"));
  auto* w = novo_worker<PreviewWorker>(caminho, nome, _udid_carregado, tamanho);
  // The worker emits from its own thread and `this` lives in the GUI thread, so Qt queues these
  // calls and the labels are touched from the GUI thread.
  connect(w, &PreviewWorker::pronto, this,
          [this](const QImage& img, const QString& n) { guarda::executar([&] { _on_preview_pronto(img, n); }); });
  connect(w, &PreviewWorker::erro, this, [this] { guarda::executar([&] { _on_preview_erro(); }); });
  connect(w, &PreviewWorker::grande_demais, this,
          [this](const QString& n, qint64 t) { guarda::executar([&] { _on_preview_grande(n, t); }); });
  _preview_worker = w;
  w->start();
}

// The row now shown wants no download: what a running preview (or one waiting for it) brings
// belongs to another row and must not replace this row's text.
void TelaImportar::_dispensar_preview_em_curso() {
  // The worker pointer is kept on purpose: if the thread is still winding down, the next
  // _iniciar_preview() must see it and wait its turn; if it has ended, that call deletes it.
  _preview_pendente.reset();
  if (!_preview_worker) return;
  _preview_worker->cancelar();
  disconnect(_preview_worker, nullptr, this, nullptr);
}

void TelaImportar::_iniciar_preview_pendente() {
  if (!_preview_pendente) return;
  // `finished` comes just before the thread is done: without the wait, the request could find the
  // worker still running, wait for a second `finished` that never comes, and never be served.
  if (_preview_worker) _preview_worker->wait();
  // Copied before the reset because _iniciar_preview() takes references and clears
  // _preview_pendente itself; references into the optional would dangle.
  const auto p = *_preview_pendente;
  _preview_pendente.reset();
  _iniciar_preview(p.caminho, p.nome, p.tamanho);
}

void TelaImportar::_on_preview_pronto(const QImage& imagem, const QString& nome) {
  try {
    if (imagem.isNull()) throw std::runtime_error("imagem vazia");
    QPixmap px = QPixmap::fromImage(imagem);
    if (px.isNull()) throw std::runtime_error("imagem vazia");
    // The full-size picture is kept for the enlarged view, which scales from it and not from the
    // small version in the label.
    _preview_pixmap_full = px;
    _preview_nome = nome;
    // The text is cleared before the pixmap is set: a QLabel holds one or the other, and setText()
    // afterwards would wipe the picture.
    label_preview_img->setText({});
    label_preview_img->setPixmap(px.scaled(label_preview_img->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } catch (const std::exception& e) {
    log()->warn("[Preview] Erro ao exibir " + ss(nome) + ": " + e.what());
    _reset_preview_img(true);
  }
}

void TelaImportar::_on_preview_erro() { _reset_preview_img(true); }

// Reached both from the selection, with the listed size, and from the worker, with the listed or
// the received one. Dropping the full pixmap keeps a double click from opening the previous row's
// picture.
void TelaImportar::_on_preview_grande(const QString& nome, int64_t tamanho) {
  log()->info("[Preview] " + ss(nome) + " não é pré-visualizado: " + std::to_string(tamanho) + " bytes");
  _preview_pixmap_full.reset();
  label_preview_img->setPixmap({});
  label_preview_img->setText(t("tela_importar.preview.grande_demais")
                                 .fmt({{"tam", importar_regras::texto_tamanho(tamanho)},
                                       {"limite", importar_regras::texto_tamanho(importar_regras::LIMITE_BYTES_PREVIEW)}}));
}

void TelaImportar::_preencher_info(const QString& nome, const QString& data, const QString& tamanho, const QString& tipo) {
  auto ou_traco = [](const QString& s) { return s.isEmpty() ? QStringLiteral("—") : s; };
  label_info_nome->setText(ou_traco(nome));
  label_info_data->setText(ou_traco(data));
  label_info_tamanho->setText(ou_traco(tamanho));
  label_info_tipo->setText(ou_traco(tipo));
}

// true is for a selected row whose picture cannot be shown, false for no selection. Both forget
// the full pixmap, which disables the enlarged view.
void TelaImportar::_reset_preview_img(bool placeholder) {
  _preview_pixmap_full.reset();
  label_preview_img->setPixmap({});
  label_preview_img->setText(placeholder ? t("tela_importar.preview.indisponivel") : t("tela_importar.preview.selecione_arquivo"));
}

void TelaImportar::_reset_preview() {
  _reset_preview_img(false);
  _preencher_info({}, {}, {}, {});
}

// Returning true consumes the double click on the preview label; everything else goes on to the
// base class.
bool TelaImportar::eventFilter(QObject* o, QEvent* e) {
  if (o == label_preview_img && e->type() == QEvent::MouseButtonDblClick) {
    guarda::executar([&] { _abrir_preview_fullscreen(); });
    return true;
  }
  return QWidget::eventFilter(o, e);
}

void TelaImportar::_abrir_preview_fullscreen() {
  if (!_preview_pixmap_full) return;
  QScreen* tela = QGuiApplication::primaryScreen();
  const QRect area = tela ? tela->availableGeometry() : QRect(0, 0, 1280, 800);
  // Fits the picture into 90% of the usable screen, enlarging small ones too. On a 1920x1080 area
  // the box is 1728x972, so a 4000x3000 picture becomes 1296x972.
  const QPixmap px = _preview_pixmap_full->scaled(static_cast<int>(area.width() * 0.9), static_cast<int>(area.height() * 0.9),
                                                  Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QDialog d(this);
  d.setWindowTitle(_preview_nome);
  d.setStyleSheet(QStringLiteral("background-color: #1a1a1a;"));
  auto* l = new QVBoxLayout(&d);
  l->setContentsMargins(0, 0, 0, 0);
  // Created without a parent; addWidget() gives it to the dialog, which destroys it when `d`
  // leaves scope after exec() returns.
  auto* label = new LabelFechar;
  label->setPixmap(px);
  label->setAlignment(Qt::AlignCenter);
  label->setToolTip(t("treeview.preview_fechar"));
  l->addWidget(label);
  d.resize(px.size());
  d.move(area.center() - QPoint(px.width() / 2, px.height() / 2));
  d.exec();
}

// ---- speed test ----------------------------------------------------------------------------

void TelaImportar::_iniciar_benchmark_automatico() {
  // Polling pauses during the measurement; _retomar_timers() brings it back when the result or the
  // error arrives.
  if (_timer_polling) _timer_polling->stop();
  if (_benchmark_worker) _aposentar_benchmark_worker(_benchmark_worker);
  auto* w = novo_worker<BenchmarkWorker>(_udid_carregado);
  connect(w, &BenchmarkWorker::concluido, this,
          [this](const BenchmarkWorker::Medida& m) { guarda::executar([&] { _ao_benchmark_concluir(m); }); });
  connect(w, &BenchmarkWorker::erro, this, [this](const QString& s) { guarda::executar([&] { _ao_benchmark_erro(s); }); });
  _benchmark_worker = w;
  w->start();
}

// Never stopped: its outcome is dropped (the restart of the poll timer included), and the base
// deletes it once its thread has ended.
void TelaImportar::_aposentar_benchmark_worker(BenchmarkWorker* w) {
  // Disconnecting comes before soltar(), so the screen has let go of the worker when the base
  // takes charge of it. The member is cleared only if it still points to this worker, leaving a
  // newer one alone.
  if (!w) return;
  disconnect(w, nullptr, this, nullptr);
  if (w == _benchmark_worker) _benchmark_worker = nullptr;
  w->soltar();
}

void TelaImportar::_retomar_timers() {
  // Polling resumes only while the screen is visible and no import is running, so a test that ends
  // at another moment leaves the timer stopped.
  if (isVisible() && _timer_polling && !_importando) _timer_polling->start(4000);
}

void TelaImportar::_ao_benchmark_concluir(const BenchmarkWorker::Medida& m) {
  // Done before the checks below, so polling comes back even when the measurement is discarded.
  _retomar_timers();
  log()->info("[Benchmark] Concluído: " + ss(QString::number(m.velocidade_mb_s, 'f', 1)) + " MB/s, " +
              std::to_string(m.arquivos_testados) + " arquivos");
  // The screen may have loaded another device while the test ran. The comparison needs both ids;
  // if either is unknown the measurement is accepted.
  if (!m.udid.empty() && _udid_carregado && m.udid != *_udid_carregado) {
    log()->warn("[Benchmark] Descartado: mediu o dispositivo " + m.udid.substr(0, 8) + "…, mas o carregado na tela é " +
                _udid_carregado->substr(0, 8) + "…");
    return;
  }
  // Less than 1 MiB is too little to judge by: 1048575 bytes are discarded, 1048576 are used.
  if (m.bytes_testados < 1048576) {
    log()->warn("[Benchmark] Descartado: amostra pequena demais (" + std::to_string(m.bytes_testados) +
                " bytes) para estimar velocidade.");
    return;
  }
  _velocidade_mb_s = m.velocidade_mb_s;
  _atualizar_estimativa_com_velocidade_real(m.velocidade_mb_s);
}

void TelaImportar::_ao_benchmark_erro(const QString& mensagem) {
  _retomar_timers();
  log()->warn("[Benchmark] Erro ao medir velocidade: " + ss(mensagem));
}

void TelaImportar::_atualizar_estimativa_com_velocidade_real(double v) {
  // Without a computed summary there is nothing to adjust; the measured speed has already been
  // stored by the caller.
  if (!info_calculada) return;
  const auto& c = info_calculada->contagem;
  // A speed of zero or less is passed as "no value", so the estimate is not asked to divide by it.
  const double s = importar_regras::estimar_segundos(c, v > 0 ? std::optional<double>(v) : std::nullopt);
  info_calculada->segundos = s;
  _escrever_resumo(c, s, "tela_importar.resumo.linha_ajustado");
}

void TelaImportar::_voltar() {
  // The callback is optional; when none is set, going back does nothing.
  if (voltar_desktop) voltar_desktop();
}
