// The content fields of one node, read from its header fields.
#ifndef TESSALINE_MIME_MESSAGE_FIELDS_H_
#define TESSALINE_MIME_MESSAGE_FIELDS_H_

#include <optional>

#include "application/core/result.h"
#include "mime/content_field/content_field.h"
#include "mime/message.h"

namespace tessaline::mime {

// Fills TypeAndSubtype, DispositionType, SuggestedName, StatedCharset,
// BoundaryText and ContentIdText of `node` from its Content-Type,
// Content-Disposition and Content-ID fields. A root without Content-Type
// reads as `text/plain; charset="us-ascii"`; a child without one keeps
// them all empty and gets a warning.
//
// Returns the node's own Content-Type as parsed (nothing when the field is
// empty), or the parse failure that fails the message.
core::Result<std::optional<ContentField>> ReadContentFields(PartNode* node,
                                                            bool is_root);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_MESSAGE_FIELDS_H_
