// What a filing run is told: which mailboxes and attachments, where to
// put them, and where its lines go.
#ifndef TESSALINE_TESSALINE_FILING_OPTIONS_H_
#define TESSALINE_TESSALINE_FILING_OPTIONS_H_

#include <functional>
#include <string>
#include <string_view>

namespace tessaline {

struct FilingOptions {
  std::string mailbox_filter;  // glob; empty keeps every mailbox
  std::string name_filter;     // glob; empty keeps every attachment
  std::string destination;     // used as given, no "~/" expansion
  bool skip_existing = true;
  // Messages requested ahead of the one being filed; 1 is one command at
  // a time.
  int pipeline = 1;
};

struct FilingLog {
  std::function<void(std::string_view)> progress;  // standard output
  std::function<void(std::string_view)> standard;  // standard error
  // Progress is discarded (-quiet): the error summary then goes to
  // `standard`, so that a failed run under cron or a timer says why.
  bool quiet = false;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILING_OPTIONS_H_
