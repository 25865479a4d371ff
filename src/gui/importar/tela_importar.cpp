/*
 * Builds the import screen and keeps its file table in step with the connected device. Showing the
 * screen checks for the driver, starts a listing when the table is empty and runs a poll timer;
 * each poll goes through importar_regras::decidir_poll, whose answer may refill the combo, freeze
 * the table or list again. Device calls run on worker threads that write into a shared Resultado,
 * and timers on the GUI thread pick the result up, so widgets are touched on the GUI thread alone.
 * A finished listing fills the table, marks all rows, and then starts the estimate and the speed
 * test. _udid_carregado, _listagem_em_curso and _geracao_listagem tie these steps together and
 * must be updated in the order shown.
 */
#include "gui/importar/tela_importar.h"

#include "core/doacao.h"
#include "gui/janela_menu.h"
#include "gui/registro_componentes.h"
#include "gui/temporizador.h"
#include "gui/theme_constants.h"
#include "gui/widget_rodape_legal.h"
#include "gui/widget_sortable_item.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <set>

using namespace theme_constants;
using i18n::t;

namespace {

auto log() {
  static auto l = utils::logger("gui.tela_importar");
  return l;
}

// Opens the store page of the vendor's device app.
const char* const URL_STORE_APPLE_DEVICES = "ms-windows-store://pdp/?ProductId=9NP83LWLPZ9K";

QLabel* label_texto(const QString& texto, const QString& estilo, QWidget* pai = nullptr) {
  auto* l = new QLabel(texto, pai);
  l->setStyleSheet(estilo);
  return l;
}

QFrame* separador() {
  auto* f = new QFrame;
  f->setFixedHeight(1);
  f->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(COLOR_ACCENT_RED));
  return f;
}

// The job's result holder: written by the job's thread, read by the GUI timer after `pronto`.
template <class T>
struct Resultado {
  // Plain data with no lock: the worker writes it before storing pronto with release order, and
  // the reader touches it only after an acquire load has seen true. Reading it earlier would be a
  // data race.
  T valor{};
  std::atomic<bool> pronto{false};
};

}  // namespace

// The widget is created without a Qt parent; app is only remembered in parent_app, so whoever
// places the screen settles its ownership. The two function members are given their working
// defaults before the interface is built, and can be replaced afterwards without touching the code
// that calls them.
TelaImportar::TelaImportar(QWidget* app, std::function<void()> voltar)
    : QWidget(nullptr), parent_app(app), voltar_desktop(std::move(voltar)) {
  enviar_arquivos_importados = [](long long n) {
    doacao::_enviar_estatistica_async(QStringLiteral("arquivos_importados"), {}, n);
  };
  motor_importacao = [](const std::vector<std::string>& itens, const QString& fotos, const QString& videos,
                        const modulo_baixar::CallbackProgresso& progresso,
                        const std::shared_ptr<modulo_baixar::FlagInterromper>& flag, const std::string& acao,
                        const modulo_baixar::TamanhosItens& tamanhos, const modulo_baixar::DatasItens& datas) {
    return modulo_baixar::organizar_arquivos(itens, fotos, videos, true, progresso, flag, acao, tamanhos, datas);
  };
  // A QWidget subclass doesn't paint a style sheet background by itself; without this attribute
  // the colour set on the next line wouldn't show.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("TelaImportar { background-color: %1; }").arg(COLOR_BG_MAIN));
  construir_ui();
  log()->info("TelaImportar criada.");
}

// Nothing is kept to wait on or cancel the worker, so corpo may outlive the screen. The callers
// therefore capture values and a shared result holder, never this; a new caller must do the same.
void TelaImportar::_iniciar_tarefa_dispositivo(const QString& nome, std::function<void()> corpo) {
  auto* w = novo_worker<WorkerFuncao>(nome, std::move(corpo));
  w->start();
  w->soltar();
}

// Registers the value types so that they can travel in queued signals between threads. It has to
// run before the first such signal is delivered.
void TelaImportar::preparar_classe() {
  qRegisterMetaType<BenchmarkWorker::Medida>("BenchmarkWorker::Medida");
  qRegisterMetaType<QImage>();
}

TelaImportar::~TelaImportar() {
  // A download under way can't be called off (the quit path kills the device runs): the preview
  // and the speed test are released, their outcome unseen.
  _dispensar_preview_em_curso();
  if (_preview_worker) _preview_worker->soltar();
  // The shared holders of a running poll or listing need no step here: the worker's own reference
  // keeps the holder alive, and the timers that would read it are children of the screen and go
  // with it.
  _aposentar_benchmark_worker(_benchmark_worker);
}

