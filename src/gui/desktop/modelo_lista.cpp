/*
 * Shows the owner's rows that are not hidden as a flat table; it stores only their keys and reads
 * each cell from the owner on request. The owner's notices drive the changes: removals, searches
 * and additions become range removals and insertions, sorts and renames a layout change, and
 * anything too scattered a reset. Two maps link owner positions and model rows, and they are
 * rebuilt after a change. While em_mudanca_ is above zero the maps are not used and lookups go by
 * key. Sorting starts at the owner too: sort only asks for it, and the notice comes back to
 * reordenar.
 */
#include "gui/desktop/modelo_lista.h"

#include "gui/desktop/busca_regras.h"

#include <algorithm>
#include <utility>

using estado_lista::LinhaLista;

ModeloLista::ModeloLista(EstadoLista* dono, QObject* parent) : QAbstractItemModel(parent), dono_(dono) {
  // Connected when the owner is made, before any screen: every other listener of the owner finds
  // the model already showing the change.
  connect(dono_, &EstadoLista::linhas_adicionadas, this, [this](const QStringList&) { sincronizar(true); });
  // A removal arrives in two notices. This first one comes while the owner still has the rows, so
  // their positions can be turned into model rows.
  connect(dono_, &EstadoLista::linhas_a_remover, this, [this](const std::vector<int>& posicoes) { remover_antes(posicoes); });
  connect(dono_, &EstadoLista::linhas_removidas, this, [this](const QStringList& fora) {
    for (const QString& c : fora) dicas_.remove(c);
    // The flag says remover_antes already took the rows out, and exchange clears it for the next
    // removal. The count is compared as well: if the model and the owner's shown rows differ in
    // number, a full comparison puts them in step.
    if (!std::exchange(ja_removidas_, false) || static_cast<int>(chaves_.size()) != dono_->tamanho() - dono_->n_ocultas()) {
      sincronizar();
      return;
    }
    reconstruir_mapas();
  });
  connect(dono_, &EstadoLista::filtro_aplicado, this, [this](const QStringList&) { refiltrar(); });
  connect(dono_, &EstadoLista::ordenacao_alterada, this, [this](int, Qt::SortOrder) { reordenar({}); });
  // The pairs of old and new keys go on to reordenar, so that an index held on a renamed row
  // follows it. Tooltips stored under the old keys are dropped.
  connect(dono_, &EstadoLista::caminhos_trocados, this, [this](const QStringList& antigas, const QStringList& novas) {
    QHash<QString, QString> renomeadas;
    renomeadas.reserve(antigas.size());
    for (qsizetype i = 0; i < antigas.size() && i < novas.size(); ++i) {
      renomeadas.insert(antigas[i], novas[i]);
      dicas_.remove(antigas[i]);
    }
    reordenar(renomeadas);
  });
  // Tags are read into rows in bulk (the pre-load): no column paints them and the tooltip is made
  // when it is shown, so they send no notice (each one would look its row up in the view).
  // Tags read anew replace a row's own tooltip; tags made unread leave it until they are read.
  connect(dono_, &EstadoLista::tags_definidas, this, [this](const QString& c) { dicas_.remove(c); });
  // Filled without insert notices, since no view can be attached while the model is being
  // constructed.
  for (int i = 0; i < dono_->tamanho(); ++i)
    if (!dono_->linha_em(i).oculta) chaves_.push_back(dono_->linha_em(i).registro.chave);
  reconstruir_mapas();
}

// ---- the model ----

QModelIndex ModeloLista::index(int linha, int coluna, const QModelIndex& pai) const {
  if (pai.isValid() || linha < 0 || coluna < 0 || coluna >= COLUNAS || linha >= rowCount()) return {};
  return createIndex(linha, coluna);
}

QModelIndex ModeloLista::parent(const QModelIndex&) const { return {}; }

int ModeloLista::rowCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(chaves_.size());
}

int ModeloLista::columnCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : COLUNAS; }

bool ModeloLista::hasChildren(const QModelIndex& pai) const { return !pai.isValid() && !chaves_.empty(); }

Qt::ItemFlags ModeloLista::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

