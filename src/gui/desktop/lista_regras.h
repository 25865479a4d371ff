// Widget-free rules of the workspace file list: the presence key, the ordered path collection, and
// the texts, keys and timestamps a row is built from. Tested without widgets.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>

namespace lista_regras {

// Presence key of a path (absolute, cleaned; case folded only where the file system folds it).
QString chave_caminho(const QString& caminho);

// Paths in the order they were added, with a hash for membership. Held by reference by the face
// tab and the work-file reader: change it in place only.
class CarrinhoItens {
 public:
  bool contem(const QString& caminho) const { return contagem_.contains(caminho); }
  void adicionar(const QString& caminho);
  void adicionar_se_ausente(const QString& caminho) {
    if (!contem(caminho)) adicionar(caminho);
  }
  // Removes every entry equal to caminho.
  void remover(const QString& caminho);
  // Removes, in one pass, every entry for which fora is true.
  void remover_se(const std::function<bool(const QString&)>& fora);
  void remover_varios(const QSet<QString>& caminhos);
  void limpar();
  qsizetype tamanho() const { return itens_.size(); }
  bool vazio() const { return itens_.isEmpty(); }
  const QStringList& itens() const { return itens_; }
  QString ultimo() const { return itens_.isEmpty() ? QString() : itens_.last(); }

 private:
  QStringList itens_;
  QHash<QString, int> contagem_;
};

// "512 B", "1.5 KB", "1.0 MB", "2.00 GB" (point as decimal separator).
QString formatar_tamanho_arquivo(std::int64_t bytes);

// Type text: the extension without its dot in upper case; sem_ext when the name has no dot.
QString tipo_arquivo(const QString& nome, const QString& sem_ext);

// Date text of an origin timestamp: "%d/%m/%Y %H:%M:%S" in local time, "-" when not positive.
QString texto_data_origem(double timestamp);

// Extensions whose capture date comes from the date cache / ExifTool (videos and HEIC/HEIF).
bool data_via_cache(const QString& caminho);

// Origin timestamp of a file: the date cache for videos and HEIC/HEIF, DateTimeOriginal for
// JPEG/TIFF, else (and when those yield nothing) the modification time. 0 when nothing is known.
double ler_timestamp_origem(const QString& caminho);

// The metadata record of one file (nome, tipo, tamanho_bytes, tamanho_texto, data_origem_texto,
// timestamp_origem). Size and timestamp only for an existing file.
struct MetadadosArquivo {
  QString caminho;
  QString chave;
  QString nome;
  QString tipo;
  std::int64_t tamanho_bytes = 0;
  QString tamanho_texto;
  QString data_origem_texto;
  double timestamp_origem = 0.0;
};
MetadadosArquivo obter_metadata_arquivo(const QString& caminho, const QString& sem_ext);

// The per-column sort keys of a row: name in lower case, timestamp, size, type in lower case.
QVariantList chaves_ordenacao(const MetadadosArquivo& m);

// Column widths that fill the list without horizontal scrolling (see the list's header).
struct LargurasColunas {
  int nome = 0, data = 0, tamanho = 0, tipo = 0;
};
// disponivel: the viewport width; atuais: the current widths of columns 1 to 3 (0 = never set);
// minimo_data: the width the date text needs in the list's font (the date column never goes below
// it, nor below 130). Absent result (all zero) when disponivel is not positive.
LargurasColunas ajustar_larguras(int disponivel, int atual_data, int atual_tamanho, int atual_tipo,
                                 int minimo_data = 0);

}  // namespace lista_regras
