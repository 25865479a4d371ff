// Duplicate finders (identical and similar modes) and the transfer into the reject folder.
//
// Pictures are prepared (decoded, reduced, measured) ahead of the examination on a thread pool
// that keeps every core busy, finishing in any order; the grouping, progress calls, cancel points
// and messages follow the examination order exactly. At most BYTES_EM_PREPARO_MAXIMOS of their
// estimated pixel data are in memory at once, each picture's released once measured.
#include "core/modulo_duplicadas.h"

#include "core/imagem/exif_local.h"
#include "core/imagem/exif_tiff.h"
#include "core/imagem/imagem_decodificar.h"
#include "platform/plataforma.h"
#include "utils/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

#include <QFile>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

namespace modulo_duplicadas {
namespace {

std::shared_ptr<spdlog::logger> log_dup() {
  static const auto l = utils::logger("core.modulo_duplicadas");
  return l;
}
// The text goes in as an argument, not as the format, so braces in a file name are not read as
// placeholders.
void info(const QString& m) { log_dup()->info("{}", m.toStdString()); }
void aviso(const QString& m) { log_dup()->warn("{}", m.toStdString()); }
void erro_log(const QString& m) { log_dup()->error("{}", m.toStdString()); }

QString aspas(const QString& s) { return "'" + s + "'"; }
QString nome_de(const QString& caminho) { return QFileInfo(caminho).fileName(); }

// ---------- EXIF times from the raw TIFF block ----------

struct LeitorTiff {
  // Only a reference: the bytes must outlive the reader.
  const QByteArray& b;
  bool le = true;  // little endian
  bool valido = false;

  explicit LeitorTiff(const QByteArray& bytes) : b(bytes) {
    if (b.size() < 8) return;
    // The big-endian mark holds a NUL before its last byte, hence the explicit length of 4 there;
    // a plain C string would be cut to "MM".
    if (b.startsWith("II*\0")) le = true;
    else if (b.startsWith(QByteArray("MM\0*", 4))) le = false;
    else return;
    valido = true;
  }
  // Positions are 64-bit, so a 32-bit offset from the file plus a length cannot wrap around and
  // pass the test.
  bool cabe(qint64 pos, qint64 n) const { return pos >= 0 && n >= 0 && pos + n <= b.size(); }
  // u16 and u32 do no bounds check of their own; callers must have tested the range with cabe. The
  // bytes 01 02 read as 0x0201 in little endian and 0x0102 in big endian.
  uint32_t u16(qint64 p) const {
    const auto* d = reinterpret_cast<const uint8_t*>(b.constData()) + p;
    return le ? d[0] | (d[1] << 8) : (d[0] << 8) | d[1];
  }
  uint32_t u32(qint64 p) const {
    const auto* d = reinterpret_cast<const uint8_t*>(b.constData()) + p;
    return le ? d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24)
              : (uint32_t(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
  }
  // Entry offset of `tag` in the IFD at `ifd`, or -1.
  qint64 entrada(qint64 ifd, uint32_t tag) const {
    if (!cabe(ifd, 2)) return -1;
    const uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
      // Entries of 12 bytes follow a 2-byte count: for an IFD at 8, entry 2 starts at 8 + 2 + 24 =
      // 34.
      const qint64 e = ifd + 2 + qint64(i) * 12;
      // A count larger than the block can hold ends the search instead of reading outside it.
      if (!cabe(e, 12)) return -1;
      if (u16(e) == tag) return e;
    }
    return -1;
  }
  std::optional<QString> texto(qint64 ifd, uint32_t tag) const {
    const qint64 e = entrada(ifd, tag);
    if (e < 0 || u16(e + 2) != 2) return std::nullopt;  // ASCII only
    const qint64 n = u32(e + 4);
    // A value of up to 4 bytes sits inside the entry itself; a longer one, such as a 20-byte date
    // with its NUL, is reached through an offset.
    const qint64 pos = n <= 4 ? e + 8 : qint64(u32(e + 8));
    // The count comes from the file, so it is limited to 4096 and checked against the block before
    // any byte is copied.
    if (n <= 0 || n > 4096 || !cabe(pos, n)) return std::nullopt;
    QByteArray v = b.mid(pos, n);
    const int nul = v.indexOf('\0');
    if (nul >= 0) v.truncate(nul);
    // An empty text counts as absent, which lets hora_exif go on to its next tag.
    if (v.isEmpty()) return std::nullopt;
    return QString::fromLatin1(v);
  }
  qint64 ifd0() const { return valido ? qint64(u32(4)) : -1; }
  qint64 ifd_exif() const {
    // 0x8769 is the IFD0 tag that points to the Exif IFD. A missing tag gives -1, which cabe
    // rejects, so later lookups in that IFD simply find nothing.
    const qint64 e = entrada(ifd0(), 0x8769);
    return e < 0 ? -1 : qint64(u32(e + 8));
  }
};

// The first present of the given (tag, in Exif IFD?) pairs.
std::optional<QString> hora_exif(const QByteArray& tiff, std::initializer_list<std::pair<uint32_t, bool>> tags) {
  const LeitorTiff t(tiff);
  if (!t.valido) return std::nullopt;
  const qint64 ifd0 = t.ifd0(), exif = t.ifd_exif();
  // The order of the list is the order of preference. Without an Exif IFD its tags are passed over
  // and those of IFD0 are still tried.
  for (const auto& [tag, no_exif] : tags) {
    if (auto v = t.texto(no_exif ? exif : ifd0, tag)) return v;
  }
  return std::nullopt;
}

// "2023:07:14 10:05:09" is accepted. "0000:00:00 00:00:00" fits the pattern but is no valid date,
// so it counts as no time at all.
std::optional<QDateTime> ler_hora(const QString& texto) {
  static const QRegularExpression re(R"(^(\d{4}):(\d{1,2}):(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})$)");
  const auto m = re.match(texto.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QTime h(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  if (!d.isValid() || !h.isValid()) return std::nullopt;
  return QDateTime(d, h, Qt::UTC);  // naive times: differences without zone rules
}

// ---------- inputs ----------

// The extension as the finders compare it: from the last dot that is not a leading one.
QString extensao_maiuscula(const QString& nome) {
  int inicio = 0;
  while (inicio < nome.size() && nome[inicio] == '.') ++inicio;
  const int ponto = nome.lastIndexOf('.');
  // "foto.png" gives ".PNG". For ".png" inicio is 1 and ponto is 0, so the result is empty.
  return ponto > inicio ? nome.mid(ponto).toUpper() : QString();
}

bool suportado(const QString& caminho) {
  return EXTENSOES_IMAGEM_SUPORTADAS.contains(extensao_maiuscula(nome_de(caminho)));
}

// The added slash keeps "/a/refugo2" from counting as inside "/a/refugo". An empty folder key
// matches nothing, which switches the exclusion off.
bool dentro_de(const QString& chave, const QString& chave_pasta) {
  return !chave_pasta.isEmpty() && (chave == chave_pasta || chave.startsWith(chave_pasta + "/"));
}

// Depth first: a folder's own files in listing order, then its sub-folders; the reject folder and
// everything in it left out; symbolic links to folders are not followed (no loops).
void percorrer(const QString& pasta, const QString& chave_refugo, QStringList& arquivos) {
  // The recursion repeats this test at each level, so a reject folder nested inside an input is
  // skipped as well.
  if (dentro_de(plataforma::chave_presenca(pasta), chave_refugo)) return;
  const QDir dir(pasta);
  // The listing order matters beyond appearance: it decides which picture becomes a group's
  // reference and which of two equal scores is kept.
  const auto ordem = QDir::Name | QDir::IgnoreCase;
  for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, ordem)) {
    const QString c = dir.filePath(n);
    if (suportado(c)) arquivos << c;
  }
  for (const QString& n : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, ordem))
    percorrer(dir.filePath(n), chave_refugo, arquivos);
}

// Each input file once, by presence key, in first-seen order: a file given both by itself and
// through its folder would otherwise be its own duplicate, and the transfer would move the only copy.
class Vistos {
 public:
  // One object has to serve all inputs of a run, since the keys it remembers are what links a file
  // to its earlier appearance.
  void acrescentar(const QStringList& caminhos, QStringList& destino) {
    for (const QString& c : caminhos) {
      const QString chave = plataforma::chave_presenca(c);
      if (chaves_.contains(chave)) continue;
      chaves_.insert(chave);
      destino << c;
    }
  }

