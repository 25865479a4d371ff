/*
 * Sends usage counters to the site, reads its special notice and decides when the donation
 * reminder is due. Counters go out in detached tasks whose failures only reach the debug log. The
 * lasting state is in the configuration: the id of the last notice seen, the time of the last
 * reminder reply and the installation flag, read with _carregar_config and changed through
 * atualizar_config. verificar_mensagem_especial makes a blocking request and does not mark what it
 * returns, so the same notice comes back until _registrar_mensagem_vista stores its id.
 */
#include "core/doacao.h"

#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/json_util.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>
#include <stdexcept>

namespace doacao {
namespace {

auto log() {
  static auto l = utils::logger("core.doacao");
  return l;
}

using json_util::utf8;

// A notice's size: numbers only (a whole or decimal number, cut to whole points), clamped.
int tamanho_do_aviso(const ordered_json& dados, const char* chave, int padrao) {
  auto it = dados.find(chave);
  // Only a missing key gives the default. A key that is present with null or text throws, and
  // verificar_mensagem_especial then discards the whole notice.
  if (it == dados.end()) return padrao;
  // The type only: a value from the site is never dumped (a deep one would exhaust the stack).
  if (!it->is_number()) throw std::runtime_error(std::string("'") + chave + "' não é um número: " + it->type_name());
  return limitar_tamanho_fonte(it->get<double>());
}

bool flag_do_aviso(const ordered_json& dados, const char* chave, bool padrao) {
  auto it = dados.find(chave);
  // A key present with null counts as false, even where the default is true.
  return it == dados.end() ? padrao : valor_verdadeiro(*it);
}

// The number 7 and the string "7" give the same text, so an id that changes type is still
// recognised. Null, booleans, lists and objects give an empty text, which stands for no id.
QString texto_id(const ordered_json& id) {
  if (id.is_string()) return QString::fromStdString(id.get<std::string>());
  if (id.is_number_integer() || id.is_number_unsigned()) return QString::fromStdString(id.dump());
  if (id.is_number_float()) return QString::fromStdString(json_util::texto_float(id.get<double>()));
  return {};
}

}  // namespace

QString URL_DOACAO() { return modulo_web::endereco("/doar.html"); }
QString URL_DOACAO_EN() { return modulo_web::endereco("/en/doar.html"); }
QString BASE_IMAGEM_APOIE() { return modulo_web::endereco("/assets/apoie_popup"); }
QStringList URL_IMAGEM_APOIE() { return {BASE_IMAGEM_APOIE() + ".jpg", BASE_IMAGEM_APOIE() + ".png"}; }
QString URL_TEXTO_APOIE() { return modulo_web::endereco("/api/apoie_texto.json"); }
QString URL_API_ESTATISTICAS() { return modulo_web::endereco("/api/estatisticas.php"); }
QString URL_API_MENSAGENS() { return modulo_web::endereco("/api/mensagens.json"); }

// Every language other than "en" gets the URL_DOACAO page.
QString url_doacao() { return i18n::idioma_atual() == QLatin1String("en") ? URL_DOACAO_EN() : URL_DOACAO(); }

ordered_json EventoEstatistica::to_json() const {
  ordered_json j = ordered_json::object();
  j["tipo"] = utf8(tipo);
  // An empty option is left out of the body, while a quantity of 0 is sent, because only its
  // presence is tested.
  if (opcao && !opcao->isEmpty()) j["opcao"] = utf8(*opcao);
  if (quantidade) j["quantidade"] = *quantidade;
  return j;
}

EventoEstatistica montar_evento(const QString& tipo, const QString& opcao, std::optional<long long> quantidade) {
  EventoEstatistica e;
  e.tipo = tipo;
  if (!opcao.isEmpty()) e.opcao = opcao;
  e.quantidade = quantidade;
  return e;
}

void _enviar_estatistica_async(const QString& tipo, const QString& opcao, std::optional<long long> quantidade) {
  // Body and name are built before the task starts and captured by value, since the references
  // passed in may be gone when it runs.
  const ordered_json corpo = montar_evento(tipo, opcao, quantidade).to_json();
  const std::string nome = utf8(tipo);
  modulo_web::executar_destacado("estatistica_" + nome, [corpo, nome] {
    const auto r = modulo_web::post_json(URL_API_ESTATISTICAS(), corpo, TIMEOUT_REDE * 1000);
    if (!r.ok)
      log()->debug("[Doação] Falha ao enviar estatística '" + nome + "' (sem problema, é best-effort): " + utf8(r.erro));
  });
}

QString nome_versao_sistema() {
#ifdef Q_OS_WIN
  const QString nome = QSysInfo::productVersion();
#else
  const QString nome = QSysInfo::prettyProductName();
#endif
  return nome.trimmed().isEmpty() ? QStringLiteral("desconhecido") : nome.trimmed();
}

void enviar_contadores_abertura() {
  QString idioma;
  try {
    // If this throws, idioma stays empty and the language event goes out without an option; the
    // other two counters are not affected.
    idioma = json_util::texto(modulo_configuracoes::_carregar_config(), "idioma");
  } catch (const std::exception& e) {
    log()->warn(std::string("[Doação] Idioma das configurações ilegível: ") + e.what());
  }
  _enviar_estatistica_async(QStringLiteral("abertura"));
  _enviar_estatistica_async(QStringLiteral("idioma_ativo"), idioma);
  _enviar_estatistica_async(QStringLiteral("sistema_windows"), nome_versao_sistema());
}

void registrar_instalacao_se_primeira_vez() {
  const ordered_json cfg = modulo_configuracoes::_carregar_config();
  auto it = cfg.find(CHAVE_CONFIG_INSTALACAO_REGISTRADA);
  // Only the boolean true counts as registered; a missing key or a value such as 1 or "true" leads
  // to another send.
  if (it != cfg.end() && it->is_boolean() && it->get<bool>()) return;
  modulo_web::executar_destacado("instalacao", [] {
    const auto r =
        modulo_web::post_json(URL_API_ESTATISTICAS(), montar_evento(QStringLiteral("instalacao")).to_json(), TIMEOUT_REDE * 1000);
    if (!r.ok) {
      log()->debug("[Doação] Falha ao registrar instalação (tenta de novo na próxima abertura): " + utf8(r.erro));
      return;
    }
    // Written only after the site accepted the event, which is what makes a failed attempt repeat
    // at a later start.
    modulo_configuracoes::atualizar_config([](ordered_json& c) { c[CHAVE_CONFIG_INSTALACAO_REGISTRADA] = true; });
  });
}

int limitar_tamanho_fonte(double pontos) {
  if (!std::isfinite(pontos)) return TAMANHO_FONTE_MIN;
  const double inteiro = std::trunc(pontos);
  if (inteiro < TAMANHO_FONTE_MIN) return TAMANHO_FONTE_MIN;
  if (inteiro > TAMANHO_FONTE_MAX) return TAMANHO_FONTE_MAX;
  return static_cast<int>(inteiro);
}

// The truth rule for values from the site, also used by the contact answer. Zero, null, "", [] and
// {} are false; text is judged by length alone, so "0" and "false" are true.
bool valor_verdadeiro(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      return false;
    case ordered_json::value_t::boolean:
      return v.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return v.get<double>() != 0.0;
    case ordered_json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
      return !v.empty();
    case ordered_json::value_t::binary:
      return true;
  }
  return false;
}

