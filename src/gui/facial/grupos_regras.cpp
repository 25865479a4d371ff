/*
 * Turns the engine's face groups into the tab's group list and handles the state around each run.
 * A run starts in aplicar_modo for an analysis or preparar_filtro for a filter, which pick the
 * input and trim the state. finalizar_rodada then passes the result to construir_grupos, which
 * lets each group inherit a name by vote, fuses single-picture groups and last gathers one-face
 * leftovers. rotular_grupos numbers new labels by list position, so it belongs after the list has
 * its final order.
 */
#include "gui/facial/grupos_regras.h"

#include "core/modulo_facial_tags.h"
#include "gui/facial/edicao_grupos.h"

#include "gui/facial/trabalhadores_facial.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace grupos_regras {

bool NomesUsados::contem(const QString& nome) const { return chaves_.contains(modulo_facial::dobrar_caixa(nome)); }

// The set of folded keys and the ordered list grow together. A name that differs only in letter
// case from one already held is dropped, so the first spelling stays in the list.
void NomesUsados::inserir(const QString& nome) {
  const QString chave = modulo_facial::dobrar_caixa(nome);
  if (chaves_.contains(chave)) return;
  chaves_.insert(chave);
  nomes_.append(nome);
}

VotoNomes votar_nomes(const QStringList& arquivos, const NomesPorArquivo& nomes_por_arquivo, const NomesUsados& usados) {
  VotoNomes voto;
  QHash<QString, int> votos;
  QStringList ordem;  // names in the order first met, for the tie rule
  for (const QString& arquivo : arquivos) {
    const QStringList nomes = nomes_por_arquivo.value(arquivo);
    // A name listed twice for one file still counts as one vote, so no name can have more votes
    // than there are files.
    QSet<QString> neste;
    for (const QString& nome : nomes) {
      if (neste.contains(nome)) continue;
      neste.insert(nome);
      if (!votos.contains(nome)) ordem.append(nome);
      ++votos[nome];
    }
  }
  // Filled before the early returns below, so the caller gets the found names even when none is
  // inherited.
  voto.nomes = ordem;
  voto.nomes.sort();
  const int total = arquivos.size();
  if (votos.isEmpty() || total == 0) return voto;
  if (total == 1 && nomes_por_arquivo.value(arquivos.front()).size() > 1) return voto;
  QString dominante;
  int maximo = 0;
  // Walks the first-met order instead of the hash, whose order is not fixed. With the strict
  // comparison, two names at 2 votes each resolve to the one met first.
  for (const QString& nome : ordem) {
    if (votos.value(nome) > maximo) {
      maximo = votos.value(nome);
      dominante = nome;
    }
  }
  // Doubling avoids the rounding of an integer half: of 5 files, 2 votes fail (4 < 5) and 3 pass
  // (6 >= 5). Only the dominant name is tested against the used ones; when it is taken, the
  // runner-up is not tried.
  if (2 * maximo >= total && !usados.contem(dominante)) voto.herdado = dominante;
  return voto;
}

Assinatura assinatura(const QList<RegistroRosto>& rostos) {
  Assinatura a;
  for (const auto& r : rostos) {
    // The control character keeps the end of the path from running into the first box number.
    a.insert(r.caminho + QLatin1Char('\x1f') + QString::number(r.bbox[0]) + QLatin1Char(',') +
             QString::number(r.bbox[1]) + QLatin1Char(',') + QString::number(r.bbox[2]) + QLatin1Char(',') +
             QString::number(r.bbox[3]));
  }
  return a;
}

