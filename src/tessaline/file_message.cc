#include "tessaline/file_message.h"

#include "application/core/format.h"
#include "tessaline/glob.h"
#include "tessaline/message_attachments.h"
#include "tessaline/temporary_files.h"

namespace tessaline {
namespace {

// Files one attachment; false when a fatal failure ends the message.
bool FileAttachment(FilingContext& context, std::string_view mailbox,
                    int32_t uid, const AttachmentRecord& attachment,
                    MessageOutcome& outcome) {
  const FilingOptions& options = context.options;
  const FilingLog& log = context.log;
  const std::string& name = attachment.AttachmentName;
  if (!PassesFilter(options.name_filter, name)) {
    log.progress(core::Format("Skipping filtered attachment: %q", name));
    return true;
  }
  // Content that could not be decoded is reported, never written as if it
  // were the attachment.
  if (!attachment.ContentError.empty()) {
    outcome.entries.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s",
                                           mailbox, uid, name,
                                           attachment.ContentError));
    return true;
  }
  log.progress(core::Format("Writing attachment: %q", name));
  if (!IsWritableAttachmentName(name)) return true;
  // A file of this shape would pass for a killed run's temporary, and the
  // next run would remove it.
  if (IsTemporaryName(name)) {
    outcome.entries.push_back(
        core::Errorf("WriteAttachment[%q/%d/%q]: %s", mailbox, uid, name,
                     "the name is kept for temporary files"));
    return true;
  }
  const std::string target = AttachmentTargetPath(options.destination, name);
  if (!context.destination_cleaned) {
    context.files.RemoveStaleTemporaries(options.destination);
    context.destination_cleaned = true;
  }

  if (options.skip_existing) {
    core::Error stat_error;
    switch (QueryPathStatus(context.files, target, stat_error)) {
      case PathStatus::kExists:
        log.progress(core::Format("Skipping existing attachment: %q", name));
        outcome.filed.push_back(name);
        return true;
      case PathStatus::kMissing:
        log.progress(core::Format("New attachment: %q", name));
        break;
      case PathStatus::kFailed:
        log.standard(core::EscapeControlCharacters(
            core::Format("stat error: %s: %s", target, stat_error)));
        break;
    }
  }
  if (core::Error error =
          CreateDirectories(context.files, options.destination)) {
    outcome.fatal = error;
    return false;
  }
  WriteFailure failure = context.writer.Write(target, attachment.ContentBytes);
  if (failure.error.ok()) {
    outcome.filed.push_back(name);
    return true;
  }
  // The file system's texts name the target, and with it the sender's name
  // for the file.
  const core::Error write_error(
      core::EscapeControlCharacters(failure.error.message()));
  if (failure.name_refused) {
    outcome.entries.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s",
                                           mailbox, uid, name, write_error));
    return true;
  }
  outcome.fatal = write_error;
  return false;
}

}  // namespace

MessageOutcome FileMessage(FilingContext& context, std::string_view mailbox,
                           int32_t fetched_uid, int32_t message_uid,
                           imap::MessageRecord& message) {
  MessageOutcome outcome;
  core::Result<MessageAttachments> contents =
      ReadMessageAttachments(message.RawMessage.view());
  // The decoded parts are all that is needed from here on.
  message.RawMessage.Release();
  // A message the decoder rejects is an error for its UID, not a silence.
  if (!contents.ok()) {
    outcome.entries.push_back(
        core::Errorf("FetchMessages[%q/%d]: message UID %d: %s", mailbox,
                     fetched_uid, message_uid, contents.error().message()));
    return outcome;
  }
  context.log.progress(core::Format("Reading e-mail[%s]: %d attachments; %q",
                                    imap::FormatInstant(message.ReceivedTime),
                                    contents->AttachmentList.size(),
                                    contents->SubjectLine));
  for (const AttachmentRecord& attachment : contents->AttachmentList) {
    if (!FileAttachment(context, mailbox, message_uid, attachment, outcome)) {
      return outcome;
    }
  }
  // One sync of the directory for all the names of a message.
  outcome.fatal = context.writer.SyncDirectories();
  return outcome;
}

}  // namespace tessaline
