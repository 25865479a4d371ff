/*
 * Holds the rows of a file list with their order, selection, filter, current row and tag state,
 * and announces changes by signals. The vector linhas_ owns the rows in display order, while
 * posicoes_ finds the same row objects by key; each row also stores its own index. Changes to the
 * rows must keep these three and the running counters in step before the closing signal goes out.
 * Adding and renaming rely on the list already being sorted by coluna_ and ordem_, since they
 * merge or insert instead of sorting everything. CacheTags keeps tag texts by path and mirrors
 * them into the rows.
 */
#include "gui/desktop/estado_lista.h"

#include "core/modulo_facial_tags.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

using estado_lista::LinhaLista;

namespace {

// Computes the folded texts once, so that a sort doesn't fold two names per comparison. Must run
// again whenever nome or tipo changes, or the row sorts under its old name.
void preencher_chaves(LinhaLista& l) {
  l.ordem_nome = l.registro.nome.toLower();
  l.ordem_tipo = l.registro.tipo.toLower();
  l.nome_dobrado = modulo_facial::dobrar_caixa(l.registro.nome);
}

// A presence key naming a HEIC or HEIF file. The dot first: most names fail there.
bool chave_heic_heif(const QString& c) {
  // The length test keeps the index from going negative. For "a.heic", 6 characters, the dot is
  // looked for at index 1 and the last four give "heic".
  if (c.size() < 5 || c[c.size() - 5] != QLatin1Char('.')) return false;
  const QStringView ext = QStringView(c).right(4);
  return ext.compare(u"heic", Qt::CaseInsensitive) == 0 || ext.compare(u"heif", Qt::CaseInsensitive) == 0;
}
// Gives the amount by which n_heic_heif_ moves when these keys enter or leave the list.
int contar_heic_heif(const QStringList& chaves) {
  int n = 0;
  for (const QString& c : chaves) n += chave_heic_heif(c) ? 1 : 0;
  return n;
}

}  // namespace

EstadoLista::EstadoLista(QObject* parent) : QObject(parent) {}

// ---- reading ----

const LinhaLista* EstadoLista::linha(const QString& chave) const { return posicoes_.value(chave, nullptr); }

LinhaLista* EstadoLista::linha_mut(const QString& chave) { return posicoes_.value(chave, nullptr); }

// Reads the index stored in the row, without a search, so it is right only after renumerar has
// followed a move. An unlisted key gives -1.
int EstadoLista::posicao(const QString& chave) const {
  const LinhaLista* l = posicoes_.value(chave, nullptr);
  return l ? l->posicao : -1;
}

QStringList EstadoLista::chaves_em_ordem() const {
  QStringList r;
  r.reserve(tamanho());
  for (const auto& pl : linhas_) r.append(pl->registro.chave);
  return r;
}

QStringList EstadoLista::caminhos_em_ordem() const {
  QStringList r;
  r.reserve(tamanho());
  for (const auto& pl : linhas_) r.append(pl->registro.caminho);
  return r;
}

QStringList EstadoLista::caminhos_visiveis() const {
  QStringList r;
  for (const auto& pl : linhas_)
    if (!pl->oculta) r.append(pl->registro.caminho);
  return r;
}

// Includes selected rows the filter hides; entrada_tarefa is the one that leaves them out.
QStringList EstadoLista::caminhos_selecionados() const {
  QStringList r;
  r.reserve(n_selecionadas_);
  for (const auto& pl : linhas_)
    if (pl->selecionada) r.append(pl->registro.caminho);
  return r;
}

QSet<QString> EstadoLista::chaves_selecionadas() const {
  QSet<QString> r;
  r.reserve(n_selecionadas_);
  for (const auto& pl : linhas_)
    if (pl->selecionada) r.insert(pl->registro.chave);
  return r;
}

QSet<QString> EstadoLista::chaves_ocultas() const {
  QSet<QString> r;
  for (const auto& pl : linhas_)
    if (pl->oculta) r.insert(pl->registro.chave);
  return r;
}

QSet<QString> EstadoLista::chaves() const {
  QSet<QString> r;
  r.reserve(tamanho());
  for (const auto& pl : linhas_) r.insert(pl->registro.chave);
  return r;
}

