// The built program against a server that fails once, in every way a
// server or network can, at each command of the walk: the failed attempt
// is followed by a fresh connection, a new login and the mailbox examined
// again, and the run files everything, exits 0 and leaves nothing partial.
//
// The program waits 0 to 1 s before a single retry, so these runs stay
// short; faults that last through all eleven attempts (29 to 44 s of
// waits each) and silence (a 60 s read limit per attempt) are run through
// the library with the waits skipped, in fault_matrix_test.cc. One run
// here lets the program wait out all eleven attempts, as a cron job would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/program_outcome.h"

namespace tessaline {
namespace {

using testing::AccountCommand;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Fault;
using testing::FaultAccount;
using testing::FaultAt;
using testing::FilesIn;
using ::testing::IsEmpty;
using testing::RunOutcome;
using testing::RunTessaline;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::TempDir;

constexpr char kGreeting[] = "* OK ready\r\n";

// Each fault with one command at a time and with eight messages in
// flight: the same files, lines, failed attempts and status.
class OneFaultTest : public ::testing::TestWithParam<std::tuple<FaultAt, int>> {
};

TEST_P(OneFaultTest, RetriedOnAFreshConnectionAndEverythingIsFiled) {
  const FaultAccount account;
  const FaultAt& param = std::get<0>(GetParam());
  const int pipeline = std::get<1>(GetParam());
  const AccountCommand& target = account.commands()[param.command];
  ScriptedImapServer server;
  account.Install(
      server, param.command,
      {testing::FaultReply(param.fault, target.reply), {target.reply}});
  TempDir temp;
  const std::string destination = temp.Join("filed");

  const RunOutcome outcome = RunTessaline(
      server, destination, std::chrono::seconds(20),
      pipeline > 1
          ? std::vector<std::string>{"-pipeline", std::to_string(pipeline)}
          : std::vector<std::string>{});
  testing::ExpectCompleteRun(account, outcome, destination);
  // The commands on the wire are those of one command at a time.
  if (pipeline == 1) {
    EXPECT_THAT(server.ReceivedTexts(),
                ElementsAreArray(testing::CommandsAfterOneFault(
                    account, param.command, param.fault)));
  }

  // A failed fetch attempt is reported on standard output; other
  // commands fail silently.
  const size_t failed = param.command + (param.fault == Fault::kHangUpAfter);
  if (failed < account.commands().size() &&
      account.commands()[failed].text.starts_with("UID FETCH")) {
    if (pipeline > 1 && param.fault == Fault::kResetBefore) {
      // With commands still being written when the reset comes, the
      // kernel may report it to a write, and the read after it sees the
      // end: which one is the network's timing.
      EXPECT_THAT(outcome.failed_fetches,
                  ElementsAre(AnyOf(testing::FaultError(param.fault), "EOF",
                                    "write: connection reset by peer",
                                    "write: broken pipe")));
    } else {
      EXPECT_THAT(outcome.failed_fetches,
                  ElementsAre(testing::FaultError(param.fault)));
    }
  } else {
    EXPECT_THAT(outcome.failed_fetches, IsEmpty());
  }
}

std::vector<FaultAt> OneFaultCases() {
  std::vector<FaultAt> cases = testing::FaultsAtEveryCommand(
      {Fault::kHangUpBefore, Fault::kHangUpAfter, Fault::kResetBefore,
       Fault::kByeBefore, Fault::kAlert, Fault::kNo, Fault::kBad});
  const FaultAccount account;
  // The last reply of the walk: the connection is already gone when the
  // run closes it.
  cases.push_back({account.commands().size() - 1, Fault::kHangUpAfter});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, OneFaultTest,
    ::testing::Combine(::testing::ValuesIn(OneFaultCases()),
                       ::testing::Values(1, 8)),
    [](const ::testing::TestParamInfo<std::tuple<FaultAt, int>>& info) {
      const int pipeline = std::get<1>(info.param);
      return testing::FaultCaseName(::testing::TestParamInfo<FaultAt>(
                 std::get<0>(info.param), info.index)) +
             (pipeline > 1 ? "Pipeline" + std::to_string(pipeline) : "");
    });

// The first connection ends right after the handshake, with or without a
// greeting; the opening is retried and nothing else changes.
TEST(FaultMatrixTest, ConnectionLostBeforeLoginIsOpenedAgain) {
  const FaultAccount account;
  for (const ScriptedReply& first :
       {ScriptedReply{kGreeting, ScriptedReply::kEndOfStream},
        ScriptedReply{"", ScriptedReply::kReset},
        ScriptedReply{"", ScriptedReply::kAlert}}) {
    SCOPED_TRACE(first.after);
    ScriptedImapServer server;
    account.Install(server);
    server.OnConnect({first, {kGreeting}});
    TempDir temp;
    const std::string destination = temp.Join("filed");

    testing::ExpectCompleteRun(account, RunTessaline(server, destination),
                               destination);
    // The first LOGIN was never read.
    EXPECT_THAT(server.ReceivedTexts(),
                ElementsAreArray(account.CommandTexts()));
    EXPECT_EQ(server.connections_accepted(), 2);
  }
}

// Every greeting and reply arrives one byte per TLS record.
TEST(FaultMatrixTest, RepliesDrippedByteByByteAreFiledWhole) {
  const FaultAccount account;
  ScriptedImapServer server;
  account.Install(server);
  server.SetDripFeed(true);
  TempDir temp;
  const std::string destination = temp.Join("filed");

  testing::ExpectCompleteRun(account, RunTessaline(server, destination),
                             destination);
  EXPECT_EQ(server.connections_accepted(), 1);
}

// A server that hangs up after every greeting: eleven openings with their
// real waits (29 to 44 s), then one fatal line and status 1, with nothing
// written.
TEST(FaultMatrixTest, ServerThatAlwaysHangsUpEndsTheRunWithAFatalLine) {
  const FaultAccount account;
  ScriptedImapServer server;
  account.Install(server);
  server.OnConnect({{kGreeting, ScriptedReply::kEndOfStream}});
  TempDir temp;
  const std::string destination = temp.Join("filed");

  const RunOutcome outcome =
      RunTessaline(server, destination, std::chrono::seconds(90));
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.standard_error, ElementsAre("EOF"));
  EXPECT_THAT(outcome.progress, IsEmpty());
  EXPECT_THAT(outcome.failed_fetches, IsEmpty());
  EXPECT_THAT(FilesIn(temp.path()), IsEmpty());
  EXPECT_EQ(server.connections_accepted(), 11);
}

}  // namespace
}  // namespace tessaline
