#include "tessaline/filing_walk.h"

#include <optional>
#include <vector>

#include "application/core/format.h"
#include "tessaline/file_message.h"
#include "tessaline/glob.h"
#include "tessaline/run_state.h"
#include "tessaline/run_summary.h"

namespace tessaline {
namespace {

// What ended the walk early, for its summary entry.
std::string_view LossCause(imap::AccountLoss loss) {
  switch (loss) {
    case imap::AccountLoss::kOverQuota:
      return "the server refused further commands with [OVERQUOTA]";
    case imap::AccountLoss::kLoginRefused:
      return "the server refused the login when reconnecting";
    default:
      return "the server could not be reached again";
  }
}

// Whether the walk would examine the mailbox.
bool IsWalked(const FilingOptions& options, const imap::ListedMailbox& listed) {
  return PassesFilter(options.mailbox_filter, listed.name) &&
         !imap::IsUnselectable(listed);
}

class FilingWalk {
 public:
  FilingWalk(MailSource& source, const FilingOptions& options,
             const FilingLog& log, FileSystem& files, RunState* state)
      : source_(source),
        options_(options),
        log_(log),
        filing_(options, log, files),
        state_(state) {
    if (state_) filing_.state_path = state_->path();
  }

  int Run() {
    core::Result<std::vector<imap::ListedMailbox>> mailboxes =
        source_.ListMailboxes();
    if (!mailboxes.ok()) return Fatal(mailboxes.error());
    if (state_) state_->Listed(*mailboxes);
    for (size_t i = 0; i < mailboxes->size(); ++i) {
      if (std::optional<int> status = WalkMailbox((*mailboxes)[i])) {
        return *status;
      }
      if (lost_) {
        // Every further command would fail the same way, each after a
        // whole cycle of attempts; the next run starts afresh.
        size_t mailboxes_left = 0;
        for (size_t j = i + 1; j < mailboxes->size(); ++j) {
          if (IsWalked(options_, (*mailboxes)[j])) ++mailboxes_left;
        }
        summary_.AddStopped(LossCause(*lost_), mailboxes_left, messages_left_);
        break;
      }
    }
    // What the walk did before a lost account stopped it is kept.
    if (state_) state_->Commit();
    const int status = summary_.Render(log_);
    if (status == 0) source_.CloseConnection();
    // The files are there, but the next run would fetch them again.
    if (state_ && state_->write_failed()) return 1;
    return status;
  }

 private:
  int Fatal(const core::Error& error) {
    log_.standard(error.message());
    // What was filed before stays filed, names included, and the state
    // says so.
    (void)filing_.writer.SyncDirectories();
    if (state_) state_->Commit();
    return 1;
  }

  // After a failed call: whether the account is lost, which ends the walk.
  bool AccountLost(const core::Error& error) {
    if (error.kind() == core::ErrorKind::kAccountLost) {
      lost_ = source_.AccountLost();
    }
    return lost_.has_value();
  }

  // Returns an exit status when a fatal problem ends the run.
  std::optional<int> WalkMailbox(const imap::ListedMailbox& listed) {
    const std::string& mailbox = listed.name;
    if (!PassesFilter(options_.mailbox_filter, mailbox)) {
      log_.progress(core::Format("Skipping filtered mailbox: %q", mailbox));
      return std::nullopt;
    }
    // A parent folder that was never created, for one: examining it fails
    // on every attempt, and nothing in it can be read.
    if (imap::IsUnselectable(listed)) {
      log_.progress(core::Format("Skipping unselectable mailbox: %q", mailbox));
      return std::nullopt;
    }
    core::Result<imap::MailboxStatus> examined =
        source_.ExamineMailbox(mailbox);
    if (!examined.ok()) {
      const core::Error& error = examined.error();
      // Listed but not there: deleted since, or never more than a name
      // (iCloud lists its Notes folders so).
      if (error.kind() == core::ErrorKind::kNonexistent) {
        log_.progress(
            core::Format("Skipping unselectable mailbox: %q", mailbox));
        return std::nullopt;
      }
      summary_.Add(
          core::Errorf("ExamineMailbox[%q]: %s", mailbox, error.message()));
      AccountLost(error);
      return std::nullopt;
    }
    const MailboxPlan plan =
        state_ ? state_->BeginMailbox(mailbox, *examined) : MailboxPlan();
    // Unchanged since the last run, and nothing failed: nothing to fetch.
    if (plan.criterion.empty()) {
      state_->EndMailbox();
      return std::nullopt;
    }
    core::Result<std::vector<int32_t>> uids =
        source_.SearchUids(plan.criterion);
    if (!uids.ok()) {
      summary_.Add(
          core::Errorf("SearchUids[%q]: %s", mailbox, uids.error().message()));
      AccountLost(uids.error());
      return std::nullopt;
    }
    std::vector<int32_t> wanted;
    if (state_) {
      state_->Searched(*uids);
      for (const int32_t uid : *uids) {
        if (state_->Wanted(uid)) wanted.push_back(uid);
      }
    } else {
      wanted = std::move(uids).value();
    }
    std::optional<int> status;
    size_t handed = 0;
    bool left_early = false;
    source_.FetchMessagesInOrder(
        wanted, options_.pipeline,
        [&](int32_t uid,
            core::Result<std::optional<imap::MessageRecord>> message) {
          ++handed;
          if (!message.ok()) {
            summary_.Add(core::Errorf("FetchMessages[%q/%d]: %s", mailbox, uid,
                                      message.error().message()));
            if (AccountLost(message.error())) {
              messages_left_ = wanted.size() - handed;
              left_early = true;
              return false;
            }
            // Its UIDs may name other messages now: the next run finds
            // another UIDVALIDITY and reads it anew.
            if (message.error().kind() == core::ErrorKind::kMailboxChanged) {
              left_early = true;
              return false;
            }
            if (state_) {
              state_->Failed(uid);
              state_->AfterMessage();
            }
            return true;
          }
          // Gone since the search: not done, so fetched again while it is
          // there.
          bool done = message->has_value();
          if (message->has_value()) {
            const MessageOutcome outcome =
                FileMessage(filing_, mailbox, uid, uid, **message);
            summary_.Add(outcome.entries);
            if (outcome.fatal) {
              status = Fatal(outcome.fatal);
              return false;
            }
            done = outcome.done();
          }
          if (state_) {
            // FileMessage has synced the message's files and their names.
            if (done) {
              state_->Done(uid);
            } else {
              state_->Failed(uid);
            }
            state_->AfterMessage();
          }
          return true;
        });
    if (status) return status;
    // A mailbox left early (the account lost, its UIDVALIDITY changed) is
    // not ended in the state.
    if (state_ && !left_early) state_->EndMailbox();
    return std::nullopt;
  }

  MailSource& source_;
  const FilingOptions& options_;
  const FilingLog& log_;
  FilingContext filing_;
  RunState* state_;  // null without a state: every message is fetched
  RunSummary summary_;
  // Set once the account is lost, with the messages of the mailbox under
  // way that were not fetched.
  std::optional<imap::AccountLoss> lost_;
  size_t messages_left_ = 0;
};

}  // namespace

int RunFilingWalk(MailSource& source, const FilingOptions& options,
                  const FilingLog& log, FileSystem& files, RunState* state) {
  return FilingWalk(source, options, log, files, state).Run();
}

}  // namespace tessaline
