// The popup with a picture from the site, a title, a paragraph and two buttons: the support
// popup and the message channel's notices. It stays transparent until its downloads are handled,
// then fades in once at its final size.
#pragma once

#include "utils/json_util.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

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
// Blocking (worker thread).
ResultadoImagem baixar_primeira_imagem(const QStringList& urls);
// Blocking (worker thread): the support-text object, or an empty object after a debug line.
ordered_json baixar_texto_apoio(const QString& url);

// Background downloads; their signals arrive on the GUI thread. A worker destroyed while its
// download runs delivers nothing.
class WorkerBaixarImagem : public QObject {
  Q_OBJECT
 public:
  WorkerBaixarImagem(QStringList urls, QObject* parent);
  void start();

 signals:
  void concluido(const QByteArray& dados);
  void falha(const QString& motivo);

 private:
  QStringList urls_;
};

class WorkerBaixarTexto : public QObject {
  Q_OBJECT
 public:
  WorkerBaixarTexto(QString url, QObject* parent);
  void start();

 signals:
  void concluido(const ordered_json& dados);

 private:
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
