/*
 * Reads and writes four text fields of pictures: title, subject, keywords and the names kept in
 * the user comment. A batch read asks ExifTool about the whole list in one run, then fills
 * whatever is still unread by reading the EXIF block file by file, so both routes end in the same
 * record type. The savers encode their value and pass it to one shared routine, which locks the
 * picture, edits a single key and reports the outcome. An absent value means the key is removed,
 * and that is how an empty text or list clears a field. Failures collected by a caller can then be
 * turned into a short message for the user.
 */
#include "gui/desktop/tela_editar_campos.h"
#include "core/trava_tags.h"

#include "core/imagem/exif_local.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_taguear.h"
#include "platform/plataforma.h"
#include "utils/i18n.h"
#include "utils/json_util.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <limits>

namespace tela_editar {
namespace {

auto& log() {
  static auto l = utils::logger("gui.tela_editar");
  return l;
}

using json_util::utf8;
using modulo_taguear::dividir;
using modulo_taguear::nomes_do_texto;

constexpr int LIMITE_LOTE_BASE_MS = 30'000;
constexpr int LOTE_BASE = 1000;
constexpr int MS_POR_ARQUIVO_ALEM = 25;
constexpr int MAXIMO_FALHAS_LISTADAS = 10;

// A value of ExifTool's answer as text: texts as they are, numbers as their printed text (the
// reader keeps their tokens as texts; a number that still arrives is printed back), else "".
QString texto_json(const ordered_json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number()) return QString::fromStdString(v.dump());
  return {};
}

// Null, booleans and objects count as empty, as does a text of blanks only. An array is judged by
// its length alone.
bool vazio_json(const ordered_json& v) {
  if (v.is_array()) return v.empty();
  if (v.is_string() || v.is_number()) return texto_json(v).trimmed().isEmpty();
  return true;
}

RegistroTags registro_de_entrada(const ordered_json& e) {
  RegistroTags r;
  if (e.contains("XPTitle")) r.titulo = texto_json(e["XPTitle"]);
  if (e.contains("XPSubject")) r.assunto = texto_json(e["XPSubject"]);
  // The three tags are alternatives in order of preference, never merged: the first that is not
  // empty supplies the keywords and ends the loop. An empty XPKeywords therefore still lets
  // Subject be tried.
  for (const char* chave : {"XPKeywords", "Subject", "Keywords"}) {
    if (!e.contains(chave) || vazio_json(e[chave])) continue;
    const ordered_json& v = e[chave];
    if (v.is_array()) {
      for (const auto& item : v) {
        const QString s = texto_json(item).trimmed();
        if (!s.isEmpty()) r.keywords << s;
      }
    } else {
      // A single text may use either separator, so both are brought to a comma first:
      // "praia;sol,mar" is split as "praia,sol,mar" into three keywords.
      QString s = texto_json(v);
      s.replace(';', ',');
      r.keywords = dividir(s, ',');
    }
    break;
  }
  if (e.contains("UserComment")) {
    const QString s = texto_json(e["UserComment"]);
    if (!s.isEmpty()) r.comentarios = nomes_do_texto(s);
  }
  return r;
}

// Gives null for a tag outside the five XP fields; _salvar_xp relies on that to refuse the call
// before any file is opened.
const char* chave_xp(int tag) {
  switch (tag) {
    case TAG_XP_TITLE: return exif_local::CHAVE_XP_TITLE;
    case TAG_XP_COMMENT: return exif_local::CHAVE_XP_COMMENT;
    case TAG_XP_AUTHOR: return "Exif.Image.XPAuthor";
    case TAG_XP_KEYWORDS: return exif_local::CHAVE_XP_KEYWORDS;
    case TAG_XP_SUBJECT: return exif_local::CHAVE_XP_SUBJECT;
    default: return nullptr;
  }
}

// One field set to `valor` (removed when absent) through the EXIF layer; `nome` names the writer
// in the log line.
bool gravar_campo(const char* nome, const QString& caminho, const char* chave, const std::optional<QByteArray>& valor,
                  exif_local::Tipo tipo, QString* erro, exif_local::Falha* falha) {
  const trava_tags::TravaTags trava(caminho);  // one writer of a picture's tags at a time
  bool ausente = false;
  bool recusado = false;
  QString motivo;
  exif_local::Falha tipo_falha = exif_local::Falha::nenhuma;
  const bool ok = exif_local::editar(
      caminho,
      [&](exif_local::BlocoExif& bloco) {
        if (!valor) {
          // Removing a key that is not there counts as success. The callback returns false, and
          // the flag lets the check after the edit tell this apart from a real failure.
          if (!bloco.contem(chave)) {
            ausente = true;
            return false;
          }
          return bloco.remover(chave);
        }
        if (!bloco.definir_bytes(chave, *valor, tipo)) {
          recusado = true;
          return false;
        }
        return true;
      },
      {}, &motivo, &tipo_falha);
  // Reset before the success return, so that a caller reusing one variable for several files does
  // not keep the previous file's failure. The error text, by contrast, is left untouched on
  // success.
  if (falha) *falha = exif_local::Falha::nenhuma;
  if (ok || ausente) return true;
  // A refusal inside the callback replaces whatever reason the edit reported, because only the
  // callback knows that the value itself was not accepted.
  if (recusado) {
    tipo_falha = exif_local::Falha::bloco;
    motivo = QStringLiteral("the value could not be set");
  }
  log()->error("{}: falha ao gravar em '{}': {}", nome, utf8(caminho), utf8(motivo));
  if (erro) *erro = motivo;
  if (falha) *falha = tipo_falha;
  return false;
}

}  // namespace

