// DecodeMessage: the part tree of one raw message. Containers are split
// with an explicit stack, depth first, so nesting depth costs heap, never
// call stack, and failures surface in document order.
#include "mime/message.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "application/core/format.h"
#include "mime/header_block.h"
#include "mime/message_boundary.h"
#include "mime/message_fields.h"
#include "mime/message_sort.h"
#include "mime/message_text.h"
#include "mime/part_content.h"
#include "mime/part_tree.h"

namespace tessaline::mime {
namespace {

constexpr std::string_view kReadPartsContext = "Failed to ReadParts";

// Each container scans all the bytes of its children for its delimiter
// and each node's section identifier grows with its depth, so time and
// memory grow with depth times size: a 1 MB message nested 20,000 deep
// took 80 seconds and 400 MB. Deeper containers are read as leaves, as
// Dovecot does; real mail nests a handful deep.
constexpr int kMaxNestingDepth = 100;

// A receipt forwarded as an attachment sits one message deep, a forward
// of that forward two; eight is past anything mail clients make. Each
// level holds one more copy of the enclosed bytes, so the bound keeps
// memory linear too.
constexpr int kMaxEnclosedDepth = 8;

// Where a message being decoded sits: the containers above its root, its
// enclosing parts counted among them, and the messages enclosing it.
struct Depth {
  int containers = 0;
  int messages = 0;
};

// A container being split: its bytes after the header block, and how far
// they have been read.
struct Container {
  Container(PartNode* node, std::string_view input, std::string child_prefix,
            int depth)
      : node(node),
        input(input),
        scanner(node->BoundaryText),
        child_prefix(std::move(child_prefix)),
        depth(depth) {}

  PartNode* node;
  std::string_view input;
  BoundaryScanner scanner;
  std::string child_prefix;  // section identifier of the children, less n
  int depth;                 // 0 for the root of the outermost message
  size_t pos = 0;
  size_t children = 0;
  PartNode* last_child = nullptr;
};

// Reads lines up to the next child and returns the child's bytes; nothing
// when the container has ended.
core::Result<std::optional<std::string_view>> NextChild(Container& container) {
  const std::string_view input = container.input;
  while (container.pos < input.size()) {
    const size_t line_start = container.pos;
    const size_t lf = input.find('\n', line_start);
    const size_t line_end =
        lf == std::string_view::npos ? input.size() : lf + 1;
    const std::string_view line =
        input.substr(line_start, line_end - line_start);
    container.pos = line_end;
    switch (container.scanner.ClassifyLine(line)) {
      case BoundaryScanner::LineKind::kBlank:
        continue;
      case BoundaryScanner::LineKind::kClosing:
        container.node->TrailingText = input.substr(line_end);
        container.pos = input.size();
        return std::optional<std::string_view>();
      case BoundaryScanner::LineKind::kDelimiter: {
        const size_t start = line_end;
        size_t end = container.scanner.FindChildEnd(input, start);
        if (end == std::string_view::npos) {
          container.node->ProblemList.push_back(
              {ProblemKind::kMissingBoundary,
               core::Format("Boundary %q was not closed correctly",
                            container.node->BoundaryText),
               false});
          end = input.size();
        }
        container.pos = end;
        return std::optional<std::string_view>(
            input.substr(start, end - start));
      }
      case BoundaryScanner::LineKind::kOther:
        // The end of the input ends the container.
        if (lf == std::string_view::npos) break;
        if (container.children == 0) continue;  // preamble
        return core::Error(core::Format("expecting boundary %q, got %q",
                                        container.scanner.delimiter(), line) +
                           ": expected boundary not present");
    }
  }
  container.pos = input.size();
  return std::optional<std::string_view>();
}

core::Error DecodeLeaf(PartNode* node, std::string_view content,
                       ContentResults results) {
  auto decoded = DecodePartContent(
      node->HeaderFields.Get("Content-Transfer-Encoding"), node->TypeAndSubtype,
      node->StatedCharset, node->SectionId, content, results);
  if (!decoded.ok()) return decoded.error();
  node->DecodedContent = std::move(decoded->decoded_content);
  node->StatedCharset = std::move(decoded->stated_charset);
  node->ReplacedCharset = std::move(decoded->replaced_charset);
  for (ParseProblem& problem : decoded->problems) {
    node->ProblemList.push_back(std::move(problem));
  }
  return core::Ok();
}

// A leaf that holds a message: a message/rfc822 part, or a member of a
// digest without a Content-Type, whose default that is (RFC 2046 5.1.5).
bool EnclosesMessage(const PartNode& node) {
  if (node.FirstChildNode != nullptr || !node.BoundaryText.empty()) {
    return false;
  }
  if (node.TypeAndSubtype == "message/rfc822") return true;
  return node.TypeAndSubtype.empty() && node.ParentNode != nullptr &&
         node.ParentNode->TypeAndSubtype == "multipart/digest" &&
         node.HeaderFields.Get("Content-Type").empty();
}

// The leaves of a message as they are split off: decoded at once, or,
// when the caller may not need them, kept with their bytes until the
// lists say which are needed.
class LeafContents {
 public:
  explicit LeafContents(const DecodeOptions& options) : options_(options) {}

