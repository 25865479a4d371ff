#include "core/imagem/exif_local.h"

#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "core/modulo_exiftool.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStringDecoder>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <unicode/ucnv.h>

#include <fcntl.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

// Keeps the exiv2 types inside this source file. The tags travel with the byte order of the block
// they came from, because raw values can't be converted without it.
struct exif_local::BlocoExif::Dados {
  Exiv2::ExifData exif;
  Exiv2::ByteOrder ordem = Exiv2::littleEndian;
};

namespace exif_local {
namespace {

auto& log() {
  static auto l = utils::logger("core.exif_local");
  return l;
}

// exiv2 reports warnings through one process-wide handler; each thread collects its own while a
// read or write is in progress, so a warning can refuse exactly the file that caused it.
thread_local std::vector<std::string>* t_mensagens = nullptr;

void manipulador_exiv2(int nivel, const char* msg) {
  std::string texto = msg ? msg : "";
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  if (t_mensagens) {
    t_mensagens->push_back(texto);
    return;
  }
  // Reached only when no Captura is active on this thread, so the message belongs to no particular
  // read or write.
  log()->debug("exiv2 ({}): {}", nivel, texto);
}

std::mutex g_trava_xmp;
// exiv2 calls this with true before using the XMP toolkit and false afterwards. The mutex is
// global, so XMP work is serialised across all threads.
void trava_xmp(void*, bool travar) {
  if (travar) g_trava_xmp.lock();
  else g_trava_xmp.unlock();
}

void preparar_exiv2() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    // Messages below warning level never reach the handler, so an informational message can't make
    // a Captura non-empty and refuse a file.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(manipulador_exiv2);
    Exiv2::XmpParser::initialize(trava_xmp, nullptr);  // the XMP toolkit is not thread-safe otherwise
  });
}

class Captura {
 public:
  Captura() : anterior_(t_mensagens) { t_mensagens = &mensagens_; }
  ~Captura() { t_mensagens = anterior_; }
  bool vazia() const { return mensagens_.empty(); }
  const std::vector<std::string>& mensagens() const { return mensagens_; }
  QString texto() const {
    QStringList l;
    for (const auto& m : mensagens_) l << QString::fromStdString(m);
    return l.join("; ");
  }

 private:
  std::vector<std::string> mensagens_;
  std::vector<std::string>* anterior_;
};

// One translator for exiv2's failures: its own text, never a bare "failed".
QString motivo(const std::exception& e) {
  const QString t = QString::fromUtf8(e.what()).trimmed();
  return t.isEmpty() ? QStringLiteral("exiv2 error") : t;
}

void definir_erro(QString* erro, const QString& texto) {
  if (erro) *erro = texto;
}

Exiv2::TypeId tipo_exiv2(Tipo t) {
  switch (t) {
    case Tipo::byte: return Exiv2::unsignedByte;
    case Tipo::ascii: return Exiv2::asciiString;
    case Tipo::undefined: break;
  }
  return Exiv2::undefined;
}

enum class Recipiente { jpeg, tiff, outro, ilegivel };

Recipiente recipiente(const QByteArray& cabecalho) {
  // No bytes means the file could not be opened or read, or has zero length; the three cases are
  // not told apart here.
  if (cabecalho.isEmpty()) return Recipiente::ilegivel;
  if (imagem::detectar_formato(cabecalho) == imagem::Formato::jpeg) return Recipiente::jpeg;
  if (imagem::e_cabecalho_tiff(cabecalho)) return Recipiente::tiff;
  return Recipiente::outro;
}

QByteArray ler_cabecalho(const QString& caminho, QString* erro) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    definir_erro(erro, f.errorString());
    return {};
  }
  return f.read(64);
}

bool mesma_ordem_invalida(Exiv2::ByteOrder o) { return o == Exiv2::invalidByteOrder; }

void restaurar_tempos(const QString& caminho, const struct stat& st) {
  // utimensat expects access time first, modification time second. Its result is ignored: by then
  // the new content is already in place, so a failure here doesn't turn the edit into an error.
  const struct timespec tempos[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, QFile::encodeName(caminho).constData(), tempos, 0);
}

