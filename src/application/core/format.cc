/*
 * Builds readable text: quoted strings and bytes, text with its control characters made visible,
 * and messages from a format string. ForEachCharacter cuts text into code points and undecodable
 * bytes; Quote and EscapeControlCharacters decide for each piece whether it is copied or escaped,
 * and share the helpers that write escapes. FormatList inserts its arguments as they are or
 * through Quote and QuoteByte.
 */
#include "application/core/format.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace tessaline::core {
namespace {

void AppendHex(std::string& out, char prefix, uint32_t value, int digits) {
  char buffer[16];
  // Zeros pad the value to `digits`, so 7 with prefix 'x' and two digits becomes \x07. The longest
  // form, \U with eight digits, takes 11 bytes with its terminator.
  std::snprintf(buffer, sizeof buffer, "\\%c%0*x", prefix, digits, value);
  out += buffer;
}

// Appends one code point as Quote and QuoteByte write it; `quote` is the
// delimiter that needs a backslash.
void AppendQuotedCodePoint(std::string& out, char32_t c, char quote) {
  // This has to come before the ASCII test below, which would copy a delimiter or backslash bare.
  if (c == static_cast<char32_t>(quote) || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x80 && c >= 0x20 && c != 0x7F) {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  // Controls without a short name end here, such as 0x1B as \x1b.
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, 'x', c, 2);
  } else if (IsPrintableCodePoint(c)) {
    char utf8[4];
    int length = 0;
    // The macro does no bounds check; four bytes is the longest UTF-8 form.
    U8_APPEND_UNSAFE(utf8, length, static_cast<UChar32>(c));
    out.append(utf8, length);
  } else if (c < 0x10000) {
    AppendHex(out, 'u', c, 4);
  } else {
    AppendHex(out, 'U', c, 8);
  }
}

// Calls visit(bytes, code point) for each UTF-8 character of `text`; a
// byte that is not part of valid UTF-8 comes on its own with a negative
// code point.
template <typename Visit>
void ForEachCharacter(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT may step over several bytes of a broken sequence. Going back to one byte reports
    // each alone: E2 82 followed by "a" gives E2, then 82, then "a".
    if (c < 0) next = i + 1;
    visit(text.substr(i, next - i), c);
    i = next;
  }
}

void AppendNumber(std::string& out, int64_t number) {
  out += std::to_string(number);
}

}  // namespace

bool IsPrintableCodePoint(char32_t code_point) {
  if (code_point == ' ') return true;
  if (code_point < 0x80) return code_point > 0x20 && code_point < 0x7F;
  const int32_t mask = U_GET_GC_MASK(static_cast<UChar32>(code_point));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK |
                  U_GC_S_MASK)) != 0;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  ForEachCharacter(text, [&](std::string_view bytes, UChar32 c) {
    if (c < 0) {
      AppendHex(out, 'x', static_cast<uint8_t>(bytes[0]), 2);
    } else {
      AppendQuotedCodePoint(out, static_cast<char32_t>(c), '"');
    }
  });
  out += '"';
  return out;
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(text, [&](std::string_view bytes, UChar32 c) {
    const auto first = static_cast<uint8_t>(bytes[0]);
    // Tab is the one control left as it is; a newline is escaped, which keeps the result on one
    // line.
    const bool is_control =
        c >= 0 && ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F));
    if (c < 0 && first >= 0x80 && first <= 0x9F) {
      // Outside valid UTF-8 a terminal in a single-byte mode reads these
      // as C1 controls; the other bytes stay, for texts in Latin-1.
      AppendHex(out, 'x', first, 2);
    } else if (is_control) {
      AppendQuotedCodePoint(out, static_cast<char32_t>(c), '"');
    } else {
      out += bytes;
    }
  });
  return out;
}

std::string QuoteByte(unsigned char byte) {
  std::string out = "'";
  // The byte is taken as the code point of the same number, so 0xE9 is written as the two UTF-8
  // bytes of U+00E9.
  AppendQuotedCodePoint(out, byte, '\'');
  out += '\'';
  return out;
}

std::string FormatList(std::string_view format,
                       std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone percent sign at the very end has no verb and is copied.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a mark in the text instead of failing: "%s" without one gives
    // "%!s(MISSING)". Surplus arguments are ignored.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    switch (verb) {
      case 'q':
        if (arg.is_number()) {
          // The cast keeps the low eight bits, so 321 is quoted as 'A' (65).
          out += QuoteByte(static_cast<unsigned char>(arg.number()));
        } else {
          out += Quote(arg.text());
        }
        break;
      case 'c':
        out += QuoteByte(static_cast<unsigned char>(arg.number()));
        break;
      case 'd':
      case 's':
      case 'v':
      // An unknown verb still uses up an argument and prints it plainly, as %s and %d do.
      default:
        if (arg.is_number()) {
          AppendNumber(out, arg.number());
        } else {
          out += arg.text();
        }
        break;
    }
  }
  return out;
}

}  // namespace tessaline::core
