/*
 * Turns the raw content fields of a node into the strings that splitting, decoding and sorting
 * work from. The header block must already have been read into the node. Content-Type is settled
 * first, since a parse error, or its absence in a child, ends the read there.
 */
#include "mime/message_fields.h"

#include <string>

#include "application/core/format.h"
#include "mime/encoded_words.h"
#include "mime/header_text.h"

namespace tessaline::mime {
namespace {

// The same every time, so it is parsed once.
const ContentField& DefaultContentType() {
  static const ContentField* const kDefault = [] {
    auto parsed = ParseContentField("text/plain; charset=\"us-ascii\"");
    return new ContentField(parsed.ok() ? std::move(parsed).value()
                                        : ContentField{"text/plain", {}, {}});
  }();
  return *kDefault;
}

std::string_view Parameter(const ContentField& field, const char* name) {
  auto it = field.parameters.find(name);
  return it == field.parameters.end() ? std::string_view() : it->second;
}

}  // namespace

core::Result<std::optional<ContentField>> ReadContentFields(PartNode* node,
                                                            bool is_root) {
  const HeaderFields& fields = node->HeaderFields;
  const std::string_view content_type = fields.Get("Content-Type");
  std::optional<ContentField> own;
  if (content_type.empty()) {
    // Returning here also skips Content-Disposition and Content-ID; the empty BoundaryText makes
    // SplitContainers decode the child as a leaf.
    if (!is_root) {
      node->ProblemList.push_back(
          {ProblemKind::kMissingContentType,
           "MIME parts should have a Content-Type header", false});
      return own;
    }
  } else {
    auto parsed = ParseContentField(content_type);
    if (!parsed.ok()) return parsed.error();
    own = std::move(parsed).value();
    for (const std::string& name : own->invalid_parameter_names) {
      node->ProblemList.push_back(
          {ProblemKind::kMalformedHeader,
           core::Format("Content-Type header has malformed parameter %q", name),
           false});
    }
  }
  // `own` stays empty when the root takes the default, so the caller still sees that no type was
  // stated.
  const ContentField& type = own ? *own : DefaultContentType();
  node->TypeAndSubtype = type.value;

  // Unlike Content-Type, a disposition that fails to parse does not fail the message; the node is
  // then sorted as having none.
  if (auto disposition = ParseContentField(fields.Get("Content-Disposition"));
      disposition.ok()) {
    node->DispositionType = disposition->value;
    node->SuggestedName =
        DecodeEncodedWords(Parameter(*disposition, "filename"));
  }
  // Fallbacks in order: without a disposition filename, name="a.pdf" wins over file="b.pdf".
  for (const char* name : {"name", "file"}) {
    if (!node->SuggestedName.empty()) break;
    const std::string_view value = Parameter(type, name);
    if (!value.empty()) node->SuggestedName = DecodeEncodedWords(value);
  }
  node->StatedCharset = Parameter(type, "charset");
  node->BoundaryText = Parameter(type, "boundary");
  node->ContentIdText = DecodeIdField(fields.Get("Content-ID"));
  return own;
}

}  // namespace tessaline::mime
