// The shared file list: rows, adding (dialog and drop, both through the metadata worker),
// removing, the Recycle Bin, vanished files, sorting, column widths, counters and the task input.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/desktop_workers.h"
#include "gui/desktop/flow_layout.h"
#include "gui/temporizador.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/json_util.h"
#include "utils/utils.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace theme_constants;
using json_util::utf8;
namespace papel = papeis_lista;

namespace {

// The logger is looked up on the first call and kept in a function-local static, so nothing
// touches the logging setup while static objects are being initialised.
auto log() {
  static auto l = utils::logger("gui.desktop");
  return l;
}

// A function rather than a constant, so the translation is looked up at each use. The metadata
// worker is handed the finished text when it is built and need not call the translator for it.
QString sem_ext() { return t("comum.sem_ext"); }

// Makes a path absolute and resolves "." and ".." textually, so "C:/fotos/../a.jpg" and "C:/a.jpg"
// compare equal. It does not fold case or follow links, and its result is compared only with other
// results of this function, not with the keys from _chave_caminho.
QString normalizado(const QString& caminho) { return QDir::cleanPath(QFileInfo(caminho).absoluteFilePath()); }

// The default preview window: the picture on dark ground; a click closes it.
class JanelaPrevia : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void mousePressEvent(QMouseEvent* evento) override {
    QDialog::mousePressEvent(evento);
    // Any mouse button ends the dialog's exec() this way, and the caller ignores the result code.
    accept();
  }
};

// The width the date column needs to show "dd/MM/yyyy HH:mm:ss" whole in the list's font (every
// digit the widest one), with the item's margins, and its bold header text with the sort arrow:
// a fixed minimum cut the seconds off with larger fonts.
int largura_minima_data(const QTreeView* lista) {
  const QFontMetrics fm(lista->font());
  QChar largo = u'0';
  for (char16_t c = u'0'; c <= u'9'; ++c)
    if (fm.horizontalAdvance(QChar(c)) > fm.horizontalAdvance(largo)) largo = QChar(c);
  QString modelo = QStringLiteral("00/00/0000 00:00:00");
  modelo.replace(u'0', largo);
  const int margem = 2 * (lista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lista) + 1);
  int largura = fm.horizontalAdvance(modelo) + margem + 4;
  if (const QAbstractItemModel* modelo = lista->model()) {
    QFont negrito = lista->header()->font();
    negrito.setBold(true);
    const QString titulo = modelo->headerData(1, Qt::Horizontal).toString();
    const int texto = QFontMetrics(negrito).horizontalAdvance(titulo + QStringLiteral(" ▼"));
    largura = std::max(largura, texto + 2 * 8 + 2);  // the section's padding and border
  }
  return largura;
}

}  // namespace

// ---- presence and rules ----

QString DesktopBase::_chave_caminho(const QString& caminho) { return lista_regras::chave_caminho(caminho); }

bool DesktopBase::_arquivo_ja_na_lista(const QString& caminho) const { return estado_lista->contem_caminho(caminho); }

QSet<QString> DesktopBase::_construir_conjunto_caminhos_tv() const { return estado_lista->chaves(); }

QString DesktopBase::_formatar_tamanho_arquivo(std::int64_t bytes) { return lista_regras::formatar_tamanho_arquivo(bytes); }

double DesktopBase::_ler_timestamp_origem(const QString& caminho) { return lista_regras::ler_timestamp_origem(caminho); }

// Reads the file's data on the calling thread, so it suits a single row. Bulk adds go through the
// metadata worker instead.
lista_regras::MetadadosArquivo DesktopBase::_obter_metadata_arquivo_tv(const QString& caminho) {
  return lista_regras::obter_metadata_arquivo(caminho, sem_ext());
}

bool DesktopBase::_preencher_item_arquivo_tv(const QString& antigo, const QString& caminho,
                                             std::optional<lista_regras::MetadadosArquivo> metadados) {
  if (!estado_lista->contem_caminho(antigo)) return false;
  lista_regras::MetadadosArquivo m = metadados ? *metadados : _obter_metadata_arquivo_tv(caminho);
  m.caminho = caminho;
  m.chave = _chave_caminho(caminho);
  if (m.nome.isEmpty()) m.nome = QFileInfo(caminho).fileName();
  if (m.tipo.isEmpty()) m.tipo = lista_regras::tipo_arquivo(m.nome, sem_ext());
  if (m.tamanho_texto.isEmpty()) m.tamanho_texto = _formatar_tamanho_arquivo(m.tamanho_bytes);
  if (m.data_origem_texto.isEmpty() || !(m.timestamp_origem > 0))
    m.data_origem_texto = lista_regras::texto_data_origem(m.timestamp_origem);
  // The owner moves the row's presence key and makes its tags unread.
  if (!estado_lista->trocar_caminho(antigo, caminho, m)) return false;
  _marcar_tags_nao_lidas(caminho);
  _cache_tags_tv.remove(antigo);
  return true;
}

