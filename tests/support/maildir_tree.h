// The Maildir tree of a test server that keeps its mail in one (Dovecot,
// imap4d): one Maildir per mailbox level, owned by the user that serves
// the mail, and messages delivered so that UIDs follow their order.
//
//   MaildirTree tree(home + "/Maildir", owner);
//   Error error = tree.Deliver("Archive/2024", raw);
#ifndef TESSALINE_TESTS_SUPPORT_MAILDIR_TREE_H_
#define TESSALINE_TESTS_SUPPORT_MAILDIR_TREE_H_

#include <string>
#include <string_view>

#include "application/core/result.h"
#include "support/server_process.h"

namespace tessaline::testing {

// "INBOX" in any case.
bool IsInboxName(std::string_view level);

class MaildirTree {
 public:
  // The tree lives in `root`, which is created when the first mailbox is.
  MaildirTree(std::string root, ProcessUser owner)
      : root_(std::move(root)), owner_(owner) {}

  // The Maildir of a mailbox: its path below the root, "/" between
  // levels, the inbox (any case) as "INBOX". The name must have been
  // checked by the server's own rules.
  std::string MailboxDirectory(std::string_view mailbox) const;
  // Makes the mailbox and every level above it a Maildir of its own
  // (with cur/, new/ and tmp/); existing ones stay as they are.
  core::Error CreateMailbox(std::string_view mailbox);
  // Writes one message under tmp/ and renames it into cur/, creating the
  // mailbox if needed. Names sort in the order of delivery, so the server
  // gives UIDs in that order.
  core::Error Deliver(std::string_view mailbox, std::string_view content);

 private:
  std::string root_;
  ProcessUser owner_;
  unsigned delivered_ = 0;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_MAILDIR_TREE_H_
