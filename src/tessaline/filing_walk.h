// The body of a run: every mailbox, every message, every attachment.
#ifndef TESSALINE_TESSALINE_FILING_WALK_H_
#define TESSALINE_TESSALINE_FILING_WALK_H_

#include "tessaline/file_system.h"
#include "tessaline/filing_options.h"
#include "tessaline/mail_source.h"

namespace tessaline {

// Walks the account and files attachments through `files`. Returns the
// exit status: 0 when everything could be read (the connection is then
// closed), 1 after a fatal line (written through `log.standard`) or after
// the error summary. Both patterns must have been validated already.
int RunFilingWalk(MailSource& source, const FilingOptions& options,
                  const FilingLog& log, FileSystem& files);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILING_WALK_H_
