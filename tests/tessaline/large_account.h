// A scripted account with many messages, for runs that must end soon
// whatever is left: INBOX holds `count` messages with one receipt each;
// Archive and Sent follow (two more mailboxes to walk) and Notes, listed
// \NonExistent, which a walk passes over. The first messages are served
// in full; every fetch after them gets a reply of the test's choosing.
#ifndef TESSALINE_TESTS_TESSALINE_LARGE_ACCOUNT_H_
#define TESSALINE_TESTS_TESSALINE_LARGE_ACCOUNT_H_

#include <map>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "support/mail_builder.h"
#include "support/scripted_imap_server.h"

namespace tessaline::testing {

class LargeAccount {
 public:
  explicit LargeAccount(int count) : count_(count) {}

  int count() const { return count_; }

  // Messages 1 to `served` are answered in full; every FETCH after them
  // gets `then` (one reply per attempt, the last repeating).
  void Install(ScriptedImapServer& server, int served,
               std::vector<ScriptedReply> then) const {
    const std::string ok = "$TAG OK done\r\n";
    server.On("LIST", {{"* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                        "* LIST (\\HasNoChildren) \"/\" Archive\r\n"
                        "* LIST (\\NonExistent) \"/\" Notes\r\n"
                        "* LIST (\\HasNoChildren) \"/\" Sent\r\n" +
                        ok}});
    std::string search = "* SEARCH";
    for (int uid = 1; uid <= count_; ++uid) {
      search += core::Format(" %d", uid);
    }
    server.On("UID SEARCH", {{search + "\r\n" + ok}}, "INBOX");
    server.On("UID FETCH", std::move(then));
    for (int uid = 1; uid <= served; ++uid) {
      const std::string number = std::to_string(uid);
      const std::string fetch = "UID FETCH " + number;
      server.On(fetch + " ALL",
                {{"* " + number + " FETCH (UID " + number +
                  " FLAGS () INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" "
                  "RFC822.SIZE 100 ENVELOPE (NIL \"Receipt " +
                  number + "\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n" + ok}},
                "INBOX");
      const std::string raw =
          MultipartMessage("Receipt " + number,
                           {{"filename=\"" + Name(uid) + "\"", Content(uid)}});
      server.On(fetch + " BODY",
                {{"* " + number + " FETCH (UID " + number + " BODY[] {" +
                  std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n" + ok}},
                "INBOX");
    }
  }

  // What a walk sends when the messages after `served` are refused: the
  // clean walk up to the overview fetch of message `served` + 1.
  std::vector<std::string> CommandsUntilRefused(int served) const {
    std::vector<std::string> commands = {"LOGIN \"tessa\" \"secret\"",
                                         "LIST \"\" \"*\"", "EXAMINE \"INBOX\"",
                                         "UID SEARCH ALL"};
    for (int uid = 1; uid <= served + 1; ++uid) {
      commands.push_back("UID FETCH " + std::to_string(uid) + " ALL");
      if (uid <= served) {
        commands.push_back("UID FETCH " + std::to_string(uid) + " BODY.PEEK[]");
      }
    }
    return commands;
  }

  // The progress messages of reading and filing messages 1 to `served`.
  std::vector<std::string> Progress(int served) const {
    std::vector<std::string> lines;
    for (int uid = 1; uid <= served; ++uid) {
      lines.push_back("Reading e-mail[T]: 1 attachments; \"Receipt " +
                      std::to_string(uid) + "\"");
      lines.push_back("Writing attachment: \"" + Name(uid) + "\"");
      lines.push_back("New attachment: \"" + Name(uid) + "\"");
    }
    return lines;
  }

  // The receipts of messages 1 to `served`.
  std::map<std::string, std::string> Files(int served) const {
    std::map<std::string, std::string> files;
    for (int uid = 1; uid <= served; ++uid) files[Name(uid)] = Content(uid);
    return files;
  }

  static std::string Name(int uid) {
    return core::Format("r%d.storereceipt", uid);
  }
  static std::string Content(int uid) {
    return "receipt " + std::to_string(uid) + "\n";
  }

 private:
  int count_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_LARGE_ACCOUNT_H_
