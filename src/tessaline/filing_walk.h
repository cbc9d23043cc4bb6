// The body of a run: every mailbox, every message, every attachment.
#ifndef TESSALINE_TESSALINE_FILING_WALK_H_
#define TESSALINE_TESSALINE_FILING_WALK_H_

#include <functional>
#include <string>
#include <string_view>

#include "tessaline/file_system.h"
#include "tessaline/mail_source.h"

namespace tessaline {

struct FilingOptions {
  std::string mailbox_filter;  // glob; empty keeps every mailbox
  std::string name_filter;     // glob; empty keeps every attachment
  std::string destination;     // used as given, no "~/" expansion
  bool skip_existing = true;
};

struct FilingLog {
  std::function<void(std::string_view)> progress;  // standard output
  std::function<void(std::string_view)> standard;  // standard error
  // Progress is discarded (-quiet): the error summary then goes to
  // `standard`, so that a failed run under cron or a timer says why.
  bool quiet = false;
};

// Walks the account and files attachments through `files`. Returns the
// exit status: 0 when everything could be read (the connection is then
// closed), 1 after a fatal line (written through `log.standard`) or after
// the error summary. Both patterns must have been validated already.
int RunFilingWalk(MailSource& source, const FilingOptions& options,
                  const FilingLog& log, FileSystem& files);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILING_WALK_H_
