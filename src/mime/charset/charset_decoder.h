// Charset conversion of text to UTF-8, as a stream or all at once.
#ifndef TESSALINE_MIME_CHARSET_CHARSET_DECODER_H_
#define TESSALINE_MIME_CHARSET_CHARSET_DECODER_H_

#include <memory>
#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::mime {

// A streaming decoder of one encoding. Feed the input in chunks of any size
// (a character may straddle two chunks), then call Finish once; each call
// appends UTF-8 to `*out`. Invalid input becomes U+FFFD as the encoding's
// standard decoder defines; only UTF-7 returns errors.
class CharsetDecoder {
 public:
  virtual ~CharsetDecoder() = default;
  virtual core::Error Decode(std::string_view chunk, std::string* out) = 0;
  virtual core::Error Finish(std::string* out) = 0;
};

// A decoder for the charset `label` names (any case; see
// charset_labels.h). Fails with "unsupported charset %q" for a label the
// table lacks.
core::Result<std::unique_ptr<CharsetDecoder>> OpenCharsetDecoder(
    std::string_view label);

// Converts `bytes` in the charset named by `label` (any case) to UTF-8.
// Fails with "unsupported charset %q" for a label the table lacks, and
// with the decoder's error when UTF-7 input is malformed.
core::Result<std::string> ConvertToUtf8Text(std::string_view label,
                                            std::string_view bytes);

// What is known of the decoder a label names before it reads anything.
struct CharsetTraits {
  bool known = false;  // the label is in the table
  // Text of printable ASCII, HT, LF and CR only (IsPlainAscii) comes out
  // as it went in. False for UTF-7, UTF-16, HZ and the replacement
  // decoder, and for a label the table lacks.
  bool keeps_plain_ascii = false;
  // Malformed input is an error (UTF-7) rather than U+FFFD.
  bool can_fail = false;
};
CharsetTraits DescribeCharset(std::string_view label);

// True when every byte of `text` is printable ASCII (0x20 to 0x7E), HT, LF
// or CR: no NUL, no escape, no shift and no other control byte.
bool IsPlainAscii(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_CHARSET_DECODER_H_
