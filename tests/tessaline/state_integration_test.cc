// Runs of the built program with -state against a scripted account that
// changes between runs: what each run fetches, files and says.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "support/mail_builder.h"
#include "support/run_program.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/filing_program.h"
#include "tessaline/run_output.h"
#include "tessaline/scripted_account.h"

namespace tessaline::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A receipt "<label>.storereceipt" holding "receipt <label>".
std::string Receipt(const std::string& label) {
  return MultipartMessage(core::Format("Receipt %s", label),
                          {{core::Format("filename=\"%s.storereceipt\"", label),
                            core::Format("receipt %s", label)}});
}

// A mailbox of receipts for the UIDs first to last, labelled by mailbox
// and UID.
AccountMailbox Receipts(const std::string& tag, int32_t first, int32_t last,
                        uint32_t uid_validity = 1) {
  AccountMailbox mailbox;
  mailbox.uid_validity = uid_validity;
  for (int32_t uid = first; uid <= last; ++uid) {
    mailbox.messages[uid] = Receipt(core::Format("%s%d", tag, uid));
  }
  return mailbox;
}

std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> uids;
  for (int32_t uid = first; uid <= last; ++uid) uids.push_back(uid);
  return uids;
}

// One run: its status, its lines, and the commands the server saw.
struct StateRun {
  int exit_status = -1;
  std::vector<std::string> progress;
  std::vector<std::string> standard_error;
  std::vector<int32_t> bodies;        // UIDs whose bodies were fetched
  std::vector<std::string> fetches;   // every UID FETCH
  std::vector<std::string> searches;  // every UID SEARCH
};

class StateRunTest : public ::testing::Test {
 protected:
  StateRunTest() : account(server) {}

  StateRun Run(const std::vector<std::string>& extra = {},
               const std::string& user = kFaultUser) {
    FilingProgram program(server.port(), user, kFaultPassword,
                          GetTestCertificates().ca_file);
    std::vector<std::string> arguments = {"-destination", destination, "-state",
                                          state};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const size_t before = server.ReceivedTexts().size();
    const ProgramResult result = program.Run(arguments);
    StateRun run;
    run.exit_status = result.exit_status;
    std::vector<std::string> failed_fetches;
    run.progress = ProgressMessages(
        SplitFetchReports(result.standard_output, failed_fetches));
    run.standard_error = StandardMessages(result.standard_error);
    const std::vector<std::string> texts = server.ReceivedTexts();
    for (size_t i = before; i < texts.size(); ++i) {
      if (texts[i].starts_with("UID FETCH")) run.fetches.push_back(texts[i]);
    }
    run.bodies = account.TakeBodyFetches();
    run.searches = account.TakeSearches();
    return run;
  }

  ScriptedImapServer server;
  ScriptedAccount account;
  TempDir temp;
  const std::string destination = temp.Join("receipts");
  const std::string state = temp.Join("state");
};

TEST_F(StateRunTest, SecondRunFetchesNothingAndOneNewMessageOnlyItself) {
  account.Set("INBOX", Receipts("i", 1, 3));
  account.Set("Archive", Receipts("a", 1, 2));
  StateRun first = Run();
  ASSERT_EQ(first.exit_status, 0)
      << ::testing::PrintToString(first.standard_error);
  EXPECT_EQ(first.bodies.size(), 5u);
  EXPECT_EQ(EntryNames(destination).size(), 5u);

  StateRun second = Run();
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_THAT(second.fetches, IsEmpty());
  EXPECT_THAT(second.standard_error, IsEmpty());
  EXPECT_EQ(second.progress.back(), "Finished");

  account.Change("INBOX", [](AccountMailbox& mailbox) {
    mailbox.messages[4] = Receipt("i4");
  });
  StateRun third = Run();
  EXPECT_EQ(third.exit_status, 0);
  EXPECT_THAT(third.fetches,
              ElementsAre("UID FETCH 4 ALL", "UID FETCH 4 BODY.PEEK[]"));
  EXPECT_EQ(ReadFileOrEmpty(destination + "/i4.storereceipt"), "receipt i4");
  EXPECT_THAT(Run().fetches, IsEmpty());

  // A message came and went: "UID 5:*" answers 4, the highest UID, which
  // is not fetched again.
  account.Change("INBOX",
                 [](AccountMailbox& mailbox) { mailbox.uid_next = 6; });
  StateRun fourth = Run();
  EXPECT_THAT(fourth.searches, ElementsAre("UID SEARCH UID 5:*"));
  EXPECT_THAT(fourth.fetches, IsEmpty());
}