// ---- the card ----

void DesktopBase::_construir_conteudo_lista(QVBoxLayout* layout) {
  auto* titulo_card = new QLabel(t("area_trabalho.titulo_selecao_arquivos"));
  titulo_card->setStyleSheet(estilo_titulo_card());
  layout->addWidget(titulo_card);

  auto* bloco = new QFrame;
  bloco->setStyleSheet(QStringLiteral("QFrame { background: transparent; border: none; }"));
  auto* h_bloco = new QHBoxLayout(bloco);
  h_bloco->setContentsMargins(0, 5, 0, 5);
  h_bloco->setSpacing(8);
  auto* v_contadores = new QVBoxLayout;
  v_contadores->setSpacing(2);
  label_encontrados_tv = new QLabel(t("area_trabalho.contador_encontrados").fmt({{"n", 0}}));
  label_total_arquivos = new QLabel(t("area_trabalho.contador_selecionados").fmt({{"n", 0}}));
  for (QLabel* l : {label_encontrados_tv, label_total_arquivos}) {
    l->setStyleSheet(estilo_label_texto_muted());
    v_contadores->addWidget(l);
  }
  h_bloco->addLayout(v_contadores);
  h_bloco->addStretch();
  layout->addWidget(bloco);

  _criar_linha_pesquisa(layout);

  lista_arquivos = new TreeViewDragDrop;
  lista_arquivos->setModel(modelo_lista);
  lista_arquivos->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lista_arquivos->setRootIsDecorated(true);
  lista_arquivos->setUniformRowHeights(true);
  lista_arquivos->setAlternatingRowColors(false);
  lista_arquivos->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lista_arquivos->setStyleSheet(estilo_treeview());
  _atualizar_rotulos_header_tv();
  QHeaderView* cabecalho = lista_arquivos->header();
  cabecalho->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  cabecalho->setSectionsClickable(true);
  cabecalho->setSectionResizeMode(QHeaderView::Interactive);
  cabecalho->setStretchLastSection(false);
  cabecalho->setMinimumSectionSize(80);
  // The owner sorts: a header click goes through the click rule below, never the view's own sort.
  // (Turning the view's sorting off also makes the sections unclickable: they are made clickable
  // again after it.)
  lista_arquivos->setSortingEnabled(false);
  cabecalho->setSortIndicatorShown(false);
  cabecalho->setSectionsClickable(true);

  auto* moldura = new QFrame;
  moldura->setStyleSheet(estilo_frame_treeview_profundidade());
  moldura->setMinimumHeight(310);
  auto* v_moldura = new QVBoxLayout(moldura);
  v_moldura->setContentsMargins(2, 2, 2, 2);
  v_moldura->addWidget(_criar_abas_visualizacao());
  layout->addWidget(moldura, 1);

  // The buttons share the row's width, and wrap into a second row where the list is too narrow
  // for them all (a 1280 px window).
  auto* linha_botoes = new WidgetFluxo(5);
  linha_botoes->setStyleSheet(QStringLiteral("background: transparent;"));
  FlowLayout* h_botoes = linha_botoes->fluxo();
  h_botoes->setContentsMargins(2, 10, 2, 0);
  h_botoes->definir_repartir_largura(true);
  auto botao = [&](const char* rotulo, const char* dica, const QString& estilo, bool ativo, void (DesktopBase::*acao)()) {
    auto* b = new QPushButton(t(rotulo));
    b->setToolTip(t(dica));
    b->setFixedHeight(52);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont fonte(QStringLiteral("Segoe UI"), 8);
    fonte.setBold(true);
    b->setFont(fonte);
    b->setStyleSheet(estilo + estilo_tooltip_widget());
    b->setEnabled(ativo);
    connect(b, &QPushButton::clicked, this, [this, acao] { guarda::executar([&] { (this->*acao)(); }); });
    h_botoes->addWidget(b);
    return b;
  };
  btn_adicionar = botao("area_trabalho.adicionar_botao", "treeview.adicionar", estilo_botao_azul(), true,
                        &DesktopBase::selecionar_arquivos_dialogo);
  btn_remover = botao("area_trabalho.limpar_selecao_botao", "treeview.remover", estilo_botao_vermelho(), false,
                      &DesktopBase::remover_itens_selecionados);
  btn_marcar_todas = botao("area_trabalho.selecionar_todas_botao", "treeview.marcar_todas", estilo_botao_secundario(),
                           false, &DesktopBase::_marcar_todas);
  btn_desmarcar_todas = botao("area_trabalho.limpar_selecao_botao", "treeview.desmarcar_todas",
                              estilo_botao_secundario(), false, &DesktopBase::_desmarcar_todas);
  btn_deletar_tv = botao("area_trabalho.deletar_botao", "treeview.deletar_lixeira", estilo_botao_vermelho(), false,
                         &DesktopBase::_deletar_selecionados_lixeira);
  layout->addWidget(linha_botoes);

  _ligar_estado_lista();
  // Selection first (counters, buttons, warnings, thumbnails mirror), then header and double click.
  connect(lista_arquivos->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { guarda::executar([&] { _agendar_atualizacao_selecao(); }); });
  connect(cabecalho, &QHeaderView::sectionClicked, this,
          [this](int c) { guarda::executar([&] { _alternar_ordenacao_tv(c); }); });
  connect(lista_arquivos, &QTreeView::doubleClicked, this, [this](const QModelIndex& indice) {
    guarda::executar([&] {
      if (indice.isValid()) _abrir_arquivo_externo(indice.siblingAtColumn(0).data(papel::CAMINHO).toString());
    });
  });
  // The work-file hooks follow every add and removal of rows, bulk ones included (the owner's,
  // not the model's: a search takes rows out of the model but not out of the list).
  connect(estado_lista, &EstadoLista::linhas_adicionadas, this, [this] {
    guarda::executar([&] {
      _verificar_primeira_carga();
      _agendar_autosave();
    });
  });
  connect(estado_lista, &EstadoLista::linhas_removidas, this, [this] { guarda::executar([&] { _agendar_autosave(); }); });

  _timer_pre_carga = new QTimer(this);
  _timer_pre_carga->setSingleShot(true);
  connect(_timer_pre_carga, &QTimer::timeout, this, [this] { guarda::executar([&] { _pre_carregar_tags_tv(); }); });

  _aplicar_ordenacao_tv(0, Qt::AscendingOrder);
  temporizador::depois(0, this, [this] { _ajustar_larguras_iniciais_tv(); });
  temporizador::depois(120, this, [this] { _ajustar_larguras_iniciais_tv(); });
}

