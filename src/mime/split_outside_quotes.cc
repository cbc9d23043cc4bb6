#include "mime/split_outside_quotes.h"

namespace tessaline::mime {

std::vector<std::string_view> SplitOutsideQuotes(std::string_view text,
                                                 char separator, char quote,
                                                 bool keep_separator) {
  std::vector<size_t> splits;
  size_t held_from = 0;  // splits from here on are inside the open run
  bool quoted = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      escaped = !escaped;
      continue;
    }
    if (c == quote && !escaped) {
      if (quoted) splits.resize(held_from);  // a closed run splits nowhere
      quoted = !quoted;
      held_from = splits.size();
    } else if (c == separator) {
      splits.push_back(i);
    }
    escaped = false;
  }
  // Separators held back in a run that never closed count as well.

  std::vector<std::string_view> pieces;
  pieces.reserve(splits.size() + 1);
  size_t begin = 0;
  for (size_t split : splits) {
    pieces.push_back(text.substr(begin, split - begin + keep_separator));
    begin = split + 1;
  }
  pieces.push_back(text.substr(begin));
  return pieces;
}

}  // namespace tessaline::mime