// nullopt means there is nothing to show: the notice is off, has no usable id or was already seen.
// Malformed data throws instead, so the caller can log it.
std::optional<MensagemEspecial> interpretar_mensagem_especial(const ordered_json& dados, const ordered_json& id_guardado) {
  if (!dados.is_object()) throw std::runtime_error("o canal não respondeu com um objeto JSON");
  auto ativa = dados.find("ativa");
  if (ativa == dados.end() || !valor_verdadeiro(*ativa)) return std::nullopt;
  auto id = dados.find("id");
  // By the same truth rule, an id of 0 or "" counts as missing.
  if (id == dados.end() || !valor_verdadeiro(*id)) return std::nullopt;
  const QString id_texto = texto_id(*id);
  if (id_texto.isEmpty()) return std::nullopt;  // a list or object is no usable id
  // With nothing stored, id_guardado is null and its text empty. It cannot equal id_texto, which
  // is not empty at this point, so a first notice passes.
  if (id_texto == texto_id(id_guardado)) return std::nullopt;

  auto bilingue = [&](const char* chave) { return i18n::texto_bilingue(dados, chave).value_or(QString()); };
  MensagemEspecial m;
  // Kept in its original JSON type, so that what is later stored is the id as the site sent it.
  m.id = *id;
  m.imagem_url = json_util::texto(dados, "imagem_url").trimmed();
  m.titulo = bilingue("titulo");
  m.texto = bilingue("texto");
  m.texto_botao = bilingue("texto_botao").trimmed();
  // The text was trimmed first, so a label made only of spaces also gets the default.
  if (m.texto_botao.isEmpty()) m.texto_botao = t("apoie.mensagem_especial.botao_doar_padrao");
  m.url_botao = bilingue("url_botao").trimmed();
  if (m.url_botao.isEmpty()) m.url_botao = url_doacao();
  m.titulo_tamanho = tamanho_do_aviso(dados, "titulo_tamanho", 14);
  m.titulo_negrito = flag_do_aviso(dados, "titulo_negrito", true);
  m.titulo_italico = flag_do_aviso(dados, "titulo_italico", false);
  m.titulo_sublinhado = flag_do_aviso(dados, "titulo_sublinhado", false);
  m.texto_tamanho = tamanho_do_aviso(dados, "texto_tamanho", 9);
  return m;
}

