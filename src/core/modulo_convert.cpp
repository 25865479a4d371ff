#include "core/modulo_convert.h"

#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "core/imagem/imagem_heif.h"
#include "core/imagem/imagem_jpeg.h"
#include "core/modulo_baixar.h"
#include "platform/plataforma.h"
#include "utils/utils.h"
#include "utils/utils_refugo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace modulo_convert {
namespace {

auto& log() {
  static auto l = utils::logger("core.modulo_convert");
  return l;
}

std::string s(const QString& q) { return q.toStdString(); }

QString aspas(const QString& t) { return "'" + t + "'"; }

// Base name and extension of a file name: the extension starts at the last dot, unless every
// character before that dot is a dot too (".png" is a name without extension, as in the finders).
std::pair<QString, QString> separar_extensao(const QString& nome) {
  const int ponto = nome.lastIndexOf('.');
  // "foto.v2.png" splits into "foto.v2" and ".png". Without a dot ponto is -1, the loop does not
  // run and the whole name is the base.
  for (int i = 0; i < ponto; ++i)
    if (nome[i] != '.') return {nome.left(ponto), nome.mid(ponto)};
  return {nome, QString()};
}

bool convertivel(const QString& caminho) {
  return EXTENSOES_CONVERTIVEIS.contains(separar_extensao(QFileInfo(caminho).fileName()).second.toLower());
}

// A dangling symbolic link has no target, so exists() is false, yet it still occupies the name.
// The retry loops need that case to count as a taken name.
bool existe(const QString& caminho) {
  const QFileInfo fi(caminho);
  return fi.exists() || fi.isSymLink();
}

// The files directly inside a folder, in the order the folder lists them.
void listar_pasta(const QString& pasta, QStringList& arquivos, ResultadoConversao& r) {
  DIR* d = ::opendir(QFile::encodeName(pasta).constData());
  if (!d) {
    // Copied at once, because building the messages and logging below may change errno.
    const int e = errno;
    // These cases, and refused permission below, become messages and the remaining inputs still
    // run. Any other reason throws from coletar, outside the per-file try, and ends the run.
    if (e == ENOENT || e == ENOTDIR) {
      r.erros << "ERRO: Pasta não encontrada: " + pasta;
      log()->error("Pasta não encontrada: {}", s(pasta));
      return;
    }
    if (e == EACCES || e == EPERM) {
      r.erros << "ERRO: Sem permissão para ler a pasta: " + pasta;
      log()->error("Sem permissão para ler a pasta: {}", s(pasta));
      return;
    }
    throw std::runtime_error("cannot list " + s(pasta) + ": " + s(plataforma::texto_errno(e)));
  }
  while (dirent* ent = ::readdir(d)) {
    const QString nome = QFile::decodeName(ent->d_name);
    if (nome == "." || nome == "..") continue;
    const QString caminho = QDir(pasta).filePath(nome);
    // Sub-folders are not entered. isFile() follows links, so a link to a picture counts as a
    // picture.
    if (QFileInfo(caminho).isFile() && convertivel(caminho)) arquivos << caminho;
  }
  ::closedir(d);
}

// Keeps the order of the inputs and does not remove repeats, so a file given by itself and through
// its folder is listed twice. A file with another extension is left out without a message.
QStringList coletar(const QStringList& entradas, ResultadoConversao& r) {
  QStringList arquivos;
  for (const QString& entrada : entradas) {
    const QFileInfo fi(entrada);
    if (!fi.exists()) {
      r.erros << "Item não encontrado: " + entrada;
      log()->warn("Item não encontrado: {}", s(entrada));
      continue;
    }
    if (fi.isDir()) listar_pasta(entrada, arquivos, r);
    else if (fi.isFile() && convertivel(entrada)) arquivos << entrada;
  }
  return arquivos;
}

// The JPEG's name beside its source: the free-name rule, noting any name but the plain one.
QString escolher_destino(const QString& origem) {
  const QFileInfo fi(origem);
  // "foto.png" and "foto.heic" both ask for "foto.jpg"; the free-name rule settles which name is
  // used.
  const QString simples = separar_extensao(fi.fileName()).first + ".jpg";
  const QString nome = utils::gerar_nome_unico_padrao(fi.absolutePath(), simples);
  if (nome != simples) {
    // Only chooses the log level: "foto (02).jpg" has the numbered form and is logged as
    // information, any other changed name as a warning.
    static const QRegularExpression numerado(QStringLiteral(R"( \(\d{2,4}\)\.jpg$)"));
    if (numerado.match(nome).hasMatch()) log()->info("Nome já existe, usando: {}", s(nome));
    else log()->warn("Sem nome numerado livre para '{}', usando: {}", s(simples), s(nome));
  }
  return fi.absoluteDir().filePath(nome);
}

// An absent result does not undo the conversion; it only leaves the progress call without
// metadata.
std::optional<MetadadosConvertido> examinar(const QString& jpeg) {
  const QFileInfo fi(jpeg);
  if (!fi.isFile()) return std::nullopt;
  MetadadosConvertido m;
  m.nome = fi.fileName();
  m.tamanho_bytes = fi.size();
  // Milliseconds become seconds with the fraction kept: 1500 gives 1.5.
  m.timestamp_origem = double(fi.lastModified().toMSecsSinceEpoch()) / 1000.0;
  return m;
}

// One source's JPEG, encoded and written to a temporary file beside it, or why there is none.
struct Codificada {
  QString temporario;  // empty on failure
  QString erro;
};

// Writes the bytes to a new hidden temporary file in `pasta`, flushed to the disk before the
// source may go: the path, or empty with *erro.
QString gravar_temporario(const QString& pasta, const QByteArray& dados, QString* erro) {
  const QString tmp = pasta + "/.qlt-" + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".jpg.tmp";
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    *erro = f.errorString();
    return {};
  }
  bool ok = f.write(dados) == dados.size() && f.flush() && ::fsync(f.handle()) == 0;
  if (!ok) *erro = f.errorString().isEmpty() ? QStringLiteral("write failed") : f.errorString();
  f.close();
  if (ok && f.error() != QFileDevice::NoError) {
    *erro = f.errorString();
    ok = false;
  }
  if (ok) return tmp;
  QFile::remove(tmp);
  return {};
}

