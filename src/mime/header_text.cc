/*
 * Turns header values into plain text: identifiers lose brackets and percent escapes, other fields
 * have their encoded words decoded.
 */
#include "mime/header_text.h"

#include "mime/encoded_words.h"
#include "mime/percent_decoding.h"

namespace tessaline::mime {

std::string DecodeIdField(std::string_view value) {
  while (!value.empty() && value.front() == '<') value.remove_prefix(1);
  while (!value.empty() && value.back() == '>') value.remove_suffix(1);
  std::string id;
  // `value` is already stripped here, and a failed decode discards whatever `id` holds.
  if (!PercentDecode(value, PlusSign::kSpace, &id)) return std::string(value);
  return id;
}

std::string HeaderText(const HeaderFields* fields, std::string_view name) {
  if (fields == nullptr) return {};
  return DecodeEncodedWords(fields->Get(name));
}

}  // namespace tessaline::mime
