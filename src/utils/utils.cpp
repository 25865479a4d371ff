/*
 * Runs the program's logging and also finds free file names. Loggers made by logger() all feed one
 * shared distributing sink, so setup_logging can change where records go without touching loggers
 * already handed out. Until it runs, records reach only the extra sinks; afterwards they also go
 * to a daily rotated file, or to standard error if no file can be opened. Line times, rotation and
 * cleanup take the time from agora(), which definir_relogio_log can replace. Code that runs inside
 * a sink must not log, since the sink locks are not recursive.
 */
#include "utils/utils.h"

#include "core/modulo_configuracoes.h"
#include "utils/avisos_usuario.h"
#include "utils/json_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <vector>
#include <ctime>
#include <mutex>

namespace utils {
namespace {

std::mutex g_relogio_mutex;
// Empty means the system clock.
Relogio g_relogio;

// A replacement clock is called with the mutex held, so it must neither log nor call
// definir_relogio_log: both would wait for this same lock.
std::chrono::system_clock::time_point agora() {
  std::lock_guard<std::mutex> lk(g_relogio_mutex);
  return g_relogio ? g_relogio() : std::chrono::system_clock::now();
}

const char* nome_nivel(spdlog::level::level_enum n) {
  switch (n) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
  }
}

std::tm hora_local(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm {};
  // The reentrant form fills our own tm; localtime's shared buffer could be overwritten by another
  // thread.
  localtime_r(&tt, &tm);
  return tm;
}

std::string formatar_tempo(std::chrono::system_clock::time_point t, const char* fmt) {
  const std::tm tm = hora_local(t);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// Next local midnight strictly after t.
std::chrono::system_clock::time_point proxima_meia_noite(std::chrono::system_clock::time_point t) {
  std::tm tm = hora_local(t);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // May give day 32; mktime carries it into the next month or year.
  tm.tm_mday += 1;
  // Lets mktime work out daylight saving for the new day. Keeping t's flag could put midnight an
  // hour off when the clocks change in between.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string linha(std::chrono::system_clock::time_point t, const std::string& nome, spdlog::level::level_enum nivel,
                  const std::string& mensagem) {
  std::string s = formatar_tempo(t, "%Y-%m-%d %H:%M:%S");
  s += " - ";
  s += nome;
  s += " - ";
  s += nome_nivel(nivel);
  s += " - ";
  s += mensagem;
  s += '\n';
  return s;
}

// Dated rotated files of the log: quelto.log.YYYY-MM-DD, sorted oldest first.
QStringList arquivos_rotacionados(const QString& pasta, const QString& nome_base, QString* erro = nullptr) {
  QDir dir(pasta);
  if (!dir.exists()) {
    if (erro) *erro = QStringLiteral("pasta inexistente: ") + pasta;
    return {};
  }
  QStringList saida;
  const QString prefixo = nome_base + ".";
  // Sorting by name is sorting by date, because year, month and day have fixed widths. The
  // rotation relies on this when it deletes from the front.
  for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
    if (!n.startsWith(prefixo)) continue;
    const QString resto = n.mid(prefixo.size());
    // Only a valid ten-character date qualifies, so files such as quelto.log.1 or quelto.log.bak
    // are never counted or deleted.
    if (resto.size() != 10) continue;
    const QDate d = QDate::fromString(resto, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid()) saida << n;
  }
  return saida;
}

// Appends the whole of `de` to `para`; false when any part of it may be missing there. Plain C
// files: this runs inside the sink's lock, where a Qt warning would log into the sink again.
bool anexar_inteiro(const QString& de, const QString& para) {
  std::FILE* origem = std::fopen(QFile::encodeName(de).constData(), "rb");
  if (!origem) return false;
  std::FILE* destino = std::fopen(QFile::encodeName(para).constData(), "ab");
  bool ok = destino != nullptr;
  char buf[1 << 16];
  while (ok) {
    const size_t n = std::fread(buf, 1, sizeof buf, origem);
    if (n > 0 && std::fwrite(buf, 1, n, destino) != n) ok = false;
    // A short read means end of file or a read error; ferror tells them apart.
    if (n < sizeof buf) {
      ok = ok && !std::ferror(origem);
      break;
    }
  }
  // Buffered bytes may reach the disk only at fclose, so its result counts: the caller deletes the
  // source on true.
  if (destino && std::fclose(destino) != 0) ok = false;
  std::fclose(origem);
  return ok;
}

// The file sink: one line per record, flushed at once, rotated at the first record after local
// midnight following the file's last write. Write failures are swallowed.
class SinkArquivoRotativo final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Starts from the file's own modification time, so a log last written yesterday is rotated at
  // the first record of today's run, even though the program was closed at midnight.
  SinkArquivoRotativo(QString caminho, int retencao) : caminho_(std::move(caminho)), retencao_(retencao) {
    const QFileInfo fi(caminho_);
    const auto ultima = fi.exists() ? std::chrono::system_clock::from_time_t(fi.lastModified().toSecsSinceEpoch())
                                    : agora();
    ultima_escrita_ = ultima;
    proxima_rotacao_ = proxima_meia_noite(ultima);
  }
  ~SinkArquivoRotativo() override { fechar(); }

