#include "core/imagem/imagem_heif.h"

#include "core/imagem/exif_tiff.h"

#include <QFile>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace imagem::heif {
namespace {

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
  if (e.code == heif_error_Ok) return false;
  if (erro) *erro = QString::fromUtf8(e.message && *e.message ? e.message : "libheif error");
  return true;
}

// libheif's Exif item starts with a 4-byte big-endian offset to the TIFF header.
QByteArray exif_do_handle(heif_image_handle* h) {
  const int n = heif_image_handle_get_number_of_metadata_blocks(h, "Exif");
  if (n <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", ids.data(), n);
  const size_t tam = heif_image_handle_get_metadata_size(h, ids[0]);
  if (tam < 4) return {};
  QByteArray bruto(static_cast<qsizetype>(tam), Qt::Uninitialized);
  if (heif_image_handle_get_metadata(h, ids[0], bruto.data()).code != heif_error_Ok) return {};
  const auto* d = reinterpret_cast<const uint8_t*>(bruto.constData());
  const uint32_t deslocamento = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
  QByteArray tiff;
  if (deslocamento <= tam - 4) tiff = bruto.mid(4 + static_cast<qsizetype>(deslocamento));
  if (!e_cabecalho_tiff(tiff)) {
    // Some writers get the offset wrong; the "Exif\0\0" marker still tells where TIFF starts.
    const qsizetype p = bruto.indexOf(QByteArrayLiteral("Exif\0\0"));
    tiff = p >= 0 ? bruto.mid(p + 6) : QByteArray();
    if (!e_cabecalho_tiff(tiff)) return {};
  }
  return tiff;
}

QByteArray icc_do_handle(heif_image_handle* h) {
  const heif_color_profile_type tipo = heif_image_handle_get_color_profile_type(h);
  if (tipo != heif_color_profile_type_prof && tipo != heif_color_profile_type_rICC) return {};  // nclx: none
  const size_t tam = heif_image_handle_get_raw_color_profile_size(h);
  if (tam == 0) return {};
  QByteArray icc(static_cast<qsizetype>(tam), Qt::Uninitialized);
  if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok) return {};
  return icc;
}

Handle handle_primario(heif_context* ctx, QString* erro) {
  heif_image_handle* h = nullptr;
  if (falhou(heif_context_get_primary_image_handle(ctx, &h), erro)) return {};
  return Handle(h);
}

}  // namespace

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
  static const char* const kMarcas[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                        "hevs", "mif1", "msf1", "mif2", "avif", "avis"};
  const auto e_marca = [](const char* p) {
    for (const char* m : kMarcas)
      if (std::memcmp(p, m, 4) == 0) return true;
    return false;
  };
  if (e_marca(c.constData() + 8)) return true;
  for (qsizetype p = 16; p + 4 <= tam_caixa; p += 4)
    if (e_marca(c.constData() + p)) return true;
  return false;
}

bool decodificar(const QByteArray& dados, bool ler_metadados, ImagemDecodificada& img, QString* erro) {
  if (!preparar(erro)) return false;
  Contexto ctx(heif_context_alloc());
  if (!ctx) {
    if (erro) *erro = QStringLiteral("libheif could not start");
    return false;
  }
  // Tiles of one picture decode in parallel; libheif's default of 4 leaves most cores idle.
  heif_context_set_max_decoding_threads(ctx.get(), static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 8u)));
  if (falhou(heif_context_read_from_memory_without_copy(ctx.get(), dados.constData(), static_cast<size_t>(dados.size()),
                                                         nullptr),
             erro))
    return false;
  Handle h = handle_primario(ctx.get(), erro);
  if (!h) return false;
  img.tinha_alfa = heif_image_handle_has_alpha_channel(h.get()) != 0;
  std::unique_ptr<heif_decoding_options, ApagarOpcoes> opcoes(heif_decoding_options_alloc());
  opcoes->ignore_transformations = 0;  // irot/imir applied by libheif
  heif_image* bruta = nullptr;
  if (falhou(heif_decode_image(h.get(), &bruta, heif_colorspace_RGB, heif_chroma_interleaved_RGB, opcoes.get()), erro))
    return false;
  Imagem imagem(bruta);
  int passo = 0;
  const uint8_t* plano = heif_image_get_plane_readonly(imagem.get(), heif_channel_interleaved, &passo);
  const int w = heif_image_get_width(imagem.get(), heif_channel_interleaved);
  const int hh = heif_image_get_height(imagem.get(), heif_channel_interleaved);
  if (!plano || w <= 0 || hh <= 0) {
    if (erro) *erro = QStringLiteral("libheif gave no pixels");
    return false;
  }
  img.largura = img.largura_armazenada = w;
  img.altura = img.altura_armazenada = hh;
  img.pixels.resize(static_cast<size_t>(w) * hh * 3);
  for (int y = 0; y < hh; ++y)
    std::memcpy(img.pixels.data() + static_cast<size_t>(y) * w * 3, plano + static_cast<size_t>(y) * passo,
                static_cast<size_t>(w) * 3);
  img.orientacao_aplicada = true;
  const QByteArray exif = exif_do_handle(h.get());
  img.orientacao_exif = ler_orientacao_tiff(exif);
  if (ler_metadados) {
    img.exif = exif;
    img.icc = icc_do_handle(h.get());
  }
  return true;
}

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
