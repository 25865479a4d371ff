// The contact form: a message to the developer through the site, or through the user's mail
// program when the site cannot take it. The typed message is never thrown away.
#pragma once

#include "core/contato.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace contato {

// Opens a new form over parent (modal). When the form closes while a send is under way, the
// send's outcome is still handled (the success box, the mail message, or the form shown again
// with the text) and the form is freed afterwards. GUI thread.
void abrir_dialogo_contato(QWidget* parent);

class DialogoContato : public QDialog {
  Q_OBJECT
 public:
  explicit DialogoContato(QWidget* parent = nullptr);
  // A send still under way is stopped and let go (its outcome dropped): the post is not cut short
  // from here, and the form must not hold the GUI thread for its time-out.
  ~DialogoContato() override;

  // Frees the form once it is closed and no send is running.
  void liberar_quando_ocioso();
  bool enviando() const;

  QComboBox* combo_categoria = nullptr;
  QPlainTextEdit* campo_mensagem = nullptr;
  QLineEdit* campo_email = nullptr;
  QCheckBox* checkbox_anexar_log = nullptr;
  QLabel* lbl_aviso_log = nullptr;
  QLabel* lbl_status = nullptr;
  QPushButton* btn_cancelar = nullptr;
  QPushButton* btn_enviar = nullptr;

 private:
  void _ao_categoria_mudou();
  void _ao_enviar();
  bool _perguntar_anexar_log();
  void _ao_sucesso();
  void _ao_limite_excedido();
  void _ao_falha(const QString& erro);
  void _mostrar_status(const QString& texto, bool erro);
  void _ajustar_altura();
  void _reabrir_se_fechado();
  void _liberar_se_ocioso();

  bool event(QEvent* evento) override;

  WorkerEnvioContato* _worker = nullptr;
  QString _categoria_pendente;
  QString _mensagem_pendente;
  QString _email_pendente;
  bool liberar_ = false;
};

}  // namespace contato