// ---- rows ----

QStringList DesktopBase::_iterar_itens_treeview() const { return estado_lista->caminhos_em_ordem(); }

QStringList DesktopBase::_linhas_selecionadas() const { return estado_lista->caminhos_selecionados(); }

namespace {
// Records handed to the owner at once; a larger add goes in slices of this size (each slice is
// merged into the whole list: some 60 ms at 200,000 rows).
constexpr size_t PARTE_LINHAS = 25000;
}  // namespace

int DesktopBase::_adicionar_linhas(const std::vector<lista_regras::MetadadosArquivo>& registros) {
  if (registros.empty()) return 0;
  std::vector<lista_regras::MetadadosArquivo> prontos;
  prontos.reserve(registros.size());
  for (const auto& r : registros) {
    try {
      lista_regras::MetadadosArquivo m = r;
      if (m.chave.isEmpty()) m.chave = _chave_caminho(m.caminho);
      // The reader made the texts off this thread; formatting a date costs some 2 us a row here.
      if (m.data_origem_texto.isEmpty() || !(m.timestamp_origem > 0))
        m.data_origem_texto = lista_regras::texto_data_origem(m.timestamp_origem);
      if (m.tamanho_texto.isEmpty()) m.tamanho_texto = _formatar_tamanho_arquivo(m.tamanho_bytes);
      if (m.tipo.isEmpty()) m.tipo = lista_regras::tipo_arquivo(m.nome, sem_ext());
      prontos.push_back(std::move(m));
    } catch (...) {
      utils::log_falha(log(), "Falha ao criar linha: ", std::current_exception());
    }
  }
  // A file chosen in two adds at once, or listed meanwhile, gets one row (the owner's rule).
  // A small add, with nothing in flight, is listed before the call returns (callers read the
  // rows right after); a large one reaches the owner in slices, one per turn of the event loop,
  // so the window keeps answering.
  const bool em_curso = _inicio_linhas_a_adicionar < _linhas_a_adicionar.size();
  if (!em_curso && prontos.size() <= PARTE_LINHAS)
    return static_cast<int>(estado_lista->adicionar(prontos).size());
  // The count is what is not listed yet; a file listed meanwhile is still skipped by the owner.
  QSet<QString> vistas;
  int novas = 0;
  for (const auto& m : prontos) {
    if (estado_lista->contem(m.chave) || vistas.contains(m.chave)) continue;
    vistas.insert(m.chave);
    ++novas;
  }
  _linhas_a_adicionar.insert(_linhas_a_adicionar.end(), std::make_move_iterator(prontos.begin()),
                             std::make_move_iterator(prontos.end()));
  _agendar_proxima_parte_linhas();
  return novas;
}

void DesktopBase::_agendar_proxima_parte_linhas() {
  if (_parte_linhas_agendada) return;
  _parte_linhas_agendada = true;
  QTimer::singleShot(0, this, [this] {
    _parte_linhas_agendada = false;
    guarda::executar([&] { _adicionar_proxima_parte_linhas(); });
  });
}

