// Work files: format, strict reader, the writer thread and the old-file listing.
#include "core/fluxo_trabalho.h"

#include "core/modulo_configuracoes.h"
#include "platform/plataforma.h"
#include "utils/guarda.h"
#include "utils/i18n.h"
#include "utils/utils.h"
#include "utils/worker_base.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fluxo_trabalho {
namespace {

using Relogio = std::chrono::system_clock;

std::shared_ptr<spdlog::logger> log_fluxo() {
  static const auto l = utils::logger("core.fluxo_trabalho");
  return l;
}
// Messages carry paths, which may hold braces: never use them as format strings.
void info(const std::string& m) { log_fluxo()->info("{}", m); }
void erro_log(const std::string& m) { log_fluxo()->error("{}", m); }
std::string u8(const QString& s) { return s.toStdString(); }

// Guards the replaceable clock below, which agora reads from the writer thread as well as from
// callers.
std::mutex g_relogio_mutex;
std::function<Relogio::time_point()> g_relogio;

// ---------------------------------------------------------------------------------------------
// Strict reading
// ---------------------------------------------------------------------------------------------

struct Recusa {
  // The message for the caller. This type is what the strict reader throws from any depth;
  // ler_documento catches it and copies the text into its erro argument.
  QString texto;
};

// lugar is the path to the bad value inside the document, for example rf.grupos[2].rostos[0].bbox,
// built up by the callers as they go deeper.
[[noreturn]] void recusar(const QString& lugar, const char* chave_tipo) {
  throw Recusa{i18n::t("fluxo_trabalho.leitura.esperado")
                   .fmt({{"lugar", lugar}, {"tipo", QString(i18n::t(chave_tipo))}})};
}

QString texto_de(const ordered_json& v, const QString& lugar) {
  if (!v.is_string()) recusar(lugar, "fluxo_trabalho.leitura.tipo_texto");
  return QString::fromStdString(v.get_ref<const std::string&>());
}

// Returns a pointer into obj, or null when the key is missing; it holds as long as obj is alive
// and unchanged. A key present with a JSON null gives a non-null pointer, so callers choose
// whether null counts as absent.
const ordered_json* campo(const ordered_json& obj, const char* chave) {
  auto it = obj.find(chave);
  return it == obj.end() ? nullptr : &*it;
}

// A missing key gives an empty string, but a key with another type, null included, is refused.
QString texto_opcional(const ordered_json& obj, const char* chave, const QString& lugar) {
  const auto* v = campo(obj, chave);
  return v ? texto_de(*v, lugar + '.' + chave) : QString();
}

bool booleano_opcional(const ordered_json& obj, const char* chave, const QString& lugar) {
  const auto* v = campo(obj, chave);
  if (!v) return false;
  if (!v->is_boolean()) recusar(lugar + '.' + chave, "fluxo_trabalho.leitura.tipo_booleano");
  return v->get<bool>();
}

QStringList lista_textos(const ordered_json& obj, const char* chave, const QString& lugar) {
  QStringList saida;
  const auto* v = campo(obj, chave);
  if (!v) return saida;
  // With no outer place the key stands alone, which avoids a message that begins with a dot.
  const QString aqui = lugar.isEmpty() ? QString(chave) : lugar + '.' + chave;
  if (!v->is_array()) recusar(aqui, "fluxo_trabalho.leitura.tipo_lista_textos");
  saida.reserve(static_cast<qsizetype>(v->size()));
  qsizetype i = 0;
  for (const auto& e : *v) {
    if (!e.is_string()) recusar(aqui + '[' + QString::number(i) + ']', "fluxo_trabalho.leitura.tipo_texto");
    saida.append(QString::fromStdString(e.get_ref<const std::string&>()));
    ++i;
  }
  return saida;
}

RostoRF ler_rosto(const ordered_json& v, const QString& lugar) {
  if (!v.is_object()) recusar(lugar, "fluxo_trabalho.leitura.tipo_objeto");
  RostoRF r;
  r.caminho = texto_opcional(v, "caminho", lugar);
  const auto* bbox = campo(v, "bbox");
  const QString lugar_bbox = lugar + QStringLiteral(".bbox");
  // Unlike the other face fields the box is required, with exactly four whole numbers. Their sign
  // and the order of the corners are not tested here.
  if (!bbox || !bbox->is_array() || bbox->size() != 4) recusar(lugar_bbox, "fluxo_trabalho.leitura.tipo_bbox");
  for (size_t i = 0; i < 4; ++i) {
    const auto& n = (*bbox)[i];
    if (!n.is_number_integer()) recusar(lugar_bbox, "fluxo_trabalho.leitura.tipo_bbox");
    // Unsigned values are compared as unsigned first: 18446744073709551615 read as a signed 64-bit
    // number would become -1 and pass the range test.
    if (n.is_number_unsigned() ? n.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                               : (n.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                                  n.get<std::int64_t>() > std::numeric_limits<int>::max()))
      recusar(lugar_bbox, "fluxo_trabalho.leitura.tipo_bbox");
    r.bbox[i] = static_cast<int>(n.get<std::int64_t>());
  }
  if (const auto* s = campo(v, "score")) {
    if (!s->is_number()) recusar(lugar + QStringLiteral(".score"), "fluxo_trabalho.leitura.tipo_numero");
    r.score = s->get<double>();
  }
  return r;
}

// Missing fields keep their empty or false defaults. The arquivos list is taken as saved;
// restaurar_grupos later rebuilds it from the faces that still exist.
GrupoRF ler_grupo(const ordered_json& v, const QString& lugar) {
  if (!v.is_object()) recusar(lugar, "fluxo_trabalho.leitura.tipo_objeto");
  GrupoRF g;
  g.nome_exibicao = texto_opcional(v, "nome_exibicao", lugar);
  g.rotulo_padrao = texto_opcional(v, "rotulo_padrao", lugar);
  g.fundido = booleano_opcional(v, "fundido", lugar);
  g.avulsos = booleano_opcional(v, "avulsos", lugar);
  g.nomes = lista_textos(v, "nomes", lugar);
  g.arquivos = lista_textos(v, "arquivos", lugar);
  if (const auto* rostos = campo(v, "rostos")) {
    const QString aqui = lugar + QStringLiteral(".rostos");
    if (!rostos->is_array()) recusar(aqui, "fluxo_trabalho.leitura.tipo_lista");
    g.rostos.reserve(static_cast<qsizetype>(rostos->size()));
    qsizetype i = 0;
    for (const auto& r : *rostos) g.rostos.append(ler_rosto(r, aqui + '[' + QString::number(i++) + ']'));
  }
  return g;
}

SecaoRF ler_secao(const ordered_json& v) {
  const QString lugar = QStringLiteral("rf");
  if (!v.is_object()) recusar(lugar, "fluxo_trabalho.leitura.tipo_objeto");
  SecaoRF s;
  s.arquivos_analisados = lista_textos(v, "arquivos_analisados", lugar);
  s.arquivos_tv = lista_textos(v, "arquivos_tv", lugar);
  // Null counts as absent and leaves the optional empty, while an empty object gives an empty map;
  // secao_para_json keeps the same difference when writing.
  if (const auto* nomes = campo(v, "nomes_gravados"); nomes && !nomes->is_null()) {
    const QString aqui = QStringLiteral("rf.nomes_gravados");
    if (!nomes->is_object()) recusar(aqui, "fluxo_trabalho.leitura.tipo_objeto");
    NomesGravados mapa;
    for (const auto& [caminho, lista] : nomes->items()) {
      // The list is wrapped in an object with one key so that lista_textos can check it and name
      // the file path in its message.
      ordered_json dono = ordered_json::object();
      dono[caminho] = lista;
      mapa.insert(QString::fromStdString(caminho), lista_textos(dono, caminho.c_str(), aqui));
    }
    s.nomes_gravados = std::move(mapa);
  }
  if (const auto* grupos = campo(v, "grupos")) {
    const QString aqui = QStringLiteral("rf.grupos");
    if (!grupos->is_array()) recusar(aqui, "fluxo_trabalho.leitura.tipo_lista");
    s.grupos.reserve(static_cast<qsizetype>(grupos->size()));
    qsizetype i = 0;
    for (const auto& g : *grupos) s.grupos.append(ler_grupo(g, aqui + '[' + QString::number(i++) + ']'));
  }
  return s;
}

// The tv paths of a parsed document; throws Recusa. sem_caminho: entries without one.
QStringList ler_tv(const ordered_json& doc, int* sem_caminho) {
  QStringList tv;
  const auto* v = campo(doc, "tv");
  if (!v) return tv;
  if (!v->is_array()) recusar(QStringLiteral("tv"), "fluxo_trabalho.leitura.tipo_lista");
  tv.reserve(static_cast<qsizetype>(v->size()));
  qsizetype i = 0;
  for (const auto& e : *v) {
    // The index advances for skipped entries too, so a message gives the position in the file
    // rather than in the resulting list.
    const QString lugar = QStringLiteral("tv[%1]").arg(i++);
    if (!e.is_object()) recusar(lugar, "fluxo_trabalho.leitura.tipo_objeto");
    const auto* c = campo(e, "caminho");
    if (!c) {
      // An entry without a path is counted and passed over, while a path that is not text refuses
      // the document. sem_caminho must not be null.
      ++*sem_caminho;
      continue;
    }
    tv.append(texto_de(*c, lugar + QStringLiteral(".caminho")));
  }
  return tv;
}

// The common first step of ler_documento and reescrever_rf: valid JSON with an object at the root.
// erro may be null.
std::optional<ordered_json> analisar(const QByteArray& dados, QString* erro) {
  std::string detalhe;
  auto doc = json_util::ler(dados, &detalhe);
  if (!doc) {
    if (erro) *erro = i18n::t("fluxo_trabalho.leitura.json").fmt({{"detalhe", QString::fromStdString(detalhe)}});
    return std::nullopt;
  }
  if (!doc->is_object()) {
    if (erro)
      *erro = i18n::t("fluxo_trabalho.leitura.esperado")
                  .fmt({{"lugar", QString(i18n::t("fluxo_trabalho.leitura.raiz"))},
                        {"tipo", QString(i18n::t("fluxo_trabalho.leitura.tipo_objeto"))}});
    return std::nullopt;
  }
  return doc;
}

// Reads a regular file of at most TAMANHO_MAXIMO bytes; never opens a FIFO or a device.
std::optional<QByteArray> ler_bytes(const QString& caminho, QString* erro) {
  const QByteArray nome = QFile::encodeName(caminho);
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging; the
  // type is then tested on the open descriptor, so the test and the reading concern the same file
  // even if the path changes meanwhile.
  const int fd = ::open(nome.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (erro) *erro = i18n::t("fluxo_trabalho.leitura.nao_lido").fmt({{"detalhe", QString::fromLocal8Bit(std::strerror(errno))}});
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (erro) *erro = i18n::t("fluxo_trabalho.leitura.nao_regular");
    return std::nullopt;
  }
  if (st.st_size > TAMANHO_MAXIMO) {
    ::close(fd);
    if (erro)
      *erro = i18n::t("fluxo_trabalho.leitura.tamanho")
                  .fmt({{"tamanho", static_cast<qlonglong>(st.st_size)}, {"limite", static_cast<qlonglong>(TAMANHO_MAXIMO / (1024 * 1024))}});
    return std::nullopt;
  }
  QFile f;
  // From here the QFile closes the descriptor, so the later error returns need no close; if the
  // open fails, ownership was not taken and it is closed by hand.
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    if (erro) *erro = i18n::t("fluxo_trabalho.leitura.nao_lido").fmt({{"detalhe", f.errorString()}});
    return std::nullopt;
  }
  // Read by the size the stat gave, in steps, so that memory follows the file rather than the
  // cap; the file may still grow since the stat, so the cap is checked on what arrives.
  const qint64 esperado = static_cast<qint64>(st.st_size);
  QByteArray dados;
  // The extra byte leaves room for the probe past the expected end, so an unchanged file is read
  // without growing the buffer.
  dados.reserve(static_cast<qsizetype>(esperado) + 1);
  constexpr qint64 PASSO_LEITURA = 1 << 20;
  while (dados.size() <= TAMANHO_MAXIMO) {
    // A file of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB, then a request for one byte returns 0
    // and ends the loop. If it has grown, reading goes on in steps that never pass the cap by more
    // than one byte.
    const qsizetype antes = dados.size();
    // Up to the stat's size, then one byte to see whether the file goes on.
    const qint64 pedir = antes < esperado ? std::min<qint64>(PASSO_LEITURA, esperado - antes)
                         : antes == esperado ? 1
                                             : std::min<qint64>(PASSO_LEITURA, TAMANHO_MAXIMO + 1 - antes);
    dados.resize(antes + static_cast<qsizetype>(pedir));
    const qint64 n = f.read(dados.data() + antes, pedir);
    if (n < 0) {
      if (erro) *erro = i18n::t("fluxo_trabalho.leitura.nao_lido").fmt({{"detalhe", f.errorString()}});
      return std::nullopt;
    }
    // Trims the buffer to what really arrived; a short read would otherwise leave filler bytes in
    // the middle of the data.
    dados.resize(antes + static_cast<qsizetype>(n));
    if (n == 0) break;
  }
  // One byte over the cap is enough to know the file is too large, and the loop stops there.
  if (dados.size() > TAMANHO_MAXIMO) {
    if (erro)
      *erro = i18n::t("fluxo_trabalho.leitura.tamanho")
                  .fmt({{"tamanho", static_cast<qlonglong>(dados.size())}, {"limite", static_cast<qlonglong>(TAMANHO_MAXIMO / (1024 * 1024))}});
    return std::nullopt;
  }
  return dados;
}