  core::Error Add(PartNode* node, std::string_view content) {
    if (options_.all_contents) {
      return DecodeLeaf(node, content, ContentResults::kEverything);
    }
    // A leaf that could fail the message is decoded where it stands, so
    // that the message fails with the first failure in document order.
    if (PartContentCanFail(node->HeaderFields.Get("Content-Transfer-Encoding"),
                           node->TypeAndSubtype, node->StatedCharset)) {
      return DecodeLeaf(node, content, ContentResults::kContentBytes);
    }
    waiting_.push_back({node, content});
    return core::Ok();
  }

  // Decodes the waiting leaves the sorted message hands on.
  core::Error DecodeNeeded(const DecodedMessage& message) {
    std::unordered_set<const PartNode*> needed;
    for (const auto* list : {&message.AttachmentParts, &message.InlineParts}) {
      needed.insert(list->begin(), list->end());
    }
    for (const Waiting& leaf : waiting_) {
      // An enclosed message is read from its part's content, whether or
      // not the part itself is filed.
      if (!needed.contains(leaf.node) && !FeedsTextBodies(*leaf.node) &&
          !EnclosesMessage(*leaf.node)) {
        continue;
      }
      if (core::Error error = DecodeLeaf(leaf.node, leaf.content,
                                         ContentResults::kContentBytes)) {
        return error;
      }
    }
    waiting_.clear();
    return core::Ok();
  }

 private:
  struct Waiting {
    PartNode* node;
    std::string_view content;
  };

  // The parts the text bodies may be made of.
  bool FeedsTextBodies(const PartNode& node) const {
    if (!options_.text_bodies) return false;
    if (node.ParentNode == nullptr) return true;
    return (node.TypeAndSubtype == "text/plain" ||
            node.TypeAndSubtype == "text/html") &&
           node.DispositionType != "attachment";
  }