// The files a task works on: visible, selected rows in list order, each file once. The check for
// an existing file goes through e_arquivo when one is given, otherwise to the disk.
QStringList EstadoLista::entrada_tarefa(const estado_lista::EArquivo& e_arquivo) const {
  QStringList entrada;
  QSet<QString> vistos;
  for (const auto& pl : linhas_) {
    const LinhaLista& l = *pl;
    if (l.oculta || !l.selecionada) continue;
    const QString& c = l.registro.caminho;
    if (c.isEmpty()) continue;
    // Used only to recognise duplicates: "/a/x.jpg" and "/a/./x.jpg" both clean to "/a/x.jpg", so
    // the second is skipped. The path returned keeps the row's own spelling.
    const QString normal = QDir::cleanPath(QFileInfo(c).absoluteFilePath());
    if (vistos.contains(normal)) continue;
    // Recorded before the file check, so a missing file listed under two spellings is checked
    // once.
    vistos.insert(normal);
    if (e_arquivo ? e_arquivo(c) : QFileInfo(c).isFile()) entrada.append(c);
  }
  return entrada;
}

// ---- order ----

bool EstadoLista::menor(const LinhaLista& a, const LinhaLista& b) const {
  // A strict "less than" on the current column alone. Equal rows compare false both ways, which
  // leaves their order to the stable sorts and merges that call this.
  switch (coluna_) {
    case 1:
      return a.registro.timestamp_origem < b.registro.timestamp_origem;
    case 2:
      return a.registro.tamanho_bytes < b.registro.tamanho_bytes;
    case 3:
      return a.ordem_tipo < b.ordem_tipo;
    default:
      return a.ordem_nome < b.ordem_nome;
  }
}

// Restores the rule that linhas_[i]->posicao equals i. Rows before desde are not touched, so they
// must not have moved.
void EstadoLista::renumerar(size_t desde) {
  for (size_t i = desde; i < linhas_.size(); ++i) linhas_[i]->posicao = static_cast<int>(i);
}

// Counts from scratch, for the filter, which can flip many rows at once; the selection methods and
// remover adjust the counters as they go.
void EstadoLista::recontar() {
  n_selecionadas_ = 0;
  n_ocultas_ = 0;
  for (const auto& pl : linhas_) {
    const LinhaLista& l = *pl;
    n_selecionadas_ += l.selecionada ? 1 : 0;
    n_ocultas_ += l.oculta ? 1 : 0;
  }
}

void EstadoLista::reordenar() {
  // A stable sort: ties keep the order they had. The keys stay: only positions are written.
  auto cmp = [this](const std::unique_ptr<LinhaLista>& a, const std::unique_ptr<LinhaLista>& b) {
    // Descending order swaps the arguments instead of negating the result: a negated "less than"
    // would be true for ties, which is not a valid ordering for the sort.
    return ordem_ == Qt::AscendingOrder ? menor(*a, *b) : menor(*b, *a);
  };
  std::stable_sort(linhas_.begin(), linhas_.end(), cmp);
  renumerar();
}

void EstadoLista::ordenar(int coluna, Qt::SortOrder ordem) {
  // A column outside 0 to 3 falls back to the name, so 7 sorts as 0.
  coluna_ = (coluna >= 0 && coluna < 4) ? coluna : 0;
  ordem_ = ordem;
  reordenar();
  emit ordenacao_alterada(coluna_, ordem_);
}

// ---- rows ----

