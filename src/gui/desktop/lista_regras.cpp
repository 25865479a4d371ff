/*
 * Keeps an ordered collection of paths with a count for each, and derives what a list row shows
 * and sorts by. obter_metadata_arquivo joins the row helpers: it takes key, name and type from the
 * path, reads size and date from a regular file, then formats both; chaves_ordenacao works on the
 * record it returns. In CarrinhoItens the list and the count hash describe the same entries, so
 * each change has to touch both. The width calculation stands apart and works on plain integers.
 */
#include "gui/desktop/lista_regras.h"

#include "core/modulo_renomear.h"
#include "platform/plataforma.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace lista_regras {

QString chave_caminho(const QString& caminho) { return plataforma::chave_presenca(caminho); }

// ---- CarrinhoItens ----

void CarrinhoItens::adicionar(const QString& caminho) {
  // Duplicates are accepted: adding the same path twice leaves two entries in itens_ and a count
  // of 2.
  itens_.append(caminho);
  ++contagem_[caminho];
}

void CarrinhoItens::remover(const QString& caminho) {
  // The hash answers first, so a path that is not in the cart costs no scan of the list.
  if (!contagem_.remove(caminho)) return;
  itens_.removeAll(caminho);
}

void CarrinhoItens::remover_se(const std::function<bool(const QString&)>& fora) {
  // The counts of the entries that leave go down as they leave: no recount of the whole cart.
  itens_.removeIf([&](const QString& c) {
    if (!fora(c)) return false;
    const auto it = contagem_.find(c);
    // An entry that falls to zero must be erased, because contem tests whether the key exists and
    // not its count.
    if (it != contagem_.end() && --*it <= 0) contagem_.erase(it);
    return true;
  });
}

void CarrinhoItens::remover_varios(const QSet<QString>& caminhos) {
  if (caminhos.isEmpty()) return;
  // Once every entry of these paths is out, the rest of the cart is only moved, not looked up.
  qsizetype restantes = 0;
  // The total of entries to take out. For {a, b, x} with a in the cart twice, b once and x absent
  // it is 3, and after the third removal the hash lookups stop.
  for (const QString& c : caminhos)
    if (const auto it = contagem_.constFind(c); it != contagem_.cend()) restantes += *it;
  if (restantes == 0) return;
  remover_se([&](const QString& c) {
    if (restantes == 0 || !caminhos.contains(c)) return false;
    --restantes;
    return true;
  });
}

void CarrinhoItens::limpar() {
  itens_.clear();
  contagem_.clear();
}


// ---- texts and keys ----

QString formatar_tamanho_arquivo(std::int64_t bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1048576) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
  if (bytes < 1073741824) return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
  return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString tipo_arquivo(const QString& nome, const QString& sem_ext) {
  // Leading dots belong to the name (".bashrc" has no type), as for any hidden file.
  int inicio = 0;
  while (inicio < nome.size() && nome[inicio] == QLatin1Char('.')) ++inicio;
  // In ".bashrc" the name starts at 1 and the last dot is at 0, so there is no type. "foto.jpg"
  // gives "JPG", and a name without a dot gives -1, which also lands on sem_ext.
  const int ponto = nome.lastIndexOf(QLatin1Char('.'));
  if (ponto < inicio) return sem_ext;
  return nome.mid(ponto + 1).toUpper();
}

QString texto_data_origem(double timestamp) {
  // Written as a negation so that a NaN also gives "-".
  if (!(timestamp > 0)) return QStringLiteral("-");
  const QDateTime dt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(timestamp * 1000.0), Qt::LocalTime);
  return dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

namespace {

const QSet<QString>& ext_data_cache() {
  static const QSet<QString> s = {
      QStringLiteral(".ts"),   QStringLiteral(".3gp"),  QStringLiteral(".avi"),  QStringLiteral(".flv"),
      QStringLiteral(".m4v"),  QStringLiteral(".mkv"),  QStringLiteral(".mov"),  QStringLiteral(".mp4"),
      QStringLiteral(".mpg"),  QStringLiteral(".mts"),  QStringLiteral(".vob"),  QStringLiteral(".wmv"),
      QStringLiteral(".divx"), QStringLiteral(".heic"), QStringLiteral(".heif"), QStringLiteral(".m2ts"),
      QStringLiteral(".mpeg"), QStringLiteral(".webm")};
  return s;
}

// Keeps the dot and lowers the case, so "A.MP4" gives ".mp4", the form used in ext_data_cache.
// Only the file name is searched: a dot in a folder name does not count.
QString extensao(const QString& caminho) {
  const QString nome = QFileInfo(caminho).fileName();
  const int ponto = nome.lastIndexOf(QLatin1Char('.'));
  return ponto < 0 ? QString() : nome.mid(ponto).toLower();
}

// A wall-clock date-time read from a file, taken as local time.
double timestamp_local(const QDateTime& dt) {
  // The date and time fields are reused without conversion: 14:30 in the file becomes 14:30 local,
  // whatever zone dt carries.
  const QDateTime local(dt.date(), dt.time(), Qt::LocalTime);
  return local.toMSecsSinceEpoch() / 1000.0;
}

}  // namespace