// Grid rows, top to bottom: title, decorative line, subtitle, driver banner, the two cards. Only
// row 4 has a stretch, so the cards take the spare height, and the two columns share the width
// equally.
void TelaImportar::construir_ui() {
  main_layout = new QGridLayout(this);
  main_layout->setContentsMargins(LAYOUT_TELA_MARGENS);
  main_layout->setSpacing(0);

  titulo = label_texto(t("tela_importar.titulo"), estilo_header_titulo());
  titulo->setContentsMargins(0, 35, 0, 0);
  titulo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  titulo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  main_layout->addWidget(titulo, 0, 0, 1, 2);
  auto* linha = new QFrame;
  linha->setFixedHeight(2);
  linha->setStyleSheet(estilo_linha_decorativa());
  main_layout->addWidget(linha, 1, 0, 1, 2);
  auto* sub = label_texto(t("tela_importar.subtitulo"), estilo_header_subtitulo());
  sub->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  main_layout->addWidget(sub, 2, 0, 1, 2);

  banner_driver_ausente = construir_banner();
  banner_driver_ausente->hide();
  main_layout->addWidget(banner_driver_ausente, 3, 0, 1, 2);

  card_esquerda = construir_card_esquerda();
  card_direita = construir_card_direita();
  main_layout->addWidget(card_esquerda, 4, 0);
  main_layout->addWidget(card_direita, 4, 1);
  main_layout->setColumnStretch(0, 1);
  main_layout->setColumnStretch(1, 1);
  main_layout->setRowStretch(4, 1);

  rodape_legal = widget_rodape_legal::criar_rodape_legal();
  // The footer gets a parent but no grid cell, so no layout moves it; _posicionar_rodape_legal has
  // to place it.
  rodape_legal->setParent(this);

  // These steps are put off until the event loop is running, as the widgets have no final geometry
  // while the constructor is still at work. The column widths are set twice, at once and again
  // after 120 ms, and the footer is placed 10 ms after the cards are arranged.
  temporizador::depois(250, this, [this] { _reorganizar_layout_ii(); });
  temporizador::depois(260, this, [this] { _posicionar_rodape_legal(); });
  temporizador::depois(0, this, [this] { _ajustar_larguras_tv(); });
  temporizador::depois(120, this, [this] { _ajustar_larguras_tv(); });
}

QFrame* TelaImportar::construir_banner() {
  auto* f = new QFrame;
  f->setStyleSheet(estilo_dialog_frame());
  auto* l = new QVBoxLayout(f);
  l->setContentsMargins(24, 20, 24, 20);
  l->setSpacing(10);
  l->addWidget(label_texto(t("tela_importar.driver_ausente.titulo"), estilo_dialog_titulo_alerta()));
  auto* texto = label_texto(t("tela_importar.driver_ausente.texto"), estilo_dialog_label_principal());
  texto->setWordWrap(true);
  l->addWidget(texto);
  auto* b = new QPushButton(t("tela_importar.driver_ausente.botao"));
  b->setStyleSheet(estilo_botao_azul());
  b->setFixedHeight(38);
  connect(b, &QPushButton::clicked, this, [] {
    guarda::executar([] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(URL_STORE_APPLE_DEVICES))); });
  });
  l->addWidget(b, 0, Qt::AlignLeft);
  return f;
}

namespace {

// A card of the screen: the outer frame (50 px above) holding the inner frame, whose layout is
// returned for the content.
std::pair<QFrame*, QVBoxLayout*> novo_card(int espacamento) {
  // Neither frame has a parent yet. Adding interno to the outer layout makes externo its owner, so
  // the caller has only externo to place, and deleting that takes the whole card with it.
  auto* externo = new QFrame;
  externo->setStyleSheet(estilo_card_externo());
  auto* le = new QVBoxLayout(externo);
  le->setContentsMargins(0, 50, 0, 0);
  le->setSpacing(0);
  auto* interno = new QFrame;
  interno->setStyleSheet(estilo_card_interno());
  le->addWidget(interno);
  auto* l = new QVBoxLayout(interno);
  l->setContentsMargins(15, 15, 15, 15);
  l->setSpacing(espacamento);
  return {externo, l};
}

}  // namespace