QStringList EstadoLista::adicionar(const std::vector<lista_regras::MetadadosArquivo>& registros) {
  // Keys in the order the records came, not in the order the rows end up in.
  QStringList novas;
  std::vector<std::unique_ptr<LinhaLista>> chegadas;
  chegadas.reserve(registros.size());
  for (const auto& r : registros) {
    auto l = std::make_unique<LinhaLista>();
    l->registro = r;
    // Fields the record left empty are filled from its path or its numbers. The key has to come
    // first, as the duplicate test below depends on it.
    if (l->registro.chave.isEmpty()) l->registro.chave = lista_regras::chave_caminho(r.caminho);
    if (l->registro.nome.isEmpty()) l->registro.nome = QFileInfo(r.caminho).fileName();
    if (l->registro.tamanho_texto.isEmpty())
      l->registro.tamanho_texto = lista_regras::formatar_tamanho_arquivo(l->registro.tamanho_bytes);
    // A timestamp of zero or less replaces even a text the record brought, so text and number
    // can't disagree.
    if (l->registro.data_origem_texto.isEmpty() || !(l->registro.timestamp_origem > 0))
      l->registro.data_origem_texto = lista_regras::texto_data_origem(l->registro.timestamp_origem);
    // Entered at once: a key given twice in one call gets one row.
    if (posicoes_.contains(l->registro.chave)) continue;
    // After the name has been filled in, because the sort keys are made from it.
    preencher_chaves(*l);
    tomar_cache(*l);
    // The raw pointer stays good when the unique_ptr is moved between vectors: ownership moves,
    // the row object keeps its address.
    posicoes_.insert(l->registro.chave, l.get());
    carrinho_.adicionar_se_ausente(l->registro.caminho);
    novas.append(l->registro.chave);
    chegadas.push_back(std::move(l));
  }
  if (novas.isEmpty()) return novas;
  // The new rows sorted among themselves, then merged: ties keep the listed rows first, as a
  // stable sort of the whole list would.
  auto cmp = [this](const std::unique_ptr<LinhaLista>& a, const std::unique_ptr<LinhaLista>& b) {
    return ordem_ == Qt::AscendingOrder ? menor(*a, *b) : menor(*b, *a);
  };
  std::stable_sort(chegadas.begin(), chegadas.end(), cmp);
  std::vector<std::unique_ptr<LinhaLista>> fundidas;
  fundidas.reserve(linhas_.size() + chegadas.size());
  // Moves the pointers, since a unique_ptr can't be copied. Both ranges must be sorted by cmp;
  // std::merge takes from the first one on ties.
  std::merge(std::make_move_iterator(linhas_.begin()), std::make_move_iterator(linhas_.end()),
             std::make_move_iterator(chegadas.begin()), std::make_move_iterator(chegadas.end()),
             std::back_inserter(fundidas), cmp);
  linhas_.swap(fundidas);
  renumerar();
  n_heic_heif_ += contar_heic_heif(novas);
  emit linhas_adicionadas(novas);
  return novas;
}

QStringList EstadoLista::remover(const QSet<QString>& chaves) {
  QStringList fora;
  if (chaves.isEmpty() || linhas_.empty()) return fora;
  // By key, not by a walk over every row: a few rows out of a long list cost their own count
  // and one pass of pointer moves.
  std::vector<int> posicoes;
  posicoes.reserve(static_cast<size_t>(chaves.size()));
  // Keys that are not listed are passed over, and if none is listed the call ends without a
  // signal.
  for (const QString& c : chaves)
    if (const LinhaLista* l = posicoes_.value(c, nullptr)) posicoes.push_back(l->posicao);
  if (posicoes.empty()) return fora;
  // Ascending order is needed by the compaction below, which meets the removed positions one after
  // the other.
  std::sort(posicoes.begin(), posicoes.end());
  // Sent while the rows are still in place, so a listener can still read what is about to go.
  emit linhas_a_remover(posicoes);
  QSet<QString> caminhos_fora;
  for (int p : posicoes) {
    const LinhaLista& l = *linhas_[static_cast<size_t>(p)];
    fora.append(l.registro.chave);
    caminhos_fora.insert(l.registro.caminho);
    n_selecionadas_ -= l.selecionada ? 1 : 0;
    n_ocultas_ -= l.oculta ? 1 : 0;
    posicoes_.remove(l.registro.chave);
  }
  size_t escrita = static_cast<size_t>(posicoes.front());
  size_t proxima = 0;
  // Closes the gaps in one pass. With 5 rows and positions {1, 3}: row 2 moves to slot 1, row 4 to
  // slot 2, and escrita ends at 3, the new size. The first slot visited is a removed one, so a row
  // is never moved onto itself.
  for (size_t i = escrita; i < linhas_.size(); ++i) {
    if (proxima < posicoes.size() && static_cast<size_t>(posicoes[proxima]) == i) {
      ++proxima;
      continue;
    }
    linhas_[escrita++] = std::move(linhas_[i]);
  }
  linhas_.resize(escrita);
  // Rows before the first removed position kept their index.
  renumerar(static_cast<size_t>(posicoes.front()));
  // A cart entry leaves only when no remaining row still lists that path.
  QSet<QString> ainda;
  // Collected apart and subtracted afterwards, because the set can't be changed while it is being
  // walked.
  for (const QString& c : caminhos_fora)
    if (contem_caminho(c)) ainda.insert(c);
  caminhos_fora.subtract(ainda);
  carrinho_.remover_varios(caminhos_fora);
  // Noted now but announced last, after linhas_removidas, when the list is consistent again.
  const bool atual_saiu = !atual_.isEmpty() && !posicoes_.contains(atual_);
  if (atual_saiu) atual_.clear();
  n_heic_heif_ -= contar_heic_heif(fora);
  emit linhas_removidas(fora);
  if (atual_saiu) emit atual_alterada(QString());
  return fora;
}

