// Reads hostile server replies with literal joining: the first byte picks
// how the stream is split, the rest is what the server sends. Replies are
// read one after another, as a conversation would, until the stream ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/byte_stream.h"
#include "imap/command_reply.h"
#include "imap/list_line.h"

namespace {

constexpr std::string_view kTag = "TAG1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 16 == 0 ? 4096 : data[0] % 16;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1,
                                size - 1);
  tessaline::imap::MemoryByteSource source(stream, piece);
  size_t handled_bytes = 0;
  // Every reply consumes at least one byte, so this ends.
  for (size_t reply = 0; reply <= stream.size(); ++reply) {
    tessaline::Result<std::string> read = tessaline::imap::ReadCommandReply(
        source, kTag, true,
        [&](std::string_view line) {
          if (line.empty()) std::abort();
          handled_bytes += line.size();
          // The LIST handler sees the same lines in a real conversation.
          (void)tessaline::imap::MailboxNameFromListLine(line);
          return tessaline::Error();
        },
        nullptr);
    if (handled_bytes > stream.size()) std::abort();
    if (read.ok() && read->size() > stream.size()) std::abort();
    if (!read.ok() && read.error().message() == "EOF") break;
  }
  return 0;
}
