/*
 * Keeps the reject folder's path in the settings under pasta_refugo_global: one function reads it,
 * repairs it and creates the folder, the other replaces it after checking it. Reading goes on with
 * the chosen path even when storing it or creating the folder fails, so callers get a path either
 * way and only the log tells.
 */
#include "utils/utils_refugo.h"

#include "core/modulo_configuracoes.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>

namespace utils_refugo {
namespace {
auto log() {
  static auto l = utils::logger("utils.utils_refugo");
  return l;
}
}  // namespace

QString obter_pasta_refugo_global() {
  using namespace modulo_configuracoes;
  QString pasta;
  {
    // Held over both the read and the write, so no other holder of this lock can change the stored
    // folder in between.
    std::lock_guard<std::recursive_mutex> lk(trava_config());
    const ordered_json cfg = _carregar_config();
    pasta = json_util::texto(cfg, "pasta_refugo_global");
    const QString padrao = QDir::cleanPath(_pasta_imagens_do_usuario() + "/QueltoApp/Refugo");
    // A regular file under the stored name would make every move into it fail.
    if (pasta.isEmpty() || !QFileInfo(pasta).isDir()) {
      pasta = padrao;
      if (atualizar_config([&](ordered_json& c) { c["pasta_refugo_global"] = pasta.toStdString(); }))
        log()->info("Pasta de refugo padrão configurada: " + pasta.toStdString());
    }
  }
  if (QDir().mkpath(pasta)) {
    log()->debug("Pasta de refugo verificada/criada: " + pasta.toStdString());
  } else {
    log()->error("Erro ao criar pasta de refugo '" + pasta.toStdString() + "': não foi possível criar a pasta");
  }
  return QFileInfo(pasta).absoluteFilePath();
}

bool definir_pasta_refugo_global(const QString& novo_caminho) {
  if (novo_caminho.isEmpty() || !QFileInfo(novo_caminho).isDir()) {
    log()->warn("Caminho inválido para pasta de refugo: " + novo_caminho.toStdString());
    return false;
  }
  // Stored absolute, so a relative path doesn't change its meaning with the working directory of a
  // later run.
  const QString absoluto = QFileInfo(novo_caminho).absoluteFilePath();
  if (!modulo_configuracoes::atualizar_config(
          [&](ordered_json& c) { c["pasta_refugo_global"] = absoluto.toStdString(); })) {
    log()->error("Erro ao salvar nova pasta de refugo global");
    return false;
  }
  log()->info("Pasta de refugo global atualizada para: " + absoluto.toStdString());
  return true;
}

}  // namespace utils_refugo
