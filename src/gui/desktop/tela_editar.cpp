/*
 * Builds the tag editing form for the files selected in the list and writes the user's edits into
 * those files. A refresh request restarts a short timer; when it fires, the selection is compared
 * with what is shown or being read, and a difference queues a read on one worker thread. The
 * result returns to the GUI thread through the event loop, where the whole form is torn down and
 * rebuilt. An edit changes the tab's in-memory lists, redraws the chips and queues a write for the
 * files shown at that moment. Reads and writes share the queue, so a read queued after a write
 * sees what that write left. When the last pending write reports back, the collected failures are
 * shown together and the files are read again.
 */
#include "gui/desktop/tela_editar.h"

#include "core/doacao.h"
#include "core/imagem/imagem_decodificar.h"
#include "gui/desktop/desktop_base.h"
#include "gui/desktop/desktop_renomear.h"
#include "gui/desktop/flow_layout.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/worker_base.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

using namespace theme_constants;
using json_util::utf8;

namespace {

// The logger is made at the first call and kept in the static, so nothing runs during static
// initialisation.
auto& log() {
  static auto l = utils::logger("gui.tela_editar");
  return l;
}

// Marks a title that differs across the shown files.
const QString& MIXED() {
  // Translated at the first call and kept from then on; a static at namespace scope would ask for
  // the text before the program has started up.
  static const QString texto = t("et.multiplos_valores");
  return texto;
}

// Takes its list by value and sorts the copy. Two selections can then be compared whatever order
// the files were picked in, while the caller's list keeps its order.
QStringList ordenados(QStringList l) {
  l.sort();
  return l;
}

// Splits a subject at semicolons, trims the pieces and drops the empty ones: "praia; sol;;" gives
// "praia" and "sol". Repeated pieces are kept here; comuns_e_parciais later counts them once.
QStringList dividir_assunto(const QString& assunto) {
  QStringList itens;
  for (const QString& p : assunto.split(';')) {
    const QString s = p.trimmed();
    if (!s.isEmpty()) itens << s;
  }
  return itens;
}

}  // namespace

// ---- module functions ----

namespace tela_editar {

QFrame* _separador() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFixedHeight(1);
  f->setStyleSheet(estilo_et_separador() + estilo_tooltip_widget());
  return f;
}

QLabel* _label_secao(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setStyleSheet(estilo_label_secao_card() + estilo_tooltip_widget());
  return l;
}

QLabel* _label_aviso(const QString& texto) {
  auto* l = new QLabel(texto);
  l->setWordWrap(true);
  l->setStyleSheet(estilo_et_label_aviso() + estilo_tooltip_widget());
  return l;
}

// The stretches 1, 6 and 1 give the middle band 6/8 of the width, which is the 75 of the name.
// With no second button the first takes the whole band; with two, they sit centred inside it at
// their own size.
QWidget* _row_centrado_75(QPushButton* a, QPushButton* b, int espaco) {
  auto* linha = new QWidget;
  linha->setStyleSheet(QStringLiteral("background: transparent;") + estilo_tooltip_widget());
  auto* h = new QHBoxLayout(linha);
  h->setContentsMargins(0, 0, 0, 0);
  h->addStretch(1);
  if (!b) {
    h->addWidget(a, 6);
  } else {
    auto* caixa = new QWidget;
    caixa->setStyleSheet(QStringLiteral("background: transparent;") + estilo_tooltip_widget());
    auto* hc = new QHBoxLayout(caixa);
    hc->setContentsMargins(0, 0, 0, 0);
    // A negative gap asks for the default one; zero is a real value and puts the buttons side by
    // side.
    hc->setSpacing(espaco >= 0 ? espaco : EDITAR_ESPACO_BOTOES);
    hc->addStretch();
    hc->addWidget(a);
    hc->addWidget(b);
    hc->addStretch();
    h->addWidget(caixa, 6);
  }
  h->addStretch(1);
  return linha;
}

// Splits the values of several files into those every file has and those some lack, each value
// once, in order of first appearance. For the files [a, b] and [b, c] the common list is [b] and
// the partial one [a, c]. With a single file everything is common; with no files both lists are
// empty.
ComunsParciais comuns_e_parciais(const std::vector<QStringList>& por_arquivo) {
  ComunsParciais r;
  if (por_arquivo.empty()) return r;
  std::vector<QSet<QString>> conjuntos;
  // One set per file, built up front, so that the test below is a hash lookup and not a walk
  // through each file's list.
  for (const QStringList& l : por_arquivo) conjuntos.emplace_back(l.begin(), l.end());
  QSet<QString> vistos;
  for (const QStringList& l : por_arquivo) {
    for (const QString& v : l) {
      if (vistos.contains(v)) continue;
      vistos.insert(v);
      bool em_todos = true;
      for (const auto& c : conjuntos) em_todos = em_todos && c.contains(v);
      (em_todos ? r.comuns : r.parciais) << v;
    }
  }
  return r;
}

// Orders by Unicode code point. Comparing QStrings directly goes by UTF-16 unit, which puts a
// character above U+FFFF too early: U+1F600 starts with the unit D83D and would come before
// U+FF21, though its code point is higher.
void ordenar_por_codigo(QStringList& valores) {
  std::sort(valores.begin(), valores.end(),
            [](const QString& a, const QString& b) { return a.toStdU32String() < b.toStdU32String(); });
}

