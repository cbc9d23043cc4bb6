/*
 * Feeds raw header blocks to ReadHeaderBlock and checks the rebuilt fields, the reported problems
 * and the returned offset at which the content starts. A table of cases drives one parameterized
 * test, which turns the fields and problems into plain strings before comparing them. A case
 * expects either a failure with an exact message or a success, in which case fields, problems and
 * offset must all match. A separate test shows that large numbers of fields and very long values
 * are accepted.
 */
#include "mime/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

// A row that expects an error is compared by its message alone; fields, problems and content_start
// are not looked at then, so their defaults may stand.
struct HeaderCase {
  const char* name;
  std::string input;
  // "Name=value" per stored value, in map order; empty on failure.
  std::vector<std::string> fields;
  std::string error = {};                  // empty when it must succeed
  std::vector<std::string> problems = {};  // printed forms
  // Offset in input of the first byte after the empty line, or the length of input if there is no
  // such line.
  size_t content_start = 0;
};

// One string per stored value, so a repeated field gives several: X-A with 1 and 2 becomes
// "X-A=1", "X-A=2". A field without values would give nothing.
std::vector<std::string> Flatten(const HeaderFields& fields) {
  std::vector<std::string> flat;
  for (const auto& [name, values] : fields.fields()) {
    for (const auto& value : values) flat.push_back(name + "=" + value);
  }
  return flat;
}

class ReadHeaderBlockTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(ReadHeaderBlockTest, RebuildsAndChecks) {
  const HeaderCase& c = GetParam();
  HeaderFields fields;
  std::vector<ParseProblem> problems;
  auto result = ReadHeaderBlock(c.input, &fields, &problems);
  // The early return matters: after a failure there is no offset to read from result.
  if (!c.error.empty()) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
    return;
  }
  ASSERT_OK(result);
  EXPECT_EQ(*result, c.content_start);
  EXPECT_EQ(Flatten(fields), c.fields);
  std::vector<std::string> printed;
  for (const auto& problem : problems) printed.push_back(problem.ToString());
  EXPECT_EQ(printed, c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadHeaderBlockTest,
    testing::Values(
        HeaderCase{"CrLfAndContent",
                   "Subject: Hi\r\nTo:  a@b \r\n\r\nbody",
                   {"Subject=Hi", "To=a@b"},
                   "",
                   {},
                   26},
        HeaderCase{"NoEmptyLineRunsToEnd",
                   "Subject: Hi\nX-A: 1",
                   {"Subject=Hi", "X-A=1"},
                   "",
                   {},
                   18},
        HeaderCase{"EmptyBlock", "\r\nbody", {}, "", {}, 2},
        HeaderCase{"FoldedValueJoinedByOneSpace",
                   "Subject: a\r\n \t b \r\n\tc\r\n\r\n",
                   {"Subject=a b c"},
                   "",
                   {},
                   25},
        HeaderCase{"WhitespaceOnlyLineContinues",
                   "Subject: a\n   \nX: b\n\n",
                   {"Subject=a", "X=b"},
                   "",
                   {},
                   21},
        HeaderCase{"LowerCaseNamesCanonical",
                   "content-TYPE: text/plain\n\n",
                   {"Content-Type=text/plain"},
                   "",
                   {},
                   26},
        HeaderCase{"RepeatedFieldsKeepOrder",
                   "X-A: 1\nX-A: 2\n\n",
                   {"X-A=1", "X-A=2"},
                   "",
                   {},
                   15},
        HeaderCase{"SpaceBeforeColonRemoved",
                   "Subject : Hi\n\n",
                   {"Subject=Hi"},
                   "",
                   {},
                   14},
        HeaderCase{"OnlyOneSpaceRemovedNameKeepsOther",
                   "Subject  : Hi\n\n",
                   {"Subject =Hi"},
                   "",
                   {},
                   15},
        HeaderCase{"ColonFirstLineDropped",
                   "Subject: Hi\n: junk\n\n",
                   {"Subject=Hi"},
                   "",
                   {"[E] Malformed Header: Header line \": junk\" started "
                    "with a colon"},
                   20},
        HeaderCase{"LineWithoutColonJoined",
                   "Subject: Hi\nthere\n\n",
                   {"Subject=Hi there"},
                   "",
                   {"[W] Malformed Header: Continued line \"there\" was not "
                    "indented"},
                   19},
        HeaderCase{"EightBitValueAllowed",
                   "Subject: caf\xC3\xA9\n\n",
                   {"Subject=caf\xC3\xA9"},
                   "",
                   {},
                   16},
        HeaderCase{"IndentedFirstLinePassedOver",
                   " folded\r\n\tmore\r\nSubject: Hi\r\n\r\n",
                   {"Subject=Hi"},
                   "",
                   {"[E] Malformed Header: First header line \" folded\" "
                    "was indented",
                    "[E] Malformed Header: First header line \"\\tmore\" "
                    "was indented"},
                   31},
        HeaderCase{"LongIndentedFirstLinePassedOver",
                   " " + std::string(80, 'x') + "\nX: 1\n\n",
                   {"X=1"},
                   "",
                   {"[E] Malformed Header: First header line \" " +
                    std::string(80, 'x') + "\" was indented"},
                   88},
        HeaderCase{"ByteOrderMarkBeforeFirstField",
                   "\xEF\xBB\xBFSubject: Hi\r\n\r\nbody",
                   {"Subject=Hi"},
                   "",
                   {},
                   18},
        HeaderCase{"ByteOrderMarkLaterIsAName",
                   "Subject: Hi\n\xEF\xBB\xBFX: 1\n\n",
                   {},
                   "malformed MIME header line: \xEF\xBB\xBFX: 1"},
        HeaderCase{"FirstLineWithoutColon",
                   "garbage\nSubject: x\n\n",
                   {},
                   "malformed MIME header initial line:  garbage"},
        HeaderCase{"LongInitialLine",
                   std::string(80, 'x') + "\n\n",
                   {},
                   "message too large"},
        HeaderCase{
            "InitialLineOfEightyBytes",
            std::string(79, 'x') + "\n\n",
            {},
            "malformed MIME header initial line:  " + std::string(79, 'x')},
        HeaderCase{"AtSignInName",
                   "Subject: ok\nX@Y: 1\n\n",
                   {},
                   "malformed MIME header line: X@Y: 1"},
        HeaderCase{"NulInValue",
                   std::string("X: a\0b\n\n", 8),
                   {},
                   std::string("malformed MIME header line: X: a\0b", 34)},
        HeaderCase{"LoneCrInValue",
                   "X: a\rb\n\n",
                   {},
                   "malformed MIME header line: X: a\rb"},
        HeaderCase{"TabInValueAllowed", "X: a\tb\n\n", {"X=a\tb"}, "", {}, 8}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
      // The name becomes part of the test's name, so it must be unique in the table and hold only
      // letters, digits and underscores.
      return info.param.name;
    });

// Stores 5000 values under one name and then a value of 1 MiB (1 << 20 = 1048576 bytes). Sizes are
// compared rather than texts, so a dropped value or a cut one shows up without printing a
// megabyte.
TEST(ReadHeaderBlockTest, ManyAndLongFieldsHaveNoLimit) {
  std::string input;
  for (int i = 0; i < 5000; ++i)
    input += "X-Field: " + std::to_string(i) + "\n";
  input += "Subject: " + std::string(1 << 20, 'a') + "\n\n";
  HeaderFields fields;
  std::vector<ParseProblem> problems;
  auto result = ReadHeaderBlock(input, &fields, &problems);
  ASSERT_OK(result);
  EXPECT_EQ(fields.Values("X-Field").size(), 5000u);
  EXPECT_EQ(fields.Get("Subject").size(), size_t{1} << 20);
}

}  // namespace
}  // namespace tessaline::mime
