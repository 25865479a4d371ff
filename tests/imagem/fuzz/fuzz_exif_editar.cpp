// libFuzzer harness of the tag writer: a keyword written into any file that looks like a JPEG or
// TIFF. A write that says it succeeded must leave a file whose block reads, holds the new value
// and every entry it had (bar the ones that say where things sit), and takes the next edit; a write
// that failed must leave the file byte for byte as it was. Anything else aborts with the reason.
// Without ExifTool on the PATH (QUELTO_FUZZ_SEM_EXIFTOOL=1) only exiv2's rewrite is exercised.
#include "core/imagem/exif_local.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

[[noreturn]] void falha(const char* motivo, const std::string& detalhe = {}) {
  std::fprintf(stderr, "FUZZ FAULT: %s %s\n", motivo, detalhe.c_str());
  std::abort();
}

QByteArray ler(const QString& c) {
  QFile f(c);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool gravar(const QString& c, const QByteArray& d) {
  QFile f(c);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(d) == d.size();
}

bool posicao(const Exiv2::Exifdatum& d) {
  const std::string n = d.tagName();
  const auto termina = [&](const std::string& f) {
    return n.size() >= f.size() && n.compare(n.size() - f.size(), f.size(), f) == 0;
  };
  return d.groupName() == "MakerNote" || termina("Offset") || termina("Offsets") || termina("Start") ||
         termina("JPEGInterchangeFormat") || n == "ExifTag" || n == "GPSTag" || n == "InteroperabilityTag" ||
         n == "SubIFDs" || n == "MakerNote";
}

// Key -> how many entries, for a file exiv2 reads; empty when it can't.
std::map<std::string, int> entradas(const QString& c) {
  std::map<std::string, int> r;
  try {
    auto img = Exiv2::ImageFactory::open(QFile::encodeName(c).toStdString());
    img->readMetadata();
    for (const auto& d : img->exifData())
      if (!posicao(d)) ++r[d.key()];
  } catch (const std::exception&) {
  }
  return r;
}

const QByteArray VALOR = exif_local::codificar_xp("fuzz;k", true);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static QTemporaryDir casa;
  qputenv("HOME", QFile::encodeName(casa.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(casa.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(casa.path()));
  if (qgetenv("QUELTO_FUZZ_SEM_EXIFTOOL") == "1") qputenv("PATH", QFile::encodeName(casa.path()));
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  static QTemporaryDir pasta;
  const QString arq = QDir(pasta.path()).filePath("f.jpg");
  const QByteArray entrada(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
  if (!gravar(arq, entrada)) return 0;
  if (!exif_local::gravavel(arq)) return 0;
  const exif_local::LeituraExif antes = exif_local::ler(arq);
  const auto entradas_antes = entradas(arq);
  QString erro;
  const bool ok = exif_local::editar(
      arq,
      [](exif_local::BlocoExif& b) { return b.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, VALOR, exif_local::Tipo::byte); },
      {}, &erro);
  static const bool detalhar = qgetenv("QUELTO_FUZZ_DETALHAR") == "1";
  if (detalhar) std::fprintf(stderr, "first write: %s %s\n", ok ? "ok" : "refused", erro.toStdString().c_str());
  if (!ok) {
    if (ler(arq) != entrada) falha("a failed write changed the file", erro.toStdString());
    return 0;
  }
  const exif_local::LeituraExif depois = exif_local::ler(arq);
  if (depois.estado == exif_local::Estado::sem_exif && !entradas_antes.empty())
    falha("the EXIF block vanished after a successful write");
  if (!depois.legivel())
    falha("unreadable after a successful write:", std::to_string(int(depois.estado)) + " " + depois.erro.toStdString());
  if (depois.bloco.bytes(exif_local::CHAVE_XP_KEYWORDS) != VALOR) falha("the written value is not there");
  if (antes.estado == exif_local::Estado::ok) {
    const auto entradas_depois = entradas(arq);
    for (const auto& [k, n] : entradas_antes) {
      if (k == exif_local::CHAVE_XP_KEYWORDS) continue;
      const auto it = entradas_depois.find(k);
      if (it == entradas_depois.end() || it->second < n) falha("an entry went missing:", k);
    }
  }
  // Another value: removing the only entry of a block exiv2 made may leave nothing to write.
  const QByteArray outro = exif_local::codificar_xp("outro", true);
  if (!exif_local::editar(
          arq, [&](exif_local::BlocoExif& b) { return b.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, outro, exif_local::Tipo::byte); },
          {}, &erro))
    falha("the next edit fails", erro.toStdString());
  return 0;
}
