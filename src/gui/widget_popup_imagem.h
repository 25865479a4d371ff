// The popup with a picture from the site, a title, a paragraph and two buttons: the support
// popup and the message channel's notices. It stays transparent until its downloads are handled,
// then fades in once at its final size.
#pragma once

#include "utils/json_util.h"
#include "utils/worker_base.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QPropertyAnimation;

namespace widget_popup_imagem {

// First picture that downloads, tried in order (empty entries dropped).
struct ResultadoImagem {
  bool ok = false;
  QByteArray dados;
  QString motivo;  // why none came: "<address>: <error>" joined by "; "
};
// Blocking (worker thread). Once parar is set, no candidate is tried after a failed one.
ResultadoImagem baixar_primeira_imagem(const QStringList& urls, const std::atomic<bool>* parar = nullptr);
// Blocking (worker thread): the support-text object, or an empty object after a debug line.
ordered_json baixar_texto_apoio(const QString& url);

// Background downloads (made with novo_worker, children of the popup); their signals are emitted
// on the thread the worker lives in (the GUI thread). An answer that arrives after parar() is
// dropped and counted (modulo_web::respostas_sem_destinatario).
class WorkerBaixarImagem : public WorkerBase {
  Q_OBJECT
 public:
  explicit WorkerBaixarImagem(QStringList urls, QObject* parent = nullptr);

 signals:
  void concluido(const QByteArray& dados);
  void falha(const QString& motivo);

 protected:
  void executar() override;

 private:
  void entregar(const ResultadoImagem& r);
  QStringList urls_;
};

class WorkerBaixarTexto : public WorkerBase {
  Q_OBJECT
 public:
  explicit WorkerBaixarTexto(QString url, QObject* parent = nullptr);

 signals:
  void concluido(const ordered_json& dados);

 protected:
  void executar() override;

 private:
  void entregar(const ordered_json& dados);
  QString url_;
};

}  // namespace widget_popup_imagem

struct OpcoesPopupImagem {
  QStringList url_imagem;  // candidates in order; empty for none
  QString texto_botao_principal;
  QString url_botao_principal;
  QString texto_botao_secundario;
  QString titulo_janela = QStringLiteral("Quelto");
  std::function<void()> ao_clicar_principal;
  std::optional<QString> texto;  // the paragraph; when absent, url_texto may give it
  QString url_texto;
  QString titulo_texto;
  int titulo_tamanho = 14;
  bool titulo_negrito = true;
  bool titulo_italico = false;
  bool titulo_sublinhado = false;
  int texto_tamanho = 9;
};

class DialogoPopupImagem : public QDialog {
  Q_OBJECT
 public:
  DialogoPopupImagem(const OpcoesPopupImagem& opcoes, QWidget* parent = nullptr);
  // Downloads still under way are stopped and let go, not waited for: a request is not cut short
  // from here, and the popup must not hold the GUI thread for its time-out.
  ~DialogoPopupImagem() override;

  int pendentes() const { return _pendentes; }

  QLabel* label_imagem = nullptr;
  QLabel* label_titulo = nullptr;
  QLabel* label_texto = nullptr;
  QPushButton* btn_principal = nullptr;
  QPushButton* btn_secundario = nullptr;

 private:
  void _definir_paragrafo(const QString& texto);
  void _estilizar_titulo(int tamanho, bool negrito, bool italico, bool sublinhado);
  void _estilizar_texto(int tamanho);
  void _ao_imagem_concluida(const QByteArray& dados);
  void _ao_imagem_falhou(const QString& motivo, bool havia_download);
  void _ao_texto_concluido(const ordered_json& dados);
  void _ao_clicar_principal();
  int _altura_do_conteudo();
  void _encaixar_imagem();
  void _ajustar_e_centralizar();
  void _revelar_se_pronto();

  OpcoesPopupImagem opcoes_;
  QImage imagem_;  // the downloaded picture, at most the label's width; null until one arrives
  int _pendentes = 0;
  bool revelado_ = false;
  QPropertyAnimation* fade_ = nullptr;
  widget_popup_imagem::WorkerBaixarImagem* _worker_imagem = nullptr;
  widget_popup_imagem::WorkerBaixarTexto* _worker_texto = nullptr;
};
