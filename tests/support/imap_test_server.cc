#include "support/imap_test_server.h"

#include <chrono>
#include <utility>

#include "application/core/format.h"
#include "imap/quoted_string.h"
#include "support/dovecot_server.h"
#include "support/hoodiecrow_server.h"
#include "support/imap4d_server.h"
#include "support/tls_test_client.h"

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

template <typename Server>
Result<std::unique_ptr<ImapTestServer>> Upcast(
    Result<std::unique_ptr<Server>> started) {
  if (!started.ok()) return started.error();
  return std::unique_ptr<ImapTestServer>(std::move(started).value());
}

}  // namespace

std::string_view ImapServerName(ImapServerKind kind) {
  switch (kind) {
    case ImapServerKind::kDovecot:
      return "Dovecot";
    case ImapServerKind::kHoodiecrow:
      return "Hoodiecrow";
    case ImapServerKind::kImap4d:
      return "Imap4d";
  }
  return "Unknown";
}

Error ProbeLogin(int port, const std::string& ca_file, const std::string& user,
                 const std::string& password) {
  Result<std::unique_ptr<TlsTestClient>> client =
      TlsTestClient::Connect(ImapTestServer::kHost, port, ca_file,
                             ImapTestServer::kHost, std::chrono::seconds(2));
  if (!client.ok()) return client.error();
  Result<std::string> greeting = (*client)->ReadLine();
  if (!greeting.ok()) return greeting.error().Wrap("greeting");
  if (!greeting->starts_with("* OK ")) return Errorf("greeting %q", *greeting);
  Result<std::string> reply =
      (*client)->Command("r1", "LOGIN " + imap::QuotedString(user) + " " +
                                   imap::QuotedString(password));
  if (!reply.ok()) return reply.error().Wrap("LOGIN");
  if (reply->find("r1 OK") == std::string::npos) {
    return Errorf("LOGIN as the test user: %q", *reply);
  }
  // The login was the probe; how the server takes the goodbye does not matter.
  (void)(*client)->Command("r2", "LOGOUT");
  return Ok();
}

Result<std::unique_ptr<ImapTestServer>> StartImapTestServer(
    ImapServerKind kind, const std::vector<TestMailbox>& mailboxes) {
  switch (kind) {
    case ImapServerKind::kDovecot:
      return StartDovecot(mailboxes);
    case ImapServerKind::kHoodiecrow:
      return Upcast(HoodiecrowServer::Start(mailboxes));
    case ImapServerKind::kImap4d:
      return Upcast(Imap4dServer::Start(mailboxes));
  }
  return Error("unknown server kind");
}

}  // namespace tessaline::testing
