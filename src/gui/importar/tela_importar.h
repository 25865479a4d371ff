// The import screen: the media files of one connected iPhone or iPad in a sortable table, a
// preview, a date filter, the destination, the transfer estimate with the duplicate notice, and
// the import run with its progress and result dialogs. One QWidget class spread over four files:
// structure, polling and table here; selection and estimate in _selecao; preview and speed test
// in _preview; the run in _execucao. Device calls never run on the GUI thread (except the one
// detection of an import started with nothing selected). Every thread of the screen is a
// WorkerBase made with novo_worker; the device jobs and retired speed tests are released
// (WorkerBase::soltar) instead of waited for.
#pragma once

#include "core/apple_client.h"
#include "core/modulo_baixar.h"
#include "gui/importar/importar_regras.h"
#include "utils/worker_base.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace servico_miniaturas {
class LoteEmOrdem;
}

// Downloads one file into a private temporary folder; the thumbnail service decodes it upright
// there, within its memory budget, while this thread waits.
class PreviewWorker : public WorkerBase {
  Q_OBJECT
 public:
  // tamanho: the size the device listed; above the preview bound nothing is downloaded.
  PreviewWorker(QString caminho_afc, QString nome, std::optional<std::string> udid, int64_t tamanho = 0);
  const QString caminho_afc;
  const QString nome;
  const int64_t tamanho;

  // Its row is no longer the one shown (a newer request, or a row with no preview): its decode
  // is called off (a download under way ends on its own) and nothing is emitted. Any thread.
  void cancelar() { parar(); }
  // Pictures the previews of this process decoded.
  static int decodificadas();

 signals:
  void pronto(const QImage& imagem, const QString& nome);
  void erro();
  // The file is larger than the preview reads (the listed size, or the size that arrived).
  void grande_demais(const QString& nome, qint64 tamanho);

 protected:
  void executar() override;
  void ao_parar() override;

 private:
  std::optional<std::string> udid_;
  std::mutex mutex_lote_;  // lote_
  std::shared_ptr<servico_miniaturas::LoteEmOrdem> lote_;
};

// Copies a small sample of the device's files and measures the rate. A test that a newer one
// replaces is never stopped: it is released and runs to its end unseen.
class BenchmarkWorker : public WorkerBase {
  Q_OBJECT
 public:
  explicit BenchmarkWorker(std::optional<std::string> udid);

  struct Medida {
    double velocidade_mb_s = 0;
    double tempo_teste_seg = 0;
    int arquivos_testados = 0;
    std::string udid;
    int64_t bytes_testados = 0;
  };

 signals:
  void concluido(const BenchmarkWorker::Medida& medida);
  void erro(const QString& mensagem);

 protected:
  void executar() override;

 private:
  std::optional<std::string> udid_;
};

// The run's progress dialog: Escape and the close button act as Interromper; it closes only once
// the run has ended.
class DialogoProgresso : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;
  std::function<void()> ao_interromper;
  bool pode_fechar = false;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

class TelaImportar : public QWidget {
  Q_OBJECT
 public:
  // voltar shows the Desktop again (the main window's show_frame("Desktop")).
  explicit TelaImportar(QWidget* parent_app, std::function<void()> voltar = {});
  ~TelaImportar() override;

  // Registers the types the workers' queued signals carry (loader thread, before any screen).
  static void preparar_classe();

  // Replaceable for tests: the driver test, the folder dialog and the usage counter.
  std::function<bool()> driver_apple_instalado = [] { return apple_client::driver_apple_instalado(); };
  std::function<QString(QWidget* pai, const QString& titulo, const QString& inicio)> escolher_pasta;
  std::function<void(long long n)> enviar_arquivos_importados;
  // The import engine (modulo_baixar::organizar_arquivos in copy mode).
  using MotorImportacao = std::function<std::optional<modulo_baixar::ResultadoOrganizar>(
      const std::vector<std::string>& itens, const QString& pasta_fotos, const QString& pasta_videos,
      const modulo_baixar::CallbackProgresso& progresso, const std::shared_ptr<modulo_baixar::FlagInterromper>& flag,
      const std::string& acao_duplicadas, const modulo_baixar::TamanhosItens& tamanhos,
      const modulo_baixar::DatasItens& datas)>;
  MotorImportacao motor_importacao;

  QWidget* parent_app;
  std::function<void()> voltar_desktop;
  QString pasta_destino;
  std::string acao_duplicadas = "refugo";