// Decodes a source, encodes its JPEG and writes it to a temporary file beside the source: the
// part of a conversion that runs on the pool. Only the name is chosen later, in input order.
Codificada codificar_origem(const QString& origem, int threads_heif) {
  Codificada c;
  try {
    imagem::OpcoesDecodificacao op;
    op.em_pe = false;  // pixels as decoded; libheif has already turned HEIC/HEIF by their boxes
    op.threads_heif = threads_heif;
    QString erro;
    auto img = imagem::decodificar(origem, op, &erro);
    if (!img) {
      c.erro = erro;
      return c;
    }
    imagem_jpeg::OpcoesJpeg saida;
    // Fitted Huffman tables would save a few per cent of the file for half again the encode time
    // of a picture the user waits for.
    saida.huffman_otimizado = false;
    saida.exif = std::move(img->exif);
    saida.icc = std::move(img->icc);
    // HEIC/HEIF pixels come out upright: a copied Orientation other than 1 would turn them again.
    if (img->orientacao_aplicada && !saida.exif.isEmpty() && imagem::ler_orientacao_tiff(saida.exif) != 1)
      imagem::definir_orientacao_tiff(saida.exif, 1);
    QByteArray dados;
    const bool codificou = imagem_jpeg::codificar(*img, saida, dados, &erro);
    img.reset();
    if (!codificou) {
      c.erro = erro;
      return c;
    }
    c.temporario = gravar_temporario(QFileInfo(origem).absolutePath(), dados, &c.erro);
  } catch (const std::exception& e) {
    c.erro = QString::fromUtf8(e.what());
  } catch (...) {
    c.erro = QStringLiteral("erro desconhecido");
  }
  return c;
}

