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

core::Result<std::unique_ptr<ImapTestServer>> StartDovecot(
    const std::vector<TestMailbox>& mailboxes) {
  core::Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
  if (!started.ok()) return started.error();
  for (const TestMailbox& mailbox : mailboxes) {
    if (core::Error error = (*started)->CreateMailbox(mailbox.name))
      return error;
    for (const std::string& message : mailbox.messages) {
      if (core::Error error = (*started)->AddMessage(mailbox.name, message)) {
        return error;
      }
    }
  }
  return std::unique_ptr<ImapTestServer>(std::move(started).value());
}

template <typename Server>
core::Result<std::unique_ptr<ImapTestServer>> Upcast(
    core::Result<std::unique_ptr<Server>> started) {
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

core::Error ProbeLogin(int port, const std::string& ca_file,
                       const std::string& user, const std::string& password) {
  core::Result<std::unique_ptr<TlsTestClient>> client =
      TlsTestClient::Connect(ImapTestServer::kHost, port, ca_file,
                             ImapTestServer::kHost, std::chrono::seconds(2));
  if (!client.ok()) return client.error();
  core::Result<std::string> greeting = (*client)->ReadLine();
  if (!greeting.ok()) return greeting.error().Wrap("greeting");
  if (!greeting->starts_with("* OK "))
    return core::Errorf("greeting %q", *greeting);
  core::Result<std::string> reply =
      (*client)->Command("r1", "LOGIN " + imap::QuotedString(user) + " " +
                                   imap::QuotedString(password));
  if (!reply.ok()) return reply.error().Wrap("LOGIN");
  if (reply->find("r1 OK") == std::string::npos) {
    return core::Errorf("LOGIN as the test user: %q", *reply);
  }
  // The login was the probe; how the server takes the goodbye does not matter.
  (void)(*client)->Command("r2", "LOGOUT");
  return core::Ok();
}

core::Result<std::unique_ptr<ImapTestServer>> StartImapTestServer(
    ImapServerKind kind, const std::vector<TestMailbox>& mailboxes) {
  switch (kind) {
    case ImapServerKind::kDovecot:
      return StartDovecot(mailboxes);
    case ImapServerKind::kHoodiecrow:
      return Upcast(HoodiecrowServer::Start(mailboxes));
    case ImapServerKind::kImap4d:
      return Upcast(Imap4dServer::Start(mailboxes));
  }
  return core::Error("unknown server kind");
}

}  // namespace tessaline::testing