QFrame* TelaImportar::construir_card_esquerda() {
  auto [externo, l] = novo_card(10);

  l->addWidget(label_texto(t("tela_importar.lista.titulo_card"), estilo_titulo_card()));
  combo_dispositivos = new QComboBox;
  combo_dispositivos->setStyleSheet(estilo_combo_base() + estilo_tooltip_widget());
  combo_dispositivos->setToolTip(t("tela_importar.lista.combo_tooltip"));
  // The placeholder carries no item data, which is how _on_combo_changed tells it from a real
  // device. It is added before the signal is connected, so it triggers nothing.
  combo_dispositivos->addItem(t("tela_importar.lista.nenhum_dispositivo"));
  combo_dispositivos->setEnabled(false);
  connect(combo_dispositivos, &QComboBox::currentIndexChanged, this,
          [this](int i) { guarda::executar([&] { _on_combo_changed(i); }); });
  l->addWidget(combo_dispositivos);

  label_encontrados = label_texto(t("tela_importar.lista.contador_encontrados").fmt({{"n", 0}}), estilo_label_texto_muted());
  label_encontrados->setAlignment(Qt::AlignCenter);
  l->addWidget(label_encontrados);
  label_selecionados = label_texto(t("tela_importar.lista.contador_selecionados").fmt({{"n", 0}}), estilo_label_texto_muted());
  label_selecionados->setAlignment(Qt::AlignCenter);
  l->addWidget(label_selecionados);

  auto* moldura = new QFrame;
  moldura->setStyleSheet(estilo_frame_treeview_profundidade());
  moldura->setMinimumHeight(300);
  auto* lm = new QVBoxLayout(moldura);
  lm->setContentsMargins(2, 2, 2, 2);
  tree_pastas = new QTreeWidget;
  tree_pastas->setStyleSheet(estilo_treeview() + estilo_tooltip_widget());
  tree_pastas->setColumnCount(4);
  tree_pastas->setHeaderLabels({t("area_trabalho.col_nome"), t("area_trabalho.col_data"), t("area_trabalho.col_tamanho"),
                                t("area_trabalho.col_tipo")});
  tree_pastas->setRootIsDecorated(false);
  tree_pastas->setAlternatingRowColors(false);
  tree_pastas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree_pastas->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Lets the view measure one row instead of each one, which matters with thousands of files. It
  // requires that no row be taller than the others.
  tree_pastas->setUniformRowHeights(true);
  auto* h = tree_pastas->header();
  h->setSectionsClickable(true);
  h->setSortIndicatorShown(false);
  h->setSectionResizeMode(QHeaderView::Interactive);
  h->setStretchLastSection(false);
  h->setMinimumSectionSize(80);
  h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree_pastas->setSortingEnabled(true);
  // The table starts out sorted by date, oldest first. The cells' sort keys are set in
  // _preencher_tabela.
  tree_pastas->sortByColumn(1, Qt::AscendingOrder);
  h->setSortIndicatorShown(false);  // turning sorting on shows it again
  auto* atalho = new QShortcut(QKeySequence::SelectAll, tree_pastas);
  // The shortcut acts only while the table itself has the focus, so select-all in the date fields
  // keeps its usual meaning.
  atalho->setContext(Qt::WidgetShortcut);
  connect(atalho, &QShortcut::activated, this, [this] { guarda::executar([&] { _marcar_tudo(); }); });
  connect(tree_pastas, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    guarda::executar([&] { _on_selecao_tv(a, b); });
  });
  connect(tree_pastas, &QTreeWidget::itemSelectionChanged, this,
          [this] { guarda::executar([&] { _on_selecao_changed(); }); });
  lm->addWidget(tree_pastas);
  l->addWidget(moldura, 1);

  label_status_lista = label_texto(t("tela_importar.lista.aguardando_conexao"), estilo_label_texto_muted());
  // Without plain text the label would guess the format, and an error message containing something
  // like a tag could be rendered as markup.
  label_status_lista->setTextFormat(Qt::PlainText);  // carries the worker's error texts
  label_status_lista->setWordWrap(true);
  l->addWidget(label_status_lista);
  btn_tentar_novamente = new QPushButton(t("tela_importar.lista.tentar_novamente_botao"));
  btn_tentar_novamente->setStyleSheet(estilo_botao_secundario() + estilo_tooltip_widget());
  btn_tentar_novamente->setToolTip(t("tela_importar.lista.tentar_novamente_tooltip"));
  btn_tentar_novamente->hide();
  // Called without an id, so a retry asks for any device and takes the first one, not the one last
  // chosen in the combo.
  connect(btn_tentar_novamente, &QPushButton::clicked, this,
          [this] { guarda::executar([&] { _carregar_pastas_dispositivo(); }); });
  l->addWidget(btn_tentar_novamente, 0, Qt::AlignLeft);

  auto* linha = new QWidget;
  linha->setStyleSheet(estilo_container_transparente());
  auto* lb = new QHBoxLayout(linha);
  lb->setContentsMargins(0, 6, 0, 0);
  lb->setSpacing(10);
  lb->setAlignment(Qt::AlignCenter);
  btn_selecionar_tudo = new QPushButton(t("tela_importar.lista.selecionar_tudo_botao"));
  btn_selecionar_tudo->setToolTip(t("tela_importar.lista.selecionar_tudo_tooltip"));
  btn_limpar_selecao = new QPushButton(t("tela_importar.lista.limpar_selecao_botao"));
  btn_limpar_selecao->setToolTip(t("tela_importar.lista.limpar_selecao_tooltip"));
  for (auto* b : {btn_selecionar_tudo, btn_limpar_selecao}) {
    b->setStyleSheet(estilo_botao_secundario() + estilo_tooltip_widget());
    b->setFixedWidth(140);
    lb->addWidget(b);
  }
  connect(btn_selecionar_tudo, &QPushButton::clicked, this, [this] { guarda::executar([&] { _marcar_tudo(); }); });
  connect(btn_limpar_selecao, &QPushButton::clicked, this, [this] { guarda::executar([&] { _desmarcar_tudo(); }); });
  l->addWidget(linha);
  return externo;
}

