/*
 * Runs scripted server bytes through ReadCommandReply and checks what comes back, what the handler
 * saw and what was logged. Untagged lines go to the handler and, when collecting is on, into the
 * result; the line with the command's tag ends the read and decides between reply and error. The
 * table cases repeat this for several read sizes, because a tag, a line end or a literal may be
 * split between reads. The last two tests use ReplyReader and AnnouncedLiteralDigits directly, to
 * pin down how literals are found and joined to their line.
 */
#include "imap/command_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/byte_stream.h"
#include "imap/reply_reader.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Four bytes long; the cases below spell it out in their input, so changing it means changing them
// too.
constexpr std::string_view kTag = "A1B2";

struct ReplyCase {
  std::string name;
  std::string input;
  // Expected: either the reply text or the error text.
  bool ok;
  // Cut-off completions differ: an OK without its line end gives "EOF", while a NO without one
  // still reports the server's text, as in "imap command failed: denied".
  std::string reply_or_error;
  // A line and its literals arrive as one entry. A plain line cut off by the end of the stream is
  // still handed over ("* 2 EXI"), but one cut off inside or after a literal is not.
  std::vector<std::string> handled;  // lines the handler saw
};

class ReadCommandReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadCommandReplyTest, ReadsUpToTheCompletionLine) {
  const ReplyCase& c = GetParam();
  // Every split of the stream must give the same result.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
    // Piece 1 parts every CR from its LF, and 4096 is longer than any input here, so that case
    // arrives whole.
    MemoryByteSource source(c.input, piece);
    std::vector<std::string> handled;
    core::Result<std::string> reply = ReadCommandReply(
        source, kTag, true,
        [&](std::string_view line) {
          handled.emplace_back(line);
          return core::Ok();
        },
        nullptr);
    ASSERT_EQ(reply.ok(), c.ok)
        << "piece " << piece << ": " << reply.error().message();
    EXPECT_EQ(reply.ok() ? *reply : reply.error().message(), c.reply_or_error)
        << "piece " << piece;
    EXPECT_THAT(handled, ElementsAreArray(c.handled)) << "piece " << piece;
  }
}

// Error text starts four bytes after the tag: " NO " uses them up, so "mailbox gone" follows,
// while " BAD" leaves the space before "syntax". In "A1B2 NO" the CR is the fourth byte and only
// the LF remains. Two bytes after the tag are too few for a completion, so a bare "A1B2" line
// counts as untagged; three are enough. Literals are taken by count: {11} covers "A1B2 OK no" and
// its LF, so that text does not end the reply. 2147483648 exceeds a signed 32-bit integer and is
// refused; 2147483647 passes and then meets EOF.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCommandReplyTest,
    ::testing::Values(
        ReplyCase{"ok",
                  "* OK hi\r\n* 3 EXISTS\r\nA1B2 OK done\r\n",
                  true,
                  "* OK hi\r\n* 3 EXISTS\r\n",
                  {"* OK hi\r\n", "* 3 EXISTS\r\n"}},
        ReplyCase{"ok_followed_by_letters", "A1B2 OKAY\r\n", true, "", {}},
        ReplyCase{"byte_after_tag_not_examined", "A1B2xOK\r\n", true, "", {}},
        ReplyCase{"no",
                  "* 1 EXISTS\r\nA1B2 NO mailbox gone\r\n",
                  false,
                  "imap command failed: mailbox gone\r\n",
                  {"* 1 EXISTS\r\n"}},
        ReplyCase{"bad_keeps_space",
                  "A1B2 BAD syntax\r\n",
                  false,
                  "imap command failed:  syntax\r\n",
                  {}},
        ReplyCase{"short_status",
                  "A1B2 NO\r\n",
                  false,
                  "imap command failed: \n",
                  {}},
        ReplyCase{"too_short_for_text",
                  "A1B2 N\n",
                  false,
                  "imap command failed: ",
                  {}},
        ReplyCase{"too_short_to_complete",
                  "A1B2\r\nA1B2 OK\r\n",
                  true,
                  "A1B2\r\n",
                  {"A1B2\r\n"}},
        ReplyCase{"other_tag_is_untagged",
                  "ZZZZ OK\r\nA1B2 OK\r\n",
                  true,
                  "ZZZZ OK\r\n",
                  {"ZZZZ OK\r\n"}},
        ReplyCase{"literal_joined",
                  "* 1 FETCH (BODY[] {5}\r\nhe\r\no)\r\nA1B2 OK\r\n",
                  true,
                  "* 1 FETCH (BODY[] {5}\r\nhe\r\no)\r\n",
                  {"* 1 FETCH (BODY[] {5}\r\nhe\r\no)\r\n"}},
        ReplyCase{"two_literals_on_one_line",
                  "* X {2}\r\nab {3}\nxyz tail\r\nA1B2 OK\r\n",
                  true,
                  "* X {2}\r\nab {3}\nxyz tail\r\n",
                  {"* X {2}\r\nab {3}\nxyz tail\r\n"}},
        ReplyCase{"empty_literal",
                  "* LIST () \"/\" {0}\r\n\r\nA1B2 OK\r\n",
                  true,
                  "* LIST () \"/\" {0}\r\n\r\n",
                  {"* LIST () \"/\" {0}\r\n\r\n"}},
        ReplyCase{"literal_holding_a_completion_line",
                  "* X {11}\r\nA1B2 OK no\n)\r\nA1B2 OK\r\n",
                  true,
                  "* X {11}\r\nA1B2 OK no\n)\r\n",
                  {"* X {11}\r\nA1B2 OK no\n)\r\n"}},
        ReplyCase{"literal_count_out_of_range",
                  "* X {2147483648}\r\nabc\r\nA1B2 OK\r\n",
                  false,
                  "parsing \"2147483648\": value out of range",
                  {}},
        ReplyCase{"huge_literal_cut_off",
                  "* X {2147483647}\r\nabc",
                  false,
                  "EOF",
                  {}},
        ReplyCase{"literal_cut_off", "* X {10}\r\nabc", false, "EOF", {}},
        ReplyCase{"line_after_literal_cut_off",
                  "* X {3}\r\nabc tail",
                  false,
                  "EOF",
                  {}},
        ReplyCase{"ok_completion_cut_off",
                  "* 1 EXISTS\r\nA1B2 OK done",
                  false,
                  "EOF",
                  {"* 1 EXISTS\r\n"}},
        ReplyCase{"no_completion_cut_off",
                  "A1B2 NO denied",
                  false,
                  "imap command failed: denied",
                  {}},
        ReplyCase{"untagged_line_cut_off",
                  "* 1 EXISTS\r\n* 2 EXI",
                  false,
                  "EOF",
                  {"* 1 EXISTS\r\n", "* 2 EXI"}},
        ReplyCase{"nothing", "", false, "EOF", {}},
        ReplyCase{"bare_lf_lines", "* a\nA1B2 OK\n", true, "* a\n", {"* a\n"}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
      return info.param.name;
    });

