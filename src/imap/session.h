// A logged-in session with the server, as the program walks it: list the
// mailboxes, examine one, search its UIDs, fetch messages, close. What
// lies underneath (the TLS stream, the credentials kept for reopenings,
// the reply reading) stays inside this library.
#ifndef TESSALINE_IMAP_SESSION_H_
#define TESSALINE_IMAP_SESSION_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/account_loss.h"
#include "imap/connection_options.h"
#include "imap/listed_mailbox.h"
#include "imap/mailbox_status.h"
#include "imap/message_record.h"

namespace tessaline::imap {

struct ImapConnection;

// Each operation retries failed attempts on a reopened connection. What a
// failure means is its error's kind: kNonexistent for a mailbox the
// server says does not exist, kAccountLost once the account is lost, after
// which every operation fails at once with that kind.
class Session {
 public:
  explicit Session(std::unique_ptr<ImapConnection> connection);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Every mailbox in the server's order, its name in the wire form, with
  // its attributes (LIST "" "*").
  core::Result<std::vector<ListedMailbox>> ListMailboxes();
  // Opens the mailbox read-only (EXAMINE) and remembers it for
  // reopenings; returns its UIDVALIDITY and UIDNEXT. One the server says
  // does not exist fails with kind kNonexistent. A reopening that finds
  // another UIDVALIDITY fails the command under way with kind
  // kMailboxChanged, and every later one until the next EXAMINE.
  core::Result<MailboxStatus> ExamineMailbox(std::string_view mailbox);
  // The UIDs of the examined mailbox matching `criterion` ("ALL", "UID
  // 5:*"), in the server's order.
  core::Result<std::vector<int32_t>> SearchUids(std::string_view criterion);
  // One record per UID the server still has: UID, internal date and the
  // raw message.
  core::Result<MessageMap> FetchMessages(const std::vector<int32_t>& uids);
  // Each UID's record (nullopt when the server no longer has it) or error,
  // handed to `sink` in the order given as its fetch ends, until the sink
  // returns false. `window` 1 is FetchMessages({uid}) for each, command
  // for command; above 1, one UID FETCH of UID, INTERNALDATE and
  // BODY.PEEK[] per UID with up to `window` in flight, every outcome as
  // with 1. A reply that asks to slow down (a BYE, [THROTTLED],
  // [UNAVAILABLE]) makes it one command at a time for the rest of the
  // session.
  void FetchMessagesInOrder(const std::vector<int32_t>& uids, int window,
                            const MessageSink& sink);
  // Sends the TLS close notification and closes the socket; no LOGOUT.
  // Fails with "imap close: %s".
  core::Error Close();
  // Why the account was lost, for the words of a report; kNone while it
  // is served.
  AccountLoss AccountLost() const;

 private:
  std::unique_ptr<ImapConnection> connection_;
  bool throttled_ = false;
};

// Connects over verified TLS and logs in with LOGIN, making up to
// options.command_retries + 1 attempts within options.retry_budget. A
// LOGIN refused for good is not repeated; the error then carries the
// alerts the server sent before its refusal. No command is sent when the
// user name or password holds CR, LF or NUL.
core::Result<Session> OpenSession(std::string_view user,
                                  std::string_view password,
                                  std::string_view server, int port,
                                  const ConnectionOptions& options);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_SESSION_H_
