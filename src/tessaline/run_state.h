// The state in a run: which messages of each mailbox the walk fetches,
// what it tells the state of each, and when the state is committed.
#ifndef TESSALINE_TESSALINE_RUN_STATE_H_
#define TESSALINE_TESSALINE_RUN_STATE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap.h"
#include "tessaline/state_store.h"

namespace tessaline {

// Within a mailbox the state is committed after this many messages or
// this much time, whichever comes first, so that a kill or a lost account
// costs at most that much fetching again.
inline constexpr int kCommitEveryMessages = 200;
inline constexpr std::chrono::seconds kCommitEvery{30};

// How much of a mailbox the walk fetches.
struct MailboxPlan {
  // What to search for: "ALL", or "UID n:*" when every message below n is
  // done or failed. Empty: nothing can be new, and there is no search.
  std::string criterion = "ALL";
  // With "UID n:*", n: the server answers the highest UID when every UID
  // is below n, and that one is not fetched.
  uint32_t lowest = 1;
};

class RunState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `path` is the state file's, cleaned, which no attachment may take.
  // `warn` gets the line of the first commit that fails.
  RunState(StateStore& store, std::string path,
           std::function<void(std::string_view)> warn,
           Clock clock = std::chrono::steady_clock::now);

  const std::string& path() const { return path_; }

  // The account's mailboxes as listed: their entries are kept.
  void Listed(const std::vector<imap::ListedMailbox>& mailboxes);

  // A mailbox examined: what to search for. Its entry is kept when its
  // UIDs still name the same messages, and replaced otherwise (a full
  // walk). A mailbox without UIDVALIDITY gets no entry: nothing could say
  // next time whether its UIDs still hold.
  MailboxPlan BeginMailbox(const std::string& name,
                           const imap::MailboxStatus& status);
  // Whether the walk fetches `uid`, one of the search's answers.
  bool Wanted(int32_t uid) const;
  // The search answered `uids`: a failed UID not among them is gone.
  void Searched(const std::vector<int32_t>& uids);
  // The message was read whole and decoded, and the files of its matching
  // attachments are durable.
  void Done(int32_t uid);
  // The message was not done: the next run fetches it again.
  void Failed(int32_t uid);
  // After each message: a commit every kCommitEveryMessages or kCommitEvery.
  void AfterMessage();
  // The mailbox was walked to its end: its UIDNEXT is kept, and the state
  // committed. A mailbox left early keeps the UIDNEXT it had, so the next
  // run searches what this one did not reach.
  void EndMailbox();
  // Commits the state, if it changed since the last commit.
  void Commit();

  // A commit failed: the run ends with status 1.
  bool write_failed() const { return write_failed_; }

 private:
  StateStore& store_;
  std::string path_;
  std::function<void(std::string_view)> warn_;
  Clock clock_;
  // The entry of the mailbox begun, looked up each time: a commit may let
  // other entries go and move it.
  const MailboxState* Entry() const;

  std::string mailbox_;  // begun; empty when it has no entry
  uint32_t lowest_ = 1;
  int since_commit_ = 0;
  std::chrono::steady_clock::time_point last_commit_;
  bool write_failed_ = false;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_STATE_H_
