// What end-to-end tests need of a throwaway IMAP server, whichever server
// it is: implicit TLS on 127.0.0.1 with a certificate from the test CA,
// one user, and an account loaded before the first client comes.
//
//   Result<std::unique_ptr<ImapTestServer>> server = StartImapTestServer(
//       ImapServerKind::kHoodiecrow, {{"Archive/2024", {raw}}});
//   ASSERT_TRUE(server.ok()) << server.error().message();
//   // connect to kHost:(*server)->port(), trusting (*server)->ca_file()
#ifndef TESSALINE_TESTS_SUPPORT_IMAP_TEST_SERVER_H_
#define TESSALINE_TESTS_SUPPORT_IMAP_TEST_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/core/result.h"
#include "support/server_launch.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tessaline::testing {

// One mailbox of a test account. Names use "/" between levels and are
// IMAP names as LIST shows them; "INBOX" (any case) is the inbox. Parents
// that are not listed themselves exist, empty.
struct TestMailbox {
  std::string name;
  // Raw RFC 5322 messages, kept byte for byte; UIDs follow this order.
  std::vector<std::string> messages;
};

// The skeleton every throwaway server of the tests shares: a private
// temporary directory, the test user, the test CA's certificate, and a
// child process on a loopback port that is started, probed until it
// serves and stopped. Each server adds its configuration, its account
// and its log.
class ImapTestServer {
 public:
  static constexpr char kHost[] = "127.0.0.1";

  // Stops the server (see Stop) and removes its directory.
  virtual ~ImapTestServer();
  ImapTestServer(const ImapTestServer&) = delete;
  ImapTestServer& operator=(const ImapTestServer&) = delete;

  // SIGTERM to the server and everything it started, up to ten seconds
  // for it to exit, then SIGKILL to what is left. Fails only if the
  // server itself needed SIGKILL. Safe to call again.
  core::Error Stop();
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // PEM file of the CA that signed the server certificate (names
  // "localhost" and "127.0.0.1"): the value for SSL_CERT_FILE.
  const std::string& ca_file() const;
  // The server's process id while it runs, to check what it runs as.
  pid_t pid() const { return process_.pid(); }
  // What the server logged, for a failure message.
  virtual std::string Log() const = 0;

 protected:
  ImapTestServer(std::string user, std::string password)
      : user_(std::move(user)), password_(std::move(password)) {}

  // Where the server keeps its configuration, mail and logs.
  const TempDir& directory() const { return directory_; }

  // Starts the server as `plan` says and returns once it greets a TLS
  // client (verified against the test CA) and accepts the test user's
  // LOGIN, or fails with the end of Log() after about ten seconds. The
  // plan's probe and log are this skeleton's. The process is asked to end
  // with the parent if the parent (the thread that called Launch) dies.
  core::Error Launch(LaunchPlan plan);

 private:
  // Whether the server is ready: it greets a TLS client and lets the
  // test user log in.
  core::Error ProbeLogin(int port,
                         std::chrono::steady_clock::time_point deadline) const;

  TempDir directory_;  // outlives the process
  std::string user_;
  std::string password_;
  ServerProcess process_;
  int port_ = 0;
};

enum class ImapServerKind { kDovecot, kHoodiecrow, kImap4d };

// "Dovecot", "Hoodiecrow" or "Imap4d": usable in a test name.
std::string_view ImapServerName(ImapServerKind kind);

// For GoogleTest's messages about a parameterised test.
inline void PrintTo(ImapServerKind kind, std::ostream* out) {
  *out << ImapServerName(kind);
}

// Starts a server of `kind` with the default test user, holding INBOX and
// `mailboxes`.
core::Result<std::unique_ptr<ImapTestServer>> StartImapTestServer(
    ImapServerKind kind, const std::vector<TestMailbox>& mailboxes);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_IMAP_TEST_SERVER_H_