void DesktopBase::_adicionar_proxima_parte_linhas() {
  const size_t total = _linhas_a_adicionar.size();
  if (_inicio_linhas_a_adicionar >= total) return;
  const size_t fim = std::min(total, _inicio_linhas_a_adicionar + PARTE_LINHAS);
  const auto de = _linhas_a_adicionar.begin();
  std::vector<lista_regras::MetadadosArquivo> parte(
      std::make_move_iterator(de + static_cast<std::ptrdiff_t>(_inicio_linhas_a_adicionar)),
      std::make_move_iterator(de + static_cast<std::ptrdiff_t>(fim)));
  _inicio_linhas_a_adicionar = fim;
  const bool ultima = fim >= total;
  if (ultima) {
    _linhas_a_adicionar.clear();
    _inicio_linhas_a_adicionar = 0;
  }
  estado_lista->adicionar(parte);
  if (!ultima) {
    _agendar_proxima_parte_linhas();
    return;
  }
  _atualizar_estado_botao_remover();
  _atualizar_total_arquivos();
  _marcar_miniaturas_desatualizadas();
}

int DesktopBase::_remover_caminhos(const QStringList& caminhos) {
  QSet<QString> chaves;
  for (const QString& c : caminhos) chaves.insert(_chave_caminho(c));
  return static_cast<int>(estado_lista->remover(chaves).size());
}

// ---- the view of the owner's state ----

void DesktopBase::_ligar_estado_lista() {
  estado_lista->definir_texto_sem_ext(sem_ext());
  // The model follows rows, search and sort by itself; the view's selection and current row are
  // put back where the model could not carry them (a reset, rows a search shows again).
  connect(modelo_lista, &QAbstractItemModel::modelReset, this, [this] {
    guarda::executar([&] {
      _mostrar_selecao_do_estado();
      _mostrar_atual_do_estado();
    });
  });
  connect(estado_lista, &EstadoLista::filtro_aplicado, this, [this](const QStringList&) {
    guarda::executar([&] {
      if (estado_lista->n_selecionadas() > 0) _mostrar_selecao_do_estado();
    });
  });
  connect(estado_lista, &EstadoLista::caminhos_trocados, this, [this](const QStringList& antigas, const QStringList& novas) {
    guarda::executar([&] {
      // The hovered row follows its new path.
      const int i = antigas.indexOf(_chave_caminho(_hover_caminho));
      if (i >= 0 && i < novas.size())
        if (const auto* l = estado_lista->linha(novas[i])) _hover_caminho = l->registro.caminho;
    });
  });
  connect(estado_lista, &EstadoLista::selecao_alterada, this,
          [this] { guarda::executar([&] { _ao_selecao_estado_alterada(); }); });
  connect(estado_lista, &EstadoLista::ordenacao_alterada, this, [this](int coluna, Qt::SortOrder ordem) {
    guarda::executar([&] {
      _coluna_ordenacao_tv = coluna;
      _ordem_ordenacao_tv = ordem;
    });
  });
  // The view's own selection changes (clicks, keys, the face tab) reach the owner as they happen.
  connect(lista_arquivos->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& s, const QItemSelection& d) {
            guarda::executar([&] { _ao_selecao_vista_alterada(s, d); });
          });
  connect(lista_arquivos->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& atual, const QModelIndex&) {
            guarda::executar([&] {
              // Rows going out of the view move its current row; the owner's stays.
              if (_vista_em_mudanca || modelo_lista->em_mudanca()) return;
              estado_lista->definir_atual(modelo_lista->chave(atual.isValid() ? atual.row() : -1));
            });
          });
}

void DesktopBase::_mostrar_selecao_do_estado() {
  if (!lista_arquivos) return;
  QItemSelectionModel* sel = lista_arquivos->selectionModel();
  const QItemSelection faixas = modelo_lista->selecao_do_dono();
  const bool antes = std::exchange(_vista_em_mudanca, true);
  // Cleared first, then selected: a selection replaced in one call is compared range by range
  // with the old one, which for thousands of ranges is quadratic.
  if (sel->hasSelection()) sel->clearSelection();
  if (!faixas.isEmpty()) sel->select(faixas, QItemSelectionModel::Select);
  _vista_em_mudanca = antes;
  // Painted now, not when the mouse next passes over the list.
  lista_arquivos->viewport()->update();
}

void DesktopBase::_mostrar_atual_do_estado() {
  if (!lista_arquivos) return;
  const QModelIndex i = modelo_lista->indice_da_chave(estado_lista->atual());
  if (!i.isValid()) return;
  const bool antes = std::exchange(_vista_em_mudanca, true);
  lista_arquivos->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
  _vista_em_mudanca = antes;
}

void DesktopBase::_ao_selecao_estado_alterada() {
  if (!_selecao_vinda_da_vista) _mostrar_selecao_do_estado();
  _agendar_atualizacao_selecao();
  // The tag tab edits the selected files, whatever changed the selection.
  _notificar_tela_editar();
}

