/*
 * Turns plain values into the import screen's decisions and texts: device ids become a poll
 * action, byte counts and times become estimates, and file names become local names. Nothing is
 * kept between calls, so a caller passes in the earlier state itself, such as the loaded device or
 * the previous remaining time. Functions with translated output return a key with its placeholder
 * values, and montar turns that pair into the final string.
 */
#include "gui/importar/importar_regras.h"

#include "core/extensoes_dispositivo.h"
#include "utils/i18n.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <set>

namespace importar_regras {

std::optional<std::string> escolher_udid(const std::optional<std::string>& carregado,
                                         const std::vector<std::string>& detectados) {
  if (carregado && std::find(detectados.begin(), detectados.end(), *carregado) != detectados.end()) return carregado;
  if (!detectados.empty()) return detectados.front();
  return std::nullopt;
}

// The order of the tests matters. During a first listing carregado is still empty, so without the
// listing test ahead of it the comparison with escolhido would answer recarregar at each poll and
// start the listing over.
DecisaoPoll decidir_poll(const std::optional<std::string>& carregado,
                         const std::optional<std::optional<std::string>>& listagem,
                         const std::vector<std::string>& detectados, const std::vector<std::string>& conhecidos) {
  const auto escolhido = escolher_udid(carregado, detectados);
  if (listagem && escolhido) {
    // "any" lists the first device, which is the one the poll found.
    if (!*listagem || **listagem == *escolhido) return {};
  }
  // A detection that fails answers no device at all, just as an unplugged one: the table and
  // the user's selection are kept, so the same device coming back finds them as they were.
  if (carregado && detectados.empty()) return {AcaoPoll::ausente, {}};
  // Compares two optionals, so nothing loaded and nothing found count as equal, while nothing
  // loaded and one device found means recarregar.
  if (escolhido != carregado) return {AcaoPoll::recarregar, {}};
  // Sets make the comparison ignore order: A,B found against B,A known changes nothing. The loop
  // below still walks the vector, so of several new devices the first detected is the one loaded.
  const std::set<std::string> a(detectados.begin(), detectados.end());
  const std::set<std::string> b(conhecidos.begin(), conhecidos.end());
  if (a == b) return {};
  for (const auto& u : detectados)
    if (!b.count(u)) return {AcaoPoll::carregar_novo, u};
  return {AcaoPoll::atualizar_combo, {}};
}

QString texto_combo(const apple_client::RegistroDispositivo& d, const QString& nome_generico) {
  const QString nome = d.tem_nome ? QString::fromStdString(d.nome) : nome_generico;
  return nome + QStringLiteral("  (") + QString::fromStdString(d.udid.substr(0, 8)) + QStringLiteral("...)");
}

QString texto_tamanho(int64_t t) {
  // Only gigabytes keep a decimal; the smaller units are rounded to whole numbers. 1572864 bytes
  // is 1.5 MB and reads "2 MB", and 400 bytes reads "0 KB".
  if (t >= 1073741824LL) return QString::number(static_cast<double>(t) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
  if (t >= 1048576LL) return QString::number(std::llround(static_cast<double>(t) / 1048576.0)) + QStringLiteral(" MB");
  return QString::number(std::llround(static_cast<double>(t) / 1024.0)) + QStringLiteral(" KB");
}

double estimar_segundos(const Contagem& c, std::optional<double> v) {
  const int64_t t = c.total_bytes();
  const int n = c.total();
  if (t > 0) {
    const double m = static_cast<double>(t) / 1048576.0;
    // A fixed cost per file is added to the transfer time, and it is larger when no speed was
    // measured. For 150 MB in 10 files, 30 MB/s gives 5 + 0.5 = 5.5 s, and no speed gives 10 + 5 =
    // 15 s.
    if (v && *v > 0) return m / *v + 0.05 * n;
    return m / 15.0 + 0.5 * n;
  }
  // Reached when no sizes are known: the guess rests on the counts alone, so 10 photos and 2
  // videos give 36 s.
  return 2.0 * c.fotos + 8.0 * c.videos;
}

TextoChave texto_tempo(double s) {
  if (s < 60) return {"tela_importar.resumo.menos_1_min", {}};
  // Minutes are cut, not rounded: 119 s gives 1. Hours keep one decimal, so 5400 s gives "1.5".
  if (s < 3600) return {"tela_importar.resumo.n_minutos", {{"n", static_cast<int>(s / 60)}}};
  return {"tela_importar.resumo.n_horas", {{"n", QString::number(s / 3600.0, 'f', 1)}}};
}

bool corresponde(int64_t tamanho, std::optional<double> ts, const ArquivoExistente& a) {
  if (tamanho != a.tamanho) return false;
  // A missing or zero time on either side counts as unknown, and equal size alone then decides the
  // match.
  if (ts && *ts != 0 && a.mtime && *a.mtime != 0) return std::fabs(*ts - *a.mtime) <= 2.0;
  return true;
}

std::optional<std::pair<double, double>> intervalo_local(const QString& inicio, const QString& fim) {
  const QDate a = QDate::fromString(inicio.trimmed(), QStringLiteral("dd/MM/yyyy"));
  const QDate b = QDate::fromString(fim.trimmed(), QStringLiteral("dd/MM/yyyy"));
  if (!a.isValid() || !b.isValid()) return std::nullopt;
  const QDateTime de(a, QTime(0, 0, 0), Qt::LocalTime);
  // The end day is included up to 23:59:59. Both ends go through local time, so the same dates
  // give other epoch seconds in another time zone.
  const QDateTime ate(b, QTime(23, 59, 59), Qt::LocalTime);
  return std::make_pair(de.toMSecsSinceEpoch() / 1000.0, ate.toMSecsSinceEpoch() / 1000.0);
}

QString extensao(const QString& nome) {
  const int p = nome.lastIndexOf('.');
  return p < 0 ? QString() : nome.mid(p + 1).toUpper();
}

bool sem_preview(const QString& nome) {
  const QString e = extensao(nome);
  return extensoes_dispositivo::EXTENSOES_VIDEO.count(e.toStdString()) || e == QLatin1String("DNG") ||
         e == QLatin1String("RAW");
}

bool grande_demais_para_preview(int64_t tamanho) { return tamanho > LIMITE_BYTES_PREVIEW; }

QString nome_local_preview(const QString& nome) {
  // Anything but 1 to 10 ASCII letters or digits drops the extension, so no separator or blank
  // from a device name reaches the local file name.
  static const QRegularExpression simples(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
  const int p = nome.lastIndexOf('.');
  const QString e = p < 0 ? QString() : nome.mid(p + 1);
  return simples.match(e).hasMatch() ? QStringLiteral("preview.") + e : QStringLiteral("preview");
}

std::vector<apple_client::LinhaArquivoDispositivo> amostra_benchmark(
    const std::vector<apple_client::LinhaArquivoDispositivo>& arquivos) {
  std::vector<apple_client::LinhaArquivoDispositivo> fotos, videos;
  for (const auto& a : arquivos) {
    if (fotos.size() >= 5 && videos.size() >= 2) break;
    // The literal is split because a hex escape takes in all hex digits that follow, and the "de"
    // of "deo" would be read as part of it.
    if (a.tipo == "Foto" && fotos.size() < 5) fotos.push_back(a);
    else if (a.tipo == "V\xC3\xAD" "deo" && videos.size() < 2) videos.push_back(a);
  }
  fotos.insert(fotos.end(), videos.begin(), videos.end());
  return fotos;
}

QString nome_local_amostra(size_t indice, const std::string& nome) {
  // Keeps only the last path component and replaces a name that is empty or a dot entry, so index
  // 3 with "100APPLE/IMG_1.JPG" gives "3_IMG_1.JPG".
  QString base = QFileInfo(QString::fromStdString(nome)).fileName();
  if (base.isEmpty() || base == QLatin1String("..") || base == QLatin1String(".")) base = QStringLiteral("arquivo");
  return QString::number(indice) + QLatin1Char('_') + base;
}

double velocidade_mb_s(int64_t bytes, double segundos) {
  // The 0.1 s floor keeps a zero or tiny duration from dividing by zero or giving a huge speed.
  return static_cast<double>(bytes) / 1048576.0 / std::max(segundos, 0.1);
}

TextoChave status_inicial(int64_t total, double segundos) {
  // Fractions are dropped, so an estimate of 0.9 s takes the text without an estimate. 125 s gives
  // min 2 and seg "05".
  const int64_t s = std::max<int64_t>(0, static_cast<int64_t>(segundos));
  const qlonglong n = static_cast<qlonglong>(std::max<int64_t>(0, total));
  if (s > 0) {
    if (s >= 60)
      return {"tela_importar.progresso.iniciando_com_estimativa_min",
              {{"n", n}, {"min", static_cast<qlonglong>(s / 60)}, {"seg", QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'))}}};
    return {"tela_importar.progresso.iniciando_com_estimativa_seg", {{"n", n}, {"seg", static_cast<qlonglong>(s)}}};
  }
  return {"tela_importar.progresso.iniciando_sem_estimativa", {{"n", n}}};
}

double suavizar_eta(std::optional<double> anterior, double bruto) {
  // A rise is capped at 2 s above the previous value before it is weighted, so one step adds at
  // most 0.4 s: from 10, a raw 30 gives 8 + 2.4 = 10.4. A fall isn't capped: a raw 5 gives 9.
  const double v = anterior ? 0.8 * *anterior + 0.2 * std::min(bruto, *anterior + 2.0) : bruto;
  return std::max(0.0, v);
}

TextoChave sufixo_restante(double segundos) {
  const int64_t r = static_cast<int64_t>(std::max(0.0, segundos));
  if (r / 60 > 0)
    return {"tela_importar.progresso.restante_min_seg",
            {{"min", static_cast<qlonglong>(r / 60)}, {"seg", QStringLiteral("%1").arg(r % 60, 2, 10, QLatin1Char('0'))}}};
  return {"tela_importar.progresso.restante_seg", {{"seg", static_cast<qlonglong>(r)}}};
}

QString forma_curta_erro(const QString& erro) {
  const qsizetype sep = erro.indexOf(QString::fromUtf8(" \xE2\x80\x94 "));
  QString arquivo = sep < 0 ? erro : erro.left(sep);
  const QString resto = sep < 0 ? QString() : erro.mid(sep);
  // With no separator lastIndexOf gives -1, and mid(0) keeps the whole text. The two cuts together
  // handle both slash styles.
  arquivo = arquivo.mid(arquivo.lastIndexOf('/') + 1);
  arquivo = arquivo.mid(arquivo.lastIndexOf('\\') + 1);
  return arquivo + resto;
}

bool marca_interrupcao(const std::string& erro) {
  return QString::fromStdString(erro).toLower().contains(QString::fromUtf8("interrompida pelo usuário"));
}

QString montar(const TextoChave& k) { return i18n::t(k.chave).fmt(k.valores); }

}  // namespace importar_regras
