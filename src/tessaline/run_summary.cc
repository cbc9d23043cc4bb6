#include "tessaline/run_summary.h"

#include <string>

#include "application/core/format.h"

namespace tessaline {

void RunSummary::AddStopped(std::string_view cause, size_t mailboxes_left,
                            size_t messages_left) {
  Add(core::Errorf("Stopped: %s; %d mailboxes and %d messages not reached",
                   cause, mailboxes_left, messages_left));
}

int RunSummary::Render(const FilingLog& log) const {
  log.progress("Finished");
  if (entries_.empty()) return 0;
  std::string lines;
  for (const core::Error& entry : entries_) {
    if (!lines.empty()) lines += '\n';
    lines += entry.message();
  }
  const std::string summary =
      core::Format("Encountered %d errors:\n%s", entries_.size(), lines);
  // Cron mails only what a job prints and the journal shows only what it
  // writes, so a quiet run still leaves its summary on standard error.
  (log.quiet ? log.standard : log.progress)(summary);
  return 1;
}

}  // namespace tessaline
