/*
 * Cuts a text into views at a separator, keeping the scan position and quoting state between
 * calls. At an opening quote, Next asks ClosingQuote for the end of the run and jumps there.
 * SplitOutsideQuotes collects the pieces, which point into the caller's text and must not outlive
 * it.
 */
#include "mime/content_field/split_outside_quotes.h"

namespace tessaline::mime {

size_t PieceSplitter::ClosingQuote(size_t pos) const {
  bool escaped = false;
  for (; pos < text_.size(); ++pos) {
    const char c = text_[pos];
    if (c == '\\') {
      escaped = !escaped;
    } else if (c == quote_ && !escaped) {
      return pos;
    } else {
      escaped = false;
    }
  }
  return std::string_view::npos;
}

bool PieceSplitter::Next(std::string_view* piece) {
  if (done_) return false;
  const size_t begin = pos_;
  for (size_t i = pos_; i < text_.size(); ++i) {
    const char c = text_[i];
    if (has_quote_ && !in_open_run_) {
      if (c == '\\') {
        escaped_ = !escaped_;
        continue;
      }
      if (c == quote_ && !escaped_) {
        // A closed run splits nowhere: skip to its closing quote. Each
        // byte is looked at twice at most, as a run that never closes is
        // searched only once.
        const size_t close = ClosingQuote(i + 1);
        if (close == std::string_view::npos) {
          // From here on quotes and backslashes mean nothing, so a="b;c splits into a="b and c.
          in_open_run_ = true;
        } else {
          i = close;
        }
        continue;
      }
      // An escape covers quotes only: a separator after a backslash still splits.
      escaped_ = false;
    }
    if (c == separator_) {
      *piece = text_.substr(begin, i - begin + (keep_ ? 1 : 0));
      pos_ = i + 1;
      return true;
    }
  }
  *piece = text_.substr(begin);
  // The rest is yielded even when empty, so "a;" ends with an empty piece.
  done_ = true;
  return true;
}

std::vector<std::string_view> SplitOutsideQuotes(std::string_view text,
                                                 char separator, char quote,
                                                 bool keep_separator) {
  std::vector<std::string_view> pieces;
  PieceSplitter splitter(text, separator, quote, keep_separator);
  for (std::string_view piece; splitter.Next(&piece);) pieces.push_back(piece);
  return pieces;
}

}  // namespace tessaline::mime
