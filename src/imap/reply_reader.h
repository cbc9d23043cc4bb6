// Reads reply lines from a server stream, joining literals into their
// lines.
#ifndef TESSALINE_IMAP_REPLY_READER_H_
#define TESSALINE_IMAP_REPLY_READER_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/byte_stream.h"

namespace tessaline::imap {

inline constexpr size_t kReplyBufferSize = 4096;

// The digits of the literal count a line announces: the line, less its
// final LF or CR LF, ends in "{", one or more digits and "}".
std::optional<std::string_view> AnnouncedLiteralDigits(std::string_view line);

// The line without its final LF, and without a CR right before that LF.
std::string_view WithoutLineEnd(std::string_view line);

// One reader per command attempt: its buffer holds what the stream gave
// beyond the current line, and is dropped with the reader.
class ReplyReader {
 public:
  struct Outcome {
    core::Error error;
    // The stream failed before the line's first LF: `line` holds what came
    // and is to be dealt with before the attempt fails. When false, an
    // error fails the attempt at once.
    bool partial_line = false;
  };

  explicit ReplyReader(ByteSource& source) : source_(source) {}
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Replaces `line` with the next line, LF included. While the line
  // announces a literal, reads exactly that many bytes and the rest of
  // the line after them, and appends both. A count beyond the signed
  // 32-bit range fails with the number parser's error. Memory grows only
  // as bytes arrive, whatever count the server announces.
  Outcome ReadLine(std::string& line);

 private:
  // Appends bytes up to and including the next LF.
  core::Error AppendThroughLineFeed(std::string& line);
  // Appends exactly `count` bytes.
  core::Error AppendExactly(size_t count, std::string& line);
  // Refills the buffer once it is used up.
  core::Error Fill();

  ByteSource& source_;
  std::array<char, kReplyBufferSize> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_REPLY_READER_H_
