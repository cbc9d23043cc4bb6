/*
 * Joins an open IMAP connection to the filing walk. RunWalk wraps the connection in a MailSource,
 * picks the filters, destination and overwrite setting out of the options, and returns what
 * RunFilingWalk returns. The source, settings, log and file system live on its stack, for this one
 * walk.
 */
#include "tessaline/walk.h"

#include "imap/fetch_messages.h"
#include "imap/imap.h"
#include "tessaline/filing_walk.h"
#include "tessaline/mail_source.h"
#include "tessaline/posix_file_system.h"

namespace tessaline {
namespace {

// The walk's view of the server conversation.
class ImapMailSource : public MailSource {
 public:
  explicit ImapMailSource(imap::ImapConnection& connection)
      : connection_(connection) {}

  Result<std::vector<imap::ListedMailbox>> ListMailboxes() override {
    return imap::ListMailboxes(connection_);
  }
  Error ExamineMailbox(const std::string& mailbox) override {
    return imap::ExamineMailbox(connection_, mailbox);
  }
  Result<std::vector<int32_t>> SearchUids(std::string_view criterion) override {
    return imap::SearchUids(connection_, criterion);
  }
  Result<imap::MessageMap> FetchMessages(
      const std::vector<int32_t>& uids) override {
    return imap::FetchMessages(connection_, uids);
  }
  // The run has succeeded by now; a failed close does not change that.
  void CloseConnection() override { (void)imap::CloseConnection(connection_); }

 private:
  // Borrowed, so the caller's connection must outlive the source.
  imap::ImapConnection& connection_;
};

}  // namespace

int RunWalk(imap::ImapConnection& connection, const RunOptions& options,
            Logger& progress) {
  ImapMailSource source(connection);
  // Filled by position: RunOptions holds both filters as strings, so the mailbox filter must stay
  // ahead of the attachment name filter.
  const FilingOptions filing{options.mailbox, options.name, options.destination,
                             options.skip_existing};
  // The first sink refers to the caller's `progress`, so the log must not outlive it.
  const FilingLog log{
      [&progress](std::string_view line) { progress.Log(line); },
      [](std::string_view line) { StandardLogger().Log(line); }};
  PosixFileSystem files;
  return RunFilingWalk(source, filing, log, files);
}

}  // namespace tessaline
