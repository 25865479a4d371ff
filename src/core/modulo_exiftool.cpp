// Runs ExifTool: program lookup, argument vectors, time-outs with kill and reap, argument files.
#include "core/modulo_exiftool.h"

#include "core/modulo_configuracoes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <atomic>

namespace modulo_exiftool {

namespace {

// Zero means no cap; limite_efetivo reads the value once at the start of each run, so a change
// affects later runs and not one already under way.
std::atomic<int> g_limite_maximo_ms{0};
// Both totals are updated at the end of rodar, so runs cut by the time-out or the stop flag count,
// while a program that never started does not.
std::atomic<std::int64_t> g_execucoes{0};
std::atomic<std::int64_t> g_milissegundos{0};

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

// Builds the tree like nlohmann's own reader, except that numbers become the text of their token.
// A whole number's token is its decimal form, so only floats need the token itself.
class LeitorNumerosComoTexto : public nlohmann::detail::json_sax_dom_parser<ordered_json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<ordered_json>;
  // The tree is built directly in raiz, which must outlive the reader. The true makes syntax
  // errors throw, which ler_json relies on to report them.
  explicit LeitorNumerosComoTexto(ordered_json& raiz) : Base(raiz, true) {}
  // These handlers hide those of Base instead of overriding virtual ones. They take effect because
  // sax_parse is a template that calls them through the reader's own type; a pointer to Base would
  // bring plain numbers back.
  bool number_integer(number_integer_t v) {
    string_t s = std::to_string(v);
    return Base::string(s);
  }
  bool number_unsigned(number_unsigned_t v) {
    string_t s = std::to_string(v);
    return Base::string(s);
  }
  // The parsed double is ignored, since it has already lost the spelling: token 1.50 is stored as
  // "1.50".
  bool number_float(number_float_t, const string_t& token) {
    string_t s = token;
    return Base::string(s);
  }
};

bool tem_quebra(const QString& s) { return s.contains('\n') || s.contains('\r'); }

Execucao rodar(const QString& programa, const QStringList& argumentos, int limite_ms,
              const std::atomic<bool>* parar) {
  Execucao r;
  QElapsedTimer relogio;
  relogio.start();
  // One limit covers start-up and run together, because the clock is already running when the
  // program is launched.
  const int limite = limite_efetivo(limite_ms);

  QProcess proc;
  proc.setProgram(programa);
  proc.setArguments(argumentos);
  // With the null device as input, a read from standard input ends at once instead of waiting
  // until the time-out.
  proc.setStandardInputFile(QProcess::nullDevice());
  proc.start(QIODevice::ReadOnly);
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
    // Recomputed from the clock in every round, so the steps cannot add up beyond the limit: with
    // 250 ms and a stop flag the waits are about 100, 100 and 50 ms.
    const int restante = limite - static_cast<int>(relogio.elapsed());
    if (restante <= 0) break;
    const int passo = parar ? std::min(restante, 100) : restante;
    // waitForFinished also returns false for a process that has already ended, so the state is
    // checked too; otherwise such a run would be taken for a time-out.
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
    r.falha = interrompido ? QStringLiteral("ExifTool interrompido")
                           : QStringLiteral("ExifTool excedeu o tempo limite de %1 s").arg(limite / 1000.0);
    proc.kill();
    proc.waitForFinished(5000);  // reap: no zombie left behind
  } else if (proc.exitStatus() != QProcess::NormalExit) {
    r.falha = QStringLiteral("ExifTool terminou de forma anormal: ") + proc.errorString();
  } else {
    // A non-zero exit status leaves falha empty, so concluida() is true and callers must look at
    // codigo_saida themselves.
    r.codigo_saida = proc.exitCode();
  }
  // Read on every path after the start, so saida may hold partial output when falha is set.
  r.saida = proc.readAllStandardOutput();
  r.erros = proc.readAllStandardError();
  g_execucoes.fetch_add(1);
  g_milissegundos.fetch_add(relogio.elapsed());
  return r;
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
  QStringList args = opcoes;
  if (!caminhos.isEmpty()) {
    args << QStringLiteral("--");
    for (const QString& c : caminhos) args << QFileInfo(c).absoluteFilePath();
  }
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

// The stored lines are not consumed, so the same object can run again. The temporary file lives
// until this function returns, which is after rodar has waited for the program.
Execucao ArquivoArgumentos::executar(int limite_ms, const std::atomic<bool>* parar) const {
  const auto exe = _get_exiftool_exe();
  if (!exe) {
    Execucao r;
    r.falha = QStringLiteral("ExifTool não encontrado");
    return r;
  }
  QTemporaryFile arquivo(QDir(QDir::tempPath()).filePath("quelto_exiftool_XXXXXX.txt"));
  arquivo.setAutoRemove(true);  // a failure to delete is ignored
  if (!arquivo.open()) {
    Execucao r;
    r.falha = QStringLiteral("não foi possível criar o arquivo de argumentos: ") + arquivo.errorString();
    return r;
  }
  QByteArray conteudo;
  for (const QString& l : linhas_) {
    conteudo += l.toUtf8();
    conteudo += '\n';
  }
  // write may only fill a buffer; flush brings a full disk to light before ExifTool reads a
  // truncated list.
  if (arquivo.write(conteudo) != conteudo.size() || !arquivo.flush()) {
    Execucao r;
    r.falha = QStringLiteral("não foi possível gravar o arquivo de argumentos: ") + arquivo.errorString();
    return r;
  }
  arquivo.close();
  QStringList args{QStringLiteral("-@"), arquivo.fileName()};
  if (!caminhos_linha_comando_.isEmpty()) args << QStringLiteral("--") << caminhos_linha_comando_;
  return rodar(*exe, args, limite_ms, parar);
}

std::optional<ordered_json> ler_json(const QByteArray& saida, QString* erro, bool substituir_invalidos,
                                     bool texto_dos_numeros) {
  // Writes the reason only on failure; on success *erro keeps its previous content.
  auto falhar = [&](const QString& motivo) -> std::optional<ordered_json> {
    if (erro) *erro = motivo;
    return std::nullopt;
  };
  QByteArray bytes = saida;
  if (substituir_invalidos) {
    bytes = QString::fromUtf8(saida).toUtf8();
  } else {
    // Stateless makes a sequence cut off at the end of the output an error instead of input held
    // for a next call. The decoder works lazily, so the conversion to QString below must happen
    // before hasError is asked.
    QStringDecoder decodificador(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decodificador(saida));
    if (decodificador.hasError()) return falhar(QStringLiteral("saída do ExifTool não é UTF-8 válido"));
  }
  ordered_json dados;
  try {
    if (texto_dos_numeros) {
      LeitorNumerosComoTexto leitor(dados);
      ordered_json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &leitor);
    } else {
      dados = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    }
  } catch (const std::exception& e) {
    return falhar(QStringLiteral("saída do ExifTool não é JSON válido: ") + QString::fromUtf8(e.what()));
  }
  if (!dados.is_array()) return falhar(QStringLiteral("saída do ExifTool não é uma lista JSON"));
  // Order is kept, and [{"a":1}, 5] gives [{"a":1}]. An empty array is a valid, empty result,
  // whereas empty output fails in the parser above.
  ordered_json objetos = ordered_json::array();
  for (auto& item : dados)
    if (item.is_object()) objetos.push_back(std::move(item));
  return objetos;
}

Estatisticas estatisticas() { return {g_execucoes.load(), g_milissegundos.load()}; }

void _definir_limite_maximo_para_testes(int ms) { g_limite_maximo_ms.store(ms); }

}  // namespace modulo_exiftool
