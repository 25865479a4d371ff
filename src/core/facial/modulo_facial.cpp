#include "core/facial/modulo_facial.h"

#include "core/imagem/imagem_decodificar.h"
#include "core/modulo_configuracoes.h"
#include "core/modulo_web.h"
#include "platform/plataforma.h"
#include "utils/i18n.h"
#include "utils/utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QTemporaryFile>

namespace modulo_facial {
namespace {

auto log() {
  static auto l = utils::logger("core.modulo_facial");
  return l;
}

// Loading the face engine makes every decoder of this process read truncated pictures as far as
// their data goes (a cut-off camera file still shows its faces).
const bool g_truncadas_aceitas = [] {
  imagem::definir_aceitar_truncadas(true);
  return true;
}();

// A single model download may take a while on a slow line; each read has this time-out.
constexpr int TIMEOUT_DOWNLOAD_MS = 30000;

QMutex g_mutex_tabela;
std::optional<TabelaModelos> g_tabela_teste;

TabelaModelos tabela_fixa() {
  TabelaModelos t;
  t.detector = {QString::fromLatin1(MODELO_YUNET), QString::fromLatin1(URL_MODELO_YUNET), 232589,
                "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4"};
  t.reconhecedor = {QString::fromLatin1(MODELO_SFACE), QString::fromLatin1(URL_MODELO_SFACE), 38696353,
                    "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79"};
  return t;
}

// Whether a file can be created in the folder (made when missing).
bool pasta_gravavel(const QString& pasta) {
  if (!QDir().mkpath(pasta)) return false;
  QTemporaryFile teste(pasta + "/.teste_gravacao.XXXXXX");
  return teste.open();
}

// A bad file must never be loaded; it is kept aside under "<name>.invalido" for a look later.
bool por_de_lado(const QString& caminho) {
  const QString invalido = caminho + QStringLiteral(".invalido");
  if (QFileInfo::exists(invalido)) QFile::remove(invalido);
  QString motivo;
  if (plataforma::renomear_sem_substituir(caminho, invalido, &motivo)) {
    log()->warn("Modelo facial inválido renomeado para " + invalido.toStdString());
    return true;
  }
  log()->error("Não foi possível pôr de lado o modelo inválido " + caminho.toStdString() + ": " + motivo.toStdString());
  return false;
}

// A good file already in the folder; a bad one is put aside, and why it was refused goes to
// *recusa (the message a failed download then builds on). nullopt when none is usable there.
std::optional<QString> procurar_em(const QString& pasta, const ModeloFacial& modelo, QString* recusa) {
  if (pasta.isEmpty()) return std::nullopt;
  const QString caminho = QDir(pasta).filePath(modelo.nome);
  if (!QFileInfo(caminho).isFile()) return std::nullopt;
  QString motivo;
  if (verificar_arquivo_modelo(caminho, modelo, &motivo)) return caminho;
  log()->error("Modelo facial " + caminho.toStdString() + " recusado: " + motivo.toStdString());
  if (por_de_lado(caminho)) {
    motivo += ' ' + t("modelos_faciais.posto_de_lado").fmt({{"invalido", caminho + QStringLiteral(".invalido")}});
  }
  if (recusa) *recusa = motivo;
  return std::nullopt;
}

// The last words of every failure: where the file goes when it has to be put there by hand.
QString como_resolver(const QString& pasta) { return t("modelos_faciais.como_resolver").fmt({{"pasta", pasta}}); }

}  // namespace

QString PASTA_TEMP() { return plataforma::pasta_cache_privada(QString::fromLatin1(NOME_CACHE_FRAGMENTOS)); }

QString PASTA_MODELOS_FACIAL() { return modulo_configuracoes::APP_ROOT() + QStringLiteral("/assets/models/facial"); }

QString PASTA_MODELOS_USUARIO() {
  return modulo_configuracoes::DADOS_USUARIO_DIR() + QStringLiteral("/models/facial");
}

const QStringList& EXTENSOES_IMAGEM_SUPORTADAS() {
  static const QStringList e{".JPG", ".JPEG", ".PNG", ".TIF", ".TIFF", ".HEIC", ".HEIF"};
  return e;
}

bool extensao_suportada(const QString& caminho) {
  const QString nome = QFileInfo(caminho).fileName();
  const int ponto = nome.lastIndexOf('.');
  if (ponto < 0) return false;
  return EXTENSOES_IMAGEM_SUPORTADAS().contains(nome.mid(ponto).toUpper());
}

TabelaModelos tabela_modelos() {
  QMutexLocker lk(&g_mutex_tabela);
  TabelaModelos t = g_tabela_teste ? *g_tabela_teste : tabela_fixa();
  if (t.pasta.isEmpty()) t.pasta = PASTA_MODELOS_FACIAL();
  if (t.pasta_usuario.isEmpty()) t.pasta_usuario = PASTA_MODELOS_USUARIO();
  return t;
}

void definir_tabela_modelos(std::optional<TabelaModelos> tabela) {
  QMutexLocker lk(&g_mutex_tabela);
  g_tabela_teste = std::move(tabela);
}

bool verificar_arquivo_modelo(const QString& caminho, const ModeloFacial& modelo, QString* erro) {
  QFile f(caminho);
  if (!f.open(QIODevice::ReadOnly)) {
    if (erro) *erro = t("modelos_faciais.nao_lido").fmt({{"arquivo", caminho}, {"motivo", f.errorString()}});
    return false;
  }
  const qint64 tamanho = f.size();
  if (tamanho != modelo.bytes) {
    if (erro)
      *erro = t("modelos_faciais.falhou_tamanho")
                  .fmt({{"arquivo", caminho}, {"esperado", modelo.bytes}, {"encontrado", tamanho}});
    return false;
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) {
    if (erro) *erro = t("modelos_faciais.nao_lido").fmt({{"arquivo", caminho}, {"motivo", f.errorString()}});
    return false;
  }
  const QByteArray obtido = hash.result().toHex();
  if (obtido != modelo.sha256.toLower()) {
    if (erro)
      *erro = t("modelos_faciais.falhou_sha256")
                  .fmt({{"arquivo", caminho},
                        {"esperado", QString::fromLatin1(modelo.sha256.toLower())},
                        {"encontrado", QString::fromLatin1(obtido)}});
    return false;
  }
  return true;
}

std::optional<QString> _garantir_modelo(const ModeloFacial& modelo, const QString& pasta, const QString& pasta_usuario,
                                        QString* erro) {
  try {
    // Why a file in place was refused: a failed download afterwards must not hide it.
    QString recusa;
    if (auto c = procurar_em(pasta, modelo, &recusa)) return c;
    if (auto c = procurar_em(pasta_usuario, modelo, recusa.isEmpty() ? &recusa : nullptr)) return c;
    const QString faltou = recusa.isEmpty()
                               ? t("modelos_faciais.ausente").fmt({{"nome", modelo.nome}, {"pasta", pasta}})
                               : recusa;

    QString destino_pasta;
    if (pasta_gravavel(pasta)) {
      destino_pasta = pasta;
    } else if (pasta_gravavel(pasta_usuario)) {
      log()->info("Pasta de modelos sem permissão de escrita; usando " + pasta_usuario.toStdString());
      destino_pasta = pasta_usuario;
    } else {
      if (erro) {
        *erro = t("modelos_faciais.sem_pasta_gravavel")
                    .fmt({{"nome", modelo.nome}, {"pasta", pasta}, {"pasta_usuario", pasta_usuario}});
        if (!recusa.isEmpty()) *erro = recusa + ' ' + *erro;
      }
      log()->error(QStringLiteral("Modelo facial %1 ausente: nenhuma pasta gravável").arg(modelo.nome).toStdString());
      return std::nullopt;
    }

    // Two program instances may fetch at the same moment: one downloads, the other then finds it.
    QLockFile trava(QDir(destino_pasta).filePath(modelo.nome + QStringLiteral(".lock")));
    trava.setStaleLockTime(0);  // stale only when its holder is gone
    if (!trava.tryLock(10 * 60 * 1000)) {
      if (erro) *erro = t("modelos_faciais.outra_instancia").fmt({{"nome", modelo.nome}});
      return std::nullopt;
    }
    if (auto c = procurar_em(destino_pasta, modelo, nullptr)) return c;

    const QString destino = QDir(destino_pasta).filePath(modelo.nome);
    log()->info("Baixando modelo facial: " + modelo.nome.toStdString());
    QString motivo;
    if (!modulo_web::baixar_para_arquivo(modelo.url, destino, modelo.bytes, modelo.sha256, TIMEOUT_DOWNLOAD_MS,
                                         &motivo)) {
      if (erro)
        *erro = faltou + ' ' + t("modelos_faciais.download_falhou").fmt({{"url", modelo.url}, {"motivo", motivo}}) +
                ' ' + como_resolver(destino_pasta);
      log()->error("Falha ao baixar o modelo facial " + modelo.nome.toStdString() + ": " + motivo.toStdString());
      return std::nullopt;
    }
    // Checked again from disk: what is loaded is what was verified.
    if (!verificar_arquivo_modelo(destino, modelo, &motivo)) {
      por_de_lado(destino);
      if (erro)
        *erro = t("modelos_faciais.baixado_nao_confere").fmt({{"nome", modelo.nome}, {"motivo", motivo}}) + ' ' +
                como_resolver(destino_pasta);
      return std::nullopt;
    }
    log()->info("Modelo facial pronto: " + destino.toStdString());
    return destino;
  } catch (const std::exception& e) {
    if (erro) *erro = t("modelos_faciais.erro_inesperado").fmt({{"nome", modelo.nome}, {"motivo", QString::fromUtf8(e.what())}});
    log()->error(std::string("Erro ao garantir o modelo facial: ") + e.what());
    return std::nullopt;
  }
}

std::optional<CaminhosModelos> garantir_modelos(QString* erro) {
  const TabelaModelos t = tabela_modelos();
  auto det = _garantir_modelo(t.detector, t.pasta, t.pasta_usuario, erro);
  if (!det) return std::nullopt;
  auto rec = _garantir_modelo(t.reconhecedor, t.pasta, t.pasta_usuario, erro);
  if (!rec) return std::nullopt;
  return CaminhosModelos{*det, *rec};
}

std::optional<QString> garantir_reconhecedor(QString* erro) {
  const TabelaModelos t = tabela_modelos();
  return _garantir_modelo(t.reconhecedor, t.pasta, t.pasta_usuario, erro);
}

}  // namespace modulo_facial
