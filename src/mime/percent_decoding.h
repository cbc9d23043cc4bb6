// Percent escapes ("%" and two hexadecimal digits) in URL query components
// and RFC 2231 parameter values.
#ifndef TESSALINE_MIME_PERCENT_DECODING_H_
#define TESSALINE_MIME_PERCENT_DECODING_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

enum class PlusSign { kItself, kSpace };

// Appends `text` with its escapes decoded to `*out`. Returns false, having
// appended nothing, when a "%" is not followed by two hexadecimal digits.
bool PercentDecode(std::string_view text, PlusSign plus, std::string* out);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_PERCENT_DECODING_H_
