/*
 * Resolves the per-user paths and loads, changes and saves the settings record. The paths form a
 * chain in which each is computed on first call and then kept: the settings file and logs sit
 * under the data folder, which falls back to the program root when the platform gives no base. A
 * load lays the file's keys over defaults, so a missing, unreadable or damaged file still yields a
 * usable record. A save writes the whole record, and atualizar_config joins load, change and save
 * under one lock.
 */
#include "core/modulo_configuracoes.h"

#include "platform/plataforma.h"
#include "utils/avisos_usuario.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <cmath>
#include <cstdint>

namespace modulo_configuracoes {
namespace {

auto log() {
  static auto l = utils::logger("core.modulo_configuracoes");
  return l;
}

// Empty means that no root was fixed. It is returned by reference so that definir_app_root can
// write it and APP_ROOT can read it.
QString& app_root_fixado() {
  static QString s;
  return s;
}

QString pasta_do_executavel() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  // Without an application object Qt cannot give the executable's folder, so the Linux process
  // link is followed instead; if it does not resolve, the current directory serves.
  const QFileInfo fi(QStringLiteral("/proc/self/exe"));
  const QString alvo = fi.symLinkTarget();
  return alvo.isEmpty() ? QDir::currentPath() : QFileInfo(alvo).absolutePath();
}

// A damaged file that no load has met yet is kept aside before a save takes its place.
void guardar_se_danificado(const QString& caminho) {
  if (plataforma::presenca(caminho) != plataforma::Presenca::existe) return;
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) return;  // unreadable is not damaged
  std::string erro;
  const auto dados = json_util::ler(f.readAll(), &erro);
  if (dados && dados->is_object()) return;
  // Valid JSON such as [1, 2] parses without an error text, so the reason is supplied here.
  if (dados) erro = "o conteúdo não é um objeto JSON";
  log()->error("Erro ao ler settings.json: " + erro);
  avisos_usuario::guardar_danificado(caminho, QString::fromStdString(erro));
}

const char* const CHAVES_PADRAO[] = {"log_retencao_dias", "window_size", "pasta_refugo_global", "idioma"};

}  // namespace

void definir_app_root(const QString& pasta) { app_root_fixado() = QDir::cleanPath(QFileInfo(pasta).absoluteFilePath()); }

const QString& APP_ROOT() {
  // Evaluated once, so a call to definir_app_root after the first use of APP_ROOT changes nothing.
  static const QString s = app_root_fixado().isEmpty() ? pasta_do_executavel() : app_root_fixado();
  return s;
}

const QString& DADOS_USUARIO_DIR() {
  static const QString s = [] {
    const QString base = plataforma::pasta_base_dados_usuario();
    const QString d = QDir::cleanPath((base.isEmpty() ? APP_ROOT() : base) + "/QueltoApp");
    QDir().mkpath(d);
    return d;
  }();
  return s;
}

const QString& LOGS_DIR() {
  static const QString s = DADOS_USUARIO_DIR() + "/logs";
  return s;
}

const QString& SETTINGS_PATH() {
  static const QString s = DADOS_USUARIO_DIR() + "/settings.json";
  return s;
}

// Recursive because atualizar_config holds it while calling _carregar_config and _salvar_config,
// which lock it again on the same thread; a plain mutex would deadlock there.
std::recursive_mutex& trava_config() {
  static std::recursive_mutex m;
  return m;
}

QString idioma_para_locale(const QString& nome) {
  if (nome.isEmpty()) return QStringLiteral("pt_BR");
  // The prefix test is case-sensitive: "pt_PT" gives "pt_BR", while "C" gives "en".
  return nome.startsWith(QLatin1String("pt")) ? QStringLiteral("pt_BR") : QStringLiteral("en");
}

QString _idioma_padrao_sistema() {
  try {
    return idioma_para_locale(QLocale::system().name());
  } catch (...) {
    return QStringLiteral("pt_BR");
  }
}

// A count of days: unsigned values are read as unsigned (2^64-1 must not wrap to -1, which would
// make the start-up clean-up delete every dated log); negative or out-of-range values cannot be
// converted.
int converter_retencao(const ordered_json& v) {
  constexpr int PADRAO = 14;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;  // a bool is a whole number where the file came from
  // Must precede the signed test, since is_number_integer is also true for unsigned values. The
  // range is checked before the cast: 4294967301 gives 14, where cutting it to 32 bits would leave
  // 5.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(INT32_MAX) ? PADRAO : static_cast<int>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return (n < 0 || n > INT32_MAX) ? PADRAO : static_cast<int>(n);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Tested before the cast because converting an out-of-range double to int is undefined. The
    // bound is exclusive at 2147483648, so 2147483647.5 still cuts to the largest int; 7.9 gives 7
    // and -0.5 gives 14.
    if (!std::isfinite(d) || d < 0 || d >= static_cast<double>(INT32_MAX) + 1.0) return PADRAO;
    return static_cast<int>(std::trunc(d));
  }
  if (v.is_string()) {
    bool ok = false;
    // Surrounding spaces are accepted, so " 30 " gives 30; "30.5", an empty text or an overflowing
    // number clears ok and gives 14.
    const int n = QString::fromStdString(v.get<std::string>()).trimmed().toInt(&ok);
    return ok && n >= 0 ? n : PADRAO;
  }
  return PADRAO;
}