const LinhaLista* ModeloLista::linha_de(const QModelIndex& indice) const {
  if (!indice.isValid() || indice.model() != this || indice.row() >= rowCount()) return nullptr;
  // By key, not by position: between the notices of a change the owner already holds the new
  // rows, and a row gone reads as empty.
  return dono_->linha(chaves_[static_cast<size_t>(indice.row())]);
}

// A text stored by definir_dica wins over the one built from the row until its entry in dicas_ is
// removed.
QString ModeloLista::dica(const LinhaLista& l) const {
  const auto it = dicas_.constFind(l.registro.chave);
  if (it != dicas_.constEnd()) return *it;
  const auto& r = l.registro;
  busca_regras::CamposTooltip c{r.nome, r.data_origem_texto, r.tamanho_texto, r.tipo, {}, {}, l.tags};
  if (l.titulo_assunto) {
    c.titulo = l.titulo_assunto->first;
    c.assunto = l.titulo_assunto->second;
  }
  return busca_regras::texto_tooltip(c);
}

QVariant ModeloLista::data(const QModelIndex& indice, int papel) const {
  const LinhaLista* l = linha_de(indice);
  if (!l) return {};
  const auto& r = l->registro;
  const int coluna = indice.column();
  switch (papel) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (coluna) {
        case 0: return r.nome;
        case 1: return r.data_origem_texto;
        case 2: return r.tamanho_texto;
        default: return r.tipo;
      }
    case Qt::ToolTipRole:
      return dica(*l);
    // Sorting uses raw values and not the shown texts: a file of 1536 bytes reads "1.5 KB" but is
    // compared as 1536.
    case papeis_lista::CHAVE_ORDEM:
      switch (coluna) {
        case 0: return l->ordem_nome;
        case 1: return r.timestamp_origem;
        case 2: return QVariant::fromValue<qlonglong>(r.tamanho_bytes);
        default: return l->ordem_tipo;
      }
    default:
      break;
  }
  // The roles below answer in the first column only; an index in another column gets an empty
  // value for them.
  if (coluna != 0) return {};
  switch (papel) {
    case papeis_lista::CAMINHO: return r.caminho;
    case papeis_lista::NOME: return r.nome;
    case papeis_lista::TAGS_LIDAS: return l->tags_lidas;
    case papeis_lista::TAGS: return l->tags;
    case papeis_lista::TITULO_ASSUNTO:
      // An invalid value marks a row whose title and subject are not set, as distinct from a pair
      // of empty texts.
      return l->titulo_assunto ? QVariant(QStringList{l->titulo_assunto->first, l->titulo_assunto->second}) : QVariant();
    case papeis_lista::CHAVE: return r.chave;
    default: return {};
  }
}

QVariant ModeloLista::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (orientacao != Qt::Horizontal || secao < 0 || secao >= COLUNAS) return {};
  if (papel == Qt::DisplayRole || papel == Qt::EditRole) return cabecalhos_[secao];
  return {};
}

bool ModeloLista::setHeaderData(int secao, Qt::Orientation orientacao, const QVariant& valor, int papel) {
  if (orientacao != Qt::Horizontal || secao < 0 || secao >= COLUNAS ||
      (papel != Qt::DisplayRole && papel != Qt::EditRole))
    return false;
  const QString texto = valor.toString();
  if (cabecalhos_[secao] == texto) return true;
  cabecalhos_[secao] = texto;
  emit headerDataChanged(orientacao, secao, secao);
  return true;
}

// No row moves here. The owner sorts, and its ordenacao_alterada notice brings the new order back
// through reordenar, so the two cannot end up with different orders.
void ModeloLista::sort(int coluna, Qt::SortOrder ordem) { dono_->ordenar(coluna, ordem); }

// ---- rows and keys ----

QString ModeloLista::chave(int linha) const {
  return linha >= 0 && linha < rowCount() ? chaves_[static_cast<size_t>(linha)] : QString();
}

int ModeloLista::linha_da_chave(const QString& c) const {
  // In the middle of a change the maps do not match the rows, so the key is searched for in
  // chaves_ itself, at linear cost.
  if (em_mudanca_ > 0) {
    const auto it = std::find(chaves_.cbegin(), chaves_.cend(), c);
    return it == chaves_.cend() ? -1 : static_cast<int>(it - chaves_.cbegin());
  }
  const int p = dono_->posicao(c);
  // A row that the owner has but hides maps to -1, the same answer as for an unknown key.
  return p < 0 || p >= static_cast<int>(linha_modelo_.size()) ? -1 : linha_modelo_[static_cast<size_t>(p)];
}

