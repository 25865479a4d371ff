// The duplicate review dialog and its pre-generation thread.
#include "gui/desktop/desktop_revisao_duplicadas.h"

#include "core/imagem/imagem_decodificar.h"
#include "gui/desktop/desktop_duplicadas.h"
#include "gui/imagem_reduzida.h"
#include "gui/theme_constants.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QElapsedTimer>


using namespace theme_constants;
using i18n::t;

namespace {

// Built on the first call rather than at program start, and kept for the calls that follow.
auto logger() {
  static auto l = utils::logger("gui.desktop.revisao");
  return l;
}

// The given key is the tail of a text key: "titulo" becomes "tarefas.duplicadas_resultado.titulo".
QString chave(const char* k) { return QStringLiteral("tarefas.duplicadas_resultado.") + QLatin1String(k); }
i18n::Texto tr_(const char* k) { return t(chave(k)); }

// Counts pixmaps, not bytes. At four bytes a pixel a square picture of 350 takes 350 x 350 x 4 =
// 490,000 bytes, so 800 of them hold about 390 MB. When the count is reached, preencher_cartao
// empties the whole memory instead of dropping single entries.
constexpr int MEMORIA_MAXIMA = 800;
// Time one fill may spend loading PNGs on the GUI thread.
constexpr qint64 ORCAMENTO_PREENCHER_MS = 25;

// A press on the picture toggles its keep box.
class RotuloMiniatura : public QLabel {
 public:
  // May stay empty: a press then goes straight to QLabel.
  std::function<void()> ao_clicar;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && ao_clicar) guarda::executar([&] { ao_clicar(); });
    QLabel::mousePressEvent(e);
  }
};

QPixmap placeholder(int s) {
  QPixmap p(s, s);
  p.fill(QColor(0xdd, 0xdd, 0xdd));
  return p;
}

// The size comes first, as in "350|/fotos/a.jpg". Digits end at the first bar, so a path that has
// a bar of its own cannot produce the key of another picture or size.
QString chave_memoria(const QString& caminho, int tamanho) { return QString::number(tamanho) + '|' + caminho; }

}  // namespace