// Works in two passes: the first gathers group indices by file, the second builds the fused groups
// while the list is still untouched, so the indices stay valid. With groups {x}, {x, y}, {x}, the
// result is {x, y} followed by one fused group for x.
void fundir_grupos_single(ListaGrupos& grupos) {
  QHash<QString, QList<int>> por_arquivo;
  QStringList ordem;
  for (int i = 0; i < grupos.size(); ++i) {
    const auto& g = grupos[i];
    if (g.arquivos.size() != 1 || g.eh_descartados()) continue;
    const QString& arquivo = g.arquivos.front();
    if (!por_arquivo.contains(arquivo)) ordem.append(arquivo);
    por_arquivo[arquivo].append(i);
  }
  ListaGrupos novos;
  QSet<int> fundidos;
  for (const QString& arquivo : ordem) {
    const QList<int>& indices = por_arquivo[arquivo];
    if (indices.size() < 2) continue;
    GrupoRostos novo;
    novo.arquivos = {arquivo};
    novo.fundido = true;
    for (int i : indices) {
      const auto& g = grupos[i];
      novo.nomes += g.nomes;
      novo.rostos += g.rostos;
      // Only the first display name in list order is shown; a later one does not replace it.
      if (!novo.nome_exibicao && g.tem_nome()) novo.nome_exibicao = g.nome_exibicao;
      fundidos.insert(i);
    }
    novo.nomes.sort();
    novo.nomes.removeDuplicates();
    novos.append(std::move(novo));
  }
  if (fundidos.isEmpty()) return;
  ListaGrupos restantes;
  for (int i = 0; i < grupos.size(); ++i)
    if (!fundidos.contains(i)) restantes.append(grupos[i]);
  restantes += novos;
  grupos = std::move(restantes);
}

// Copies the faces out before any group is removed. A group already marked as leftovers is no
// candidate, so it stays as it is.
void reunir_grupos_avulsos(ListaGrupos& grupos) {
  QList<int> candidatos;
  for (int i = 0; i < grupos.size(); ++i) {
    const auto& g = grupos[i];
    if (g.rostos.size() == 1 && !g.tem_nome() && !g.eh_descartados() && !g.eh_avulsos()) candidatos.append(i);
  }
  if (candidatos.size() < 2) return;
  GrupoRostos av;
  for (int i : candidatos) av.rostos += grupos[i].rostos;
  av.arquivos = arquivos_dos_rostos(av.rostos);
  av.rotulo_padrao = QStringLiteral("AV");
  av.avulsos = true;
  // Removes from the highest index down, since each removal shifts the groups behind it. With
  // candidates 1 and 3, taking out 3 first leaves 1 pointing at the right group.
  for (auto it = candidatos.crbegin(); it != candidatos.crend(); ++it) grupos.removeAt(*it);
  grupos.append(std::move(av));
}

QStringList arquivos_para_votos(const std::vector<GrupoMotor>& grupos_motor) {
  QStringList arquivos;
  QSet<QString> vistos;
  for (const auto& g : grupos_motor)
    for (const QString& a : g.arquivos)
      if (!vistos.contains(a)) {
        vistos.insert(a);
        arquivos.append(a);
      }
  return arquivos;
}

bool construir_grupos(ListaGrupos& grupos, const std::vector<GrupoMotor>& grupos_motor,
                      const NomesPorArquivo& nomes_por_arquivo, NomesUsados& usados,
                      bool pular_assinaturas_existentes) {
  QList<Assinatura> assinaturas;
  if (pular_assinaturas_existentes)
    for (const auto& g : grupos) assinaturas.append(assinatura(g.rostos));
  for (const auto& gm : grupos_motor) {
    if (gm.arquivos.isEmpty()) continue;
    QList<RegistroRosto> rostos(gm.rostos.begin(), gm.rostos.end());
    if (pular_assinaturas_existentes) {
      Assinatura a = assinatura(rostos);
      if (assinaturas.contains(a)) continue;
      // Recorded at once, so a second engine group with the same faces in this result is skipped
      // as well.
      assinaturas.append(std::move(a));
    }
    GrupoRostos g;
    g.arquivos = gm.arquivos;
    // Sorted before the vote, so a tie is settled by path order and not by the order the engine
    // gave.
    g.arquivos.sort();
    g.rostos = std::move(rostos);
    const bool descartados = gm.descartados.value_or(false);
    if (descartados) g.descartados = true;
    VotoNomes voto = votar_nomes(g.arquivos, nomes_por_arquivo, usados);
    g.nomes = voto.nomes;
    if (voto.herdado && !descartados) {
      g.nome_exibicao = *voto.herdado;
      // Added inside the loop so that a later group of the same result cannot inherit the same
      // name; the earlier engine group gets it.
      usados.inserir(*voto.herdado);
    }
    grupos.append(std::move(g));
  }
  fundir_grupos_single(grupos);
  reunir_grupos_avulsos(grupos);
  // Looks at the whole list, so a named group held before this run also gives true.
  return std::any_of(grupos.cbegin(), grupos.cend(), [](const GrupoRostos& g) { return g.tem_nome(); });
}

