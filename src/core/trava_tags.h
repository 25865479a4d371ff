// One lock per picture for everything in the process that rewrites a picture's tags (the face
// tab's name writer, the menu writes, the tag-editing tab), so that two read-change-write passes on
// one file never interleave and lose each other's change. Re-entrant on the thread that holds it.
#pragma once

#include <QString>

namespace trava_tags {

// Holds the lock of one picture for its lifetime. Two paths that lead to the same file (a
// symbolic link, "..", a relative form) share one lock.
class TravaTags {
 public:
  explicit TravaTags(const QString& caminho);
  ~TravaTags();
  TravaTags(const TravaTags&) = delete;
  TravaTags& operator=(const TravaTags&) = delete;

 private:
  QString chave_;
};

// How many pictures are locked right now (tests).
int travados();

}  // namespace trava_tags