namespace desktop_revisao_duplicadas {

// ---- pre-generation ----

QImage reduzir(const QImage& imagem, int tamanho) {
  // A null image or a size of zero or less gives a null image back, so callers need no check
  // before the call.
  if (imagem.isNull() || tamanho <= 0) return {};
  QImage rgb = imagem.convertToFormat(QImage::Format_RGB32);
  // Small pictures are not enlarged: 120 x 80 asked at 200 comes back as 120 x 80, changed in
  // pixel format alone.
  if (rgb.width() <= tamanho && rgb.height() <= tamanho) return rgb;
  // The shorter side can round down to zero: 4000 x 10 fitted into 200 gives 200 x 0. The lower
  // bound turns that into 200 x 1, so the reduction has at least one line to write.
  const QSize alvo = rgb.size().scaled(tamanho, tamanho, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  return imagem_reduzida::lanczos(rgb, alvo).convertToFormat(QImage::Format_RGB32);
}

// What the worker, the dialog and the tasks of the batch share. Each task holds a shared_ptr to
// it, so a task still running can outlive the worker object. The cache, the path list and the
// positions are filled in the constructor before the batch exists and only read afterwards, so
// they need no lock; the rest is atomic or guarded by the mutex.
struct WorkerPreGen::Estado {
  std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache;
  QStringList caminhos;
  // Path to its index in caminhos, the first one when a path is listed twice.
  QHash<QString, int> posicao;
  std::atomic<int> tamanho_atual{revisao_modelo::TAMANHO_PADRAO};
  std::atomic<bool> parar{false};
  // Raised by the other-sizes item alone, so a picture with its two items counts once.
  std::atomic<int> feitos{0};
  mutable std::mutex mutex;  // falhas
  // Paths are added and not taken out: a picture that failed once is not decoded again by this
  // worker.
  QSet<QString> falhas;

  bool falhou(const QString& c) const {
    std::lock_guard trava(mutex);
    return falhas.contains(c);
  }
  void marcar_falha(const QString& c) {
    std::lock_guard trava(mutex);
    falhas.insert(c);
  }
  // Looks for the entry's file on disk without reading it. An empty entry name counts as present,
  // so no decode is spent on a picture that could not be looked up later.
  bool existe(const QString& caminho, int s) const {
    const QString nome = cache_miniaturas::nome_entrada(caminho, s);
    return nome.isEmpty() || QFile::exists(cache->pasta() + QLatin1Char('/') + nome);
  }
  // One upright decode for the given sizes; DCT scaling keeps the largest of them sharp.
  void gerar(const QString& caminho, const std::vector<int>& tamanhos) {
    imagem::OpcoesDecodificacao op;
    op.em_pe = true;
    // The list must not be empty, as the largest element is dereferenced. For 200 and 500 the
    // decode is asked for 500 and both sizes are reduced from that one image.
    op.lado_minimo = *std::max_element(tamanhos.begin(), tamanhos.end());
    op.ler_metadados = false;
    op.threads_heif = servico_miniaturas::nucleos_da_decodificacao();  // the pool is the parallelism
    // A HEIF's thumbnail item or its grid reduced tile by tile, as the service charges every decode.
    op.usar_miniatura_heif = true;
    const QImage img = imagem::carregar_qimage(caminho, op);
    // Recording the failure makes the picture's other item skip its decode, and lets
    // preencher_cartao leave the placeholder without asking again.
    if (img.isNull()) {
      marcar_falha(caminho);
      return;
    }
    for (int s : tamanhos) {
      // Checked between sizes, so a stop during a big picture does not wait for the remaining
      // reductions. The sizes already written stay in the cache.
      if (parar.load()) break;
      cache->gravar(caminho, s, reduzir(img, s));
    }
  }
};

namespace {

// Items 0..n-1 make the shown size of picture i, items n..2n-1 the sizes still missing.
servico_miniaturas::Tarefa tarefa_pregen(const std::shared_ptr<WorkerPreGen::Estado>& e, int chave) {
  // With n = 3, item 1 is the shown size of picture 1 and item 4 is the missing sizes of the same
  // picture (4 - 3 = 1).
  const int n = static_cast<int>(e->caminhos.size());
  const bool mostrado = chave < n;
  const QString caminho = e->caminhos[mostrado ? chave : chave - n];
  servico_miniaturas::Tarefa t;
  t.caminho = caminho;
  t.lado = mostrado ? e->tamanho_atual.load() : revisao_modelo::TAMANHOS.back();
  // Carries the answer from one step to the next: sem_decodificar writes the missing sizes and
  // decodificar reads them. It is shared because the two lambdas are separate copies of their
  // captures.
  auto faltam = std::make_shared<std::vector<int>>();
  // True means no decode is needed: the run is stopping, the picture has already failed, or every
  // wanted size is on disk.
  t.sem_decodificar = [e, caminho, mostrado, faltam] {
    if (e->parar.load() || e->falhou(caminho)) return true;
    // Read again here, not taken from t.lado, so a size chosen after the task was built is the one
    // that gets made.
    const int atual = e->tamanho_atual.load();
    if (mostrado) {
      if (!e->existe(caminho, atual)) faltam->push_back(atual);
    } else {
      // The shown size is in the list too, since the first item may have run under an earlier
      // choice. The find drops the repeat: with 350 shown, the sizes tested are 350, 200 and 500.
      for (int s : {atual, 200, 350, 500})
        if (std::find(faltam->begin(), faltam->end(), s) == faltam->end() && !e->existe(caminho, s)) faltam->push_back(s);
    }
    return faltam->empty();
  };
  // The stop flag is looked at once more because a stop can arrive between the check on disk and
  // the decode.
  t.decodificar = [e, caminho, faltam] {
    if (!e->parar.load()) e->gerar(caminho, *faltam);
  };
  if (!mostrado) t.ao_terminar = [e] { e->feitos.fetch_add(1); };
  return t;
}

}  // namespace

WorkerPreGen::WorkerPreGen(QStringList caminhos, std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                           QObject* parent)
    : WorkerBase(parent), estado_(std::make_shared<Estado>()) {
  estado_->cache = std::move(cache);
  estado_->caminhos = std::move(caminhos);
  const int n = static_cast<int>(estado_->caminhos.size());
  std::vector<servico_miniaturas::LoteEmOrdem::Item> itens;
  // Without a cache there is nowhere to write, so the batch stays empty and no task ever touches
  // the null pointer.
  if (estado_->cache) {
    itens.reserve(static_cast<size_t>(2 * n));
    // The keys follow the numbering tarefa_pregen expects: all shown sizes first, then the other
    // sizes in the same picture order. With three pictures, items 0 to 5 carry paths 0, 1, 2, 0,
    // 1, 2.
    for (int k = 0; k < 2 * n; ++k) itens.push_back({k, estado_->caminhos[k % std::max(1, n)]});
  }
  // Goes backwards because insert replaces an existing key: for a path listed at 2 and 5, the
  // entry for 5 is written first and then replaced by 2.
  for (int i = n - 1; i >= 0; --i) estado_->posicao.insert(estado_->caminhos[i], i);
  // The batch can be held by the service as well, so it keeps only a weak link to the state. Once
  // the state is gone it hands out an empty task.
  std::weak_ptr<Estado> fraco = estado_;
  lote_ = std::make_shared<servico_miniaturas::LoteEmOrdem>(std::move(itens), [fraco](const servico_miniaturas::LoteEmOrdem::Item& item) {
    auto e = fraco.lock();
    if (!e) return servico_miniaturas::Tarefa{};
    return tarefa_pregen(e, item.chave);
  });
}

// The flag reaches the tasks already under way, which read it before the decode and between sizes;
// cancelling deals with the batch itself.
void WorkerPreGen::ao_parar() {
  estado_->parar.store(true);
  lote_->cancelar();
}

int WorkerPreGen::feitos() const { return estado_->feitos.load(); }

// Stores the number and queues nothing. Tasks pick it up when they run, and the pictures missing
// in the new size are asked for by the dialog's next fill through priorizar.
void WorkerPreGen::definir_tamanho_atual(int tamanho) { estado_->tamanho_atual.store(tamanho); }

void WorkerPreGen::priorizar(const QStringList& caminhos) {
  const int n = static_cast<int>(estado_->caminhos.size());
  // The shown sizes still to come first, then these pictures' other sizes (all a size change
  // asks for once the shown one is made).
  std::vector<servico_miniaturas::LoteEmOrdem::Item> itens, resto;
  for (const QString& c : caminhos) {
    const auto it = estado_->posicao.constFind(c);
    // A path this worker was not given has no item to move and is passed over.
    if (it == estado_->posicao.constEnd()) continue;
    itens.push_back({it.value(), c});
    resto.push_back({it.value() + n, c});
  }
  // With ten pictures and a request for 3 and 7, the order becomes 3, 7, 13, 17: both shown sizes
  // come before any other size.
  itens.insert(itens.end(), resto.begin(), resto.end());
  // The service is woken only when the batch reports a change.
  if (!itens.empty() && lote_->priorizar(itens, true)) servico_miniaturas::ServicoMiniaturas::instancia().acordar();
}

bool WorkerPreGen::falhou_decodificar(const QString& caminho) const { return estado_->falhou(caminho); }

void WorkerPreGen::executar() {
  // When the service does not take the batch, nobody would work it off. Cancelling it first is
  // what lets the wait below end.
  if (!servico_miniaturas::ServicoMiniaturas::instancia().adicionar(lote_)) lote_->cancelar();
  // Keeps this thread occupied until the batch is over, so the worker's end also means the end of
  // its pictures.
  lote_->esperar_fim();
}

bool CtrlScrollFilter::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() == QEvent::Wheel) {
    auto* w = static_cast<QWheelEvent*>(evento);
    // With Ctrl held the wheel is consumed even at either end of the list or with no vertical
    // movement, so the page does not scroll while sizes are being changed. Without Ctrl the event
    // passes on.
    if (w->modifiers() & Qt::ControlModifier) {
      const int d = w->angleDelta().y();
      // One entry a notch event, whatever the distance: wheel up from index 1 gives 2, a larger
      // picture. At index 2 another step gives 3, which the range check rejects. Setting the index
      // runs mudar_tamanho through the combo's signal.
      const int i = combo_->currentIndex() + (d > 0 ? 1 : d < 0 ? -1 : 0);
      if (i >= 0 && i < combo_->count() && i != combo_->currentIndex()) combo_->setCurrentIndex(i);
      return true;
    }
  }
  return QObject::eventFilter(objeto, evento);
}

