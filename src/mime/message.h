// Message decoding: the part tree of one raw RFC 5322 message with its
// attachments, inline parts and text bodies.
#ifndef TESSALINE_MIME_MESSAGE_H_
#define TESSALINE_MIME_MESSAGE_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "mime/header_fields.h"
#include "mime/problem.h"

namespace tessaline::mime {

// One node of the part tree. Every field is owned by the node except
// TrailingText, which views the raw message.
struct PartNode {
  // Position in the tree: "0" for the root, "1", "2" for its children,
  // "2.1" for the first child of "2"; a split container other than the
  // root gets ".0" appended ("2.0").
  std::string SectionId;
  PartNode* ParentNode = nullptr;
  PartNode* FirstChildNode = nullptr;
  PartNode* NextSiblingNode = nullptr;
  mime::HeaderFields HeaderFields;
  std::string BoundaryText;     // the boundary parameter of Content-Type
  std::string ContentIdText;    // Content-ID without brackets and escapes
  std::string TypeAndSubtype;   // lower case, no parameters; may be empty
  std::string DispositionType;  // lower case, no parameters; may be empty
  // The file name exactly as decoded, path separators included; empty
  // when the message names none.
  std::string SuggestedName;
  std::string StatedCharset;    // the charset the content was read in
  std::string ReplacedCharset;  // the stated charset detection overrode
  std::vector<ParseProblem> ProblemList;
  // The content after transfer decoding and, for text, conversion to
  // UTF-8; empty for containers.
  std::string DecodedContent;
  // A container's bytes after its closing delimiter line (the epilogue).
  std::string_view TrailingText;
};

// The result of DecodeMessage. It owns every node; moving it keeps the
// nodes where they are, so the node pointers stay valid.
struct DecodedMessage {
  DecodedMessage() = default;
  DecodedMessage(DecodedMessage&&) = default;
  DecodedMessage& operator=(DecodedMessage&&) = default;
  DecodedMessage(const DecodedMessage&) = delete;
  DecodedMessage& operator=(const DecodedMessage&) = delete;

  PartNode* RootNode = nullptr;
  std::string PlainText;  // the text/plain bodies, or text from the HTML
  std::string HtmlText;   // the first text/html body
  // References into the tree; a node may stand in two lists. Filing takes
  // AttachmentParts, then InlineParts.
  std::vector<PartNode*> AttachmentParts;
  std::vector<PartNode*> InlineParts;
  std::vector<PartNode*> RemainingParts;
  // The problems of all nodes in depth-first pre-order.
  std::vector<ParseProblem> ProblemList;

  // The messages enclosed in this one (message/rfc822 parts and the
  // members of a multipart/digest without a Content-Type), each decoded as
  // a message of its own from its part's DecodedContent, whose nodes'
  // TrailingText views that content. Only the message DecodeMessage
  // returns holds them, all of them at any depth, in the order filing
  // takes them: depth first, each before the messages enclosed in it.
  std::vector<DecodedMessage> EnclosedMessages;

  // Every node in depth-first pre-order (document order); the root first.
  std::deque<PartNode> nodes;
};

// Decodes one raw message (RFC 5322 with MIME structure) into its part
// tree; a first line beginning with "From " (an mbox separator) is passed
// over. Fails, with the text that drops the message, on a malformed header
// block, an unparseable Content-Type, a stray line after a part, a
// malformed UTF-7 text part, or a multipart root without a boundary
// parameter; every other defect is repaired or recorded as a ParseProblem.
// Containers nested more than 100 deep, enclosed messages included, are
// read as leaves (a "Nesting Too Deep" warning), and so are messages
// enclosed more than 8 deep, which keeps time and memory linear in the
// size. An enclosed message that fails is an "Enclosed Message" warning on
// its part, which stays a leaf.
//
// `raw` is read in place and not copied: header fields and decoded
// contents are the result's own, but PartNode::TrailingText views `raw`,
// so keep `raw` alive while reading TrailingText.
//
// Without `text_bodies`, PlainText and HtmlText stay empty and the HTML
// body is not rendered.
//
// Without `all_contents`, only the leaves the result hands on have their
// content decoded: those in AttachmentParts or InlineParts and, with
// `text_bodies`, the root and the text/plain and text/html parts not
// sent as attachments. Every other leaf keeps DecodedContent empty, its
// StatedCharset as stated and no problem of its content. A decoded
// leaf's DecodedContent and its corrupt-content mark are as with all
// contents; its charset fields and charset warnings may differ, since
// text in plain ASCII that its charset reads as itself is not given to
// the detector.
//
// The tree, its lists and which messages fail, with which text, are the
// same whatever the options.
struct DecodeOptions {
  bool text_bodies = true;
  bool all_contents = true;
};
core::Result<DecodedMessage> DecodeMessage(
    std::string_view raw, const DecodeOptions& options = DecodeOptions());

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_MESSAGE_H_
