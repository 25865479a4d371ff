// The rename task (its block in the task panel, the run, rows following their files, the journal
// step and the result view), the list put back in step after an undo, and the place-tag and
// clear-all tools.
// A plain subclass in the Desktop's chain (DesktopBase <- DuplicadasMixin <- RenomearMixin <-
// ConverterMixin <- Desktop); it plugs into the task panel through DesktopBase's virtual hooks.
#pragma once

#include "core/modulo_renomear.h"
#include "gui/desktop/desktop_duplicadas.h"
#include "gui/desktop/desktop_tags.h"

#include "gui/desktop/dialogos_tarefa.h"
#include "utils/texto_compartilhado.h"
#include "utils/worker_base.h"

#include <map>


namespace desktop_renomear {

// What the window shows while a run goes on. One writer (the worker), one reader (the GUI).
struct ProgressoRenomear {
  std::atomic<int> valor{0};
  std::atomic<int> total{0};
  TextoCompartilhado nome_arquivo;
};

// How one error line of the result shows in the error popup: the file's name in bold and a short
// detail, or (for any other line) just a short text.
struct LinhaErroRenomear {
  QString nome;     // empty for a line of another form
  QString detalhe;  // short detail, or the short text of another form
};
LinhaErroRenomear encurtar_mensagem_erro(const QString& mensagem);

// The journal step of a run, or nothing when it renamed nothing.
std::optional<ordered_json> passo_revert(const modulo_renomear::ResultadoRenomear& r);

// The final paths of the listed files: each start path through the run's renames.
QStringList caminhos_apos_renomear(const QStringList& caminhos_inicio,
                                   const std::vector<modulo_renomear::CaminhoRenomeado>& pares);

// Runs the date pre-load and the rename once; the results are read after `finished`. A stop sets
// `flag_interromper`, which the rename reads between files.
class WorkerRenomear : public WorkerBase {
  Q_OBJECT
 public:
  struct Parametros {
    QStringList arquivos;
    bool simulacao = false;
    bool habilitar_geo = false;
    bool usar_padrao_data = true;
    QString nome_personalizado;
    // Every listed row's path at the start: the rows whose files are gone after the run are
    // worked out here, off the GUI thread.
    QStringList caminhos_linhas;
  };
  WorkerRenomear(Parametros parametros, std::shared_ptr<ProgressoRenomear> progresso, QObject* parent = nullptr);

  std::shared_ptr<modulo_renomear::FlagInterromper> flag_interromper;
  std::optional<modulo_renomear::ResultadoRenomear> resultados;
  // The message of a failure of the rename (it hides the base's erro(), which only a failure
  // outside the operation would fill).
  std::optional<QString> erro;
  // Final paths of listed rows whose files no longer exist.
  QStringList caminhos_sumidos;
  // Why the journal step of a run that renamed something could not be written; absent when it
  // was written or there was nothing to record. The step is written here, before `finished`, so
  // the run is on disk before its result is shown and a quit that waits for the worker keeps it.
  std::optional<QString> diario_nao_gravado;
  // The presence key of each pair's old path, in the order of the result's renomeados_caminhos.
  QStringList chaves_antigos;

 signals:
  void arquivo_renomeado(const QString& antigo, const QString& novo);

 protected:
  void executar() override;
  void ao_parar() override { flag_interromper->interromper.store(true); }

 private:
  const Parametros parametros_;
  std::shared_ptr<ProgressoRenomear> progresso_;
};

}  // namespace desktop_renomear

class RenomearMixin : public DuplicadasMixin {
  Q_OBJECT
 public:
  using DuplicadasMixin::DuplicadasMixin;
  ~RenomearMixin() override;

  QWidget* container_renomear = nullptr;
  QLabel* label_atribuicao_geo = nullptr;
  QPointer<desktop_renomear::WorkerRenomear> _worker_renomear;

  void _construir_opcoes_renomear(QVBoxLayout* layout, const QString& estilo_radio_tarefa) override;
  bool _executar_renomear(const QStringList& lista_pastas_origem, bool simulacao, bool habilitar_geo,
                          bool usar_padrao_data, const QString& nome_personalizado,
                          std::function<void()> callback_ao_finalizar) override;
  void _salvar_opcao_renomear(const QString& chave, int valor);
  QFrame* _mostrar_resultado_renomear_detalhado(const modulo_renomear::ResultadoRenomear& resultado,
                                                bool habilitar_geo, bool retornar_widget = true);
  void _restabelecer_treeview_apos_revert(const std::vector<ordered_json>& passos) override;
  // ordenar: puts the list in order when done (false: the caller does, after its other steps).
  void _atualizar_treeview_pos_revert_renomear(const ordered_json& renomeados_caminhos, bool ordenar = true);
  // The record of a file the undo brought back; none when it is not there.
  std::optional<lista_regras::MetadadosArquivo> _metadados_de_volta(const QString& caminho);
  // The error popup of the result view.
  void _mostrar_erros_renomear(const QStringList& erros);

