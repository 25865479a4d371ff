// A stand-in for the screen's view operations the face tab asks for, without any Desktop: the
// counters, the add/remove buttons, the list and the grid are the fixture's own widgets (or
// none); the rest is recorded. With an owner, the list shows the owner's rows and the two
// selections follow each other, as the Desktop's list view does; ligar() hands the list's and the
// grid's input to the tab through the screen's forwarder, as the Desktop does.
#pragma once

#include "gui/desktop/abas_desktop.h"
#include "gui/desktop/encaminhador_eventos_rf.h"
#include "gui/desktop/estado_lista.h"
#include "gui/desktop/lista_regras.h"
#include "gui/desktop/vista_lista_rf.h"

#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

// Stands between a face tab and the fixture's widgets: overrides either act on whichever widgets
// are set or just count calls and store arguments, so a test can run with no widgets at all. Fill
// in the pointers first and then call ligar() once, because it connects only what is set at that
// moment and a second call would connect everything twice. With an owner, rows flow from the owner
// to the list by full rebuilds, while selections flow both ways by path key. The connected lambdas
// capture this object, so it has to outlive the signals of the widgets and of the owner.
struct VistaListaRFFalsa : VistaListaRF {
  bool pagina = true;
  QPointer<QLabel> encontrados, selecionados;
  QPointer<QPushButton> adicionar, remover;
  QPointer<QTreeWidget> lista;
  QPointer<QListWidget> grade;
  EstadoLista* dono = nullptr;
  // The view tabs (the grid is tab_grade) and the size selector; ligar() hands their changes to
  // the tab, as the Desktop does while the face page is current.
  QPointer<QTabWidget> abas;
  QPointer<QWidget> tab_grade;
  QPointer<QComboBox> combo;
  QPointer<AbaFacialBase> aba;
  // True while the list's selection is being written to the owner. The owner's selecao_alterada
  // then finds it set and does not write the same selection back into the list.
  bool espelhando = false;

  // A row record for a path, read from disk when the file exists.
  static lista_regras::MetadadosArquivo registro(const QString& caminho) {
    if (QFileInfo(caminho).isFile()) return lista_regras::obter_metadata_arquivo(caminho, QStringLiteral("-"));
    lista_regras::MetadadosArquivo r;
    // For a path with no file behind it, only what the path itself tells is filled in:
    // "/x/foto.jpg" gives nome "foto.jpg" and tipo "JPG".
    r.caminho = caminho;
    r.chave = lista_regras::chave_caminho(caminho);
    r.nome = QFileInfo(caminho).fileName();
    r.tipo = QFileInfo(caminho).suffix().toUpper();
    return r;
  }

