// A throwaway hoodiecrow-imap server (Node.js) for tests: a second IMAP
// implementation beside Dovecot, so that end-to-end tests see another
// server's reply shapes. Implicit TLS on 127.0.0.1 at a port the system
// picks, one user, certificate from the test CA. Hoodiecrow keeps its
// mailboxes in memory and takes them when it starts, so the account is
// given to Start.
//
//   Result<std::unique_ptr<HoodiecrowServer>> server =
//       HoodiecrowServer::Start({{"INBOX", {raw}}, {"Archive/2024", {}}});
//   ASSERT_TRUE(server.ok()) << server.error().message();
//
// scripts/install-deps installs the package with npm into
// InstallDirectory(); tests/data/hoodiecrow/launcher.js starts it.
#ifndef TESSALINE_TESTS_SUPPORT_HOODIECROW_SERVER_H_
#define TESSALINE_TESTS_SUPPORT_HOODIECROW_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "application/core/result.h"
#include "support/imap_test_server.h"

namespace tessaline::testing {

struct HoodiecrowOptions {
  std::string user = "tessa";
  std::string password = "tessaline-test-password";
};

class HoodiecrowServer : public ImapTestServer {
 public:
  // The npm prefix that holds node_modules/hoodiecrow-imap:
  // $TESSALINE_HOODIECROW_DIR when set, else /opt/tessaline-test/hoodiecrow.
  static std::string InstallDirectory();

  // Starts hoodiecrow with INBOX and `mailboxes` and returns once it
  // accepts the test user's LOGIN over TLS, or fails with its output after
  // about ten seconds. Mailbox names must be printable ASCII and may not
  // name a level below INBOX (hoodiecrow keeps INBOX apart). The process
  // is asked to end with the parent if the parent (the thread that called
  // Start) dies.
  static core::Result<std::unique_ptr<HoodiecrowServer>> Start(
      const std::vector<TestMailbox>& mailboxes,
      HoodiecrowOptions options = {});

  // Everything node wrote to stdout and stderr.
  std::string Log() const override;

 private:
  explicit HoodiecrowServer(HoodiecrowOptions options);
  core::Error Launch(const std::string& account_file);
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_HOODIECROW_SERVER_H_
