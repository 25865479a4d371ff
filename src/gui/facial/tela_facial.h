// The face-recognition tab: page 1 of the Desktop's right card. It has no list of its own: it
// works on the Desktop's shared list through its owner and on the screen's thumbnail view,
// buttons and counters through a small interface (bound once, through LigacaoDesktopRF); the
// screen hands it the input on its list and grid. It adds its panel: the analysis bar, the group tree, the
// naming bar and the face preview grid. Everything here runs on the GUI thread; the runs, the
// thumbnail and face-icon loads and the name reads run on workers (trabalhadores_facial.h).
#pragma once

#include "gui/desktop/abas_desktop.h"
#include "gui/desktop/lista_regras.h"
#include "gui/desktop/vista_lista_rf.h"
#include "gui/facial/grupos_regras.h"
#include "gui/facial/grupos_rostos.h"
#include "gui/facial/trabalhadores_facial.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class EstadoLista;
class SobreposicaoCarregando;

class DesktopBase;

class TelaFacial : public AbaFacialBase {
  Q_OBJECT
 public:
  // desktop_ref may be null (tests on a fixture list).
  TelaFacial(DesktopBase* desktop_ref, LigacaoDesktopRF ligacao, QWidget* parent = nullptr);
  ~TelaFacial() override;

  // ---- seams (tests replace them) ----
  struct Costuras {
    trabalhadores_facial::CosturasMotor motor = trabalhadores_facial::costuras_padrao();
    trabalhadores_facial::DecodificadorMiniatura decodificar_miniatura;  // empty: the tab's decoder
    // Message boxes: kind "aviso" or "erro".
    std::function<void(QWidget*, const QString& titulo, const QString& texto, const QString& tipo)> mensagem;
    // The new-analysis dialog; nullopt when cancelled.
    std::function<std::optional<grupos_regras::ModoAnalise>(QWidget*, int n_grupos, int n_arquivos, int n_sem_nome)>
        escolher_modo;
    // The filter's question; true to run.
    std::function<bool(QWidget*, int n_grupos, int n_rostos)> confirmar_filtro;
    // The usage counter of a finished analysis.
    std::function<void(const QString& chave, int quantidade)> contador_uso;
  };
  Costuras costuras;

  // ---- AbaFacialBase ----
  bool tem_grupos() const override { return !_grupos_ui.isEmpty(); }
  std::optional<QStringList> _nomes_grupo_em_memoria(const QString& caminho) const override;
  void _parar_workers() override;
  void mostrar_aviso_heic(int n) override;
  void desnomear_grupos(const QStringList& caminhos) override;

  // ---- state (the runs change it as one record; see grupos_regras::EstadoFacial) ----
  grupos_regras::EstadoFacial _estado;
  ListaGrupos& _grupos_ui = _estado.grupos_ui;
  HistoricoGrupos& _historico = _estado.historico;
  QHash<QString, QSet<QString>>& _estado_tags_salvo = _estado.estado_tags_salvo;
  QSet<QString>& _arquivos_analisados = _estado.arquivos_analisados;
  std::optional<QString>& _caminho_analise_atual = _estado.caminho_analise_atual;
  grupos_regras::NomesUsados& _nomes_usados_sessao = _estado.nomes_usados_sessao;
  bool _alteracoes_nao_salvas = false;

  LigacaoDesktopRF ligacao;
  // The list's paths in the order they were added (the grid's entries).
  QStringList _caminhos_da_lista() const;

  // Face icons by (path, box); a null box is "x" (whole picture).
  QHash<QString, QPixmap> _cache_thumbnails;
  static QString chave_icone(const QString& caminho, const std::optional<std::array<int, 4>>& bbox);

  int _coluna_ordenacao_tv = 0;
  Qt::SortOrder _ordem_ordenacao_tv = Qt::AscendingOrder;
  int _sort_col_grupos = 0;
  Qt::SortOrder _sort_order_grupos = Qt::AscendingOrder;
  bool _miniaturas_rf_desatualizadas = true;
  bool _selecao_miniaturas_suja = true;
  bool _sincronizando_selecao_miniaturas = false;

  // The grid entries whose tooltip was built (on the first hover; read from disk).
  QSet<QString> _dicas_grade_feitas;

  // ---- panel ----
  QScrollArea* scroll_painel = nullptr;
  QWidget* painel_grupos = nullptr;
  QPushButton* btn_analisar = nullptr;
  QComboBox* combo_threshold = nullptr;
  QComboBox* combo_hash = nullptr;
  QPushButton* btn_aplicar_tags = nullptr;
  QLabel* label_aviso_heic_rf = nullptr;
  QLineEdit* _edit_busca_grupos = nullptr;
  QTimer* _timer_busca_grupos = nullptr;
  QTreeWidget* tree_grupos = nullptr;
  QTimer* _timer_preview = nullptr;
  QPushButton* btn_filtrar_grupos = nullptr;
  QPushButton* btn_remover_grupo = nullptr;
  QPushButton* btn_mover_grupo = nullptr;
  QPushButton* btn_limpar_tudo = nullptr;
  QPushButton* btn_desfazer_remocao = nullptr;
  QLineEdit* input_nome = nullptr;
  QPushButton* btn_aplicar = nullptr;
  QLineEdit* campo_busca_preview = nullptr;
  QListWidget* lista_preview = nullptr;
  QLabel* lbl_sel_preview = nullptr;
  QPushButton* btn_remover_rosto = nullptr;
  QPushButton* btn_mover_rosto = nullptr;
  SobreposicaoCarregando* _overlay = nullptr;

