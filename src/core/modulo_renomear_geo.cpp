// Reverse geocoding of a GPS position into a place name, on the calling thread (a worker thread:
// the web client refuses blocking requests on the GUI thread).
#include "core/modulo_renomear.h"
#include "core/modulo_renomear_interno.h"
#include "core/modulo_web.h"

#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

namespace modulo_renomear {

namespace {

using interno::log;
using interno::utf8;

// The public reverse-geocoding service.
constexpr const char* SERVICO_GEOCODIFICACAO = "https://nominatim.openstreetmap.org/reverse";
// The public service asks for at most one request a second; waiting 1100 ms before each one keeps
// a single calling thread below that.
constexpr int PAUSA_ANTES_MS = 1100;
constexpr int LIMITE_MS = 5000;
constexpr qint64 MAXIMO_RESPOSTA = 1 << 20;  // an address answer is a few KB

// Guards the QString below, which a test may replace while a worker reads it; the pause is a plain
// number, so an atomic is enough for it.
std::mutex g_trava_endereco;
QString g_endereco_teste;
std::atomic<int> g_pausa_teste_ms{-1};  // below 0: the real pause

QString endereco_servico() {
  std::lock_guard trava(g_trava_endereco);
  return g_endereco_teste.isEmpty() ? QString::fromLatin1(SERVICO_GEOCODIFICACAO) : g_endereco_teste;
}

struct RespostaGeo {
  // Starts as a failure, so a result counts as good only where pedir says so.
  enum class Estado { ok, sem_resultado, indisponivel, outra_falha } estado = Estado::outra_falha;
  ordered_json endereco;  // the answer's address object (ok only)
  QString falha;
};

QString texto_coord(double v) { return QString::fromStdString(json_util::texto_float(v)); }

// One request: the pause, then the answer within the time-out.
RespostaGeo pedir(double latitude, double longitude, const char* agente) {
  RespostaGeo r;
  const int pausa_teste = g_pausa_teste_ms.load();
  // Blocks the calling thread. A test value of 0 is valid and removes the wait.
  QThread::msleep(pausa_teste >= 0 ? pausa_teste : PAUSA_ANTES_MS);

  QUrl url(endereco_servico());
  QUrlQuery consulta;
  consulta.addQueryItem("lat", texto_coord(latitude));
  consulta.addQueryItem("lon", texto_coord(longitude));
  consulta.addQueryItem("format", "json");
  consulta.addQueryItem("addressdetails", "1");
  url.setQuery(consulta);

  modulo_web::Pedido pedido;
  pedido.url = url.toString(QUrl::FullyEncoded);
  pedido.user_agent = agente;
  pedido.timeout_ms = LIMITE_MS;
  pedido.limite_bytes = MAXIMO_RESPOSTA;
  const modulo_web::Resposta resposta = modulo_web::executar(pedido);

  using Falha = modulo_web::Resposta::Falha;
  // Sorts failures into two groups: service not reachable or not answering properly, and
  // everything else. Both reach the callers as failures and differ there in the log text; only
  // sem_resultado means that the service answered without a place.
  switch (resposta.falha) {
    case Falha::nenhuma: break;
    case Falha::tempo_esgotado:
      r.estado = RespostaGeo::Estado::indisponivel;
      // Integer division turns 5000 ms into "5 s", so a limit that is not whole seconds would be
      // shown rounded down.
      r.falha = QStringLiteral("tempo limite de %1 s excedido").arg(LIMITE_MS / 1000);
      return r;
    case Falha::http:
      // Qt's text of an HTTP error repeats the whole address; the status says it shorter.
      r.estado = RespostaGeo::Estado::indisponivel;
      r.falha = QStringLiteral("o serviço respondeu HTTP %1%2")
                    .arg(resposta.status)
                    .arg(resposta.frase.isEmpty() ? QString() : " (" + resposta.frase + ")");
      return r;
    case Falha::rede:
    case Falha::encerrando:
      r.estado = RespostaGeo::Estado::indisponivel;
      r.falha = resposta.erro;
      return r;
    case Falha::grande_demais:
      r.estado = RespostaGeo::Estado::outra_falha;
      r.falha = QStringLiteral("resposta do serviço maior que %1 bytes").arg(MAXIMO_RESPOSTA);
      return r;
    default:
      r.estado = RespostaGeo::Estado::outra_falha;
      r.falha = resposta.erro;
      return r;
  }
  const QByteArray& corpo = resposta.corpo;
  std::string motivo;
  const auto json = json_util::ler(corpo, &motivo);
  if (!json) {
    r.estado = RespostaGeo::Estado::outra_falha;
    r.falha = QStringLiteral("resposta inválida do serviço: ") + QString::fromStdString(motivo);
    return r;
  }
  // The service answers a position it can't place with {"error": ...}; no match is no result.
  if (!json->is_object() || json->contains("error")) {
    r.estado = RespostaGeo::Estado::sem_resultado;
    return r;
  }
  // An answer without an address object is treated as no match, not as a failure.
  const auto it = json->find("address");
  if (it == json->end() || !it->is_object()) {
    r.estado = RespostaGeo::Estado::sem_resultado;
    return r;
  }
  r.estado = RespostaGeo::Estado::ok;
  // Copied out, because the parsed document ends with this function.
  r.endereco = *it;
  return r;
}

// The order of the keys is the preference: with {"city", "town", "village"}, an answer whose city
// is blank and whose town is filled gives the town.
QString campo(const ordered_json& endereco, std::initializer_list<const char*> chaves) {
  for (const char* c : chaves) {
    const QString v = json_util::texto(endereco, c).trimmed();
    if (!v.isEmpty()) return v;
  }
  return {};
}

QString codigo_estado(const ordered_json& endereco) {
  const QString iso = json_util::texto(endereco, "ISO3166-2-lvl4").trimmed();
  // "BR-SP" gives "SP". Without a hyphen the code is passed over for the full state name, and
  // after that for the country code in capitals.
  if (iso.contains('-')) return iso.mid(iso.lastIndexOf('-') + 1);
  const QString estado = json_util::texto(endereco, "state").trimmed();
  if (!estado.isEmpty()) return estado;
  return json_util::texto(endereco, "country_code").trimmed().toUpper();
}

}  // namespace

void _definir_endereco_geocodificacao_para_testes(const QString& endereco) {
  std::lock_guard trava(g_trava_endereco);
  // An empty address brings back the public service.
  g_endereco_teste = endereco;
}

// A negative value restores the real pause.
void _definir_pausa_geocodificacao_para_testes(int ms) { g_pausa_teste_ms.store(ms); }

QString _formatar_geo_nome(const QString& cidade, const QString& estado) {
  if (estado.isEmpty()) return cidade;
  // A blank in either part calls for the wider separator: "Recife" and "PE" give "Recife-PE",
  // while "São Paulo" and "SP" give "São Paulo - SP".
  const bool com_espaco = cidade.contains(' ') || estado.contains(' ');
  return cidade + (com_espaco ? " - " : "-") + estado;
}

// There are three kinds of answer: nullopt when a coordinate is missing or the service knows no
// place, GEO_ERRO with the reason in *falha when the request failed, and otherwise a name. A
// caller must compare with GEO_ERRO before using the text as a place.
std::optional<QString> _get_location_name(std::optional<double> latitude, std::optional<double> longitude,
                                          QString* falha) {
  if (!latitude || !longitude) return std::nullopt;
  // falha may be null, in which case the reason is only logged.
  const auto falhou = [falha](const QString& motivo) {
    if (falha) *falha = motivo;
    return QString::fromLatin1(GEO_ERRO);
  };
  try {
    const RespostaGeo r = pedir(*latitude, *longitude, "queltoApp_renomeador");
    switch (r.estado) {
      case RespostaGeo::Estado::ok: break;
      case RespostaGeo::Estado::sem_resultado:
        log()->warn("Geocodificação não retornou resultado para {}, {}", json_util::texto_float(*latitude),
                    json_util::texto_float(*longitude));
        return std::nullopt;
      case RespostaGeo::Estado::indisponivel:
        log()->error("Serviço de geocodificação indisponível ou timeout: {}", utf8(r.falha));
        return falhou(r.falha);
      case RespostaGeo::Estado::outra_falha:
        log()->error("Erro inesperado na geocodificação: {}", utf8(r.falha));
        return falhou(r.falha);
    }
    const QString cidade = campo(r.endereco, {"city", "town", "village"});
    // The state code is added only to a city; without one, the full state name, then the country,
    // then GEO_LOCAL_DESCONHECIDO stands alone.
    if (!cidade.isEmpty()) return _formatar_geo_nome(cidade, codigo_estado(r.endereco));
    const QString estado = campo(r.endereco, {"state"});
    if (!estado.isEmpty()) return estado;
    const QString pais = campo(r.endereco, {"country"});
    return pais.isEmpty() ? QString::fromLatin1(GEO_LOCAL_DESCONHECIDO) : pais;
  } catch (const std::exception& e) {
    log()->error("Erro inesperado na geocodificação: {}", e.what());
    return falhou(QString::fromUtf8(e.what()));
  }
}

// Makes its own request, pause included, even if _get_location_name has just asked about the same
// position. Missing coordinates and no match both give empty tags with an empty falha.
LocalTags _get_location_tags(std::optional<double> latitude, std::optional<double> longitude) {
  if (!latitude || !longitude) return {};
  try {
    const RespostaGeo r = pedir(*latitude, *longitude, "queltoApp_taguear");
    if (r.estado == RespostaGeo::Estado::sem_resultado) return {};
    if (r.estado != RespostaGeo::Estado::ok) {
      log()->error("Erro na geocodificação para tags: {}", utf8(r.falha));
      LocalTags falhou;
      // falha is what tells a failure from a position without a place, so it must never be left
      // empty here.
      falhou.falha = r.falha.isEmpty() ? QStringLiteral("falha desconhecida") : r.falha;
      return falhou;
    }
    // The values follow the member order of LocalTags, with the failure text last; reordering that
    // type would mix them up without a compile error.
    return {campo(r.endereco, {"city", "town", "village"}), campo(r.endereco, {"suburb", "neighbourhood"}),
            codigo_estado(r.endereco), QString()};
  } catch (const std::exception& e) {
    // An exception becomes a failure in the result, so a caller looping over files need not catch
    // it.
    log()->error("Erro na geocodificação para tags: {}", e.what());
    LocalTags falhou;
    falhou.falha = QString::fromUtf8(e.what());
    return falhou;
  }
}

}  // namespace modulo_renomear