  // aba is looked up again on each tab or size change, but the forwarder gets its value here, so
  // set aba before calling this.
  void ligar() {
    if (abas)
      QObject::connect(abas, &QTabWidget::currentChanged, abas, [this](int i) {
        if (aba) aba->_vista_trocada(abas->widget(i) == tab_grade);
      });
    if (combo)
      QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this](int i) {
        if (aba) aba->_tamanho_miniaturas_trocado(combo->itemData(i).toInt());
      });
    if (dono && lista) {
      QObject::connect(dono, &EstadoLista::linhas_adicionadas, lista, [this] { preencher_lista(); });
      QObject::connect(dono, &EstadoLista::linhas_removidas, lista, [this] { preencher_lista(); });
      QObject::connect(dono, &EstadoLista::selecao_alterada, lista, [this] { selecao_do_dono(); });
      QObject::connect(lista, &QTreeWidget::itemSelectionChanged, lista, [this] { selecao_da_lista(); });
      // Rows already in the owner sent their signals before these connections existed, so the
      // first fill is done by hand.
      preencher_lista();
    }
    // The list is preferred as the forwarder's last argument, then the grid; with neither there is
    // no input to forward and none is created. The lambda reads pagina at each call, so a test may
    // switch pages after the wiring.
    if (QObject* pai = lista ? static_cast<QObject*>(lista) : static_cast<QObject*>(grade)) {
      auto* e = new EncaminhadorEventosRF(lista, grade, [this] { return pagina; }, pai);
      e->definir_aba(aba);
    }
  }

  // ---- the list following the owner ----
  void preencher_lista() {
    // Without the blocker, clear() could report an empty selection, which selecao_da_lista() would
    // store in the owner. Rows are created anew here, so item pointers from before a fill are no
    // longer valid.
    const QSignalBlocker bloqueio(lista);
    lista->clear();
    for (const QString& chave : dono->chaves_em_ordem()) {
      const auto* l = dono->linha(chave);
      auto* item = new QTreeWidgetItem({l->registro.nome});
      // The full path goes in the first column's user data, since two rows from different folders
      // may show the same name.
      item->setData(0, Qt::UserRole, l->registro.caminho);
      lista->addTopLevelItem(item);
    }
    selecao_do_dono();
  }
  void selecao_do_dono() {
    if (espelhando) return;
    const QSignalBlocker bloqueio(lista);
    const QSet<QString> marcadas = dono->chaves_selecionadas();
    for (int i = 0; i < lista->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = lista->topLevelItem(i);
      // Compares keys, not raw paths, because the owner's selection is a set of keys.
      item->setSelected(marcadas.contains(lista_regras::chave_caminho(item->data(0, Qt::UserRole).toString())));
    }
  }
  void selecao_da_lista() {
    QSet<QString> chaves;
    for (const QTreeWidgetItem* item : lista->selectedItems())
      chaves.insert(lista_regras::chave_caminho(item->data(0, Qt::UserRole).toString()));
    // The flag covers the signal the owner sends from inside definir_selecao(); it is lowered
    // right after so that later changes by the owner still reach the list.
    espelhando = true;
    dono->definir_selecao(chaves);
    espelhando = false;
  }
  // Matches the stored path as exact text, unlike the selection code, which goes through
  // chave_caminho(). Null when there is no list or no such row.
  QTreeWidgetItem* linha_de(const QString& caminho) const {
    if (!lista) return nullptr;
    for (int i = 0; i < lista->topLevelItemCount(); ++i)
      if (lista->topLevelItem(i)->data(0, Qt::UserRole).toString() == caminho) return lista->topLevelItem(i);
    return nullptr;
  }

  int avisos_heic = 0, atualizacoes = 0, cessoes = 0, retomadas = 0, ajustes_colunas = 0;
  QStringList tags_nao_lidas, linhas_pedidas, linhas_lidas;
  // What ordenacao_atual() answers. aplicar_ordenacao() does not touch it, so a test sets it
  // directly.
  std::pair<int, Qt::SortOrder> ordenacao{-1, Qt::AscendingOrder};
  int ordenacoes = 0;
  std::vector<int> larguras;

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
  // Moves one entry whatever the size of passo, and stops at the ends: with four sizes, index 2
  // goes to 3, and at 3 min(4, 3) changes nothing, so no signal is sent. A real change reaches the
  // tab through the connection made in ligar().
  void passo_tamanho_miniaturas(int passo) override {
    if (!combo || passo == 0) return;
    const int atual = combo->currentIndex();
    const int novo = passo > 0 ? std::min(atual + 1, combo->count() - 1) : std::max(atual - 1, 0);
    if (novo != atual) combo->setCurrentIndex(novo);
  }
  void ceder_miniaturas() override { ++cessoes; }
  void retomar_miniaturas() override { ++retomadas; }
  // A restored file gets a plain row in the owner.
  bool adicionar_linha(const QString& caminho) override {
    // Recorded before the checks, so refused requests show up here too.
    linhas_pedidas << caminho;
    if (!dono || !QFileInfo(caminho).isFile() || dono->contem_caminho(caminho)) return false;
    return dono->adicionar({registro(caminho)}).size() == 1;
  }
  void adicionar_linhas_lidas(const QStringList& caminhos) override { linhas_lidas << caminhos; }
  void ajustar_colunas_lista() override { ++ajustes_colunas; }
  void marcar_tags_nao_lidas(const QString& caminho) override {
    tags_nao_lidas << caminho;
    if (dono && dono->contem_caminho(caminho)) dono->marcar_tags_nao_lidas(lista_regras::chave_caminho(caminho));
  }
  // Every call sorts the fixture list, as a list without its own sort state would.
  void aplicar_ordenacao(int coluna, Qt::SortOrder ordem) override {
    ++ordenacoes;
    if (lista) lista->sortItems(coluna, ordem);
  }
  std::pair<int, Qt::SortOrder> ordenacao_atual() const override { return ordenacao; }

  // ---- the grid ----
  void definir_tamanho_grade(int lado) override {
    // For lado 100 the icons are 100x100 and the cells 134x146; preencher_grade() gives the items
    // 124x140, which fits inside a cell.
    if (!grade || lado <= 0) return;
    grade->setIconSize(QSize(lado, lado));
    grade->setGridSize(QSize(lado + 34, lado + 46));
  }
  void preencher_grade(const QList<EntradaGradeRF>& entradas, int lado) override {
    if (!grade) return;
    definir_tamanho_grade(lado);
    // Clearing a grid with selected items would otherwise look like the user changing the
    // selection.
    const QSignalBlocker bloqueio(grade);
    grade->clear();
    for (const EntradaGradeRF& e : entradas) {
      auto* item = new QListWidgetItem(e.texto);
      item->setSizeHint(QSize(lado + 24, lado + 40));
      item->setData(Qt::UserRole, e.caminho);
      // False until definir_dica_grade() replaces the first tooltip, so a test can tell which
      // items got their later one.
      item->setData(Qt::UserRole + 1, false);
      item->setToolTip(e.dica);
      grade->addItem(item);
    }
  }
  void definir_icone_grade(int posicao, const QImage& imagem) override {
    // item() is null for a position outside the grid, so an image that arrives for a longer,
    // earlier filling is dropped.
    if (grade)
      if (QListWidgetItem* item = grade->item(posicao)) item->setIcon(QIcon(QPixmap::fromImage(imagem)));
  }
  void definir_dica_grade(const QString& caminho, const QString& dica) override {
    if (!grade) return;
    for (int k = 0; k < grade->count(); ++k)
      if (grade->item(k)->data(Qt::UserRole).toString() == caminho) {
        grade->item(k)->setToolTip(dica);
        grade->item(k)->setData(Qt::UserRole + 1, true);
      }
  }
  void selecionar_na_grade(const QSet<QString>& caminhos) override {
    if (!grade) return;
    const QSignalBlocker bloqueio(grade);
    for (int k = 0; k < grade->count(); ++k)
      grade->item(k)->setSelected(caminhos.contains(grade->item(k)->data(Qt::UserRole).toString()));
  }
  QStringList selecao_grade() const override {
    QStringList r;
    if (grade)
      for (const QListWidgetItem* item : grade->selectedItems()) r << item->data(Qt::UserRole).toString();
    return r;
  }

  // ---- the list ----
  void definir_dica_linha(const QString& caminho, const QString& dica) override {
    if (QTreeWidgetItem* item = linha_de(caminho))
      for (int c = 0; c < std::max(1, lista->columnCount()); ++c) item->setToolTip(c, dica);
  }
  int largura_lista() const override {
    // Zero unless the list is visible with at least four columns, so a fixture that never shows
    // its list reports no width.
    return lista && lista->isVisible() && lista->columnCount() >= 4 ? lista->width() : 0;
  }
  void definir_larguras_lista(const std::vector<int>& l) override {
    // Kept even without a list, so the requested widths can be checked on their own.
    larguras = l;
    if (lista)
      for (size_t i = 0; i < l.size(); ++i) lista->setColumnWidth(int(i), l[i]);
  }
};
