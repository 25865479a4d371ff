// The revert journal and the undo of the last run's moves, conversions and renames.
#include "core/modulo_revert.h"

#include "core/modulo_configuracoes.h"
#include "core/modulo_renomear.h"
#include "platform/plataforma.h"
#include "utils/avisos_usuario.h"
#include "utils/utils.h"
#include "utils/json_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace modulo_revert {
namespace {

std::shared_ptr<spdlog::logger> log_revert() {
  static const auto l = utils::logger("core.modulo_revert");
  return l;
}

using json_util::utf8;

// Messages carry paths, which may hold braces: never use them as format strings.
void aviso(const std::string& m) { log_revert()->warn("{}", m); }
void erro_log(const std::string& m) { log_revert()->error("{}", m); }

struct Par {
  QString origem;   // where the file belongs (old name, former path)
  QString destino;  // where the run left it (new name, reject-folder copy)
};

QString normalizar(const ordered_json& valor) {
  if (!valor.is_string()) return {};
  const QString s = QString::fromStdString(valor.get<std::string>());
  return s.isEmpty() ? QString() : QDir::cleanPath(s);
}

// Pairs of the array under `chave`; elements that are not objects or lack a member are passed over.
std::vector<Par> ler_pares(const ordered_json& passo, const char* chave, const char* k_origem, const char* k_destino) {
  std::vector<Par> pares;
  if (!passo.is_object() || !passo.contains(chave) || !passo[chave].is_array()) return pares;
  for (const auto& item : passo[chave]) {
    if (!item.is_object()) continue;
    Par p{normalizar(item.value(k_origem, ordered_json())), normalizar(item.value(k_destino, ordered_json()))};
    if (p.origem.isEmpty() || p.destino.isEmpty()) continue;
    pares.push_back(std::move(p));
  }
  return pares;
}

bool e_arquivo(const QString& caminho) { return QFileInfo(caminho).isFile(); }

QString aspas(const QString& caminho) { return "'" + caminho + "'"; }

// Creates the folder that will hold `caminho`; false with the reason in *erro.
bool garantir_pasta_de(const QString& caminho, QString* erro) {
  const QString pasta = QFileInfo(caminho).absolutePath();
  if (QFileInfo(pasta).isDir()) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(pasta).toStdString()), ec);
  if (ec) {
    *erro = QString::fromLocal8Bit(ec.message().c_str());
    return false;
  }
  return true;
}

// Moves reject-folder copies back to their former paths (duplicates and conversion sources).
std::optional<QString> restaurar_pares(const std::vector<Par>& pares, const char* aviso_ocupado,
                                       const QString& prefixo_erro, QStringList& faltando) {
  for (const Par& p : pares) {
    if (!e_arquivo(p.destino)) {
      faltando << p.destino;
      continue;
    }
    QString motivo;
    if (!garantir_pasta_de(p.origem, &motivo)) return prefixo_erro + aspas(p.destino) + ": " + motivo;
    if (e_arquivo(p.origem) && p.origem != p.destino) {
      aviso(std::string(aviso_ocupado) + utf8(p.origem));
      continue;
    }
    if (p.origem == p.destino) continue;
    if (!plataforma::mover_sem_substituir(p.destino, p.origem, false, &motivo))
      return prefixo_erro + aspas(p.destino) + ": " + motivo;
  }
  return std::nullopt;
}

