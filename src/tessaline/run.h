// The program's entry: start-up, credential lookup, connection and walk.
#ifndef TESSALINE_TESSALINE_RUN_H_
#define TESSALINE_TESSALINE_RUN_H_

#include "application/core/file_tree.h"
#include "imap/imap.h"
#include "tessaline/logger.h"
#include "tessaline/run_options.h"

namespace tessaline {

// Runs the program with its command line and returns the exit status, or
// ends the process itself for fatal lines, information requests and an
// unparsable command line. `legal_notices` is the tree printed by -legal.
int Main(int argc, char** argv, const core::FileTree& legal_notices);

// Files the attachments of every mailbox reachable in `session`. Returns
// the exit status: 0 when everything could be read, after closing the
// session; otherwise 1 (after a fatal line or the error summary), and the
// connection is left as it is.
int RunWalk(imap::Session& session, const RunOptions& options,
            Logger& progress);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_H_
