/*
 * Rewrites damaged quoted-printable text with bounded lines and proper escapes, and decodes
 * quoted-printable text to bytes. The two are separate passes that share HexValue and LineBreakAt:
 * QpInputRepair works unit by unit and returns a new string, while DecodeQuotedPrintable copies
 * runs of ordinary bytes and appends to the caller's string. Neither reports an error; a "=" that
 * starts no escape or soft line break is taken as a literal "=".
 */
#include "mime/quoted_printable.h"

#include <array>
#include <cstring>

namespace tessaline::mime {
namespace {

// Tested before a unit is added, so a line may pass it: a three-byte escape added at 1023 makes
// 1026, and the soft break's "=" still follows.
constexpr int kMaxLineLength = 1024;

// Gives -1 for a byte that is no hexadecimal digit; both letter cases count.
constexpr int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the line break at `in[i]` (LF or CR LF), or 0.
size_t LineBreakAt(const unsigned char* in, size_t n, size_t i) {
  if (i < n && in[i] == '\n') return 1;
  if (i + 1 < n && in[i] == '\r' && in[i + 1] == '\n') return 2;
  return 0;
}

// Bytes the decoder must look at; everything else is copied in runs.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> special{};
  special['='] = special[' '] = special['\t'] = true;
  return special;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

}  // namespace

std::string QpInputRepair(std::string_view input) {
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  std::string out;
  out.reserve(n + n / 8);
  int line_length = 0;
  size_t i = 0;
  while (i < n) {
    // One unit: a byte, or an escape that must not be split.
    char unit[4];
    size_t unit_length = 0;
    size_t consumed = 1;
    const unsigned char c = in[i];
    if (c == '=') {
      if (i + 2 < n + 0 && HexValue(in[i + 1]) >= 0 &&
          HexValue(in[i + 2]) >= 0) {
        consumed = 3;
      } else if (const size_t line_break = LineBreakAt(in, n, i + 1)) {
        consumed = 1 + line_break;
      }
      if (consumed > 1) {
        std::memcpy(unit, in + i, consumed);
        unit_length = consumed;
      } else {
        std::memcpy(unit, "=3D", 3);
        unit_length = 3;
      }
    } else if (c == '\t' || c == '\r' || c == '\n' || (c >= ' ' && c <= '~')) {
      unit[0] = static_cast<char>(c);
      unit_length = 1;
    } else {
      // The two halves of the byte pick the digits: 0xE9 becomes "=E9".
      static constexpr char kHex[] = "0123456789ABCDEF";
      unit[0] = '=';
      unit[1] = kHex[c >> 4];
      unit[2] = kHex[c & 0xF];
      unit_length = 3;
    }
    if (line_length >= kMaxLineLength) {
      out += "=\r\n";
      line_length = 0;
    }
    out.append(unit, unit_length);
    line_length += static_cast<int>(unit_length);
    // Restarts the count after the last break byte in the unit; for "=\r\n" that leaves 0.
    for (size_t k = 0; k < unit_length; ++k) {
      if (unit[k] == '\r' || unit[k] == '\n') {
        line_length = static_cast<int>(unit_length - k - 1);
      }
    }
    i += consumed;
  }
  return out;
}

void DecodeQuotedPrintable(std::string_view input, std::string* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  const size_t start = out->size();
  out->resize(start + n);  // decoding never grows the text
  // Taken after the resize, which may move the buffer.
  char* const dst_begin = out->data() + start;
  char* dst = dst_begin;
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (run < n && !kSpecial[in[run]]) ++run;
    std::memcpy(dst, in + i, run - i);
    dst += run - i;
    i = run;
    if (i >= n) break;
    const unsigned char c = in[i];
    if (c == '=') {
      int high, low;
      // Lower-case digits are accepted: "=4a" gives 4 << 4 | 10, the letter J.
      if (i + 2 < n && (high = HexValue(in[i + 1])) >= 0 &&
          (low = HexValue(in[i + 2])) >= 0) {
        *dst++ = static_cast<char>(high << 4 | low);
        i += 3;
      } else if (const size_t line_break = LineBreakAt(in, n, i + 1)) {
        i += 1 + line_break;  // soft line break
      } else {
        *dst++ = '=';  // a stray "=" stands for itself
        ++i;
      }
      continue;
    }
    // Spaces and tabs: dropped before a line break or the end of input.
    size_t end = i;
    while (end < n && (in[end] == ' ' || in[end] == '\t')) ++end;
    // Blanks before a soft break are kept, as end then stands on its "=": "a =\n" decodes to "a ",
    // but "a \n" to "a\n".
    if (end < n && !LineBreakAt(in, n, end)) {
      std::memcpy(dst, in + i, end - i);
      dst += end - i;
    }
    i = end;
  }
  out->resize(start + (dst - dst_begin));
}

}  // namespace tessaline::mime
