#include "mime/content_field/text_repairs.h"

namespace tessaline::mime {

std::string StripTrailingTags(std::string_view text) {
  long depth = 0;  // ">" met minus "<" met, scanning backwards
  size_t cut = std::string_view::npos;
  // The first byte is never looked at: a field cannot be all tag.
  for (size_t i = text.size(); i-- > 1;) {
    const char c = text[i];
    if (c == '>') {
      ++depth;
    } else if (c == '<') {
      if (depth == 1) cut = i;
      --depth;
    } else if (c == '"' && depth == 0) {
      break;
    }
  }
  return std::string(text.substr(0, cut));
}

std::string FlattenLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out.push_back(' ');
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tessaline::mime
