// The two text encodings of RFC 2047 encoded words.
#ifndef TESSALINE_MIME_WORD_CODECS_H_
#define TESSALINE_MIME_WORD_CODECS_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Appends the bytes of "B" text (RFC 4648 base64 with its trailing "="
// fill required; CR and LF are ignored) to `*out`. Returns false, having
// appended nothing, for any other white space, a byte outside the
// alphabet or wrong fill.
bool DecodeBText(std::string_view text, std::string* out);

// Appends the bytes of "Q" text to `*out`: "_" is a space, "=" and two
// hexadecimal digits a byte, printable ASCII, HT, CR and LF themselves.
// Returns false, having appended nothing, for any other byte or a broken
// "=" escape.
bool DecodeQText(std::string_view text, std::string* out);

// Appends `bytes` as standard base64 with "=" fill.
void AppendBase64(std::string_view bytes, std::string* out);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_WORD_CODECS_H_