 private:
  QSet<QString> chaves_;
};

// ---------- preparation ahead of the examination ----------

MedidaImagem medir_dados(const QString& caminho, const QByteArray& dados);

std::atomic<qint64> g_limite_bytes{0};  // 0: BYTES_EM_PREPARO_MAXIMOS
// Highest total reserved since it was last taken. It is shared by the whole process, while each
// Orcamento counts its own em_uso_.
std::atomic<qint64> g_pico_bytes{0};

// Estimated bytes of the pictures in preparation, admitted in the order they are taken: a
// reservation waits for its turn and then while the others hold too much; with nothing else held
// it always passes, so a large picture is slow but never starved by the smaller ones behind it.
class Orcamento {
 public:
  explicit Orcamento(qint64 limite) : limite_(limite) {}
  // The picture taken `posicao`-th (each position once, every one of them); false when
  // cancelled while waiting.
  bool reservar(qsizetype posicao, qint64 n) {
    std::unique_lock trava(m_);
    cv_.wait(trava, [&] { return cancelado_ || (posicao == vez_ && (em_uso_ == 0 || em_uso_ + n <= limite_)); });
    if (cancelado_) return false;
    ++vez_;
    em_uso_ += n;
    qint64 pico = g_pico_bytes.load();
    while (em_uso_ > pico && !g_pico_bytes.compare_exchange_weak(pico, em_uso_)) {
    }
    trava.unlock();
    cv_.notify_all();  // the next position's turn
    return true;
  }
  void liberar(qint64 n) {
    {
      std::lock_guard trava(m_);
      em_uso_ -= n;
    }
    cv_.notify_all();
  }
  void cancelar() {
    {
      std::lock_guard trava(m_);
      cancelado_ = true;
    }
    cv_.notify_all();
  }

