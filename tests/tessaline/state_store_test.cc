/*
 * These tests drive StateStore through its public calls against real files in a temporary
 * directory, with chosen file steps made to fail on demand. A typical test opens a store, begins a
 * mailbox, records UIDs as done or failed, finishes the mailbox, commits, then opens again to see
 * what the next run would find. Opening takes a lock that lasts as long as the store object, so a
 * test has to destroy one store before it opens the next on the same path. Time comes from a clock
 * the tests set, which fixes the recorded days and the names given to states moved aside.
 */
#include "tessaline/state_store.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "tessaline/fault_injecting_file_system.h"
#include "tessaline/run_output.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using testing::EntryNames;
using testing::FaultInjectingFileSystem;
using testing::FileStep;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ModeOf;
using ::testing::Pair;
using testing::ReadFileOrEmpty;
using testing::TempDir;

// The expected strings "2027-01-02" and "20270102T091500Z" below are this moment written out, so
// they have to change together with it.
constexpr int64_t kJan2 = 1798881300;  // 2027-01-02 09:15:00 UTC
constexpr int64_t kDay = 86400;

// A stored state belongs to one account. The moved-aside test changes just the user name here to
// get a state that reads back correctly but is still refused.
const StateAccount kAccount = {"imap.example.com", 993, "me@example.com"};
const FilingParameters kFiling = {"*.storereceipt", "/srv/receipts", 1};

// GoogleTest builds a new fixture for each test, so each one starts with its own empty directory,
// its own file system counters and the clock back at kJan2.
class StateStoreTest : public ::testing::Test {
 protected:
  // The clock is a lambda that reads now_ through the fixture at the moment it is called, so
  // moving now_ between two openings makes the second a later run. It captures this, so a store
  // must not outlive the fixture.
  StateOpening Open(const FilingParameters& filing = kFiling,
                    const StateAccount& account = kAccount) {
    return StateStore::Open(files_, path_, account, filing,
                            [this] { return now_; });
  }
  // A failed opening is recorded as a test failure but does not stop the test, and the returned
  // pointer is then whatever the opening held, which is null for the failures checked below. The
  // store owns the lock, so a caller that discards the result releases it at the end of the
  // statement.
  std::unique_ptr<StateStore> OpenOrDie(
      const FilingParameters& filing = kFiling) {
    StateOpening opening = Open(filing);
    EXPECT_EQ(opening.failure, StateOpening::Failure::kNone)
        << opening.error.message();
    return std::move(opening.store);
  }
  // A committed state with one mailbox "INBOX" (UIDVALIDITY 7) walked to
  // its end at UIDNEXT 20: 1 to 9 and 11 done, 10 failed twice.
  void CommitSample() {
    // The store is local so that its lock is gone when the helper returns, otherwise the tests
    // that call it could not open the state themselves. UIDs 12 to 19 are neither done nor failed,
    // yet the mailbox still counts as finished.
    std::unique_ptr<StateStore> store = OpenOrDie();
    store->BeginMailbox("INBOX", 7, 20);
    for (Uid uid = 1; uid <= 11; ++uid) {
      if (uid != 10) store->MarkDone("INBOX", uid);
    }
    store->RecordFailure("INBOX", 10);
    store->RecordFailure("INBOX", 10);
    store->FinishMailbox("INBOX");
    // A fatal assertion leaves just this helper, not the test that called it.
    ASSERT_OK(store->Commit());
  }

  TempDir dir_;
  // Members are initialised in declaration order, so dir_ has to stay above path_, which is built
  // from it.
  std::string path_ = dir_.Join("state");
  FaultInjectingFileSystem files_;
  int64_t now_ = kJan2;
};

// Both openings happen in one process, so the lock has to hold between two openings and not merely
// between two processes. POSIX fcntl record locks would let the second one through.
TEST_F(StateStoreTest, ASecondOpenFindsTheStateInUse) {
  std::unique_ptr<StateStore> first = OpenOrDie();
  const StateOpening second = Open();
  EXPECT_EQ(second.failure, StateOpening::Failure::kInUse);
  EXPECT_EQ(second.error.message(),
            "state file \"" + path_ + "\" is in use by another run");
  EXPECT_EQ(second.store, nullptr);
  // The second touched nothing: no state was written.
  EXPECT_THAT(EntryNames(dir_.path()), ElementsAre("state.lock"));

  // Destroying the store is what releases the lock; there is no separate call for it.
  first.reset();
  EXPECT_NE(OpenOrDie(), nullptr);
  // The lock file stays for the next run.
  EXPECT_THAT(EntryNames(dir_.path()), ElementsAre("state.lock"));
}