QFrame* TelaImportar::construir_card_direita() {
  auto [externo, l] = novo_card(14);

  l->addWidget(label_texto(t("tela_importar.opcoes_titulo"), estilo_titulo_card()));
  l->addWidget(label_texto(t("tela_importar.preview.titulo"), estilo_label_secao_card()));

  auto* linha_prev = new QHBoxLayout;
  linha_prev->setSpacing(12);
  label_preview_img = new QLabel(t("tela_importar.preview.selecione_arquivo"));
  label_preview_img->setFixedSize(220, 180);
  label_preview_img->setAlignment(Qt::AlignCenter);
  label_preview_img->setWordWrap(true);
  label_preview_img->setStyleSheet(
      QStringLiteral("QLabel { background-color: %1; border: 1px solid %2; border-radius: 4px; color: %3; font-size: 9pt; }")
          .arg(COLOR_NAV_DARK, COLOR_BORDER_MEDIUM, COLOR_WHITE) +
      estilo_tooltip_widget());
  label_preview_img->setToolTip(t("tela_importar.preview.tooltip"));
  // Sends the label's events through this object's eventFilter first, since a QLabel has no
  // clicked signal of its own.
  label_preview_img->installEventFilter(this);
  linha_prev->addWidget(label_preview_img, 0, Qt::AlignTop);
  auto* info = new QGridLayout;
  info->setSpacing(6);
  const char* campos[] = {"tela_importar.preview.campo_nome", "tela_importar.preview.campo_data",
                          "tela_importar.preview.campo_tamanho", "tela_importar.preview.campo_tipo"};
  // Addresses of the label members, in the same order as campos: the loop builds each pair and
  // stores the value label through the pointer. Reordering one array alone would put values beside
  // the wrong captions.
  QLabel** valores[] = {&label_info_nome, &label_info_data, &label_info_tamanho, &label_info_tipo};
  for (int i = 0; i < 4; ++i) {
    auto* chave = label_texto(QString(t(campos[i])) + ":", estilo_label_texto_muted());
    chave->setFixedWidth(58);
    auto* valor = label_texto(QStringLiteral("—"), estilo_label_texto_muted());
    valor->setWordWrap(true);
    valor->setTextFormat(Qt::PlainText);  // device file names
    *valores[i] = valor;
    info->addWidget(chave, i, 0, Qt::AlignTop);
    info->addWidget(valor, i, 1, Qt::AlignTop);
  }
  info->setColumnStretch(1, 1);
  info->setRowStretch(4, 1);
  linha_prev->addLayout(info, 1);
  l->addLayout(linha_prev);

  l->addSpacing(20);
  l->addWidget(separador());
  l->addWidget(label_texto(t("tela_importar.periodo.titulo"), estilo_label_secao_card()));
  auto* periodo = new QHBoxLayout;
  periodo->setSpacing(8);
  const QString estilo_data =
      QStringLiteral(
          "QLineEdit { background-color: white; border: 1px solid %1; border-radius: 4px; padding: 4px 8px; "
          "font-size: 10pt; color: %2; min-width: 110px; } QLineEdit:focus { border: 2px solid %3; }")
          .arg(COLOR_BORDER_MEDIUM, COLOR_TEXT_MAIN, COLOR_ACCENT_RED) +
      estilo_tooltip_widget();
  periodo->addWidget(label_texto(t("tela_importar.periodo.filtrar_de"), estilo_label_texto_muted()));
  date_inicio = new QLineEdit;
  // The mask fixes the dd/MM/yyyy shape that importar_regras::intervalo_local parses, but not the
  // calendar: 31/02/2024 can be typed, and intervalo_local answers nullopt for it.
  date_inicio->setInputMask(QStringLiteral("99/99/9999"));
  date_inicio->setText(QStringLiteral("01/01/2000"));
  date_inicio->setToolTip(t("tela_importar.periodo.tooltip_data_inicio"));
  periodo->addWidget(date_inicio);
  periodo->addWidget(label_texto(t("tela_importar.periodo.a"), estilo_label_texto_muted()));
  date_fim = new QLineEdit;
  date_fim->setInputMask(QStringLiteral("99/99/9999"));
  date_fim->setText(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
  date_fim->setToolTip(t("tela_importar.periodo.tooltip_data_fim"));
  periodo->addWidget(date_fim);
  for (auto* e : {date_inicio, date_fim}) {
    e->setStyleSheet(estilo_data);
    // With an input mask set, Qt emits returnPressed only when the text satisfies the mask, so
    // Enter on a half-filled date does nothing.
    connect(e, &QLineEdit::returnPressed, this, [this] { guarda::executar([&] { _aplicar_filtro_data(); }); });
  }
  btn_aplicar_periodo = new QPushButton(t("tela_importar.periodo.aplicar_botao"));
  btn_aplicar_periodo->setStyleSheet(estilo_botao_azul() + estilo_tooltip_widget());
  btn_aplicar_periodo->setFixedWidth(110);
  btn_aplicar_periodo->setToolTip(t("tela_importar.periodo.aplicar_tooltip"));
  connect(btn_aplicar_periodo, &QPushButton::clicked, this, [this] { guarda::executar([&] { _aplicar_filtro_data(); }); });
  periodo->addWidget(btn_aplicar_periodo);
  periodo->addStretch(1);
  l->addLayout(periodo);

  l->addSpacing(15);
  l->addWidget(separador());
  btn_destino = new QPushButton(t("tela_importar.destino.botao"));
  btn_destino->setStyleSheet(estilo_botao_secundario() + estilo_tooltip_widget());
  btn_destino->setToolTip(t("tela_importar.destino.tooltip"));
  connect(btn_destino, &QPushButton::clicked, this, [this] { guarda::executar([&] { _selecionar_pasta_destino(); }); });
  l->addWidget(btn_destino);
  label_pasta_destino = label_texto(t("tela_importar.destino.nenhuma_selecionada"), estilo_label_texto_muted());
  label_pasta_destino->setWordWrap(true);
  label_pasta_destino->setTextFormat(Qt::PlainText);
  l->addWidget(label_pasta_destino);

  frame_resumo = new QFrame;
  frame_resumo->setStyleSheet(estilo_dialog_frame());
  auto* lr = new QVBoxLayout(frame_resumo);
  lr->setContentsMargins(0, 8, 0, 8);
  label_resumo = label_texto({}, estilo_label_secao_card());
  label_resumo->setWordWrap(true);
  lr->addWidget(label_resumo);
  frame_resumo->hide();
  l->addWidget(frame_resumo);

  frame_duplicados = new QFrame;
  frame_duplicados->setStyleSheet(estilo_dialog_frame());
  auto* ld = new QVBoxLayout(frame_duplicados);
  ld->setContentsMargins(0, 4, 0, 0);
  ld->setSpacing(4);
  auto* td = label_texto(t("tela_importar.duplicados.titulo"), estilo_dialog_titulo_alerta());
  td->setContentsMargins(0, 14, 0, 0);
  ld->addWidget(td);
  label_aviso_dup = label_texto({}, estilo_dialog_label_principal());
  label_aviso_dup->setWordWrap(true);
  // The 6 equals the top margin set on the next line, which leaves 28 px for the text itself. A
  // larger margin needs a larger maximum, or the text is cut.
  label_aviso_dup->setMaximumHeight(28 + 6);
  label_aviso_dup->setContentsMargins(0, 6, 0, 0);
  ld->addWidget(label_aviso_dup);
  auto* grupo = new QButtonGroup(frame_duplicados);
  grupo->setExclusive(true);
  radio_ignorar = new QRadioButton(t("tela_importar.duplicados.ignorar"));
  radio_ignorar->setToolTip(t("tela_importar.duplicados.ignorar_tooltip"));
  radio_refugo = new QRadioButton(t("tela_importar.duplicados.mover"));
  radio_refugo->setToolTip(t("tela_importar.duplicados.mover_tooltip"));
  for (auto* r : {radio_ignorar, radio_refugo}) {
    r->setStyleSheet(estilo_dialog_radio() + estilo_tooltip_widget());
    grupo->addButton(r);
    ld->addWidget(r);
  }
  // One of the two is checked from the start, and the exclusive group keeps it so: a click can
  // move the choice but not clear it.
  radio_refugo->setChecked(true);
  auto* mi = label_texto(t("tela_importar.duplicados.mover_info"), estilo_dialog_label_info());
  mi->setWordWrap(true);
  ld->addWidget(mi);
  frame_duplicados->hide();
  l->addWidget(frame_duplicados);

  l->addStretch(1);
  l->addWidget(separador());
  auto* acoes = new QHBoxLayout;
  acoes->setContentsMargins(0, 8, 0, 0);
  acoes->setSpacing(12);
  acoes->setAlignment(Qt::AlignCenter);
  btn_sair = new QPushButton(t("tela_importar.acoes.sair_botao"));
  btn_sair->setStyleSheet(estilo_botao_interromper() + estilo_tooltip_widget());
  btn_sair->setToolTip(t("tela_importar.acoes.sair_tooltip"));
  btn_importar = new QPushButton(t("tela_importar.acoes.importar_botao"));
  btn_importar->setToolTip(t("tela_importar.acoes.importar_tooltip"));
  // Starts disabled, with the style that goes with that state. The style is set by hand here, so
  // enabling the button elsewhere has to deal with both.
  btn_importar->setEnabled(false);
  btn_importar->setStyleSheet(estilo_botao_azul_disabled() + estilo_tooltip_widget());
  for (auto* b : {btn_sair, btn_importar}) {
    b->setFixedSize(130, 40);
    acoes->addWidget(b);
  }
  connect(btn_sair, &QPushButton::clicked, this, [this] { guarda::executar([&] { _voltar(); }); });
  connect(btn_importar, &QPushButton::clicked, this, [this] { guarda::executar([&] { _iniciar_importacao(); }); });
  l->addLayout(acoes);
  return externo;
}

// Swaps the banner and the cards only when the driver's state differs from what is on show, so
// calling it at each poll costs no relayout. With no driver_apple_instalado function set, the
// driver counts as absent.
bool TelaImportar::_verificar_driver() {
  const bool presente = driver_apple_instalado ? driver_apple_instalado() : false;
  // isHidden reports the banner's own flag. isVisible would also be false while the screen itself
  // isn't shown, and the state would be misread.
  const bool banner = !banner_driver_ausente->isHidden();
  if (presente && banner) {
    banner_driver_ausente->hide();
    card_esquerda->show();
    card_direita->show();
    // The remembered layout is emptied first so that the pass on the next line doesn't take the
    // cards, hidden until now, as already arranged.
    _layout_atual.clear();
    _reorganizar_layout_ii();
    log()->info("Driver Apple detectado — voltando pro fluxo normal de importação.");
  } else if (!presente && !banner) {
    banner_driver_ausente->show();
    card_esquerda->hide();
    card_direita->hide();
    log()->info("Driver Apple não encontrado — mostrando aviso de instalação.");
  }
  return presente;
}

// Runs each time the screen is shown again. A table that already has rows, or a listing still
// under way, is left alone, so coming back to the screen keeps the user's selection.
void TelaImportar::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  guarda::executar([&] {
    if (_verificar_driver() && tree_pastas->topLevelItemCount() == 0 && !_listagem_em_curso)
      _carregar_pastas_dispositivo();
    if (!_timer_polling) {
      _timer_polling = new QTimer(this);
      connect(_timer_polling, &QTimer::timeout, this, [this] { guarda::executar([&] { _verificar_dispositivos(); }); });
    }
    // Polls every 4 s, but not during an import or a speed test, so that detection doesn't compete
    // with them for the device.
    if (!_importando && !(_benchmark_worker && _benchmark_worker->isRunning())) _timer_polling->start(4000);
  });
}

