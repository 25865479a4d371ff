#include "gui/desktop/desktop.h"

#include "core/fluxo_trabalho.h"
#include "gui/desktop/desktop_workers.h"
#include "gui/desktop/vista_lista_rf.h"
#include "gui/registro_componentes.h"

#include <QPointer>
#include <QTimer>

Desktop::Desktop(QWidget* parent) : ConverterMixin(parent) { setup_ui(); }

void Desktop::preparar_classe() { registrar_tipos_workers(); }

AbaFacialBase* Desktop::_criar_tela_facial() {
  AbaFacialBase* tela = criar_aba_facial(this, ligacao_do_desktop(*this));
  // The list's and the grid's input reach the tab through us while its page is current.
  encaminhar_eventos_do_desktop(*this, tela);
  // Every change of the groups rewrites the open work file's face section in the background.
  // The writer lives in the tab and is called by it only, so the tab outlives each call.
  QPointer<Desktop> self(this);
  tela->gravar_secao_rf = [self, tela] {
    if (!self || self->_arquivo_atual.isEmpty()) return;
    if (auto snapshot = tela->snapshot_rf())
      fluxo_trabalho::gravar_rf_em_background(self->_arquivo_atual, std::move(*snapshot));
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