// Gives the written JPEG a free name beside the source; the path, or throws (the temporary file
// is then gone).
QString gravar_jpeg(const QString& origem, const Codificada& codificada) {
  if (codificada.temporario.isEmpty()) throw std::runtime_error(s(codificada.erro));
  QString erro;
  // Another writer may take the chosen name between the choice and the rename: choose again.
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    const QString destino = escolher_destino(origem);
    if (plataforma::renomear_sem_substituir(codificada.temporario, destino, &erro)) return destino;
    if (!existe(destino)) break;
  }
  QFile::remove(codificada.temporario);
  throw std::runtime_error(s(erro));
}

std::atomic<qint64> g_orcamento_testes{0};
std::atomic<qint64> g_pico_em_voo{0};

// What one source may hold while it is converted: its pixels (RGB, 3 bytes a pixel), libheif's
// 4:2:0 planes beside them while it converts them (1.5), and the JPEG bytes (under 0.5 at quality
// 100), plus the file read whole. Unknown sizes count as a 12 MP picture.
qint64 custo_estimado(const QString& origem) {
  qint64 pixels = 12'000'000;
  if (const auto m = imagem::ler_metadados(origem); m && m->largura > 0 && m->altura > 0)
    pixels = qint64(m->largura) * m->altura;
  return pixels * 5 + QFileInfo(origem).size();
}

// Converts the sources on a pool of its own, at most one per core and within a memory budget,
// while the caller takes the results in input order. Sources start in input order, whenever a
// slot and the budget allow (a finished job starts the next itself, so the pool never waits for
// the caller); each holds its estimated cost until the caller has taken its result, so the pool
// runs at most a budget's worth ahead of the caller and a stop finishes no more than that. One
// source always runs, whatever its cost.
class Conversor {
 public:
  Conversor(const QStringList& arquivos, qint64 orcamento, std::shared_ptr<FlagInterromper> flag)
      : estado_(std::make_shared<Estado>()) {
    Estado& e = *estado_;
    e.arquivos = arquivos;
    e.itens.resize(static_cast<size_t>(arquivos.size()));
    e.orcamento = orcamento;
    e.flag = std::move(flag);
    e.paralelos = std::max(1, QThread::idealThreadCount());
    e.pool = &pool_;
    pool_.setMaxThreadCount(e.paralelos);
  }

  ~Conversor() {
    {
      std::lock_guard trava(estado_->mutex);
      estado_->encerrando = true;
    }
    pool_.waitForDone();  // the jobs hold the state, never this
    // Files written for sources never taken (the caller left early) go.
    for (const Item& item : estado_->itens)
      if (item.pronto && !item.entregue && !item.resultado.temporario.isEmpty()) QFile::remove(item.resultado.temporario);
  }

  // Starts what fits, then waits for source i. False when i was never started (a stop came first).
  bool esperar(qsizetype i, Codificada& resultado) {
    std::unique_lock trava(estado_->mutex);
    abastecer(estado_, trava);
    if (i >= estado_->proximo) return false;
    Item& item = estado_->itens[static_cast<size_t>(i)];
    estado_->cv.wait(trava, [&] { return item.pronto; });
    item.entregue = true;
    resultado = std::move(item.resultado);
    estado_->em_voo -= item.custo;
    abastecer(estado_, trava);
    return true;
  }

 private:
  struct Item {
    bool pronto = false;
    bool entregue = false;
    qint64 custo = 0;  // reserved from its start until the caller takes it
    Codificada resultado;
  };
  struct Estado {
    std::mutex mutex;
    std::condition_variable cv;
    QStringList arquivos;
    std::vector<Item> itens;
    std::shared_ptr<FlagInterromper> flag;
    qint64 orcamento = 0;
    int paralelos = 1;
    QThreadPool* pool = nullptr;
    qsizetype proximo = 0;      // next source to start
    qint64 custo_proximo = -1;  // its cost, once estimated
    qint64 em_voo = 0;          // bytes reserved by the sources being converted
    int rodando = 0;
    bool encerrando = false;
  };