void EstadoLista::limpar() {
  // Taken first: the keys live in the rows that the next line destroys.
  const QStringList todas = chaves_em_ordem();
  linhas_.clear();
  posicoes_.clear();
  carrinho_.limpar();
  n_selecionadas_ = n_ocultas_ = n_heic_heif_ = 0;
  filtro_ativo_ = false;
  const bool tinha_atual = !atual_.isEmpty();
  atual_.clear();
  if (!todas.isEmpty()) emit linhas_removidas(todas);
  if (tinha_atual) emit atual_alterada(QString());
}

// Renames one row. True only when the old path is listed and the new key is free.
bool EstadoLista::trocar_caminho(const QString& antigo, const QString& novo,
                                 std::optional<lista_regras::MetadadosArquivo> registro) {
  Troca t{antigo, novo, lista_regras::chave_caminho(antigo), lista_regras::chave_caminho(novo), std::move(registro)};
  return aplicar_trocas({std::move(t)}) == 1;
}

int EstadoLista::trocar_caminhos(const QList<QPair<QString, QString>>& pares, QList<bool>* feitos,
                                 const std::vector<lista_regras::MetadadosArquivo>* registros) {
  std::vector<Troca> trocas;
  trocas.reserve(static_cast<size_t>(pares.size()));
  int i = 0;
  // The running index ties each pair to its record and to its place in feitos, since
  // aplicar_trocas may drop pairs and lose the original numbering.
  for (const auto& [antigo, novo] : pares) {
    std::optional<lista_regras::MetadadosArquivo> r;
    // A pair beyond the end of registros gets no record; its row then keeps its size and date.
    if (registros && static_cast<size_t>(i) < registros->size()) r = (*registros)[static_cast<size_t>(i)];
    trocas.push_back({antigo, novo, lista_regras::chave_caminho(antigo), lista_regras::chave_caminho(novo), r, i});
    ++i;
  }
  if (feitos) *feitos = QList<bool>(pares.size(), false);
  return aplicar_trocas(std::move(trocas), feitos);
}

