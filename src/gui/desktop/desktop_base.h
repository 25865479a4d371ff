// The workspace screen: the shared file list with its card, the screen shell (header, cards, right
// card with its tabs, footer) and the task panel; the tag tooltips and search, and the thumbnails
// view. One QWidget class; the tasks sit between it and Desktop as plain subclasses and reach it
// through the virtual hooks below (empty by default). Everything here runs on the GUI thread.
//
// The constructor builds no widget: a base constructor can't reach the overrides the widgets are
// built through, so Desktop (the most derived class) calls setup_ui() at the end of its own.
#pragma once

#include "core/fluxo_trabalho.h"
#include "gui/desktop/abas_desktop.h"
#include "gui/desktop/estado_lista.h"
#include "gui/desktop/lista_regras.h"
#include "gui/desktop/modelo_lista.h"
#include "gui/desktop/trabalhador_tags.h"
#include "gui/desktop/vista_lista_rf.h"
#include "gui/theme_constants.h"
#include "utils/json_util.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGridLayout;
class QItemSelection;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QThread;
class QTimer;
class QVBoxLayout;

class DesktopBase;
class ThumbnailWorker;
namespace miniaturas {
struct TarefaMiniatura;
}
struct FilaMiniaturas;
class WorkerMetadados;
class WorkerLixeira;
class WorkerDesfazer;
class WorkerPrevia;

// The list view: a QTreeView of the list's model that takes drops of local files and folders and
// hands their paths to the Desktop it belongs to.
class TreeViewDragDrop : public QTreeView {
  Q_OBJECT
 public:
  explicit TreeViewDragDrop(QWidget* parent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent* evento) override;
  void dragMoveEvent(QDragMoveEvent* evento) override;
  void dropEvent(QDropEvent* evento) override;
};

// The dialogs, the trash call and the picture decoder of the list, replaceable by tests.
struct CosturasDesktop {
  // Native multi-file open dialog; empty when cancelled.
  std::function<QStringList(QWidget* pai, const QString& titulo, const QString& pasta, const QString& filtros)>
      escolher_arquivos;
  // Native folder dialog; empty when cancelled.
  std::function<QString(QWidget* pai, const QString& titulo, const QString& pasta)> escolher_pasta;
  // Recycle Bin; false with the reason. Called on a worker thread.
  std::function<bool(const QString& caminho, QString* erro)> enviar_para_lixeira;
  // The trash confirmation for n files; true to go on.
  std::function<bool(QWidget* pai, int n)> confirmar_exclusao;
  // The undo's yes/no question; true for yes.
  std::function<bool(QWidget* pai)> confirmar_desfazer;
  // A plain message box (undo outcomes, nothing to undo).
  std::function<void(QWidget* pai, const QString& titulo, const QString& texto)> mensagem;
  // The shared result dialog (title, message, kind "sucesso", "aviso" or "erro").
  std::function<void(QWidget* pai, const QString& titulo, const QString& mensagem, const QString& tipo)> resultado;
  // The preview window for a decoded picture.
  std::function<void(QWidget* pai, const QImage& imagem, const QString& titulo)> mostrar_previa;
  // The video popup of the tab guard.
  std::function<void(QWidget* pai)> popup_video;
  // Reads the record of a file an undo brought back. Called on the undo's worker thread.
  std::function<lista_regras::MetadadosArquivo(const QString& caminho)> ler_metadados_desfazer;
};

class DesktopBase : public QWidget, public VistaListaRF {
  Q_OBJECT
 public:
  explicit DesktopBase(QWidget* parent = nullptr);
  ~DesktopBase() override;

