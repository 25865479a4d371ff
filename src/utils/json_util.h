// JSON on nlohmann::ordered_json in the program's three written forms, and safe parsing of
// outside input. Key order is always kept; invalid UTF-8 in texts is replaced, never thrown.
#pragma once

#include "utils/json_base.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace json_util {

// Parses outside input, as ler_bytes.
std::optional<ordered_json> ler(const QByteArray& dados, std::string* erro = nullptr, bool* funda_demais = nullptr,
                                Numeros numeros = Numeros::valores);

// Reads and parses a whole file; nullopt when it can't be read or parsed.
std::optional<ordered_json> ler_arquivo(const QString& caminho, std::string* erro = nullptr,
                                        bool* funda_demais = nullptr);

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

// The text stored under chave when it is a string, else padrao.
QString texto(const ordered_json& obj, const char* chave, const QString& padrao = {});

}  // namespace json_util