// From 1 MiB on, megabytes with one decimal: 1572864 bytes give "1.5 MB". Below that, whole
// kilobytes rounded down by the integer division: 2047 bytes give "1 KB" and 1023 give "0 KB".
QString texto_tamanho(qint64 bytes) {
  if (bytes >= 1048576) return QString::number(double(bytes) / 1048576.0, 'f', 1) + " MB";
  return QString::number(bytes / 1024) + " KB";
}

}  // namespace tela_editar

using namespace tela_editar;

// ---- the worker thread: jobs in order ----

// A stop lets the jobs already queued run, then the thread ends; each job runs under its own guard,
// so a failing one leaves the queue going.
struct TelaEditar::Fila : public WorkerBase {
  // Guards jobs, which the GUI thread fills and the worker empties.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;

  Fila() { setObjectName(QStringLiteral("tela_editar")); }

  void enfileirar(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> trava(mutex);
      jobs.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken worker doesn't run straight into a mutex
    // that is still held.
    cv.notify_one();
  }

 protected:
  void executar() override {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> trava(mutex);
        // The condition is tested under the lock before sleeping, so a job queued while the
        // previous one was running is found without needing a new notice.
        cv.wait(trava, [&] { return parado() || !jobs.empty(); });
        if (jobs.empty()) return;  // stopped, and every job done
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs with the lock released: the GUI thread can queue more work during a long read or
      // write without blocking on the mutex.
      guarda::executar(job);
    }
  }
  void ao_parar() override {
    // Under the lock: the thread is either before its check (and sees the flag) or waiting.
    { std::lock_guard<std::mutex> trava(mutex); }
    cv.notify_all();
  }
};

namespace {

// Hands a result to the GUI thread; dropped there when the tab is gone.
template <typename F>
void entregar(QPointer<TelaEditar> alvo, F&& f) {
  // Posted to the application object and not to the tab, because the worker thread can't know
  // whether the tab still exists. The pointer is tested inside the posted call, on the GUI thread
  // where widgets are destroyed, so the tab can't go away between the test and the use.
  QMetaObject::invokeMethod(
      qApp,
      [alvo, f = std::forward<F>(f)]() mutable {
        if (alvo) guarda::executar([&] { f(alvo.data()); });
      },
      Qt::QueuedConnection);
}

}  // namespace

// ---- TelaEditar ----

TelaEditar::TelaEditar(DesktopBase* desktop_ref, QWidget* parent)
    : AbaEditarBase(desktop_ref, parent), _desktop_ref(desktop_ref), _fila([] {
        // The worker is started while the members are being initialised, so the queue is ready for
        // any later read or write; until then the thread sleeps on an empty queue.
        std::unique_ptr<Fila> f(novo_worker<Fila>());
        f->start();
        return f;
      }()) {
  // Takes over the state of a task that was already running when the tab was made; later changes
  // come through definir_tarefa_em_curso. It has to be set before _mostrar_edicao below, which
  // enables two buttons according to it.
  _tarefa_em_curso = desktop_ref && desktop_ref->_ocupado;
  _timer = new QTimer(this);
  // Single shot, so that each start gives at most one refresh.
  _timer->setSingleShot(true);
  connect(_timer, &QTimer::timeout, this, [this] { guarda::executar([&] { _atualizar(); }); });

  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(0);
  auto* subtitulo = new QLabel(t("et.subtitulo"));
  subtitulo->setWordWrap(true);
  // The four numbers follow the style sheet order: top, right, bottom, left.
  subtitulo->setStyleSheet(estilo_label_texto_muted() +
                           QStringLiteral("QLabel { margin: %1px %2px %3px %4px; }")
                               .arg(EDITAR_SUBTITULO.top())
                               .arg(EDITAR_SUBTITULO.right())
                               .arg(EDITAR_SUBTITULO.bottom())
                               .arg(EDITAR_SUBTITULO.left()) +
                           estilo_tooltip_widget());
  raiz->addWidget(subtitulo);
  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(estilo_et_scroll_area() + estilo_tooltip_widget());
  _conteudo = new QWidget;
  _conteudo->setStyleSheet(QStringLiteral("background: transparent;") + estilo_tooltip_widget());
  _layout_conteudo = new QVBoxLayout(_conteudo);
  _layout_conteudo->setContentsMargins(EDITAR_CONTEUDO_MARGINS);
  _layout_conteudo->setSpacing(0);
  _scroll->setWidget(_conteudo);
  raiz->addWidget(_scroll);
  // Shows the form with no files: the fields exist but are disabled until a first selection has
  // been read.
  _mostrar_edicao({}, {}, {});
}

// The flag is raised before the worker is destroyed, so a read still in the queue returns at once
// and doesn't hold up closing. Write jobs don't look at the flag. What they report afterwards is
// dropped by entregar.
TelaEditar::~TelaEditar() {
  if (_cancelar_leitura) _cancelar_leitura->store(true);
  _fila.reset();  // queued writes finish first
}

// Starting a running timer restarts it, so a burst of selection changes leads to one refresh, 120
// ms after the last of them.
void TelaEditar::solicitar_atualizacao() { _timer->start(120); }

// Forces a new read of the same selection. Both lists are emptied because _atualizar compares the
// selection with one of them and would otherwise find it unchanged and return.
void TelaEditar::reler() {
  _arquivos.clear();
  _caminhos_pendentes.clear();
  _atualizar();
}

