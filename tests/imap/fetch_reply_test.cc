#include "imap/fetch_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

TEST(ParseFetchReplyTest, SplitsItemsOfEveryLine) {
  const std::string reply =
      "* 1 FETCH (UID 42 FLAGS (\\Seen $Forwarded) RFC822.SIZE 2048 "
      "INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\")\r\n"
      "* 2 FETCH (UID 43 BODY[] {5}\r\nab)\"c)\r\n";
  Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  ASSERT_EQ(parsed->lines.size(), 2u);
  EXPECT_EQ(PrintTokenList(parsed->lines[0]),
            "[(TLiteral UID) (TNumber 42) (TLiteral FLAGS) (TContainer "
            "children: [(TLiteral \\Seen) (TLiteral Forwarded)]) (TLiteral "
            "RFC822.SIZE) (TNumber 2048) (TLiteral INTERNALDATE) (TQuoted, "
            "len 26, chars 26 \" 5-Jan-2024 08:01:02 +0100\")]");
  const TokenList& second = parsed->lines[1];
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2].Text, "BODY[]");
  EXPECT_EQ(second[3].Kind, TokenKind::kAtom);
  EXPECT_EQ(second[3].Text, "ab)\"c");  // literal bytes are not scanned
}

TEST(ParseFetchReplyTest, ClassifiesBareWordsAndQuotedStrings) {
  const std::string reply =
      "* 1 FETCH (NIL nil 2147483647 2147483648 \"a\\\\b\" \"say "
      "\\\"hi\\\"\" {0}\r\n \xe9t\xe9)\r\n";
  Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  const TokenList& items = parsed->lines[0];
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].Kind, TokenKind::kNil);
  EXPECT_EQ(items[1].Kind, TokenKind::kLiteral);  // NIL is upper case only
  EXPECT_EQ(items[2].Kind, TokenKind::kNumber);
  EXPECT_EQ(items[3].Kind, TokenKind::kLiteral);  // beyond 32 bits
  EXPECT_EQ(items[4].Text, "a\\\\b");             // both backslashes kept
  EXPECT_EQ(items[5].Text, "say \"hi\"");
  EXPECT_EQ(items[6].Kind, TokenKind::kAtom);
  EXPECT_EQ(items[6].Text, "");
  EXPECT_EQ(items[7].Text, "\xe9t\xe9");  // Latin-1 letters are word bytes
}

TEST(ParseFetchReplyTest, RejectsLinesThatAreNotFetchLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(unable to parse Fetch line "")"},
      {"* 3 EXISTS\r\n", R"(unable to parse Fetch line "* 3 EXISTS\r")"},
      {"* 1 FETCH (UID 1)\r\n* 2 EXPUNGE\r\n",
       R"(unable to parse Fetch line "* 2 EXPUNGE\r")"},
      {"+ x\r\n", R"(unable to parse Fetch line "+ ")"},
      {"* 99999999999 FETCH (UID 1)\r\n",
       R"(unable to parse Fetch line "* 99999999999 ")"},
      {"* 1 fetch (UID 1)\r\n", R"(unable to parse Fetch line "* 1 fetch ")"},
      {"*", R"(unable to parse Fetch line "*")"},
  };
  for (const auto& [reply, message] : cases) {
    EXPECT_EQ(ParseFetchReply(reply).error().message(), message) << reply;
  }
}

TEST(ParseFetchReplyTest, FailsOnBrokenShapesWithoutReadingPastTheEnd) {
  const std::string cases[] = {
      "* 1 FETCH",
      "* 1 FETCH (UID 1",
      "* 1 FETCH (UID 1)",
      "* 1 FETCH (UID 1)\r",
      "* 1 FETCH (UID 1)x\r\n",
      "* 1 FETCH (A \"open)\r\n",
      "* 1 FETCH (BODY[] {10}\r\nshort)\r\n",
      "* 1 FETCH (BODY[] {3}x\r\nabc)\r\n",
      "* 1 FETCH (BODY[] {}\r\n)\r\n",
      "* 1 FETCH (BODY[] {99999999999}\r\n)\r\n",
      "* 1 FETCH (A ((((deep)))))\r\n",
  };
  for (const std::string& reply : cases) {
    EXPECT_FALSE(ParseFetchReply(reply).ok()) << reply;
  }
  EXPECT_EQ(ParseFetchReply("* 1 FETCH (B {x}\r\n)\r\n").error().message(),
            R"(parsing "": invalid syntax)");
  EXPECT_OK(ParseFetchReply("* 1 FETCH (A (((three))))\r\n"));
}

TEST(CheckTokenKindTest, DescribesTheOffendingTokenAndLine) {
  const std::string reply = "* 1 FETCH (FLAGS (\\Seen 123) UID x)\r\n";
  Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  const TokenList& line = parsed->lines[0];
  const ReplyContext where{3, "INBOX"};
  EXPECT_TRUE(CheckTokenKind(where, line[1], {TokenKind::kContainer}, line,
                             "after FLAGS")
                  .ok());
  EXPECT_EQ(CheckTokenKind(where, line[1].Children[1], {TokenKind::kLiteral},
                           line, "for FLAGS[1]")
                .message(),
            "IMAP3:INBOX: expected TLiteral token for FLAGS[1], got (TNumber "
            "123) in [(TLiteral FLAGS) (TContainer children: [(TLiteral "
            "\\Seen) (TNumber 123)]) (TLiteral UID) (TLiteral x)]");
  EXPECT_EQ(
      CheckTokenKind(where, line[3], {TokenKind::kQuoted, TokenKind::kNil},
                     TokenList{}, "for ENVELOPE[0]")
          .message(),
      "IMAP3:INBOX: expected TQuoted|TNil token for ENVELOPE[0], got "
      "(TLiteral x) in []");
}

}  // namespace
}  // namespace tessaline::imap
