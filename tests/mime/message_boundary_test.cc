/*
 * Checks how a scanner set up with one boundary finds where a child part ends and what kind a
 * single line is. FindChildEnd returns the offset of the line break before the delimiter, so that
 * break belongs to the delimiter and not to the child, or npos when nothing matches. Fixed cases
 * come first; then random inputs are compared with a slow reference that tries every line break in
 * turn. ClassifyLine is tested on its own with whole lines.
 */
#include "mime/message_boundary.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tessaline::mime {
namespace {

constexpr size_t kNone = std::string_view::npos;

struct EndCase {
  const char* name;
  std::string input;  // the child starts at offset 0
  size_t end;
};

class FindChildEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(FindChildEndTest, EndsBeforeTheLineBreakOfTheDelimiter) {
  BoundaryScanner scanner("XY");
  EXPECT_EQ(scanner.FindChildEnd(GetParam().input, 0), GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    LookAhead, FindChildEndTest,
    testing::Values(
        EndCase{"CrLf", "body\r\n--XY\r\nnext", 4},
        EndCase{"Lf", "body\n--XY\nnext", 4},
        EndCase{"Closing", "body\r\n--XY--", 4},
        EndCase{"ClosingWithEpilogue", "body\n--XY--\nafter", 4},
        EndCase{"DelimiterWithSpace", "body\n--XY x\n", 4},
        EndCase{"EmptyChild", "--XY\r\nnext", 0},
        EndCase{"EmptyChildBeforeClosing", "--XY--", 0},
        // One stray byte before a delimiter, not before a closing one.
        EndCase{"StrayByte", "body\n --XY\n", 4},
        EndCase{"StrayByteBeforeClosing", "body\n --XY--\n", kNone},
        // The empty line before a delimiter line stays in the child.
        EndCase{"EmptyLineKept", "body\r\n\r\n--XY\r\n", 6},
        EndCase{"EmptyLinesLf", "body\n\n\n--XY\nx", 6},
        // Too few bytes left for the look-ahead: no check, no end.
        EndCase{"ShortTail", "body\n--XY\n", kNone},
        EndCase{"NotFollowedBySpace", "body\n--XYZ\n--XY\tz", 10},
        EndCase{"OtherBoundary", "body\n--AB\n--XY\r\n", 9},
        EndCase{"NoDelimiter", "line\r\nline\r\n", kNone},
        EndCase{"NonBreakingSpaceCounts", "a\n--XY\xA0zz", 1},
        // A lone CR looks two bytes on, as if LF followed it.
        EndCase{"LoneCr", "a\rx--XY\nzz", 1}),
    [](const testing::TestParamInfo<EndCase>& info) {
      return info.param.name;
    });

TEST(FindChildEndTest, StartsAtTheGivenOffset) {
  BoundaryScanner scanner("b");
  // The first child spans 4 to 8 with its LF at 9, the second 14 to 19 with its LF at 20. From 0
  // the opening delimiter itself would match.
  const std::string input = "--b\nfirst\n--b\nsecond\n--b--";
  EXPECT_EQ(scanner.FindChildEnd(input, 4), 9u);
  EXPECT_EQ(scanner.FindChildEnd(input, 14), 20u);
}

TEST(FindChildEndTest, EmptyBoundaryMatchesAnyDashPairBeforeSpace) {
  BoundaryScanner scanner("");
  EXPECT_EQ(scanner.FindChildEnd("a\n--\nb", 0), 1u);
  EXPECT_EQ(scanner.FindChildEnd("a\n-x\nbbbb", 0), kNone);
}

TEST(FindChildEndTest, LongBoundary) {
  const std::string boundary(100000, 'q');
  BoundaryScanner scanner(boundary);
  // The first line has one q too few and must not match; the real end is the LF before the last 2
  // + 100,000 + 2 bytes.
  const std::string input =
      "a\n--" + boundary.substr(1) + "\n--" + boundary + "\r\n";
  EXPECT_EQ(scanner.FindChildEnd(input, 0), input.size() - boundary.size() - 5);
}

// The look-ahead as the rules state it: every CR and LF in turn.
size_t ReferenceChildEnd(std::string_view in, size_t start,
                         const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  // Taken as unsigned char because 0x85 and 0xA0 would be negative in a signed char and equal
  // neither constant.
  auto is_space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r' || c == 0x85 || c == 0xA0;
  };
  auto matches = [&](size_t s) {
    // Room for the delimiter and two more bytes: the closing dashes, or a stray byte and a space.
    // In "body\n--XY\n" only five bytes follow the first break where six are needed, so nothing
    // matches.
    const size_t need = boundary.size() + 4;
    // The first test keeps the subtraction from wrapping: for a CR in the last place, q + 2 lies
    // past the end.
    if (s > in.size() || in.size() - s < need) return false;
    const std::string_view w = in.substr(s, need);
    return (w.substr(0, delimiter.size()) == delimiter &&
            is_space(w[delimiter.size()])) ||
           (w.substr(1, delimiter.size()) == delimiter &&
            is_space(w[delimiter.size() + 1])) ||
           w == delimiter + "--";
  };
  if (matches(start)) return start;
  for (size_t q = start; q < in.size(); ++q) {
    const bool lf_next = q + 1 < in.size() && in[q + 1] == '\n';
    const bool break_after = [&](size_t i) {
      return i < in.size() && (in[i] == '\r' || in[i] == '\n');
    }(in[q] == '\n' ? q + 1 : q + 2);
    // A further line break puts the decision off to the last one. Otherwise the second LF in
    // "\n\n--XY\n" would pass as the stray byte and the child would lose its empty line.
    if (in[q] == '\n' && !break_after && matches(q + 1)) return q;
    if (in[q] == '\r' && !(lf_next && break_after) && matches(q + 2)) {
      return q;
    }
  }
  return kNone;
}

TEST(FindChildEndTest, AgreesWithCheckingEveryLineBreak) {
  std::mt19937 rng(5);
  // An alphabet of nine bytes, two of them dashes, makes near misses frequent; the fixed seed
  // repeats the same inputs on each run.
  const char kBytes[] = "--ab\r\n x\xA0";
  for (const std::string boundary : {"ab", "", "-", "a-", "--", "b"}) {
    BoundaryScanner scanner(boundary);
    for (int round = 0; round < 40000; ++round) {
      std::string input(rng() % 24, ' ');
      for (char& c : input) c = kBytes[rng() % (sizeof kBytes - 1)];
      const size_t start = input.empty() ? 0 : rng() % (input.size() + 1);
      ASSERT_EQ(scanner.FindChildEnd(input, start),
                ReferenceChildEnd(input, start, boundary))
          << "boundary \"" << boundary << "\" input \"" << input << "\" start "
          << start;
    }
  }
}

struct LineCase {
  std::string line;
  BoundaryScanner::LineKind kind;
};

class ClassifyLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ClassifyLineTest, Classifies) {
  BoundaryScanner scanner("XY");
  EXPECT_EQ(scanner.ClassifyLine(GetParam().line), GetParam().kind);
}

using Kind = BoundaryScanner::LineKind;
// A leading line break settles the kind, whatever follows it. Unlike in the look-ahead, the
// boundary may stand after other text. A delimiter line needs its LF, a closing line does not.
INSTANTIATE_TEST_SUITE_P(
    Lines, ClassifyLineTest,
    testing::Values(LineCase{"\r\n", Kind::kBlank},
                    LineCase{"\n--XY--\n", Kind::kBlank},
                    LineCase{"--XY\r\n", Kind::kDelimiter},
                    LineCase{"--XY \n", Kind::kDelimiter},
                    LineCase{"junk --XY\n", Kind::kDelimiter},
                    LineCase{"--XY", Kind::kOther},  // no LF
                    LineCase{"--XYZ\n", Kind::kOther},
                    LineCase{"--XYZ --XY\n", Kind::kOther},  // first one counts
                    LineCase{"--XY--\n", Kind::kClosing},
                    LineCase{"--XY--", Kind::kClosing},
                    LineCase{"text --XY--trailer\n", Kind::kClosing},
                    LineCase{"preamble\n", Kind::kOther}));

}  // namespace
}  // namespace tessaline::mime
