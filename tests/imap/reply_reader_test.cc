// The limits on what one reply may make the process hold.
#include "imap/reply_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "imap/byte_stream.h"
#include "imap/command_reply.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

// A stream that counts the bytes it has handed out.
class CountingSource : public ByteSource {
 public:
  CountingSource(std::string_view bytes, size_t piece)
      : source_(bytes, piece) {}
  core::Result<size_t> Read(char* buffer, size_t capacity) override {
    core::Result<size_t> count = source_.Read(buffer, capacity);
    if (count.ok()) given_ += *count;
    return count;
  }
  size_t given() const { return given_; }

 private:
  MemoryByteSource source_;
  size_t given_ = 0;
};

constexpr ReplyLimits kSmall{.line_bytes = 64, .reply_bytes = 1000};

TEST(ReplyLimitsTest, ALineMayReachItsLimitButNotPassIt) {
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    const std::string fits = std::string(63, 'x') + "\n";
    MemoryByteSource fitting(fits, piece);
    ReplyReader fitting_reader(fitting, kSmall);
    std::string line;
    EXPECT_OK(fitting_reader.ReadLine(line).error);
    EXPECT_EQ(line, fits);

    // A server that never sends LF: the line stops growing at the limit,
    // and what came of it is not a line to deal with.
    const std::string endless = std::string(500, 'x');
    CountingSource source(endless, piece);
    ReplyReader reader(source, kSmall);
    const ReplyReader::Outcome outcome = reader.ReadLine(line);
    EXPECT_EQ(outcome.error.message(),
              "reply line longer than 64 bytes outside its literals");
    EXPECT_FALSE(outcome.partial_line);
    EXPECT_LE(line.size(), 64u);
    EXPECT_LE(source.given(), 64 + kReplyBufferSize);
  }
}

// Literal bytes count against the reply, not the line; the text after a
// literal counts against the line as well.
TEST(ReplyLimitsTest, LiteralsCountAgainstTheReplyAlone) {
  const std::string message(600, 'm');
  const std::string reply = "* 1 FETCH (UID 7 BODY[] {600}\r\n" + message +
                            ")\r\n* 2 FETCH (UID 8 BODY[] {400}\r\n" +
                            std::string(400, 'n') + ")\r\n";
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    MemoryByteSource source(reply, piece);
    ReplyReader reader(source, kSmall);
    std::string line;
    ASSERT_OK(reader.ReadLine(line).error);
    EXPECT_EQ(line, "* 1 FETCH (UID 7 BODY[] {600}\r\n" + message + ")\r\n");
    // 665 bytes with the second line's first; 400 more would pass 1000.
    const ReplyReader::Outcome second = reader.ReadLine(line);
    EXPECT_EQ(second.error.message(),
              "literal of 400 bytes: the reply would exceed 1000 bytes, the "
              "most this machine's memory allows");
    EXPECT_FALSE(second.partial_line);
  }

  const std::string long_tail =
      "* 1 FETCH (BODY[] {3}\r\nabc " + std::string(60, 't') + ")\r\n";
  MemoryByteSource source(long_tail);
  ReplyReader reader(source, kSmall);
  std::string line;
  EXPECT_EQ(reader.ReadLine(line).error.message(),
            "reply line longer than 64 bytes outside its literals");
}

// An announced count beyond what the reply may hold fails before a byte
// of the literal is read, whatever the stream holds after it.
TEST(ReplyLimitsTest, AnOversizedLiteralFailsBeforeItsBytes) {
  const std::string announced = "* 1 FETCH (BODY[] {5000}\r\n";
  const std::string reply = announced + std::string(5000, 'b') + ")\r\n";
  CountingSource source(reply, 1);
  ReplyReader reader(source, kSmall);
  std::string line;
  const ReplyReader::Outcome outcome = reader.ReadLine(line);
  EXPECT_EQ(outcome.error.message(),
            "literal of 5000 bytes: the reply would exceed 1000 bytes, the "
            "most this machine's memory allows");
  EXPECT_EQ(source.given(), announced.size());
  EXPECT_EQ(line, announced);
}

// Many lines within the line limit still cannot pass the reply's.
TEST(ReplyLimitsTest, TheWholeReplyIsBounded) {
  std::string reply;
  for (int i = 0; i < 40; ++i) reply += "* " + std::string(40, 'x') + "\r\n";
  MemoryByteSource source(reply);
  ReplyReader reader(source, kSmall);
  std::string line;
  int lines = 0;
  ReplyReader::Outcome outcome;
  while (!(outcome = reader.ReadLine(line)).error) ++lines;
  EXPECT_EQ(lines, 22);  // 22 lines of 44 bytes; the 23rd passes 1000
  EXPECT_EQ(outcome.error.message(),
            "reply longer than 1000 bytes, the most this machine's memory "
            "allows");
  EXPECT_FALSE(outcome.partial_line);
}

// The program's own limits: a line of more than 32 MiB fails the attempt
// before any handler sees it.
TEST(ReplyLimitsTest, TheDefaultLineLimitFailsTheAttempt) {
  EXPECT_EQ(kMaxReplyLineBytes, size_t{32} << 20);
  EXPECT_GE(DefaultReplyByteLimit(), size_t{64} << 20);
  EXPECT_EQ(DefaultReplyByteLimit() % (size_t{1} << 20), 0u);
  std::string reply = "* SEARCH";
  while (reply.size() <= kMaxReplyLineBytes) reply += " 1234567";
  reply += "\r\nA1B2 OK done\r\n";
  MemoryByteSource source(reply);
  int handled = 0;
  core::Result<std::string> read = ReadCommandReply(
      source, "A1B2", true,
      [&](std::string_view) {
        ++handled;
        return core::Ok();
      },
      nullptr);
  EXPECT_EQ(read.error().message(),
            "reply line longer than 32 MiB outside its literals");
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace tessaline::imap
