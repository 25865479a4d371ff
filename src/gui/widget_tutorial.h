// The tutorial accordion of the side column: one button per task, at most one opened to show
// its explanation right under it.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace widget_tutorial {

// Task ids in the order the tutorial lists them.
const QStringList& TAREFAS();

}  // namespace widget_tutorial

class WidgetTutorial : public QWidget {
  Q_OBJECT
 public:
  using FabricaBotao = std::function<QPushButton*(const QString& texto)>;
  WidgetTutorial(QWidget* parent_app, FabricaBotao criar_botao_menu_callback);

  QWidget* parent_app;
  FabricaBotao criar_botao;
  std::optional<QString> tarefa_expandida;
  QMap<QString, QPushButton*> botoes_tarefas;
  QMap<QString, QWidget*> frames_detalhes;
  QMap<QString, QVBoxLayout*> layouts_conteudo_tutorial;
  QVBoxLayout* lista_layout_tutorial = nullptr;

  void _expandir_tarefa_tutorial(const QString& tarefa);
  void _colapsar_tarefa_tutorial();

 private:
  // Looked up when the tutorial is built, in the language the program runs in.
  QMap<QString, QStringList> detalhes_;
};

namespace widget_tutorial {

WidgetTutorial* criar_widget_tutorial_completo(QWidget* parent_app, WidgetTutorial::FabricaBotao criar_botao_menu_callback);

}  // namespace widget_tutorial
