// RFC 2231 extended ("name*") and continued ("name*0", "name*1*", ...)
// parameter values.
#ifndef TESSALINE_MIME_CONTENT_FIELD_EXTENDED_PARAMETERS_H_
#define TESSALINE_MIME_CONTENT_FIELD_EXTENDED_PARAMETERS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::mime {

// Decodes charset, "'", language, "'" and percent-encoded text. Only
// "us-ascii" and "utf-8" (any case) are known; the bytes are not converted.
std::optional<std::string> DecodeExtendedValue(std::string_view value);

// The value of parameter `name` from its extended or continued forms,
// given all parameters whose name begins with `name` and "*", keyed by
// full name. Empty when they yield no value.
std::optional<std::string> JoinExtendedParameter(
    std::string_view name, const std::map<std::string, std::string>& forms);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_EXTENDED_PARAMETERS_H_
