/*
 * Checks how FETCH replies become message records and message bodies. A reply's text goes through
 * ParseFetchReply, which yields one token list per line; ReadOverviewItems then fills a record
 * from a line, ReadBodyItems reads a single line of a body reply, and ReadBodyReply gathers the
 * bodies of a whole reply by UID. The tokens refer to the reply's text, so that text has to
 * outlive them. The readers are strict about the UID and the message literal and lenient about the
 * other items tried here.
 */
#include "imap/overview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/date_time.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

// Put in front of the readers' error messages, where it appears as "IMAP2:INBOX: ".
constexpr ReplyContext kWhere{2, "INBOX"};

// Wraps the items in a one-line reply and runs both steps, parsing and reading. An error from
// either comes back the same way, so a test can compare its message directly.
core::Result<MessageRecord> Overview(const std::string& items) {
  static std::string reply;  // tokens point into it while the test reads
  // Each call overwrites the text of the call before, so nothing that points into an earlier reply
  // may be used after the next call.
  reply = "* 1 FETCH (" + items + ")\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  if (!parsed.ok()) return parsed.error();
  MessageRecord record;
  if (core::Error error =
          ReadOverviewItems(kWhere, parsed->lines.at(0), record)) {
    return error;
  }
  return record;
}

// The offset is subtracted to reach UTC: 08:01:02 +0100 becomes 07:01:02, and 8:01:02 -0230
// becomes 10:31:02. Months are read in any letter case, and the day may have one digit, with or
// without a single blank before it.
TEST(DateTimeTest, ReadsInternalDatesIntoUtc) {
  const std::pair<std::string, std::string> internal[] = {
      {" 5-Jan-2024 08:01:02 +0100", "2024-01-05T07:01:02Z"},
      {"05-jan-2024 8:01:02 -0230", "2024-01-05T10:31:02Z"},
      {"29-Feb-2024 23:59:59 +0000", "2024-02-29T23:59:59Z"},
      {"1-JAN-1970 00:00:00 +0000", "1970-01-01T00:00:00Z"},
      {"8-Mar-2023 10:00:00 +0000", "2023-03-08T10:00:00Z"},
  };
  for (const auto& [text, utc] : internal) {
    core::Result<Instant> parsed = ParseInternalDate(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
    EXPECT_EQ(FormatInstant(*parsed), utc) << text;
  }
  // The whole text must fit the form. A missing or shortened offset, a blank at the end, a second
  // blank in front, a two-digit year, hour 24 and days that do not exist are all refused. 29
  // February 2024 passes above, 30 February does not.
  for (const char* bad :
       {"", "5-Jan-2024 08:01:02", "5-Jan-2024 08:01:02 +0100 ",
        "30-Feb-2024 08:01:02 +0100", "5-Jan-24 08:01:02 +0100",
        "5-Foo-2024 08:01:02 +0100", "5-Jan-2024 24:00:00 +0000",
        "  5-Jan-2024 08:01:02 +0100", "5-Jan-2024 08:01:02 +01",
        "00-Jan-0000 00:00:00 +0000"}) {
    EXPECT_FALSE(ParseInternalDate(bad).ok()) << bad;
  }
  // An Instant nobody has set prints as the first moment of year 1, which is how the tests below
  // recognise a date that was not read.
  EXPECT_EQ(FormatInstant(Instant{}), "0001-01-01T00:00:00Z");
}

TEST(OverviewTest, ReadsUidAndReceivedTime) {
  core::Result<MessageRecord> record = Overview(
      "UID 42 FLAGS (\\Seen $Forwarded) RFC822.SIZE 2048 "
      "INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" ENVELOPE ("
      "\"Fri, 5 Jan 2024 08:01:02 +0100\" {7}\r\nReceipt "
      "((\"Shop\" NIL \"Sales\" \"Shop.Example\")) NIL "
      "((\"Shop\" NIL \"reply\" \"shop.example\")) "
      "((NIL NIL \"me\" \"home.example\")(\"Me Too\" NIL \"ME\" "
      "\"home.example\")) NIL NIL NIL \"<id@shop>\")");
  ASSERT_OK(record);
  EXPECT_EQ(record->MessageUid, 42);
  EXPECT_EQ(FormatInstant(record->ReceivedTime), "2024-01-05T07:01:02Z");
  // An overview carries no BODY[] item, so the raw message stays empty.
  EXPECT_EQ(record->RawMessage.view(), "");
}

// Only the UID must read right. Whatever else the overview holds, a field
// that cannot be read is empty and the message is fetched as usual; an
// item nobody asked for is passed over whole, whatever its value.
TEST(OverviewTest, DefectsOtherThanTheUidCostNothing) {
  // There is no field for the UID because it is 42 in every shape.
  struct Shape {
    const char* what;
    std::string items;
    std::string received;  // FormatInstant of ReceivedTime
  };
  // Mostly placed after the item under test. If that item were skipped too short or too far, the
  // date behind it would not be found, so reading it proves that the reader went on at the right
  // token.
  const std::string kDate = "INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\"";
  const std::string kReceived = "2024-01-05T07:01:02Z";
  const std::string kZero = "0001-01-01T00:00:00Z";
  // The unknown item with a literal is a trap: its 12 bytes are "UID 99 (a b)", and a reader that
  // looked inside would take 99 for the UID. The size 4294967296 is 2 to the 32nd, one more than
  // 32 bits can hold, and is still passed over.
  const Shape shapes[] = {
      {"Domino's date", "UID 42 INTERNALDATE \"00-Jan-0000 00:00:00 +0000\"",
       kZero},
      {"unpadded day", "UID 42 INTERNALDATE \"8-Mar-2023 10:00:00 +0000\"",
       "2023-03-08T10:00:00Z"},
      {"a date that is no date", "UID 42 INTERNALDATE \"yesterday\"", kZero},
      {"a date of another kind", "UID 42 INTERNALDATE 20240105", kZero},
      {"a date as a literal",
       "UID 42 INTERNALDATE {26}\r\n 5-Jan-2024 "
       "08:01:02 +0100",
       kReceived},
      {"no value after the date", "UID 42 INTERNALDATE", kZero},
      {"a nine-field envelope",
       "UID 42 ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL) " + kDate,
       kReceived},
      {"a two-field envelope", "UID 42 ENVELOPE (NIL NIL) " + kDate, kReceived},
      {"an unknown charset in the subject",
       "UID 42 ENVELOPE (NIL \"=?x-unknown-charset?Q?abc?=\" NIL NIL NIL "
       "NIL NIL NIL NIL NIL) " +
           kDate,
       kReceived},
      {"raw 8-bit in the envelope",
       "UID 42 ENVELOPE (NIL \"Quittung f\xFCr M\xE4rz\" ((\"M\xFCller\" NIL "
       "\"m\" \"x\")) NIL NIL NIL NIL NIL NIL NIL) " +
           kDate,
       kReceived},
      {"an address of three fields",
       "UID 42 ENVELOPE (NIL NIL ((NIL NIL \"a\")) NIL NIL NIL NIL NIL NIL "
       "NIL) " +
           kDate,
       kReceived},
      {"a number where an address stands",
       "UID 42 ENVELOPE (NIL NIL ((NIL NIL 5 \"b\")) NIL NIL NIL NIL NIL NIL "
       "NIL) " +
           kDate,
       kReceived},
      {"a flag of digits", "UID 42 FLAGS (\\Seen 123) " + kDate, kReceived},
      {"flags without a list", "UID 42 FLAGS \\Seen " + kDate, kReceived},
      {"MODSEQ", "UID 42 MODSEQ (12345) " + kDate, kReceived},
      {"X-GM-LABELS and X-GM-MSGID",
       "X-GM-LABELS (\\Inbox \"Receipts 2024\") UID 42 X-GM-MSGID "
       "1278455344230334865 " +
           kDate,
       kReceived},
      {"EMAILID and THREADID",
       "UID 42 EMAILID (M6d99ac3275bb4e) THREADID (T64b478a75b7ea9) " + kDate,
       kReceived},
      {"an unknown item with a literal",
       "X-SUMMARY {12}\r\nUID 99 (a b) UID 42 " + kDate, kReceived},
      {"a size beyond 32 bits", "UID 42 RFC822.SIZE 4294967296 " + kDate,
       kReceived},
      {"the UID alone", "UID 42", kZero},
  };
  for (const Shape& shape : shapes) {
    core::Result<MessageRecord> record = Overview(shape.items);
    ASSERT_TRUE(record.ok()) << shape.what << ": " << record.error().message();
    EXPECT_EQ(record->MessageUid, 42) << shape.what;
    EXPECT_EQ(FormatInstant(record->ReceivedTime), shape.received)
        << shape.what;
  }
}

// A UID must be a number that fits 32 signed bits. 2147483648 is one too large, so it arrives as a
// TLiteral and not a TNumber, which is why the message names that kind. The message also lists the
// tokens of the line, so changing how tokens print changes these texts.
TEST(OverviewTest, RejectsAUidThatDoesNotRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"UID 2147483648",
       "IMAP2:INBOX: expected TNumber token after UID, got (TLiteral "
       "2147483648) in [(TLiteral UID) (TLiteral 2147483648)]"},
      {"UID (5)",
       "IMAP2:INBOX: expected TNumber token after UID, got (TContainer "
       "children: [(TNumber 5)]) in [(TLiteral UID) (TContainer children: "
       "[(TNumber 5)])]"},
      {"UID", "IMAP2:INBOX: no value after UID in [(TLiteral UID)]"},
  };
  for (const auto& [items, message] : cases) {
    EXPECT_EQ(Overview(items).error().message(), message) << items;
  }
}

