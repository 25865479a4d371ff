// The duplicate review dialog: one card of thumbnails per group with a keep box under each
// picture, built in pages and slices from the review model, thumbnails from the shared disk
// cache that a pre-generation thread fills at the three sizes; and the text report.
#pragma once

#include "gui/desktop/cache_miniaturas.h"
#include "gui/desktop/revisao_modelo.h"
#include "gui/servico_miniaturas.h"
#include "utils/worker_base.h"

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class QCheckBox;
class QComboBox;
class QElapsedTimer;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace desktop_revisao_duplicadas {

// Writes each picture's thumbnails at 200, 350 and 500 into the cache through the thumbnail
// service: first the size the grid shows for every picture, in order, then the other sizes (one
// more upright decode each), so a page completes as soon as the shown size alone would. `parar`
// stops taking pictures; those under way end inside the body.
class WorkerPreGen : public WorkerBase {
  Q_OBJECT
 public:
  WorkerPreGen(QStringList caminhos, std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache,
               QObject* parent = nullptr);

  // Moves these pictures (that a fill found missing) to the front of what is left.
  void priorizar(const QStringList& caminhos);
  // Whether the picture failed to decode (its vagas stop waiting for it).
  bool falhou_decodificar(const QString& caminho) const;
  // Pictures whose every size is in the cache.
  int feitos() const;
  // The size the grid shows: made first for each picture, so a page completes sooner.
  void definir_tamanho_atual(int tamanho);

  struct Estado;

 protected:
  void executar() override;
  void ao_parar() override;

 private:
  std::shared_ptr<Estado> estado_;
  std::shared_ptr<servico_miniaturas::LoteEmOrdem> lote_;
};

// The thumbnail of one picture at one size, as the worker makes it (upright, shrunk to fit,
// never enlarged, RGB). Null when the picture can't be decoded.
QImage reduzir(const QImage& imagem, int tamanho);

// Ctrl+wheel on the grid moves the size combo one item (away from the user: larger).
class CtrlScrollFilter : public QObject {
 public:
  explicit CtrlScrollFilter(QComboBox* combo, QObject* parent = nullptr) : QObject(parent), combo_(combo) {}

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  QComboBox* combo_;
};

using FuncaoAceitar = std::function<revisao_modelo::ResultadoAceite(const QStringList&)>;

class DialogoRevisaoDuplicadas : public QDialog {
  Q_OBJECT
 public:
  DialogoRevisaoDuplicadas(const modulo_duplicadas::ResultadoDuplicadas& resultado, const QString& pasta_refugo,
                           bool permitir_correcao, FuncaoAceitar on_aceitar, QWidget* parent = nullptr);
  ~DialogoRevisaoDuplicadas() override;

  // The page and accept confirmations (tests answer in code); true for the first button.
  std::function<bool(const QString& titulo, const QString& texto, const QString& sim)> confirmar;

  // Starts the pre-generation thread and the first page; exec() calls it when not yet done.
  void iniciar();
  // Stops and waits for the pre-generation thread (closing does it too).
  void parar_pregen();

  revisao_modelo::ModeloRevisao& modelo() { return modelo_; }
  WorkerPreGen* pregen() const { return pregen_; }

  // ---- what the buttons do (tests call them) ----
  void proxima_pagina();
  void mudar_tamanho(int indice);
  void aceitar_grupo(int grupo_id);
  void aceitar_pagina();
  void aceitar_tudo();

  // ---- what the grid shows ----
  struct Slot {
    QPointer<QLabel> imagem;
    QString caminho;
    int tamanho = 0;
  };
  struct CartaoVivo {
    QPointer<QFrame> frame;
    int grupo_id = 0;
    revisao_modelo::Cartao plano;
    std::vector<Slot> vagas;
    std::vector<std::pair<int, QPointer<QCheckBox>>> caixas;  // member index, keep box
    QGridLayout* grade = nullptr;
    QVBoxLayout* corpo = nullptr;
    int colunas = 2;
    bool pendente = false;
  };
  const std::list<CartaoVivo>& cartoes() const { return cartoes_; }
  int pendentes_preencher() const { return static_cast<int>(pendentes_.size()); }
  // Thumbnails shown, and vagas still showing a placeholder (with a picture that may come).
  int miniaturas_visiveis() const;
  QComboBox* combo_tamanho() const { return combo_; }
  QPushButton* botao_proximo() const { return btn_proximo_; }
  QLabel* label_resumo() const { return label_resumo_; }
  QScrollArea* area() const { return scroll_; }
  int tamanho() const { return tamanho_; }
  // Runs the fill of the visible cards now (the 800 ms timer does it otherwise).
  void preencher_visiveis();
  QString texto_relatorio() const;

 signals:
  void pagina_concluida();

 protected:
  void closeEvent(QCloseEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 public:
  // Refused while an accept's moves run; closing stops the pre-generation thread.
  void reject() override;
  void done(int r) override;

 private:

 private:
  void construir();
  QWidget* construir_aba_miniaturas(bool permitir_correcao);
  void iniciar_construcao();
  void nova_pagina();
  void congelar_pintura(bool congelar);
  int topo_em_conteudo(const QWidget* w) const;
  void executar_fatia(int geracao);
  void fim_pagina();
  void criar_cartao(const revisao_modelo::Cartao& plano);
  bool preencher_cartao(CartaoVivo& c, const QElapsedTimer& relogio);
  void limpar_cartoes();
  void atualizar_resumo();
  void atualizar_botao_proximo();
  void atualizar_caixas(int grupo_id);
  revisao_modelo::ResultadoAceite chamar_aceitar(const QStringList& arquivos);
  void rolar_para_alvo();

  revisao_modelo::ModeloRevisao modelo_;
  const modulo_duplicadas::ResultadoDuplicadas copia_;  // the report's source, as the finder gave it
  FuncaoAceitar on_aceitar_;
  std::shared_ptr<cache_miniaturas::CacheMiniaturas> cache_;
  QPointer<WorkerPreGen> pregen_;
  bool iniciado_ = false;
  bool movendo_ = false;
  bool pintura_congelada_ = false;
  int tamanho_ = revisao_modelo::TAMANHO_PADRAO;
  int cartoes_na_construcao_ = 0;

  QHash<QString, QPixmap> memoria_;  // "size|path" -> picture; emptied above 800
  std::list<CartaoVivo> cartoes_;
  std::vector<CartaoVivo*> pendentes_;
  std::optional<int> alvo_grupo_;
  std::optional<int> posicao_guardada_;

  QLabel* label_resumo_ = nullptr;
  QTabWidget* abas_ = nullptr;
  QComboBox* combo_ = nullptr;
  QLabel* label_status_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* conteudo_ = nullptr;
  QVBoxLayout* lista_ = nullptr;
  std::vector<QPointer<QWidget>> paginas_;
  QVBoxLayout* lista_pagina_ = nullptr;  // the page being built
  QLabel* label_exibidas_ = nullptr;
  QPushButton* btn_fechar_ = nullptr;
  QPushButton* btn_proximo_ = nullptr;
  QPushButton* btn_aceitar_lote_ = nullptr;
  QPushButton* btn_aceitar_tudo_ = nullptr;
  QTimer* timer_preencher_ = nullptr;
  QString relatorio_;
};

}  // namespace desktop_revisao_duplicadas
