// Cutting reply text into tokens at delimiter bytes.
#ifndef TESSALINE_IMAP_TOKENIZER_H_
#define TESSALINE_IMAP_TOKENIZER_H_

#include <cstddef>
#include <string_view>

namespace tessaline::imap {

// The delimiters of reply tokens: space, CR and LF.
inline constexpr std::string_view kTokenDelimiters = " \r\n";

// The next token of `text` from `position`: leading delimiters are
// skipped, the token runs to the next delimiter, and `position` moves past
// that delimiter (or to the end of the text). Empty when no token is left.
std::string_view NextTokenIn(std::string_view text, size_t& position,
                             std::string_view delimiters);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_TOKENIZER_H_