 private:
  const qint64 limite_;
  std::mutex m_;
  std::condition_variable cv_;
  qint64 em_uso_ = 0;
  qsizetype vez_ = 0;
  bool cancelado_ = false;
};

// What preparing one picture is charged against the budget. The one place the estimate is taken.
qint64 custo_em_preparo(const QString& caminho) { return bytes_para_preparar(caminho); }

// Threads a finder's pool gets: one per core besides the finder's own thread, which works too.
int ajudantes_por_nucleo() { return std::clamp(QThread::idealThreadCount(), 1, 16) - 1; }

// The pool of one finder run, shared by its phases (the similar mode's time pass and its
// measures) so that its threads are started once.
struct PoolDaBusca {
  QThreadPool pool;
  PoolDaBusca() {
    pool.setMaxThreadCount(std::max(1, ajudantes_por_nucleo()));
    pool.setExpiryTimeout(-1);  // kept until the run ends
  }
};

// Works out tarefa(0) .. tarefa(n - 1) on a thread pool and hands the results over strictly in
// that order. Items are taken in `ordem` (a permutation of 0 .. n - 1; list order when empty),
// each by the next thread free, so one slow item holds up its own thread only; an item finished
// ahead waits in its slot. The caller's thread, when the next item is not ready, works on the
// next one nobody has taken instead of waiting: on a busy machine a pool thread may wait for a
// core, the caller's thread keeps its own. At the end (or when `parar` is set) the items under
// way finish and no new one starts.
template <class T>
class EmOrdem {
 public:
  // tarefa(i, vez, parar): item i, the vez-th taken (0, 1, ... in taking order); callable from any
  // thread; it sees `parar` set once the owner stops.
  using Tarefa = std::function<T(qsizetype, qsizetype, const std::atomic<bool>&)>;

  EmOrdem(QThreadPool& pool, qsizetype n, Tarefa tarefa, std::vector<qsizetype> ordem = {})
      : estado_(std::make_shared<Estado>(n, std::move(tarefa), std::move(ordem))) {
    const int ajudantes = static_cast<int>(
        std::min<qsizetype>(std::min(ajudantes_por_nucleo(), pool.maxThreadCount()), std::max<qsizetype>(0, n - 1)));
    for (int i = 0; i < ajudantes; ++i) {
      {
        std::lock_guard trava(estado_->m);
        ++estado_->ajudantes_ativos;
      }
      auto estado = estado_;
      pool.start([estado] {
        while (tomar_uma(*estado)) {
        }
        {
          std::lock_guard trava(estado->m);
          --estado->ajudantes_ativos;
        }
        estado->cv_pronto.notify_all();
      });
    }
  }
  ~EmOrdem() { parar(); }
  // Stops: no new item starts; waits for this one's items under way. `antes` runs after `parar`
  // is set and before the wait (to release items waiting on something else).
  void parar(const std::function<void()>& antes = {}) {
    Estado& e = *estado_;
    e.parar.store(true);
    if (antes) antes();
    std::unique_lock trava(e.m);
    e.cv_pronto.wait(trava, [&] { return e.ajudantes_ativos == 0; });
  }
  qsizetype tamanho() const { return estado_->n; }
  // The next item in order (i from 0 up; at most n calls).
  T proxima() {
    Estado& e = *estado_;
    const size_t i = static_cast<size_t>(e.entregues++);
    for (;;) {
      {
        std::unique_lock trava(e.m);
        if (e.prontos[i]) break;
        if (e.proxima_a_tomar.load() >= e.n) {
          e.cv_pronto.wait(trava, [&] { return e.prontos[i].has_value(); });
          break;
        }
      }
      tomar_uma(e);
    }
    std::lock_guard trava(e.m);
    T v = std::move(*e.prontos[i]);
    e.prontos[i].reset();
    return v;
  }

 private:
  struct Estado {
    Estado(qsizetype n_, Tarefa t, std::vector<qsizetype> o)
        : n(n_), tarefa(std::move(t)), ordem(std::move(o)), prontos(static_cast<size_t>(n_)) {}
    const qsizetype n;
    const Tarefa tarefa;
    const std::vector<qsizetype> ordem;
    std::atomic<qsizetype> proxima_a_tomar{0};
    std::atomic<bool> parar{false};
    std::mutex m;  // prontos, ajudantes_ativos
    std::condition_variable cv_pronto;
    std::vector<std::optional<T>> prontos;
    int ajudantes_ativos = 0;
    qsizetype entregues = 0;  // the owner's thread only
  };

  // Works on the next item nobody has taken; false when none is left.
  static bool tomar_uma(Estado& e) {
    const qsizetype vez = e.proxima_a_tomar.fetch_add(1);
    if (vez >= e.n) return false;
    const qsizetype i = e.ordem.empty() ? vez : e.ordem[static_cast<size_t>(vez)];
    T v = e.tarefa(i, vez, e.parar);
    {
      std::lock_guard trava(e.m);
      e.prontos[static_cast<size_t>(i)] = std::move(v);
    }
    e.cv_pronto.notify_all();
    return true;
  }

  std::shared_ptr<Estado> estado_;
};

// Byte-identical files of one run (the same photo copied under another name) get the measures of
// the first one measured: the measures depend on the bytes alone (pixels, EXIF), so the record is
// the same, without a second decode. A candidate must have the same size and content hash and is
// then compared byte for byte. A failed measure is never shared (it may be the machine's, such as
// memory), and a file whose twin is still being measured is measured itself: the results never
// depend on which thread got there first.
class MedidasIguais {
 public:
  std::optional<MedidaImagem> procurar(const QString& caminho, const QByteArray& dados, size_t hash) {
    std::vector<MedidaImagem> candidatos;
    {
      std::lock_guard trava(m_);
      const auto [a, b] = feitas_.equal_range(Chave{dados.size(), hash});
      for (auto it = a; it != b; ++it) candidatos.push_back(it->second);
    }
    for (MedidaImagem& m : candidatos) {
      QFile f(m.caminho);
      if (!f.open(QIODevice::ReadOnly) || f.size() != dados.size() || f.readAll() != dados) continue;
      m.caminho = caminho;
      return std::move(m);
    }
    return std::nullopt;
  }
  void guardar(const MedidaImagem& m, qsizetype tamanho, size_t hash) {
    if (m.erro) return;
    std::lock_guard trava(m_);
    feitas_.emplace(Chave{tamanho, hash}, m);
  }
  static size_t hash_de(const QByteArray& dados) { return qHash(dados, size_t(0x9e3779b97f4a7c15ull)); }

