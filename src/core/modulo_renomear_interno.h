// Shared by the files of modulo_renomear only: its logger and small text helpers.
#pragma once

#include "utils/utils.h"

#include <QString>

#include <string>

namespace modulo_renomear::interno {

inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto l = utils::logger("core.modulo_renomear");
  return l;
}

inline std::string u8(const QString& s) { return s.toStdString(); }

}  // namespace modulo_renomear::interno
