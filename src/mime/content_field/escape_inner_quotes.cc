#include "mime/content_field/escape_inner_quotes.h"

#include "mime/content_field/split_outside_quotes.h"

namespace tessaline::mime {
namespace {

// Writes the bytes between a value's outer quotes, escaping the quotes
// among them. A backslash escapes what follows until a byte other than a
// quote or backslash comes.
void AppendEscapedQuotes(std::string_view inner, std::string* out) {
  bool escaped = false;
  for (char c : inner) {
    if (c == '"') {
      if (!escaped) out->push_back('\\');
    } else {
      escaped = c == '\\';
    }
    out->push_back(c);
  }
}

}  // namespace

std::string EscapeInnerQuotes(std::string_view text) {
  PieceSplitter pieces(text, ';', '"', /*keep_separator=*/true);
  std::string out;
  out.reserve(text.size() + 16);
  std::string joined;
  for (std::string_view piece; pieces.Next(&piece);) {
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      out.append(piece);
      continue;
    }
    out.append(piece.substr(0, equals));
    std::string_view param = piece.substr(equals);  // from the "="
    const size_t first = param.find('"');
    if (first == std::string_view::npos) {
      out.append(param);
      continue;
    }
    size_t last = param.rfind('"');
    std::string_view next;
    if (first == last && pieces.Next(&next)) {
      // A lone quote: the value may go on in the next piece.
      joined.assign(param);
      joined.append(next);
      param = joined;
      last = param.rfind('"');
    }
    if (first == last) {
      // The value cannot be closed: end the field with an empty one.
      out.append("=\"\"");
      return out;
    }
    out.append("=\"");
    out.append(param.substr(1, first - 1));
    const std::string_view tail = param.substr(last + 1);
    const bool tail_outside = tail.empty() || tail == ";";
    if (!tail_outside) out.append("\\\"");
    AppendEscapedQuotes(param.substr(first + 1, last - first - 1), &out);
    if (tail.empty()) {
      out.push_back('"');
    } else if (tail == ";") {
      out.append("\";");
    } else {
      // Text after the last quote stays inside the value.
      out.append("\\\"");
      out.append(tail);
      out.push_back('"');
    }
  }
  return out;
}

}  // namespace tessaline::mime