  // ---- what the face tab asks of this screen (desktop_vista_rf.cpp) ----
  bool pagina_rostos_atual() const override;
  void atualizar_aviso_heic() override;
  void atualizar_remover_e_contadores() override;
  void escrever_contadores(const QString& encontrados, const QString& selecionados) override;
  void habilitar_adicionar(bool habilitado) override;
  void habilitar_remover(bool habilitado) override;
  bool grade_atual() const override;
  int tamanho_miniaturas() const override;
  void passo_tamanho_miniaturas(int passo) override;
  void ceder_miniaturas() override;
  void retomar_miniaturas() override;
  bool adicionar_linha(const QString& caminho) override;
  void adicionar_linhas_lidas(const QStringList& caminhos) override;
  void ajustar_colunas_lista() override;
  void marcar_tags_nao_lidas(const QString& caminho) override;
  void aplicar_ordenacao(int coluna, Qt::SortOrder ordem) override;
  std::pair<int, Qt::SortOrder> ordenacao_atual() const override;
  void preencher_grade(const QList<EntradaGradeRF>& entradas, int lado) override;
  void definir_tamanho_grade(int lado) override;
  void definir_icone_grade(int posicao, const QImage& imagem) override;
  void definir_dica_grade(const QString& caminho, const QString& dica) override;
  void selecionar_na_grade(const QSet<QString>& caminhos) override;
  QStringList selecao_grade() const override;
  void definir_dica_linha(const QString& caminho, const QString& dica) override;
  int largura_lista() const override;
  void definir_larguras_lista(const std::vector<int>& larguras) override;

  // Builds the screen; called once, by the most derived constructor.
  void setup_ui();
  // Stops every background reader and the face tab's work, and waits for them (close, destructor).
  void parar_workers();

  CosturasDesktop costuras;

 signals:
  // A metadata worker, a Recycle Bin run or the undo has delivered and finished.
  void leitura_concluida();
  void lixeira_concluida();
  void desfazer_concluido();

 public:

  // =============================================================================================
  // Shared file list, screen shell and task panel
  // =============================================================================================

  // ---- list: widgets ----
  TreeViewDragDrop* lista_arquivos = nullptr;
  QLabel* label_encontrados_tv = nullptr;
  QLabel* label_total_arquivos = nullptr;
  QPushButton* btn_adicionar = nullptr;
  QPushButton* btn_remover = nullptr;
  QPushButton* btn_marcar_todas = nullptr;
  QPushButton* btn_desmarcar_todas = nullptr;
  QPushButton* btn_deletar_tv = nullptr;

  // ---- list: state ----
  // The one owner of the list's state (rows, presence, cart, hidden rows, selection, current row,
  // sort). Every change goes through it; the list view and the grid follow its signals.
  EstadoLista* const estado_lista = new EstadoLista(this);
  // The list view's model: the owner's shown rows. Made right after the owner, so it follows each
  // change before any other listener of the owner runs.
  ModeloLista* const modelo_lista = new ModeloLista(estado_lista, this);
  // The owner's cart, read only.
  const lista_regras::CarrinhoItens& carrinho_itens = estado_lista->carrinho();
  // The presence keys of the listed files (the owner's).
  const estado_lista::Presenca _caminhos_na_lista{estado_lista};
  int _coluna_ordenacao_tv = 0;
  Qt::SortOrder _ordem_ordenacao_tv = Qt::AscendingOrder;

