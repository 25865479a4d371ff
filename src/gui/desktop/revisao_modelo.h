// The duplicate review without widgets: each member's keep state, the page plan the grid is built
// from (pages of at most 200 tiles, slices of 15 groups), the three accepts and the text report.
// The dialog's cards are views of this model. GUI thread only; no QApplication needed.
#pragma once

#include "core/modulo_duplicadas.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace revisao_modelo {

inline constexpr int MINIATURAS_POR_PAGINA = 200;
inline constexpr int GRUPOS_POR_FATIA = 15;
// Tiles made in one turn of the event loop: a group of hundreds is built over several turns.
inline constexpr int MINIATURAS_POR_FATIA = 24;
inline constexpr std::array<int, 3> TAMANHOS = {200, 350, 500};
inline constexpr int TAMANHO_PADRAO = 350;

struct Membro {
  QString caminho;     // the source path as the finder gave it
  bool manter = false;  // the keep tick
  bool movido = false;  // moved by an accept of this review: never proposed again
};

struct Grupo {
  int id = 0;  // position in the finder's result: the card number is id + 1
  // The file to keep, then the further kept files, then the refugees, as at opening (tile order).
  std::vector<Membro> membros;
  // Members that got a tile, as member indexes, and their resolved pictures; fixed when the
  // group is first built so that a group spread over pages keeps its tiles in place.
  std::optional<std::vector<int>> blocos;
  QStringList resolvidos;

  // Derived from the ticks, in tile order.
  QString mantido;  // empty: none ticked
  QStringList mantidos_extras;
  QStringList refugos;  // unticked and not moved yet
};

// One card of a page: the tiles [inicio, fim) of a group's blocos. A group larger than a page
// spans several cards; only the one with its last tile carries the accept button. A piece with
// `continuacao` adds its tiles to the card the previous slice began for the same group.
struct Cartao {
  int grupo_id = 0;
  int inicio = 0;
  int fim = 0;
  bool ultimo = false;
  bool continuacao = false;
};

struct Fatia {
  std::vector<Cartao> cartoes;
  bool fim_pagina = false;
};

// What an accept handler reports back: the sources moved with where each went, in order, and
// whether the user stopped the moves before the end.
struct ResultadoAceite {
  std::vector<std::pair<QString, QString>> pares;  // {origem, destino}
  bool interrompido = false;
};

class ModeloRevisao {
 public:
  ModeloRevisao(const modulo_duplicadas::ResultadoDuplicadas& resultado, QString pasta_refugo);

  // File presence (tests replace it).
  std::function<bool(const QString&)> existe;

  // ---- groups and ticks ----
  const std::vector<Grupo>& grupos() const { return grupos_; }
  const Grupo* grupo(int id) const;
  // Sets the tick of a member and recomputes its group's three lists. False for an unknown
  // member, one without a tile, or one already moved.
  bool marcar(int grupo_id, int membro, bool manter);
  QStringList mantidos_caminhos() const;
  QStringList refugo_caminhos() const;

  // The picture a member shows: the path itself when it exists, else where an accept of this
  // review moved it, else the same name in the reject folder; empty with none of them.
  QString resolver(const QString& caminho) const;
  // Every picture to pre-generate, resolved, existing, each once, in group order.
  QStringList imagens_para_pregerar() const;

  // ---- page plan ----
  // Starts a build of the next page below what is shown (Next page, or the first page after
  // reiniciar); returns its generation. Slices of an older generation give nothing.
  int iniciar_construcao();
  // The next slice of build geracao: nullopt when stale or when that build has already ended.
  std::optional<Fatia> fatia(int geracao);
  // Forgets every built card (size change, after a page accept): the next build is page one.
  void reiniciar();
  int geracao() const { return geracao_; }
  bool construindo() const { return construindo_; }
  bool tem_mais() const { return tem_mais_; }
  int total() const { return total_; }
  int lote_pag() const { return lote_pag_; }
  // Groups whose last tile is on a page built so far (a prefix of grupos()).
  int grupos_construidos() const { return grupo_idx_; }

  // ---- accepts ----
  QStringList refugos_do_grupo(int grupo_id) const;
  QStringList refugos_da_pagina() const;  // groups whose last tile is built
  QStringList refugos_de_tudo() const;
  // Records an accept of one group: moved members leave the proposals; the group counts as
  // processed once. Returns whether any group still has refugees.
  bool registrar_aceite_grupo(int grupo_id, const ResultadoAceite& r);
  // Records a page accept: the built groups left without refugees are deleted from the front
  // and counted; the plan starts again. Returns the number of groups deleted.
  int registrar_aceite_pagina(const ResultadoAceite& r);
  void registrar_aceite_tudo(const ResultadoAceite& r);
  bool ha_refugos() const;

  // ---- summary ----
  int total_grupos() const { return total_grupos_; }
  int processados() const { return static_cast<int>(processados_.size()); }
  int pendentes() const { return std::max(0, total_grupos_ - processados()); }

  const QString& pasta_refugo() const { return pasta_refugo_; }
  // Where each accept of this review moved each source.
  const QHash<QString, QString>& destinos() const { return destinos_; }

 private:
  Grupo* grupo_mut(int id);
  void fixar_blocos(Grupo& g);
  void registrar_pares(const ResultadoAceite& r);

  QString pasta_refugo_;
  std::vector<Grupo> grupos_;
  QHash<QString, QString> destinos_;
  int total_grupos_ = 0;
  QSet<int> processados_;

  int geracao_ = 0;
  bool construindo_ = false;
  int grupo_idx_ = 0;      // next group to build
  int bloco_cursor_ = 0;   // next tile of that group (a group spread over slices or pages)
  bool continua_ = false;  // the next slice adds to the card the last one began
  int total_ = 0;          // tiles on every page built
  int lote_pag_ = 0;       // tiles on the page being built
  bool tem_mais_ = false;
};

// The text report, from the result as the finder gave it (taken at opening: ticks and accepts
// change the model, not this copy). The i-th kept line is the i-th group, followed by that
// group's refugee lines, by position; lines left over follow after the last group.
QString montar_relatorio(const modulo_duplicadas::ResultadoDuplicadas& copia);

// The size line of a tile: MB with one decimal from 1 MiB on, else KB; "—" when unknown.
QString texto_tamanho(qint64 bytes);

}  // namespace revisao_modelo