// ---- the dialog ----

DialogoRevisaoDuplicadas::DialogoRevisaoDuplicadas(const modulo_duplicadas::ResultadoDuplicadas& resultado,
                                                   const QString& pasta_refugo, bool permitir_correcao,
                                                   FuncaoAceitar on_aceitar, QWidget* parent)
    : QDialog(parent),
      modelo_(resultado, pasta_refugo),
      copia_(resultado),
      on_aceitar_(std::move(on_aceitar)),
      cache_(cache_miniaturas::CacheMiniaturas::padrao()) {
  // Returns true only for a click on the confirming button; Escape or closing the box counts as
  // going back. The back button is the default, so a stray Enter moves no files.
  confirmar = [this](const QString& titulo, const QString& texto, const QString& sim) {
    QMessageBox caixa(this);
    caixa.setWindowTitle(titulo);
    caixa.setText(texto);
    caixa.setStyleSheet(estilo_dialogo_base());
    QPushButton* b_sim = caixa.addButton(sim, QMessageBox::AcceptRole);
    QPushButton* b_voltar = caixa.addButton(tr_("voltar_botao"), QMessageBox::RejectRole);
    caixa.setDefaultButton(b_voltar);
    caixa.exec();
    return caixa.clickedButton() == b_sim;
  };
  // Made once, before construir copies it into the text tab. It describes the result as it was on
  // opening and does not follow later accepts.
  relatorio_ = revisao_modelo::montar_relatorio(copia_);
  timer_preencher_ = new QTimer(this);
  // Single shot: preencher_visiveis starts it again while cards are still waiting, so it falls
  // silent once all are filled.
  timer_preencher_->setSingleShot(true);
  timer_preencher_->setInterval(800);
  connect(timer_preencher_, &QTimer::timeout, this, [this] { guarda::executar([&] { preencher_visiveis(); }); });
  construir();
  Q_UNUSED(permitir_correcao);
}

// The worker is stopped and waited for while the members it may still be using exist.
DialogoRevisaoDuplicadas::~DialogoRevisaoDuplicadas() { parar_pregen(); }

void DialogoRevisaoDuplicadas::construir() {
  DesktopBase::_aplicar_icone_padrao_janela(this);
  setWindowTitle(tr_("titulo_janela"));
  setModal(true);
  setMinimumSize(900, 600);
  setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(COLOR_DIALOG_BG));
  auto* fora = new QVBoxLayout(this);
  fora->setContentsMargins(0, 0, 0, 0);
  auto* moldura = new QFrame;
  moldura->setStyleSheet(estilo_dialog_frame());
  fora->addWidget(moldura);
  auto* v = new QVBoxLayout(moldura);
  v->setContentsMargins(4, 20, 4, 20);
  v->setSpacing(15);

  auto* cabeca = new QLabel(tr_("titulo"));
  cabeca->setStyleSheet(estilo_dialog_titulo());
  cabeca->setAlignment(Qt::AlignCenter);
  v->addWidget(cabeca);
  label_resumo_ = new QLabel;
  label_resumo_->setStyleSheet(estilo_dialog_label_info());
  label_resumo_->setAlignment(Qt::AlignCenter);
  label_resumo_->setWordWrap(true);
  label_resumo_->setMinimumWidth(700);
  v->addWidget(label_resumo_, 0, Qt::AlignHCenter);
  atualizar_resumo();

  abas_ = new QTabWidget;
  abas_->setStyleSheet(
      QStringLiteral("QTabWidget::pane { border: 1px solid %1; border-radius: 2px; background: white; }"
                     "QTabBar::tab { background: #e0e0e0; color: %2; padding: 8px 20px; border: 1px solid %1;"
                     " border-bottom: none; border-top-left-radius: 4px; border-top-right-radius: 4px; }"
                     "QTabBar::tab:selected { background: white; font-weight: bold; color: %3; }")
          .arg(COLOR_BORDER_LIGHT, COLOR_TEXT_MAIN, COLOR_NAV_DARK) +
      estilo_tooltip_widget());
  abas_->addTab(construir_aba_miniaturas(true), tr_("amostras_aba"));
  auto* aba_texto = new QWidget;
  auto* vt = new QVBoxLayout(aba_texto);
  vt->setContentsMargins(10, 10, 10, 10);
  vt->setSpacing(10);
  auto* texto = new QPlainTextEdit;
  texto->setReadOnly(true);
  texto->setMinimumHeight(400);
  QFont fonte(QStringLiteral("Consolas"));
  fonte.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Courier New"), QStringLiteral("monospace")});
  fonte.setStyleHint(QFont::Monospace);
  fonte.setPointSize(9);
  texto->setFont(fonte);
  texto->setStyleSheet(
      QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 2px; padding: 10px; color: black;"
                     " background: white; }")
          .arg(COLOR_BORDER_LIGHT));
  texto->setPlainText(relatorio_);
  vt->addWidget(texto);
  abas_->addTab(aba_texto, tr_("relatorio_textual_aba"));
  abas_->setCurrentIndex(0);
  v->addWidget(abas_, 1);

  auto* botoes = new QHBoxLayout;
  botoes->setSpacing(12);
  botoes->addStretch();
  btn_fechar_ = new QPushButton(t("comum.fechar_botao"));
  btn_fechar_->setStyleSheet(estilo_botao_interromper());
  btn_proximo_ = new QPushButton(tr_("proximo_lote_botao"));
  // Stays off until the first page is complete and atualizar_botao_proximo finds more groups to
  // show.
  btn_proximo_->setEnabled(false);
  btn_proximo_->setStyleSheet(estilo_botao_azul_disabled());
  btn_proximo_->setToolTip(tr_("proximo_lote_tooltip"));
  btn_aceitar_lote_ = new QPushButton(tr_("aceitar_lote_botao"));
  btn_aceitar_lote_->setStyleSheet(estilo_botao_azul());
  btn_aceitar_tudo_ = new QPushButton(tr_("aceitar_tudo_botao"));
  btn_aceitar_tudo_->setStyleSheet(estilo_botao_azul());
  for (QPushButton* b : {btn_fechar_, btn_proximo_, btn_aceitar_lote_, btn_aceitar_tudo_}) {
    b->setFixedWidth(160);
    // Push buttons in a dialog are auto-default unless told otherwise; left so, Enter could press
    // one of the accept buttons.
    b->setAutoDefault(false);
    botoes->addWidget(b);
  }
  botoes->addStretch();
  v->addLayout(botoes);
  connect(btn_fechar_, &QPushButton::clicked, this, [this] { guarda::executar([&] { reject(); }); });
  connect(btn_proximo_, &QPushButton::clicked, this, [this] { guarda::executar([&] { proxima_pagina(); }); });
  connect(btn_aceitar_lote_, &QPushButton::clicked, this, [this] { guarda::executar([&] { aceitar_pagina(); }); });
  connect(btn_aceitar_tudo_, &QPushButton::clicked, this, [this] { guarda::executar([&] { aceitar_tudo(); }); });
}