 protected:
  void _parar_tarefas() override;

 private:
  struct ExecucaoRenomear {
    std::shared_ptr<desktop_renomear::ProgressoRenomear> progresso;
    dialogos_tarefa::JanelaProgresso jp;
    QTimer* timer = nullptr;
    desktop_renomear::WorkerRenomear* worker = nullptr;
    bool habilitar_geo = false;
    // Each row's current path by the key of its path at the start; never rekeyed, so in an
    // exchange of names each row follows its own file. Paths, not rows: a row removed meanwhile
    // is simply not found.
    QHash<QString, QString> caminho_das_linhas;
    // Renames whose new path was still another row's (an exchange half done); retried together.
    QList<QPair<QString, QString>> trocas_pendentes;
    std::function<void()> callback_ao_finalizar;
    bool finalizando = false;
    bool callback_chamado = false;
  };
  std::map<int, ExecucaoRenomear> _execucoes_renomear;
  int _ultima_execucao_renomear = 0;

  ExecucaoRenomear* _execucao_renomear(int id);
  void _tick_renomear(int id);
  void _parar_renomear(int id);
  void _renomear_linha(int id, const QString& antigo, const QString& novo);
  void _finalizar_renomear(int id, bool mostrar_resultado);
  void _chamar_callback_renomear(int id);
  // The row listed under caminho takes a new path; its date and size stay, its tags are read
  // again. False when no row is listed under caminho or the new path is another row's.
  bool _trocar_caminho_linha(const QString& caminho, const QString& novo);
  // The run's renames still waiting for their rows, applied as one change.
  void _aplicar_trocas_pendentes(ExecucaoRenomear& ex);

  // ---- place tags and clearing all tags (desktop_tags.cpp) ----
  // One tag writer at a time: while either tool runs the tag tab is disabled and the task panel
  // stays busy. At close (_parar_tarefas) both are stopped and waited for.
 public:
  QPointer<desktop_tags::WorkerGeoTags> _worker_geotags;
  QPointer<desktop_tags::WorkerLimparTags> _worker_limpar_tags;
  QLabel* _popup_limpar_tags = nullptr;
  // The clear-all question for n files (tests answer it); empty: the message box.
  std::function<bool(QWidget* pai, int n)> confirmar_limpar_tags;

  bool _executar_geo_tags(const QStringList& arquivos, std::function<void()> callback_ao_finalizar) override;
  // Tab 2: the tag-editing tab.
  AbaEditarBase* _criar_tela_editar() override;
  void _limpar_tags_marcados();
  bool _ferramenta_tags_rodando() const;

 private:
  struct CursorEspera {  // the wait cursor for as long as it lives
    CursorEspera();
    ~CursorEspera();
  };
  struct ExecucaoGeo {
    std::shared_ptr<desktop_tags::ProgressoTags> progresso;
    QPointer<QDialog> janela;
    QPointer<QProgressBar> barra;
    QPointer<QLabel> status;
    QPointer<QPushButton> botao_parar;
    QTimer* timer = nullptr;
    desktop_tags::WorkerGeoTags* worker = nullptr;
    std::function<void()> callback_ao_finalizar;
  };
  struct ExecucaoLimpar {
    std::shared_ptr<desktop_tags::ProgressoTags> progresso;
    QStringList caminhos;
    QTimer* timer = nullptr;
    desktop_tags::WorkerLimparTags* worker = nullptr;
    std::unique_ptr<CursorEspera> cursor;
  };
  std::unique_ptr<ExecucaoGeo> _execucao_geo;
  std::unique_ptr<ExecucaoLimpar> _execucao_limpar;

  void _tick_geo_tags();
  void _finalizar_geo_tags(bool mostrar_resultado);
  void _mostrar_aviso_limpar(const QString& texto);
  void _finalizar_limpar_tags(bool mostrar_resultado);
  // Rows of the written files read their tags again; the tag tab reads its files again.
  void _apos_ferramenta_tags(const QStringList& caminhos);
  void _travar_tela_editar(bool travar);
  void _reler_tela_editar();
  // Face groups holding any of the files lose their names (once the face tab holds groups).
  void _desnomear_grupos_faciais(const QStringList& caminhos);
  // Waits for the tag tab's queued writes (at close also cancelling its read).
  void _aguardar_gravacoes_tela_editar(bool fechando = false);
  // Close: stops the running tool and waits for it, showing nothing.
  void _parar_tags();
};