void DesktopBase::_ao_selecao_vista_alterada(const QItemSelection& selecionadas, const QItemSelection& desmarcadas) {
  // Rows a search or a removal takes out of the model leave its selection, not the owner's.
  if (_vista_em_mudanca || !lista_arquivos || modelo_lista->em_mudanca()) return;
  const QSet<QString> fora = modelo_lista->chaves_de(desmarcadas);
  const QSet<QString> dentro = modelo_lista->chaves_de(selecionadas);
  const bool antes = std::exchange(_selecao_vinda_da_vista, true);
  estado_lista->selecionar(fora, false);
  estado_lista->selecionar(dentro, true);
  _selecao_vinda_da_vista = antes;
}

// Asks for files and starts reading their metadata; no row is added here. Cancelling the dialog
// leaves the list and its counter untouched.
void DesktopBase::selecionar_arquivos_dialogo() {
  QStringList imagens, videos;
  for (const QString& e : EXT_IMAGENS) imagens << QStringLiteral("*") + e;
  for (const QString& e : EXT_VIDEOS) videos << QStringLiteral("*") + e;
  // The last pattern is "*": "*.*" would hide names without a dot.
  const QString filtros = QStringList{QStringLiteral("Imagens e Vídeos (%1)").arg((imagens + videos).join(' ')),
                                      QStringLiteral("Imagens (%1)").arg(imagens.join(' ')),
                                      QStringLiteral("Vídeos (%1)").arg(videos.join(' ')),
                                      QStringLiteral("Todos os Arquivos (*)")}
                              .join(QStringLiteral(";;"));
  // The start folder is the first usable one of: the registry's pictures folder, Qt's pictures
  // location, and the folder of the last cart entry. With an empty cart the path stays empty and
  // the picker decides.
  QString pasta = plataforma::pasta_imagens_registro();
  if (pasta.isEmpty() || !QFileInfo(pasta).isDir()) {
    pasta = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pasta.isEmpty() || !QFileInfo(pasta).isDir())
      pasta = carrinho_itens.vazio() ? QString() : QFileInfo(carrinho_itens.ultimo()).absolutePath();
  }
  plataforma::inicializar_com();
  if (!costuras.escolher_arquivos) return;
  const QStringList escolhidos =
      costuras.escolher_arquivos(this, QStringLiteral("Selecionar um ou mais arquivos"), pasta, filtros);
  if (escolhidos.isEmpty()) return;
  // A temporary text in the place of the counter. _ao_metadados_lidos puts the count back through
  // _atualizar_total_arquivos, even when no file was added.
  label_encontrados_tv->setText(t("area_trabalho.lendo_metadados").fmt({{"n", escolhidos.size()}}));
  _iniciar_leitura_metadados(escolhidos, false);
}

void DesktopBase::_on_files_dropped(const QStringList& caminhos) {
  if (caminhos.isEmpty()) return;
  label_encontrados_tv->setText(t("area_trabalho.carregando_idx").fmt({{"n", 0}}));
  _iniciar_leitura_metadados(caminhos, true);
}

void DesktopBase::_iniciar_leitura_metadados(const QStringList& caminhos, bool por_drop) {
  auto* w = novo_worker<WorkerMetadados>(caminhos, _construir_conjunto_caminhos_tv(), sem_ext(), this);
  if (precarregar_datas_teste) w->precarregar = precarregar_datas_teste;
  _trabalhadores_metadados.append(w);
  if (por_drop) {
    connect(w, &WorkerMetadados::progresso, this, [this](int feitos, int) {
      if (label_encontrados_tv) label_encontrados_tv->setText(t("area_trabalho.carregando_idx").fmt({{"n", feitos}}));
    });
  }
  connect(w, &WorkerMetadados::concluido, this,
          [this, por_drop, pw = QPointer<WorkerMetadados>(w)](
              const std::vector<lista_regras::MetadadosArquivo>& registros) {
            if (!pw || pw->parado()) return;  // stopped after it had delivered
            guarda::executar([&] { _ao_metadados_lidos(registros, por_drop); });
          });
  connect(w, &QThread::finished, this, [this, w] {
    _trabalhadores_metadados.removeAll(QPointer<WorkerMetadados>(w));
    w->deleteLater();
    emit leitura_concluida();
  });
  w->start();
}

void DesktopBase::_parar_leituras_metadados() {
  for (const auto& w : _trabalhadores_metadados)
    if (w) w->parar();
  // Rows read but not listed yet go with their readers.
  _linhas_a_adicionar.clear();
  _inicio_linhas_a_adicionar = 0;
}

// Adds the rows that were read and refreshes what depends on the list. Notices, run button and
// thumbnails change only when rows were added, but counters and buttons are refreshed every time,
// because the label still shows the loading text.
void DesktopBase::_ao_metadados_lidos(const std::vector<lista_regras::MetadadosArquivo>& registros, bool por_drop) {
  const int adicionados = _adicionar_linhas(registros);
  if (adicionados > 0) {
    if (por_drop)
      log()->info("Drag & drop: " + std::to_string(adicionados) + " arquivo(s) adicionado(s)");
    else
      log()->info(std::to_string(adicionados) + " arquivo(s) adicionado(s)");
    _atualizar_aviso_heic_duplicadas();
    _atualizar_aviso_video();
    checar_estado_executar();
    _marcar_miniaturas_desatualizadas();
    _timer_pre_carga->start(por_drop ? 300 : 500);
  }
  _atualizar_estado_botao_remover();
  _atualizar_total_arquivos();
}