// Blocks the calling thread until the writes queued so far have run on the worker. Their results
// are still waiting in the event loop at that point, so the pending count falls later, when
// _ao_gravar handles them. Cancelling the read shortens the wait when a long one is ahead of the
// writes.
void TelaEditar::aguardar_gravacoes(bool cancelar_leitura) {
  if (cancelar_leitura && _cancelar_leitura) _cancelar_leitura->store(true);
  if (_gravacoes_pendentes == 0) return;
  // A job at the end of the queue: once it has run, every write queued before it has too.
  std::mutex m;
  std::condition_variable cv;
  bool pronto = false;
  // Capturing locals by reference works here because this function doesn't return before the job
  // has run.
  _fila->enfileirar([&] {
    std::lock_guard<std::mutex> trava(m);
    pronto = true;
    // Notified with the lock held: the waiting thread can't wake, return and destroy cv, which
    // lives in its stack frame, before this call is through.
    cv.notify_all();
  });
  std::unique_lock<std::mutex> trava(m);
  // The flag covers the case where the job ran before the wait began; the notice alone would have
  // been missed.
  cv.wait(trava, [&] { return pronto; });
}

// Stays true until the GUI thread has handled the result, not just until the worker is done with
// the job.
bool TelaEditar::ocupada() const { return _leitura_pendente || _gravacoes_pendentes > 0; }

// The state is kept as well as applied, because each rebuild of the form makes new buttons that
// need it again.
void TelaEditar::definir_tarefa_em_curso(bool em_curso) {
  _tarefa_em_curso = em_curso;
  _aplicar_tarefa_em_curso();
}

void TelaEditar::_aplicar_tarefa_em_curso() {
  // A press would be refused while the task runs: the button says so instead of doing nothing.
  const bool com_arquivos = !_arquivos.isEmpty();
  // The pointers are null between _limpar_conteudo and the making of the new buttons, hence the
  // tests.
  if (_btn_gps) {
    _btn_gps->setEnabled(com_arquivos && !_tarefa_em_curso);
    _btn_gps->setToolTip(_tarefa_em_curso ? t("et.tarefa_em_curso_tooltip") : t("et.gps_tooltip"));
  }
  if (_btn_limpar_tudo) {
    _btn_limpar_tudo->setEnabled(com_arquivos && !_tarefa_em_curso);
    _btn_limpar_tudo->setToolTip(_tarefa_em_curso ? t("et.tarefa_em_curso_tooltip") : t("et.limpar_tudo_tooltip"));
  }
}

void TelaEditar::_atualizar() {
  // The list's selection, else its current row, as the list's owner holds them; rows the search
  // hides are left out, as from a task's input: the tab writes only into files the user sees.
  QStringList caminhos;
  if (const EstadoLista* estado = _desktop_ref ? _desktop_ref->estado_lista : nullptr) {
    for (const QString& c : estado->entrada_tarefa()) caminhos << c;
    // With no input from the owner the current row stands in, provided its path is a regular file
    // that exists now.
    if (caminhos.isEmpty()) {
      if (const auto* atual = estado->linha(estado->atual())) {
        const QString& c = atual->registro.caminho;
        if (!c.isEmpty() && QFileInfo(c).isFile()) caminhos << c;
      }
    }
  }
  const QStringList chave = ordenados(caminhos);
  // During a read the comparison is with the files asked for, not with those still on screen. If
  // [a] is shown, [b] is being read and the user goes back to [a], the selection differs from [b],
  // so a new request replaces the read of b. Sorting both sides means a mere change of order reads
  // nothing.
  if (_leitura_pendente ? chave == ordenados(_caminhos_pendentes) : chave == ordenados(_arquivos)) return;
  _pedir_leitura(caminhos);
}

