// Online services of the program that need no window: the site's addresses, anonymous usage
// counters, the one-time installation count, the message channel's notice and the donation
// reminder's due rule. Failures only reach the log.
#pragma once

#include "utils/json_util.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace doacao {

// Addresses on the site (functions: tests move the base).
QString URL_DOACAO();
QString URL_DOACAO_EN();
QString BASE_IMAGEM_APOIE();
QStringList URL_IMAGEM_APOIE();  // the .jpg, then the .png
QString URL_TEXTO_APOIE();
QString URL_API_ESTATISTICAS();
QString URL_API_MENSAGENS();

inline constexpr int TIMEOUT_REDE = 5;  // seconds
inline constexpr const char* CHAVE_CONFIG_ULTIMA_MENSAGEM = "ultima_mensagem_especial_id";
inline constexpr const char* CHAVE_CONFIG_INSTALACAO_REGISTRADA = "instalacao_registrada";

inline constexpr const char* COR_APOIE = "#0d8f7a";
inline constexpr const char* CHAVE_CONFIG_ULTIMA_EXIBICAO = "ultima_exibicao_lembrete_doacao";
inline constexpr int DIAS_ENTRE_LEMBRETES = 30;
inline constexpr int LARGURA_IMAGEM = 420;
inline constexpr int TIMEOUT_IMAGEM = 8;  // seconds, each download of the popup
inline constexpr int DURACAO_FADE_MS = 220;

// Option text of resposta_doacao when the user answered without choosing.
inline constexpr const char* SEM_OPCAO = "(nenhuma opção selecionada)";

// The donation page in the active language.
QString url_doacao();

// Body of a usage-counter post: tipo, then opcao and quantidade when present.
struct EventoEstatistica {
  QString tipo;
  std::optional<QString> opcao;  // left out when empty
  std::optional<long long> quantidade;
  ordered_json to_json() const;
};

// Builds the record the way every sender does: an empty option is left out, a given quantity
// (zero included) is kept.
EventoEstatistica montar_evento(const QString& tipo, const QString& opcao = {},
                                std::optional<long long> quantidade = std::nullopt);

// Posts one counter in the background and returns at once; any thread. Failures are debug lines.
void _enviar_estatistica_async(const QString& tipo, const QString& opcao = {},
                               std::optional<long long> quantidade = std::nullopt);

// The start-up counters: abertura, idioma_ativo (the setting idioma), sistema_windows.
void enviar_contadores_abertura();
// The system's release name sent with sistema_windows ("desconhecido" when unknown).
QString nome_versao_sistema();

// Posts "instalacao" in the background unless instalacao_registrada is already true; the setting
// turns true only when a post went through. Returns at once. GUI thread.
void registrar_instalacao_se_primeira_vez();

// A channel notice ready to be shown (English twins already applied).
struct MensagemEspecial {
  ordered_json id;       // as the site gave it (text or number)
  QString imagem_url;    // empty: no picture
  QString titulo;
  QString texto;
  QString texto_botao;
  QString url_botao;     // opened only when it is http(s)
  int titulo_tamanho = 14;
  bool titulo_negrito = true;
  bool titulo_italico = false;
  bool titulo_sublinhado = false;
  int texto_tamanho = 9;
};

// Font sizes from the site are kept within this range of points.
inline constexpr int TAMANHO_FONTE_MIN = 6;
inline constexpr int TAMANHO_FONTE_MAX = 36;
int limitar_tamanho_fonte(double pontos);

// JSON truthiness: false, 0, null, an empty text, list or object count as false.
bool valor_verdadeiro(const ordered_json& v);

// Decides from the channel's object and the stored id. nullopt: nothing to show. Throws
// std::runtime_error for an answer that cannot be shown (not an object, a size that is no number).
std::optional<MensagemEspecial> interpretar_mensagem_especial(const ordered_json& dados,
                                                              const ordered_json& id_guardado);

// Blocking (worker thread): fetches the channel and returns the notice to show, or nullopt.
// Network failures are debug lines; a notice that cannot be shown is a warning.
std::optional<MensagemEspecial> verificar_mensagem_especial();

// Stores the id of the notice shown.
void _registrar_mensagem_vista(const ordered_json& id);

// Reminder dates: local time "YYYY-MM-DDTHH:MM:SS[.ffffff]".
QString texto_data_iso(const QDateTime& quando);
std::optional<QDateTime> ler_data_iso(const QString& texto);

// True when the stored date is absent, unreadable or 30 whole days or more before agora.
bool lembrete_vencido(const QString& guardado, const QDateTime& agora);
bool deve_mostrar_lembrete();
// Stores agora as the last answer to the reminder.
void registrar_resposta_lembrete(const QDateTime& agora = QDateTime::currentDateTime());

}  // namespace doacao
