#include "tessaline/run_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "tessaline/fault_injecting_file_system.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using testing::FaultInjectingFileSystem;
using testing::FileStep;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempDir;

constexpr int64_t kJan2 = 1798881300;  // 2027-01-02 09:15:00 UTC
const StateAccount kAccount = {"imap.example.com", 993, "me@example.com"};
const FilingParameters kFiling = {"*.storereceipt", "/srv/receipts", 1};

class RunStateTest : public ::testing::Test {
 protected:
  // A new store on the same file, and a run's view of it.
  RunState& Open() {
    run_.reset();
    store_.reset();
    StateOpening opening = StateStore::Open(
        files_, dir_.Join("state"), kAccount, kFiling, [] { return kJan2; });
    EXPECT_EQ(opening.failure, StateOpening::Failure::kNone)
        << opening.error.message();
    store_ = std::move(opening.store);
    run_ = std::make_unique<RunState>(
        *store_, dir_.Join("state"),
        [this](std::string_view line) { warnings_.emplace_back(line); },
        [this] { return now_; });
    return *run_;
  }
  // The UIDs of `uids` the run would fetch.
  std::vector<int32_t> Wanted(const std::vector<int32_t>& uids) const {
    std::vector<int32_t> wanted;
    for (const int32_t uid : uids) {
      if (run_->Wanted(uid)) wanted.push_back(uid);
    }
    return wanted;
  }
  // Walks "INBOX" (UIDVALIDITY 7, UIDNEXT `uidnext`) as the walk does:
  // the plan, the search's answer, and each wanted UID done unless in
  // `failing`. Returns the plan.
  MailboxPlan Walk(uint32_t uidnext, const std::vector<int32_t>& answer,
                   const std::vector<int32_t>& failing = {}) {
    RunState& run = Open();
    const MailboxPlan plan = run.BeginMailbox("INBOX", {7, uidnext});
    if (!plan.criterion.empty()) {
      run.Searched(answer);
      fetched_ = Wanted(answer);
      for (const int32_t uid : fetched_) {
        if (std::find(failing.begin(), failing.end(), uid) != failing.end()) {
          run.Failed(uid);
        } else {
          run.Done(uid);
        }
        run.AfterMessage();
      }
    } else {
      fetched_.clear();
    }
    run.EndMailbox();
    return plan;
  }

  TempDir dir_;
  FaultInjectingFileSystem files_;
  std::unique_ptr<StateStore> store_;
  std::unique_ptr<RunState> run_;
  std::vector<std::string> warnings_;
  std::vector<int32_t> fetched_;
  std::chrono::steady_clock::time_point now_;
};

// The search narrows to what can be new (a failed UID included), and a
// mailbox unchanged since its last walk is not searched at all.
TEST_F(RunStateTest, SearchesOnlyWhatCanBeNew) {
  EXPECT_EQ(Walk(5, {1, 2, 3, 4}, {2}).criterion, "ALL");
  EXPECT_THAT(fetched_, ElementsAre(1, 2, 3, 4));

  // 2 failed: searched from 2, fetched again, now done.
  EXPECT_EQ(Walk(5, {2, 3, 4}).criterion, "UID 2:*");
  EXPECT_THAT(fetched_, ElementsAre(2));

  EXPECT_EQ(Walk(5, {}).criterion, "");
  EXPECT_THAT(fetched_, IsEmpty());

  // The highest UID answers "UID 5:*" when nothing is new; it is not
  // fetched again.
  const MailboxPlan plan = Walk(6, {4});
  EXPECT_EQ(plan.criterion, "UID 5:*");
  EXPECT_EQ(plan.lowest, 5u);
  EXPECT_THAT(fetched_, IsEmpty());

  EXPECT_EQ(Walk(8, {4, 6, 7}).criterion, "UID 6:*");
  EXPECT_THAT(fetched_, ElementsAre(6, 7));
  EXPECT_THAT(warnings_, IsEmpty());
}

// A walk left early keeps the UIDNEXT it had: the next run searches it
// all and fetches what was not done.
TEST_F(RunStateTest, MailboxLeftEarlyIsSearchedInFullNextTime) {
  RunState& run = Open();
  EXPECT_EQ(run.BeginMailbox("INBOX", {7, 11}).criterion, "ALL");
  run.Searched({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  for (int32_t uid = 1; uid <= 4; ++uid) run.Done(uid);
  run.Commit();  // as a lost account leaves it

  EXPECT_EQ(Walk(11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).criterion, "ALL");
  EXPECT_THAT(fetched_, ElementsAre(5, 6, 7, 8, 9, 10));
  EXPECT_EQ(Walk(11, {}).criterion, "");
}

// Other UIDVALIDITY, UIDNEXT gone down, no UIDVALIDITY at all: a full
// walk, and a mailbox without UIDVALIDITY is never remembered.
TEST_F(RunStateTest, UidsThatMayNameOtherMessagesAreFetchedAgain) {
  Walk(4, {1, 2, 3});
  RunState& run = Open();
  EXPECT_EQ(run.BeginMailbox("INBOX", {8, 4}).criterion, "ALL");
  EXPECT_THAT(Wanted({1, 2, 3}), ElementsAre(1, 2, 3));
  EXPECT_EQ(run.BeginMailbox("Other", {0, 4}).criterion, "ALL");
  run.Done(1);
  run.EndMailbox();
  EXPECT_EQ(store_->state().mailboxes.size(), 1u);

  Walk(4, {1, 2, 3});
  EXPECT_EQ(Open().BeginMailbox("INBOX", {7, 3}).criterion, "ALL");
  EXPECT_THAT(Wanted({1, 2}), ElementsAre(1, 2));
}

// Within a mailbox, a commit comes every 200 messages or 30 seconds.
TEST_F(RunStateTest, CommitsEverySoManyMessagesOrSeconds) {
  RunState& run = Open();
  run.BeginMailbox("INBOX", {7, 1000});
  for (int32_t uid = 1; uid <= 200; ++uid) {
    run.Done(uid);
    run.AfterMessage();
  }
  EXPECT_THAT(testing::ReadFileOrEmpty(dir_.Join("state")),
              HasSubstr("done 1:200\n"));
  run.Done(201);
  now_ += std::chrono::seconds(31);
  run.AfterMessage();
  EXPECT_THAT(testing::ReadFileOrEmpty(dir_.Join("state")),
              HasSubstr("done 1:201\n"));
}

// A commit that fails is said once; the run goes on, and says at its end
// that the state was not written.
TEST_F(RunStateTest, FailedCommitIsSaidOnce) {
  RunState& run = Open();
  files_.FailAt(FileStep::kRename, EROFS);
  run.BeginMailbox("INBOX", {7, 3});
  run.Done(1);
  run.AfterMessage();
  run.Commit();
  run.Done(2);
  run.EndMailbox();
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0], HasSubstr("not written"));
  EXPECT_TRUE(run.write_failed());
}

}  // namespace
}  // namespace tessaline
