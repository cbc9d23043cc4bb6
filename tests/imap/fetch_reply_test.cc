#include "imap/fetch_reply.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

TEST(ParseFetchReplyTest, SplitsItemsOfEveryLine) {
  // The literal announces 5 bytes, ab)"c, so its parenthesis and quote must not close the list or
  // open a string; the parenthesis after them ends the items. The $ of $Forwarded is no word byte
  // and is dropped from the token.
  const std::string reply =
      "* 1 FETCH (UID 42 FLAGS (\\Seen $Forwarded) RFC822.SIZE 2048 "
      "INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\")\r\n"
      "* 2 FETCH (UID 43 BODY[] {5}\r\nab)\"c)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  // Must stop the test on a mismatch, since the indexing below would otherwise run past the
  // vector.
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
  // 2147483647 is the largest signed 32-bit value and stays a number; one more turns the word into
  // a TLiteral instead of an error. In quoted strings an escaped quote loses its backslash, while
  // a doubled backslash stays doubled. A literal of zero bytes still yields a token, which keeps
  // keys and values paired.
  const std::string reply =
      "* 1 FETCH (NIL nil 2147483647 2147483648 \"a\\\\b\" \"say "
      "\\\"hi\\\"\" {0}\r\n \xe9t\xe9)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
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

// Extension items keep their names whole, so that they pass over with
// their values; a hyphen that joins no two word bytes is still skipped.
TEST(ParseFetchReplyTest, HyphenatedNamesStayWhole) {
  // The minus of -5 has no word byte before it and the hyphen of a- has none after it, so they
  // give the number 5 and the word a.
  const std::string reply =
      "* 1 FETCH (X-GM-LABELS (\\Inbox) X-GM-MSGID 12 -5 a- $Junk)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  EXPECT_EQ(PrintTokenList(parsed->lines[0]),
            "[(TLiteral X-GM-LABELS) (TContainer children: [(TLiteral "
            "\\Inbox)]) (TLiteral X-GM-MSGID) (TNumber 12) (TNumber 5) "
            "(TLiteral a) (TLiteral Junk)]");
}

// A server may send news at any time: every line that is not a FETCH
// line is passed over whole, the literals it announces included.
TEST(ParseFetchReplyTest, PassesOverLinesThatAreNotFetchLines) {
  // The METADATA literal contains text shaped like a FETCH line; scanning it as a line would raise
  // the count above two. In "* OK FETCH completed" the word FETCH follows no message number, so it
  // makes no FETCH line.
  const std::string news[] = {
      "* 3 EXISTS\r\n",
      "* 2 EXPUNGE\r\n",
      "* FLAGS (\\Seen \\Flagged)\r\n",
      "* OK [UIDNEXT 9] next\r\n",
      "* OK FETCH completed\r\n",
      "+ x\r\n",
      "* METADATA INBOX (/private/comment {28}\r\n* 1 FETCH (UID 7 FLAGS "
      "1)\r\n)\r\n",
      "\r\n",
  };
  for (const std::string& line : news) {
    // News stands before, between and after the FETCH lines, so skipping is tried at the start, in
    // the middle and at the end of the reply.
    const std::string reply =
        line + "* 1 FETCH (UID 1)\r\n" + line + "* 2 FETCH (UID 2)\r\n" + line;
    core::Result<FetchReply> parsed = ParseFetchReply(reply);
    ASSERT_TRUE(parsed.ok()) << reply << parsed.error().message();
    ASSERT_EQ(parsed->lines.size(), 2u) << reply;
    EXPECT_EQ(PrintTokenList(parsed->lines[1]), "[(TLiteral UID) (TNumber 2)]");
  }
  // A reply of nothing but news succeeds with no lines, whereas an empty reply is an error.
  core::Result<FetchReply> only_news =
      ParseFetchReply("* 3 EXISTS\r\n* 1 RECENT\r\n");
  ASSERT_OK(only_news);
  EXPECT_TRUE(only_news->lines.empty());
}

TEST(ParseFetchReplyTest, RejectsFetchLinesItCannotRead) {
  // A numbered line whose keyword is FETCH in another letter case is an error, not news. The
  // message quotes the failing line as far as it was read, without the news before it: an
  // out-of-range message number stops after the second word. Literal sizes are checked on news
  // lines too, as with {5} followed by just two bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(unable to parse Fetch line "")"},
      {"* 99999999999 FETCH (UID 1)\r\n",
       R"(unable to parse Fetch line "* 99999999999 ")"},
      {"* 1 fetch (UID 1)\r\n", R"(unable to parse Fetch line "* 1 fetch ")"},
      {"* 3 EXISTS\r\n* 1 Fetch\r\n",
       R"(unable to parse Fetch line "* 1 Fetch\r")"},
      {"* OK {5}\r\nab",
       R"(malformed reply line: literal of 5 bytes exceeds the reply)"},
      {"* OK {99999999999}\r\n",
       R"(parsing "99999999999": value out of range)"},
  };
  for (const auto& [reply, message] : cases) {
    EXPECT_EQ(ParseFetchReply(reply).error().message(), message) << reply;
  }
}