  struct InfoDuplicadas {
    bool tem_duplicadas = false;
    int num_fotos_existentes = 0;
    int num_videos_existentes = 0;
    int total_arquivos_existentes = 0;
  };
  struct InfoCalculada {
    importar_regras::Contagem contagem;
    double segundos = 0;
    InfoDuplicadas duplicadas;
  };
  std::optional<InfoCalculada> info_calculada;
  std::optional<InfoDuplicadas> info_duplicadas;

  std::optional<std::string> _udid_carregado;
  std::vector<apple_client::RegistroDispositivo> _dispositivos_detectados;
  QTimer* _timer_polling = nullptr;
  bool _poll_em_andamento = false;
  // The loaded device did not answer the last poll: its rows stay, disabled, until it is back.
  bool _dispositivo_ausente = false;
  QTimer* _timer_poll_resultado = nullptr;
  QTimer* _timer_listagem = nullptr;
  // The running listing and what it asked for (inner nullopt: any device).
  uint64_t _geracao_listagem = 0;
  std::optional<std::optional<std::string>> _listagem_em_curso;
  QTimer* _timer_debounce_sel = nullptr;
  QTimer* _timer_debounce_periodo = nullptr;
  QString _layout_atual;
  QTimer* _timer_reorganizar = nullptr;
  int _calculos_estimativa = 0;  // full or initial estimates made (tests count them)

  QTimer* _timer_preview = nullptr;
  PreviewWorker* _preview_worker = nullptr;
  struct PreviewPendente {
    QString caminho, nome;
    int64_t tamanho = 0;
  };
  std::optional<PreviewPendente> _preview_pendente;
  std::optional<QPixmap> _preview_pixmap_full;
  QString _preview_nome;
  std::optional<double> _velocidade_mb_s;
  BenchmarkWorker* _benchmark_worker = nullptr;

  // Name maps of FOTO and VÍDEO: the names (upper-cased, to the names on disk) are kept until the
  // folder's change time moves or an import ends; a file's size and time are read afresh at every
  // check, since editing a file in place leaves its folder's times alone.
  struct MapaPasta {
    QString caminho;
    QDateTime mudanca;
    bool existe = false;
    QHash<QString, QStringList> nomes;
  };
  // Whether a file of the map under that upper-cased name has this size and time.
  static bool _corresponde_mapa(const MapaPasta& mapa, const QString& chave, int64_t tamanho, std::optional<double> ts);
  MapaPasta _mapa_fotos, _mapa_videos;

  // Import run state.
  std::shared_ptr<modulo_baixar::FlagInterromper> _flag_progresso;
  QPointer<DialogoProgresso> _dialogo_progresso;
  QPointer<QMessageBox> _caixa_reconexao;
  bool _importando = false;
  modulo_baixar::TamanhosItens _tamanhos_itens;  // sizes of the selected rows by item id
  modulo_baixar::DatasItens _datas_itens;        // their device times, where the device gave one

  // widgets
  QGridLayout* main_layout = nullptr;
  QLabel* titulo = nullptr;
  QFrame* banner_driver_ausente = nullptr;
  QFrame* card_esquerda = nullptr;
  QFrame* card_direita = nullptr;
  QLabel* rodape_legal = nullptr;
  QComboBox* combo_dispositivos = nullptr;
  QLabel* label_encontrados = nullptr;
  QLabel* label_selecionados = nullptr;
  QTreeWidget* tree_pastas = nullptr;
  QLabel* label_status_lista = nullptr;
  QPushButton* btn_tentar_novamente = nullptr;
  QPushButton* btn_selecionar_tudo = nullptr;
  QPushButton* btn_limpar_selecao = nullptr;
  QLabel* label_preview_img = nullptr;
  QLabel* label_info_nome = nullptr;
  QLabel* label_info_data = nullptr;
  QLabel* label_info_tamanho = nullptr;
  QLabel* label_info_tipo = nullptr;
  QLineEdit* date_inicio = nullptr;
  QLineEdit* date_fim = nullptr;
  QPushButton* btn_aplicar_periodo = nullptr;
  QPushButton* btn_destino = nullptr;
  QLabel* label_pasta_destino = nullptr;
  QFrame* frame_resumo = nullptr;
  QLabel* label_resumo = nullptr;
  QFrame* frame_duplicados = nullptr;
  QLabel* label_aviso_dup = nullptr;
  QRadioButton* radio_ignorar = nullptr;
  QRadioButton* radio_refugo = nullptr;
  QPushButton* btn_sair = nullptr;
  QPushButton* btn_importar = nullptr;

