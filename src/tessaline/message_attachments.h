// What filing takes of a raw message: its subject and its attachments.
#ifndef TESSALINE_TESSALINE_MESSAGE_ATTACHMENTS_H_
#define TESSALINE_TESSALINE_MESSAGE_ATTACHMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline {

struct AttachmentRecord {
  std::string AttachmentName;  // as decoded; may be empty, may hold "/"
  std::string ContentBytes;    // after transfer decoding
  // Why the content could not be decoded (corrupt base64, say); empty when
  // ContentBytes is the attachment. Such an attachment is never written.
  std::string ContentError;
};

struct MessageAttachments {
  std::string SubjectLine;  // the first "Subject" field, decoded
  // The attachment parts, then the inline parts.
  std::vector<AttachmentRecord> AttachmentList;
};

// Decodes `raw` and takes its subject and attachments. Fails with the
// decoder's error when it rejects the message. The decoder's texts (that
// error, an attachment's ContentError) come with control characters
// escaped as %q writes them, since they quote the message's own bytes.
core::Result<MessageAttachments> ReadMessageAttachments(std::string_view raw);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_MESSAGE_ATTACHMENTS_H_