  // Called before every record as well: after a rotation or a failed write the file is closed, and
  // this reopens it in append mode.
  bool abrir() {
    if (arquivo_) return true;
    arquivo_ = std::fopen(QFile::encodeName(caminho_).constData(), "ab");
    return arquivo_ != nullptr;
  }

  // Opening is part of creating the handler; the test also flushes an empty write.
  bool testar(bool com_escrita) {
    if (!abrir()) return false;
    return !com_escrita || std::fflush(arquivo_) == 0;
  }

 protected:
  // The base class holds its mutex during this call, which is what protects the file pointer and
  // both times. One reading of the clock serves the rotation check and the line, so they can't
  // disagree around midnight.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto t = agora();
    if (t >= proxima_rotacao_) rotacionar(t);
    const std::string texto = linha(t, std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                    std::string(msg.payload.begin(), msg.payload.end()));
    if (!abrir()) {
      perdido(texto, errno);
      return;
    }
    // Cleared so that a failure which sets no errno isn't reported with an old disk-full code.
    errno = 0;
    if (std::fwrite(texto.data(), 1, texto.size(), arquivo_) != texto.size() || std::fflush(arquivo_) != 0) {
      // Saved before fechar(), because fclose may change errno.
      const int e = errno;
      fechar();  // reopened before the next record
      perdido(texto, e);
      return;
    }
    // Reached only after a successful write: the rotated file is dated by the last line it really
    // took.
    ultima_escrita_ = t;
  }
  void flush_() override {
    if (arquivo_) std::fflush(arquivo_);
  }

 private:
  void fechar() {
    if (arquivo_) std::fclose(arquivo_);
    arquivo_ = nullptr;
  }

  // A record the file did not take goes to standard error instead; a full disk is also told to
  // the user (the log itself can't say it). No logging here: this runs inside the sink's lock.
  void perdido(const std::string& texto, int e) {
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
    // An exceeded quota is told as a full disk. The listener set by definir_ao_registrar also runs
    // here, under the sink's lock, so it must not log either.
    if (e == ENOSPC || e == EDQUOT)
      avisos_usuario::registrar({avisos_usuario::Tipo::disco_cheio, caminho_, QString(),
                                 QString::fromLocal8Bit(std::strerror(e))});
  }

  // The dated name comes from the last write, not from t: a log last written on Friday and next
  // used on Monday gets Friday's date. The file is left closed for abrir() to reopen.
  void rotacionar(std::chrono::system_clock::time_point t) {
    fechar();
    const QFileInfo fi(caminho_);
    const QString dia = QString::fromStdString(formatar_tempo(ultima_escrita_, "%Y-%m-%d"));
    const QString destino = caminho_ + "." + dia;
    if (fi.exists()) {
      if (QFileInfo::exists(destino)) {
        // Same day covered twice (clock set back): keep both contents in the dated file. Until
        // the whole of quelto.log is there, quelto.log stays and records go on into it.
        if (anexar_inteiro(caminho_, destino)) QFile::remove(caminho_);
      } else {
        // QFile::rename refuses to replace an existing file, hence the separate branch above. If
        // it fails, records go on into the same file.
        QFile::rename(caminho_, destino);
      }
    }
    // Here retencao_ counts files, not days: with 14 kept and 16 found, the two oldest go. Zero or
    // less deletes nothing.
    if (retencao_ > 0) {
      QStringList rot = arquivos_rotacionados(fi.absolutePath(), fi.fileName());
      while (rot.size() > retencao_) QFile::remove(fi.absolutePath() + "/" + rot.takeFirst());
    }
    // Set even when the move failed, so the next attempt waits for the next midnight instead of
    // repeating at every record.
    proxima_rotacao_ = proxima_meia_noite(t);
  }

  QString caminho_;
  int retencao_;
  // Null while closed.
  std::FILE* arquivo_ = nullptr;
  std::chrono::system_clock::time_point ultima_escrita_;
  std::chrono::system_clock::time_point proxima_rotacao_;
};

