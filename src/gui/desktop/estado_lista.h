// The workspace file list's state, without widgets: its rows (the row record and its tag roles),
// the presence index, the cart, the rows the search hides, the selection, the current row and the
// sort. Every screen that reads or changes the list goes through this object; the list view and
// the thumbnail grid show it and follow its signals. Rows are named by presence key, never by a
// pointer, so a caller that outlives a change can't reach a freed row. GUI thread only.
#pragma once

#include "gui/desktop/lista_regras.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace estado_lista {

// One row: the file's record and what the list knows of its tags.
struct LinhaLista {
  lista_regras::MetadadosArquivo registro;  // caminho as given, chave = its presence key
  bool tags_lidas = false;                  // tags and titulo_assunto hold the file's tags on disk
  QStringList tags;
  std::optional<std::pair<QString, QString>> titulo_assunto;  // (XPTitle, XPSubject)
  // What a search pass reads of every row, side by side (fewer cache lines per row).
  bool oculta = false;  // hidden by the search
  bool selecionada = false;
  // A copy of the tag cache's entry for this row's path (CacheTags keeps it in step), so the
  // search reads it with the row instead of looking every path up.
  bool em_cache = false;
  // The row's display position (kept by the owner).
  int posicao = -1;
  // The display name case-folded (what the search matches), made once with the row.
  QString nome_dobrado;
  QString texto_cache;
  // Sort keys of the name and type columns (lower case), kept with the row.
  QString ordem_nome;
  QString ordem_tipo;
};

// Whether a path names a regular file (the task input's last test); tests replace it.
using EArquivo = std::function<bool(const QString& caminho)>;

}  // namespace estado_lista

class EstadoLista;

namespace estado_lista {
// The presence keys of an owner's rows, read only (the name other screens know the index by).
class Presenca {
 public:
  explicit Presenca(const EstadoLista* dono) : dono_(dono) {}
  bool contem(const QString& chave) const;
  bool contem_caminho(const QString& caminho) const { return contem(lista_regras::chave_caminho(caminho)); }
  qsizetype tamanho() const;
  bool vazio() const { return tamanho() == 0; }
  QSet<QString> chaves() const;

 private:
  const EstadoLista* dono_;
};
}  // namespace estado_lista

class EstadoLista : public QObject {
  Q_OBJECT
 public:
  using LinhaLista = estado_lista::LinhaLista;
  explicit EstadoLista(QObject* parent = nullptr);

  // ---- reading ----
  int tamanho() const { return static_cast<int>(linhas_.size()); }
  bool vazio() const { return linhas_.empty(); }
  bool contem(const QString& chave) const { return posicoes_.contains(chave); }
  bool contem_caminho(const QString& caminho) const { return contem(lista_regras::chave_caminho(caminho)); }
  // The row of a key, or null. Valid only until the next change of rows: read, don't keep.
  const LinhaLista* linha(const QString& chave) const;
  const LinhaLista* linha_do_caminho(const QString& caminho) const {
    return linha(lista_regras::chave_caminho(caminho));
  }
  // The display position of a key (sort order), or -1.
  int posicao(const QString& chave) const;
  // The row at a display position (0 <= i < tamanho()). Valid only until the next change of rows.
  const LinhaLista& linha_em(int i) const { return *linhas_[static_cast<size_t>(i)]; }
  // Keys and paths of every row in display order.
  QStringList chaves_em_ordem() const;
  QStringList caminhos_em_ordem() const;
  // The rows the search leaves shown, in display order.
  QStringList caminhos_visiveis() const;
  // The selected rows in display order, hidden ones included (what Remove and the bin act on).
  QStringList caminhos_selecionados() const;
  QSet<QString> chaves_selecionadas() const;
  QSet<QString> chaves_ocultas() const;
  QSet<QString> chaves() const;
  int n_selecionadas() const { return n_selecionadas_; }
  // Rows whose file is a HEIC or HEIF picture (by extension), kept up to date with every change of
  // rows, so a notice on them doesn't walk the whole list.
  int n_heic_heif() const { return n_heic_heif_; }
  int n_ocultas() const { return n_ocultas_; }
  bool filtro_ativo() const { return filtro_ativo_; }
  // The current row's key; empty when none.
  QString atual() const { return atual_; }
  int coluna_ordenacao() const { return coluna_; }
  Qt::SortOrder ordem() const { return ordem_; }
  // Paths in the order they were added (the dialog's start folder, the face tab).
  const lista_regras::CarrinhoItens& carrinho() const { return carrinho_; }
  // The task input: in display order the shown, selected rows, each path once (compared made
  // absolute and cleaned), whose path is a regular file.
  QStringList entrada_tarefa(const estado_lista::EArquivo& e_arquivo = {}) const;

