// Splitting a header field value at separators outside quoted runs.
#ifndef TESSALINE_MIME_CONTENT_FIELD_SPLIT_OUTSIDE_QUOTES_H_
#define TESSALINE_MIME_CONTENT_FIELD_SPLIT_OUTSIDE_QUOTES_H_

#include <string_view>
#include <vector>

namespace tessaline::mime {

// Yields the pieces of a text one at a time, without storing them. With a
// quote byte, separators inside runs enclosed by it do not split, and a
// backslash escapes the next byte's quoting role; separators inside a run
// that is never closed split after all. Without one, every separator
// splits. Each piece ends with its separator when `keep_separator` is set.
class PieceSplitter {
 public:
  PieceSplitter(std::string_view text, char separator, bool keep_separator)
      : text_(text), separator_(separator), keep_(keep_separator) {}
  PieceSplitter(std::string_view text, char separator, char quote,
                bool keep_separator)
      : text_(text),
        separator_(separator),
        quote_(quote),
        has_quote_(true),
        keep_(keep_separator) {}

  // Stores the next piece (a view of the text) in `*piece`; false when
  // every piece has been yielded. A text without separators is one piece.
  bool Next(std::string_view* piece);

 private:
  // The position of the quote that closes a run whose content begins at
  // `pos`, or npos.
  size_t ClosingQuote(size_t pos) const;

  std::string_view text_;
  char separator_;
  char quote_ = '\0';
  bool has_quote_ = false;
  bool keep_;
  size_t pos_ = 0;
  bool done_ = false;
  bool escaped_ = false;
  bool in_open_run_ = false;  // inside a run that never closes
};

// All pieces of `text` split by a PieceSplitter with `quote`.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text,
                                                 char separator, char quote,
                                                 bool keep_separator);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_SPLIT_OUTSIDE_QUOTES_H_
