#include "mime/html_work_estimate.h"

#include <string.h>

#include <initializer_list>
#include <vector>

#include "mime/ascii_text.h"

namespace tessaline::mime {
namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EndsTagName(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r' || c == '\f';
}

bool IsOneOf(std::string_view name, std::initializer_list<const char*> set) {
  for (const char* item : set) {
    if (EqualsIgnoreCase(name, item)) return true;
  }
  return false;
}

// Elements that never stay open.
bool IsVoid(std::string_view name) {
  return IsOneOf(
      name, {"area", "base", "basefont", "bgsound", "br", "col", "embed",
             "frame", "hr", "image", "img", "input", "keygen", "link", "meta",
             "param", "source", "track", "wbr"});
}

// Elements that a start tag of the same name closes when it is the
// innermost open element (in HTML content, not in SVG or MathML).
bool ClosesItsOwnKind(std::string_view name) {
  return IsOneOf(name, {"p", "li", "dt", "dd", "td", "th", "tr", "option"});
}

}  // namespace

uint64_t EstimateTreeBuildingWork(std::string_view html) {
  std::vector<std::string_view> open;
  bool foreign_content_seen = false;
  uint64_t work = 0;
  const char* data = html.data();
  const size_t size = html.size();
  size_t pos = 0;
  while (pos < size) {
    const void* hit = memchr(data + pos, '<', size - pos);
    if (hit == nullptr) break;
    pos = static_cast<const char*>(hit) - data + 1;
    const bool is_end = pos < size && data[pos] == '/';
    const size_t name_start = is_end ? pos + 1 : pos;
    if (name_start >= size || !IsAsciiLetter(data[name_start])) continue;
    size_t name_end = name_start;
    while (name_end < size && !EndsTagName(data[name_end])) ++name_end;
    const std::string_view name =
        html.substr(name_start, name_end - name_start);
    pos = name_end;
    if (is_end) {
      if (!open.empty() && EqualsIgnoreCase(open.back(), name)) open.pop_back();
      continue;
    }
    work += open.size();
    if (IsVoid(name)) continue;
    if (EqualsIgnoreCase(name, "svg") || EqualsIgnoreCase(name, "math")) {
      foreign_content_seen = true;
    }
    if (!foreign_content_seen && ClosesItsOwnKind(name) && !open.empty() &&
        EqualsIgnoreCase(open.back(), name)) {
      continue;  // replaces the innermost element: the depth stays
    }
    open.push_back(name);
  }
  return work;
}

}  // namespace tessaline::mime
