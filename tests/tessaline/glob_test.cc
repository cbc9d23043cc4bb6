/*
 * Checks MatchGlob against tables that pair a pattern and a name with an expected outcome. Each
 * table becomes one test per row, and all rows go through the one GlobTest body, which expects
 * either the exact syntax error or a successful result holding the right bool. A standalone test
 * at the end feeds in a long pattern and name to show that matching stays fast.
 */
#include "tessaline/glob.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

namespace tessaline {
namespace {

// A malformed pattern is an outcome of its own because MatchGlob reports it as an error result,
// not as false.
enum Outcome { kMatch, kNoMatch, kSyntax };

struct GlobCase {
  std::string pattern;
  std::string name;
  Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GlobCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const GlobCase& c, std::ostream* out) {
  *out << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

class GlobTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, Matches) {
  const GlobCase& c = GetParam();
  const core::Result<bool> result = MatchGlob(c.pattern, c.name);
  if (c.outcome == kSyntax) {
    // The assertion leaves the test here, so error() is not asked of a result that succeeded.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "syntax error in pattern");
  } else {
    ASSERT_OK(result);
    EXPECT_EQ(*result, c.outcome == kMatch);
  }
}

// The pattern has to cover the whole name: "abc" rejects both "abcd" and "xabc". Outside a class
// "]", "^" and "-" are plain characters, and a star may take nothing, so "*.storereceipt" matches
// ".storereceipt".
INSTANTIATE_TEST_SUITE_P(
    WholeNameAndLiterals, GlobTest,
    ::testing::Values(
        GlobCase{"", "", kMatch}, GlobCase{"", "a", kNoMatch},
        GlobCase{"abc", "abc", kMatch}, GlobCase{"abc", "abcd", kNoMatch},
        GlobCase{"abc", "xabc", kNoMatch}, GlobCase{"abc", "ABC", kNoMatch},
        GlobCase{"a]b^c-", "a]b^c-", kMatch},
        GlobCase{"*.storereceipt", "x.storereceipt", kMatch},
        GlobCase{"*.storereceipt", ".storereceipt", kMatch},
        GlobCase{"*.storereceipt", "x.storereceipt.pdf", kNoMatch},
        GlobCase{"*.storereceipt", "", kNoMatch},
        GlobCase{"héllo", "héllo", kMatch}));

// In "*[a/]*c" against "xa/c", letting the first star take "x" and the class "a" leaves "/" to the
// second star, which cannot take it. The matcher must go back to the first star: it takes "xa",
// the class takes "/", the second star nothing. In "ab/c/d" one slash is left over for a star, so
// "*[/]*" fails.
INSTANTIATE_TEST_SUITE_P(
    StarAndQuestionStopAtSlash, GlobTest,
    ::testing::Values(
        GlobCase{"*", "", kMatch}, GlobCase{"*", "anything", kMatch},
        GlobCase{"*", "a/b", kNoMatch}, GlobCase{"*", "/", kNoMatch},
        GlobCase{"a*b", "a/b", kNoMatch}, GlobCase{"a*b", "axxb", kMatch},
        GlobCase{"a*/b", "abc/b", kMatch}, GlobCase{"a/*", "a/b", kMatch},
        GlobCase{"a/*", "a/b/c", kNoMatch}, GlobCase{"*/*", "a/b", kMatch},
        GlobCase{"**", "ab", kMatch}, GlobCase{"a*b*c", "abxbxc", kMatch},
        GlobCase{"a*b*c", "abxbx", kNoMatch}, GlobCase{"?", "/", kNoMatch},
        GlobCase{"?", "", kNoMatch}, GlobCase{"a?c", "abc", kMatch},
        GlobCase{"??", "a", kNoMatch},
        // An earlier star has to stop short so that a class takes "/".
        GlobCase{"*[a/]*c", "xa/c", kMatch}, GlobCase{"*[/]*", "ab/cd", kMatch},
        GlobCase{"*[/]*", "ab/c/d", kNoMatch}));

INSTANTIATE_TEST_SUITE_P(
    WholeUtf8Characters, GlobTest,
    ::testing::Values(
        GlobCase{"?", "é", kMatch}, GlobCase{"??", "é", kNoMatch},
        GlobCase{"?", "€", kMatch}, GlobCase{"?", "😀", kMatch},
        GlobCase{"a?b", "a😀b", kMatch}, GlobCase{"[é]", "é", kMatch},
        GlobCase{"[à-ü]", "é", kMatch}, GlobCase{"[à-ü]", "e", kNoMatch},
        GlobCase{"[^é]", "é", kNoMatch}, GlobCase{"[^é]", "e", kMatch},
        GlobCase{"*", "\xff", kMatch}, GlobCase{"?", "\xc3", kMatch},
        GlobCase{"??", "\xc3\x28", kMatch}, GlobCase{"[^a]", "\xff", kMatch},
        GlobCase{"[\x01-\xf4\x8f\xbf\xbf]", "\xff", kNoMatch}));

// A class takes exactly one character and, unlike "*" and "?", may take "/", even when negated.
// "^" negates only in first place, and the reversed range "[z-a]" is valid syntax that does not
// match "m".
INSTANTIATE_TEST_SUITE_P(
    Classes, GlobTest,
    ::testing::Values(
        GlobCase{"[abc]", "b", kMatch}, GlobCase{"[abc]", "d", kNoMatch},
        GlobCase{"[abc]", "ab", kNoMatch}, GlobCase{"[a-c]", "c", kMatch},
        GlobCase{"[a-c]", "B", kNoMatch}, GlobCase{"[a-cx-z]", "y", kMatch},
        GlobCase{"[^a-c]", "d", kMatch}, GlobCase{"[^a-c]", "b", kNoMatch},
        GlobCase{"[^a-c]", "", kNoMatch}, GlobCase{"[z-a]", "m", kNoMatch},
        GlobCase{"[a^]", "^", kMatch}, GlobCase{"[/]", "/", kMatch},
        GlobCase{"a[/]b", "a/b", kMatch}, GlobCase{"[^a]", "/", kMatch}));

// An escaped "-" is a member, so "[a\\-z]" holds three characters and not "m", while "[a-\\z]" is
// still a range. "[\\]-\\^]" runs from 0x5D to 0x5E, which leaves the backslash, 0x5C, just
// outside.
INSTANTIATE_TEST_SUITE_P(
    Escapes, GlobTest,
    ::testing::Values(
        GlobCase{"\\*", "*", kMatch}, GlobCase{"\\*", "a", kNoMatch},
        GlobCase{"\\?", "?", kMatch}, GlobCase{"\\[", "[", kMatch},
        GlobCase{"\\\\", "\\", kMatch}, GlobCase{"\\a", "a", kMatch},
        GlobCase{"\\é", "é", kMatch}, GlobCase{"[\\]]", "]", kMatch},
        GlobCase{"[\\-]", "-", kMatch}, GlobCase{"[\\^]", "^", kMatch},
        GlobCase{"[\\]-\\^]", "\\", kNoMatch},
        GlobCase{"[\\]-\\^]", "^", kMatch}, GlobCase{"[a\\-z]", "m", kNoMatch},
        GlobCase{"[a-\\z]", "m", kMatch}, GlobCase{"[\\\\]", "\\", kMatch}));

// Every malformed shape is reported whatever the name, the empty name
// (start-up's validation) included, also when the name would fail early.
INSTANTIATE_TEST_SUITE_P(
    Malformed, GlobTest,
    ::testing::Values(
        GlobCase{"[", "", kSyntax}, GlobCase{"[a", "a", kSyntax},
        GlobCase{"[a-", "", kSyntax}, GlobCase{"[^", "", kSyntax},
        GlobCase{"[]", "", kSyntax}, GlobCase{"[]a]", "]", kSyntax},
        GlobCase{"[^]", "", kSyntax}, GlobCase{"[^]a]", "b", kSyntax},
        GlobCase{"[a-]", "a", kSyntax}, GlobCase{"[a--]", "", kSyntax},
        GlobCase{"[-a]", "", kSyntax}, GlobCase{"[-]", "-", kSyntax},
        GlobCase{"[a-c-e]", "", kSyntax}, GlobCase{"[\\", "", kSyntax},
        GlobCase{"[a\\]", "a", kSyntax}, GlobCase{"\\", "", kSyntax},
        GlobCase{"ab\\", "ab", kSyntax}, GlobCase{"x*[", "y", kSyntax},
        GlobCase{"a\xff", "", kSyntax}, GlobCase{"\xc3", "", kSyntax},
        GlobCase{"[\xe2\x82]", "", kSyntax}, GlobCase{"\\\xff", "", kSyntax},
        GlobCase{"\xed\xa0\x80", "", kSyntax},
        GlobCase{"\xc0\xaf", "", kSyntax}));

TEST(GlobHostile, ManyStarsStayFast) {
  // Exponential backtracking would never finish on these.
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "a*";
  // The name has no "b", so every way of sharing its letters among the 200 stars fails, and a
  // matcher that tried them all would not end.
  pattern += "b";
  const std::string name(4000, 'a');
  const core::Result<bool> result = MatchGlob(pattern, name);
  ASSERT_OK(result);
  EXPECT_FALSE(*result);
  // The same pattern must still succeed once a "b" is there: 200 letters go to the literals and
  // the stars share the other 3800. This rules out a matcher that is fast only because it gives
  // up.
  const core::Result<bool> matched = MatchGlob(pattern, name + "b");
  ASSERT_OK(matched);
  EXPECT_TRUE(*matched);
}

}  // namespace
}  // namespace tessaline
