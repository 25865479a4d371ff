/*
 * Picks metadata out of raw picture bytes held in memory: the orientation inside a TIFF block, the
 * EXIF, ICC and size data of a JPEG, and the same from a PNG. Both container readers walk
 * length-prefixed records, stop at the first one that overruns the buffer and return what they had
 * gathered by then. They hand out EXIF without its "Exif\0\0" prefix, which is the form the
 * orientation functions accept. Those two share one lookup, so reading and patching address the
 * same bytes. No state is kept between calls.
 */
#include "core/imagem/exif_tiff.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace imagem {
namespace {

// ICC profiles and EXIF blocks larger than this are not real pictures' metadata.
constexpr qsizetype LIMITE_INFLAR = 64 << 20;

// Reads integers in the block's own byte order. u16 and u32 do no bounds check, so cabe must have
// approved the range first.
struct LeitorTiff {
  const uint8_t* d;
  qsizetype n;
  bool le;  // little-endian ("II")

  // Compares against n - tam because pos + tam could overflow with a huge pos.
  bool cabe(qsizetype pos, qsizetype tam) const { return pos >= 0 && tam >= 0 && pos <= n - tam; }
  uint16_t u16(qsizetype p) const {
    return le ? uint16_t(d[p] | (d[p + 1] << 8)) : uint16_t((d[p] << 8) | d[p + 1]);
  }
  uint32_t u32(qsizetype p) const {
    return le ? (uint32_t(d[p]) | (uint32_t(d[p + 1]) << 8) | (uint32_t(d[p + 2]) << 16) | (uint32_t(d[p + 3]) << 24))
              : ((uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | uint32_t(d[p + 3]));
  }
};

// Offset of the Orientation entry's value in IFD0, or -1 (absent), or -2 (unreadable block).
qsizetype posicao_orientacao(const QByteArray& tiff, bool* le_out) {
  // Also guarantees the 8 bytes that the byte-order test and the IFD0 offset at 4 read.
  if (!e_cabecalho_tiff(tiff)) return -2;
  LeitorTiff r{reinterpret_cast<const uint8_t*>(tiff.constData()), tiff.size(), tiff[0] == 'I'};
  if (le_out) *le_out = r.le;
  const qsizetype ifd0 = r.u32(4);
  if (!r.cabe(ifd0, 2)) return -2;
  const int entradas = r.u16(ifd0);
  // Covers the whole entry table at once, so the loop needs no further checks: 10 entries need 120
  // bytes after the count.
  if (!r.cabe(ifd0 + 2, qsizetype(entradas) * 12)) return -2;
  for (int i = 0; i < entradas; ++i) {
    const qsizetype e = ifd0 + 2 + qsizetype(i) * 12;
    if (r.u16(e) != 0x0112) continue;
    // SHORT, one value: it sits in the first two bytes of the value field. More than two values
    // would not fit there: the field then holds an offset, which must never be taken or patched.
    if (r.u16(e + 2) != 3 || r.u32(e + 4) < 1 || r.u32(e + 4) > 2) return -2;
    // An entry is tag (2), type (2), count (4), value (4), hence the value at 8.
    return e + 8;
  }
  return -1;
}

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Returns the inflated data, or empty if the zlib stream is damaged, cut short or still unfinished
// when the size limit is reached.
QByteArray inflar(const uint8_t* dados, qsizetype tam) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  QByteArray saida;
  saida.resize(std::max<qsizetype>(tam * 4, 4096));
  z.next_in = const_cast<Bytef*>(dados);
  z.avail_in = static_cast<uInt>(tam);
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Output is full but the stream has not ended: double the buffer. next_out is set again on
    // each pass because resize may move the data.
    if (z.total_out >= static_cast<uLong>(saida.size())) {
      if (saida.size() >= LIMITE_INFLAR) break;
      saida.resize(std::min(saida.size() * 2, LIMITE_INFLAR));
    }
    z.next_out = reinterpret_cast<Bytef*>(saida.data()) + z.total_out;
    z.avail_out = static_cast<uInt>(saida.size() - static_cast<qsizetype>(z.total_out));
    rc = inflate(&z, Z_NO_FLUSH);
  }
  const uLong total = z.total_out;
  inflateEnd(&z);
  // Partial output is dropped; only a stream that reached its end marker counts.
  if (rc != Z_STREAM_END) return {};
  saida.resize(static_cast<qsizetype>(total));
  return saida;
}

}  // namespace

bool e_cabecalho_tiff(const QByteArray& tiff) {
  if (tiff.size() < 8) return false;
  return (tiff.startsWith(QByteArrayLiteral("II\x2a\x00"))) || tiff.startsWith(QByteArrayLiteral("MM\x00\x2a"));
}

int ler_orientacao_tiff(const QByteArray& tiff) {
  bool le = true;
  const qsizetype p = posicao_orientacao(tiff, &le);
  // Absent, unreadable and out-of-range values all give 1, the upright orientation.
  if (p < 0) return 1;
  const LeitorTiff r{reinterpret_cast<const uint8_t*>(tiff.constData()), tiff.size(), le};
  const int v = r.u16(p);
  return (v >= 1 && v <= 8) ? v : 1;
}