  const DecodeOptions& options_;
  std::vector<Waiting> waiting_;
};

// Splits `root` and every container below it, depth first.
core::Error SplitContainers(PartNode* root, std::string_view root_content,
                            int root_depth, LeafContents& leaves,
                            DecodedMessage* message) {
  std::vector<Container> stack;
  stack.emplace_back(root, root_content, "", root_depth);
  while (!stack.empty()) {
    Container& container = stack.back();
    auto next = NextChild(container);
    if (!next.ok()) return next.error();
    if (!next->has_value()) {
      stack.pop_back();
      continue;
    }
    const std::string_view bytes = **next;
    PartNode* child = &message->nodes.emplace_back();
    child->SectionId =
        container.child_prefix + std::to_string(++container.children);
    LinkChild(container.node, container.last_child, child);
    container.last_child = child;

    auto header_end =
        ReadHeaderBlock(bytes, &child->HeaderFields, &child->ProblemList);
    if (!header_end.ok()) return header_end.error();
    if (auto fields = ReadContentFields(child, /*is_root=*/false);
        !fields.ok()) {
      return fields.error();
    }
    const std::string_view content = bytes.substr(*header_end);
    const int depth = container.depth + 1;
    if (!child->BoundaryText.empty() && depth > kMaxNestingDepth) {
      child->ProblemList.push_back(
          {ProblemKind::kNestingTooDeep,
           core::Format("Container nested deeper than %d levels was not split",
                        kMaxNestingDepth),
           false});
    }
    if (child->BoundaryText.empty() || depth > kMaxNestingDepth) {
      if (core::Error error = leaves.Add(child, content)) return error;
      continue;
    }
    // Any type with a boundary is split; its children are numbered under
    // its identifier as it was, and the container itself becomes "n.0".
    std::string prefix = child->SectionId + ".";
    child->SectionId += ".0";
    stack.emplace_back(child, content, std::move(prefix), depth);
  }
  return core::Ok();
}

// Mail stored in mbox files keeps the separator line ("From sender date")
// on top, and servers serve it as stored. It is no header field; pass it
// over like other MIME readers do.
std::string_view SkipMboxSeparator(std::string_view raw) {
  if (!raw.starts_with("From ")) return raw;
  const size_t lf = raw.find('\n');
  return raw.substr(lf == std::string_view::npos ? raw.size() : lf + 1);
}

void CollectProblems(DecodedMessage* message) {
  for (const PartNode& node : message->nodes) {
    message->ProblemList.insert(message->ProblemList.end(),
                                node.ProblemList.begin(),
                                node.ProblemList.end());
  }
}

int ContainersAbove(const PartNode& node, int root_depth) {
  int depth = root_depth;
  for (const PartNode* parent = node.ParentNode; parent != nullptr;
       parent = parent->ParentNode) {
    ++depth;
  }
  return depth;
}

core::Result<DecodedMessage> DecodeTree(std::string_view raw,
                                        const DecodeOptions& options,
                                        Depth depth,
                                        std::vector<DecodedMessage>* enclosed);

// Decodes the messages `message` encloses, in document order, into
// `enclosed`: each one, then those it encloses.
void DecodeEnclosedMessages(DecodedMessage* message,
                            const DecodeOptions& options, Depth depth,
                            std::vector<DecodedMessage>* enclosed) {
  for (PartNode& node : message->nodes) {
    if (!EnclosesMessage(node)) continue;
    bool corrupt = false;
    for (const ParseProblem& problem : node.ProblemList) {
      corrupt = corrupt || problem.IsCorruptContent();
    }
    if (corrupt) continue;
    const Depth inner{ContainersAbove(node, depth.containers) + 1,
                      depth.messages + 1};
    if (inner.messages > kMaxEnclosedDepth ||
        inner.containers > kMaxNestingDepth) {
      node.ProblemList.push_back(
          {ProblemKind::kNestingTooDeep,
           core::Format("Message enclosed deeper than %d levels was not read",
                        inner.messages > kMaxEnclosedDepth ? kMaxEnclosedDepth
                                                           : kMaxNestingDepth),
           false});
      continue;
    }
    // Its place comes before the messages it encloses.
    const size_t slot = enclosed->size();
    enclosed->emplace_back();
    auto decoded = DecodeTree(node.DecodedContent, options, inner, enclosed);
    if (!decoded.ok()) {
      // The part itself stays what it was; what it holds cannot be read.
      enclosed->erase(enclosed->begin() + static_cast<ptrdiff_t>(slot),
                      enclosed->end());
      node.ProblemList.push_back(
          {ProblemKind::kEnclosedMessage, decoded.error().message(), false});
      continue;
    }
    (*enclosed)[slot] = std::move(decoded).value();
  }
}

core::Result<DecodedMessage> DecodeTree(std::string_view raw,
                                        const DecodeOptions& options,
                                        Depth depth,
                                        std::vector<DecodedMessage>* enclosed) {
  raw = SkipMboxSeparator(raw);
  DecodedMessage message;
  PartNode* root = &message.nodes.emplace_back();
  message.RootNode = root;
  // A char: GCC 12 warns falsely when a one-character string literal is
  // assigned to a std::string (GCC bug 105329).
  root->SectionId = '0';

  auto header_end =
      ReadHeaderBlock(raw, &root->HeaderFields, &root->ProblemList);
  if (!header_end.ok()) return header_end.error().Wrap(kReadPartsContext);
  auto content_type = ReadContentFields(root, /*is_root=*/true);
  if (!content_type.ok()) return content_type.error().Wrap(kReadPartsContext);
  const std::string_view content = raw.substr(*header_end);

  const bool is_multipart =
      *content_type && (*content_type)->value.starts_with("multipart/");
  LeafContents leaves(options);
  if (is_multipart) {
    if (core::Error error = SplitContainers(root, content, depth.containers,
                                            leaves, &message)) {
      return error.Wrap(kReadPartsContext);
    }
    if (!(*content_type)->parameters.contains("boundary")) {
      return core::Error(
          "unable to locate boundary param in Content-Type header");
    }
  } else if (core::Error error = leaves.Add(root, content)) {
    return error.Wrap(kReadPartsContext);
  }

  const std::vector<PartNode*> breadth_first = BreadthFirstOrder(root);
  const bool is_file_body = !is_multipart && IsFileBody(*root, *content_type);
  if (is_multipart) {
    SortMultipartNodes(breadth_first, &message);
  } else if (is_file_body) {
    SortFileBody(&message);
  }
  if (core::Error error = leaves.DecodeNeeded(message)) {
    return error.Wrap(kReadPartsContext);
  }
  if (is_multipart) {
    if (options.text_bodies) FillMultipartTextBodies(breadth_first, &message);
  } else if (!is_file_body && options.text_bodies) {
    FillSinglePartTextBodies(*content_type, &message);
  }
  if (options.text_bodies) FillPlainTextFromHtml(breadth_first, &message);
  DecodeEnclosedMessages(
      &message, options, depth,
      enclosed != nullptr ? enclosed : &message.EnclosedMessages);
  CollectProblems(&message);
  return message;
}

}  // namespace

core::Result<DecodedMessage> DecodeMessage(std::string_view raw,
                                           const DecodeOptions& options) {
  return DecodeTree(raw, options, Depth(), nullptr);
}

}  // namespace tessaline::mime
