// The face tab with its group editor, naming, edit history, name writing, leave confirmation and
// the work file's face section. The edits themselves are edicao_grupos' functions; the slots here
// show the overlay, call, apply the answer to the tree and the grid, and log.
#pragma once

#include "gui/desktop/cache_miniaturas.h"
#include "gui/facial/edicao_grupos.h"
#include "gui/facial/salvar_tags_worker.h"
#include "gui/facial/tela_facial.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QListWidgetItem;
class QMenu;

// A prepared restore as the Desktop carries it from the opening thread to the tab.
struct RestauracaoRF {
  edicao_grupos::Restauracao restauracao;
};

class TelaFacialGrupos : public TelaFacial {
  Q_OBJECT
 public:
  TelaFacialGrupos(DesktopBase* desktop_ref, LigacaoDesktopRF ligacao, QWidget* parent = nullptr);
  ~TelaFacialGrupos() override;

  // ---- dialogs (tests replace them) ----
  struct DialogosGrupos {
    // The merge question: true only for its move button.
    std::function<bool(QWidget*, const QString& nome)> confirmar_mescla;
    // The rename dialog: the typed text, nullopt when cancelled.
    std::function<std::optional<QString>(QWidget*, const QString& atual)> editar_nome;
    // The move dialog, answered as its default button does: the ticked destinations in list order
    // (empty: nothing).
    std::function<std::vector<int>(QWidget*, const QString& rotulo,
                                   const std::vector<std::pair<QString, int>>& destinos)>
        escolher_destinos;
    // The clear-all question: true only for its clear button.
    std::function<bool(QWidget*)> confirmar_limpar;
    // The leave dialog: 0 back, 1 leave without applying, 2 apply.
    std::function<int(QWidget*)> confirmar_saida;
    // Information boxes (the write results).
    std::function<void(QWidget*, const QString& titulo, const QString& texto)> informar;
  };
  DialogosGrupos dialogos;

  // ---- AbaFacialBase ----
  bool _confirmar_saida() override;
  void _parar_workers() override;
  // The work file's face section (gravar_secao_rf, set by the Desktop, is called at every change
  // mark and after every write of names).
  std::optional<fluxo_trabalho::SnapshotRF> snapshot_rf() const override;
  bool aplicar_restauracao_rf(std::shared_ptr<RestauracaoRF> restauracao, const QString& caminho) override;
  bool gravar_tags_pendentes(int n) override;

  // ---- edits ----
  void _remover_grupo_selecionado();
  void _remover_rostos_selecionados();
  void _mover_rostos_para_grupo(int origem, int destino);
  void _criar_grupo_do_fragmento(int origem);
  void _reunir_grupos_por_evento(const QString& arquivo);
  void _abrir_dialogo_distribuir_fusao(int origem, std::function<void(int)> callback = {});
  void _distribuir_fusao_para_grupos(int origem, const std::vector<int>& destinos);
  void _mover_grupo_para(int origem, int destino);
  void _mover_grupos_para(const std::vector<int>& origens, int destino);
  void _filtrar_grupo_por_score(int indice, double nivel);
  std::vector<std::pair<QString, int>> _grupos_nomeados_para_menu(const QSet<int>& excluir = {}) const;

  // ---- naming and history ----
  void _on_enter_input_nome();
  void _aplicar_nome_grupo();
  void _abrir_dialogo_editar_nome(int indice, const QString& atual);
  void _selecionar_proximo_grupo();
  void _deletar_grupo_selecionado();
  void _tirar_snapshot();
  void _desfazer();
  void _limpar_tudo_ag();
  bool _dialogo_confirmar_mescla(const QString& nome);

  // ---- writing names, face section and restore ----
  void _aplicar_tags_fisicas();
  void gravar_tags_se_pendente(int n_arquivos = 0);
  // Whether a write has anything to do: groups, or, with none left, names an edit took away from
  // pictures the tab wrote into (clearing everything keeps the names already written).
  bool _algo_a_gravar() const { return !_grupos_ui.isEmpty() || (_alteracoes_nao_salvas && !_estado_tags_salvo.isEmpty()); }
  ordered_json _snapshot_grupos_rf() const;
  // The restore of a work file's face section: _preparar_restauracao reads the section and checks
  // its files (no widgets: any thread, so an open does it off the GUI thread);
  // _aplicar_restauracao resets the tab to it and hands the list paths to the Desktop's metadata
  // worker, whose rows arrive later (GUI thread); it and _abrir_analise_dados (both steps at once)
  // answer the missing face files.
  static edicao_grupos::Restauracao _preparar_restauracao(const ordered_json& dados);
  QStringList _aplicar_restauracao(edicao_grupos::Restauracao r, const QString& caminho);
  QStringList _abrir_analise_dados(const ordered_json& dados, const QString& caminho);
  // The running writer, if any (tests wait on it).
  QPointer<SalvarTagsCompletoWorker> _worker_salvar_tags;