// Runs on the worker thread and so produces a QImage; the QPixmap is made later on the GUI thread.
// An empty path gives an empty preview, a missing file a name without size and date, and a picture
// that can't be decoded leaves the image null, for which the card shows a symbol.
TelaEditar::PreviaDados TelaEditar::_carregar_previa(const QString& caminho) {
  PreviaDados p;
  p.caminho = caminho;
  if (caminho.isEmpty()) return p;
  const QFileInfo fi(caminho);
  p.nome = fi.fileName();
  if (fi.exists())
    p.meta = texto_tamanho(fi.size()) + QStringLiteral(" · ") + fi.lastModified().toString(QStringLiteral("dd/MM/yyyy"));
  static const QStringList FORMATOS_QT{"bmp", "gif", "jpg", "png", "tif", "jpeg", "tiff", "webp"};
  const QString ext = fi.suffix().toLower();
  QImage img;
  if (FORMATOS_QT.contains(ext) || ext == "heic" || ext == "heif") {
    imagem::OpcoesDecodificacao op;
    op.lado_minimo = 380;  // a reduced JPEG decode is plenty for a 380 x 180 card
    op.ler_metadados = false;
    op.usar_miniatura_heif = true;
    if (const auto d = imagem::decodificar(caminho, op)) {
      // The decoder's rows are packed, so the row length is given: for a width of 5 they take 15
      // bytes, where QImage would assume rows aligned to 16. The QImage built on this buffer
      // doesn't own it, and copy() takes the pixels over before the decoded result goes out of
      // scope.
      img = QImage(d->pixels.data(), d->largura, d->altura, d->largura * 3, QImage::Format_RGB888).copy();
    }
  }
  // Scaled to fit inside the card with its proportions kept: 4000 x 3000 becomes 240 x 180.
  if (!img.isNull()) p.imagem = img.scaled(380, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return p;
}

// Queues the read of a selection, or shows the empty form at once when there is none. The tab's
// state changes here on the GUI thread; the job works on copies and reaches the tab again through
// entregar.
void TelaEditar::_pedir_leitura(const QStringList& caminhos) {
  if (_cancelar_leitura) _cancelar_leitura->store(true);  // a newer refresh: drop the older read
  // The flag stops a job that is still running; the number catches a result that was already on
  // its way through the event loop when the selection changed. It goes up for an empty selection
  // too, so a late result can't refill the cleared form.
  const int pedido = ++_pedido;
  if (caminhos.isEmpty()) {
    _leitura_pendente = false;
    _cancelar_leitura.reset();
    _mostrar_edicao({}, {}, {});
    return;
  }
  // The preview shows the list's current row when that is among the files read, otherwise the
  // first file.
  QString previa = caminhos.first();
  if (_desktop_ref) {
    if (const auto* atual = _desktop_ref->estado_lista->linha(_desktop_ref->estado_lista->atual())) {
      const QString& c = atual->registro.caminho;
      if (caminhos.contains(c)) previa = c;
    }
  }
  _leitura_pendente = true;
  _caminhos_pendentes = caminhos;
  // Disabled because _arquivos still names the old files: an edit made now would be written into
  // those, not into the new selection.
  _conteudo->setEnabled(false);  // the old content stays until the new one is read
  setCursor(Qt::BusyCursor);
  // Each request gets a flag of its own, shared with its job. Reusing one flag would mean lowering
  // it for the new read, which could bring a cancelled older job back to life.
  auto cancelar = std::make_shared<std::atomic<bool>>(false);
  _cancelar_leitura = cancelar;
  QPointer<TelaEditar> alvo(this);
  _fila->enfileirar([alvo, pedido, caminhos, previa, cancelar] {
    // A cancelled job reports nothing. When a newer request raised the flag, that request has
    // already set the tab's state.
    if (cancelar->load()) return;
    bool interrompido = false;
    auto registros = tela_editar::_ler_tags_batch(caminhos, cancelar.get(), &interrompido);
    if (interrompido || cancelar->load()) return;
    PreviaDados p = _carregar_previa(previa);
    entregar(alvo, [pedido, caminhos, registros = std::move(registros), p = std::move(p)](TelaEditar* tela) {
      tela->_ao_ler(pedido, caminhos, registros, p);
    });
  });
}

void TelaEditar::_ao_ler(int pedido, const QStringList& caminhos, const std::vector<RegistroTags>& registros,
                         const PreviaDados& previa) {
  if (pedido != _pedido) return;  // a newer selection was asked for meanwhile
  _leitura_pendente = false;
  _caminhos_pendentes.clear();
  _mostrar_edicao(caminhos, registros, previa);
}

// Takes the form apart for a rebuild. Deleting a layout item doesn't delete its widget, so widgets
// are released separately, nested layouts are emptied first, and a spacer goes with its item.
void TelaEditar::_limpar_conteudo() {
  std::function<void(QLayout*)> esvaziar = [&](QLayout* l) {
    while (QLayoutItem* item = l->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        // Hidden at once because deleteLater waits for the event loop, and the old widget would
        // stay visible over the new form until then.
        w->hide();
        w->deleteLater();
      } else if (QLayout* filho = item->layout()) {
        // A nested layout is its own layout item, so the delete below frees it once its contents
        // are out.
        esvaziar(filho);
      }
      delete item;
    }
  };
  esvaziar(_layout_conteudo);
  // The widgets these point to are about to be deleted; null lets _construir_chips, _gravar_titulo
  // and the others see that there is nothing to touch.
  _input_titulo = _input_assunto = _input_nova_kw = _input_novo_coment = nullptr;
  _assunto_layout = _kw_layout = _chips_layout = nullptr;
  _btn_gps = _btn_limpar_tudo = _btn_aplicar_tudo = nullptr;
  _label_nome_preview = _label_imagem_preview = nullptr;
}

QWidget* TelaEditar::_preview_imagem(const PreviaDados& previa) {
  auto* frame = new QFrame;
  frame->setStyleSheet(estilo_et_preview_frame() + estilo_tooltip_widget());
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* v = new QVBoxLayout(frame);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  _label_imagem_preview = new QLabel;
  _label_imagem_preview->setFixedHeight(EDITAR_PREVIEW_ALTURA);
  _label_imagem_preview->setAlignment(Qt::AlignCenter);
  if (!previa.imagem.isNull()) {
    // The conversion to a pixmap belongs here because it has to happen on the GUI thread.
    _label_imagem_preview->setPixmap(QPixmap::fromImage(previa.imagem));
  } else {
    _label_imagem_preview->setText(QString::fromUtf8("🖼️"));
    _label_imagem_preview->setStyleSheet(QStringLiteral("QLabel { font-size: 40px; }") + estilo_tooltip_widget());
  }
  v->addWidget(_label_imagem_preview);
  auto* info = new QWidget;
  info->setStyleSheet(estilo_et_preview_info() + estilo_tooltip_widget());
  auto* vi = new QVBoxLayout(info);
  vi->setContentsMargins(EDITAR_PREVIEW_MARGINS);
  vi->setSpacing(2);
  if (!previa.caminho.isEmpty()) {
    _label_nome_preview = new QLabel(previa.nome);
    _label_nome_preview->setWordWrap(true);
    _label_nome_preview->setStyleSheet(estilo_et_preview_nome() + estilo_tooltip_widget());
    auto* meta = new QLabel(previa.meta);
    meta->setStyleSheet(estilo_et_preview_meta() + estilo_tooltip_widget());
    vi->addWidget(_label_nome_preview);
    vi->addWidget(meta);
  } else {
    _label_nome_preview = new QLabel(t("et.preview_vazio"));
    _label_nome_preview->setStyleSheet(estilo_et_preview_vazio() + estilo_tooltip_widget());
    vi->addWidget(_label_nome_preview);
  }
  v->addWidget(info);
  return frame;
}

