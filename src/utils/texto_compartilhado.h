// A text that one thread writes and another reads, handed over whole (the shared progress
// records' text keys).
#pragma once

#include <QString>

#include <mutex>

class TextoCompartilhado {
 public:
  void definir(const QString& texto) {
    std::lock_guard<std::mutex> lk(mutex_);
    texto_ = texto;
  }
  QString obter() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return texto_;
  }

 private:
  mutable std::mutex mutex_;
  QString texto_;
};
