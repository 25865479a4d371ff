// The workspace file list as an item model over its owner (EstadoLista), without widgets. Its
// rows are the owner's shown rows in display order: rows the search hides are not rows of the
// model, so a view never spends anything on them, and a search is one batch of row removals and
// inserts (or one reset). Four columns: name, origin date, size, type. GUI thread only.
#pragma once

#include "gui/desktop/estado_lista.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QItemSelection>
#include <QSet>
#include <QString>

#include <vector>

// Data roles on column 0 of a row (the sort key on every column).
namespace papeis_lista {
inline constexpr int CAMINHO = Qt::UserRole;             // the file's path as given
inline constexpr int CHAVE_ORDEM = Qt::UserRole + 1;     // per column: the sort key
inline constexpr int NOME = Qt::UserRole + 2;            // display name
inline constexpr int TAGS_LIDAS = Qt::UserRole + 3;      // bool: the file's tags were read into TAGS
inline constexpr int TAGS = Qt::UserRole + 4;            // list of tag texts
inline constexpr int TITULO_ASSUNTO = Qt::UserRole + 5;  // [XPTitle, XPSubject] or null
inline constexpr int CHAVE = Qt::UserRole + 6;           // the path's presence key (the row's name in EstadoLista)
}  // namespace papeis_lista

class ModeloLista : public QAbstractItemModel {
  Q_OBJECT
 public:
  static constexpr int COLUNAS = 4;
  // Above this many separate runs of rows in and out, a change is shown as one reset: each run's
  // notice costs the view and the selection a pass of their own.
  static constexpr int MAX_FAIXAS = 32;

  explicit ModeloLista(EstadoLista* dono, QObject* parent = nullptr);

  EstadoLista* dono() const { return dono_; }

  QModelIndex index(int linha, int coluna, const QModelIndex& pai = {}) const override;
  QModelIndex parent(const QModelIndex& indice) const override;
  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  bool hasChildren(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;
  bool setHeaderData(int secao, Qt::Orientation orientacao, const QVariant& valor, int papel = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  // Sorting is the owner's: the view's rows follow in one layout change.
  void sort(int coluna, Qt::SortOrder ordem = Qt::AscendingOrder) override;

  // ---- rows and keys ----
  // The presence key of a model row; empty out of range.
  QString chave(int linha) const;
  // The model row of a key; -1 when the key is not listed or its row is hidden.
  int linha_da_chave(const QString& chave) const;
  QModelIndex indice_da_chave(const QString& chave, int coluna = 0) const;
  // The keys of the rows a selection covers.
  QSet<QString> chaves_de(const QItemSelection& selecao) const;
  // The owner's selected rows among the shown ones, as ranges over every column (consecutive rows
  // merged: every row selected is one range).
  QItemSelection selecao_do_dono() const;
  // Whether rows are going in or out right now (between a begin and an end notice).
  bool em_mudanca() const { return em_mudanca_ > 0; }

  // A tooltip of its own for a row (the hover read's, with face names; the face tab's), until the
  // row's tags are read again or its path changes. Without one a row's tooltip is made from what
  // the owner knows of it.
  void definir_dica(const QString& chave, const QString& texto);
  // The tooltip of any listed row, hidden ones included (the thumbnails show those too).
  QString dica_da_chave(const QString& chave) const;

 private:
  const EstadoLista::LinhaLista* linha_de(const QModelIndex& indice) const;
  // The owner's shown rows, compared with the model's: the rows gone out and come in are given as
  // runs of removals and inserts, or as one reset when there are many runs. Only for changes that
  // keep the order of the rows that stay (adds, removals, searches).
  // so_entradas: rows only came in (an add), none went out.
  void sincronizar(bool so_entradas = false);
  // The search hid or showed rows (order and positions unchanged).
  void refiltrar();
  // Rows about to leave the owner, by display position: a few runs go out of the model now, while
  // the rows are still there to read.
  void remover_antes(const std::vector<int>& posicoes);
  // The owner's rows moved (a sort) and some changed key (renamed, in the given map): one layout
  // change, persistent indexes carried to their rows' new places.
  void reordenar(const QHash<QString, QString>& renomeadas);
  void reconstruir_mapas();
  void recomecar();
  QString dica(const EstadoLista::LinhaLista& l) const;

  EstadoLista* dono_;
  std::vector<QString> chaves_;  // model row -> presence key
  std::vector<int> linha_modelo_;  // owner position -> model row, -1 when hidden
  std::vector<int> posicao_dono_;  // model row -> owner position (both in step with the owner)
  QHash<QString, QString> dicas_;
  QString cabecalhos_[COLUNAS];
  int em_mudanca_ = 0;
  bool ja_removidas_ = false;  // the rows of the owner's removal under way already left
};