QWidget* TelaEditar::_linha_campo(QLineEdit* input, const std::function<void()>& limpar,
                                  const std::function<void()>& aplicar) {
  auto* linha = new QWidget;
  linha->setStyleSheet(QStringLiteral("background: transparent;") + estilo_tooltip_widget());
  auto* h = new QHBoxLayout(linha);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(input, 1);
  auto* b_limpar = new QPushButton(t("et.limpar_botao"));
  b_limpar->setStyleSheet(estilo_et_btn_vermelho() + estilo_tooltip_widget());
  b_limpar->setToolTip(t("et.limpar_campo_tooltip"));
  b_limpar->setFixedSize(EDITAR_BTN_ALTURA);
  auto* b_aplicar = new QPushButton(t("et.aplicar_botao"));
  b_aplicar->setStyleSheet(estilo_et_btn_azul() + estilo_tooltip_widget());
  b_aplicar->setToolTip(t("et.aplicar_campo_tooltip"));
  b_aplicar->setFixedSize(EDITAR_BTN_ALTURA);
  // Both actions are copied into their connections: the parameters are references to temporaries
  // that end with the call, while the buttons live on.
  connect(b_limpar, &QPushButton::clicked, this, [limpar] { guarda::executar(limpar); });
  connect(b_aplicar, &QPushButton::clicked, this, [aplicar] { guarda::executar(aplicar); });
  h->addWidget(b_limpar);
  h->addWidget(b_aplicar);
  return linha;
}

// Meant for the three list fields. The title has no list and would fall through to the comments,
// so no caller passes it; the same holds for _input and _container.
QStringList& TelaEditar::_lista(Campo campo) {
  return campo == Campo::assunto ? _assuntos : campo == Campo::keywords ? _keywords : _comentarios;
}

QLineEdit* TelaEditar::_input(Campo campo) {
  return campo == Campo::assunto ? _input_assunto : campo == Campo::keywords ? _input_nova_kw : _input_novo_coment;
}

QWidget* TelaEditar::_container(Campo campo) {
  return campo == Campo::assunto ? _assunto_layout : campo == Campo::keywords ? _kw_layout : _chips_layout;
}

// Redraws one field's values from its list, with the partial ones passed in separately since the
// tab doesn't store them. A call with an empty second argument therefore makes the partial chips
// disappear, as happens after each edit.
void TelaEditar::_construir_chips(Campo campo, const QStringList& parciais) {
  QWidget* container = _container(campo);
  if (!container) return;
  if (QLayout* antigo = container->layout()) {
    while (QLayoutItem* item = antigo->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();  // a chip may be rebuilding its own list from its click
      }
      delete item;
    }
    // A widget holds one layout at a time and refuses a second, so the old one has to be gone
    // before the new one is made.
    delete antigo;
  }
  // A copy, because it is sorted below for display; the list itself keeps the order in which it is
  // written.
  QStringList comuns = _lista(campo);
  if (comuns.isEmpty() && parciais.isEmpty()) {
    auto* v = new QVBoxLayout(container);
    v->setContentsMargins(0, 0, 0, 0);
    const char* chave = campo == Campo::assunto    ? "et.nenhum_assunto"
                        : campo == Campo::keywords ? "et.nenhuma_marca"
                                                   : "et.nenhum_comentario";
    auto* vazio = new QLabel(t(chave));
    vazio->setStyleSheet(estilo_label_texto_muted() + QStringLiteral("QLabel { font-size: 10px; font-style: italic; }") +
                         estilo_tooltip_widget());
    v->addWidget(vazio);
    return;
  }
  auto* fluxo = new FlowLayout(container, 5);
  fluxo->setContentsMargins(0, 0, 0, 0);
  QStringList parciais_ord = parciais;
  ordenar_por_codigo(comuns);
  ordenar_por_codigo(parciais_ord);
  const auto chip = [&](const QString& valor, bool parcial) {
    auto* b = new QPushButton(valor + QString::fromUtf8("  ×"));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet((parcial ? estilo_et_chip_parcial() : estilo_et_chip_normal()) + estilo_tooltip_widget());
    if (parcial) b->setToolTip(t("et.chip_parcial_tooltip"));
    b->setProperty("valor_chip", valor);
    b->setProperty("chip_parcial", parcial);
    // The value is captured by copy: the button's text carries the cross as well, and the button
    // itself is replaced while its click is being handled.
    connect(b, &QPushButton::clicked, this, [this, campo, valor] { guarda::executar([&] { _remover_valor(campo, valor); }); });
    fluxo->addWidget(b);
  };
  for (const QString& v : comuns) chip(v, false);
  for (const QString& v : parciais_ord) chip(v, true);
}

