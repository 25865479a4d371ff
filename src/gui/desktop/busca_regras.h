// Widget-free rules of the list's tags, tooltips and search: what one EXIF read of a file gives
// the list, the search cache text, the terms and the match, and the row tooltip. Tested without
// widgets; the readers may run on any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace busca_regras {

// What the list keeps of a file's tags: the merged tag list and the Windows title and subject.
struct TagsArquivo {
  QStringList tags;
  QString titulo;   // XPTitle
  QString assunto;  // XPSubject
};

// One EXIF read of the file: its merged tags, XPTitle and XPSubject (UTF-16LE, trailing NULs and
// surrounding blanks removed). Empty on any failure; never throws.
TagsArquivo ler_tags_arquivo(const QString& caminho);

// The search cache text of a file: the tags joined by ", ", case-folded ("" for none).
QString texto_cache(const QStringList& tags);

// The search terms: the text trimmed, case-folded and split at runs of blanks.
QStringList termos_pesquisa(const QString& texto);

// What a row is searched in: its display name, folded, a blank and, unless only names are asked
// for, its cache text (absent counts as "").
QString haystack(const QString& nome, const std::optional<QString>& cache, bool somente_nome);

// Every term is a substring of the haystack (terms and haystack already folded).
bool corresponde(const QStringList& termos, const QString& haystack);
// The same answer as corresponde(termos, haystack(nome, cache, somente_nome)) for a name already
// folded, without making the haystack (a term holds no blank, so none spans name and tags).
bool corresponde_nome_ou_tags(const QStringList& termos, const QString& nome_dobrado, const QString* cache,
                              bool somente_nome);

// The tags a tooltip shows: with face names, one entry per case-folded name (a later form replaces
// an earlier one in place) followed by the disk tags whose folded form is not yet there; without
// face names (absent or empty), the disk tags as given.
QStringList tags_para_tooltip(const std::optional<QStringList>& nomes_faces, const QStringList& tags_disco);

// The texts a row's tooltip is made of. Absent tags leave the tag line out (a failed read).
struct CamposTooltip {
  QString nome;
  QString data;
  QString tamanho;
  QString tipo;
  QString titulo;
  QString assunto;
  std::optional<QStringList> tags;
};
// The line labels in the active language, looked up once for many tooltips.
struct RotulosTooltip {
  QString data, tamanho, tipo, titulo, assunto, tags;
  static RotulosTooltip atuais();
};
// Name, date, size and type lines; title and subject when not empty; the tags line when there
// are tags. Lines joined by a line feed.
QString texto_tooltip(const CamposTooltip& campos, const RotulosTooltip& rotulos);
QString texto_tooltip(const CamposTooltip& campos);

}  // namespace busca_regras
