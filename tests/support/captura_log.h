// Captures log records while alive, as "LEVEL|logger|message" lines.
#pragma once

#include <QStringList>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CapturaLog {
 public:
  CapturaLog();
  ~CapturaLog();
  CapturaLog(const CapturaLog&) = delete;
  CapturaLog& operator=(const CapturaLog&) = delete;

  // Every record so far.
  std::vector<std::string> linhas() const;
  // Records at a level ("ERROR", "WARNING", ...) whose message contains trecho (all when empty).
  int contar(const std::string& nivel, const std::string& trecho = {}) const;
  void limpar();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};
