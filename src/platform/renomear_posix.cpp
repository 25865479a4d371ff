#include "platform/renomear_posix.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace plataforma {
namespace {

int renameat2_noreplace(const char* de, const char* para) {
#ifdef SYS_renameat2
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, de, AT_FDCWD, para, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

int renomear_noreplace(const char* de, const char* para) {
  if (renameat2_noreplace(de, para) == 0) return 0;
  const int e = errno;
  if (e != ENOSYS && e != EINVAL && e != ENOTSUP) return e;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
  struct stat st {};
  if (::lstat(de, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    // Folders cannot be hard-linked; test for the target, then rename (a narrow race is accepted).
    if (::access(para, F_OK) == 0) return EEXIST;
    return ::rename(de, para) == 0 ? 0 : errno;
  }
  if (::link(de, para) != 0) return errno;
  if (::unlink(de) != 0) {
    const int e2 = errno;
    ::unlink(para);
    return e2;
  }
  return 0;
}

}  // namespace plataforma