 private:
  using Chave = std::pair<qsizetype, size_t>;
  struct HashChave {
    size_t operator()(const Chave& c) const { return c.second ^ (size_t(c.first) * 0x9e3779b97f4a7c15ull); }
  };
  std::mutex m_;
  std::unordered_multimap<Chave, MedidaImagem, HashChave> feitas_;
};

// Measures the files of a list ahead of the examination (EmOrdem), in any order, and hands the
// results over in list order; a picture finished ahead waits as its small measure record, its
// pixels already released. The byte budget bounds the pixels in memory at once.
class PreparadorEmOrdem {
 public:
  PreparadorEmOrdem(QThreadPool& pool, const QStringList& arquivos)
      : orcamento_(std::make_shared<Orcamento>(limite_atual())),
        em_ordem_(
            pool, arquivos.size(),
            [arquivos, orcamento = orcamento_, iguais = std::make_shared<MedidasIguais>()](
                qsizetype i, qsizetype vez, const std::atomic<bool>& parar) {
              const QString& c = arquivos[i];
              MedidaImagem m{c, 0, 0, 0, 0, 0, std::nullopt, QString("cancelado")};
              if (parar.load()) return m;
              // The header read runs before the turn, beside the other threads' decodes.
              const qint64 bytes = custo_em_preparo(c);
              if (!orcamento->reservar(vez, bytes)) return m;
              QString motivo;
              const QByteArray dados = imagem::ler_arquivo(c, 0, &motivo);
              if (dados.isEmpty()) {
                m.erro = motivo.isEmpty() ? QStringLiteral("não foi possível decodificar") : motivo;
              } else {
                const size_t hash = MedidasIguais::hash_de(dados);
                if (auto igual = iguais->procurar(c, dados, hash)) {
                  m = std::move(*igual);
                } else {
                  m = medir_dados(c, dados);
                  iguais->guardar(m, dados.size(), hash);
                }
              }
              orcamento->liberar(bytes);
              return m;
            },
            ordem_de_preparo(arquivos)) {}
  ~PreparadorEmOrdem() {
    em_ordem_.parar([this] { orcamento_->cancelar(); });
  }
  // The next picture of the list; prepares others, or waits, while it is still being prepared.
  MedidaImagem proxima() {
    if (entregues_ >= em_ordem_.tamanho())
      return MedidaImagem{{}, 0, 0, 0, 0, 0, std::nullopt, QString("fim da lista")};
    ++entregues_;
    return em_ordem_.proxima();
  }

 private:
  static qint64 limite_atual() {
    const qint64 limite = g_limite_bytes.load();
    return limite > 0 ? limite : BYTES_EM_PREPARO_MAXIMOS;
  }
  // Within each run of JANELA pictures of the list, the larger files are taken first: a large
  // picture taken last would keep one thread busy while the others have nothing left. The runs
  // keep the results (handed over in list order) coming steadily.
  static std::vector<qsizetype> ordem_de_preparo(const QStringList& arquivos) {
    constexpr qsizetype JANELA = 64;
    std::vector<qsizetype> ordem(static_cast<size_t>(arquivos.size()));
    std::vector<qint64> tamanho(ordem.size());
    for (qsizetype i = 0; i < arquivos.size(); ++i) {
      ordem[static_cast<size_t>(i)] = i;
      tamanho[static_cast<size_t>(i)] = QFileInfo(arquivos[i]).size();
    }
    for (qsizetype a = 0; a < arquivos.size(); a += JANELA) {
      const auto b = std::min(arquivos.size(), a + JANELA);
      std::stable_sort(ordem.begin() + a, ordem.begin() + b, [&](qsizetype x, qsizetype y) {
        return tamanho[static_cast<size_t>(x)] > tamanho[static_cast<size_t>(y)];
      });
    }
    return ordem;
  }
  std::shared_ptr<Orcamento> orcamento_;
  EmOrdem<MedidaImagem> em_ordem_;
  qsizetype entregues_ = 0;
};

// ---------- grouping and the record ----------

struct Grupo {
  // Stays in examination order. The first member is the reference that later pictures are compared
  // with.
  std::vector<MedidaImagem> membros;
  QStringList horas;  // similar mode: EXIF text per member
};

QString f1(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.1f", v);
  return QString::fromLatin1(b);
}

// A null hora leaves the EXIF part out, as in the identical mode. The size shown is the stored
// one, before any turn by orientation.
QString linha(const MedidaImagem& m, const QString* hora) {
  QString s = aspas(nome_de(m.caminho)) + " (Res: " + QString::number(m.largura_armazenada) + "x" +
              QString::number(m.altura_armazenada) + ", Nitidez: " + f1(m.nitidez) + ", Score: " + f1(m.score);
  if (hora) s += ", EXIF: " + *hora;
  return s + ")";
}

// Groups of two or more, members by score (highest first, ties in examination order).
void preencher(std::vector<Grupo>& grupos, bool com_hora, ResultadoDuplicadas& r) {
  for (Grupo& g : grupos) {
    if (g.membros.size() < 2) continue;
    // Sorts indices rather than members, so membros and horas stay paired. Scores 5, 9, 9 give the
    // order 1, 2, 0: member 1 is kept, members 2 and 0 are rejected.
    std::vector<size_t> ordem(g.membros.size());
    for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](size_t a, size_t b) { return g.membros[a].score > g.membros[b].score; });
    const MedidaImagem& mantido = g.membros[ordem[0]];
    // With com_hora set, horas must hold one text for each member.
    r.mantidos << linha(mantido, com_hora ? &g.horas[ordem[0]] : nullptr);
    r.mantidos_caminhos << mantido.caminho;
    GrupoMiniaturas gm{mantido.caminho, {}};
    for (size_t i = 1; i < ordem.size(); ++i) {
      const MedidaImagem& m = g.membros[ordem[i]];
      r.refugo << linha(m, com_hora ? &g.horas[ordem[i]] : nullptr) + " -> (Original: " + nome_de(mantido.caminho) + ")";
      // refugo and refugo_caminhos grow together, so the same index means the same picture; the
      // transfer loops work from the paths alone.
      r.refugo_caminhos << m.caminho;
      gm.refugos << m.caminho;
    }
    r.grupos_miniaturas.push_back(std::move(gm));
  }
}

