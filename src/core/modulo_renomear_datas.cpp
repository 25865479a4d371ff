// Capture dates (ExifTool for videos and HEIC/HEIF, cached per path), EXIF tags and GPS positions.
#include "core/imagem/exif_local.h"
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"
#include "core/modulo_renomear_interno.h"

#include "platform/plataforma.h"

#include <QFileInfo>


#include <QSet>

#include <cmath>

namespace modulo_renomear {

namespace {

using interno::log;
using interno::utf8;

// Finds when and where a photo or video was taken, with nullopt standing for an answer that could
// not be had. For dates, a batch pre-load fills one process-wide cache keyed by path, and the
// single-file read looks there before it starts ExifTool itself. Both routes hand the JSON to the
// same parser, which relies on a small backtracking matcher for the date text. Positions take a
// separate, uncached way: EXIF tags are read first and turned into signed decimal degrees in a
// second step, or ExifTool is asked for the numbers directly.
const QStringList CAMPOS_DATA = {"DateTimeOriginal", "CreateDate", "MediaCreateDate", "TrackCreateDate"};

QStringList opcoes_data() {
  QStringList o;
  // The parser looks up these same names as JSON keys, so a field added to the list is both
  // requested and read.
  for (const QString& c : CAMPOS_DATA) o << "-" + c;
  o << "-j" << "-q";
  return o;
}

// --- reading dates with the C-library rules (what strptime accepts) ---

// Ordered alternatives of each field, tried first to last as a regular expression would.
struct Campo {
  char letra;
  std::vector<const char*> alternativas;  // 'd' = any digit, ' ' = a blank, other = itself
};

// Order decides the match: longer forms stand before shorter ones, so "12" is tried as month 12
// before month 1. Letters without a case of their own get the seconds patterns, so formats should
// keep to these six.
const std::vector<const char*>& alternativas(char letra) {
  static const std::vector<const char*> Y{"dddd"};
  static const std::vector<const char*> m{"1[0-2]", "0[1-9]", "[1-9]"};
  static const std::vector<const char*> d{"3[0-1]", "[1-2]d", "0[1-9]", "[1-9]", " [1-9]"};
  static const std::vector<const char*> H{"2[0-3]", "[0-1]d", "d"};
  static const std::vector<const char*> M{"[0-5]d", "d"};
  // Seconds 60 and 61 match here, as in strptime, and are refused later by _ler_data_hora.
  static const std::vector<const char*> S{"6[0-1]", "[0-5]d", "d"};
  switch (letra) {
    case 'Y': return Y;
    case 'm': return m;
    case 'd': return d;
    case 'H': return H;
    case 'M': return M;
    default: return S;
  }
}

// Matches one alternative (a tiny pattern: "d", "[a-b]", or a literal) at pos; length or -1.
int casar_alternativa(const QString& s, int pos, const char* padrao) {
  int i = pos;
  for (const char* p = padrao; *p;) {
    // The text ended before the pattern did, so "3" does not match "3[0-1]".
    if (i >= s.size()) return -1;
    const QChar c = s[i];
    if (*p == 'd') {
      if (c < '0' || c > '9') return -1;
      ++p;
    } else if (*p == '[') {
      if (c < QChar(p[1]) || c > QChar(p[3])) return -1;
      // A class is exactly five characters, "[a-b]", with its bounds at offsets 1 and 3; a longer
      // class in the table would break this step.
      p += 5;
    } else {
      if (c != QChar(*p)) return -1;
      ++p;
    }
    ++i;
  }
  return i - pos;
}

struct Token {
  char tipo;  // 'L' literal, 'W' white space, or a field letter
  QChar literal;
};

// Recursive backtracking over tokens k onward. Each field value goes into the slot of its token,
// and *fim is set only on success. Text left over after the last token is no failure here: the
// caller must compare *fim with the length.
bool casar(const QString& s, int pos, const std::vector<Token>& tokens, std::size_t k, int* valores, int* fim) {
  if (k == tokens.size()) {
    *fim = pos;
    return true;
  }
  const Token& t = tokens[k];
  if (t.tipo == 'L') {
    return pos < s.size() && s[pos] == t.literal && casar(s, pos + 1, tokens, k + 1, valores, fim);
  }
  if (t.tipo == 'W') {
    int n = 0;
    while (pos + n < s.size() && s[pos + n].isSpace()) ++n;
    // Takes the longest run of blanks first and gives back one at a time; at least one blank is
    // required.
    for (; n >= 1; --n)
      if (casar(s, pos + n, tokens, k + 1, valores, fim)) return true;
    return false;
  }
  for (const char* alt : alternativas(t.tipo)) {
    const int n = casar_alternativa(s, pos, alt);
    if (n < 0) continue;
    // The slot is written before the rest is tried, so a later alternative overwrites the value of
    // a failed one. The trim is for a day padded with a blank, such as " 7".
    valores[k] = s.mid(pos, n).trimmed().toInt();
    if (casar(s, pos + n, tokens, k + 1, valores, fim)) return true;
  }
  return false;
}

// "a/b c/d e/f" as the EXIF reader writes rationals; anything else is a value of another type.
ValorGps valor_gps(const exif_local::BlocoExif& bloco, const char* chave, bool* presente) {
  // "23/1 33/1 36/1" becomes three pairs. *presente tells only whether the tag exists: a tag with
  // unusable text is still present, with racional false and the text kept for the warning in
  // _convert_to_degrees.
  ValorGps v;
  const auto texto = bloco.texto(chave);
  *presente = texto.has_value();
  if (!texto) return v;
  v.texto = *texto;
  const QStringList partes = texto->split(' ', Qt::SkipEmptyParts);
  v.racional = !partes.isEmpty();
  for (const QString& p : partes) {
    const QStringList nd = p.split('/');
    bool ok_n = false, ok_d = false;
    const qlonglong n = nd.value(0).toLongLong(&ok_n);
    const qlonglong d = nd.size() == 2 ? nd[1].toLongLong(&ok_d) : 0;
    if (nd.size() != 2 || !ok_n || !ok_d) {
      // One bad part discards them all, so partes never holds half a coordinate.
      v.racional = false;
      v.partes.clear();
      break;
    }
    v.partes.push_back({n, d});
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const QStringList& _EXT_VIDEO() {
  // Entries need the leading dot and lower case, because they are compared with the result of
  // extensao_minuscula.
  static const QStringList ext{".ts",  ".3gp", ".avi", ".flv",  ".m4v",  ".mkv", ".mov", ".mp4",
                               ".mpg", ".mts", ".vob", ".wmv", ".divx", ".m2ts", ".mpeg", ".webm"};
  return ext;
}

namespace {
QString extensao_minuscula(const QString& caminho) {
  const QString nome = QFileInfo(caminho).fileName();
  const int ponto = nome.lastIndexOf('.');
  // "clip.MP4" gives ".mp4"; a name whose only dot comes first, such as ".mp4", counts as having
  // no extension.
  return ponto > 0 ? nome.mid(ponto).toLower() : QString();
}
}  // namespace

bool _e_video(const QString& caminho) { return _EXT_VIDEO().contains(extensao_minuscula(caminho)); }

bool _data_via_exiftool(const QString& caminho) {
  const QString ext = extensao_minuscula(caminho);
  return ext == ".heic" || ext == ".heif" || _EXT_VIDEO().contains(ext);
}

QString CacheDatas::chave(const QString& caminho) { return plataforma::chave_presenca(caminho); }

// There are two levels of absence: nullopt means the path was never stored, while a stored empty
// value means it was read and has no date.
std::optional<CacheDatas::Valor> CacheDatas::buscar(const QString& caminho) const {
  // The key is worked out before locking, so the mutex covers only the map access.
  const QString k = chave(caminho);
  std::lock_guard trava(trava_);
  const auto it = mapa_.find(k);
  if (it == mapa_.end()) return std::nullopt;
  return it->second;
}

void CacheDatas::gravar(const QString& caminho, const Valor& valor) {
  const QString k = chave(caminho);
  std::lock_guard trava(trava_);
  mapa_[k] = valor;
}

void CacheDatas::gravar_se_ausente(const QString& caminho, const Valor& valor) {
  const QString k = chave(caminho);
  std::lock_guard trava(trava_);
  // emplace leaves an existing entry alone, unlike gravar, so a result stored meanwhile by another
  // thread stays.
  mapa_.emplace(k, valor);
}

std::size_t CacheDatas::tamanho() const {
  std::lock_guard trava(trava_);
  return mapa_.size();
}

CacheDatas& _cache_datas() {
  // Built on first use, which C++ makes thread-safe, and shared by the pre-load and the single
  // reads.
  static CacheDatas cache;
  return cache;
}

// The whole text must fit the format, and fields the format lacks keep their defaults: "2024:05:07
// 14:30" with "%Y:%m:%d %H:%M" gives 14:30:00.
std::optional<QDateTime> _ler_data_hora(const QString& texto, const QString& formato) {
  std::vector<Token> tokens;
  for (int i = 0; i < formato.size(); ++i) {
    const QChar c = formato[i];
    // The letter after '%' is consumed here by ++i; a '%' that ends the format is an ordinary
    // literal.
    if (c == '%' && i + 1 < formato.size()) {
      tokens.push_back({static_cast<char>(formato[++i].toLatin1()), {}});
    } else if (c.isSpace()) {
      tokens.push_back({'W', {}});
    } else {
      tokens.push_back({'L', c});
    }
  }
  std::vector<int> valores(tokens.size(), 0);
  int fim = 0;
  if (!casar(texto, 0, tokens, 0, valores.data(), &fim) || fim != texto.size()) return std::nullopt;
  int Y = 1900, m = 1, d = 1, H = 0, M = 0, S = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    switch (tokens[k].tipo) {
      case 'Y': Y = valores[k]; break;
      case 'm': m = valores[k]; break;
      case 'd': d = valores[k]; break;
      case 'H': H = valores[k]; break;
      case 'M': M = valores[k]; break;
      case 'S': S = valores[k]; break;
      default: break;
    }
  }
  const QDate data(Y, m, d);
  // The matcher checks digits, not the calendar, so "2023:02:30" gets this far and is refused by
  // isValid. QTime has no second 60 or 61.
  if (Y < 1 || !data.isValid() || S > 59) return std::nullopt;
  // UTC serves to keep the digits as written: no local time zone or daylight-saving change can
  // shift them.
  return QDateTime(data, QTime(H, M, S), Qt::UTC);
}

std::optional<QDateTime> _parse_data_exiftool(const ordered_json& entrada) {
  if (!entrada.is_object()) return std::nullopt;
  // The list order is the priority. A field that is missing, zeroed or unreadable passes the turn
  // to the next one.
  for (const QString& campo : CAMPOS_DATA) {
    const auto it = entrada.find(utf8(campo));
    if (it == entrada.end()) continue;
    QString valor;
    // ExifTool writes values that look like numbers without quotes in its JSON, so a number is
    // accepted through its text.
    if (it->is_string())
      valor = QString::fromStdString(it->get<std::string>());
    else if (it->is_number())
      valor = QString::fromStdString(it->dump());
    else
      continue;
    if (valor.isEmpty() || valor.startsWith(QLatin1String("0000"))) continue;
    // 19 characters are "YYYY:MM:DD HH:MM:SS", so fractions and zone are cut: "2024:05:07
    // 14:30:15-03:00" is read as 14:30:15.
    valor = valor.left(19);
    if (auto dt = _ler_data_hora(valor.left(19), "%Y:%m:%d %H:%M:%S")) return dt;
    // Shorter cuts rescue partial values. "2024:05:07 14:30:61" fails above on its seconds and is
    // taken here as 14:30:00.
    if (auto dt = _ler_data_hora(valor.left(16), "%Y:%m:%d %H:%M")) return dt;
    if (auto dt = _ler_data_hora(valor.left(10), "%Y:%m:%d")) return dt;
  }
  return std::nullopt;
}

namespace {

// One ExifTool run over one batch of the pre-load.
void precarregar_lote(const QStringList& lote, const std::atomic<bool>* parar) {
  modulo_exiftool::ArquivoArgumentos args;
  for (const QString& o : opcoes_data()) args.opcao(o);
  for (const QString& c : lote) args.caminho(c);
  const auto exec = args.executar(modulo_exiftool::LIMITE_PRECARGA_MS, parar);
  // A failed batch stores nothing, so its files stay open to a single read in _get_data_video.
  if (!exec.concluida()) {
    log()->warn("[DATA] Erro no batch ExifTool: {}", utf8(exec.falha));
    return;
  }
  if (exec.saida.trimmed().isEmpty()) return;
  QString erro;
  const auto objetos = modulo_exiftool::ler_json(exec.saida, &erro);
  if (!objetos) {
    log()->warn("[DATA] Erro no batch ExifTool: {}", utf8(erro));
    return;
  }
  for (const auto& obj : *objetos) {
    // Results are tied to files by the path ExifTool echoes, not by position, so a file absent
    // from the answer shifts no other.
    const QString fonte = json_util::texto(obj, "SourceFile");
    if (fonte.isEmpty()) continue;
    // Files without a date are stored too, which spares them another ExifTool run later.
    _cache_datas().gravar(fonte, _parse_data_exiftool(obj));
  }
}

}  // namespace

void _precarregar_datas_batch(const QStringList& lista_caminhos, const std::atomic<bool>* parar) {
  if (!modulo_exiftool::_get_exiftool_exe()) {
    log()->debug("[DATA] ExifTool não encontrado — pré-carga de datas ignorada");
    return;
  }
  QSet<QString> pedidos;
  QStringList lote;
  for (const QString& c : lista_caminhos) {
    if (parar && parar->load()) return;
    // A cached "no date" also counts as a hit here.
    if (!_data_via_exiftool(c) || _cache_datas().buscar(c)) continue;
    const QString chave = CacheDatas::chave(c);
    // A path repeated in the list is not in the cache until its batch has run, so the cache check
    // alone would let it in twice.
    if (pedidos.contains(chave)) continue;
    pedidos.insert(chave);
    lote.append(c);
    if (lote.size() >= LOTE_PRECARGA) {
      precarregar_lote(lote, parar);
      lote.clear();
    }
  }
  // The last batch is usually short of LOTE_PRECARGA and would be lost without this call; the stop
  // flag is checked again before it.
  if (!lote.isEmpty() && !(parar && parar->load())) precarregar_lote(lote, parar);
}

std::optional<QDateTime> _get_data_video(const QString& caminho) {
  // May return an empty date: the file was read before and has none.
  if (auto em_cache = _cache_datas().buscar(caminho)) return *em_cache;
  if (!modulo_exiftool::_get_exiftool_exe()) return std::nullopt;
  const auto exec = modulo_exiftool::executar(opcoes_data(), {caminho}, modulo_exiftool::LIMITE_LEITURA_MS);
  if (!exec.concluida()) {
    log()->debug("[DATA] Falha ao ler data via ExifTool de {}: {}", utf8(caminho), utf8(exec.falha));
    // Failures are not cached, so the next call for this file tries again.
    return std::nullopt;
  }
  if (exec.saida.trimmed().isEmpty()) return std::nullopt;
  QString erro;
  const auto objetos = modulo_exiftool::ler_json(exec.saida, &erro);
  if (!objetos) {
    log()->debug("[DATA] Falha ao ler data via ExifTool de {}: {}", utf8(caminho), utf8(erro));
    return std::nullopt;
  }
  if (objetos->empty()) return std::nullopt;
  const auto data = _parse_data_exiftool(objetos->front());
  _cache_datas().gravar_se_ausente(caminho, data);
  return data;
}

// ---------------------------------------------------------------------------------------------

std::optional<TagsExif> _ler_tags_exif(const QString& caminho, QString* erro) {
  const exif_local::LeituraExif leitura = exif_local::ler(caminho);
  TagsExif t;
  // No EXIF block is a normal answer with every tag unset; nullopt is kept for files that could
  // not be read.
  if (leitura.estado == exif_local::Estado::sem_exif) return t;
  if (!leitura.legivel()) {
    if (erro) *erro = leitura.erro;
    return std::nullopt;
  }
  const auto& b = leitura.bloco;
  auto texto = [&](const char* chave) -> std::optional<QString> {
    auto v = b.texto(chave);
    // EXIF text ends in NUL characters, which would spoil later comparisons such as that of the
    // reference with "N".
    if (v) v->remove(QChar(0));
    return v;
  };
  t.date_time_original = texto("Exif.Photo.DateTimeOriginal");
  t.date_time_digitized = texto("Exif.Photo.DateTimeDigitized");
  t.gps_latitude_ref = texto("Exif.GPSInfo.GPSLatitudeRef");
  t.gps_longitude_ref = texto("Exif.GPSInfo.GPSLongitudeRef");
  bool presente = false;
  ValorGps lat = valor_gps(b, "Exif.GPSInfo.GPSLatitude", &presente);
  if (presente) t.gps_latitude = std::move(lat);
  ValorGps lon = valor_gps(b, "Exif.GPSInfo.GPSLongitude", &presente);
  if (presente) t.gps_longitude = std::move(lon);
  return t;
}

double _convert_to_degrees(const ValorGps& valor) {
  const auto& p = valor.partes;
  // Degrees, minutes and seconds are all required, each with a nonzero denominator; parts beyond
  // the third are ignored.
  const bool ok = valor.racional && p.size() >= 3 && p[0].den != 0 && p[1].den != 0 && p[2].den != 0;
  if (!ok) {
    log()->warn("Erro ao converter valor EXIF de GPS: {}", utf8(valor.texto));
    return 0.0;
  }
  auto q = [](const Racional& r) { return static_cast<double>(r.num) / static_cast<double>(r.den); };
  // 23/1 33/1 36/1 gives 23 + 0.55 + 0.01 = 23.56.
  return q(p[0]) + q(p[1]) / 60.0 + q(p[2]) / 3600.0;
}

namespace {
// Phones write a GPS block with empty references and every value 0/0 when they had no fix.
bool gps_de_enchimento(const TagsExif& t) {
  const auto tudo_zero_sobre_zero = [](const ValorGps& v) {
    // An empty list must not pass as "all values are 0/0".
    if (!v.racional || v.partes.empty()) return false;
    for (const Racional& r : v.partes)
      if (r.num != 0 || r.den != 0) return false;
    return true;
  };
  // Dereferences all four optionals, so the caller must have checked them first.
  return t.gps_latitude_ref->trimmed().isEmpty() && t.gps_longitude_ref->trimmed().isEmpty() &&
         tudo_zero_sobre_zero(*t.gps_latitude) && tudo_zero_sobre_zero(*t.gps_longitude);
}
}  // namespace

Coordenadas _get_decimal_coords(const TagsExif& tags) {
  if (!tags.gps_latitude_ref || !tags.gps_latitude || !tags.gps_longitude_ref || !tags.gps_longitude) {
    log()->debug("Tags GPS ausentes ou incompletas");
    return {std::nullopt, std::nullopt};
  }
  // Must come before the conversion, which turns 0/0 into 0.0 and would yield a position at 0, 0.
  if (gps_de_enchimento(tags)) {
    log()->debug("Bloco GPS sem posição (referências vazias, valores 0/0)");
    return {std::nullopt, std::nullopt};
  }
  double lat = _convert_to_degrees(*tags.gps_latitude);
  double lon = _convert_to_degrees(*tags.gps_longitude);
  // EXIF stores the magnitude only and the reference carries the sign: 23.56 with "S" becomes
  // -23.56.
  if (tags.gps_latitude_ref->trimmed() != "N") lat = -lat;
  if (tags.gps_longitude_ref->trimmed() != "E") lon = -lon;
  return {lat, lon};
}

Coordenadas _get_coords_exiftool(const QString& caminho) {
  const Coordenadas nada{std::nullopt, std::nullopt};
  if (!modulo_exiftool::_get_exiftool_exe()) return nada;
  // The '#' suffix asks ExifTool for plain numbers instead of degree text; the JSON keys come
  // without it.
  const auto exec = modulo_exiftool::executar({"-GPSLatitude#", "-GPSLongitude#", "-j", "-q"}, {caminho},
                                              modulo_exiftool::LIMITE_LEITURA_MS);
  if (!exec.concluida() || exec.saida.trimmed().isEmpty()) {
    if (!exec.concluida()) log()->debug("[GPS] Falha no ExifTool para {}: {}", utf8(caminho), utf8(exec.falha));
    return nada;
  }
  const auto objetos = modulo_exiftool::ler_json(exec.saida, nullptr, /*substituir_invalidos=*/true);
  if (!objetos || objetos->empty()) return nada;
  const auto& obj = objetos->front();
  auto numero = [&](const char* chave) -> std::optional<double> {
    const auto it = obj.find(chave);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
      bool ok = false;
      const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
      if (ok && std::isfinite(v)) return v;
    }
    return std::nullopt;
  };
  const auto lat = numero("GPSLatitude");
  const auto lon = numero("GPSLongitude");
  // Half a position is useless, so both numbers are needed.
  if (!lat || !lon) return nada;
  return {lat, lon};
}

}  // namespace modulo_renomear