bool DesktopBase::_carregando_metadados() const {
  if (_inicio_linhas_a_adicionar < _linhas_a_adicionar.size()) return true;
  for (const auto& w : _trabalhadores_metadados)
    if (w) return true;
  return false;
}

void DesktopBase::remover_itens_selecionados() {
  const QSet<QString> selecionadas = estado_lista->chaves_selecionadas();
  if (selecionadas.isEmpty()) {
    _mostrar_dialogo_resultado(QStringLiteral("Nenhum item selecionado"),
                               QStringLiteral("Por favor, selecione um ou mais itens na lista para remover."),
                               QStringLiteral("aviso"));
    return;
  }
  // Hidden rows still selected go too; every other row keeps its state.
  const QStringList fora = estado_lista->remover(selecionadas);
  log()->info(std::to_string(fora.size()) + " item(ns) removido(s) da lista");
  _apos_mudanca_linhas();
}

int DesktopBase::_contar_heic_listados() { return estado_lista->n_heic_heif(); }

// The common refresh after rows have left. It is needed because _remover_linhas blocks the
// selection signal that would otherwise bring the counters, buttons and notices up to date.
void DesktopBase::_apos_mudanca_linhas() {
  checar_estado_executar();
  _atualizar_estado_botao_remover();
  _atualizar_total_arquivos();
  _marcar_miniaturas_desatualizadas();
  _atualizar_aviso_heic_duplicadas();
  _atualizar_aviso_video();
}

// Asks before files go to the Recycle Bin. A replacement in costuras takes over the whole
// question, so code can answer without a window. In the dialog only the confirming button gives
// true; Cancel, Escape and closing the window all give false.
bool DesktopBase::_confirmar_exclusao(int n) {
  if (costuras.confirmar_exclusao) return costuras.confirmar_exclusao(this, n);
  QDialog dialogo(this);
  _aplicar_icone_padrao_janela(&dialogo);
  dialogo.setWindowTitle(t("area_trabalho.confirmar_exclusao.titulo"));
  dialogo.setStyleSheet(estilo_dialogo_base());
  dialogo.setFixedWidth(400);
  auto* v = new QVBoxLayout(&dialogo);
  v->setContentsMargins(24, 20, 24, 20);
  v->setSpacing(16);
  auto* texto = new QLabel(t("area_trabalho.confirmar_exclusao.texto").fmt({{"n", n}}));
  texto->setWordWrap(true);
  v->addWidget(texto);
  auto* h = new QHBoxLayout;
  h->setSpacing(10);
  auto* cancelar = new QPushButton(t("area_trabalho.confirmar_exclusao.cancelar"));
  cancelar->setStyleSheet(estilo_botao_dialogo_negativo());
  auto* sim = new QPushButton(t("area_trabalho.confirmar_exclusao.sim_mover"));
  sim->setStyleSheet(estilo_botao_dialogo_positivo());
  connect(cancelar, &QPushButton::clicked, &dialogo, &QDialog::reject);
  connect(sim, &QPushButton::clicked, &dialogo, &QDialog::accept);
  h->addWidget(cancelar);
  h->addWidget(sim);
  v->addLayout(h);
  return dialogo.exec() == QDialog::Accepted;
}

void DesktopBase::_deletar_selecionados_lixeira() {
  QStringList arquivos;
  for (const QString& c : estado_lista->caminhos_selecionados())
    if (!c.isEmpty() && QFileInfo(c).isFile()) arquivos.append(c);
  if (arquivos.isEmpty()) return;
  if (!_confirmar_exclusao(static_cast<int>(arquivos.size()))) return;
  auto* w = novo_worker<WorkerLixeira>(arquivos, costuras.enviar_para_lixeira, this);
  _trabalhadores_lixeira.append(w);
  connect(w, &WorkerLixeira::concluido, this,
          [this](const QStringList& enviados, const QList<QPair<QString, QString>>& falhas) {
            guarda::executar([&] { _ao_lixeira_concluida(enviados, falhas); });
          });
  connect(w, &QThread::finished, this, [this, w] {
    _trabalhadores_lixeira.removeAll(QPointer<WorkerLixeira>(w));
    w->deleteLater();
    emit lixeira_concluida();
  });
  w->start();
}

