// The walk over mailboxes, messages and attachments, as start-up calls it.
#ifndef TESSALINE_TESSALINE_WALK_H_
#define TESSALINE_TESSALINE_WALK_H_

#include "imap/imap_connection.h"
#include "tessaline/logger.h"
#include "tessaline/run_options.h"

namespace tessaline {

// Files the attachments of every mailbox reachable over `connection`.
// Returns the exit status: 0 when everything could be read, after closing
// the connection; otherwise 1 (after a fatal line or the error summary),
// and the connection is left as it is.
int RunWalk(imap::ImapConnection& connection, const RunOptions& options,
            Logger& progress);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_WALK_H_
