/*
 * Pins the exact text of the quoting, escaping and formatting helpers, and how errors and results
 * carry it. The two escaping tests run the same kind of table, so their rows show where the
 * notations agree and differ. Format is tried with quoting (%q) and with an Error as argument,
 * which ties it to the other helpers. The last two tests fix how an empty Error behaves when it is
 * wrapped or put into a Result.
 */
#include "application/core/format.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace tessaline {
namespace {

// Serves both tables below; in the second one `quoted` is the escaped text, with no surrounding
// quotes.
struct QuoteCase {
  std::string input;
  std::string quoted;
};

TEST(QuoteTest, EscapesExactlyWhatIsNotPrintable) {
  // The row with a NUL byte gives its length, since a plain literal would end at the first \x00.
  // Expectations with readable multi-byte characters are ordinary literals, because a raw string
  // would keep \xc3 as four characters.
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong slash
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc2\x85", R"("\u0085")"},            // NEL, a C1 control
      {"\xc2\xa0", R"("\u00a0")"},            // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},        // zero width space (Cf)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (Cf)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is a symbol
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::Quote(c.input), c.quoted) << c.quoted;
  }
}

// Only what a terminal obeys is escaped, in Quote's notation; the rest of
// the text, quotes, backslashes and invalid UTF-8 above 0x9F included,
// stays as it is.
TEST(EscapeControlCharactersTest, EscapesOnlyWhatATerminalObeys) {
  const QuoteCase cases[] = {
      {"", ""},
      {"say \"hi\" \\ there\t(tab kept)", "say \"hi\" \\ there\t(tab kept)"},
      {"a\x1b[31mred\rFAKE\a", R"(a\x1b[31mred\rFAKE\a)"},
      {std::string("\x00\n\b\f\v\x1f\x7f", 7), R"(\x00\n\b\f\v\x1f\x7f)"},
      {"caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9c",
       "caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9c"},
      {"\xc2\x9b"
       "2J \xc2\x85 \xc2\x80",
       R"(\u009b2J \u0085 \u0080)"},
      {"\xc2\xa0 \xe2\x80\x8b", "\xc2\xa0 \xe2\x80\x8b"},
      // Raw bytes outside valid UTF-8: 0x80 to 0x9F escaped as \x, the
      // bytes of Latin-1 letters kept.
      {"\x9b"
       "2J caf\xe9 \x85\x80\xff",
       "\\x9b2J caf\xe9 \\x85\\x80\xff"},
      {"\xf0\x9f\x98 \xc2\xc2\x9b", "\xf0\\x9f\\x98 \xc2\\u009b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::EscapeControlCharacters(c.input), c.quoted) << c.quoted;
  }
}

TEST(QuoteByteTest, QuotesOneByteAsCharacter) {
  EXPECT_EQ(core::QuoteByte('a'), "'a'");
  EXPECT_EQ(core::QuoteByte('\''), R"('\'')");
  EXPECT_EQ(core::QuoteByte('"'), "'\"'");
  EXPECT_EQ(core::QuoteByte('\n'), R"('\n')");
  EXPECT_EQ(core::QuoteByte(0), R"('\x00')");
  // The byte is taken as a code point, so 0xE9 comes out as the two UTF-8 bytes of U+00E9.
  EXPECT_EQ(core::QuoteByte(0xE9), "'\xc3\xa9'");
  EXPECT_EQ(core::QuoteByte(0x85), R"('\u0085')");
}

TEST(FormatTest, SubstitutesPlaceholdersInOrder) {
  EXPECT_EQ(core::Format("Connecting to: %s@%s:%d", "me", "host", 993),
            "Connecting to: me@host:993");
  EXPECT_EQ(core::Format("%d and %d", -5, int64_t{1} << 40),
            "-5 and 1099511627776");
  EXPECT_EQ(core::Format("invalid value %q for flag -%s: %v", "x\n", "port",
                         "parse error"),
            R"(invalid value "x\n" for flag -port: parse error)");
  EXPECT_EQ(core::Format("100%% %s", core::Error("boom")), "100% boom");
  // A placeholder without an argument leaves a marker in the text instead of failing.
  EXPECT_EQ(core::Format("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(core::Format("trailing %"), "trailing %");
}

TEST(ErrorTest, WrapPutsContextFirst) {
  const core::Error cause("connection refused");
  EXPECT_EQ(cause.Wrap("imap reconnect").message(),
            "imap reconnect: connection refused");
  // An empty Error stays a success when wrapped, so a caller can wrap without testing first.
  EXPECT_OK(core::Error().Wrap("context"));
  EXPECT_EQ(core::Errorf("imap command failed: %s", cause).message(),
            "imap command failed: connection refused");
}

TEST(ResultTest, HoldsValueOrError) {
  core::Result<int> good(7);
  ASSERT_OK(good);
  EXPECT_EQ(*good, 7);
  core::Result<int> bad(core::Error("nope"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
  // Ok() brings no value, so a Result made from it counts as failed.
  core::Result<int> misuse{core::Ok()};
  EXPECT_FALSE(misuse.ok());
}

}  // namespace
}  // namespace tessaline
