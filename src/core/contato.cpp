/*
 * Sends a contact message to the site and classifies the answer as success, hourly limit or
 * failure, builds the mailto link that serves as the alternative, and reads the tail of the log.
 * WorkerEnvioContato runs the blocking enviar_mensagem in executar on its own thread, then queues
 * the result back to the thread the object lives in. There entregar turns it into one signal or
 * drops it. Since entregar alone changes entregue_, and on that thread, the flag needs no lock.
 */
#include "core/contato.h"

#include "core/doacao.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/json_util.h"

#include <QFile>
#include <QUrl>

namespace contato {
namespace {

auto log() {
  static auto l = utils::logger("core.contato");
  return l;
}

using json_util::utf8;

// Number of line ends in bytes (\n, \r\n and a lone \r each end one line).
qint64 contar_quebras(const QByteArray& b) {
  // A \r followed by \n is skipped and the pair counts at its \n, so "a\r\nb\rc\n" gives 3.
  qint64 n = 0;
  for (qsizetype i = 0; i < b.size(); ++i) {
    if (b[i] == '\n') ++n;
    else if (b[i] == '\r' && (i + 1 >= b.size() || b[i + 1] != '\n')) ++n;
  }
  return n;
}

}  // namespace

QString URL_API_CONTATO() { return modulo_web::endereco("/api/contato.php"); }

QString CAMINHO_LOG() { return modulo_configuracoes::LOGS_DIR() + "/quelto.log"; }

ordered_json corpo_envio(const QString& categoria, const QString& mensagem, const QString& email, const QString& log) {
  ordered_json j = ordered_json::object();
  j["categoria"] = utf8(categoria);
  j["mensagem"] = utf8(mensagem);
  if (!email.isEmpty()) j["email_contato"] = utf8(email);
  if (!log.isEmpty()) j["log"] = utf8(log);
  return j;
}

ResultadoEnvio enviar_mensagem(const QString& categoria, const QString& mensagem, const QString& email,
                               const QString& log_texto) {
  ResultadoEnvio res;
  try {
    const auto r = modulo_web::post_json(URL_API_CONTATO(), corpo_envio(categoria, mensagem, email, log_texto),
                                         TIMEOUT_REDE * 1000);
    // Tested before r.ok so that the limit keeps its own outcome instead of ending as a plain
    // falha.
    if (r.status == 429) {
      log()->info("[Contato] Limite de envios por hora atingido.");
      res.desfecho = Desfecho::limite_excedido;
      return res;
    }
    QString erro = r.erro;
    std::optional<ordered_json> dados;
    // When the request failed, dados stays empty and erro keeps the text that came with the
    // response.
    if (r.ok) dados = modulo_web::ler_json(r, &erro);
    if (dados && !dados->is_object()) {
      dados.reset();
      erro = QStringLiteral("a resposta não é um objeto JSON");
    }
    if (!dados) {
      log()->warn("[Contato] Falha ao enviar via servidor (usando mailto como alternativa): " + utf8(erro));
      res.erro = erro;
      return res;
    }
    // A missing "ok" is handled like a false one: {"ok":0,"erro":"x"} ends as falha with the text
    // "x".
    auto ok = dados->find("ok");
    if (ok != dados->end() && doacao::valor_verdadeiro(*ok)) {
      res.desfecho = Desfecho::sucesso;
      return res;
    }
    res.erro = json_util::texto(*dados, "erro");
    log()->warn("[Contato] Servidor recusou a mensagem (usando mailto como alternativa): " + utf8(res.erro));
  } catch (const std::exception& e) {
    res.desfecho = Desfecho::falha;
    res.erro = QString::fromUtf8(e.what());
    log()->warn("[Contato] Falha ao enviar via servidor (usando mailto como alternativa): " + utf8(res.erro));
  }
  return res;
}

QString corpo_mailto(const QString& mensagem, const QString& email) {
  if (email.isEmpty()) return mensagem;
  return mensagem + "\n\n(" + QString(t("contato.email_mailto_rodape")) + ": " + email + ")";
}

QString montar_mailto(const QString& assunto, const QString& corpo) {
  // Encoding & and = keeps typed text from starting a new mailto field: "a&b/c" becomes "a%26b/c",
  // with the slash left as it is.
  auto cod = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s, "/")); };
  return QStringLiteral("mailto:") + EMAIL_DESTINO + "?subject=" + cod(assunto) + "&body=" + cod(corpo);
}

