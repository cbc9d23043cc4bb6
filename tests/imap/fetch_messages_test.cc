// Retrieving messages: the two FETCH commands, the records they build,
// and the failures, over an in-memory stream and a scripted TLS server.
#include "imap/fetch_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "application/core/format.h"
#include "imap/connection.h"
#include "imap/fake_stream.h"
#include "imap/imap.h"
#include "imap/mailboxes.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/test_ca.h"
#include "tessaline/conversation_lines.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds an IMAP literal: the byte count in braces, CR LF, then the bytes unchanged. "hi" becomes
// {2}, CR LF, hi. The count is in bytes, so 8-bit text and line ends inside the message need no
// escaping.
std::string Literal(const std::string& bytes) {
  return core::Format("{%d}\r\n", bytes.size()) + bytes;
}

// A message with an encoded subject and two attachments, the second with padding characters in the
// middle of its base64. Fetching must not decode any of it: the tests compare the raw bytes, so a
// change here needs no change in them.
const std::string kReceipt =
    "From: Shop <Sales@Shop.Example>\r\n"
    "To: me@home.example, \"Other\" <other@home.example>\r\n"
    "Subject: =?utf-8?Q?Receipt_=E2=84=96_7?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Thanks.\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"r.storereceipt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UkVDRUlQVA==\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"broken.storereceipt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "U=k=V\r\n"
    "--b--\r\n";

// The day is padded with a space, and the offset of +0100 makes 08:01:02 come out as 07:01:02Z.
// Neither the size of 900 nor the envelope's subject agrees with kReceipt, so a fetch that checked
// them against the message would fail these tests.
const std::string kOverview =
    "* 1 FETCH (UID 42 FLAGS (\\Seen) INTERNALDATE \" 5-Jan-2024 08:01:02 "
    "+0100\" RFC822.SIZE 900 ENVELOPE (NIL \"envelope subject\" NIL NIL NIL "
    "NIL NIL NIL NIL \"<m@x>\"))\r\n";

// Answers ALL with `overview` and BODY.PEEK[] with `body`.
std::unique_ptr<ImapConnection> Server(
    std::string overview, std::string body,
    std::shared_ptr<std::vector<std::string>> written) {
  // The lambda copies both replies because it lives on in the connection's stream after this
  // function has returned.
  return FakeConnection(
      [overview, body](const std::string& text) {
        // Any command that does not end in " ALL" gets the body reply. The tagged OK is added
        // here, so callers pass untagged lines only, and an empty string stands for a server that
        // finds nothing.
        const bool all = text.ends_with(" ALL");
        return (all ? overview : body) + "$TAG OK done\r\n";
      },
      std::move(written));
}