bool stat_seguindo(const QString& caminho, struct stat* st) {
  // A relative path would depend on the process's current folder, so it counts as not existing.
  // stat follows links, so a link whose target is gone fails too.
  if (caminho.isEmpty() || !QDir::isAbsolutePath(caminho)) return false;
  return ::stat(QFile::encodeName(caminho).constData(), st) == 0;
}

// ---------------------------------------------------------------------------------------------
// The writer
// ---------------------------------------------------------------------------------------------

struct PedidoInteiro {
  // One whole save, self-contained: the writer thread works from these values and needs nothing
  // from the caller until the callback.
  QString caminho;
  QStringList tv;
  std::optional<SnapshotRF> rf;
  quint64 seq = 0;
  bool silencioso = true;
  // The callback is posted to this object's thread; with no object, or one already destroyed, it
  // is not called.
  QPointer<QObject> contexto;
  std::function<void(const ResultadoGravacao&)> ao_terminar;
};

struct PedidoRF {
  QString caminho;
  SnapshotRF snapshot;
  // Taken from the same counter as whole saves, so the two kinds can be ordered against each
  // other.
  quint64 seq = 0;
};

std::mutex g_costura_mutex;
std::function<bool(const QString&, const QByteArray&, QString*)> g_costura_escrita;

bool escrever(const QString& caminho, const QByteArray& dados, QString* erro) {
  std::function<bool(const QString&, const QByteArray&, QString*)> fn;
  {
    // The function is copied under the lock and called outside it, so a slow write doesn't block
    // definir_costura_escrita.
    std::lock_guard<std::mutex> lk(g_costura_mutex);
    fn = g_costura_escrita;
  }
  if (fn) return fn(caminho, dados, erro);
  return plataforma::escrever_arquivo_atomico(caminho, dados, erro);
}

