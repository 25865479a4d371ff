/*
 * Turns three EXIF fields into tag lists and writes one of them back. Every public reader loads
 * the file's block through bloco_legivel and passes it to a helper that decodes a single field;
 * todas_tags_do_bloco runs the three helpers over one block, so a merged list costs one read. A
 * missing field and an unreadable file both end as an empty list. Writing goes through
 * exif_local::editar, whose callback changes the block and reports by its return value whether
 * there is something to save.
 */
#include "core/modulo_taguear.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_facial_tags.h"
#include "core/trava_tags.h"
#include "utils/utils.h"

#include <QFileInfo>

#include <map>

namespace modulo_taguear {
namespace {

auto& log() {
  static auto l = utils::logger("core.modulo_taguear");
  return l;
}

// EXIF text usually ends in a NUL, which trimmed() does not count as white space. Left in place it
// would stay glued to the last tag and make it differ from the same tag typed by hand.
QString sem_nuls_finais(QString s) {
  while (s.endsWith(QChar(0))) s.chop(1);
  return s;
}

QStringList tags_gerais_do_bloco(const exif_local::BlocoExif& bloco) {
  const auto bruto = bloco.bytes(exif_local::CHAVE_IMAGE_DESCRIPTION);
  if (!bruto) return {};
  const QString texto = sem_nuls_finais(QString::fromUtf8(*bruto)).trimmed();
  if (!texto.startsWith(QLatin1String(_PREFIXO_TAGS))) return {};
  // "Tags: sol, mar" loses its first 5 characters and gives "sol" and "mar"; "Tags:" alone gives
  // an empty list.
  return dividir(texto.mid(int(qstrlen(_PREFIXO_TAGS))).trimmed(), ',');
}

QStringList nomes_do_bloco(const exif_local::BlocoExif& bloco) {
  const auto bruto = bloco.bytes(exif_local::CHAVE_USER_COMMENT);
  if (!bruto) return {};
  const auto texto = exif_local::decodificar_comentario(*bruto);
  if (!texto) return {};
  return nomes_do_texto(*texto);
}

QStringList marcas_do_bloco(const exif_local::BlocoExif& bloco) {
  const auto bruto = bloco.bytes(exif_local::CHAVE_XP_KEYWORDS);
  if (!bruto) return {};
  return dividir(exif_local::decodificar_xp(*bruto), ';');
}

// The block when it can be read; any failure reads as untagged.
std::optional<exif_local::BlocoExif> bloco_legivel(const QString& caminho) {
  exif_local::LeituraExif l = exif_local::ler(caminho);
  if (!l.legivel()) return std::nullopt;
  return std::move(l.bloco);
}

bool extensao_suportada(const QString& caminho) {
  // A name without a suffix becomes ".", which matches no entry, so it is refused.
  const QString ext = "." + QFileInfo(caminho).suffix().toLower();
  for (const char* e : _EXTENSOES_SUPORTADAS)
    if (ext == QLatin1String(e)) return true;
  return false;
}

}  // namespace

QStringList dividir(const QString& texto, QChar separador) {
  QStringList itens;
  for (const QString& parte : texto.split(separador)) {
    const QString item = parte.trimmed();
    if (!item.isEmpty()) itens << item;
  }
  return itens;
}

QStringList nomes_do_texto(QString texto) {
  texto.remove(QLatin1String(_PREFIXO_RF));
  return dividir(texto.trimmed(), ',');
}

QStringList ler_tags_gerais(const QString& caminho) {
  const auto b = bloco_legivel(caminho);
  return b ? tags_gerais_do_bloco(*b) : QStringList{};
}

QStringList ler_tags_rf(const QString& caminho) {
  const auto b = bloco_legivel(caminho);
  return b ? nomes_do_bloco(*b) : QStringList{};
}

QStringList ler_tags_marcas(const QString& caminho) {
  const auto b = bloco_legivel(caminho);
  return b ? marcas_do_bloco(*b) : QStringList{};
}

QStringList ler_todas_tags(const QString& caminho) {
  const auto b = bloco_legivel(caminho);
  return b ? todas_tags_do_bloco(*b) : QStringList{};
}

// General "Sol", "mar", "sol" plus keyword "MAR" give "sol", "mar": the later general form
// replaces the earlier one in its place, while keywords and names only add values not seen yet.
QStringList todas_tags_do_bloco(const exif_local::BlocoExif& bloco) {
  // Position of the first occurrence, form of the last among the general tags.
  QStringList ordem;
  std::map<QString, QString> forma;
  const auto juntar = [&](const QStringList& itens, bool substituir) {
    for (const QString& item : itens) {
      const QString chave = modulo_facial::dobrar_caixa(item);
      auto it = forma.find(chave);
      if (it == forma.end()) {
        forma.emplace(chave, item);
        ordem << chave;
      } else if (substituir) {
        it->second = item;
      }
    }
  };
  juntar(tags_gerais_do_bloco(bloco), true);
  juntar(marcas_do_bloco(bloco), false);
  juntar(nomes_do_bloco(bloco), false);
  QStringList todas;
  for (const QString& chave : ordem) todas << forma[chave];
  return todas;
}

bool _gravar_tags_gerais(const QString& caminho, const QStringList& tags) {
  if (!extensao_suportada(caminho)) return false;
  trava_tags::TravaTags trava(caminho);
  // The callback returns false both when the field is already absent and when the edit fails; this
  // flag tells the two apart, so removing nothing counts as success.
  bool nada_a_remover = false;
  QString erro;
  const bool ok = exif_local::editar(
      caminho,
      [&](exif_local::BlocoExif& bloco) {
        if (tags.isEmpty()) {
          if (!bloco.contem(exif_local::CHAVE_IMAGE_DESCRIPTION)) {
            nada_a_remover = true;
            return false;
          }
          return bloco.remover(exif_local::CHAVE_IMAGE_DESCRIPTION);
        }
        const QString texto = QLatin1String(_PREFIXO_TAGS) + " " + tags.join(", ");
        // The type is ascii but the bytes are UTF-8, matching the fromUtf8 in
        // tags_gerais_do_bloco, so accented tags survive the round trip.
        return bloco.definir_bytes(exif_local::CHAVE_IMAGE_DESCRIPTION, texto.toUtf8(), exif_local::Tipo::ascii);
      },
      {}, &erro);
  if (ok || nada_a_remover) return true;
  log()->error("Falha ao gravar tags em '{}': {}", caminho.toStdString(), erro.toStdString());
  return false;
}

}  // namespace modulo_taguear