TEST_F(StateStoreTest, WhatIsCommittedIsReadBack) {
  CommitSample();
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so
  // the check is for owner read and write and nothing more.
  EXPECT_EQ(ModeOf(path_) & 07777, 0600u);
  std::unique_ptr<StateStore> store = OpenOrDie();
  EXPECT_EQ(store->notice(), "");
  EXPECT_FALSE(store->parameters_changed());
  const MailboxState* inbox = store->Applicable("INBOX", 7, 20);
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->done.Serialize(), "1:9,11");
  EXPECT_THAT(inbox->failed, ElementsAre(Pair(10u, 2u)));
  EXPECT_EQ(inbox->uidnext, 20u);
  EXPECT_EQ(FormatDay(inbox->last_seen_day), "2027-01-02");
  // A failed UID stops the search from being skipped.
  EXPECT_FALSE(store->MaySkipSearch("INBOX", 7, 20));
  store->BeginMailbox("INBOX", 7, 20);
  store->MarkDone("INBOX", 10);
  store->FinishMailbox("INBOX");
  // With 10 done no failure is left, so the search may be skipped, but just for the UIDNEXT that
  // was recorded. At 21 a message may have arrived as UID 20, and 0 means the server gave no
  // UIDNEXT, so nothing shows that the mailbox is unchanged.
  EXPECT_TRUE(store->MaySkipSearch("INBOX", 7, 20));
  EXPECT_FALSE(store->MaySkipSearch("INBOX", 7, 21));
  EXPECT_FALSE(store->MaySkipSearch("INBOX", 7, 0));
}

TEST_F(StateStoreTest, AnEntryAppliesOnlyToTheSameMailbox) {
  CommitSample();
  std::unique_ptr<StateStore> store = OpenOrDie();
  EXPECT_NE(store->Applicable("INBOX", 7, 20), nullptr);
  EXPECT_NE(store->Applicable("INBOX", 7, 25), nullptr);  // new mail
  EXPECT_NE(store->Applicable("INBOX", 7, 0), nullptr);   // UIDNEXT not given
  EXPECT_EQ(store->Applicable("INBOX", 8, 20), nullptr);  // recreated
  EXPECT_EQ(store->Applicable("INBOX", 7, 19), nullptr);  // UIDNEXT went down
  // Names are compared with their case, although IMAP itself treats INBOX as case-insensitive, so
  // a caller has to use one spelling from run to run.
  EXPECT_EQ(store->Applicable("inbox", 7, 20), nullptr);
  EXPECT_EQ(store->Applicable("Archive", 7, 20), nullptr);
  EXPECT_FALSE(store->MaySkipSearch("INBOX", 8, 20));

  // A full walk replaces the entry, failures and all.
  const MailboxState& fresh = store->BeginMailbox("INBOX", 8, 3);
  EXPECT_TRUE(fresh.done.empty());
  EXPECT_TRUE(fresh.failed.empty());
  EXPECT_EQ(fresh.uidvalidity, 8u);
  // An entry kept keeps its done set.
  const MailboxState& kept = store->BeginMailbox("INBOX", 8, 5);
  EXPECT_EQ(&kept, &fresh);
}

// A run stopped in the middle of a mailbox must leave the next run
// searching it, or the UIDs it did not reach would be skipped for good.
TEST_F(StateStoreTest, OnlyAMailboxWalkedToItsEndMaySkipTheSearch) {
  {
    std::unique_ptr<StateStore> store = OpenOrDie();
    store->BeginMailbox("INBOX", 7, 21);
    store->MarkDone("INBOX", 1);
    // UID 1 is saved but FinishMailbox was not called. The entry is therefore good for leaving out
    // finished UIDs, while the search itself still has to run.
    ASSERT_OK(store->Commit());  // stopped here
  }
  std::unique_ptr<StateStore> store = OpenOrDie();
  EXPECT_NE(store->Applicable("INBOX", 7, 21), nullptr);
  EXPECT_FALSE(store->MaySkipSearch("INBOX", 7, 21));
  store->BeginMailbox("INBOX", 7, 21);
  store->FinishMailbox("INBOX");
  EXPECT_TRUE(store->MaySkipSearch("INBOX", 7, 21));
}