void DesktopBase::_ao_lixeira_concluida(const QStringList& enviados, const QList<QPair<QString, QString>>& falhas) {
  _remover_caminhos(enviados);
  _atualizar_total_arquivos();
  _atualizar_estado_botao_remover();
  _marcar_miniaturas_desatualizadas();
  if (!falhas.isEmpty()) {
    QStringList partes;
    for (const auto& [nome, motivo] : falhas)
      partes << (motivo.isEmpty() ? nome : nome + QStringLiteral(" (") + motivo + QStringLiteral(")"));
    log()->warn("Não foi possível enviar para lixeira: " + utf8(partes.join(QStringLiteral(", "))));
  }
}

void DesktopBase::_remover_arquivos_deletados_da_treeview(const QStringList& caminhos, bool force) {
  if (caminhos.isEmpty()) return;
  QSet<QString> dados;
  for (const QString& c : caminhos) dados.insert(normalizado(c));
  // By the given paths' keys, not by a scan of every row: a row is listed under its path's key.
  QSet<QString> fora;
  for (const QString& c : caminhos) {
    const auto* l = estado_lista->linha_do_caminho(c);
    if (!l || !dados.contains(normalizado(l->registro.caminho))) continue;
    if (force || !QFileInfo::exists(l->registro.caminho)) fora.insert(l->registro.chave);
  }
  // Keys and cart entries leave with their rows only: a row kept because its file is still
  // there stays listed.
  estado_lista->remover(fora);
  if (!fora.isEmpty()) log()->info(std::to_string(fora.size()) + " arquivo(s) removido(s) da treeview após conversão");
  _marcar_miniaturas_desatualizadas();
  _atualizar_selecao_miniaturas_a_partir_tree();
}

QStringList DesktopBase::_obter_itens_da_lista() const { return estado_lista->entrada_tarefa(); }

// ---- counters, buttons, selection ----

void DesktopBase::_atualizar_total_arquivos() {
  if (!lista_arquivos) return;
  if (_tela_facial && _tela_facial->_escrever_contadores()) return;
  const int encontrados = estado_lista->tamanho();
  const int selecionados = estado_lista->n_selecionadas();
  label_encontrados_tv->setText(t("area_trabalho.contador_encontrados").fmt({{"n", encontrados}}));
  label_total_arquivos->setText(t("area_trabalho.contador_selecionados").fmt({{"n", selecionados}}));
}

void DesktopBase::_atualizar_estado_botao_remover() {
  if (!lista_arquivos) return;
  const bool tem_linhas = !estado_lista->vazio();
  const bool tem_selecao = estado_lista->n_selecionadas() > 0;
  if (btn_marcar_todas) btn_marcar_todas->setEnabled(tem_linhas);
  for (QPushButton* b : {btn_desmarcar_todas, btn_remover, btn_deletar_tv})
    if (b) b->setEnabled(tem_selecao);
}

// Gathers a burst of selection signals into one refresh on the next turn of the event loop: the
// first sets the flag and starts the timer, and later ones return at once. Fifty signals during
// one drag step cost one walk over the rows, not fifty.
void DesktopBase::_agendar_atualizacao_selecao() {
  if (_selecao_pendente) return;
  _selecao_pendente = true;
  temporizador::depois(0, this, [this] {
    // Cleared before the refresh runs, so a selection change made during it can schedule another
    // one instead of being lost.
    _selecao_pendente = false;
    _atualizar_apos_selecao();
  });
}

void DesktopBase::_atualizar_apos_selecao() {
  _atualizar_total_arquivos();
  _atualizar_estado_botao_remover();
  _atualizar_aviso_heic_duplicadas();
  _atualizar_aviso_video();
  _atualizar_selecao_miniaturas_a_partir_tree();
}

void DesktopBase::_marcar_todas() {
  if (!lista_arquivos) return;
  estado_lista->selecionar_todas();
  checar_estado_executar();
  _atualizar_estado_botao_remover();
}

void DesktopBase::_desmarcar_todas() {
  if (!lista_arquivos) return;
  estado_lista->desmarcar_todas();
  checar_estado_executar();
  _atualizar_estado_botao_remover();
}

// ---- sorting and widths ----

void DesktopBase::_aplicar_ordenacao_tv(int coluna, Qt::SortOrder ordem) {
  if (!lista_arquivos) return;
  // The owner sorts; the model carries the view's rows, selection and current row along.
  estado_lista->ordenar(coluna, ordem);
  _coluna_ordenacao_tv = coluna;
  _ordem_ordenacao_tv = ordem;
  _atualizar_rotulos_header_tv();
}

// A click on the current ascending column turns it to descending; every other click gives
// ascending. Clicking column 2 twice gives ascending then descending, and moving on to column 0
// starts at ascending again.
void DesktopBase::_alternar_ordenacao_tv(int coluna) {
  const Qt::SortOrder ordem = (coluna == _coluna_ordenacao_tv && _ordem_ordenacao_tv == Qt::AscendingOrder)
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder;
  _aplicar_ordenacao_tv(coluna, ordem);
}

