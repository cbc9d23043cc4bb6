#include "mime/transfer_encoding/quoted_printable.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

#include "mime/transfer_encoding/quoted_printable_steps.h"

namespace tessaline::mime {
namespace {

using qp::HexValue;
using qp::LineBreakAt;

constexpr int kMaxLineLength = 1024;

// Bytes the decoder must look at; everything else is copied in runs.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> special{};
  special['='] = special['\r'] = special['\n'] = true;
  return special;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

// Copies the bytes from `in[i]` up to the next "=", CR or LF to `dst` and
// returns their count. `dst` trails `in + i` in a buffer as long as the
// input, so whole 16-byte blocks may be stored before they are checked.
size_t CopyPlainRun(const unsigned char* in, size_t i, size_t n, char* dst) {
  const size_t begin = i;
#if defined(__SSE2__)
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i - begin)), block);
    const int mask = _mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, equals), _mm_cmpeq_epi8(block, cr)),
        _mm_cmpeq_epi8(block, lf)));
    if (mask != 0) return i - begin + __builtin_ctz(mask);
    i += 16;
  }
#endif
  while (i < n && !kSpecial[in[i]]) {
    dst[i - begin] = static_cast<char>(in[i]);
    ++i;
  }
  return i - begin;
}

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
  char* const dst_begin = out->data() + start;
  qp::Cursor at{0, dst_begin, dst_begin};
  qp::DecodeBlocks(in, n, at);
  while (at.i < n) {
    const size_t run = CopyPlainRun(in, at.i, n, at.dst);
    at.dst += run;
    at.i += run;
    if (at.i >= n) break;
    qp::DecodeSpecial(in, n, at);
  }
  qp::DropTrailingWhitespace(at);
  out->resize(start + (at.dst - dst_begin));
}

}  // namespace tessaline::mime
