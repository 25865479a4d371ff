#include "core/modulo_facial_tags.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_taguear.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>

namespace modulo_facial {
namespace {

auto& log() {
  static auto l = utils::logger("core.modulo_facial");
  return l;
}

bool gravar_comentario(const QString& caminho, const QStringList& nomes, QString* erro) {
  const QByteArray valor = exif_local::codificar_comentario_unicode(nomes.join(", "));
  return exif_local::editar(
      caminho,
      [&](exif_local::BlocoExif& bloco) {
        return bloco.definir_bytes(exif_local::CHAVE_USER_COMMENT, valor, exif_local::Tipo::undefined);
      },
      {}, erro);
}

}  // namespace

bool win_keywords_disponivel() { return plataforma::property_store_disponivel(); }

QString dobrar_caixa(const QString& texto) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(texto.utf16()), static_cast<int32_t>(texto.size()));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

QStringList _normalizar_nomes_tags(const QStringList& nomes) {
  QStringList saida;
  std::set<QString> vistos;
  for (const QString& bruto : nomes) {
    const QString nome = bruto.trimmed();
    if (nome.isEmpty()) continue;
    if (vistos.insert(dobrar_caixa(nome)).second) saida << nome;
  }
  return saida;
}

QStringList _ler_nomes_tags_do_arquivo(const QString& caminho) {
  return _normalizar_nomes_tags(modulo_taguear::ler_tags_rf(caminho));
}

bool _gravar_nomes_tags_no_arquivo(const QString& caminho, const QStringList& nomes) {
  const QStringList lista = _normalizar_nomes_tags(nomes);
  if (lista.isEmpty()) return false;
  QString erro;
  const bool exif_ok = gravar_comentario(caminho, lista, &erro);
  if (!exif_ok) log()->error("Falha ao salvar EXIF em {}: {}", caminho.toStdString(), erro.toStdString());
  const bool espelho_ok = _salvar_keywords_windows(caminho, lista);
  return exif_ok || espelho_ok;
}

bool _salvar_tag_no_arquivo(const QString& caminho, const QString& nome) {
  QStringList nomes = _ler_nomes_tags_do_arquivo(caminho);
  nomes << nome;
  return _gravar_nomes_tags_no_arquivo(caminho, nomes);
}

bool _remover_tag_do_arquivo(const QString& caminho, const QString& nome) {
  const QString alvo = nome.trimmed();
  if (alvo.isEmpty()) return false;
  const QString chave = dobrar_caixa(alvo);
  const QStringList atuais = _ler_nomes_tags_do_arquivo(caminho);
  QStringList restantes;
  for (const QString& n : atuais)
    if (dobrar_caixa(n) != chave) restantes << n;
  if (restantes.size() == atuais.size()) return false;
  if (!restantes.isEmpty()) return _gravar_nomes_tags_no_arquivo(caminho, restantes);
  QString erro;
  const bool ok = exif_local::editar(
      caminho,
      [](exif_local::BlocoExif& bloco) {
        bloco.remover(exif_local::CHAVE_USER_COMMENT);
        return true;
      },
      {}, &erro);
  if (!ok) {
    log()->error("Falha ao limpar EXIF em {}: {}", caminho.toStdString(), erro.toStdString());
    return false;
  }
  _limpar_keywords_windows(caminho);
  return true;
}

// The shell property store exists only on Windows; elsewhere the mirror is never written and the
// names live in the EXIF field alone.
bool _salvar_keywords_windows(const QString& caminho, const QStringList& nomes) {
  if (!WIN_KEYWORDS_DISPONIVEL) return false;
  const QStringList lista = _normalizar_nomes_tags(nomes);
  if (lista.isEmpty()) return false;
  log()->warn("Falha ao salvar System.Keywords em '{}': {}", caminho.toStdString(), "property store not reachable");
  return false;
}

bool _limpar_keywords_windows(const QString& caminho) {
  if (!WIN_KEYWORDS_DISPONIVEL) return false;
  log()->warn("Falha ao limpar System.Keywords em '{}': {}", caminho.toStdString(), "property store not reachable");
  return false;
}

}  // namespace modulo_facial
