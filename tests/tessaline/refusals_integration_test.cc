// The built program, with its real limits and waits, against servers that
// refuse: a scripted account of 1,000 messages that goes away after the
// fifth, a scripted refusal of LOGIN with the alert the user must read,
// and a real Dovecot that is given a wrong password or stopped mid-run.
// Each run ends within one retry cycle and the connect and read limits,
// however many messages are left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "application/core/format.h"
#include "support/dovecot_server.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/filing_program.h"
#include "tessaline/large_account.h"
#include "tessaline/program_outcome.h"

namespace tessaline {
namespace {

using testing::DovecotServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FilesIn;
using testing::FilingProgram;
using ::testing::IsEmpty;
using testing::LargeAccount;
using ::testing::MatchesRegex;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::RunOutcome;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::TempDir;

using Clock = std::chrono::steady_clock;

// Well past the bound (a server gone silent ends a command in about two
// minutes at most), far short of what a walk that went on would take.
constexpr auto kBound = std::chrono::seconds(180);

constexpr char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ";

struct LateLoss {
  const char* name;
  std::vector<ScriptedReply> then;  // to every fetch after the fifth
  bool refuse_connections;          // once the first has been accepted
  std::string error;                // the sixth message's, "$PORT" for it
  std::string cause;
};

class LateLossProgramTest : public ::testing::TestWithParam<LateLoss> {};

TEST_P(LateLossProgramTest, EndsWithinOneRetryCycle) {
  const LateLoss& loss = GetParam();
  const LargeAccount account(1000);
  ScriptedImapServer server;
  account.Install(server, 5, loss.then);
  if (loss.refuse_connections) server.RefuseConnectionsAfter(1);
  TempDir temp;
  const std::string destination = temp.Join("filed");

  const RunOutcome outcome = testing::RunTessaline(server, destination, kBound);
  EXPECT_EQ(outcome.exit_status, 1);
  std::string error = loss.error;
  if (const size_t at = error.find("$PORT"); at != std::string::npos) {
    error.replace(at, 5, std::to_string(server.port()));
  }
  std::vector<std::string> progress = account.Progress(5);
  progress.push_back("Finished");
  progress.push_back(
      testing::Summary({"FetchMessages[\"INBOX\"/6]: " + error,
                        "Stopped: " + loss.cause +
                            "; 2 mailboxes and 994 messages not reached"}));
  EXPECT_THAT(outcome.progress, ElementsAreArray(progress));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  EXPECT_EQ(FilesIn(destination), account.Files(5));
  // Nothing was tried after the sixth message.
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAreArray(account.CommandsUntilRefused(5)));
  EXPECT_EQ(server.connections_accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LateLossProgramTest,
    ::testing::Values(
        // Gmail past its daily download limit.
        LateLoss{"OverQuota",
                 {{"$TAG NO [OVERQUOTA] Account exceeded command or bandwidth "
                   "limits.\r\n"}},
                 false,
                 "imap command failed: [OVERQUOTA] Account exceeded command "
                 "or bandwidth limits.\r\n",
                 "the server refused further commands with [OVERQUOTA]"},
        // A server that says goodbye and then refuses every connection:
        // eleven openings with their real waits, 29 to 44 s.
        LateLoss{"RefusesEveryConnection",
                 {{"* BYE going away\r\n", ScriptedReply::kCloseNotify}},
                 true,
                 "retry before function: imap reconnect: connect "
                 "localhost:$PORT: connection refused",
                 "the server could not be reached again"}),
    [](const ::testing::TestParamInfo<LateLoss>& info) {
      return std::string(info.param.name);
    });

// The URL Gmail sends before refusing a password reaches the user, with
// the refusal, after one LOGIN.
TEST(LoginRefusalProgramTest, AlertReachesStandardErrorAfterOneLogin) {
  ScriptedImapServer server;
  server.On("LOGIN", {{"* NO [WEBALERT https://accounts.google.com/signin/"
                       "continue?sarp=1&scc=1] Web login required.\r\n"
                       "$TAG NO [ALERT] Please log in via your web browser "
                       "(Failure)\r\n"}});
  TempDir temp;
  const auto start = Clock::now();
  const RunOutcome outcome = testing::RunTessaline(server, temp.Join("filed"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.progress, IsEmpty());
  EXPECT_THAT(outcome.standard_error_text,
              MatchesRegex(std::string(kStamp) +
                           "imap command failed: \\[ALERT\\] Please log in via "
                           "your web browser \\(Failure\\)\r\n"
                           "server alert: \\[WEBALERT https://accounts\\."
                           "google\\.com/signin/continue\\?sarp=1&scc=1\\] "
                           "Web login required\\.\n"));
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAre("LOGIN \"tessa\" \"secret\""));
  EXPECT_EQ(server.connections_accepted(), 1);
}

class DovecotRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::Result<std::unique_ptr<DovecotServer>> started =
        DovecotServer::Start();
    ASSERT_OK(started);
    server_ = std::move(*started);
  }

