// The state of a run with -state: locked for the whole run, read once,
// asked per mailbox which UIDs need fetching, told what became of each,
// and committed durably (docs/state-format.md).
#ifndef TESSALINE_TESSALINE_STATE_STORE_H_
#define TESSALINE_TESSALINE_STATE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "application/core/unique_fd.h"
#include "tessaline/file_system.h"
#include "tessaline/state_format.h"
#include "tessaline/uid_set.h"

namespace tessaline {

// Seconds since 1970-01-01 UTC: the day mailboxes are seen on and the time
// a state is moved aside at.
using StateClock = std::function<int64_t()>;

// A mailbox not listed for this many days loses its entry.
inline constexpr int64_t kUnlistedMailboxDays = 30;
// A state file larger than this is not read.
inline constexpr size_t kStateFileLimit = 256u << 20;

class StateStore;

// What StateStore::Open came to.
struct StateOpening {
  enum class Failure {
    kNone,
    kInUse,       // another run holds the lock: end at once, touch nothing
    kUnreadable,  // the lock or the file cannot be opened or read
  };
  Failure failure = Failure::kNone;
  // With kInUse: "state file \"PATH\" is in use by another run".
  core::Error error;
  // Set on success.
  std::unique_ptr<StateStore> store;
};

class StateStore {
 public:
  // Takes the lock PATH.lock (created when missing, never deleted), removes
  // temporaries an earlier run left beside the state, and reads it:
  // - missing: an empty state.
  // - corrupt, or of another account: moved aside to
  //   PATH.corrupt-YYYYMMDDTHHMMSSZ, and an empty state; notice() says so.
  // - of a newer version: left alone, an empty state that is never
  //   written; notice() says so.
  // - filing parameters not `filing`: the mailboxes are let go (every one
  //   is walked in full) and parameters_changed() is true.
  static StateOpening Open(FileSystem& files, const std::string& path,
                           const StateAccount& account,
                           const FilingParameters& filing, StateClock clock);

  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // One line for standard error about what Open found, or "".
  const std::string& notice() const { return notice_; }
  // False for a state of a newer version: Commit writes nothing.
  bool writable() const { return writable_; }
  bool parameters_changed() const { return parameters_changed_; }
  const State& state() const { return state_; }

  // The stored entry, when it holds for the mailbox as examined now: the
  // same name and UIDVALIDITY, and a UIDNEXT not below the stored one (0,
  // "not given", on either side is not compared). Otherwise nullptr.
  const MailboxState* Applicable(std::string_view name, uint32_t uidvalidity,
                                 uint32_t uidnext) const;
  // True when the mailbox has nothing new to fetch without asking: its
  // entry applies, UIDNEXT is known and the same as when the mailbox was
  // last walked to its end, and no UID failed.
  bool MaySkipSearch(std::string_view name, uint32_t uidvalidity,
                     uint32_t uidnext) const;

  // The mailbox was listed in this run: its entry is kept another
  // kUnlistedMailboxDays.
  void NoteListed(std::string_view name);
  // Before walking a mailbox: keeps its entry when Applicable, or else
  // replaces it with an empty one (a full walk). Returns the entry in use.
  // Without a UIDVALIDITY (0) nothing can be keyed: the stored entry stays
  // as it is, the walk is full and nothing of it is recorded.
  const MailboxState& BeginMailbox(std::string_view name, uint32_t uidvalidity,
                                   uint32_t uidnext);
  // After the search: failed UIDs the mailbox no longer holds are let go.
  void KeepFailuresIn(std::string_view name, const UidSet& present);
  // The UID is done; it leaves the failed ones.
  void MarkDone(std::string_view name, Uid uid);
  // The UID failed once more. It is never done for having failed often.
  void RecordFailure(std::string_view name, Uid uid);
  // The mailbox was walked to its end: the UIDNEXT BeginMailbox was given
  // is stored, so a later run may skip its search.
  void FinishMailbox(std::string_view name);

  // Writes the state through ReplaceFileDurably, when it changed since the
  // last write (or read). The caller syncs the attachments that the state
  // names first. On failure the old file stands and an error says why;
  // a state that would not read back (an account port out of range, say)
  // is not written either.
  core::Error Commit();

 private:
  StateStore(FileSystem& files, std::string path, StateClock clock);

  MailboxState* Find(std::string_view name);
  const MailboxState* Find(std::string_view name) const;
  // The entry that marks of this run go to, or nullptr.
  MailboxState* Recording(std::string_view name);
  int64_t Today() const;

  FileSystem& files_;
  std::string path_;
  StateClock clock_;
  core::UniqueFd lock_;
  State state_;
  std::string notice_;
  bool writable_ = true;
  bool parameters_changed_ = false;
  std::string last_bytes_;  // as last read or written
  // The UIDNEXT each begun mailbox was examined with, stored at its end.
  std::map<std::string, uint32_t, std::less<>> pending_uidnext_;
  // Mailboxes begun without a UIDVALIDITY, and the empty entry they get.
  std::map<std::string, MailboxState, std::less<>> unrecorded_;
};

// "20270102T091500Z": the UTC time of the name a state is moved aside to.
std::string CompactUtcTime(int64_t unix_seconds);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_STATE_STORE_H_
