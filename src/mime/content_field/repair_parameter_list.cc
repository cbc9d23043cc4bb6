#include "mime/content_field/repair_parameter_list.h"

#include <algorithm>

#include "mime/ascii_text.h"
#include "mime/content_field/name_occurrence_index.h"
#include "mime/content_field/split_outside_quotes.h"
#include "mime/encoded_words.h"

namespace tessaline::mime {
namespace {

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
    const size_t second = type.find('/', slash + 1);
    if (second != std::string::npos) type.resize(second);
  }
  return type;
}

bool HasNameSpecial(std::string_view name) {
  return std::any_of(name.begin(), name.end(), IsParameterNameSpecial);
}

// Bounds the plain searches of NameOccurrenceIndex (see there).
constexpr size_t kNameSearchBudgetPerByte = 64;
constexpr size_t kNameSearchBudgetBase = 4 << 20;

}  // namespace

std::string RepairParameterList(std::string_view text, char separator) {
  if (text.empty()) return {};
  std::string with_type;
  PieceSplitter splitter(text, separator, '"', /*keep_separator=*/false);
  std::string_view piece;
  splitter.Next(&piece);
  if (piece.find('=') != std::string_view::npos) {
    // A parameter stands where the media type should be; quotes no longer
    // protect separators.
    with_type = "application/octet-stream";
    with_type.push_back(separator);
    with_type.push_back(' ');
    with_type.append(text);
    splitter = PieceSplitter(with_type, separator, /*keep_separator=*/false);
    splitter.Next(&piece);
  }

  std::string out = RepairMediaType(piece);
  out.reserve(text.size() + 64);
  NameOccurrenceIndex written(
      &out, kNameSearchBudgetPerByte * text.size() + kNameSearchBudgetBase);
  std::string parameter;
  for (bool more = splitter.Next(&piece); true;) {
    if (more && (out.empty() || out.back() != separator)) {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
        out.pop_back();
      }
      out.push_back(separator);
    }
    if (!more) break;
    const std::string_view current = piece;
    more = splitter.Next(&piece);
    // Each later piece is appended unless it is blank, repeats a name
    // part already written, or has a special character in its name.
    if (TrimAsciiSpace(current).empty()) continue;
    parameter.assign(current);
    if (parameter.find('=') == std::string::npos) {
      parameter.push_back('=');
      parameter.append(kMissingParameterValue);
    }
    parameter = DecodeParameterWords(parameter);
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
  if (!out.empty() && out.back() == separator) out.pop_back();
  return out;
}

}  // namespace tessaline::mime
