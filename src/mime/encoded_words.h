// RFC 2047 encoded words in header field values.
#ifndef TESSALINE_MIME_ENCODED_WORDS_H_
#define TESSALINE_MIME_ENCODED_WORDS_H_

#include <functional>
#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::mime {

// Decodes the encoded words ("=?charset?B?...?=" and "=?charset?Q?...?=")
// of a header field value to UTF-8. An invalid word stays as written;
// white space between two decoded words is dropped. When any word's
// charset cannot be converted, the whole value is returned unchanged.
std::string DecodeEncodedWords(std::string_view value);

// Converts the bytes of one word in `charset` (as written) to UTF-8.
using WordCharsetConverter = std::function<core::Result<std::string>(
    std::string_view charset, std::string_view bytes)>;

// DecodeEncodedWords with `convert` for every charset other than utf-8,
// iso-8859-1 and us-ascii, and a failed conversion returned as the error
// instead of keeping the words.
core::Result<std::string> DecodeEncodedWordsStrictly(
    std::string_view value, const WordCharsetConverter& convert);

// Decodes the encoded words of one parameter ("name=value"), including
// words nested inside decoded text and words broken by folding white
// space, and quotes the value again when anything was decoded.
std::string DecodeParameterWords(std::string_view parameter);

// Drops spaces, CR and LF inside the first encoded word of `text`, so a
// word folded across lines becomes decodable.
std::string RepairEncodedWord(std::string_view text);

// `text` as RFC 2047 "B" encoded words in "utf-8": one word, or several
// separated by single spaces when one would exceed 75 characters. Words
// break only between UTF-8 characters.
std::string EncodeUtf8BWords(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_ENCODED_WORDS_H_