// Standard error in the same line format, used when no file can be had.
class SinkStderr final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string texto = linha(agora(), std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                    std::string(msg.payload.begin(), msg.payload.end()));
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

// Built on first use, so a logger created during static initialisation already finds it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sink_global() {
  static auto s = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return s;
}

// Makes the lookup and registration in logger() one step; spdlog throws when a name is registered
// twice.
std::mutex g_registro_mutex;
std::mutex g_extras_mutex;
// A second record of the extra sinks, needed because set_sinks in setup_logging replaces the whole
// live list.
std::vector<std::shared_ptr<spdlog::sinks::sink>> g_extras;

// Sends Qt's messages to the "qt" logger, with the category in front unless it is the default one.
// The text goes in as a single argument, so braces in it are not read as format fields. Qt ends
// the program after a fatal message; the line is already flushed by then.
void mensagem_qt(QtMsgType tipo, const QMessageLogContext& ctx, const QString& msg) {
  static auto log = logger("qt");
  const std::string texto = (ctx.category && std::strcmp(ctx.category, "default") != 0)
                                ? std::string(ctx.category) + ": " + msg.toStdString()
                                : msg.toStdString();
  switch (tipo) {
    case QtDebugMsg: log->debug(texto); break;
    case QtInfoMsg: log->info(texto); break;
    case QtWarningMsg: log->warn(texto); break;
    case QtCriticalMsg: log->error(texto); break;
    case QtFatalMsg: log->critical(texto); break;
  }
}

// Counts by age in days, unlike the rotation, which counts files. The live log has no date suffix,
// so it is never a candidate.
void remover_logs_expirados(const QString& caminho, int retencao) {
  auto log = logger("utils");
  const QFileInfo fi(caminho);
  QString erro;
  QDir dir(fi.absolutePath());
  if (!dir.exists()) {
    log->warn("Erro ao varrer pasta de logs para limpeza: " + ("pasta inexistente: " + fi.absolutePath()).toStdString());
    return;
  }
  const QStringList rot = arquivos_rotacionados(fi.absolutePath(), fi.fileName(), &erro);
  const QDateTime limite = QDateTime::fromSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::seconds>(agora().time_since_epoch()).count()).addDays(-retencao);
  int removidos = 0;
  for (const QString& n : rot) {
    const QDate d = QDate::fromString(n.mid(fi.fileName().size() + 1), QStringLiteral("yyyy-MM-dd"));
    // A file counts from the midnight that begins its day. With 14 days and now being day 20 at
    // 10:00, the limit is day 6 at 10:00: the file of day 6 goes, that of day 7 stays.
    if (QDateTime(d, QTime(0, 0)) < limite) {
      QFile f(dir.filePath(n));
      if (f.remove()) {
        log->info("Log antigo removido: " + n.toStdString());
        ++removidos;
      } else {
        log->warn("Não foi possível remover log antigo " + n.toStdString() + ": " + f.errorString().toStdString());
      }
    }
  }
  if (removidos > 0)
    log->info("Limpeza de logs: {} arquivo(s) removido(s) (retenção: {} dias).", removidos, retencao);
}

}  // namespace

// List and live sink change under one lock, so a setup_logging running at the same time can't lose
// the new sink.
void adicionar_sink_extra(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  std::lock_guard<std::mutex> lk(g_extras_mutex);
  g_extras.push_back(sink);
  sink_global()->add_sink(sink);
}

// Sinks are matched by pointer, so pass the same object that was added.
void remover_sink_extra(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  std::lock_guard<std::mutex> lk(g_extras_mutex);
  g_extras.erase(std::remove(g_extras.begin(), g_extras.end(), sink), g_extras.end());
  sink_global()->remove_sink(sink);
}

void definir_relogio_log(Relogio relogio) {
  std::lock_guard<std::mutex> lk(g_relogio_mutex);
  g_relogio = std::move(relogio);
}