bool data_via_cache(const QString& caminho) { return ext_data_cache().contains(extensao(caminho)); }

// Each source that yields nothing falls through to the next: no date, an unreadable text and an
// exception all end at the modification time.
double ler_timestamp_origem(const QString& caminho) {
  const QString ext = extensao(caminho);
  try {
    if (ext_data_cache().contains(ext)) {
      if (auto d = modulo_renomear::_get_data_video(caminho)) return timestamp_local(*d);
    } else if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".tif") ||
               ext == QLatin1String(".tiff")) {
      if (auto tags = modulo_renomear::_ler_tags_exif(caminho); tags && tags->date_time_original) {
        // The pattern covers 19 characters, 14 digits and 5 separators; anything after them is cut
        // off so that it cannot spoil the parse.
        if (auto d = modulo_renomear::_ler_data_hora(tags->date_time_original->left(19),
                                                     QStringLiteral("%Y:%m:%d %H:%M:%S")))
          return timestamp_local(*d);
      }
    }
  } catch (...) {
  }
  const QFileInfo info(caminho);
  if (!info.exists()) return 0.0;
  return info.lastModified().toMSecsSinceEpoch() / 1000.0;
}

MetadadosArquivo obter_metadata_arquivo(const QString& caminho, const QString& sem_ext) {
  MetadadosArquivo m;
  m.caminho = caminho;
  m.chave = chave_caminho(caminho);
  const QFileInfo info(caminho);
  m.nome = info.fileName();
  m.tipo = tipo_arquivo(m.nome, sem_ext);
  // A folder or a missing path keeps size 0 and timestamp 0, which read as "0 B" and "-".
  if (info.isFile()) {
    m.tamanho_bytes = info.size();
    m.timestamp_origem = ler_timestamp_origem(caminho);
  }
  m.tamanho_texto = formatar_tamanho_arquivo(m.tamanho_bytes);
  m.data_origem_texto = texto_data_origem(m.timestamp_origem);
  return m;
}

// The order is that of the columns, the same that ModeloLista::data uses for CHAVE_ORDEM.
QVariantList chaves_ordenacao(const MetadadosArquivo& m) {
  return {m.nome.toLower(), m.timestamp_origem, QVariant::fromValue<qlonglong>(m.tamanho_bytes), m.tipo.toLower()};
}

LargurasColunas ajustar_larguras(int disponivel, int atual_data, int atual_tamanho, int atual_tipo, int minimo_data) {
  LargurasColunas l;
  if (disponivel <= 0) return l;
  const int min_data = std::max(130, minimo_data);
  int c1 = std::max(min_data, atual_data > 0 ? atual_data : std::max(170, min_data));
  int c2 = std::max(95, atual_tamanho > 0 ? atual_tamanho : 120);
  int c3 = std::max(80, atual_tipo > 0 ? atual_tipo : 95);
  int nome;
  // The name column should get at least 220; what is lacking is taken from date, then size, then
  // type, each down to its minimum. With 500 available and nothing set, 170, 120 and 95 are 105
  // too wide: they shrink to 130, 95 and 80, and the name gets the remaining 195.
  if (c1 + c2 + c3 + 220 > disponivel) {
    int excesso = c1 + c2 + c3 + 220 - disponivel;
    auto ceder = [&](int& c, int minimo) {
      const int d = std::min(excesso, std::max(0, c - minimo));
      c -= d;
      excesso -= d;
    };
    ceder(c1, min_data);
    ceder(c2, 95);
    ceder(c3, 80);
    nome = std::max(170, disponivel - (c1 + c2 + c3));
  } else {
    nome = disponivel - (c1 + c2 + c3);
  }
  l.data = c1;
  l.tamanho = c2;
  l.tipo = c3;
  l.nome = std::max(170, nome);
  return l;
}

}  // namespace lista_regras