QModelIndex ModeloLista::indice_da_chave(const QString& c, int coluna) const {
  const int linha = linha_da_chave(c);
  return linha < 0 ? QModelIndex() : index(linha, coluna);
}

QSet<QString> ModeloLista::chaves_de(const QItemSelection& selecao) const {
  QSet<QString> r;
  for (const QItemSelectionRange& faixa : selecao) {
    if (faixa.parent().isValid() || faixa.model() != this) continue;
    // Clamped to the present rows, so a range reaching past the end does not read outside chaves_.
    const int fim = std::min(faixa.bottom(), rowCount() - 1);
    for (int i = std::max(0, faixa.top()); i <= fim; ++i) r.insert(chaves_[static_cast<size_t>(i)]);
  }
  return r;
}

// Neighbouring selected rows are merged: with rows 2, 3, 4 and 7 selected the result has two
// ranges, 2 to 4 and 7 to 7, each across all the columns.
QItemSelection ModeloLista::selecao_do_dono() const {
  QItemSelection sel;
  const int n = rowCount();
  if (n == 0 || dono_->n_selecionadas() == 0) return sel;
  int inicio = -1;
  auto fechar = [&](int ultima) {
    if (inicio >= 0) sel.append(QItemSelectionRange(index(inicio, 0), index(ultima, COLUNAS - 1)));
    inicio = -1;
  };
  const bool em_passo = em_mudanca_ == 0 && static_cast<int>(posicao_dono_.size()) == n;
  for (int i = 0; i < n; ++i) {
    // In step with the owner its position is known; between notices the key is looked up.
    const LinhaLista* l = em_passo ? &dono_->linha_em(posicao_dono_[static_cast<size_t>(i)])
                                   : dono_->linha(chaves_[static_cast<size_t>(i)]);
    const bool marcada = l && l->selecionada;
    if (marcada && inicio < 0) inicio = i;
    if (!marcada) fechar(i - 1);
  }
  // Closes a run that reaches the last row, where no unselected row follows to end it.
  fechar(n - 1);
  return sel;
}

QString ModeloLista::dica_da_chave(const QString& c) const {
  const LinhaLista* l = dono_->linha(c);
  return l ? dica(*l) : QString();
}

// The text is stored even when the row is hidden, and is there when a search shows it again. The
// notice goes out only for a row the model has.
void ModeloLista::definir_dica(const QString& c, const QString& texto) {
  dicas_.insert(c, texto);
  const int linha = linha_da_chave(c);
  if (linha >= 0) emit dataChanged(index(linha, 0), index(linha, COLUNAS - 1), {Qt::ToolTipRole});
}

// ---- following the owner ----

void ModeloLista::reconstruir_mapas() {
  // chaves_ must already follow the owner's shown rows, since the rows are numbered by walking the
  // owner alone. For A, B hidden and C, linha_modelo_ becomes 0, -1, 1 and posicao_dono_ becomes
  // 0, 2.
  const int n = dono_->tamanho();
  linha_modelo_.assign(static_cast<size_t>(n), -1);
  posicao_dono_.clear();
  // Leaves linha_modelo_ all -1 and posicao_dono_ empty, so that nothing reads an old position
  // during a change.
  if (em_mudanca_ > 0) return;
  // Rows in step with the owner's shown rows: one walk, no lookups.
  posicao_dono_.reserve(chaves_.size());
  for (int i = 0; i < n; ++i)
    if (!dono_->linha_em(i).oculta) {
      linha_modelo_[static_cast<size_t>(i)] = static_cast<int>(posicao_dono_.size());
      posicao_dono_.push_back(i);
    }
}

void ModeloLista::recomecar() {
  beginResetModel();
  chaves_.clear();
  chaves_.reserve(static_cast<size_t>(dono_->tamanho()));
  for (int i = 0; i < dono_->tamanho(); ++i)
    if (!dono_->linha_em(i).oculta) chaves_.push_back(dono_->linha_em(i).registro.chave);
  // Before endResetModel, because views ask the model again as soon as that notice goes out.
  reconstruir_mapas();
  endResetModel();
}

