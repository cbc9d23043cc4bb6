// What the walk makes of a server's refusals, run in-process against a
// scripted server with the waits between attempts skipped: a refused
// LOGIN is not repeated, a refusal that retrying cannot change is not
// retried, an OK without the message gets one more try, and an account
// that goes away ends the walk within one retry cycle, however many
// messages are left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "imap/imap.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/large_account.h"
#include "tessaline/walk_in_process.h"

namespace tessaline {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FaultAccount;
using testing::FilesIn;
using ::testing::IsEmpty;
using testing::LargeAccount;
using ::testing::MatchesRegex;
using testing::RunOutcome;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::TempDir;

using std::chrono::milliseconds;

constexpr milliseconds kLimit(5000);
constexpr char kLogin[] = "LOGIN \"tessa\" \"secret\"";

int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// Connection numbers come from a counter of the whole process.
std::string WithoutConnectionNumbers(const std::string& text) {
  static const std::regex kNumber("IMAP[0-9]+:");
  return std::regex_replace(text, kNumber, "IMAPn:");
}

class RefusalTest : public ::testing::Test {
 protected:
  explicit RefusalTest(ScriptedImapServer::Transport transport =
                           ScriptedImapServer::Transport::kInMemory)
      : owned_server_(std::make_unique<ScriptedImapServer>(transport)),
        server_(*owned_server_) {}

  RunOutcome Walk(
      imap::ConnectionOptions options = testing::QuickOptions(kLimit, kLimit)) {
    return testing::WalkInProcess(server_, destination_, options);
  }

  std::vector<std::string> Received() const { return server_.ReceivedTexts(); }

  // In memory unless a suite needs the network's own time limits.
  std::unique_ptr<ScriptedImapServer> owned_server_;
  ScriptedImapServer& server_;
  TempDir temp_;
  const std::string destination_ = temp_.Join("filed");
};

struct LoginRefusal {
  const char* name;
  std::string reply;  // to LOGIN, untagged lines first
  int logins;         // LOGINs sent, each on a connection of its own
  std::string fatal;  // standard error after the date and time
};

class LoginRefusalTest : public RefusalTest,
                         public ::testing::WithParamInterface<LoginRefusal> {};

TEST_P(LoginRefusalTest, IsTheFatalLineAfterOnlyTheLoginsItCallsFor) {
  const LoginRefusal& refusal = GetParam();
  server_.On("LOGIN", {{refusal.reply}});
  const RunOutcome outcome = Walk();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.progress, IsEmpty());
  EXPECT_EQ(Count(Received(), kLogin), refusal.logins);
  EXPECT_EQ(Received().size(), static_cast<size_t>(refusal.logins));
  EXPECT_EQ(server_.connections_accepted(), refusal.logins);
  // The date and time, then the server's text and any alerts it sent.
  const std::string& error = outcome.standard_error_text;
  ASSERT_GT(error.size(), 20u) << error;
  EXPECT_THAT(error.substr(0, 20),
              MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} "));
  EXPECT_EQ(error.substr(20), refusal.fatal);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LoginRefusalTest,
    ::testing::Values(
        // Gmail, iCloud, Yahoo, Zoho, Yandex on a wrong password.
        LoginRefusal{
            "AuthenticationFailed",
            "$TAG NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n",
            1,
            "imap command failed: [AUTHENTICATIONFAILED] Invalid credentials "
            "(Failure)\r\n"},
        // Gmail with 2-step verification and the account password.
        LoginRefusal{"ApplicationPasswordRequired",
                     "$TAG NO [ALERT] Application-specific password required: "
                     "https://support.google.com/accounts/answer/185833 "
                     "(Failure)\r\n",
                     1,
                     "imap command failed: [ALERT] Application-specific "
                     "password required: "
                     "https://support.google.com/accounts/answer/185833 "
                     "(Failure)\r\n"},
        // Gmail wanting a sign-in through the browser: the URL comes in
        // an untagged line before the refusal.
        LoginRefusal{
            "WebLoginRequired",
            "* NO [WEBALERT https://accounts.google.com/signin/"
            "continue?sarp=1&scc=1&plt=AKgnsbsQ] Web login required.\r\n"
            "$TAG NO [ALERT] Please log in via your web browser "
            "(Failure)\r\n",
            1,
            "imap command failed: [ALERT] Please log in via your web browser "
            "(Failure)\r\n"
            "server alert: [WEBALERT https://accounts.google.com/signin/"
            "continue?sarp=1&scc=1&plt=AKgnsbsQ] Web login required.\n"},
        // Two alerts, one of them trying to drive the terminal.
        LoginRefusal{"AlertsWithControls",
                     "* OK [ALERT] Password expired\r\n"
                     "* NO [alert] \x1b]0;owned\x07\x1b[2JLocked\r\n"
                     "$TAG NO [AUTHENTICATIONFAILED] Locked\r\n",
                     1,
                     "imap command failed: [AUTHENTICATIONFAILED] Locked\r\n"
                     "server alert: [ALERT] Password expired\n"
                     "server alert: [alert] \\x1b]0;owned\\a\\x1b[2JLocked\n"},
        // Exchange and Microsoft 365, whatever the reason.
        LoginRefusal{"ExchangeWithoutCode", "$TAG NO LOGIN failed.\r\n", 1,
                     "imap command failed: LOGIN failed.\r\n"},
        // Said to be temporary: the retries stay.
        LoginRefusal{"Unavailable",
                     "$TAG NO [UNAVAILABLE] Temporary authentication "
                     "failure\r\n",
                     11,
                     "imap command failed: [UNAVAILABLE] Temporary "
                     "authentication failure\r\n"},
        LoginRefusal{"InUse", "$TAG NO [INUSE] Mailbox in use\r\n", 11,
                     "imap command failed: [INUSE] Mailbox in use\r\n"},
        LoginRefusal{"Bad", "$TAG BAD Invalid arguments\r\n", 11,
                     "imap command failed:  Invalid arguments\r\n"}),
    [](const ::testing::TestParamInfo<LoginRefusal>& info) {
      return std::string(info.param.name);
    });

