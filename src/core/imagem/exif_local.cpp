/*
 * Reads and rewrites EXIF data through exiv2, and converts the text encodings used inside some
 * EXIF values. Reading sorts files by their first bytes: JPEG and TIFF go straight to exiv2,
 * anything else has its raw block extracted by the image decoder and parsed by ler_bloco_bruto.
 * Writing takes JPEG and TIFF only: editar loads the file into memory, lets a callback change a
 * BlocoExif, then replaces the file atomically if it is still the one that was read. Each exiv2
 * read or write first runs preparar_exiv2 and then holds a Captura, whose thread-local list turns
 * library warnings into a reported state or a refusal.
 */
#include "core/imagem/exif_local.h"

#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <QFile>
#include <QStringDecoder>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <unicode/ucnv.h>

#include <fcntl.h>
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

// Redirects this thread's exiv2 messages into its own list for as long as it lives. It saves the
// previous target and puts it back, so captures may nest, but they must end in reverse order and
// on the thread that created them.
class Captura {
 public:
  Captura() : anterior_(t_mensagens) { t_mensagens = &mensagens_; }
  ~Captura() { t_mensagens = anterior_; }
  bool vazia() const { return mensagens_.empty(); }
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
    // Taken from the open handle before reading, so it describes the very file being read even if
    // the path is renamed meanwhile, and a change made during the read shows up as a difference
    // later.
    if (::fstat(f.handle(), &st) != 0) return falhar(Falha::arquivo, plataforma::texto_errno(errno));
    const QByteArray original = f.readAll();
    f.close();
    const Recipiente tipo = recipiente(original.left(64));
    if (tipo != Recipiente::jpeg && tipo != Recipiente::tiff)
      return falhar(Falha::formato, QStringLiteral("EXIF is written only into JPEG and TIFF files"));

    Captura cap;
    // exiv2 works on the bytes in memory, so the file on disk stays untouched until the atomic
    // write. original must outlive img, which reads from it.
    auto img = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(original.constData()),
                                         static_cast<long>(original.size()));
    img->readMetadata();
    // Rewriting a block that was only partly understood could drop the rest. Since cap is empty
    // past this point, the second check below sees only messages from the write.
    if (!cap.vazia())
      return falhar(Falha::bloco, QStringLiteral("EXIF block read with warnings, left unchanged: ") + cap.texto());
    if (img->exifData().empty() && !opcoes.criar_se_ausente) return falhar(Falha::bloco, QStringLiteral("no EXIF block"));
    BlocoExif bloco;
    bloco.dados().exif = img->exifData();
    bloco.dados().ordem = mesma_ordem_invalida(img->byteOrder()) ? Exiv2::littleEndian : img->byteOrder();
    // The callback returns false to cancel. editar then also returns false, so callers must look
    // at sem_mudanca to tell this from a real failure.
    if (!alterar(bloco)) return falhar(Falha::sem_mudanca, QStringLiteral("nothing to write"));
    img->setExifData(bloco.dados().exif);
    // The XMP packet goes back as it was read: re-encoding it would rewrite data nobody asked to change.
    img->writeXmpFromPacket(true);
    img->writeMetadata();
    if (!cap.vazia())
      return falhar(Falha::bloco, QStringLiteral("EXIF block could not be written whole: ") + cap.texto());
    Exiv2::BasicIo& io = img->io();
    if (io.open() != 0) return falhar(Falha::bloco, QStringLiteral("rewritten file unavailable"));
    const long tam = io.size();
    Exiv2::DataBuf buf = io.read(tam);
    io.close();
    // A short read must not replace the picture with a truncated one.
    if (buf.size_ != tam || tam <= 0) return falhar(Falha::bloco, QStringLiteral("rewritten file incomplete"));
    const QByteArray novo(reinterpret_cast<const char*>(buf.pData_), buf.size_);
    // A file renamed, trashed or replaced while the block was being rewritten must not come back
    // under its old name, nor have another file replaced by the old picture.
    const auto ainda_o_mesmo = [&] {
      // Links are resolved because the open above followed them too; both identities then describe
      // the target file.
      const QString alvo = plataforma::caminho_real(caminho);
      struct stat agora {};
      if (alvo.isEmpty() || ::stat(QFile::encodeName(alvo).constData(), &agora) != 0) return false;
      return mesmo_arquivo(st, agora);
    };
    QString erro_escrita;
    // The check is handed to the atomic write as its condition. After a failure it runs once more,
    // only to choose between the write's own error and the message that the file changed.
    if (!plataforma::escrever_arquivo_atomico(caminho, novo, &erro_escrita, ainda_o_mesmo))
      return falhar(Falha::arquivo, ainda_o_mesmo() ? erro_escrita
                                                    : QStringLiteral("the file changed or moved while it was written"));
    // Must come after the write, which would otherwise leave the new modification time in place.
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