QString _ASSETS_DIR_ET() { return QDir(modulo_configuracoes::APP_ROOT()).filePath(QStringLiteral("assets")); }

QString _xp_decode(const QByteArray& bruto) {
  // The bytes are 16-bit units, so an odd length cannot be a whole text and gives an empty result.
  if (bruto.isEmpty() || bruto.size() % 2 != 0) return {};
  QString s;
  s.reserve(bruto.size() / 2);
  const auto* d = reinterpret_cast<const unsigned char*>(bruto.constData());
  // The low byte comes first: E7 00 gives 0x00E7, "ç". The unsigned pointer matters, since a
  // signed 0xE7 would be negative and spoil the combined value.
  for (qsizetype i = 0; i < bruto.size(); i += 2) s.append(QChar(char16_t(d[i] | (d[i + 1] << 8))));
  // Every surrogate must be half of a pair.
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate()) {
      if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate()) return {};
      ++i;
    } else if (c.isLowSurrogate()) {
      return {};
    }
  }
  while (s.endsWith(QChar(0))) s.chop(1);
  // Blanks are trimmed only after the closing zeros are gone, as a zero is not whitespace and
  // would shield the blanks before it.
  return s.trimmed();
}

// Takes the same bytes as a list of numbers. One value outside 0 to 255 rejects the whole list
// instead of being cut down to a byte.
QString _xp_decode(const std::vector<int>& valores) {
  QByteArray b;
  b.reserve(static_cast<qsizetype>(valores.size()));
  for (int v : valores) {
    if (v < 0 || v > 255) return {};
    b.append(static_cast<char>(v));
  }
  return _xp_decode(b);
}

QByteArray _xp_encode(const QString& texto) { return exif_local::codificar_xp(texto, true); }

std::optional<QString> _get_exiftool() { return modulo_exiftool::_get_exiftool_exe(); }

// Never reports failure to the caller: a file without EXIF and one that cannot be read both give
// an empty record, and only the second is logged.
RegistroTags _ler_tags_exif(const QString& caminho) {
  RegistroTags r;
  const exif_local::LeituraExif l = exif_local::ler(caminho);
  if (!l.legivel()) {
    if (l.estado != exif_local::Estado::sem_exif)
      log()->debug("Leitura EXIF falhou em '{}': {}", utf8(caminho), utf8(l.erro));
    return r;
  }
  const auto xp = [&](const char* chave) {
    const auto b = l.bloco.bytes(chave);
    return b ? _xp_decode(*b) : QString();
  };
  r.titulo = xp(exif_local::CHAVE_XP_TITLE);
  r.assunto = xp(exif_local::CHAVE_XP_SUBJECT);
  r.keywords = dividir(xp(exif_local::CHAVE_XP_KEYWORDS), ';');
  if (const auto b = l.bloco.bytes(exif_local::CHAVE_USER_COMMENT)) {
    const auto texto = exif_local::decodificar_comentario(*b);
    if (!texto) {
      log()->debug("UserComment ilegível em '{}'", utf8(caminho));
      // The title, subject and keywords already read are kept when only the comment cannot be
      // decoded.
      return r;
    }
    r.comentarios = nomes_do_texto(*texto);
  }
  return r;
}