void DesktopBase::_atualizar_rotulos_header_tv() {
  const QString base[4] = {t("area_trabalho.col_nome"), t("area_trabalho.col_data"), t("area_trabalho.col_tamanho"),
                           t("area_trabalho.col_tipo")};
  for (int c = 0; c < 4; ++c) {
    QString texto = base[c];
    if (c == _coluna_ordenacao_tv)
      texto += _ordem_ordenacao_tv == Qt::AscendingOrder ? QStringLiteral(" ▲") : QStringLiteral(" ▼");
    modelo_lista->setHeaderData(c, Qt::Horizontal, texto);
  }
}

void DesktopBase::_ajustar_larguras_iniciais_tv() {
  if (!lista_arquivos || modelo_lista->columnCount() < 4) return;
  // A list not shown yet has no real width: a fit then would shrink every column to its minimum,
  // and a narrowed column never grows back.
  if (!lista_arquivos->isVisible()) return;
  int disponivel = lista_arquivos->viewport()->width();
  if (disponivel <= 0) disponivel = lista_arquivos->width() - 6;
  if (disponivel <= 0) return;
  // Before the first fit the widths are Qt's default section size, not anyone's choice: they count
  // as unset, so the first fit starts from the rule's own widths.
  const bool primeira = !_larguras_ajustadas;
  _larguras_ajustadas = true;
  const auto l = lista_regras::ajustar_larguras(disponivel, primeira ? 0 : lista_arquivos->columnWidth(1),
                                                primeira ? 0 : lista_arquivos->columnWidth(2),
                                                primeira ? 0 : lista_arquivos->columnWidth(3),
                                                largura_minima_data(lista_arquivos));
  lista_arquivos->setColumnWidth(1, l.data);
  lista_arquivos->setColumnWidth(2, l.tamanho);
  lista_arquivos->setColumnWidth(3, l.tipo);
  lista_arquivos->setColumnWidth(0, l.nome);
}

// ---- preview ----

void DesktopBase::_abrir_arquivo_externo(const QString& caminho) {
  if (caminho.isEmpty() || !QFileInfo(caminho).isFile()) return;
  if (_trabalhador_previa) return;  // one preview at a time
  QScreen* tela = QGuiApplication::primaryScreen();
  const QRect area = tela ? tela->availableGeometry() : QRect(0, 0, 1280, 800);
  const int lado = static_cast<int>(std::max(area.width(), area.height()) * 0.9);
  auto* w = novo_worker<WorkerPrevia>(caminho, lado, this);
  _trabalhador_previa = w;
  const QString titulo_previa = QFileInfo(caminho).fileName();
  connect(w, &WorkerPrevia::concluido, this, [this, titulo_previa](const QImage& imagem) {
    guarda::executar([&] {
      if (imagem.isNull()) return;
      if (costuras.mostrar_previa) {
        costuras.mostrar_previa(this, imagem, titulo_previa);
        return;
      }
      _mostrar_previa_padrao(imagem, titulo_previa);
    });
  });
  connect(w, &QThread::finished, this, [this, w] {
    if (_trabalhador_previa == w) _trabalhador_previa = nullptr;
    w->deleteLater();
  });
  w->start();
}

void DesktopBase::_mostrar_previa_padrao(const QImage& imagem, const QString& titulo_previa) {
  QScreen* tela = QGuiApplication::primaryScreen();
  const QRect area = tela ? tela->availableGeometry() : QRect(0, 0, 1280, 800);
  // Fits the picture into 90% of the screen in both directions, keeping its proportions. On a 1280
  // by 800 area the box is 1152 by 720, so a 1152 by 768 picture becomes 1080 by 720. Smaller
  // pictures are enlarged to the box as well.
  const QPixmap quadro = QPixmap::fromImage(imagem).scaled(QSize(static_cast<int>(area.width() * 0.9),
                                                                 static_cast<int>(area.height() * 0.9)),
                                                           Qt::KeepAspectRatio, Qt::SmoothTransformation);
  JanelaPrevia dialogo(this);
  _aplicar_icone_padrao_janela(&dialogo);
  dialogo.setWindowTitle(titulo_previa);
  dialogo.setModal(true);
  dialogo.setStyleSheet(QStringLiteral("background: #1a1a1a;"));
  auto* v = new QVBoxLayout(&dialogo);
  v->setContentsMargins(0, 0, 0, 0);
  auto* rotulo = new QLabel;
  rotulo->setPixmap(quadro);
  rotulo->setAlignment(Qt::AlignCenter);
  dialogo.setToolTip(t("treeview.preview_fechar"));
  // The label fills the whole window, so it lets the mouse through: clicks reach JanelaPrevia,
  // which closes on them, and hovering shows the dialog's tooltip.
  rotulo->setAttribute(Qt::WA_TransparentForMouseEvents);
  v->addWidget(rotulo);
  dialogo.resize(quadro.size());
  // Centres the window on the available area by moving back half the picture's size from the
  // area's centre.
  dialogo.move(area.center() - QPoint(quadro.width() / 2, quadro.height() / 2));
  dialogo.exec();
}
