// The no-replace rename on bare C paths, for the program's platform layer and for the device
// worker, which carries no Qt.
#pragma once

namespace plataforma {

// Renames de to para unless para exists: renameat2 with RENAME_NOREPLACE, and on file systems
// without it a hard link and unlink (folders: a check, then rename). 0 on success, else the errno.
int renomear_noreplace(const char* de, const char* para);

}  // namespace plataforma
