/*
 * Carries out each session operation by handing the one connection the Session owns to a free
 * function. That connection is shared state: the mailbox ExamineMailbox opens is the one later
 * searches and fetches work on. A moved-from Session holds a null pointer, so no operation may be
 * called on it.
 */
#include "imap/session.h"

#include <utility>

#include "imap/connection.h"
#include "imap/fetch_in_order.h"
#include "imap/fetch_messages.h"
#include "imap/mailboxes.h"

namespace tessaline::imap {

Session::Session(std::unique_ptr<ImapConnection> connection)
    : connection_(std::move(connection)) {}
// Defaulted here because the header only declares ImapConnection, and destroying the unique_ptr
// needs the complete type.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

core::Result<std::vector<ListedMailbox>> Session::ListMailboxes() {
  return imap::ListMailboxes(*connection_);
}

core::Result<MailboxStatus> Session::ExamineMailbox(std::string_view mailbox) {
  return imap::ExamineMailbox(*connection_, mailbox);
}

core::Result<std::vector<int32_t>> Session::SearchUids(
    std::string_view criterion) {
  return imap::SearchUids(*connection_, criterion);
}

core::Result<MessageMap> Session::FetchMessages(
    const std::vector<int32_t>& uids) {
  return imap::FetchMessages(*connection_, uids);
}

void Session::FetchMessagesInOrder(const std::vector<int32_t>& uids, int window,
                                   const MessageSink& sink) {
  // The flag belongs to the session, not the call, so a slowdown met in one batch still holds for
  // the next.
  imap::FetchMessagesInOrder(*connection_, uids, window, throttled_, sink);
}

core::Error Session::Close() { return CloseConnection(*connection_); }

AccountLoss Session::AccountLost() const { return connection_->LostAccount; }

core::Result<Session> OpenSession(std::string_view user,
                                  std::string_view password,
                                  std::string_view server, int port,
                                  const ConnectionOptions& options) {
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection(user, password, server, port, options);
  if (!opened.ok()) return opened.error();
  return Session(std::move(opened).value());
}

}  // namespace tessaline::imap
