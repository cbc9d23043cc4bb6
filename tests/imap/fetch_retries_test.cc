// FETCH attempts against a scripted server in memory. Each failed attempt is
// reported in bold red and retried on a reopened connection, at most
// eleven attempts in all; news the server sends unasked fails none. The
// waits between attempts are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "imap/connection.h"
#include "imap/fetch_messages.h"
#include "imap/imap.h"
#include "imap/mailboxes.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/test_ca.h"
#include "tessaline/conversation_lines.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ScriptedImapServer;
using testing::ScriptedReply;

constexpr char kOk[] = "$TAG OK done\r\n";
constexpr char kOverview[] =
    "* 1 FETCH (UID 42 FLAGS () INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" "
    "RFC822.SIZE 60 ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
constexpr char kMessage[] = "Subject: fine\r\n\r\nbody\r\n";

std::string BodyLine() {
  return "* 1 FETCH (UID 42 BODY[] {" + std::to_string(strlen(kMessage)) +
         "}\r\n" + kMessage + ")\r\n";
}

std::string BodyReply() { return BodyLine() + kOk; }

// Connection numbers come from a counter of the whole process.
std::string WithoutConnectionNumbers(const std::string& text) {
  static const std::regex kNumber("IMAP[0-9]+:");
  return std::regex_replace(text, kNumber, "IMAPn:");
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// The bold red messages of the failed-attempt lines.
std::vector<std::string> FailedAttemptLines(const std::string& output) {
  static const std::regex kLine(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} "
      "\x1b\\[1;36mIMAP\\d+:INBOX\x1b\\[0m: \x1b\\[1;31m([^\x1b]*)\x1b\\[0m\n");
  std::vector<std::string> messages;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), kLine);
       it != std::sregex_iterator(); ++it) {
    messages.push_back(WithoutConnectionNumbers((*it)[1].str()));
  }
  return messages;
}

class FetchRetriesTest : public ::testing::Test {
 protected:
  // A connection with the program's retries, INBOX examined; its lines
  // are collected in shown_, or dropped without a sink.
  std::unique_ptr<ImapConnection> Open(bool with_sink = true) {
    ConnectionOptions options;
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.read_timeout = std::chrono::milliseconds(5000);
    options.retry_environment.sleep = [](std::chrono::milliseconds) {};
    options.open_stream = server_.Opener();
    if (with_sink) {
      options.event_sink = tessaline::ConversationLines(
          [this](std::string_view line) { shown_ += line; });
    }
    core::Result<std::unique_ptr<ImapConnection>> opened =
        OpenConnection("tessa", "secret", "127.0.0.1", server_.port(), options);
    EXPECT_OK(opened);
    if (!opened.ok()) return nullptr;
    EXPECT_OK(ExamineMailbox(**opened, "INBOX"));
    return std::move(opened).value();
  }

  ScriptedImapServer server_{ScriptedImapServer::Transport::kInMemory};
  std::string shown_;
};

struct FailingShape {
  const char* name;
  std::string overview_reply;  // to UID FETCH 42 ALL
  ScriptedReply body_reply;    // to UID FETCH 42 BODY.PEEK[]
  std::string error;           // what FetchMessages fails with
};

class EveryAttemptFailsTest
    : public FetchRetriesTest,
      public ::testing::WithParamInterface<FailingShape> {};

TEST_P(EveryAttemptFailsTest, ElevenAttemptsEachReportedThenTheLastError) {
  const FailingShape& shape = GetParam();
  server_.On("UID FETCH 42 ALL", {{shape.overview_reply}});
  server_.On("UID FETCH 42 BODY", {shape.body_reply});
  std::unique_ptr<ImapConnection> connection = Open();
  ASSERT_NE(connection, nullptr);

  ::testing::internal::CaptureStdout();
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::string out = shown_;
  ASSERT_FALSE(messages.ok());
  EXPECT_EQ(WithoutConnectionNumbers(messages.error().message()), shape.error);

  const bool overview_fails =
      shape.overview_reply.find("FETCH") == std::string::npos;
  const std::string failing =
      overview_fails ? "UID FETCH 42 ALL" : "UID FETCH 42 BODY.PEEK[]";
  const std::vector<std::string> received = server_.ReceivedTexts();
  EXPECT_EQ(Count(received, failing), 11);
  EXPECT_EQ(Count(received, "UID FETCH 42 ALL"), overview_fails ? 11 : 1);
  // Every retry runs on a reopened connection that examined INBOX again.
  EXPECT_EQ(Count(received, "LOGIN \"tessa\" \"secret\""), 11);
  EXPECT_EQ(Count(received, "EXAMINE \"INBOX\""), 11);
  EXPECT_EQ(server_.connections_accepted(), 11);
  // The connection is left closed after the last attempt too.
  EXPECT_FALSE(connection->IsOpen);

  const std::vector<std::string> lines = FailedAttemptLines(out);
  EXPECT_EQ(lines.size(), 11u) << out;
  EXPECT_THAT(lines, ::testing::Each(shape.error));
}