TEST(FetchMessagesTest, HandsOverTheReceivedTimeAndTheRawMessage) {
  auto written = std::make_shared<std::vector<std::string>>();
  // The test keeps its own reference to the shared list, so it can read the commands after the
  // connection has recorded them.
  auto connection = Server(
      kOverview, "* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) + ")\r\n",
      written);
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  ASSERT_OK(messages);
  // The order matters: the overview comes first and decides whether a body is asked for at all.
  EXPECT_THAT(*written,
              ElementsAre("UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]"));
  ASSERT_EQ(messages->size(), 1u);
  const MessageRecord& record = messages->at(42);
  EXPECT_EQ(record.MessageUid, 42);
  EXPECT_EQ(FormatInstant(record.ReceivedTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(record.RawMessage.view(), kReceipt);
}

// Shapes real servers send. Only the UID must read right: each of these
// is fetched at the first attempt, its message whole.
TEST(FetchMessagesTest, OverviewAndBodyDefectsCostNoMessage) {
  struct Shape {
    const char* what;
    std::string overview;
    std::string body;
    std::string received;
  };
  const std::string kBody =
      "* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) + ")\r\n";
  const std::string kReceived = "2024-01-05T07:01:02Z";
  // The zero time, expected where the overview has no INTERNALDATE or one that is no real date. A
  // bad date therefore costs the time but not the message.
  const std::string kZero = "0001-01-01T00:00:00Z";
  // Each row gives a label for failures, the two replies and the expected time. The rows vary what
  // surrounds the UID and the literal: unknown items, their order, and the UID coming only after
  // the message, where it can be matched to a request only once the literal has been read.
  const Shape shapes[] = {
      {"Domino's date",
       "* 1 FETCH (UID 42 INTERNALDATE \"00-Jan-0000 00:00:00 +0000\")\r\n",
       kBody, kZero},
      {"unpadded day",
       "* 1 FETCH (UID 42 INTERNALDATE \"8-Mar-2023 10:00:00 +0000\")\r\n",
       kBody, "2023-03-08T10:00:00Z"},
      {"nine-field envelope",
       "* 1 FETCH (UID 42 INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" "
       "ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL))\r\n",
       kBody, kReceived},
      {"unknown charset in the subject",
       "* 1 FETCH (UID 42 ENVELOPE (NIL \"=?x-unknown-charset?Q?abc?=\" NIL "
       "NIL NIL NIL NIL NIL NIL NIL) INTERNALDATE \" 5-Jan-2024 08:01:02 "
       "+0100\")\r\n",
       kBody, kReceived},
      {"raw 8-bit subject",
       "* 1 FETCH (UID 42 ENVELOPE (NIL \"R\xE9\xE7u \xFF\" NIL NIL NIL NIL "
       "NIL NIL NIL NIL))\r\n",
       kBody, kZero},
      {"MODSEQ, X-GM-LABELS and EMAILID",
       "* 1 FETCH (UID 42 MODSEQ (12345) X-GM-LABELS (\\Inbox \"Receipts\") "
       "EMAILID (M6d99ac3275bb4e) INTERNALDATE \" 5-Jan-2024 08:01:02 "
       "+0100\")\r\n",
       "* 1 FETCH (UID 42 MODSEQ (12345) BODY[] " + Literal(kReceipt) +
           " X-GM-LABELS (\\Inbox) EMAILID (M6d99ac3275bb4e))\r\n",
       kReceived},
      {"RFC822.SIZE in the body reply", kOverview,
       "* 1 FETCH (UID 42 RFC822.SIZE 900 BODY[] " + Literal(kReceipt) +
           ")\r\n",
       kReceived},
      {"UID after the message", kOverview,
       "* 1 FETCH (BODY[] " + Literal(kReceipt) + " UID 42)\r\n", kReceived},
      {"the UID alone", "* 1 FETCH (UID 42)\r\n", kBody, kZero},
  };
  for (const Shape& shape : shapes) {
    auto written = std::make_shared<std::vector<std::string>>();
    auto connection = Server(shape.overview, shape.body, written);
    std::string shown;
    // Failed attempts would be written to this string through the event sink, so it shows trouble
    // that the returned result alone would not.
    connection->Options.event_sink = tessaline::ConversationLines(
        [&shown](std::string_view line) { shown += line; });
    core::Result<MessageMap> messages = FetchMessages(*connection, {42});
    ASSERT_TRUE(messages.ok())
        << shape.what << ": " << messages.error().message();
    EXPECT_THAT(*written,
                ElementsAre("UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]"))
        << shape.what;
    EXPECT_EQ(shown, "") << shape.what;  // no failed attempt to report
    ASSERT_EQ(messages->count(42), 1u) << shape.what;
    EXPECT_EQ(FormatInstant(messages->at(42).ReceivedTime), shape.received)
        << shape.what;
    EXPECT_EQ(messages->at(42).RawMessage.view(), kReceipt) << shape.what;
  }
}

TEST(FetchMessagesTest, WritesUidListsAsTheServerExpects) {
  // A zero is left out of the list, so {0, 5} gives "5". An empty list turns into 1:*, the whole
  // mailbox, so a caller with nothing to fetch must not pass one.
  EXPECT_EQ(UidListText({7, 9}), "7,9");
  EXPECT_EQ(UidListText({0, 5}), "5");
  EXPECT_EQ(UidListText({}), "1:*");

  auto written = std::make_shared<std::vector<std::string>>();
  auto connection =
      Server(kOverview, "* 1 FETCH (UID 42 BODY[] " + Literal("hi") + ")\r\n",
             written);
  core::Result<MessageMap> messages = FetchMessages(*connection, {});
  ASSERT_OK(messages);
  EXPECT_THAT(*written,
              ElementsAre("UID FETCH 1:* ALL", "UID FETCH 1:* BODY.PEEK[]"));
  EXPECT_EQ(messages->at(42).RawMessage.view(), "hi");
}

