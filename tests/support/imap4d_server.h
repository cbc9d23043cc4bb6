// A throwaway GNU Mailutils imap4d for tests: a third IMAP server beside
// Dovecot and hoodiecrow. Implicit TLS on 127.0.0.1 at a free port (its
// only listener), certificate from the test CA, Maildir in a private
// temporary directory, and one virtual user from a password file of its
// own: the user name carries a domain ("tessa@tessaline.test") whose file
// in the server's password directory holds the user's crypt(3) hash. No
// system account logs in. The whole daemon runs as the caller, or, under
// root, as the system user "mail".
//
//   Result<std::unique_ptr<Imap4dServer>> server =
//       Imap4dServer::Start({{"Archive", {}}, {"Archive/2024", {raw}}});
//   ASSERT_TRUE(server.ok()) << server.error().message();
//
// imap4d keeps mail with LF line ends and serves it with CRLF, and
// rewrites what it does not take as a message (a "From " line on top, a
// folded first line; over APPEND also Status: fields and everything from
// a NUL byte on), so Start takes only messages it serves byte for byte as
// given, and writes them as it keeps them.
// Directories that are not Maildirs list as \NoSelect: Start makes every
// level of a name a Maildir of its own.
#ifndef TESSALINE_TESTS_SUPPORT_IMAP4D_SERVER_H_
#define TESSALINE_TESTS_SUPPORT_IMAP4D_SERVER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "support/imap_test_server.h"
#include "support/maildir_tree.h"
#include "support/server_process.h"

namespace tessaline::testing {

struct Imap4dOptions {
  // A local part, "@" and a domain; neither may hold ':', '/', white
  // space or control characters (password file and file name).
  std::string user = "tessa@tessaline.test";
  std::string password = "tessaline-test-password";
};

class Imap4dServer : public ImapTestServer {
 public:
  // Writes INBOX and `mailboxes` (every level of each name a Maildir),
  // starts imap4d and returns once it accepts the test user's LOGIN over
  // TLS, or fails with its log after about ten seconds. Messages must use
  // CRLF line ends throughout, hold no NUL byte and not begin with
  // "From " or white space; UIDs follow their order. Names must be
  // printable ASCII without empty levels, levels that begin with ".", the
  // Maildir names cur, new and tmp, or a level below INBOX. The process
  // is asked to end with the parent if the parent (the thread that called
  // Start) dies.
  static core::Result<std::unique_ptr<Imap4dServer>> Start(
      const std::vector<TestMailbox>& mailboxes, Imap4dOptions options = {});

  // Everything imap4d wrote to stderr, its only log.
  std::string Log() const override;

 private:
  Imap4dServer(Imap4dOptions options, ProcessUser owner);
  core::Error WriteCredentials();
  core::Error WriteMailbox(const TestMailbox& mailbox);
  core::Error Launch();

  // Owns the server's files and runs it.
  ProcessUser owner_;
  MaildirTree mail_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_IMAP4D_SERVER_H_
