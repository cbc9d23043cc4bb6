// A throwaway Dovecot IMAP server for tests: implicit TLS on 127.0.0.1 at
// a free port (its only listener), one user from a passwd file, Maildir
// in a private temporary directory, certificate from the test CA.
//
//   Result<std::unique_ptr<DovecotServer>> server = DovecotServer::Start();
//   ASSERT_TRUE(server.ok()) << server.error().message();
//   ASSERT_TRUE((*server)->AddMessage("Archive/2024", raw).ok());
//   // connect to kHost:(*server)->port(), trusting (*server)->ca_file()
//
// The configuration comes from tests/data/dovecot/dovecot.conf.in, which
// scripts/imap-test-server fills in the same way. Dovecot serves mail
// only as an unprivileged uid: under root the test user is mapped to the
// system user "mail", otherwise to the calling user.
#ifndef TESSALINE_TESTS_SUPPORT_DOVECOT_SERVER_H_
#define TESSALINE_TESTS_SUPPORT_DOVECOT_SERVER_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/core/result.h"
#include "support/imap_test_server.h"
#include "support/maildir_tree.h"
#include "support/server_process.h"

namespace tessaline::testing {

struct DovecotOptions {
  std::string user = "tessa";
  // Neither may hold ':', white space or control characters (passwd file).
  std::string password = "tessaline-test-password";
  // When set, the user may also sign in with AUTHENTICATE XOAUTH2 or
  // OAUTHBEARER and a token this URL vouches for (see TokenEndpoint).
  std::string oauth2_introspection_url;
};

class DovecotServer : public ImapTestServer {
 public:
  // Starts Dovecot and returns once it greets TLS clients, or fails with
  // Dovecot's log after about ten seconds. Mailbox INBOX exists from the
  // start. The process is asked to end with the parent if the parent
  // (the thread that called Start) dies.
  static core::Result<std::unique_ptr<DovecotServer>> Start(
      DovecotOptions options = {});

  // Dovecot's log followed by anything it wrote to stderr.
  std::string Log() const override;

  // Creates a mailbox and any missing parents. Names use "/" as the
  // hierarchy separator ("Archive/2024") and are IMAP names as LIST shows
  // them (non-ASCII in modified UTF-7: "Re&AOc-us"); "INBOX" (any case)
  // is the inbox. Empty levels, "." and "..", and the Maildir names cur,
  // new and tmp are refused.
  core::Error CreateMailbox(std::string_view name);
  // Delivers one raw RFC 5322 message (CRLF or LF line ends, kept as
  // given) to a mailbox, creating the mailbox if needed. Messages get
  // UIDs in the order they were added.
  core::Error AddMessage(std::string_view mailbox,
                         std::string_view raw_message);
  // The Maildir directory of a mailbox (with cur/, new/, tmp/), to check
  // flags or files that Dovecot keeps there.
  std::string MailboxDirectory(std::string_view mailbox) const;
  // Ends every session of the test user, as "doveadm kick" does: each
  // gets "* BYE" and its connection is closed.
  core::Error KickUser();

 private:
  DovecotServer(DovecotOptions options, ProcessUser mail_user);
  // Values for the @NAME@ placeholders of the configuration templates.
  using TemplateValues = std::vector<std::pair<std::string, std::string>>;
  core::Error Launch(TemplateValues values);
  core::Error WriteOauth2Config(const std::string& introspection_url) const;

  ProcessUser mail_user_;
  MaildirTree mail_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_DOVECOT_SERVER_H_
