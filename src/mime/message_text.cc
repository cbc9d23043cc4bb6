/*
 * Picks the plain-text and HTML bodies of a decoded message out of its parts and stores them in
 * the message. FillMultipartTextBodies or FillSinglePartTextBodies sets PlainText and HtmlText
 * from content the parts already hold decoded; FillPlainTextFromHtml then reads both, so it has to
 * run after them. Failed conversions do not stop the work: they are appended to a node's
 * ProblemList.
 */
#include "mime/message_text.h"

#include <re2/re2.h>

#include <string>

#include "application/core/format.h"
#include "mime/charset/charset.h"
#include "mime/html_text.h"

namespace tessaline::mime {
namespace {

constexpr std::string_view kTextSeparator = "\n--\n";

bool IsTextBody(const PartNode& node, std::string_view type) {
  return node.TypeAndSubtype == type && node.DispositionType != "attachment";
}

// The charset named by the first meta tag that names one. Matched byte by
// byte (Latin-1) so that "." also crosses bytes that are not UTF-8, while
// "s" still matches the long s and "k" the Kelvin sign, as Unicode case
// folding has it.
std::string_view MetaCharset(std::string_view html) {
  // Compiled on the first call and kept for the life of the process, so no destructor runs at
  // exit. From charset="gbk" in a meta tag the named group captures gbk.
  static const RE2* const kPattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(
        "(?i)<meta.*char(?:s|(?-i:\xC5\xBF))et=\"?\\s*"
        "(?P<charset>(?:[a-zA-Z0-9_.:-]|(?-i:\xC5\xBF|\xE2\x84\xAA))+)"
        "\\s*\"?",
        options);
  }();
  re2::StringPiece charset;
  if (!RE2::PartialMatch(re2::StringPiece(html.data(), html.size()), *kPattern,
                         &charset)) {
    return {};
  }
  // The result points into html and must not outlive it.
  return std::string_view(charset.data(), charset.size());
}

}  // namespace

void FillMultipartTextBodies(const std::vector<PartNode*>& breadth_first,
                             DecodedMessage* message) {
  if (message->RootNode->TypeAndSubtype == "multipart/alternative") {
    for (const PartNode* node : breadth_first) {
      if (IsTextBody(*node, "text/plain")) {
        message->PlainText = node->DecodedContent;
        break;
      }
    }
  } else {
    // A flag, not a test for empty text: an empty first part still counts, so the bodies "" and
    // "a" give "\n--\na".
    bool first = true;
    for (const PartNode& node : message->nodes) {
      if (!IsTextBody(node, "text/plain")) continue;
      if (!first) message->PlainText += kTextSeparator;
      message->PlainText += node.DecodedContent;
      first = false;
    }
  }
  for (const PartNode& node : message->nodes) {
    if (IsTextBody(node, "text/html")) {
      message->HtmlText = node.DecodedContent;
      break;
    }
  }
}

void FillSinglePartTextBodies(const std::optional<ContentField>& content_type,
                              DecodedMessage* message) {
  PartNode* root = message->RootNode;
  if (!content_type || content_type->value != "text/html") {
    message->PlainText = root->DecodedContent;
    return;
  }
  message->HtmlText = root->DecodedContent;
  const auto charset = content_type->parameters.find("charset");
  // An empty charset parameter counts as none, so the meta tag is still consulted.
  if (charset != content_type->parameters.end() && !charset->second.empty()) {
    return;
  }
  // This view points into HtmlText, so it must not be used once the converted text is assigned.
  const std::string_view meta_charset = MetaCharset(message->HtmlText);
  if (meta_charset.empty()) return;
  auto converted = ConvertToUtf8Text(meta_charset, message->HtmlText);
  if (converted.ok()) {
    message->HtmlText = std::move(converted).value();
  } else {
    root->ProblemList.push_back(
        {ProblemKind::kCharsetConversion, converted.error().message(), false});
  }
}

void FillPlainTextFromHtml(const std::vector<PartNode*>& breadth_first,
                           DecodedMessage* message) {
  if (!message->PlainText.empty() || message->HtmlText.empty()) return;
  // Recorded before the rendering is tried, so it stands even when that fails and a severe problem
  // is added below.
  message->RootNode->ProblemList.push_back(
      {ProblemKind::kPlainTextFromHtml,
       "Message did not contain a text/plain part", false});
  auto text = HtmlToPlainText(message->HtmlText);
  if (text.ok()) {
    message->PlainText = std::move(text).value();
    return;
  }
  for (PartNode* node : breadth_first) {
    if (IsTextBody(*node, "text/html")) {
      node->ProblemList.push_back(
          {ProblemKind::kPlainTextFromHtml,
           core::Format("Failed to downconvert HTML: %v", text.error()), true});
      break;
    }
  }
}

}  // namespace tessaline::mime
