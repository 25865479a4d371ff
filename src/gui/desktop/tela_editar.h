// The tag-editing tab (tab 2 of the workspace's right card): a preview card and the title,
// subject, keywords and person names of the selected pictures, each edit written at once into
// every shown file. Reads and writes run on the tab's own worker thread, one job after another;
// results come back to the GUI thread by queued calls and a stale read's result is dropped.
#pragma once

#include "gui/desktop/abas_desktop.h"
#include "gui/desktop/tela_editar_campos.h"

#include <QImage>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace tela_editar {

// A horizontal line, a section label, a word-wrapped warning label.
QFrame* _separador();
QLabel* _label_secao(const QString& texto);
QLabel* _label_aviso(const QString& texto);
// One or two buttons centred in a row (stretch 1, buttons with stretch 6, stretch 1).
QWidget* _row_centrado_75(QPushButton* a, QPushButton* b = nullptr, int espaco = -1);

// Values every file has (in first-seen order) and values only some have.
struct ComunsParciais {
  QStringList comuns;
  QStringList parciais;
};
ComunsParciais comuns_e_parciais(const std::vector<QStringList>& por_arquivo);
// Ascending by code point (QString's own order puts characters above U+FFFF before U+E000-U+FFFF).
void ordenar_por_codigo(QStringList& valores);
// "500 KB" / "1.0 MB" as the preview's size line shows it.
QString texto_tamanho(qint64 bytes);

}  // namespace tela_editar

class TelaEditar : public AbaEditarBase {
  Q_OBJECT
 public:
  explicit TelaEditar(DesktopBase* desktop_ref, QWidget* parent = nullptr);
  // Cancels a read, lets the queued writes finish, then ends the worker thread.
  ~TelaEditar() override;

  void solicitar_atualizacao() override;
  // Forgets what is shown and reads the selection again (after a tag tool changed the files).
  void reler();
  // Waits for the queued writes (the workspace's close step, and a tag tool about to write the
  // same files); at close the pending read is cancelled first.
  void aguardar_gravacoes(bool cancelar_leitura = true);
  // A read or a write has not come back yet.
  bool ocupada() const;
  // While a workspace task runs, place tags and clear all are disabled, their tooltips saying why.
  void definir_tarefa_em_curso(bool em_curso) override;

  enum class Campo { titulo, assunto, keywords, comentarios };

  DesktopBase* _desktop_ref = nullptr;
  QStringList _arquivos;
  QStringList _assuntos;
  QStringList _keywords;
  QStringList _comentarios;
  QTimer* _timer = nullptr;
  QVBoxLayout* _layout_conteudo = nullptr;
  QLineEdit* _input_titulo = nullptr;
  QLineEdit* _input_assunto = nullptr;
  QLineEdit* _input_nova_kw = nullptr;
  QLineEdit* _input_novo_coment = nullptr;
  QWidget* _assunto_layout = nullptr;
  QWidget* _kw_layout = nullptr;
  QWidget* _chips_layout = nullptr;
  QPushButton* _btn_gps = nullptr;
  QPushButton* _btn_limpar_tudo = nullptr;
  QPushButton* _btn_aplicar_tudo = nullptr;
  QLabel* _label_nome_preview = nullptr;
  QLabel* _label_imagem_preview = nullptr;

  void _atualizar();
  void _salvar_tudo();
  // The list-field actions (also the chips' clicks and the clear buttons).
  void _adicionar_e_gravar(Campo campo, bool sempre_gravar);
  void _remover_valor(Campo campo, const QString& valor);
  void _limpar_campo(Campo campo);
  void _gravar_titulo(const QString& texto);

 signals:
  // The content was rebuilt for a new selection (tests wait for it).
  void edicao_mostrada();
  // Every queued write has come back.
  void gravacoes_concluidas();

 private:
  struct Fila;
  struct PreviaDados {
    QString caminho;
    QImage imagem;
    QString nome;
    QString meta;
  };
  std::unique_ptr<Fila> _fila;
  QScrollArea* _scroll = nullptr;
  QWidget* _conteudo = nullptr;
  int _pedido = 0;                       // number of the latest read asked for
  bool _leitura_pendente = false;
  QStringList _caminhos_pendentes;
  std::shared_ptr<std::atomic<bool>> _cancelar_leitura;
  int _gravacoes_pendentes = 0;
  std::vector<tela_editar::FalhaGravacao> _falhas_gravacao;
  bool _tarefa_em_curso = false;

  void _aplicar_tarefa_em_curso();

  void _pedir_leitura(const QStringList& caminhos);
  void _ao_ler(int pedido, const QStringList& caminhos, const std::vector<tela_editar::RegistroTags>& registros,
               const PreviaDados& previa);
  void _mostrar_edicao(const QStringList& caminhos, const std::vector<tela_editar::RegistroTags>& registros,
                       const PreviaDados& previa);
  void _limpar_conteudo();
  QWidget* _preview_imagem(const PreviaDados& previa);
  QWidget* _linha_campo(QLineEdit* input, const std::function<void()>& limpar, const std::function<void()>& aplicar);
  void _secao_lista(Campo campo, const QString& titulo, const QStringList& parciais);
  void _construir_chips(Campo campo, const QStringList& parciais);
  QStringList& _lista(Campo campo);
  QLineEdit* _input(Campo campo);
  QWidget* _container(Campo campo);
  void _gravar(Campo campo, const QStringList& valores);
  void _ao_gravar(Campo campo, const QStringList& caminhos, int erros,
                  const std::vector<tela_editar::FalhaGravacao>& falhas);
  static PreviaDados _carregar_previa(const QString& caminho);
};