  // ---- list: operations ----
  static QString _chave_caminho(const QString& caminho);
  bool _arquivo_ja_na_lista(const QString& caminho) const;
  QSet<QString> _construir_conjunto_caminhos_tv() const;
  static QString _formatar_tamanho_arquivo(std::int64_t bytes);
  static double _ler_timestamp_origem(const QString& caminho);
  static lista_regras::MetadadosArquivo _obter_metadata_arquivo_tv(const QString& caminho);
  // The listed row of antigo takes the file caminho (its record read when not given): its key
  // and texts follow, its tags become unread. False when antigo is not listed or caminho is
  // listed under another row.
  bool _preencher_item_arquivo_tv(const QString& antigo, const QString& caminho,
                                  std::optional<lista_regras::MetadadosArquivo> metadados = std::nullopt);
  void selecionar_arquivos_dialogo();
  void _on_files_dropped(const QStringList& caminhos);
  void remover_itens_selecionados();
  void _deletar_selecionados_lixeira();
  void _remover_arquivos_deletados_da_treeview(const QStringList& caminhos, bool force = false);
  QStringList _obter_itens_da_lista() const;
  void _atualizar_total_arquivos();
  void _atualizar_estado_botao_remover();
  void _marcar_todas();
  void _desmarcar_todas();
  void _aplicar_ordenacao_tv(int coluna, Qt::SortOrder ordem);
  void _alternar_ordenacao_tv(int coluna);
  void _atualizar_rotulos_header_tv();
  void _ajustar_larguras_iniciais_tv();
  // The rows' paths in display order (rows the search hides included).
  QStringList _iterar_itens_treeview() const;
  void _abrir_arquivo_externo(const QString& caminho);
  // The selected rows' paths (the owner's selection, hidden rows included), in display order.
  QStringList _linhas_selecionadas() const;
  // Removes the rows of these paths through the owner; returns how many left.
  int _remover_caminhos(const QStringList& caminhos);
  // Adds ready metadata records as rows, in one bulk insert; returns the number added.
  int _adicionar_linhas(const std::vector<lista_regras::MetadadosArquivo>& registros);
  // The refreshes after a selection change; a burst of changes gives one (next turn of the loop).
  void _agendar_atualizacao_selecao();
  void _atualizar_apos_selecao();
  // Builds the list card's content.
  void _construir_conteudo_lista(QVBoxLayout* layout);
  // Whether a dialog add is waiting for its metadata worker, or its rows are still being shown.
  bool _carregando_metadados() const;
  // Starts the metadata worker of a dialog add or a drop; rows follow when it delivers.
  void _iniciar_leitura_metadados(const QStringList& caminhos, bool por_drop);
  // Stops every metadata worker still running; what they read is dropped (an opened work file
  // replaces the list, so an earlier read must not add its rows to it).
  void _parar_leituras_metadados();
  void _ao_metadados_lidos(const std::vector<lista_regras::MetadadosArquivo>& registros, bool por_drop);
  void _ao_lixeira_concluida(const QStringList& enviados, const QList<QPair<QString, QString>>& falhas);
  // The refreshes after rows were removed.
  void _apos_mudanca_linhas();
  // The listed HEIC/HEIF files (every row, selected or not), as the owner counts them with each
  // change of rows: the face tab's notice asks on every change of the selection.
  int _contar_heic_listados();
  bool _confirmar_exclusao(int n);
  void _mostrar_previa_padrao(const QImage& imagem, const QString& titulo);
  // ---- list: the view of the owner's state ----
  void _ligar_estado_lista();
  // A large add reaches the owner in slices, one per turn of the event loop, so the window keeps
  // answering: the records still to go.
  void _agendar_proxima_parte_linhas();
  void _adicionar_proxima_parte_linhas();
  std::vector<lista_regras::MetadadosArquivo> _linhas_a_adicionar;
  size_t _inicio_linhas_a_adicionar = 0;
  bool _parte_linhas_agendada = false;
  // The owner's selection and current row onto the view, repainted.
  void _mostrar_selecao_do_estado();
  void _mostrar_atual_do_estado();
  void _ao_selecao_estado_alterada();
  void _ao_selecao_vista_alterada(const QItemSelection& selecionadas, const QItemSelection& desmarcadas);
  // The view is being changed from the owner: its own selection signals don't feed back.
  bool _vista_em_mudanca = false;
  bool _selecao_vinda_da_vista = false;
  // Replaces the date pre-load of the metadata workers (tests, benchmarks).
  std::function<void(const QStringList&, const std::atomic<bool>*)> precarregar_datas_teste;
  QTimer* _timer_pre_carga = nullptr;

