// EscapeInnerQuotes.
#ifndef TESSALINE_MIME_CONTENT_FIELD_ESCAPE_INNER_QUOTES_H_
#define TESSALINE_MIME_CONTENT_FIELD_ESCAPE_INNER_QUOTES_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Escapes double quotes inside quoted parameter values and closes values
// whose quote was left open.
std::string EscapeInnerQuotes(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_ESCAPE_INNER_QUOTES_H_
