#include "tessaline/filing_walk.h"

#include <optional>
#include <vector>

#include "application/core/format.h"
#include "tessaline/attachment_file.h"
#include "tessaline/attachment_name.h"
#include "tessaline/filing_names.h"
#include "tessaline/glob.h"
#include "tessaline/message_attachments.h"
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

// What ended the walk early, for its summary entry.
std::string_view LossCause(imap::FailureKind kind) {
  switch (kind) {
    case imap::FailureKind::kOverQuota:
      return "the server refused further commands with [OVERQUOTA]";
    case imap::FailureKind::kLoginRefused:
      return "the server refused the login when reconnecting";
    default:
      return "the server could not be reached again";
  }
}

class FilingWalk {
 public:
  FilingWalk(MailSource& source, const FilingOptions& options,
             const FilingLog& log, FileSystem& files)
      : source_(source),
        options_(options),
        log_(log),
        files_(files),
        writer_(files),
        names_(files) {}

  int Run() {
    core::Result<std::vector<imap::ListedMailbox>> mailboxes =
        source_.ListMailboxes();
    if (!mailboxes.ok()) return Fatal(mailboxes.error());
    for (size_t i = 0; i < mailboxes->size(); ++i) {
      if (std::optional<int> status = WalkMailbox((*mailboxes)[i])) {
        return *status;
      }
      if (lost_) {
        // Every further command would fail the same way, each after a
        // whole cycle of attempts; the next run starts afresh.
        size_t mailboxes_left = 0;
        for (size_t j = i + 1; j < mailboxes->size(); ++j) {
          const imap::ListedMailbox& next = (*mailboxes)[j];
          if (Passes(options_.mailbox_filter, next.name) &&
              !imap::IsUnselectable(next)) {
            ++mailboxes_left;
          }
        }
        errors_.push_back(core::Errorf(
            "Stopped: %s; %d mailboxes and %d messages not reached",
            LossCause(*lost_), mailboxes_left, messages_left_));
        break;
      }
    }
    log_.progress("Finished");
    if (!errors_.empty()) {
      std::string lines;
      for (const core::Error& error : errors_) {
        if (!lines.empty()) lines += '\n';
        lines += error.message();
      }
      const std::string summary =
          core::Format("Encountered %d errors:\n%s", errors_.size(), lines);
      // Cron mails only what a job prints and the journal shows only what
      // it writes, so a quiet run still leaves its summary on standard error.
      (log_.quiet ? log_.standard : log_.progress)(summary);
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

  // After a failed call: whether the account is lost, which ends the walk.
  bool AccountLost() {
    const imap::FailureKind kind = source_.LastFailure();
    if (imap::IsAccountLost(kind)) lost_ = kind;
    return lost_.has_value();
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
      // Listed but not there: deleted since, or never more than a name
      // (iCloud lists its Notes folders so).
      if (source_.LastFailure() == imap::FailureKind::kNonexistent) {
        log_.progress(
            core::Format("Skipping unselectable mailbox: %q", mailbox));
        return std::nullopt;
      }
      errors_.push_back(
          core::Errorf("ExamineMailbox[%q]: %s", mailbox, error.message()));
      AccountLost();
      return std::nullopt;
    }
    core::Result<std::vector<int32_t>> uids = source_.SearchUids("ALL");
    if (!uids.ok()) {
      errors_.push_back(
          core::Errorf("SearchUids[%q]: %s", mailbox, uids.error().message()));
      AccountLost();
      return std::nullopt;
    }
    for (size_t i = 0; i < uids->size(); ++i) {
      const int32_t uid = (*uids)[i];
      core::Result<imap::MessageMap> messages = source_.FetchMessages({uid});
      if (!messages.ok()) {
        errors_.push_back(core::Errorf("FetchMessages[%q/%d]: %s", mailbox, uid,
                                       messages.error().message()));
        if (AccountLost()) {
          messages_left_ = uids->size() - i - 1;
          return std::nullopt;
        }
        continue;
      }
      for (auto& [message_uid, message] : *messages) {
        core::Result<MessageAttachments> contents =
            ReadMessageAttachments(message.RawMessage.view());
        // The decoded parts are all that is needed from here on.
        message.RawMessage.Release();
        // A message the decoder rejects is an error for its UID, not a
        // silence.
        if (!contents.ok()) {
          errors_.push_back(
              core::Errorf("FetchMessages[%q/%d]: message UID %d: %s", mailbox,
                           uid, message_uid, contents.error().message()));
          continue;
        }
        log_.progress(core::Format("Reading e-mail[%s]: %d attachments; %q",
                                   imap::FormatInstant(message.ReceivedTime),
                                   contents->AttachmentList.size(),
                                   contents->SubjectLine));
        for (const AttachmentRecord& attachment : contents->AttachmentList) {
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
                                    const AttachmentRecord& attachment) {
    // The name as a file can have it; filtered, logged and written so.
    const std::string name = FileNameFor(attachment.AttachmentName);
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
    // Once a run, when the destination is first looked at: what killed
    // runs left behind.
    if (!destination_cleaned_) {
      files_.RemoveStaleTemporaries(options_.destination);
      destination_cleaned_ = true;
    }

    // A name taken by other bytes passes the attachment on to the next
    // free "name (n)"; the lines name the one it is filed under.
    const NameChoice choice =
        names_.Choose(options_.destination, name, attachment.ContentBytes,
                      options_.skip_existing);
    if (!choice.stat_error.ok()) {
      log_.standard(core::EscapeControlCharacters(core::Format(
          "stat error: %s: %s", choice.target, choice.stat_error)));
    }
    switch (choice.outcome) {
      case NameChoice::kNoFreeName:
        errors_.push_back(core::Errorf(
            "WriteAttachment[%q/%d/%q]: %s", mailbox, uid, name,
            core::Format("the name and its next %d numbered names hold other "
                         "files",
                         kMostNamesTried - 1)));
        return std::nullopt;
      case NameChoice::kSkipExisting:
        log_.progress(
            core::Format("Skipping existing attachment: %q", choice.name));
        return std::nullopt;
      case NameChoice::kWrite:
        if (choice.is_new) {
          log_.progress(core::Format("New attachment: %q", choice.name));
        } else if (choice.name != name) {
          log_.progress(core::Format("Writing attachment as: %q", choice.name));
        }
        break;
    }
    const std::string& target = choice.target;
    if (core::Error error = CreateDirectories(files_, options_.destination)) {
      return Fatal(error);
    }
    WriteFailure failure = writer_.Write(target, attachment.ContentBytes);
    if (failure.error.ok()) {
      names_.NoteWritten(target);
      return std::nullopt;
    }
    // The file system's texts name the target, and with it the sender's
    // name for the file.
    const core::Error write_error(
        core::EscapeControlCharacters(failure.error.message()));
    if (failure.name_refused) {
      errors_.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s", mailbox,
                                     uid, choice.name, write_error));
      return std::nullopt;
    }
    return Fatal(write_error);
  }

  MailSource& source_;
  const FilingOptions& options_;
  const FilingLog& log_;
  FileSystem& files_;
  AttachmentWriter writer_;
  FilingNames names_;
  bool destination_cleaned_ = false;
  std::vector<core::Error> errors_;
  // Set once the account is lost, with the messages of the mailbox under
  // way that were not fetched.
  std::optional<imap::FailureKind> lost_;
  size_t messages_left_ = 0;
};

}  // namespace

int RunFilingWalk(MailSource& source, const FilingOptions& options,
                  const FilingLog& log, FileSystem& files) {
  return FilingWalk(source, options, log, files).Run();
}

}  // namespace tessaline
