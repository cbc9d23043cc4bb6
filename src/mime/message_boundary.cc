#include "mime/message_boundary.h"

#include <string.h>

#include <algorithm>

namespace tessaline::mime {
namespace {

bool IsDelimiterSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r' || c == 0x85 || c == 0xA0;
}

// Offset of the first `needle` in `haystack`, or npos. memmem is linear in
// the worst case, which matters for hostile boundaries of any length.
size_t Find(std::string_view haystack, std::string_view needle) {
  const void* found =
      memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<const char*>(found) - haystack.data();
}

// Offset of the first `delimiter` (which begins with "-") in `haystack`
// from `from` on, or npos. For short delimiters memchr finds each "-" far
// faster than memmem, and a compare costs at most the short length, so the
// search stays linear; long ones go to memmem.
size_t FindDelimiter(std::string_view haystack, size_t from,
                     std::string_view delimiter) {
  constexpr size_t kShortDelimiter = 64;
  if (from > haystack.size()) return std::string_view::npos;
  if (delimiter.size() > kShortDelimiter) {
    const size_t at = Find(haystack.substr(from), delimiter);
    return at == std::string_view::npos ? at : from + at;
  }
  const char* const data = haystack.data();
  const size_t n = delimiter.size();
  size_t pos = from;
  while (haystack.size() - pos >= n) {
    const void* dash = memchr(data + pos, '-', haystack.size() - pos - n + 1);
    if (dash == nullptr) break;
    pos = static_cast<const char*>(dash) - data;
    if (memcmp(data + pos, delimiter.data(), n) == 0) return pos;
    ++pos;
  }
  return std::string_view::npos;
}

}  // namespace

BoundaryScanner::BoundaryScanner(std::string_view boundary)
    : boundary_(boundary),
      delimiter_("--" + boundary_),
      closing_(delimiter_ + "--") {}

bool BoundaryScanner::LookAheadMatches(std::string_view input,
                                       size_t start) const {
  const size_t window = boundary_.size() + 4;
  if (start > input.size() || input.size() - start < window) return false;
  const char* w = input.data() + start;
  const size_t b = boundary_.size();
  if (w[0] == '-' && w[1] == '-' && memcmp(w + 2, boundary_.data(), b) == 0) {
    if (IsDelimiterSpace(w[b + 2])) return true;
    if (w[b + 2] == '-' && w[b + 3] == '-') return true;  // closing
  }
  return w[1] == '-' && w[2] == '-' &&
         memcmp(w + 3, boundary_.data(), b) == 0 && IsDelimiterSpace(w[b + 3]);
}

// Every look-ahead that matches holds "--" and the boundary at its start
// or one byte on, so the search jumps from one such occurrence to the
// next (most parts hold none) and works out which line breaks would have
// looked there. The result is that of checking every CR and LF in turn.
size_t BoundaryScanner::FindChildEnd(std::string_view input,
                                     size_t start) const {
  const char* data = input.data();
  const size_t size = input.size();
  size_t best = std::string_view::npos;
  // The origins whose look-ahead begins at `s` and matches there.
  auto consider = [&](size_t s) {
    if (s < start || !LookAheadMatches(input, s)) return;
    const bool empty_line_follows =
        s < size && (data[s] == '\r' || data[s] == '\n');
    size_t origin = std::string_view::npos;
    if (s == start) origin = start;
    // A CR looks two bytes on, whatever follows it; an LF one byte on.
    if (s >= start + 2 && data[s - 2] == '\r' &&
        !(data[s - 1] == '\n' && empty_line_follows)) {
      origin = std::min(origin, s - 2);
    }
    if (s >= start + 1 && data[s - 1] == '\n' && !empty_line_follows) {
      origin = std::min(origin, s - 1);
    }
    best = std::min(best, origin);
  };
  size_t from = start;
  while (from < size) {
    const size_t d = FindDelimiter(input, from, delimiter_);
    if (d == std::string_view::npos) break;
    // Origins lie at most three bytes before the occurrence, so none
    // further on can come before one already found.
    if (best != std::string_view::npos && d > best + 3) break;
    consider(d);
    if (d > 0) consider(d - 1);
    from = d + 1;
  }
  return best;
}

BoundaryScanner::LineKind BoundaryScanner::ClassifyLine(
    std::string_view line) const {
  if (!line.empty() && (line.front() == '\r' || line.front() == '\n')) {
    return LineKind::kBlank;
  }
  if (Find(line, closing_) != std::string_view::npos) {
    return LineKind::kClosing;
  }
  if (!line.empty() && line.back() == '\n') {
    const size_t at = Find(line, delimiter_);
    if (at != std::string_view::npos && at + delimiter_.size() < line.size() &&
        IsDelimiterSpace(line[at + delimiter_.size()])) {
      return LineKind::kDelimiter;
    }
  }
  return LineKind::kOther;
}

}  // namespace tessaline::mime