// Renames a batch as one step, so chains and swaps work whatever order the pairs come in. Pairs
// that can't be carried out are left out without stopping the others; the result is the number
// done.
int EstadoLista::aplicar_trocas(std::vector<Troca> trocas, QList<bool>* feitos) {
  // Each listed row once; then leave out, until nothing changes, every pair whose new key stays
  // taken: by a row that doesn't move, or by another pair's new key.
  {
    QSet<QString> vistas;
    std::vector<Troca> validas;
    for (Troca& t : trocas) {
      // An unlisted old key is dropped, and of two pairs for the same row the first wins.
      if (!posicoes_.contains(t.chave_antiga) || vistas.contains(t.chave_antiga)) continue;
      vistas.insert(t.chave_antiga);
      validas.push_back(std::move(t));
    }
    trocas = std::move(validas);
  }
  // Dropping a pair keeps its old key in the list, which can block another pair, hence the
  // repetition. With A to B, B to C and a C that stays: the first pass drops B to C, the second
  // drops A to B. Each repetition follows the loss of at least one pair, so the loop ends.
  for (bool mudou = true; mudou;) {
    mudou = false;
    QSet<QString> saem;
    QHash<QString, int> destinos;
    for (const Troca& t : trocas) {
      saem.insert(t.chave_antiga);
      ++destinos[t.chave_nova];
    }
    std::vector<Troca> restantes;
    for (Troca& t : trocas) {
      // A key that is listed but about to leave counts as free, which is what lets A to B and B to
      // A pass together.
      const bool ocupada = posicoes_.contains(t.chave_nova) && !saem.contains(t.chave_nova);
      // Two pairs aiming at the same new key are both dropped; neither is preferred.
      if (ocupada || destinos.value(t.chave_nova) > 1) {
        mudou = true;
        continue;
      }
      restantes.push_back(std::move(t));
    }
    trocas = std::move(restantes);
  }
  if (trocas.empty()) return 0;

  QStringList antigas, novas;
  std::vector<int> posicoes;
  // All old keys go out before any new one goes in. In a swap, entering A's row under B first
  // would overwrite the only pointer to B's row.
  for (const Troca& t : trocas) posicoes.push_back(posicoes_.take(t.chave_antiga)->posicao);
  for (size_t i = 0; i < trocas.size(); ++i) {
    const Troca& t = trocas[i];
    LinhaLista& l = *linhas_[static_cast<size_t>(posicoes[i])];
    if (t.registro) {
      l.registro = *t.registro;
    } else {
      l.registro.nome = QFileInfo(t.novo).fileName();
      l.registro.tipo = lista_regras::tipo_arquivo(l.registro.nome, sem_ext_);
    }
    // Set after the record is copied, so the path and key asked for win over those the record
    // carries.
    l.registro.caminho = t.novo;
    l.registro.chave = t.chave_nova;
    if (l.registro.nome.isEmpty()) l.registro.nome = QFileInfo(t.novo).fileName();
    preencher_chaves(l);
    // Looks the tag text up under the new path; a text stored under the old one no longer belongs
    // to this row.
    tomar_cache(l);
    // What was read under the old path is forgotten, so the row counts as unread until
    // definir_tags runs.
    l.tags_lidas = false;
    l.tags.clear();
    l.titulo_assunto.reset();
    posicoes_.insert(t.chave_nova, &l);
    if (feitos && t.indice >= 0 && t.indice < feitos->size()) (*feitos)[t.indice] = true;
    if (atual_ == t.chave_antiga) atual_ = t.chave_nova;
    antigas.append(t.chave_antiga);
    novas.append(t.chave_nova);
  }
  // The cart keeps the paths as they were added. The rows take their places under the new
  // names, as the list view moves them.
  auto cmp = [this](const std::unique_ptr<LinhaLista>& a, const std::unique_ptr<LinhaLista>& b) {
    return ordem_ == Qt::AscendingOrder ? menor(*a, *b) : menor(*b, *a);
  };
  if (trocas.size() == 1) {
    // One row moves: take it out, find its place by binary search, put it back. This works only
    // because the other rows are still sorted.
    const int pos = posicoes[0];
    std::unique_ptr<LinhaLista> movida = std::move(linhas_[static_cast<size_t>(pos)]);
    linhas_.erase(linhas_.begin() + pos);
    const auto destino = linhas_.insert(std::upper_bound(linhas_.begin(), linhas_.end(), movida, cmp), std::move(movida));
    const int nova_pos = static_cast<int>(destino - linhas_.begin());
    // Only the rows between the two places shifted. A move from 5 to 2 renumbers 2 to 5.
    for (int i = std::min(pos, nova_pos); i <= std::max(pos, nova_pos); ++i)
      linhas_[static_cast<size_t>(i)]->posicao = i;
  } else {
    // The rows that stay are still in order: only the moved ones are sorted, then merged in
    // (ties put the moved rows after the others, as the one-row path does). Linear in the list,
    // so a large batch of renames costs one pass, not one sort.
    std::vector<char> move(linhas_.size(), 0);
    for (int pos : posicoes) move[static_cast<size_t>(pos)] = 1;
    std::vector<std::unique_ptr<LinhaLista>> fixas, movidas;
    fixas.reserve(linhas_.size() - posicoes.size());
    movidas.reserve(posicoes.size());
    // Splits the list without changing the order inside either part, so the fixed rows need no
    // sorting.
    for (size_t i = 0; i < linhas_.size(); ++i) (move[i] ? movidas : fixas).push_back(std::move(linhas_[i]));
    std::stable_sort(movidas.begin(), movidas.end(), cmp);
    linhas_.clear();
    linhas_.reserve(fixas.size() + movidas.size());
    std::merge(std::make_move_iterator(fixas.begin()), std::make_move_iterator(fixas.end()),
               std::make_move_iterator(movidas.begin()), std::make_move_iterator(movidas.end()),
               std::back_inserter(linhas_), cmp);
    renumerar();
  }
  // The net change: renaming one .heic file to .jpg gives 0 - 1 = -1.
  n_heic_heif_ += contar_heic_heif(novas) - contar_heic_heif(antigas);
  emit caminhos_trocados(antigas, novas);
  return static_cast<int>(trocas.size());
}

