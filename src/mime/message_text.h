// The plain-text and HTML bodies of a decoded message.
#ifndef TESSALINE_MIME_MESSAGE_TEXT_H_
#define TESSALINE_MIME_MESSAGE_TEXT_H_

#include <optional>
#include <vector>

#include "mime/content_field/content_field.h"
#include "mime/message.h"

namespace tessaline::mime {

// Text bodies of a multipart message: the text/plain parts (only the first
// one under multipart/alternative) and the first text/html part, parts
// sent as attachments excepted.
void FillMultipartTextBodies(const std::vector<PartNode*>& breadth_first,
                             DecodedMessage* message);

// Text bodies of a single-part message that is not a file: HtmlText for
// text/html (converted from the charset of its meta tag when its
// Content-Type names none), PlainText otherwise.
void FillSinglePartTextBodies(const std::optional<ContentField>& content_type,
                              DecodedMessage* message);

// Without a plain text body, renders the HTML body as plain text.
void FillPlainTextFromHtml(const std::vector<PartNode*>& breadth_first,
                           DecodedMessage* message);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_MESSAGE_TEXT_H_
