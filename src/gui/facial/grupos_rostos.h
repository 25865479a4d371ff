// The face tab's groups in memory. Copies are cheap: the lists are Qt's implicitly shared ones, so
// an undo step that copies the whole group list pays only for the groups an edit then touches.
#pragma once

#include "core/facial/analise_facial.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The engine's records, used as they are: a face, an engine group and a run's result.
using modulo_facial::ContadoresAnalise;
using modulo_facial::GrupoMotor;
using modulo_facial::RegistroRosto;
using modulo_facial::ResultadoAnaliseFacial;

// One entry of the tab's group list.
struct GrupoRostos {
  QStringList arquivos;                 // sorted distinct paths of its faces
  QStringList nomes;                    // sorted person names: found in its files, and given by the user
  QList<RegistroRosto> rostos;          // its faces, in group order
  std::optional<QString> nome_exibicao; // the person name shown; absent or empty: no name
  std::optional<QString> rotulo_padrao; // "GR #nnn", "FS #nnn", "AV" or "DC", once given
  std::optional<bool> fundido;          // true: fused from single-picture groups of one picture
  std::optional<bool> avulsos;          // true: the group of one-face leftovers
  std::optional<bool> descartados;      // true: the filter's faces below the score threshold

  bool tem_nome() const { return nome_exibicao && !nome_exibicao->isEmpty(); }
  bool eh_fundido() const { return fundido.value_or(false); }
  bool eh_avulsos() const { return avulsos.value_or(false); }
  bool eh_descartados() const { return descartados.value_or(false); }
};

// The tab's ordered group list (`_grupos_ui`).
using ListaGrupos = QList<GrupoRostos>;

// The sorted distinct files of some faces (a group's `arquivos` after its faces changed).
inline QStringList arquivos_dos_rostos(const QList<RegistroRosto>& rostos) {
  QStringList arquivos;
  for (const auto& r : rostos) arquivos.append(r.caminho);
  arquivos.sort();
  arquivos.removeDuplicates();
  return arquivos;
}

// One row of the group tree as an undo step records it.
struct LinhaArvoreGrupos {
  int indice = -1;  // the group's index in the list
  QString rotulo;
  QString contagem;
};

// One undo step: the whole list (cheap, see above), the tree rows in display order and the group
// index of the first selected row.
struct PassoHistorico {
  ListaGrupos grupos_ui;
  QList<LinhaArvoreGrupos> tree_order;
  std::optional<int> sel_user_role;
};

// The edit history, newest step last.
using HistoricoGrupos = QList<PassoHistorico>;
