// Sorting the nodes of a decoded message into attachment, inline and
// remaining parts.
#ifndef TESSALINE_MIME_MESSAGE_SORT_H_
#define TESSALINE_MIME_MESSAGE_SORT_H_

#include <optional>
#include <vector>

#include "mime/content_field/content_field.h"
#include "mime/message.h"

namespace tessaline::mime {

// Sorts every node of a multipart message, given in breadth-first order.
// An attachment part is one with disposition "attachment", of type
// application/octet-stream, or a named leaf without a disposition that is
// no text/plain or text/html body.
void SortMultipartNodes(const std::vector<PartNode*>& breadth_first,
                        DecodedMessage* message);

// Whether a single-part root is a file rather than a text body, given its
// own Content-Type as parsed (nothing when it has none).
bool IsFileBody(const PartNode& root,
                const std::optional<ContentField>& content_type);

// Puts a single-part root that is a file body into its list.
void SortFileBody(DecodedMessage* message);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_MESSAGE_SORT_H_
