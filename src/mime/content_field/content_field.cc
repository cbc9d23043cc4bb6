/*
 * Parses a header field value by running the text repairs first and the strict grammar last, then
 * sorts the result into the value, the usable parameters and the names of those without a value.
 */
#include "mime/content_field/content_field.h"

#include "mime/content_field/content_field_grammar.h"
#include "mime/content_field/escape_inner_quotes.h"
#include "mime/content_field/quote_parameter_values.h"
#include "mime/content_field/repair_parameter_list.h"
#include "mime/content_field/text_repairs.h"

namespace tessaline::mime {

core::Result<ContentField> ParseContentField(std::string_view field_value) {
  std::string text = StripTrailingTags(field_value);
  text = RepairParameterList(text, ';');
  text = QuoteParameterValues(text);
  text = EscapeInnerQuotes(text);
  text = FlattenLineBreaks(text);
  core::Result<StrictContentField> strict = ParseContentFieldStrictly(text);
  if (!strict.ok()) return strict.error();

  ContentField field;
  if (!strict->has_media_type) return field;
  // The placeholder leaves the value empty, yet the parameters are still collected below.
  if (strict->value != kMissingMediaType)
    field.value = std::move(strict->value);
  for (auto& [name, value] : strict->parameters) {
    // A placeholder must not reach callers as a real value.
    if (value == kMissingParameterValue) {
      field.invalid_parameter_names.push_back(name);
    } else {
      field.parameters.emplace(name, std::move(value));
    }
  }
  return field;
}

}  // namespace tessaline::mime