bool interrompido(const std::shared_ptr<FlagInterromper>& f) { return f && f->interromper.load(); }

// An exception escaping from here would reach the finder's outer catch and cut the search short,
// so it is logged and dropped.
void progresso(const CallbackProgresso& cb, int feitos, int total) {
  if (!cb) return;
  try {
    cb(feitos, total);
  } catch (const std::exception& e) {
    erro_log(QString("Erro no callback de progresso: ") + e.what());
  } catch (...) {
    erro_log("Erro no callback de progresso.");
  }
}

// motivo must not be null: it is written on each failure and left alone on success.
bool criar_pasta(const QString& pasta, QString* motivo) {
  if (pasta.isEmpty()) {
    *motivo = "caminho vazio";
    return false;
  }
  if (QFileInfo(pasta).isDir()) return true;
  if (QFileInfo::exists(pasta)) {
    *motivo = "já existe e não é uma pasta: " + pasta;
    return false;
  }
  if (!QDir().mkpath(pasta)) {
    *motivo = "não foi possível criar " + pasta;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ordered_json ResultadoDuplicadas::to_json() const {
  auto lista = [](const QStringList& l) {
    ordered_json a = ordered_json::array();
    for (const QString& s : l) a.push_back(s.toStdString());
    return a;
  };
  ordered_json j;
  j["mantidos"] = lista(mantidos);
  j["mantidos_caminhos"] = lista(mantidos_caminhos);
  j["refugo"] = lista(refugo);
  j["refugo_caminhos"] = lista(refugo_caminhos);
  // Set before the loop so that a result without groups still carries an empty array under this
  // key.
  j["grupos_miniaturas"] = ordered_json::array();
  for (const auto& g : grupos_miniaturas)
    j["grupos_miniaturas"].push_back({{"mantido", g.mantido.toStdString()}, {"refugos", lista(g.refugos)}});
  j["erros_leitura"] = lista(erros_leitura);
  j["erros_transferencia"] = lista(erros_transferencia);
  return j;
}

namespace {
imagem::OpcoesDecodificacao opcoes_de_medida() {
  imagem::OpcoesDecodificacao op;
  op.em_pe = false;       // turned after the reduction, as the measures were defined
  op.lado_minimo = 2048;  // DCT scaling only while at least twice the 1024 target
  op.ler_metadados = true;
  op.threads_heif = 1;    // the finders' pool is the parallelism
  return op;
}
}  // namespace


MedidaImagem medir_imagem(const QString& caminho) {
  QString motivo;
  const QByteArray dados = imagem::ler_arquivo(caminho, 0, &motivo);
  if (dados.isEmpty()) {
    MedidaImagem m;
    m.caminho = caminho;
    m.erro = motivo.isEmpty() ? QStringLiteral("não foi possível decodificar") : motivo;
    return m;
  }
  return medir_dados(caminho, dados);
}

namespace {
MedidaImagem medir_dados(const QString& caminho, const QByteArray& dados) {
  MedidaImagem m;
  m.caminho = caminho;
  try {
    imagem::OpcoesDecodificacao op = opcoes_de_medida();
    // A JPEG is reduced as its rows come out of the decoder: it is never held whole.
    std::optional<ReducaoEmLinhas> reducao;
    op.receber_linha = [&reducao](const imagem::ImagemDecodificada& i, const uint8_t* linha) {
      if (!reducao) reducao.emplace(i.largura, i.altura, 3, i.largura_armazenada, i.altura_armazenada, 1024);
      reducao->linha(linha);
    };
    QString motivo;
    auto img = imagem::decodificar_dados(dados, op, &motivo);
    if (!img || (!reducao && !img->valida())) {
      m.erro = motivo.isEmpty() ? QStringLiteral("não foi possível decodificar") : motivo;
      return m;
    }
    m.largura_armazenada = img->largura_armazenada;
    m.altura_armazenada = img->altura_armazenada;
    m.data_exif = hora_exif(img->exif, {{36867, true}, {36868, true}, {306, false}});
    img->exif = {};  // for a TIFF, the whole file
    Plano8 p;
    if (reducao) {
      p = reducao->resultado();
      reducao.reset();
    } else {
      p = Plano8{img->largura, img->altura, 3, std::move(img->pixels)};
      img->pixels = {};
      p = reduzir_para_caber(std::move(p), m.largura_armazenada, m.altura_armazenada, 1024);
    }
    if (p.vazio()) {
      m.erro = QStringLiteral("imagem vazia");
      return m;
    }
    // Both measures start from the same grey picture. Grey is taken pixel by pixel, so it may be
    // taken before the EXIF turn: the turned grey picture is the grey of the turned one, with a
    // third of the bytes to move.
    Plano8 cinza = para_cinza(p);
    p = {};
    if (!img->orientacao_aplicada && img->orientacao_exif >= 2 && img->orientacao_exif <= 8)
      cinza = girar_por_orientacao(cinza, img->orientacao_exif);
    m.hash = hash_perceptual(cinza);
    m.nitidez = _calcular_nitidez_de_img(cinza);
    m.score = _calcular_score_qualidade(double(m.largura_armazenada) * m.altura_armazenada, m.nitidez);
  } catch (const std::bad_alloc&) {
    m.erro = QStringLiteral("memória insuficiente");
  } catch (const std::exception& e) {
    m.erro = QString::fromUtf8(e.what());
  }
  return m;
}
}  // namespace

namespace {
// A file that cannot be opened also answers false, and the caller then takes the general metadata
// route.
bool e_tiff(const QString& caminho) {
  QFile f(caminho);
  return f.open(QIODevice::ReadOnly) && imagem::e_cabecalho_tiff(f.read(8));
}
}  // namespace

std::optional<QString> _extrair_data_exif(const QString& caminho) {
  try {
    if (e_tiff(caminho)) {
      // The picture layer's metadata read takes only the file's first slice; a TIFF's Exif IFD
      // often follows the image data.
      const exif_local::LeituraExif leitura = exif_local::ler(caminho);
      if (!leitura.legivel()) return std::nullopt;
      // Same preference as the two tags used for other formats below: the time the picture was
      // taken, then DateTime.
      for (const char* chave : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTime"}) {
        auto v = leitura.bloco.texto(chave);
        // Embedded NULs are removed before the test for emptiness; a text made only of NULs would
        // otherwise pass as a date.
        if (v) v->remove(QChar(0));
        if (v && !v->isEmpty()) return v;
      }
      return std::nullopt;
    }
    auto meta = imagem::ler_metadados(caminho);
    if (!meta) return std::nullopt;
    return hora_exif(meta->exif, {{36867, true}, {306, false}});
  } catch (...) {
    // Any failure counts as no date, and the similar mode then leaves the picture out.
    return std::nullopt;
  }
}

qint64 bytes_para_preparar(const QString& caminho) {
  // As medir_imagem decodes it. A JPEG's rows go straight into the reduction, which holds its
  // horizontal pass (or, where it can't start with one, the gathered picture); other formats hold
  // their pixels plus the copy made while they are reduced.
  imagem::OpcoesDecodificacao op = opcoes_de_medida();
  op.receber_linha = [](const imagem::ImagemDecodificada&, const uint8_t*) {};
  // The file itself is held whole while it is decoded (or compared with a byte-identical twin).
  const auto custo = imagem::custo_de_decodificacao(caminho, op);
  if (!custo) return 0;
  const qint64 arquivo = QFileInfo(caminho).size();
  if (custo->em_linhas)
    return arquivo + custo->bytes_pico +
           ReducaoEmLinhas::bytes_pico(custo->largura, custo->altura, 3, custo->largura_armazenada,
                                       custo->altura_armazenada, 1024);
  return arquivo + custo->bytes_pico + custo->bytes_saida();
}

// Reads and clears in one step, so a peak recorded by another thread in between is not lost.
qint64 tomar_pico_bytes_em_preparo() { return g_pico_bytes.exchange(0); }

// Zero or a negative value brings back the built-in limit.
void definir_limite_bytes_em_preparo(qint64 limite) { g_limite_bytes.store(limite > 0 ? limite : 0); }

bool _executar_transferencia(const QString& caminho_origem, const QString& pasta_destino, const QString& nome_arquivo,
                             bool usar_modo_copia) {
  return _executar_transferencia(caminho_origem, pasta_destino, nome_arquivo, usar_modo_copia, nullptr);
}

// caminho_destino may be null and is written only on success, with the name actually taken.
bool _executar_transferencia(const QString& caminho_origem, const QString& pasta_destino, const QString& nome_arquivo,
                             bool usar_modo_copia, QString* caminho_destino) {
  try {
    QString motivo;
    if (!criar_pasta(pasta_destino, &motivo)) {
      erro_log("Erro ao transferir " + aspas(caminho_origem) + ": " + motivo);
      return false;
    }
    // The free name is only a guess until the no-replace move takes it; another writer may win
    // the race, so a taken name is asked for again.
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
      const QString nome = utils::gerar_nome_unico_padrao(pasta_destino, nome_arquivo);
      const QString destino = QDir(pasta_destino).filePath(nome);
      if (plataforma::mover_sem_substituir(caminho_origem, destino, usar_modo_copia, &motivo)) {
        if (nome != nome_arquivo) info("Arquivo renomeado: " + nome_arquivo + " -> " + nome);
        if (caminho_destino) *caminho_destino = destino;
        return true;
      }
      // Another attempt makes sense only while the destination is taken and the source is still
      // there; otherwise the last reason is logged and the call fails.
      if (!QFileInfo::exists(destino) || !QFileInfo::exists(caminho_origem)) break;
    }
    erro_log("Erro ao transferir " + aspas(caminho_origem) + " para " + aspas(pasta_destino) + ": " + motivo);
    return false;
  } catch (const std::exception& e) {
    erro_log("Erro ao transferir " + aspas(caminho_origem) + ": " + e.what());
    return false;
  }
}

ResultadoDuplicadas _logica_encontrar_duplicadas(const QStringList& lista_de_pastas_origem,
                                                 const QString& pasta_destino_duplicadas, bool executar_transferencia,
                                                 bool usar_modo_copia, std::shared_ptr<FlagInterromper> flag,
                                                 CallbackProgresso callback, std::optional<int> threshold) {
  ResultadoDuplicadas r;
  try {
    const int limite = threshold.value_or(HASH_THRESHOLD);
    QString motivo;
    if (!criar_pasta(pasta_destino_duplicadas, &motivo)) {
      r.erros_leitura << "Erro ao criar pasta de refugo: " + motivo;
      erro_log(r.erros_leitura.back());
      return r;
    }
    const QString chave_refugo = plataforma::chave_presenca(pasta_destino_duplicadas);

    // What each input brings, listed before any picture is opened so preparation can run ahead.
    struct Entrada {
      bool contada = false;
      QStringList arquivos;
    };
    std::vector<Entrada> entradas;
    QStringList todos;
    Vistos vistos;
    for (const QString& bruto : lista_de_pastas_origem) {
      const QString p = QDir::cleanPath(bruto);
      const QFileInfo fi(p);
      Entrada e;
      QStringList achados;
      if (!fi.exists()) {
        e.contada = true;
      } else if (fi.isFile()) {
        e.contada = true;
        if (suportado(p)) achados << p;
      } else if (fi.isDir()) {
        percorrer(p, chave_refugo, achados);
      }
      vistos.acrescentar(achados, e.arquivos);
      todos << e.arquivos;
      entradas.push_back(std::move(e));
    }

    const int total = static_cast<int>(lista_de_pastas_origem.size());
    int contados = 0;
    std::vector<Grupo> grupos;
    PoolDaBusca pool;
    PreparadorEmOrdem preparador(pool.pool, todos);
    for (size_t i = 0; i < entradas.size(); ++i) {
      if (interrompido(flag)) {
        info("[Duplicadas] Interrompido pelo usuário.");
        break;
      }
      const QString& bruto = lista_de_pastas_origem[static_cast<qsizetype>(i)];
      const QFileInfo fi(QDir::cleanPath(bruto));
      if (!fi.exists()) aviso("Caminho não encontrado: " + bruto);
      else if (!fi.isFile() && !fi.isDir()) aviso("Caminho ignorado (não é arquivo nem pasta): " + bruto);
      for (qsizetype k = 0; k < entradas[i].arquivos.size(); ++k) {
        MedidaImagem m = preparador.proxima();
        if (m.erro) {
          r.erros_leitura << "Arquivo ignorado (corrompido ou ilegível): " + aspas(nome_de(m.caminho)) + " — " + *m.erro;
          aviso(r.erros_leitura.back());
          continue;
        }
        Grupo* destino = nullptr;
        for (Grupo& g : grupos) {
          const MedidaImagem& p = g.membros.front();
          if (p.largura_armazenada != m.largura_armazenada || p.altura_armazenada != m.altura_armazenada ||
              p.data_exif != m.data_exif)
            continue;
          if (distancia_hash(p.hash, m.hash) <= limite) {
            destino = &g;
            break;
          }
        }
        if (destino) destino->membros.push_back(std::move(m));
        else grupos.push_back(Grupo{{std::move(m)}, {}});
      }
      if (entradas[i].contada) progresso(callback, ++contados, total);
    }

    preencher(grupos, false, r);
    info(QString("[Duplicadas] Grupos de idênticas: %1; cópias para o refugo: %2")
             .arg(r.mantidos.size())
             .arg(r.refugo_caminhos.size()));

    if (executar_transferencia && !r.refugo_caminhos.isEmpty()) {
      for (const QString& c : r.refugo_caminhos) {
        if (interrompido(flag)) break;
        if (!_executar_transferencia(c, pasta_destino_duplicadas, nome_de(c), usar_modo_copia))
          r.erros_transferencia << "Falha ao transferir " + aspas(nome_de(c)) + " para o refugo.";
      }
    }
  } catch (const std::exception& e) {
    erro_log(QString("[Duplicadas] Erro inesperado: ") + e.what());
  }
  return r;
}

ResultadoDuplicadas _logica_encontrar_identicas(const QStringList& lista_pastas, const QString& pasta_destino,
                                                bool executar_transferencia, std::shared_ptr<FlagInterromper> flag,
                                                CallbackProgresso callback, int threshold) {
  // The false asks for a move rather than a copy.
  return _logica_encontrar_duplicadas(lista_pastas, pasta_destino, executar_transferencia, false, std::move(flag),
                                      std::move(callback), threshold);
}

namespace {
// The whole text has to be a number: " 12 " gives 12, "12px" gives nothing.
std::optional<int> inteiro(const QString& texto) {
  bool ok = false;
  const int v = texto.trimmed().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}
}  // namespace

// Result in seconds, at least 1: "moderado" gives 5, "7" gives 7, "-3" gives 1 and an unknown word
// gives 2.
int ler_intervalo_tempo(const QString& s) {
  static const std::map<QString, int> presets{{"conservador", 2}, {"moderado", 5}, {"agressivo", 10}};
  const auto it = presets.find(s.trimmed().toLower());
  if (it != presets.end()) return it->second;
  const auto v = inteiro(s);
  return v ? std::max(1, *v) : 2;
}

// Limit on the hash distance, held between 0 and 64: "90" gives 64, "-1" gives 0 and an unknown
// word gives 12.
int ler_limite_visual(const QString& s) {
  static const std::map<QString, int> presets{{"conservador", 8}, {"moderado", 12}, {"agressivo", 18}};
  const auto it = presets.find(s.trimmed().toLower());
  if (it != presets.end()) return it->second;
  const auto v = inteiro(s);
  return v ? std::clamp(*v, 0, 64) : 12;
}

ResultadoDuplicadas _logica_encontrar_similares(const QStringList& lista_pastas, const QString& pasta_destino,
                                                const QString& sensibilidade_tempo,
                                                const QString& sensibilidade_visual, bool executar_transferencia,
                                                std::shared_ptr<FlagInterromper> flag, CallbackProgresso callback) {
  ResultadoDuplicadas r;
  try {
    const int G = ler_intervalo_tempo(sensibilidade_tempo);
    const int H = ler_limite_visual(sensibilidade_visual);
    const QString chave_refugo = pasta_destino.isEmpty() ? QString() : plataforma::chave_presenca(pasta_destino);

    QStringList arquivos;
    Vistos vistos;
    for (const QString& bruto : lista_pastas) {
      const QString p = QDir::cleanPath(bruto);
      const QFileInfo fi(p);
      QStringList achados;
      if (!fi.exists()) {
        aviso("Caminho não encontrado: " + bruto);
      } else if (fi.isFile()) {
        if (suportado(p)) achados << p;
      } else if (fi.isDir()) {
        percorrer(p, chave_refugo, achados);
      }
      vistos.acrescentar(achados, arquivos);
    }
    if (arquivos.isEmpty()) return r;

    struct ComHora {
      QString caminho;
      QString texto;
      QDateTime hora;
    };
    std::vector<ComHora> datados;
    const int total = static_cast<int>(arquivos.size());
    // The times are read on every core ahead of this loop; progress and the cancel point still
    // come file by file, in order.
    PoolDaBusca pool;
    EmOrdem<std::optional<QString>> horas(
        pool.pool, total, [&arquivos](qsizetype i, qsizetype, const std::atomic<bool>& parar) -> std::optional<QString> {
          return parar.load() ? std::nullopt : _extrair_data_exif(arquivos[i]);
        });
    for (int i = 0; i < total; ++i) {
      if (interrompido(flag)) return ResultadoDuplicadas{};
      const std::optional<QString> texto = horas.proxima();
      if (texto) {
        if (auto h = ler_hora(*texto)) datados.push_back({arquivos[i], *texto, *h});
      }
      progresso(callback, i + 1, total);
    }
    if (datados.empty()) {
      r.erros_leitura << "Nenhum arquivo com timestamp EXIF encontrado para análise de similares temporais.";
      return r;
    }

    std::stable_sort(datados.begin(), datados.end(), [](const ComHora& a, const ComHora& b) { return a.hora < b.hora; });
    std::vector<std::vector<ComHora>> cadeias;
    for (size_t i = 0; i < datados.size(); ++i) {
      if (i > 0 && datados[i - 1].hora.secsTo(datados[i].hora) <= G) cadeias.back().push_back(datados[i]);
      else cadeias.push_back({datados[i]});
    }
    std::erase_if(cadeias, [](const auto& c) { return c.size() < 2; });

    QStringList a_preparar;
    for (const auto& c : cadeias)
      for (const auto& m : c) a_preparar << m.caminho;
    const int membros = static_cast<int>(a_preparar.size());
    int feitos = 0;
    bool parar = false;
    PreparadorEmOrdem preparador(pool.pool, a_preparar);
    for (const auto& cadeia : cadeias) {
      std::vector<Grupo> grupos;
      for (const ComHora& item : cadeia) {
        if (interrompido(flag)) {
          parar = true;
          break;
        }
        MedidaImagem m = preparador.proxima();
        if (m.erro) {
          r.erros_leitura << "Erro ao ler " + aspas(nome_de(m.caminho)) + ": " + *m.erro;
          aviso(r.erros_leitura.back());
        } else {
          Grupo* destino = nullptr;
          for (Grupo& g : grupos) {
            if (distancia_hash(g.membros.front().hash, m.hash) <= H) {
              destino = &g;
              break;
            }
          }
          if (!destino) {
            grupos.push_back(Grupo{});
            destino = &grupos.back();
          }
          destino->membros.push_back(std::move(m));
          destino->horas << item.texto;
        }
        progresso(callback, ++feitos, membros);
      }
      preencher(grupos, true, r);
      if (parar) {
        info("[Similares] Interrompido pelo usuário.");
        break;
      }
    }
    info(QString("[Similares] Grupos: %1; cópias para o refugo: %2").arg(r.mantidos.size()).arg(r.refugo_caminhos.size()));

    if (executar_transferencia && !r.refugo_caminhos.isEmpty() && !pasta_destino.isEmpty()) {
      QString motivo;
      if (!criar_pasta(pasta_destino, &motivo)) erro_log("Erro ao criar pasta de refugo: " + motivo);
      for (const QString& c : r.refugo_caminhos) {
        if (interrompido(flag)) break;
        if (!_executar_transferencia(c, pasta_destino, nome_de(c), false))
          r.erros_transferencia << "Falha ao transferir " + aspas(nome_de(c)) + ".";
      }
    }
  } catch (const std::exception& e) {
    erro_log(QString("[Similares] Erro inesperado: ") + e.what());
  }
  return r;
}

}  // namespace modulo_duplicadas
