#include "mime/message_boundary.h"

#include <string.h>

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

size_t BoundaryScanner::FindChildEnd(std::string_view input,
                                     size_t start) const {
  if (LookAheadMatches(input, start)) return start;
  const char* data = input.data();
  const size_t size = input.size();
  size_t pos = start;
  size_t next_cr = std::string_view::npos;  // stale when below pos
  bool cr_searched = false;
  while (pos < size) {
    const void* lf_hit = memchr(data + pos, '\n', size - pos);
    const size_t lf = lf_hit ? static_cast<const char*>(lf_hit) - data : size;
    // A CR before the next LF is met first; most are the CR of CR LF.
    if (!cr_searched || (next_cr != std::string_view::npos && next_cr < pos)) {
      const void* cr_hit = memchr(data + pos, '\r', size - pos);
      next_cr = cr_hit ? static_cast<const char*>(cr_hit) - data
                       : std::string_view::npos;
      cr_searched = true;
    }
    size_t at;
    if (next_cr != std::string_view::npos && next_cr < lf) {
      at = next_cr;
    } else if (lf < size) {
      at = lf;
    } else {
      return std::string_view::npos;
    }
    if (data[at] == '\r') {
      const bool lf_follows = at + 1 < size && data[at + 1] == '\n';
      const bool empty_line_follows =
          lf_follows && at + 2 < size &&
          (data[at + 2] == '\r' || data[at + 2] == '\n');
      if (!empty_line_follows && LookAheadMatches(input, at + 2)) return at;
      // The LF of CR LF would look at the same bytes again.
      pos = lf_follows ? at + 2 : at + 1;
    } else {
      const bool empty_line_follows =
          at + 1 < size && (data[at + 1] == '\r' || data[at + 1] == '\n');
      if (!empty_line_follows && LookAheadMatches(input, at + 1)) return at;
      pos = at + 1;
    }
  }
  return std::string_view::npos;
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