// Each reply names its type: from a bare brace list GCC 12 warns falsely
// that the reply's text may be used uninitialized.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EveryAttemptFailsTest,
    ::testing::Values(
        FailingShape{"OverviewNo", "$TAG NO [UNAVAILABLE] busy\r\n",
                     ScriptedReply{kOk},
                     "imap command failed: [UNAVAILABLE] busy\r\n"},
        FailingShape{"OverviewBad", "$TAG BAD unknown command\r\n",
                     ScriptedReply{kOk},
                     // BAD is one byte shorter than NO plus its space.
                     "imap command failed:  unknown command\r\n"},
        FailingShape{"BodyNo", std::string(kOverview) + kOk,
                     ScriptedReply{"$TAG NO message gone\r\n"},
                     "imap command failed: message gone\r\n"},
        // The server went away inside the message's literal.
        FailingShape{"BodyDroppedInLiteral", std::string(kOverview) + kOk,
                     ScriptedReply{"* 1 FETCH (UID 42 BODY[] {900}\r\npartial",
                                   ScriptedReply::kDrop},
                     "EOF"},
        // Shape errors of the body reply are retried, unlike the
        // overview's.
        FailingShape{"BodyNotALiteral", std::string(kOverview) + kOk,
                     ScriptedReply{"* 1 FETCH (UID 42 BODY[] \"text\")\r\n" +
                                   std::string(kOk)},
                     "IMAPn:INBOX: expected TAtom token after BODY[], got "
                     "(TQuoted, len 4, chars 4 \"text\") in [(TLiteral UID) "
                     "(TNumber 42) (TLiteral BODY[]) (TQuoted, len 4, chars 4 "
                     "\"text\")]"}),
    [](const ::testing::TestParamInfo<FailingShape>& info) {
      return info.param.name;
    });

TEST_F(FetchRetriesTest, OneFailedAttemptThenSuccess) {
  server_.On("UID FETCH 42 ALL", {{"$TAG NO [UNAVAILABLE] busy\r\n"},
                                  {std::string(kOverview) + kOk}});
  server_.On("UID FETCH 42 BODY", {{BodyReply()}});
  std::unique_ptr<ImapConnection> connection = Open();
  ASSERT_NE(connection, nullptr);

  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  const std::string out = shown_;
  ASSERT_OK(messages);
  EXPECT_EQ(messages->at(42).RawMessage.view(), kMessage);
  EXPECT_THAT(
      FailedAttemptLines(out),
      ::testing::ElementsAre("imap command failed: [UNAVAILABLE] busy\r\n"));
  EXPECT_TRUE(connection->IsOpen);
}

// The library never writes to standard output itself.
TEST_F(FetchRetriesTest, WithoutASinkRetriesWithoutALine) {
  server_.On("UID FETCH 42 ALL", {{std::string(kOverview) + kOk}});
  server_.On("UID FETCH 42 BODY", {{kOk}});
  std::unique_ptr<ImapConnection> connection = Open(/*with_sink=*/false);
  ASSERT_NE(connection, nullptr);

  ::testing::internal::CaptureStdout();
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(messages.ok());
  EXPECT_THAT(messages.error().message(),
              HasSubstr("unable to parse Fetch line"));
  EXPECT_EQ(Count(server_.ReceivedTexts(), "UID FETCH 42 BODY.PEEK[]"), 2);
}

