/*
 * Files node pointers into the message's lists by type and disposition. Multipart trees go through
 * SortMultipartNodes, which keeps breadth-first order within each list; a single-part root reaches
 * SortFileBody only once IsFileBody has accepted it.
 */
#include "mime/message_sort.h"

namespace tessaline::mime {

void SortMultipartNodes(const std::vector<PartNode*>& breadth_first,
                        DecodedMessage* message) {
  for (PartNode* node : breadth_first) {
    const std::string& type = node->TypeAndSubtype;
    const std::string& disposition = node->DispositionType;
    const bool is_multipart = type.starts_with("multipart/");
    // Independent of the inline test below: an application/octet-stream part marked inline lands
    // in both lists.
    if (disposition == "attachment" || type == "application/octet-stream") {
      message->AttachmentParts.push_back(node);
    }
    if (disposition == "inline" && !is_multipart) {
      message->InlineParts.push_back(node);
    }
    if (!is_multipart && disposition.empty() &&
        type != "application/octet-stream" && type != "text/plain" &&
        type != "text/html") {
      message->RemainingParts.push_back(node);
    }
  }
}

bool IsFileBody(const PartNode& root,
                const std::optional<ContentField>& content_type) {
  if (!content_type || content_type->value == "text/plain" ||
      content_type->value == "text/html") {
    return root.DispositionType == "attachment";
  }
  // Other stated types are files whatever their disposition: application/pdf with none ends up in
  // AttachmentParts.
  return true;
}

void SortFileBody(DecodedMessage* message) {
  PartNode* root = message->RootNode;
  if (root->DispositionType == "inline") {
    message->InlineParts.push_back(root);
  } else {
    message->AttachmentParts.push_back(root);
  }
}

}  // namespace tessaline::mime
