// Shared by the files of modulo_renomear only: its logger and small text helpers.
#pragma once

#include "utils/utils.h"
#include "utils/json_util.h"

#include <QString>

#include <string>

namespace modulo_renomear::interno {

inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto l = utils::logger("core.modulo_renomear");
  return l;
}

using json_util::utf8;

}  // namespace modulo_renomear::interno