  // ---- the base tab's hooks ----
  void _aplicar_sort_grupos(int coluna, Qt::SortOrder ordem) override;
  void _marcar_alteracao() override;
  void _atualizar_botoes_grupos() override;
  QString _tooltip_codigo_grupo(const QString& rotulo) const override;

  // ---- preview grid, tooltips and name cache ----
  void _atualizar_preview_grupo();
  void _filtrar_preview(const QString& texto);
  QString _tooltip_miniatura(const QString& caminho);
  std::optional<QStringList> _nomes_grupo_em_memoria(const QString& caminho) const override;
  void _invalidar_cache_nomes_mem() override;
  void _adicionar_tag_imagem(const QString& caminho);

  // ---- message box, column widths and the shared list's handlers (tela_facial_lista.cpp) ----
  // The enlarged viewer (tests replace it): path, the list's paths in display order, and the
  // selected-row getter and setter.
  std::function<void(QWidget*, const QString&, const QStringList&, std::function<bool(const QString&)>,
                     std::function<void(const QString&, bool)>)>
      abrir_visualizador;
  // The grid entry's context menu, built, instead of shown (tests).
  std::function<void(QMenu*)> menu_miniaturas_aberto;
  // kind "info", "warning" or "critical"; through costuras.mensagem when set.
  void _mostrar_dialogo_msg(const QString& titulo, const QString& texto, const QString& tipo);
  // Widths of the list's four columns and the group tree's two for a total width (empty when the
  // total is not positive): shares raised to minimums, then scaled down to fit.
  static std::vector<int> larguras_colunas(int total, const std::vector<double>& partes, const std::vector<int>& minimos);
  void _ajustar_larguras_iniciais_tv();
  void _ajustar_larguras_colunas_ag();
  void _alternar_ordenacao_tv(int coluna);
  void _aplicar_ordenacao_tv(int coluna, Qt::SortOrder ordem);
  void _atualizar_estado_botao_remover();
  void _atualizar_selecao_miniaturas_a_partir_tree();
  void _on_selecao_miniaturas_alterada();
  void _abrir_arquivo_externo(const QString& caminho);
  void _atualizar_contador_arquivos();
  bool _escrever_contadores() override;
  // The counters one turn of the loop later, after the Desktop's own refresh of the same change.
  void _agendar_contador_arquivos();
  // Thumbnails of the shared view read and fill this disk cache around base (empty: the tab's
  // decoder); null cache: decode only.
  void _usar_cache_miniaturas(std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
                              trabalhadores_facial::DecodificadorMiniatura base = {});

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  void _ajustar_colunas() override;
  void _espaco_na_lista() override;
  void showEvent(QShowEvent* evento) override;

 public:

 private:
  void _ligar_editor();
  // Applies an edit's answer: rows, selection, grid, change mark, log.
  void _aplicar_resultado(const edicao_grupos::Resultado& r);
  edicao_grupos::AntesDeMudar _antes();
  std::optional<int> _indice_linha(QTreeWidgetItem* item) const;
  std::optional<int> _indice_selecionado() const;
  int _posicao_primeira_selecionada() const;
  std::vector<int> _indices_por_linha() const;
  std::vector<int> _linhas_grade_selecionadas() const;
  void _selecionar_posicao(int posicao);
  void _selecionar_indice(int indice);
  void _ordenar_grupos_por_coluna(int coluna);
  void _informar(const QString& titulo, const QString& texto);
  // Starts writing a difference; `depois` runs with (written, failures) on the GUI thread.
  bool _iniciar_gravacao(const edicao_grupos::EstadoTags& estado, std::function<void(int, int)> depois);
  void _mostrar_overlay(const QString& texto);
  void _ocultar_overlay();

  void _parar_gravacao();
  std::function<void()> _pendente;    // an apply or save asked for while the writer ran
  bool _encerrando_gravacao = false;  // the tab is closing: no further writing starts
  bool _saindo = false;               // re-entry guard of the leave confirmation
  void _menu_grupos(const QPoint& ponto);
  void _menu_preview(const QPoint& ponto);
  void _menu_miniaturas(const QString& caminho, const QPoint& global);
  void _tecla_delete();
  void _ligar_lista();
  void _vista_trocada(bool grade) override;
  void _tamanho_miniaturas_trocado(int lado) override;
  bool evento_lista(const EventoVistaRF& evento) override;
  bool evento_grade(const EventoVistaRF& evento) override;
  void _selecao_grade_alterada() override;
  void _cabecalho_lista_clicado(int coluna) override;
  // A rebuilt thumbnail view gets the list's selection again.
  void _espelhar_se_suja();
  bool _pagina_ativa() const { return _pagina_rostos_atual(); }
  bool _contador_agendado = false;
  bool _reconstrucao_agendada = false;
  bool _espelho_agendado = false;
  bool _visualizador_aberto = false;  // one viewer at a time
  // Names per file of the named groups, built on demand; absent once dropped.
  mutable std::optional<QHash<QString, QStringList>> _cache_nomes_mem;
};
