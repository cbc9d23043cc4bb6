#include "imap/command_reply.h"

#include "application/core/format.h"
#include "imap/growing_text.h"
#include "imap/reply_reader.h"

namespace tessaline::imap {
namespace {

bool IsCompletionLine(std::string_view line, std::string_view tag) {
  return line.size() >= tag.size() + 3 && line.substr(0, tag.size()) == tag;
}

}  // namespace

core::Result<std::string> ReadCommandReply(
    ByteSource& source, std::string_view tag, bool collect_reply,
    const LineHandler& handler, const ReplyLogger& logger, Refusal* refusal,
    const ResponseTaker& taker) {
  ReplyReader reader(source);
  std::string reply;
  std::string line;
  for (;;) {
    const ReplyReader::Outcome read = reader.ReadLine(line);
    if (read.error && (!read.partial_line || line.empty())) return read.error;
    if (logger) logger(WithoutLineEnd(line));
    if (IsCompletionLine(line, tag)) {
      // The byte right after the tag is not examined.
      if (line.compare(tag.size() + 1, 2, "OK") == 0) {
        if (read.error) return read.error;
        return reply;
      }
      if (refusal != nullptr) {
        *refusal = ReadRefusal(std::string_view(line).substr(tag.size() + 1));
      }
      const size_t text_start = tag.size() + 4;
      return core::Errorf("imap command failed: %s",
                          text_start < line.size()
                              ? std::string_view(line).substr(text_start)
                              : std::string_view());
    }
    if (handler) {
      if (core::Error error = handler(line)) return error;
    }
    if (taker && !read.error) {
      ReplyLine response{std::move(line), reader.literals()};
      line.clear();
      if (core::Error error = taker(response)) return error;
      continue;
    }
    if (collect_reply) {
      // The first line (often one message as a literal) is taken over,
      // not copied, so a large message is held once.
      if (reply.empty()) {
        reply.swap(line);
      } else {
        AppendToGrowingText(reply, line);
      }
    }
    if (read.error) return read.error;
  }
}

}  // namespace tessaline::imap
