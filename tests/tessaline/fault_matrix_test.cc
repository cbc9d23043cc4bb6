// The walk over a scripted server whose faults last through every attempt,
// run in-process through the same connection and walk as the program but
// with the waits between attempts skipped and a short read limit: eleven
// attempts, then a fatal line (LOGIN, LIST) or an entry of the error
// summary (EXAMINE, UID SEARCH, FETCH) while the rest is still filed.
// Also silence, which the program only notices after its 60 s read limit,
// reopenings that fail, and an account lost during the walk, which stops
// it.
#include "tessaline/fault_matrix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "imap/imap.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/walk_in_process.h"

namespace tessaline {
namespace {

using testing::AccountCommand;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Fault;
using testing::FaultAccount;
using testing::FaultAt;
using testing::FaultError;
using testing::FaultReply;
using testing::FilesIn;
using ::testing::IsEmpty;
using testing::RunOutcome;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::TempDir;

using std::chrono::milliseconds;

// Long enough for any reply under load; silence cases use a short one.
constexpr milliseconds kReadLimit(5000);
constexpr milliseconds kSilenceLimit(200);

int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class FaultMatrixTest : public ::testing::Test {
 protected:
  explicit FaultMatrixTest(ScriptedImapServer::Transport transport =
                               ScriptedImapServer::Transport::kInMemory)
      : owned_server_(std::make_unique<ScriptedImapServer>(transport)),
        server_(*owned_server_) {}

  RunOutcome Walk(milliseconds read_limit = kReadLimit,
                  milliseconds connect_limit = kReadLimit) {
    return testing::WalkInProcess(
        server_, destination_,
        testing::QuickOptions(read_limit, connect_limit));
  }

  const FaultAccount account_;
  // In memory unless a suite needs the network's own time limits.
  std::unique_ptr<ScriptedImapServer> owned_server_;
  ScriptedImapServer& server_;
  TempDir temp_;
  const std::string destination_ = temp_.Join("filed");
};

class LastingFaultTest : public FaultMatrixTest,
                         public ::testing::WithParamInterface<FaultAt> {};

TEST_P(LastingFaultTest, ElevenAttemptsThenAFatalLineOrASummaryEntry) {
  const FaultAt& param = GetParam();
  const AccountCommand& target = account_.commands()[param.command];
  account_.Install(server_, param.command,
                   {FaultReply(param.fault, target.reply)});
  const milliseconds limit =
      param.fault == Fault::kSilence ? kSilenceLimit : kReadLimit;
  const std::string error = FaultError(param.fault, limit.count());

  const RunOutcome outcome = Walk(limit);
  EXPECT_EQ(outcome.exit_status, 1);
  // Every attempt reached the server.
  EXPECT_EQ(Count(server_.ReceivedTexts(), target.text),
            10 + Count(account_.CommandTexts(), target.text));

  if (target.prefix == "LOGIN" || target.prefix == "LIST") {
    // Fatal before the walk could file anything. The logger does not add
    // a second line end to an error that has one.
    std::string line = error;
    if (line.ends_with('\n')) line.pop_back();
    EXPECT_THAT(outcome.standard_error, ElementsAre(line));
    EXPECT_THAT(outcome.progress, IsEmpty());
    EXPECT_THAT(outcome.failed_fetches, IsEmpty());
    EXPECT_FALSE(Exists(destination_));
    return;
  }

  std::string entry;
  std::set<int> lost;
  if (target.prefix.starts_with("UID FETCH")) {
    entry = "FetchMessages[\"INBOX\"/1]: " + error;
    lost = {1};
    // The connection is left closed, so the first attempt for UID 2
    // fails at once and is reported too before the reopening.
    std::vector<std::string> reports(11, error);
    reports.push_back("write: connection is closed");
    EXPECT_THAT(outcome.failed_fetches, ElementsAreArray(reports));
  } else {
    entry = (target.prefix.starts_with("EXAMINE") ? "ExamineMailbox"
                                                  : "SearchUids") +
            std::string("[\"INBOX\"]: ") + error;
    lost = account_.UidsIn("INBOX");
    EXPECT_THAT(outcome.failed_fetches, IsEmpty());
  }
  // The walk went on with the next message or mailbox.
  std::vector<std::string> progress = account_.Progress(lost);
  progress.push_back(testing::Summary({entry}));
  EXPECT_THAT(outcome.progress, ElementsAreArray(progress));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  EXPECT_EQ(FilesIn(destination_), account_.Files(lost));
}

std::vector<FaultAt> LastingFaultCases() {
  return testing::FaultsAtEveryCommand(
      {Fault::kHangUpBefore, Fault::kResetBefore, Fault::kByeBefore,
       Fault::kAlert, Fault::kNo, Fault::kBad, Fault::kSilence});
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LastingFaultTest,
                         ::testing::ValuesIn(LastingFaultCases()),
                         testing::FaultCaseName);

// Every fault, once or lasting, with eight messages in flight: the same
// lines, failed attempts, files and status as one command at a time.
class PipelinedFaultTest : public FaultMatrixTest,
                           public ::testing::WithParamInterface<FaultAt> {
 protected:
  RunOutcome WalkWith(int pipeline, bool lasting, const std::string& into) {
    ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
    const FaultAt& param = GetParam();
    const AccountCommand& target = account_.commands()[param.command];
    std::vector<ScriptedReply> replies = {
        FaultReply(param.fault, target.reply)};
    if (!lasting) replies.push_back({target.reply});
    account_.Install(server, param.command, replies);
    const milliseconds limit =
        param.fault == Fault::kSilence ? kSilenceLimit : kReadLimit;
    return testing::WalkInProcess(server, temp_.Join(into),
                                  testing::QuickOptions(limit, limit),
                                  pipeline);
  }
};

TEST_P(PipelinedFaultTest, SameOutcomeAsOneCommandAtATime) {
  for (const bool lasting : {false, true}) {
    SCOPED_TRACE(lasting ? "lasting" : "once");
    const std::string one_dir = lasting ? "one-lasting" : "one";
    const std::string eight_dir = lasting ? "eight-lasting" : "eight";
    const RunOutcome one = WalkWith(1, lasting, one_dir);
    const RunOutcome eight = WalkWith(8, lasting, eight_dir);
    EXPECT_EQ(eight.exit_status, one.exit_status);
    EXPECT_EQ(eight.progress, one.progress);
    EXPECT_EQ(eight.failed_fetches, one.failed_fetches);
    EXPECT_EQ(eight.standard_error, one.standard_error);
    EXPECT_EQ(FilesIn(temp_.Join(eight_dir)), FilesIn(temp_.Join(one_dir)));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, PipelinedFaultTest,
                         ::testing::ValuesIn(LastingFaultCases()),
                         testing::FaultCaseName);

// A server that stops answering once: the attempt fails at the read
// limit and the command is retried on a fresh connection.
class SilenceOnceTest : public FaultMatrixTest,
                        public ::testing::WithParamInterface<FaultAt> {};

TEST_P(SilenceOnceTest, ReadLimitEndsTheAttemptAndTheRetryFilesEverything) {
  const size_t index = GetParam().command;
  const AccountCommand& target = account_.commands()[index];
  account_.Install(server_, index,
                   {FaultReply(Fault::kSilence, target.reply), {target.reply}});

  const RunOutcome outcome = Walk(kSilenceLimit);
  testing::ExpectCompleteRun(account_, outcome, destination_);
  EXPECT_THAT(server_.ReceivedTexts(),
              ElementsAreArray(testing::CommandsAfterOneFault(
                  account_, index, Fault::kSilence)));
  if (target.prefix.starts_with("UID FETCH")) {
    EXPECT_THAT(
        outcome.failed_fetches,
        ElementsAre(FaultError(Fault::kSilence, kSilenceLimit.count())));
  } else {
    EXPECT_THAT(outcome.failed_fetches, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, SilenceOnceTest,
    ::testing::Values(FaultAt{0, Fault::kSilence}, FaultAt{1, Fault::kSilence},
                      FaultAt{2, Fault::kSilence}, FaultAt{3, Fault::kSilence},
                      FaultAt{4, Fault::kSilence}, FaultAt{5, Fault::kSilence}),
    testing::FaultCaseName);

// A server that accepts the TCP connection but never answers the TLS
// handshake: the connect limit ends the attempt, and the opening is
// retried like any other.
TEST_F(FaultMatrixTest, StalledHandshakeIsBoundedAndRetried) {
  account_.Install(server_);
  server_.StallHandshakes(1);
  testing::ExpectCompleteRun(account_, Walk(kReadLimit, kSilenceLimit),
                             destination_);
  EXPECT_EQ(server_.connections_accepted(), 2);
  EXPECT_THAT(server_.ReceivedTexts(),
              ElementsAreArray(account_.CommandTexts()));
}

TEST_F(FaultMatrixTest, HandshakeStalledOnEveryAttemptIsFatal) {
  account_.Install(server_);
  server_.StallHandshakes(11);
  const RunOutcome outcome = Walk(kReadLimit, kSilenceLimit);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.standard_error,
              ElementsAre("tls handshake: timed out after 200 ms"));
  EXPECT_THAT(outcome.progress, IsEmpty());
  EXPECT_FALSE(Exists(destination_));
  EXPECT_EQ(server_.connections_accepted(), 11);
  EXPECT_THAT(server_.ReceivedTexts(), IsEmpty());
}

// The body of UID 1 fails once and the reopening before its retry fails:
// that ends the fetch at once, and every later operation too, since each
// one's reopening fails the same way.
struct ReopeningFailure {
  const char* name;
  std::string prefix;   // the command refused from its second use on
  std::string refusal;  // its reply then
  std::string error;    // what each operation ends with
  // What the server receives in each reopening.
  std::vector<std::string> reopening;
};

class ReopeningFailureTest
    : public FaultMatrixTest,
      public ::testing::WithParamInterface<ReopeningFailure> {};

TEST_P(ReopeningFailureTest, EndsTheFetchAndEveryLaterOperation) {
  const ReopeningFailure& param = GetParam();
  const size_t body = account_.IndexOf("UID FETCH 1 BODY.PEEK[]");
  const std::string& body_reply = account_.commands()[body].reply;
  account_.Install(server_, body,
                   {FaultReply(Fault::kNo, body_reply), {body_reply}});
  const AccountCommand& refused =
      account_.commands()[account_.IndexOf(param.reopening.back())];
  server_.On(param.prefix, {{refused.reply}, {param.refusal}});

  const RunOutcome outcome = Walk();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(
      outcome.progress,
      ElementsAre(
          "Finished",
          testing::Summary({"FetchMessages[\"INBOX\"/1]: " + param.error,
                            "FetchMessages[\"INBOX\"/2]: " + param.error,
                            "ExamineMailbox[\"Archive\"]: " + param.error})));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  // The refused body, then the first attempt for UID 2 on the connection
  // that was left closed.
  EXPECT_THAT(
      outcome.failed_fetches,
      ElementsAre(FaultError(Fault::kNo), "write: connection is closed"));
  EXPECT_THAT(FilesIn(destination_), IsEmpty());
  std::vector<std::string> received = account_.CommandTexts();
  received.resize(body + 1);
  for (int reopening = 0; reopening < 3; ++reopening) {
    received.insert(received.end(), param.reopening.begin(),
                    param.reopening.end());
  }
  EXPECT_THAT(server_.ReceivedTexts(), ElementsAreArray(received));
}

INSTANTIATE_TEST_SUITE_P(
    Reopenings, ReopeningFailureTest,
    ::testing::Values(ReopeningFailure{
        "MailboxCannotBeExaminedAgain",
        "EXAMINE \"INBOX\"",
        "$TAG NO [NONEXISTENT] gone\r\n",
        "retry before function: imap reconnect: imap clone: imap "
        "command failed: [NONEXISTENT] gone\r\n",
        {"LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\""}}),
    [](const ::testing::TestParamInfo<ReopeningFailure>& info) {
      return std::string(info.param.name);
    });

// The account goes away during the walk: the walk stops at once, with the
// failed operation's entry and one that says what was not reached.
struct AccountLoss {
  const char* name;
  // Scripts the loss into the account's clean replies.
  std::function<void(const FaultAccount&, ScriptedImapServer&)> script;
  std::string last_clean;         // the last command of the clean walk sent
  std::vector<std::string> then;  // what the server receives after it
  std::string entry;  // the failed operation's, "$PORT" for the port
  std::string stop;   // the summary's last entry
  std::set<int> lost_uids;
  std::vector<std::string> failed_fetches;
};

class AccountLossTest : public FaultMatrixTest,
                        public ::testing::WithParamInterface<AccountLoss> {
 protected:
  // Its losses are timed by the network's limits and the retry budget.
  AccountLossTest() : FaultMatrixTest(ScriptedImapServer::Transport::kTls) {}
};

TEST_P(AccountLossTest, StopsTheWalkAndSaysWhatWasNotReached) {
  const AccountLoss& loss = GetParam();
  loss.script(account_, server_);

  const RunOutcome outcome = Walk();
  EXPECT_EQ(outcome.exit_status, 1);
  std::string entry = loss.entry;
  if (const size_t at = entry.find("$PORT"); at != std::string::npos) {
    entry.replace(at, 5, std::to_string(server_.port()));
  }
  std::vector<std::string> progress = account_.Progress(loss.lost_uids);
  progress.push_back(testing::Summary({entry, loss.stop}));
  EXPECT_THAT(outcome.progress, ElementsAreArray(progress));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  EXPECT_THAT(outcome.failed_fetches, ElementsAreArray(loss.failed_fetches));
  EXPECT_EQ(FilesIn(destination_), account_.Files(loss.lost_uids));
  // Nothing after the loss was tried.
  std::vector<std::string> received = account_.CommandTexts();
  received.resize(account_.IndexOf(loss.last_clean) + 1);
  received.insert(received.end(), loss.then.begin(), loss.then.end());
  EXPECT_THAT(server_.ReceivedTexts(), ElementsAreArray(received));
}

// Installs the clean account with `command` answered `reply` from its
// `use`-th use on (counting from 0).
std::function<void(const FaultAccount&, ScriptedImapServer&)> RefuseFrom(
    std::string command, int use, std::string reply) {
  return [=](const FaultAccount& account, ScriptedImapServer& server) {
    const AccountCommand& target = account.commands()[account.IndexOf(command)];
    std::vector<ScriptedReply> replies(use, {target.reply});
    replies.push_back({reply});
    account.Install(server, account.IndexOf(command), replies);
  };
}

// The body of UID 1 fails once with a NO that keeps its retries, and the
// reopening before the retry meets `prefix` answered with `refusal`.
std::function<void(const FaultAccount&, ScriptedImapServer&)> ReopeningMeets(
    std::string prefix, std::string refusal) {
  return [=](const FaultAccount& account, ScriptedImapServer& server) {
    const size_t body = account.IndexOf("UID FETCH 1 BODY.PEEK[]");
    const std::string& body_reply = account.commands()[body].reply;
    account.Install(server, body,
                    {FaultReply(Fault::kNo, body_reply), {body_reply}});
    server.On(prefix, {{"$TAG OK done\r\n"}, {refusal}});
  };
}

constexpr char kLogin[] = "LOGIN \"tessa\" \"secret\"";
constexpr char kOverQuota[] =
    "imap command failed: [OVERQUOTA] Account exceeded command or bandwidth "
    "limits.\r\n";
constexpr char kOverQuotaStop[] =
    "Stopped: the server refused further commands with [OVERQUOTA]; ";

INSTANTIATE_TEST_SUITE_P(
    Losses, AccountLossTest,
    ::testing::Values(
        // A LOGIN refused for good is not repeated, at a reopening either.
        AccountLoss{
            "ReopeningLoginRefused",
            ReopeningMeets("LOGIN",
                           "$TAG NO [AUTHENTICATIONFAILED] locked\r\n"),
            "UID FETCH 1 BODY.PEEK[]",
            {kLogin},
            "FetchMessages[\"INBOX\"/1]: retry before function: imap "
            "reconnect: imap command failed: [AUTHENTICATIONFAILED] "
            "locked\r\n",
            "Stopped: the server refused the login when reconnecting; 1 "
            "mailboxes and 1 messages not reached",
            {1, 2, 3},
            {FaultError(Fault::kNo)}},
        // Every attempt of the reopening is refused.
        AccountLoss{
            "ServerGone",
            [](const FaultAccount& account, ScriptedImapServer& server) {
              account.Install(
                  server, account.IndexOf("UID FETCH 1 BODY.PEEK[]"),
                  {{"* BYE going away\r\n", ScriptedReply::kCloseNotify}});
              server.RefuseConnectionsAfter(1);
            },
            "UID FETCH 1 BODY.PEEK[]",
            {},
            "FetchMessages[\"INBOX\"/1]: retry before function: imap "
            "reconnect: connect localhost:$PORT: connection refused",
            "Stopped: the server could not be reached again; 1 mailboxes "
            "and 1 messages not reached",
            {1, 2, 3},
            {"EOF"}},
        AccountLoss{
            "ReopeningExamineOverQuota",
            ReopeningMeets("EXAMINE \"INBOX\"",
                           "$TAG NO [OVERQUOTA] Account exceeded command or "
                           "bandwidth limits.\r\n"),
            "UID FETCH 1 BODY.PEEK[]",
            {kLogin, "EXAMINE \"INBOX\""},
            std::string("FetchMessages[\"INBOX\"/1]: retry before function: "
                        "imap reconnect: imap clone: ") +
                kOverQuota,
            std::string(kOverQuotaStop) +
                "1 mailboxes and 1 messages not reached",
            {1, 2, 3},
            {FaultError(Fault::kNo)}},
        AccountLoss{"BodyOverQuota",
                    RefuseFrom("UID FETCH 1 BODY.PEEK[]", 0,
                               std::string("$TAG NO [OVERQUOTA] Account "
                                           "exceeded command or bandwidth "
                                           "limits.\r\n")),
                    "UID FETCH 1 BODY.PEEK[]",
                    {},
                    std::string("FetchMessages[\"INBOX\"/1]: ") + kOverQuota,
                    std::string(kOverQuotaStop) +
                        "1 mailboxes and 1 messages not reached",
                    {1, 2, 3},
                    {kOverQuota}},
        AccountLoss{"SearchOverQuota",
                    RefuseFrom("UID SEARCH ALL", 0,
                               std::string("$TAG NO [OVERQUOTA] Account "
                                           "exceeded command or bandwidth "
                                           "limits.\r\n")),
                    "UID SEARCH ALL",
                    {},
                    std::string("SearchUids[\"INBOX\"]: ") + kOverQuota,
                    std::string(kOverQuotaStop) +
                        "1 mailboxes and 0 messages not reached",
                    {1, 2, 3},
                    {}},
        AccountLoss{"LastExamineOverQuota",
                    RefuseFrom("EXAMINE \"Archive\"", 0,
                               std::string("$TAG NO [OVERQUOTA] Account "
                                           "exceeded command or bandwidth "
                                           "limits.\r\n")),
                    "EXAMINE \"Archive\"",
                    {},
                    std::string("ExamineMailbox[\"Archive\"]: ") + kOverQuota,
                    std::string(kOverQuotaStop) +
                        "0 mailboxes and 0 messages not reached",
                    {3},
                    {}}),
    [](const ::testing::TestParamInfo<AccountLoss>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace tessaline
