// The Desktop's work-file hooks: header buttons, the first-load prompt and the autosave.
#include "gui/desktop/desktop.h"
#include "gui/desktop/desktop_fluxo.h"
#include "gui/desktop/gerenciador_fluxo_trabalho.h"
#include "utils/guarda.h"

#include <QPointer>
#include <QTimer>

void Desktop::_btn_abrir_trabalho() { GerenciadorFluxoTrabalho(this).abrir(this); }

void Desktop::_btn_salvar_trabalho() {
  if (_arquivo_atual.isEmpty()) {
    _btn_salvar_como_trabalho();
    return;
  }
  GerenciadorFluxoTrabalho(this).salvar_direto(_arquivo_atual, this);
}

void Desktop::_btn_salvar_como_trabalho() {
  QPointer<Desktop> eu(this);
  // The file becomes current once the writer reports it written; a failed save changes nothing.
  GerenciadorFluxoTrabalho(this).salvar(this, [eu](const QString& caminho) {
    if (!eu) return;
    eu->_arquivo_atual = caminho;
    eu->_autosave_prompt_feito = true;
  });
}

void Desktop::_autosave() {
  if (!_arquivo_atual.isEmpty()) GerenciadorFluxoTrabalho(this).salvar_silencioso(_arquivo_atual);
}

void Desktop::_verificar_primeira_carga() {
  // A workspace that is not on screen asks nothing: a save dialog over a hidden page (a build
  // without a window, the list filled by another screen) would block on a dialog nobody expects.
  if (!_arquivo_atual.isEmpty() || _autosave_prompt_feito || !isVisible()) return;
  if (!GerenciadorFluxoTrabalho::_pode_perguntar()) return;
  _autosave_prompt_feito = true;
  QTimer::singleShot(400, this, [this] {
    guarda::executar([this] {
      if (isVisible() && _arquivo_atual.isEmpty()) _btn_salvar_como_trabalho();
    });
  });
}

void Desktop::_agendar_autosave() {
  if (!_arquivo_atual.isEmpty() && _autosave_timer) _autosave_timer->start();
}

namespace desktop_fluxo {

std::shared_ptr<RestauracaoRF> preparar_restauracao(const fluxo_trabalho::SecaoRF& secao) {
  return preparar_restauracao_rf(secao);
}

bool aplicar_restauracao(Desktop& desktop, std::shared_ptr<RestauracaoRF> restauracao, const QString& caminho) {
  return desktop._tela_facial && desktop._tela_facial->aplicar_restauracao_rf(std::move(restauracao), caminho);
}

}  // namespace desktop_fluxo

std::optional<fluxo_trabalho::SnapshotRF> Desktop::_snapshot_rf_facial() {
  if (!_tela_facial) return std::nullopt;
  return _tela_facial->snapshot_rf();
}

bool Desktop::_gravar_tags_se_pendente_facial(int n) {
  // Only names waiting to be written make the tab answer; otherwise the Desktop confirms the save.
  return _tela_facial && _tela_facial->gravar_tags_pendentes(n);
}
