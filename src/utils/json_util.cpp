/*
 * Thin Qt layer over json_base: byte arrays and files end up in ler_bytes, and texto reads one
 * string member.
 */
#include "utils/json_util.h"

#include <QFile>

namespace json_util {

std::optional<ordered_json> ler(const QByteArray& dados, std::string* erro, bool* funda_demais, Numeros numeros) {
  return ler_bytes(std::string_view(dados.constData(), static_cast<size_t>(dados.size())), erro, funda_demais, numeros);
}

std::optional<ordered_json> ler_arquivo(const QString& caminho, std::string* erro, bool* funda_demais) {
  // Cleared here as well because a failed open returns before ler can do it.
  if (funda_demais) *funda_demais = false;
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    if (erro) *erro = f.errorString().toStdString();
    return std::nullopt;
  }
  return ler(f.readAll(), erro, funda_demais);
}

// Nothing is converted: a number 5 or a null under chave gives padrao, while an empty string
// counts as present.
QString texto(const ordered_json& obj, const char* chave, const QString& padrao) {
  if (!obj.is_object()) return padrao;
  auto it = obj.find(chave);
  if (it == obj.end() || !it->is_string()) return padrao;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace json_util
