// Retrieving messages: the two FETCH commands, the records they build,
// and the failures, over an in-memory stream and a scripted TLS server.
#include "imap/fetch_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "application/core/format.h"
#include "imap/fake_stream.h"
#include "imap/imap.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/test_ca.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Literal(const std::string& bytes) {
  return core::Format("{%d}\r\n", bytes.size()) + bytes;
}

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

const std::string kOverview =
    "* 1 FETCH (UID 42 FLAGS (\\Seen) INTERNALDATE \" 5-Jan-2024 08:01:02 "
    "+0100\" RFC822.SIZE 900 ENVELOPE (NIL \"envelope subject\" NIL NIL NIL "
    "NIL NIL NIL NIL \"<m@x>\"))\r\n";

// Answers ALL with `overview` and BODY.PEEK[] with `body`.
std::unique_ptr<ImapConnection> Server(
    std::string overview, std::string body,
    std::shared_ptr<std::vector<std::string>> written) {
  return FakeConnection(
      [overview, body](const std::string& text) {
        const bool all = text.ends_with(" ALL");
        return (all ? overview : body) + "$TAG OK done\r\n";
      },
      std::move(written));
}

TEST(FetchMessagesTest, BuildsTheRecordFromOverviewAndMessage) {
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Server(
      kOverview, "* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) + ")\r\n",
      written);
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  ASSERT_OK(messages);
  EXPECT_THAT(*written,
              ElementsAre("UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]"));
  ASSERT_EQ(messages->size(), 1u);
  const MessageRecord& record = messages->at(42);
  EXPECT_EQ(FormatInstant(record.ReceivedTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(record.SubjectLine, "Receipt \xe2\x84\x96 7");
  EXPECT_EQ(record.MessageIdHeader, "<m@x>");
  EXPECT_EQ(record.FromAddresses, (AddressMap{{"sales@shop.example", "Shop"}}));
  EXPECT_EQ(record.ToAddresses, (AddressMap{{"me@home.example", ""},
                                            {"other@home.example", "Other"}}));
  ASSERT_EQ(record.AttachmentList.size(), 2u);
  EXPECT_EQ(record.AttachmentList[0].AttachmentName, "r.storereceipt");
  EXPECT_EQ(record.AttachmentList[0].ContentBytes, "RECEIPT");
  EXPECT_EQ(record.AttachmentList[0].ContentError, "");
  // Corrupt base64 is never handed on as if it were the content.
  EXPECT_EQ(record.AttachmentList[1].AttachmentName, "broken.storereceipt");
  EXPECT_EQ(record.AttachmentList[1].ContentBytes, "");
  EXPECT_THAT(record.AttachmentList[1].ContentError,
              HasSubstr("illegal base64 data at input byte"));
}

TEST(FetchMessagesTest, WritesUidListsAsTheServerExpects) {
  EXPECT_EQ(UidListText({7, 9}), "7,9");
  EXPECT_EQ(UidListText({0, 5}), "5");
  EXPECT_EQ(UidListText({}), "1:*");

  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Server(kOverview, "* 1 FETCH (UID 42)\r\n", written);
  core::Result<MessageMap> messages = FetchMessages(*connection, {});
  ASSERT_OK(messages);
  EXPECT_THAT(*written,
              ElementsAre("UID FETCH 1:* ALL", "UID FETCH 1:* BODY.PEEK[]"));
  // A body line without BODY[] leaves the message's own parts empty.
  EXPECT_EQ(messages->at(42).SubjectLine, "");
}

TEST(FetchMessagesTest, ExpungedUidGivesNothingAndNoBodyFetch) {
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Server("", "", written);
  core::Result<MessageMap> messages = FetchMessages(*connection, {42});
  ASSERT_OK(messages);
  EXPECT_THAT(*messages, IsEmpty());
  EXPECT_THAT(*written, ElementsAre("UID FETCH 42 ALL"));
}

TEST(FetchMessagesTest, FailuresOfTheBodyFetch) {
  auto vanished =
      Server(kOverview, "", std::make_shared<std::vector<std::string>>());
  EXPECT_EQ(FetchMessages(*vanished, {42}).error().message(),
            "unable to parse Fetch line \"\"");

  // Another message's body answers nothing that was asked: the message
  // went away between the two commands, as with an empty reply.
  auto stranger =
      Server(kOverview, "* 3 EXISTS\r\n* 1 FETCH (UID 43 BODY[] {0}\r\n)\r\n",
             std::make_shared<std::vector<std::string>>());
  EXPECT_EQ(FetchMessages(*stranger, {42}).error().message(),
            "IMAP0:: no FETCH line for UID 42 in the reply");

  // A message the decoder rejects is an error for its UID, not a silence.
  auto rejected = Server(
      kOverview,
      "* 1 FETCH (UID 42 BODY[] " + Literal(" folded first\r\n\r\nx") + ")\r\n",
      std::make_shared<std::vector<std::string>>());
  EXPECT_THAT(
      FetchMessages(*rejected, {42}).error().message(),
      ::testing::AllOf(::testing::StartsWith("message UID 42: "),
                       HasSubstr("malformed MIME header initial line")));
}

// The decoder quotes the sender's header line; what a terminal would obey
// comes escaped, the rest as written.
TEST(FetchMessagesTest, RejectionQuotesTheMessageWithControlsEscaped) {
  auto rejected = Server(
      kOverview,
      "* 1 FETCH (UID 42 BODY[] " +
          Literal("Subject: \"a\x1b[31m\a\r\xc2\x9b\x9b\xe9\"\r\n\r\nx") +
          ")\r\n",
      std::make_shared<std::vector<std::string>>());
  EXPECT_EQ(FetchMessages(*rejected, {42}).error().message(),
            "message UID 42: Failed to ReadParts: malformed MIME header line: "
            "Subject: \"a\\x1b[31m\\a\\r\\u009b\\x9b\xe9\"");
}

TEST(FetchMessagesTest, ShapeErrorsOfTheOverviewAreNotRetried) {
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Server("* 1 FETCH (UID 42 MODSEQ (5))\r\n", "", written);
  connection->Options.command_retries = 3;
  EXPECT_THAT(FetchMessages(*connection, {42}).error().message(),
              HasSubstr("expected TLiteral token in root"));
  EXPECT_THAT(*written, ElementsAre("UID FETCH 42 ALL"));
}

TEST(FetchMessagesTest, RetriesOnAReopenedConnectionAndReportsEachFailure) {
  setenv("SSL_CERT_FILE", testing::GetTestCertificates().ca_file.c_str(), 1);
  testing::ScriptedImapServer server;
  server.On("UID FETCH 42 ALL", {{kOverview + "$TAG OK done\r\n"}});
  server.On("UID FETCH 42 BODY",
            {{"* 1 FETCH (UID 42 BODY[] {900}\r\npartial",
              testing::ScriptedReply::kDrop},
             {"* 1 FETCH (UID 42 BODY[] " + Literal(kReceipt) +
              ")\r\n$TAG OK done\r\n"}});
  std::string out;
  ConnectionOptions options;
  options.read_timeout = std::chrono::milliseconds(5000);
  options.retry_environment.sleep = [](std::chrono::milliseconds) {};
  options.line_sink = [&out](std::string_view line) { out += line; };
  core::Result<std::unique_ptr<ImapConnection>> connection =
      OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
  ASSERT_OK(connection);
  ASSERT_OK(ExamineMailbox(**connection, "INBOX"));

  core::Result<MessageMap> messages = FetchMessages(**connection, {42});
  ASSERT_OK(messages);
  EXPECT_EQ(messages->at(42).AttachmentList.at(0).ContentBytes, "RECEIPT");
  EXPECT_THAT(out, HasSubstr("\x1b[1;31m"));
  EXPECT_THAT(out, HasSubstr(":INBOX"));
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID FETCH 42 ALL", "UID FETCH 42 BODY.PEEK[]",
                          "LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID FETCH 42 BODY.PEEK[]"));
}

}  // namespace
}  // namespace tessaline::imap