ordered_json _carregar_config() {
  std::lock_guard<std::recursive_mutex> lk(trava_config());
  ordered_json cfg = ordered_json::object();
  cfg["log_retencao_dias"] = 14;
  cfg["window_size"] = "1024x700";
  cfg["pasta_refugo_global"] = "";
  cfg["idioma"] = _idioma_padrao_sistema().toStdString();

  const QString caminho = SETTINGS_PATH();
  QString motivo;
  switch (plataforma::presenca(caminho, &motivo)) {
    case plataforma::Presenca::ausente:
      log()->warn("settings.json não encontrado, usando padrões.");
      break;
    case plataforma::Presenca::inacessivel:
      // Not "absent": the folder can't be searched, and the user's settings may well be there.
      log()->error("Erro ao ler settings.json: " + motivo.toStdString());
      avisos_usuario::registrar({avisos_usuario::Tipo::pasta_dados_ilegivel, DADOS_USUARIO_DIR(), QString(), motivo});
      break;
    case plataforma::Presenca::existe: {
      QFile f(caminho);
      if (!f.open(QIODevice::ReadOnly)) {
        log()->error("Erro ao ler settings.json: " + f.errorString().toStdString());
        // Only a refused permission reaches the user as a notice; other open failures are just
        // logged. Both continue with the defaults.
        if (f.error() == QFileDevice::PermissionsError)
          avisos_usuario::registrar({avisos_usuario::Tipo::pasta_dados_ilegivel, caminho, QString(), f.errorString()});
        break;
      }
      std::string erro;
      auto dados = json_util::ler(f.readAll(), &erro);
      if (dados && !dados->is_object()) {
        dados.reset();
        erro = "o conteúdo não é um objeto JSON";
      }
      if (!dados) {
        log()->error("Erro ao ler settings.json: " + erro);
        // Kept aside before any save can put the defaults in its place.
        avisos_usuario::guardar_danificado(caminho, QString::fromStdString(erro));
        break;
      }
      log()->debug("settings.json carregado: " + json_util::dump_compacto(*dados));
      // The overlay is shallow: a file value replaces the default whole, whatever its type, and
      // keys without a default are added, so they survive the next save.
      for (auto it = dados->begin(); it != dados->end(); ++it) cfg[it.key()] = it.value();
      break;
    }
  }
  // Runs after the overlay so that it sees the file's value. The other keys keep the type they had
  // in the file.
  cfg["log_retencao_dias"] = converter_retencao(cfg["log_retencao_dias"]);
  log()->debug("Configurações finais (merged): " + json_util::dump_compacto(cfg));
  return cfg;
}

bool _salvar_config(const ordered_json& config) {
  std::lock_guard<std::recursive_mutex> lk(trava_config());
  try {
    ordered_json saida = ordered_json::object();
    // The record keeps insertion order, so {"x": 1, "idioma": "en"} is written with idioma first.
    // A default key missing from the record is not added.
    for (const char* k : CHAVES_PADRAO)
      if (config.contains(k)) saida[k] = config[k];
    for (auto it = config.begin(); it != config.end(); ++it)
      if (!saida.contains(it.key())) saida[it.key()] = it.value();
    const QString caminho = SETTINGS_PATH();
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    guardar_se_danificado(caminho);
    QString erro;
    if (!plataforma::escrever_arquivo_atomico(caminho, QByteArray::fromStdString(json_util::dump_config(saida)), &erro)) {
      log()->error("Erro ao salvar settings.json: " + erro.toStdString());
      return false;
    }
    log()->info("Configurações salvas em " + caminho.toStdString());
    return true;
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao salvar settings.json: ") + e.what());
    return false;
  }
}

bool atualizar_config(const std::function<void(ordered_json&)>& mudar) {
  std::lock_guard<std::recursive_mutex> lk(trava_config());
  // Loaded inside the lock, so a change saved by another thread is seen here and cannot be
  // overwritten by an older record.
  ordered_json cfg = _carregar_config();
  try {
    // A standard exception from the change returns false before the save, leaving the half-changed
    // record unwritten.
    mudar(cfg);
  } catch (const std::exception& e) {
    log()->error(std::string("Erro ao alterar configurações: ") + e.what());
    return false;
  }
  return _salvar_config(cfg);
}

QString _pasta_imagens_do_usuario() {
  const QString reg = plataforma::pasta_imagens_registro();
  // A configured folder may no longer exist, so each candidate must be a real directory before it
  // is used; the home folder is the last resort.
  if (!reg.isEmpty() && QFileInfo(reg).isDir()) return reg;
  const QString qt = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!qt.isEmpty() && QFileInfo(qt).isDir()) return qt;
  return QDir::homePath();
}

}  // namespace modulo_configuracoes