std::optional<MensagemEspecial> verificar_mensagem_especial() {
  const auto r = modulo_web::get(URL_API_MENSAGENS(), TIMEOUT_REDE * 1000);
  QString erro = r.erro;
  std::optional<ordered_json> dados;
  if (r.ok) dados = modulo_web::ler_json(r, &erro);
  if (!dados) {
    log()->debug("[Doação] Falha ao consultar canal de recados (sem problema, tenta de novo depois): " + utf8(erro));
    return std::nullopt;
  }
  try {
    const ordered_json cfg = modulo_configuracoes::_carregar_config();
    // cfg is const, and operator[] on a const object requires the key to exist, hence the contains
    // test. A missing key becomes null, meaning no notice seen yet.
    const ordered_json guardado = cfg.contains(CHAVE_CONFIG_ULTIMA_MENSAGEM) ? cfg[CHAVE_CONFIG_ULTIMA_MENSAGEM] : ordered_json();
    return interpretar_mensagem_especial(*dados, guardado);
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao exibir mensagem especial.\n") + e.what());
    return std::nullopt;
  }
}

void _registrar_mensagem_vista(const ordered_json& id) {
  // The lambda holds a reference to id, so this depends on atualizar_config running it before
  // returning.
  modulo_configuracoes::atualizar_config([&](ordered_json& c) { c[CHAVE_CONFIG_ULTIMA_MENSAGEM] = id; });
}

QString texto_data_iso(const QDateTime& quando) {
  const QDateTime local = quando.toLocalTime();
  QString s = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int ms = local.time().msec();
  // The fraction is written only when there is one, always with six digits: 45 ms becomes
  // ".045000". ler_data_iso reads both forms.
  if (ms != 0) s += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
  return s;
}

std::optional<QDateTime> ler_data_iso(const QString& texto) {
  // Date alone, or date and time with optional seconds and a fraction of up to six digits.
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?)?$)"));
  const auto m = re.match(texto.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  // The pattern checks only the digits, so 2023-02-30 gets this far and is refused by isValid.
  const QDate data(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  if (!data.isValid()) return std::nullopt;
  QTime hora(0, 0);
  // Group 4 is empty for a date alone, which then means midnight.
  if (m.capturedLength(4) > 0) {
    // Padding on the right keeps the value of the fraction: "5" becomes "500000", which is 500 ms.
    // Missing seconds or fraction read as 0.
    const QString frac = m.captured(7).leftJustified(6, QLatin1Char('0'));
    hora = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), frac.toInt() / 1000);
    if (!hora.isValid()) return std::nullopt;
  }
  return QDateTime(data, hora, Qt::LocalTime);
}

// Empty or unreadable text counts as due, so a damaged setting shows the reminder instead of
// silencing it for good.
bool lembrete_vencido(const QString& guardado, const QDateTime& agora) {
  if (guardado.isEmpty()) return true;
  const auto quando = ler_data_iso(guardado);
  if (!quando) return true;
  // Wall-clock difference, as the stored text is a local time without zone (no DST hour shifts).
  const QDateTime a(quando->date(), quando->time(), Qt::UTC);
  const QDateTime local = agora.toLocalTime();
  const QDateTime b(local.date(), local.time(), Qt::UTC);
  const qint64 ms = a.msecsTo(b);
  const qint64 dia = 24LL * 3600 * 1000;
  // Whole periods of 24 hours, not calendar days: 23 h 59 min gives 0. Integer division cuts
  // toward zero, so negative spans need their own formula: a stored time 1 ms in the future gives
  // -1, not 0.
  const qint64 dias = ms >= 0 ? ms / dia : -((-ms + dia - 1) / dia);  // rounded down
  return dias >= DIAS_ENTRE_LEMBRETES;
}

bool deve_mostrar_lembrete() {
  const ordered_json cfg = modulo_configuracoes::_carregar_config();
  return lembrete_vencido(json_util::texto(cfg, CHAVE_CONFIG_ULTIMA_EXIBICAO), QDateTime::currentDateTime());
}

// The waiting period counts from the moment passed in here, stored as local time without a zone,
// the form lembrete_vencido compares.
void registrar_resposta_lembrete(const QDateTime& agora) {
  const std::string quando = utf8(texto_data_iso(agora));
  modulo_configuracoes::atualizar_config([&](ordered_json& c) { c[CHAVE_CONFIG_ULTIMA_EXIBICAO] = quando; });
}

}  // namespace doacao