TEST(ReadCommandReplyTest, HandlerErrorStopsTheAttempt) {
  MemoryByteSource source("* one\r\n* two\r\nA1B2 OK\r\n");
  int calls = 0;
  core::Result<std::string> reply = ReadCommandReply(
      source, kTag, false,
      [&](std::string_view) {
        ++calls;
        return core::Error("handler says no");
      },
      nullptr);
  EXPECT_EQ(reply.error().message(), "handler says no");
  EXPECT_EQ(calls, 1);
}

// A null handler is allowed, and untagged lines are then read past without being kept.
TEST(ReadCommandReplyTest, WithoutCollectingTheReplyIsEmpty) {
  MemoryByteSource source("* one\r\nA1B2 OK\r\n");
  core::Result<std::string> reply =
      ReadCommandReply(source, kTag, false, nullptr, nullptr);
  ASSERT_OK(reply);
  EXPECT_EQ(*reply, "");
}

// The completion line is logged too. Only the final line end is removed, whether CR LF or a bare
// LF; the CR LF between "{2}" and its literal stays, since it is inside the joined line.
TEST(ReadCommandReplyTest, LogsEveryLineWithoutItsLineEnd) {
  MemoryByteSource source("* one\r\n* {2}\r\nab\r\nA1B2 OK\n");
  std::vector<std::string> logged;
  ASSERT_TRUE(ReadCommandReply(
                  source, kTag, false, nullptr,
                  [&](std::string_view line) { logged.emplace_back(line); })
                  .ok());
  EXPECT_THAT(logged, ElementsAre("* one", "* {2}\r\nab", "A1B2 OK"));
}

TEST(ReplyReaderTest, LeavesBytesAfterTheLineForTheNextRead) {
  MemoryByteSource source("first\r\nsecond {3}\r\n}}}\r\nthird");
  ReplyReader reader(source);
  std::string line;
  ASSERT_FALSE(reader.ReadLine(line).error);
  EXPECT_EQ(line, "first\r\n");
  ASSERT_FALSE(reader.ReadLine(line).error);
  // The three braces are the literal's content, taken by count, and the read goes on to the line
  // end after them.
  EXPECT_EQ(line, "second {3}\r\n}}}\r\n");
  const ReplyReader::Outcome last = reader.ReadLine(line);
  EXPECT_EQ(last.error.message(), "EOF");
  EXPECT_TRUE(last.partial_line);
  EXPECT_EQ(line, "third");
}

// The digits count only when they stand alone between braces at the very end of the line, ignoring
// its line end. They are returned as text, so a number too large is not noticed at this step.
TEST(ReplyReaderTest, FindsAnnouncedLiterals) {
  EXPECT_EQ(AnnouncedLiteralDigits("* X {12}\r\n"), "12");
  EXPECT_EQ(AnnouncedLiteralDigits("{0}\n"), "0");
  EXPECT_EQ(AnnouncedLiteralDigits("* X {12}"), "12");
  EXPECT_EQ(AnnouncedLiteralDigits("* X {}\r\n"), std::nullopt);
  EXPECT_EQ(AnnouncedLiteralDigits("* X {1a}\r\n"), std::nullopt);
  EXPECT_EQ(AnnouncedLiteralDigits("* X {+1}\r\n"), std::nullopt);
  EXPECT_EQ(AnnouncedLiteralDigits("* X 12}\r\n"), std::nullopt);
  EXPECT_EQ(AnnouncedLiteralDigits("* X {12} \r\n"), std::nullopt);
  EXPECT_EQ(AnnouncedLiteralDigits("}\r\n"), std::nullopt);
}

}  // namespace
}  // namespace tessaline::imap
