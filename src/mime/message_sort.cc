/*
 * Files nodes into the message's lists by type, disposition and name, as pointers to nodes the
 * message owns. A multipart message takes one pass, and its lists keep the breadth-first order
 * given. For a single-part root, IsFileBody decides and SortFileBody, which needs RootNode set,
 * files it.
 */
#include "mime/message_sort.h"

namespace tessaline::mime {
namespace {

bool IsTextBodyType(const std::string& type) {
  return type == "text/plain" || type == "text/html";
}

// Invoicing systems and older mailers send files with a name in
// Content-Type and no Content-Disposition; every mail reader shows them
// as attachments. Text bodies stay bodies, named or not.
bool IsNamedFileWithoutDisposition(const PartNode& node) {
  return node.DispositionType.empty() && !node.SuggestedName.empty() &&
         !node.TypeAndSubtype.starts_with("multipart/") &&
         !IsTextBodyType(node.TypeAndSubtype);
}

}  // namespace

void SortMultipartNodes(const std::vector<PartNode*>& breadth_first,
                        DecodedMessage* message) {
  for (PartNode* node : breadth_first) {
    const std::string& type = node->TypeAndSubtype;
    const std::string& disposition = node->DispositionType;
    const bool is_multipart = type.starts_with("multipart/");
    const bool is_named_file = IsNamedFileWithoutDisposition(*node);
    // A multipart container marked "attachment" is listed too, and its children are still sorted
    // on their own.
    if (disposition == "attachment" || type == "application/octet-stream" ||
        is_named_file) {
      message->AttachmentParts.push_back(node);
    }
    // Tested separately from the above, so an inline application/octet-stream leaf lands in both
    // lists.
    if (disposition == "inline" && !is_multipart) {
      message->InlineParts.push_back(node);
    }
    // A leaf with another disposition, say image/png with "form-data", enters no list.
    if (!is_multipart && disposition.empty() && !is_named_file &&
        type != "application/octet-stream" && !IsTextBodyType(type)) {
      message->RemainingParts.push_back(node);
    }
  }
}

bool IsFileBody(const PartNode& root,
                const std::optional<ContentField>& content_type) {
  // Without a parsed type the root counts as text.
  if (!content_type || IsTextBodyType(content_type->value)) {
    return root.DispositionType == "attachment";
  }
  return true;
}

void SortFileBody(DecodedMessage* message) {
  PartNode* root = message->RootNode;
  // A application/pdf root without a disposition becomes an attachment.
  if (root->DispositionType == "inline") {
    message->InlineParts.push_back(root);
  } else {
    message->AttachmentParts.push_back(root);
  }
}

}  // namespace tessaline::mime