void TelaImportar::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Stops only the start of new polls. A listing or detection already running still has its own
  // result timer and is applied while the screen is hidden.
  if (_timer_polling) _timer_polling->stop();
}

void TelaImportar::_verificar_dispositivos() {
  if (!_verificar_driver()) return;
  // One detection at a time: if it takes 10 s, the 4 s ticks in between return here instead of
  // piling up workers.
  if (_poll_em_andamento) return;
  _poll_em_andamento = true;
  auto res = std::make_shared<Resultado<std::vector<apple_client::RegistroDispositivo>>>();
  _iniciar_tarefa_dispositivo(QStringLiteral("poll_dispositivos"), [res] {
    guarda::executar_destacada("poll_dispositivos", [&] { res->valor = apple_client::detectar_dispositivos_apple(); });
    // Set outside the guarded call, so a detection that fails still ends the wait. valor then
    // stays an empty list, which decidir_poll treats like an unplugged device.
    res->pronto.store(true, std::memory_order_release);
  });
  if (!_timer_poll_resultado) _timer_poll_resultado = new QTimer(this);
  // The timer is reused, so the previous poll's connection has to go first; otherwise its lambda
  // would also fire, apply its old result again and keep that holder alive.
  _timer_poll_resultado->disconnect();
  connect(_timer_poll_resultado, &QTimer::timeout, this, [this, res] {
    if (!res->pronto.load(std::memory_order_acquire)) return;
    _timer_poll_resultado->stop();
    // Cleared before the result is applied, so trouble while applying it can't block later polls.
    _poll_em_andamento = false;
    guarda::executar([&] { _aplicar_poll(res->valor); });
  });
  _timer_poll_resultado->start(200);
}