// Records keep the reply's buffer, each its own part of it, and outlive
// the reply's reading and one another.
TEST(FetchMessagesTest, MessagesOfOneReplyEachGetTheirOwnBytes) {
  const std::string second = "Subject: second\r\n\r\nx";
  // UID 43 stands after its literal in the second response, so each body has to be filed by the
  // UID of its own response and not by the one read last.
  auto connection =
      Server(kOverview +
                 "* 2 FETCH (UID 43 INTERNALDATE \" 6-Jan-2024 08:01:02 "
                 "+0100\")\r\n",
             "* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) +
                 ")\r\n* 2 FETCH (BODY[] " + Literal(second) + " UID 43)\r\n",
             std::make_shared<std::vector<std::string>>());
  core::Result<MessageMap> messages = FetchMessages(*connection, {});
  ASSERT_OK(messages);
  MessageMap records = std::move(messages).value();
  ASSERT_EQ(records.size(), 2u);
  // The copy must keep the bytes alive by itself: its entry leaves the map on the next line, and
  // the view is read after that.
  MessageRecord first = records.at(42);
  records.erase(42);
  EXPECT_EQ(first.RawMessage.view(), kReceipt);
  EXPECT_EQ(records.at(43).RawMessage.view(), second);
  // Release empties this record alone; the other message of the same reply must still be readable.
  first.RawMessage.Release();
  EXPECT_EQ(first.RawMessage.view(), "");
  EXPECT_EQ(records.at(43).RawMessage.view(), second);
}

// Each FETCH response is its own buffer, handed over as it completes:
// news before it (a literal of its own included) and the other message's
// response are not held with a message.
TEST(FetchMessagesTest, AMessageKeepsOnlyItsOwnResponse) {
  const std::string second = "Subject: second\r\n\r\nx";
  // The 5000-byte literal makes the news far larger than either message, so holding it by mistake
  // would show clearly in held_bytes.
  const std::string news =
      "* OK [ALERT] " + Literal(std::string(5000, 'n')) + "\r\n* 3 EXISTS\r\n";
  const std::string first_line =
      "* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) + ")\r\n";
  const std::string second_line =
      "* 2 FETCH (BODY[] " + Literal(second) + " UID 43)\r\n";
  auto connection = Server(
      kOverview +
          "* 2 FETCH (UID 43 INTERNALDATE \" 6-Jan-2024 08:01:02 +0100\")\r\n",
      news + first_line + news + second_line,
      std::make_shared<std::vector<std::string>>());
  core::Result<MessageMap> messages = FetchMessages(*connection, {});
  ASSERT_OK(messages);
  EXPECT_EQ(messages->at(42).RawMessage.view(), kReceipt);
  // What is held is the full response, from the asterisk to the closing CR LF, and not just the
  // literal. A larger number would mean that news or the other response stayed in memory with this
  // message.
  EXPECT_EQ(messages->at(42).RawMessage.held_bytes(), first_line.size());
  EXPECT_EQ(messages->at(43).RawMessage.view(), second);
  EXPECT_EQ(messages->at(43).RawMessage.held_bytes(), second_line.size());
}

// Only the message as a literal is one: a BODY[] sent as a quoted string
// (or NIL) fails the attempt, as an unreadable UID does.
TEST(FetchMessagesTest, BodyThatIsNotALiteralFails) {
  // Both values are valid where IMAP allows a string or NIL, but the record's view is taken from a
  // literal, so the parser accepts nothing else after BODY[].
  for (const std::string body : {"\"Subject: x\"", "NIL"}) {
    SCOPED_TRACE(body);
    auto connection =
        Server(kOverview, "* 1 FETCH (UID 42 BODY[] " + body + ")\r\n",
               std::make_shared<std::vector<std::string>>());
    EXPECT_THAT(FetchMessages(*connection, {42}).error().message(),
                HasSubstr("expected TAtom token after BODY[]"));
  }
}

TEST(FetchMessagesTest, ExpungedUidGivesNothingAndNoBodyFetch) {
  auto written = std::make_shared<std::vector<std::string>>();
  // Both replies are a bare tagged OK. With no UID in the overview the result is an empty map and
  // a success, and the second command is never sent.
  auto connection = Server("", "", written);
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  ASSERT_OK(messages);
  EXPECT_THAT(*messages, IsEmpty());
  EXPECT_THAT(*written, ElementsAre("UID FETCH 42 ALL"));
}