void TelaEditar::_secao_lista(Campo campo, const QString& titulo, const QStringList& parciais) {
  _layout_conteudo->addWidget(_label_secao(titulo));
  _layout_conteudo->addSpacing(EDITAR_ESPACO_LABEL);
  auto* container = new QWidget;
  container->setStyleSheet(QStringLiteral("background: transparent;") + estilo_tooltip_widget());
  // The container is stored before the chips are built: _construir_chips finds it through
  // _container and returns without drawing anything when it is null.
  if (campo == Campo::assunto) _assunto_layout = container;
  if (campo == Campo::keywords) _kw_layout = container;
  if (campo == Campo::comentarios) _chips_layout = container;
  _construir_chips(campo, parciais);
  _layout_conteudo->addWidget(container);
  if (!parciais.isEmpty()) _layout_conteudo->addWidget(_label_aviso(t("et.aviso_tags_parciais")));
  _layout_conteudo->addSpacing(campo == Campo::comentarios ? EDITAR_ESPACO_CAMPO : EDITAR_ESPACO_LABEL);
  auto* input = new QLineEdit;
  input->setStyleSheet(estilo_et_input(false) + estilo_tooltip_widget());
  input->setToolTip(t("et.tag_tooltip"));
  input->setPlaceholderText(t(campo == Campo::assunto    ? "et.assunto_placeholder"
                              : campo == Campo::keywords ? "et.marca_placeholder"
                                                         : "et.comentario_placeholder"));
  // Relies on _mostrar_edicao having set _arquivos before it builds the sections.
  input->setEnabled(!_arquivos.isEmpty());
  if (campo == Campo::assunto) _input_assunto = input;
  if (campo == Campo::keywords) _input_nova_kw = input;
  if (campo == Campo::comentarios) _input_novo_coment = input;
  // Enter writes when the text is a new value. The apply button below passes true and writes the
  // list even when nothing was typed.
  connect(input, &QLineEdit::returnPressed, this, [this, campo] { guarda::executar([&] { _adicionar_e_gravar(campo, false); }); });
  _layout_conteudo->addWidget(_linha_campo(
      input, [this, campo] { _limpar_campo(campo); }, [this, campo] { _adicionar_e_gravar(campo, true); }));
}

