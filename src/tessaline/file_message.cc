#include "tessaline/file_message.h"

#include "application/core/format.h"
#include "tessaline/attachment_name.h"
#include "tessaline/glob.h"
#include "tessaline/message_attachments.h"
#include "tessaline/temporary_files.h"

namespace tessaline {
namespace {

// Whether `target` is the state file, its lock, or a file named after it.
bool IsStateFile(const FilingContext& context, const std::string& target) {
  return !context.state_path.empty() &&
         (target == context.state_path ||
          target.starts_with(context.state_path + "."));
}

// Files one attachment; false when a fatal failure ends the message.
bool FileAttachment(FilingContext& context, std::string_view mailbox,
                    int32_t uid, const AttachmentRecord& attachment,
                    MessageOutcome& outcome) {
  const FilingOptions& options = context.options;
  const FilingLog& log = context.log;
  // The entry of an attachment that is not written, under `filed_as`.
  auto refuse = [&](std::string_view filed_as, std::string_view reason) {
    outcome.entries.push_back(core::Errorf("WriteAttachment[%q/%d/%q]: %s",
                                           mailbox, uid, filed_as, reason));
  };
  // The name as a file can have it; filtered, logged and written so.
  const std::string name = FileNameFor(attachment.AttachmentName);
  if (!PassesFilter(options.name_filter, name)) {
    log.progress(core::Format("Skipping filtered attachment: %q", name));
    return true;
  }
  // Content that could not be decoded is reported, never written as if it
  // were the attachment.
  if (!attachment.ContentError.empty()) {
    refuse(name, attachment.ContentError);
    return true;
  }
  log.progress(core::Format("Writing attachment: %q", name));
  // "", "." and ".." name the destination or its parent.
  if (!IsWritableAttachmentName(name)) return true;
  // A file of this shape would pass for a killed run's temporary, and the
  // next run would remove it.
  if (IsTemporaryName(name)) {
    refuse(name, "the name is kept for temporary files");
    return true;
  }
  // The state and its lock live beside the attachments in the packaged
  // units: a receipt named like them would replace them.
  if (IsStateFile(context, AttachmentTargetPath(options.destination, name))) {
    refuse(name, "the name is kept for the state file");
    return true;
  }
  if (!context.destination_cleaned) {
    context.files.RemoveStaleTemporaries(options.destination);
    context.destination_cleaned = true;
  }

  // A name taken by other bytes passes the attachment on to the next free
  // "name (n)"; the lines name the one it is filed under.
  const NameChoice choice =
      context.names.Choose(options.destination, name, attachment.ContentBytes,
                           options.skip_existing);
  if (!choice.stat_error.ok()) {
    log.standard(core::EscapeControlCharacters(
        core::Format("stat error: %s: %s", choice.target, choice.stat_error)));
  }
  switch (choice.outcome) {
    case NameChoice::kNoFreeName:
      refuse(name, core::Format("the name and its next %d numbered names hold "
                                "other files",
                                kMostNamesTried - 1));
      return true;
    case NameChoice::kSkipExisting:
      log.progress(
          core::Format("Skipping existing attachment: %q", choice.name));
      outcome.filed.push_back(choice.name);
      return true;
    case NameChoice::kWrite:
      if (choice.is_new) {
        log.progress(core::Format("New attachment: %q", choice.name));
      } else if (choice.name != name) {
        log.progress(core::Format("Writing attachment as: %q", choice.name));
      }
      break;
  }
  const std::string& target = choice.target;
  // A numbered name can be the state file's too. The check above stays:
  // with skip-existing the state's own name would pass on to "state (2)".
  if (IsStateFile(context, target)) {
    refuse(choice.name, "the name is kept for the state file");
    return true;
  }
  if (core::Error error =
          CreateDirectories(context.files, options.destination)) {
    outcome.fatal = error;
    return false;
  }
  WriteFailure failure = context.writer.Write(target, attachment.ContentBytes);
  if (failure.error.ok()) {
    context.names.NoteWritten(target);
    outcome.filed.push_back(choice.name);
    return true;
  }
  // The file system's texts name the target, and with it the sender's name
  // for the file.
  const core::Error write_error(
      core::EscapeControlCharacters(failure.error.message()));
  if (failure.name_refused) {
    refuse(choice.name, write_error.message());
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
