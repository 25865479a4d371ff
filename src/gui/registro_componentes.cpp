#include "gui/registro_componentes.h"

#include "core/doacao.h"
#include "gui/contato.h"
#include "gui/doacao.h"
#include "quelto_gui.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace registro_componentes {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Componentes> g_atuais;

}  // namespace

Componentes padrao() {
  Componentes c;
  // The workspace, the face tab and the import screen are not part of this build: preparing them
  // fails, and the window opens with the side column and an empty screen area.
  c.telas.preparar = [] { throw std::runtime_error("a área de trabalho ainda não faz parte deste programa"); };
  c.telas.preparar_desktop = c.telas.preparar;
  // No device client yet: the device check reports it unusable and Import stays disabled.

  c.online.atualizar_botao_apoie = [](QPushButton* b) { doacao::atualizar_botao_apoie(b); };
  c.online.abrir_popup_apoie = [](QWidget* p) { doacao::abrir_popup_apoie(p); };
  c.online.abrir_contato = [](QWidget* p) { contato::abrir_dialogo_contato(p); };
  c.online.url_doacao = [] { return doacao::url_doacao(); };
  c.online.tarefas_inicio = {
      {1500, "lembrete_doacao", [](QueltoApp* w) { doacao::mostrar_lembrete_se_necessario(w); }},
      {2000, "estatisticas_abertura", [](QueltoApp*) { doacao::enviar_contadores_abertura(); }},
      {2200, "registro_instalacao", [](QueltoApp*) { doacao::registrar_instalacao_se_primeira_vez(); }},
      {15000, "mensagem_especial", [](QueltoApp* w) { doacao::mostrar_mensagem_especial_se_houver(w); }},
  };
  return c;
}

std::shared_ptr<const Componentes> atuais_compartilhados() {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!g_atuais) g_atuais = std::make_shared<const Componentes>(padrao());
  return g_atuais;
}

const Componentes& atuais() { return *atuais_compartilhados(); }

void definir(Componentes componentes) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // The old record stays alive: references handed out earlier must not dangle.
  static std::vector<std::shared_ptr<const Componentes>> antigos;
  if (g_atuais) antigos.push_back(g_atuais);
  g_atuais = std::make_shared<const Componentes>(std::move(componentes));
}

}  // namespace registro_componentes
