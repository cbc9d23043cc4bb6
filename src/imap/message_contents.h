// What a raw message gives its record once decoded.
#ifndef TESSALINE_IMAP_MESSAGE_CONTENTS_H_
#define TESSALINE_IMAP_MESSAGE_CONTENTS_H_

#include <string_view>

#include "application/core/result.h"
#include "imap/message_record.h"

namespace tessaline::imap {

// Decodes `raw` and sets the record's subject (the first "Subject" field),
// plain-text and HTML bodies, the five address maps and the attachment
// list (attachment parts, then inline parts). Fails with the decoder's
// error when it rejects the message; the record is then left unchanged.
// The decoder's texts (that error, an attachment's ContentError) come
// with control characters escaped as %q writes them, since they quote
// the message's own bytes.
core::Error ReadMessageContents(std::string_view raw, MessageRecord& record);

// Empties what ReadMessageContents sets, for a reply without the message.
void ClearMessageContents(MessageRecord& record);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_MESSAGE_CONTENTS_H_