void ModeloLista::remover_antes(const std::vector<int>& posicoes) {
  // The rows are still the owner's: their model rows come from the map, without a lookup by key.
  ja_removidas_ = false;
  if (em_mudanca_ > 0) return;
  struct Faixa {
    int de, ate;
  };
  std::vector<Faixa> faixas;
  for (int p : posicoes) {
    if (p < 0 || p >= static_cast<int>(linha_modelo_.size())) return;
    const int linha = linha_modelo_[static_cast<size_t>(p)];
    if (linha < 0) continue;  // hidden: not a row of the model
    // Relies on ascending positions: model rows 3, 4, 5 and 9 become the ranges 3 to 5 and 9 to 9.
    if (!faixas.empty() && faixas.back().ate == linha - 1)
      faixas.back().ate = linha;
    else
      faixas.push_back({linha, linha});
    if (static_cast<int>(faixas.size()) > MAX_FAIXAS) return;  // one reset, after the change
  }
  ++em_mudanca_;
  // From the last range to the first, so that a removal does not shift the rows of the ranges
  // still to come.
  for (auto it = faixas.crbegin(); it != faixas.crend(); ++it) {
    beginRemoveRows({}, it->de, it->ate);
    chaves_.erase(chaves_.begin() + it->de, chaves_.begin() + it->ate + 1);
    endRemoveRows();
  }
  --em_mudanca_;
  // The maps stay as they were until linhas_removidas, when the owner has dropped the rows too.
  ja_removidas_ = true;
}

void ModeloLista::refiltrar() {
  // A search keeps the owner's order and positions: the map from owner position to model row
  // still holds, so the rows going out and coming in are found in one walk, without lookups.
  const int n = dono_->tamanho();
  if (em_mudanca_ > 0 || static_cast<int>(linha_modelo_.size()) != n) {
    sincronizar();
    return;
  }
  struct Faixa {
    int de, ate;
  };
  // saem counts in the old rows, entram in the final ones. If A, B, C were shown and the search
  // now shows B and D, saem gets 0 and 2, entram gets 1 and chegam holds D.
  std::vector<Faixa> saem, entram;
  std::vector<QString> chegam;
  auto juntar = [](std::vector<Faixa>& faixas, int i) {
    if (!faixas.empty() && faixas.back().ate == i - 1)
      faixas.back().ate = i;
    else
      faixas.push_back({i, i});
  };
  int nova = 0;
  for (int p = 0; p < n; ++p) {
    const LinhaLista& l = dono_->linha_em(p);
    const int antiga = linha_modelo_[static_cast<size_t>(p)];
    if (l.oculta) {
      if (antiga >= 0) juntar(saem, antiga);
      continue;
    }
    if (antiga < 0) {
      juntar(entram, nova);
      chegam.push_back(l.registro.chave);
    }
    ++nova;
    // Checked during the walk, so a search that changes rows all over the list stops early and
    // costs a single reset.
    if (static_cast<int>(saem.size() + entram.size()) > MAX_FAIXAS) {
      recomecar();
      return;
    }
  }
  if (saem.empty() && entram.empty()) return;
  ++em_mudanca_;
  for (auto it = saem.crbegin(); it != saem.crend(); ++it) {
    beginRemoveRows({}, it->de, it->ate);
    chaves_.erase(chaves_.begin() + it->de, chaves_.begin() + it->ate + 1);
    endRemoveRows();
  }
  size_t proxima = 0;
  // In ascending order, after all the removals: when a range is inserted everything before it is
  // already in place, so f.de is its final row. proxima marks how much of chegam has been used.
  for (const Faixa& f : entram) {
    beginInsertRows({}, f.de, f.ate);
    const size_t k = static_cast<size_t>(f.ate - f.de + 1);
    chaves_.insert(chaves_.begin() + f.de, chegam.begin() + static_cast<std::ptrdiff_t>(proxima),
                   chegam.begin() + static_cast<std::ptrdiff_t>(proxima + k));
    proxima += k;
    endInsertRows();
  }
  --em_mudanca_;
  reconstruir_mapas();
}

