#include "tessaline/run_state.h"

#include <algorithm>
#include <utility>

namespace tessaline {

RunState::RunState(StateStore& store, std::string path,
                   std::function<void(std::string_view)> warn, Clock clock)
    : store_(store),
      path_(std::move(path)),
      warn_(std::move(warn)),
      clock_(std::move(clock)),
      last_commit_(clock_()) {}

void RunState::Listed(const std::vector<imap::ListedMailbox>& mailboxes) {
  for (const imap::ListedMailbox& listed : mailboxes) {
    store_.NoteListed(listed.name);
  }
}

MailboxPlan RunState::BeginMailbox(const std::string& name,
                                   const imap::MailboxStatus& status) {
  mailbox_.clear();
  lowest_ = 1;
  MailboxPlan plan;
  if (status.uid_validity == 0) return plan;
  const bool skip =
      store_.MaySkipSearch(name, status.uid_validity, status.uid_next);
  const bool kept =
      store_.Applicable(name, status.uid_validity, status.uid_next) != nullptr;
  mailbox_ = name;
  const MailboxState& entry =
      store_.BeginMailbox(name, status.uid_validity, status.uid_next);
  if (skip) {
    plan.criterion.clear();
    return plan;
  }
  // Without a stored UIDNEXT the last walk did not reach the mailbox's
  // end: what it left can lie anywhere.
  if (!kept || entry.uidnext == 0) return plan;
  // Below the stored UIDNEXT every message is done or failed.
  uint32_t lowest = entry.uidnext;
  if (!entry.failed.empty()) {
    lowest = std::min(lowest, entry.failed.begin()->first);
  }
  lowest_ = lowest;
  plan.lowest = lowest;
  plan.criterion = "UID " + std::to_string(lowest) + ":*";
  return plan;
}

const MailboxState* RunState::Entry() const {
  if (mailbox_.empty()) return nullptr;
  for (const MailboxState& entry : store_.state().mailboxes) {
    if (entry.name == mailbox_) return &entry;
  }
  return nullptr;
}

bool RunState::Wanted(int32_t uid) const {
  if (uid <= 0 || static_cast<uint32_t>(uid) < lowest_) return false;
  const MailboxState* entry = Entry();
  return entry == nullptr || !entry->done.Contains(static_cast<Uid>(uid));
}

void RunState::Searched(const std::vector<int32_t>& uids) {
  if (mailbox_.empty()) return;
  UidSet present;
  for (const int32_t uid : uids) {
    if (uid > 0) present.Add(static_cast<Uid>(uid));
  }
  store_.KeepFailuresIn(mailbox_, present);
}

void RunState::Done(int32_t uid) {
  if (mailbox_.empty() || uid <= 0) return;
  store_.MarkDone(mailbox_, static_cast<Uid>(uid));
}

void RunState::Failed(int32_t uid) {
  if (mailbox_.empty() || uid <= 0) return;
  store_.RecordFailure(mailbox_, static_cast<Uid>(uid));
}

void RunState::AfterMessage() {
  ++since_commit_;
  if (since_commit_ >= kCommitEveryMessages ||
      clock_() - last_commit_ >= kCommitEvery) {
    Commit();
  }
}

void RunState::EndMailbox() {
  if (!mailbox_.empty()) store_.FinishMailbox(mailbox_);
  mailbox_.clear();
  lowest_ = 1;
  Commit();
}

void RunState::Commit() {
  since_commit_ = 0;
  last_commit_ = clock_();
  if (core::Error error = store_.Commit()) {
    if (!write_failed_) warn_(error.message());
    write_failed_ = true;
  }
}

}  // namespace tessaline