QByteArray serializar(const ordered_json& doc) {
  const std::string texto = json_util::dump_diario(doc);
  return QByteArray(texto.data(), static_cast<qsizetype>(texto.size()));
}

// The module's one writer thread, made on first use and drained by encerrar(). Made with
// novo_worker: destroyed, it stops and waits.
class WorkerEscritorFluxo : public WorkerBase {
 public:
  WorkerEscritorFluxo() : WorkerBase(nullptr) { setObjectName(QStringLiteral("fluxo_trabalho")); }

  // Only silent requests are dropped; explicit saves are all written, in order. With silent A,
  // explicit A and silent B waiting, a new save of A leaves explicit A, silent B, new A. A dropped
  // request's ao_terminar is never called.
  void pedir_inteiro(PedidoInteiro p) {
    {
      std::lock_guard<std::mutex> lk(m_);
      // An autosave still waiting is superseded by any newer save of the same file.
      inteiros_.erase(std::remove_if(inteiros_.begin(), inteiros_.end(),
                                     [&](const PedidoInteiro& q) { return q.silencioso && q.caminho == p.caminho; }),
                      inteiros_.end());
      inteiros_.push_back(std::move(p));
    }
    iniciar_e_avisar();
  }

  void pedir_rf(PedidoRF p) {
    {
      std::lock_guard<std::mutex> lk(m_);
      // There is a single waiting slot and the highest number keeps it: with 5 waiting, 7 replaces
      // it and 4 is discarded.
      if (!rf_ || rf_->seq < p.seq) rf_ = std::move(p);
    }
    iniciar_e_avisar();
  }

