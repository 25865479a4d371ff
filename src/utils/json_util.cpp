/*
 * Writes JSON trees as text and parses bytes into ordered trees, giving parse failures back as
 * nullopt with an optional reason. The dump functions share one recursive writer, which varies
 * only the line breaks and the ASCII escaping. Strings and the remaining scalars go through the
 * library's own dump, while floats go through texto_float. Files are read whole and handed to the
 * same parser as bytes in memory.
 */
#include "utils/json_util.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>

namespace json_util {
namespace {

enum class Forma { Config, Diario, Compacto };

std::string texto_string(const std::string& s, bool ascii) {
  return ordered_json(s).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
}

// nivel is the depth of v itself: children are indented one level deeper, and the closing bracket
// returns to nivel. The caller has already placed the cursor, so nothing is indented before v.
void escrever(const ordered_json& v, Forma forma, int nivel, std::string& out) {
  const bool ascii = forma != Forma::Diario;
  const bool recuo = forma != Forma::Compacto;
  auto quebra = [&](int n) {
    out += '\n';
    out.append(static_cast<size_t>(n) * 2, ' ');
  };
  switch (v.type()) {
    case ordered_json::value_t::object: {
      // Without this case the indented forms would put a line break between the two brackets of an
      // empty object.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool primeiro = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        // In the indented forms a line break follows the comma, so a space here would be left
        // trailing.
        if (!primeiro) out += recuo ? "," : ", ";
        primeiro = false;
        if (recuo) quebra(nivel + 1);
        out += texto_string(it.key(), ascii);
        out += ": ";
        escrever(it.value(), forma, nivel + 1, out);
      }
      if (recuo) quebra(nivel);
      out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool primeiro = true;
      for (const auto& e : v) {
        if (!primeiro) out += recuo ? "," : ", ";
        primeiro = false;
        if (recuo) quebra(nivel + 1);
        escrever(e, forma, nivel + 1, out);
      }
      if (recuo) quebra(nivel);
      out += ']';
      return;
    }
    case ordered_json::value_t::string:
      out += texto_string(v.get_ref<const std::string&>(), ascii);
      return;
    case ordered_json::value_t::number_float:
      out += texto_float(v.get<double>());
      return;
    default:
      out += v.dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
      return;
  }
}

std::string dump_forma(const ordered_json& v, Forma f) {
  std::string out;
  escrever(v, f, 0, out);
  return out;
}

}  // namespace

std::string dump_config(const ordered_json& valor) { return dump_forma(valor, Forma::Config); }
std::string dump_diario(const ordered_json& valor) { return dump_forma(valor, Forma::Diario); }
std::string dump_compacto(const ordered_json& valor) { return dump_forma(valor, Forma::Compacto); }

std::string texto_float(double valor) {
  // Handled first, since the split into digits and exponent below needs a finite number.
  if (std::isnan(valor)) return "NaN";
  if (std::isinf(valor)) return valor > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // With no precision given, to_chars yields the shortest digits that read back to the same
  // double. The scientific form keeps digits and exponent apart whatever the size of the number.
  auto r = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci: [-]d[.ddd]e[+-]XX
  const bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  const auto pos_e = sci.find('e');
  std::string digitos = sci.substr(0, pos_e);
  const int exp = std::stoi(sci.substr(pos_e + 1));
  digitos.erase(std::remove(digitos.begin(), digitos.end(), '.'), digitos.end());
  std::string out = neg ? "-" : "";
  // 0.0001 has exponent -4 and stays fixed, while 0.00001 becomes "1e-05". At the other end 1e15
  // gives "1000000000000000.0" and 1e16 gives "1e+16".
  if (exp >= -5 + 1 && exp < 16) {
    if (exp >= 0) {
      const size_t inteiros = static_cast<size_t>(exp) + 1;
      // exp + 1 digits stand before the point. 1500 has digits "15" and exp 3, so two zeros are
      // added for "1500.0"; 12.5 has "125" and exp 1, so it splits into "12" and "5".
      if (digitos.size() <= inteiros) {
        out += digitos + std::string(inteiros - digitos.size(), '0') + ".0";
      } else {
        out += digitos.substr(0, inteiros) + "." + digitos.substr(inteiros);
      }
    } else {
      out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digitos;
    }
  } else {
    out += digitos.substr(0, 1);
    if (digitos.size() > 1) out += "." + digitos.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  }
  return out;
}

std::optional<ordered_json> ler(const QByteArray& dados, std::string* erro) {
  try {
    return ordered_json::parse(dados.constData(), dados.constData() + dados.size());
  } catch (const std::exception& e) {
    if (erro) *erro = e.what();
    return std::nullopt;
  }
}

std::optional<ordered_json> ler_arquivo(const QString& caminho, std::string* erro) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    if (erro) *erro = f.errorString().toStdString();
    return std::nullopt;
  }
  // An empty file is not JSON, so the parser turns it down and the result is nullopt.
  return ler(f.readAll(), erro);
}

QString texto(const ordered_json& obj, const char* chave, const QString& padrao) {
  if (!obj.is_object()) return padrao;
  auto it = obj.find(chave);
  if (it == obj.end() || !it->is_string()) return padrao;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace json_util
