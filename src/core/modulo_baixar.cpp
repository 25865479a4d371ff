#include "core/modulo_baixar.h"

#include "platform/plataforma.h"
#include "utils/utils.h"

namespace modulo_baixar {
namespace {
auto log() {
  static auto l = utils::logger("core.modulo_baixar");
  return l;
}
}  // namespace

bool _enviar_para_lixeira_windows(const QString& caminho_origem) {
  try {
    QString erro;
    if (plataforma::enviar_para_lixeira(caminho_origem, &erro)) {
      log()->debug("Arquivo enviado para a Lixeira do Windows: " + caminho_origem.toStdString());
      return true;
    }
    log()->error("Falha ao enviar arquivo para a Lixeira do Windows: " + caminho_origem.toStdString() +
                 ". Erro: " + erro.toStdString());
  } catch (const std::exception& e) {
    log()->error("Falha ao enviar arquivo para a Lixeira do Windows: " + caminho_origem.toStdString() +
                 ". Erro: " + e.what());
  }
  return false;
}

}  // namespace modulo_baixar
