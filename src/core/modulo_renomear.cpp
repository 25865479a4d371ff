// The rename pipeline: collect dates and places, order by capture time, number equal names, then
// rename without ever replacing a file (files of the batch that take each other's names go
// through a temporary name first).
#include "core/modulo_renomear.h"
#include "core/modulo_renomear_interno.h"

#include "platform/plataforma.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace modulo_renomear {

namespace {

using interno::log;
using interno::utf8;

QString aspas(const QString& s) { return "'" + s + "'"; }

QString nome_de(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// Base name and extension of a file name: the extension starts at the last dot, unless every
// character before that dot is a dot too (".profile" has none).
std::pair<QString, QString> separar_extensao(const QString& nome) {
  const int ponto = nome.lastIndexOf('.');
  // Greater than 0 rules out both "no dot" (-1) and a single leading dot. "a.b.jpg" gives "a.b"
  // and ".jpg", while "..a" has no extension.
  if (ponto > 0) {
    for (int i = 0; i < ponto; ++i)
      if (nome[i] != '.') return {nome.left(ponto), nome.mid(ponto)};
  }
  return {nome, QString()};
}

// At least two digits: 3 gives " (03)", 100 gives " (100)". escolher_alvo finds the counter again
// by its leading " (", so the two must change together.
QString contador(int n) { return QStringLiteral(" (%1)").arg(n, 2, 10, QChar('0')); }

// A local file time as a wall-clock time (see the header on date-times).
QDateTime como_relogio(const QDateTime& local) { return QDateTime(local.date(), local.time(), Qt::UTC); }

// Whether anything is at the path, a dangling link included (a no-replace rename refuses it too).
bool ocupado(const QString& caminho) {
  const QFileInfo fi(caminho);
  return fi.exists() || fi.isSymLink();
}

std::optional<QDateTime> data_exif(const QString& texto) {
  if (auto d = _ler_data_hora(texto, "%Y:%m:%d %H:%M:%S")) return d;
  // Keeps the day when the time part is unreadable, as in "2023:05:01   :  :  ": everything after
  // the first blank is dropped.
  return _ler_data_hora(texto.section(' ', 0, 0), "%Y:%m:%d");
}

// One file as pass 1 leaves it. The caminho stays the old path through the whole run, even after
// the file has moved, and nome_numerado is empty until numerar fills it.
struct Coletado {
  QString caminho;  // absolute
  // Used for sorting only; the date text of the name, if wanted, is already in base.
  QDateTime data;
  QString base;
  QString ext;
  QString local_meta;  // the place for the metadata ("LocalDesconhecido" left out)
  QString bairro;
  QString estado;
  QString nome_numerado;
};

// A file waiting under its temporary name for its target to become free. The item pointer leads
// into itens_, so that vector must not grow or be reordered once renomear has begun.
struct Adiado {
  QString temporario;
  QString alvo;
  const Coletado* item;
  size_t registro;  // its index in renomeados / renomeados_caminhos
};

class Execucao {
 public:
  Execucao(bool simulacao, bool geo, bool usar_data, const QString& personalizado, bool gravar_local,
           std::shared_ptr<FlagInterromper> flag, CallbackProgresso progresso, CallbackRenomeado renomeado)
      : simulacao_(simulacao), geo_(geo), usar_data_(usar_data), personalizado_(_limpar_parte_nome(personalizado)),
        gravar_local_(gravar_local), flag_(std::move(flag)), progresso_(std::move(progresso)),
        renomeado_(std::move(renomeado)) {}

  ResultadoRenomear rodar(const QStringList& entradas) {
    coletar(entradas);
    std::stable_sort(itens_.begin(), itens_.end(),
                     [](const Coletado& a, const Coletado& b) { return a.data < b.data; });
    if (interrompido()) return {};
    numerar();
    if (!simulacao_) {
      // The fields the metadata will overwrite, read for the whole batch in few ExifTool runs.
      QStringList caminhos;
      for (const Coletado& c : itens_) caminhos << c.caminho;
      campos_antes_ = _ler_campos_renomear_lote(caminhos, flag_ ? &flag_->interromper : nullptr);
    }
    renomear();
    completar_trocas();
    if (!simulacao_) ler_campos_gravados();
    log()->info("[Renomear] Concluído: {} renomeado(s), {} pulado(s), {} sem GPS, {} falha(s) de geocodificação, {} erro(s)",
                r_.renomeados.size(), r_.pulados.size(), r_.sem_gps.size(), r_.falhas_geocodificacao.size(),
                r_.erros.size());
    return std::move(r_);
  }

 private:
  // Without a flag the run can't be stopped.
  bool interrompido() const { return flag_ && flag_->interromper.load(); }

  void avisar_progresso(int feitos, int total, const QString& nome) {
    if (!progresso_) return;
    // An exception from the caller's function is swallowed, so that it can't end the run between
    // two files.
    try {
      progresso_(feitos, total, nome);
    } catch (const std::exception& e) {
      log()->debug("[Renomear] Falha no callback de progresso: {}", e.what());
    } catch (...) {
    }
  }

  void avisar_renomeado(const QString& antigo, const QString& novo) {
    if (!renomeado_) return;
    try {
      renomeado_(antigo, novo);
    } catch (const std::exception& e) {
      log()->debug("[Renomear] Falha no callback de arquivo renomeado: {}", e.what());
    } catch (...) {
    }
  }

  // Pass 1: date, place and name parts of each file.
  void coletar(const QStringList& entradas) {
    const int total = entradas.size();
    int feitos = 0;
    for (const QString& entrada : entradas) {
      if (interrompido()) break;
      const QFileInfo fi(entrada);
      if (!fi.isFile()) {
        avisar_progresso(++feitos, total, fi.fileName());
        continue;
      }
      const QString caminho = fi.absoluteFilePath();
      const QString nome = fi.fileName();
      std::optional<QDateTime> data;
      QString parte_data;
      QString local;
      QString bairro, estado, falha_geo;
      auto marcar_data = [&](const QDateTime& d) {
        if (!data) data = d;
        if (usar_data_ && parte_data.isEmpty()) parte_data = d.toString("yyyyMMdd HH-mm-ss");
      };

      if (_data_via_exiftool(caminho))
        if (auto d = _get_data_video(caminho)) marcar_data(*d);

      QString erro;
      const auto tags = _ler_tags_exif(caminho, &erro);
      if (tags) {
        const auto& texto = tags->date_time_original ? tags->date_time_original : tags->date_time_digitized;
        if (texto)
          if (auto d = data_exif(*texto)) marcar_data(*d);
      } else {
        log()->debug("[Renomear] EXIF não lido em {}: {}", utf8(nome), utf8(erro));
      }
      if (geo_) {
        Coordenadas pos = tags ? _get_decimal_coords(*tags) : Coordenadas{};
        const QString ext = separar_extensao(nome).second.toLower();
        if (!pos.first && ext != ".jpg" && ext != ".jpeg") pos = _get_coords_exiftool(caminho);
        if (pos.first && pos.second) {
          if (gravar_local_) {
            const LocalTags lt = _get_location_tags(pos.first, pos.second);
            if (!lt.cidade.isEmpty()) {
              local = _formatar_geo_nome(lt.cidade, lt.estado);
            } else {
              local = _get_location_name(pos.first, pos.second, &falha_geo).value_or(QString());
            }
            bairro = lt.bairro;
            estado = lt.estado;
          } else {
            local = _get_location_name(pos.first, pos.second, &falha_geo).value_or(QString());
          }
          // The name still carries the marker, but the result says the lookup failed and why.
          if (local == QLatin1String(GEO_ERRO))
            r_.falhas_geocodificacao << aspas(nome) + ": " +
                                            (falha_geo.isEmpty() ? QStringLiteral("falha desconhecida") : falha_geo);
          if (local.isEmpty()) local = QString::fromLatin1(GEO_LOCAL_DESCONHECIDO);
        }
      }
      if (!data) {
        const QDateTime mtime = fi.lastModified();
        marcar_data(como_relogio(mtime.isValid() ? mtime : QDateTime::currentDateTime()));
      }

      QStringList partes;
      if (!parte_data.isEmpty()) partes << parte_data;
      if (geo_) {
        const QString limpo = _limpar_parte_nome(local);
        if (!limpo.isEmpty())
          partes << limpo;
        else
          r_.sem_gps << nome;
      }
      if (!personalizado_.isEmpty()) partes << personalizado_;
      if (partes.isEmpty()) {
        r_.pulados << aspas(nome) + ": nenhuma opção de nome selecionada";
        continue;
      }
      Coletado c;
      c.caminho = caminho;
      c.data = *data;
      c.base = partes.join(' ');
      c.ext = separar_extensao(nome).second;
      c.local_meta = local == QLatin1String(GEO_LOCAL_DESCONHECIDO) ? QString() : local;
      c.bairro = bairro;
      c.estado = estado;
      itens_.push_back(std::move(c));
      avisar_progresso(++feitos, total, nome);
    }
  }

  // Pass 2: equal names get counters (all names do when there is no date part).
  void numerar() {
    QHash<QString, int> vistos;
    int seq = 0;
    for (Coletado& c : itens_) {
      // With dates, the count is per base name, whatever the folder or extension: three files with
      // base X become "X", "X (01)" and "X (02)". Without dates one sequence runs through the
      // whole batch, even across different places: "Natal (01)", "Rio (02)".
      if (usar_data_) {
        const int n = vistos.value(c.base, 0);
        vistos[c.base] = n + 1;
        c.nome_numerado = n == 0 ? c.base : c.base + contador(n);
      } else {
        c.nome_numerado = c.base + contador(++seq);
      }
    }
  }

  // The free target of a file: its numbered name, or with a fresh counter when a file outside the
  // batch holds that name. Absent when 99 counters are all taken.
  std::optional<QString> escolher_alvo(const Coletado& c, const QSet<QString>& antigos) const {
    const QString pasta = QFileInfo(c.caminho).absolutePath();
    const QString proprio = plataforma::chave_presenca(c.caminho);
    // The counter from pass 2 is cut off so that a new one replaces it: "X (02)" is retried as "X
    // (01)", not as "X (02) (01)".
    const int corte = c.nome_numerado.lastIndexOf(QLatin1String(" ("));
    const QString sem_contador = corte >= 0 ? c.nome_numerado.left(corte) : c.nome_numerado;
    QString alvo = QDir(pasta).filePath(c.nome_numerado + c.ext);
    for (int n = 1; ocupado(alvo); ++n) {
      const QString k = plataforma::chave_presenca(alvo);
      // A name held by the file itself or by another file of the batch is accepted: the first
      // needs no move, and renomear_um deals with the second.
      if (k == proprio || antigos.contains(k)) break;
      // Reached with n = 100 only when the name with counter 99 is taken too. The name returned is
      // not reserved; the rename that refuses to replace makes the final check.
      if (n > 99) {
        log()->error("Muitos conflitos para o arquivo {}. Pulando.", utf8(nome_de(c.caminho)));
        return std::nullopt;
      }
      alvo = QDir(pasta).filePath(sem_contador + contador(n) + c.ext);
    }
    return alvo;
  }

  void registrar(const Coletado& c, const QString& alvo) {
    r_.renomeados << aspas(nome_de(c.caminho)) + " -> " + aspas(nome_de(alvo));
    r_.renomeados_caminhos.push_back({c.caminho, alvo, std::nullopt, std::nullopt});
  }

  // Writes the rename metadata and notes in the record the fields it overwrites, so that the undo
  // can give the user's title and keywords back.
  void gravar_metadados(const Coletado& c, const QString& novo, size_t registro) {
    std::optional<ordered_json> anteriores;
    if (const auto it = campos_antes_.find(CacheDatas::chave(c.caminho)); it != campos_antes_.end()) {
      anteriores = it->second;
    } else {
      QString erro;
      anteriores = _ler_campos_renomear(novo, &erro);
      if (!anteriores)
        log()->debug("[Renomear] Campos não lidos antes de gravar em {}: {}", utf8(nome_de(novo)), utf8(erro));
    }
    if (gravar_local_)
      _gravar_metadados_renomear(novo, c.nome_numerado, c.local_meta, c.bairro, c.estado);
    else
      _gravar_metadados_renomear(novo, c.nome_numerado);
    if (anteriores && registro < r_.renomeados_caminhos.size()) r_.renomeados_caminhos[registro].campos_anteriores = *anteriores;
  }

  // What the metadata left in each file, read back in few ExifTool runs: the undo writes the old
  // values back only over exactly these (a field the format can't hold stays as it was). Run
  // even after a stop, or the files renamed so far would lose their fields for good.
  void ler_campos_gravados() {
    QStringList caminhos;
    for (const auto& p : r_.renomeados_caminhos)
      if (p.campos_anteriores) caminhos << p.novo;
    if (caminhos.isEmpty()) return;
    const auto lidos = _ler_campos_renomear_lote(caminhos);
    for (auto& p : r_.renomeados_caminhos) {
      if (!p.campos_anteriores) continue;
      if (const auto it = lidos.find(CacheDatas::chave(p.novo)); it != lidos.end()) {
        p.campos_gravados = it->second;
        continue;
      }
      QString erro;
      p.campos_gravados = _ler_campos_renomear(p.novo, &erro);
      if (!p.campos_gravados) {
        log()->warn("[Renomear] Campos gravados não lidos em {}: {}; o desfazer trará só o nome",
                    utf8(nome_de(p.novo)), utf8(erro));
        p.campos_anteriores.reset();
      }
    }
    // Nothing changed (a file type ExifTool can't write): nothing for the undo to give back.
    for (auto& p : r_.renomeados_caminhos)
      if (p.campos_anteriores && p.campos_gravados && *p.campos_anteriores == *p.campos_gravados) {
        p.campos_anteriores.reset();
        p.campos_gravados.reset();
      }
  }

  // Pass 3.
  void renomear() {
    QSet<QString> antigos;
    // All old paths are gathered before the first rename, so a target held by a file later in the
    // order is recognised as one of the batch.
    for (const Coletado& c : itens_) antigos.insert(plataforma::chave_presenca(c.caminho));
    const int total = static_cast<int>(itens_.size());
    int feitos = 0;
    for (const Coletado& c : itens_) {
      if (interrompido()) break;
      const QString nome = nome_de(c.caminho);
      if (const auto alvo = escolher_alvo(c, antigos)) renomear_um(c, *alvo, antigos);
      avisar_progresso(++feitos, total, nome);
    }
  }

  void renomear_um(const Coletado& c, const QString& alvo, const QSet<QString>& antigos) {
    const QString linha = aspas(nome_de(c.caminho)) + " -> " + aspas(nome_de(alvo));
    if (simulacao_) {
      log()->info("SIMULAR: {}", utf8(linha));
      return;
    }
    const bool mesmo = plataforma::chave_presenca(alvo) == plataforma::chave_presenca(c.caminho);
    QString erro;
    if (mesmo || plataforma::renomear_sem_substituir(c.caminho, alvo, &erro)) {
      log()->info("Renomeado: {}", utf8(linha));
      registrar(c, alvo);
      gravar_metadados(c, alvo, r_.renomeados_caminhos.size() - 1);
      avisar_renomeado(c.caminho, alvo);
      return;
    }
    if (ocupado(alvo) && antigos.contains(plataforma::chave_presenca(alvo))) {
      // Another file of the batch still holds the name: step aside and finish after the pass.
      const QString temporario = c.caminho + SUFIXO_TEMPORARIO;
      QString erro_tmp;
      if (plataforma::renomear_sem_substituir(c.caminho, temporario, &erro_tmp)) {
        adiados_.push_back({temporario, alvo, &c, r_.renomeados_caminhos.size()});
        registrar(c, alvo);
        return;
      }
      erro = erro_tmp;
    }
    r_.erros << "ERRO ao processar " + aspas(nome_de(c.caminho)) + ": " + erro;
  }

  // A swap whose target is still held (its holder was cancelled, failed or skipped) goes back to
  // its old name and leaves the record; only when that name is taken too does it stay under the
  // temporary name, recorded as such, so that the undo brings back this very file.
  void completar_trocas() {
    std::vector<size_t> desfeitos;
    for (const Adiado& a : adiados_) {
      QString erro;
      if (plataforma::renomear_sem_substituir(a.temporario, a.alvo, &erro)) {
        log()->info("Renomeado (adiado): {} -> {}", utf8(aspas(nome_de(a.item->caminho))), utf8(aspas(nome_de(a.alvo))));
        gravar_metadados(*a.item, a.alvo, a.registro);
        avisar_renomeado(a.item->caminho, a.alvo);
        continue;
      }
      log()->error("[Renomear] Falha ao finalizar {} -> {}: {}", utf8(aspas(nome_de(a.temporario))),
                   utf8(aspas(nome_de(a.alvo))), utf8(erro));
      QString erro_volta;
      if (plataforma::renomear_sem_substituir(a.temporario, a.item->caminho, &erro_volta)) {
        log()->info("[Renomear] Troca desfeita, arquivo de volta ao nome antigo: {}", utf8(aspas(nome_de(a.item->caminho))));
        desfeitos.push_back(a.registro);
      } else {
        log()->error("[Renomear] Nome antigo ocupado; arquivo mantido como {}: {}", utf8(aspas(nome_de(a.temporario))),
                     utf8(erro_volta));
        r_.renomeados[static_cast<qsizetype>(a.registro)] =
            aspas(nome_de(a.item->caminho)) + " -> " + aspas(nome_de(a.temporario));
        r_.renomeados_caminhos[a.registro].novo = a.temporario;
        erro += " (arquivo mantido como " + aspas(nome_de(a.temporario)) + ")";
      }
      r_.erros << "ERRO ao finalizar " + aspas(nome_de(a.alvo)) + ": " + erro;
    }
    std::sort(desfeitos.rbegin(), desfeitos.rend());
    for (const size_t i : desfeitos) {
      r_.renomeados.removeAt(static_cast<qsizetype>(i));
      r_.renomeados_caminhos.erase(r_.renomeados_caminhos.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  const bool simulacao_, geo_, usar_data_;
  const QString personalizado_;
  const bool gravar_local_;
  std::shared_ptr<FlagInterromper> flag_;
  CallbackProgresso progresso_;
  CallbackRenomeado renomeado_;
  std::vector<Coletado> itens_;
  std::vector<Adiado> adiados_;
  std::unordered_map<QString, ordered_json> campos_antes_;  // by CacheDatas::chave of the old path
  ResultadoRenomear r_;
};

}  // namespace

// Each refused character is replaced one for one: "Rio/SP" gives "Rio-SP". Trimming comes last, so
// blanks made from control characters at the ends go too. A text of blanks alone ends up empty,
// which coletar takes as no part at all.
QString _limpar_parte_nome(const QString& parte) {
  static const QString recusados = QStringLiteral("/\\:*?\"<>|");
  QString s;
  s.reserve(parte.size());
  for (const QChar c : parte) {
    if (recusados.contains(c))
      s += '-';
    else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      s += ' ';
    else
      s += c;
  }
  return s.trimmed();
}

ordered_json CaminhoRenomeado::to_json() const {
  ordered_json j{{"antigo", antigo.toStdString()}, {"novo", novo.toStdString()}};
  if (campos_anteriores && campos_gravados) {
    j["campos_anteriores"] = *campos_anteriores;
    j["campos_gravados"] = *campos_gravados;
  }
  return j;
}

ordered_json ResultadoRenomear::to_json() const {
  auto lista = [](const QStringList& l) {
    ordered_json a = ordered_json::array();
    for (const QString& s : l) a.push_back(s.toStdString());
    return a;
  };
  ordered_json caminhos = ordered_json::array();
  for (const auto& c : renomeados_caminhos) caminhos.push_back(c.to_json());
  return {{"renomeados", lista(renomeados)},
          {"renomeados_caminhos", caminhos},
          {"pulados", lista(pulados)},
          {"sem_gps", lista(sem_gps)},
          {"falhas_geocodificacao", lista(falhas_geocodificacao)},
          {"erros", lista(erros)}};
}

ResultadoRenomear _logica_renomear_arquivos(const QStringList& lista_de_pastas_origem, bool simulacao,
                                            bool habilitar_geocodificacao, bool usar_padrao_data,
                                            const QString& nome_personalizado, bool gravar_localizacao,
                                            std::shared_ptr<FlagInterromper> flag_interromper,
                                            CallbackProgresso callback_progresso,
                                            CallbackRenomeado callback_arquivo_renomeado) {
  // The outer boundary that keeps the promise not to raise: an exception from any pass becomes a
  // new result that holds only the error text.
  try {
    Execucao execucao(simulacao, habilitar_geocodificacao, usar_padrao_data, nome_personalizado,
                      gravar_localizacao, std::move(flag_interromper), std::move(callback_progresso),
                      std::move(callback_arquivo_renomeado));
    return execucao.rodar(lista_de_pastas_origem);
  } catch (const std::exception& e) {
    log()->critical("CRASH em _logica_renomear_arquivos: {}", e.what());
    ResultadoRenomear r;
    r.erros << QString::fromUtf8(e.what());
    return r;
  } catch (...) {
    log()->critical("CRASH em _logica_renomear_arquivos: falha desconhecida");
    ResultadoRenomear r;
    r.erros << QStringLiteral("falha desconhecida");
    return r;
  }
}

}  // namespace modulo_renomear