// INBOX of the fault matrix's account refused with a code; Archive is
// walked either way.
struct ExamineRefusal {
  const char* name;
  std::string reply;  // to EXAMINE "INBOX"
  int examines;       // of INBOX
  bool skipped;       // as unselectable, without an entry
};

class ExamineRefusalTest
    : public RefusalTest,
      public ::testing::WithParamInterface<ExamineRefusal> {};

TEST_P(ExamineRefusalTest, EndsAtOnceWhenRetryingCannotHelp) {
  const ExamineRefusal& refusal = GetParam();
  const FaultAccount account;
  account.Install(server_, account.IndexOf("EXAMINE \"INBOX\""),
                  {{refusal.reply}});
  const RunOutcome outcome = Walk();

  EXPECT_EQ(Count(Received(), "EXAMINE \"INBOX\""), refusal.examines);
  const std::set<int> lost = account.UidsIn("INBOX");
  std::vector<std::string> progress = account.Progress(lost);
  if (refusal.skipped) {
    progress.insert(progress.begin(),
                    "Skipping unselectable mailbox: \"INBOX\"");
    EXPECT_EQ(outcome.exit_status, 0);
  } else {
    EXPECT_EQ(outcome.exit_status, 1);
    std::string text = refusal.reply.substr(refusal.reply.find("NO ") + 3);
    progress.push_back(testing::Summary(
        {"ExamineMailbox[\"INBOX\"]: imap command failed: " + text}));
  }
  EXPECT_THAT(outcome.progress, ElementsAreArray(progress));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  EXPECT_EQ(FilesIn(destination_), account.Files(lost));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExamineRefusalTest,
    ::testing::Values(
        // iCloud lists its Notes folders and refuses to open them.
        ExamineRefusal{"Nonexistent",
                       "$TAG NO [NONEXISTENT] Mailbox does not exist\r\n", 1,
                       true},
        ExamineRefusal{"NonexistentInLowerCase",
                       "$TAG NO [nonexistent] No such mailbox\r\n", 1, true},
        ExamineRefusal{"NoPermission",
                       "$TAG NO [NOPERM] Access denied to shared folder\r\n", 1,
                       false},
        ExamineRefusal{"Cannot", "$TAG NO [CANNOT] Not a mailbox\r\n", 1,
                       false},
        ExamineRefusal{"ClientBug", "$TAG NO [CLIENTBUG] Bad name\r\n", 1,
                       false},
        ExamineRefusal{"Limit", "$TAG NO [LIMIT] Too many open\r\n", 1, false},
        ExamineRefusal{"AuthorizationFailed",
                       "$TAG NO [AUTHORIZATIONFAILED] Not yours\r\n", 1, false},
        ExamineRefusal{"Expired", "$TAG NO [EXPIRED] Retention ended\r\n", 1,
                       false},
        ExamineRefusal{"PrivacyRequired",
                       "$TAG NO [PRIVACYREQUIRED] Use TLS\r\n", 1, false},
        ExamineRefusal{"ContactAdmin", "$TAG NO [CONTACTADMIN] Call us\r\n", 1,
                       false},
        // Nothing says retrying is pointless: all eleven attempts.
        ExamineRefusal{"NoCode", "$TAG NO Mailbox is locked\r\n", 11, false},
        ExamineRefusal{"OtherCode", "$TAG NO [SERVERBUG] Try again\r\n", 11,
                       false}),
    [](const ::testing::TestParamInfo<ExamineRefusal>& info) {
      return std::string(info.param.name);
    });

