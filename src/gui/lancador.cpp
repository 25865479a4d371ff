#include "gui/lancador.h"

#include "core/apple_client.h"
#include "core/fluxo_trabalho.h"
#include "core/facial/trabalhador_facial.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "gui/icone_app.h"
#include "gui/relatorio_falhas.h"
#include "gui/theme_constants.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/worker_base.h"

#include <QDir>
#include <QFile>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

namespace lancador {
namespace {

auto log() {
  static auto l = utils::logger("main");
  return l;
}

std::atomic<bool> g_saida_sem_limpeza{false};

QString caminho_log() { return modulo_configuracoes::LOGS_DIR() + QStringLiteral("/quelto.log"); }

// A failure that escapes a thread that has no guard of its own ends up here; the process can't
// go on after it, so it is logged with the thread's name and the crash report follows.
[[noreturn]] void ao_terminar() {
  char nome[32] = "?";
  if (pthread_getname_np(pthread_self(), nome, sizeof nome) != 0 || nome[0] == '\0') std::strcpy(nome, "?");
  try {
    utils::log_falha(log(), std::string("EXCEÇÃO NÃO CAPTURADA (thread '") + nome + "'):\n", std::current_exception());
  } catch (...) {
  }
  std::abort();
}

// The private cache folder of that name when it exists and is ours; never creates it.
QString cache_existente(const QString& nome) {
  const QString pasta = QDir::tempPath() + "/" + nome + "-" + QString::number(::getuid());
  struct stat st {};
  if (::lstat(QFile::encodeName(pasta).constData(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  return pasta;
}

void remover_cache(const char* nome, const char* mensagem) {
  const QString pasta = cache_existente(QString::fromLatin1(nome));
  if (pasta.isEmpty()) return;
  QDir(pasta).removeRecursively();  // errors ignored; links inside are removed, never followed
  log()->info(mensagem);
}

// A worker's log lines go to its standard error, which the parent reads and logs with the pid.
class SinkErroPadrao final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string linha = std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                        std::string(msg.logger_name.begin(), msg.logger_name.end()) + ": " +
                        std::string(msg.payload.begin(), msg.payload.end());
    std::replace(linha.begin(), linha.end(), '\n', ' ');
    linha += '\n';
    std::fwrite(linha.data(), 1, linha.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

}  // namespace

AplicacaoQuelto::AplicacaoQuelto(int& argc, char** argv) : QApplication(argc, argv) {}

bool AplicacaoQuelto::notify(QObject* receptor, QEvent* evento) {
  try {
    return QApplication::notify(receptor, evento);
  } catch (...) {
    guarda::registrar_falha_principal(std::current_exception());
    return false;
  }
}

void preparar_processo() {
  // The import talks to usbmuxd in-process too: an unplugged device must fail a write, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const QString caminho = caminho_log();
  QDir().mkpath(modulo_configuracoes::LOGS_DIR());
  try {
    utils::setup_logging(caminho);
    log()->info("Log rotativo ativo em " + caminho.toStdString());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Falha ao configurar o log rotativo: %s\n", e.what());
  }
  std::set_terminate(ao_terminar);
  relatorio_falhas::instalar(caminho);  // without a handle the process runs without crash reports
}

bool e_processo_trabalhador(int argc, char** argv) {
  return argc > 1 && argv[1] && std::strcmp(argv[1], ARG_TRABALHADOR) == 0;
}

static_assert(std::string_view(ARG_TRABALHADOR) == modulo_facial::ARG_TRABALHADOR_FACIAL);

void preparar_trabalhador() {
  // Several workers run at once; only the window process writes (and rotates) quelto.log.
  utils::adicionar_sink_extra(std::make_shared<SinkErroPadrao>());
  std::set_terminate(ao_terminar);
}

int executar_trabalhador(int argc, char** argv) { return modulo_facial::executar_trabalhador_facial(argc, argv); }

QIcon carregar_icone_app() {
  const QIcon icone = icone_app::primeiro_icone(icone_app::pasta_assets());
  if (icone.isNull()) log()->warn("Nenhum ícone válido encontrado em assets.");
  return icone;
}

void limpar_caches_ao_sair() {
  if (g_saida_sem_limpeza.load()) return;
  remover_cache(CACHE_MINIATURAS, "Cache de miniaturas removido.");
  remover_cache(CACHE_FRAGMENTOS_FACIAIS, "Cache de fragmentos faciais removido.");
}

void aplicar_idioma_salvo() {
  try {
    const ordered_json cfg = modulo_configuracoes::_carregar_config();
    const auto it = cfg.find("idioma");
    const std::string idioma = it == cfg.end() ? std::string("pt_BR") : it->get<std::string>();
    i18n::definir_idioma(QString::fromStdString(idioma));
  } catch (const std::exception& e) {
    log()->warn(std::string("Não foi possível aplicar o idioma salvo (segue com o padrão): ") + e.what());
  }
}

void encerrar_sem_limpeza(int status) {
  g_saida_sem_limpeza.store(true);
  QCoreApplication::exit(status);
}

int executar_janela(int argc, char** argv, tela_splash::Preparacao preparar) {
  const std::string linha(60, '=');
  log()->info(linha);
  log()->info("QUELTO APP - Launcher iniciado");
  log()->info(linha);
  try {
    try {
      plataforma::definir_identidade_aplicativo(QStringLiteral("marvik.quelto.app.v2"));
    } catch (const std::exception& e) {
      log()->warn(std::string("Não foi possível definir AppUserModelID no Windows: ") + e.what());
    }

    AplicacaoQuelto app(argc, argv);

    aplicar_idioma_salvo();

    app.setStyleSheet(theme_constants::estilo_scrollbar());

    const QIcon icone = carregar_icone_app();
    if (!icone.isNull()) {
      app.setWindowIcon(icone);
      app.setApplicationName(QStringLiteral("Quelto App"));
    }

    SplashScreen splash(std::move(preparar));
    splash.encerrar = encerrar_sem_limpeza;
    if (!icone.isNull()) splash.setWindowIcon(icone);
    splash.show();
    QCoreApplication::processEvents();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
      guarda::executar(limpar_caches_ao_sair);
      guarda::executar([] { modulo_web::encerrar(2000); });  // counters and downloads still under way
      guarda::executar([] { apple_client::encerrar(3000); });  // device runs still under way
      // Workers let go by their owners (a device check, a download whose dialog closed): with the
      // web and device runs cut short above they end quickly; none outlives main unseen.
      guarda::executar([] {
        if (!WorkerBase::esperar_soltos(2000))
          log()->warn("Workers soltos ainda rodando ao encerrar; seguem com o processo.");
      });
      guarda::executar([] { fluxo_trabalho::encerrar(5000); });  // work-file writes still queued
    });

    log()->info("Iniciando loop de eventos do QApplication");
    return app.exec();
  } catch (const std::exception& e) {
    log()->critical(std::string("ERRO FATAL no launcher: ") + e.what());
    return 1;
  } catch (...) {
    log()->critical("ERRO FATAL no launcher: falha desconhecida");
    return 1;
  }
}

}  // namespace lancador