// Time allowed for one batch run: a flat 30 seconds up to 1000 files, then 25 ms for each further
// one. 3000 files give 30000 + 2000 * 25 = 80000 ms. The sum is made in 64 bits and capped at the
// largest int.
int limite_lote_ms(qsizetype n) {
  if (n <= LOTE_BASE) return LIMITE_LOTE_BASE_MS;
  const qint64 ms = LIMITE_LOTE_BASE_MS + (n - LOTE_BASE) * qint64(MS_POR_ARQUIVO_ALEM);
  return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

// The result has the size and order of `caminhos`, whatever happens. After a stop, the files not
// reached hold empty records that look like untagged pictures, so the caller must check
// `interrompido` before using them.
std::vector<RegistroTags> _ler_tags_batch(const QStringList& caminhos, const std::atomic<bool>* parar,
                                          bool* interrompido) {
  if (interrompido) *interrompido = false;
  std::vector<RegistroTags> registros(static_cast<size_t>(caminhos.size()));
  if (caminhos.isEmpty()) return registros;
  const auto parado = [&] {
    if (parar && parar->load()) {
      if (interrompido) *interrompido = true;
      return true;
    }
    return false;
  };
  // Marks the positions already answered. An empty record cannot serve for this, because a picture
  // without tags gives one too.
  std::vector<bool> lido(registros.size(), false);
  const auto ler_restantes = [&] {
    for (size_t i = 0; i < registros.size(); ++i) {
      if (lido[i]) continue;
      // Tested before each file, so a stop takes effect after at most the one being read.
      if (parado()) return;
      registros[i] = _ler_tags_exif(caminhos[static_cast<qsizetype>(i)]);
      lido[i] = true;
    }
  };
  if (!_get_exiftool()) {
    log()->debug("ExifTool não encontrado; leitura pelo EXIF de {} arquivo(s)", caminhos.size());
    ler_restantes();
    return registros;
  }

  // Paths go in the argument file: on the command line, some 20,000 of them no longer start.
  modulo_exiftool::ArquivoArgumentos args;
  for (const char* opcao : {"-j", "-XPTitle", "-XPSubject", "-XPKeywords", "-Subject", "-Keywords", "-UserComment"})
    args.opcao(QString::fromLatin1(opcao));
  // Each path maps to a list of positions because the same file may be asked for twice; both
  // records then get the answer. The second map is the fallback when SourceFile is not spelled
  // exactly like the path sent.
  QHash<QString, QList<size_t>> por_caminho, por_chave;
  for (size_t i = 0; i < registros.size(); ++i) {
    const QString absoluto = QFileInfo(caminhos[static_cast<qsizetype>(i)]).absoluteFilePath();
    args.caminho(absoluto);
    por_caminho[absoluto].append(i);
    por_chave[plataforma::chave_presenca(absoluto)].append(i);
  }
  const auto exec = args.executar(limite_lote_ms(caminhos.size()), parar);
  // Comes before the completion check, so a stopped run is not logged as a failure.
  if (parado()) return registros;
  if (!exec.concluida()) {
    log()->warn("Leitura em lote pelo ExifTool falhou ({}); lendo pelo EXIF", utf8(exec.falha));
    ler_restantes();
    return registros;
  }
  ordered_json entradas = ordered_json::array();
  if (!exec.saida.trimmed().isEmpty()) {
    QString erro;
    auto lidas = modulo_exiftool::ler_json(exec.saida, &erro, /*substituir_invalidos=*/true,
                                           /*texto_dos_numeros=*/true);
    if (!lidas) {
      log()->warn("Leitura em lote pelo ExifTool falhou ({}); lendo pelo EXIF", utf8(erro));
      ler_restantes();
      return registros;
    }
    entradas = std::move(*lidas);
  }
  // Matched by SourceFile: ExifTool leaves out a file it could not read, so positions shift.
  for (const auto& e : entradas) {
    const QString fonte = json_util::texto(e, "SourceFile");
    if (fonte.isEmpty()) continue;
    const QList<size_t>* alvos = nullptr;
    if (auto it = por_caminho.constFind(fonte); it != por_caminho.constEnd())
      alvos = &*it;
    else if (auto it2 = por_chave.constFind(plataforma::chave_presenca(fonte)); it2 != por_chave.constEnd())
      alvos = &*it2;
    if (!alvos) continue;  // an answer for no file asked for
    const RegistroTags r = registro_de_entrada(e);
    for (size_t i : *alvos) {
      registros[i] = r;
      lido[i] = true;
    }
  }
  // Picks up the files that got no answer, which is all of them when the output was blank.
  ler_restantes();
  return registros;
}

bool _salvar_xp(const QString& caminho, int tag, const QString& texto, QString* erro, exif_local::Falha* falha) {
  const char* chave = chave_xp(tag);
  if (!chave) {
    log()->error("_salvar_xp: tag 0x{:04X} não é um campo XP ('{}')", tag, utf8(caminho));
    if (erro) *erro = QStringLiteral("not an XP tag");
    if (falha) *falha = exif_local::Falha::bloco;
    return false;
  }
  std::optional<QByteArray> valor;
  if (!texto.isEmpty()) valor = _xp_encode(texto);
  return gravar_campo("_salvar_xp", caminho, chave, valor, exif_local::Tipo::byte, erro, falha);
}

bool _salvar_assuntos(const QString& caminho, const QStringList& assuntos, QString* erro, exif_local::Falha* falha) {
  std::optional<QByteArray> valor;
  // An empty list leaves the value absent, which removes the key instead of storing an empty text.
  if (!assuntos.isEmpty()) valor = _xp_encode(assuntos.join(';'));
  return gravar_campo("_salvar_assuntos", caminho, exif_local::CHAVE_XP_SUBJECT, valor, exif_local::Tipo::byte, erro,
                      falha);
}

bool _salvar_keywords(const QString& caminho, const QStringList& keywords, QString* erro, exif_local::Falha* falha) {
  std::optional<QByteArray> valor;
  // The separator must stay the one _ler_tags_exif splits on: "praia" and "sol" are stored as
  // "praia;sol".
  if (!keywords.isEmpty()) valor = _xp_encode(keywords.join(';'));
  return gravar_campo("_salvar_keywords", caminho, exif_local::CHAVE_XP_KEYWORDS, valor, exif_local::Tipo::byte, erro,
                      falha);
}

bool _salvar_comentarios(const QString& caminho, const QStringList& nomes, QString* erro, exif_local::Falha* falha) {
  std::optional<QByteArray> valor;
  // Unlike the XP fields, this one is written with the comment encoding and the undefined type,
  // with names joined as "Ana, Rui".
  if (!nomes.isEmpty()) valor = exif_local::codificar_comentario_unicode(nomes.join(QStringLiteral(", ")));
  return gravar_campo("_salvar_comentarios", caminho, exif_local::CHAVE_USER_COMMENT, valor,
                      exif_local::Tipo::undefined, erro, falha);
}

QString texto_falhas(const std::vector<FalhaGravacao>& falhas) {
  QStringList linhas;
  for (const FalhaGravacao& f : falhas) {
    // Tested before adding, so ten failures give ten lines and an eleventh adds only the ellipsis.
    if (linhas.size() == MAXIMO_FALHAS_LISTADAS) {
      linhas << QStringLiteral("…");
      break;
    }
    // Any reason other than format or file falls to the block message.
    const char* chave = f.motivo == exif_local::Falha::formato ? "et.falha_gravacao.formato"
                        : f.motivo == exif_local::Falha::arquivo ? "et.falha_gravacao.arquivo"
                                                                 : "et.falha_gravacao.bloco";
    linhas << t(chave).fmt({{"nome", QFileInfo(f.caminho).fileName()}});
  }
  return linhas.join('\n');
}

}  // namespace tela_editar