  // ---- shell: state and widgets ----
  std::optional<QString> _layout_atual;
  QTimer* _timer_reorganizar = nullptr;
  QTimer* _timer_alturas = nullptr;
  QTimer* _timer_larguras = nullptr;
  int _pd_tab_anterior = 0;
  bool _pd_programmatic_switch = false;
  QString _idioma_anterior_combo;
  QLabel* titulo = nullptr;
  QLabel* subtitulo = nullptr;
  QFrame* linha = nullptr;
  QWidget* _header_row2 = nullptr;
  QPushButton* btn_header_abrir = nullptr;
  QPushButton* btn_header_salvar = nullptr;
  QPushButton* btn_header_salvar_como = nullptr;
  QComboBox* combo_idioma = nullptr;
  QFrame* card_passo1 = nullptr;
  QFrame* card_passo2 = nullptr;
  QTabWidget* card1_stack = nullptr;
  AbaFacialBase* _tela_facial = nullptr;
  AbaEditarBase* _tela_editar = nullptr;
  QLabel* rodape_legal = nullptr;
  QGridLayout* main_layout = nullptr;

  // ---- shell: operations ----
  QFrame* criar_card(const std::function<void(QVBoxLayout*)>& preencher);
  QFrame* criar_passo1();
  QFrame* criar_passo2_tarefas();
  QWidget* _criar_seletor_idioma_header();
  void _ao_trocar_idioma_header(int indice);
  void switch_to(const QString& modo);
  bool _tem_video_marcado() const;
  void _popup_video_bloqueado();
  void _notificar_tela_editar();
  static void _aplicar_icone_padrao_janela(QWidget* janela);
  QDialog* _criar_dialogo_com_icone(QWidget* parent = nullptr);
  void _posicionar_rodape_legal();
  void _ajustar_altura_cards();
  void _reorganizar_layout_por_maximizado();
  void _on_aba_pd_mudou(int indice);
  // The face and tag tabs. The base builds empty pages (screens tested without the tabs); the
  // Desktop's chain builds the real ones.
  virtual AbaFacialBase* _criar_tela_facial();
  virtual AbaEditarBase* _criar_tela_editar();

  // ---- work files (hooks; Desktop fills them in desktop_fluxo.cpp) ----
  QString _arquivo_atual;
  bool _autosave_prompt_feito = false;
  QTimer* _autosave_timer = nullptr;
  virtual void _btn_abrir_trabalho() {}
  virtual void _btn_salvar_trabalho() {}
  virtual void _btn_salvar_como_trabalho() {}
  virtual void _autosave() {}
  virtual void _verificar_primeira_carga() {}
  virtual void _agendar_autosave() {}
  // The face tab's share of work files (the face tab's Desktop overrides them; the defaults are
  // the empty page's answers). The snapshot for a whole save: nullopt when the tab gives none.
  virtual std::optional<fluxo_trabalho::SnapshotRF> _snapshot_rf_facial() { return std::nullopt; }
  // After Save / Save as of n rows: the tab writes its pending names and shows the confirmation
  // itself; false when it can't (the Desktop then confirms).
  virtual bool _gravar_tags_se_pendente_facial(int n) {
    Q_UNUSED(n);
    return false;
  }

  // ---- task panel: state ----
  struct TarefasSelecionadas {
    bool converter = false;
    bool duplicadas = false;
    bool renomear = false;
  };
  TarefasSelecionadas tarefas_selecionadas;
  ordered_json opcoes_tarefas;
  // A task or the undo is running: start, undo and the place-tag tool wait for it.
  bool _ocupado = false;

  // ---- task panel: widgets (the task blocks create theirs through the hooks below) ----
  QRadioButton* radio_tarefa_converter = nullptr;
  QRadioButton* radio_tarefa_duplicadas = nullptr;
  QRadioButton* radio_tarefa_renomear = nullptr;
  QLabel* label_aviso_video_converter = nullptr;
  QLabel* label_aviso_video_duplicadas = nullptr;
  QRadioButton* radio_modo_automatico = nullptr;
  QRadioButton* radio_modo_similares = nullptr;
  QButtonGroup* grupo_radio_modo = nullptr;
  QCheckBox* checkbox_padrao_data = nullptr;
  QCheckBox* checkbox_geo = nullptr;
  QLineEdit* lineedit_nome_personalizado = nullptr;
  QButtonGroup* grupo_radio_tarefas = nullptr;
  QLabel* label_caminho_refugo = nullptr;
  QPushButton* btn_iniciar = nullptr;
  QPushButton* btn_desfazer = nullptr;

