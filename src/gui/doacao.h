// The donation prompts on screen: the reminder that must be answered, the support popup, the
// support button's look and the message channel's notice. Entry points for the main window.
#pragma once

#include "core/doacao.h"

#include <QDialog>

class QButtonGroup;
class QPushButton;
class QWidget;

namespace doacao {

// Object name the main window gives its support button, so atualizar_botao_apoie() finds it.
inline constexpr const char* NOME_BOTAO_APOIE = "btn_apoie";

// Styles the support button: the one given, else the first top-level window's child named
// NOME_BOTAO_APOIE. A failure is a warning line.
void atualizar_botao_apoie(QPushButton* botao = nullptr);

// Shows the reminder (modal) when it is due; failures are warning lines. GUI thread.
void mostrar_lembrete_se_necessario(QWidget* parent);

// The support popup (modal): picture, support text and the donation button. GUI thread.
void abrir_popup_apoie(QWidget* parent);

// Checks the message channel in the background and returns at once; a new notice is shown
// modal over parent when the answer arrives (nothing when parent is gone by then). GUI thread.
void mostrar_mensagem_especial_se_houver(QWidget* parent);

// Shows one notice (modal) and stores its id once the popup has closed.
void exibir_mensagem_especial(const MensagemEspecial& m, QWidget* parent);

class DialogoLembreteDoacao : public QDialog {
  Q_OBJECT
 public:
  explicit DialogoLembreteDoacao(QWidget* parent = nullptr);

  bool respondida() const { return _respondida; }

  QButtonGroup* grupo_opcoes = nullptr;
  QPushButton* btn_enviar = nullptr;
  QPushButton* btn_doar = nullptr;

  // Escape lands here: ignored until answered.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  void _ao_enviar();
  void _ao_doar();

  bool _respondida = false;
};

}  // namespace doacao
