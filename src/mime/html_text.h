// Plain text from HTML, for messages that carry no text/plain body.
#ifndef TESSALINE_MIME_HTML_TEXT_H_
#define TESSALINE_MIME_HTML_TEXT_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::mime {

// Renders `html` (UTF-8) as plain text; the rules are in html_text.cc.
// Fails only for HTML nested so deeply that building its tree would take
// too long.
core::Result<std::string> HtmlToPlainText(std::string_view html);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_HTML_TEXT_H_
