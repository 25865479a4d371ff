// A stand-in for the screen's view operations the face tab asks for, without any Desktop: the
// counters and the add/remove buttons are the fixture's own widgets (or none); the rest is
// recorded. With a fixture list and presence index, a restored file gets a plain row there.
#pragma once

#include "gui/desktop/abas_desktop.h"
#include "gui/desktop/lista_regras.h"
#include "gui/desktop/vista_lista_rf.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

struct VistaListaRFFalsa : VistaListaRF {
  bool pagina = true;
  QPointer<QLabel> encontrados, selecionados;
  QPointer<QPushButton> adicionar, remover;
  QPointer<QTreeWidget> lista;
  lista_regras::IndicePresenca* indice = nullptr;
  // The view tabs (the grid is tab_grade) and the size selector; ligar() hands their changes to
  // the tab, as the Desktop does while the face page is current.
  QPointer<QTabWidget> abas;
  QPointer<QWidget> tab_grade;
  QPointer<QComboBox> combo;
  QPointer<AbaFacialBase> aba;
  void ligar() {
    if (abas)
      QObject::connect(abas, &QTabWidget::currentChanged, abas, [this](int i) {
        if (aba) aba->_vista_trocada(abas->widget(i) == tab_grade);
      });
    if (combo)
      QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this](int i) {
        if (aba) aba->_tamanho_miniaturas_trocado(combo->itemData(i).toInt());
      });
  }

  int avisos_heic = 0, atualizacoes = 0, cessoes = 0, retomadas = 0, ajustes_colunas = 0;
  QStringList tags_nao_lidas, linhas_pedidas, linhas_lidas;
  std::pair<int, Qt::SortOrder> ordenacao{-1, Qt::AscendingOrder};
  int ordenacoes = 0;

  bool pagina_rostos_atual() const override { return pagina; }
  void atualizar_aviso_heic() override { ++avisos_heic; }
  void atualizar_remover_e_contadores() override { ++atualizacoes; }
  void escrever_contadores(const QString& e, const QString& s) override {
    if (encontrados) encontrados->setText(e);
    if (selecionados) selecionados->setText(s);
  }
  void habilitar_adicionar(bool h) override {
    if (adicionar) adicionar->setEnabled(h);
  }
  void habilitar_remover(bool h) override {
    if (remover) remover->setEnabled(h);
  }
  bool grade_atual() const override { return abas && tab_grade && abas->currentWidget() == tab_grade; }
  int tamanho_miniaturas() const override { return combo ? combo->currentData().toInt() : 0; }
  void passo_tamanho_miniaturas(int passo) override {
    if (!combo || passo == 0) return;
    const int atual = combo->currentIndex();
    const int novo = passo > 0 ? std::min(atual + 1, combo->count() - 1) : std::max(atual - 1, 0);
    if (novo != atual) combo->setCurrentIndex(novo);
  }
  void ceder_miniaturas() override { ++cessoes; }
  void retomar_miniaturas() override { ++retomadas; }
  bool adicionar_linha(const QString& caminho) override {
    linhas_pedidas << caminho;
    if (!lista || !indice || !QFileInfo(caminho).isFile() || indice->contem_caminho(caminho)) return false;
    auto* item = new QTreeWidgetItem({QFileInfo(caminho).fileName()});
    item->setData(0, Qt::UserRole, caminho);
    lista->addTopLevelItem(item);
    indice->inserir_caminho(caminho, item);
    return true;
  }
  void adicionar_linhas_lidas(const QStringList& caminhos) override { linhas_lidas << caminhos; }
  void ajustar_colunas_lista() override { ++ajustes_colunas; }
  void marcar_tags_nao_lidas(const QString& caminho) override {
    tags_nao_lidas << caminho;
    if (indice)
      if (QTreeWidgetItem* linha = indice->linha_do_caminho(caminho)) linha->setData(0, Qt::UserRole + 3, false);
  }
  // Every call sorts the fixture list, as a list without its own sort state would.
  void aplicar_ordenacao(int coluna, Qt::SortOrder ordem) override {
    ++ordenacoes;
    if (lista) lista->sortItems(coluna, ordem);
  }
  std::pair<int, Qt::SortOrder> ordenacao_atual() const override { return ordenacao; }
};