// A mailbox examined without a UIDVALIDITY is walked in full; its stored
// entry stays for a run that gets one, and nothing unkeyed is written.
TEST_F(StateStoreTest, WithoutAUidvalidityNothingIsRecorded) {
  CommitSample();
  const std::string before = ReadFileOrEmpty(path_);
  std::unique_ptr<StateStore> store = OpenOrDie();
  EXPECT_EQ(store->Applicable("INBOX", 0, 20), nullptr);
  EXPECT_FALSE(store->MaySkipSearch("INBOX", 0, 20));
  // The stored entry for UIDVALIDITY 7 has UIDs done, but the state handed back here is empty, so
  // the caller walks the mailbox from the start.
  const MailboxState& unkeyed = store->BeginMailbox("INBOX", 0, 20);
  EXPECT_TRUE(unkeyed.done.empty());
  store->MarkDone("INBOX", 12);
  store->RecordFailure("INBOX", 13);
  store->FinishMailbox("INBOX");
  store->BeginMailbox("New", 0, 5);
  store->MarkDone("New", 1);
  ASSERT_OK(store->Commit());
  // Comparing the whole file catches a stray "New" entry as well as UIDs 12 or 13 slipping into
  // the stored INBOX entry.
  EXPECT_EQ(ReadFileOrEmpty(path_), before);
  // The lock must be released before the next line opens the same path.
  store.reset();
  EXPECT_NE(OpenOrDie()->Applicable("INBOX", 7, 20), nullptr);
}

// Whatever the caller hands over, no file is written that the next run
// would take for corrupt.
TEST_F(StateStoreTest, AStateThatWouldNotReadBackIsNotWritten) {
  // Opening accepts this account, since the directory holds no state to compare it with. The
  // refusal comes from Commit, which returns an error and leaves no state file behind.
  StateOpening opening = Open(kFiling, {"imap.example.com", 0, "me"});
  ASSERT_NE(opening.store, nullptr);
  const core::Error error = opening.store->Commit();
  EXPECT_THAT(error.message(), HasSubstr("would not read back"));
  EXPECT_THAT(EntryNames(dir_.path()), ElementsAre("state.lock"));
}

TEST_F(StateStoreTest, FailuresCountUpAndNeverBecomeDone) {
  std::unique_ptr<StateStore> store = OpenOrDie();
  store->BeginMailbox("INBOX", 7, 100);
  // The count has no ceiling within these 50 attempts, and a UID that keeps failing stays in the
  // failed map, so it remains open to another try.
  for (int i = 0; i < 50; ++i) store->RecordFailure("INBOX", 4);
  store->RecordFailure("INBOX", 5);
  store->RecordFailure("INBOX", 6);
  // This points at the store's live entry, so the checks further down see the later changes
  // without asking for it again.
  const MailboxState* inbox = store->Applicable("INBOX", 7, 100);
  ASSERT_NE(inbox, nullptr);
  EXPECT_THAT(inbox->failed,
              ElementsAre(Pair(4u, 50u), Pair(5u, 1u), Pair(6u, 1u)));
  EXPECT_TRUE(inbox->done.empty());

  store->MarkDone("INBOX", 5);
  store->RecordFailure("INBOX", 5);  // done stays done
  // An expunged message's failure goes with it.
  UidSet present;
  // Of the failures 4 and 6, just 4 lies within 1 to 5, so 6 is forgotten. UID 5 left the failed
  // map when it was marked done, and the done set is not touched by this call.
  present.AddRange(1, 5);
  store->KeepFailuresIn("INBOX", present);
  EXPECT_THAT(inbox->failed, ElementsAre(Pair(4u, 50u)));
  EXPECT_EQ(inbox->done.Serialize(), "5");
  // A mailbox never begun is not recorded.
  store->MarkDone("Other", 1);
  store->RecordFailure("Other", 1);
  EXPECT_EQ(store->state().mailboxes.size(), 1u);
}

