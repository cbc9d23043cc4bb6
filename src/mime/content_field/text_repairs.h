// Repairs of a field value as plain text, before and after the repairs of
// its parameters: StripTrailingTags and FlattenLineBreaks.
#ifndef TESSALINE_MIME_CONTENT_FIELD_TEXT_REPAIRS_H_
#define TESSALINE_MIME_CONTENT_FIELD_TEXT_REPAIRS_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Cuts HTML-like tags ("<br>") that trail the value, from the leftmost
// complete tag reached scanning backwards; a quote outside tags stops the
// scan.
std::string StripTrailingTags(std::string_view text);

// Every LF becomes a space; every CR is removed.
std::string FlattenLineBreaks(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_TEXT_REPAIRS_H_