// An OK without the message (it vanished between the two commands, or it
// is a calendar item on Exchange) is an answer: one more attempt on a
// fresh connection, then the error.
TEST_F(FetchRetriesTest, BodyAnsweredWithoutTheMessageIsTriedOnceMore) {
  const struct {
    std::string reply;
    std::string error;
  } cases[] = {
      {kOk, "unable to parse Fetch line \"\""},
      {"* 7 EXPUNGE\r\n* 9 EXISTS\r\n" + std::string(kOk),
       "IMAPn:INBOX: no FETCH line for UID 42 in the reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    server.On("UID FETCH 42 ALL", {{std::string(kOverview) + kOk}});
    server.On("UID FETCH 42 BODY", {{c.reply}});
    ConnectionOptions options;
    options.retry_environment.sleep = [](std::chrono::milliseconds) {};
    options.open_stream = server.Opener();
    std::string shown;
    options.event_sink = tessaline::ConversationLines(
        [&shown](std::string_view line) { shown += line; });
    core::Result<std::unique_ptr<ImapConnection>> connection =
        OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
    ASSERT_OK(connection);
    ASSERT_OK(ExamineMailbox(**connection, "INBOX"));

    core::Result<MessageMap> messages = FetchMessages(**connection, {42});
    ASSERT_FALSE(messages.ok());
    EXPECT_EQ(WithoutConnectionNumbers(messages.error().message()), c.error);
    EXPECT_THAT(server.ReceivedTexts(),
                ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                            "UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]",
                            "LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                            "UID FETCH 42 BODY.PEEK[]"));
    EXPECT_THAT(FailedAttemptLines(shown), ElementsAre(c.error, c.error));
    EXPECT_EQ(messages.error().kind(), core::ErrorKind::kOrdinary);
    EXPECT_EQ((*connection)->LostAccount, AccountLoss::kNone);
  }
}

// A refusal that retrying cannot change is reported once and not
// repeated; [OVERQUOTA] also marks the account lost.
TEST_F(FetchRetriesTest, RefusalsForGoodAreNotRetried) {
  const struct {
    std::string refusal;
    core::ErrorKind kind;
    AccountLoss loss;
  } cases[] = {
      {"NO [NOPERM] Not yours", core::ErrorKind::kOrdinary, AccountLoss::kNone},
      {"NO [OVERQUOTA] Account exceeded command or bandwidth limits.",
       core::ErrorKind::kAccountLost, AccountLoss::kOverQuota},
  };
  for (const auto& c : cases) {
    for (const bool in_body : {false, true}) {
      SCOPED_TRACE(c.refusal + (in_body ? " in the body" : " in the overview"));
      ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
      const std::string refused = "$TAG " + c.refusal + "\r\n";
      server.On("UID FETCH 42 ALL",
                {{in_body ? std::string(kOverview) + kOk : refused}});
      server.On("UID FETCH 42 BODY", {{refused}});
      ConnectionOptions options;
      options.open_stream = server.Opener();
      std::string shown;
      options.event_sink = tessaline::ConversationLines(
          [&shown](std::string_view line) { shown += line; });
      core::Result<std::unique_ptr<ImapConnection>> connection = OpenConnection(
          "tessa", "secret", "127.0.0.1", server.port(), options);
      ASSERT_OK(connection);
      ASSERT_OK(ExamineMailbox(**connection, "INBOX"));

      core::Result<MessageMap> messages = FetchMessages(**connection, {42});
      const std::string error =
          "imap command failed: " + c.refusal.substr(3) + "\r\n";
      EXPECT_EQ(messages.error().message(), error);
      EXPECT_THAT(FailedAttemptLines(shown), ElementsAre(error));
      EXPECT_EQ(messages.error().kind(), c.kind);
      EXPECT_EQ((*connection)->LostAccount, c.loss);
      EXPECT_EQ(server.connections_accepted(), 1);
      const std::vector<std::string> received = server.ReceivedTexts();
      EXPECT_EQ(Count(received, "UID FETCH 42 ALL"), 1);
      EXPECT_EQ(Count(received, "UID FETCH 42 BODY.PEEK[]"), in_body ? 1 : 0);
    }
  }
}

// With the conversation log on, a failed attempt shows the same lines as
// ever, and "All retries failed" comes once, when the fetch fails for good.
TEST_F(FetchRetriesTest, ConversationLogOfFailedAttempts) {
  server_.On("UID FETCH 42 ALL", {{"$TAG NO [UNAVAILABLE] busy\r\n"}});
  ConnectionOptions options;
  options.command_retries = 2;
  options.conversation_log_enabled = true;
  options.conversation_log_omit_replies = true;
  options.retry_environment.sleep = [](std::chrono::milliseconds) {};
  options.open_stream = server_.Opener();
  options.event_sink = tessaline::ConversationLines(
      [this](std::string_view line) { shown_ += line; });
  core::Result<std::unique_ptr<ImapConnection>> connection =
      OpenConnection("tessa", "secret", "127.0.0.1", server_.port(), options);
  ASSERT_OK(connection);
  ASSERT_OK(ExamineMailbox(**connection, "INBOX"));
  shown_.clear();

  ASSERT_FALSE(FetchMessages(**connection, {42}).ok());
  // Each line's message, time and label left out; a server's text keeps
  // its CR LF inside the colour.
  static const std::regex kLine(
      "[0-9 :.-]+ \x1b\\[1;36mIMAP[0-9]+(:INBOX)?\x1b\\[0m: "
      "([^\n]*(\n\x1b\\[0m)?)\n");
  std::vector<std::string> messages;
  for (auto it = std::sregex_iterator(shown_.begin(), shown_.end(), kLine);
       it != std::sregex_iterator(); ++it) {
    messages.push_back((*it)[2].str());
  }
  const std::string red =
      "\x1b[31mimap command failed: [UNAVAILABLE] busy\r\n\x1b[0m";
  const std::string bold_red =
      "\x1b[1;31mimap command failed: [UNAVAILABLE] busy\r\n\x1b[0m";
  const std::string closing = "\x1b[1;33mclosing connection\x1b[0m";
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      expected.insert(
          expected.end(),
          {"\x1b[1;33mreopening connection\x1b[0m",
           "\x1b[1;32mestablishing connection\x1b[0m",
           "\x1b[1m->\x1b[0m " + std::string("$TAG LOGIN \"tessa\" \"****\""),
           "\x1b[1m->\x1b[0m $TAG EXAMINE \"INBOX\""});
    }
    expected.insert(expected.end(), {"\x1b[1m->\x1b[0m $TAG UID FETCH 42 ALL",
                                     red, closing, bold_red});
  }
  expected.push_back("\x1b[1;31mAll retries failed\x1b[0m");
  for (std::string& message : messages) {
    message = std::regex_replace(message, std::regex("[0-9A-F]{40}"), "$$TAG");
  }
  EXPECT_THAT(messages, ElementsAreArray(expected));
}

