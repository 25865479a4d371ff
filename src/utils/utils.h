// Shared small services: the one log file with daily rotation and retention, named loggers,
// and the free-name rule for writing into a folder without overwriting anything.
#pragma once

#include <QString>
#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace utils {

// Configures process-wide logging into log_file_path (quelto.log): rotation at local midnight,
// retention from settings.json, every record flushed, Qt's messages forwarded. A second call
// replaces what the first set up. Never fails: without a usable file, standard error serves.
void setup_logging(const QString& log_file_path);

// The logger of one module, e.g. logger("core.modulo_renomear"). Records before setup_logging
// go nowhere; loggers obtained early write to the file once it is set up.
std::shared_ptr<spdlog::logger> logger(const std::string& nome);

// Writes a record at critical level with the text of the failure that escaped.
void log_falha(const std::shared_ptr<spdlog::logger>& log, const std::string& prefixo, const std::exception_ptr& falha);

// Extra destinations for every record besides the log file (tests capture records this way).
void adicionar_sink_extra(const std::shared_ptr<spdlog::sinks::sink>& sink);
void remover_sink_extra(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Retention in days read straight from settings.json (14 when missing or unusable).
int ler_retencao_log();

// Clock used by the log file for line times and rotation; tests replace it.
using Relogio = std::function<std::chrono::system_clock::time_point()>;
void definir_relogio_log(Relogio relogio);

// Returns a file NAME under which a file can be written into pasta_destino without overwriting:
// the name itself when free (a folder counts as taken), else "base (NN).ext" with NN from 01 to
// 9999, else "base_<unix time>.ext". Nothing is reserved.
QString gerar_nome_unico_padrao(const QString& pasta_destino, const QString& nome_arquivo);

}  // namespace utils
