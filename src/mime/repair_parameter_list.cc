// RepairParameterList.
#include <algorithm>
#include <vector>

#include "mime/ascii_text.h"
#include "mime/content_field_repairs.h"
#include "mime/encoded_words.h"
#include "mime/name_occurrence_index.h"
#include "mime/split_outside_quotes.h"

namespace tessaline::mime {
namespace {

// Ignores quotes, unlike SplitOutsideQuotes. The pieces view text, and there is at least one: "a;"
// split at ";" gives "a" and "".
std::vector<std::string_view> SplitEverywhere(std::string_view text,
                                              char separator) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t end; (end = text.find(separator, begin)) != text.npos;
       begin = end + 1) {
    pieces.push_back(text.substr(begin, end - begin));
  }
  pieces.push_back(text.substr(begin));
  return pieces;
}

// The media type piece: a stand-in when empty, a usual subtype for a bare
// "text/" or "multipart/", and nothing from a second slash on.
std::string RepairMediaType(std::string_view piece) {
  std::string type(piece);
  if (type.empty()) {
    type = kMissingMediaType;
  } else if (type.back() == '/') {
    if (type == "text/") {
      type = "text/plain";
    } else if (type == "multipart/") {
      type = "multipart/mixed";
    } else {
      type = "application/octet-stream";
    }
  }
  const size_t slash = type.find('/');
  if (slash != std::string::npos) {
    // Turns "text/plain/x" into "text/plain".
    const size_t second = type.find('/', slash + 1);
    if (second != std::string::npos) type.resize(second);
  }
  return type;
}

bool HasNameSpecial(std::string_view name) {
  return std::any_of(name.begin(), name.end(), IsParameterNameSpecial);
}

}  // namespace

std::string RepairParameterList(std::string_view text, char separator) {
  if (text.empty()) return {};
  std::vector<std::string_view> pieces =
      SplitOutsideQuotes(text, separator, '"', /*keep_separator=*/false);
  std::string with_type;
  if (pieces[0].find('=') != std::string_view::npos) {
    // A parameter stands where the media type should be.
    with_type = "application/octet-stream";
    with_type.push_back(separator);
    with_type.push_back(' ');
    with_type.append(text);
    // The new pieces view with_type, which is why it is declared outside this block. "name=x; a=b"
    // now reads "application/octet-stream; name=x; a=b".
    pieces = SplitEverywhere(with_type, separator);
  }

  std::string out;
  out.reserve(text.size() + 64);
  NameOccurrenceIndex written(&out);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k == 0) {
      out = RepairMediaType(pieces[0]);
    } else {
      // Skipping also passes over the separator step below, so "a/b;;c=d" gets a single separator
      // between its two parts.
      if (TrimAsciiSpace(pieces[k]).empty()) continue;
      std::string parameter(pieces[k]);
      if (parameter.find('=') == std::string::npos) {
        parameter.push_back('=');
        parameter.append(kMissingParameterValue);
      }
      parameter = DecodeParameterWords(parameter);
      // Looked up afresh because decoding replaced the text.
      const size_t equals = parameter.find('=');
      const std::string_view name_part =
          equals == std::string::npos
              ? std::string_view(parameter)
              : std::string_view(parameter).substr(0, equals + 1);
      if (HasNameSpecial(name_part) ||
          written.Occurs(TrimAsciiSpace(name_part))) {
        continue;
      }
      out.append(parameter);
    }
    // Blanks before the separator go: "text/plain ; x=y" comes out as "text/plain; x=y".
    if (k + 1 < pieces.size() && (out.empty() || out.back() != separator)) {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
        out.pop_back();
      }
      out.push_back(separator);
    }
  }
  // A separator is left at the end when the last pieces were skipped, as with "text/plain; ".
  if (!out.empty() && out.back() == separator) out.pop_back();
  return out;
}

}  // namespace tessaline::mime