// The tag list itself stays in the row until definir_tags replaces it; the flag is what tells
// whether it is current.
void EstadoLista::marcar_tags_nao_lidas(const QString& chave) {
  LinhaLista* l = linha_mut(chave);
  if (!l) return;
  l->tags_lidas = false;
  l->titulo_assunto.reset();
  emit tags_marcadas_nao_lidas(chave);
}

// The flag separates a file read and found without tags from one not read yet. Everything is
// stored before the signal, so listeners see the new values.
void EstadoLista::definir_tags(const QString& chave, const QStringList& tags, const QString& titulo,
                               const QString& assunto) {
  LinhaLista* l = linha_mut(chave);
  if (!l) return;
  l->tags = tags;
  l->titulo_assunto = std::make_pair(titulo, assunto);
  l->tags_lidas = true;
  emit tags_definidas(chave);
}

// ---- search and selection ----

void EstadoLista::aplicar_filtro(const QSet<QString>& ocultas, bool ativo) {
  std::vector<char> por_posicao(linhas_.size(), 0);
  // Turns keys into one flag per position; keys that are not listed have no effect.
  for (size_t i = 0; i < linhas_.size(); ++i) por_posicao[i] = ocultas.contains(linhas_[i]->registro.chave) ? 1 : 0;
  aplicar_filtro_por_posicao(por_posicao, ativo);
}

void EstadoLista::aplicar_filtro_por_posicao(const std::vector<char>& ocultas, bool ativo) {
  QStringList mudadas;
  for (size_t i = 0; i < linhas_.size(); ++i) {
    LinhaLista& l = *linhas_[i];
    // Rows past the end of a shorter vector count as visible.
    const bool oculta = i < ocultas.size() && ocultas[i];
    if (oculta == l.oculta) continue;
    l.oculta = oculta;
    mudadas.append(l.registro.chave);
  }
  filtro_ativo_ = ativo;
  recontar();
  // Sent even when no row changed, as the active state may have. The selection is left alone, so a
  // hidden row can stay selected.
  emit filtro_aplicado(mudadas);
}

// Changes only the rows named and leaves the rest of the selection as it is, unlike
// definir_selecao. One signal covers the whole call, and none is sent if nothing changed.
void EstadoLista::selecionar(const QSet<QString>& chaves, bool marcar) {
  bool mudou = false;
  for (const QString& c : chaves) {
    LinhaLista* l = linha_mut(c);
    if (!l || l->selecionada == marcar) continue;
    l->selecionada = marcar;
    n_selecionadas_ += marcar ? 1 : -1;
    mudou = true;
  }
  if (mudou) emit selecao_alterada();
}

void EstadoLista::definir_selecao(const QSet<QString>& chaves) {
  bool mudou = false;
  // With 1000 rows, fewer than 250 keys take this path. Lists under 4 rows never do, since the
  // division gives 0.
  if (chaves.size() < tamanho() / 4) {
    // A few rows out of a long list: a flag test per row, a set lookup only for the rows selected
    // now, and one key lookup per row asked for.
    if (n_selecionadas_ > 0)
      for (const auto& pl : linhas_) {
        LinhaLista& l = *pl;
        if (!l.selecionada || chaves.contains(l.registro.chave)) continue;
        l.selecionada = false;
        --n_selecionadas_;
        mudou = true;
      }
    for (const QString& c : chaves) {
      LinhaLista* l = linha_mut(c);
      if (!l || l->selecionada) continue;
      l->selecionada = true;
      ++n_selecionadas_;
      mudou = true;
    }
    if (mudou) emit selecao_alterada();
    return;
  }
  // Counts matching rows rather than taking the size of chaves, which may hold keys that are not
  // listed.
  int n = 0;
  for (const auto& pl : linhas_) {
    LinhaLista& l = *pl;
    const bool marcar = chaves.contains(l.registro.chave);
    n += marcar ? 1 : 0;
    if (l.selecionada == marcar) continue;
    l.selecionada = marcar;
    mudou = true;
  }
  n_selecionadas_ = n;
  if (mudou) emit selecao_alterada();
}