  // True means nothing is waiting or being written; false means the time ran out. A negative
  // timeout waits without limit.
  bool aguardar(int timeout_ms) {
    std::unique_lock<std::mutex> lk(m_);
    // ocupado_ is needed because the writer takes a request out of the queue before writing it: an
    // empty queue alone doesn't mean the file is on disk.
    auto ocioso = [&] { return inteiros_.empty() && !rf_ && !ocupado_; };
    if (timeout_ms < 0) {
      ocioso_cv_.wait(lk, ocioso);
      return true;
    }
    return ocioso_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), ocioso);
  }

 protected:
  void executar() override {
    // Whatever is left when the loop ends (a stop with work pending, or a failure the base logs)
    // counts as done for aguardar().
    struct AoSair {
      WorkerEscritorFluxo& e;
      // As a destructor this also runs when laco leaves by an exception, so a thread in aguardar
      // is woken instead of waiting for a writer that has gone.
      ~AoSair() {
        std::lock_guard<std::mutex> lk(e.m_);
        e.inteiros_.clear();
        e.rf_.reset();
        e.ocupado_ = false;
        e.ocioso_cv_.notify_all();
      }
    } ao_sair{*this};
    laco();
  }

  void ao_parar() override {
    {
      std::lock_guard<std::mutex> lk(m_);
      // Changed under m_ because the writer tests it inside its wait; without the lock the change
      // could fall between the test and the sleep, and the wake-up would be missed.
      parar_ = true;
    }
    cv_.notify_all();
  }

 private:
  void iniciar_e_avisar() {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (parar_) return;
    }
    // The thread starts with the first request. A notification sent before it reaches its wait
    // does no harm, since the wait tests the queue before sleeping.
    if (!isRunning()) start();
    cv_.notify_all();
  }

  void laco() {
    for (;;) {
      std::optional<PedidoInteiro> inteiro;
      std::optional<PedidoRF> rf;
      {
        std::unique_lock<std::mutex> lk(m_);
        // Each pass begins by declaring the previous request finished, under the same lock that
        // aguardar uses, and wakes the waiters if nothing else is queued.
        ocupado_ = false;
        if (inteiros_.empty() && !rf_) ocioso_cv_.notify_all();
        // A stop doesn't discard the queue here: waiting requests are still taken one by one, and
        // the loop returns only once both places are empty.
        cv_.wait(lk, [&] { return parar_ || !inteiros_.empty() || rf_; });
        // Whole saves first: a face section waiting behind one is then seen against its number.
        if (!inteiros_.empty()) {
          inteiro = std::move(inteiros_.front());
          inteiros_.pop_front();
        } else if (rf_) {
          rf = std::move(rf_);
          // Moving from an optional leaves it holding a moved-from value; without this reset the
          // loop would see a request again and write an emptied section.
          rf_.reset();
        } else {
          return;  // stop asked, nothing pending
        }
        ocupado_ = true;
      }
      // A failed request is logged and the loop goes on, so one bad save doesn't end the thread
      // for those behind it.
      try {
        if (inteiro) gravar_inteiro(*inteiro);
        if (rf) gravar_rf(*rf);
      } catch (...) {
        utils::log_falha(log_fluxo(), "Erro no escritor de trabalhos:", std::current_exception());
      }
    }
  }

  void gravar_inteiro(PedidoInteiro& p) {
    ResultadoGravacao r;
    r.caminho = p.caminho;
    r.n = static_cast<int>(p.tv.size());
    try {
      std::optional<SnapshotRF> rf = std::move(p.rf);
      // The document is built before the lock is taken, which keeps the locked part down to the
      // write itself. Its date is the moment of writing, not of the request.
      const QByteArray dados = serializar(montar_documento(p.tv, rf, agora()));
      std::lock_guard<std::mutex> trava(_autosave_lock());
      r.ok = escrever(p.caminho, dados, &r.erro);
    } catch (const std::exception& e) {
      r.ok = false;
      r.erro = QString::fromStdString(e.what());
    }
    if (r.ok) {
      // Raised only on success, so a failed whole save doesn't make gravar_rf skip a face section
      // that is still needed. The maximum keeps it from going back when numbers arrive out of
      // order.
      ultimo_seq_ = std::max(ultimo_seq_, p.seq);
      info(std::string(p.silencioso ? "Auto-save: " : "Trabalho salvo: ") + u8(p.caminho) + " (" + std::to_string(r.n) +
           " arquivo(s))");
    } else {
      erro_log(std::string(p.silencioso ? "Erro no auto-save: " : "Erro ao salvar trabalho: ") + u8(r.erro));
    }
    // Reached after failure as well as success; the result carries ok and erro. The queued call
    // runs in the event loop of contexto's thread, not on the writer thread.
    if (p.ao_terminar && p.contexto) {
      auto fn = std::move(p.ao_terminar);
      QMetaObject::invokeMethod(
          p.contexto.data(), [fn, r] { guarda::executar([&] { fn(r); }); }, Qt::QueuedConnection);
    }
  }

  void gravar_rf(const PedidoRF& p) {
    // After whole save 8 is on disk, a face section numbered 7 is older than the file and would
    // put back earlier groups, so it is skipped without touching the file.
    if (p.seq <= ultimo_seq_) {
      log_fluxo()->debug("Seção RF {} ignorada: já há uma gravação mais nova", p.seq);
      return;
    }
    QString erro;
    bool ok = false;
    try {
      // Held over reading, changing and writing the file, so nobody else using this lock can write
      // in between and have the change overwritten.
      std::lock_guard<std::mutex> trava(_autosave_lock());
      ok = reescrever_rf(p, &erro);
    } catch (const std::exception& e) {
      erro = QString::fromStdString(e.what());
    }
    if (ok) {
      ultimo_seq_ = std::max(ultimo_seq_, p.seq);
      info("Auto-save RF: " + u8(p.caminho));
    } else {
      erro_log("Erro no auto-save RF: " + u8(erro));
    }
  }

  // Replaces the rf section and the date in the file on disk and keeps the rest of its content.
  // The file must exist and parse; on any failure before the write it is left as it was.
  static bool reescrever_rf(const PedidoRF& p, QString* erro) {
    auto dados = ler_bytes(p.caminho, erro);
    if (!dados) return false;
    auto doc = analisar(*dados, erro);
    if (!doc) return false;
    QStringList tv;
    if (const auto* v = campo(*doc, "tv")) {
      if (!v->is_array()) {
        *erro = QStringLiteral("tv");
        return false;
      }
      // The section's list of tv files is copied from the document itself, so the two agree. An
      // entry without a text path stops the rewrite here, where ler_tv would just count a missing
      // one.
      for (const auto& e : *v) {
        const auto* c = e.is_object() ? campo(e, "caminho") : nullptr;
        if (!c || !c->is_string()) {
          *erro = QStringLiteral("tv: entrada sem caminho");
          return false;
        }
        tv.append(QString::fromStdString(c->get_ref<const std::string&>()));
      }
    }
    // Other keys keep their places; a missing one is added at the end.
    (*doc)["rf"] = secao_para_json(p.snapshot.arquivos_analisados, tv, p.snapshot.grupos, p.snapshot.nomes_gravados);
    (*doc)["data"] = u8(texto_data(agora()));
    return escrever(p.caminho, serializar(*doc), erro);
  }

  // Guards the two request places, ocupado_ and parar_. It is not held while a file is written, so
  // new requests can be queued meanwhile.
  std::mutex m_;
  std::condition_variable cv_;
  // Wakes callers of aguardar when the writer is idle; cv_ goes the other way and wakes the writer
  // for work or a stop.
  std::condition_variable ocioso_cv_;
  std::deque<PedidoInteiro> inteiros_;
  std::optional<PedidoRF> rf_;
  bool ocupado_ = false;
  bool parar_ = false;
  quint64 ultimo_seq_ = 0;  // writer thread only
};