// The general way into step with the owner, for when the maps cannot be relied on to tell what
// changed. so_entradas spares a lookup per row when rows were only added.
void ModeloLista::sincronizar(bool so_entradas) {
  const int n = dono_->tamanho();
  std::vector<QString> novas;
  novas.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (!dono_->linha_em(i).oculta) novas.push_back(dono_->linha_em(i).registro.chave);

  // One walk over both sequences. The rows that stay keep their order, so a row of the new
  // sequence that is not the next staying row of the old one came in.
  struct Faixa {
    int de, ate;
  };
  std::vector<Faixa> saem, entram;
  auto juntar = [](std::vector<Faixa>& faixas, int i) {
    if (!faixas.empty() && faixas.back().ate == i - 1)
      faixas.back().ate = i;
    else
      faixas.push_back({i, i});
  };
  auto fica = [this, so_entradas](const QString& c) {
    if (so_entradas) return true;  // an add: every row shown stays
    const int p = dono_->posicao(c);
    return p >= 0 && !dono_->linha_em(p).oculta;
  };
  const int m = static_cast<int>(chaves_.size());
  const int k = static_cast<int>(novas.size());
  bool coerente = true;
  int i = 0, j = 0;
  while (i < m || j < k) {
    // Leaving rows are tested first, so the comparison below sees only staying ones. From A, B, C
    // to A, X, C, the A matches, B leaves as old row 1, X enters as new row 1 and C matches.
    if (i < m && !fica(chaves_[static_cast<size_t>(i)])) {
      juntar(saem, i++);
    } else if (i < m && j < k && novas[static_cast<size_t>(j)] == chaves_[static_cast<size_t>(i)]) {
      ++i;
      ++j;
    } else if (j < k) {
      juntar(entram, j++);
    } else {
      coerente = false;  // a staying row out of its order: not a change of this kind
      break;
    }
    if (static_cast<int>(saem.size() + entram.size()) > MAX_FAIXAS) break;
  }
  if (saem.empty() && entram.empty() && coerente) {
    // The shown rows are the same, but hidden ones may have come or gone, which moves the owner's
    // positions.
    reconstruir_mapas();
    return;
  }
  if (!coerente || static_cast<int>(saem.size() + entram.size()) > MAX_FAIXAS) {
    recomecar();
    return;
  }
  ++em_mudanca_;
  for (auto it = saem.crbegin(); it != saem.crend(); ++it) {
    beginRemoveRows({}, it->de, it->ate);
    chaves_.erase(chaves_.begin() + it->de, chaves_.begin() + it->ate + 1);
    endRemoveRows();
  }
  for (const Faixa& f : entram) {
    beginInsertRows({}, f.de, f.ate);
    // novas is the whole final sequence, so the final rows index it directly, unlike chegam in
    // refiltrar.
    chaves_.insert(chaves_.begin() + f.de, novas.begin() + f.de, novas.begin() + f.ate + 1);
    endInsertRows();
  }
  --em_mudanca_;
  reconstruir_mapas();
}

void ModeloLista::reordenar(const QHash<QString, QString>& renomeadas) {
  std::vector<QString> novas;
  novas.reserve(chaves_.size());
  for (int i = 0; i < dono_->tamanho(); ++i)
    if (!dono_->linha_em(i).oculta) novas.push_back(dono_->linha_em(i).registro.chave);
  // A pure reorder keeps the number of rows; any other count cannot be told as a layout change.
  if (novas.size() != chaves_.size()) {
    recomecar();
    return;
  }
  // A layout change lets selections and the current row survive, where a reset would drop them.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the notice above, because views and selection models may create persistent indexes
  // in answer to it.
  const QModelIndexList antes = persistentIndexList();
  std::vector<QString> antigas;
  antigas.swap(chaves_);
  chaves_ = std::move(novas);
  // Must come before the loop, since linha_da_chave reads the new rows from these maps.
  reconstruir_mapas();
  QModelIndexList depois;
  depois.reserve(antes.size());
  for (const QModelIndex& a : antes) {
    const QString& c = antigas[static_cast<size_t>(a.row())];
    // From old row to old key, then to the new key if it was renamed, then to the new row. If "a"
    // in row 0 became "z" and now sits in row 5, its index moves from 0 to 5; a key no longer
    // shown gives an invalid index.
    const int linha = linha_da_chave(renomeadas.value(c, c));
    depois.append(linha < 0 ? QModelIndex() : index(linha, a.column()));
  }
  changePersistentIndexList(antes, depois);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