  // Starts the next sources while a slot and the budget allow, none after a stop.
  static void abastecer(const std::shared_ptr<Estado>& estado, std::unique_lock<std::mutex>&) {
    Estado& e = *estado;
    while (!e.encerrando && e.proximo < e.arquivos.size() && !(e.flag && e.flag->interromper.load()) &&
           e.rodando < e.paralelos) {
      if (e.custo_proximo < 0) e.custo_proximo = custo_estimado(e.arquivos[e.proximo]);
      if (e.em_voo > 0 && e.em_voo + e.custo_proximo > e.orcamento) return;
      const qsizetype i = e.proximo++;
      // One source per core while there are more left than cores; the last ones, and a source
      // alone, share the cores through libheif's tile threads, so the run does not end on one.
      const qsizetype restantes = e.arquivos.size() - i;
      const int threads_heif = e.arquivos.size() == 1 ? 0
                               : restantes >= e.paralelos
                                   ? 1
                                   : std::min(8, std::max(1, e.paralelos / static_cast<int>(restantes)));
      const qint64 custo = e.custo_proximo;
      e.custo_proximo = -1;
      e.em_voo += custo;
      e.itens[static_cast<size_t>(i)].custo = custo;
      ++e.rodando;
      g_pico_em_voo.store(std::max(g_pico_em_voo.load(), e.em_voo));
      e.pool->start([estado, i, threads_heif] {
        const QString origem = estado->arquivos[i];
        Codificada c = codificar_origem(origem, threads_heif);
        {
          std::unique_lock trava(estado->mutex);
          Item& item = estado->itens[static_cast<size_t>(i)];
          item.resultado = std::move(c);
          item.pronto = true;
          --estado->rodando;
          abastecer(estado, trava);
        }
        estado->cv.notify_all();
      });
    }
  }

  std::shared_ptr<Estado> estado_;
  QThreadPool pool_;  // last: destroyed (and drained) first
};

// Moves the source into the reject folder under a free name; the destination, or nullopt with *erro.
std::optional<QString> mover_para_refugo(const QString& origem, const QString& refugo, QString* erro) {
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    // The source keeps its own file name when the free-name rule allows it. As in gravar_jpeg, a
    // name taken in the meantime leads to a new choice, three attempts in all.
    const QString destino = QDir(refugo).filePath(utils::gerar_nome_unico_padrao(refugo, QFileInfo(origem).fileName()));
    if (plataforma::mover_sem_substituir(origem, destino, false, erro)) return destino;
    if (!existe(destino)) break;
  }
  return std::nullopt;
}

// Runs after the JPEG is on disk, so a failure here adds a message but does not take back the
// conversion. Deletion tries the Recycle Bin and then falls back to the reject folder; a plain
// move has no fallback.
void descartar_origem(const QString& origem, const QString& refugo, bool deletar, bool mover, ResultadoConversao& r) {
  if (deletar) {
    // A source that is already gone has nothing left to remove, so it is neither listed as deleted
    // nor reported as an error.
    if (!existe(origem)) return;
    if (modulo_baixar::_enviar_para_lixeira_windows(origem)) {
      r.deletados << origem;
      return;
    }
    log()->warn("Falha ao enviar para a Lixeira, movendo para o Refugo: {}", s(origem));
    QString erro;
    if (const auto destino = mover_para_refugo(origem, refugo, &erro)) {
      // The pair records where the source went, while deletados also lists it because it left its
      // folder. A source sent to the Recycle Bin appears only in deletados.
      r.originais_movidos_refugo.push_back({origem, *destino});
      r.deletados << origem;
      return;
    }
    r.erros << "Não foi possível remover original (Lixeira e refugo falharam): " + aspas(origem) + ". Erro: " + erro;
    log()->error("Não foi possível remover original (Lixeira e refugo falharam): {}. Erro: {}", s(aspas(origem)), s(erro));
    return;
  }
  if (mover) {
    QString erro;
    if (const auto destino = mover_para_refugo(origem, refugo, &erro)) {
      r.originais_movidos_refugo.push_back({origem, *destino});
      r.deletados << origem;
      log()->info("Original movido para o Refugo: {} -> {}", s(origem), s(*destino));
      return;
    }
    r.erros << "Falha ao mover original para Refugo (original mantido): " + aspas(origem) + ". Erro: " + erro;
    log()->error("Falha ao mover original para Refugo (original mantido): {}. Erro: {}", s(aspas(origem)), s(erro));
    return;
  }
  log()->warn("Original mantido (nem Lixeira nem Refugo pedidos): {}", s(origem));
}

