// Plain texts from header field values.
#ifndef TESSALINE_MIME_HEADER_TEXT_H_
#define TESSALINE_MIME_HEADER_TEXT_H_

#include <string>
#include <string_view>

#include "mime/header_fields.h"

namespace tessaline::mime {

// The identifier of a Content-ID value: angle brackets removed and percent
// escapes decoded as in a URL query ("+" is a space). When the escapes are
// malformed, the text without brackets.
std::string DecodeIdField(std::string_view value);

// The first value of field `name` with its encoded words decoded; empty
// when the field is absent or `fields` is null (no header at all).
std::string HeaderText(const HeaderFields* fields, std::string_view name);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_HEADER_TEXT_H_
