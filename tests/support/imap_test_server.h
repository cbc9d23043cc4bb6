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

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::testing {

// One mailbox of a test account. Names use "/" between levels and are
// IMAP names as LIST shows them; "INBOX" (any case) is the inbox. Parents
// that are not listed themselves exist, empty.
struct TestMailbox {
  std::string name;
  // Raw RFC 5322 messages, kept byte for byte; UIDs follow this order.
  std::vector<std::string> messages;
};

class ImapTestServer {
 public:
  static constexpr char kHost[] = "127.0.0.1";

  virtual ~ImapTestServer() = default;

  // Ends the server; fails only if it had to be killed. Safe to call
  // again.
  virtual core::Error Stop() = 0;
  virtual int port() const = 0;
  virtual const std::string& user() const = 0;
  virtual const std::string& password() const = 0;
  // PEM file of the CA that signed the server certificate (names
  // "localhost" and "127.0.0.1"): the value for SSL_CERT_FILE.
  virtual const std::string& ca_file() const = 0;
  // What the server logged, for a failure message.
  virtual std::string Log() const = 0;
};

enum class ImapServerKind { kDovecot, kHoodiecrow, kImap4d };

// "Dovecot", "Hoodiecrow" or "Imap4d": usable in a test name.
std::string_view ImapServerName(ImapServerKind kind);

// For GoogleTest's messages about a parameterised test.
inline void PrintTo(ImapServerKind kind, std::ostream* out) {
  *out << ImapServerName(kind);
}

// Whether a server is ready for a test: it greets a TLS client at
// kHost:`port` (verified against `ca_file`), accepts LOGIN as `user` and
// logs out.
core::Error ProbeLogin(int port, const std::string& ca_file,
                       const std::string& user, const std::string& password);

// Starts a server of `kind` with the default test user, holding INBOX and
// `mailboxes`.
core::Result<std::unique_ptr<ImapTestServer>> StartImapTestServer(
    ImapServerKind kind, const std::vector<TestMailbox>& mailboxes);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_IMAP_TEST_SERVER_H_
