/*
 * Builds the widgets that task dialogs share: a layout without margins fills the dialog with one
 * frame, and the frame's own layout takes the content. montar_janela_progresso builds on those two
 * steps, then stacks title, bar, status and button from top to bottom. It returns guarded pointers
 * for later updates, while showing the window and connecting the button stay with the caller.
 */
#include "gui/desktop/dialogos_tarefa.h"

#include "gui/theme_constants.h"
#include "utils/utils_janela.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace theme_constants;

namespace dialogos_tarefa {

// The dialog must not have a layout yet, as Qt refuses a second one. The frame gets its parent
// through addWidget, so the dialog deletes it.
QFrame* moldura_dialogo(QDialog* dialogo) {
  dialogo->setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(COLOR_DIALOG_BG) +
                         estilo_tooltip_widget());
  auto* externo = new QVBoxLayout(dialogo);
  externo->setContentsMargins(0, 0, 0, 0);
  auto* moldura = new QFrame;
  moldura->setStyleSheet(estilo_dialog_frame());
  externo->addWidget(moldura);
  auto* v = new QVBoxLayout(moldura);
  v->setContentsMargins(30, 25, 30, 25);
  v->setSpacing(15);
  v->setAlignment(Qt::AlignCenter);
  return moldura;
}

// Null when the frame has no layout or one of another class.
QVBoxLayout* layout_da_moldura(QFrame* moldura) { return qobject_cast<QVBoxLayout*>(moldura->layout()); }

void centrar_na_tela(QWidget* janela) { utils::centralizar_janela(janela); }

JanelaProgresso montar_janela_progresso(QDialog* janela, const QString& titulo, const QString& status,
                                        const QString& texto_parar, const QString& estilo_parar) {
  JanelaProgresso p;
  p.janela = janela;
  QVBoxLayout* conteudo = layout_da_moldura(moldura_dialogo(janela));
  p.conteudo = conteudo;

  auto* linha_titulo = new QLabel(titulo);
  linha_titulo->setStyleSheet(estilo_dialog_titulo());
  linha_titulo->setAlignment(Qt::AlignCenter);
  conteudo->addWidget(linha_titulo);
  p.titulo = linha_titulo;

  auto* barra = new QProgressBar;
  barra->setRange(0, 100);
  barra->setValue(0);
  barra->setFixedWidth(340);
  barra->setStyleSheet(estilo_progressbar());
  conteudo->addWidget(barra, 0, Qt::AlignCenter);
  p.barra = barra;

  auto* linha_status = new QLabel(status);
  linha_status->setStyleSheet(estilo_dialog_label_info());
  linha_status->setAlignment(Qt::AlignCenter);
  // A long status wraps into more lines instead of widening the window.
  linha_status->setWordWrap(true);
  conteudo->addWidget(linha_status);
  p.status = linha_status;

  auto* parar = new QPushButton(texto_parar);
  parar->setStyleSheet(estilo_parar);
  conteudo->addWidget(parar, 0, Qt::AlignCenter);
  p.botao_parar = parar;
  return p;
}

}  // namespace dialogos_tarefa
