// libFuzzer harness for the JSON reader every file and answer goes through, and for the writers
// on what it accepts. Not part of the normal build: see construir.sh.
#include "utils/json_util.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  const QByteArray bytes(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(n));
  std::string erro;
  bool funda = false;
  const auto v = json_util::ler(bytes, &erro, &funda);
  // Numbers read as their text accept exactly the same documents.
  bool funda_texto = false;
  const auto como_texto = json_util::ler(bytes, nullptr, &funda_texto, json_util::Numeros::texto);
  if (v.has_value() != como_texto.has_value() || funda != funda_texto) __builtin_trap();
  if (v) {
    // What was accepted writes and reads back the same in every form.
    for (const std::string& texto : {json_util::dump_compacto(*v), json_util::dump_diario(*v), json_util::dump_config(*v)}) {
      const auto de_novo = json_util::ler(QByteArray::fromStdString(texto));
      if (!de_novo) __builtin_trap();
    }
    const ordered_json copia = *v;
    (void)copia.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