// Compares the poll with the current state and carries out the action chosen. Only the two combo
// actions store the new device list here; recarregar leaves that to the listing it starts.
void TelaImportar::_aplicar_poll(const std::vector<apple_client::RegistroDispositivo>& dispositivos) {
  std::vector<std::string> detectados, conhecidos;
  for (const auto& d : dispositivos) detectados.push_back(d.udid);
  for (const auto& d : _dispositivos_detectados) conhecidos.push_back(d.udid);
  const auto dec = importar_regras::decidir_poll(_udid_carregado, _listagem_em_curso, detectados, conhecidos);
  // Any action other than ausente ends the absent state and enables the table again. The status
  // text is cleared only when the loaded device itself came back, as then no new listing follows
  // to replace it.
  if (_dispositivo_ausente && dec.acao != importar_regras::AcaoPoll::ausente) {
    _dispositivo_ausente = false;
    tree_pastas->setEnabled(true);
    if (_udid_carregado && std::find(detectados.begin(), detectados.end(), *_udid_carregado) != detectados.end()) {
      log()->info("Dispositivo " + _udid_carregado->substr(0, 8) + "… voltou; tabela e seleção mantidas.");
      label_status_lista->clear();
    }
  }
  auto juntar = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& u : v) s += (s.empty() ? "" : ", ") + u;
    return "{" + s + "}";
  };
  switch (dec.acao) {
    case importar_regras::AcaoPoll::nada:
      return;
    case importar_regras::AcaoPoll::ausente:
      // The state changes once per absence: later polls that still find nothing neither log again
      // nor rewrite the text.
      if (!_dispositivo_ausente) {
        _dispositivo_ausente = true;
        log()->info("Nenhum dispositivo respondeu; a tabela de " + _udid_carregado.value_or("?").substr(0, 8) +
                    "… fica como está até ele voltar.");
        // Disabling keeps the rows and their selection, unlike clearing, so nothing has to be
        // listed again when the device returns.
        tree_pastas->setEnabled(false);
        label_status_lista->setText(t("tela_importar.lista.dispositivo_ausente"));
      }
      return;
    case importar_regras::AcaoPoll::recarregar:
      log()->info("Dispositivo mudou (" + _udid_carregado.value_or("nenhum") + " -> " +
                  importar_regras::escolher_udid(_udid_carregado, detectados).value_or("nenhum") + "); recarregando.");
      // No id is passed, so the worker lists the first device it finds. This is also how a device
      // plugged in after an empty start gets loaded.
      _carregar_pastas_dispositivo();
      return;
    case importar_regras::AcaoPoll::carregar_novo:
    case importar_regras::AcaoPoll::atualizar_combo: {
      log()->info("Dispositivos mudaram: " + juntar(conhecidos) + " -> " + juntar(detectados));
      // Stored before the refill, because _preencher_combo reads this member. Combo row i then
      // matches dispositivos[i], which the loop below relies on.
      _dispositivos_detectados = dispositivos;
      _preencher_combo();
      const std::string alvo = dec.acao == importar_regras::AcaoPoll::carregar_novo ? dec.udid_novo
                                                                                     : _udid_carregado.value_or("");
      for (int i = 0; i < combo_dispositivos->count(); ++i) {
        if (dispositivos.size() > static_cast<size_t>(i) && dispositivos[i].udid == alvo) {
          // Without the blocker the index change would reach _on_combo_changed, which for a new
          // device would start a listing just before the one started below.
          QSignalBlocker b(combo_dispositivos);
          combo_dispositivos->setCurrentIndex(i);
        }
      }
      if (dec.acao == importar_regras::AcaoPoll::carregar_novo) {
        // The old device's state is reset before the new listing starts. atualizar_combo skips
        // both steps, so the table stays as it is.
        _limpar_tela_dispositivo();
        _carregar_pastas_dispositivo(dec.udid_novo);
      }
      return;
    }
  }
}

