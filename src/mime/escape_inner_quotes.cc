// EscapeInnerQuotes.
#include "mime/content_field_repairs.h"
#include "mime/split_outside_quotes.h"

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
  const std::vector<std::string_view> pieces =
      SplitOutsideQuotes(text, ';', '"', /*keep_separator=*/true);
  std::string out;
  out.reserve(text.size() + 16);
  std::string joined;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const size_t equals = pieces[k].find('=');
    if (equals == std::string_view::npos) {
      out.append(pieces[k]);
      continue;
    }
    out.append(pieces[k].substr(0, equals));
    std::string_view param = pieces[k].substr(equals);  // from the "="
    const size_t first = param.find('"');
    if (first == std::string_view::npos) {
      out.append(param);
      continue;
    }
    size_t last = param.rfind('"');
    if (first == last && k + 1 < pieces.size()) {
      // A lone quote: the value may go on in the next piece.
      joined.assign(param);
      joined.append(pieces[++k]);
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
