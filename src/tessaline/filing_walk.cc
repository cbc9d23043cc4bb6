#include "tessaline/filing_walk.h"

#include <optional>
#include <vector>

#include "application/core/format.h"
#include "tessaline/attachment_file.h"
#include "tessaline/glob.h"
#include "tessaline/temporary_files.h"

namespace tessaline {
namespace {

// Patterns were validated at start-up, so matching cannot fail here; an
// empty pattern lets everything through.
bool Passes(const std::string& pattern, std::string_view name) {
  if (pattern.empty()) return true;
  core::Result<bool> matched = MatchGlob(pattern, name);
  return matched.ok() && *matched;
}

class FilingWalk {
 public:
  FilingWalk(MailSource& source, const FilingOptions& options,
             const FilingLog& log, FileSystem& files)
      : source_(source),
        options_(options),
        log_(log),
        files_(files),
        writer_(files) {}

  int Run() {
    core::Result<std::vector<imap::ListedMailbox>> mailboxes =
        source_.ListMailboxes();
    if (!mailboxes.ok()) return Fatal(mailboxes.error());
    for (const imap::ListedMailbox& mailbox : *mailboxes) {
      if (std::optional<int> status = WalkMailbox(mailbox)) return *status;
    }
    log_.progress("Finished");
    if (!errors_.empty()) {
      std::string lines;
      for (const core::Error& error : errors_) {
        if (!lines.empty()) lines += '\n';
        lines += error.message();
      }
      log_.progress(
          core::Format("Encountered %d errors:\n%s", errors_.size(), lines));
      return 1;
    }
    source_.CloseConnection();
    return 0;
  }

 private:
  int Fatal(const core::Error& error) {
    log_.standard(error.message());
    // What was filed before stays filed, names included.
    (void)writer_.SyncDirectories();
    return 1;
  }

  // Returns an exit status when a fatal problem ends the run.
  std::optional<int> WalkMailbox(const imap::ListedMailbox& listed) {
    const std::string& mailbox = listed.name;
    if (!Passes(options_.mailbox_filter, mailbox)) {
      log_.progress(core::Format("Skipping filtered mailbox: %q", mailbox));
      return std::nullopt;
    }
    // A parent folder that was never created, for one: examining it fails
    // on every attempt, and nothing in it can be read.
    if (imap::IsUnselectable(listed)) {
      log_.progress(core::Format("Skipping unselectable mailbox: %q", mailbox));
      return std::nullopt;
    }
    if (core::Error error = source_.ExamineMailbox(mailbox)) {
      errors_.push_back(
          core::Errorf("ExamineMailbox[%q]: %s", mailbox, error.message()));
      return std::nullopt;
    }
    core::Result<std::vector<int32_t>> uids = source_.SearchUids("ALL");
    if (!uids.ok()) {
      errors_.push_back(
          core::Errorf("SearchUids[%q]: %s", mailbox, uids.error().message()));
      return std::nullopt;
    }
    for (const int32_t uid : *uids) {
      core::Result<imap::MessageMap> messages = source_.FetchMessages({uid});
      if (!messages.ok()) {
        errors_.push_back(core::Errorf("FetchMessages[%q/%d]: %s", mailbox, uid,
                                       messages.error().message()));
        continue;
      }
      for (const auto& [message_uid, message] : *messages) {
        log_.progress(core::Format("Reading e-mail[%s]: %d attachments; %q",
                                   imap::FormatInstant(message.ReceivedTime),
                                   message.AttachmentList.size(),
                                   message.SubjectLine));
        for (const imap::AttachmentRecord& attachment :
             message.AttachmentList) {
          if (std::optional<int> status =
                  FileAttachment(mailbox, message_uid, attachment)) {
            return status;
          }
        }
        // One sync of the directory for all the names of a message.
        if (core::Error error = writer_.SyncDirectories()) return Fatal(error);
      }
    }
    return std::nullopt;
  }

  std::optional<int> FileAttachment(const std::string& mailbox, int32_t uid,
                                    const imap::AttachmentRecord& attachment) {
    const std::string& name = attachment.AttachmentName;
    if (!Passes(options_.name_filter, name)) {
      log_.progress(core::Format("Skipping filtered attachment: %q", name));
      return std::nullopt;
    }
    // Content that could not be decoded is reported, never written as if
    // it were the attachment.
    if (!attachment.ContentError.empty()) {
      errors_.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s", mailbox,
                                     uid, name, attachment.ContentError));
      return std::nullopt;
    }
    log_.progress(core::Format("Writing attachment: %q", name));
    if (!IsWritableAttachmentName(name)) return std::nullopt;
    // A file of this shape would pass for a killed run's temporary, and
    // the next run would remove it.
    if (IsTemporaryName(name)) {
      errors_.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s", mailbox,
                                     uid, name,
                                     "the name is kept for temporary files"));
      return std::nullopt;
    }
    const std::string target =
        AttachmentTargetPath(options_.destination, name);
    // Once a run, when the destination is first looked at: what killed
    // runs left behind.
    if (!destination_cleaned_) {
      files_.RemoveStaleTemporaries(options_.destination);
      destination_cleaned_ = true;
    }

    if (options_.skip_existing) {
      core::Error stat_error;
      switch (QueryPathStatus(files_, target, stat_error)) {
        case PathStatus::kExists:
          log_.progress(core::Format("Skipping existing attachment: %q", name));
          return std::nullopt;
        case PathStatus::kMissing:
          log_.progress(core::Format("New attachment: %q", name));
          break;
        case PathStatus::kFailed:
          log_.standard(core::EscapeControlCharacters(
              core::Format("stat error: %s: %s", target, stat_error)));
          break;
      }
    }
    if (core::Error error = CreateDirectories(files_, options_.destination)) {
      return Fatal(error);
    }
    WriteFailure failure = writer_.Write(target, attachment.ContentBytes);
    if (failure.error.ok()) return std::nullopt;
    // The file system's texts name the target, and with it the sender's
    // name for the file.
    const core::Error write_error(
        core::EscapeControlCharacters(failure.error.message()));
    if (failure.name_refused) {
      errors_.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s", mailbox,
                                     uid, name, write_error));
      return std::nullopt;
    }
    return Fatal(write_error);
  }

  MailSource& source_;
  const FilingOptions& options_;
  const FilingLog& log_;
  FileSystem& files_;
  AttachmentWriter writer_;
  bool destination_cleaned_ = false;
  std::vector<core::Error> errors_;
};

}  // namespace

int RunFilingWalk(MailSource& source, const FilingOptions& options,
                  const FilingLog& log, FileSystem& files) {
  return FilingWalk(source, options, log, files).Run();
}

}  // namespace tessaline
