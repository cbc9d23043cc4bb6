/*
 * Checks how a text is cut into tokens through a position the caller keeps, and how a string is
 * wrapped in quotes for sending. AllTokens repeats the call until it gets an empty token, which
 * means the end. The quoting tests pair the escaping itself with the test for strings that quoting
 * cannot carry.
 */
#include "imap/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/quoted_string.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> AllTokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t position = 0;
  // Bounded: a call either returns a token or reaches the end.
  for (size_t i = 0; i <= text.size(); ++i) {
    const std::string_view token =
        NextTokenIn(text, position, kTokenDelimiters);
    if (token.empty()) break;
    tokens.emplace_back(token);
  }
  return tokens;
}

TEST(TokenizerTest, SkipsLeadingDelimitersAndStopsAtTheEnd) {
  EXPECT_THAT(AllTokens("* SEARCH 1 2\r\n"),
              ElementsAre("*", "SEARCH", "1", "2"));
  EXPECT_THAT(AllTokens("  a\r\n\r\nb"), ElementsAre("a", "b"));
  EXPECT_THAT(AllTokens(""), ElementsAre());
  EXPECT_THAT(AllTokens(" \r\n"), ElementsAre());
}

TEST(TokenizerTest, PositionMovesPastTheDelimiterOrToTheEnd) {
  size_t position = 0;
  EXPECT_EQ(NextTokenIn("ab cd", position, " "), "ab");
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(NextTokenIn("ab cd", position, " "), "cd");
  // The last token ends at the text's end, so position becomes 5, the length, with no delimiter to
  // step over.
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(NextTokenIn("ab cd", position, " "), "");
  EXPECT_EQ(position, 5u);
  position = 99;  // beyond the text: nothing left
  EXPECT_EQ(NextTokenIn("ab", position, " "), "");
}

TEST(QuotedStringTest, EscapesOnlyBackslashAndQuote) {
  EXPECT_EQ(QuotedString("INBOX"), "\"INBOX\"");
  EXPECT_EQ(QuotedString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuotedString(""), "\"\"");
  EXPECT_EQ(QuotedString("Caf\xc3\xa9 &AOk-"), "\"Caf\xc3\xa9 &AOk-\"");
}

TEST(QuotedStringTest, LineBreaksAndNulCannotBeSent) {
  EXPECT_TRUE(CanSendQuoted("Sent Items \xe9"));
  EXPECT_FALSE(CanSendQuoted("a\rb"));
  EXPECT_FALSE(CanSendQuoted("a\nb"));
  // The explicit length 3 keeps the NUL inside the view; a bare literal would stop at "a" and
  // pass.
  EXPECT_FALSE(CanSendQuoted(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace tessaline::imap