TEST(BodyItemsTest, FindsUidAndRawMessage) {
  const std::string reply =
      "* 1 FETCH (UID 9 BODY[] {4}\r\nraw!)\r\n* 2 FETCH (UID 10)\r\n"
      "* 3 FETCH (FLAGS (\\Seen) UID 11)\r\n"
      "* 4 FETCH (UID 12 MODSEQ (5))\r\n* 5 FETCH (UID 13 FLAGS \\Seen)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  // Lines are counted from 0 here, while the reply numbers its messages from 1.
  core::Result<BodyItems> first = ReadBodyItems(kWhere, parsed->lines[0]);
  ASSERT_OK(first);
  EXPECT_EQ(first->uid, 9);
  EXPECT_TRUE(first->has_body);
  EXPECT_EQ(first->raw, "raw!");
  core::Result<BodyItems> second = ReadBodyItems(kWhere, parsed->lines[1]);
  ASSERT_OK(second);
  // A line without BODY[] is no error; has_body tells that case apart from a message that is
  // there.
  EXPECT_FALSE(second->has_body);
  // A flag change of the message itself may come in the body reply; any
  // other item, whatever its value, is passed over with it.
  for (const auto& [line, uid] : {std::pair{2, 11}, {3, 12}, {4, 13}}) {
    // The pairs hold the index of the line and its UID, so {2, 11} is the line that starts with "*
    // 3 FETCH".
    core::Result<BodyItems> body = ReadBodyItems(kWhere, parsed->lines[line]);
    ASSERT_OK(body);
    EXPECT_EQ(body->uid, uid);
    EXPECT_FALSE(body->has_body);
  }
}

