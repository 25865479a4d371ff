/*
 * Imports iPhone files one by one into the photo and video folders. A run is one Execucao: it
 * creates the folders, expands folder items into file ids, then for each file tests for a
 * duplicate, picks a free name and downloads with retries. The thread running the import and the
 * one that answers its questions meet only in FlagInterromper, which is polled between steps,
 * during waits and through the callback given to the downloader. The expansion records sizes and
 * times under the same ids the duplicate test later looks up, so it must come first. The remaining
 * functions handle names, the trash and the result's JSON.
 */
#include "core/modulo_baixar.h"

#include "core/extensoes_dispositivo.h"
#include "core/modulo_apple_device.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

namespace modulo_baixar {
namespace {

// Never destroyed: an import still finishing while the program ends may log.
auto log() {
  static auto* l = new std::shared_ptr<spdlog::logger>(utils::logger("core.modulo_baixar"));
  return *l;
}

using apple_client::ItemBaixar;
using apple_client::ResultadoBaixar;

// Recorded as the last entry of erros when the item loop stops early, whether before an item or
// during its copy.
constexpr const char* INTERROMPIDA = "Importação interrompida pelo usuário";
constexpr const char* MSG_RECONEXAO =
    "Conexão com o iPhone foi perdida e não foi possível reconectar automaticamente.\n"
    "Verifique o cabo USB e desbloqueie o iPhone.";

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// The name's text from its last dot on, upper-cased; empty when the only dot is the first character.
std::string extensao_de(const std::string& nome) {
  // "IMG.0001.jpg" gives ".JPG" because the last dot counts, while ".jpg" and "100APPLE" give an
  // empty text. The upper case matters: the extension lists are compared exactly.
  const auto ponto = nome.find_last_of('.');
  if (ponto == std::string::npos || ponto == 0) return {};
  return ss(qs(nome.substr(ponto)).toUpper());
}

bool contem(const std::vector<std::string>& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

std::string ultimo_componente(const std::string& caminho) {
  const auto barra = caminho.find_last_of('/');
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

// Anything of that name, a dangling link included, by the file system's own comparison.
bool nome_ocupado(const QString& caminho) {
  // lstat does not follow links, so a link whose target is gone still counts as occupying the
  // name; stat would report it as missing.
  struct stat st {};
  return ::lstat(QFile::encodeName(caminho).constData(), &st) == 0;
}

bool arquivo_regular(const QString& caminho) {
  struct stat st {};
  return ::lstat(QFile::encodeName(caminho).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names directly in a target folder by their upper-cased form, read once per run and kept up
// to date with the files the run adds: a duplicate is looked for without regard to case, which
// the file system here does not give.
class IndiceNomes {
 public:
  explicit IndiceNomes(QString pasta) : pasta_(std::move(pasta)) {}
  // The folder is read at the first lookup, not at construction. The reference points into the
  // hash, and operator[] may insert and move entries, so use it up before calling this class
  // again.
  const QStringList& com_nome(const QString& nome) {
    if (!lido_) {
      lido_ = true;
      const auto nomes = QDir(pasta_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      for (const QString& n : nomes) nomes_[n.toUpper()].append(n);
    }
    return nomes_[nome.toUpper()];
  }
  void adicionar(const QString& nome) {
    QStringList& l = nomes_[nome.toUpper()];
    // Before the first read nothing is added, since that read will find the file on disk by
    // itself; adding it here too would list the name twice. After the read, this is how a new file
    // becomes known.
    if (lido_ && !l.contains(nome)) l.append(nome);
  }
  const QString& pasta() const { return pasta_; }

 private:
  QString pasta_;
  bool lido_ = false;
  QHash<QString, QStringList> nomes_;
};

// Whether a regular file at caminho has this size and, when both times are known and not zero, a
// modification time at most 2 s from ts.
bool mesmo_arquivo(const QString& caminho, int64_t tamanho, std::optional<double> ts) {
  struct stat st {};
  // A link never matches, even when it points to an identical file, because lstat describes the
  // link itself.
  if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<int64_t>(st.st_size) != tamanho) return false;
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  // With ts 1000.0, a file stamped 1001.5 matches and one stamped 1002.5 does not. The tolerance
  // absorbs file systems that store times coarsely. Without a usable time on both sides, the equal
  // size tested above decides alone.
  if (ts && *ts != 0 && mtime != 0) return std::fabs(*ts - mtime) <= 2.0;
  return true;
}

// The same clock the file system stamps files with.
timespec agora_grosso() {
  // A finer clock can run slightly ahead of the stamp given to a file created just afterwards,
  // which would make that file look older than the try and keep it from being removed.
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}

// A worker killed mid-copy leaves its hidden temporary file where the file system has no unnamed
// files (exFAT, FAT, NTFS drives): those made since the try began are removed.
void remover_temporarios_desde(const QString& pasta, const timespec& inicio) {
  // Only regular files with the temporary name pattern are candidates, and those whose status last
  // changed before inicio are left alone, as they do not belong to this try.
  const QDir dir(pasta);
  const auto nomes = dir.entryList({QStringLiteral(".devbridge-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& nome : nomes) {
    const QString c = dir.filePath(nome);
    struct stat st {};
    if (::lstat(QFile::encodeName(c).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Status change time: a copy stamped with the device's old time still counts as new.
    if (st.st_ctim.tv_sec < inicio.tv_sec || (st.st_ctim.tv_sec == inicio.tv_sec && st.st_ctim.tv_nsec < inicio.tv_nsec))
      continue;
    if (QFile::remove(c)) log()->info("Arquivo temporário de cópia interrompida removido: " + ss(c));
    else log()->warn("Não foi possível remover arquivo temporário: " + ss(c));
  }
}

// Closes the file service on every way out of the expansion.
class SessaoExpansao {
 public:
  explicit SessaoExpansao(std::unique_ptr<modulo_apple_device::ServicoArquivos> s) : s_(std::move(s)) {}
  ~SessaoExpansao() {
    // An exception leaving a destructor would end the program, notably when the object is being
    // destroyed because the listing itself threw.
    try {
      if (s_) s_->fechar();
    } catch (...) {
      // nothing to do: the listing is over
    }
  }
  modulo_apple_device::ServicoArquivos& operator*() { return *s_; }

 private:
  std::unique_ptr<modulo_apple_device::ServicoArquivos> s_;
};

// One file found while expanding a folder, with its full item id. An absent size means the file is
// copied without a duplicate test.
struct Encontrado {
  std::string id;
  std::optional<int64_t> tamanho;
  std::optional<int64_t> mtime_ns;
};

// Depth first, in the order the device lists the entries.
void expandir_pasta(modulo_apple_device::ServicoArquivos& afc, const std::string& udid, const std::string& pasta,
                    std::vector<Encontrado>& saida) {
  std::vector<std::string> nomes;
  try {
    // A folder that can't be listed is logged and passed over; its siblings and what was already
    // found stay in the result.
    nomes = afc.listdir(pasta);
  } catch (const std::exception& e) {
    log()->warn("Erro ao listar pasta Apple " + pasta + ": " + e.what());
    return;
  }
  for (const auto& nome : nomes) {
    if (extensoes_dispositivo::PASTAS_OCULTAS.count(nome)) continue;
    std::string caminho = pasta + "/" + nome;
    // A folder path ending in a slash would give "/DCIM//100APPLE"; it becomes "/DCIM/100APPLE".
    // The search restarts after each replacement, so a run of three or more slashes also shrinks
    // to one.
    for (auto p = caminho.find("//"); p != std::string::npos; p = caminho.find("//")) caminho.replace(p, 2, "/");
    try {
      // The try block covers a single entry, so one that can't be queried is skipped without
      // losing the rest of the folder.
      const auto info = afc.stat(caminho);  // one question answers both "folder?" and the size
      if (info.pasta) {
        expandir_pasta(afc, udid, caminho, saida);
        continue;
      }
      const std::string ext = extensao_de(nome);
      if (contem(EXTENSOES_FOTOS, ext) || contem(EXTENSOES_VIDEOS, ext))
        saida.push_back({"APPLE:" + udid + ":" + caminho, info.st_size, info.st_mtime_ns});
    } catch (const std::exception& e) {
      log()->debug("Erro ao processar item " + nome + " na pasta Apple: " + e.what());
    }
  }
}

// Puts the error's type before its message, as in "OSError: disk full". erro_local recognises
// local failures by exactly this prefix, so changing the format would also change which failures
// are retried.
std::string texto_falha(const std::exception& e) {
  if (const auto* w = dynamic_cast<const apple_client::ErroWorker*>(&e)) return w->tipo() + ": " + w->what();
  if (const auto* d = dynamic_cast<const modulo_apple_device::ErroDispositivo*>(&e)) return d->tipo() + ": " + d->what();
  return std::string("RuntimeError: ") + e.what();
}

// The state of one import run: its own copy of the options, the shared flag, the device and the
// last failure reason. The flag may be null, in which case there is no user to interrupt the run
// or answer a question.
class Execucao {
 public:
  Execucao(const interno::Opcoes& o, const std::shared_ptr<FlagInterromper>& flag) : opcoes_(o), flag_(flag) {
    // Empty functions are filled in on the run's own copy, so the caller's options stay as they
    // were and later code can call both without testing them.
    if (!opcoes_.baixador)
      opcoes_.baixador = [](const std::string& udid, const std::vector<ItemBaixar>& itens, const std::function<bool()>& parar) {
        return apple_client::baixar_arquivos_em_lote(udid, itens, parar);
      };
    if (!opcoes_.abrir_sessao) opcoes_.abrir_sessao = modulo_apple_device::criar_sessao_apple;
  }

  std::vector<std::string> expandir(const std::vector<std::string>& itens) {
    std::vector<std::string> saida;
    for (const auto& item : itens) {
      const auto id = modulo_apple_device::dividir_caminho_apple(item);
      // A path such as "/DCIM/100APPLE" has no extension and is expanded;
      // "/DCIM/100APPLE/IMG_0001.JPG" passes through unchanged. Ids that can't be split also pass,
      // so that executar can report them among the errors.
      if (!id || !extensao_de(ultimo_componente(id->caminho)).empty()) {
        saida.push_back(item);
        continue;
      }
      if (!apple_client::udid_valido(id->udid)) {
        log()->error("Identificador de dispositivo inválido no item: " + json_util::dump_compacto(ordered_json(item)));
        continue;
      }
      std::vector<Encontrado> achados;
      try {
        SessaoExpansao sessao(opcoes_.abrir_sessao(id->udid));
        // achados is declared outside the try block, so files found before a failure would still
        // be used. If the session can't be opened, it stays empty and the item contributes no
        // files.
        expandir_pasta(*sessao, id->udid, id->caminho, achados);
      } catch (const std::exception& e) {
        log()->error(std::string("Erro ao conectar ao dispositivo Apple para listar pasta: ") + e.what());
      }
      log()->info("Pasta Apple " + id->caminho + " expandida em " + std::to_string(achados.size()) + " arquivo(s).");
      for (auto& a : achados) {
        // Device values replace those the caller passed for the same id. Nanoseconds become
        // seconds: 1500000000 ns is stored as 1.5. A zero time is left out, so the duplicate test
        // then goes by name and size.
        if (a.tamanho) opcoes_.tamanhos[a.id] = *a.tamanho;
        if (a.mtime_ns && *a.mtime_ns != 0) opcoes_.datas[a.id] = static_cast<double>(*a.mtime_ns) / 1e9;
        // The id is moved last because the two lines above still use it as a key.
        saida.push_back(std::move(a.id));
      }
    }
    return saida;
  }

  // The user pressed Interromper, or the program is closing.
  bool interrompido() const { return (flag_ && flag_->interromper.load()) || apple_client::encerrado(); }

  // Sleeps up to d; false as soon as the run is interrupted.
  bool esperar(std::chrono::milliseconds d) {
    // The steady clock keeps the wait's length unaffected by changes to the system time. Sleeping
    // in slices of at most 50 ms makes an interruption take effect quickly even in a wait of
    // several seconds.
    const auto fim = std::chrono::steady_clock::now() + d;
    while (!interrompido()) {
      const auto agora = std::chrono::steady_clock::now();
      if (agora >= fim) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(fim - agora, std::chrono::milliseconds(50)));
    }
    return false;
  }

  // One try per call of the downloader; the result's local path, or none with the reason kept.
  std::optional<QString> uma_tentativa(const std::string& item, const QString& pasta, const QString& nome) {
    // Taken before the worker starts, so that a temporary file it creates can't be older than this
    // mark.
    const timespec inicio = agora_grosso();
    try {
      // A batch of one file, so the reason and the retry count concern that file alone. The
      // callback lets the downloader notice an interruption while the call is still running.
      const auto resultados = opcoes_.baixador(udid_, {ItemBaixar{item, pasta, nome}}, [this] { return interrompido(); });
      if (resultados.empty()) return std::nullopt;
      const ResultadoBaixar& r = resultados.front();
      if (!r.caminho_local) {
        // When a failure brings no text, the reason from an earlier try of the same file is kept.
        if (r.erro) motivo_ = *r.erro;
        return std::nullopt;
      }
      // The worker must have put a whole file exactly where it was asked to.
      const QString esperado = QDir(pasta).filePath(nome);
      // Compared as cleaned path text, so a doubled slash or a "." part does not make equal
      // destinations differ.
      if (QDir::cleanPath(*r.caminho_local) != QDir::cleanPath(esperado)) {
        motivo_ = "o devbridge informou outro destino: " + ss(*r.caminho_local);
        return std::nullopt;
      }
      if (!arquivo_regular(esperado)) {
        motivo_ = "afc.pull() não retornou erro, mas o arquivo não apareceu no destino";
        return std::nullopt;
      }
      // A lost date is only a warning: the file is whole and the try counts as a success.
      if (r.aviso_data)
        log()->warn("[APPLE-DATA] Não foi possível preservar a data original de '" + ss(nome) + "': " + *r.aviso_data);
      return esperado;
    } catch (const apple_client::ErroWorker& e) {
      motivo_ = texto_falha(e);
      // Only a worker cut short by the time limit or an interruption is followed by this cleanup;
      // other errors just leave their reason for the caller.
      if (e.tempo_esgotado() || e.interrompido()) remover_temporarios_desde(pasta, inicio);
    } catch (const std::exception& e) {
      motivo_ = texto_falha(e);
    }
    return std::nullopt;
  }

  // The engine's side of the reconnect question. True: try again.
  bool handshake() {
    log()->info("Esgotou tentativas automáticas. Aguardando decisão do usuário...");
    // The text is stored before the flag is raised, so whoever sees the flag finds the message
    // already there.
    flag_->definir_msg_reconexao(QString::fromUtf8(MSG_RECONEXAO));
    flag_->aguardando_reconexao.store(true);
    // The answering side must store its answer in continuar_reconexao before it clears
    // aguardando_reconexao, because the answer is read as soon as this loop ends.
    while (flag_->aguardando_reconexao.load()) {
      std::this_thread::sleep_for(opcoes_.passo);
      if (flag_->interromper.load() || apple_client::encerrado()) return false;  // the question stays up; the run ends
    }
    if (flag_->continuar_reconexao.load() == FlagInterromper::Continuar::sim) {
      // The answer is used up here, so a later question can't take this one for its own.
      flag_->continuar_reconexao.store(FlagInterromper::Continuar::ausente);
      return true;
    }
    return false;
  }

  // Tells the item loop what to do next: feita and falhou settle the item, nome_tomado sends it
  // back to the duplicate test, and interrompida ends the run.
  enum class Copia { feita, falhou, nome_tomado, interrompida };

  // Tries, waits and the question, for one destination. nome_tomado: a failed try found
  // something at the destination, so the name test must be made again. interrompida: the user
  // stopped the run (the running download was ended) or the program is closing.
  Copia copiar(const std::string& item, const QString& pasta, const QString& nome, QString& local) {
    int tentativas = 0;
    while (true) {
      if (interrompido()) return Copia::interrompida;
      if (auto r = uma_tentativa(item, pasta, nome)) {
        local = *r;
        return Copia::feita;
      }
      // Tested before the interruption and the reason: with the name occupied, repeating the same
      // destination can't succeed. The caller chooses another name and calls again, and that call
      // notices a pending interruption first.
      if (nome_ocupado(QDir(pasta).filePath(nome))) return Copia::nome_tomado;
      // A download ended by the user also comes back as a failure; without this test it would
      // count as a failed try and be retried.
      if (interrompido()) return Copia::interrompida;
      // This computer refused the file: neither another try nor the cable can change that.
      if (motivo_ && erro_local(*motivo_)) {
        log()->warn("Falha local ao gravar '" + ss(nome) + "': " + *motivo_);
        return Copia::falhou;
      }
      ++tentativas;
      log()->warn("Falha ao baixar '" + ss(nome) + "' (tentativa " + std::to_string(tentativas) + ").");
      // With the default of 5 tries there are four waits of 3 s. The fifth failure goes to the
      // question instead, and a yes resets the count, allowing five more tries.
      if (tentativas < opcoes_.tentativas) {
        if (!esperar(opcoes_.espera)) return Copia::interrompida;
        continue;
      }
      // Without a flag nobody can answer, so the file fails at once instead of waiting forever.
      if (!flag_ || !handshake()) return Copia::falhou;
      tentativas = 0;
    }
  }

  // A file already in the target folder under the same name without regard to case, with the
  // device file's size and time.
  bool duplicado_em(IndiceNomes& indice, const std::string& item, const QString& nome) {
    const auto tam = opcoes_.tamanhos.find(item);
    // Neither the folder nor its index is touched in this case.
    if (tam == opcoes_.tamanhos.end()) return false;  // nothing to compare with: never skip a file on a guess
    std::optional<double> ts;
    if (auto d = opcoes_.datas.find(item); d != opcoes_.datas.end()) ts = d->second;
    for (const QString& n : indice.com_nome(nome))
      if (mesmo_arquivo(QDir(indice.pasta()).filePath(n), tam->second, ts)) return true;
    return false;
  }

  // Runs the import from folder creation to the summary. A bad id, an unknown type or a failed
  // download is recorded in the result and the loop goes on; an interruption ends it but still
  // returns what was done so far.
  std::optional<ResultadoOrganizar> executar(const std::vector<std::string>& itens_origem, const QString& pasta_fotos,
                                             const QString& pasta_videos, bool usar_modo_copia,
                                             const CallbackProgresso& callback, const std::string& acao) {
    log()->info("Iniciando organização de " + std::to_string(itens_origem.size()) + " item(ns) Apple. Fotos: " +
                ss(pasta_fotos) + " | Vídeos: " + ss(pasta_videos));
    log()->info(usar_modo_copia ? "MODO DE CÓPIA ATIVADO. Arquivos de origem não serão apagados."
                                : "MODO DE MOVIMENTAÇÃO ATIVADO. Arquivos de origem serão apagados após a transferência.");
    log()->info("Ação para duplicados: " + acao);

    const QString dup_fotos = QDir(pasta_fotos).filePath(PASTA_DUPLICADAS);
    const QString dup_videos = QDir(pasta_videos).filePath(PASTA_DUPLICADAS);
    // All four folders must exist before the device is contacted, so a bad destination stops the
    // run before any listing or download.
    for (const QString& p : {pasta_fotos, pasta_videos, dup_fotos, dup_videos}) {
      if (!QDir().mkpath(p)) {
        log()->error("Não foi possível criar pastas de destino ou duplicados. Erro: não foi possível criar '" + ss(p) + "'");
        return std::nullopt;
      }
    }

    const std::vector<std::string> itens = expandir(itens_origem);
    IndiceNomes indice_fotos(pasta_fotos), indice_videos(pasta_videos);
    const int total = static_cast<int>(itens.size());
    // The first valid id decides which device serves the downloads of this run. If no id is valid,
    // udid_ stays empty and the loop below rejects each item before it reaches a download.
    for (const auto& i : itens) {
      const auto id = modulo_apple_device::dividir_caminho_apple(i);
      if (id && apple_client::udid_valido(id->udid)) {
        udid_ = id->udid;
        break;
      }
    }

    ResultadoOrganizar r;
    int processados = 0;
    for (const auto& item : itens) {
      motivo_.reset();  // the reason belongs to one file
      const auto id = modulo_apple_device::dividir_caminho_apple(item);
      if (!id || !apple_client::udid_valido(id->udid)) {
        r.erros.push_back("Formato inválido de caminho Apple: " + item);
        continue;
      }
      if (interrompido()) {
        r.erros.push_back(INTERROMPIDA);
        break;
      }
      ++processados;
      if (callback && total > 0) {
        // An exception from the progress callback is logged and dropped, so that a display problem
        // doesn't end the import.
        try {
          callback(processados, total);
        } catch (const std::exception& e) {
          log()->error(std::string("Erro ao chamar callback de progresso (Apple): ") + e.what());
        } catch (...) {
          log()->error("Erro ao chamar callback de progresso (Apple): erro desconhecido");
        }
      }

      const std::string nome = ultimo_componente(id->caminho);
      const std::string ext = extensao_de(nome);
      const bool foto = contem(EXTENSOES_FOTOS, ext);
      if (!foto && !contem(EXTENSOES_VIDEOS, ext)) {
        r.ignorados.push_back("Ignorado (tipo não reconhecido): " + nome + " (extensão: " + ext + ")");
        continue;
      }
      const QString alvo = foto ? pasta_fotos : pasta_videos;
      const QString duplicadas = foto ? dup_fotos : dup_videos;
      IndiceNomes& indice = foto ? indice_fotos : indice_videos;
      // The visible name is used for the duplicate test and the destination, while the reports
      // keep the device's own name.
      const QString visivel = qs(nome_visivel(nome));

      bool duplicado = false, ignorado = false, copiado = false, interrompida = false;
      QString local;
      // Runs again only when the chosen name was taken during the copy. Both decisions are then
      // made afresh, since the newcomer may be the very same file and turn this item into a
      // duplicate.
      while (true) {
        duplicado = duplicado_em(indice, item, visivel);
        // Only the exact text "ignorar" skips a duplicate; any other action copies it into
        // DUPLICADAS.
        if (duplicado && acao == "ignorar") {
          ignorado = true;
          break;
        }
        // A duplicate goes to DUPLICADAS; another file whose name is taken stays in the target
        // folder under a free name. Either way nothing is replaced.
        const QString pasta = duplicado ? duplicadas : alvo;
        // Repeated for each file because the folder may have been removed since the run began. The
        // exception leaves the whole run, not just this item.
        if (!QDir().mkpath(pasta)) throw std::runtime_error("não foi possível criar a pasta '" + ss(pasta) + "'");
        const QString destino = utils::gerar_nome_unico_padrao(pasta, visivel);
        if (destino != qs(nome))
          log()->info("'" + nome + "' será gravado como '" + ss(destino) + "' em " + ss(pasta));
        const Copia c = copiar(item, pasta, destino, local);
        if (c == Copia::nome_tomado) {
          log()->warn("O nome '" + ss(destino) + "' foi ocupado durante a cópia; verificando duplicidade de novo.");
          // The index read the folder only once, so a file that appeared since must be entered by
          // hand or the next test would miss it. DUPLICADAS has no index and needs no entry.
          if (pasta == alvo) indice.adicionar(destino);
          continue;
        }
        copiado = c == Copia::feita;
        interrompida = c == Copia::interrompida;
        // Makes this copy visible to later items: a second "IMG_1.JPG" from another device folder,
        // with equal size and time, is then recognised as a duplicate of the first.
        if (copiado && !duplicado) indice.adicionar(destino);
        break;
      }
      if (interrompida) {
        log()->info("Importação interrompida durante '" + nome + "'; o arquivo não foi copiado.");
        r.erros.push_back(INTERROMPIDA);
        break;
      }
      if (ignorado) {
        r.ignorados.push_back("'" + nome + "' (Duplicado - ignorado)");
        continue;
      }
      if (!copiado) {
        std::string e = "Falha ao baixar arquivo do Apple: " + item;
        if (motivo_) e += " \xE2\x80\x94 motivo: " + *motivo_;
        r.erros.push_back(e);
        continue;
      }

      const QFileInfo fi(local);
      if (!fi.exists()) throw std::runtime_error("não foi possível ler o tamanho de '" + ss(local) + "'");
      log()->info("[APPLE] Arquivo baixado com sucesso: " + ss(local) + " (" + std::to_string(fi.size()) + " bytes)");
      // These counts include photos that went to DUPLICADAS. JPG and JPEG are not counted, and
      // each other extension, such as ".GIF", is listed once however many files have it.
      if (foto) {
        if (ext == ".HEIC" || ext == ".HEIF") ++r.heic_heif;
        else if (ext == ".PNG") ++r.png;
        else if (ext != ".JPG" && ext != ".JPEG" && !contem(r.outros_formatos, ext)) r.outros_formatos.push_back(ext);
      }
      if (duplicado) r.duplicados_meta.push_back("'" + nome + "' (Duplicado)");
      else (foto ? r.fotos : r.videos).push_back(nome);
    }
    motivo_.reset();

    log()->info("Organização Apple concluída. Fotos: " + std::to_string(r.fotos.size()) +
                ", vídeos: " + std::to_string(r.videos.size()) + ", duplicados: " + std::to_string(r.duplicados_meta.size()) +
                ", ignorados: " + std::to_string(r.ignorados.size()) + ", erros: " + std::to_string(r.erros.size()));
    return r;
  }

 private:
  interno::Opcoes opcoes_;
  std::shared_ptr<FlagInterromper> flag_;
  std::string udid_;
  // Why the current file last failed. uma_tentativa writes it, copiar uses it to decide whether
  // retrying makes sense, and executar adds it to the error text.
  std::optional<std::string> motivo_;
};

}  // namespace

std::string nome_visivel(const std::string& nome) {
  // A name without a leading dot, such as "IMG_1.jpg", is returned as it is.
  const auto primeiro = nome.find_first_not_of('.');
  if (primeiro == 0) return nome;
  const std::string resto = primeiro == std::string::npos ? std::string() : nome.substr(primeiro);
  const std::string ext = extensao_de(nome);
  // Dropping the dots must not change the extension. ".IMG_1.jpg" becomes "IMG_1.jpg", but "..jpg"
  // would become "jpg" and lose its type, so it goes on to the fallback.
  if (!resto.empty() && extensao_de(resto) == ext) return resto;
  const auto ponto = nome.find_last_of('.');
  // "..jpg" becomes "arquivo.jpg". The extension is cut from the original name, so its letter case
  // is kept.
  return "arquivo" + (ext.empty() ? std::string() : nome.substr(ponto));
}

bool erro_local(const std::string& motivo) {
  // rfind with position 0 tests only the beginning of the text: "OSError: disk full" matches,
  // "RuntimeError: OSError: disk full" does not.
  return motivo.rfind("OSError: ", 0) == 0 || motivo == "nome de arquivo local inválido";
}

// Both a refusal reported through erro and a thrown standard exception end as a log entry and
// false, so the caller needs to check only the return value.
bool _enviar_para_lixeira_windows(const QString& caminho_origem) {
  try {
    QString erro;
    if (plataforma::enviar_para_lixeira(caminho_origem, &erro)) {
      log()->debug("Arquivo enviado para a Lixeira do Windows: " + caminho_origem.toStdString());
      return true;
    }
    log()->error("Falha ao enviar arquivo para a Lixeira do Windows: " + caminho_origem.toStdString() +
                 ". Erro: " + erro.toStdString());
  } catch (const std::exception& e) {
    log()->error("Falha ao enviar arquivo para a Lixeira do Windows: " + caminho_origem.toStdString() +
                 ". Erro: " + e.what());
  }
  return false;
}

// ordered_json keeps the keys in the order written here. Empty lists and zero counts are written
// too, so a reader finds the same keys in each result.
ordered_json to_json(const ResultadoOrganizar& r) {
  return ordered_json{{"fotos", r.fotos},
                      {"videos", r.videos},
                      {"renomeados", r.renomeados},
                      {"duplicados_meta", r.duplicados_meta},
                      {"ignorados", r.ignorados},
                      {"erros", r.erros},
                      {"heic_heif", r.heic_heif},
                      {"png", r.png},
                      {"outros_formatos", r.outros_formatos}};
}

void FlagInterromper::definir_msg_reconexao(const QString& texto) {
  std::lock_guard<std::mutex> lk(mutex_);
  msg_reconexao_ = texto;
}

// Returns a copy made under the lock, so the caller can keep using the text while the other thread
// replaces it. It is empty until a message has first been set.
std::optional<QString> FlagInterromper::msg_reconexao() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return msg_reconexao_;
}

void FlagInterromper::definir_status(const QString& texto) {
  std::lock_guard<std::mutex> lk(mutex_);
  status_ = texto;
}

QString FlagInterromper::status() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return status_;
}

std::optional<ResultadoOrganizar> organizar_arquivos(const std::vector<std::string>& lista_de_itens_origem,
                                                     const QString& pasta_destino_fotos,
                                                     const QString& pasta_destino_videos, bool usar_modo_copia,
                                                     const CallbackProgresso& callback_progresso,
                                                     const std::shared_ptr<FlagInterromper>& flag_interromper,
                                                     const std::string& acao_duplicadas, const TamanhosItens& tamanhos,
                                                     const DatasItens& datas) {
  // Tries, waits, downloader and session opener keep their defaults; only the sizes and times come
  // from the caller.
  interno::Opcoes opcoes;
  opcoes.tamanhos = tamanhos;
  opcoes.datas = datas;
  return interno::organizar_arquivos(opcoes, lista_de_itens_origem, pasta_destino_fotos, pasta_destino_videos,
                                     usar_modo_copia, callback_progresso, flag_interromper, acao_duplicadas);
}

namespace interno {

std::optional<ResultadoOrganizar> organizar_arquivos(const Opcoes& opcoes, const std::vector<std::string>& itens,
                                                     const QString& pasta_fotos, const QString& pasta_videos,
                                                     bool usar_modo_copia, const CallbackProgresso& callback,
                                                     const std::shared_ptr<FlagInterromper>& flag,
                                                     const std::string& acao_duplicadas) {
  // Each call builds its own Execucao, so no index, reason or device carries over to the next run;
  // only the shared flag outlives it.
  Execucao e(opcoes, flag);
  return e.executar(itens, pasta_fotos, pasta_videos, usar_modo_copia, callback, acao_duplicadas);
}

}  // namespace interno

}  // namespace modulo_baixar
