// Tolerant parse of Content-Type and Content-Disposition field values.
#ifndef TESSALINE_MIME_CONTENT_FIELD_CONTENT_FIELD_H_
#define TESSALINE_MIME_CONTENT_FIELD_CONTENT_FIELD_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::mime {

struct ContentField {
  // Lower-case media type or disposition without parameters; empty when
  // the field names none.
  std::string value;
  // Parameter name (lower case) to value (case kept).
  std::map<std::string, std::string> parameters;
  // Names of parameters that had no value.
  std::vector<std::string> invalid_parameter_names;
};

// Repairs the field value (stray tags, mangled parameter lists, unquoted
// specials, inner quotes, line breaks) and parses it strictly per RFC 2045,
// RFC 2183 and RFC 2231. Fails only when the repaired text still breaks
// the grammar; a value without a media type yields an empty ContentField.
core::Result<ContentField> ParseContentField(std::string_view field_value);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_CONTENT_FIELD_H_