  // ---- task panel: operations ----
  void _auto_sel_tarefa_por_subopcao(const QString& tarefa);
  void checar_estado_executar();
  void executar_baixar();
  void _aplicar_geo_tags_acao();
  void _salvar_configuracoes_tarefas();
  void _carregar_configuracoes_tarefas();
  void _mostrar_dialogo_resultado(const QString& titulo, const QString& mensagem,
                                  const QString& tipo = QStringLiteral("sucesso"));
  // False when the journal could not be written, with the reason in *motivo: the run's result
  // must then tell that its changes cannot be undone.
  bool _gravar_revert_json(const std::vector<ordered_json>& passos, QString* motivo = nullptr);
  void _clicar_caminho_refugo();
  void _executar_desfazer();
  void _atualizar_aviso_video();
  void _ao_escolher_tarefa(QAbstractButton* radio, bool marcado);
  // Enters or leaves the busy state and refreshes the buttons it holds back.
  void _definir_ocupado(bool ocupado);
  // The final callback handed to a task: clears the busy state first, then refreshes.
  std::function<void()> _callback_ao_finalizar();
  // The reject-folder line's text.
  QString _texto_caminho_refugo() const;

  // ---- task hooks (the task subclasses override them; the defaults build and run nothing) ----
  // Each builder adds its task's block to the card's layout with the given radio style.
  virtual void _construir_opcoes_converter(QVBoxLayout* layout, const QString& estilo_radio) {
    Q_UNUSED(layout);
    Q_UNUSED(estilo_radio);
  }
  virtual void _construir_opcoes_duplicadas(QVBoxLayout* layout, const QString& estilo_radio) {
    Q_UNUSED(layout);
    Q_UNUSED(estilo_radio);
  }
  virtual void _construir_opcoes_renomear(QVBoxLayout* layout, const QString& estilo_radio) {
    Q_UNUSED(layout);
    Q_UNUSED(estilo_radio);
  }
  // The starters return whether a run started; a started run calls callback_ao_finalizar when it ends.
  virtual bool _executar_conversao(const QStringList& arquivos, bool deletar_originais,
                                   std::function<void()> callback_ao_finalizar) {
    Q_UNUSED(arquivos);
    Q_UNUSED(deletar_originais);
    Q_UNUSED(callback_ao_finalizar);
    return false;
  }
  virtual bool _executar_duplicadas(const QStringList& arquivos, const QString& pasta_refugo, const QString& acao,
                                    const QString& modo, std::function<void()> callback_ao_finalizar) {
    Q_UNUSED(arquivos);
    Q_UNUSED(pasta_refugo);
    Q_UNUSED(acao);
    Q_UNUSED(modo);
    Q_UNUSED(callback_ao_finalizar);
    return false;
  }
  virtual bool _executar_renomear(const QStringList& arquivos, bool simulacao, bool habilitar_geo,
                                  bool usar_padrao_data, const QString& nome_personalizado,
                                  std::function<void()> callback_ao_finalizar) {
    Q_UNUSED(arquivos);
    Q_UNUSED(simulacao);
    Q_UNUSED(habilitar_geo);
    Q_UNUSED(usar_padrao_data);
    Q_UNUSED(nome_personalizado);
    Q_UNUSED(callback_ao_finalizar);
    return false;
  }
  virtual bool _executar_geo_tags(const QStringList& arquivos, std::function<void()> callback_ao_finalizar) {
    Q_UNUSED(arquivos);
    Q_UNUSED(callback_ao_finalizar);
    return false;
  }
  // Close and destruction: each task stops its run after the file under way, waits for it and
  // records what it changed, showing nothing. Runs first in parar_workers.
  virtual void _parar_tarefas() {}
  // The warning on selected HEIC/HEIF and RAW files of the duplicates block.
  virtual void _atualizar_aviso_heic_duplicadas() {}
  // After a successful undo: brings the rows back to their state before the run. The default
  // drops the rows whose files are gone.
  virtual void _restabelecer_treeview_apos_revert(const std::vector<ordered_json>& passos);
  // While the list is put back after an undo: by presence key, the record of each file the undo
  // brought back, read on the undo's worker (a file not in it was not there).
  std::optional<QHash<QString, lista_regras::MetadadosArquivo>> _metadados_desfazer;

