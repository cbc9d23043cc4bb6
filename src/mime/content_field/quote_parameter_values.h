// QuoteParameterValues.
#ifndef TESSALINE_MIME_CONTENT_FIELD_QUOTE_PARAMETER_VALUES_H_
#define TESSALINE_MIME_CONTENT_FIELD_QUOTE_PARAMETER_VALUES_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Quotes parameter values that hold blanks, quotes or special characters,
// and turns raw 8-bit values into quoted "B" encoded words in UTF-8.
std::string QuoteParameterValues(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_QUOTE_PARAMETER_VALUES_H_
