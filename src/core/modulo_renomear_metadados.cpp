// Title and place written into pictures and videos: the EXIF block in place for JPEG, ExifTool for
// everything else and for the metadata of a rename.
#include "core/imagem/exif_local.h"
#include "core/modulo_exiftool.h"
#include "platform/plataforma.h"
#include "core/modulo_renomear.h"
#include "core/modulo_renomear_interno.h"
#include "core/trava_tags.h"


#include <QFileInfo>

namespace modulo_renomear {

namespace {

using interno::log;
using interno::utf8;

// Empty parts are left out together with their separator: "Curitiba", "" and "PR" give "Curitiba,
// PR".
QString juntar_local(const QString& cidade, const QString& bairro, const QString& estado) {
  QStringList partes;
  for (const QString& p : {cidade, bairro, estado})
    if (!p.isEmpty()) partes << p;
  return partes.join(QStringLiteral(", "));
}

modulo_exiftool::ArquivoArgumentos opcoes_fixas() {
  modulo_exiftool::ArquivoArgumentos a;
  a.opcao("-P");  // keeps the file's modification time
  // Without this option ExifTool would leave a copy ending in "_original" beside each file it
  // changes.
  a.opcao("-overwrite_original");
  a.opcao("-q");
  return a;
}

// Runs a write; the caller's prefix names the feature in the log lines. True on exit status 0.
bool rodar_gravacao(modulo_exiftool::ArquivoArgumentos& args, const QString& caminho, const char* prefixo,
                    const char* prefixo_falha) {
  // ExifTool renames its new copy over the path it is given: given a symbolic link, it would
  // replace the link and leave the picture untagged. Hand it the file the link leads to.
  const QString real = plataforma::caminho_real(caminho);
  // The path is added here, after the callers have put in their options. If no real path can be
  // found, the given one is used; the log lines keep the caller's path either way.
  args.caminho(real.isEmpty() ? caminho : real);
  const auto exec = args.executar(modulo_exiftool::LIMITE_GRAVACAO_MS);
  // Two separate failures: the run didn't complete, or it completed and ExifTool reported an error
  // through its exit status.
  if (!exec.concluida()) {
    log()->warn("{} '{}': {}", prefixo_falha, utf8(caminho), utf8(exec.falha));
    return false;
  }
  if (exec.codigo_saida != 0) {
    log()->warn("{} ExifTool erro ({}) em '{}'.", prefixo, exec.codigo_saida, utf8(QFileInfo(caminho).fileName()));
    return false;
  }
  return true;
}

}  // namespace

bool _gravar_localizacao_jpeg(const QString& caminho, const QString& cidade, const QString& bairro,
                              const QString& estado, const QString& titulo) {
  // Held until the method returns, so it covers the whole edit of the file.
  const trava_tags::TravaTags trava(caminho);
  const QString local = juntar_local(cidade, bairro, estado);
  QString erro;
  const bool ok = exif_local::editar(
      caminho,
      [&](exif_local::BlocoExif& bloco) {
        // With no place to write, existing keywords stay as they are. The joined text is tested,
        // so a district or state without a city is enough here, unlike in the ExifTool path. The
        // XP tags hold their text as raw bytes, hence the byte type.
        if (!local.isEmpty() &&
            !bloco.definir_bytes(exif_local::CHAVE_XP_KEYWORDS, exif_local::codificar_xp(local, true),
                                 exif_local::Tipo::byte))
          return false;
        // The old subject is removed even when there is neither a place nor a title to write.
        bloco.remover(exif_local::CHAVE_XP_SUBJECT);
        if (!titulo.isEmpty() &&
            !bloco.definir_bytes(exif_local::CHAVE_XP_TITLE, exif_local::codificar_xp(titulo, false),
                                 exif_local::Tipo::byte))
          return false;
        return true;
      },
      {}, &erro);
  if (!ok) log()->warn("[GeoTags] Falha ao gravar metadados em '{}': {}", utf8(caminho), utf8(erro));
  return ok;
}

// Returns false both when the write fails and when there was nothing to write; the second case
// leaves no log line.
bool _gravar_localizacao_exiftool(const QString& caminho, const QString& cidade, const QString& bairro,
                                  const QString& estado, const QString& titulo) {
  if (!modulo_exiftool::_get_exiftool_exe()) {
    log()->debug("[GeoTags] ExifTool não encontrado — localização não gravada em {}",
                 utf8(QFileInfo(caminho).fileName()));
    return false;
  }
  auto args = opcoes_fixas();
  const QString local = juntar_local(cidade, bairro, estado);
  bool algo = false;
  if (_e_video(caminho)) {
    // For a video the title is the one field written, so the place takes precedence and the given
    // title is used only without a city. A district or state alone doesn't count as a place.
    if (!cidade.isEmpty()) {
      args.opcao_com_valor("-Title=", local);
      algo = true;
    } else if (!titulo.isEmpty()) {
      args.opcao_com_valor("-Title=", titulo);
      algo = true;
    }
  } else {
    if (!titulo.isEmpty()) {
      args.opcao_com_valor("-Title=", titulo);
      args.opcao_com_valor("-XPTitle=", titulo);
    }
    // An assignment with nothing after the equals sign tells ExifTool to delete the tag.
    args.opcao("-Subject=");
    args.opcao("-XPSubject=");
    // Without a city the picture's existing keywords are kept, whereas _gravar_metadados_renomear
    // clears them.
    if (!cidade.isEmpty()) args.opcao_com_valor("-XPKeywords=", local);
    algo = true;
  }
  // Reached with nothing to do only for a video that has neither city nor title; ExifTool is then
  // not started.
  if (!algo) return false;
  return rodar_gravacao(args, caminho, "[GeoTags]", "[GeoTags] Erro ao gravar via exiftool em");
}

bool _gravar_localizacao_arquivo(const QString& caminho, const QString& cidade, const QString& bairro,
                                 const QString& estado, const QString& titulo) {
  // JPEG files are edited in place by the program itself, so they get their tags even where
  // ExifTool isn't installed. The suffix is lowered first, so "JPG" takes the same route.
  const QString ext = QFileInfo(caminho).suffix().toLower();
  if (ext == "jpg" || ext == "jpeg") return _gravar_localizacao_jpeg(caminho, cidade, bairro, estado, titulo);
  return _gravar_localizacao_exiftool(caminho, cidade, bairro, estado, titulo);
}

// Returns nothing: a missing ExifTool or a failed write shows up only in the log, and the caller
// carries on. Unlike _gravar_localizacao_arquivo, it uses ExifTool for JPEG files too.
void _gravar_metadados_renomear(const QString& caminho, const QString& nome_final, const QString& cidade,
                                const QString& bairro, const QString& estado) {
  if (!modulo_exiftool::_get_exiftool_exe()) {
    log()->debug("[Renomear] ExifTool não encontrado — metadados ignorados em {}", utf8(QFileInfo(caminho).fileName()));
    return;
  }
  auto args = opcoes_fixas();
  const QString local = juntar_local(cidade, bairro, estado);
  if (_e_video(caminho)) {
    if (!cidade.isEmpty())
      args.opcao_com_valor("-Title=", local);
    else if (!nome_final.isEmpty())
      args.opcao_com_valor("-Title=", nome_final);
    else
      return;  // nothing to write
  } else {
    // For pictures the new name goes into both title tags, and the place goes into the keywords
    // instead of competing for the title as it does in videos.
    args.opcao_com_valor("-Title=", nome_final);
    args.opcao_com_valor("-XPTitle=", nome_final);
    args.opcao("-Subject=");
    args.opcao("-XPSubject=");
    // The keywords are either replaced or cleared, so a place left from an earlier run doesn't
    // survive a rename without a city.
    if (!cidade.isEmpty())
      args.opcao_com_valor("-XPKeywords=", local);
    else
      args.opcao("-XPKeywords=");
  }
  rodar_gravacao(args, caminho, "[Renomear]", "[Renomear] Erro ao gravar metadados em");
}

}  // namespace modulo_renomear
