#include "imap/overview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/date_time.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

constexpr ReplyContext kWhere{2, "INBOX"};

// Envelope words pass through; "=?bad?" fails, like an unknown charset.
core::Result<std::string> PlainWords(std::string_view text) {
  if (text.find("=?bad?") != std::string_view::npos) {
    return core::Error("unsupported charset \"bad\"");
  }
  return std::string(text);
}

core::Result<MessageRecord> Overview(const std::string& items) {
  static std::string reply;  // tokens point into it while the test reads
  reply = "* 1 FETCH (" + items + ")\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  if (!parsed.ok()) return parsed.error();
  MessageRecord record;
  if (core::Error error =
          ReadOverviewItems(kWhere, parsed->lines.at(0), PlainWords, record)) {
    return error;
  }
  return record;
}

TEST(DateTimeTest, ReadsBothFormsIntoUtc) {
  const std::pair<std::string, std::string> internal[] = {
      {" 5-Jan-2024 08:01:02 +0100", "2024-01-05T07:01:02Z"},
      {"05-jan-2024 8:01:02 -0230", "2024-01-05T10:31:02Z"},
      {"29-Feb-2024 23:59:59 +0000", "2024-02-29T23:59:59Z"},
      {"1-JAN-1970 00:00:00 +0000", "1970-01-01T00:00:00Z"},
  };
  for (const auto& [text, utc] : internal) {
    core::Result<Instant> parsed = ParseInternalDate(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
    EXPECT_EQ(FormatInstant(*parsed), utc) << text;
  }
  for (const char* bad :
       {"", "5-Jan-2024 08:01:02", "5-Jan-2024 08:01:02 +0100 ",
        "30-Feb-2024 08:01:02 +0100", "5-Jan-24 08:01:02 +0100",
        "5-Foo-2024 08:01:02 +0100", "5-Jan-2024 24:00:00 +0000",
        "  5-Jan-2024 08:01:02 +0100", "5-Jan-2024 08:01:02 +01"}) {
    EXPECT_FALSE(ParseInternalDate(bad).ok()) << bad;
  }
  core::Result<Instant> sent =
      ParseEnvelopeDate("fri,  5 JAN 2024 08:01:02 +0100");
  ASSERT_OK(sent);
  EXPECT_EQ(FormatInstant(*sent), "2024-01-05T07:01:02Z");
  for (const char* bad :
       {"5 Jan 2024 08:01:02 +0100", "Fri, 5 Jan 2024 08:01:02 +0100 (CET)",
        "Fri, 5 Jan 2024 08:01:02 GMT", "Fri,5 Jan 2024 08:01:02 +0100"}) {
    EXPECT_FALSE(ParseEnvelopeDate(bad).ok()) << bad;
  }
  EXPECT_EQ(FormatInstant(Instant{}), "0001-01-01T00:00:00Z");
}

TEST(OverviewTest, ReadsEveryItem) {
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
  EXPECT_EQ(record->FlagNames,
            (std::vector<std::string>{"\\Seen", "Forwarded"}));
  EXPECT_EQ(record->ByteSize, 2048u);
  EXPECT_EQ(FormatInstant(record->ReceivedTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(FormatInstant(record->SentTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(record->SubjectLine, "Receipt");
  EXPECT_EQ(record->FromAddresses,
            (AddressMap{{"sales@shop.example", "Shop"}}));
  EXPECT_EQ(record->ReplyToAddresses,
            (AddressMap{{"reply@shop.example", "Shop"}}));
  // A later address with the same key replaces the earlier one.
  EXPECT_EQ(record->ToAddresses, (AddressMap{{"me@home.example", "Me Too"}}));
  EXPECT_TRUE(record->CcAddresses.empty());
  EXPECT_EQ(record->MessageIdHeader, "<id@shop>");
}

TEST(OverviewTest, UnreadableSentDateIsUnknownNotAnError) {
  core::Result<MessageRecord> record = Overview(
      "ENVELOPE (\"Fri, 5 Jan 2024 08:01:02 +0100 (CET)\" NIL NIL NIL NIL "
      "((NIL NIL \"a\" \"b\")) NIL NIL NIL NIL)");
  ASSERT_OK(record);
  EXPECT_TRUE(record->SentTime.IsZero());
  EXPECT_EQ(record->ToAddresses, (AddressMap{{"a@b", ""}}));
}

// Dovecot sends a display name holding a quote or 8-bit text, and any
// such date, as a literal; a message must not fail for it.
TEST(OverviewTest, StringFieldsMayBeLiterals) {
  core::Result<MessageRecord> record = Overview(
      "ENVELOPE ({30}\r\nFri, 5 Jan 2024 08:01:02 +0100 NIL "
      "(({8}\r\nDoe, \"J\" NIL {5}\r\nsales {12}\r\nshop.example)) NIL NIL "
      "((\"M\xC3\xBCller\" NIL \"me\" \"home\")) NIL NIL NIL NIL)");
  ASSERT_OK(record);
  EXPECT_EQ(FormatInstant(record->SentTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(record->FromAddresses,
            (AddressMap{{"sales@shop.example", "Doe, \"J\""}}));
  EXPECT_EQ(record->ToAddresses, (AddressMap{{"me@home", "M\xC3\xBCller"}}));
  EXPECT_EQ(Overview("ENVELOPE (NIL NIL ((NIL NIL 5 \"b\")) NIL NIL NIL NIL "
                     "NIL NIL NIL)")
                .error()
                .message(),
            "IMAP2:INBOX: expected TQuoted|TAtom|TNil token for FROM[0][2], "
            "got (TNumber 5) in [(TLiteral ENVELOPE) (TContainer children: "
            "[TNil TNil (TContainer children: [(TContainer children: [TNil "
            "TNil (TNumber 5) (TQuoted, len 1, chars 1 \"b\")])]) TNil TNil "
            "TNil TNil TNil TNil TNil])]");
}

TEST(OverviewTest, RejectsWrongShapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"FLAGS (\\Seen 123)",
       "IMAP2:INBOX: expected TLiteral token for FLAGS[1], got (TNumber 123) "
       "in [(TLiteral FLAGS) (TContainer children: [(TLiteral \\Seen) "
       "(TNumber 123)])]"},
      {"UID 2147483648",
       "IMAP2:INBOX: expected TNumber token after UID, got (TLiteral "
       "2147483648) in [(TLiteral UID) (TLiteral 2147483648)]"},
      {"MODSEQ (5)",
       "IMAP2:INBOX: expected TLiteral token in root, got (TContainer "
       "children: [(TNumber 5)]) in [(TLiteral MODSEQ) (TContainer "
       "children: [(TNumber 5)])]"},
      {"UID", "IMAP2:INBOX: no value after UID in [(TLiteral UID)]"},
      {"INTERNALDATE \"yesterday\"",
       "parsing time \"yesterday\": not of the form \"02-Jan-2006 15:04:05 "
       "-0700\""},
      {"ENVELOPE (NIL NIL)",
       "IMAP2:INBOX: ENVELOPE has 2 fields, not 10, in [(TLiteral ENVELOPE) "
       "(TContainer children: [TNil TNil])]"},
  };
  for (const auto& [items, message] : cases) {
    EXPECT_EQ(Overview(items).error().message(), message) << items;
  }
  EXPECT_FALSE(Overview("ENVELOPE (NIL NIL ((NIL NIL \"a\")) NIL NIL NIL NIL "
                        "NIL NIL NIL)")
                   .ok());
  EXPECT_FALSE(Overview("ENVELOPE (NIL \"=?bad?Q?x?=\" NIL NIL NIL NIL NIL "
                        "NIL NIL NIL)")
                   .ok());
  EXPECT_FALSE(Overview("ENVELOPE (NIL NIL \"x\" NIL NIL NIL NIL NIL NIL "
                        "NIL)")
                   .ok());
}

TEST(BodyItemsTest, FindsUidAndRawMessage) {
  const std::string reply =
      "* 1 FETCH (UID 9 BODY[] {4}\r\nraw!)\r\n* 2 FETCH (UID 10)\r\n"
      "* 3 FETCH (FLAGS (\\Seen) UID 11)\r\n"
      "* 4 FETCH (UID 12 MODSEQ (5))\r\n* 5 FETCH (UID 13 FLAGS \\Seen)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  core::Result<BodyItems> first = ReadBodyItems(kWhere, parsed->lines[0]);
  ASSERT_OK(first);
  EXPECT_EQ(first->uid, 9);
  EXPECT_TRUE(first->has_body);
  EXPECT_EQ(first->raw, "raw!");
  core::Result<BodyItems> second = ReadBodyItems(kWhere, parsed->lines[1]);
  ASSERT_OK(second);
  EXPECT_FALSE(second->has_body);
  // A flag change of the message itself may come in the body reply.
  core::Result<BodyItems> third = ReadBodyItems(kWhere, parsed->lines[2]);
  ASSERT_OK(third);
  EXPECT_EQ(third->uid, 11);
  EXPECT_FALSE(third->has_body);
  // Any other list value still fails the key check.
  EXPECT_EQ(ReadBodyItems(kWhere, parsed->lines[3]).error().message(),
            "IMAP2:INBOX: expected TLiteral token in root, got (TContainer "
            "children: [(TNumber 5)]) in [(TLiteral UID) (TNumber 12) "
            "(TLiteral MODSEQ) (TContainer children: [(TNumber 5)])]");
  EXPECT_THAT(ReadBodyItems(kWhere, parsed->lines[4]).error().message(),
              ::testing::HasSubstr("expected TContainer token after FLAGS"));
}

// One message's items may come in several lines, a flag change among them:
// a later line sets only the fields of the items it carries.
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
  MessageRecord record;
  for (const TokenList& line : parsed->lines) {
    ASSERT_OK(ReadOverviewItems(kWhere, line, PlainWords, record));
  }
  EXPECT_EQ(record.MessageUid, 9);
  EXPECT_EQ(record.FlagNames, std::vector<std::string>{"\\Flagged"});
  EXPECT_EQ(FormatInstant(record.ReceivedTime), "2024-01-05T07:01:02Z");
  EXPECT_EQ(record.ByteSize, 7u);
  // A new envelope replaces the whole of the old one.
  EXPECT_TRUE(record.SentTime.IsZero());
  EXPECT_EQ(record.SubjectLine, "t");
  EXPECT_TRUE(record.FromAddresses.empty());
  EXPECT_EQ(record.ToAddresses, (AddressMap{{"b@x", ""}}));
}

}  // namespace
}  // namespace tessaline::imap