// Rebuilds the whole form for the given files and takes them over as the targets of later edits.
// The order matters: the old widgets go first, then _arquivos is set, then the sections that read
// it are built, and the task state is applied once the buttons exist.
void TelaEditar::_mostrar_edicao(const QStringList& caminhos, const std::vector<RegistroTags>& registros,
                                 const PreviaDados& previa) {
  _limpar_conteudo();
  _arquivos = caminhos;
  const bool com_arquivos = !caminhos.isEmpty();

  _layout_conteudo->addWidget(_preview_imagem(previa));
  _layout_conteudo->addSpacing(EDITAR_ESPACO_CAMPO);
  if (caminhos.size() > 1) {
    auto* banner = new QFrame;
    banner->setStyleSheet(estilo_et_banner_multi() + estilo_tooltip_widget());
    auto* hb = new QHBoxLayout(banner);
    hb->setContentsMargins(EDITAR_BANNER_MARGINS);
    auto* lb = new QLabel(t("et.banner_multi").fmt({{"n", caminhos.size()}}));
    lb->setStyleSheet(estilo_et_banner_label() + estilo_tooltip_widget());
    hb->addWidget(lb);
    _layout_conteudo->addWidget(banner);
    _layout_conteudo->addSpacing(EDITAR_ESPACO_CAMPO);
  }

  // Title: one value per file; mixed when they differ.
  QSet<QString> titulos;
  std::vector<QStringList> assuntos, keywords, nomes;
  for (const RegistroTags& r : registros) {
    // An empty title counts as a value: one file with "Praia" and one without a title give two
    // entries, so the field is shown as mixed.
    titulos.insert(r.titulo);
    assuntos.push_back(dividir_assunto(r.assunto));
    keywords.push_back(r.keywords);
    nomes.push_back(r.comentarios);
  }
  const bool misto = titulos.size() > 1;
  _layout_conteudo->addWidget(_label_secao(t("et.titulo_secao")));
  _layout_conteudo->addSpacing(EDITAR_ESPACO_LABEL);
  _input_titulo = new QLineEdit;
  // Filled in when all the files agree. A mixed field stays empty and says so through its
  // placeholder.
  if (!misto && !titulos.isEmpty()) _input_titulo->setText(*titulos.begin());
  _input_titulo->setStyleSheet(estilo_et_input(misto) + estilo_tooltip_widget());
  _input_titulo->setPlaceholderText(misto ? MIXED() : QString(t("et.titulo_placeholder")));
  _input_titulo->setToolTip(t("et.tag_tooltip"));
  _input_titulo->setEnabled(com_arquivos);
  connect(_input_titulo, &QLineEdit::returnPressed, this,
          [this] { guarda::executar([&] { _gravar_titulo(_input_titulo->text()); }); });
  _layout_conteudo->addWidget(_linha_campo(
      _input_titulo,
      [this] {
        _input_titulo->clear();
        _gravar_titulo({});
      },
      [this] { _gravar_titulo(_input_titulo->text()); }));
  if (misto) _layout_conteudo->addWidget(_label_aviso(t("et.aviso_valores_diferentes")));
  const auto separar = [&] {
    _layout_conteudo->addSpacing(EDITAR_ESPACO_SEPARADOR);
    _layout_conteudo->addWidget(_separador());
    _layout_conteudo->addSpacing(EDITAR_ESPACO_SEPARADOR);
  };
  separar();

  const ComunsParciais cp_assuntos = comuns_e_parciais(assuntos);
  const ComunsParciais cp_keywords = comuns_e_parciais(keywords);
  const ComunsParciais cp_nomes = comuns_e_parciais(nomes);
  // Just the common values go into the lists that edits write; the partial ones are drawn and
  // nothing more. For files holding [a, b] and [b, c], adding d hands [b, d] to the write of both
  // files.
  _assuntos = cp_assuntos.comuns;
  _keywords = cp_keywords.comuns;
  _comentarios = cp_nomes.comuns;

  _secao_lista(Campo::assunto, t("et.assunto_secao"), cp_assuntos.parciais);
  separar();
  _secao_lista(Campo::keywords, t("et.marcas_secao"), cp_keywords.parciais);
  _layout_conteudo->addSpacing(EDITAR_ESPACO_GPS);
  _btn_gps = new QPushButton(t("et.gps_botao"));
  _btn_gps->setStyleSheet(estilo_et_btn_azul() + estilo_tooltip_widget());
  _btn_gps->setFixedSize(EDITAR_BTN_GPS);
  _btn_gps->setToolTip(t("et.gps_tooltip"));
  _btn_gps->setEnabled(com_arquivos);
  connect(_btn_gps, &QPushButton::clicked, this, [this] {
    guarda::executar([&] {
      if (_desktop_ref) _desktop_ref->_aplicar_geo_tags_acao();
    });
  });
  auto* linha_gps = new QWidget;
  auto* hg = new QHBoxLayout(linha_gps);
  hg->setContentsMargins(0, 0, 0, 0);
  hg->addStretch();
  hg->addWidget(_btn_gps);
  hg->addStretch();
  _layout_conteudo->addWidget(linha_gps);
  separar();
  _secao_lista(Campo::comentarios, t("et.comentarios_secao"), cp_nomes.parciais);

  _layout_conteudo->addSpacing(EDITAR_ESPACO_RODAPE_ANT);
  _layout_conteudo->addWidget(_separador());
  _layout_conteudo->addSpacing(EDITAR_ESPACO_RODAPE_POS);
  _btn_limpar_tudo = new QPushButton(t("et.limpar_tudo_botao"));
  _btn_limpar_tudo->setStyleSheet(estilo_et_btn_limpar_tudo() + estilo_tooltip_widget());
  _btn_limpar_tudo->setToolTip(t("et.limpar_tudo_tooltip"));
  _btn_limpar_tudo->setFixedSize(EDITAR_RODAPE_BTN_TAMANHO);
  _btn_limpar_tudo->setEnabled(com_arquivos);
  _btn_aplicar_tudo = new QPushButton(caminhos.size() > 1 ? t("et.aplicar_tudo_contador").fmt({{"n", caminhos.size()}})
                                                         : QString(t("et.aplicar_tudo_botao")));
  _btn_aplicar_tudo->setStyleSheet(estilo_et_btn_aplicar_tudo() + estilo_tooltip_widget());
  _btn_aplicar_tudo->setToolTip(t("et.aplicar_tudo_tooltip"));
  _btn_aplicar_tudo->setFixedSize(EDITAR_RODAPE_BTN_TAMANHO);
  _btn_aplicar_tudo->setEnabled(com_arquivos);
  connect(_btn_limpar_tudo, &QPushButton::clicked, this, [this] {
    guarda::executar([&] {
      // The action belongs to a mixin of the desktop; with no desktop, or one without that mixin,
      // the cast gives null and the press does nothing.
      if (auto* d = dynamic_cast<RenomearMixin*>(_desktop_ref)) d->_limpar_tags_marcados();
    });
  });
  connect(_btn_aplicar_tudo, &QPushButton::clicked, this, [this] { guarda::executar([&] { _salvar_tudo(); }); });
  _layout_conteudo->addWidget(_row_centrado_75(_btn_limpar_tudo, _btn_aplicar_tudo, EDITAR_RODAPE_BTN_GAP));
  _layout_conteudo->addStretch();
  // The two buttons were enabled above by the presence of files alone; this also takes a running
  // task into account and sets the matching tooltip.
  _aplicar_tarefa_em_curso();

  // Undoes the disabling and the busy cursor set by _pedir_leitura.
  _conteudo->setEnabled(true);
  unsetCursor();
  emit edicao_mostrada();
}

// ---- edits ----

void TelaEditar::_adicionar_e_gravar(Campo campo, bool sempre_gravar) {
  QLineEdit* input = _input(campo);
  // A reference, so the new value lands in the tab's own list and later edits build on it.
  QStringList& w = _lista(campo);
  const QString texto = input ? input->text().trimmed() : QString();
  // The comparison is exact, case included. A value already in the list isn't added again, and its
  // text stays in the input.
  const bool novo = !texto.isEmpty() && !w.contains(texto);
  if (novo) {
    w << texto;
    input->clear();
    _construir_chips(campo, {});
  }
  // The whole list is written, not the new value alone: with [a, b] in the list and " c " typed,
  // the job gets [a, b, c].
  if (novo || sempre_gravar) _gravar(campo, w);
}

void TelaEditar::_remover_valor(Campo campo, const QString& valor) {
  // For a partial value this removes nothing, as it was never in the list, yet the list is still
  // written: clicking a in the example of [a, b] and [b, c] writes [b] to both files.
  _lista(campo).removeAll(valor);
  _construir_chips(campo, {});
  _gravar(campo, _lista(campo));
}

void TelaEditar::_limpar_campo(Campo campo) {
  _lista(campo).clear();
  _construir_chips(campo, {});
  _gravar(campo, {});
}

