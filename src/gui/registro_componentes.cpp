#include "gui/registro_componentes.h"

#include "core/apple_client.h"
#include "core/doacao.h"
#include "gui/contato.h"
#include "gui/doacao.h"
#include "gui/janela_menu.h"

#include <QMainWindow>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace registro_componentes {
namespace {

std::mutex g_mutex;
// Null until the first request or definir(), and touched only under g_mutex. The record it points
// to is const, so holders of a copy read it without the lock.
std::shared_ptr<const Componentes> g_atuais;

}  // namespace

Componentes padrao() {
  Componentes c;
  // The Desktop builds its face and tag tabs itself; before the first screen only the types its
  // workers and the import screen's hand over are registered.
  c.telas.preparar = [] {
    fabricas::preparar_desktop();
    fabricas::preparar_tela_importar();
  };
  c.telas.preparar_desktop = fabricas::preparar_desktop;
  c.telas.criar_desktop = fabricas::criar_desktop;
  c.telas.criar_tela_importar = fabricas::criar_tela_importar;
  c.telas.limpar_analises_antigas = fabricas::limpar_analises_antigas;
  c.telas.switch_to = fabricas::switch_to;
  c.telas.passos_fechamento = fabricas::passos_fechamento;
  // The window's device check runs these on its own thread; a device found enables Import.
  c.cliente_dispositivo = ClienteDispositivo{
      [] { return apple_client::driver_apple_instalado(); },
      [] { return static_cast<int>(apple_client::detectar_dispositivos_apple().size()); },
  };

  c.online.atualizar_botao_apoie = [](QPushButton* b) { doacao::atualizar_botao_apoie(b); };
  c.online.abrir_popup_apoie = [](QWidget* p) { doacao::abrir_popup_apoie(p); };
  c.online.abrir_contato = [](QWidget* p) { contato::abrir_dialogo_contato(p); };
  c.online.url_doacao = [] { return doacao::url_doacao(); };
  c.online.tarefas_inicio = {
      {1500, "lembrete_doacao", [](JanelaMenu* w) { doacao::mostrar_lembrete_se_necessario(w->janela()); }},
      {2000, "estatisticas_abertura", [](JanelaMenu*) { doacao::enviar_contadores_abertura(); }},
      {2200, "registro_instalacao", [](JanelaMenu*) { doacao::registrar_instalacao_se_primeira_vez(); }},
      {15000, "mensagem_especial", [](JanelaMenu* w) { doacao::mostrar_mensagem_especial_se_houver(w->janela()); }},
  };
  return c;
}

std::shared_ptr<const Componentes> atuais_compartilhados() {
  std::lock_guard<std::mutex> lk(g_mutex);
  // Built with the lock held, so two threads asking first at the same moment share one record.
  // padrao() must therefore never call back into this function: the mutex isn't recursive.
  if (!g_atuais) g_atuais = std::make_shared<const Componentes>(padrao());
  return g_atuais;
}

// The temporary shared pointer dies here, but the reference stays good because g_atuais, or
// antigos after a definir(), still owns the record.
const Componentes& atuais() { return *atuais_compartilhados(); }

void definir(Componentes componentes) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // The old record stays alive: references handed out earlier must not dangle.
  static std::vector<std::shared_ptr<const Componentes>> antigos;
  if (g_atuais) antigos.push_back(g_atuais);
  g_atuais = std::make_shared<const Componentes>(std::move(componentes));
}

}  // namespace registro_componentes
