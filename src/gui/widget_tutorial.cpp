/*
 * Lists one button per task in a scroll area and shows the paragraphs of at most one task directly
 * below its button. The constructor creates a hidden, empty detail widget for each task and keeps
 * it outside the list's layout. A click goes to _expandir_tarefa_tutorial, which closes the open
 * task, fills the detail widget and inserts it; tarefa_expandida holds the open id, or nothing.
 */
#include "gui/widget_tutorial.h"

#include "gui/theme_constants.h"
#include "utils/i18n.h"

#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace theme_constants;

namespace widget_tutorial {

const QStringList& TAREFAS() {
  // Built once and kept for the whole run, so the returned reference stays valid.
  static const QStringList ids = {QStringLiteral("importar"), QStringLiteral("converter"),
                                  QStringLiteral("duplicadas"), QStringLiteral("renomear"),
                                  QStringLiteral("facial"),     QStringLiteral("editar_tags")};
  return ids;
}

WidgetTutorial* criar_widget_tutorial_completo(QWidget* parent_app, WidgetTutorial::FabricaBotao fabrica) {
  return new WidgetTutorial(parent_app, std::move(fabrica));
}

}  // namespace widget_tutorial

WidgetTutorial::WidgetTutorial(QWidget* app, FabricaBotao fabrica) : parent_app(app), criar_botao(std::move(fabrica)) {
  for (const QString& id : widget_tutorial::TAREFAS()) detalhes_[id] = t("tutorial." + id).lista();

  // Without this attribute a QWidget subclass doesn't paint the background given in its style
  // sheet.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(estilo_menu_lateral());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(25, 10, 25, 10);
  layout->setSpacing(10);

  auto* titulo = new QLabel(t("tutorial_widget.titulo"), this);
  titulo->setAlignment(Qt::AlignCenter);
  titulo->setStyleSheet(QStringLiteral(
      "color: white; font-size: 13pt; font-weight: bold; background: transparent; border: none;"));
  layout->addWidget(titulo);

  auto* instrucao = new QLabel(t("tutorial_widget.instrucao"), this);
  instrucao->setAlignment(Qt::AlignCenter);
  instrucao->setWordWrap(true);
  instrucao->setStyleSheet(
      QStringLiteral("color: %1; font-size: 10pt; background: transparent;").arg(COLOR_TEXT_LIGHT));
  layout->addWidget(instrucao);

  auto* rolagem = new QScrollArea(this);
  rolagem->setWidgetResizable(true);
  rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rolagem->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  rolagem->setFrameShape(QFrame::NoFrame);
  rolagem->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }") +
                         estilo_scrollbar());
  auto* lista = new QWidget;
  lista->setObjectName(QStringLiteral("lista_tutorial"));
  lista->setStyleSheet(QStringLiteral("QWidget#lista_tutorial { background: transparent; }"));
  lista_layout_tutorial = new QVBoxLayout(lista);
  lista_layout_tutorial->setContentsMargins(0, 0, 0, 0);
  lista_layout_tutorial->setSpacing(10);

  for (const QString& id : widget_tutorial::TAREFAS()) {
    QPushButton* botao = criar_botao(t("tutorial_widget.botoes." + id));
    botao->setParent(lista);
    botao->setFixedHeight(40);
    connect(botao, &QPushButton::clicked, this, [this, id] { _expandir_tarefa_tutorial(id); });
    lista_layout_tutorial->addWidget(botao);
    botoes_tarefas[id] = botao;

    // A child of the list but not yet in its layout; expanding the task inserts it, collapsing
    // takes it out again.
    auto* detalhe = new QWidget(lista);
    detalhe->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* conteudo = new QVBoxLayout(detalhe);
    conteudo->setContentsMargins(20, 5, 20, 5);
    conteudo->setSpacing(2);
    detalhe->hide();
    frames_detalhes[id] = detalhe;
    layouts_conteudo_tutorial[id] = conteudo;
  }
  // Takes up the spare height, so the buttons stay together at the top.
  lista_layout_tutorial->addStretch();
  rolagem->setWidget(lista);
  layout->addWidget(rolagem, 1);
}

void WidgetTutorial::_expandir_tarefa_tutorial(const QString& tarefa) {
  // Unknown ids are ignored, so the map lookups below can't add null entries.
  if (!botoes_tarefas.contains(tarefa)) return;
  // A second click on the open task closes it.
  if (tarefa_expandida == tarefa) {
    _colapsar_tarefa_tutorial();
    return;
  }
  if (tarefa_expandida) _colapsar_tarefa_tutorial();
  tarefa_expandida = tarefa;

  QVBoxLayout* conteudo = layouts_conteudo_tutorial[tarefa];
  // takeAt() hands over the layout item, which must be deleted here; that doesn't delete its
  // label, so the label is disposed of separately. Otherwise the paragraphs would pile up each
  // time the task is reopened.
  while (QLayoutItem* item = conteudo->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  QWidget* detalhe = frames_detalhes[tarefa];
  for (const QString& paragrafo : detalhes_.value(tarefa)) {
    auto* label = new QLabel(paragrafo, detalhe);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt; background: transparent; border: none;")
                             .arg(COLOR_TEXT_LIGHT_BRIGHT));
    conteudo->addWidget(label);
  }
  QPushButton* botao = botoes_tarefas[tarefa];
  // With everything closed the six buttons sit at 0 to 5. Opening "converter", at 1, puts its
  // detail at 2 and moves "duplicadas" to 3.
  lista_layout_tutorial->insertWidget(lista_layout_tutorial->indexOf(botao) + 1, detalhe);
  detalhe->show();
  botao->setStyleSheet(estilo_botao_azul_tutorial());
}

void WidgetTutorial::_colapsar_tarefa_tutorial() {
  if (!tarefa_expandida) return;
  const QString id = *tarefa_expandida;
  QWidget* detalhe = frames_detalhes[id];
  // removeWidget() neither hides nor deletes the widget, so it is hidden explicitly and can be
  // inserted again later with its labels still in it.
  lista_layout_tutorial->removeWidget(detalhe);
  detalhe->hide();
  botoes_tarefas[id]->setStyleSheet(estilo_botao_azul_menu());
  tarefa_expandida.reset();
}