  // structure, polling, table
  // One device job (the poll's detection, a listing, the import run) on a thread that the screen
  // never waits for, not even at exit: released as it starts, it holds only the records it shares
  // with the screen (a result holder whose flag it sets last), never the screen.
  static void _iniciar_tarefa_dispositivo(const QString& nome, std::function<void()> corpo);
  bool _verificar_driver();
  void _verificar_dispositivos();
  void _aplicar_poll(const std::vector<apple_client::RegistroDispositivo>& dispositivos);
  void _preencher_combo();
  void _on_combo_changed(int indice);
  void _carregar_pastas_dispositivo(const std::optional<std::string>& udid = std::nullopt);
  void _aplicar_listagem(const apple_client::ResultadoImportarTudo& r);
  void _preencher_tabela(const std::vector<apple_client::LinhaArquivoDispositivo>& arquivos);

  // selection, date filter, destination, estimate
  void _ajustar_larguras_tv();
  void _reorganizar_layout_ii();
  void _posicionar_rodape_legal();
  void _marcar_tudo();
  void _desmarcar_tudo();
  void _on_selecao_changed();
  void _on_selecao_settled();
  void _atualizar_contagem();
  void _atualizar_periodo_local();
  void _aplicar_filtro_data();
  void _selecionar_pasta_destino();
  void _definir_pasta_destino(const QString& pasta);
  importar_regras::Contagem _contar_selecao() const;
  void _escrever_resumo(const importar_regras::Contagem& c, double segundos, const char* chave);
  void _recalcular_info(const QString& pasta);
  void _atualizar_estimativa_e_duplicados();
  void _atualizar_ui_duplicados(const InfoDuplicadas& d);
  void _mostrar_estimativa_inicial();
  void _limpar_tela_dispositivo();
  void _atualizar_mapa(MapaPasta& mapa, const QString& caminho, bool forcar);
  void _esquecer_mapas();

  // preview and speed test
  void _on_selecao_tv(QTreeWidgetItem* atual, QTreeWidgetItem* anterior);
  void _iniciar_preview(const QString& caminho, const QString& nome, int64_t tamanho = 0);
  void _iniciar_preview_pendente();
  void _dispensar_preview_em_curso();
  void _on_preview_pronto(const QImage& imagem, const QString& nome);
  void _on_preview_erro();
  void _on_preview_grande(const QString& nome, int64_t tamanho);
  void _preencher_info(const QString& nome, const QString& data, const QString& tamanho, const QString& tipo);
  void _reset_preview_img(bool placeholder = false);
  void _reset_preview();
  void _abrir_preview_fullscreen();
  void _iniciar_benchmark_automatico();
  void _aposentar_benchmark_worker(BenchmarkWorker* w);
  void _ao_benchmark_concluir(const BenchmarkWorker::Medida& m);
  void _ao_benchmark_erro(const QString& mensagem);
  void _atualizar_estimativa_com_velocidade_real(double velocidade);
  void _retomar_timers();
  void _voltar();

  // import run
  struct ResultadoImportacao {
    QString titulo;
    bool foi_interrompida = false;
    int total_fotos = 0;
    int total_videos = 0;
    int total_duplicados = 0;
    int total_ignorados = 0;
    QStringList lista_erros;
    int total_heic_heif = 0;
    int total_png = 0;
    QStringList outros_formatos;
    QString pasta_destino_fotos;
  };
  static ResultadoImportacao montar_resultado(const modulo_baixar::ResultadoOrganizar& r, const QString& pasta_fotos);
  void _iniciar_importacao();
  void executar_importacao(const std::string& acao, const std::optional<InfoCalculada>& info,
                           const std::vector<std::string>& itens);
  void _executar_com_progresso(const std::string& udid, const QString& pasta_fotos, const QString& pasta_videos,
                               const std::string& acao, int64_t esperados, const std::vector<std::string>& itens,
                               double segundos, modulo_baixar::TamanhosItens tamanhos,
                               modulo_baixar::DatasItens datas);
  void _atualizar_progresso(QProgressBar* barra, QLabel* status);
  void _mostrar_resultado_importacao(const ResultadoImportacao& r);
  void _mover_prints_para_subpasta(const QString& pasta_fotos, int n_png, QWidget* pai);
  void _aplicar_icone_padrao_janela(QWidget* janela);
  QDialog* _criar_dialogo_com_icone(QWidget* pai = nullptr);

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void construir_ui();
  QFrame* construir_banner();
  QFrame* construir_card_esquerda();
  QFrame* construir_card_direita();
};

Q_DECLARE_METATYPE(BenchmarkWorker::Medida)
