// A Desktop for tests: no dialog ever opens (each one is recorded), no ExifTool runs, and the
// Recycle Bin answers as the test says.
#pragma once

#include "gui/desktop/desktop.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>

// Readable paths in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace apoio_desktop {

struct Registro {
  QStringList arquivos_do_dialogo;  // what the file dialog "chooses"
  QStringList resultados;           // "title|message|kind" of each result dialog
  QStringList mensagens;            // "title|text" of each message box
  bool confirmar = true;            // answer of the trash and undo questions
  int confirmacoes = 0;
  std::function<bool(const QString&, QString*)> lixeira;  // default: fails, nothing moves
};

// Replaces the seams of d with recorders writing into r (which must outlive d).
void isolar(DesktopBase& d, Registro& r);

// Processes events until cond holds (false after ~10 s).
bool esperar_ate(const std::function<bool()>& cond);

// Waits for the dialog adds and drops in flight to deliver.
bool esperar_leituras(DesktopBase& d);

// Rows, presence index, cart and key -> row agree.
void verificar_consistencia(const DesktopBase& d);

// Paths of the rows in display order.
QStringList caminhos(const DesktopBase& d);
// The paths of the view's rows (the rows the search shows), in order.
QStringList visiveis(const DesktopBase& d);
// The paths of the rows the view shows selected, in order.
QStringList selecionadas_na_vista(const DesktopBase& d);

// Selects exactly the rows whose path is in sel.
void selecionar(DesktopBase& d, const QStringList& sel);

}  // namespace apoio_desktop