// Exceptions must stop here: one escaping after a success would add an error for a file already
// converted, and one escaping from the catch block would end the run.
void chamar(const CallbackProgresso& cb, const AvancoConversao& avanco) {
  if (!cb) return;
  try {
    cb(avanco);
  } catch (const std::exception& e) {
    log()->debug("Falha no callback de progresso: {}", e.what());
  } catch (...) {
    log()->debug("Falha no callback de progresso");
  }
}

}  // namespace

void _definir_orcamento_para_testes(qint64 bytes) { g_orcamento_testes.store(bytes); }

qint64 _pico_em_voo_para_testes(bool zerar) { return zerar ? g_pico_em_voo.exchange(0) : g_pico_em_voo.load(); }

void to_json(ordered_json& j, const ResultadoConversao& r) {
  const auto lista = [](const QStringList& l) {
    ordered_json a = ordered_json::array();
    for (const QString& t : l) a.push_back(t.toStdString());
    return a;
  };
  ordered_json conv = ordered_json::array();
  for (const auto& p : r.convertidos_caminhos) conv.push_back({{"antigo", s(p.antigo)}, {"novo", s(p.novo)}});
  ordered_json mov = ordered_json::array();
  for (const auto& p : r.originais_movidos_refugo) mov.push_back({{"origem", s(p.origem)}, {"destino", s(p.destino)}});
  j = ordered_json::object();
  j["convertidos"] = lista(r.convertidos);
  j["convertidos_caminhos"] = conv;
  j["originais_movidos_refugo"] = mov;
  j["deletados"] = lista(r.deletados);
  j["erros"] = lista(r.erros);
  j["ignorados"] = lista(r.ignorados);
}

void from_json(const ordered_json& j, ResultadoConversao& r) {
  // Starts from an empty record, so nothing of the old content survives. Missing keys and values
  // of the wrong type are skipped rather than thrown, and the rest still loads.
  r = {};
  if (!j.is_object()) return;
  const auto lista = [&](const char* chave) {
    QStringList l;
    if (j.contains(chave) && j[chave].is_array())
      for (const auto& v : j[chave])
        if (v.is_string()) l << QString::fromStdString(v.get<std::string>());
    return l;
  };
  const auto pares = [&](const char* chave, const char* a, const char* b) {
    // A pair is kept only when both of its texts are present; half a pair would be of no use to
    // the caller.
    std::vector<std::pair<QString, QString>> v;
    if (j.contains(chave) && j[chave].is_array())
      for (const auto& o : j[chave])
        if (o.is_object() && o.contains(a) && o.contains(b) && o[a].is_string() && o[b].is_string())
          v.emplace_back(QString::fromStdString(o[a].get<std::string>()), QString::fromStdString(o[b].get<std::string>()));
    return v;
  };
  r.convertidos = lista("convertidos");
  for (auto& [a, b] : pares("convertidos_caminhos", "antigo", "novo")) r.convertidos_caminhos.push_back({a, b});
  for (auto& [a, b] : pares("originais_movidos_refugo", "origem", "destino")) r.originais_movidos_refugo.push_back({a, b});
  r.deletados = lista("deletados");
  r.erros = lista("erros");
  r.ignorados = lista("ignorados");
}

