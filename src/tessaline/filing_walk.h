// The body of a run: every mailbox, every message, every attachment.
#ifndef TESSALINE_TESSALINE_FILING_WALK_H_
#define TESSALINE_TESSALINE_FILING_WALK_H_

#include "tessaline/file_system.h"
#include "tessaline/filing_options.h"
#include "tessaline/mail_source.h"

namespace tessaline {

class RunState;

// Walks the account and files attachments through `files`. Returns the
// exit status: 0 when everything could be read (the connection is then
// closed), 1 after a fatal line (written through `log.standard`), after
// the error summary or when the state could not be written. Both patterns
// must have been validated already. With a `state`, only the messages it
// does not hold as done are fetched, and it is committed as the walk goes.
int RunFilingWalk(MailSource& source, const FilingOptions& options,
                  const FilingLog& log, FileSystem& files,
                  RunState* state = nullptr);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILING_WALK_H_
