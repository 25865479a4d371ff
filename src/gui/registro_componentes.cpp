#include "gui/registro_componentes.h"

#include "core/apple_client.h"
#include "core/doacao.h"
#include "core/fluxo_trabalho.h"
#include "gui/contato.h"
#include "gui/desktop/desktop.h"
#include "gui/doacao.h"
#include "gui/facial/limpeza_analises.h"
#include "gui/importar/tela_importar.h"
#include "gui/janela_menu.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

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
  // The Desktop builds its face and tag tabs itself; before the first screen only the types its
  // workers and the import screen's hand over are registered.
  c.telas.preparar = [] {
    Desktop::preparar_classe();
    TelaImportar::preparar_classe();
  };
  c.telas.preparar_desktop = [] { Desktop::preparar_classe(); };
  c.telas.criar_desktop = [](JanelaMenu*) -> QWidget* { return new Desktop; };
  c.telas.criar_tela_importar = [](JanelaMenu* app) -> QWidget* {
    return criar_tela_importar(app->janela(), [app] { app->show_frame(QStringLiteral("Desktop")); });
  };
  c.telas.limpar_analises_antigas = [](QWidget* parent) { tela_facial::limpar_analises_antigas(parent); };
  c.telas.switch_to = [](QWidget* desktop, const QString& modo) {
    if (auto* d = qobject_cast<DesktopBase*>(desktop)) d->switch_to(modo);
  };
  c.telas.passos_fechamento = [](QWidget* desktop) {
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
  };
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