struct News {
  const char* name;
  std::string line;
};

// Each is a whole line; a literal's bytes are never lines of the reply.
// Read as a line, "* 1 FETCH (UID 42 FLAGS 1)" would fail the fetch.
const News kNews[] = {
    {"Exists", "* 2001 EXISTS\r\n"},
    {"Recent", "* 3 RECENT\r\n"},
    {"Expunge", "* 7 EXPUNGE\r\n"},
    {"Flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"},
    {"OkWithCode", "* OK [UIDNEXT 2002] Predicted next UID\r\n"},
    {"Ok", "* OK Still here\r\n"},
    {"NoWithAlert", "* NO [ALERT] Disk nearly full\r\n"},
    {"Bad", "* BAD Stray bytes\r\n"},
    {"OkWithLiteral",
     "* OK [ALERT] {28}\r\n* 1 FETCH (UID 42 FLAGS 1)\r\n\r\n"},
    {"FetchWithoutUid", "* 5 FETCH (FLAGS (\\Seen))\r\n"},
    {"FetchOfAnotherUid", "* 5 FETCH (UID 17 FLAGS (\\Seen))\r\n"},
    // Items of any shape: a line that does not answer is not read.
    {"FetchOfAnotherUidWithLists",
     "* 5 FETCH (UID 17 MODSEQ (12) X-GM-LABELS (\\Inbox))\r\n"},
    {"FetchOfAnotherUidWithLiteral",
     "* 5 FETCH (UID 17 BODY[] {28}\r\n* 1 FETCH (UID 42 FLAGS 1)\r\n)\r\n"},
    // The message's own flags changed meanwhile: its other items stay.
    {"FetchOfTheSameUidFlags", "* 1 FETCH (UID 42 FLAGS (\\Seen))\r\n"},
};

