// The one place that knows the operating system: data folders, safe renames and writes,
// path presence keys, private caches, the Recycle Bin and the Windows-only identities.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace plataforma {

// Base folder of per-user data: APPDATA when set, else the XDG data home ($XDG_DATA_HOME or
// ~/.local/share); empty when neither can be had (the caller then falls back to the program root).
QString pasta_base_dados_usuario();

// The user's Pictures folder as the Windows registry names it ("My Pictures"); empty off Windows
// or when the registry has no usable answer.
QString pasta_imagens_registro();

// Renames without ever replacing an existing file: renameat2(RENAME_NOREPLACE), falling back to
// link+unlink where the file system lacks it. Fails (false, errno-style reason in *erro) when the
// target exists or the two paths lie on different devices. Never falls back to a replacing rename.
bool renomear_sem_substituir(const QString& origem, const QString& destino, QString* erro = nullptr);

// Moves (or, with copiar, copies) a file to destino without replacing anything. Same device: the
// no-replace rename. Across devices (or for a copy): contents copied to a temporary name in the
// target folder, flushed, file times kept, then the no-replace rename; only after that is the
// source removed (move). On failure nothing is left at destino and the source is kept.
bool mover_sem_substituir(const QString& origem, const QString& destino, bool copiar = false,
                          QString* erro = nullptr);

// Writes dados to caminho through a temporary file in the same folder, flushed, then renamed into
// place (the one rename that replaces: it is the file's own new content). A crash leaves either
// the old file or the new one, never half of one. When caminho is a symbolic link, the file it
// leads to is written (temporary file beside that one) and the link stays a link.
// verificar_antes_de_substituir, when given, runs just before the final rename, with the new
// content complete in the temporary file; false (or a throw) fails the write: the temporary file
// is removed, the target is untouched and *erro says why.
bool escrever_arquivo_atomico(const QString& caminho, const QByteArray& dados, QString* erro = nullptr,
                              const std::function<bool()>& verificar_antes_de_substituir = {});

// The file a path leads to: symbolic links followed (also a dangling one, to the path it names);
// the path itself when it is not a link; empty for a loop of links.
QString caminho_real(const QString& caminho);

// Presence key of a path: absolute and cleaned; case folded only where the file system folds case
// (Windows). Linux keeps a.jpg and A.jpg apart.
QString chave_presenca(const QString& caminho);

// A private cache folder <temp>/<nome>-<uid>, mode 0700, created when missing. Empty when the
// folder is a symlink, is not a folder, or belongs to another user.
QString pasta_cache_privada(const QString& nome);

// Sends a file to the desktop trash (freedesktop trash through Qt). The data folder is created
// first; a trash destination that is not absolute counts as failure. False with the reason in *erro.
bool enviar_para_lixeira(const QString& caminho, QString* erro = nullptr);

// COM initialisation before native file dialogs and property-store calls; a no-op off Windows.
void inicializar_com();

// The taskbar application identity; a no-op off Windows.
void definir_identidade_aplicativo(const QString& identidade);

// Whether the Windows shell property store (System.Keywords) can be reached here.
bool property_store_disponivel();

// Whether a path names anything. inacessivel: the system can't tell (a folder on the way that
// can't be searched, an I/O error), with its reason in *erro; that is not "absent".
enum class Presenca { existe, ausente, inacessivel };
Presenca presenca(const QString& caminho, QString* erro = nullptr);

// A write that fails for want of space (ENOSPC, EDQUOT) raises the user's full-disk notice
// (avisos_usuario) from every writer here.

// Tests: presenca() answers as if stat failed with the errno the function gives (0: ask the
// system); writes of this module fail with errno numero (0: write for real).
void _definir_costura_presenca_para_testes(std::function<int(const QString& caminho)> costura);
void _definir_falha_escrita_para_testes(int numero);

// The operating system's own text for the last error number.
QString texto_errno(int numero);

}  // namespace plataforma
