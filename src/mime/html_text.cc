// HTML is parsed with gumbo (the HTML5 algorithm: entities decoded, broken
// markup repaired as a browser would) and rendered as text like this:
//  - Runs of white space in text become one space, except inside pre.
//  - Block elements (div, tr, li, headings, paragraphs...) begin and end
//    a line; p, h1-h6, blockquote, pre, table, dl and top-level lists are
//    set apart from their surroundings by one blank line.
//  - br ends a line; two in a row leave one blank line.
//  - A list item starts with "* ", or with "N. " in an ordered list.
//  - Table cells of one row are separated by a space.
//  - A link is its text followed by its address in parentheses, unless the
//    address is empty, a fragment ("#..."), a script, or the text itself.
//  - head, script, style, template, noscript and svg are dropped, as are
//    comments and images.
//  - Lines carry no trailing blanks, blank lines never repeat, and the text
//    neither begins nor ends with a line break.
#include "mime/html_text.h"

#include <gumbo.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "mime/html_work_estimate.h"

namespace tessaline::mime {
namespace {

// Under a second of tree building even for the slowest constructs; large
// newsletters stay far below (thousands of tags, tens deep).
constexpr uint64_t kMaxTreeBuildingWork = 5'000'000;

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};
using GumboOutputPtr = std::unique_ptr<GumboOutput, GumboOutputDeleter>;

bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Collects text with collapsed white space and deferred line breaks, so
// that nothing trails a line and blank lines never repeat.
class TextWriter {
 public:
  void Text(std::string_view text, bool preformatted) {
    for (char c : text) {
      if (preformatted) {
        if (c == '\n') {
          BreakLines(1, /*additive=*/true);
        } else {
          Put(c);
        }
      } else if (IsHtmlSpace(c)) {
        if (!at_line_start_ && pending_breaks_ == 0) pending_space_ = true;
      } else {
        if (pending_space_ && pending_breaks_ == 0) out_ += ' ';
        pending_space_ = false;
        Put(c);
      }
    }
  }

  // Ends the current line and, for two, leaves a blank line. Additive
  // breaks (br) accumulate; block breaks take the larger request.
  void BreakLines(int count, bool additive) {
    pending_space_ = false;
    if (out_.empty()) return;
    pending_breaks_ = std::min(2, additive ? pending_breaks_ + count
                                           : std::max(pending_breaks_, count));
  }

  size_t size() const { return out_.size(); }
  std::string_view TextSince(size_t start) const {
    return std::string_view(out_).substr(std::min(start, out_.size()));
  }

  std::string Finish() && { return std::move(out_); }

 private:
  void Put(char c) {
    if (pending_breaks_ > 0) {
      while (!out_.empty() && out_.back() == ' ') out_.pop_back();
      out_.append(pending_breaks_, '\n');
      pending_breaks_ = 0;
      pending_space_ = false;
    }
    out_ += c;
    at_line_start_ = c == '\n';
  }

  std::string out_;
  int pending_breaks_ = 0;
  bool pending_space_ = false;
  bool at_line_start_ = true;
};

bool IsDropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_IMG:
      return true;
    default:
      return false;
  }
}

// Line breaks around an element: 2 sets it apart by a blank line, 1 puts
// it on lines of its own, 0 keeps it inline.
int BreaksAround(GumboTag tag, int list_depth) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_DL:
      return 2;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
      return list_depth > 0 ? 1 : 2;
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
      return 1;
    default:
      return 0;
  }
}

bool IsCell(GumboTag tag) { return tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH; }

// The address to show after a link's text, or empty.
std::string_view ShownAddress(const GumboElement& element,
                              std::string_view link_text) {
  const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
  if (href == nullptr) return {};
  std::string_view address = href->value;
  while (!address.empty() && IsHtmlSpace(address.front())) {
    address.remove_prefix(1);
  }
  while (!address.empty() && IsHtmlSpace(address.back())) {
    address.remove_suffix(1);
  }
  while (!link_text.empty() && link_text.front() == ' ') {
    link_text.remove_prefix(1);
  }
  if (address.empty() || address.front() == '#' ||
      address.starts_with("javascript:") || address == link_text ||
      (address.starts_with("mailto:") && address.substr(7) == link_text)) {
    return {};
  }
  return address;
}

// One element being rendered; its children are visited from `next_child`.
struct Frame {
  const GumboNode* node;
  unsigned int next_child = 0;
  size_t text_start = 0;  // where the element's own text begins
  int item_number = 0;    // for ol: the last number given
};

std::string Render(const GumboNode* root) {
  TextWriter writer;
  std::vector<Frame> stack;
  int list_depth = 0;
  int preformatted = 0;
  stack.push_back({root});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboNode* node = frame.node;
    const GumboVector* children = node->type == GUMBO_NODE_DOCUMENT
                                      ? &node->v.document.children
                                      : &node->v.element.children;
    if (frame.next_child < children->length) {
      const auto* child =
          static_cast<const GumboNode*>(children->data[frame.next_child++]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA ||
          child->type == GUMBO_NODE_WHITESPACE) {
        writer.Text(child->v.text.text, preformatted > 0);
        continue;
      }
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = child->v.element.tag;
      if (IsDropped(tag)) continue;
      if (tag == GUMBO_TAG_BR) {
        writer.BreakLines(1, /*additive=*/true);
        continue;
      }
      if (const int breaks = BreaksAround(tag, list_depth); breaks > 0) {
        writer.BreakLines(breaks, /*additive=*/false);
      }
      if (tag == GUMBO_TAG_LI) {
        // The nearest list decides the marker.
        Frame* list = nullptr;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
          const GumboTag t = it->node->type == GUMBO_NODE_ELEMENT
                                 ? it->node->v.element.tag
                                 : GUMBO_TAG_UNKNOWN;
          if (t == GUMBO_TAG_OL || t == GUMBO_TAG_UL) {
            list = &*it;
            break;
          }
        }
        if (list != nullptr && list->node->v.element.tag == GUMBO_TAG_OL) {
          writer.Text(std::to_string(++list->item_number) + ". ", false);
        } else {
          writer.Text("* ", false);
        }
      }
      if (IsCell(tag)) writer.Text(" ", false);
      if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL) ++list_depth;
      if (tag == GUMBO_TAG_PRE) ++preformatted;
      stack.push_back({child, 0, writer.size()});
      continue;
    }
    // All children done: close the element.
    if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboTag tag = node->v.element.tag;
      if (tag == GUMBO_TAG_A) {
        const std::string_view address =
            ShownAddress(node->v.element, writer.TextSince(frame.text_start));
        if (!address.empty()) {
          writer.Text(" (", false);
          writer.Text(address, true);
          writer.Text(")", false);
        }
      }
      if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL) --list_depth;
      if (tag == GUMBO_TAG_PRE) --preformatted;
      if (const int breaks = BreaksAround(tag, list_depth); breaks > 0) {
        writer.BreakLines(breaks, /*additive=*/false);
      }
    }
    stack.pop_back();
  }
  return std::move(writer).Finish();
}

}  // namespace

core::Result<std::string> HtmlToPlainText(std::string_view html) {
  if (EstimateTreeBuildingWork(html) > kMaxTreeBuildingWork) {
    return core::Error("HTML nested too deeply to convert");
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the errors are not used; don't collect them
  GumboOutputPtr output(
      gumbo_parse_with_options(&options, html.data(), html.size()));
  if (output == nullptr) return core::Error("HTML parser failed");
  return Render(output->document);
}

}  // namespace tessaline::mime
