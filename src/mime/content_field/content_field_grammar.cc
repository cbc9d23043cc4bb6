/*
 * Parses a media type or disposition and its parameters in one pass from left to right.
 * ParseContentFieldStrictly cuts the value off at the first semicolon and checks it, then calls
 * ReadParameter until the text runs out. The readers share a position they move only on success,
 * so after a failure it still marks the start of the unread part. Names with an asterisk are set
 * aside and joined only after the loop, when all their pieces have been seen.
 */
#include "mime/content_field/content_field_grammar.h"

#include <algorithm>

#include "application/core/format.h"
#include "mime/ascii_text.h"
#include "mime/content_field/extended_parameters.h"

namespace tessaline::mime {
namespace {

bool IsTSpecial(char c) {
  static constexpr ByteSet kTSpecials("()<>@,;:\\\"/[]?=");
  return kTSpecials.Contains(c);
}

// Bytes from 0x80 up are refused whether char is signed or not: they fail the first test as
// negatives or the second as large values.
bool IsTokenChar(char c) { return c > ' ' && c < 0x7F && !IsTSpecial(c); }

size_t TokenEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && IsTokenChar(text[pos])) ++pos;
  return pos;
}

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsAsciiSpace(text[pos])) ++pos;
  return pos;
}

// Checks a media type or disposition value: a token, or token "/" token.
core::Error CheckValue(std::string_view value) {
  const size_t type_end = TokenEnd(value, 0);
  if (type_end == value.size()) return core::Ok();
  if (value[type_end] != '/') {
    return core::Errorf(
        "invalid media type %q: expected slash after first token", value);
  }
  const size_t subtype_end = TokenEnd(value, type_end + 1);
  // For "text/" the scan starts and ends at 5, so an empty subtype shows as no progress.
  if (subtype_end == type_end + 1) {
    return core::Errorf("invalid media type %q: expected token after slash",
                        value);
  }
  if (subtype_end != value.size()) {
    return core::Errorf("invalid media type %q: unexpected text after subtype",
                        value);
  }
  return core::Ok();
}

// Reads a token or quoted-string value at `*pos`. In a quoted string a
// backslash escapes only a tspecial; before anything else it is kept.
bool ReadValue(std::string_view text, size_t* pos, std::string* value) {
  size_t i = *pos;
  if (i >= text.size()) return false;
  if (text[i] != '"') {
    const size_t end = TokenEnd(text, i);
    // A bare value cannot be empty, whereas a quoted one can.
    if (end == i) return false;
    value->assign(text.substr(i, end - i));
    *pos = end;
    return true;
  }
  value->clear();
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\r' || c == '\n') return false;
    // "a\"b" gives a"b, while the backslash in "C:\dir" stays because d is no tspecial.
    if (c == '\\' && i + 1 < text.size() && IsTSpecial(text[i + 1])) ++i;
    value->push_back(text[i]);
  }
  return false;  // no closing quote
}

// Reads "; name = value" at `*pos`, with optional white space around each
// part. The name comes back in lower case.
bool ReadParameter(std::string_view text, size_t* pos, std::string* name,
                   std::string* value) {
  size_t i = SkipSpace(text, *pos);
  if (i >= text.size() || text[i] != ';') return false;
  i = SkipSpace(text, i + 1);
  const size_t name_end = TokenEnd(text, i);
  if (name_end == i) return false;
  *name = AsciiLower(text.substr(i, name_end - i));
  i = SkipSpace(text, name_end);
  if (i >= text.size() || text[i] != '=') return false;
  i = SkipSpace(text, i + 1);
  if (!ReadValue(text, &i, value)) return false;
  *pos = i;
  return true;
}

bool OnlySemicolonsAndSpace(std::string_view text) {
  for (char c : text) {
    if (c != ';' && !IsAsciiSpace(c)) return false;
  }
  return true;
}

}  // namespace

core::Result<StrictContentField> ParseContentFieldStrictly(
    std::string_view text) {
  StrictContentField field;
  const size_t value_end = std::min(text.find(';'), text.size());
  std::string value = AsciiLower(TrimAsciiSpace(text.substr(0, value_end)));
  // Text such as "; name=x" is not an error here: it returns with has_media_type false and its
  // parameters unread.
  if (value.empty() || !IsTokenChar(value[0])) return field;
  if (core::Error error = CheckValue(value)) return error;
  field.has_media_type = true;
  field.value = std::move(value);

  // Names with an asterisk (RFC 2231 forms), grouped by the name before it.
  std::map<std::string, std::map<std::string, std::string>> extended;
  std::string name;
  std::string parameter_value;
  size_t pos = value_end;
  while (SkipSpace(text, pos) < text.size()) {
    if (!ReadParameter(text, &pos, &name, &parameter_value)) {
      // Trailing semicolons as in "a=b;;" are let through, but an empty parameter before another
      // one is an error.
      if (OnlySemicolonsAndSpace(text.substr(pos))) break;
      return core::Error("invalid media parameter");
    }
    const size_t asterisk = name.find('*');
    auto& group = asterisk == std::string::npos
                      ? field.parameters
                      : extended[name.substr(0, asterisk)];
    auto [it, inserted] = group.try_emplace(name, parameter_value);
    // A repeated name is tolerated only with the same value.
    if (!inserted && it->second != parameter_value) {
      return core::Errorf("duplicate parameter name %q", name);
    }
  }
  for (const auto& [base, forms] : extended) {
    if (auto joined = JoinExtendedParameter(base, forms)) {
      // A joined form replaces a plain parameter of the same name, wherever the two stood in the
      // text.
      field.parameters[base] = std::move(*joined);
    }
  }
  return field;
}

}  // namespace tessaline::mime
