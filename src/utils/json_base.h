// JSON on nlohmann::ordered_json in the program's three written forms, and safe parsing of
// outside input. Key order is always kept; invalid UTF-8 in texts is replaced, never thrown.
// Free of Qt, so the device worker shares the one parser and its depth limit; json_util.h adds
// the Qt-typed entry points.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

using ordered_json = nlohmann::ordered_json;

namespace json_util {

// The three writers below walk the tree with a stack of their own, not by recursion, so no
// value, however deep, can overflow the call stack while it is written.

// settings.json: indent 2, every non-ASCII character as a \u escape (pure ASCII file).
std::string dump_config(const ordered_json& valor);

// Journal and work files: indent 2, UTF-8 as is.
std::string dump_diario(const ordered_json& valor);

// Device protocol: one line, separators ", " and ": ", ASCII escapes with surrogate pairs.
std::string dump_compacto(const ordered_json& valor);

// A float as the shortest text that reads back the same, with Python's repr rules
// (fixed notation for exponents -4..15 with a ".0" on whole values, else d.ddde+XX).
std::string texto_float(double valor);

// Deepest nesting of objects and arrays accepted in anything read. Nothing the program reads or
// writes comes near it; a deeper document is malformed, and copying, printing or destroying its
// tree would recurse once per level (a few hundred KB of brackets overflow the stack).
inline constexpr int PROFUNDIDADE_MAXIMA = 32;

// How numbers are read: as JSON numbers, or as strings holding their text as written (integers
// in their decimal form), for a reader that must not lose digits or change a number's form.
enum class Numeros { valores, texto };

// Parses outside input. nullopt (reason in *erro) for anything that is not JSON, and for a
// document nested deeper than PROFUNDIDADE_MAXIMA (*funda_demais then true): the depth is checked
// while parsing, so the tree of such a document is never built.
std::optional<ordered_json> ler_bytes(std::string_view dados, std::string* erro = nullptr, bool* funda_demais = nullptr,
                                      Numeros numeros = Numeros::valores);

}  // namespace json_util
