/*
 * Turns each convertible picture into a JPEG beside it and then disposes of the source. Inputs are
 * flattened into one list of paths; each is decoded, encoded and written under a free name before
 * its source is touched, so a failure up to there leaves the source in place. While one file is
 * encoded and written, the next is decoded on another thread. Outcomes gather in one result
 * record, which converts to and from JSON, and progress goes out through a callback whose
 * exceptions are contained.
 */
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

#include <cerrno>
#include <dirent.h>
#include <future>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>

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

struct Decodificada {
  std::optional<imagem::ImagemDecodificada> imagem;
  QString erro;
};

// A failed decode comes back as an empty image plus its reason. gravar_jpeg turns that into an
// exception, so the error is reported at the file's own turn even when it was decoded ahead.
Decodificada decodificar_origem(const QString& origem) {
  Decodificada d;
  imagem::OpcoesDecodificacao op;
  op.em_pe = false;  // pixels as decoded; libheif has already turned HEIC/HEIF by their boxes
  d.imagem = imagem::decodificar(origem, op, &d.erro);
  return d;
}

// Writes the JPEG of a decoded source under a free name beside it; the path written, or throws.
QString gravar_jpeg(const QString& origem, Decodificada decodificada) {
  if (!decodificada.imagem) throw std::runtime_error(s(decodificada.erro));
  imagem::ImagemDecodificada& img = *decodificada.imagem;
  imagem_jpeg::OpcoesJpeg saida;
  saida.exif = img.exif;
  saida.icc = img.icc;
  // HEIC/HEIF pixels come out upright: a copied Orientation other than 1 would turn them again.
  if (img.orientacao_aplicada && !saida.exif.isEmpty() && imagem::ler_orientacao_tiff(saida.exif) != 1)
    imagem::definir_orientacao_tiff(saida.exif, 1);
  QString erro;
  QByteArray dados;
  if (!imagem_jpeg::codificar(img, saida, dados, &erro)) throw std::runtime_error(s(erro));
  // Frees the pixels before the file is written, since only the encoded bytes are needed now. img
  // refers to the released object, so nothing below may use it.
  decodificada.imagem.reset();
  // Another writer may take the chosen name between the choice and the rename: choose again.
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    // The encoded bytes serve for each attempt; only the name is chosen again.
    const QString destino = escolher_destino(origem);
    if (imagem_jpeg::gravar_dados_novo(destino, dados, &erro)) return destino;
    // With nothing at the destination the failure was not a name collision, so another name would
    // not help and the last reason is thrown.
    if (!existe(destino)) break;
  }
  throw std::runtime_error(s(erro));
}

// Decodes the next source while the current one is encoded and written; a source whose turn comes
// after it was moved (listed twice) is decoded again, so it fails as it would have.
class Antecipador {
 public:
  Decodificada obter(const QString& origem) {
    // get() leaves futuro_ invalid, so a result is handed out once; it also rethrows on this
    // thread whatever the decode threw on the other.
    if (futuro_.valid() && caminho_ == origem) {
      Decodificada d = futuro_.get();
      if (QFileInfo::exists(origem)) return d;
    }
    descartar();
    return decodificar_origem(origem);
  }
  void antecipar(const QString& origem) {
    // Waits for an earlier decode first, so at most one runs ahead and caminho_ always matches
    // futuro_.
    descartar();
    caminho_ = origem;
    try {
      // The path is captured by copy because the thread must not depend on the caller's reference.
      futuro_ = std::async(std::launch::async, [origem] { return decodificar_origem(origem); });
    } catch (const std::system_error&) {
      futuro_ = {};  // no thread to spare: the file is decoded at its turn
    }
  }
  // A running decode cannot be cancelled, only waited for; leaving the conversion loop early
  // therefore lasts until that decode ends.
  void descartar() {
    if (futuro_.valid()) futuro_.wait();
    futuro_ = {};
  }
  ~Antecipador() { descartar(); }

 private:
  // Source that futuro_ belongs to; it means something only while futuro_ is valid.
  QString caminho_;
  std::future<Decodificada> futuro_;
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
  // Deletion switches the move off, so descartar_origem does not get both requests. With neither
  // option set the move applies; with both explicitly false the sources stay.
  const bool mover = !deletar && mover_para_refugo_opt.value_or(true);
  {
    QString erro;
    // Only a warning, so PNG sources in the same run still get their turn.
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
  // Lives outside the loop so a decode started in one turn is still there in the next; its
  // destructor waits for the last one on leaving.
  Antecipador antecipador;
  for (qsizetype i = 0; i < arquivos.size(); ++i) {
    const QString& origem = arquivos[i];
    // Tested between files only: a file already begun is finished, and the results so far are
    // returned.
    if (flag_interromper && flag_interromper->interromper.load()) {
      log()->info("Conversão interrompida pelo usuário");
      break;
    }
    const QString nome = QFileInfo(origem).fileName();
    // Nothing is decoded, written or moved, so the result lists candidates rather than pictures
    // known to be readable.
    if (simulacao) {
      const QString destino = escolher_destino(origem);
      log()->info("[Simulação] Converteria {} -> {}", s(origem), s(destino));
      r.convertidos << nome;
      r.convertidos_caminhos.push_back({origem, destino});
      chamar(callback_progresso, {++feitos, total, nome, true, std::nullopt, std::nullopt, std::nullopt});
      continue;
    }
    try {
      Decodificada decodificada = antecipador.obter(origem);
      // Comes after obter, because antecipar discards a pending result, and before gravar_jpeg, so
      // the next decode overlaps this encode and write.
      if (i + 1 < arquivos.size()) antecipador.antecipar(arquivos[i + 1]);
      const QString destino = gravar_jpeg(origem, std::move(decodificada));
      log()->info("Convertido: {} -> {}", s(origem), s(destino));
      // Recorded before the source is disposed of, so trouble there does not hide the new JPEG.
      r.convertidos << nome;
      r.convertidos_caminhos.push_back({origem, destino});
      const auto meta = examinar(destino);
      descartar_origem(origem, refugo, deletar, mover, r);
      chamar(callback_progresso, {++feitos, total, nome, true, origem, destino, meta});
    } catch (const std::exception& e) {
      const QString falha = QString::fromStdString(e.what());
      r.erros << "ERRO ao converter " + aspas(nome) + ": " + falha;
      log()->error("ERRO ao converter {}: {}", s(aspas(nome)), s(falha));
      // feitos advances on failures too, so the count reaches total unless the run is stopped.
      chamar(callback_progresso, {++feitos, total, nome, false, std::nullopt, std::nullopt, std::nullopt});
    }
  }
  log()->info("Lógica de conversão finalizada.");
  return r;
}

}  // namespace modulo_convert