QWidget* DialogoRevisaoDuplicadas::construir_aba_miniaturas(bool permitir_correcao) {
  auto* aba = new QWidget;
  auto* v = new QVBoxLayout(aba);
  v->setContentsMargins(12, 6, 12, 6);
  v->setSpacing(6);
  auto* barra = new QHBoxLayout;
  barra->setContentsMargins(0, 0, 0, 4);
  barra->setSpacing(8);
  barra->addWidget(new QLabel(tr_("tamanho_imagens_label")));
  combo_ = new QComboBox;
  combo_->setStyleSheet(estilo_combo_base());
  // The item data is the side in pixels that mudar_tamanho reads; the text is for display alone.
  combo_->addItem(tr_("tamanho_pequeno"), 200);
  combo_->addItem(tr_("tamanho_medio"), 350);
  combo_->addItem(tr_("tamanho_grande"), 500);
  // Chosen before the signal is connected further down, so it does not start a rebuild.
  combo_->setCurrentIndex(1);
  barra->addWidget(combo_);
  barra->addStretch();
  label_status_ = new QLabel(tr_("carregando"));
  label_status_->setStyleSheet(QStringLiteral("font-size: 10pt; color: #888; padding: 0 8px;"));
  label_status_->setVisible(false);
  barra->addWidget(label_status_);
  v->addLayout(barra);
  if (permitir_correcao) {
    auto* dica = new QLabel(tr_("hint_selecao"));
    dica->setWordWrap(true);
    v->addWidget(dica);
  }
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  conteudo_ = new QWidget;
  conteudo_->setStyleSheet(
      QStringLiteral("QFrame#cartao_par { background: #eef2f7; border-radius: 4px; }"
                     "QFrame#cartao_impar { background: #e4eaf3; border-radius: 4px; }"
                     "QLabel#titulo_grupo { font-size: 10pt; font-weight: bold; color: %1; background: transparent; }"
                     "QLabel#nome_tile { font-size: 8pt; color: %2; background: transparent; }"
                     "QLabel#tamanho_tile { font-size: 7pt; color: grey; background: transparent; }"
                     "QCheckBox { background: transparent; }"
                     "QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid #555; border-radius: 3px;"
                     " background: white; }"
                     "QCheckBox::indicator:checked { background: #0078D4; border-color: #0078D4; }")
          .arg(COLOR_NAV_DARK, COLOR_TEXT_MAIN) +
      estilo_botao_azul() + estilo_tooltip_widget());
  lista_ = new QVBoxLayout(conteudo_);
  lista_->setSpacing(20);
  lista_->setContentsMargins(0, 6, 0, 6);
  lista_->setAlignment(Qt::AlignTop);
  // Kept out of lista_ until the first page ends. nova_pagina relies on this: an index of -1 tells
  // it there is no label to insert above.
  label_exibidas_ = new QLabel;
  label_exibidas_->setAlignment(Qt::AlignCenter);
  label_exibidas_->setStyleSheet(QStringLiteral("color: #888;"));
  label_exibidas_->setVisible(false);
  scroll_->setWidget(conteudo_);
  v->addWidget(scroll_, 1);

  // The dialog watches the viewport for paints to hold back; the second filter handles Ctrl and
  // the wheel. They are independent, and the wheel filter sits on the scroll area as well as on
  // its viewport.
  scroll_->viewport()->installEventFilter(this);
  auto* filtro = new CtrlScrollFilter(combo_, this);
  scroll_->installEventFilter(filtro);
  scroll_->viewport()->installEventFilter(filtro);
  connect(combo_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int i) { guarda::executar([&] { mudar_tamanho(i); }); });
  // Each scroll may reach the end of the list, which enables the next page, and may bring unfilled
  // cards into range.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    guarda::executar([&] {
      atualizar_botao_proximo();
      preencher_visiveis();
    });
  });
  return aba;
}

void DialogoRevisaoDuplicadas::congelar_pintura(bool congelar) {
  // The viewport's paints are held back rather than turning updates off on the grid: that walks
  // and repaints every one of the thousands of tiles of the pages built so far.
  if (pintura_congelada_ == congelar) return;
  pintura_congelada_ = congelar;
  // The paints swallowed while frozen are not replayed, so one full repaint is requested on
  // release.
  if (!congelar) scroll_->viewport()->update();
}

bool DialogoRevisaoDuplicadas::eventFilter(QObject* objeto, QEvent* evento) {
  if (pintura_congelada_ && evento->type() == QEvent::Paint && objeto == scroll_->viewport()) return true;
  return QDialog::eventFilter(objeto, evento);
}

// A second call does nothing, so there is one worker and one first build. The build itself is
// posted to the event loop: the caller must go on to exec(), or no card is made.
void DialogoRevisaoDuplicadas::iniciar() {
  if (iniciado_) return;
  iniciado_ = true;
  if (QScreen* tela = QGuiApplication::primaryScreen()) {
    const QRect g = tela->availableGeometry();
    // Centres a window of 1280 x 900: on a free area of 1920 x 1040 starting at 0, 0 its corner
    // lands at 320, 70.
    setGeometry(g.left() + (g.width() - 1280) / 2, g.top() + (g.height() - 900) / 2, 1280, 900);
  }
  pregen_ = novo_worker<WorkerPreGen>(modelo_.imagens_para_pregerar(), cache_, this);
  pregen_->start(QThread::LowPriority);
  QTimer::singleShot(0, this, [this] { guarda::executar([&] { iniciar_construcao(); }); });
}

