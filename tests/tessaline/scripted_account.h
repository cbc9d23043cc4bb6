// An account whose mailboxes, UIDVALIDITY and UIDNEXT a test changes
// between runs, served by a scripted server: LIST, EXAMINE with its
// UIDVALIDITY and UIDNEXT, UID SEARCH ALL and UID SEARCH UID n:*, and both
// fetches of a message. It counts the body fetches, so a test sees what a
// run fetched.
#ifndef TESSALINE_TESTS_TESSALINE_SCRIPTED_ACCOUNT_H_
#define TESSALINE_TESTS_TESSALINE_SCRIPTED_ACCOUNT_H_

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "support/scripted_imap_server.h"
#include "tessaline/scripted_fetch_replies.h"

namespace tessaline::testing {

struct AccountMailbox {
  uint32_t uid_validity = 1;
  // 0: one above the highest UID.
  uint32_t uid_next = 0;
  std::map<int32_t, std::string> messages;  // raw message by UID
};

class ScriptedAccount {
 public:
  explicit ScriptedAccount(ScriptedImapServer& server) {
    server.Handle("LIST", [this](const ReceivedCommand&) {
      std::lock_guard lock(mutex_);
      std::string reply;
      for (const auto& [name, mailbox] : mailboxes_) {
        reply +=
            core::Format("* LIST (\\HasNoChildren) \"/\" \"%s\"\r\n", name);
      }
      return ScriptedReply{reply + "$TAG OK LIST done\r\n"};
    });
    server.Handle("EXAMINE", [this](const ReceivedCommand& command) {
      std::lock_guard lock(mutex_);
      std::string name = command.text.substr(8);
      if (name.size() >= 2 && name.front() == '"') {
        name = name.substr(1, name.size() - 2);
      }
      const auto found = mailboxes_.find(name);
      if (found == mailboxes_.end()) {
        examined_.erase(command.connection);
        return ScriptedReply{"$TAG NO [NONEXISTENT] no such mailbox\r\n"};
      }
      examined_[command.connection] = name;
      const AccountMailbox& mailbox = found->second;
      return ScriptedReply{core::Format(
          "* %d EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY %d] UIDs "
          "valid\r\n* OK [UIDNEXT %d] next\r\n$TAG OK [READ-ONLY] EXAMINE "
          "done\r\n",
          mailbox.messages.size(), mailbox.uid_validity, UidNext(mailbox))};
    });
    server.Handle("UID SEARCH", [this](const ReceivedCommand& command) {
      std::lock_guard lock(mutex_);
      const AccountMailbox* mailbox = Examined(command.connection);
      if (mailbox == nullptr) return ScriptedReply{"$TAG BAD not examined\r\n"};
      searches_.push_back(command.text);
      int64_t from = 1;
      // "UID SEARCH UID n:*": RFC 3501's n:* holds the highest UID even
      // when that is below n.
      const std::string prefix = "UID SEARCH UID ";
      if (command.text.starts_with(prefix)) {
        from = std::atoll(command.text.c_str() + prefix.size());
      }
      std::string reply = "* SEARCH";
      for (const auto& [uid, raw] : mailbox->messages) {
        if (uid >= from) reply += core::Format(" %d", uid);
      }
      if (from > 1 && !mailbox->messages.empty() &&
          mailbox->messages.rbegin()->first < from) {
        reply += core::Format(" %d", mailbox->messages.rbegin()->first);
      }
      return ScriptedReply{reply + "\r\n$TAG OK SEARCH done\r\n"};
    });
    server.Handle("UID FETCH", [this](const ReceivedCommand& command) {
      std::lock_guard lock(mutex_);
      const AccountMailbox* mailbox = Examined(command.connection);
      if (mailbox == nullptr) return ScriptedReply{"$TAG BAD not examined\r\n"};
      const int32_t uid = std::atoi(command.text.c_str() + 10);
      // One command a message with -pipeline above 1: its reply needs no
      // more than the UID and the body.
      const bool body = command.text.ends_with("BODY.PEEK[]") ||
                        command.text.ends_with("BODY.PEEK[])");
      if (body) {
        if (over_quota_after_ >= 0 &&
            static_cast<int>(bodies_.size()) >= over_quota_after_) {
          return ScriptedReply{"$TAG NO [OVERQUOTA] download limit\r\n"};
        }
        bodies_.push_back(uid);
      }
      const auto found = mailbox->messages.find(uid);
      if (found == mailbox->messages.end()) {
        return ScriptedReply{"$TAG OK nothing\r\n"};
      }
      if (body && failing_.count(uid)) {
        return ScriptedReply{"$TAG NO [LIMIT] too large today\r\n"};
      }
      return ScriptedReply{(body ? Body(uid, found->second) : Overview(uid)) +
                           "$TAG OK FETCH done\r\n"};
    });
  }

  // Replaces or adds a mailbox.
  void Set(const std::string& name, AccountMailbox mailbox) {
    std::lock_guard lock(mutex_);
    mailboxes_[name] = std::move(mailbox);
  }
  void Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    mailboxes_.erase(name);
  }
  // Changes a mailbox in place.
  template <typename Edit>
  void Change(const std::string& name, Edit change) {
    std::lock_guard lock(mutex_);
    change(mailboxes_[name]);
  }
  // Body fetches of these UIDs are refused for good ([LIMIT]).
  void SetFailing(std::set<int32_t> uids) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(uids);
  }
  // After this many body fetches in all, every one is refused with
  // [OVERQUOTA]; -1 never.
  void SetOverQuotaAfter(int bodies) {
    std::lock_guard lock(mutex_);
    over_quota_after_ = bodies;
  }

  // The UIDs whose bodies were fetched, and the searches sent, since the
  // last call; both are then forgotten.
  std::vector<int32_t> TakeBodyFetches() {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> taken;
    taken.swap(bodies_);
    return taken;
  }
  std::vector<std::string> TakeSearches() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(searches_);
    return taken;
  }

 private:
  static uint32_t UidNext(const AccountMailbox& mailbox) {
    if (mailbox.uid_next != 0) return mailbox.uid_next;
    return mailbox.messages.empty() ? 1 : mailbox.messages.rbegin()->first + 1;
  }
  const AccountMailbox* Examined(int connection) const {
    const auto name = examined_.find(connection);
    if (name == examined_.end()) return nullptr;
    const auto found = mailboxes_.find(name->second);
    return found == mailboxes_.end() ? nullptr : &found->second;
  }

  std::mutex mutex_;
  std::map<std::string, AccountMailbox> mailboxes_;
  std::map<int, std::string> examined_;  // by connection
  std::set<int32_t> failing_;
  int over_quota_after_ = -1;
  std::vector<int32_t> bodies_;
  std::vector<std::string> searches_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_SCRIPTED_ACCOUNT_H_