ordered_json para_json(const std::optional<MetadadosConvertido>& m) {
  if (!m) return ordered_json::object();
  return {{"nome", s(m->nome)}, {"tipo", s(m->tipo)}, {"tamanho_bytes", m->tamanho_bytes},
          {"timestamp_origem", m->timestamp_origem}};
}

ResultadoConversao _logica_converter_arquivos(const QStringList& lista_arquivos_pastas,
                                              std::optional<bool> mover_para_refugo_opt,
                                              std::optional<bool> deletar_originais_opt, bool simulacao,
                                              const CallbackProgresso& callback_progresso,
                                              const std::shared_ptr<FlagInterromper>& flag_interromper) {
  ResultadoConversao r;
  const bool deletar = deletar_originais_opt.value_or(false);
  const bool mover = !deletar && mover_para_refugo_opt.value_or(true);
  {
    QString erro;
    if (!imagem::heif::preparar(&erro)) log()->warn("Não foi possível registrar o leitor HEIF: {}", s(erro));
  }
  const QStringList arquivos = coletar(lista_arquivos_pastas, r);
  if (arquivos.isEmpty()) {
    log()->warn("Nenhum arquivo encontrado para converter");
    return r;
  }
  const QString refugo = utils_refugo::obter_pasta_refugo_global();
  const int total = int(arquivos.size());
  int feitos = 0;
  const auto parar = [&] { return flag_interromper && flag_interromper->interromper.load(); };
  const qint64 orcamento_testes = g_orcamento_testes.load();
  std::optional<Conversor> conversor;
  if (!simulacao)
    conversor.emplace(arquivos, orcamento_testes > 0 ? orcamento_testes : ORCAMENTO_MEMORIA_BYTES, flag_interromper);
  for (qsizetype i = 0; i < arquivos.size(); ++i) {
    const QString& origem = arquivos[i];
    // A stop lets the sources already under way finish; none is started after it.
    Codificada codificada;
    if (simulacao ? parar() : !conversor->esperar(i, codificada)) {
      log()->info("Conversão interrompida pelo usuário");
      break;
    }
    const QString nome = QFileInfo(origem).fileName();
    if (simulacao) {
      const QString destino = escolher_destino(origem);
      log()->info("[Simulação] Converteria {} -> {}", s(origem), s(destino));
      r.convertidos << nome;
      r.convertidos_caminhos.push_back({origem, destino});
      chamar(callback_progresso, {++feitos, total, nome, true, std::nullopt, std::nullopt, std::nullopt});
      continue;
    }
    try {
      // A source listed twice may have left its folder since it was encoded: it fails as it would
      // have, had it been read at its turn.
      if (!QFileInfo::exists(origem)) {
        if (!codificada.temporario.isEmpty()) QFile::remove(codificada.temporario);
        codificada = codificar_origem(origem, 1);
      }
      const QString destino = gravar_jpeg(origem, codificada);
      log()->info("Convertido: {} -> {}", s(origem), s(destino));
      r.convertidos << nome;
      r.convertidos_caminhos.push_back({origem, destino});
      const auto meta = examinar(destino);
      descartar_origem(origem, refugo, deletar, mover, r);
      chamar(callback_progresso, {++feitos, total, nome, true, origem, destino, meta});
    } catch (const std::exception& e) {
      const QString falha = QString::fromStdString(e.what());
      r.erros << "ERRO ao converter " + aspas(nome) + ": " + falha;
      log()->error("ERRO ao converter {}: {}", s(aspas(nome)), s(falha));
      chamar(callback_progresso, {++feitos, total, nome, false, std::nullopt, std::nullopt, std::nullopt});
    }
  }
  log()->info("Lógica de conversão finalizada.");
  return r;
}

}  // namespace modulo_convert