// The message's shapes that real servers send around BODY[]: items
// nobody asked for, and the UID after the message (Proton's Bridge).
TEST(BodyItemsTest, ItemsAroundTheMessageArePassedOver) {
  const std::string shapes[] = {
      "* 1 FETCH (UID 42 RFC822.SIZE 4 BODY[] {4}\r\nraw!)\r\n",
      "* 1 FETCH (BODY[] {4}\r\nraw! UID 42)\r\n",
      "* 1 FETCH (UID 42 MODSEQ (12345) BODY[] {4}\r\nraw! X-GM-LABELS "
      "(\\Inbox) EMAILID (M1))\r\n",
      "* 1 FETCH (FLAGS (\\Seen) BODY[] {4}\r\nraw! FLAGS (\\Seen) UID "
      "42)\r\n",
  };
  for (const std::string& reply : shapes) {
    core::Result<FetchReply> parsed = ParseFetchReply(reply);
    ASSERT_OK(parsed);
    // Bodies are filed by UID, yet the UID can follow the message in its line. The reader
    // therefore cannot file a body until it has seen the rest of that line.
    core::Result<MessageBodies> bodies = ReadBodyReply(kWhere, *parsed, {42});
    ASSERT_TRUE(bodies.ok()) << reply << bodies.error().message();
    // Exactly one entry: the items around the message must not produce a second one.
    ASSERT_EQ(bodies->size(), 1u) << reply;
    EXPECT_EQ(bodies->at(42), "raw!") << reply;
  }
}