void TelaImportar::_preencher_combo() {
  // clear and the first addItem both change the current index, and unblocked they would be taken
  // for a choice made by the user.
  QSignalBlocker b(combo_dispositivos);
  combo_dispositivos->clear();
  for (const auto& d : _dispositivos_detectados)
    combo_dispositivos->addItem(importar_regras::texto_combo(d, t("tela_importar.lista.dispositivo_generico")),
                                QString::fromStdString(d.udid));
  // With a single device there is nothing to choose, so the combo only displays it.
  combo_dispositivos->setEnabled(_dispositivos_detectados.size() > 1);
}

// Handles a choice made by the user, since the code that fills the combo blocks its signals. An
// index of -1, an entry without an id and the device already loaded are ignored, so picking the
// same one again doesn't list it twice.
void TelaImportar::_on_combo_changed(int indice) {
  if (indice < 0) return;
  const QVariant dado = combo_dispositivos->itemData(indice);
  if (!dado.isValid()) return;
  const std::string udid = dado.toString().toStdString();
  if (udid.empty() || (_udid_carregado && *_udid_carregado == udid)) return;
  _limpar_tela_dispositivo();
  _carregar_pastas_dispositivo(udid);
}

// Starts a listing and returns at once; the rows arrive later through _aplicar_listagem. An empty
// udid means any device. The table is emptied up front, so rows of the previous device can't be
// selected meanwhile.
void TelaImportar::_carregar_pastas_dispositivo(const std::optional<std::string>& udid) {
  _dispositivo_ausente = false;
  tree_pastas->setEnabled(true);
  tree_pastas->clear();
  label_status_lista->setText(t("tela_importar.lista.buscando_dispositivo"));
  btn_tentar_novamente->hide();
  // Numbers the listings so that only the latest one counts. If listing 1 is running when the user
  // picks another device, listing 2 raises the counter and a late result of 1 no longer matches.
  const uint64_t geracao = ++_geracao_listagem;
  // Sets the outer optional even when udid is empty: "listing any device" differs from "no
  // listing", and decidir_poll and showEvent depend on that difference.
  _listagem_em_curso = udid;
  auto res = std::make_shared<Resultado<apple_client::ResultadoImportarTudo>>();
  _iniciar_tarefa_dispositivo(QStringLiteral("listagem_dispositivo"), [res, udid] {
    guarda::executar_destacada("listagem_dispositivo", [&] {
      res->valor = apple_client::importar_tudo(udid);
    });
    res->pronto.store(true, std::memory_order_release);
  });
  // Stopping the old timer drops the interest in the earlier listing, not the worker, which runs
  // to its end and writes into a holder nobody reads.
  if (_timer_listagem) {
    _timer_listagem->stop();
    _timer_listagem->deleteLater();
  }
  _timer_listagem = new QTimer(this);
  // The lambda captures this local pointer because the member may already refer to a later
  // listing's timer by the time it runs.
  QTimer* timer = _timer_listagem;
  connect(timer, &QTimer::timeout, this, [this, res, geracao, timer] {
    if (!res->pronto.load(std::memory_order_acquire)) return;
    timer->stop();
    if (geracao != _geracao_listagem) return;  // a later listing replaced this one
    // Reset before the result is applied, so polls stop treating the device as being listed
    // whatever the outcome.
    _listagem_em_curso.reset();
    guarda::executar([&] { _aplicar_listagem(res->valor); });
  });
  timer->start(200);
}