void EstadoLista::selecionar_todas() {
  if (n_selecionadas_ == tamanho()) return;
  // Hidden rows are selected too.
  for (const auto& pl : linhas_) pl->selecionada = true;
  n_selecionadas_ = tamanho();
  emit selecao_alterada();
}

void EstadoLista::desmarcar_todas() {
  if (n_selecionadas_ == 0) return;
  for (const auto& pl : linhas_) pl->selecionada = false;
  n_selecionadas_ = 0;
  emit selecao_alterada();
}

void EstadoLista::definir_atual(const QString& chave) {
  // A key that is not listed clears the current row instead of being stored.
  const QString c = posicoes_.contains(chave) ? chave : QString();
  if (c == atual_) return;
  atual_ = c;
  emit atual_alterada(atual_);
}

// ---- the tag cache's copies ----

void EstadoLista::tomar_cache(LinhaLista& l) const {
  // No entry and an entry with empty text differ: both give an empty texto_cache, but only the
  // second sets em_cache.
  const QString* texto = consulta_cache_ ? consulta_cache_(l.registro.caminho) : nullptr;
  l.em_cache = texto != nullptr;
  l.texto_cache = texto ? *texto : QString();
}

void EstadoLista::espelhar_cache(const QString& caminho, const QString* texto, int dica) {
  // Keys fold paths: only the row listed under exactly this path holds its entry (one row at
  // most: the same path gives the same key).
  LinhaLista* l = nullptr;
  // dica is a guess at the row's position that saves working out the key. It is used only if in
  // range and the row there has this very path, so an outdated one costs nothing but the lookup.
  if (dica >= 0 && dica < tamanho() && linhas_[static_cast<size_t>(dica)]->registro.caminho == caminho)
    l = linhas_[static_cast<size_t>(dica)].get();
  else
    l = linha_mut(lista_regras::chave_caminho(caminho));
  // The key may have led to a row whose path is spelled differently; that row must not take this
  // text.
  if (!l || l->registro.caminho != caminho) return;
  l->em_cache = texto != nullptr;
  l->texto_cache = texto ? *texto : QString();
}

estado_lista::CacheTags::CacheTags(EstadoLista* dono) : dono_(dono) {
  if (!dono_) return;
  // The lookup holds this object's address, so the destructor has to withdraw it. The pointer it
  // returns leads into the map, and tomar_cache copies the text at once.
  dono_->definir_consulta_cache([this](const QString& caminho) -> const QString* {
    const auto it = mapa_.constFind(caminho);
    return it == mapa_.constEnd() ? nullptr : &*it;
  });
}

estado_lista::CacheTags::~CacheTags() {
  if (dono_) dono_->definir_consulta_cache({});
}

void estado_lista::CacheTags::insert(const QString& caminho, const QString& texto, int dica) {
  const auto it = mapa_.insert(caminho, texto);
  // The map is changed first, then the row, so both hold the same text when the call returns.
  if (dono_) dono_->espelhar_cache(caminho, &*it, dica);
}

bool estado_lista::CacheTags::remove(const QString& caminho, int dica) {
  // Without an entry there is nothing to mirror, and the rows are left alone.
  if (!mapa_.remove(caminho)) return false;
  if (dono_) dono_->espelhar_cache(caminho, nullptr, dica);
  return true;
}

void estado_lista::CacheTags::clear() {
  if (mapa_.isEmpty()) return;
  // The paths are copied before the map is emptied, because they are needed afterwards to find the
  // rows whose copies must go.
  const QList<QString> caminhos = mapa_.keys();
  mapa_.clear();
  if (dono_)
    for (const QString& c : caminhos) dono_->espelhar_cache(c, nullptr);
}
