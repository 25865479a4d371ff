// The task panel: task choice, start and its dispatch, options in the settings, the result
// dialog, the reject-folder line and the undo.
#include "gui/desktop/desktop_base.h"

#include "gui/desktop/desktop_workers.h"
#include "utils/i18n.h"

#include <QVBoxLayout>

QFrame* DesktopBase::criar_passo2_tarefas() {
  return criar_card([](QVBoxLayout*) {});
}
void DesktopBase::_auto_sel_tarefa_por_subopcao(const QString&) {}
void DesktopBase::checar_estado_executar() {}
void DesktopBase::executar_baixar() {}
void DesktopBase::_aplicar_geo_tags_acao() {}
void DesktopBase::_salvar_configuracoes_tarefas() {}
void DesktopBase::_carregar_configuracoes_tarefas() {}
void DesktopBase::_mostrar_dialogo_resultado(const QString&, const QString&, const QString&) {}
void DesktopBase::_gravar_revert_json(const std::vector<ordered_json>&) {}
void DesktopBase::_clicar_caminho_refugo() {}
void DesktopBase::_executar_desfazer() {}
void DesktopBase::_atualizar_aviso_video() {}
void DesktopBase::_ao_escolher_tarefa(QAbstractButton*, bool) {}
void DesktopBase::_definir_ocupado(bool o) { _ocupado = o; }
std::function<void()> DesktopBase::_callback_ao_finalizar() { return [] {}; }
QString DesktopBase::_texto_caminho_refugo() const { return {}; }
void DesktopBase::_restabelecer_treeview_apos_revert(const std::vector<ordered_json>&) {}