std::shared_ptr<spdlog::logger> logger(const std::string& nome) {
  std::lock_guard<std::mutex> lk(g_registro_mutex);
  if (auto l = spdlog::get(nome)) return l;
  auto l = std::make_shared<spdlog::logger>(nome, sink_global());
  // Trace records are dropped here, before any sink sees them.
  l->set_level(spdlog::level::debug);
  // Flushes after every record, so the last lines before a crash are not left in a buffer.
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

// Rethrows the stored exception to learn its type and message, giving for example
// "std::runtime_error: text". A null pointer gives "(sem detalhes)", and a thrown value not
// derived from std::exception only a fixed text. prefixo is joined as is, so it must bring its own
// space.
void log_falha(const std::shared_ptr<spdlog::logger>& log, const std::string& prefixo, const std::exception_ptr& falha) {
  std::string texto;
  try {
    if (falha) std::rethrow_exception(falha);
    texto = "(sem detalhes)";
  } catch (const std::exception& e) {
    int estado = 0;
    char* nome = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &estado);
    texto = std::string(estado == 0 && nome ? nome : typeid(e).name()) + ": " + e.what();
    // The demangled name is allocated with malloc and belongs to the caller; free accepts the null
    // left by a failure.
    std::free(nome);
  } catch (...) {
    texto = "falha desconhecida";
  }
  log->critical(prefixo + texto);
}

// Gives 14 days when the settings can't be read or parsed, are not an object or lack the key. The
// contains test is required: operator[] on a const object must not be given a missing key.
int ler_retencao_log() {
  const auto dados = json_util::ler_arquivo(modulo_configuracoes::SETTINGS_PATH());
  if (!dados || !dados->is_object() || !dados->contains("log_retencao_dias")) return 14;
  return modulo_configuracoes::converter_retencao((*dados)["log_retencao_dias"]);
}

void setup_logging(const QString& log_file_path) {
  const int retencao = ler_retencao_log();
  auto criar = [&](bool com_teste) -> std::shared_ptr<SinkArquivoRotativo> {
    try {
      auto s = std::make_shared<SinkArquivoRotativo>(log_file_path, retencao);
      if (!s->testar(com_teste)) return nullptr;
      return s;
    } catch (...) {
      return nullptr;
    }
  };
  std::shared_ptr<spdlog::sinks::sink> sink = criar(true);
  if (!sink) {
    // The path could not be opened or flushed, so whatever file is there is deleted and creation
    // is tried once more, this time without the flush test.
    QFile::remove(log_file_path);
    sink = criar(false);
  }
  if (!sink) sink = std::make_shared<SinkStderr>();
  {
    std::lock_guard<std::mutex> lk(g_extras_mutex);
    std::vector<std::shared_ptr<spdlog::sinks::sink>> todos{sink};
    todos.insert(todos.end(), g_extras.begin(), g_extras.end());
    // Replaces the whole list in one call, so a second setup_logging drops the earlier file sink
    // instead of writing each line twice.
    sink_global()->set_sinks(todos);
  }
  qInstallMessageHandler(mensagem_qt);

  auto log = logger("utils");
  log->info("Logging configurado. Salvando em: {}. Retenção: {} dias.", log_file_path.toStdString(), retencao);
  // Runs last because it logs what it removes, and those lines need the new sinks.
  remover_logs_expirados(log_file_path, retencao);
}

// Returns a bare name, not a path: "foto.jpg" if free, else "foto (01).jpg", "foto (02).jpg" and
// so on.
QString gerar_nome_unico_padrao(const QString& pasta_destino, const QString& nome_arquivo) {
  const QDir dir(pasta_destino);
  auto existe = [&](const QString& n) {
    const QFileInfo fi(dir.filePath(n));
    // exists() follows links and is false for a broken one, which still occupies the name.
    return fi.exists() || fi.isSymLink();
  };
  if (!existe(nome_arquivo)) return nome_arquivo;
  QString base = nome_arquivo, ext;
  const int ponto = nome_arquivo.lastIndexOf('.');
  // A leading dot is not an extension: ".perfil" becomes ".perfil (01)". Only the last dot splits,
  // so "a.tar.gz" becomes "a.tar (01).gz".
  if (ponto > 0) {
    base = nome_arquivo.left(ponto);
    ext = nome_arquivo.mid(ponto);
  }
  for (int i = 1; i <= 9999; ++i) {
    // Concatenated: a name may hold "%1" (URL-encoded downloads), which a chained arg() would fill.
    const QString candidato = base + QStringLiteral(" (%1)").arg(i, 2, 10, QLatin1Char('0')) + ext;
    if (!existe(candidato)) return candidato;
  }
  logger("utils")->error("Não foi possível gerar nome único para '" + nome_arquivo.toStdString() + "' após 9999 tentativas");
  return base + "_" + QString::number(QDateTime::currentSecsSinceEpoch()) + ext;
}

}  // namespace utils