  // ---- operations (each emits its signal when something changed) ----
  // One row per record whose key is not listed yet (a key given twice gets one row); the new rows
  // are shown and not selected. Returns the keys added, in the order given.
  QStringList adicionar(const std::vector<lista_regras::MetadadosArquivo>& registros);
  // Removes the rows of these keys; every other row keeps its hidden and selected state. Returns
  // the keys removed.
  QStringList remover(const QSet<QString>& chaves);
  // Every row out, the cart emptied, no filter (a work file opened).
  void limpar();
  // A listed file got a new path. With a record the row takes it whole; without one its date and
  // size stay and name and type follow the new path. The tags become unread either way. False
  // when the old path is not listed, or the new one is listed under another row.
  bool trocar_caminho(const QString& antigo, const QString& novo,
                      std::optional<lista_regras::MetadadosArquivo> registro = std::nullopt);
  // Several path changes at once, so rows may exchange paths (A to B and B to A). A pair whose old
  // path is not listed, or whose new path stays listed under a row outside the change, is left
  // out. Returns the number of rows changed; feitos, when given, tells which pairs were done.
  // registros, when given, holds each pair's new record (as trocar_caminho's).
  int trocar_caminhos(const QList<QPair<QString, QString>>& pares, QList<bool>* feitos = nullptr,
                      const std::vector<lista_regras::MetadadosArquivo>* registros = nullptr);
  // The file's tags may have changed: they are to be read again.
  void marcar_tags_nao_lidas(const QString& chave);
  // The file's tags as read from disk.
  void definir_tags(const QString& chave, const QStringList& tags, const QString& titulo, const QString& assunto);
  // The search's answer: exactly these keys hidden, every other row shown. ativo: whether a search
  // text is in force (an empty search shows every row).
  void aplicar_filtro(const QSet<QString>& ocultas, bool ativo);
  // The same by display position (ocultas[i] for the row at i): a search over every row answers
  // in order, without a set of keys.
  void aplicar_filtro_por_posicao(const std::vector<char>& ocultas, bool ativo);
  // Selects (or deselects) these rows; the others keep their state.
  void selecionar(const QSet<QString>& chaves, bool marcar = true);
  // Exactly these rows selected.
  void definir_selecao(const QSet<QString>& chaves);
  void selecionar_todas();
  void desmarcar_todas();
  void definir_atual(const QString& chave);
  // The type text of a name without a dot (the language's), for path changes without a record.
  void definir_texto_sem_ext(const QString& texto) { sem_ext_ = texto; }
  // Sorts by (column, order): 0 name, 1 origin date, 2 size, 3 type; ties keep their order.
  void ordenar(int coluna, Qt::SortOrder ordem);
  // The tag cache's entry for a path (null when none): a row added, or given a new path, takes
  // its copy of the entry from it. Set by the cache (CacheTags).
  using ConsultaCache = std::function<const QString*(const QString& caminho)>;
  void definir_consulta_cache(ConsultaCache consulta) { consulta_cache_ = std::move(consulta); }
  // The cache's entry for a path changed (null: removed): the row listed under that path takes it.
  // dica: the row's display position when the caller knows it (tried first; the key of a path is
  // dear to make).
  void espelhar_cache(const QString& caminho, const QString* texto, int dica = -1);

 signals:
  void linhas_adicionadas(const QStringList& chaves);
  // Before rows leave: their display positions, ascending (the rows are all still there).
  void linhas_a_remover(const std::vector<int>& posicoes);
  void linhas_removidas(const QStringList& chaves);
  // Rows whose path changed: antigas[i] became novas[i] (one signal for a whole change).
  void caminhos_trocados(const QStringList& antigas, const QStringList& novas);
  void tags_marcadas_nao_lidas(const QString& chave);
  void tags_definidas(const QString& chave);
  // The rows whose hidden state changed.
  void filtro_aplicado(const QStringList& mudadas);
  void selecao_alterada();
  void atual_alterada(const QString& chave);
  void ordenacao_alterada(int coluna, Qt::SortOrder ordem);

 private:
  bool menor(const LinhaLista& a, const LinhaLista& b) const;
  void reordenar();
  // Positions written again from this display position on (rows moved, none renamed).
  void renumerar(size_t desde = 0);
  void recontar();
  LinhaLista* linha_mut(const QString& chave);
  struct Troca {
    QString antigo, novo, chave_antiga, chave_nova;
    std::optional<lista_regras::MetadadosArquivo> registro;
    int indice = 0;
  };
  int aplicar_trocas(std::vector<Troca> trocas, QList<bool>* feitos = nullptr);

  // Display order. Rows live on the heap, so a change of order or a removal moves pointers, not
  // rows of a few hundred bytes; each row knows its position.
  std::vector<std::unique_ptr<LinhaLista>> linhas_;
  QHash<QString, LinhaLista*> posicoes_;  // presence key -> row
  lista_regras::CarrinhoItens carrinho_;
  QString atual_;
  int coluna_ = 0;
  Qt::SortOrder ordem_ = Qt::AscendingOrder;
  int n_selecionadas_ = 0;
  int n_ocultas_ = 0;
  int n_heic_heif_ = 0;
  bool filtro_ativo_ = false;
  QString sem_ext_;
  ConsultaCache consulta_cache_;
  void tomar_cache(LinhaLista& l) const;
};

namespace estado_lista {
// The list's tag cache: path -> the file's tags as one lower-cased text. The map is the one truth;
// every write also updates the copy in the owner's row of that path (one lookup per write), and
// the owner gives rows added or renamed their copy from the map. Same calls as the QHash it was.
class CacheTags {
 public:
  using Mapa = QHash<QString, QString>;
  explicit CacheTags(EstadoLista* dono = nullptr);
  ~CacheTags();
  CacheTags(const CacheTags&) = delete;
  CacheTags& operator=(const CacheTags&) = delete;

  // dica: the display position the path's row likely has (as espelhar_cache's).
  void insert(const QString& caminho, const QString& texto, int dica = -1);
  bool remove(const QString& caminho, int dica = -1);
  void clear();
  bool contains(const QString& caminho) const { return mapa_.contains(caminho); }
  QString value(const QString& caminho) const { return mapa_.value(caminho); }
  qsizetype size() const { return mapa_.size(); }

 private:
  Mapa mapa_;
  QPointer<EstadoLista> dono_;
};
}  // namespace estado_lista

inline bool estado_lista::Presenca::contem(const QString& chave) const { return dono_->contem(chave); }
inline qsizetype estado_lista::Presenca::tamanho() const { return dono_->tamanho(); }
inline QSet<QString> estado_lista::Presenca::chaves() const { return dono_->chaves(); }
