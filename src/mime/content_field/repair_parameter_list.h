// RepairParameterList, and the stand-ins it writes for what a field
// lacks.
#ifndef TESSALINE_MIME_CONTENT_FIELD_REPAIR_PARAMETER_LIST_H_
#define TESSALINE_MIME_CONTENT_FIELD_REPAIR_PARAMETER_LIST_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Stand-ins written by the repairs and removed again after the strict
// parse: a missing media type and a missing parameter value.
inline constexpr std::string_view kMissingMediaType =
    "x-not-a-mime-type/x-not-a-mime-type";
inline constexpr std::string_view kMissingParameterValue = "not-a-param-value";

// Rebuilds the parameter list: supplies a missing media type, completes
// "text/" and "multipart/", gives value-less parameters a stand-in value,
// decodes encoded words in parameters, and drops empty, repeated and
// malformed parameters.
std::string RepairParameterList(std::string_view text, char separator);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_REPAIR_PARAMETER_LIST_H_