// Each state that cannot be trusted is moved aside whole, one notice
// names both paths, and the run starts from an empty state it can write.
TEST_F(StateStoreTest, UntrustedStatesAreMovedAside) {
  CommitSample();
  const std::string sound = ReadFileOrEmpty(path_);
  State other;
  other.account = {"imap.example.com", 993, "someone@example.com"};
  other.filing = kFiling;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The cases fail at different depths: no content, a damaged or absent checksum line, a wrong
  // header, a checksum that disagrees with the content, and last a well-formed state that belongs
  // to another user.
  const Case cases[] = {
      {"zero bytes", "", "empty"},
      {"truncated", sound.substr(0, sound.size() - 4), "checksum"},
      {"cut at a line", sound.substr(0, sound.find("checksum")), "checksum"},
      {"garbage", "\x89PNG\r\n\x1a\n\x00\x00", "not a tessaline state"},
      {"bad checksum", sound.substr(0, sound.size() - 2) + "0\n",
       "does not match"},
      {"other account", SerializeState(other), "someone@example.com"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A directory per case keeps the aside names from colliding, because the clock gives the same
    // second each time.
    TempDir dir;
    const std::string path = dir.WriteFile("state", test.bytes);
    StateOpening opening =
        StateStore::Open(files_, path, kAccount, kFiling, [] { return kJan2; });
    ASSERT_NE(opening.store, nullptr);
    const std::string aside = path + ".corrupt-20270102T091500Z";
    EXPECT_EQ(ReadFileOrEmpty(aside), test.bytes);
    EXPECT_THAT(opening.store->notice(), HasSubstr("\"" + path + "\""));
    EXPECT_THAT(opening.store->notice(), HasSubstr("\"" + aside + "\""));
    EXPECT_THAT(opening.store->notice(), HasSubstr(test.reason));
    EXPECT_THAT(opening.store->state().mailboxes, IsEmpty());
    EXPECT_TRUE(opening.store->writable());
    // No mailbox was begun, yet this commit has to write a file: a fresh state counts as something
    // to save, unlike one that was read back and left unchanged.
    ASSERT_OK(opening.store->Commit());
    EXPECT_EQ(ParseState(ReadFileOrEmpty(path)).status, StateFileStatus::kOk);
    // The listing also proves that the aside file exists in the zero-byte case, where comparing
    // contents with an empty string says little.
    EXPECT_THAT(
        EntryNames(dir.path()),
        ElementsAre("state", "state.corrupt-20270102T091500Z", "state.lock"));
  }
  // Twice in the same second: the first one moved aside stays.
  dir_.WriteFile("state", "bad");
  OpenOrDie();
  dir_.WriteFile("state", "worse");
  OpenOrDie();
  EXPECT_EQ(ReadFileOrEmpty(path_ + ".corrupt-20270102T091500Z"), "bad");
  EXPECT_EQ(ReadFileOrEmpty(path_ + ".corrupt-20270102T091500Z-2"), "worse");
}

TEST_F(StateStoreTest, ANewerVersionIsLeftAlone) {
  // The version in the first line settles the matter, and the lines after it need not make sense
  // to this program. Such a file is not corrupt, so it stays in place and is not moved aside.
  const std::string newer = "tessaline-state 2\nwhatever it holds\n";
  dir_.WriteFile("state", newer);
  std::unique_ptr<StateStore> store = OpenOrDie();
  EXPECT_FALSE(store->writable());
  EXPECT_THAT(store->notice(), HasSubstr("\"" + path_ + "\""));
  EXPECT_THAT(store->notice(), HasSubstr("newer version"));
  store->BeginMailbox("INBOX", 7, 20);
  store->MarkDone("INBOX", 1);
  // Commit reports success although it writes nothing, so a caller need not treat a store that is
  // not writable as an error.
  ASSERT_OK(store->Commit());
  EXPECT_EQ(ReadFileOrEmpty(path_), newer);
  EXPECT_EQ(files_.Count(FileStep::kRename), 0);
}

TEST_F(StateStoreTest, OtherFilingParametersWalkEverythingAgain) {
  CommitSample();
  // Each set differs from kFiling in one field, which shows that a change in any of the three is
  // enough. The loop never commits, so the file keeps kFiling and each pass is compared with the
  // same parameters.
  for (const FilingParameters& filing :
       {FilingParameters{"*", "/srv/receipts", 1},
        FilingParameters{"*.storereceipt", "/srv/other", 1},
        FilingParameters{"*.storereceipt", "/srv/receipts", 2}}) {
    std::unique_ptr<StateStore> store = OpenOrDie(filing);
    EXPECT_TRUE(store->parameters_changed());
    EXPECT_EQ(store->Applicable("INBOX", 7, 20), nullptr);
    EXPECT_EQ(store->state().filing, filing);
  }
  // Once rewritten, the new parameters hold.
  const FilingParameters wider = {"*", "/srv/receipts", 1};
  // The temporary store is destroyed at the end of this statement, which frees the lock for the
  // opening on the next line.
  ASSERT_OK(OpenOrDie(wider)->Commit());
  EXPECT_FALSE(OpenOrDie(wider)->parameters_changed());
}

TEST_F(StateStoreTest, AMailboxUnlistedForThirtyDaysIsDropped) {
  CommitSample();
  // INBOX was last seen on day 0. On day 30 a commit still keeps it, giving two mailboxes, and on
  // day 31 it is dropped, so the limit is more than 30 days.
  now_ += 30 * kDay;
  {
    std::unique_ptr<StateStore> store = OpenOrDie();
    store->BeginMailbox("Archive", 3, 1);
    ASSERT_OK(store->Commit());
    EXPECT_EQ(store->state().mailboxes.size(), 2u);
  }
  now_ += kDay;
  std::unique_ptr<StateStore> store = OpenOrDie();
  // Listing is enough to keep a mailbox in the state; it need not be begun in this run.
  store->NoteListed("Archive");
  ASSERT_OK(store->Commit());
  ASSERT_EQ(store->state().mailboxes.size(), 1u);
  EXPECT_EQ(store->state().mailboxes[0].name, "Archive");
}

// A state that cannot be written keeps the old one and says why; the
// caller goes on, and a later commit may still succeed.
TEST_F(StateStoreTest, AFailedCommitKeepsTheOldState) {
  CommitSample();
  const std::string before = ReadFileOrEmpty(path_);
  // The steps are listed in the order a write takes them: create a temporary file, fill it, sync
  // it, then rename it over the old state. Until the rename succeeds the old file is untouched, so
  // a failure at any of these steps leaves it whole.
  for (const auto& [step, error_number] :
       {std::pair{FileStep::kCreateTemporary, EROFS},
        std::pair{FileStep::kCreateTemporary, EACCES},
        std::pair{FileStep::kWrite, ENOSPC},
        std::pair{FileStep::kSyncData, EIO},
        std::pair{FileStep::kRename, EROFS}}) {
    SCOPED_TRACE(testing::StepName(step));
    std::unique_ptr<StateStore> store = OpenOrDie();
    // The new UIDNEXT and UID 25 give the commit something to write. Without a change it would
    // return early and never reach the step that is set to fail.
    store->BeginMailbox("INBOX", 7, 30);
    store->MarkDone("INBOX", 25);
    files_.FailAt(step, error_number);
    const core::Error error = store->Commit();
    EXPECT_THAT(error.message(),
                HasSubstr("state file \"" + path_ + "\" not written: "));
    EXPECT_EQ(ReadFileOrEmpty(path_), before);
    // From the write step on a temporary file already exists, so this also checks that a failed
    // commit removes it.
    EXPECT_THAT(EntryNames(dir_.path()), ElementsAre("state", "state.lock"));
  }
  // This commit can succeed because an injected failure is spent once it has been hit. The same
  // change that failed above now goes through.
  std::unique_ptr<StateStore> store = OpenOrDie();
  store->BeginMailbox("INBOX", 7, 30);
  store->MarkDone("INBOX", 25);
  ASSERT_OK(store->Commit());
  EXPECT_NE(ReadFileOrEmpty(path_), before);
}

// The real thing where the permission bits hold (not for root): the lock
// file that is there still locks, and the old state stays.
TEST_F(StateStoreTest, AReadOnlyDirectoryKeepsTheOldState) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes a read-only directory";
  CommitSample();
  const std::string before = ReadFileOrEmpty(path_);
  // Mode 0500 allows listing the directory and opening files in it but not creating or renaming
  // entries. Opening works because CommitSample left the lock file there, while the commit cannot
  // create its temporary file.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
  {
    std::unique_ptr<StateStore> store = OpenOrDie();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Open().failure, StateOpening::Failure::kInUse);
    store->BeginMailbox("INBOX", 7, 30);
    store->MarkDone("INBOX", 25);
    EXPECT_THAT(store->Commit().message(), HasSubstr("permission denied"));
  }
  // Write permission comes back so that the temporary directory's contents can be deleted
  // afterwards.
  EXPECT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_EQ(ReadFileOrEmpty(path_), before);
}

