// Text lookup by dotted key in the active language, falling back to Brazilian Portuguese and
// then to the key itself. Safe from any thread.
#pragma once

#include "utils/json_util.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <string>

namespace i18n {

// A looked-up value: a text, or a list of texts for the list keys. Converts to QString
// (a list gives its items joined by line breaks); lista() gives the items.
class Texto {
 public:
  Texto() = default;
  explicit Texto(QString s) : texto_(std::move(s)) {}
  explicit Texto(QStringList l) : lista_(std::move(l)), e_lista_(true) {}
  bool e_lista() const { return e_lista_; }
  QString texto() const { return e_lista_ ? lista_.join('\n') : texto_; }
  QStringList lista() const { return e_lista_ ? lista_ : QStringList{texto_}; }
  operator QString() const { return texto(); }  // NOLINT: used wherever a text is expected

  // Fills named placeholders: t("k").arg({{"n", 3}, {"nome", "x"}}) replaces {n} and {nome}.
  QString fmt(const QVariantMap& valores) const;

 private:
  QString texto_;
  QStringList lista_;
  bool e_lista_ = false;
};

// The value under the dotted key; never fails.
Texto t(const char* chave);
Texto t(const std::string& chave);
Texto t(const QString& chave);

// Makes a language code active ("pt_BR" or any code with an assets/i18n/<code>.json).
void definir_idioma(const QString& idioma);

// The active code.
QString idioma_atual();

// chave_en (trimmed) when English is active and it is a text that is not blank, else chave as
// stored; nullopt when that member is absent or not a text (outside data is never dumped: a
// deeply nested value would exhaust the stack).
std::optional<QString> texto_bilingue(const ordered_json& dados, const std::string& chave);

// Folder of the translation files (assets/i18n under the program root).
QString pasta_i18n();

}  // namespace i18n

using i18n::t;
