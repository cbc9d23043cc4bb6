// The program's entry: start-up, credential lookup, connection and walk.
#ifndef TESSALINE_TESSALINE_RUN_H_
#define TESSALINE_TESSALINE_RUN_H_

#include <string_view>

#include "application/core/file_tree.h"
#include "imap/imap.h"
#include "tessaline/file_system.h"
#include "tessaline/logger.h"
#include "tessaline/run_options.h"
#include "tessaline/state_store.h"

namespace tessaline {

// Runs the program with its command line and returns the exit status, or
// ends the process itself for fatal lines, information requests and an
// unparsable command line. `legal_notices` is the tree printed by -legal.
int Main(int argc, char** argv, const core::FileTree& legal_notices);

// Opens the state `options.state` names ("~/" expanded) for the account
// of the options' server and port and `login`, and the options' filing
// parameters.
StateOpening OpenRunState(FileSystem& files, const RunOptions& options,
                          std::string_view login);

// Files the attachments of every mailbox reachable in `session`, with a
// `store` fetching only what it does not hold as done. Returns the exit
// status: 0 when everything could be read, after closing the session;
// otherwise 1 (after a fatal line, the error summary or a state that could
// not be written), and the connection is left as it is.
int RunWalk(imap::Session& session, const RunOptions& options, Logger& progress,
            StateStore* store = nullptr);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_H_
