/*
 * Turns JSON trees into text and outside bytes into trees, with neither direction recursing over
 * the depth of the data. Writing goes from the public dump functions through dump_forma to one
 * loop, escrever, where the Forma alone decides line breaks and ASCII escapes. Reading goes
 * through ler_bytes, which gives nlohmann's parser a LeitorLimitado as its event receiver. That
 * receiver passes events on to the library's tree builder, counts open containers, and can end the
 * parse by returning false from an event.
 */
#include "utils/json_base.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <vector>

namespace json_util {
namespace {

enum class Forma { Config, Diario, Compacto };

// Used for keys and values alike, so both get the same escapes. The replace handler puts U+FFFD in
// place of bad bytes, where nlohmann's default would throw in the middle of a write.
std::string texto_string(const std::string& s, bool ascii) {
  return ordered_json(s).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
}

// Floats bypass the library's dump because it would write NaN and infinities as null and does not
// follow texto_float's layout.
void escrever_escalar(const ordered_json& v, bool ascii, std::string& out) {
  switch (v.type()) {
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

// One open object or array of the walk and the next member to write.
struct Quadro {
  // Points into the caller's tree, which must stay unchanged until the walk ends.
  const ordered_json* valor;
  // Equal to cend() once only the closing bracket is left to write.
  ordered_json::const_iterator proximo;
};

// For {"a":[1,2]}, Compacto gives {"a": [1, 2]}: the root is opened, the key written, the array
// pushed on top, and the root resumes at its own end after the array is popped.
void escrever(const ordered_json& raiz, Forma forma, std::string& out) {
  const bool ascii = forma != Forma::Diario;
  const bool recuo = forma != Forma::Compacto;
  auto quebra = [&](size_t n) {
    out += '\n';
    out.append(n * 2, ' ');
  };
  std::vector<Quadro> pilha;
  // Writes a scalar or an empty container whole; opens any other container.
  auto comecar = [&](const ordered_json& v) {
    if (!v.is_object() && !v.is_array()) return escrever_escalar(v, ascii, out);
    if (v.empty()) {
      out += v.is_object() ? "{}" : "[]";
      return;
    }
    out += v.is_object() ? '{' : '[';
    pilha.push_back({&v, v.cbegin()});
  };
  comecar(raiz);
  while (!pilha.empty()) {
    Quadro& q = pilha.back();
    // Level of this container's own brackets, 0 for the root; its members sit one level deeper.
    const size_t nivel = pilha.size() - 1;
    if (q.proximo == q.valor->cend()) {
      if (recuo) quebra(nivel);
      out += q.valor->is_object() ? '}' : ']';
      pilha.pop_back();
      continue;
    }
    // The indented forms need no space after the comma, since a line break follows it.
    if (q.proximo != q.valor->cbegin()) out += recuo ? "," : ", ";
    if (recuo) quebra(nivel + 1);
    if (q.valor->is_object()) {
      out += texto_string(q.proximo.key(), ascii);
      out += ": ";
    }
    const ordered_json& membro = *q.proximo;
    // Advance before comecar: a push may move the frames in memory, and on return this container
    // must already point past the member. membro lives in the tree, so it survives the move.
    ++q.proximo;
    comecar(membro);  // may grow the stack: q is not used after this
  }
}

// Builds the tree as nlohmann's own parser does, and stops the parse at the first object or
// array that opens deeper than the limit.
class LeitorLimitado {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  LeitorLimitado(ordered_json& raiz, int limite, Numeros numeros)
      : dom_(raiz, false), limite_(limite), numeros_como_texto_(numeros == Numeros::texto) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  // Text mode stores 42 as "42". The local copy is needed because the builder's string() takes a
  // modifiable reference.
  bool number_integer(number_integer_t v) {
    if (!numeros_como_texto_) return dom_.number_integer(v);
    string_t s = std::to_string(v);
    return dom_.string(s);
  }
  bool number_unsigned(number_unsigned_t v) {
    if (!numeros_como_texto_) return dom_.number_unsigned(v);
    string_t s = std::to_string(v);
    return dom_.string(s);
  }
  // s is the number as it stood in the input, so 1.50 stays "1.50". Integers too large for 64 bits
  // also arrive here and keep all their digits.
  bool number_float(number_float_t v, const string_t& s) {
    if (!numeros_como_texto_) return dom_.number_float(v, s);
    string_t texto = s;
    return dom_.string(texto);
  }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  // entrar() comes first, so a refused container never reaches the builder.
  bool start_object(std::size_t n) { return entrar() && dom_.start_object(n); }
  bool key(string_t& v) { return dom_.key(v); }
  bool end_object() {
    --nivel_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return entrar() && dom_.start_array(n); }
  bool end_array() {
    --nivel_;
    return dom_.end_array();
  }
  // Not called when entrar() stops the parse, so the depth message stays in erro_.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    erro_ = e.what();
    return false;
  }

  bool funda_demais() const { return funda_demais_; }
  const std::string& erro() const { return erro_; }

 private:
  // With a limit of 32, the 32nd open bracket passes and the 33rd ends the parse. Closing events
  // lower the count, so siblings don't add up: [[],[]] reaches only 2.
  bool entrar() {
    if (++nivel_ <= limite_) return true;
    funda_demais_ = true;
    erro_ = "JSON nested deeper than " + std::to_string(limite_) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<ordered_json> dom_;
  int limite_;
  bool numeros_como_texto_;
  int nivel_ = 0;
  bool funda_demais_ = false;
  std::string erro_;
};

std::string dump_forma(const ordered_json& v, Forma f) {
  std::string out;
  escrever(v, f, out);
  return out;
}

}  // namespace

std::string dump_config(const ordered_json& valor) { return dump_forma(valor, Forma::Config); }
std::string dump_diario(const ordered_json& valor) { return dump_forma(valor, Forma::Diario); }
std::string dump_compacto(const ordered_json& valor) { return dump_forma(valor, Forma::Compacto); }

std::string texto_float(double valor) {
  if (std::isnan(valor)) return "NaN";
  if (std::isinf(valor)) return valor > 0 ? "Infinity" : "-Infinity";
  // Ample: the shortest form of a double takes at most 24 characters, as sign, 17 digits, point
  // and a three-digit exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci: [-]d[.ddd]e[+-]XX
  const bool neg = sci[0] == '-';
  // The sign is set aside so that the digits can be cut by position; -0.0 still comes out as
  // "-0.0".
  if (neg) sci.erase(0, 1);
  const auto pos_e = sci.find('e');
  std::string digitos = sci.substr(0, pos_e);
  const int exp = std::stoi(sci.substr(pos_e + 1));
  digitos.erase(std::remove(digitos.begin(), digitos.end(), '.'), digitos.end());
  std::string out = neg ? "-" : "";
  // 1234.5 arrives as 1.2345e+03: digits 12345, exponent 3, so four digits go before the point.
  if (exp >= -5 + 1 && exp < 16) {
    if (exp >= 0) {
      const size_t inteiros = static_cast<size_t>(exp) + 1;
      if (digitos.size() <= inteiros) {
        // 100 has the single digit 1 and exponent 2, so two zeros are added: "100.0".
        out += digitos + std::string(inteiros - digitos.size(), '0') + ".0";
      } else {
        out += digitos.substr(0, inteiros) + "." + digitos.substr(inteiros);
      }
    } else {
      // 0.00025 has digits 25 and exponent -4: three zeros follow the point.
      out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digitos;
    }
  } else {
    out += digitos.substr(0, 1);
    if (digitos.size() > 1) out += "." + digitos.substr(1);
    char e[16];
    // The exponent has at least two digits: 1e-07, 1e+16, 1e+100.
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  }
  return out;
}

std::optional<ordered_json> ler_bytes(std::string_view dados, std::string* erro, bool* funda_demais,
                                      Numeros numeros) {
  // Cleared first, so a caller's old value can't be taken for a depth failure. *erro, by contrast,
  // is written only on failure.
  if (funda_demais) *funda_demais = false;
  try {
    ordered_json valor;
    LeitorLimitado leitor(valor, PROFUNDIDADE_MAXIMA, numeros);
    if (ordered_json::sax_parse(dados.data(), dados.data() + dados.size(), &leitor)) return valor;
    if (funda_demais) *funda_demais = leitor.funda_demais();
    if (erro) *erro = leitor.erro().empty() ? std::string("invalid JSON") : leitor.erro();
    return std::nullopt;
  } catch (const std::exception& e) {
    if (erro) *erro = e.what();
    return std::nullopt;
  }
}

}  // namespace json_util