// The width is a minimum: 5 gives 005, while 1234 keeps its four digits.
QString rotulo_numerado(const QString& prefixo, int numero) {
  return prefixo + QStringLiteral(" #") + QStringLiteral("%1").arg(numero, 3, 10, QLatin1Char('0'));
}

// A label already stored wins over a new number, so a group keeps it when its position changes.
// Without one, the group at index 4 becomes GR #005, whereas fused groups count on their own
// counter, which moves only when a new FS label is made.
QList<LinhaRotulo> rotular_grupos(ListaGrupos& grupos, bool regra_dc) {
  QList<LinhaRotulo> linhas;
  int fusoes = 0;
  for (int i = 0; i < grupos.size(); ++i) {
    GrupoRostos& g = grupos[i];
    QString rotulo;
    if (regra_dc && g.eh_descartados())
      rotulo = QStringLiteral("DC");
    else if (g.tem_nome())
      rotulo = *g.nome_exibicao;
    else if (g.eh_avulsos())
      rotulo = QStringLiteral("AV");
    else if (g.eh_fundido())
      rotulo = (g.rotulo_padrao && !g.rotulo_padrao->isEmpty()) ? *g.rotulo_padrao
                                                                : rotulo_numerado(QStringLiteral("FS"), ++fusoes);
    else
      rotulo = (g.rotulo_padrao && !g.rotulo_padrao->isEmpty()) ? *g.rotulo_padrao
                                                                : rotulo_numerado(QStringLiteral("GR"), i + 1);
    if (!g.tem_nome() && g.rotulo_padrao != rotulo) g.rotulo_padrao = rotulo;
    // A fused group has a single file, so counting files would show 1 whatever its number of
    // faces; for it and for the leftovers the faces are counted.
    const int contagem = (g.eh_fundido() || g.eh_avulsos()) ? g.rostos.size() : g.arquivos.size();
    linhas.append({rotulo, contagem});
  }
  return linhas;
}

bool eh_rotulo_automatico(const QString& texto) { return edicao_grupos::eh_rotulo_padrao(texto); }

bool sem_nome_para_dialogo(const GrupoRostos& g) { return !g.tem_nome() || eh_rotulo_automatico(*g.nome_exibicao); }

QStringList aplicar_modo(EstadoFacial& estado, ModoAnalise modo, const QStringList& restantes) {
  QStringList escolhidos;
  switch (modo) {
    case ModoAnalise::reanalisar: {
      QSet<QString> nomeados;
      for (const auto& g : estado.grupos_ui)
        if (g.tem_nome())
          for (const QString& a : g.arquivos) nomeados.insert(a);
      for (const QString& a : restantes)
        if (!nomeados.contains(a)) escolhidos.append(a);
      // Tested before the state is touched, which is what leaves it unchanged when nothing is to
      // run.
      if (escolhidos.isEmpty()) return {};
      ListaGrupos nomeados_grupos;
      for (const auto& g : estado.grupos_ui)
        if (g.tem_nome()) nomeados_grupos.append(g);
      estado.grupos_ui = std::move(nomeados_grupos);
      // Each undo step holds a whole group list, so an old step would bring back the unnamed
      // groups just dropped.
      estado.historico.clear();
      return escolhidos;
    }
    case ModoAnalise::complementar: {
      // Compares with the files of the groups, not with the analysed files, so a file analysed
      // earlier that ended up in no group is run again.
      QSet<QString> agrupados;
      for (const auto& g : estado.grupos_ui)
        for (const QString& a : g.arquivos) agrupados.insert(a);
      for (const QString& a : restantes)
        if (!agrupados.contains(a)) escolhidos.append(a);
      if (escolhidos.isEmpty()) return {};
      estado.historico.clear();
      return escolhidos;
    }
    case ModoAnalise::substituir:
      if (restantes.isEmpty()) return {};
      // The names written before stay recorded: they are still in the pictures, and the next
      // write must be able to take them out again.
      estado.grupos_ui.clear();
      estado.historico.clear();
      estado.arquivos_analisados.clear();
      estado.caminho_analise_atual.reset();
      return restantes;
  }
  return {};
}

