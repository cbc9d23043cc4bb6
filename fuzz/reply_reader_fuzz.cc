// Reads hostile server replies with literal joining: the first byte picks
// how the stream is split, the rest is what the server sends. Replies are
// read one after another, as a conversation would, until the stream ends.
// Odd replies are read as LIST and EXAMINE lines, even ones are taken
// line by line as the fetches take them: each FETCH line parsed with the
// literals where the reader put them.
#include <cstdint>
#include <string>

#include "fuzz_target.h"
#include "imap/byte_stream.h"
#include "imap/command_reply.h"
#include "imap/examine_reply.h"
#include "imap/fetch_reply.h"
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
    core::Error taken;
    imap::MailboxStatus status;
    const imap::ResponseTaker take = [&](imap::ReplyLine& line) {
      for (const imap::LiteralSpan& literal : line.literals) {
        if (literal.offset > line.text.size() ||
            literal.length > line.text.size() - literal.offset) {
          taken = core::Error("a literal lies outside its line");
        }
      }
      imap::FetchReply parsed;
      (void)imap::ParseFetchLine(line.text, line.literals, parsed);
      return core::Ok();
    };
    core::Result<std::string> read = imap::ReadCommandReply(
        source, "TAG1", reply % 2 == 1,
        [&](std::string_view line) {
          empty_line = empty_line || line.empty();
          handled_bytes += line.size();
          // The LIST and EXAMINE handlers see the same lines in a real
          // conversation.
          (void)imap::ReadListResponse(line);
          imap::ReadExamineLine(line, status);
          return core::Ok();
        },
        nullptr, nullptr, reply % 2 == 0 ? take : nullptr);
    if (taken) return taken;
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
