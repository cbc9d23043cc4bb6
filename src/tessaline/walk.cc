#include "tessaline/walk.h"

namespace tessaline {

// Stands in until the walk is wired to the server conversation.
int RunWalk(imap::ImapConnection&, const RunOptions&, Logger& progress) {
  progress.Log("Finished");
  return 0;
}

}  // namespace tessaline
