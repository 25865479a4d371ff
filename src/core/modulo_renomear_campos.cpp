// The fields a rename overwrites (title, subject, keywords), read before the write so that the
// undo can put the user's own values back, and written back by the undo.
#include "core/modulo_exiftool.h"
#include "core/modulo_renomear.h"
#include "core/modulo_renomear_interno.h"
#include "core/trava_tags.h"
#include "platform/plataforma.h"

#include <QFileInfo>

namespace modulo_renomear {

namespace {

using interno::log;
using interno::utf8;

// A value as it is kept in the journal: a text, or an array of texts for a list field.
ordered_json como_texto(const ordered_json& v) {
  if (v.is_string()) return v;
  if (v.is_array()) {
    ordered_json a = ordered_json::array();
    for (const auto& e : v) a.push_back(e.is_string() ? e : ordered_json(e.dump()));
    return a;
  }
  return v.dump();
}

// ExifTool renames its new copy over the path it is given: hand it the file a link leads to.
QString alvo_real(const QString& caminho) {
  const QString real = plataforma::caminho_real(caminho);
  return real.isEmpty() ? caminho : real;
}

// The fields of one file out of one object of ExifTool's answer.
ordered_json campos_de(const ordered_json& lido, const QStringList& campos) {
  ordered_json valores = ordered_json::object();
  for (const QString& c : campos) {
    const auto it = lido.find(c.toStdString());
    if (it != lido.end() && !it->is_null()) valores[c.toStdString()] = como_texto(*it);
  }
  return valores;
}

// Field by field: the journal's objects need not list the fields in the order the file gives them.
bool mesmos_campos(const ordered_json& a, const ordered_json& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (const auto& [chave, valor] : a.items()) {
    const auto it = b.find(chave);
    if (it == b.end() || *it != valor) return false;
  }
  return true;
}

}  // namespace

QStringList _campos_renomear(const QString& caminho) {
  if (_e_video(caminho)) return {QStringLiteral("Title")};
  return {QStringLiteral("Title"), QStringLiteral("XPTitle"), QStringLiteral("Subject"), QStringLiteral("XPSubject"),
          QStringLiteral("XPKeywords")};
}

std::optional<ordered_json> _ler_campos_renomear(const QString& caminho, QString* erro) {
  const auto falhar = [&](const QString& motivo) -> std::optional<ordered_json> {
    if (erro) *erro = motivo;
    return std::nullopt;
  };
  if (!modulo_exiftool::_get_exiftool_exe()) return falhar(QStringLiteral("ExifTool não encontrado"));
  if (!QFileInfo(caminho).isFile()) return falhar(QStringLiteral("arquivo não encontrado"));
  modulo_exiftool::ArquivoArgumentos args;
  args.opcao(QStringLiteral("-j"));
  args.opcao(QStringLiteral("-q"));
  const QStringList campos = _campos_renomear(caminho);
  for (const QString& c : campos) args.opcao("-" + c);
  args.caminho(alvo_real(caminho));
  const auto exec = args.executar(modulo_exiftool::LIMITE_LEITURA_MS);
  if (!exec.concluida()) return falhar(exec.falha);
  QString motivo;
  // Numbers as their text: a title "1.50" must come back as "1.50".
  const auto objetos = modulo_exiftool::ler_json(exec.saida, &motivo, false, true);
  if (!objetos) return falhar(motivo);
  if (objetos->empty()) return falhar(QStringLiteral("ExifTool não leu o arquivo (código %1)").arg(exec.codigo_saida));
  return campos_de(objetos->front(), campos);
}

std::unordered_map<QString, ordered_json> _ler_campos_renomear_lote(const QStringList& caminhos,
                                                                    const std::atomic<bool>* parar) {
  std::unordered_map<QString, ordered_json> saida;
  if (caminhos.isEmpty() || !modulo_exiftool::_get_exiftool_exe()) return saida;
  // Every field for every file; each file keeps its own kind's fields below.
  const QStringList todos = _campos_renomear(QStringLiteral("x.jpg"));
  for (qsizetype inicio = 0; inicio < caminhos.size(); inicio += LOTE_PRECARGA) {
    if (parar && parar->load()) break;
    modulo_exiftool::ArquivoArgumentos args;
    args.opcao(QStringLiteral("-j"));
    args.opcao(QStringLiteral("-q"));
    for (const QString& c : todos) args.opcao("-" + c);
    for (const QString& c : caminhos.mid(inicio, LOTE_PRECARGA)) args.caminho(c);
    const auto exec = args.executar(modulo_exiftool::LIMITE_PRECARGA_MS, parar);
    if (!exec.concluida()) {
      log()->warn("[Renomear] Campos não lidos em lote: {}", utf8(exec.falha));
      continue;
    }
    QString motivo;
    const auto objetos = modulo_exiftool::ler_json(exec.saida, &motivo, false, true);
    if (!objetos) {
      log()->warn("[Renomear] Campos não lidos em lote: {}", utf8(motivo));
      continue;
    }
    for (const auto& obj : *objetos) {
      const QString fonte = json_util::texto(obj, "SourceFile");
      if (fonte.isEmpty()) continue;
      saida[CacheDatas::chave(fonte)] = campos_de(obj, _campos_renomear(fonte));
    }
  }
  return saida;
}

bool _restaurar_campos_renomear(const QString& caminho, const ordered_json& campos, QString* erro) {
  const auto falhar = [&](const QString& motivo) {
    if (erro) *erro = motivo;
    return false;
  };
  if (!modulo_exiftool::_get_exiftool_exe()) return falhar(QStringLiteral("ExifTool não encontrado"));
  modulo_exiftool::ArquivoArgumentos args;
  args.opcao(QStringLiteral("-P"));
  args.opcao(QStringLiteral("-overwrite_original"));
  args.opcao(QStringLiteral("-q"));
  for (const QString& c : _campos_renomear(caminho)) {
    const auto it = campos.is_object() ? campos.find(c.toStdString()) : campos.end();
    if (!campos.is_object() || it == campos.end()) {
      args.opcao("-" + c + "=");
    } else if (it->is_array()) {
      // A list field: one assignment per item keeps the items apart.
      if (it->empty()) args.opcao("-" + c + "=");
      for (const auto& item : *it)
        args.opcao_com_valor("-" + c + "=", QString::fromStdString(item.is_string() ? item.get<std::string>() : item.dump()));
    } else {
      args.opcao_com_valor("-" + c + "=", QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()));
    }
  }
  args.caminho(alvo_real(caminho));
  const auto exec = args.executar(modulo_exiftool::LIMITE_GRAVACAO_MS);
  if (!exec.concluida()) return falhar(exec.falha);
  if (exec.codigo_saida != 0)
    return falhar(QStringLiteral("ExifTool erro (%1): %2")
                      .arg(exec.codigo_saida)
                      .arg(QString::fromUtf8(exec.erros).trimmed().left(200)));
  return true;
}

ResultadoCampos _desfazer_campos_renomear(const QString& caminho, const ordered_json& anteriores,
                                          const ordered_json& gravados, const ordered_json* lidos, QString* erro) {
  const trava_tags::TravaTags trava(caminho);  // the comparison and the write as one pass
  QString motivo;
  const auto atuais = lidos ? std::optional<ordered_json>(*lidos) : _ler_campos_renomear(caminho, &motivo);
  if (!atuais) {
    if (erro) *erro = motivo;
    return ResultadoCampos::falhou;
  }
  if (mesmos_campos(*atuais, anteriores)) return ResultadoCampos::iguais;
  if (!mesmos_campos(*atuais, gravados)) {
    log()->warn("[Desfazer] Campos de '{}' mudaram depois de renomear; mantidos como estão", utf8(caminho));
    return ResultadoCampos::alterados;
  }
  if (!_restaurar_campos_renomear(caminho, anteriores, &motivo)) {
    if (erro) *erro = motivo;
    return ResultadoCampos::falhou;
  }
  log()->info("[Desfazer] Campos restaurados em '{}'", utf8(caminho));
  return ResultadoCampos::restaurados;
}

}  // namespace modulo_renomear