// Ends in one of four ways: an error, no device, a device without photo folders, or a filled
// table. The first three show the retry button.
void TelaImportar::_aplicar_listagem(const apple_client::ResultadoImportarTudo& r) {
  if (r.erro) {
    // With no device loaded, the next poll that finds one answers recarregar, so a failed listing
    // is tried again by itself as well as through the button.
    _udid_carregado.reset();
    label_status_lista->setText(t("tela_importar.lista.erro_listar").fmt({{"erro", QString::fromStdString(*r.erro)}}));
    btn_tentar_novamente->show();
    log()->warn("Erro ao listar o dispositivo: " + *r.erro);
    return;
  }
  // The listing's device list is taken only when its first entry has a name; otherwise the list
  // from the last poll stays, which may hold better labels.
  if (!r.dispositivos.empty() && r.dispositivos.front().tem_nome) {
    _dispositivos_detectados = r.dispositivos;
    _preencher_combo();
  }
  if (!r.udid) {
    label_status_lista->setText(t("tela_importar.lista.falha_conexao"));
    btn_tentar_novamente->show();
    _udid_carregado.reset();
    QSignalBlocker b(combo_dispositivos);
    combo_dispositivos->clear();
    combo_dispositivos->addItem(t("tela_importar.lista.nenhum_dispositivo"));
    combo_dispositivos->setEnabled(false);
    return;
  }
  // Set before the folder check, so a device with no DCIM folder still counts as loaded. Polls
  // then leave it alone rather than list it every 4 s.
  _udid_carregado = r.udid;
  if (_dispositivos_detectados.size() > 1) combo_dispositivos->setEnabled(true);
  for (size_t i = 0; i < _dispositivos_detectados.size(); ++i)
    if (_dispositivos_detectados[i].udid == *r.udid) {
      QSignalBlocker b(combo_dispositivos);
      combo_dispositivos->setCurrentIndex(static_cast<int>(i));
    }
  if (r.pastas.empty()) {
    label_status_lista->setText(t("tela_importar.lista.nenhuma_pasta_dcim"));
    btn_tentar_novamente->show();
    return;
  }
  std::string pastas;
  for (const auto& p : r.pastas) pastas += (pastas.empty() ? "" : ", ") + p;
  log()->info(std::to_string(r.pastas.size()) + " pastas DCIM: " + pastas);
  _preencher_tabela(r.arquivos);
}

// Builds the items outside the tree and inserts them in one go. Each row holds the shown text,
// sort keys under SORT_ROLE, and in column 0 the timestamp (UserRole + 1) and the device path
// (UserRole + 2).
void TelaImportar::_preencher_tabela(const std::vector<apple_client::LinhaArquivoDispositivo>& arquivos) {
  using Item = SortableTreeWidgetItemImportar;
  const int papel = Item::SORT_ROLE;
  QList<QTreeWidgetItem*> itens;
  itens.reserve(static_cast<int>(arquivos.size()));
  for (const auto& a : arquivos) {
    auto* it = new Item;
    const QString nome = QString::fromStdString(a.nome);
    const QString tipo = QString::fromStdString(a.tipo);
    it->setText(0, nome);
    it->setText(1, QString::fromStdString(a.data_str));
    it->setText(2, QString::fromStdString(a.tam_str));
    it->setText(3, tipo);
    it->setData(0, papel, nome.toLower());
    // A missing or zero time leaves both roles unset, in line with importar_regras::corresponde,
    // where zero also means unknown.
    if (a.ts && *a.ts != 0) {
      it->setData(1, papel, *a.ts);
      it->setData(0, Qt::UserRole + 1, *a.ts);
    }
    // Sorts by bytes because the shown text would mislead: as text, "1.5 GB" comes before "12 MB".
    it->setData(2, papel, static_cast<qlonglong>(a.size_bytes));
    it->setData(3, papel, tipo.toLower());
    it->setData(0, Qt::UserRole + 2, QString::fromStdString(a.caminho_item));
    itens.append(it);
  }
  {
    // Sorting is off during the insertion so that rows aren't moved while they go in. Turning it
    // on again sorts once, by the column and direction the header holds, so the user's choice of
    // column survives a reload.
    tree_pastas->setSortingEnabled(false);
    QSignalBlocker b(tree_pastas);
    // The selection model emits signals of its own, so it is blocked as well as the tree. The
    // selection handlers then don't run against a half-replaced table.
    QSignalBlocker bs(tree_pastas->selectionModel());
    tree_pastas->clear();
    tree_pastas->addTopLevelItems(itens);
  }
  tree_pastas->setSortingEnabled(true);
  tree_pastas->header()->setSortIndicatorShown(false);
  _marcar_tudo();
  const int n = tree_pastas->topLevelItemCount();
  label_encontrados->setText(t("tela_importar.lista.contador_encontrados").fmt({{"n", n}}));
  label_selecionados->setText(t("tela_importar.lista.contador_selecionados").fmt({{"n", n}}));
  label_status_lista->clear();
  _atualizar_periodo_local();
  // NoUpdate makes the first row current without touching the selection; setting the current item
  // the ordinary way would leave just that row selected and undo _marcar_tudo.
  if (n > 0)
    tree_pastas->selectionModel()->setCurrentIndex(tree_pastas->model()->index(0, 0), QItemSelectionModel::NoUpdate);
  if (n > 0) {
    // A measured speed belongs to the device and connection it came from. It is dropped before the
    // estimate, which leaves importar_regras::estimar_segundos its 15 MB/s fallback until the new
    // speed test has a result.
    _velocidade_mb_s.reset();
    _atualizar_estimativa_e_duplicados();
    _iniciar_benchmark_automatico();
  }
}

namespace registro_componentes::fabricas {

void preparar_tela_importar() { TelaImportar::preparar_classe(); }

QWidget* criar_tela_importar(JanelaMenu* janela) {
  // The callback holds the raw janela pointer, so the window must outlive the screen.
  return new TelaImportar(janela->janela(), [janela] { janela->show_frame(QStringLiteral("Desktop")); });
}

}  // namespace registro_componentes::fabricas
