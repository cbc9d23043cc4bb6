// Splitting a header field value at separators outside quoted runs.
#ifndef TESSALINE_MIME_SPLIT_OUTSIDE_QUOTES_H_
#define TESSALINE_MIME_SPLIT_OUTSIDE_QUOTES_H_

#include <string_view>
#include <vector>

namespace tessaline::mime {

// Splits `text` at each `separator` outside runs enclosed by `quote`; a
// backslash escapes the next byte's quoting role. Separators inside a run
// that is never closed split too. Each piece keeps its separator at its
// end when `keep_separator` is set. The pieces view `text`.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text,
                                                 char separator, char quote,
                                                 bool keep_separator);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_SPLIT_OUTSIDE_QUOTES_H_
