// Per-user folders and the user's settings record (settings.json).
#pragma once

#include "utils/json_util.h"

#include <QString>

#include <functional>
#include <mutex>

namespace modulo_configuracoes {

// Program root: the folder of the running executable, which holds assets/.
const QString& APP_ROOT();
// Per-user data folder "QueltoApp" (created on first use).
const QString& DADOS_USUARIO_DIR();
// logs inside the data folder (not created here).
const QString& LOGS_DIR();
// settings.json inside the data folder.
const QString& SETTINGS_PATH();

// Fixes the program root before the first use of the folders (test binaries live elsewhere).
void definir_app_root(const QString& pasta);

// "pt_BR" for any Portuguese system locale, "en" otherwise.
QString _idioma_padrao_sistema();
// The same rule on a locale name such as "pt_PT" or "de_DE" ("pt_BR" when empty).
QString idioma_para_locale(const QString& nome_locale);

// A fresh settings record: defaults overlaid by the file's keys, log_retencao_dias made whole.
ordered_json _carregar_config();

// Writes the record whole (defaults first, then the other keys in their order), atomically.
// True, or false after an error line in the log.
bool _salvar_config(const ordered_json& config);

// The one load-change-save of the program: the change runs on a fresh record under the
// process-wide settings lock and the result is saved. Returns the save's result.
bool atualizar_config(const std::function<void(ordered_json&)>& mudar);

// The process-wide settings lock (held by atualizar_config; recursive).
std::recursive_mutex& trava_config();

// log_retencao_dias as a whole number of days: numbers cut, texts holding a whole number read;
// 14 for anything else, negative or beyond int range included.
int converter_retencao(const ordered_json& valor);

// The user's Pictures folder; never fails.
QString _pasta_imagens_do_usuario();

}  // namespace modulo_configuracoes
