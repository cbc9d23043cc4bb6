// Reads reply lines from a server stream, joining literals into their
// lines.
#ifndef TESSALINE_IMAP_REPLY_READER_H_
#define TESSALINE_IMAP_REPLY_READER_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/byte_stream.h"

namespace tessaline::imap {

inline constexpr size_t kReplyBufferSize = 4096;

// A line outside its literals is never longer than this: the longest real
// line, a UID SEARCH reply of a mailbox of a million messages, is about
// 8 MB.
inline constexpr size_t kMaxReplyLineBytes = size_t{32} << 20;

// What one command's reply may hold, literals included: a quarter of the
// machine's physical memory, and never less than 64 MiB. Filing a message
// takes about twice its size at the peak (the message, then its decoded
// parts beside it), so the largest message the limit lets through still
// leaves half the machine to everything else.
size_t DefaultReplyByteLimit();

struct ReplyLimits {
  size_t line_bytes = kMaxReplyLineBytes;  // outside literals, LF included
  size_t reply_bytes = DefaultReplyByteLimit();  // every line, every literal
};

// The digits of the literal count a line announces: the line, less its
// final LF or CR LF, ends in "{", one or more digits and "}".
std::optional<std::string_view> AnnouncedLiteralDigits(std::string_view line);

// The line without its final LF, and without a CR right before that LF.
std::string_view WithoutLineEnd(std::string_view line);

// Where a literal's bytes lie in the line that announced it: the reader
// has read exactly `length` bytes from `offset` on, whatever the line
// says, so a parser takes them from here instead of reading the count
// again.
struct LiteralSpan {
  size_t offset = 0;
  size_t length = 0;
};

// One untagged response as the reader joined it: the line, its literals
// in it, and where they lie.
struct ReplyLine {
  std::string text;
  std::vector<LiteralSpan> literals;
};

// One reader per command attempt: its buffer holds what the stream gave
// beyond the current line, and is dropped with the reader. Past either of
// its limits the attempt fails, so no server can make the process grow
// beyond them, however it sends its bytes.
class ReplyReader {
 public:
  struct Outcome {
    core::Error error;
    // The stream failed before the line's first LF: `line` holds what came
    // and is to be dealt with before the attempt fails. When false, an
    // error fails the attempt at once.
    bool partial_line = false;
  };

  explicit ReplyReader(ByteSource& source,
                       const ReplyLimits& limits = ReplyLimits())
      : source_(source), limits_(limits) {}
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Replaces `line` with the next line, LF included. While the line
  // announces a literal, reads exactly that many bytes and the rest of
  // the line after them, and appends both. A count beyond the signed
  // 32-bit range fails with the number parser's error, one beyond what
  // the reply may still hold fails before a byte of it is read. Memory
  // grows only as bytes arrive, whatever count the server announces.
  Outcome ReadLine(std::string& line);
  // Starts the count of a new reply's bytes, for a reader that reads the
  // replies of several commands in a row (what is buffered stays).
  void StartReply() {
    reply_bytes_ = 0;
    over_limit_ = false;
  }
  // The literals of the line the last ReadLine read, in order.
  const std::vector<LiteralSpan>& literals() const { return literals_; }

 private:
  // Counts `count` more bytes of the line outside its literals.
  core::Error CountLineBytes(size_t count);
  // Counts `count` more bytes of the reply.
  core::Error CountReplyBytes(size_t count);
  // Appends bytes up to and including the next LF.
  core::Error AppendThroughLineFeed(std::string& line);
  // Appends exactly `count` bytes.
  core::Error AppendExactly(size_t count, std::string& line);
  // Refills the buffer once it is used up.
  core::Error Fill();

  ByteSource& source_;
  const ReplyLimits limits_;
  size_t line_bytes_ = 0;   // of the current line, outside its literals
  size_t reply_bytes_ = 0;  // of every line read so far
  bool over_limit_ = false;
  std::vector<LiteralSpan> literals_;
  std::array<char, kReplyBufferSize> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_REPLY_READER_H_
