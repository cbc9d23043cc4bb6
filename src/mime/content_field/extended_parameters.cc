/*
 * Turns the starred and numbered forms of one parameter into a single value. JoinExtendedParameter
 * looks the forms up by full name and passes text that should open with a charset to
 * DecodeExtendedValue. Later starred segments go straight to PercentDecode.
 */
#include "mime/content_field/extended_parameters.h"

#include "application/core/format.h"
#include "mime/ascii_text.h"
#include "mime/percent_decoding.h"

namespace tessaline::mime {

std::optional<std::string> DecodeExtendedValue(std::string_view value) {
  const size_t charset_end = value.find('\'');
  if (charset_end == std::string_view::npos) return std::nullopt;
  // For utf-8'en'a%20b the quotes stand at 5 and 8, so the charset is utf-8 and the text from 9 on
  // decodes to "a b".
  const size_t language_end = value.find('\'', charset_end + 1);
  if (language_end == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, charset_end);
  if (!EqualsIgnoreCase(charset, "us-ascii") &&
      !EqualsIgnoreCase(charset, "utf-8")) {
    return std::nullopt;
  }
  std::string text;
  if (!PercentDecode(value.substr(language_end + 1), PlusSign::kItself,
                     &text)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> JoinExtendedParameter(
    std::string_view name, const std::map<std::string, std::string>& forms) {
  std::string key(name);
  key.push_back('*');
  // The single form wins over numbered segments even when it fails to decode.
  if (auto single = forms.find(key); single != forms.end()) {
    return DecodeExtendedValue(single->second);
  }
  std::string joined;
  bool any = false;
  // Segments count up from 0; the first missing index ends the value.
  for (size_t index = 0; index < forms.size(); ++index) {
    key = core::Format("%s*%d", name, index);
    if (auto plain = forms.find(key); plain != forms.end()) {
      joined.append(plain->second);
      any = true;
      continue;
    }
    key.push_back('*');
    auto encoded = forms.find(key);
    if (encoded == forms.end()) break;
    any = true;
    // Only segment 0 carries the charset prefix; if it fails to decode, later segments are still
    // joined.
    if (index == 0) {
      if (auto text = DecodeExtendedValue(encoded->second))
        joined.append(*text);
    } else {
      // A malformed segment contributes nothing.
      PercentDecode(encoded->second, PlusSign::kItself, &joined);
    }
  }
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace tessaline::mime
