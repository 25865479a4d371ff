// The duplicate review's model: ticks, page plan, accepts and report.
#include "gui/desktop/revisao_modelo.h"

#include "utils/i18n.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using i18n::t;

namespace revisao_modelo {

// Members are stored kept file first, then the refugees, and only the kept one starts ticked. The
// lists are filled directly, in the form recalcular would derive from those ticks.
ModeloRevisao::ModeloRevisao(const modulo_duplicadas::ResultadoDuplicadas& r, QString pasta_refugo)
    : existe([](const QString& c) { return QFileInfo(c).isFile(); }), pasta_refugo_(std::move(pasta_refugo)) {
  int id = 0;
  for (const auto& gm : r.grupos_miniaturas) {
    Grupo g;
    // The id advances before an empty group is skipped, so it stays the position in the finder's
    // result: with groups A, empty, B, B gets id 2 although it sits at index 1 of grupos_.
    g.id = id++;
    if (!gm.mantido.isEmpty()) g.membros.push_back({gm.mantido, true, false});
    for (const QString& c : gm.refugos) g.membros.push_back({c, false, false});
    if (g.membros.empty()) continue;  // nothing to show or move
    g.mantido = gm.mantido;
    g.refugos = gm.refugos;
    grupos_.push_back(std::move(g));
  }
  total_grupos_ = r.grupos_miniaturas.empty() ? static_cast<int>(r.mantidos.size())
                                              : static_cast<int>(r.grupos_miniaturas.size());
}

// Searched by id because a page accept removes groups, after which ids and vector positions
// differ. The pointer is good only until grupos_ is rebuilt.
const Grupo* ModeloRevisao::grupo(int id) const {
  for (const Grupo& g : grupos_)
    if (g.id == id) return &g;
  return nullptr;
}

Grupo* ModeloRevisao::grupo_mut(int id) { return const_cast<Grupo*>(std::as_const(*this).grupo(id)); }

namespace {

// Must follow every change of manter or movido. With the first and third of three members ticked,
// mantido is the first, mantidos_extras holds the third and refugos the second. An unticked member
// already moved lands in none of them.
void recalcular(Grupo& g) {
  g.mantido.clear();
  g.mantidos_extras.clear();
  g.refugos.clear();
  for (const Membro& m : g.membros) {
    if (m.manter) {
      if (g.mantido.isEmpty())
        g.mantido = m.caminho;
      else
        g.mantidos_extras << m.caminho;
    } else if (!m.movido) {
      g.refugos << m.caminho;
    }
  }
}

}  // namespace

bool ModeloRevisao::marcar(int grupo_id, int membro, bool manter) {
  Grupo* g = grupo_mut(grupo_id);
  if (!g || membro < 0 || membro >= static_cast<int>(g->membros.size())) return false;
  // Members without a tile keep their proposed tick: the user never saw them.
  if (!g->blocos || std::find(g->blocos->begin(), g->blocos->end(), membro) == g->blocos->end()) return false;
  Membro& m = g->membros[membro];
  // Ticking a moved member would list a source path that its file has left.
  if (m.movido) return false;
  m.manter = manter;
  recalcular(*g);
  return true;
}

QStringList ModeloRevisao::mantidos_caminhos() const {
  QStringList r;
  for (const Grupo& g : grupos_) {
    if (!g.mantido.isEmpty()) r << g.mantido;
    r << g.mantidos_extras;
  }
  return r;
}

QStringList ModeloRevisao::refugo_caminhos() const { return refugos_de_tudo(); }

// Asks existe at each step, so a remembered destination whose file has gone falls through to the
// reject folder.
QString ModeloRevisao::resolver(const QString& caminho) const {
  if (existe(caminho)) return caminho;
  const auto it = destinos_.constFind(caminho);
  if (it != destinos_.constEnd() && existe(it.value())) return it.value();
  if (!pasta_refugo_.isEmpty()) {
    const QString no_refugo = QDir(pasta_refugo_).filePath(QFileInfo(caminho).fileName());
    if (existe(no_refugo)) return no_refugo;
  }
  return {};
}

QStringList ModeloRevisao::imagens_para_pregerar() const {
  QStringList r;
  QSet<QString> vistos;
  for (const Grupo& g : grupos_) {
    for (const Membro& m : g.membros) {
      const QString c = resolver(m.caminho);
      if (c.isEmpty() || vistos.contains(c)) continue;
      vistos.insert(c);
      r << c;
    }
  }
  return r;
}

// resolvidos gets one entry per member, empty where nothing was found, while blocos holds only the
// indexes with a picture: of members 0, 1 and 2 with 1 missing, blocos is {0, 2} and resolvidos
// still has three entries.
void ModeloRevisao::fixar_blocos(Grupo& g) {
  if (g.blocos) return;
  g.blocos.emplace();
  g.resolvidos.clear();
  for (int k = 0; k < static_cast<int>(g.membros.size()); ++k) {
    const QString c = resolver(g.membros[k].caminho);
    g.resolvidos << c;
    if (!c.isEmpty()) g.blocos->push_back(k);
  }
}

// ---- page plan ----

int ModeloRevisao::iniciar_construcao() {
  // The new number makes later calls of fatia with an older one return nullopt.
  ++geracao_;
  continua_ = false;  // a new build never adds to a card of an older one
  construindo_ = true;
  lote_pag_ = 0;
  tem_mais_ = false;  // Next page stays off until this page ends
  return geracao_;
}

// Puts the cursors back at the first group without touching the groups: ticks and fixed tiles
// survive. Raising the generation also ends a build under way.
void ModeloRevisao::reiniciar() {
  ++geracao_;
  construindo_ = false;
  grupo_idx_ = 0;
  bloco_cursor_ = 0;
  continua_ = false;
  total_ = 0;
  lote_pag_ = 0;
  tem_mais_ = false;
}

// Takes groups from the cursor until the slice or the page is full. A 60-tile group on an empty
// page comes out as 24, 24 and 12 tiles over three slices; the second and third pieces carry
// continuacao, the third also ultimo.
std::optional<Fatia> ModeloRevisao::fatia(int geracao) {
  if (geracao != geracao_ || !construindo_) return std::nullopt;
  Fatia f;
  int grupos_na_fatia = 0;
  int miniaturas_na_fatia = 0;
  bool fim = false;
  const int n = static_cast<int>(grupos_.size());
  while (true) {
    if (grupo_idx_ >= n || lote_pag_ >= MINIATURAS_POR_PAGINA) {
      fim = true;
      break;
    }
    // A full slice leaves construindo_ on, so the next call goes on from the cursor; only the end
    // of the page or of the groups turns it off.
    if (grupos_na_fatia >= GRUPOS_POR_FATIA || miniaturas_na_fatia >= MINIATURAS_POR_FATIA) break;
    Grupo& g = grupos_[grupo_idx_];
    fixar_blocos(g);
    const int blocos = static_cast<int>(g.blocos->size());
    const int restantes = blocos - bloco_cursor_;
    const int cabe = MINIATURAS_POR_PAGINA - lote_pag_;
    // A group that does not fit starts the next page, unless the page is empty: a page always
    // takes something, and a group over a page goes on over the next ones.
    const bool comeco_da_pagina = lote_pag_ == 0;
    // After 190 tiles, a group of 20 waits for the next page. A group of 250 begun on an empty
    // page gets past this test through continua_ and fills the page to 200.
    if (restantes > cabe && !comeco_da_pagina && !continua_) {
      fim = true;
      break;
    }
    // The slice limit can cut a group that fits the page: after 10 tiles in this slice, a group of
    // 20 gives 14 now and 6 in the next one.
    const int pega = std::min({restantes, cabe, std::max(1, MINIATURAS_POR_FATIA - miniaturas_na_fatia)});
    Cartao c{g.id, bloco_cursor_, bloco_cursor_ + pega, bloco_cursor_ + pega == blocos, continua_};
    f.cartoes.push_back(c);
    lote_pag_ += pega;
    total_ += pega;
    miniaturas_na_fatia += pega;
    ++grupos_na_fatia;
    // A group without tiles also gets here as ultimo, with an empty card, so the cursor still
    // moves past it.
    if (c.ultimo) {
      ++grupo_idx_;
      bloco_cursor_ = 0;
      continua_ = false;
    } else {
      bloco_cursor_ += pega;
      // The same card goes on in the next slice, or a new card on the next page.
      continua_ = lote_pag_ < MINIATURAS_POR_PAGINA;
    }
  }
  if (fim) {
    f.fim_pagina = true;
    construindo_ = false;
    continua_ = false;
    tem_mais_ = grupo_idx_ < n;
  }
  return f;
}

// ---- accepts ----

QStringList ModeloRevisao::refugos_do_grupo(int grupo_id) const {
  const Grupo* g = grupo(grupo_id);
  return g ? g->refugos : QStringList{};
}

// grupo_idx_ stops at a group cut by the end of the page, so that group's refugees stay out until
// its remaining tiles are built.
QStringList ModeloRevisao::refugos_da_pagina() const {
  QStringList r;
  for (int i = 0; i < grupo_idx_ && i < static_cast<int>(grupos_.size()); ++i) r << grupos_[i].refugos;
  return r;
}

QStringList ModeloRevisao::refugos_de_tudo() const {
  QStringList r;
  for (const Grupo& g : grupos_) r << g.refugos;
  return r;
}

bool ModeloRevisao::ha_refugos() const {
  return std::any_of(grupos_.begin(), grupos_.end(), [](const Grupo& g) { return !g.refugos.isEmpty(); });
}

// Matches by source path across all groups. A ticked member is not marked as moved even if its
// path is among the pairs, and a later pair for the same source replaces the destination kept for
// it.
void ModeloRevisao::registrar_pares(const ResultadoAceite& r) {
  QSet<QString> movidos;
  for (const auto& [origem, destino] : r.pares) {
    destinos_.insert(origem, destino);
    movidos.insert(origem);
  }
  for (Grupo& g : grupos_) {
    bool mudou = false;
    for (Membro& m : g.membros) {
      if (!m.manter && !m.movido && movidos.contains(m.caminho)) {
        m.movido = true;
        mudou = true;
      }
    }
    if (mudou) recalcular(g);
  }
}

// processados_ is a set, so accepting the same group again does not raise the count.
bool ModeloRevisao::registrar_aceite_grupo(int grupo_id, const ResultadoAceite& r) {
  registrar_pares(r);
  if (grupo(grupo_id)) processados_.insert(grupo_id);
  return ha_refugos();
}

int ModeloRevisao::registrar_aceite_pagina(const ResultadoAceite& r) {
  registrar_pares(r);
  // Groups past this prefix stay even without refugees, since not all of their tiles have been
  // built.
  const int construidos = std::min(grupo_idx_, static_cast<int>(grupos_.size()));
  std::vector<Grupo> restantes;
  int apagados = 0;
  for (int i = 0; i < static_cast<int>(grupos_.size()); ++i) {
    // A built group whose move failed or was stopped stays, so its files can be accepted again.
    if (i < construidos && grupos_[i].refugos.isEmpty()) {
      processados_.insert(grupos_[i].id);
      ++apagados;
    } else {
      restantes.push_back(std::move(grupos_[i]));
    }
  }
  grupos_ = std::move(restantes);
  // The cursors pointed into the old vector, so they must start again once it is replaced.
  reiniciar();
  return apagados;
}

void ModeloRevisao::registrar_aceite_tudo(const ResultadoAceite& r) {
  registrar_pares(r);
  for (const Grupo& g : grupos_)
    if (g.refugos.isEmpty()) processados_.insert(g.id);
}

// ---- report ----

QString montar_relatorio(const modulo_duplicadas::ResultadoDuplicadas& r) {
  QString texto;
  int usados = 0;  // refugee lines placed under a group
  if (!r.mantidos.isEmpty()) {
    texto += t("tarefas.duplicadas_resultado.grupos_duplicatas_titulo");
    for (int i = 0; i < r.mantidos.size(); ++i) {
      texto += t("tarefas.duplicadas_resultado.grupo_mantido_linha").fmt({{"i", i + 1}, {"msg", r.mantidos[i]}});
      // The finder writes one refugee line per rejected copy, group after group.
      const int n = i < static_cast<int>(r.grupos_miniaturas.size())
                        ? static_cast<int>(r.grupos_miniaturas[i].refugos.size())
                        : 0;
      for (int k = 0; k < n && usados < r.refugo.size(); ++k, ++usados)
        texto += t("tarefas.duplicadas_resultado.grupo_refugo_linha").fmt({{"msg", r.refugo[usados]}});
    }
  }
  for (; usados < r.refugo.size(); ++usados)
    texto += t("tarefas.duplicadas_resultado.refugo_linha").fmt({{"msg", r.refugo[usados]}});
  auto erros = [&texto](const QStringList& linhas, const char* titulo) {
    if (linhas.isEmpty()) return;
    texto += t(titulo);
    for (int i = 0; i < linhas.size(); ++i)
      texto += t("tarefas.duplicadas_resultado.linha_erro").fmt({{"i", i + 1}, {"erro", linhas[i]}});
  };
  erros(r.erros_leitura, "tarefas.duplicadas_resultado.erros_leitura_titulo");
  erros(r.erros_transferencia, "tarefas.duplicadas_resultado.erros_transferencia_titulo");
  if (texto.isEmpty()) texto = t("tarefas.duplicadas_resultado.nenhum_resultado_texto");
  return texto;
}

QString texto_tamanho(qint64 bytes) {
  if (bytes < 0) return QStringLiteral("—");
  if (bytes >= 1048576) return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(bytes / 1024) + QStringLiteral(" KB");
}

}  // namespace revisao_modelo
