/*
 * Keeps a queue of notices about the program's data for the window to show, and drops repeats.
 * registrar files a notice from any thread and calls the listener; the window then empties the
 * queue with retirar and words each entry through titulo and texto. guardar_danificado moves a
 * damaged file aside and raises the notice itself.
 */
#include "utils/avisos_usuario.h"

#include "platform/plataforma.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <mutex>

namespace avisos_usuario {
namespace {

struct Estado {
  std::mutex m;
  std::vector<Aviso> pendentes;
  // Not emptied by retirar, so a notice already shown is not raised again during this run.
  QSet<QString> ja_contados;
  std::function<void()> ouvinte;
};

Estado& estado() {
  static Estado* e = new Estado;  // never destroyed: late workers may still raise a notice
  return *e;
}

// A full disk has one key whatever the path, so failures on two files give one notice; two damaged
// files give two.
QString chave(const Aviso& a) {
  if (a.tipo == Tipo::disco_cheio) return QStringLiteral("disco_cheio");
  return QString::number(static_cast<int>(a.tipo)) + QLatin1Char('|') + a.caminho;
}

}  // namespace

bool registrar(const Aviso& aviso) {
  std::function<void()> ouvinte;
  {
    Estado& e = estado();
    std::lock_guard lk(e.m);
    const QString k = chave(aviso);
    if (e.ja_contados.contains(k)) return false;
    e.ja_contados.insert(k);
    e.pendentes.push_back(aviso);
    // Copied under the lock but called after it is released: a listener that called retirar or
    // registrar would otherwise lock the same mutex twice.
    ouvinte = e.ouvinte;
  }
  if (ouvinte) {
    try {
      ouvinte();
    } catch (...) {
      // the notice stays queued; the window takes it at its next look
    }
  }
  return true;
}

std::vector<Aviso> retirar() {
  Estado& e = estado();
  std::lock_guard lk(e.m);
  std::vector<Aviso> saida;
  saida.swap(e.pendentes);
  return saida;
}

void definir_ao_registrar(std::function<void()> ouvinte) {
  Estado& e = estado();
  std::lock_guard lk(e.m);
  e.ouvinte = std::move(ouvinte);
}

QString guardar_danificado(const QString& caminho, const QString& motivo) {
  // Held from the name choice to the rename, so two threads cannot pick the same target. It is
  // separate from the queue's mutex, which registrar takes below.
  static std::mutex trava;
  std::lock_guard lk(trava);
  auto log = utils::logger("utils.avisos_usuario");
  const QFileInfo fi(caminho);
  if (!fi.exists()) return {};  // already kept aside by another reader
  const QString carimbo = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  // dados.json becomes dados.danificado-STAMP.json; a name without a suffix gets no final dot.
  const QString nome = fi.completeBaseName() + QStringLiteral(".danificado-") + carimbo +
                       (fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix());
  const QString pasta = fi.absolutePath();
  const QString destino = QDir(pasta).filePath(utils::gerar_nome_unico_padrao(pasta, nome));
  QString erro;
  if (!plataforma::renomear_sem_substituir(fi.absoluteFilePath(), destino, &erro)) {
    // If the file has vanished meanwhile there is nothing left to report.
    if (!QFileInfo::exists(caminho)) return {};
    log->error("Não foi possível guardar o arquivo danificado " + caminho.toStdString() + ": " + erro.toStdString());
    registrar({Tipo::arquivo_danificado, fi.absoluteFilePath(), QString(), motivo});
    return {};
  }
  log->info("Arquivo danificado guardado como " + destino.toStdString() + " (" + motivo.toStdString() + ")");
  registrar({Tipo::arquivo_danificado, fi.absoluteFilePath(), destino, motivo});
  return destino;
}

QString titulo(const Aviso& a) {
  switch (a.tipo) {
    case Tipo::arquivo_danificado: return i18n::t("avisos_dados.danificado_titulo");
    case Tipo::pasta_dados_ilegivel: return i18n::t("avisos_dados.ilegivel_titulo");
    case Tipo::disco_cheio: break;
  }
  return i18n::t("avisos_dados.disco_cheio_titulo");
}

QString texto(const Aviso& a) {
  const QString arquivo = QDir::toNativeSeparators(a.caminho);
  switch (a.tipo) {
    case Tipo::arquivo_danificado:
      // An empty copia is how guardar_danificado says the file could not be moved.
      if (a.copia.isEmpty()) return i18n::t("avisos_dados.danificado_sem_copia").fmt({{"arquivo", arquivo}});
      return i18n::t("avisos_dados.danificado").fmt({{"arquivo", arquivo}, {"copia", QDir::toNativeSeparators(a.copia)}});
    case Tipo::pasta_dados_ilegivel:
      return i18n::t("avisos_dados.ilegivel").fmt({{"caminho", arquivo}, {"detalhe", a.detalhe}});
    case Tipo::disco_cheio: break;
  }
  return i18n::t("avisos_dados.disco_cheio").fmt({{"arquivo", arquivo}, {"detalhe", a.detalhe}});
}

void _reiniciar_para_testes() {
  Estado& e = estado();
  std::lock_guard lk(e.m);
  e.pendentes.clear();
  e.ja_contados.clear();
}

}  // namespace avisos_usuario
