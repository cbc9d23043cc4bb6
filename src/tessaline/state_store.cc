#include "tessaline/state_store.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "application/core/format.h"
#include "application/core/system_error.h"
#include "tessaline/durable_file.h"

namespace tessaline {
namespace {

constexpr mode_t kStateMode = 0600;

// A name beside `path` that nothing holds yet: PATH.corrupt-TIME, or with
// "-2", "-3", ... after it when a state went bad in the same second.
std::string AsideName(FileSystem& files, const std::string& path, int64_t now) {
  const std::string base = path + ".corrupt-" + CompactUtcTime(now);
  std::string name = base;
  struct stat info;
  for (int n = 2; n < 100 && files.Status(name, info) != ENOENT; ++n) {
    name = core::Format("%s-%d", base, n);
  }
  return name;
}

}  // namespace

std::string CompactUtcTime(int64_t unix_seconds) {
  const time_t seconds = static_cast<time_t>(unix_seconds);
  struct tm civil {};
  if (gmtime_r(&seconds, &civil) == nullptr) return "00000000T000000Z";
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ",
                civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
                civil.tm_hour, civil.tm_min, civil.tm_sec);
  return text;
}

StateStore::StateStore(FileSystem& files, std::string path, StateClock clock)
    : files_(files), path_(std::move(path)), clock_(std::move(clock)) {}

StateOpening StateStore::Open(FileSystem& files, const std::string& path,
                              const StateAccount& account,
                              const FilingParameters& filing,
                              StateClock clock) {
  StateOpening opening;
  std::unique_ptr<StateStore> store(
      new StateStore(files, path, std::move(clock)));
  const std::string lock_path = path + ".lock";
  if (int error_number = files.LockFile(lock_path, store->lock_)) {
    if (error_number == EWOULDBLOCK) {
      opening.failure = StateOpening::Failure::kInUse;
      opening.error =
          core::Errorf("state file %q is in use by another run", path);
    } else {
      opening.failure = StateOpening::Failure::kUnreadable;
      opening.error = core::PathError("lock", lock_path, error_number);
    }
    return opening;
  }
  // With the lock held no other run writes this state: a temporary of it
  // that is left came from a run that died (another program's temporaries
  // in the directory are held locked and stay).
  files.RemoveStaleTemporaries(ParentDirectory(path));

  store->state_.account = account;
  store->state_.filing = filing;
  std::string bytes;
  const int read_error = files.ReadFile(path, kStateFileLimit, bytes);
  if (read_error == ENOENT) {
    opening.store = std::move(store);
    return opening;
  }
  StateFileRead read;
  if (read_error == 0) {
    read = ReadStateFor(bytes, account);
  } else if (read_error == EFBIG) {
    read.reason = core::Errorf("larger than %d bytes", kStateFileLimit);
  } else {
    opening.failure = StateOpening::Failure::kUnreadable;
    opening.error = core::PathError("read", path, read_error);
    return opening;
  }
  switch (read.status) {
    case StateFileStatus::kOk:
      store->last_bytes_ = std::move(bytes);
      if (read.state.filing == filing) {
        store->state_ = std::move(read.state);
      } else {
        // Done under other parameters is not done under these.
        store->parameters_changed_ = true;
      }
      break;
    case StateFileStatus::kNewerVersion:
      store->writable_ = false;
      store->notice_ = core::Format(
          "state file %q is of a newer version (%s): left alone; every "
          "mailbox is walked in full and no state is written",
          path, read.reason);
      break;
    case StateFileStatus::kCorrupt:
    case StateFileStatus::kOtherAccount: {
      const std::string aside = AsideName(files, path, store->clock_());
      if (int error_number = files.Rename(path, aside)) {
        store->notice_ = core::Format(
            "state file %q cannot be trusted (%s) and cannot be moved aside "
            "(%s); every mailbox is walked in full",
            path, read.reason, core::ErrnoText(error_number));
      } else {
        store->notice_ = core::Format(
            "state file %q cannot be trusted (%s): moved aside to %q; every "
            "mailbox is walked in full",
            path, read.reason, aside);
      }
      break;
    }
  }
  opening.store = std::move(store);
  return opening;
}

MailboxState* StateStore::Find(std::string_view name) {
  for (MailboxState& mailbox : state_.mailboxes) {
    if (mailbox.name == name) return &mailbox;
  }
  return nullptr;
}

const MailboxState* StateStore::Find(std::string_view name) const {
  return const_cast<StateStore*>(this)->Find(name);
}

int64_t StateStore::Today() const {
  const int64_t now = clock_();
  return now >= 0 ? now / 86400 : 0;
}

