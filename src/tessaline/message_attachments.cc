#include "tessaline/message_attachments.h"

#include <map>
#include <utility>

#include "application/core/format.h"
#include "mime/mime.h"

namespace tessaline {
namespace {

// The decoder's texts quote header lines and parameters, bytes that
// anyone who sends mail chooses. Every decoder text leaves for an
// attachment or an error here, on its way to a terminal, so this is where
// the characters a terminal obeys are escaped.
std::string PrintableDecoderText(std::string_view text) {
  return core::EscapeControlCharacters(text);
}

// Why the node's content could not be decoded; empty when it could.
std::string ContentErrorOf(const mime::PartNode& node) {
  for (const mime::ParseProblem& problem : node.ProblemList) {
    if (problem.IsCorruptContent()) {
      return PrintableDecoderText(problem.ProblemDetail);
    }
  }
  return std::string();
}

}  // namespace

core::Result<MessageAttachments> ReadMessageAttachments(std::string_view raw) {
  // Nothing filed or printed comes from the text bodies or from a part
  // that is no attachment: only the attachments' bytes are decoded.
  core::Result<mime::DecodedMessage> decoded = mime::DecodeMessage(
      raw, mime::DecodeOptions{.text_bodies = false, .all_contents = false});
  if (!decoded.ok()) {
    return core::Error(PrintableDecoderText(decoded.error().message()));
  }
  mime::DecodedMessage& message = *decoded;
  MessageAttachments taken;
  taken.SubjectLine =
      mime::HeaderText(&message.RootNode->HeaderFields, "Subject");

  // Decoded content moves out of the message; a node standing in both
  // lists is copied from the attachment that took it first. The records of
  // the messages it encloses follow its own.
  std::map<const mime::PartNode*, size_t> first_taken;
  std::vector<AttachmentRecord>& attachments = taken.AttachmentList;
  std::vector<const mime::DecodedMessage*> messages = {&message};
  for (const mime::DecodedMessage& enclosed : message.EnclosedMessages) {
    messages.push_back(&enclosed);
  }
  for (const mime::DecodedMessage* filed : messages) {
    for (const auto* list : {&filed->AttachmentParts, &filed->InlineParts}) {
      for (mime::PartNode* node : *list) {
        AttachmentRecord attachment;
        attachment.AttachmentName = node->SuggestedName;
        attachment.ContentError = ContentErrorOf(*node);
        if (auto first = first_taken.find(node); first != first_taken.end()) {
          attachment.ContentBytes = attachments[first->second].ContentBytes;
        } else {
          attachment.ContentBytes = std::move(node->DecodedContent);
          first_taken[node] = attachments.size();
        }
        attachments.push_back(std::move(attachment));
      }
    }
  }
  return taken;
}

}  // namespace tessaline
