// DecodeMessage on arbitrary raw messages. Every node it returns is
// walked and its text read, so a dangling view or a wrong link shows.
#include <cstdint>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "fuzz_target.h"
#include "mime/mime.h"

namespace tessaline::fuzz {

namespace {

// Reads the first and last byte, which is enough for the address
// sanitizer to see a view of freed or foreign memory.
uint8_t Touch(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<uint8_t>(text.front()) ^ static_cast<uint8_t>(text.back());
}

bool Within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() &&
          part.data() + part.size() <= whole.data() + whole.size());
}

// Walks every node of `message` and reads its texts; `whole` is what the
// epilogues must view.
core::Error CheckMessage(const mime::DecodedMessage& message,
                         std::string_view whole, volatile uint8_t& sink) {
  sink = sink ^ Touch(message.PlainText) ^ Touch(message.HtmlText);
  if (message.nodes.empty() || message.RootNode != &message.nodes.front()) {
    return core::Error("the root is not the first node");
  }
  for (const mime::PartNode& node : message.nodes) {
    sink = sink ^ Touch(node.SectionId) ^ Touch(node.TypeAndSubtype) ^
           Touch(node.SuggestedName) ^ Touch(node.DecodedContent) ^
           Touch(node.TrailingText);
    for (const mime::ParseProblem& problem : node.ProblemList) {
      sink = sink ^ Touch(problem.ProblemName()) ^ Touch(problem.ProblemDetail);
    }
    if (!whole.empty() && !Within(node.TrailingText, whole)) {
      return core::Error("an epilogue is not a view of the raw message");
    }
    for (const mime::PartNode* child = node.FirstChildNode; child != nullptr;
         child = child->NextSiblingNode) {
      if (child->ParentNode != &node) {
        return core::Error("a child does not link back to its parent");
      }
    }
  }
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts,
                           &message.RemainingParts}) {
    for (const mime::PartNode* node : *list) {
      sink = sink ^ Touch(node->DecodedContent);
    }
  }
  (void)mime::HeaderAddresses(&message.RootNode->HeaderFields, "From");
  return core::Ok();
}

// What filing takes of each listed part, the enclosed messages' included:
// its bytes and the corrupt mark.
void AddListedContents(const mime::DecodedMessage& message,
                       std::vector<std::string>& contents) {
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts}) {
    for (const mime::PartNode* node : *list) {
      bool corrupt = false;
      for (const mime::ParseProblem& problem : node->ProblemList) {
        corrupt = corrupt || problem.IsCorruptContent();
      }
      contents.push_back(core::Format("%s%s %s", corrupt ? "corrupt " : "",
                                      node->SectionId, node->DecodedContent));
    }
  }
  for (const mime::DecodedMessage& enclosed : message.EnclosedMessages) {
    AddListedContents(enclosed, contents);
  }
}

std::vector<std::string> ListedContents(const mime::DecodedMessage& message) {
  std::vector<std::string> contents;
  AddListedContents(message, contents);
  return contents;
}

core::Error CompareWithAttachmentsAlone(
    std::string_view input, const core::Result<mime::DecodedMessage>& full) {
  const core::Result<mime::DecodedMessage> alone = mime::DecodeMessage(
      input, mime::DecodeOptions{.text_bodies = false, .all_contents = false});
  if (full.ok() != alone.ok() ||
      (!full.ok() && full.error().message() != alone.error().message())) {
    return core::Error("decoding the attachments alone fails differently");
  }
  if (full.ok() && ListedContents(*full) != ListedContents(*alone)) {
    return core::Error("decoding the attachments alone gives other parts");
  }
  return core::Ok();
}

}  // namespace

core::Error FuzzMessage(std::string_view input) {
  core::Result<mime::DecodedMessage> message = mime::DecodeMessage(input);
  if (core::Error error = CompareWithAttachmentsAlone(input, message)) {
    return error;
  }
  if (!message.ok()) return core::Ok();
  volatile uint8_t sink = 0;
  if (core::Error error = CheckMessage(*message, input, sink)) return error;
  // An enclosed message's epilogues view its part's content, not `input`.
  for (const mime::DecodedMessage& enclosed : message->EnclosedMessages) {
    if (!enclosed.EnclosedMessages.empty()) {
      return core::Error("an enclosed message holds enclosed messages");
    }
    if (core::Error error = CheckMessage(enclosed, "", sink)) return error;
  }
  (void)sink;
  return core::Ok();
}

}  // namespace tessaline::fuzz
