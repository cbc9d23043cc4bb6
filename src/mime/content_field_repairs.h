// The repairs run over every Content-Type and Content-Disposition value
// before the strict parse, in this order: StripTrailingTags,
// RepairParameterList, QuoteParameterValues, EscapeInnerQuotes,
// FlattenLineBreaks. Each takes the text and returns the repaired text.
#ifndef TESSALINE_MIME_CONTENT_FIELD_REPAIRS_H_
#define TESSALINE_MIME_CONTENT_FIELD_REPAIRS_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Stand-ins written by the repairs and removed again after the strict
// parse: a missing media type and a missing parameter value.
inline constexpr std::string_view kMissingMediaType =
    "x-not-a-mime-type/x-not-a-mime-type";
inline constexpr std::string_view kMissingParameterValue = "not-a-param-value";

// Cuts HTML-like tags ("<br>") that trail the value, from the leftmost
// complete tag reached scanning backwards; a quote outside tags stops the
// scan.
std::string StripTrailingTags(std::string_view text);

// Rebuilds the parameter list: supplies a missing media type, completes
// "text/" and "multipart/", gives value-less parameters a stand-in value,
// decodes encoded words in parameters, and drops empty, repeated and
// malformed parameters.
std::string RepairParameterList(std::string_view text, char separator);

// Quotes parameter values that hold blanks, quotes or special characters,
// and turns raw 8-bit values into quoted "B" encoded words in UTF-8.
std::string QuoteParameterValues(std::string_view text);

// Escapes double quotes inside quoted parameter values and closes values
// whose quote was left open.
std::string EscapeInnerQuotes(std::string_view text);

// Every LF becomes a space; every CR is removed.
std::string FlattenLineBreaks(std::string_view text);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CONTENT_FIELD_REPAIRS_H_