// One untagged line as the reader hands it over: the literal is taken
// where the reader put it; news is no FETCH line; a second response on
// the same line is not one response.
TEST(ParseFetchLineTest, TakesTheLiteralTheReaderFramed) {
  const std::string line = "* 2 FETCH (UID 43 BODY[] {5}\r\nab)\"c)\r\n";
  FetchReply out;
  core::Result<bool> fetch = ParseFetchLine(line, {{30, 5}}, out);
  ASSERT_OK(fetch);
  EXPECT_TRUE(*fetch);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0][3].Text, "ab)\"c");

  fetch = ParseFetchLine("* 3 EXISTS\r\n", {}, out);
  ASSERT_OK(fetch);
  EXPECT_FALSE(*fetch);
  // A count the reader did not frame is not taken from the line.
  EXPECT_FALSE(ParseFetchLine(line, {}, out).ok());
  EXPECT_FALSE(
      ParseFetchLine("* 1 FETCH (UID 1)* 2 FETCH (UID 2)\r\n", {}, out).ok());
  EXPECT_EQ(out.lines.size(), 1u);
}

TEST(AnswersUidsTest, OnlyLinesWithAnAskedUidAnswer) {
  // 4294967296 does not fit 32 bits, so it arrives as a TLiteral rather than a number.
  const std::string reply =
      "* 1 FETCH (UID 42 FLAGS (\\Seen))\r\n"
      "* 5 FETCH (FLAGS (\\Seen))\r\n"
      "* 6 FETCH (UID 17 FLAGS ())\r\n"
      "* 7 FETCH (FLAGS (UID 42))\r\n"
      "* 8 FETCH (UID 4294967296)\r\n"
      "* 9 FETCH (UID)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  const std::vector<TokenList>& lines = parsed->lines;
  ASSERT_EQ(lines.size(), 6u);
  const std::set<int32_t> asked = {42};
  EXPECT_TRUE(AnswersUids(lines[0], asked));
  EXPECT_FALSE(AnswersUids(lines[1], asked));  // no UID item
  EXPECT_FALSE(AnswersUids(lines[2], asked));  // another message
  EXPECT_FALSE(AnswersUids(lines[3], asked));  // UID inside a list
  // A UID that is not a number answers, so its reading fails.
  EXPECT_TRUE(AnswersUids(lines[4], asked));
  EXPECT_FALSE(AnswersUids(lines[5], asked));  // a UID key with no value
  // Asked for every UID: every line with one answers.
  EXPECT_TRUE(AnswersUids(lines[2], {}));
  // An empty set lifts the choice of UID, but a line must still carry a UID item to answer.
  EXPECT_FALSE(AnswersUids(lines[1], {}));
}

TEST(ParseFetchReplyTest, FailsOnBrokenShapesWithoutReadingPastTheEnd) {
  // The first four cut one reply short at successive points: even a closed list fails until its
  // line end is complete. {10} is followed by just 8 bytes, and {3}x puts a byte between the brace
  // and the line end.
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
  // The message quotes an empty count, not the x found in its place.
  EXPECT_EQ(ParseFetchReply("* 1 FETCH (B {x}\r\n)\r\n").error().message(),
            R"(parsing "": invalid syntax)");
  // Three lists nested inside the item list are the deepest accepted; the fourth, in the last case
  // above, fails.
  EXPECT_OK(ParseFetchReply("* 1 FETCH (A (((three))))\r\n"));
}

TEST(CheckTokenKindTest, DescribesTheOffendingTokenAndLine) {
  const std::string reply = "* 1 FETCH (FLAGS (\\Seen 123) UID x)\r\n";
  core::Result<FetchReply> parsed = ParseFetchReply(reply);
  ASSERT_OK(parsed);
  const TokenList& line = parsed->lines[0];
  const ReplyContext where{3, "INBOX"};
  EXPECT_TRUE(CheckTokenKind(where, line[1], {TokenKind::kContainer}, line,
                             "after FLAGS")
                  .ok());
  // The offending token sits inside the FLAGS list, so the whole line is passed separately to let
  // the message show its surroundings.
  EXPECT_EQ(CheckTokenKind(where, line[1].Children[1], {TokenKind::kLiteral},
                           line, "for FLAGS[1]")
                .message(),
            "IMAP3:INBOX: expected TLiteral token for FLAGS[1], got (TNumber "
            "123) in [(TLiteral FLAGS) (TContainer children: [(TLiteral "
            "\\Seen) (TNumber 123)]) (TLiteral UID) (TLiteral x)]");
  // Several accepted kinds are joined with a bar in the order given, and an empty line prints as
  // [].
  EXPECT_EQ(
      CheckTokenKind(where, line[3], {TokenKind::kQuoted, TokenKind::kNil},
                     TokenList{}, "for ENVELOPE[0]")
          .message(),
      "IMAP3:INBOX: expected TQuoted|TNil token for ENVELOPE[0], got "
      "(TLiteral x) in []");
}

}  // namespace
}  // namespace tessaline::imap
