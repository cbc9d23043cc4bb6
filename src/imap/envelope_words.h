// Encoded words in the texts of an ENVELOPE item.
#ifndef TESSALINE_IMAP_ENVELOPE_WORDS_H_
#define TESSALINE_IMAP_ENVELOPE_WORDS_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::imap {

// The WHATWG encoding a word's charset names: lower-cased, each "windows-"
// replaced by "cp", surrounding white space ignored. Fails with
// "unsupported charset %q" for a name that is not a WHATWG label.
core::Result<std::string_view> WordCharsetEncoding(std::string_view charset);

// Decodes the RFC 2047 words of an envelope text. Charsets other than
// utf-8, iso-8859-1 and us-ascii go through WordCharsetEncoding; a charset
// that cannot be converted fails the text.
core::Result<std::string> DecodeEnvelopeWords(std::string_view text);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_ENVELOPE_WORDS_H_