void TelaEditar::_gravar_titulo(const QString& texto) {
  // One title now goes to all the files, so the field loses its mixed look before the write has
  // even run.
  if (_input_titulo) {
    _input_titulo->setStyleSheet(estilo_et_input(false) + estilo_tooltip_widget());
    _input_titulo->setPlaceholderText(t("et.titulo_placeholder"));
  }
  // An empty title travels as an empty list, which the job turns back into an empty string.
  _gravar(Campo::titulo, texto.isEmpty() ? QStringList{} : QStringList{texto});
}

// Queues four writes, one per field, for the same files. Their pending counts add up before any
// result can be handled, so the failures of all four end in one dialog.
void TelaEditar::_salvar_tudo() {
  _gravar_titulo(_input_titulo ? _input_titulo->text() : QString());
  for (Campo c : {Campo::assunto, Campo::keywords, Campo::comentarios}) _adicionar_e_gravar(c, true);
  // Counts the files the writes were queued for, since how many succeed isn't known yet.
  if (!_arquivos.isEmpty())
    doacao::_enviar_estatistica_async(QStringLiteral("tags_editadas"), {}, static_cast<long long>(_arquivos.size()));
}

// Queues one write of a field into every file shown. The count goes up here and down in
// _ao_gravar, both on the GUI thread, so it needs no lock.
void TelaEditar::_gravar(Campo campo, const QStringList& valores) {
  if (_arquivos.isEmpty()) return;
  ++_gravacoes_pendentes;
  QPointer<TelaEditar> alvo(this);
  // A copy, because the selection may change while the job waits; the values still go to the files
  // that were shown when the user acted.
  const QStringList caminhos = _arquivos;
  _fila->enfileirar([alvo, campo, valores, caminhos] {
    int erros = 0;
    std::vector<FalhaGravacao> falhas;
    for (const QString& c : caminhos) {
      QString erro;
      exif_local::Falha motivo = exif_local::Falha::nenhuma;
      bool ok = false;
      switch (campo) {
        // value(0) gives an empty string for an empty list, where indexing would be out of range.
        case Campo::titulo: ok = _salvar_xp(c, TAG_XP_TITLE, valores.value(0), &erro, &motivo); break;
        case Campo::assunto: ok = _salvar_assuntos(c, valores, &erro, &motivo); break;
        case Campo::keywords: ok = _salvar_keywords(c, valores, &erro, &motivo); break;
        case Campo::comentarios: ok = _salvar_comentarios(c, valores, &erro, &motivo); break;
      }
      if (!ok) {
        // A file that fails is noted with its reason and the loop goes on to the next.
        ++erros;
        falhas.push_back({c, motivo});
      }
    }
    entregar(alvo, [campo, caminhos, erros, falhas](TelaEditar* tela) { tela->_ao_gravar(campo, caminhos, erros, falhas); });
  });
}

void TelaEditar::_ao_gravar(Campo campo, const QStringList& caminhos, int erros, const std::vector<FalhaGravacao>& falhas) {
  const int feitos = static_cast<int>(caminhos.size()) - erros;
  switch (campo) {
    case Campo::titulo: log()->info("Salvo 'XPTitle' em {} arquivo(s) ({} erro(s))", feitos, erros); break;
    case Campo::assunto: log()->info("Assuntos salvos em {} arquivo(s) ({} erro(s))", feitos, erros); break;
    case Campo::keywords: log()->info("Keywords salvas em {} arquivo(s) ({} erro(s))", feitos, erros); break;
    case Campo::comentarios: log()->info("Comentários salvos em {} arquivo(s) ({} erro(s))", feitos, erros); break;
  }
  // The list's tooltips and search read these files again.
  // Through the owner, which clears the title and subject with the tags.
  if (_desktop_ref) {
    // Every file of the job is marked, failed ones included. A path that no longer has a row in
    // the list is passed over.
    for (const QString& c : caminhos)
      if (const auto* l = _desktop_ref->estado_lista->linha_do_caminho(c))
        _desktop_ref->_marcar_tags_nao_lidas(l->registro.caminho);
  }
  for (const FalhaGravacao& f : falhas) {
    // Each path is kept once, with the reason that came first: a file that fails for all four
    // fields of an apply-all is listed a single time.
    const bool ja = std::any_of(_falhas_gravacao.begin(), _falhas_gravacao.end(),
                                [&](const FalhaGravacao& g) { return g.caminho == f.caminho; });
    if (!ja) _falhas_gravacao.push_back(f);
  }
  // Later writes are still queued: their failures join the same list, and the last result to
  // arrive goes on to report them.
  if (--_gravacoes_pendentes > 0) return;
  emit gravacoes_concluidas();
  // Without failures nothing is read again, and the form stays as the edits left it.
  if (_falhas_gravacao.empty()) return;
  // Taken out of the member before the dialog is shown, so failures recorded from then on start a
  // new list.
  const std::vector<FalhaGravacao> todas = std::move(_falhas_gravacao);
  _falhas_gravacao.clear();
  if (_desktop_ref)
    _desktop_ref->_mostrar_dialogo_resultado(
        t("et.falha_gravacao.titulo"),
        t("et.falha_gravacao.mensagem").fmt({{"n", static_cast<int>(todas.size())}}) + "\n\n" + texto_falhas(todas),
        QStringLiteral("aviso"));
  // What the files hold now, not what the tab tried to write.
  reler();
}
