/*
 * Keeps a test server's mail as nested Maildirs on disk. Deliver first has CreateMailbox make the
 * directories, then writes the message and moves it into place; both find their paths through
 * MailboxDirectory. One counter, delivered_, numbers the messages of the whole tree.
 */
#include "support/maildir_tree.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "application/core/format.h"

namespace tessaline::testing {
namespace {

// Six digits of sequence number keep delivery order and name order alike.
constexpr unsigned kMaxMessages = 999999;

}  // namespace

bool IsInboxName(std::string_view level) {
  // The size is compared first because a view need not end in NUL.
  return level.size() == 5 && strncasecmp(level.data(), "INBOX", 5) == 0;
}

std::string MaildirTree::MailboxDirectory(std::string_view mailbox) const {
  std::string path = root_;
  const size_t slash = mailbox.find('/');
  const std::string_view first = mailbox.substr(0, slash);
  path += "/";
  // The first level alone is normalised: "inbox/Sub" becomes INBOX/Sub below the root.
  path += IsInboxName(first) ? std::string_view("INBOX") : first;
  if (slash != std::string_view::npos) path += mailbox.substr(slash);
  return path;
}

core::Error MaildirTree::CreateMailbox(std::string_view mailbox) {
  if (core::Error error = MakeOwnedDirectory(root_, owner_)) return error;
  // Every level becomes a mailbox of its own, parents included.
  for (size_t end = mailbox.find('/');; end = mailbox.find('/', end + 1)) {
    // For "a/b" the first round makes "a"; in the second `end` is npos, substr takes the whole
    // name and the loop ends.
    const std::string path = MailboxDirectory(mailbox.substr(0, end));
    for (const char* part : {"", "/cur", "/new", "/tmp"}) {
      if (core::Error error = MakeOwnedDirectory(path + part, owner_)) {
        return error;
      }
    }
    if (end == std::string_view::npos) return core::Ok();
  }
}

core::Error MaildirTree::Deliver(std::string_view mailbox,
                                 std::string_view content) {
  if (core::Error error = CreateMailbox(mailbox)) return error;
  // Taken once per process, so a clock set back between deliveries cannot upset the name order.
  static const long start_time = static_cast<long>(time(nullptr));
  if (delivered_ >= kMaxMessages) return core::Error("too many test messages");
  std::string sequence = std::to_string(++delivered_);
  // Pads 7 to "000007". The limit above keeps the number within six digits, so the subtraction
  // cannot wrap.
  sequence.insert(0, 6 - sequence.size(), '0');
  const std::string base =
      core::Format("%d.M%sP%d.tessaline-test", start_time, sequence, getpid());
  const std::string directory = MailboxDirectory(mailbox);
  const std::string temporary = directory + "/tmp/" + base;
  if (core::Error error = WriteOwnedFile(temporary, content, 0600, owner_)) {
    return error;
  }
  // The rename shows the server a complete message or none. ":2," is the Maildir suffix for flags,
  // here without any.
  const std::string final_name = directory + "/cur/" + base + ":2,";
  if (rename(temporary.c_str(), final_name.c_str()) != 0) {
    return SystemError("rename to " + final_name);
  }
  return core::Ok();
}

}  // namespace tessaline::testing
