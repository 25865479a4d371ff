/*
 * Edits the list of person names stored in a picture's UserComment: each change reads the list,
 * alters it in memory and writes the result back as one text joined with ", ". Names pass through
 * one normalising step before they are stored and are compared by their case-folded form. The
 * writers take the tag lock of the path before they read, so that the read and the write count as
 * one step. Functions that hold the lock call others that take it again, so it must allow a second
 * hold by the same thread.
 */
#include "core/modulo_facial_tags.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_taguear.h"
#include "core/trava_tags.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

// Also runs during static initialisation, because the header sets WIN_KEYWORDS_DISPONIVEL from it,
// so it must not depend on other globals being ready.
bool win_keywords_disponivel() { return plataforma::property_store_disponivel(); }

QString dobrar_caixa(const QString& texto) {
  // ICU copies the UTF-16 text, so folding leaves the caller's string alone. Folding can change
  // the length ("Straße" has 6 units, "strasse" 7), which is why the result below takes its length
  // from u.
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
    // insert reports true only for a key not seen before, so the first spelling wins: " Ana ", "",
    // "ANA", "Rui" gives "Ana", "Rui".
    if (vistos.insert(dobrar_caixa(nome)).second) saida << nome;
  }
  return saida;
}

QStringList _ler_nomes_tags_do_arquivo(const QString& caminho) {
  return _normalizar_nomes_tags(modulo_taguear::ler_tags_rf(caminho));
}

bool _gravar_nomes_tags_no_arquivo(const QString& caminho, const QStringList& nomes) {
  const QStringList lista = _normalizar_nomes_tags(nomes);
  // An empty list is refused here, so _remover_tag_do_arquivo deletes the field itself when the
  // last name goes.
  if (lista.isEmpty()) return false;
  trava_tags::TravaTags trava(caminho);
  QString erro;
  const bool exif_ok = gravar_comentario(caminho, lista, &erro);
  if (!exif_ok) log()->error("Falha ao salvar EXIF em {}: {}", caminho.toStdString(), erro.toStdString());
  // Tried even after a failed EXIF write; one success of the two is enough for true.
  const bool espelho_ok = _salvar_keywords_windows(caminho, lista);
  return exif_ok || espelho_ok;
}

bool _salvar_tag_no_arquivo(const QString& caminho, const QString& nome) {
  // Taken before the read: otherwise another writer could change the list in between and its names
  // would be lost.
  trava_tags::TravaTags trava(caminho);
  QStringList nomes = _ler_nomes_tags_do_arquivo(caminho);
  // Appended without a check, as the writer normalises again: adding "ana" to a file with "Ana"
  // writes "Ana" once, in the stored spelling.
  nomes << nome;
  return _gravar_nomes_tags_no_arquivo(caminho, nomes);
}

bool _remover_tag_do_arquivo(const QString& caminho, const QString& nome) {
  const QString alvo = nome.trimmed();
  if (alvo.isEmpty()) return false;
  const QString chave = dobrar_caixa(alvo);
  trava_tags::TravaTags trava(caminho);
  const QStringList atuais = _ler_nomes_tags_do_arquivo(caminho);
  QStringList restantes;
  for (const QString& n : atuais)
    if (dobrar_caixa(n) != chave) restantes << n;
  // Equal sizes mean that no name matched, so the file is not rewritten.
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

ResultadoNomesArquivo _atualizar_nomes_no_arquivo(const QString& caminho, const QStringList& remover,
                                                  const QStringList& adicionar) {
  ResultadoNomesArquivo r;
  const QStringList novos = _normalizar_nomes_tags(adicionar);
  const QStringList tirar = _normalizar_nomes_tags(remover);
  if (novos.isEmpty() && tirar.isEmpty()) return r;
  const auto falhar_tudo = [&] {
    // Works on r by reference; removals come first in the list, then additions.
    r.falhas = tirar + novos;
    return r;
  };
  trava_tags::TravaTags trava(caminho);
  // A work file can name a FIFO or a device: opening one would block or read garbage.
  struct stat st {};
  if (::stat(QFile::encodeName(caminho).constData(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, so the file is gone as well.
    // Other errors, such as a denied permission, count as failures.
    if (errno == ENOENT || errno == ENOTDIR) {
      r.ausente = true;
      return r;
    }
    log()->error("Falha ao salvar EXIF em {}: {}", caminho.toStdString(), std::strerror(errno));
    return falhar_tudo();
  }
  if (!S_ISREG(st.st_mode)) {
    log()->error("Falha ao salvar EXIF em {}: {}", caminho.toStdString(), "not a regular file");
    return falhar_tudo();
  }
  std::set<QString> chaves_tirar;
  for (const QString& n : tirar) chaves_tirar.insert(dobrar_caixa(n));
  // The callback reports through these variables, since its bool alone can't tell "nothing to
  // change" from a failed edit.
  bool sem_mudanca = false;
  bool vazio = false;
  QStringList final_nomes;
  QString erro;
  const bool ok = exif_local::editar(
      caminho,
      [&](exif_local::BlocoExif& bloco) {
        QStringList atuais;
        if (const auto bruto = bloco.bytes(exif_local::CHAVE_USER_COMMENT)) {
          if (const auto texto = exif_local::decodificar_comentario(*bruto)) {
            QString limpo = *texto;
            // "Pessoas:Ana, Rui" becomes "Ana, Rui", then "Ana" and "Rui" after the split and the
            // trim.
            limpo.remove(QLatin1String(PREFIXO_PESSOAS));
            atuais = _normalizar_nomes_tags(limpo.split(','));
          }
        }
        QStringList resultado;
        for (const QString& n : atuais)
          if (!chaves_tirar.count(dobrar_caixa(n))) resultado << n;
        // Removal comes before addition, so a name in both lists stays, in its new spelling and
        // place: "Ana", "Rui" minus "ana" plus "ANA", "Eva" gives "Rui", "ANA", "Eva".
        resultado = _normalizar_nomes_tags(resultado + novos);
        final_nomes = resultado;
        // An exact comparison with the normalised list, so a change of spelling or order counts,
        // but an old prefix in the stored text alone does not cause a rewrite.
        if (resultado == atuais) {
          sem_mudanca = true;
          return false;
        }
        if (resultado.isEmpty()) {
          vazio = true;
          return bloco.remover(exif_local::CHAVE_USER_COMMENT);
        }
        return bloco.definir_bytes(exif_local::CHAVE_USER_COMMENT,
                                   exif_local::codificar_comentario_unicode(resultado.join(", ")),
                                   exif_local::Tipo::undefined);
      },
      {}, &erro);
  if (ok || sem_mudanca) {
    if (vazio) _limpar_keywords_windows(caminho);
    else if (!sem_mudanca) _salvar_keywords_windows(caminho, final_nomes);
    r.gravados = novos;
    return r;
  }
  log()->error("Falha ao salvar EXIF em {}: {}", caminho.toStdString(), erro.toStdString());
  // The Windows mirror still takes the names, as the one-name writer counts it.
  if (!novos.isEmpty() && tirar.isEmpty() && _salvar_keywords_windows(caminho, novos)) {
    r.gravados = novos;
    return r;
  }
  return falhar_tudo();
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
