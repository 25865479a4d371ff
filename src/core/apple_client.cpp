/*
 * Runs the devbridge child process once per command and turns its JSON answer into typed records.
 * The device functions build a request and hand it to _rodar_worker, which feeds the child, polls
 * it in short slices and returns a JSON object or throws ErroWorker; lista then converts the
 * elements and drops malformed ones. Detection and the listings turn a failure into a log line and
 * an empty result, while the download lets it reach the caller. One mutex guards the shared state:
 * after encerrar sets the quit flag there, new runs are refused and live ones are told to stop.
 */
#include "core/apple_client.h"

#include "utils/utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

namespace apple_client {
namespace {

// The module's state is never destroyed: a device check the window let go at close may still
// finish its run while the program ends.
auto log() {
  static auto* l = new std::shared_ptr<spdlog::logger>(utils::logger("core.apple_client"));
  return *l;
}

constexpr const char* NAO_ENCONTRADO =
    "devbridge não encontrado. Em modo empacotado, confirme que devbridge.exe foi gerado ao lado do QueltoApp.exe.";
// Larger answers than this are no listing a device can give: the child is killed.
constexpr qint64 LIMITE_SAIDA = 512LL * 1024 * 1024;
// How often a waiting run looks at the quit request.
constexpr int FATIA_MS = 100;

// The mutex covers the other fields and the set returned by vivas(). The condition variable is
// signalled when a run leaves that set, and an empty worker_testes means the installed program is
// used.
struct Estado {
  std::mutex mutex;
  std::condition_variable cv;
  QString worker_testes;
  PrazosBaixar prazos;
  bool encerrado = false;
};
Estado& estado() {
  static auto* e = new Estado;
  return *e;
}

// The flag is atomic because the run reads it without the mutex, while encerrar sets it from
// another thread.
struct Corrida {
  std::atomic<bool> matar{false};
};
// Shared, so that a run whose thread was ended from outside (QThread::terminate) leaves a live
// entry behind rather than a dangling one.
std::set<std::shared_ptr<Corrida>>& vivas() {
  static auto* v = new std::set<std::shared_ptr<Corrida>>;
  return *v;
}

// Keeps one run in the live set for its whole life; refused once the program is quitting.
class RegistroCorrida {
 public:
  // The quit test and the insertion share one lock. So encerrar either finds this run in the set
  // and can stop it, or has already set the flag and the run is refused; no run slips in between.
  // A refused run was never inserted, and its destructor does not run.
  explicit RegistroCorrida(const std::string& comando) {
    std::lock_guard<std::mutex> lk(estado().mutex);
    if (estado().encerrado) throw ErroWorker("RuntimeError", "devbridge (" + comando + ") não iniciado: o programa está fechando.");
    vivas().insert(corrida_);
  }
  // Without the notification encerrar would sleep through its whole time limit even when the last
  // run had already left.
  ~RegistroCorrida() {
    std::lock_guard<std::mutex> lk(estado().mutex);
    vivas().erase(corrida_);
    estado().cv.notify_all();
  }
  bool matar() const { return corrida_->matar.load(); }

