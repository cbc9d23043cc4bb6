#include "imap/message_contents.h"

#include <map>
#include <utility>

#include "application/core/format.h"
#include "application/core/text_case.h"
#include "mime/mime.h"

namespace tessaline::imap {
namespace {

// The addresses of one field as a map; empty when the field is missing or
// does not parse.
AddressMap AddressesOf(const mime::HeaderFields& fields,
                       std::string_view name) {
  AddressMap map;
  core::Result<std::vector<mime::Address>> addresses =
      mime::HeaderAddresses(&fields, name);
  if (!addresses.ok()) return map;
  for (mime::Address& address : *addresses) {
    map[core::ToLowerText(address.address)] = std::move(address.display_name);
  }
  return map;
}

// The decoder's texts quote header lines and parameters, bytes that
// anyone who sends mail chooses. Every decoder text leaves for a record
// or an error here, on its way to a terminal, so this is where the
// characters a terminal obeys are escaped.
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

void ClearMessageContents(MessageRecord& record) {
  record.SubjectLine.clear();
  record.PlainText.clear();
  record.HtmlText.clear();
  record.FromAddresses.clear();
  record.ReplyToAddresses.clear();
  record.ToAddresses.clear();
  record.CcAddresses.clear();
  record.BccAddresses.clear();
  record.AttachmentList.clear();
}

core::Error ReadMessageContents(std::string_view raw, MessageRecord& record) {
  core::Result<mime::DecodedMessage> decoded = mime::DecodeMessage(raw);
  if (!decoded.ok()) {
    return core::Error(PrintableDecoderText(decoded.error().message()));
  }
  mime::DecodedMessage& message = *decoded;
  const mime::HeaderFields& fields = message.RootNode->HeaderFields;

  record.SubjectLine = mime::HeaderText(&fields, "Subject");
  record.PlainText = std::move(message.PlainText);
  record.HtmlText = std::move(message.HtmlText);
  record.FromAddresses = AddressesOf(fields, "From");
  record.ReplyToAddresses = AddressesOf(fields, "Reply-To");
  record.ToAddresses = AddressesOf(fields, "To");
  record.CcAddresses = AddressesOf(fields, "cc");
  record.BccAddresses = AddressesOf(fields, "bcc");

  // Decoded content moves into the record; a node standing in both lists
  // is copied from the record that took it first.
  record.AttachmentList.clear();
  std::map<const mime::PartNode*, size_t> taken;
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts}) {
    for (mime::PartNode* node : *list) {
      AttachmentRecord attachment;
      attachment.AttachmentName = node->SuggestedName;
      attachment.TypeAndSubtype = node->TypeAndSubtype;
      attachment.ContentError = ContentErrorOf(*node);
      if (auto first = taken.find(node); first != taken.end()) {
        attachment.ContentBytes =
            record.AttachmentList[first->second].ContentBytes;
      } else {
        attachment.ContentBytes = std::move(node->DecodedContent);
        taken[node] = record.AttachmentList.size();
      }
      record.AttachmentList.push_back(std::move(attachment));
    }
  }
  return core::Ok();
}

}  // namespace tessaline::imap