TEST(FetchMessagesTest, FailuresOfTheBodyFetch) {
  // The same empty reply is an error here, because the overview has already named UID 42 and its
  // body is now owed.
  auto vanished =
      Server(kOverview, "", std::make_shared<std::vector<std::string>>());
  EXPECT_EQ(FetchMessages(*vanished, {42}).error().message(),
            "unable to parse Fetch line \"\"");

  // Another message's body answers nothing that was asked: the message
  // went away between the two commands, as with an empty reply.
  auto stranger =
      Server(kOverview, "* 3 EXISTS\r\n* 1 FETCH (UID 43 BODY[] {0}\r\n)\r\n",
             std::make_shared<std::vector<std::string>>());
  // The prefix has number 0 and no mailbox name because FakeConnection neither goes through
  // OpenConnection nor examines a mailbox.
  EXPECT_EQ(FetchMessages(*stranger, {42}).error().message(),
            "IMAP0:: no FETCH line for UID 42 in the reply");

  // The UID alone is no message either, nor is it an empty one.
  auto uid_only = Server(kOverview, "* 1 FETCH (UID 42)\r\n",
                         std::make_shared<std::vector<std::string>>());
  // This error differs from the one above: a line for UID 42 did come, but without a body. Handing
  // over an empty message instead would hide the loss.
  EXPECT_EQ(FetchMessages(*uid_only, {42}).error().message(),
            "IMAP0:: no BODY[] for UID 42 in the reply");

  // A message the decoder would reject is handed over like any other:
  // what to make of it is the program's business.
  const std::string broken = " folded first\r\n\r\nx";
  // The message starts with a folded line that has no header before it to continue.
  auto rejected =
      Server(kOverview, "* 1 FETCH (UID 42 BODY[] " + Literal(broken) + ")\r\n",
             std::make_shared<std::vector<std::string>>());
  core::Result<MessageMap> handed = FetchMessages(*rejected, {42});
  ASSERT_OK(handed);
  EXPECT_EQ(handed->at(42).RawMessage.view(), broken);
}

TEST(FetchMessagesTest, ShapeErrorsOfTheOverviewAreNotRetried) {
  auto written = std::make_shared<std::vector<std::string>>();
  // 4294967338 is 2^32 + 42. Cut down to 32 bits it would read as 42, the very UID asked for, so
  // the number must be rejected as out of range and not truncated.
  auto connection =
      Server("* 1 FETCH (UID 4294967338 MODSEQ (5))\r\n", "", written);
  // Three retries are allowed on purpose: with the 0 that FakeConnection sets, a single command in
  // the list below would prove nothing.
  connection->Options.command_retries = 3;
  EXPECT_THAT(FetchMessages(*connection, {42}).error().message(),
              HasSubstr("expected TNumber token after UID"));
  EXPECT_THAT(*written, ElementsAre("UID FETCH 42 ALL"));
}

TEST(FetchMessagesTest, RetriesOnAReopenedConnectionAndReportsEachFailure) {
  testing::ScriptedImapServer server(
      testing::ScriptedImapServer::Transport::kInMemory);
  server.On("UID FETCH 42 ALL", {{kOverview + "$TAG OK done\r\n"}});
  // The replies are used in turn. The first announces 900 bytes, sends the 7 of "partial" and
  // drops the connection, so the attempt fails in the middle of a literal; the second is complete.
  server.On("UID FETCH 42 BODY",
            {{"* 1 FETCH (UID 42 BODY[] {900}\r\npartial",
              testing::ScriptedReply::kDrop},
             {"* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) +
              ")\r\n$TAG OK done\r\n"}});
  std::string out;
  ConnectionOptions options;
  options.read_timeout = std::chrono::milliseconds(5000);
  options.retry_environment.sleep = [](std::chrono::milliseconds) {};
  options.open_stream = server.Opener();
  options.event_sink = tessaline::ConversationLines(
      [&out](std::string_view line) { out += line; });
  core::Result<std::unique_ptr<ImapConnection>> connection =
      OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
  ASSERT_OK(connection);
  // Besides selecting the mailbox, this gives the connection the name it must examine again after
  // reopening.
  ASSERT_OK(ExamineMailbox(**connection, "INBOX"));

  core::Result<MessageMap> messages = FetchMessages(**connection, {42});
  ASSERT_OK(messages);
  // The bytes must come from the second reply alone, with nothing of "partial" left in front of
  // them.
  EXPECT_EQ(messages->at(42).RawMessage.view(), kReceipt);
  // The escape sequence for bold red, which marks the report of the failed attempt; the mailbox
  // name is checked next.
  EXPECT_THAT(out, HasSubstr("\x1b[1;31m"));
  EXPECT_THAT(out, HasSubstr(":INBOX"));
  // Reopening repeats LOGIN and EXAMINE, since a new session has neither. Only the failed body
  // command is sent again: the overview had already succeeded and is not fetched twice.
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]",
                          "LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID FETCH 42 BODY.PEEK[]"));
}

}  // namespace
}  // namespace tessaline::imap
