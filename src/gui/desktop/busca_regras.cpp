/*
 * Turns a file's EXIF tags into the text the list searches and the lines its tooltip shows.
 * Matching is plain substring search, so names, cache texts and terms must all go through the same
 * case folding first. The functions keep no state between calls apart from a constant pattern.
 */
#include "gui/desktop/busca_regras.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/modulo_taguear.h"
#include "utils/i18n.h"

#include <QHash>
#include <QRegularExpression>

namespace busca_regras {
namespace {

QString campo_xp(const exif_local::BlocoExif& bloco, const char* chave) {
  const auto bruto = bloco.bytes(chave);
  if (!bruto) return {};
  return exif_local::decodificar_xp(*bruto).trimmed();
}

QString linha(const QString& rotulo, const QString& valor) { return rotulo + QStringLiteral(": ") + valor; }

}  // namespace

TagsArquivo ler_tags_arquivo(const QString& caminho) {
  TagsArquivo r;
  try {
    const exif_local::LeituraExif l = exif_local::ler(caminho);
    if (!l.legivel()) return r;
    r.tags = modulo_taguear::todas_tags_do_bloco(l.bloco);
    r.titulo = campo_xp(l.bloco, exif_local::CHAVE_XP_TITLE);
    r.assunto = campo_xp(l.bloco, exif_local::CHAVE_XP_SUBJECT);
  } catch (...) {
    // Returns a new empty result, not r, so a failure halfway can't pass on tags without their
    // title and subject.
    return {};
  }
  return r;
}

QString texto_cache(const QStringList& tags) {
  return modulo_facial::dobrar_caixa(tags.join(QStringLiteral(", ")));
}

QStringList termos_pesquisa(const QString& texto) {
  static const QRegularExpression brancos(QStringLiteral("\\s+"));
  // "  Ana  PRAIA " gives "ana" and "praia". Blank text gives no terms, and then every row
  // matches.
  return modulo_facial::dobrar_caixa(texto.trimmed()).split(brancos, Qt::SkipEmptyParts);
}

QString haystack(const QString& nome, const std::optional<QString>& cache, bool somente_nome) {
  // The blank keeps name and tags apart: "foto" and "ana" become "foto ana", which "oana" doesn't
  // match.
  QString h = modulo_facial::dobrar_caixa(nome) + QLatin1Char(' ');
  if (!somente_nome && cache) h += *cache;
  return h;
}

bool corresponde(const QStringList& termos, const QString& haystack) {
  for (const QString& termo : termos)
    if (!haystack.contains(termo)) return false;
  return true;
}

bool corresponde_nome_ou_tags(const QStringList& termos, const QString& nome_dobrado, const QString* cache,
                              bool somente_nome) {
  // Each term may be found in either place: "2024" in the name and "ana" in the tags together make
  // a match. A null cache leaves just the name.
  for (const QString& termo : termos)
    if (!nome_dobrado.contains(termo) && (somente_nome || !cache || !cache->contains(termo))) return false;
  return true;
}

QStringList tags_para_tooltip(const std::optional<QStringList>& nomes_faces, const QStringList& tags_disco) {
  if (!nomes_faces || nomes_faces->isEmpty()) return tags_disco;
  QStringList saida;
  QHash<QString, qsizetype> posicao;  // folded form -> index in saida
  for (const QString& nome : *nomes_faces) {
    const QString chave = modulo_facial::dobrar_caixa(nome);
    const auto it = posicao.constFind(chave);
    // Faces "ana", "Ana" with disk tags "ANA", "Praia" give "Ana", "Praia": the second form
    // overwrites the first at its index, and "ANA" is skipped below.
    if (it != posicao.constEnd()) {
      saida[*it] = nome;
    } else {
      posicao.insert(chave, saida.size());
      saida << nome;
    }
  }
  for (const QString& tag : tags_disco) {
    const QString chave = modulo_facial::dobrar_caixa(tag);
    if (posicao.contains(chave)) continue;
    posicao.insert(chave, saida.size());
    saida << tag;
  }
  return saida;
}

RotulosTooltip RotulosTooltip::atuais() {
  // Filled by position, so this order must follow the member order of RotulosTooltip.
  return {t("treeview.tooltip_item.data"),   t("treeview.tooltip_item.tamanho"), t("treeview.tooltip_item.tipo"),
          t("treeview.tooltip_item.titulo"), t("treeview.tooltip_item.assunto"), t("treeview.tooltip_item.tags")};
}

QString texto_tooltip(const CamposTooltip& c, const RotulosTooltip& r) {
  QStringList linhas{c.nome, linha(r.data, c.data), linha(r.tamanho, c.tamanho), linha(r.tipo, c.tipo)};
  if (!c.titulo.isEmpty()) linhas << linha(r.titulo, c.titulo);
  if (!c.assunto.isEmpty()) linhas << linha(r.assunto, c.assunto);
  // Absent and empty tags both drop the line.
  if (c.tags && !c.tags->isEmpty()) linhas << linha(r.tags, c.tags->join(QStringLiteral(", ")));
  return linhas.join(QLatin1Char('\n'));
}

QString texto_tooltip(const CamposTooltip& c) { return texto_tooltip(c, RotulosTooltip::atuais()); }

}  // namespace busca_regras