QString ler_cauda_arquivo(const QString& caminho, int max_linhas) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    log()->warn("[Contato] Não foi possível ler o log pra anexar: " + utf8(f.errorString()));
    return {};
  }
  // Comes after the open, so an unreadable file is logged even when no lines are asked for.
  if (max_linhas <= 0) return {};
  // Read backwards in blocks until enough line ends are in hand: a day's log can be large.
  const qint64 tamanho = f.size();
  constexpr qint64 bloco = 64 * 1024;
  QByteArray dados;
  // The size is taken once; lines appended to the log during the read are left out.
  qint64 inicio = tamanho;
  // A 150000-byte file is read from 84464, then 18928, then 0, as far as needed. The count runs
  // over the joined bytes each time, so a \r\n split between two blocks still counts once.
  while (inicio > 0 && contar_quebras(dados) <= max_linhas) {
    const qint64 novo = std::max<qint64>(0, inicio - bloco);
    if (!f.seek(novo)) break;
    const QByteArray parte = f.read(inicio - novo);
    // A short read would leave a gap before the bytes already held, so the whole tail is given up.
    if (parte.size() != inicio - novo) {
      log()->warn("[Contato] Não foi possível ler o log pra anexar: " + utf8(f.errorString()));
      return {};
    }
    dados.prepend(parte);
    inicio = novo;
  }
  // Split keeping line ends; the last piece may lack one.
  QList<QByteArray> linhas;
  qsizetype ini = 0;
  for (qsizetype i = 0; i < dados.size(); ++i) {
    // Must match the rule in contar_quebras, because the loop above relies on that count to know
    // it has enough lines.
    if (dados[i] == '\n' || (dados[i] == '\r' && (i + 1 >= dados.size() || dados[i + 1] != '\n'))) {
      linhas.append(dados.mid(ini, i + 1 - ini));
      ini = i + 1;
    }
  }
  // An unfinished last line uses up one of max_linhas: "a\nb" with a limit of 1 returns "b".
  if (ini < dados.size()) linhas.append(dados.mid(ini));
  // Reading stopped only with more line ends than asked, so a line cut by the block boundary
  // is always among those dropped here.
  while (linhas.size() > max_linhas) linhas.removeFirst();
  QByteArray saida;
  for (const auto& l : linhas) saida += l;
  return QString::fromUtf8(saida);  // undecodable bytes become U+FFFD
}

QString _ler_cauda_log(int max_linhas) { return ler_cauda_arquivo(CAMINHO_LOG(), max_linhas); }

WorkerEnvioContato::WorkerEnvioContato(QString categoria, QString mensagem, QString email, QString log, QObject* parent)
    : WorkerBase(parent),
      categoria_(std::move(categoria)),
      mensagem_(std::move(mensagem)),
      email_(std::move(email)),
      log_(std::move(log)) {
  setObjectName(QStringLiteral("envio_contato"));
  // A body that failed is a failed send: the form then offers the mail message.
  connect(this, &WorkerBase::falhou, this, [this](const QString& erro) { entregar({Desfecho::falha, erro}); });
}

void WorkerEnvioContato::executar() {
  const ResultadoEnvio r = enviar_mensagem(categoria_, mensagem_, email_, log_);
  // r is captured by value because the local is gone by the time the queued call runs.
  QMetaObject::invokeMethod(this, [this, r] { entregar(r); }, Qt::QueuedConnection);
}

void WorkerEnvioContato::entregar(const ResultadoEnvio& r) {
  if (entregue_) return;
  // Set before the parado() test, so enviando() turns false for a dropped outcome too.
  entregue_ = true;
  if (parado()) {
    modulo_web::registrar_resposta_sem_destinatario(objectName().toStdString());
    return;
  }
  switch (r.desfecho) {
    case Desfecho::sucesso: emit sucesso(); break;
    case Desfecho::limite_excedido: emit limite_excedido(); break;
    case Desfecho::falha: emit falha(r.erro); break;
  }
}

}  // namespace contato
