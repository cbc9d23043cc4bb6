#include "mime/html_work_estimate.h"

#include <string.h>

#include <initializer_list>
#include <vector>

#include "mime/ascii_text.h"

namespace tessaline::mime {
namespace {

constexpr size_t kLongestSearch = 16;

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

// Elements that an end tag of `name` closes on its way to the element it
// names: the elements with implied end tags and, for table parts, cells and
// rows. Empty for end tags that close nothing but their own element.
bool ClosedOnTheWay(std::string_view name, std::string_view open) {
  static constexpr std::initializer_list<const char*> kImplied = {
      "p", "li", "dt", "dd", "option", "optgroup", "rb", "rp", "rt", "rtc"};
  if (IsOneOf(name, {"table", "tbody", "thead", "tfoot", "tr"})) {
    if (IsOneOf(open, {"td", "th"})) return true;
    if (!EqualsIgnoreCase(name, "tr") && EqualsIgnoreCase(open, "tr")) {
      return true;
    }
    if (EqualsIgnoreCase(name, "table") &&
        IsOneOf(open, {"tbody", "thead", "tfoot", "caption", "colgroup"})) {
      return true;
    }
    return IsOneOf(open, kImplied);
  }
  if (IsOneOf(name,
              {"address",  "article",    "aside",   "blockquote", "center",
               "details",  "dialog",     "dir",     "div",        "dl",
               "fieldset", "figcaption", "figure",  "footer",     "header",
               "hgroup",   "main",       "menu",    "nav",        "ol",
               "pre",      "section",    "summary", "ul",         "li",
               "dd",       "dt",         "select"})) {
    return IsOneOf(open, kImplied);
  }
  return false;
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
      // Closes the element it names when only elements that it closes on
      // the way stand above it.
      // The search is short so that it stays linear; stopping early only
      // overestimates.
      size_t depth = open.size();
      if (!foreign_content_seen) {
        const size_t lowest =
            depth > kLongestSearch ? depth - kLongestSearch : 0;
        while (depth > lowest && ClosedOnTheWay(name, open[depth - 1]) &&
               !EqualsIgnoreCase(open[depth - 1], name)) {
          --depth;
        }
      }
      if (depth > 0 && EqualsIgnoreCase(open[depth - 1], name)) {
        open.resize(depth - 1);
      }
      continue;
    }
    work += open.size();
    if (IsVoid(name)) continue;
    if (EqualsIgnoreCase(name, "svg") || EqualsIgnoreCase(name, "math")) {
      foreign_content_seen = true;
    }
    if (!foreign_content_seen) {
      // A row closes the cells and the row before it; a cell the cell.
      if (EqualsIgnoreCase(name, "tr") || EqualsIgnoreCase(name, "td") ||
          EqualsIgnoreCase(name, "th")) {
        while (!open.empty() && IsOneOf(open.back(), {"td", "th"})) {
          open.pop_back();
        }
      }
      if (ClosesItsOwnKind(name) && !open.empty() &&
          EqualsIgnoreCase(open.back(), name)) {
        open.pop_back();
      }
    }
    open.push_back(name);
  }
  return work;
}

}  // namespace tessaline::mime
