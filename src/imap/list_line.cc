#include "imap/list_line.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "application/core/text_case.h"
#include "imap/reply_reader.h"
#include "imap/tokenizer.h"

namespace tessaline::imap {
namespace {

// Every backslash goes and the byte after it stays.
std::string Unescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size()) break;
    }
    plain += text[i];
  }
  return plain;
}

// The quoted string that ends the line (whose last byte is a quote): back
// from the byte before the closing quote to the line's second byte, the
// first quote without a backslash before it opens it; without one, the
// name starts at the second byte.
std::string_view QuotedName(std::string_view line) {
  const size_t closing = line.size() - 1;
  for (size_t i = closing; i-- > 1;) {
    if (line[i] == '"' && line[i - 1] != '\\') {
      return line.substr(i + 1, closing - i - 1);
    }
  }
  return closing > 1 ? line.substr(1, closing - 1) : std::string_view();
}

// The bytes after the last space; without a space after the first byte,
// everything from the second byte on.
std::string_view AtomName(std::string_view line) {
  const size_t space = line.rfind(' ');
  if (space != std::string_view::npos && space >= 1) {
    return line.substr(space + 1);
  }
  return line.substr(1);
}

// The words between the parenthesis that opens `text` (after any spaces) and
// the next closing one (or the end of the text).
std::vector<std::string> Attributes(std::string_view text) {
  std::vector<std::string> words;
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (!text.starts_with('(')) return words;
  text = text.substr(1, text.find(')') - 1);
  size_t position = 0;
  for (std::string_view word = NextTokenIn(text, position, kTokenDelimiters);
       !word.empty(); word = NextTokenIn(text, position, kTokenDelimiters)) {
    words.emplace_back(word);
  }
  return words;
}

}  // namespace

std::optional<ListedMailbox> ReadListResponse(std::string_view line) {
  // The response name and the attributes come before any joined literal.
  std::string_view head = WithoutLineEnd(line);
  head = head.substr(0, head.find('\n'));
  size_t position = 0;
  if (NextTokenIn(head, position, kTokenDelimiters) != "*" ||
      core::ToLowerAscii(NextTokenIn(head, position, kTokenDelimiters)) !=
          "list") {
    return std::nullopt;
  }
  std::optional<std::string> name = MailboxNameFromListLine(line);
  if (!name) return std::nullopt;
  return ListedMailbox{std::move(*name), Attributes(head.substr(position))};
}

std::optional<std::string> MailboxNameFromListLine(std::string_view line) {
  line = WithoutLineEnd(line);
  const size_t literal_end = line.find('\n');
  if (literal_end != std::string_view::npos) {
    return std::string(line.substr(literal_end + 1));
  }
  if (line.empty()) return std::nullopt;
  if (line.back() == '"') return Unescape(QuotedName(line));
  return Unescape(AtomName(line));
}

}  // namespace tessaline::imap
