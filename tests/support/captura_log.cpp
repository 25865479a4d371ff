/*
 * Collects log records in memory so a test can read and count them. The constructor registers a
 * sink with the logging utilities and the destructor removes it; records arrive through sink_it_()
 * and queries work on a copy of the lines.
 */
#include "captura_log.h"

#include "utils/utils.h"

class CapturaLog::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> copiar() {
    // The spdlog base class holds this same mutex while it calls sink_it_().
    std::lock_guard<std::mutex> lk(mutex_);
    return linhas_;
  }
  void limpar() {
    std::lock_guard<std::mutex> lk(mutex_);
    linhas_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Indexed by the spdlog level number; trace and debug share one name.
    static const char* nomes[] = {"DEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
    linhas_.push_back(std::string(nomes[msg.level]) + "|" + std::string(msg.logger_name.begin(), msg.logger_name.end()) +
                      "|" + std::string(msg.payload.begin(), msg.payload.end()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> linhas_;
};

CapturaLog::CapturaLog() : sink_(std::make_shared<Sink>()) { utils::adicionar_sink_extra(sink_); }
CapturaLog::~CapturaLog() { utils::remover_sink_extra(sink_); }

std::vector<std::string> CapturaLog::linhas() const { return sink_->copiar(); }

int CapturaLog::contar(const std::string& nivel, const std::string& trecho) const {
  int n = 0;
  for (const auto& l : sink_->copiar()) {
    if (l.rfind(nivel + "|", 0) != 0) continue;
    // Skips the logger name: in "ERROR|net|lost" the search starts at 6, finds the bar at 9 and
    // takes "lost".
    const auto msg = l.substr(l.find('|', nivel.size() + 1) + 1);
    if (trecho.empty() || msg.find(trecho) != std::string::npos) ++n;
  }
  return n;
}

void CapturaLog::limpar() { sink_->limpar(); }