  // ---- thumbnails of the shared view ----
  int _thumb_rf_size = 80;
  QPointer<trabalhadores_facial::ThumbnailWorkerRF> _thumb_rf_worker;
  std::shared_ptr<trabalhadores_facial::FilaMiniaturasRF> _thumb_rf_fila;
  QTimer* _thumb_rf_timer = nullptr;
  void _vista_trocada(bool grade) override;
  void _tamanho_miniaturas_trocado(int lado) override;
  // Space on the list; the Ctrl wheel on the grid.
  bool evento_lista(const EventoVistaRF& evento) override;
  bool evento_grade(const EventoVistaRF& evento) override;
  // The thumbnail grid is the view shown.
  bool _grade_atual() const;
  void _marcar_miniaturas_rf_desatualizadas();
  void _reconstruir_miniaturas_rf();
  void _drenar_fila_rf();
  void _cancelar_thumbnails_rf();

  // ---- face icons of the preview grid (filled by the preview code) ----
  QPointer<trabalhadores_facial::PreviewRostoWorker> _preview_worker;
  std::shared_ptr<trabalhadores_facial::FilaPreview> _preview_fila;
  QTimer* _preview_timer = nullptr;
  // Starts a load of these faces into the grid's rows (cancels the previous one).
  void _iniciar_preview(std::vector<trabalhadores_facial::TarefaPreview> tarefas);
  void _drenar_fila_preview();
  void _cancelar_preview();

  // ---- runs ----
  QPointer<QThread> _worker;
  QDialog* _janela_progresso = nullptr;
  QProgressBar* _barra_progresso = nullptr;
  QLabel* _status_progresso = nullptr;
  QPushButton* _btn_interromper = nullptr;
  bool _rodada_em_curso = false;
  void _iniciar_analise();
  void _iniciar_filtro();
  void _finalizar_analise(const ResultadoAnaliseFacial& resultado, const QString& erro);
  void _finalizar_filtro(const ResultadoAnaliseFacial& resultado, const QString& erro);
  void _on_progresso_analise(int atual, int total, const QString& nome);
  void _on_progresso_filtro(int atual, int total, const QString& nome);
  void _on_interromper_analise();
  void _fundir_grupos_single() { grupos_regras::fundir_grupos_single(_grupos_ui); }
  void _reunir_grupos_avulsos() { grupos_regras::reunir_grupos_avulsos(_grupos_ui); }
  void _reconstruir_tree_grupos();
  // The tree's rows from the groups (the filter's finish labels its discarded faces "DC").
  void _preencher_tree_grupos(bool regra_descartados);
  QTreeWidgetItem* _encontrar_item_no_tree(int role) const;

  // ---- hooks of the editor, naming and name-writing code (empty or minimal here) ----
  virtual void _aplicar_sort_grupos(int coluna, Qt::SortOrder ordem);
  virtual void _marcar_alteracao();
  virtual void _atualizar_botoes_grupos();
  virtual QString _tooltip_codigo_grupo(const QString& rotulo) const;
  virtual void _invalidar_cache_nomes_mem() {}
  void _atualizar_aviso_heic_rf();
  // One row of the shared list for a restored file; false (logged, no row) when the file's size or
  // time can't be read or it is listed already.
  bool _adicionar_item_treeview(const QString& caminho);
  // The shared list's rows get their tooltips built again on the next hover.
  void _marcar_tooltips_linhas();
  // These files' rows (null: every row) read their tags again on the next hover.
  void _marcar_linhas_tags_nao_lidas(const QSet<QString>* caminhos);
  // The face page is current (always, without a view).
  bool _pagina_rostos_atual() const;

  // Whether a worker of the tab is still running (tests).
  bool _ha_workers_ativos() const;

 protected:
  void resizeEvent(QResizeEvent* evento) override;
  void changeEvent(QEvent* evento) override;
  // The page shown or left: the thumbnail view passes between the tab's pipeline and the Desktop's.
  void showEvent(QShowEvent* evento) override;
  void hideEvent(QHideEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  // The group tree's columns (count 80 px, label the rest) and the shared list's, fitted.
  virtual void _ajustar_colunas();
  // Space on the shared list: select all or clear, then the button and counters.
  virtual void _espaco_na_lista();
  // Space on the list: select every row when none is selected, else clear the selection.
  void _alternar_selecao_da_lista();

 public:
  // The analysis input: the selected rows in display order, else every row; hidden rows left out.
  QStringList _candidatos_analise() const;

 private:
  void _montar_ui();
  void _ligar_desktop();
  void _montar_painel();
  void _mensagem(const QString& titulo, const QString& texto, const QString& tipo);
  // Reads the files' person names on a worker behind the overlay, then calls continuar (unless the
  // tab is being closed).
  void _ler_nomes(const QStringList& arquivos, std::function<void(const grupos_regras::NomesPorArquivo&)> continuar);
  void _continuar_analise(const QStringList& restantes);
  void _abrir_janela_progresso(bool filtro);
  void _fechar_janela_progresso();
  void _definir_controles_rodada(bool rodando, bool filtro);
  void _concluir_rodada(const ResultadoAnaliseFacial& resultado, const QString& erro, bool filtro);
  void _limpar_arvore_e_preview();
  void _botoes_por_grupos();

  grupos_regras::EstadoFacial _estado_antes;  // the state before the current run
  QList<QPointer<QThread>> _workers_encerrando;  // cancelled workers not yet finished
  QPointer<trabalhadores_facial::LeitorNomesWorker> _leitor_nomes;
  bool _encerrando = false;
  void _guardar_worker(QThread* worker);
};