const MailboxState* StateStore::Applicable(std::string_view name,
                                           uint32_t uidvalidity,
                                           uint32_t uidnext) const {
  const MailboxState* mailbox = Find(name);
  if (mailbox == nullptr || mailbox->uidvalidity != uidvalidity ||
      uidvalidity == 0) {
    return nullptr;
  }
  // A UIDNEXT gone down means UIDs may be given again: nothing stored holds.
  if (uidnext != 0 && mailbox->uidnext != 0 && uidnext < mailbox->uidnext) {
    return nullptr;
  }
  return mailbox;
}

bool StateStore::MaySkipSearch(std::string_view name, uint32_t uidvalidity,
                               uint32_t uidnext) const {
  const MailboxState* mailbox = Applicable(name, uidvalidity, uidnext);
  return mailbox != nullptr && uidnext != 0 && mailbox->uidnext == uidnext &&
         mailbox->failed.empty();
}

void StateStore::NoteListed(std::string_view name) {
  if (MailboxState* mailbox = Find(name)) mailbox->last_seen_day = Today();
}

MailboxState* StateStore::Recording(std::string_view name) {
  if (unrecorded_.find(name) != unrecorded_.end()) return nullptr;
  return Find(name);
}

const MailboxState& StateStore::BeginMailbox(std::string_view name,
                                             uint32_t uidvalidity,
                                             uint32_t uidnext) {
  pending_uidnext_.erase(std::string(name));
  if (uidvalidity == 0) {
    NoteListed(name);
    MailboxState& unrecorded = unrecorded_[std::string(name)];
    unrecorded = MailboxState{};
    unrecorded.name = std::string(name);
    return unrecorded;
  }
  unrecorded_.erase(std::string(name));
  MailboxState* mailbox = Find(name);
  if (mailbox == nullptr) {
    state_.mailboxes.emplace_back();
    mailbox = &state_.mailboxes.back();
    mailbox->name = std::string(name);
  } else if (Applicable(name, uidvalidity, uidnext) == nullptr) {
    *mailbox = MailboxState{};
    mailbox->name = std::string(name);
  }
  mailbox->uidvalidity = uidvalidity;
  mailbox->last_seen_day = Today();
  // Until the mailbox is walked to its end, the stored UIDNEXT stays the
  // old one: a run stopped halfway must not let the next one skip it.
  pending_uidnext_.insert_or_assign(std::string(name), uidnext);
  return *mailbox;
}

void StateStore::KeepFailuresIn(std::string_view name, const UidSet& present) {
  MailboxState* mailbox = Recording(name);
  if (mailbox == nullptr) return;
  std::erase_if(mailbox->failed, [&](const auto& entry) {
    return !present.Contains(entry.first);
  });
}

void StateStore::MarkDone(std::string_view name, Uid uid) {
  MailboxState* mailbox = Recording(name);
  if (mailbox == nullptr || uid == 0) return;
  mailbox->done.Add(uid);
  mailbox->failed.erase(uid);
}

void StateStore::RecordFailure(std::string_view name, Uid uid) {
  MailboxState* mailbox = Recording(name);
  if (mailbox == nullptr || uid == 0 || mailbox->done.Contains(uid)) return;
  uint32_t& count = mailbox->failed[uid];
  if (count < UINT32_MAX) ++count;
}

void StateStore::FinishMailbox(std::string_view name) {
  MailboxState* mailbox = Recording(name);
  const auto pending = pending_uidnext_.find(name);
  if (mailbox == nullptr || pending == pending_uidnext_.end()) return;
  mailbox->uidnext = pending->second;
  pending_uidnext_.erase(pending);
}

core::Error StateStore::Commit() {
  if (!writable_) return core::Ok();
  const int64_t today = Today();
  std::erase_if(state_.mailboxes, [&](const MailboxState& mailbox) {
    return today - mailbox.last_seen_day > kUnlistedMailboxDays;
  });
  std::string bytes = SerializeState(state_);
  if (bytes == last_bytes_) return core::Ok();
  // Never a file the next run would take for corrupt and move aside.
  const StateFileRead check = ParseState(bytes);
  if (check.status != StateFileStatus::kOk) {
    return check.reason.Wrap(core::Format(
        "state file %q not written: it would not read back", path_));
  }
  if (core::Error error =
          ReplaceFileDurably(files_, path_, bytes, kStateMode)) {
    return error.Wrap(core::Format("state file %q not written", path_));
  }
  last_bytes_ = std::move(bytes);
  return core::Ok();
}

}  // namespace tessaline