// Same device, inode, size and modification time.
bool mesmo_arquivo(const struct stat& a, const struct stat& b) {
  // The inode alone is not enough: a program that rewrites the file in place keeps it, and then
  // only the size or the nanosecond time gives the change away.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// ---------------- BlocoExif ----------------

BlocoExif::BlocoExif() : d_(std::make_unique<Dados>()) {}
// Defined here, where Dados is complete, since unique_ptr needs the full type to delete it.
BlocoExif::~BlocoExif() = default;
BlocoExif::BlocoExif(const BlocoExif& o) : d_(std::make_unique<Dados>(*o.d_)) {}
BlocoExif& BlocoExif::operator=(const BlocoExif& o) {
  if (this != &o) *d_ = *o.d_;
  return *this;
}
// The moved-from block gets fresh, empty data, so d_ is never null and the other methods can use
// it without a check.
BlocoExif::BlocoExif(BlocoExif&& o) noexcept : d_(std::move(o.d_)) { o.d_ = std::make_unique<Dados>(); }
BlocoExif& BlocoExif::operator=(BlocoExif&& o) noexcept {
  // After the swap the source holds this object's former data, not an empty block.
  std::swap(d_, o.d_);
  return *this;
}

bool BlocoExif::vazio() const { return d_->exif.empty(); }

bool BlocoExif::contem(const char* chave) const {
  // ExifKey throws on a name it doesn't know, so an invalid key counts as absent.
  try {
    return d_->exif.findKey(Exiv2::ExifKey(chave)) != d_->exif.end();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<QByteArray> BlocoExif::bytes(const char* chave) const {
  try {
    auto it = d_->exif.findKey(Exiv2::ExifKey(chave));
    if (it == d_->exif.end()) return std::nullopt;
    const long n = it->size();
    QByteArray b(n, '\0');
    // Multi-byte numbers come out in the block's own order: a SHORT of 1 gives 01 00 in a
    // little-endian block and 00 01 in a big-endian one. A tag that exists with no data returns an
    // empty array, not nullopt.
    if (n > 0) it->copy(reinterpret_cast<Exiv2::byte*>(b.data()), d_->ordem);
    return b;
  } catch (const std::exception& e) {
    log()->debug("EXIF value {} unreadable: {}", chave, e.what());
    return std::nullopt;
  }
}

std::optional<QString> BlocoExif::texto(const char* chave) const {
  try {
    auto it = d_->exif.findKey(Exiv2::ExifKey(chave));
    if (it == d_->exif.end()) return std::nullopt;
    return QString::fromStdString(it->toString());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool BlocoExif::definir_bytes(const char* chave, const QByteArray& dados, Tipo tipo) {
  try {
    QByteArray valor = dados;
    // For example, "abc" is stored as 4 bytes; text that already ends in NUL is left as it is.
    if (tipo == Tipo::ascii && !valor.endsWith('\0')) valor.append('\0');  // TIFF ASCII counts its NUL
    auto v = Exiv2::Value::create(tipo_exiv2(tipo));
    v->read(reinterpret_cast<const Exiv2::byte*>(valor.constData()), static_cast<long>(valor.size()), d_->ordem);
    // add appends without looking for an existing entry, so old ones must go first or the key
    // would appear twice. The new value is built before this point, so an exception while building
    // it leaves the old value intact.
    remover(chave);
    Exiv2::ExifKey k(chave);
    d_->exif.add(k, v.get());
    return true;
  } catch (const std::exception& e) {
    log()->warn("EXIF value {} not set: {}", chave, e.what());
    return false;
  }
}

bool BlocoExif::remover(const char* chave) {
  try {
    const Exiv2::ExifKey k(chave);
    bool algum = false;
    // The search starts again after each erase because the erased iterator is no longer valid; the
    // loop also clears duplicates of the key.
    for (auto it = d_->exif.findKey(k); it != d_->exif.end(); it = d_->exif.findKey(k)) {
      d_->exif.erase(it);
      algum = true;
    }
    return algum;
  } catch (const std::exception&) {
    return false;
  }
}

QByteArray BlocoExif::serializar(QString* erro) const {
  preparar_exiv2();
  try {
    Captura cap;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, nullptr, 0, d_->ordem, d_->exif);
    // A warning while encoding may mean that something was left out, so the block is refused
    // rather than returned incomplete. As an empty blob is refused too, an empty result always
    // means failure.
    if (!cap.vazia()) {
      definir_erro(erro, cap.texto());
      return {};
    }
    if (blob.empty()) {
      definir_erro(erro, QStringLiteral("empty EXIF block"));
      return {};
    }
    return QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
  } catch (const std::exception& e) {
    definir_erro(erro, motivo(e));
    return {};
  }
}

// ---------------- reading ----------------

LeituraExif ler_bloco_bruto(const QByteArray& tiff) {
  preparar_exiv2();
  LeituraExif r;
  if (tiff.isEmpty()) {
    r.estado = Estado::sem_exif;
    return r;
  }
  try {
    Captura cap;
    auto& d = r.bloco.dados();
    d.ordem = Exiv2::ExifParser::decode(d.exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                        static_cast<uint32_t>(tiff.size()));
    if (mesma_ordem_invalida(d.ordem)) {
      r.estado = Estado::ilegivel;
      r.erro = QStringLiteral("not a valid EXIF block");
      // Puts a usable order back, so the empty block returned here can still be filled and
      // serialised.
      d.ordem = Exiv2::littleEndian;
      return r;
    }
    // A block that parses without warnings is ok even when it holds no tags; sem_exif is reserved
    // here for empty input.
    r.estado = cap.vazia() ? Estado::ok : Estado::com_avisos;
    r.erro = cap.texto();
  } catch (const std::exception& e) {
    r.estado = Estado::ilegivel;
    r.erro = motivo(e);
  }
  return r;
}

LeituraExif ler(const QString& caminho) {
  preparar_exiv2();
  LeituraExif r;
  const QByteArray cab = ler_cabecalho(caminho, &r.erro);
  const Recipiente tipo = recipiente(cab);
  if (tipo == Recipiente::ilegivel) {
    r.estado = Estado::erro_arquivo;
    return r;
  }
  if (tipo == Recipiente::outro) {
    QString erro;
    const auto meta = imagem::ler_metadados(caminho, &erro);
    if (!meta) {
      r.estado = Estado::nao_suportado;
      r.erro = erro;
      return r;
    }
    // A format without EXIF yields empty bytes here, which ler_bloco_bruto reports as sem_exif.
    return ler_bloco_bruto(meta->exif);
  }
  try {
    Captura cap;
    auto img = Exiv2::ImageFactory::open(std::string(QFile::encodeName(caminho).constData()));
    img->readMetadata();
    auto& d = r.bloco.dados();
    d.exif = img->exifData();
    d.ordem = mesma_ordem_invalida(img->byteOrder()) ? Exiv2::littleEndian : img->byteOrder();
    // Warnings take precedence over emptiness: a file with no tags that caused a warning is
    // com_avisos, not sem_exif.
    if (!cap.vazia()) {
      r.estado = Estado::com_avisos;
      r.erro = cap.texto();
    } else {
      r.estado = d.exif.empty() ? Estado::sem_exif : Estado::ok;
    }
  } catch (const std::exception& e) {
    r.estado = Estado::ilegivel;
    r.erro = motivo(e);
  }
  return r;
}

// Applies the same container test as editar, on the header alone; it says nothing about write
// permission or a damaged block.
bool gravavel(const QString& caminho) {
  const Recipiente t = recipiente(ler_cabecalho(caminho, nullptr));
  return t == Recipiente::jpeg || t == Recipiente::tiff;
}

// ---------------- writing ----------------

namespace {

// Everything a tag write must leave as it was, beside the EXIF fields it changes.
struct Metadados {
  Exiv2::ExifData exif;
  Exiv2::ByteOrder ordem = Exiv2::littleEndian;
  std::string iptc;  // the IPTC record as exiv2 encodes it (its values, not the file's layout)
  std::string xmp;
  QByteArray icc;
  std::string comentario;
  std::vector<std::string> avisos;
};

// Reads a whole file held in memory; false with the reason when exiv2 throws.
bool ler_metadados_memoria(const QByteArray& arquivo, Metadados& m, QString* erro) {
  try {
    Captura cap;
    auto img = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(arquivo.constData()),
                                         static_cast<long>(arquivo.size()));
    img->readMetadata();
    m.exif = img->exifData();
    m.ordem = mesma_ordem_invalida(img->byteOrder()) ? Exiv2::littleEndian : img->byteOrder();
    const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(img->iptcData());
    m.iptc.assign(reinterpret_cast<const char*>(iptc.pData_), iptc.size_ > 0 ? size_t(iptc.size_) : 0);
    m.xmp = img->xmpPacket();
    if (img->iccProfileDefined() && img->iccProfile())
      m.icc = QByteArray(reinterpret_cast<const char*>(img->iccProfile()->pData_), img->iccProfile()->size_);
    m.comentario = img->comment();
    m.avisos = cap.mensagens();
    return true;
  } catch (const std::exception& e) {
    definir_erro(erro, motivo(e));
    return false;
  }
}

// Entries that say where something sits (a directory, an embedded picture, the maker note) rather
// than what the picture holds: a rewrite moves those things, so their values may change.
bool e_posicao(const Exiv2::Exifdatum& d) {
  const Exiv2::TypeId t = d.typeId();
  if (t != Exiv2::unsignedLong && t != Exiv2::unsignedShort && t != Exiv2::signedLong && t != Exiv2::tiffIfd)
    return false;
  if (d.groupName() == "MakerNote") return true;  // Exif.MakerNote.Offset
  const std::string n = d.tagName();
  const auto termina = [&](const char* fim) {
    const size_t k = std::char_traits<char>::length(fim);
    return n.size() >= k && n.compare(n.size() - k, k, fim) == 0;
  };
  return termina("Offset") || termina("Offsets") || termina("Start") || termina("JPEGInterchangeFormat") ||
         termina("IFDPointer") || n == "ExifTag" || n == "GPSTag" || n == "InteroperabilityTag" || n == "SubIFDs";
}

// The bytes as the program's readers get them (BlocoExif::bytes).
QByteArray bytes_do(const Exiv2::Exifdatum& d, Exiv2::ByteOrder ordem) {
  QByteArray b(static_cast<qsizetype>(d.size()), '\0');
  if (!b.isEmpty()) d.copy(reinterpret_cast<Exiv2::byte*>(b.data()), ordem);
  return b;
}

// Every value of each key (a key can occur in more than one directory), as type and bytes. A maker
// note that was read into its own entries is compared by them: its raw bytes hold offsets that
// change whenever it moves.
using Valores = std::map<std::string, std::vector<std::pair<int, QByteArray>>>;
Valores valores_de(const Exiv2::ExifData& exif, Exiv2::ByteOrder ordem) {
  static const std::string NOTA = "Exif.Photo.MakerNote";
  const bool nota_lida = exif.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset")) != exif.end();
  Valores v;
  for (const auto& d : exif) {
    if (e_posicao(d)) continue;
    if (nota_lida && d.key() == NOTA) v[d.key()].emplace_back(0, QByteArray());
    else v[d.key()].emplace_back(int(d.typeId()), bytes_do(d, ordem));
  }
  return v;
}

bool e_xp(const std::string& chave) {
  return chave == CHAVE_XP_TITLE || chave == CHAVE_XP_COMMENT || chave == CHAVE_XP_KEYWORDS ||
         chave == CHAVE_XP_SUBJECT || chave == "Exif.Image.XPAuthor";
}

QByteArray sem_nuls_finais(QByteArray b) {
  while (b.endsWith('\0')) b.chop(1);
  return b;
}

// What a text field means to the program's readers: ExifTool stores the same text with its own
// NUL and character code.
QByteArray sentido(const std::string& chave, const QByteArray& bytes) {
  if (e_xp(chave)) return decodificar_xp(bytes).toUtf8();
  if (chave == CHAVE_USER_COMMENT) {
    const auto t = decodificar_comentario(bytes);
    return t ? t->toUtf8() : QByteArray("\x01invalid", 8);
  }
  return sem_nuls_finais(bytes);
}

// The keys whose values `alterar` changed, added or removed.
std::vector<std::string> chaves_mudadas(const Valores& antes, const Valores& depois) {
  std::vector<std::string> r;
  for (const auto& [k, v] : depois)
    if (!antes.count(k) || antes.at(k) != v) r.push_back(k);
  for (const auto& [k, v] : antes)
    if (!depois.count(k)) r.push_back(k);
  return r;
}

// exiv2 lays a maker note it reads out anew when it moves, but copies entries it doesn't know as
// plain numbers: one that points to a directory of its own (Nikon's ScanIFD) then points at
// nothing. Such an entry (a 32-bit number exiv2 has no name for, or names a directory) in a maker
// note that moved makes exiv2's copy suspect.
bool nota_com_ponteiro_solto(const Exiv2::ExifData& antes, const Exiv2::ExifData& depois) {
  const Exiv2::ExifKey chave_offset("Exif.MakerNote.Offset");
  const auto a = antes.findKey(chave_offset), d = depois.findKey(chave_offset);
  if (a == antes.end() || d == depois.end() || a->toLong() == d->toLong()) return false;
  for (const auto& e : depois) {
    const Exiv2::TypeId t = e.typeId();
    const std::string nome = e.tagName();
    const bool talvez_ponteiro =
        nome.rfind("0x", 0) == 0 || (nome.size() > 3 && nome.compare(nome.size() - 3, 3, "IFD") == 0);
    if (!Exiv2::ExifTags::isMakerGroup(e.groupName()) || e.groupName() == "MakerNote" || e.count() != 1 ||
        !talvez_ponteiro)
      continue;
    if (t == Exiv2::unsignedLong || t == Exiv2::signedLong || t == Exiv2::tiffIfd) return true;
  }
  return false;
}

// Whether `novo` (the rewritten file) reads back as the block `esperado` and, for the rest, as
// the file read before: exiv2 reads it without a new complaint, every changed field holds its new
// value (by meaning when `por_sentido`), every other field, the IPTC record, the XMP packet, the
// colour profile and the comment are unchanged. False with the first difference in *erro.
bool confere(const QByteArray& novo, const Metadados& antes, const Valores& esperado,
             const std::vector<std::string>& mudadas, bool por_sentido, QString* erro) {
  Metadados lido;
  QString motivo_leitura;
  if (!ler_metadados_memoria(novo, lido, &motivo_leitura)) {
    definir_erro(erro, QStringLiteral("the rewritten file does not read back: ") + motivo_leitura);
    return false;
  }
  for (const std::string& a : lido.avisos)
    if (std::find(antes.avisos.begin(), antes.avisos.end(), a) == antes.avisos.end()) {
      definir_erro(erro, QStringLiteral("the rewritten file reads with a warning: ") + QString::fromStdString(a));
      return false;
    }
  const Valores obtido = valores_de(lido.exif, lido.ordem);
  const auto diferenca = [&](const std::string& chave) {
    definir_erro(erro, QStringLiteral("the rewritten block differs in ") + QString::fromStdString(chave));
    return false;
  };
  for (const auto& [k, v] : esperado) {
    const bool mudou = std::find(mudadas.begin(), mudadas.end(), k) != mudadas.end();
    const auto it = obtido.find(k);
    if (it == obtido.end()) return diferenca(k);
    if (por_sentido && k == "Exif.Photo.MakerNote" && it->second.size() == v.size()) {
      // A maker note exiv2 can't read is moved by ExifTool with its offsets mended: same size,
      // other bytes.
      bool mesmo_tamanho = true;
      for (size_t i = 0; i < v.size(); ++i) mesmo_tamanho &= it->second[i].second.size() == v[i].second.size();
      if (mesmo_tamanho) continue;
      return diferenca(k);
    }
    if (mudou && por_sentido) {
      if (it->second.size() != v.size()) return diferenca(k);
      for (size_t i = 0; i < v.size(); ++i)
        if (sentido(k, it->second[i].second) != sentido(k, v[i].second)) return diferenca(k);
    } else if (it->second != v) {
      return diferenca(k);
    }
  }
  for (const auto& [k, v] : obtido)
    if (!esperado.count(k)) return diferenca(k);
  if (!por_sentido && nota_com_ponteiro_solto(antes.exif, lido.exif))
    return diferenca("a maker-note entry that may point into the moved maker note");
  if (lido.iptc != antes.iptc) return diferenca("the IPTC record");
  if (lido.xmp != antes.xmp) return diferenca("the XMP packet");
  if (lido.icc != antes.icc) return diferenca("the colour profile");
  if (lido.comentario != antes.comentario) return diferenca("the JPEG comment");
  return true;
}

// exiv2's rewrite of the file in memory; empty with the reason on failure or warning.
QByteArray reescrever_exiv2(const QByteArray& original, const BlocoExif& bloco, QString* erro) {
  try {
    Captura cap;
    auto img = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(original.constData()),
                                         static_cast<long>(original.size()));
    img->readMetadata();
    img->setExifData(bloco.dados().exif);
    // The XMP packet goes back as it was read: re-encoding it would rewrite data nobody asked to change.
    img->writeXmpFromPacket(true);
    img->writeMetadata();
    if (!cap.vazia()) {
      definir_erro(erro, QStringLiteral("EXIF block could not be written whole: ") + cap.texto());
      return {};
    }
    Exiv2::BasicIo& io = img->io();
    if (io.open() != 0) {
      definir_erro(erro, QStringLiteral("rewritten file unavailable"));
      return {};
    }
    const long tam = io.size();
    Exiv2::DataBuf buf = io.read(tam);
    io.close();
    if (buf.size_ != tam || tam <= 0) {
      definir_erro(erro, QStringLiteral("rewritten file incomplete"));
      return {};
    }
    return QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
  } catch (const std::exception& e) {
    definir_erro(erro, motivo(e));
    return {};
  }
}

// The ExifTool argument that sets (or, without a value, removes) one of the text fields the
// program writes; absent for any other field, or a value ExifTool would not store as given.
std::optional<std::pair<QString, QString>> argumento_exiftool(const std::string& chave,
                                                              const std::vector<std::pair<int, QByteArray>>* valores) {
  QString grupo;
  if (chave.rfind("Exif.Image.", 0) == 0) grupo = QStringLiteral("-IFD0:");
  else if (chave.rfind("Exif.Photo.", 0) == 0) grupo = QStringLiteral("-ExifIFD:");
  else return std::nullopt;
  const QString opcao = grupo + QString::fromStdString(chave.substr(chave.rfind('.') + 1)) + "=";
  if (!valores) return std::make_pair(opcao, QString());
  if (valores->size() != 1) return std::nullopt;
  const QByteArray& b = valores->front().second;
  QString texto;
  if (e_xp(chave)) {
    texto = decodificar_xp(b);
    if (codificar_xp(texto, true) != b && codificar_xp(texto, false) != b) return std::nullopt;
  } else if (chave == CHAVE_USER_COMMENT) {
    const auto t = decodificar_comentario(b);
    if (!t || (codificar_comentario_unicode(*t) != b && QByteArray("ASCII\0\0\0", 8) + t->toLatin1() != b))
      return std::nullopt;
    texto = *t;
  } else if (valores->front().first == int(Exiv2::asciiString)) {
    const QByteArray sem_nul = sem_nuls_finais(b);
    texto = QString::fromUtf8(sem_nul);
    if (sem_nul.contains('\0') || texto.toUtf8() != sem_nul) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // An empty value would remove the field instead.
  if (texto.isEmpty() || texto.contains(QChar(0))) return std::nullopt;
  return std::make_pair(opcao, texto);
}

// ExifTool's rewrite of a private copy of the file (it keeps maker notes and entries exiv2 drops
// or can't lay out again); empty with the reason when ExifTool is missing or fails.
QByteArray reescrever_exiftool(const QByteArray& original, bool tiff, const Valores& esperado,
                               const std::vector<std::string>& mudadas, QString* erro) {
  modulo_exiftool::ArquivoArgumentos args;
  // Minor faults ExifTool would stop at (an empty directory, a zero count) are read as they are;
  // the read-back decides whether anything was lost.
  for (const char* o : {"-m", "-overwrite_original", "-ExifUnicodeByteOrder=MM"}) args.opcao(QString::fromLatin1(o));
  for (const std::string& k : mudadas) {
    const auto it = esperado.find(k);
    const auto arg = argumento_exiftool(k, it == esperado.end() ? nullptr : &it->second);
    if (!arg) {
      definir_erro(erro, QStringLiteral("no ExifTool form for ") + QString::fromStdString(k));
      return {};
    }
    if (arg->second.isEmpty()) args.opcao(arg->first);
    else args.opcao_com_valor(arg->first, arg->second);
  }
  QTemporaryDir pasta(QDir(QDir::tempPath()).filePath(QStringLiteral("quelto_exif_XXXXXX")));
  if (!pasta.isValid()) {
    definir_erro(erro, QStringLiteral("no private folder for ExifTool: ") + pasta.errorString());
    return {};
  }
  const QString copia = pasta.filePath(tiff ? QStringLiteral("copia.tif") : QStringLiteral("copia.jpg"));
  QString erro_copia;
  if (!plataforma::escrever_arquivo_atomico(copia, original, &erro_copia)) {
    definir_erro(erro, erro_copia);
    return {};
  }
  args.caminho(copia);
  const auto exec = args.executar(modulo_exiftool::LIMITE_GRAVACAO_MS);
  if (!exec.concluida() || exec.codigo_saida != 0) {
    const QString saida = QString::fromUtf8(exec.erros).trimmed();
    definir_erro(erro, QStringLiteral("ExifTool: ") +
                           (!exec.concluida() ? exec.falha : saida.isEmpty() ? QStringLiteral("write failed") : saida));
    return {};
  }
  QFile f(copia);
  if (!f.open(QIODevice::ReadOnly)) {
    definir_erro(erro, f.errorString());
    return {};
  }
  return f.readAll();
}

}  // namespace

bool editar(const QString& caminho, const std::function<bool(BlocoExif&)>& alterar, const OpcoesEscrita& opcoes,
            QString* erro, Falha* falha) {
  preparar_exiv2();
  const auto falhar = [&](Falha tipo_falha, const QString& texto) {
    definir_erro(erro, texto);
    if (falha) *falha = tipo_falha;
    return false;
  };
  if (falha) *falha = Falha::nenhuma;
  try {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return falhar(Falha::arquivo, f.errorString());
    // The file as read: its identity is checked again just before the new copy goes in place.
    struct stat st {};
    if (::fstat(f.handle(), &st) != 0) return falhar(Falha::arquivo, plataforma::texto_errno(errno));
    const QByteArray original = f.readAll();
    f.close();
    const Recipiente tipo = recipiente(original.left(64));
    if (tipo != Recipiente::jpeg && tipo != Recipiente::tiff)
      return falhar(Falha::formato, QStringLiteral("EXIF is written only into JPEG and TIFF files"));

    Metadados antes;
    QString motivo_leitura;
    if (!ler_metadados_memoria(original, antes, &motivo_leitura)) return falhar(Falha::bloco, motivo_leitura);
    const bool com_avisos = !antes.avisos.empty();
    // Warnings that leave nothing readable mean a block that can't be read at all.
    if (com_avisos && antes.exif.empty())
      return falhar(Falha::bloco, QStringLiteral("EXIF block unreadable, left unchanged: ") +
                                      QString::fromStdString(antes.avisos.front()));
    if (antes.exif.empty() && !opcoes.criar_se_ausente) return falhar(Falha::bloco, QStringLiteral("no EXIF block"));
    BlocoExif bloco;
    bloco.dados().exif = antes.exif;
    bloco.dados().ordem = antes.ordem;
    if (!alterar(bloco)) return falhar(Falha::sem_mudanca, QStringLiteral("nothing to write"));
    const Valores esperado = valores_de(bloco.dados().exif, bloco.dados().ordem);
    const std::vector<std::string> mudadas = chaves_mudadas(valores_de(antes.exif, antes.ordem), esperado);

    // exiv2 first; ExifTool where exiv2 read the block with warnings (it "repairs" such blocks and
    // drops what it could not read) or where its copy does not read back as it must (it leaves
    // out entries, maker-note directories or colour-profile chunks it can't lay out again).
    QByteArray novo;
    QString motivo_exiv2;
    if (com_avisos) {
      motivo_exiv2 = QStringLiteral("EXIF block read with warnings: ") + QString::fromStdString(antes.avisos.front());
    } else {
      novo = reescrever_exiv2(original, bloco, &motivo_exiv2);
      if (!novo.isEmpty() && !confere(novo, antes, esperado, mudadas, false, &motivo_exiv2)) novo.clear();
    }
    if (novo.isEmpty()) {
      QString motivo_exiftool;
      novo = reescrever_exiftool(original, tipo == Recipiente::tiff, esperado, mudadas, &motivo_exiftool);
      if (!novo.isEmpty() && !confere(novo, antes, esperado, mudadas, true, &motivo_exiftool)) novo.clear();
      if (novo.isEmpty()) {
        log()->warn("EXIF de '{}' não regravado: {}; {}", caminho.toStdString(), motivo_exiv2.toStdString(),
                    motivo_exiftool.toStdString());
        return falhar(Falha::bloco, motivo_exiv2 + "; " + motivo_exiftool);
      }
      log()->info("EXIF de '{}' regravado pelo ExifTool ({})", caminho.toStdString(), motivo_exiv2.toStdString());
    }
    // A file renamed, trashed or replaced while the block was being rewritten must not come back
    // under its old name, nor have another file replaced by the old picture.
    const auto ainda_o_mesmo = [&] {
      const QString alvo = plataforma::caminho_real(caminho);
      struct stat agora {};
      if (alvo.isEmpty() || ::stat(QFile::encodeName(alvo).constData(), &agora) != 0) return false;
      return mesmo_arquivo(st, agora);
    };
    QString erro_escrita;
    if (!plataforma::escrever_arquivo_atomico(caminho, novo, &erro_escrita, ainda_o_mesmo))
      return falhar(Falha::arquivo, ainda_o_mesmo() ? erro_escrita
                                                    : QStringLiteral("the file changed or moved while it was written"));
    if (opcoes.manter_data_modificacao) restaurar_tempos(caminho, st);
    return true;
  } catch (const std::exception& e) {
    return falhar(Falha::bloco, motivo(e));
  }
}

// ---------------- byte forms ----------------

QByteArray codificar_xp(const QString& texto, bool nul_final) {
  // UTF-16 with the low byte first, whatever the block's order: "A" becomes 41 00 and "€" (U+20AC)
  // becomes AC 20.
  QByteArray b;
  b.reserve((texto.size() + 1) * 2);
  for (const QChar c : texto) {
    b.append(static_cast<char>(c.unicode() & 0xff));
    b.append(static_cast<char>(c.unicode() >> 8));
  }
  if (nul_final) b.append(2, '\0');
  return b;
}

QString decodificar_xp(const QByteArray& bytes) {
  QStringDecoder dec(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
  // An odd last byte is half a character and is cut off: 5 bytes are decoded as 4.
  QString s = dec(bytes.left(bytes.size() & ~qsizetype(1)));
  while (s.endsWith(QChar(0))) s.chop(1);
  return s;
}

QByteArray codificar_comentario_unicode(const QString& texto) {
  // The 8-byte character code, then UTF-16 with the high byte first: "A" becomes 00 41.
  // decodificar_comentario reads this same order, so the two must change together.
  QByteArray b = QByteArrayLiteral("UNICODE\0");
  b.reserve(8 + texto.size() * 2);
  for (const QChar c : texto) {
    b.append(static_cast<char>(c.unicode() >> 8));
    b.append(static_cast<char>(c.unicode() & 0xff));
  }
  return b;
}

std::optional<QString> decodificar_comentario(const QByteArray& bytes) {
  // Shorter input can't hold the character code. Exactly 8 bytes with a known code is valid and
  // gives an empty string.
  if (bytes.size() < 8) return std::nullopt;
  const QByteArray codigo = bytes.left(8), texto = bytes.mid(8);
  QString s;
  if (codigo == QByteArrayLiteral("ASCII\0\0\0")) {
    s = QString::fromLatin1(texto);
  } else if (codigo == QByteArrayLiteral("UNICODE\0")) {
    QStringDecoder dec(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
    s = dec(texto.left(texto.size() & ~qsizetype(1)));
  } else if (codigo == QByteArrayLiteral("JIS\0\0\0\0\0")) {
    UErrorCode st = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("Shift_JIS", &st);
    if (U_FAILURE(st)) return std::nullopt;
    // Each UTF-16 unit comes from at least one input byte, so the byte count plus one for the
    // terminator is always enough: two double-byte characters are 4 bytes, get 5 units and use 2.
    std::vector<UChar> saida(static_cast<size_t>(texto.size()) + 1);
    const int32_t n = ucnv_toUChars(conv, saida.data(), static_cast<int32_t>(saida.size()), texto.constData(),
                                    static_cast<int32_t>(texto.size()), &st);
    ucnv_close(conv);
    if (U_FAILURE(st)) return std::nullopt;
    s = QString::fromUtf16(reinterpret_cast<const char16_t*>(saida.data()), n);
  } else {
    return std::nullopt;  // all-NUL "undefined" code or one we do not know
  }
  while (s.endsWith(QChar(0))) s.chop(1);
  return s;
}

}  // namespace exif_local