// Can be called more than once, and before iniciar, when there is no worker. done(), the
// destructor and the Desktop's entry all call it. The pointer is kept, so failures can still be
// asked for afterwards.
void DialogoRevisaoDuplicadas::parar_pregen() {
  if (!pregen_) return;
  pregen_->parar_e_esperar();
}

// QDialog's accept and reject both end here, so every normal way out stops the worker before the
// dialog closes.
void DialogoRevisaoDuplicadas::done(int r) {
  parar_pregen();
  QDialog::done(r);
}

void DialogoRevisaoDuplicadas::closeEvent(QCloseEvent* e) {
  // While files are being moved, the code after the callback still needs this dialog, its model
  // and its cards. Closing is refused here and in reject() until chamar_aceitar clears the flag.
  if (movendo_) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void DialogoRevisaoDuplicadas::reject() {
  if (!movendo_) QDialog::reject();
}

// ---- building pages ----

void DialogoRevisaoDuplicadas::nova_pagina() {
  // Each page is a widget of its own: a card added to it relays out that page only, not every
  // card of the pages above (thousands of tiles after a few Next pages).
  auto* pagina = new QWidget;
  // Shown whole when the page ends: cards added to a visible grid relay out the whole list at
  // every slice, a cost that grows with every page shown.
  pagina->hide();
  lista_pagina_ = new QVBoxLayout(pagina);
  lista_pagina_->setSpacing(20);
  lista_pagina_->setContentsMargins(0, 0, 0, 0);
  // New pages go above the count label, which keeps it the last item of the list.
  const int indice = lista_->indexOf(label_exibidas_);
  if (indice >= 0)
    lista_->insertWidget(indice, pagina);
  else
    lista_->addWidget(pagina);
  paginas_.push_back(pagina);
}

// Gives a position in the same scale as the scroll bar's value. The widget must be inside
// conteudo_; mapping is needed because cards sit in a page, so their own y is relative to that
// page.
int DialogoRevisaoDuplicadas::topo_em_conteudo(const QWidget* w) const {
  return w->mapTo(conteudo_, QPoint(0, 0)).y();
}

void DialogoRevisaoDuplicadas::iniciar_construcao() {
  nova_pagina();
  // The number names this build. Slices posted by an earlier build carry an older number and stop
  // by themselves in executar_fatia.
  const int g = modelo_.iniciar_construcao();
  cartoes_na_construcao_ = 0;
  // Holds the reader's place when the caller set no target. A target group takes precedence, and a
  // position already saved by the caller is not overwritten.
  if (!alvo_grupo_ && !posicao_guardada_) posicao_guardada_ = scroll_->verticalScrollBar()->value();
  // Stays frozen until the delayed step in fim_pagina, so the half-built list and the jump to the
  // target are not seen.
  congelar_pintura(true);
  label_status_->setText(tr_("carregando"));
  label_status_->setVisible(true);
  atualizar_botao_proximo();
  QTimer::singleShot(0, this, [this, g] { guarda::executar([&] { executar_fatia(g); }); });
}

void DialogoRevisaoDuplicadas::executar_fatia(int geracao) {
  // Cards already on the list get their pictures between slices instead of waiting for the page to
  // end.
  preencher_visiveis();
  const std::optional<revisao_modelo::Fatia> f = modelo_.fatia(geracao);
  // Painting is left frozen on this way out: the newer build releases it at its own end.
  if (!f) return;  // a newer build took over
  for (const auto& c : f->cartoes) criar_cartao(c);
  if (f->fim_pagina) {
    fim_pagina();
    return;
  }
  // One slice for each turn of the event loop, so clicks and scrolling are handled between them.
  QTimer::singleShot(0, this, [this, geracao] { guarda::executar([&] { executar_fatia(geracao); }); });
}

void DialogoRevisaoDuplicadas::fim_pagina() {
  // Must come before the scroll to the target, which measures card positions that a hidden page
  // does not yet have.
  if (!paginas_.empty() && paginas_.back()) paginas_.back()->show();
  label_status_->setVisible(false);
  label_exibidas_->setText(tr_("miniaturas_exibidas").fmt({{"n", modelo_.total()}}));
  // On the first page the label is not in the list yet and the removal has no effect; adding it
  // then puts it at the bottom.
  lista_->removeWidget(label_exibidas_);
  lista_->addWidget(label_exibidas_);
  label_exibidas_->setVisible(true);
  btn_proximo_->setEnabled(false);
  btn_proximo_->setStyleSheet(estilo_botao_azul_disabled());
  preencher_visiveis();
  const int geracao = modelo_.geracao();
  QTimer::singleShot(50, this, [this, geracao] {
    guarda::executar([&] {
      // Within these 50 ms a size change can start another build. Scrolling now would use up the
      // target meant for that one.
      if (geracao == modelo_.geracao()) rolar_para_alvo();
      congelar_pintura(false);
      atualizar_botao_proximo();
      preencher_visiveis();
      emit pagina_concluida();
    });
  });
}

void DialogoRevisaoDuplicadas::rolar_para_alvo() {
  // Applies any pending layout at once; otherwise card positions and the bar's maximum would still
  // be those from before the page was added.
  conteudo_->layout()->activate();
  QScrollBar* barra = scroll_->verticalScrollBar();
  if (alvo_grupo_) {
    for (const CartaoVivo& c : cartoes_)
      if (c.grupo_id == *alvo_grupo_ && c.frame) {
        // Leaves 10 pixels above the card: one at 940 scrolls to 930, one at 6 scrolls to 0. The
        // loop stops at the group's first card.
        barra->setValue(std::max(0, topo_em_conteudo(c.frame) - 10));
        break;
      }
  } else if (posicao_guardada_) {
    barra->setValue(*posicao_guardada_);
  }
  // Both are used once. Left set, they would pull the next build back to an old place.
  alvo_grupo_.reset();
  posicao_guardada_.reset();
}

void DialogoRevisaoDuplicadas::criar_cartao(const revisao_modelo::Cartao& plano) {
  const revisao_modelo::Grupo* g = modelo_.grupo(plano.grupo_id);
  if (!g || !g->blocos) return;
  const int s = tamanho_;
  CartaoVivo* alvo = nullptr;
  // A large group can be spread over several slices. Its next slice extends the last card if that
  // card is the same group's and still exists; otherwise a new card is made, title included.
  if (plano.continuacao && !cartoes_.empty() && cartoes_.back().grupo_id == plano.grupo_id && cartoes_.back().frame)
    alvo = &cartoes_.back();
  if (!alvo) {
    const int largura = width() > 0 ? width() : 1280;
    auto* frame = new QFrame;
    // Looks come from the grid's one style sheet: a sheet per widget costs a parse per tile.
    frame->setObjectName(cartoes_na_construcao_ % 2 == 0 ? QStringLiteral("cartao_par") : QStringLiteral("cartao_impar"));
    ++cartoes_na_construcao_;
    frame->setProperty("grupo_id", plano.grupo_id);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(6);
    auto* titulo =
        new QLabel(tr_("grupo_label").fmt({{"i", g->id + 1}, {"n", static_cast<int>(g->membros.size())}}));
    titulo->setObjectName(QStringLiteral("titulo_grupo"));
    v->addWidget(titulo);
    auto* linha_grade = new QHBoxLayout;
    linha_grade->addStretch();
    auto* grade = new QGridLayout;
    grade->setSpacing(8);
    linha_grade->addLayout(grade);
    linha_grade->addStretch();
    v->addLayout(linha_grade);
    if (!lista_pagina_) nova_pagina();
    lista_pagina_->addWidget(frame);
    CartaoVivo novo;
    novo.frame = frame;
    novo.grupo_id = plano.grupo_id;
    novo.plano = plano;
    novo.grade = grade;
    novo.corpo = v;
    // With a width of 1280, pictures of 350 give 1240 / 362 = 3 columns and pictures of 200 give
    // 1240 / 212 = 5. The floor is 2. The number is stored with the card, so later slices keep the
    // grid even if the window has been resized meanwhile.
    novo.colunas = std::max(2, (largura - 40) / (s + 12));
    cartoes_.push_back(std::move(novo));
    alvo = &cartoes_.back();
  }
  CartaoVivo& c = *alvo;
  c.plano.fim = plano.fim;
  c.plano.ultimo = plano.ultimo;
  const int colunas = c.colunas;
  QGridLayout* grade = c.grade;
  QVBoxLayout* v = c.corpo;
  const int id = plano.grupo_id;
  for (int j = plano.inicio; j < plano.fim; ++j) {
    // j is the place on display and k the member's index in the group. The model and the check
    // boxes go by k, so the two must not be swapped.
    const int k = (*g->blocos)[j];
    const revisao_modelo::Membro& m = g->membros[k];
    const QString resolvido = g->resolvidos[k];
    auto* tile = new QWidget;
    auto* tv = new QVBoxLayout(tile);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    auto* imagem = new RotuloMiniatura;
    imagem->setFixedSize(s, s);
    imagem->setAlignment(Qt::AlignCenter);
    imagem->setToolTip(resolvido);
    tv->addWidget(imagem, 0, Qt::AlignHCenter);
    auto* nome = new QLabel(QFileInfo(m.caminho).fileName());
    nome->setObjectName(QStringLiteral("nome_tile"));
    nome->setWordWrap(true);
    nome->setAlignment(Qt::AlignCenter);
    nome->setMaximumWidth(s);
    tv->addWidget(nome);
    // The recorded path is tried first and the resolved one second; when neither exists the size
    // passed on is -1.
    QFileInfo info(QFileInfo::exists(m.caminho) ? m.caminho : resolvido);
    auto* tamanho = new QLabel(revisao_modelo::texto_tamanho(info.exists() ? info.size() : -1));
    tamanho->setObjectName(QStringLiteral("tamanho_tile"));
    tamanho->setAlignment(Qt::AlignCenter);
    tv->addWidget(tamanho);
    auto* caixa = new QCheckBox;
    caixa->setFocusPolicy(Qt::NoFocus);
    // Set before toggled is connected, so building a card does not write back to the model.
    caixa->setChecked(m.manter);
    caixa->setEnabled(!m.movido);
    tv->addWidget(caixa, 0, Qt::AlignHCenter);
    // The box and the picture are children of the same tile and are deleted together, so the plain
    // pointer is enough. Toggling the box, rather than calling the model, keeps a single path to
    // marcar.
    imagem->ao_clicar = [caixa] {
      if (caixa->isEnabled()) caixa->toggle();
    };
    connect(caixa, &QCheckBox::toggled, this,
            [this, id, k](bool marcado) { guarda::executar([&] { modelo_.marcar(id, k, marcado); }); });
    // Counts the tiles already in the card, so a continued card goes on where it stopped: with 3
    // columns and 4 tiles placed, the next goes to row 1, column 1.
    const int pos = static_cast<int>(c.vagas.size());
    grade->addWidget(tile, pos / colunas, pos % colunas, Qt::AlignTop | Qt::AlignHCenter);
    c.vagas.push_back({imagem, resolvido, s});
    c.caixas.emplace_back(k, caixa);
    imagem->setPixmap(placeholder(s));
  }
  // The accept button comes with the group's last slice, below all its tiles.
  if (plano.ultimo) {
    auto* aceitar = new QPushButton(tr_("aceitar_botao"));
    aceitar->setFocusPolicy(Qt::NoFocus);
    aceitar->setAutoDefault(false);
    connect(aceitar, &QPushButton::clicked, this, [this, id] { guarda::executar([&] { aceitar_grupo(id); }); });
    v->addWidget(aceitar, 0, Qt::AlignHCenter);
  }
  // The flag keeps a card from being queued twice. A card already filled has it cleared, so new
  // tiles from a later slice queue it again.
  if (!c.vagas.empty() && !c.pendente) {
    c.pendente = true;
    // A plain pointer into cartoes_: entries must keep their address while the list grows, and the
    // two lists must be emptied together, as limpar_cartoes does.
    pendentes_.push_back(&c);
  }
}

// ---- filling ----

bool DialogoRevisaoDuplicadas::preencher_cartao(CartaoVivo& c, const QElapsedTimer& relogio) {
  // Becomes false if any tile still needs another try. A failed picture or a deleted label does
  // not hold the card back.
  bool pronto = true;
  QStringList faltando;
  for (Slot& slot : c.vagas) {
    if (!slot.imagem) continue;
    // PNGs load on this thread: past the turn's budget the rest waits for the next fill.
    if (relogio.elapsed() > ORCAMENTO_PREENCHER_MS) {
      pronto = false;
      break;
    }
    const QString k = chave_memoria(slot.caminho, slot.tamanho);
    auto it = memoria_.constFind(k);
    if (it != memoria_.constEnd()) {
      slot.imagem->setPixmap(it.value());
      continue;
    }
    // Matters after the memory has been emptied: the label still holds its own picture, so it need
    // not be read from disk again.
    if (slot.imagem->property("mostrada").toBool()) continue;
    const QImage img = cache_ ? cache_->ler(slot.caminho, slot.tamanho) : QImage();
    if (!img.isNull()) {
      // Emptying is harmless to what is on screen, because each label keeps its own pixmap.
      if (memoria_.size() >= MEMORIA_MAXIMA) memoria_.clear();
      const QPixmap p = QPixmap::fromImage(img);
      memoria_.insert(k, p);
      slot.imagem->setPixmap(p);
      slot.imagem->setProperty("mostrada", true);
      continue;
    }
    // A picture that failed to pre-generate stays a placeholder without further tries.
    if (pregen_ && pregen_->falhou_decodificar(slot.caminho)) continue;
    pronto = false;
    faltando << slot.caminho;
  }
  // Asked for in one call, so the missing pictures of this card move ahead in the order they are
  // shown.
  if (!faltando.isEmpty() && pregen_) pregen_->priorizar(faltando);
  return pronto;
}

void DialogoRevisaoDuplicadas::preencher_visiveis() {
  if (pendentes_.empty()) return;
  QElapsedTimer relogio;
  relogio.start();
  const int pos = scroll_->verticalScrollBar()->value();
  // Cards within 300 pixels above or below the view are filled too. At position 1000 with a view
  // 700 high, the range is 700 to 2000.
  const int topo = pos - 300;
  const int base = pos + scroll_->viewport()->height() + 300;
  std::vector<CartaoVivo*> restantes;
  for (CartaoVivo* c : pendentes_) {
    if (!c->frame) continue;  // deleted
    const int y = topo_em_conteudo(c->frame);
    const bool na_faixa = !c->frame->isHidden() && y + c->frame->height() >= topo && y <= base;
    // A card outside the range is not even tried, so it costs no disk reads; it waits in the list
    // for a scroll or the timer.
    if (na_faixa && preencher_cartao(*c, relogio)) {
      c->pendente = false;
      continue;
    }
    restantes.push_back(c);
  }
  pendentes_ = std::move(restantes);
  // One restartable timer for every page; soon again when the budget cut this fill short.
  if (!pendentes_.empty()) timer_preencher_->start(relogio.elapsed() > ORCAMENTO_PREENCHER_MS ? 30 : 800);
}

// Counts the tiles of every card built so far, on screen or not, including cards hidden after an
// accept.
int DialogoRevisaoDuplicadas::miniaturas_visiveis() const {
  int n = 0;
  for (const CartaoVivo& c : cartoes_) n += static_cast<int>(c.vagas.size());
  return n;
}

// Leaves painting frozen and the list empty, so the caller must follow with iniciar_construcao or
// close the dialog. Pictures in memory are kept for the next build.
void DialogoRevisaoDuplicadas::limpar_cartoes() {
  congelar_pintura(true);
  for (QWidget* p : paginas_)
    if (p) {
      lista_->removeWidget(p);
      p->hide();
      // Deleted later, from the event loop, so events still being delivered to these widgets do
      // not meet a destroyed object.
      p->deleteLater();
    }
  paginas_.clear();
  // This layout belongs to the page being deleted; criar_cartao makes a new page when it finds
  // null here.
  lista_pagina_ = nullptr;
  cartoes_.clear();
  pendentes_.clear();
  lista_->removeWidget(label_exibidas_);
  label_exibidas_->setVisible(false);
}

// ---- buttons ----

void DialogoRevisaoDuplicadas::atualizar_botao_proximo() {
  QScrollBar* b = scroll_->verticalScrollBar();
  // Within 50 pixels of the end is enough. A page shorter than the view has a maximum of 0, and 0
  // >= -50 holds, so the button is not blocked by a bar that cannot move.
  const bool ativo = modelo_.tem_mais() && !modelo_.construindo() && b->value() >= b->maximum() - 50;
  btn_proximo_->setEnabled(ativo);
  btn_proximo_->setStyleSheet(ativo ? estilo_botao_azul() : estilo_botao_azul_disabled());
}

void DialogoRevisaoDuplicadas::atualizar_resumo() {
  label_resumo_->setText(tr_("resumo").fmt(
      {{"total", modelo_.total_grupos()}, {"proc", modelo_.processados()}, {"pend", modelo_.pendentes()}}));
}

void DialogoRevisaoDuplicadas::atualizar_caixas(int grupo_id) {
  const revisao_modelo::Grupo* g = modelo_.grupo(grupo_id);
  if (!g) return;
  for (CartaoVivo& c : cartoes_) {
    if (c.grupo_id != grupo_id) continue;
    for (auto& [k, caixa] : c.caixas) {
      if (!caixa) continue;
      // Without the blocker, setChecked would emit toggled and write the model's own value back
      // through marcar.
      const QSignalBlocker bloqueio(caixa);
      caixa->setChecked(g->membros[k].manter);
      caixa->setEnabled(!g->membros[k].movido);
    }
  }
}

void DialogoRevisaoDuplicadas::proxima_pagina() {
  // A page still being built blocks the next one, so a quick second click does not start two
  // builds.
  if (!modelo_.tem_mais() || modelo_.construindo()) return;
  btn_proximo_->setEnabled(false);
  // The new page appears below, and the reader stays at the place where the button was pressed.
  posicao_guardada_ = scroll_->verticalScrollBar()->value();
  iniciar_construcao();
}

void DialogoRevisaoDuplicadas::mudar_tamanho(int indice) {
  const int novo = combo_->itemData(indice).toInt();
  if (novo <= 0 || novo == tamanho_) return;
  // Remembers the group at the top of the view, because positions in pixels mean nothing after the
  // size changes. At position 1000 a card from 400 to 900 is passed over and one from 920 to 1500
  // is chosen. A target still waiting from an earlier change is kept.
  if (!alvo_grupo_) {
    const int pos = scroll_->verticalScrollBar()->value();
    for (const CartaoVivo& c : cartoes_)
      if (c.frame && !c.frame->isHidden() && topo_em_conteudo(c.frame) + c.frame->height() > pos) {
        alvo_grupo_ = c.grupo_id;
        break;
      }
  }
  // The cards go after the target was read from them, and the new size is stored before the build,
  // since criar_cartao takes its tile size from tamanho_.
  limpar_cartoes();
  modelo_.reiniciar();
  tamanho_ = novo;
  if (pregen_) pregen_->definir_tamanho_atual(novo);
  posicao_guardada_.reset();
  iniciar_construcao();
}

revisao_modelo::ResultadoAceite DialogoRevisaoDuplicadas::chamar_aceitar(const QStringList& arquivos) {
  // With nothing to move the callback is not run, and the caller records an empty result.
  if (arquivos.isEmpty() || !on_aceitar_) return {};
  movendo_ = true;
  revisao_modelo::ResultadoAceite r;
  try {
    r = on_aceitar_(arquivos);
  } catch (...) {
    // The flag has to be cleared on an exception too; left set, the dialog would refuse every
    // attempt to close it.
    movendo_ = false;
    throw;
  }
  movendo_ = false;
  return r;
}

void DialogoRevisaoDuplicadas::aceitar_grupo(int grupo_id) {
  const revisao_modelo::ResultadoAceite r = chamar_aceitar(modelo_.refugos_do_grupo(grupo_id));
  // The model decides from the result what was moved, and answers whether any group is left. The
  // boxes are refreshed afterwards because they show the model's state.
  const bool restam = modelo_.registrar_aceite_grupo(grupo_id, r);
  atualizar_caixas(grupo_id);
  if (!restam) {
    // The short delay lets the refreshed boxes be seen before the dialog closes.
    QTimer::singleShot(300, this, [this] { guarda::executar([&] { accept(); }); });
    return;
  }
  atualizar_resumo();
  // Hide every card of the group, then bring the item after its last card to the top.
  QWidget* seguinte = nullptr;
  bool passou = false;
  for (CartaoVivo& c : cartoes_) {
    if (c.grupo_id == grupo_id) {
      if (c.frame) c.frame->hide();
      // Set by any card of the group, so the next visible card after it is found even when a
      // hidden one lies between them.
      passou = true;
    } else if (passou && c.frame && !c.frame->isHidden() && !seguinte) {
      seguinte = c.frame;
    }
  }
  if (!seguinte && !label_exibidas_->isHidden()) seguinte = label_exibidas_;
  // A size change within the 50 ms deletes the cards; the guarded pointer is then null and no
  // scroll is made.
  QPointer<QWidget> alvo(seguinte);
  QTimer::singleShot(50, this, [this, alvo] {
    guarda::executar([&] {
      conteudo_->layout()->activate();
      if (alvo) scroll_->verticalScrollBar()->setValue(topo_em_conteudo(alvo));
      preencher_visiveis();
    });
  });
}

void DialogoRevisaoDuplicadas::aceitar_pagina() {
  try {
    const QStringList arquivos = modelo_.refugos_da_pagina();
    if (arquivos.isEmpty()) return;
    if (!confirmar(tr_("confirmar_lote_titulo"), tr_("confirmar_lote_texto").fmt({{"n", arquivos.size()}}),
                   tr_("sim_aceitar_lote")))
      return;
    const revisao_modelo::ResultadoAceite r = chamar_aceitar(arquivos);
    // Recorded before the cards are cleared. If the callback throws, neither happens: the page
    // stays as it was and the error goes to the log.
    modelo_.registrar_aceite_pagina(r);
    limpar_cartoes();
    atualizar_botao_proximo();
    atualizar_resumo();
    if (modelo_.grupos().empty()) {
      accept();
      return;
    }
    // The next page must open at its top, so a group target from before is dropped and position 0
    // is stored explicitly; otherwise iniciar_construcao would store the present one.
    alvo_grupo_.reset();
    posicao_guardada_ = 0;
    scroll_->verticalScrollBar()->setValue(0);
    iniciar_construcao();
  } catch (...) {
    utils::log_falha(logger(), "[aceitar_lote] ERRO: ", std::current_exception());
  }
}

void DialogoRevisaoDuplicadas::aceitar_tudo() {
  const QStringList arquivos = modelo_.refugos_de_tudo();
  // Nothing left to move means there is nothing to confirm, and the review ends as accepted.
  if (arquivos.isEmpty()) {
    accept();
    return;
  }
  if (!confirmar(tr_("confirmar_tudo_titulo"), tr_("confirmar_tudo_texto").fmt({{"n", arquivos.size()}}),
                 tr_("sim_aceitar_tudo")))
    return;
  const revisao_modelo::ResultadoAceite r = chamar_aceitar(arquivos);
  modelo_.registrar_aceite_tudo(r);
  // A complete run closes the dialog, so its cards are not rebuilt.
  if (!r.interrompido) {
    accept();
    return;
  }
  // Stopped part-way: the files left stay proposed on a fresh first page.
  limpar_cartoes();
  modelo_.reiniciar();
  atualizar_resumo();
  posicao_guardada_ = 0;
  iniciar_construcao();
}

QString DialogoRevisaoDuplicadas::texto_relatorio() const { return relatorio_; }

}  // namespace desktop_revisao_duplicadas

// ---- the Desktop's entry ----

bool DuplicadasMixin::_mostrar_resultado_duplicadas_detalhado(
    modulo_duplicadas::ResultadoDuplicadas& resultado, const QString& acao, const QString& pasta_destino_refugo,
    bool retornar_widget, bool permitir_correcao,
    const std::function<revisao_modelo::ResultadoAceite(const QStringList&)>& on_aceitar) {
  Q_UNUSED(acao);
  Q_UNUSED(retornar_widget);
  try {
    desktop_revisao_duplicadas::DialogoRevisaoDuplicadas dialogo(resultado, pasta_destino_refugo, permitir_correcao,
                                                                 on_aceitar, this);
    dialogo.iniciar();
    // Runs the event loop in which the builds, fills and accepts take place, and returns when the
    // dialog closes.
    dialogo.exec();
    dialogo.parar_pregen();
    // True says the review was shown, whichever button ended it; what was accepted reached the
    // caller through on_aceitar. False is for an exception, which is logged and goes no further.
    return true;
  } catch (...) {
    utils::log_falha(logger(), "ERRO em _mostrar_resultado_duplicadas_detalhado: ", std::current_exception());
    return false;
  }
}
