// The byte-level steps of quoted-printable decoding, shared by the plain
// decoder and the vector one.
#ifndef TESSALINE_MIME_TRANSFER_ENCODING_QUOTED_PRINTABLE_STEPS_H_
#define TESSALINE_MIME_TRANSFER_ENCODING_QUOTED_PRINTABLE_STEPS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessaline::mime::qp {

constexpr int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::array<int8_t, 256> MakeHexTable() {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<int8_t>(HexValue(c));
  return table;
}
inline constexpr std::array<int8_t, 256> kHex = MakeHexTable();

// Length of the line break at `in[i]` (LF or CR LF), or 0.
inline size_t LineBreakAt(const unsigned char* in, size_t n, size_t i) {
  if (i < n && in[i] == '\n') return 1;
  if (i + 1 < n && in[i] == '\r' && in[i + 1] == '\n') return 2;
  return 0;
}

// Where decoding stands. The output buffer is at least as long as the
// input, and `dst` never runs ahead of `i`.
struct Cursor {
  size_t i = 0;
  char* dst = nullptr;
  // Output before this point is kept when a line's trailing whitespace is
  // dropped: decoded escapes, and spaces before a soft line break.
  char* keep = nullptr;
};

inline void DropTrailingWhitespace(Cursor& at) {
  while (at.dst > at.keep && (at.dst[-1] == ' ' || at.dst[-1] == '\t')) {
    --at.dst;
  }
}

// Decodes the "=", CR or LF at `in[at.i]` and what belongs to it.
inline void DecodeSpecial(const unsigned char* in, size_t n, Cursor& at) {
  const size_t i = at.i;
  if (in[i] != '=') {  // CR or LF
    if (const size_t line_break = LineBreakAt(in, n, i)) {
      DropTrailingWhitespace(at);
      at.dst[0] = static_cast<char>(in[i]);
      at.dst[line_break - 1] = '\n';
      at.dst += line_break;
      at.i += line_break;
    } else {
      *at.dst++ = '\r';  // a lone CR is no line break
      ++at.i;
    }
    return;
  }
  const int high = i + 2 < n ? kHex[in[i + 1]] : -1;
  const int low = i + 2 < n ? kHex[in[i + 2]] : -1;
  if ((high | low) >= 0) {
    *at.dst++ = static_cast<char>(high << 4 | low);
    at.i += 3;
  } else if (const size_t line_break = LineBreakAt(in, n, i + 1)) {
    at.i += 1 + line_break;  // soft line break
  } else {
    *at.dst++ = '=';  // a stray "=" stands for itself
    ++at.i;
  }
  at.keep = at.dst;
}

// Decodes 64-byte blocks with AVX-512 while at least 66 input bytes are
// left, on processors that have the instructions; otherwise returns at
// once. The caller finishes the rest.
void DecodeBlocks(const unsigned char* in, size_t n, Cursor& at);

}  // namespace tessaline::mime::qp

#endif  // TESSALINE_MIME_TRANSFER_ENCODING_QUOTED_PRINTABLE_STEPS_H_