TEST_F(StateStoreTest, WhatCannotBeReadOrLockedIsNoState) {
  CommitSample();
  // An I/O error says nothing about whether the contents are sound, so the opening fails instead
  // of moving the file aside, which would cost the next run a good state.
  files_.FailAt(FileStep::kReadFile, EIO);
  StateOpening unreadable = Open();
  EXPECT_EQ(unreadable.failure, StateOpening::Failure::kUnreadable);
  EXPECT_EQ(unreadable.error.message(),
            "read " + path_ + ": input/output error");
  EXPECT_EQ(unreadable.store, nullptr);

  files_.FailAt(FileStep::kLockFile, EACCES);
  StateOpening unlockable = Open();
  EXPECT_EQ(unlockable.failure, StateOpening::Failure::kUnreadable);
  EXPECT_EQ(unlockable.error.message(),
            "lock " + path_ + ".lock: permission denied");

  // Both touched nothing.
  EXPECT_TRUE(ParseState(ReadFileOrEmpty(path_)).status ==
              StateFileStatus::kOk);
}

TEST_F(StateStoreTest, CommitsOnlyWhatChangedAndLeavesNoTemporary) {
  // The leftover has a temporary file's name, and it is gone once a later run has opened and
  // committed.
  dir_.WriteFile(".tessaline-AbC123", "left by a run that died");
  CommitSample();
  EXPECT_THAT(EntryNames(dir_.path()), ElementsAre("state", "state.lock"));
  // The count is taken after the first commit, so the comparison at the end covers the second run
  // alone. That run repeats the mailbox, UIDNEXT and day already stored and marks a UID that was
  // done, so nothing differs and no rename follows.
  const int renames = files_.Count(FileStep::kRename);
  std::unique_ptr<StateStore> store = OpenOrDie();
  store->BeginMailbox("INBOX", 7, 20);
  store->MarkDone("INBOX", 3);  // already done
  store->FinishMailbox("INBOX");
  ASSERT_OK(store->Commit());
  EXPECT_EQ(files_.Count(FileStep::kRename), renames);
}

