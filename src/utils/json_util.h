// JSON on nlohmann::ordered_json in the program's three written forms, and safe parsing of
// outside input. Key order is always kept; invalid UTF-8 in texts is replaced, never thrown.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using ordered_json = nlohmann::ordered_json;

namespace json_util {

// settings.json: indent 2, every non-ASCII character as a \u escape (pure ASCII file).
std::string dump_config(const ordered_json& valor);

// Journal and work files: indent 2, UTF-8 as is.
std::string dump_diario(const ordered_json& valor);

// Device protocol: one line, separators ", " and ": ", ASCII escapes with surrogate pairs.
std::string dump_compacto(const ordered_json& valor);

// A float as the shortest text that reads back the same, with Python's repr rules
// (fixed notation for exponents -4..15 with a ".0" on whole values, else d.ddde+XX).
std::string texto_float(double valor);

// Parses outside input. nullopt (reason in *erro) for anything that is not JSON.
std::optional<ordered_json> ler(const QByteArray& dados, std::string* erro = nullptr);

// Reads and parses a whole file; nullopt when it can't be read or parsed.
std::optional<ordered_json> ler_arquivo(const QString& caminho, std::string* erro = nullptr);

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

// The text stored under chave when it is a string, else padrao.
QString texto(const ordered_json& obj, const char* chave, const QString& padrao = {});

}  // namespace json_util