bool definir_orientacao_tiff(QByteArray& tiff, int valor) {
  bool le = true;
  const qsizetype p = posicao_orientacao(tiff, &le);
  if (p == -2) return false;
  // A missing tag counts as success with the block unchanged; no entry is added.
  if (p == -1) return true;
  const uint16_t v = static_cast<uint16_t>(valor);
  // Overwrites two bytes in place, so no size or offset in the block moves. Value 6 is stored as
  // 06 00 in an "II" block and 00 06 in an "MM" one.
  tiff[p] = static_cast<char>(le ? (v & 0xff) : (v >> 8));
  tiff[p + 1] = static_cast<char>(le ? (v >> 8) : (v & 0xff));
  return true;
}

SegmentosJpeg ler_segmentos_jpeg(const QByteArray& dados) {
  SegmentosJpeg s;
  const auto* d = reinterpret_cast<const uint8_t*>(dados.constData());
  const qsizetype n = dados.size();
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return s;
  std::map<int, QByteArray> pedacos_icc;
  int total_icc = -1;
  bool icc_inconsistente = false;
  qsizetype pos = 2;
  while (pos < n) {
    if (d[pos] != 0xFF) {
      ++pos;  // garbage between segments: libjpeg skips it too
      continue;
    }
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) break;
    const uint8_t m = d[pos++];
    // SOI, TEM and the restart markers carry no length field; reading one would misplace the walk.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9) {
      s.completo = true;
      break;
    }
    if (pos + 2 > n) break;
    // The length counts its own two bytes: 16 means 14 of payload, and pos advances by 16.
    const qsizetype tam = be16(d + pos);
    if (tam < 2 || pos + tam > n) break;
    const uint8_t* seg = d + pos + 2;
    const qsizetype tam_seg = tam - 2;
    if (m == 0xE1 && s.exif.isEmpty() && tam_seg >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      s.exif = QByteArray(reinterpret_cast<const char*>(seg + 6), tam_seg - 6);
    } else if (m == 0xE2 && tam_seg >= 14 && std::memcmp(seg, "ICC_PROFILE\0", 12) == 0) {
      const int seq = seg[12], cont = seg[13];
      if (total_icc == -1) total_icc = cont;
      // Pieces must agree on the total and use each number from 1 to it once; one violation
      // discards the whole profile.
      if (cont != total_icc || seq < 1 || seq > cont || pedacos_icc.count(seq)) icc_inconsistente = true;
      pedacos_icc[seq] = QByteArray(reinterpret_cast<const char*>(seg + 14), tam_seg - 14);
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && tam_seg >= 5) {
      s.altura = be16(seg + 1);
      s.largura = be16(seg + 3);
      s.valido = true;
    } else if (m == 0xDA) {
      s.completo = true;
      break;
    }
    pos += tam;
  }
  // With duplicates and out-of-range numbers ruled out, an equal count proves no piece is missing.
  // The map sorts by number, so pieces found as 2, 1, 3 are joined as 1, 2, 3.
  if (!icc_inconsistente && total_icc > 0 && static_cast<int>(pedacos_icc.size()) == total_icc) {
    for (const auto& [seq, pedaco] : pedacos_icc) s.icc += pedaco;
  }
  return s;
}

ChunksPng ler_chunks_png(const QByteArray& dados) {
  ChunksPng c;
  static const char ASSINATURA[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  const auto* d = reinterpret_cast<const uint8_t*>(dados.constData());
  const qsizetype n = dados.size();
  if (n < 8 || std::memcmp(d, ASSINATURA, 8) != 0) return c;
  qsizetype pos = 8;
  // 12 is the chunk's fixed cost: length, type and CRC, four bytes each.
  while (pos + 12 <= n) {
    const qsizetype tam = be32(d + pos);
    if (tam > n - pos - 12) break;
    const uint8_t* tipo = d + pos + 4;
    const uint8_t* conteudo = d + pos + 8;
    const uint32_t crc_lido = be32(conteudo + tam);
    const auto mesmo = [&](const char* nome) { return std::memcmp(tipo, nome, 4) == 0; };
    if (mesmo("IDAT")) {
      pos += tam + 12;  // image data: no CRC work, nothing to take
      continue;
    }
    // The CRC covers type and content but not the length. A chunk that fails is ignored, and the
    // walk still steps over it.
    const bool crc_ok = crc32(crc32(0L, tipo, 4), conteudo, static_cast<uInt>(tam)) == crc_lido;
    if (crc_ok) {
      if (mesmo("IHDR") && tam >= 8) {
        c.largura = static_cast<int>(be32(conteudo));
        c.altura = static_cast<int>(be32(conteudo + 4));
        c.valido = true;
      } else if (mesmo("eXIf") && c.exif.isEmpty()) {
        QByteArray bloco(reinterpret_cast<const char*>(conteudo), tam);
        if (bloco.startsWith(QByteArrayLiteral("Exif\0\0"))) bloco.remove(0, 6);  // some writers add it
        if (e_cabecalho_tiff(bloco)) c.exif = bloco;
      } else if (mesmo("iCCP") && c.icc.isEmpty()) {
        // profile name (1-79 bytes), NUL, compression method (0 = zlib), compressed profile
        const auto* fim_nome = static_cast<const uint8_t*>(std::memchr(conteudo, 0, std::min<qsizetype>(tam, 80)));
        // Needs the NUL and the method byte inside the chunk before the method is read.
        if (fim_nome && fim_nome + 2 <= conteudo + tam && fim_nome[1] == 0) {
          c.icc = inflar(fim_nome + 2, (conteudo + tam) - (fim_nome + 2));
        }
      } else if (mesmo("IEND")) {
        break;
      }
    }
    pos += tam + 12;
  }
  return c;
}

}  // namespace imagem