// 100,000 UIDs with a gap after every ninth: committed, opened and
// queried well within a second (a generous bound), and small on disk.
TEST_F(StateStoreTest, OneHundredThousandUidsLoadFast) {
  {
    std::unique_ptr<StateStore> store = OpenOrDie();
    store->BeginMailbox("[Gmail]/All Mail", 1, 111200);
    // Of the 111,111 UIDs, the 11,111 multiples of ten are left out, which leaves exactly 100,000.
    // They form 11,112 runs such as 1:9 and 11:19, so the size limit holds only if runs are stored
    // as ranges and not UID by UID.
    for (Uid uid = 1; uid <= 111111; ++uid) {
      if (uid % 10 != 0) store->MarkDone("[Gmail]/All Mail", uid);
    }
    store->FinishMailbox("[Gmail]/All Mail");
    ASSERT_OK(store->Commit());
  }
  // Timing covers opening and the lookup but not the commit above. It uses the steady clock, which
  // a change of system time cannot disturb.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<StateStore> store = OpenOrDie();
  const MailboxState* all = store->Applicable("[Gmail]/All Mail", 1, 111200);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->done.Count(), 100000u);
  EXPECT_TRUE(all->done.Contains(99999));
  EXPECT_FALSE(all->done.Contains(100000));
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  EXPECT_LT(ReadFileOrEmpty(path_).size(), 200000u);
}

// The form has no colons and pads each field with zeros, so names made from it sort by time. Zero
// seconds gives the Unix epoch, where the padding shows in month, day and time.
TEST(CompactUtcTimeTest, IsTheTimeOfTheAsideName) {
  EXPECT_EQ(CompactUtcTime(kJan2), "20270102T091500Z");
  EXPECT_EQ(CompactUtcTime(0), "19700101T000000Z");
}

}  // namespace
}  // namespace tessaline