enum class Where { kOverview, kBody };

class NewsTest : public FetchRetriesTest,
                 public ::testing::WithParamInterface<std::tuple<News, Where>> {
};

TEST_P(NewsTest, PassedOverWithoutAFailedAttempt) {
  const auto& [news, where] = GetParam();
  // Before and after the answer.
  const auto around = [&](const std::string& answer) {
    return news.line + answer + news.line + kOk;
  };
  server_.On("UID FETCH 42 ALL",
             {{where == Where::kOverview ? around(kOverview)
                                         : std::string(kOverview) + kOk}});
  server_.On("UID FETCH 42 BODY",
             {{where == Where::kBody ? around(BodyLine()) : BodyReply()}});
  std::unique_ptr<ImapConnection> connection = Open();
  ASSERT_NE(connection, nullptr);

  ::testing::internal::CaptureStdout();
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no red line
  ASSERT_OK(messages);
  ASSERT_EQ(messages->size(), 1u);  // no record of another message
  const MessageRecord& record = messages->at(42);
  EXPECT_EQ(FormatInstant(record.ReceivedTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(record.RawMessage.view(), kMessage);
  EXPECT_THAT(server_.ReceivedTexts(),
              ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, NewsTest,
    ::testing::Combine(::testing::ValuesIn(kNews),
                       ::testing::Values(Where::kOverview, Where::kBody)),
    [](const ::testing::TestParamInfo<std::tuple<News, Where>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Where::kOverview ? "InOverview"
                                                          : "InBody");
    });

// A UID that does not read in a line that answers still fails as it did:
// at once in the overview, news or no news.
TEST_F(FetchRetriesTest, AnsweringLinesAreStillChecked) {
  server_.On("UID FETCH 42 ALL",
             {{"* 2001 EXISTS\r\n* 1 FETCH (UID 4294967338 MODSEQ (12))\r\n" +
               std::string(kOk)}});
  std::unique_ptr<ImapConnection> connection = Open();
  ASSERT_NE(connection, nullptr);
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  ASSERT_FALSE(messages.ok());
  EXPECT_THAT(messages.error().message(),
              HasSubstr("expected TNumber token after UID, got (TLiteral "
                        "4294967338)"));
  EXPECT_EQ(Count(server_.ReceivedTexts(), "UID FETCH 42 ALL"), 1);
}

// A reopening whose EXAMINE finds another UIDVALIDITY must not go on: the
// UID asked for may name another message now. The fetch fails with kind
// kMailboxChanged, and so does every later command until an EXAMINE.
TEST_F(FetchRetriesTest, ReopeningIntoAChangedMailboxFetchesNothing) {
  server_.On("EXAMINE", {{"* OK [UIDVALIDITY 7] x\r\n$TAG OK\r\n"},
                         {"* OK [UIDVALIDITY 8] x\r\n$TAG OK\r\n"}});
  server_.On("UID FETCH", {{"", ScriptedReply::kDrop}});
  auto connection = Open();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->ExaminedStatus.uid_validity, 7u);

  const core::Error error = FetchMessages(*connection, {42}).error();
  EXPECT_EQ(error.message(),
            "retry before function: imap reconnect: mailbox \"INBOX\" "
            "changed: UIDVALIDITY 7 is now 8");
  EXPECT_EQ(error.kind(), core::ErrorKind::kMailboxChanged);
  const core::Error later = SearchUids(*connection, "ALL").error();
  EXPECT_EQ(later.message(),
            "not sent: mailbox \"INBOX\" changed: UIDVALIDITY 7 is now 8");
  EXPECT_EQ(later.kind(), core::ErrorKind::kMailboxChanged);
  EXPECT_THAT(server_.ReceivedTexts(),
              ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID FETCH 42 ALL", "LOGIN \"tessa\" \"secret\"",
                          "EXAMINE \"INBOX\""));

  // Another mailbox is examined on a fresh connection, without the old one.
  EXPECT_OK(ExamineMailbox(*connection, "Archive"));
  const std::vector<std::string> received = server_.ReceivedTexts();
  EXPECT_THAT(std::vector<std::string>(received.begin() + 5, received.end()),
              ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"Archive\""));
}

}  // namespace
}  // namespace tessaline::imap