std::vector<RegistroRosto> preparar_filtro(EstadoFacial& estado) {
  std::vector<RegistroRosto> rostos;
  ListaGrupos nomeados;
  for (const auto& g : estado.grupos_ui) {
    if (g.tem_nome())
      nomeados.append(g);
    else
      rostos.insert(rostos.end(), g.rostos.cbegin(), g.rostos.cend());
  }
  if (rostos.empty()) return {};
  estado.grupos_ui = std::move(nomeados);
  estado.historico.clear();
  return rostos;
}

// Each face is reduced to the key of a one-face signature, so both sides compare by path and box.
// If a group holds faces a, b and c and the engine result holds b, the copy keeps a and c.
ListaGrupos grupos_nao_alcancados(const ListaGrupos& antes, const std::vector<GrupoMotor>& grupos_motor) {
  QSet<QString> alcancados;
  for (const auto& gm : grupos_motor)
    for (const auto& r : gm.rostos) alcancados += assinatura({r});
  ListaGrupos saida;
  for (const GrupoRostos& g : antes) {
    if (g.tem_nome()) continue;
    GrupoRostos resto = g;
    resto.rostos.clear();
    for (const RegistroRosto& r : g.rostos)
      if (!alcancados.contains(*assinatura({r}).cbegin())) resto.rostos.append(r);
    if (resto.rostos.isEmpty()) continue;
    if (resto.rostos.size() != g.rostos.size()) resto.arquivos = arquivos_dos_rostos(resto.rostos);
    // Numbered again by its new place, so that no two rows share a "GR #" label.
    if (!resto.eh_avulsos()) resto.rotulo_padrao.reset();
    saida.append(std::move(resto));
  }
  return saida;
}

// An empty status means completed and the worker's stop text means interrupted; any other text
// counts as a failure.
FimRodada fim_da_rodada(const QString& status) {
  if (status.isEmpty()) return FimRodada::concluida;
  if (status == trabalhadores_facial::STATUS_INTERROMPIDO()) return FimRodada::interrompida;
  return FimRodada::falhou;
}

// `antes` must be the state from before preparar_filtro ran: that call takes the unnamed groups
// out of `estado`, and a stopped filter recovers its unreached faces from them.
DesfechoRodada finalizar_rodada(EstadoFacial& estado, const EstadoFacial& antes, const ResultadoAnaliseFacial& resultado,
                                const QString& status, const NomesPorArquivo& nomes, bool filtro) {
  DesfechoRodada d;
  d.fim = fim_da_rodada(status);
  if (d.fim == FimRodada::falhou) {
    // Puts back the session's used names too, together with the groups and the history.
    estado = antes;
    return d;
  }
  if (!filtro)
    for (const auto& [caminho, rostos] : resultado.mapa_arquivos) estado.arquivos_analisados.insert(caminho);
  // Runs before the unreached groups are appended; those have no display name, so the returned
  // flag still holds for the final list.
  d.algum_nome = construir_grupos(estado.grupos_ui, resultado.grupos, nomes, estado.nomes_usados_sessao, !filtro);
  if (filtro && d.fim == FimRodada::interrompida) {
    // A stopped filter leaves the faces it did not reach in the groups they were in.
    for (GrupoRostos& g : grupos_nao_alcancados(antes.grupos_ui, resultado.grupos)) estado.grupos_ui.append(std::move(g));
  }
  // The saved name state stays: it is what the pictures hold, whatever the groups became.
  return d;
}

}  // namespace grupos_regras
