#include "gui/desktop/desktop.h"

#include "core/fluxo_trabalho.h"
#include "gui/desktop/desktop_fluxo.h"
#include "gui/desktop/desktop_workers.h"
#include "gui/facial/tela_facial.h"
#include "gui/facial/tela_facial_grupos.h"
#include "gui/registro_componentes.h"

#include <QPointer>
#include <QTimer>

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

namespace registro_componentes::fabricas {

void preparar_desktop() { Desktop::preparar_classe(); }

QWidget* criar_desktop(JanelaMenu*) { return new Desktop; }

void switch_to(QWidget* desktop, const QString& modo) {
  if (auto* d = qobject_cast<DesktopBase*>(desktop)) d->switch_to(modo);
}

PassosFechamento passos_fechamento(QWidget* desktop) {
  PassosFechamento p;
  QPointer<DesktopBase> d(qobject_cast<DesktopBase*>(desktop));
  if (!d) return p;
  if (d->_tela_facial)
    p.confirmar_saida = [d] { return !d || !d->_tela_facial || d->_tela_facial->_confirmar_saida(); };
  if (!d->_arquivo_atual.isEmpty()) {
    p.salvar_trabalho = [d] {
      if (!d || d->_arquivo_atual.isEmpty()) return;
      if (d->_autosave_timer && d->_autosave_timer->isActive()) d->_autosave_timer->stop();
      d->_autosave();
      fluxo_trabalho::aguardar(30000);  // the final save is written before the window goes
    };
  }
  p.parar_workers = [d] {
    if (d) d->parar_workers();
  };
  return p;
}

}  // namespace registro_componentes::fabricas
