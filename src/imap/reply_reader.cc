#include "imap/reply_reader.h"

#include <algorithm>
#include <cstring>

#include "application/core/parse_number.h"
#include "imap/growing_text.h"

namespace tessaline::imap {

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

std::optional<std::string_view> AnnouncedLiteralDigits(std::string_view line) {
  line = WithoutLineEnd(line);
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  const size_t open = line.find_last_not_of("0123456789", line.size() - 2);
  if (open == std::string_view::npos || line[open] != '{' ||
      open + 2 == line.size()) {
    return std::nullopt;
  }
  return line.substr(open + 1, line.size() - open - 2);
}

core::Error ReplyReader::Fill() {
  if (begin_ < end_) return core::Ok();
  core::Result<size_t> count = source_.Read(buffer_.data(), buffer_.size());
  if (!count.ok()) return count.error();
  begin_ = 0;
  end_ = std::min(*count, buffer_.size());
  return core::Ok();
}

core::Error ReplyReader::AppendThroughLineFeed(std::string& line) {
  for (;;) {
    if (core::Error error = Fill()) return error;
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const void* found = std::memchr(start, '\n', available);
    const size_t take =
        found == nullptr
            ? available
            : static_cast<size_t>(static_cast<const char*>(found) - start) + 1;
    AppendToGrowingText(line, std::string_view(start, take));
    begin_ += take;
    if (found != nullptr) return core::Ok();
  }
}

core::Error ReplyReader::AppendExactly(size_t count, std::string& line) {
  while (count > 0) {
    if (core::Error error = Fill()) return error;
    const size_t take = std::min(count, end_ - begin_);
    AppendToGrowingText(line, std::string_view(buffer_.data() + begin_, take));
    begin_ += take;
    count -= take;
  }
  return core::Ok();
}

ReplyReader::Outcome ReplyReader::ReadLine(std::string& line) {
  line.clear();
  if (core::Error error = AppendThroughLineFeed(line)) return {error, true};
  while (std::optional<std::string_view> digits =
             AnnouncedLiteralDigits(line)) {
    core::Result<int32_t> count = core::ParseInt32(*digits);
    if (!count.ok()) return {count.error()};
    if (core::Error error = AppendExactly(static_cast<size_t>(*count), line)) {
      return {error};
    }
    if (core::Error error = AppendThroughLineFeed(line)) return {error};
  }
  return {};
}

}  // namespace tessaline::imap
