// Notices about the program's own data that the user must see once: a damaged settings file or
// undo journal kept aside, a data folder that can't be read, a full disk. Raised by code without
// widgets on any thread; the main window takes them and shows them.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace avisos_usuario {

enum class Tipo {
  arquivo_danificado,    // caminho: the file; copia: where the damaged one was kept; detalhe: parse error
  pasta_dados_ilegivel,  // caminho: the folder or file that can't be read; detalhe: the system's reason
  disco_cheio,           // caminho: the file that could not be written; detalhe: the system's reason
};

struct Aviso {
  Tipo tipo = Tipo::arquivo_danificado;
  QString caminho;
  QString copia;
  QString detalhe;
};

// Records a notice. A notice of the same kind and path, and any second full-disk notice, is
// dropped: each is told once per run. Never logs (the log's own sink may raise one).
// True when the notice was new.
bool registrar(const Aviso& aviso);

// The notices not yet taken, oldest first; the queue is emptied.
std::vector<Aviso> retirar();

// Called after every new notice, on the thread that raised it (the window queues it over to its
// own thread). Empty removes it.
void definir_ao_registrar(std::function<void()> ouvinte);

// Moves a damaged file aside, beside itself, under a dated name ("settings.danificado-20270103-
// 094512.json"), so that the next save can't replace what the user may still want from it; logs
// and raises the arquivo_danificado notice. The dated name, or empty when it could not be moved
// (a file another thread already moved away is no failure).
QString guardar_danificado(const QString& caminho, const QString& motivo);

// The notice's window title and text, in the interface's language.
QString titulo(const Aviso& aviso);
QString texto(const Aviso& aviso);

// Forgets every notice and the ones already told (tests).
void _reiniciar_para_testes();

}  // namespace avisos_usuario