// The body fetch of UID 1 answered OK, but not with the message.
struct BodyAnswer {
  const char* name;
  std::string reply;
  int fetches;        // body fetches of UID 1
  std::string error;  // the entry's text; empty when none
};

class BodyWithoutMessageTest
    : public RefusalTest,
      public ::testing::WithParamInterface<BodyAnswer> {};

TEST_P(BodyWithoutMessageTest, GetsOneMoreAttemptOnAFreshConnection) {
  const BodyAnswer& answer = GetParam();
  const FaultAccount account;
  account.Install(server_, account.IndexOf("UID FETCH 1 BODY.PEEK[]"),
                  {{answer.reply}});
  const RunOutcome outcome = Walk();
  EXPECT_EQ(Count(Received(), "UID FETCH 1 BODY.PEEK[]"), answer.fetches);
  EXPECT_EQ(Count(Received(), kLogin), answer.fetches + !answer.error.empty());
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  if (answer.error.empty()) {
    // Answered, with nothing in it: the message has no attachments, nor
    // a subject of its own.
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_THAT(outcome.progress,
                Contains("Reading e-mail[T]: 0 attachments; \"\""));
    EXPECT_EQ(FilesIn(destination_), account.Files({1}));
    return;
  }
  EXPECT_EQ(outcome.exit_status, 1);
  std::vector<std::string> progress = account.Progress({1});
  progress.push_back(
      testing::Summary({"FetchMessages[\"INBOX\"/1]: " + answer.error}));
  std::vector<std::string> shown;
  for (const std::string& line : outcome.progress) {
    shown.push_back(WithoutConnectionNumbers(line));
  }
  EXPECT_THAT(shown, ElementsAreArray(progress));
  // Each attempt, then the first attempt for UID 2 on the connection the
  // last one left closed.
  std::vector<std::string> failed;
  for (const std::string& line : outcome.failed_fetches) {
    failed.push_back(WithoutConnectionNumbers(line));
  }
  EXPECT_THAT(failed, ElementsAre(answer.error, answer.error,
                                  "write: connection is closed"));
  EXPECT_EQ(FilesIn(destination_), account.Files({1}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BodyWithoutMessageTest,
    ::testing::Values(
        BodyAnswer{"Empty", "$TAG OK done\r\n", 2,
                   "unable to parse Fetch line \"\""},
        BodyAnswer{"OnlyNews", "* 9 EXISTS\r\n$TAG OK done\r\n", 2,
                   "IMAPn:INBOX: no FETCH line for UID 1 in the reply"},
        BodyAnswer{"FetchLineWithoutBody",
                   "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n$TAG OK done\r\n", 2,
                   "IMAPn:INBOX: no BODY[] for UID 1 in the reply"}),
    [](const ::testing::TestParamInfo<BodyAnswer>& info) {
      return std::string(info.param.name);
    });

// A FETCH refused for good fails that message only.
TEST_F(RefusalTest, FetchRefusedForGoodIsNotRetried) {
  const FaultAccount account;
  const std::string refusal = "$TAG NO [NOPERM] Not allowed\r\n";
  account.Install(server_, account.IndexOf("UID FETCH 1 ALL"), {{refusal}});
  const RunOutcome outcome = Walk();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(Count(Received(), "UID FETCH 1 ALL"), 1);
  const std::string error = "imap command failed: [NOPERM] Not allowed\r\n";
  EXPECT_THAT(outcome.failed_fetches,
              ElementsAre(error, "write: connection is closed"));
  std::vector<std::string> progress = account.Progress({1});
  progress.push_back(
      testing::Summary({"FetchMessages[\"INBOX\"/1]: " + error}));
  EXPECT_THAT(outcome.progress, ElementsAreArray(progress));
  EXPECT_EQ(FilesIn(destination_), account.Files({1}));
}

// An INBOX of 1,000 messages whose server goes away after the fifth: the
// walk ends within one retry cycle and tries nothing after the loss. The
// limits are cut to a thirtieth of the program's (connect 1 s, read 2 s,
// budget 1.5 s) and the waits skipped.
struct LateLoss {
  const char* name;
  // Scripts how the server goes away, from the sixth message's fetch on.
  std::function<void(ScriptedImapServer&)> script;
  std::string error;  // the sixth message's entry, "$PORT" for the port
  std::string cause;
  std::string first_attempt;  // the failed fetch attempt it reports
  int most_connections;       // accepted in all
};

class LateLossTest : public RefusalTest,
                     public ::testing::WithParamInterface<LateLoss> {
 protected:
  // Its losses are timed by the network's limits and the retry budget.
  LateLossTest() : RefusalTest(ScriptedImapServer::Transport::kTls) {}
};

TEST_P(LateLossTest, EndsTheRunWithinOneRetryCycle) {
  const LateLoss& loss = GetParam();
  const LargeAccount account(1000);
  loss.script(server_);
  imap::ConnectionOptions options =
      testing::QuickOptions(milliseconds(2000), milliseconds(1000));
  options.retry_budget = milliseconds(1500);

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome outcome = Walk(options);
  const auto took = std::chrono::steady_clock::now() - start;
  // 2 s for the first failure, 1.5 s of budget and one attempt of at most
  // 3 s; a walk that went on would take hours.
  EXPECT_LT(took, std::chrono::seconds(30));

  EXPECT_EQ(outcome.exit_status, 1);
  std::string error = loss.error;
  if (const size_t at = error.find("$PORT"); at != std::string::npos) {
    error.replace(at, 5, std::to_string(server_.port()));
  }
  std::vector<std::string> progress = account.Progress(5);
  progress.push_back("Finished");
  progress.push_back(
      testing::Summary({"FetchMessages[\"INBOX\"/6]: " + error,
                        "Stopped: " + loss.cause +
                            "; 2 mailboxes and 994 messages not reached"}));
  EXPECT_THAT(outcome.progress, ElementsAreArray(progress));
  EXPECT_THAT(outcome.failed_fetches, ElementsAre(loss.first_attempt));
  EXPECT_THAT(outcome.standard_error, IsEmpty());
  EXPECT_EQ(FilesIn(destination_), account.Files(5));
  // Nothing after the sixth message's overview, but what reopening tried.
  std::vector<std::string> received = Received();
  received.erase(std::remove(received.begin(), received.end(), kLogin),
                 received.end());
  std::vector<std::string> expected = account.CommandsUntilRefused(5);
  expected.erase(expected.begin());  // the first LOGIN
  EXPECT_THAT(received, ElementsAreArray(expected));
  EXPECT_LE(server_.connections_accepted(), loss.most_connections);
}

constexpr char kGoneAway[] = "* BYE going away\r\n";

INSTANTIATE_TEST_SUITE_P(
    Losses, LateLossTest,
    ::testing::Values(
        LateLoss{"OverQuota",
                 [](ScriptedImapServer& server) {
                   LargeAccount(1000).Install(
                       server, 5,
                       {{"$TAG NO [OVERQUOTA] Account exceeded command or "
                         "bandwidth limits.\r\n"}});
                 },
                 "imap command failed: [OVERQUOTA] Account exceeded command "
                 "or bandwidth limits.\r\n",
                 "the server refused further commands with [OVERQUOTA]",
                 "imap command failed: [OVERQUOTA] Account exceeded command "
                 "or bandwidth limits.\r\n",
                 1},
        // Every reconnection is refused: eleven attempts, none accepted.
        LateLoss{"RefusesEveryConnection",
                 [](ScriptedImapServer& server) {
                   LargeAccount(1000).Install(
                       server, 5, {{kGoneAway, ScriptedReply::kCloseNotify}});
                   server.RefuseConnectionsAfter(1);
                 },
                 "retry before function: imap reconnect: connect "
                 "localhost:$PORT: connection refused",
                 "the server could not be reached again", "EOF", 1},
        // Connections are accepted and TLS completes, but nothing is said:
        // the first reopening's LOGIN waits out the read limit, which
        // spends the budget.
        LateLoss{"AnswersNothingAfterTls",
                 [](ScriptedImapServer& server) {
                   LargeAccount(1000).Install(server, 5,
                                              {{"", ScriptedReply::kSilence}});
                   server.OnConnect(
                       {{"* OK ready\r\n"}, {"", ScriptedReply::kSilence}});
                 },
                 "retry before function: imap reconnect: read: timed out "
                 "after 2000 ms",
                 "the server could not be reached again",
                 "read: timed out after 2000 ms", 2},
        // Connections are accepted but the TLS handshake never completes:
        // two reopening attempts of 1 s fit the budget.
        LateLoss{"AcceptsButNeverShakesHands",
                 [](ScriptedImapServer& server) {
                   LargeAccount(1000).Install(server, 5,
                                              {{"", ScriptedReply::kSilence}});
                   server.StallHandshakesFrom(1);
                 },
                 "retry before function: imap reconnect: tls handshake: timed "
                 "out after 1000 ms",
                 "the server could not be reached again",
                 "read: timed out after 2000 ms", 3}),
    [](const ::testing::TestParamInfo<LateLoss>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace tessaline
