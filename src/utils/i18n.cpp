/*
 * Resolves dotted keys against JSON language tables held in an immutable snapshot of code and
 * table. A lookup takes the current snapshot, walks its table, then the Portuguese one, and ends
 * with the key itself. A language change builds a new snapshot and swaps the shared pointer under
 * a mutex, so a lookup already running keeps the table it started with.
 */
#include "utils/i18n.h"

#include "core/modulo_configuracoes.h"
#include "utils/utils.h"

#include <QDir>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <mutex>

namespace i18n {
namespace {

auto log() {
  static auto l = utils::logger("utils.i18n");
  return l;
}

struct Estado {
  QString codigo;
  std::shared_ptr<const ordered_json> tabela;
};

// A file that can't be read, or whose root isn't an object, gives an empty object: lookups in it
// miss and fall through to the default table.
ordered_json ler_idioma(const QString& codigo) {
  std::string erro;
  auto dados = json_util::ler_arquivo(pasta_i18n() + "/" + codigo + ".json", &erro);
  if (!dados || !dados->is_object()) {
    if (dados) erro = "o conteúdo não é um objeto JSON";
    log()->error("Falha ao carregar idioma '" + codigo.toStdString() + "': " + erro);
    return ordered_json::object();
  }
  return std::move(*dados);
}

// Loaded on first use and kept for the whole run. Initialisation of the static is thread-safe, and
// a file that failed to load leaves the table empty from then on.
std::shared_ptr<const ordered_json> tabela_padrao() {
  static const auto t = std::make_shared<const ordered_json>(ler_idioma(QStringLiteral("pt_BR")));
  return t;
}

std::mutex g_mutex;
std::shared_ptr<const Estado> g_estado;

std::shared_ptr<const Estado> estado() {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (!g_estado) g_estado = std::make_shared<const Estado>(Estado{QStringLiteral("pt_BR"), tabela_padrao()});
  return g_estado;
}

// Goes down one object level per dotted part: "a.b" finds "a" in the root, then "b" inside it. A
// missing part, a non-object on the way or a final null gives nullptr. The result points into
// tabela, so the caller must keep that table alive while using it.
const ordered_json* procurar(const ordered_json& tabela, const std::string& chave) {
  const ordered_json* atual = &tabela;
  size_t inicio = 0;
  while (true) {
    const size_t ponto = chave.find('.', inicio);
    const std::string parte = chave.substr(inicio, ponto == std::string::npos ? std::string::npos : ponto - inicio);
    if (!atual->is_object()) return nullptr;
    auto it = atual->find(parte);
    if (it == atual->end()) return nullptr;
    atual = &*it;
    if (ponto == std::string::npos) break;
    inicio = ponto + 1;
  }
  return atual->is_null() ? nullptr : atual;
}

Texto como_texto(const ordered_json& v) {
  if (v.is_string()) return Texto(QString::fromStdString(v.get<std::string>()));
  if (v.is_array()) {
    QStringList l;
    for (const auto& e : v) l << (e.is_string() ? QString::fromStdString(e.get<std::string>()) : QString::fromStdString(e.dump()));
    return Texto(l);
  }
  return Texto(QString::fromStdString(v.dump()));
}

}  // namespace

QString Texto::fmt(const QVariantMap& valores) const {
  // One pass over the text: a value filled in (a file name holding "{total}") is never read
  // again as a placeholder.
  const QString s = texto();
  QString r;
  r.reserve(s.size());
  qsizetype i = 0;
  while (i < s.size()) {
    if (s[i] == u'{') {
      const qsizetype fim = s.indexOf(u'}', i + 1);
      // This test also rejects -1, so an unclosed brace is copied as plain text. Unknown names are
      // copied too: with only n = 3 given, "{n} de {x}" becomes "3 de {x}".
      if (fim > i) {
        const auto it = valores.constFind(s.mid(i + 1, fim - i - 1));
        if (it != valores.constEnd()) {
          r += it.value().toString();
          i = fim + 1;
          continue;
        }
      }
    }
    r += s[i];
    ++i;
  }
  return r;
}

QString pasta_i18n() { return modulo_configuracoes::APP_ROOT() + "/assets/i18n"; }

Texto t(const std::string& chave) {
  try {
    // Held until the text is copied out, because v points into this snapshot's table.
    const auto e = estado();
    if (const ordered_json* v = procurar(*e->tabela, chave)) return como_texto(*v);
    if (const ordered_json* v = procurar(*tabela_padrao(), chave)) return como_texto(*v);
    log()->warn("Chave de tradução não encontrada: '" + chave + "'");
  } catch (...) {
  }
  return Texto(QString::fromStdString(chave));
}

Texto t(const char* chave) { return t(std::string(chave)); }
Texto t(const QString& chave) { return t(chave.toStdString()); }

void definir_idioma(const QString& idioma) {
  // The file is read before the lock is taken, so threads looking up texts don't wait for the
  // disk.
  std::shared_ptr<const ordered_json> tabela =
      idioma == QLatin1String("pt_BR") ? tabela_padrao() : std::make_shared<const ordered_json>(ler_idioma(idioma));
  auto novo = std::make_shared<const Estado>(Estado{idioma, std::move(tabela)});
  std::lock_guard<std::mutex> lk(g_mutex);
  g_estado = std::move(novo);
}

QString idioma_atual() { return estado()->codigo; }

std::optional<QString> texto_bilingue(const ordered_json& dados, const std::string& chave) {
  if (!dados.is_object()) return std::nullopt;
  if (idioma_atual() == QLatin1String("en")) {
    auto it = dados.find(chave + "_en");
    if (it != dados.end() && it->is_string()) {
      const QString en = QString::fromStdString(it->get<std::string>()).trimmed();
      if (!en.isEmpty()) return en;
    }
  }
  auto it = dados.find(chave);
  if (it == dados.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace i18n
