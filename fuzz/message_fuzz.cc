// DecodeMessage on arbitrary raw messages; every field of every node it
// returns is read, so a dangling view or a wrong link would show.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto message = tessaline::mime::DecodeMessage(raw);
  if (!message.ok()) return 0;
  size_t total = message->PlainText.size() + message->HtmlText.size();
  for (const auto& node : message->nodes) {
    total += node.SectionId.size() + node.TypeAndSubtype.size() +
             node.SuggestedName.size() + node.DecodedContent.size() +
             node.TrailingText.size() + node.ProblemList.size();
    for (const auto* child = node.FirstChildNode; child != nullptr;
         child = child->NextSiblingNode) {
      if (child->ParentNode != &node) __builtin_trap();
    }
  }
  for (const auto* list : {&message->AttachmentParts, &message->InlineParts,
                           &message->RemainingParts}) {
    for (const auto* node : *list) total += node->DecodedContent.size();
  }
  tessaline::mime::HeaderAddresses(&message->RootNode->HeaderFields, "From");
  return total == SIZE_MAX;
}
