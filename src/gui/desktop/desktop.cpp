#include "gui/desktop/desktop.h"

#include "core/fluxo_trabalho.h"
#include "gui/desktop/desktop_fluxo.h"
#include "gui/desktop/desktop_workers.h"
#include "gui/facial/tela_facial.h"
#include "gui/facial/tela_facial_grupos.h"

#include <QPointer>

Desktop::Desktop(QWidget* parent) : ConverterMixin(parent) { setup_ui(); }

void Desktop::preparar_classe() { registrar_tipos_workers(); }

AbaFacialBase* Desktop::_criar_tela_facial() {
  auto* tela = new TelaFacialGrupos(this, ligacao_do_desktop(*this));
  // The list's and the grid's input reach the tab through us while its page is current.
  encaminhar_eventos_do_desktop(*this, tela);
  // Every change of the groups rewrites the open work file's face section in the background.
  QPointer<Desktop> self(this);
  tela->gravar_secao_rf = [self](const ListaGrupos& grupos, const QSet<QString>& analisados,
                                  const edicao_grupos::EstadoTags& nomes) {
    if (!self || self->_arquivo_atual.isEmpty()) return;
    fluxo_trabalho::gravar_rf_em_background(self->_arquivo_atual,
                                            desktop_fluxo::snapshot_de_grupos(grupos, analisados, &nomes));
  };
  return tela;
}