// A message that failed is fetched again by the next run, and once filed
// is done; one without a matching attachment is done the first time.
TEST_F(StateRunTest, FailedFetchIsRetriedNextRunThenDone) {
  AccountMailbox inbox = Receipts("i", 1, 3);
  inbox.messages[4] = PlainMessage("no receipt");
  account.Set("INBOX", inbox);
  account.SetFailing({2});
  StateRun first = Run();
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_THAT(first.progress,
              Contains(HasSubstr("FetchMessages[\"INBOX\"/2]: imap command "
                                 "failed: [LIMIT] too large today")));

  account.SetFailing({});
  StateRun second = Run();
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_THAT(second.bodies, ElementsAre(2));
  EXPECT_EQ(ReadFileOrEmpty(destination + "/i2.storereceipt"), "receipt i2");
  EXPECT_THAT(Run().fetches, IsEmpty());
}

// What the state keeps of a mailbox no longer names the same messages:
// the run walks it in full and keeps what it finds now.
TEST_F(StateRunTest, MailboxesWhoseUidsMeanOtherMessagesAreWalkedInFull) {
  const struct {
    const char* name;
    void (*change)(ScriptedAccount&);
    std::vector<int32_t> fetched;
  } cases[] = {
      {"UIDVALIDITY changed",
       [](ScriptedAccount& account) {
         account.Change("INBOX", [](AccountMailbox& mailbox) {
           mailbox.uid_validity = 7;
         });
       },
       Range(1, 3)},
      {"deleted and recreated, UIDs from 1 again",
       [](ScriptedAccount& account) {
         account.Set("INBOX", Receipts("new", 1, 2, 9));
       },
       Range(1, 2)},
      {"UIDNEXT lower than stored",
       [](ScriptedAccount& account) {
         account.Change("INBOX",
                        [](AccountMailbox& mailbox) { mailbox.uid_next = 2; });
       },
       Range(1, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(state.c_str());
    account.Set("INBOX", Receipts("i", 1, 3));
    account.Set("Other", Receipts("o", 1, 1));
    ASSERT_EQ(Run().exit_status, 0);
    c.change(account);
    StateRun changed = Run();
    EXPECT_EQ(changed.exit_status, 0);
    EXPECT_THAT(changed.bodies, ElementsAreArray(c.fetched));
    EXPECT_THAT(Run().fetches, IsEmpty());
  }
}

// The mailboxes of an account share one UIDVALIDITY often (Dovecot takes
// the time of creation): each keeps its own set of UIDs.
TEST_F(StateRunTest, TwoMailboxesWithOneUidValidity) {
  account.Set("A", Receipts("a", 1, 2, 5));
  account.Set("B", Receipts("b", 1, 2, 5));
  ASSERT_EQ(Run().exit_status, 0);
  account.Change("B", [](AccountMailbox& mailbox) {
    mailbox.messages[3] = Receipt("b3");
  });
  StateRun second = Run();
  EXPECT_THAT(second.fetches,
              ElementsAre("UID FETCH 3 ALL", "UID FETCH 3 BODY.PEEK[]"));
  EXPECT_EQ(ReadFileOrEmpty(destination + "/b3.storereceipt"), "receipt b3");
}

// Which files a message yields depends on the name filter and the
// destination: when either changes, every mailbox is walked again.
TEST_F(StateRunTest, ChangedFilingParametersWalkEverythingAgain) {
  account.Set("INBOX", Receipts("i", 1, 2));
  ASSERT_EQ(Run().exit_status, 0);
  EXPECT_THAT(Run({"-name", "*"}).bodies, ElementsAre(1, 2));
  EXPECT_THAT(Run({"-name", "*"}).fetches, IsEmpty());
  EXPECT_THAT(Run({"-destination", temp.Join("elsewhere")}).bodies,
              ElementsAre(1, 2));
  EXPECT_EQ(EntryNames(temp.Join("elsewhere")).size(), 2u);
}

// A download quota ends the run after five messages; what it filed is
// kept, and the next run fetches only the rest.
TEST_F(StateRunTest, OverQuotaKeepsTheProgressForTheNextRun) {
  account.Set("INBOX", Receipts("i", 1, 20));
  account.SetOverQuotaAfter(5);
  StateRun first = Run();
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_THAT(first.bodies, ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(first.progress.back(), HasSubstr("[OVERQUOTA]"));
  EXPECT_EQ(EntryNames(destination).size(), 5u);

  account.SetOverQuotaAfter(-1);
  StateRun second = Run();
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_THAT(second.bodies, ElementsAreArray(Range(6, 20)));
  EXPECT_EQ(EntryNames(destination).size(), 20u);
  EXPECT_THAT(Run().fetches, IsEmpty());
}

// With messages in flight the state is kept alike: a quota's stop keeps
// what was filed before it, a failed message is fetched again, a second
// run fetches nothing, and a new message is its one command.
TEST_F(StateRunTest, MessagesInFlightKeepTheStateAlike) {
  const std::vector<std::string> window = {"-pipeline", "8"};
  account.Set("INBOX", Receipts("i", 1, 20));
  account.SetOverQuotaAfter(12);
  StateRun first = Run(window);
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_THAT(first.progress.back(), HasSubstr("[OVERQUOTA]"));
  EXPECT_EQ(EntryNames(destination).size(), 12u);

  account.SetOverQuotaAfter(-1);
  account.SetFailing({15});
  StateRun second = Run(window);
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_THAT(second.bodies, Not(Contains(12)));
  EXPECT_THAT(second.bodies, Contains(13));
  EXPECT_EQ(EntryNames(destination).size(), 19u);

  account.SetFailing({});
  StateRun third = Run(window);
  EXPECT_EQ(third.exit_status, 0) << ::testing::PrintToString(third.progress);
  EXPECT_THAT(third.bodies, ElementsAre(15));
  EXPECT_EQ(EntryNames(destination).size(), 20u);
  EXPECT_THAT(Run(window).fetches, IsEmpty());

  account.Change("INBOX", [](AccountMailbox& mailbox) {
    mailbox.messages[21] = Receipt("i21");
  });
  StateRun fourth = Run(window);
  EXPECT_EQ(fourth.exit_status, 0);
  EXPECT_THAT(fourth.fetches,
              ElementsAre("UID FETCH 21 (UID INTERNALDATE BODY.PEEK[])"));
  EXPECT_EQ(ReadFileOrEmpty(destination + "/i21.storereceipt"), "receipt i21");
  EXPECT_THAT(Run(window).fetches, IsEmpty());
}

// A second run while one holds the state ends at once with its fatal
// line, before it reaches the server, and leaves the state as it was.
TEST_F(StateRunTest, SecondRunAtOnceEndsTouchingNothing) {
  account.Set("INBOX", Receipts("i", 1, 2));
  ASSERT_EQ(Run().exit_status, 0);
  const std::string before = ReadFileOrEmpty(state);
  const int lock = open((state + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const int connections = server.connections_accepted();
  account.Change("INBOX", [](AccountMailbox& mailbox) {
    mailbox.messages[3] = Receipt("i3");
  });
  StateRun blocked = Run();
  close(lock);
  EXPECT_EQ(blocked.exit_status, 1);
  EXPECT_THAT(blocked.standard_error,
              ElementsAre(core::Format("state file %q is in use by another run",
                                       state)));
  EXPECT_EQ(server.connections_accepted(), connections);
  EXPECT_EQ(ReadFileOrEmpty(state), before);
  EXPECT_THAT(Run().bodies, ElementsAre(3));
}

// A state that cannot be trusted is moved aside with one line saying so;
// the run walks in full and writes a fresh one, which the next run trusts.
TEST_F(StateRunTest, UntrustedStatesAreMovedAsideAndEverythingWalked) {
  const struct {
    const char* name;
    std::string (*mangle)(const std::string&);
  } cases[] = {
      {"truncated",
       [](const std::string& bytes) {
         return bytes.substr(0, bytes.size() / 2);
       }},
      {"garbage",
       [](const std::string&) {
         return std::string(
             "\x7f"
             "ELF\1\1\1",
             7);
       }},
      {"zero bytes", [](const std::string&) { return std::string(); }},
      {"one flipped byte",
       [](const std::string& bytes) {
         std::string flipped = bytes;
         flipped[flipped.find("done ") + 5] ^= 1;
         return flipped;
       }},
  };
  account.Set("INBOX", Receipts("i", 1, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(state.c_str());
    ASSERT_EQ(Run().exit_status, 0);
    const std::string sound = ReadFileOrEmpty(state);
    std::string mangled = c.mangle(sound);
    {
      const int fd = open(state.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, mangled.data(), mangled.size()),
                static_cast<ssize_t>(mangled.size()));
      close(fd);
    }
    StateRun run = Run();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.bodies, ElementsAre(1, 2, 3));
    ASSERT_EQ(run.standard_error.size(), 1u);
    EXPECT_THAT(run.standard_error[0],
                HasSubstr(core::Format("moved aside to \"%s.corrupt-", state)));
    EXPECT_THAT(Run().fetches, IsEmpty());
  }
}

// The state of another login on the same server is not this account's.
TEST_F(StateRunTest, StateOfAnotherAccountIsMovedAside) {
  account.Set("INBOX", Receipts("i", 1, 2));
  ASSERT_EQ(Run({}, "somebody").exit_status, 0);
  StateRun run = Run();
  EXPECT_THAT(run.bodies, ElementsAre(1, 2));
  ASSERT_EQ(run.standard_error.size(), 1u);
  EXPECT_THAT(run.standard_error[0], HasSubstr("moved aside"));
  EXPECT_THAT(Run().fetches, IsEmpty());
}

// A state a later version wrote is left alone: a full walk, no write.
TEST_F(StateRunTest, StateOfANewerVersionIsLeftAlone) {
  account.Set("INBOX", Receipts("i", 1, 2));
  const std::string newer = "tessaline-state 99\nwhatever comes next\n";
  {
    const int fd =
        open(state.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, newer.data(), newer.size()),
              static_cast<ssize_t>(newer.size()));
    close(fd);
  }
  for (int run_number = 0; run_number < 2; ++run_number) {
    StateRun run = Run();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.bodies, ElementsAre(1, 2));
    ASSERT_EQ(run.standard_error.size(), 1u);
    EXPECT_THAT(run.standard_error[0], HasSubstr("newer version"));
  }
  EXPECT_EQ(ReadFileOrEmpty(state), newer);
}

// A state that cannot be written: every receipt is filed all the same,
// standard error says the state was not written, and the status is 1.
TEST_F(StateRunTest, UnwritableStateStillFilesAndFails) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root writes into a read-only directory";
  }
  account.Set("INBOX", Receipts("i", 1, 2));
  const std::string directory = temp.Join("locked");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // The lock file is there, as an earlier run left it; the directory then
  // became read-only.
  const std::string locked_state = directory + "/state";
  close(open((locked_state + ".lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
             0600));
  ASSERT_EQ(chmod(directory.c_str(), 0500), 0);
  StateRun run = Run({"-state", locked_state});
  chmod(directory.c_str(), 0700);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(EntryNames(destination).size(), 2u);
  EXPECT_THAT(run.standard_error, Contains(HasSubstr("not written")));
}

// The packaged units keep the state among the attachments: a receipt
// named like the state or its lock is an error of that message, never a
// file over them.
TEST_F(StateRunTest, NoAttachmentIsWrittenOverTheState) {
  AccountMailbox inbox = Receipts("i", 1, 1);
  inbox.messages[2] = MultipartMessage(
      "Named like the state", {{"filename=\"state\"", "not a state"},
                               {"filename=\"state.lock\"", "not a lock"}});
  account.Set("INBOX", inbox);
  const std::string beside = destination + "/state";
  StateRun first = Run({"-name", "", "-state", beside});
  EXPECT_EQ(first.exit_status, 1);
  EXPECT_THAT(first.progress.back(),
              HasSubstr("WriteAttachment[\"INBOX\"/2/\"state\"]: the name is "
                        "kept for the state file\n"
                        "WriteAttachment[\"INBOX\"/2/\"state.lock\"]: the name "
                        "is kept for the state file"));
  EXPECT_THAT(ReadFileOrEmpty(beside), StartsWith("tessaline-state 1\n"));
  EXPECT_EQ(ReadFileOrEmpty(beside + ".lock"), "");
  // Not done: fetched again, and reported again.
  EXPECT_THAT(Run({"-name", "", "-state", beside}).bodies, ElementsAre(2));
}

// The system calls of a run with a state, as strace shows them: an
// attachment's bytes are synced (fdatasync) before it takes its name, and
// its directory (fsync) before the state is renamed into place, whose own
// bytes were synced before that rename.
TEST_F(StateRunTest, AttachmentsAreDurableBeforeTheStateNamesThem) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  AccountMailbox inbox;
  for (int32_t uid = 1; uid <= 4; ++uid) {
    const std::string label = core::Format("m%d", uid);
    inbox.messages[uid] = MultipartMessage(
        label, {{core::Format("filename=\"%s-a.storereceipt\"", label),
                 core::Format("%s a", label)},
                {core::Format("filename=\"%s-b.storereceipt\"", label),
                 core::Format("%s b", label)}});
  }
  account.Set("INBOX", inbox);
  account.Set("Archive", Receipts("x", 1, 2));
  FilingProgram program(server.port(), kFaultUser, kFaultPassword,
                        GetTestCertificates().ca_file);
  const std::string trace = temp.Join("trace");
  std::vector<std::string> command = {
      strace, "-f",
      "-qq",  "-y",
      "-o",   trace,
      "-e",   "trace=fdatasync,fsync,close,linkat,rename,renameat,renameat2"};
  for (const std::string& word :
       program.Command({"-destination", destination, "-state", state})) {
    command.push_back(word);
  }
  const ProgramResult result =
      RunProgram(command, program.Environment(), std::chrono::seconds(60));
  if (result.standard_error.find("Operation not permitted") !=
      std::string::npos) {
    GTEST_SKIP() << "ptrace is not allowed here: " << result.standard_error;
  }
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;

  // pid syscall(arguments) = result
  static const std::regex kCall(R"(^\d+ +(\w+)\((.*)\) += (-?\d+))");
  static const std::regex kFd(R"(^(\d+)<([^>]*)>)");
  static const std::regex kPaths(R"re("([^"]*)")re");
  std::set<std::string> synced_fds;      // fdatasync'd, not closed since
  std::set<std::string> synced_paths;    // named files fdatasync'd
  std::set<std::string> unsynced_names;  // named since the last dir fsync
  int attachments = 0;
  int commits = 0;
  std::istringstream lines(ReadFileOrEmpty(trace));
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch call;
    if (!std::regex_search(line, call, kCall) || call[3] != "0") continue;
    const std::string name = call[1];
    const std::string arguments = call[2];
    std::smatch fd;
    const bool has_fd = std::regex_search(arguments, fd, kFd);
    std::vector<std::string> paths;
    for (std::sregex_iterator it(arguments.begin(), arguments.end(), kPaths),
         end;
         it != end; ++it) {
      paths.push_back((*it)[1]);
    }
    if (name == "fdatasync" && has_fd) {
      synced_fds.insert(fd[1]);
      synced_paths.insert(fd[2]);
    } else if (name == "close" && has_fd) {
      synced_fds.erase(fd[1]);
    } else if (name == "fsync" && has_fd && fd[2] == destination) {
      unsynced_names.clear();
    } else if (name == "linkat" && paths.size() == 2 &&
               paths[1].starts_with(destination + "/")) {
      const std::string from_fd = paths[0].substr(paths[0].rfind('/') + 1);
      EXPECT_TRUE(synced_fds.contains(from_fd)) << line;
      unsynced_names.insert(paths[1]);
      ++attachments;
    } else if (name.starts_with("rename") && paths.size() == 2) {
      EXPECT_TRUE(synced_paths.contains(paths[0])) << line;
      if (paths[1] == state) {
        EXPECT_THAT(unsynced_names, IsEmpty()) << line;
        ++commits;
      } else if (paths[1].starts_with(destination + "/")) {
        unsynced_names.insert(paths[1]);
        ++attachments;
      }
    }
  }
  EXPECT_EQ(attachments, 10);
  EXPECT_GE(commits, 2);  // one per mailbox
  EXPECT_THAT(Run().fetches, IsEmpty());
}

// Killed at random moments, from a fresh start and again after a kill,
// each time followed by a whole run: every receipt stands whole under its
// own name, none is lost, none is filed twice, and the state the last run
// leaves is trusted by the next.
TEST_F(StateRunTest, KilledRunsLoseNothingAndFileNothingTwice) {
  account.Set("INBOX", Receipts("i", 1, 24));
  account.Set("Archive", Receipts("a", 1, 8));
  std::map<std::string, std::string> expected;
  for (int uid = 1; uid <= 24; ++uid) {
    expected[core::Format("i%d.storereceipt", uid)] =
        core::Format("receipt i%d", uid);
  }
  for (int uid = 1; uid <= 8; ++uid) {
    expected[core::Format("a%d.storereceipt", uid)] =
        core::Format("receipt a%d", uid);
  }
  FilingProgram program(server.port(), kFaultUser, kFaultPassword,
                        GetTestCertificates().ca_file);
  const std::vector<std::string> arguments = {"-destination", destination,
                                              "-state", state};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(program.Run(arguments).exit_status, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  std::mt19937 random(20270102);
  std::uniform_int_distribution<int> delay(1,
                                           std::max<int>(2, whole_run.count()));
  const auto budget =
      std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int round = 0; round < 20 && std::chrono::steady_clock::now() < budget;
       ++round) {
    SCOPED_TRACE(core::Format("round %d", round));
    std::filesystem::remove_all(destination);
    std::filesystem::remove(state);
    for (int kill = 0; kill < 2; ++kill) {
      (void)program.Run(arguments, std::chrono::milliseconds(delay(random)));
    }
    account.TakeBodyFetches();
    StateRun after = Run();
    ASSERT_EQ(after.exit_status, 0)
        << ::testing::PrintToString(after.standard_error);
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : FilesIn(destination)) {
      if (!name.starts_with(".tessaline-")) files[name] = content;
    }
    EXPECT_EQ(files, expected);
    std::set<std::string> written;
    for (const std::string& line : after.progress) {
      if (line.starts_with("New attachment: ")) {
        EXPECT_TRUE(written.insert(line).second) << line;
      }
    }
    EXPECT_THAT(Run().fetches, IsEmpty());
  }
}

}  // namespace
}  // namespace tessaline::testing
