// Charset labels and conversion of text to UTF-8.
#ifndef TESSALINE_MIME_CHARSET_H_
#define TESSALINE_MIME_CHARSET_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::mime {

// Converts `bytes` in the charset named by `label` (any case) to UTF-8.
// Fails with "unsupported charset %q" for a label the table lacks, and
// with the decoder's error when UTF-7 input is malformed.
Result<std::string> ConvertToUtf8Text(std::string_view label,
                                      std::string_view bytes);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_H_
