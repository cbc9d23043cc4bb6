// The strict grammar of Content-Type and Content-Disposition values
// (RFC 2045 section 5.1, RFC 2183) with RFC 2231 extended and continued
// parameters.
#ifndef TESSALINE_MIME_CONTENT_FIELD_CONTENT_FIELD_GRAMMAR_H_
#define TESSALINE_MIME_CONTENT_FIELD_CONTENT_FIELD_GRAMMAR_H_

#include <map>
#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::mime {

struct StrictContentField {
  // False when the text does not begin with a media type token; the other
  // fields are then empty.
  bool has_media_type = false;
  std::string value;  // lower case
  std::map<std::string, std::string> parameters;
};

// Parses `text` strictly. Fails on a value that is neither a token nor a
// token pair, a malformed parameter, or a name given twice with different
// values.
core::Result<StrictContentField> ParseContentFieldStrictly(
    std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_CONTENT_FIELD_GRAMMAR_H_
