/*
 * Reads a server reply line by line from a byte source through a fixed buffer, joining each
 * announced literal into the line that announces it. ReadLine alternates between reading through a
 * line feed and reading a counted literal until the line's end announces none. Two byte counts
 * bound memory: one starts again with each line and leaves literals out, the other runs on across
 * lines and includes them.
 */
#include "imap/reply_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "imap/growing_text.h"

namespace tessaline::imap {
namespace {

constexpr size_t kMebibyte = size_t{1} << 20;
constexpr size_t kLeastReplyLimit = 64 * kMebibyte;

// "32 MiB", or the bytes of a limit that is no whole number of MiB.
std::string LimitText(size_t limit) {
  if (limit % kMebibyte == 0) return core::Format("%d MiB", limit / kMebibyte);
  return core::Format("%d bytes", limit);
}

}  // namespace

// A quarter of physical memory, rounded down to whole MiB but at least 64 MiB: 16 GiB gives 4096
// MiB, 100 MiB gives 64. It is worked out once per process.
size_t DefaultReplyByteLimit() {
  static const size_t limit = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return kLeastReplyLimit;
    const size_t quarter =
        static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size);
    return std::max(quarter / kMebibyte * kMebibyte, kLeastReplyLimit);
  }();
  return limit;
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// For "a {12}" the backward search from the last digit stops at index 2, the brace, and yields
// "12". "{}" and "{12+}" yield nothing. The result is a view into the line, so it must be used
// before the line grows.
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
  // Unread bytes must be used up first, because a read overwrites the buffer from its start.
  if (begin_ < end_) return core::Ok();
  core::Result<size_t> count = source_.Read(buffer_.data(), buffer_.size());
  if (!count.ok()) return count.error();
  begin_ = 0;
  end_ = std::min(*count, buffer_.size());
  return core::Ok();
}

core::Error ReplyReader::CountLineBytes(size_t count) {
  // Subtracting from the limit avoids the overflow that adding a huge count could cause; the count
  // kept so far never exceeds the limit.
  if (count > limits_.line_bytes - line_bytes_) {
    over_limit_ = true;
    return core::Errorf("reply line longer than %s outside its literals",
                        LimitText(limits_.line_bytes));
  }
  line_bytes_ += count;
  return core::Ok();
}

core::Error ReplyReader::CountReplyBytes(size_t count) {
  if (count > limits_.reply_bytes - reply_bytes_) {
    over_limit_ = true;
    return core::Errorf(
        "reply longer than %s, the most this machine's memory allows",
        LimitText(limits_.reply_bytes));
  }
  reply_bytes_ += count;
  return core::Ok();
}

core::Error ReplyReader::AppendThroughLineFeed(std::string& line) {
  for (;;) {
    if (core::Error error = Fill()) return error;
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    // Only the bytes that just came are scanned, so a long line costs time
    // in proportion to its length.
    const void* found = std::memchr(start, '\n', available);
    const size_t take =
        found == nullptr
            ? available
            : static_cast<size_t>(static_cast<const char*>(found) - start) + 1;
    // Both counts come before the append, so bytes past a limit are never stored.
    if (core::Error error = CountLineBytes(take)) return error;
    if (core::Error error = CountReplyBytes(take)) return error;
    AppendToGrowingText(line, std::string_view(start, take));
    begin_ += take;
    if (found != nullptr) return core::Ok();
  }
}

// Leaves the reply count alone, since ReadLine has already charged the literal's full length.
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
  literals_.clear();
  line_bytes_ = 0;
  if (core::Error error = AppendThroughLineFeed(line)) {
    // A line past a limit is not dealt with: what came of it stands for
    // nothing.
    return {error, !over_limit_};
  }
  while (std::optional<std::string_view> digits =
             AnnouncedLiteralDigits(line)) {
    core::Result<int32_t> count = core::ParseInt32(*digits);
    if (!count.ok()) return {count.error()};
    const size_t length = static_cast<size_t>(*count);
    // The announced length is checked before any of the literal is read.
    if (length > limits_.reply_bytes - reply_bytes_) {
      return {core::Errorf(
          "literal of %d bytes: the reply would exceed %s, the most this "
          "machine's memory allows",
          length, LimitText(limits_.reply_bytes))};
    }
    reply_bytes_ += length;
    // Noted before the append, when the line's size is still the literal's offset: after "* 1
    // FETCH (BODY[] {5}" and CRLF that is 23, with length 5.
    literals_.push_back({line.size(), length});
    if (core::Error error = AppendExactly(length, line)) return {error};
    if (core::Error error = AppendThroughLineFeed(line)) return {error};
  }
  return {};
}

}  // namespace tessaline::imap
