// Reads hostile server replies with literal joining: the first byte picks
// how the stream is split, the rest is what the server sends. Replies are
// read one after another, as a conversation would, until the stream ends.
#include <cstdint>
#include <string>

#include "fuzz_target.h"
#include "imap/byte_stream.h"
#include "imap/command_reply.h"
#include "imap/list_line.h"

namespace tessaline::fuzz {

core::Error FuzzReplyReader(std::string_view input) {
  if (input.empty()) return core::Ok();
  const uint8_t first = static_cast<uint8_t>(input[0]);
  const size_t piece = first % 16 == 0 ? 4096 : first % 16;
  const std::string_view stream = input.substr(1);
  imap::MemoryByteSource source(stream, piece);
  size_t handled_bytes = 0;
  bool empty_line = false;
  // Every reply consumes at least one byte, so this ends.
  for (size_t reply = 0; reply <= stream.size(); ++reply) {
    core::Result<std::string> read = imap::ReadCommandReply(
        source, "TAG1", true,
        [&](std::string_view line) {
          empty_line = empty_line || line.empty();
          handled_bytes += line.size();
          // The LIST handler sees the same lines in a real conversation.
          (void)imap::ReadListResponse(line);
          return core::Ok();
        },
        nullptr);
    if (empty_line)
      return core::Error("an empty line was handed to the handler");
    if (handled_bytes > stream.size()) {
      return core::Error("the handler saw more bytes than the server sent");
    }
    if (read.ok() && read->size() > stream.size()) {
      return core::Error("a reply is longer than what the server sent");
    }
    if (!read.ok() && read.error().message() == "EOF") break;
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
