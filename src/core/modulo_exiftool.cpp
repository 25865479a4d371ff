// Runs ExifTool: program lookup, kept-open processes fed argument lines, time-outs with kill and
// reap, argument files.
#include "core/modulo_exiftool.h"

#include "core/modulo_configuracoes.h"
#include "utils/json_util.h"
#include "utils/utils.h"
#include "utils/worker_base.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace modulo_exiftool {

namespace {

std::atomic<int> g_limite_maximo_ms{0};
std::atomic<std::int64_t> g_execucoes{0};
std::atomic<std::int64_t> g_milissegundos{0};
std::atomic<std::int64_t> g_processos{0};

auto& log() {
  static auto l = utils::logger("core.modulo_exiftool");
  return l;
}

const QString FALHA_INTERROMPIDO = QStringLiteral("ExifTool interrompido");

QString falha_tempo(int limite) {
  return QStringLiteral("ExifTool excedeu o tempo limite de %1 s").arg(limite / 1000.0);
}

// The cap can shorten a limit but not lengthen it: with a cap of 50 a limit of 10000 becomes 50,
// with a cap of 20000 it stays 10000.
int limite_efetivo(int limite_ms) {
  const int maximo = g_limite_maximo_ms.load();
  return (maximo > 0 && maximo < limite_ms) ? maximo : limite_ms;
}

// Search path entries that are absolute; an empty or relative entry would mean the current folder.
QStringList pastas_busca() {
  QStringList pastas;
  const QString path = qEnvironmentVariable("PATH");
  for (const QString& p : path.split(QDir::listSeparator(), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(p)) pastas << p;
  return pastas;
}

// Works character by character in a single pass, so the backslashes it adds are not escaped again.
// A real line feed becomes a backslash and "n", while a backslash followed by "n" in the text
// becomes two backslashes and "n"; the two stay distinguishable.
QString escapar_cstr(const QString& texto) {
  QString s;
  s.reserve(texto.size() + 8);
  for (const QChar c : texto) {
    switch (c.unicode()) {
      case '\\': s += QLatin1String("\\\\"); break;
      case '\n': s += QLatin1String("\\n"); break;
      case '\r': s += QLatin1String("\\r"); break;
      case '\t': s += QLatin1String("\\t"); break;
      default: s += c;
    }
  }
  return s;
}

bool tem_quebra(const QString& s) { return s.contains('\n') || s.contains('\r'); }

Execucao rodar(const QString& programa, const QStringList& argumentos, int limite_ms,
              const std::atomic<bool>* parar) {
  Execucao r;
  QElapsedTimer relogio;
  relogio.start();
  const int limite = limite_efetivo(limite_ms);

  QProcess proc;
  proc.setProgram(programa);
  proc.setArguments(argumentos);
  proc.setStandardInputFile(QProcess::nullDevice());
  proc.start(QIODevice::ReadOnly);
  g_processos.fetch_add(1);
  if (!proc.waitForStarted(limite)) {
    r.falha = QStringLiteral("ExifTool não iniciou: ") + proc.errorString();
    proc.kill();
    proc.waitForFinished(2000);
    return r;
  }
  r.iniciou = true;
  // Waits in short steps when a stop flag is given, so a stop ends the run within ~100 ms.
  bool terminou = false;
  bool interrompido = false;
  for (;;) {
    const int restante = limite - static_cast<int>(relogio.elapsed());
    if (restante <= 0) break;
    const int passo = parar ? std::min(restante, 100) : restante;
    if (proc.waitForFinished(std::max(1, passo)) || proc.state() == QProcess::NotRunning) {
      terminou = true;
      break;
    }
    if (parar && parar->load()) {
      interrompido = true;
      break;
    }
  }
  if (!terminou) {
    r.expirou = !interrompido;
    r.falha = interrompido ? FALHA_INTERROMPIDO : falha_tempo(limite);
    proc.kill();
    proc.waitForFinished(5000);  // reap: no zombie left behind
  } else if (proc.exitStatus() != QProcess::NormalExit) {
    r.falha = QStringLiteral("ExifTool terminou de forma anormal: ") + proc.errorString();
  } else {
    r.codigo_saida = proc.exitCode();
  }
  r.saida = proc.readAllStandardOutput();
  r.erros = proc.readAllStandardError();
  g_execucoes.fetch_add(1);
  g_milissegundos.fetch_add(relogio.elapsed());
  return r;
}


// One request to a kept-open process.
struct Pedido {
  QString programa;
  QByteArray linhas;  // argument lines, each ending in a line feed
  int limite_ms = 0;
  const std::atomic<bool>* parar = nullptr;
  // Guarded by the server's mutex.
  bool iniciado = false;
  bool pronto = false;
  Execucao r;
};

// One ExifTool started with "-stay_open True -@ -". Used only by the thread that created it: a
// QProcess belongs to its thread.
class ProcessoMantido {
 public:
  ~ProcessoMantido() { fechar(); }

  Execucao atender(const Pedido& p) {
    Execucao r;
    QElapsedTimer relogio;
    relogio.start();
    const int limite = limite_efetivo(p.limite_ms);
    // A process that ended while idle is noticed here (waitForFinished(0) reaps it), not in the
    // middle of the request.
    if (proc_ && (programa_ != p.programa || proc_->state() != QProcess::Running || proc_->waitForFinished(0)))
      fechar();
    if (!proc_ && !iniciar(p.programa, limite, r)) return r;
    r.iniciou = true;

    // The answer is told apart by the request's number: "{readyN}" closes its standard output and
    // the -echo4 line, printed after the request, closes its standard error. The line also carries
    // a token of this process, so a file name in an error message cannot pass for it.
    const QByteArray n = QByteArray::number(++numero_);
    const QByteArray marca_erros = "{fim" + n + "." + ficha_ + " ";
    const QByteArray marca_saida = "{ready" + n + "}";
    proc_->write(p.linhas + "-echo4\n" + marca_erros + "${status}}\n-execute" + n + "\n");

    QByteArray saida, erros;
    bool fim_saida = false, fim_erros = false;
    enum class Fim { ok, tempo, parado, morreu } fim = Fim::ok;
    for (;;) {
      saida += proc_->readAllStandardOutput();
      erros += proc_->readAllStandardError();
      if (!fim_saida) fim_saida = cortar_saida(saida, marca_saida);
      if (!fim_erros) fim_erros = cortar_erros(erros, marca_erros, r.codigo_saida);
      if (fim_saida && fim_erros) break;
      if (proc_->state() != QProcess::Running) {
        fim = Fim::morreu;
        break;
      }
      const int restante = limite - static_cast<int>(relogio.elapsed());
      if (restante <= 0) {
        fim = Fim::tempo;
        break;
      }
      if (p.parar && p.parar->load()) {
        fim = Fim::parado;
        break;
      }
      // Waits on the channel whose end is still missing; the other one is buffered meanwhile.
      proc_->setReadChannel(fim_saida ? QProcess::StandardError : QProcess::StandardOutput);
      if (proc_->bytesToWrite() > 0) proc_->waitForBytesWritten(std::min(restante, 100));
      else proc_->waitForReadyRead(std::min(restante, 100));
    }
    if (fim != Fim::ok) {
      r.codigo_saida = -1;
      if (fim == Fim::morreu) {
        r.falha = QStringLiteral("ExifTool terminou de forma anormal: ") + proc_->errorString();
      } else {
        r.expirou = fim == Fim::tempo;
        r.falha = fim == Fim::tempo ? falha_tempo(limite) : FALHA_INTERROMPIDO;
      }
      matar();
    }
    r.saida = std::move(saida);
    r.erros = std::move(erros);
    g_execucoes.fetch_add(1);
    g_milissegundos.fetch_add(relogio.elapsed());
    return r;
  }

  // "-stay_open False" and a short wait; killed (and reaped) when it does not end by then.
  void fechar() {
    if (!proc_) return;
    if (proc_->state() == QProcess::Running) {
      proc_->write("-stay_open\nFalse\n");
      proc_->closeWriteChannel();
      if (!proc_->waitForFinished(2000)) log()->warn("ExifTool não terminou ao ser encerrado; finalizando");
    }
    matar();
  }

 private:
  bool iniciar(const QString& programa, int limite, Execucao& r) {
    proc_ = std::make_unique<QProcess>();
    proc_->setProgram(programa);
    proc_->setArguments({QStringLiteral("-stay_open"), QStringLiteral("True"), QStringLiteral("-@"),
                         QStringLiteral("-")});
    proc_->start(QIODevice::ReadWrite);
    g_processos.fetch_add(1);
    if (!proc_->waitForStarted(limite)) {
      r.falha = QStringLiteral("ExifTool não iniciou: ") + proc_->errorString();
      matar();
      return false;
    }
    programa_ = programa;
    numero_ = 0;
    ficha_ = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return true;
  }

  void matar() {
    if (!proc_) return;
    if (proc_->state() != QProcess::NotRunning) {
      proc_->kill();
      proc_->waitForFinished(5000);  // reap: no zombie left behind
    }
    proc_.reset();
  }

  // Takes the end mark off standard output; true once it is there. It closes the output, so it is
  // its last line (ExifTool on Windows ends lines with CR LF).
  static bool cortar_saida(QByteArray& saida, const QByteArray& marca) {
    qsizetype fim = saida.size();
    if (fim > 0 && saida[fim - 1] == '\n') --fim;
    if (fim > 0 && saida[fim - 1] == '\r') --fim;
    if (fim < marca.size() || saida.mid(fim - marca.size(), marca.size()) != marca) return false;
    saida.truncate(fim - marca.size());
    return true;
  }

  // Takes the status line off standard error and reads the status from it; true once it is there.
  static bool cortar_erros(QByteArray& erros, const QByteArray& marca, int& status) {
    const qsizetype i = erros.indexOf(marca);
    if (i < 0) return false;
    const qsizetype fecha = erros.indexOf('}', i + marca.size());
    const qsizetype quebra = erros.indexOf('\n', i + marca.size());
    if (fecha < 0 || quebra < 0) return false;
    bool ok = false;
    const int v = erros.mid(i + marca.size(), fecha - i - marca.size()).trimmed().toInt(&ok);
    status = ok ? v : 1;
    erros.remove(i, quebra + 1 - i);
    return true;
  }

  std::unique_ptr<QProcess> proc_;
  QString programa_;
  qint64 numero_ = 0;
  QByteArray ficha_;
};

class Servidor;

// The thread of one kept-open process: takes requests from the server's queue until the server
// ends (the server's own flag stops it). Made with novo_worker: destroyed, it waits.
class WorkerExifTool : public WorkerBase {
 public:
  WorkerExifTool(Servidor& servidor, int indice) : WorkerBase(nullptr), servidor_(servidor), indice_(indice) {
    setObjectName(QStringLiteral("exiftool_%1").arg(indice));
  }

 protected:
  void executar() override;

 private:
  Servidor& servidor_;
  const int indice_;
};

class Servidor {
 public:
  // The logger is made first so that it outlives the server at the program's exit.
  Servidor() { log(); }
  ~Servidor() { encerrar(); }

  Execucao executar(const QString& programa, QByteArray linhas, int limite_ms, const std::atomic<bool>* parar) {
    auto p = std::make_shared<Pedido>();
    p->programa = programa;
    p->linhas = std::move(linhas);
    p->limite_ms = limite_ms;
    p->parar = parar;
    std::unique_lock trava(mutex_);
    if (parar && parar->load()) return interrompido();
    if (encerrando_) {
      Execucao r;
      r.falha = QStringLiteral("ExifTool não iniciou: programa encerrando");
      return r;
    }
    fila_.push_back(p);
    if (static_cast<int>(trabalhadores_.size()) < PROCESSOS_MANTIDOS &&
        ocupados() + static_cast<int>(fila_.size()) > static_cast<int>(trabalhadores_.size()))
      iniciar_trabalhador();
    cv_fila_.notify_all();
    while (!p->pronto) {
      cv_pronto_.wait_for(trava, std::chrono::milliseconds(100));
      if (!p->pronto && !p->iniciado && parar && parar->load()) {
        fila_.erase(std::find(fila_.begin(), fila_.end(), p));
        return interrompido();
      }
    }
    return std::move(p->r);
  }

  void encerrar() {
    std::vector<std::unique_ptr<WorkerExifTool>> saindo;
    {
      std::lock_guard trava(mutex_);
      if (encerrando_) return;
      encerrando_ = true;
      saindo.swap(trabalhadores_);
    }
    cv_fila_.notify_all();
    saindo.clear();  // each waits for its thread
    std::lock_guard trava(mutex_);
    encerrando_ = false;
  }

  // The worker's side: the next request (marked started), or null when the server ends. A worker
  // takes one only while every worker before it is busy, so that requests one after another all
  // go to the first process and a second process starts only for a request that would wait.
  std::shared_ptr<Pedido> proximo(int indice) {
    std::unique_lock trava(mutex_);
    const auto os_anteriores_ocupados = [&] {
      for (int i = 0; i < indice; ++i)
        if (!ocupado_[i]) return false;
      return true;
    };
    cv_fila_.wait(trava, [&] { return encerrando_ || (!fila_.empty() && os_anteriores_ocupados()); });
    if (fila_.empty()) return nullptr;
    auto p = fila_.front();
    fila_.pop_front();
    p->iniciado = true;
    ocupado_[indice] = true;
    cv_fila_.notify_all();  // the next worker may now take what is left
    return p;
  }

  void concluir(int indice, Pedido& p, Execucao r) {
    {
      std::lock_guard trava(mutex_);
      p.r = std::move(r);
      p.pronto = true;
      ocupado_[indice] = false;
    }
    cv_pronto_.notify_all();
    cv_fila_.notify_all();
  }

 private:
  static Execucao interrompido() {
    Execucao r;
    r.falha = FALHA_INTERROMPIDO;
    return r;
  }

  void iniciar_trabalhador() {
    std::unique_ptr<WorkerExifTool> t(novo_worker<WorkerExifTool>(*this, static_cast<int>(trabalhadores_.size())));
    t->start();
    trabalhadores_.push_back(std::move(t));
    // The processes end with the application object, while the event loop's owners still exist.
    if (QCoreApplication::instance() && !rotina_registrada_.exchange(true)) qAddPostRoutine(&rotina_fim);
  }

  static void rotina_fim();

  int ocupados() const { return static_cast<int>(std::count(std::begin(ocupado_), std::end(ocupado_), true)); }

  std::mutex mutex_;
  std::condition_variable cv_fila_, cv_pronto_;
  std::deque<std::shared_ptr<Pedido>> fila_;
  std::vector<std::unique_ptr<WorkerExifTool>> trabalhadores_;
  bool ocupado_[PROCESSOS_MANTIDOS] = {};
  bool encerrando_ = false;
  static inline std::atomic<bool> rotina_registrada_{false};
};

Servidor& servidor() {
  static Servidor s;
  return s;
}

void Servidor::rotina_fim() {
  rotina_registrada_.store(false);
  servidor().encerrar();
}

void WorkerExifTool::executar() {
  ProcessoMantido processo;
  while (auto p = servidor_.proximo(indice_)) {
    Execucao r;
    // Every request taken is answered: its caller waits for it.
    try {
      r = processo.atender(*p);
    } catch (const std::exception& e) {
      r.falha = QStringLiteral("ExifTool falhou: ") + QString::fromUtf8(e.what());
    } catch (...) {
      r.falha = QStringLiteral("ExifTool falhou: falha desconhecida");
    }
    servidor_.concluir(indice_, *p, std::move(r));
  }
  processo.fechar();
}

QByteArray juntar_linhas(const QStringList& linhas) {
  QByteArray conteudo;
  for (const QString& l : linhas) {
    conteudo += l.toUtf8();
    conteudo += '\n';
  }
  return conteudo;
}

}  // namespace

std::optional<QString> _get_exiftool_exe() {
  const QString nos_assets = QDir(modulo_configuracoes::APP_ROOT()).filePath("assets/exiftool.exe");
  if (QFileInfo(nos_assets).isFile()) return nos_assets;
  const QStringList pastas = pastas_busca();
  // An empty list would make the lookup fall back to the raw PATH, relative entries included.
  if (pastas.isEmpty()) return std::nullopt;
  for (const char* nome : {"exiftool", "exiftool.exe"}) {
    const QString achado = QStandardPaths::findExecutable(QString::fromLatin1(nome), pastas);
    if (!achado.isEmpty()) return achado;
  }
  return std::nullopt;
}

Execucao executar(const QStringList& opcoes, const QStringList& caminhos, int limite_ms,
                  const std::atomic<bool>* parar) {
  const auto exe = _get_exiftool_exe();
  if (!exe) {
    Execucao r;
    r.falha = QStringLiteral("ExifTool não encontrado");
    return r;
  }
  // Absolute paths never start with "-", so as lines they need no "--" (which, read from standard
  // input, would swallow the "-execute" after it).
  QStringList linhas = opcoes;
  QStringList absolutos;
  bool todas_linhas = true;
  for (const QString& c : caminhos) {
    absolutos << QFileInfo(c).absoluteFilePath();
    if (const auto l = linha_texto(absolutos.back())) linhas << *l;
    else todas_linhas = false;
  }
  if (todas_linhas) return servidor().executar(*exe, juntar_linhas(linhas), limite_ms, parar);
  QStringList args = opcoes;
  args << QStringLiteral("--") << absolutos;
  return rodar(*exe, args, limite_ms, parar);
}

std::optional<QString> linha_texto(const QString& texto) {
  const bool tem_especial = texto.contains('$') || texto.contains('@');
  if (!tem_especial) return QStringLiteral("#[CSTR]") + escapar_cstr(texto);
  if (tem_quebra(texto)) return std::nullopt;
  return texto;
}

void ArquivoArgumentos::opcao(const QString& opcao) { linhas_ << opcao; }

// The value is changed only when linha_texto refuses the whole line: "A$" and "B" on two lines
// become "A$ B". The option itself must hold no line break, since only the value is cleaned before
// the second result is dereferenced.
void ArquivoArgumentos::opcao_com_valor(const QString& opcao, const QString& valor) {
  QString v = valor;
  QString linha = opcao + v;
  auto codificada = linha_texto(linha);
  if (!codificada) {
    // The pair goes first, so a Windows line break gives one blank and not two.
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace('\n', ' ').replace('\r', ' ');
    linha = opcao + v;
    codificada = linha_texto(linha);
  }
  // A plain "-TAG=" line loses one blank after "=": give it one to lose.
  if (!codificada->startsWith(QLatin1String("#[CSTR]")) && v.startsWith(' '))
    codificada = opcao + ' ' + v;
  linhas_ << *codificada;
}

void ArquivoArgumentos::caminho(const QString& caminho) {
  const QString absoluto = QFileInfo(caminho).absoluteFilePath();
  if (auto linha = linha_texto(absoluto))
    linhas_ << *linha;
  else
    caminhos_linha_comando_ << absoluto;
}

Execucao ArquivoArgumentos::executar(int limite_ms, const std::atomic<bool>* parar) const {
  const auto exe = _get_exiftool_exe();
  if (!exe) {
    Execucao r;
    r.falha = QStringLiteral("ExifTool não encontrado");
    return r;
  }
  if (caminhos_linha_comando_.isEmpty()) return servidor().executar(*exe, juntar_linhas(linhas_), limite_ms, parar);
  QTemporaryFile arquivo(QDir(QDir::tempPath()).filePath("quelto_exiftool_XXXXXX.txt"));
  arquivo.setAutoRemove(true);  // a failure to delete is ignored
  if (!arquivo.open()) {
    Execucao r;
    r.falha = QStringLiteral("não foi possível criar o arquivo de argumentos: ") + arquivo.errorString();
    return r;
  }
  const QByteArray conteudo = juntar_linhas(linhas_);
  if (arquivo.write(conteudo) != conteudo.size() || !arquivo.flush()) {
    Execucao r;
    r.falha = QStringLiteral("não foi possível gravar o arquivo de argumentos: ") + arquivo.errorString();
    return r;
  }
  arquivo.close();
  QStringList args{QStringLiteral("-@"), arquivo.fileName(), QStringLiteral("--")};
  args << caminhos_linha_comando_;
  return rodar(*exe, args, limite_ms, parar);
}

std::optional<ordered_json> ler_json(const QByteArray& saida, QString* erro, bool substituir_invalidos,
                                     bool texto_dos_numeros) {
  auto falhar = [&](const QString& motivo) -> std::optional<ordered_json> {
    if (erro) *erro = motivo;
    return std::nullopt;
  };
  QByteArray bytes = saida;
  if (substituir_invalidos) {
    bytes = QString::fromUtf8(saida).toUtf8();
  } else {
    QStringDecoder decodificador(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decodificador(saida));
    if (decodificador.hasError()) return falhar(QStringLiteral("saída do ExifTool não é UTF-8 válido"));
  }
  // The answer echoes the files' own metadata: it goes through the depth-limited reader.
  std::string motivo;
  bool funda_demais = false;
  std::optional<ordered_json> lido = json_util::ler(
      bytes, &motivo, &funda_demais, texto_dos_numeros ? json_util::Numeros::texto : json_util::Numeros::valores);
  if (!lido) {
    if (funda_demais) return falhar(QStringLiteral("saída do ExifTool aninhada demais: ") + QString::fromStdString(motivo));
    return falhar(QStringLiteral("saída do ExifTool não é JSON válido: ") + QString::fromStdString(motivo));
  }
  ordered_json dados = std::move(*lido);
  if (!dados.is_array()) return falhar(QStringLiteral("saída do ExifTool não é uma lista JSON"));
  ordered_json objetos = ordered_json::array();
  for (auto& item : dados)
    if (item.is_object()) objetos.push_back(std::move(item));
  return objetos;
}

Estatisticas estatisticas() { return {g_execucoes.load(), g_milissegundos.load(), g_processos.load()}; }

void encerrar() { servidor().encerrar(); }

void _definir_limite_maximo_para_testes(int ms) { g_limite_maximo_ms.store(ms); }

}  // namespace modulo_exiftool
