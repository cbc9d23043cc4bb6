/*
 * Starts one of several throwaway IMAP servers behind a common base class and hands it over once a
 * test user can log in. StartImapTestServer picks the server class by kind and converts the result
 * to the base pointer. Launch gives LaunchServer two callbacks into this object, ProbeLogin to
 * decide readiness and Log to explain a failure, and takes over the process and port when that
 * succeeds. The destructor stops the process, so dropping the pointer ends the server.
 */
#include "support/imap_test_server.h"

#include <chrono>
#include <utility>

#include "application/core/format.h"
#include "imap/quoted_string.h"
#include "support/dovecot_server.h"
#include "support/hoodiecrow_server.h"
#include "support/imap4d_server.h"
#include "support/test_ca.h"
#include "support/tls_test_client.h"

namespace tessaline::testing {
namespace {

using std::chrono::steady_clock;

// Dovecot is started first and filled afterwards, while the other kinds take their mailboxes in
// Start. An error on the way destroys `started`, which stops the server again.
core::Result<std::unique_ptr<ImapTestServer>> StartDovecot(
    const std::vector<TestMailbox>& mailboxes) {
  core::Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
  if (!started.ok()) return started.error();
  for (const TestMailbox& mailbox : mailboxes) {
    // Created before its messages, so a mailbox without messages exists too.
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

// Naming the base pointer type leaves one implicit conversion, the one to Result; C++ does not
// chain two user-defined conversions by itself.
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
  // The switch has no default, so a compiler can warn about a new kind without a case; this line
  // serves values outside the enumeration.
  return "Unknown";
}

ImapTestServer::~ImapTestServer() {
  // A destructor has no one to report a failed stop to.
  (void)Stop();
}

core::Error ImapTestServer::Stop() { return process_.Stop(); }

const std::string& ImapTestServer::ca_file() const {
  return GetTestCertificates().ca_file;
}

core::Error ImapTestServer::Launch(LaunchPlan plan) {
  // Replaces whatever probe the caller set. Both callbacks capture this object, so the plan must
  // not be used after it is gone.
  plan.probe = [this](int port, steady_clock::time_point deadline) {
    return ProbeLogin(port, deadline);
  };
  plan.log = [this] { return Log(); };
  core::Result<LaunchedServer> launched = LaunchServer(plan);
  if (!launched.ok()) return launched.error();
  // Stored on success alone: after a failed first launch, port() still returns 0.
  process_ = std::move(launched->process);
  port_ = launched->port;
  return core::Ok();
}

core::Error ImapTestServer::ProbeLogin(
    int port, steady_clock::time_point deadline) const {
  core::Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
      kHost, port, ca_file(), kHost, std::chrono::seconds(2));
  if (!client.ok()) return client.error();
  // The first clients may be told to wait for the authentication service;
  // the real greeting follows.
  core::Result<std::string> line = (*client)->ReadLine();
  // The deadline is looked at between lines; it does not cut short a ReadLine under way.
  while (line.ok() && steady_clock::now() < deadline &&
         line->find("Waiting for authentication") != std::string::npos) {
    line = (*client)->ReadLine();
  }
  if (!line.ok()) return line.error().Wrap("greeting");
  if (!line->starts_with("* OK ")) return core::Errorf("greeting %q", *line);
  // Logging in proves what a greeting does not: that the test user's
  // account is there and its mail reachable by the uid that serves it.
  core::Result<std::string> reply = (*client)->Command(
      "r1", core::Format("LOGIN %s %s", imap::QuotedString(user_),
                         imap::QuotedString(password_)));
  if (!reply.ok()) return reply.error().Wrap("LOGIN");
  // Untagged lines may come before the tagged completion, so the last line decides.
  const std::string completion = LastLines(*reply, 1);
  if (!completion.starts_with("r1 OK")) {
    return core::Errorf("LOGIN as the test user: %q", completion);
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
