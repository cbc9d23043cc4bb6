// Reading the reply to one tagged command up to its completion line.
#ifndef TESSALINE_IMAP_COMMAND_REPLY_H_
#define TESSALINE_IMAP_COMMAND_REPLY_H_

#include <functional>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/byte_stream.h"
#include "imap/refusal.h"
#include "imap/reply_reader.h"

namespace tessaline::imap {

// Receives each untagged line of a reply (and any other line that is not
// the completion line), line end included; an error stops the attempt.
using LineHandler = std::function<core::Error(std::string_view line)>;

// Receives each untagged line of a reply whole, literals joined, after
// the LineHandler, and may take its text over; an error stops the
// attempt. A line cut off by a stream error is not handed over.
using ResponseTaker = std::function<core::Error(ReplyLine& line)>;

// Receives each line read, without its line end, for the conversation log.
using ReplyLogger = std::function<void(std::string_view line)>;

// Reads lines through a fresh 4096-byte buffer until the line that starts
// with `tag` (and is at least 3 bytes longer) completes the command:
// "OK" in the two bytes after the byte following the tag succeeds;
// anything else fails with "imap command failed: %s" holding the line from
// the fifth byte after the tag on. Other lines go to `handler` and, when
// `collect_reply` is set, into the returned reply text. A stream error
// fails the attempt after the partial line it cut off has been dealt with
// in the same way, except that a cut-off completion line saying OK fails
// with the stream's error. A completion line that fails the attempt is
// also read into `refusal`, when given. Each complete untagged line goes
// to `taker`, when given, as its own buffer.
core::Result<std::string> ReadCommandReply(
    ByteSource& source, std::string_view tag, bool collect_reply,
    const LineHandler& handler, const ReplyLogger& logger,
    Refusal* refusal = nullptr, const ResponseTaker& taker = nullptr);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_COMMAND_REPLY_H_