  // Dovecot's log lines of refused logins, once it has written at least
  // one (it writes one when a client goes, shortly after the refusal).
  std::vector<std::string> RefusedLogins() const {
    static const std::regex kRefused("imap-login: [^\n]*auth failed[^\n]*");
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
      lines.clear();
      const std::string log = server_->Log();
      for (auto it = std::sregex_iterator(log.begin(), log.end(), kRefused);
           it != std::sregex_iterator(); ++it) {
        lines.push_back(it->str());
      }
      if (!lines.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return lines;
  }

  std::unique_ptr<DovecotServer> server_;
  TempDir destination_;
};

// A wrong password is sent once: a lockout policy counts one failure per
// run, and the run ends in seconds with the server's answer.
TEST_F(DovecotRefusalTest, WrongPasswordIsSentOnce) {
  const FilingProgram program(server_->port(), server_->user(), "wrong",
                              server_->ca_file());
  const auto start = Clock::now();
  const ProgramResult result =
      program.Run({"-destination", destination_.path()});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(program.StartLines(server_->user())));
  EXPECT_THAT(result.standard_error,
              MatchesRegex(std::string(kStamp) +
                           "imap command failed: \\[AUTHENTICATIONFAILED\\] "
                           "Authentication failed\\.\r\n"));
  // The program has ended, so its connections have; a second refusal
  // would show by the time the first does, give or take a moment.
  ASSERT_FALSE(RefusedLogins().empty()) << server_->Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_THAT(RefusedLogins(),
              ElementsAre(::testing::HasSubstr("(auth failed, 1 attempts")))
      << server_->Log();
  EXPECT_THAT(FilesIn(destination_.path()), IsEmpty());
}

// Dovecot stopped while a run of hundreds of messages goes on: the
// message under way fails, the reconnections are refused, and the run
// ends within the bound with what it filed, the summary saying how many
// messages it did not reach.
TEST_F(DovecotRefusalTest, ServerStoppedMidRunEndsTheRunWithinTheBound) {
  constexpr int kMessages = 600;
  for (int i = 1; i <= kMessages; ++i) {
    const std::string name = core::Format("r%d", i);
    ASSERT_OK(server_->AddMessage(
        "INBOX", testing::MultipartMessage(
                     "Receipt " + name,
                     {{"filename=\"" + name + ".storereceipt\"", name}})));
  }
  const FilingProgram program(server_->port(), server_->user(),
                              server_->password(), server_->ca_file());
  std::atomic<bool> finished = false;
  ProgramResult result;
  std::thread run([&] {
    result = program.Run({"-destination", destination_.path()},
                         std::chrono::seconds(400));
    finished = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (FilesIn(destination_.path()).size() < 20 && !finished &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto stopped = Clock::now();
  EXPECT_OK(server_->Stop());
  run.join();
  EXPECT_LT(Clock::now() - stopped, kBound);

  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
  const std::vector<std::string> progress =
      ProgressMessages(result.standard_output);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2], "Finished");
  std::smatch summary;
  ASSERT_TRUE(std::regex_match(
      progress.back(), summary,
      std::regex("Encountered 2 errors:\n"
                 "FetchMessages\\[\"INBOX\"/([0-9]+)\\]: [^\n]+\n"
                 "Stopped: the server could not be reached again; 0 "
                 "mailboxes and ([0-9]+) messages not reached")))
      << progress.back();
  // Every message before the one under way was read and filed whole; none
  // after it was tried.
  const int failed = std::stoi(summary[1]);
  const int left = std::stoi(summary[2]);
  EXPECT_EQ(failed + left, kMessages);
  const auto files = FilesIn(destination_.path());
  EXPECT_EQ(static_cast<int>(files.size()), failed - 1);
  for (const auto& [name, content] : files) {
    EXPECT_EQ(name, content + ".storereceipt");
  }
}

}  // namespace
}  // namespace tessaline