 private:
  std::shared_ptr<Corrida> corrida_ = std::make_shared<Corrida>();
};

// Takes the state mutex, which is not recursive, so it must not be called with that mutex held.
// Without a test path, a program in /opt/app gives /opt/app/devbridge/devbridge.
QString localizar_worker() {
  {
    std::lock_guard<std::mutex> lk(estado().mutex);
    if (!estado().worker_testes.isEmpty()) return estado().worker_testes;
  }
  return QCoreApplication::applicationDirPath() + QStringLiteral("/devbridge/devbridge");
}

// The detour through QString replaces invalid byte sequences, so the result is valid UTF-8
// whatever the child wrote.
std::string texto_utf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toStdString(); }

// --- typed records from the answer; each returns nullopt for an element of the wrong shape ---

// A text member: absent gives padrao, a string its value, anything else nullopt.
std::optional<std::string> texto_membro(const ordered_json& o, const char* chave, const std::string& padrao = {}) {
  const auto it = o.find(chave);
  if (it == o.end()) return padrao;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A text-or-null member: absent and null give no value; ok turns false for other types.
std::optional<std::string> texto_ou_nulo(const ordered_json& o, const char* chave, bool& ok) {
  const auto it = o.find(chave);
  if (it == o.end() || it->is_null()) return std::nullopt;
  // ok is only ever lowered here, never raised, so a caller can pass one flag through several
  // members and test it once at the end.
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The udid is the one required member: when absent it reads as an empty string, which udid_valido
// refuses. The other texts may be missing and stay empty, but a wrong type drops the whole record,
// so {"udid":"A1"} is kept and {"udid":"A1","tipo":5} is not.
std::optional<RegistroDispositivo> ler_registro(const ordered_json& e) {
  if (!e.is_object()) return std::nullopt;
  RegistroDispositivo r;
  const auto udid = texto_membro(e, "udid");
  if (!udid || !udid_valido(*udid)) return std::nullopt;
  r.udid = *udid;
  const std::pair<const char*, std::string*> campos[] = {{"nome", &r.nome},
                                                          {"tipo", &r.tipo},
                                                          {"versao", &r.versao},
                                                          {"product_type", &r.product_type},
                                                          {"connection_type", &r.connection_type}};
  for (const auto& [chave, destino] : campos) {
    const auto v = texto_membro(e, chave);
    if (!v) return std::nullopt;
    *destino = *v;
  }
  // Tells a missing name from an empty one, since both leave r.nome empty.
  r.tem_nome = e.contains("nome");
  return r;
}

// A row is an array whose seven positions carry the meaning, so their order must match what the
// child writes. Only the timestamp at position 4 may be null, and l.ts then keeps its default.
std::optional<LinhaArquivoDispositivo> ler_linha(const ordered_json& e) {
  if (!e.is_array() || e.size() != 7) return std::nullopt;
  for (const size_t i : {0u, 1u, 2u, 3u, 6u})
    if (!e[i].is_string()) return std::nullopt;
  LinhaArquivoDispositivo l;
  l.nome = e[0].get<std::string>();
  l.data_str = e[1].get<std::string>();
  l.tam_str = e[2].get<std::string>();
  l.tipo = e[3].get<std::string>();
  if (e[4].is_number()) l.ts = e[4].get<double>();
  else if (!e[4].is_null()) return std::nullopt;
  // The JSON library stores a parsed non-negative integer as unsigned. One above the int64_t
  // maximum would turn negative in the cast, so 9223372036854775807 passes and 9223372036854775808
  // drops the row. A negative size or a fraction such as 12.5 drops it too.
  if (e[5].is_number_unsigned()) {
    const auto n = e[5].get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    l.size_bytes = static_cast<int64_t>(n);
  } else if (e[5].is_number_integer() && e[5].get<int64_t>() >= 0) {
    l.size_bytes = e[5].get<int64_t>();
  } else {
    return std::nullopt;
  }
  l.caminho_item = e[6].get<std::string>();
  return l;
}

// No member is required: an empty object gives a result with an empty caminho_apple and neither
// error nor warning. Only a member of the wrong type drops the element.
std::optional<ResultadoBaixar> ler_resultado(const ordered_json& e) {
  if (!e.is_object()) return std::nullopt;
  bool ok = true;
  ResultadoBaixar r;
  r.caminho_apple = texto_ou_nulo(e, "caminho_apple", ok).value_or("");
  if (const auto local = texto_ou_nulo(e, "caminho_local", ok)) r.caminho_local = QString::fromStdString(*local);
  r.erro = texto_ou_nulo(e, "erro", ok);
  r.aviso_data = texto_ou_nulo(e, "aviso_data", ok);
  if (!ok) return std::nullopt;
  return r;
}

std::optional<std::string> ler_pasta(const ordered_json& e) {
  if (!e.is_string()) return std::nullopt;
  return e.get<std::string>();
}

// The elements of answer[chave] that have the right shape. A missing key is an empty list when
// obrigatoria is false; a missing key (obrigatoria) or a value that is no list fails the answer.
template <class T, class F>
std::vector<T> lista(const ordered_json& resposta, const char* chave, const std::string& comando, F ler, bool obrigatoria) {
  std::vector<T> saida;
  const auto it = resposta.find(chave);
  if (it == resposta.end()) {
    if (obrigatoria) throw ErroWorker("RuntimeError", "devbridge (" + comando + ") respondeu sem '" + chave + "'");
    return saida;
  }
  if (!it->is_array()) throw ErroWorker("RuntimeError", "devbridge (" + comando + ") respondeu '" + chave + "' que não é uma lista");
  // One bad element does not cost the rest: three elements of which one is malformed give two
  // records and a single warning with the count 1.
  size_t descartados = 0;
  for (const auto& e : *it) {
    if (auto v = ler(e)) saida.push_back(std::move(*v));
    else ++descartados;
  }
  if (descartados)
    log()->warn("devbridge (" + comando + "): " + std::to_string(descartados) + " elemento(s) de '" + chave +
                "' descartado(s) (formato inválido)");
  return saida;
}

// Where null is permitted it means that no device was chosen, reported as an empty string with
// presente set to false. A missing key is an error even then.
std::string udid_resposta(const ordered_json& resposta, const std::string& comando, bool nulo_permitido,
                          bool* presente = nullptr) {
  const auto it = resposta.find("udid");
  if (nulo_permitido && it != resposta.end() && it->is_null()) {
    if (presente) *presente = false;
    return {};
  }
  if (it == resposta.end() || !it->is_string() || !udid_valido(it->get<std::string>()))
    throw ErroWorker("RuntimeError", "devbridge (" + comando + ") respondeu um 'udid' inválido");
  if (presente) *presente = true;
  return it->get<std::string>();
}

// Written as a JSON string, the value is quoted and its control characters are escaped, so odd
// input stays readable on one line of the message.
std::string falha_udid(const std::string& udid) {
  return "identificador de dispositivo inválido: " + json_util::dump_compacto(ordered_json(udid));
}

}  // namespace

// Accepts 1 to 43 ASCII letters, digits and hyphens. The explicit ranges keep the result
// independent of the locale.
bool udid_valido(const std::string& udid) {
  if (udid.empty() || udid.size() > 43) return false;
  return std::all_of(udid.begin(), udid.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Blocks the calling thread until the child has ended or been killed. The waiting calls of
// QProcess do the reading and writing themselves, so the thread needs no event loop.
ordered_json _rodar_worker(const std::string& comando, const std::optional<ordered_json>& pedido,
                           std::chrono::milliseconds timeout, bool sem_progresso, const std::function<bool()>& parar) {
  // Declared first and therefore destroyed last: the run stays in the live set until the QProcess
  // below is gone, and encerrar waits for that too.
  RegistroCorrida registro(comando);
  const QString programa = localizar_worker();

  const ordered_json corpo = pedido && !pedido->empty() ? *pedido : ordered_json::object();
  const std::string requisicao = json_util::dump_compacto(corpo);

  QElapsedTimer relogio;
  relogio.start();
  qint64 marco = 0;  // elapsed ms the time-out counts from: the start, or the last output (sem_progresso)
  // With a limit of 20000 ms, 25000 ms elapsed and the last output at 10000 ms, 5000 ms remain.
  // Without sem_progresso the mark stays at 0 and the same moment gives 0.
  auto restante = [&] { return std::max<qint64>(0, timeout.count() - (relogio.elapsed() - marco)); };

  QProcess p;
  p.setProgram(programa);
  p.setArguments({QString::fromStdString(comando)});
  p.start(QIODevice::ReadWrite);
  // The minimum keeps the value within int and the wait for the start near 30 s; the + 1 keeps it
  // above zero.
  if (!p.waitForStarted(static_cast<int>(std::min<qint64>(restante(), 30000)) + 1)) {
    if (!QFileInfo::exists(programa)) throw ErroWorker("RuntimeError", NAO_ENCONTRADO);
    const std::string motivo = p.errorString().toStdString();
    p.kill();
    p.waitForFinished();
    throw ErroWorker("RuntimeError", "devbridge (" + comando + ") não pôde ser iniciado: " + motivo);
  }
  // A child that ends without reading its input makes this write fail; its answer decides.
  p.write(requisicao.data(), static_cast<qint64>(requisicao.size()));
  // QProcess closes the pipe once the queued bytes are written. A child that reads up to the end
  // of its input would otherwise keep waiting.
  p.closeWriteChannel();

  QByteArray saida, erros, linha_parcial;
  // Progress lines only keep the run alive; they never become part of an error text.
  auto receber_erros = [&](const QByteArray& novo) {
    // A read can end in mid-line, and the progress prefix can be tested only at the start of a
    // line, so the rest is held back. After "abc" and then "d\nef", the line "abcd\n" is sorted
    // and "ef" waits for more.
    linha_parcial += novo;
    qsizetype inicio = 0;
    for (qsizetype fim = linha_parcial.indexOf('\n'); fim >= 0; fim = linha_parcial.indexOf('\n', inicio)) {
      const QByteArray linha = linha_parcial.mid(inicio, fim + 1 - inicio);
      if (!linha.startsWith(LINHA_PROGRESSO)) erros += linha;
      inicio = fim + 1;
    }
    linha_parcial.remove(0, inicio);
    // No progress line is this long: an unended line goes to the error text (or away) now, so
    // the held part stays small whatever the child writes.
    if (linha_parcial.size() > 4096) {
      if (!linha_parcial.startsWith(LINHA_PROGRESSO)) erros += linha_parcial;
      linha_parcial.clear();
    }
  };
  // Starts as tempo, so the plain break on an expired limit in the loop needs no assignment.
  enum class Fim { terminou, tempo, encerrado, grande, parado } fim = Fim::tempo;
  while (true) {
    if (registro.matar()) {
      fim = Fim::encerrado;
      break;
    }
    if (parar) {
      bool sim = false;
      // A callback that throws counts as no request to stop: the error is logged and the run goes
      // on.
      try {
        sim = parar();
      } catch (const std::exception& e) {
        log()->error(std::string("Erro ao consultar o pedido de interrupção: ") + e.what());
      }
      if (sim) {
        fim = Fim::parado;
        break;
      }
    }
    const qint64 resta = restante();
    if (resta <= 0) break;
    // Waiting at most one slice lets the loop return to the quit flag and to parar about ten times
    // a second, even when the child is silent.
    const bool acabou = p.waitForFinished(static_cast<int>(std::min<qint64>(resta, FATIA_MS)));
    const QByteArray novo_saida = p.readAllStandardOutput();
    const QByteArray novo_erros = p.readAllStandardError();
    // Output on either channel restarts the limit, progress lines included, although those are not
    // kept.
    if (sem_progresso && (!novo_saida.isEmpty() || !novo_erros.isEmpty())) marco = relogio.elapsed();
    saida += novo_saida;
    receber_erros(novo_erros);
    // waitForFinished also returns false when the process has already ended, so the state is
    // checked as well. The output was read just before, so the last bytes are kept.
    if (acabou || p.state() == QProcess::NotRunning) {
      fim = Fim::terminou;
      break;
    }
    if (saida.size() > LIMITE_SAIDA || erros.size() > LIMITE_SAIDA) {
      fim = Fim::grande;
      break;
    }
  }
  // The child is killed and reaped before the exception leaves. The first argument of ErroWorker
  // lets a caller tell a time-out and a user stop from other failures.
  if (fim != Fim::terminou) {
    p.kill();
    p.waitForFinished();  // reaps the child
    if (fim == Fim::tempo)
      throw ErroWorker("TimeoutError", sem_progresso ? texto_parou(comando) : "devbridge (" + comando + ") não respondeu a tempo.");
    if (fim == Fim::parado) throw ErroWorker("Interrompido", texto_interrompido(comando));
    if (fim == Fim::encerrado)
      throw ErroWorker("RuntimeError", "devbridge (" + comando + ") interrompido: o programa está fechando.");
    throw ErroWorker("RuntimeError", "devbridge (" + comando + ") respondeu mais dados do que o permitido.");
  }
  // The last line may have no newline and so was still held back.
  if (!linha_parcial.startsWith(LINHA_PROGRESSO)) erros += linha_parcial;

  const std::string texto = QString::fromUtf8(saida).trimmed().toStdString();
  const bool falhou = p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0;
  if (falhou) {
    if (p.exitStatus() != QProcess::NormalExit)
      log()->warn("devbridge (" + comando + ") terminou de forma anormal");
    // A JSON object on standard output takes precedence over the error channel: its "erro" text is
    // used, or "erro desconhecido" when that member is missing or no string. The error channel
    // counts only when the output is no such object.
    std::string motivo;
    const auto j = json_util::ler(QByteArray::fromStdString(texto));
    if (j && j->is_object()) {
      const auto it = j->find("erro");
      motivo = it != j->end() && it->is_string() ? it->get<std::string>() : "erro desconhecido";
    } else {
      motivo = texto_utf8(erros);
      if (motivo.empty()) motivo = "erro desconhecido";
    }
    throw ErroWorker("RuntimeError", "devbridge (" + comando + ") falhou: " + motivo);
  }
  std::string motivo;
  auto j = json_util::ler(QByteArray::fromStdString(texto), &motivo);
  if (!j) throw ErroWorker("RuntimeError", "devbridge (" + comando + ") respondeu algo que não é JSON: " + motivo);
  if (!j->is_object()) throw ErroWorker("RuntimeError", "devbridge (" + comando + ") respondeu algo que não é um objeto JSON");
  return std::move(*j);
}

// A failure gives an empty list, the same as no device connected; only the log shows the
// difference.
std::vector<RegistroDispositivo> detectar_dispositivos_apple() {
  try {
    const auto r = _rodar_worker("detectar", std::nullopt);
    return lista<RegistroDispositivo>(r, "dispositivos", "detectar", ler_registro, false);
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao detectar dispositivos Apple: ") + e.what());
    return {};
  }
}

// Without a udid the request leaves the key out. The answer must name a valid one in either case,
// and out.udid hands it to the caller.
ResultadoSubpastas listar_subpastas_dcim(const std::optional<std::string>& udid) {
  ResultadoSubpastas out;
  try {
    ordered_json pedido = ordered_json::object();
    if (udid && !udid->empty()) {
      if (!udid_valido(*udid)) throw ErroWorker("RuntimeError", falha_udid(*udid));
      pedido["udid"] = *udid;
    }
    const auto r = _rodar_worker("listar_subpastas", pedido);
    out.udid = udid_resposta(r, "listar_subpastas", false);
    out.pastas = lista<std::string>(r, "pastas", "listar_subpastas", ler_pasta, true);
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao listar subpastas DCIM: ") + e.what());
    // The udid may already be set when reading the folders fails, so the half-filled result is
    // discarded before the error is stored.
    out = ResultadoSubpastas{};
    out.erro = e.what();
  }
  return out;
}

ResultadoImportarTudo importar_tudo(const std::optional<std::string>& udid) {
  ResultadoImportarTudo out;
  try {
    ordered_json pedido = ordered_json::object();
    if (udid && !udid->empty()) {
      if (!udid_valido(*udid)) throw ErroWorker("RuntimeError", falha_udid(*udid));
      pedido["udid"] = *udid;
    }
    const auto r = _rodar_worker("importar_tudo", pedido, std::chrono::seconds(180));
    bool presente = false;
    const std::string id = udid_resposta(r, "importar_tudo", true, &presente);
    // A null udid in the answer leaves out.udid unset instead of holding an empty string. The
    // three lists below are required all the same.
    if (presente) out.udid = id;
    out.dispositivos = lista<RegistroDispositivo>(r, "dispositivos", "importar_tudo", ler_registro, true);
    out.pastas = lista<std::string>(r, "pastas", "importar_tudo", ler_pasta, true);
    out.arquivos = lista<LinhaArquivoDispositivo>(r, "arquivos", "importar_tudo", ler_linha, true);
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao importar lista do dispositivo: ") + e.what());
    out = ResultadoImportarTudo{};
    out.erro = e.what();
  }
  return out;
}

ResultadoCarregar carregar_todos_arquivos(const std::vector<std::string>& pastas, const std::optional<std::string>& udid) {
  ResultadoCarregar out;
  try {
    // Unlike the other listings, this request carries the udid key as null when no device is
    // given.
    ordered_json pedido = {{"udid", nullptr}, {"pastas", pastas}};
    if (udid && !udid->empty()) {
      if (!udid_valido(*udid)) throw ErroWorker("RuntimeError", falha_udid(*udid));
      pedido["udid"] = *udid;
    }
    const auto r = _rodar_worker("carregar_arquivos", pedido, std::chrono::seconds(180));
    out.arquivos = lista<LinhaArquivoDispositivo>(r, "arquivos", "carregar_arquivos", ler_linha, true);
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao carregar arquivos do dispositivo: ") + e.what());
    out = ResultadoCarregar{};
    out.erro = e.what();
  }
  return out;
}

std::string texto_parou(const std::string& comando) {
  return "devbridge (" + comando + ") parou de receber dados do dispositivo.";
}

std::string texto_interrompido(const std::string& comando) {
  return "devbridge (" + comando + ") interrompido pelo usuário.";
}

std::chrono::milliseconds timeout_baixar() {
  std::lock_guard<std::mutex> lk(estado().mutex);
  // At least 1 ms: with zero or less, the run would count as timed out before its first read.
  return std::max(estado().prazos.sem_progresso, std::chrono::milliseconds(1));
}

// Throws on failure instead of returning an error field. The limit counts from the last output, so
// a long batch may run far beyond it while data keeps coming. Malformed results are dropped, so
// there can be fewer results than items and position does not pair them.
std::vector<ResultadoBaixar> baixar_arquivos_em_lote(const std::string& udid, const std::vector<ItemBaixar>& itens,
                                                     const std::function<bool()>& parar) {
  if (!udid_valido(udid)) throw ErroWorker("RuntimeError", falha_udid(udid));
  ordered_json lista_itens = ordered_json::array();
  for (const auto& i : itens)
    lista_itens.push_back({{"caminho_apple", i.caminho_apple},
                           {"pasta_destino", i.pasta_destino.toStdString()},
                           {"nome_destino", i.nome_destino ? ordered_json(i.nome_destino->toStdString()) : ordered_json(nullptr)}});
  const auto r = _rodar_worker("baixar", ordered_json{{"udid", udid}, {"itens", lista_itens}}, timeout_baixar(), true, parar);
  return lista<ResultadoBaixar>(r, "resultados", "baixar", ler_resultado, false);
}

// A UNIX: value is decided by whether its path exists, with no fallback to the default socket. For
// localhost:8000 the last colon is at 9 and port 8000 is in range, so the answer is true without a
// connection. A value with no host or with port 70000 falls through to the default socket.
bool driver_apple_instalado_em(const std::optional<QString>& variavel_socket,
                               const std::function<bool(const QString&)>& existe) {
  if (existe(QStringLiteral("/usr/sbin/usbmuxd")) || existe(QStringLiteral("/sbin/usbmuxd"))) return true;
  if (variavel_socket && !variavel_socket->isEmpty()) {
    const QString& v = *variavel_socket;
    if (v.startsWith(QLatin1String("UNIX:"))) return existe(v.mid(5));
    // Otherwise the device library reads it as host:port.
    const int dois_pontos = v.lastIndexOf(':');
    bool ok = false;
    const int porta = dois_pontos > 0 ? v.mid(dois_pontos + 1).toInt(&ok) : 0;
    if (ok && porta > 0 && porta < 65536) return true;
  }
  return existe(QStringLiteral("/var/run/usbmuxd"));
}

bool driver_apple_instalado() {
  try {
    std::optional<QString> variavel;
    // A variable that is set but empty arrives as an empty string, which the function called below
    // treats like an unset one.
    if (qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS")) variavel = qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS");
    return driver_apple_instalado_em(variavel, [](const QString& c) { return QFileInfo::exists(c); });
  } catch (const std::exception& e) {
    log()->warn(std::string("Falha ao verificar o serviço de dispositivos Apple: ") + e.what());
    return false;
  }
}

// Returns true when all runs left within ms. The wait releases the mutex, which the finishing runs
// need to remove themselves. A run looks at its flag between slices, not while it waits for the
// child to start, so ms should allow for more than one slice. An entry left by a terminated thread
// makes this wait the full time and return false.
bool encerrar(int ms) {
  bool vazio;
  {
    std::unique_lock<std::mutex> lk(estado().mutex);
    estado().encerrado = true;
    for (const auto& c : vivas()) c->matar.store(true);
    vazio = estado().cv.wait_for(lk, std::chrono::milliseconds(ms), [] { return vivas().empty(); });
  }
  if (!vazio) log()->warn("Execuções do devbridge ainda em andamento ao encerrar.");
  return vazio;
}

bool encerrado() {
  std::lock_guard<std::mutex> lk(estado().mutex);
  return estado().encerrado;
}

// An empty path restores the installed program. A run reads the path once before it starts, so the
// change affects later runs only.
void definir_worker_para_testes(const QString& programa) {
  std::lock_guard<std::mutex> lk(estado().mutex);
  estado().worker_testes = programa;
}

void definir_prazos_baixar_para_testes(const PrazosBaixar& prazos) {
  std::lock_guard<std::mutex> lk(estado().mutex);
  estado().prazos = prazos;
}

// Only lets new runs start again; a run already told to stop keeps its flag and still ends.
void reabrir_para_testes() {
  std::lock_guard<std::mutex> lk(estado().mutex);
  estado().encerrado = false;
}

}  // namespace apple_client