// NIL in place of the message is an error naming the token found, so it cannot pass for an empty
// message.
TEST(BodyItemsTest, TheMessageMustBeALiteral) {
  const std::string reply = "* 1 FETCH (UID 42 BODY[] NIL)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  EXPECT_EQ(ReadBodyReply(kWhere, *parsed, {42}).error().message(),
            "IMAP2:INBOX: expected TAtom token after BODY[], got TNil in "
            "[(TLiteral UID) (TNumber 42) (TLiteral BODY[]) TNil]");
}

// One message's items may come in several lines, a flag change among them:
// a later line sets only the fields of the items it carries, and a line
// of flags alone in the body reply takes the message away from no one.
TEST(OverviewItemsTest, LaterLinesUpdateOnlyTheirItems) {
  const std::string reply =
      "* 1 FETCH (UID 9 FLAGS (\\Seen) INTERNALDATE \" 5-Jan-2024 08:01:02 "
      "+0100\" RFC822.SIZE 7 ENVELOPE (\"Fri, 5 Jan 2024 08:00:00 +0100\" "
      "\"s\" ((NIL NIL \"a\" \"x\")) NIL NIL NIL NIL NIL NIL NIL))\r\n"
      "* 1 FETCH (UID 9 FLAGS (\\Flagged))\r\n"
      "* 1 FETCH (ENVELOPE (NIL \"t\" NIL NIL NIL ((NIL NIL \"b\" \"x\")) "
      "NIL NIL NIL NIL))\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  // One record is handed to every line in turn, so what an earlier line set must survive the later
  // ones.
  MessageRecord record;
  for (const TokenList& line : parsed->lines) {
    ASSERT_OK(ReadOverviewItems(kWhere, line, record));
  }
  // The third line has no UID and only the first has a date, so both values must have been kept
  // from before.
  EXPECT_EQ(record.MessageUid, 9);
  EXPECT_EQ(FormatInstant(record.ReceivedTime), "2024-01-05T07:01:02Z");

  const std::string body =
      "* 1 FETCH (UID 9 BODY[] {4}\r\nraw!)\r\n"
      "* 1 FETCH (UID 9 FLAGS (\\Seen))\r\n* 2 FETCH (UID 10 FLAGS ())\r\n";
  core::Result<FetchReply> body_lines = ParseFetchReply(body);
  ASSERT_OK(body_lines);
  // No UIDs are asked for by name here, and the result still has an entry for each UID in the
  // reply.
  core::Result<MessageBodies> bodies = ReadBodyReply(kWhere, *body_lines, {});
  ASSERT_OK(bodies);
  // The later line for UID 9 has flags only and must not clear the body read before it.
  EXPECT_EQ(bodies->at(9), "raw!");
  // UID 10 came with flags alone. It has an entry, but one without a body, so at() does not throw.
  EXPECT_EQ(bodies->at(10), std::nullopt);
}

}  // namespace
}  // namespace tessaline::imap