// The other names the free-name rule gives for "base.ext": "base (NN).ext" and
// "base_<digits>.ext". Returns the counter (or time) for ordering, or nullopt.
std::optional<qulonglong> sufixo_nome_livre(const QString& nome, const QString& base, const QString& ext,
                                            bool* numerado) {
  if (!nome.startsWith(base) || !nome.endsWith(ext) || nome.size() <= base.size() + ext.size()) return std::nullopt;
  const QString meio = nome.mid(base.size(), nome.size() - base.size() - ext.size());
  QString digitos;
  if (meio.startsWith(" (") && meio.endsWith(')') && meio.size() > 3) {
    digitos = meio.mid(2, meio.size() - 3);
    *numerado = true;
  } else if (meio.startsWith('_') && meio.size() > 1) {
    digitos = meio.mid(1);
    *numerado = false;
  } else {
    return std::nullopt;
  }
  if (!std::all_of(digitos.begin(), digitos.end(), [](QChar c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  bool ok = false;
  const qulonglong n = digitos.toULongLong(&ok);
  return ok ? std::optional<qulonglong>(n) : std::optional<qulonglong>(qulonglong(-1));
}

// Finds, for each former path, the copy the run left in the reject folder. Each name serves one
// former path only, so two same-named copies of one run both come back; among numbered names the
// lowest counter goes first, the order in which the free-name rule handed them out.
std::vector<Par> pares_no_refugo(const std::vector<QString>& antigos, const QString& pasta) {
  std::vector<Par> pares;
  const QDir dir(pasta);
  if (!QFileInfo(pasta).isDir() || !QFileInfo(pasta).isReadable()) return pares;
  const QStringList listagem =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  const std::set<QString> nomes(listagem.begin(), listagem.end());
  std::set<QString> usados;
  for (const QString& antigo : antigos) {
    const QString nome = QFileInfo(antigo).fileName();
    if (nome.isEmpty()) continue;
    QString achado;
    if (nomes.count(nome) && !usados.count(nome) && e_arquivo(dir.filePath(nome))) {
      achado = nome;
    } else {
      QString base = nome, ext;
      const int ponto = nome.lastIndexOf('.');
      if (ponto > 0) {
        base = nome.left(ponto);
        ext = nome.mid(ponto);
      }
      // (numbered before time-stamped, then by counter, then by name)
      std::tuple<int, qulonglong, QString> melhor{2, 0, QString()};
      for (const QString& candidato : listagem) {
        if (usados.count(candidato)) continue;
        bool numerado = false;
        const auto n = sufixo_nome_livre(candidato, base, ext, &numerado);
        if (!n || !e_arquivo(dir.filePath(candidato))) continue;
        const std::tuple<int, qulonglong, QString> chave{numerado ? 0 : 1, *n, candidato};
        if (chave < melhor) melhor = chave;
      }
      achado = std::get<2>(melhor);
    }
    if (achado.isEmpty()) continue;
    usados.insert(achado);
    pares.push_back({antigo, QDir::cleanPath(dir.filePath(achado))});
  }
  return pares;
}

// Puts renamed files back under their old names the way the rename itself resolves them: a pair
// whose old name is held by another pair's file waits for it, a cycle of names is broken through
// a temporary name, and every move is a no-replace rename. A pair whose old name stays held by a
// file the run did not leave there fails the step, so the journal is kept for another try.
class DesfazerRenomear {
 public:
  struct Pendente {
    Par par;
    QString atual;  // where the file is now: its new name, or a temporary name inside a cycle
  };

  // simular: moves only a picture of the files, to learn beforehand whether the step can finish.
  // com_ciclos: whether cycles are broken; a step that is going to fail leaves them alone, since
  // a later try could not tell names put back from names still exchanged.
  DesfazerRenomear(std::vector<Pendente> pendentes, std::set<QString> concluidas, bool simular, bool com_ciclos)
      : pendentes_(std::move(pendentes)), concluidas_(std::move(concluidas)), simular_(simular),
        com_ciclos_(com_ciclos) {}

  // A rename failure, with its message; otherwise nullopt and resto() holds what could not go back.
  std::optional<QString> rodar() {
    while (!pendentes_.empty()) {
      if (auto erro = mover_os_livres()) return erro;
      if (andou_) continue;
      if (com_ciclos_) {
        if (auto erro = quebrar_ciclo()) return erro;
        if (andou_) continue;
      }
      if (!marcar_ja_revertido()) break;
    }
    return std::nullopt;
  }

  const std::vector<Pendente>& resto() const { return pendentes_; }
  // Old names (presence keys) that hold their file again: moved back, or found back already.
  const std::set<QString>& devolvidos() const { return devolvidos_; }

  // Index of the pending pair whose file sits at the path, or -1.
  int dono(const QString& caminho) const {
    const QString k = plataforma::chave_presenca(caminho);
    for (size_t i = 0; i < pendentes_.size(); ++i)
      if (plataforma::chave_presenca(pendentes_[i].atual) == k) return static_cast<int>(i);
    return -1;
  }

  bool ocupado(const QString& caminho) const {
    if (simular_) {
      const auto it = quadro_.find(plataforma::chave_presenca(caminho));
      if (it != quadro_.end()) return it->second;
    }
    const QFileInfo fi(caminho);
    return fi.exists() || fi.isSymLink();
  }

  // Files parked under a temporary name go back where they were (the step failed).
  void devolver_temporarios() {
    for (const Pendente& p : pendentes_)
      if (p.atual != p.par.destino && !mover(p.atual, p.par.destino, nullptr))
        erro_log("Arquivo mantido com nome temporário ao reverter renomear: " + utf8(p.atual));
  }

 private:
  bool mover(const QString& de, const QString& para, QString* motivo) {
    if (!simular_) return plataforma::renomear_sem_substituir(de, para, motivo);
    quadro_[plataforma::chave_presenca(de)] = false;
    quadro_[plataforma::chave_presenca(para)] = true;
    return true;
  }

  void concluir(size_t i) {
    concluidas_.insert(plataforma::chave_presenca(pendentes_[i].par.origem));
    if (!simular_) devolvidos_.insert(plataforma::chave_presenca(pendentes_[i].par.origem));
    pendentes_.erase(pendentes_.begin() + static_cast<std::ptrdiff_t>(i));
    andou_ = true;
  }

  std::optional<QString> falha(const Pendente& p, const QString& motivo) {
    const QString erro = "Erro ao reverter renomear " + aspas(p.par.destino) + ": " + motivo;
    devolver_temporarios();
    return erro;
  }

  std::optional<QString> mover_os_livres() {
    andou_ = false;
    for (size_t i = 0; i < pendentes_.size();) {
      if (ocupado(pendentes_[i].par.origem)) {
        ++i;
        continue;
      }
      QString motivo;
      if (!mover(pendentes_[i].atual, pendentes_[i].par.origem, &motivo)) return falha(pendentes_[i], motivo);
      concluir(i);
    }
    return std::nullopt;
  }

  // Every old name left is held. Pairs holding each other's names in a ring: park one file.
  std::optional<QString> quebrar_ciclo() {
    andou_ = false;
    for (size_t inicio = 0; inicio < pendentes_.size(); ++inicio) {
      size_t atual = inicio;
      bool fecha = false;
      for (size_t passos = 0; passos < pendentes_.size(); ++passos) {
        const int seguinte = dono(pendentes_[atual].par.origem);
        if (seguinte < 0) break;
        if (static_cast<size_t>(seguinte) == inicio) {
          fecha = true;
          break;
        }
        atual = static_cast<size_t>(seguinte);
      }
      if (!fecha) continue;
      Pendente& p = pendentes_[inicio];
      QString motivo;
      for (int n = 0; n < 100; ++n) {
        const QString temporario = p.par.destino + ".__qlttmp__" + (n ? QString::number(n) : QString());
        if (ocupado(temporario)) continue;
        if (mover(p.atual, temporario, &motivo)) {
          p.atual = temporario;
          andou_ = true;
          return std::nullopt;
        }
      }
      return falha(p, motivo);
    }
    return std::nullopt;
  }

  // A pair already put back by an earlier undo that stopped on a failure: its old name holds its
  // file again and its new name holds the file of the pair that went back before it.
  bool marcar_ja_revertido() {
    for (size_t i = 0; i < pendentes_.size(); ++i) {
      const Pendente& p = pendentes_[i];
      if (p.atual != p.par.destino || !concluidas_.count(plataforma::chave_presenca(p.par.destino))) continue;
      if (!simular_) aviso("Destino já existe ao reverter renomear: " + utf8(p.par.origem));
      concluir(i);
      return true;
    }
    return false;
  }

  std::vector<Pendente> pendentes_;
  std::set<QString> concluidas_;  // old names whose pair is settled (put back, missing or back before)
  std::set<QString> devolvidos_;
  const bool simular_;
  const bool com_ciclos_;
  bool andou_ = false;
  std::map<QString, bool> quadro_;  // simulated occupancy by presence key
};

// A pair of a rename step with the fields its metadata overwrote, when the journal has them (an
// older journal has not: its undo gives back the names only).
struct ParRenomear {
  Par par;
  std::optional<ordered_json> anteriores;
  std::optional<ordered_json> gravados;
};

std::vector<ParRenomear> ler_pares_renomear(const PassoRevert& passo) {
  std::vector<ParRenomear> pares;
  if (!passo.is_object() || !passo.contains("renomeados_caminhos") || !passo["renomeados_caminhos"].is_array())
    return pares;
  for (const auto& item : passo["renomeados_caminhos"]) {
    if (!item.is_object()) continue;
    ParRenomear p{{normalizar(item.value("antigo", ordered_json())), normalizar(item.value("novo", ordered_json()))},
                  std::nullopt, std::nullopt};
    if (p.par.origem.isEmpty() || p.par.destino.isEmpty()) continue;
    const auto anteriores = item.find("campos_anteriores");
    const auto gravados = item.find("campos_gravados");
    if (anteriores != item.end() && gravados != item.end() && anteriores->is_object() && gravados->is_object()) {
      p.anteriores = *anteriores;
      p.gravados = *gravados;
    }
    pares.push_back(std::move(p));
  }
  return pares;
}

struct SaidaRenomear {
  QStringList& faltando;
  QStringList& campos_alterados;
};

std::optional<QString> reverter_renomear(const PassoRevert& passo, SaidaRenomear saida) {
  const std::vector<ParRenomear> pares = ler_pares_renomear(passo);
  std::vector<DesfazerRenomear::Pendente> pendentes;
  std::set<QString> concluidas;
  for (const ParRenomear& pr : pares) {
    const Par& p = pr.par;
    if (!e_arquivo(p.destino)) {
      // Gone, or already put back by an earlier undo that failed later on: told apart below.
      concluidas.insert(plataforma::chave_presenca(p.origem));
      continue;
    }
    if (p.origem == p.destino) continue;
    pendentes.push_back({p, p.destino});
  }

  std::optional<QString> erro;
  std::set<QString> devolvidos;
  if (!pendentes.empty()) {
    DesfazerRenomear ensaio(pendentes, concluidas, true, true);
    ensaio.rodar();
    DesfazerRenomear desfazer(std::move(pendentes), std::move(concluidas), false, ensaio.resto().empty());
    erro = desfazer.rodar();
    devolvidos = desfazer.devolvidos();
    if (!erro && !desfazer.resto().empty()) {
      // What is left waits, directly or through other pairs, on old names held by foreign files.
      QStringList motivos;
      for (const auto& p : desfazer.resto()) {
        if (desfazer.dono(p.par.origem) >= 0 || !desfazer.ocupado(p.par.origem)) continue;
        aviso("Destino já existe ao reverter renomear: " + utf8(p.par.origem));
        motivos << "Erro ao reverter renomear " + aspas(p.par.destino) + ": o nome antigo " + aspas(p.par.origem) +
                       " está ocupado por outro arquivo";
      }
      if (motivos.isEmpty())
        for (const auto& p : desfazer.resto())
          motivos << "Erro ao reverter renomear " + aspas(p.par.destino) + ": o nome antigo " + aspas(p.par.origem) +
                         " não pôde ser liberado";
      desfazer.devolver_temporarios();
      erro = motivos.join("; ");
    }
  }

  // The fields of every file that is back under its old name, also when the step failed: the
  // names that went back stay back, and so must the title and keywords that went with them.
  std::vector<const ParRenomear*> com_campos;
  for (const ParRenomear& pr : pares) {
    const Par& p = pr.par;
    const bool sem_destino = !e_arquivo(p.destino);
    bool de_volta = devolvidos.count(plataforma::chave_presenca(p.origem)) > 0 || p.origem == p.destino;
    if (sem_destino) {
      // Its new name is empty: the file is back when its old name holds a file once the others
      // have moved (a chain's old name is held by the next file until then).
      if (erro) continue;
      if (!e_arquivo(p.origem)) {
        saida.faltando << p.destino;
        continue;
      }
      de_volta = true;
    }
    if (de_volta && pr.anteriores) com_campos.push_back(&pr);
  }
  // What the files hold now, read in few ExifTool runs; a file the batch missed is read alone.
  QStringList origens;
  for (const ParRenomear* pr : com_campos) origens << pr->par.origem;
  const auto lidos = modulo_renomear::_ler_campos_renomear_lote(origens);
  std::optional<QString> erro_campos;
  for (const ParRenomear* pr : com_campos) {
    const Par& p = pr->par;
    const auto lido = lidos.find(modulo_renomear::CacheDatas::chave(p.origem));
    QString motivo;
    switch (modulo_renomear::_desfazer_campos_renomear(p.origem, *pr->anteriores, *pr->gravados,
                                                       lido != lidos.end() ? &lido->second : nullptr, &motivo)) {
      case modulo_renomear::ResultadoCampos::restaurados:
      case modulo_renomear::ResultadoCampos::iguais: break;
      case modulo_renomear::ResultadoCampos::alterados: saida.campos_alterados << p.origem; break;
      case modulo_renomear::ResultadoCampos::falhou:
        if (!erro_campos) erro_campos = "Erro ao restaurar os campos de " + aspas(p.origem) + ": " + motivo;
        break;
    }
  }
  if (erro) return erro;
  return erro_campos;
}

std::optional<QString> reverter_duplicadas(const PassoRevert& passo, QStringList& faltando) {
  std::vector<Par> pares = ler_pares(passo, "refugo_origem_destino", "origem", "destino");
  if (pares.empty() && passo.is_object() && passo.contains("refugo_caminhos") && passo["refugo_caminhos"].is_array()) {
    const QString pasta = normalizar(passo.value("pasta_destino_refugo", ordered_json()));
    if (!pasta.isEmpty()) {
      std::vector<QString> antigos;
      for (const auto& c : passo["refugo_caminhos"]) {
        const QString p = normalizar(c);
        if (!p.isEmpty()) antigos.push_back(p);
      }
      pares = pares_no_refugo(antigos, pasta);
    }
  }
  return restaurar_pares(pares, "Arquivo de origem já existe ao reverter duplicadas: ", "Erro ao reverter duplicadas ",
                         faltando);
}

std::optional<QString> reverter_conversao(const PassoRevert& passo, QStringList& faltando) {
  if (auto erro = restaurar_pares(ler_pares(passo, "originais_movidos_refugo", "origem", "destino"),
                                  "Arquivo de origem já existe ao reverter conversão: ",
                                  "Erro ao restaurar original do refugo ", faltando))
    return erro;
  for (const Par& p : ler_pares(passo, "convertidos_caminhos", "antigo", "novo")) {
    if (!QFileInfo::exists(p.destino)) continue;
    // Without its source the JPEG is the only copy of the picture left: keep it.
    if (!e_arquivo(p.origem)) {
      aviso("Original ausente ao reverter conversão; JPEG mantido: " + utf8(p.destino));
      continue;
    }
    if (p.origem == p.destino) continue;
    QFile jpeg(p.destino);
    if (!jpeg.remove()) return "Erro ao reverter conversão " + aspas(p.destino) + ": " + jpeg.errorString();
  }
  return std::nullopt;
}

std::mutex& trava_escrita() {
  static std::mutex m;
  return m;
}

}  // namespace

ordered_json ResultadoDesfazer::to_json() const {
  ordered_json j = ordered_json::object();
  j["ok"] = ok;
  if (faltando) {
    j["faltando"] = ordered_json::array();
    for (const QString& f : *faltando) j["faltando"].push_back(utf8(f));
  }
  if (erro) j["erro"] = utf8(*erro);
  if (campos_alterados) {
    j["campos_alterados"] = ordered_json::array();
    for (const QString& f : *campos_alterados) j["campos_alterados"].push_back(utf8(f));
  }
  return j;
}

QString caminho_revert_json() { return QDir(modulo_configuracoes::DADOS_USUARIO_DIR()).filePath("revert.json"); }

std::vector<PassoRevert> carregar_revert_json(const QString& caminho_arquivo) {
  try {
    QString ilegivel;
    switch (plataforma::presenca(caminho_arquivo, &ilegivel)) {
      case plataforma::Presenca::ausente: return {};
      case plataforma::Presenca::inacessivel:
        aviso("Erro ao carregar revert.json: " + utf8(ilegivel));
        avisos_usuario::registrar({avisos_usuario::Tipo::pasta_dados_ilegivel, QFileInfo(caminho_arquivo).absolutePath(),
                                   QString(), ilegivel});
        return {};
      case plataforma::Presenca::existe: break;
    }
    QFile f(caminho_arquivo);
    if (!f.open(QIODevice::ReadOnly)) {
      aviso("Erro ao carregar revert.json: " + utf8(f.errorString()));
      if (f.error() == QFileDevice::PermissionsError)
        avisos_usuario::registrar({avisos_usuario::Tipo::pasta_dados_ilegivel, caminho_arquivo, QString(), f.errorString()});
      return {};
    }
    std::string motivo;
    const auto valor = json_util::ler(f.readAll(), &motivo);
    // A damaged journal is kept aside: the next run's write would otherwise replace the only
    // record of what the last run changed.
    if (!valor) {
      aviso("Erro ao carregar revert.json: " + motivo);
      avisos_usuario::guardar_danificado(caminho_arquivo, QString::fromStdString(motivo));
      return {};
    }
    if (!valor->is_array()) {
      aviso("revert.json não é uma lista; ignorando.");
      avisos_usuario::guardar_danificado(caminho_arquivo, QStringLiteral("não é uma lista"));
      return {};
    }
    return std::vector<PassoRevert>(valor->begin(), valor->end());
  } catch (const std::exception& e) {
    aviso(std::string("Erro ao carregar revert.json: ") + e.what());
    return {};
  }
}

std::vector<PassoRevert> carregar_revert() { return carregar_revert_json(caminho_revert_json()); }

bool salvar_revert_json(const QString& caminho_arquivo, const std::vector<PassoRevert>& passos, QString* motivo) {
  QString falha;
  try {
    ordered_json lista = ordered_json::array();
    for (const auto& p : passos) lista.push_back(p);
    const std::string texto = json_util::dump_diario(lista);
    std::lock_guard<std::mutex> lk(trava_escrita());
    // A damaged journal that no undo has read yet is kept aside before this one replaces it.
    (void)carregar_revert_json(caminho_arquivo);
    if (plataforma::escrever_arquivo_atomico(caminho_arquivo, QByteArray::fromStdString(texto), &falha)) return true;
    if (falha.isEmpty()) falha = QStringLiteral("falha desconhecida");
  } catch (const std::exception& e) {
    falha = QString::fromUtf8(e.what());
  } catch (...) {
    falha = QStringLiteral("falha desconhecida");
  }
  erro_log("Erro ao salvar revert.json: " + utf8(falha));
  if (motivo) *motivo = falha;
  return false;
}

bool gravar_revert_json(const std::vector<PassoRevert>& passos, QString* motivo) {
  return salvar_revert_json(caminho_revert_json(), passos, motivo);
}

void limpar_revert() { gravar_revert_json({}); }

ResultadoDesfazer desfazer_ultima_execucao(const std::vector<PassoRevert>& passos) {
  ResultadoDesfazer r;
  if (passos.empty()) return r;
  QStringList faltando;
  QStringList campos_alterados;
  try {
    for (auto it = passos.rbegin(); it != passos.rend(); ++it) {
      const PassoRevert& passo = *it;
      const ordered_json tipo = passo.is_object() ? passo.value("tipo", ordered_json()) : ordered_json();
      std::optional<QString> erro;
      if (tipo == "renomear") {
        erro = reverter_renomear(passo, {faltando, campos_alterados});
      } else if (tipo == "duplicadas") {
        erro = reverter_duplicadas(passo, faltando);
      } else if (tipo == "conversao") {
        erro = reverter_conversao(passo, faltando);
      } else {
        const QString nome = tipo.is_string() ? QString::fromStdString(tipo.get<std::string>())
                                              : QString::fromStdString(tipo.dump());
        erro = "Tipo de passo desconhecido: " + aspas(nome);
      }
      if (erro) {
        erro_log(utf8(*erro));
        r.ok = false;
        r.erro = *erro;
        if (!campos_alterados.isEmpty()) r.campos_alterados = campos_alterados;
        return r;
      }
    }
  } catch (const std::exception& e) {
    erro_log(std::string("Erro ao desfazer: ") + e.what());
    r.ok = false;
    r.erro = QString::fromStdString(std::string("Erro ao desfazer: ") + e.what());
    return r;
  }
  r.faltando = faltando;
  if (!campos_alterados.isEmpty()) r.campos_alterados = campos_alterados;
  if (!faltando.isEmpty()) log_revert()->info("Desfazer concluído; arquivos não encontrados: {}", faltando.size());
  return r;
}

}  // namespace modulo_revert