  // =============================================================================================
  // Tags, tooltips and search
  // =============================================================================================

  // ---- widgets and state ----
  QLineEdit* edit_pesquisa = nullptr;
  QPushButton* btn_pesquisar = nullptr;
  QTimer* _timer_pesquisa = nullptr;
  // Search cache: row path -> the file's tags joined by ", ", case-folded. Each write is copied
  // into the owner's row of that path, where the search reads it.
  estado_lista::CacheTags _cache_tags_tv{estado_lista};
  // The path of the row last hovered (a row that left the list is found no more under it).
  QString _hover_caminho;
  QTimer* _hover_timer = nullptr;
  bool _filtro_ativo = false;
  // One read of a file's tags, title and subject (tests replace it); runs on worker threads too.
  // Empty: busca_regras::ler_tags_arquivo.
  std::function<busca_regras::TagsArquivo(const QString& caminho)> _ler_tags_arquivo;

  // ---- operations ----
  // Builds the search row into the list card's layout.
  void _criar_linha_pesquisa(QVBoxLayout* layout);
  void _pre_carregar_tags_tv();
  // The pointer rests on the row of this path (a thumbnail's).
  void _on_tv_item_entered(const QString& caminho);
  void _on_hover_timer_fired();
  // tags_disco absent: the file's tags are read now (GUI thread: one file only).
  QString _tooltip_arquivo_tv(const QString& caminho, const lista_regras::MetadadosArquivo& registro,
                              const std::optional<QStringList>& tags_disco = std::nullopt,
                              const std::optional<QStringList>& nomes_faces = std::nullopt,
                              const QString& titulo = {}, const QString& assunto = {});
  void _aplicar_filtro_pesquisa();
  // respostas, when given: the answer already worked out by the caller for the rows as they are
  // (hidden: 1, by display position), so a search reads every row and path once.
  void _aplicar_filtro_por_haystack(const QStringList& termos, bool somente_nome,
                                    const std::vector<char>* respostas = nullptr);
  // A row's tags may have changed: UserRole+3 back to false and the search-cache entry of its
  // path dropped, so the search stops matching the old tags and no reader started before this
  // brings them back. Every writer that makes a row's tags unread calls this, after setting the
  // row's new path when the path changes too.
  void _marcar_tags_nao_lidas(const QString& caminho);
  // Stops the tag pre-loads and the search's tag worker and waits for them.
  void _parar_trabalhadores_tags();

 private:
  WorkerTagsLista::Leitor _leitor_tags() const;
  // Starts a tag worker over the entries; its result comes back to aplicar with the reset
  // generation of the start.
  WorkerTagsLista* _iniciar_trabalhador_tags(std::vector<EntradaTags> entradas, bool pre_carga);
  void _aplicar_pre_carga_tags(const std::vector<ResultadoTags>& resultados, quint64 geracao_inicio);
  void _aplicar_pre_carga_tags_parte(std::shared_ptr<const std::vector<ResultadoTags>> resultados, size_t inicio,
                                     quint64 geracao_inicio);
  void _aplicar_tags_pesquisa(const std::vector<ResultadoTags>& resultados, quint64 geracao_inicio);
  // Whether the row's tags were made unread after a reader that started at that generation.
  bool _tags_redefinidas_desde(const QString& caminho, quint64 geracao) const;
  // One search run (both phases).
  void _rodada_pesquisa();