std::mutex g_escritor_mutex;
std::unique_ptr<WorkerEscritorFluxo> g_escritor;
// Set once by encerrar and never cleared, so a late save can't bring a new writer thread into
// being.
bool g_encerrado = false;

// The writer, made on first use; null after encerrar().
WorkerEscritorFluxo* escritor() {
  // The lock covers test and creation together, so two threads asking for the first time get the
  // same writer.
  std::lock_guard<std::mutex> lk(g_escritor_mutex);
  if (!g_escritor && !g_encerrado) g_escritor.reset(novo_worker<WorkerEscritorFluxo>());
  return g_escritor.get();
}

// The first number handed out is 1, which leaves 0 free to mean that the caller gave none.
std::atomic<quint64> g_seq{0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Format
// ---------------------------------------------------------------------------------------------

QString pasta_analises() { return QDir(modulo_configuracoes::DADOS_USUARIO_DIR()).filePath(QStringLiteral("analises_rf")); }

Relogio::time_point agora() {
  // The replacement clock is called with this lock held, so it must not call agora or
  // definir_relogio itself; that would deadlock.
  std::lock_guard<std::mutex> lk(g_relogio_mutex);
  return g_relogio ? g_relogio() : Relogio::now();
}

void definir_relogio(std::function<Relogio::time_point()> relogio) {
  std::lock_guard<std::mutex> lk(g_relogio_mutex);
  // An empty function brings the system clock back.
  g_relogio = std::move(relogio);
}

namespace {
std::tm hora_local(const Relogio::time_point& quando, long* micro) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(quando.time_since_epoch()).count();
  std::int64_t seg = us / 1000000;
  std::int64_t resto = us % 1000000;
  // Division rounds toward zero, so times before the epoch need a correction: -1 microsecond gives
  // 0 seconds and -1, which becomes -1 second and 999999.
  if (resto < 0) {
    resto += 1000000;
    --seg;
  }
  if (micro) *micro = static_cast<long>(resto);
  const std::time_t t = static_cast<std::time_t>(seg);
  std::tm tm{};
  // The reentrant form fills the caller's own struct; the writer thread and others may format
  // times at once. The result is in the local time zone.
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

QString nome_sugerido(const Relogio::time_point& quando) {
  const std::tm tm = hora_local(quando, nullptr);
  char buf[64];
  // The name goes down to the minute, so two suggestions within the same minute are equal.
  std::strftime(buf, sizeof buf, "fluxo_%Y%m%d_%H%M.json", &tm);
  return QString::fromLatin1(buf);
}

QString texto_data(const Relogio::time_point& quando) {
  long micro = 0;
  const std::tm tm = hora_local(quando, &micro);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  QString s = QString::fromLatin1(buf);
  // The fraction appears only when it isn't zero, padded to six digits: 1500 microseconds become
  // .001500. No zone offset is written.
  if (micro != 0) s += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
  return s;
}

// The keys must match those read by ler_grupo and ler_rosto. ordered_json keeps them in the order
// they are set here, so reordering these lines changes the files.
ordered_json grupo_para_json(const GrupoRF& g) {
  ordered_json rostos = ordered_json::array();
  for (const RostoRF& r : g.rostos) {
    ordered_json o;
    o["caminho"] = u8(r.caminho);
    o["bbox"] = ordered_json::array({r.bbox[0], r.bbox[1], r.bbox[2], r.bbox[3]});
    o["score"] = r.score;
    rostos.push_back(std::move(o));
  }
  auto textos = [](const QStringList& l) {
    ordered_json a = ordered_json::array();
    for (const QString& s : l) a.push_back(u8(s));
    return a;
  };
  ordered_json o;
  o["nome_exibicao"] = u8(g.nome_exibicao);
  o["rotulo_padrao"] = u8(g.rotulo_padrao);
  o["fundido"] = g.fundido;
  o["avulsos"] = g.avulsos;
  o["nomes"] = textos(g.nomes);
  o["arquivos"] = textos(g.arquivos);
  o["rostos"] = std::move(rostos);
  return o;
}

ordered_json secao_para_json(const QStringList& arquivos_analisados, const QStringList& arquivos_tv,
                             const QList<GrupoRF>& grupos, const std::optional<NomesGravados>& nomes_gravados) {
  auto textos = [](const QStringList& l) {
    ordered_json a = ordered_json::array();
    for (const QString& s : l) a.push_back(u8(s));
    return a;
  };
  ordered_json gs = ordered_json::array();
  for (const GrupoRF& g : grupos) gs.push_back(grupo_para_json(g));
  ordered_json o;
  o["versao"] = VERSAO;
  o["arquivos_analisados"] = textos(arquivos_analisados);
  o["arquivos_tv"] = textos(arquivos_tv);
  o["grupos"] = std::move(gs);
  // An empty optional leaves the key out, while an empty map writes an empty object, so reading
  // the section back tells the two apart.
  if (nomes_gravados) {
    ordered_json nomes = ordered_json::object();
    for (auto it = nomes_gravados->cbegin(); it != nomes_gravados->cend(); ++it) nomes[u8(it.key())] = textos(*it);
    o["nomes_gravados"] = std::move(nomes);
  }
  return o;
}

ordered_json montar_documento(const QStringList& tv, const std::optional<SnapshotRF>& rf,
                              const Relogio::time_point& quando) {
  ordered_json entradas = ordered_json::array();
  for (const QString& c : tv) {
    ordered_json o;
    o["caminho"] = u8(c);
    entradas.push_back(std::move(o));
  }
  ordered_json doc;
  doc["versao"] = VERSAO;
  doc["data"] = u8(texto_data(quando));
  doc["tv"] = std::move(entradas);
  // A section with neither groups nor recorded names is written as null, even if it lists analysed
  // files; that list is then not saved.
  if (rf && (!rf->grupos.isEmpty() || (rf->nomes_gravados && !rf->nomes_gravados->isEmpty())))
    doc["rf"] = secao_para_json(rf->arquivos_analisados, tv, rf->grupos, rf->nomes_gravados);
  else
    doc["rf"] = nullptr;
  return doc;
}

// ---------------------------------------------------------------------------------------------
// Strict reading
// ---------------------------------------------------------------------------------------------

std::optional<ArquivoFluxo> ler_documento(const QByteArray& dados, QString* erro) {
  auto doc = analisar(dados, erro);
  if (!doc) return std::nullopt;
  try {
    ArquivoFluxo a;
    a.tv = ler_tv(*doc, &a.tv_sem_caminho);
    // Both a missing section and the null that montar_documento writes leave a.rf empty.
    if (const auto* rf = campo(*doc, "rf"); rf && !rf->is_null()) a.rf = ler_secao(*rf);
    return a;
  } catch (const Recusa& r) {
    if (erro) *erro = r.texto;
    return std::nullopt;
  }
}

std::optional<ArquivoFluxo> ler(const QString& caminho, QString* erro) {
  auto dados = ler_bytes(caminho, erro);
  if (!dados) return std::nullopt;
  return ler_documento(*dados, erro);
}

bool caminho_lista_existe(const QString& caminho) {
  struct stat st {};
  // Folders are accepted here, unlike in arquivo_rosto_existe, which asks for a regular file.
  return stat_seguindo(caminho, &st) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool arquivo_rosto_existe(const QString& caminho) {
  struct stat st {};
  return stat_seguindo(caminho, &st) && S_ISREG(st.st_mode);
}

std::vector<bool> verificar_caminhos(const QStringList& caminhos, bool so_arquivos_regulares) {
  const qsizetype n = caminhos.size();
  // Not vector<bool>: that packs several results into one byte, and two threads writing
  // neighbouring bits would race. With char each result has its own byte.
  std::vector<char> ok(static_cast<size_t>(n), 0);
  auto checar = [&](qsizetype i) {
    ok[static_cast<size_t>(i)] = so_arquivos_regulares ? arquivo_rosto_existe(caminhos[i]) : caminho_lista_existe(caminhos[i]);
  };
  // 5000 paths give blocks starting at 0, 2048 and 4096, the last ending at 5000; up to 2048 are
  // checked on the calling thread.
  constexpr qsizetype BLOCO = 2048;
  if (n <= BLOCO) {
    for (qsizetype i = 0; i < n; ++i) checar(i);
  } else {
    // One stat per path is most of an open's path checks; blocks spread them over the pool.
    std::vector<qsizetype> inicios;
    for (qsizetype i = 0; i < n; i += BLOCO) inicios.push_back(i);
    // The call returns after every block is done, so the references to ok, n and caminhos stay
    // valid throughout.
    QtConcurrent::blockingMap(inicios, [&](qsizetype inicio) {
      for (qsizetype i = inicio; i < std::min(n, inicio + BLOCO); ++i) checar(i);
    });
  }
  return std::vector<bool>(ok.begin(), ok.end());
}

GruposRestaurados restaurar_grupos(const QList<GrupoRF>& grupos) {
  GruposRestaurados saida;
  // Each distinct face file is checked once.
  QHash<QString, qsizetype> indice;
  QStringList distintos;
  for (const GrupoRF& g : grupos)
    for (const RostoRF& r : g.rostos)
      if (!indice.contains(r.caminho)) {
        // The size before the append is the position the path is about to get, so the hash leads
        // from a path to its place in distintos and in existe.
        indice.insert(r.caminho, distintos.size());
        distintos.append(r.caminho);
      }
  const std::vector<bool> existe = verificar_caminhos(distintos, true);
  for (qsizetype i = 0; i < distintos.size(); ++i)
    if (!existe[static_cast<size_t>(i)]) saida.faltantes.append(distintos[i]);
  for (const GrupoRF& g : grupos) {
    // The copy keeps the names and flags; the face list and the file list are then rebuilt from
    // the faces whose file is still there.
    GrupoRF novo = g;
    novo.rostos.clear();
    QSet<QString> arquivos;
    for (const RostoRF& r : g.rostos) {
      if (!existe[static_cast<size_t>(indice.value(r.caminho))]) continue;
      novo.rostos.append(r);
      arquivos.insert(r.caminho);
    }
    // A group with no face left is dropped whole, though its missing files remain listed in
    // faltantes.
    if (novo.rostos.isEmpty()) continue;
    novo.arquivos = QStringList(arquivos.cbegin(), arquivos.cend());
    // A QSet has no fixed order, so sorting gives the same list each time.
    novo.arquivos.sort();
    saida.grupos.append(std::move(novo));
  }
  return saida;
}

// ---------------------------------------------------------------------------------------------
// The writer
// ---------------------------------------------------------------------------------------------

std::mutex& _autosave_lock() {
  // One mutex for the whole process, made at the first call; both kinds of write take it around
  // their file access.
  static std::mutex m;
  return m;
}

quint64 proximo_seq() { return ++g_seq; }

void salvar_em_background(const QString& caminho, QStringList tv, std::optional<SnapshotRF> rf, quint64 seq,
                          bool silencioso, QObject* contexto, std::function<void(const ResultadoGravacao&)> ao_terminar) {
  PedidoInteiro p;
  p.caminho = caminho;
  p.tv = std::move(tv);
  p.rf = std::move(rf);
  // A caller can pass a number it took earlier with proximo_seq, which orders the save by that
  // moment; zero takes one now.
  p.seq = seq ? seq : proximo_seq();
  p.silencioso = silencioso;
  p.contexto = contexto;
  p.ao_terminar = std::move(ao_terminar);
  if (auto* e = escritor()) {
    e->pedir_inteiro(std::move(p));
  } else {
    // After encerrar there is no writer: the save is logged as an error and ao_terminar is not
    // called.
    erro_log(std::string(silencioso ? "Erro no auto-save: " : "Erro ao salvar trabalho: ") + "encerrando");
  }
}

void gravar_rf_em_background(const QString& caminho, SnapshotRF snapshot_rf, quint64 seq) {
  PedidoRF p{caminho, std::move(snapshot_rf), seq ? seq : proximo_seq()};
  // After encerrar the section is dropped without a log line.
  if (auto* e = escritor()) e->pedir_rf(std::move(p));
}

bool aguardar(int timeout_ms) {
  WorkerEscritorFluxo* e = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_escritor_mutex);
    e = g_escritor.get();
  }
  // No writer means nothing was ever queued or it was already shut down, which counts as idle. The
  // wait happens after g_escritor_mutex is released, so other saves can still be queued.
  return e ? e->aguardar(timeout_ms) : true;
}

void encerrar(int timeout_ms) {
  std::unique_ptr<WorkerEscritorFluxo> e;
  {
    std::lock_guard<std::mutex> lk(g_escritor_mutex);
    // The flag and the move happen under one lock, so a caller gets either the old writer or none.
    // A second call finds no writer and returns.
    g_encerrado = true;
    e = std::move(g_escritor);
  }
  if (!e) return;
  // The waiting requests first get timeout_ms to finish, and only then is the thread asked to
  // stop. A negative value waits as long as the writes take.
  if (!e->aguardar(timeout_ms)) erro_log("Gravações de trabalho pendentes não terminaram no tempo; encerrando.");
  e->parar_e_esperar();
}

void definir_costura_escrita(std::function<bool(const QString&, const QByteArray&, QString*)> fn) {
  std::lock_guard<std::mutex> lk(g_costura_mutex);
  g_costura_escrita = std::move(fn);
}

// ---------------------------------------------------------------------------------------------
// Old work files
// ---------------------------------------------------------------------------------------------

QStringList listar_antigos(const QString& pasta, int dias) {
  QStringList saida;
  QDir dir(pasta);
  if (!dir.exists()) return saida;
  // The widening comes before the multiplication: in plain int, 24856 days times 86400 would
  // already overflow.
  const auto limite = agora() - std::chrono::seconds(static_cast<std::int64_t>(dias) * 86400);
  const std::int64_t limite_s =
      std::chrono::duration_cast<std::chrono::seconds>(limite.time_since_epoch()).count();
  QStringList nomes = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  std::sort(nomes.begin(), nomes.end());
  for (const QString& nome : nomes) {
    if (!nome.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) continue;
    const QByteArray c = QFile::encodeName(dir.filePath(nome));
    struct statx sx {};
    // Links are not followed, so a link is judged by its own dates and a broken one can still be
    // listed.
    if (::statx(AT_FDCWD, c.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &sx) != 0) continue;
    if (!S_ISREG(sx.stx_mode) && !S_ISLNK(sx.stx_mode)) continue;
    std::int64_t idade = sx.stx_mtime.tv_sec;
    // The later of change and creation time counts, so an old file copied in recently with its old
    // change time is kept. The mask is tested because not every file system reports a creation
    // time.
    if (sx.stx_mask & STATX_BTIME) idade = std::max<std::int64_t>(idade, sx.stx_btime.tv_sec);
    // Strictly older: a file exactly at the limit stays out of the list.
    if (idade < limite_s) saida.append(nome);
  }
  return saida;
}

void apagar_antigos(const QString& pasta, const QStringList& nomes) {
  for (const QString& nome : nomes) {
    const QString c = QDir(pasta).filePath(nome);
    // unlink removes a link itself and not its target. A failure is logged and the loop goes on
    // with the remaining names.
    if (::unlink(QFile::encodeName(c).constData()) == 0) {
      info("Análise antiga removida: " + u8(nome));
    } else {
      log_fluxo()->warn("{}", "Erro ao remover '" + u8(c) + "': " + std::string(std::strerror(errno)));
    }
  }
}

}  // namespace fluxo_trabalho
