// Filing one fetched message: decode it, then file each attachment that
// passes the name filter, and say what became of it.
#ifndef TESSALINE_TESSALINE_FILE_MESSAGE_H_
#define TESSALINE_TESSALINE_FILE_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/imap.h"
#include "tessaline/attachment_file.h"
#include "tessaline/file_system.h"
#include "tessaline/filing_names.h"
#include "tessaline/filing_options.h"

namespace tessaline {

// What the messages of one run share on the destination side.
struct FilingContext {
  FilingContext(const FilingOptions& options, const FilingLog& log,
                FileSystem& files)
      : options(options), log(log), files(files), writer(files), names(files) {}

  const FilingOptions& options;
  const FilingLog& log;
  FileSystem& files;
  AttachmentWriter writer;
  // The names this run wrote, and which name an attachment takes.
  FilingNames names;
  // Stale temporaries are removed once a run, when the destination is
  // first looked at.
  bool destination_cleaned = false;
  // The state file, cleaned; empty without one. No attachment is written
  // over it or over a name beside it ("PATH.lock", "PATH.corrupt-...").
  std::string state_path;
};

// What became of one message.
struct MessageOutcome {
  // The attachment names that stand in the destination: written, or
  // skipped as existing.
  std::vector<std::string> filed;
  // Entries for the run's error list, in order.
  std::vector<core::Error> entries;
  // A failure of the destination, which ends the run; the names written
  // before it are not yet synced.
  core::Error fatal;

  // Read, decoded, and every matching attachment in the destination
  // durably.
  bool done() const { return entries.empty() && fatal.ok(); }
};

// Decodes `message` (fetched for `fetched_uid`) and files its matching
// attachments under `context.options`, logging the progress lines as it
// goes; the raw message is released once decoded. Unless the outcome is
// fatal, the names written are synced to the disk before it returns.
MessageOutcome FileMessage(FilingContext& context, std::string_view mailbox,
                           int32_t fetched_uid, int32_t message_uid,
                           imap::MessageRecord& message);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILE_MESSAGE_H_
