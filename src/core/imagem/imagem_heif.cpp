#include "core/imagem/imagem_heif.h"

#include "core/imagem/exif_tiff.h"

#include <QFile>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <unordered_map>
#include <vector>

namespace imagem::heif {
namespace {

// These deleters let unique_ptr give each object back through libheif's matching call rather than
// delete. unique_ptr skips the deleter for a null pointer, so an empty Handle costs nothing.
struct ApagarContexto {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ApagarHandle {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ApagarImagem {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct ApagarOpcoes {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Contexto = std::unique_ptr<heif_context, ApagarContexto>;
using Handle = std::unique_ptr<heif_image_handle, ApagarHandle>;
using Imagem = std::unique_ptr<heif_image, ApagarImagem>;

// libheif's failures carry their own reason; keep it whole for the caller's message.
bool falhou(const heif_error& e, QString* erro) {
  // True means failure, so callers return at once; on success *erro keeps whatever it held.
  if (e.code == heif_error_Ok) return false;
  // libheif's texts end in a line feed, which would land in messages and blank log lines.
  if (erro) *erro = QString::fromUtf8(e.message && *e.message ? e.message : "libheif error").trimmed();
  return true;
}

// A decode to interleaved 8-bit RGB and its one plane; false (with the reason) when libheif fails
// or gives no pixels.
struct PlanoRgb {
  Imagem imagem;
  const uint8_t* plano = nullptr;
  int passo = 0, largura = 0, altura = 0;
};
bool decodificar_rgb(heif_image_handle* h, const heif_decoding_options* opcoes, PlanoRgb& r, QString* erro) {
  heif_image* bruta = nullptr;
  if (falhou(heif_decode_image(h, &bruta, heif_colorspace_RGB, heif_chroma_interleaved_RGB, opcoes), erro)) return false;
  r.imagem.reset(bruta);
  r.plano = heif_image_get_plane_readonly(r.imagem.get(), heif_channel_interleaved, &r.passo);
  r.largura = heif_image_get_width(r.imagem.get(), heif_channel_interleaved);
  r.altura = heif_image_get_height(r.imagem.get(), heif_channel_interleaved);
  if (!r.plano || r.largura <= 0 || r.altura <= 0) {
    if (erro) *erro = QStringLiteral("libheif gave no pixels");
    return false;
  }
  return true;
}


// libheif's Exif item starts with a 4-byte big-endian offset to the TIFF header.
QByteArray exif_do_handle(heif_image_handle* h) {
  const int n = heif_image_handle_get_number_of_metadata_blocks(h, "Exif");
  if (n <= 0) return {};
  // The handle can list several Exif blocks; only the first is read.
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", ids.data(), n);
  const size_t tam = heif_image_handle_get_metadata_size(h, ids[0]);
  if (tam < 4) return {};
  QByteArray bruto(static_cast<qsizetype>(tam), Qt::Uninitialized);
  if (heif_image_handle_get_metadata(h, ids[0], bruto.data()).code != heif_error_Ok) return {};
  const auto* d = reinterpret_cast<const uint8_t*>(bruto.constData());
  const uint32_t deslocamento = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
  QByteArray tiff;
  // The offset counts from the end of its own 4 bytes: 0 puts the TIFF header at byte 4, and 6,
  // which skips an "Exif\0\0" marker, puts it at byte 10. The subtraction cannot wrap because tam
  // is at least 4 here, and an offset past the end leaves tiff empty for the marker search below.
  if (deslocamento <= tam - 4) tiff = bruto.mid(4 + static_cast<qsizetype>(deslocamento));
  if (!e_cabecalho_tiff(tiff)) {
    // Some writers get the offset wrong; the "Exif\0\0" marker still tells where TIFF starts.
    const qsizetype p = bruto.indexOf(QByteArrayLiteral("Exif\0\0"));
    tiff = p >= 0 ? bruto.mid(p + 6) : QByteArray();
    if (!e_cabecalho_tiff(tiff)) return {};
  }
  return tiff;
}

// A profile that is absent, empty or unreadable gives the same empty result, so a bad profile does
// not fail the picture.
QByteArray icc_do_handle(heif_image_handle* h) {
  const heif_color_profile_type tipo = heif_image_handle_get_color_profile_type(h);
  if (tipo != heif_color_profile_type_prof && tipo != heif_color_profile_type_rICC) return {};  // nclx: none
  const size_t tam = heif_image_handle_get_raw_color_profile_size(h);
  if (tam == 0) return {};
  QByteArray icc(static_cast<qsizetype>(tam), Qt::Uninitialized);
  if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) return {};
  return icc;
}

// An empty Handle means failure, with the reason already in *erro.
Handle handle_primario(heif_context* ctx, QString* erro) {
  heif_image_handle* h = nullptr;
  if (falhou(heif_context_get_primary_image_handle(ctx, &h), erro)) return {};
  return Handle(h);
}

// The smallest thumbnail item that covers lado_minimo on both sides and is shaped like the primary.
// Only one smaller than the primary: that is the point, and it keeps the item within the pixel cap.
Handle miniatura_que_serve(heif_image_handle* primario, int lado_minimo, heif_item_id* id_escolhido) {
  const int n = heif_image_handle_get_number_of_thumbnails(primario);
  if (n <= 0 || lado_minimo <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  heif_image_handle_get_list_of_thumbnail_IDs(primario, ids.data(), n);
  const int pw = heif_image_handle_get_width(primario), ph = heif_image_handle_get_height(primario);
  Handle escolhida;
  qint64 menor = 0;
  for (const heif_item_id id : ids) {
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(primario, id, &t).code != heif_error_Ok || !t) continue;
    Handle candidata(t);
    const int tw = heif_image_handle_get_width(t), th = heif_image_handle_get_height(t);
    if (tw < lado_minimo || th < lado_minimo || !mesma_forma(pw, ph, tw, th)) continue;
    if (qint64(tw) * th >= qint64(pw) * ph) continue;
    if (escolhida && qint64(tw) * th >= menor) continue;
    menor = qint64(tw) * th;
    escolhida = std::move(candidata);
    *id_escolhido = id;
  }
  return escolhida;
}

// ---------- the size libheif will really decode ----------
// libheif 1.15 builds a grid or overlay image at the canvas size written in the item's own data,
// whatever its ispe says, so that size is read from the boxes here before anything is decoded.

struct Leitor {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool ok = true;
  uint64_t ler(int bytes) {
    if (bytes == 0) return 0;
    if (bytes < 0 || bytes > 8 || pos + size_t(bytes) > n) {
      ok = false;
      pos = n;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[pos++];
    return v;
  }
};

struct Caixa {
  uint32_t tipo = 0;
  const uint8_t* dados = nullptr;  // the content after the header
  size_t tam = 0;
};

constexpr uint32_t tipo4(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// The boxes one after another in p[0..n); stops at the first that does not fit.
std::vector<Caixa> caixas(const uint8_t* p, size_t n) {
  std::vector<Caixa> saida;
  size_t pos = 0;
  while (pos + 8 <= n && saida.size() < 10000) {
    Leitor l{p + pos, n - pos};
    uint64_t tam = l.ler(4);
    const uint32_t tipo = uint32_t(l.ler(4));
    size_t cabecalho = 8;
    if (tam == 1) {
      tam = l.ler(8);
      cabecalho = 16;
    } else if (tam == 0) {
      tam = n - pos;
    }
    if (!l.ok || tam < cabecalho || tam > n - pos) break;
    saida.push_back({tipo, p + pos + cabecalho, size_t(tam) - cabecalho});
    pos += size_t(tam);
  }
  return saida;
}

const Caixa* achar(const std::vector<Caixa>& cs, uint32_t tipo) {
  for (const Caixa& c : cs)
    if (c.tipo == tipo) return &c;
  return nullptr;
}

// The bytes of an item (its first extent only: grid and overlay data are a few bytes), from the
// file (construction method 0) or from idat (1); empty when they can't be had.
QByteArray dados_do_item(const uint8_t* arquivo, size_t n_arquivo, const Caixa& iloc, const Caixa* idat, uint32_t item) {
  Leitor l{iloc.dados, iloc.tam};
  const int versao = int(l.ler(1));
  l.ler(3);
  const uint64_t tamanhos = l.ler(2);
  const int tam_desloc = int(tamanhos >> 12) & 0xf, tam_compr = int(tamanhos >> 8) & 0xf;
  const int tam_base = int(tamanhos >> 4) & 0xf, tam_indice = versao >= 1 ? int(tamanhos & 0xf) : 0;
  const uint64_t itens = l.ler(versao < 2 ? 2 : 4);
  for (uint64_t i = 0; i < itens && l.ok; ++i) {
    const uint64_t id = l.ler(versao < 2 ? 2 : 4);
    const int metodo = versao >= 1 ? int(l.ler(2) & 0xf) : 0;
    l.ler(2);  // data_reference_index
    const uint64_t base = l.ler(tam_base);
    const uint64_t extensoes = l.ler(2);
    uint64_t desloc = 0, compr = 0;
    for (uint64_t e = 0; e < extensoes && l.ok; ++e) {
      l.ler(tam_indice);
      const uint64_t d = l.ler(tam_desloc), c = l.ler(tam_compr);
      if (e == 0) {
        desloc = d;
        compr = c;
      }
    }
    if (!l.ok || id != item || extensoes == 0) continue;
    const uint8_t* origem = arquivo;
    size_t n = n_arquivo;
    if (metodo == 1) {
      if (!idat) return {};
      origem = idat->dados;
      n = idat->tam;
    } else if (metodo != 0) {
      return {};
    }
    const uint64_t inicio = base + desloc;
    if (compr == 0 && inicio <= n) compr = n - inicio;  // to the end
    if (inicio > n || compr > n - inicio || compr > 4096) return {};
    return QByteArray(reinterpret_cast<const char*>(origem + inicio), qsizetype(compr));
  }
  return {};
}

// The children of the file's top-level meta box; none when it has no readable one.
std::vector<Caixa> filhos_meta(const uint8_t* p, size_t n) {
  const auto topo = caixas(p, n);
  const Caixa* meta = achar(topo, tipo4("meta"));
  if (!meta || meta->tam < 4) return {};
  return caixas(meta->dados + 4, meta->tam - 4);
}

// The item entries of an iinf box (infe versions 2 and 3, which carry a type), by item id. libheif
// keeps the first of a repeated id, and so does this. nullopt when the box's header can't be read.
struct EntradaInfe {
  uint32_t tipo = 0;
  size_t flag = 0;  // offset of the low flag byte in the file
  bool oculta = false;
};
std::optional<std::unordered_map<uint32_t, EntradaInfe>> entradas_infe(const uint8_t* p, const Caixa& iinf) {
  Leitor l{iinf.dados, iinf.tam};
  const int versao = int(l.ler(1));
  l.ler(3);
  l.ler(versao == 0 ? 2 : 4);
  if (!l.ok) return std::nullopt;
  std::unordered_map<uint32_t, EntradaInfe> entradas;
  for (const Caixa& infe : caixas(iinf.dados + l.pos, iinf.tam - l.pos)) {
    if (infe.tipo != tipo4("infe")) continue;
    Leitor e{infe.dados, infe.tam};
    const int v = int(e.ler(1));
    const uint64_t flags = e.ler(3);
    if (v < 2) continue;
    const uint64_t id = e.ler(v == 2 ? 2 : 4);
    e.ler(2);  // protection index
    const uint32_t t = uint32_t(e.ler(4));
    if (!e.ok || entradas.count(uint32_t(id))) continue;
    entradas[uint32_t(id)] = {t, size_t(infe.dados - p) + 3, (flags & 1) != 0};
  }
  return entradas;
}

// The canvas of a grid or overlay item as its data declares it; nullopt for other items and for
// anything that can't be read (libheif then refuses the file itself, or decodes the ispe size).
std::optional<std::pair<qint64, qint64>> tamanho_do_item(const QByteArray& arquivo, uint32_t item) {
  const auto* p = reinterpret_cast<const uint8_t*>(arquivo.constData());
  const size_t n = static_cast<size_t>(arquivo.size());
  const auto filhos = filhos_meta(p, n);
  const Caixa* iinf = achar(filhos, tipo4("iinf"));
  const Caixa* iloc = achar(filhos, tipo4("iloc"));
  if (!iinf || !iloc) return std::nullopt;
  const auto entradas = entradas_infe(p, *iinf);
  if (!entradas) return std::nullopt;
  const auto it = entradas->find(item);
  const uint32_t tipo = it == entradas->end() ? 0 : it->second.tipo;
  if (tipo != tipo4("grid") && tipo != tipo4("iovl")) return std::nullopt;
  const QByteArray d = dados_do_item(p, n, *iloc, achar(filhos, tipo4("idat")), item);
  Leitor l{reinterpret_cast<const uint8_t*>(d.constData()), static_cast<size_t>(d.size())};
  l.ler(1);  // version
  const int largo = (l.ler(1) & 1) ? 4 : 2;
  if (tipo == tipo4("grid")) l.ler(2);  // rows and columns
  else l.ler(8);                        // four fill values
  const qint64 w = qint64(l.ler(largo)), h = qint64(l.ler(largo));
  if (!l.ok) return std::nullopt;
  return std::make_pair(w, h);
}

// The size libheif will decode the handle's item at: a grid's or overlay's canvas, else the
// handle's (ispe) size.
std::pair<qint64, qint64> tamanho_a_decodificar(const QByteArray& arquivo, heif_item_id item, heif_image_handle* h) {
  if (const auto t = tamanho_do_item(arquivo, item)) {
    // The canvas is before irot; the handle's size after it.
    const int iw = heif_image_handle_get_ispe_width(h), ih = heif_image_handle_get_ispe_height(h);
    const bool virado = iw != ih && heif_image_handle_get_width(h) == ih && heif_image_handle_get_height(h) == iw;
    return virado ? std::make_pair(t->second, t->first) : *t;
  }
  return {heif_image_handle_get_width(h), heif_image_handle_get_height(h)};
}

// ---------- a grid decoded tile by tile, reduced ----------
// A 12 MP grid decoded whole holds its canvas in YCbCr and in RGB, about 72 MB; a thumbnail needs a
// few hundred thousand pixels of it. Each tile is decoded on its own instead and averaged straight
// into the reduced picture, so the decode holds one tile and the small result at a time, and the
// primary's turns are applied to that result after. libheif reaches an item only through a handle
// of a top-level image, and cameras mark the tiles hidden: the tiles are read through a reader that
// clears their hidden flag, from the same bytes.

struct Transformacao {
  bool rotacao = false;  // irot (valor: quarter turns anticlockwise), else imir (valor: its axis)
  int valor = 0;
};

struct Grade {
  int linhas = 0, colunas = 0;
  qint64 largura = 0, altura = 0;  // the canvas, before the transformations
  std::vector<uint32_t> blocos;    // the tiles, row by row
  std::vector<size_t> flags_ocultas;  // file offsets of the flag byte of each hidden tile's infe
  std::vector<Transformacao> transformacoes;  // the primary's, in the order libheif applies them
  qint64 bloco_largura = 0, bloco_altura = 0;  // the first tile's ispe: every tile's size
};

// The grid `item` of the file as the reduced decode needs it; nullopt when the item is no grid or
// anything is out of the ordinary (a crop, tiles missing, boxes that don't read): the whole decode
// then goes as it always did.
std::optional<Grade> ler_grade(const QByteArray& arquivo, uint32_t item) {
  const auto* p = reinterpret_cast<const uint8_t*>(arquivo.constData());
  const size_t n = static_cast<size_t>(arquivo.size());
  const auto filhos = filhos_meta(p, n);
  const Caixa* iinf = achar(filhos, tipo4("iinf"));
  const Caixa* iloc = achar(filhos, tipo4("iloc"));
  const Caixa* iref = achar(filhos, tipo4("iref"));
  const Caixa* iprp = achar(filhos, tipo4("iprp"));
  if (!iinf || !iloc || !iref || !iprp) return std::nullopt;

  const auto lidas = entradas_infe(p, *iinf);
  if (!lidas) return std::nullopt;
  const auto& entradas = *lidas;
  const auto it = entradas.find(item);
  if (it == entradas.end() || it->second.tipo != tipo4("grid")) return std::nullopt;

  Grade g;
  {
    const QByteArray d = dados_do_item(p, n, *iloc, achar(filhos, tipo4("idat")), item);
    Leitor l{reinterpret_cast<const uint8_t*>(d.constData()), static_cast<size_t>(d.size())};
    l.ler(1);  // version
    const int largo = (l.ler(1) & 1) ? 4 : 2;
    g.linhas = int(l.ler(1)) + 1;
    g.colunas = int(l.ler(1)) + 1;
    g.largura = qint64(l.ler(largo));
    g.altura = qint64(l.ler(largo));
    if (!l.ok || g.largura <= 0 || g.altura <= 0) return std::nullopt;
  }
  {
    Leitor l{iref->dados, iref->tam};
    const int versao = int(l.ler(1));
    l.ler(3);
    if (!l.ok) return std::nullopt;
    const int largo = versao == 0 ? 2 : 4;
    for (const Caixa& ref : caixas(iref->dados + l.pos, iref->tam - l.pos)) {
      if (ref.tipo != tipo4("dimg")) continue;
      Leitor r{ref.dados, ref.tam};
      if (r.ler(largo) != item) continue;
      const uint64_t quantos = r.ler(2);
      for (uint64_t i = 0; i < quantos && r.ok; ++i) g.blocos.push_back(uint32_t(r.ler(largo)));
      if (!r.ok) return std::nullopt;
      break;
    }
  }
  if (g.blocos.size() != size_t(g.linhas) * size_t(g.colunas)) return std::nullopt;
  for (const uint32_t b : g.blocos) {
    const auto e = entradas.find(b);
    if (e == entradas.end() || e->second.tipo != tipo4("hvc1")) return std::nullopt;
    if (e->second.oculta) g.flags_ocultas.push_back(e->second.flag);
  }

  // The primary's properties, in their ipma order: irot and imir are replayed on the reduced
  // picture; a crop (clap) is left to the whole decode.
  const auto ipr = caixas(iprp->dados, iprp->tam);
  const Caixa* ipco = achar(ipr, tipo4("ipco"));
  if (!ipco) return std::nullopt;
  const auto propriedades = caixas(ipco->dados, ipco->tam);
  bool achou = false;
  for (const Caixa& ipma : ipr) {
    if (ipma.tipo != tipo4("ipma")) continue;
    Leitor l{ipma.dados, ipma.tam};
    const int versao = int(l.ler(1));
    const uint64_t flags = l.ler(3);
    const uint64_t entradas_ipma = l.ler(4);
    for (uint64_t i = 0; i < entradas_ipma && l.ok; ++i) {
      const uint64_t id = l.ler(versao < 1 ? 2 : 4);
      const uint64_t associacoes = l.ler(1);
      for (uint64_t a = 0; a < associacoes && l.ok; ++a) {
        const uint64_t v = l.ler((flags & 1) ? 2 : 1);
        const size_t indice = size_t(v & ((flags & 1) ? 0x7fff : 0x7f));
        if (indice == 0) continue;
        if (indice > propriedades.size()) {
          if (id == item) return std::nullopt;
          continue;
        }
        const Caixa& pr = propriedades[indice - 1];
        if (id == g.blocos[0] && pr.tipo == tipo4("ispe") && g.bloco_largura == 0) {
          Leitor e{pr.dados, pr.tam};
          e.ler(4);
          const qint64 bw = qint64(e.ler(4)), bh = qint64(e.ler(4));
          if (e.ok) {
            g.bloco_largura = bw;
            g.bloco_altura = bh;
          }
        }
        if (id != item) continue;
        if (pr.tipo == tipo4("clap")) return std::nullopt;
        if (pr.tipo != tipo4("irot") && pr.tipo != tipo4("imir")) continue;
        if (pr.tam < 1) return std::nullopt;
        g.transformacoes.push_back({pr.tipo == tipo4("irot"), pr.tipo == tipo4("irot") ? (pr.dados[0] & 3) : (pr.dados[0] & 1)});
      }
      if (id == item) achou = true;
    }
    if (!l.ok) return std::nullopt;
  }
  // The tiles must cover the canvas (libheif would leave the rest unset).
  if (!achou || g.bloco_largura <= 0 || g.bloco_altura <= 0 || g.bloco_largura * g.colunas < g.largura ||
      g.bloco_altura * g.linhas < g.altura || g.bloco_largura > 16384 || g.bloco_altura > 16384)
    return std::nullopt;
  return g;
}

// The reduction the grid gets for lado_minimo: 1/2, 1/4 or 1/8 while both sides stay at least
// lado_minimo (as a JPEG's DCT scaling); 1 when none does.
int fator_da_grade(qint64 largura, qint64 altura, int lado_minimo) {
  if (lado_minimo <= 0) return 1;
  for (int d : {8, 4, 2})
    if ((largura + d - 1) / d >= lado_minimo && (altura + d - 1) / d >= lado_minimo) return d;
  return 1;
}

// The file's bytes with the tiles' hidden flags cleared, read in place.
struct LeitorSemOcultas {
  const QByteArray* dados = nullptr;
  const std::vector<size_t>* flags = nullptr;
  int64_t pos = 0;

  static int64_t posicao(void* u) { return static_cast<LeitorSemOcultas*>(u)->pos; }
  static int ler(void* destino, size_t tam, void* u) {
    auto* s = static_cast<LeitorSemOcultas*>(u);
    const auto n = static_cast<uint64_t>(s->dados->size());
    if (s->pos < 0 || uint64_t(s->pos) > n || tam > n - uint64_t(s->pos)) return 1;
    auto* d = static_cast<uint8_t*>(destino);
    std::memcpy(d, s->dados->constData() + s->pos, tam);
    for (const size_t f : *s->flags)
      if (f >= uint64_t(s->pos) && f < uint64_t(s->pos) + tam) d[f - size_t(s->pos)] &= uint8_t(~1u);
    s->pos += int64_t(tam);
    return 0;
  }
  static int buscar(int64_t posicao, void* u) {
    auto* s = static_cast<LeitorSemOcultas*>(u);
    if (posicao < 0 || posicao > s->dados->size()) return 1;
    s->pos = posicao;
    return 0;
  }
  static heif_reader_grow_status crescer(int64_t alvo, void* u) {
    return alvo <= static_cast<LeitorSemOcultas*>(u)->dados->size() ? heif_reader_grow_status_size_reached
                                                                     : heif_reader_grow_status_size_beyond_eof;
  }
};

// What the reduced decode holds besides the file: one tile in libheif (its YCbCr planes, its RGB
// and the decoder's own pictures) and the result three times over (16-bit sums and the pixels, or
// the pixels and a turned copy), plus libheif's context. Measured peak above the start: 4.1 MB for
// a 3024 x 4032 grid of 512 px tiles at 1/8, 4.8 MB for 4608 x 3456; this says 5.8 and 6.3 MB.
qint64 bytes_da_grade_reduzida(qint64 pixels_bloco, qint64 pixels_saida) {
  return pixels_bloco * 12 + pixels_saida * 3 * 3 + (qint64(1) << 20);
}

// Once the boxes chose this path (and the estimate charged it), a tile that is not what they said
// fails the decode rather than falling back to the whole canvas.
bool decodificar_grade_reduzida(const QByteArray& dados, const Grade& g, int d, ImagemDecodificada& img, QString* erro) {
  const auto recusar = [&](const char* porque) {
    if (erro) *erro = QString::fromUtf8(porque);
    return false;
  };
  LeitorSemOcultas fonte{&dados, &g.flags_ocultas};
  static const heif_reader leitor{1, &LeitorSemOcultas::posicao, &LeitorSemOcultas::ler, &LeitorSemOcultas::buscar,
                                  &LeitorSemOcultas::crescer};
  Contexto ctx(heif_context_alloc());
  if (!ctx) return recusar("libheif could not start");
  if (falhou(heif_context_read_from_reader(ctx.get(), &leitor, &fonte, nullptr), erro)) return false;
  const qint64 W = g.largura, H = g.altura;
  const int ow = int((W + d - 1) / d), oh = int((H + d - 1) / d);
  // 8 x 8 samples of 255 fit in 16 bits.
  std::vector<uint16_t> somas(size_t(ow) * size_t(oh) * 3, 0);
  std::unique_ptr<heif_decoding_options, ApagarOpcoes> opcoes(heif_decoding_options_alloc());
  opcoes->ignore_transformations = 0;
  const int bw = int(g.bloco_largura), bh = int(g.bloco_altura);
  std::vector<int> coluna_de(static_cast<size_t>(bw));  // the reduced column of each column of a tile
  for (size_t i = 0; i < g.blocos.size(); ++i) {
    const qint64 x0 = qint64(i % size_t(g.colunas)) * bw, y0 = qint64(i / size_t(g.colunas)) * bh;
    if (x0 >= W || y0 >= H) continue;  // wholly outside the canvas
    heif_image_handle* bruto = nullptr;
    if (falhou(heif_context_get_image_handle(ctx.get(), g.blocos[i], &bruto), erro)) return false;
    if (!bruto) return recusar("libheif gave no tile");
    Handle bloco(bruto);
    PlanoRgb tile;
    if (!decodificar_rgb(bloco.get(), opcoes.get(), tile, erro)) return false;
    if (tile.largura != bw || tile.altura != bh) return recusar("a tile of the grid is not of the grid's tile size");
    const uint8_t* plano = tile.plano;
    const int passo = tile.passo;
    const int xs = int(std::min<qint64>(bw, W - x0)), ys = int(std::min<qint64>(bh, H - y0));
    for (int x = 0; x < xs; ++x) coluna_de[size_t(x)] = int((x0 + x) / d);
    for (int y = 0; y < ys; ++y) {
      const uint8_t* s = plano + size_t(y) * size_t(passo);
      uint16_t* linha = somas.data() + size_t((y0 + y) / d) * size_t(ow) * 3;
      for (int x = 0; x < xs; ++x, s += 3) {
        uint16_t* o = linha + size_t(coluna_de[size_t(x)]) * 3;
        o[0] = uint16_t(o[0] + s[0]);
        o[1] = uint16_t(o[1] + s[1]);
        o[2] = uint16_t(o[2] + s[2]);
      }
    }
  }
  img.largura = ow;
  img.altura = oh;
  img.pixels.resize(somas.size());
  for (int oy = 0; oy < oh; ++oy) {
    const int ny = int(std::min<qint64>(d, H - qint64(oy) * d));
    for (int ox = 0; ox < ow; ++ox) {
      const int nx = int(std::min<qint64>(d, W - qint64(ox) * d));
      const unsigned conta = unsigned(nx * ny);
      const size_t k = (size_t(oy) * size_t(ow) + size_t(ox)) * 3;
      for (int c = 0; c < 3; ++c) img.pixels[k + size_t(c)] = uint8_t((somas[k + size_t(c)] + conta / 2) / conta);
    }
  }
  std::vector<uint16_t>().swap(somas);
  // libheif's order and senses: irot turns anticlockwise; imir axis 0 mirrors top to bottom.
  for (const Transformacao& t : g.transformacoes) {
    if (t.rotacao) {
      static constexpr int ORIENTACAO_DA_ROTACAO[4] = {1, 8, 3, 6};
      aplicar_orientacao(img, ORIENTACAO_DA_ROTACAO[t.valor & 3]);
    } else {
      aplicar_orientacao(img, t.valor == 0 ? 4 : 2);
    }
  }
  return true;
}

// Maps the option's meaning to libheif's, where 0 means no worker threads. With 16 cores the
// default gives 8; hardware_concurrency() may return 0 when the count is unknown, and the clamp
// turns that into 4.
int threads_libheif(int pedido) {
  if (pedido == 1) return 0;  // libheif decodes the tiles one after another on the calling thread
  if (pedido > 1) return pedido;
  // Tiles of one picture decode in parallel; libheif's default of 4 leaves most cores idle.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 8u));
}

// The grid and its reduction when decodificar(dados, op) takes the reduced path for the primary
// `primaria`: asked for (a reduced HEIF is allowed and a size given), no thumbnail item serves, the
// primary is a plain grid, and at least 1/2 keeps lado_minimo.
std::optional<std::pair<Grade, int>> grade_a_reduzir(const QByteArray& dados, const OpcoesDecodificacao& op,
                                                     heif_item_id primaria, bool miniatura_serve) {
  if (!op.usar_miniatura_heif || op.lado_minimo <= 0 || miniatura_serve) return std::nullopt;
  auto g = ler_grade(dados, primaria);
  if (!g || !dentro_do_limite_pixels(g->largura, g->altura)) return std::nullopt;
  const int d = fator_da_grade(g->largura, g->altura, op.lado_minimo);
  if (d < 2) return std::nullopt;
  return std::make_pair(std::move(*g), d);
}

}  // namespace

QString texto_acima_do_limite(qint64 largura, qint64 altura) {
  return QStringLiteral("picture of ") + QString::number(largura) + QStringLiteral(" x ") + QString::number(altura) +
         QStringLiteral(" pixels exceeds the limit of ") + QString::number(PIXELS_MAXIMOS) + QStringLiteral(" pixels");
}

// Example: a 4032 x 3024 primary predicts a height of 240 for a thumbnail 320 wide, so 238 to 242
// pass. Against a 3024 x 4032 primary the same 320 x 240 item fails, as 240 high predicts a width
// of 180; a thumbnail turned differently from its primary is thus rejected.
bool mesma_forma(int pw, int ph, int tw, int th) {
  if (pw <= 0 || ph <= 0 || tw <= 0 || th <= 0) return false;
  // Encoders round thumbnail sides to even numbers, so up to 2 pixels of slack.
  if (pw >= ph) return std::abs(double(th) - double(tw) * ph / pw) <= 2.0;
  return std::abs(double(tw) - double(th) * pw / ph) <= 2.0;
}

// heif_init runs once; concurrent first callers wait inside call_once, so resultado is written
// before anyone reads it. A failed start is remembered, and later calls report the same reason
// without retrying.
bool preparar(QString* erro) {
  static std::once_flag uma_vez;
  static heif_error resultado{heif_error_Ok, heif_suberror_Unspecified, ""};
  std::call_once(uma_vez, [] { resultado = heif_init(nullptr); });
  return !falhou(resultado, erro);
}

bool e_heif(const QByteArray& c) {
  if (c.size() < 16 || std::memcmp(c.constData() + 4, "ftyp", 4) != 0) return false;
  const auto* d = reinterpret_cast<const uint8_t*>(c.constData());
  qsizetype tam_caixa = (qsizetype(d[0]) << 24) | (qsizetype(d[1]) << 16) | (qsizetype(d[2]) << 8) | d[3];
  tam_caixa = std::min(tam_caixa, c.size());
  static const char* const MARCAS[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                        "hevs", "mif1", "msf1", "mif2", "avif", "avis"};
  const auto e_marca = [](const char* p) {
    for (const char* m : MARCAS)
      if (std::memcmp(p, m, 4) == 0) return true;
    return false;
  };
  if (e_marca(c.constData() + 8)) return true;
  for (qsizetype p = 16; p + 4 <= tam_caixa; p += 4)
    if (e_marca(c.constData() + p)) return true;
  return false;
}

bool decodificar(const QByteArray& dados, const OpcoesDecodificacao& op, ImagemDecodificada& img, QString* erro) {
  if (!preparar(erro)) return false;
  Contexto ctx(heif_context_alloc());
  if (!ctx) {
    if (erro) *erro = QStringLiteral("libheif could not start");
    return false;
  }
  heif_context_set_max_decoding_threads(ctx.get(), threads_libheif(op.threads_heif));
  if (falhou(heif_context_read_from_memory_without_copy(ctx.get(), dados.constData(), static_cast<size_t>(dados.size()),
                                                         nullptr),
             erro))
    return false;
  Handle h = handle_primario(ctx.get(), erro);
  if (!h) return false;
  // From the ispe box (turned by irot): known before anything is decoded.
  const int largura_primaria = heif_image_handle_get_width(h.get());
  const int altura_primaria = heif_image_handle_get_height(h.get());
  if (!dentro_do_limite_pixels(largura_primaria, altura_primaria)) {
    if (erro) *erro = texto_acima_do_limite(largura_primaria, altura_primaria);
    return false;
  }
  heif_item_id id = 0;
  heif_context_get_primary_image_ID(ctx.get(), &id);
  Handle miniatura = op.usar_miniatura_heif ? miniatura_que_serve(h.get(), op.lado_minimo, &id) : Handle();
  heif_image_handle* a_decodificar = miniatura ? miniatura.get() : h.get();
  // A grid is decoded at its grid box's size, which need not match its ispe.
  if (const auto [rw, rh] = tamanho_a_decodificar(dados, id, a_decodificar); !dentro_do_limite_pixels(rw, rh)) {
    if (erro) *erro = texto_acima_do_limite(rw, rh);
    return false;
  }
  img.tinha_alfa = heif_image_handle_has_alpha_channel(h.get()) != 0;
  // The pixels come upright (libheif, or the reduced grid, applies irot/imir); the EXIF block and
  // the colour profile are the primary's.
  const auto ler_metadados = [&] {
    img.orientacao_aplicada = true;
    const QByteArray exif = exif_do_handle(h.get());
    img.orientacao_exif = ler_orientacao_tiff(exif);
    if (op.ler_metadados) {
      img.exif = exif;
      img.icc = icc_do_handle(h.get());
    }
  };
  if (const auto reduzida = grade_a_reduzir(dados, op, id, miniatura != nullptr)) {
    if (!decodificar_grade_reduzida(dados, reduzida->first, reduzida->second, img, erro)) return false;
    img.largura_armazenada = largura_primaria;
    img.altura_armazenada = altura_primaria;
    img.grade_reduzida = true;
    ler_metadados();
    return true;
  }
  std::unique_ptr<heif_decoding_options, ApagarOpcoes> opcoes(heif_decoding_options_alloc());
  opcoes->ignore_transformations = 0;  // irot/imir applied by libheif
  PlanoRgb decodificada;
  if (!decodificar_rgb(a_decodificar, opcoes.get(), decodificada, erro)) return false;
  const uint8_t* plano = decodificada.plano;
  const int passo = decodificada.passo;
  const int w = decodificada.largura;
  const int hh = decodificada.altura;
  // Whatever the boxes said, the copy is only made within the cap.
  if (!dentro_do_limite_pixels(w, hh)) {
    if (erro) *erro = texto_acima_do_limite(w, hh);
    return false;
  }
  img.largura = w;
  img.altura = hh;
  img.largura_armazenada = miniatura ? largura_primaria : w;
  img.altura_armazenada = miniatura ? altura_primaria : hh;
  img.de_miniatura = static_cast<bool>(miniatura);
  img.pixels.resize(static_cast<size_t>(w) * hh * 3);
  for (int y = 0; y < hh; ++y)
    std::memcpy(img.pixels.data() + static_cast<size_t>(y) * w * 3, plano + static_cast<size_t>(y) * passo,
                static_cast<size_t>(w) * 3);
  ler_metadados();
  return true;
}

bool tamanho_real(const QByteArray& dados, const OpcoesDecodificacao& op, qint64& largura, qint64& altura,
                  QString* erro) {
  if (!preparar(erro)) return false;
  Contexto ctx(heif_context_alloc());
  if (!ctx) return false;
  if (falhou(heif_context_read_from_memory_without_copy(ctx.get(), dados.constData(), static_cast<size_t>(dados.size()),
                                                         nullptr),
             erro))
    return false;
  Handle h = handle_primario(ctx.get(), erro);
  if (!h) return false;
  heif_item_id id = 0;
  heif_context_get_primary_image_ID(ctx.get(), &id);
  // The item decodificar would decode: the thumbnail that serves, when asked for, else the primary.
  Handle miniatura = op.usar_miniatura_heif ? miniatura_que_serve(h.get(), op.lado_minimo, &id) : Handle();
  const auto [w, hh] = tamanho_a_decodificar(dados, id, miniatura ? miniatura.get() : h.get());
  largura = w;
  altura = hh;
  return true;
}

bool custo(const QByteArray& dados, const OpcoesDecodificacao& op, CustoDecodificacao& c) {
  if (!preparar(nullptr)) return false;
  Contexto ctx(heif_context_alloc());
  if (!ctx) return false;
  if (heif_context_read_from_memory_without_copy(ctx.get(), dados.constData(), static_cast<size_t>(dados.size()),
                                                  nullptr)
          .code != heif_error_Ok)
    return false;
  Handle h = handle_primario(ctx.get(), nullptr);
  if (!h) return false;
  if (!dentro_do_limite_pixels(heif_image_handle_get_width(h.get()), heif_image_handle_get_height(h.get())))
    return false;
  heif_item_id id = 0;
  heif_context_get_primary_image_ID(ctx.get(), &id);
  const heif_item_id primaria = id;
  Handle miniatura = op.usar_miniatura_heif ? miniatura_que_serve(h.get(), op.lado_minimo, &id) : Handle();
  const auto [w, hh] = tamanho_a_decodificar(dados, id, miniatura ? miniatura.get() : h.get());
  if (w <= 0 || hh <= 0 || !dentro_do_limite_pixels(w, hh)) return false;
  if (const auto reduzida = grade_a_reduzir(dados, op, primaria, miniatura != nullptr)) {
    const Grade& g = reduzida->first;
    const int d = reduzida->second;
    const qint64 ow = (g.largura + d - 1) / d, oh = (g.altura + d - 1) / d;
    const qint64 bloco = g.bloco_largura * g.bloco_altura;
    const bool virada = std::count_if(g.transformacoes.begin(), g.transformacoes.end(), [](const Transformacao& x) {
                          return x.rotacao && (x.valor & 1);
                        }) % 2 == 1;
    c.largura = int(virada ? oh : ow);
    c.altura = int(virada ? ow : oh);
    c.bytes_pico = bytes_da_grade_reduzida(bloco, ow * oh);
    return true;
  }
  c.largura = int(w);
  c.altura = int(hh);
  // libheif's planes and its RGB, then its RGB and our copy: measured 6.0 to 6.2 bytes a pixel
  // at the peak (12 MP grid, 1 to 8 threads). libheif turns it itself: no turned copy.
  c.bytes_pico = w * hh * 6;
  return true;
}

// Lets libheif read the file by itself and decodes no pixels, so the pixel limit is not checked
// here. m is filled only once the steps that can fail are over; missing EXIF or ICC just leaves
// those fields empty.
bool ler_metadados(const QString& caminho, MetadadosImagem& m, QString* erro) {
  if (!preparar(erro)) return false;
  Contexto ctx(heif_context_alloc());
  if (!ctx) return false;
  if (falhou(heif_context_read_from_file(ctx.get(), QFile::encodeName(caminho).constData(), nullptr), erro))
    return false;
  Handle h = handle_primario(ctx.get(), erro);
  if (!h) return false;
  m.largura = heif_image_handle_get_width(h.get());
  m.altura = heif_image_handle_get_height(h.get());
  m.exif = exif_do_handle(h.get());
  m.icc = icc_do_handle(h.get());
  m.orientacao_aplicada_pelo_decodificador = true;
  return true;
}

}  // namespace imagem::heif
