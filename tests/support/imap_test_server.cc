#include "support/imap_test_server.h"

#include <utility>

#include "support/dovecot_server.h"
#include "support/hoodiecrow_server.h"

namespace tessaline::testing {
namespace {

Result<std::unique_ptr<ImapTestServer>> StartDovecot(
    const std::vector<TestMailbox>& mailboxes) {
  Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
  if (!started.ok()) return started.error();
  for (const TestMailbox& mailbox : mailboxes) {
    if (Error error = (*started)->CreateMailbox(mailbox.name)) return error;
    for (const std::string& message : mailbox.messages) {
      if (Error error = (*started)->AddMessage(mailbox.name, message)) {
        return error;
      }
    }
  }
  return std::unique_ptr<ImapTestServer>(std::move(started).value());
}

}  // namespace

std::string_view ImapServerName(ImapServerKind kind) {
  switch (kind) {
    case ImapServerKind::kDovecot:
      return "Dovecot";
    case ImapServerKind::kHoodiecrow:
      return "Hoodiecrow";
  }
  return "Unknown";
}

Result<std::unique_ptr<ImapTestServer>> StartImapTestServer(
    ImapServerKind kind, const std::vector<TestMailbox>& mailboxes) {
  if (kind == ImapServerKind::kDovecot) return StartDovecot(mailboxes);
  Result<std::unique_ptr<HoodiecrowServer>> started =
      HoodiecrowServer::Start(mailboxes);
  if (!started.ok()) return started.error();
  return std::unique_ptr<ImapTestServer>(std::move(started).value());
}

}  // namespace tessaline::testing
