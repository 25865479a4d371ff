// The look the workspace's task dialogs share: the framed content of a dialog, its placement, and
// the progress window of a run (title line, bar, status line, stop button).
#pragma once

#include <QPointer>
#include <QString>

class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace dialogos_tarefa {

// Gives the dialog the dialog background and one framed area (margins 30, 25, 30, 25, spacing
// 15, centred) filling it; returns the frame, whose layout is a QVBoxLayout.
QFrame* moldura_dialogo(QDialog* dialogo);
QVBoxLayout* layout_da_moldura(QFrame* moldura);

// Centre of the window on the centre of the primary screen.
void centrar_na_tela(QWidget* janela);

// The parts of a progress window, each null once the window is gone.
struct JanelaProgresso {
  QPointer<QDialog> janela;
  QPointer<QLabel> titulo;
  QPointer<QProgressBar> barra;
  QPointer<QLabel> status;
  QPointer<QPushButton> botao_parar;
  QPointer<QVBoxLayout> conteudo;
};

// Fills the dialog with a title line, a 0-100 bar 340 px wide, a status line and a stop button
// with the given style.
JanelaProgresso montar_janela_progresso(QDialog* janela, const QString& titulo, const QString& status,
                                        const QString& texto_parar, const QString& estilo_parar);

}  // namespace dialogos_tarefa