  QList<QPointer<WorkerTagsLista>> _trabalhadores_pre_carga;
  QPointer<WorkerTagsLista> _trabalhador_tags_pesquisa;
  // Resets of rows' tags: a counter, and per path the count at its last reset.
  quint64 _geracao_tags_tv = 0;
  QHash<QString, quint64> _redefinicao_tags_tv;
  // A search run is under way / a filter pass is under way; a call meanwhile asks for another run.
  bool _pesquisando = false;
  bool _filtrando = false;
  bool _filtro_repetir = false;

 public:
  // =============================================================================================
  // Thumbnails view
  // =============================================================================================

  // ---- widgets and state ----
  QTabWidget* abas_visualizacao_tv = nullptr;
  QWidget* _tab_miniaturas = nullptr;
  QComboBox* _combo_thumb_size = nullptr;
  QListWidget* lista_miniaturas = nullptr;
  QSize _thumb_size{80, 80};
  bool _miniaturas_desatualizadas = true;
  bool _sincronizando_selecao_miniaturas = false;
  QIcon _icone_video_thumb;
  std::shared_ptr<FilaMiniaturas> _thumb_fila;
  QPointer<ThumbnailWorker> _thumb_worker;
  QTimer* _thumb_drain_timer = nullptr;
  QTimer* _timer_reconstruir_miniaturas = nullptr;
  // Decodes one thumbnail (tests replace it); runs on the load's worker threads.
  std::function<QImage(const QString& caminho, int lado)> _decodificar_miniatura;

  // ---- operations ----
  // Builds the view tabs (tab 0 the list, tab 1 the thumbnails page); the list must exist.
  QTabWidget* _criar_abas_visualizacao();
  void _marcar_miniaturas_desatualizadas();
  void _reconstruir_aba_miniaturas();
  void _cancelar_carregamento_thumbnails();
  void _drenar_fila_thumbnails();
  void _atualizar_selecao_miniaturas_a_partir_tree();
  void _on_selecao_miniaturas_alterada();
  void _on_aba_visualizacao_tv_alterada(int indice);
  void _on_thumb_size_alterado(int indice);
  void _on_miniatura_item_entered_at(QListWidgetItem* item);
  void _toggle_selecao_por_espaco_miniaturas();
  void _focar_widget_ativo_tv();
  void _ctrl_a_tv();
  QIcon _obter_icone_video_thumb();
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  // The grid's handlers (selection mirrors, hover, double click, view tab, size selector). They
  // stay connected; while the face page is current the face tab drives the grid and they leave it.
  void _conectar_handlers_miniaturas();
  // Asks for the pictures missing in the band around the viewport (scroll, resize, tab shown).
  void _carregar_faixa_miniaturas();
  // Starts a load of these pictures with its own queue and drain timer.
  void _iniciar_carga_miniaturas(std::vector<miniaturas::TarefaMiniatura> tarefas);
  // Bytes of pixmaps the grid keeps; pictures far from the viewport leave and come back from the
  // disk cache.
  qint64 _orcamento_bytes_miniaturas = qint64{256} << 20;
  // Disk cache, per-item picture state, band timer and connections (estado_miniaturas.h).
  struct EstadoMiniaturas;
  std::shared_ptr<EstadoMiniaturas> _estado_miniaturas;

 protected:
  void resizeEvent(QResizeEvent* evento) override;
  void changeEvent(QEvent* evento) override;
  void keyPressEvent(QKeyEvent* evento) override;

 private:
  // Dialog adds waiting for their metadata workers (each kept until it has finished).
  QList<QPointer<WorkerMetadados>> _trabalhadores_metadados;
  QList<QPointer<WorkerLixeira>> _trabalhadores_lixeira;
  QPointer<WorkerPrevia> _trabalhador_previa;
  QPointer<WorkerDesfazer> _trabalhador_desfazer;
  bool _selecao_pendente = false;
  bool _larguras_ajustadas = false;
  bool _ui_pronta = false;
};
