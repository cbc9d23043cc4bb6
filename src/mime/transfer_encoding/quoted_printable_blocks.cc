// Quoted-printable decoding 64 bytes at a time. Each block is classified
// with vector compares: plain bytes, escapes ("=" and two hex digits) and
// soft line breaks ("=" CR LF) are decoded in the registers, and the
// bytes that escapes and soft breaks leave out are squeezed out with one
// compress instruction. Anything rarer (a hard line break with the
// whitespace before it, a stray "=", a bare LF after "=", an escape that
// runs past the block) ends the block and goes to the byte-level step.
#include "mime/transfer_encoding/quoted_printable_steps.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaline::mime::qp {

#if defined(__x86_64__)
namespace {

#define TESSALINE_AVX512                                                \
  __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt," \
                        "lzcnt")))

// The value of each byte as a hex digit of either case, 0 where the byte
// is none; `valid` marks the digits.
TESSALINE_AVX512 inline __m512i HexDigits(__m512i bytes, __mmask64* valid) {
  const __m512i digit = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
  const __mmask64 is_digit = _mm512_cmple_epu8_mask(digit, _mm512_set1_epi8(9));
  const __m512i letter = _mm512_sub_epi8(
      _mm512_or_si512(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
  const __mmask64 is_letter =
      _mm512_cmple_epu8_mask(letter, _mm512_set1_epi8(5));
  *valid = is_digit | is_letter;
  const __m512i value = _mm512_mask_blend_epi8(
      is_digit, _mm512_add_epi8(letter, _mm512_set1_epi8(10)), digit);
  return _mm512_maskz_mov_epi8(*valid, value);
}

TESSALINE_AVX512 void DecodeBlocksAvx512(const unsigned char* in, size_t n,
                                         Cursor& at) {
  const __m512i equals = _mm512_set1_epi8('=');
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  // Two bytes past the block are read to see what follows an "=".
  while (at.i + 66 <= n) {
    const unsigned char* block = in + at.i;
    const __m512i bytes = _mm512_loadu_si512(block);
    const uint64_t eq = _mm512_cmpeq_epi8_mask(bytes, equals);
    const uint64_t breaks =
        _mm512_cmpeq_epi8_mask(bytes, cr) | _mm512_cmpeq_epi8_mask(bytes, lf);
    if ((eq | breaks) == 0) {
      _mm512_storeu_si512(at.dst, bytes);
      at.dst += 64;
      at.i += 64;
      continue;
    }
    const __m512i next = _mm512_loadu_si512(block + 1);
    const __m512i after_next = _mm512_loadu_si512(block + 2);
    __mmask64 high_valid, low_valid;
    const __m512i high = HexDigits(next, &high_valid);
    const __m512i low = HexDigits(after_next, &low_valid);
    const uint64_t escapes = eq & high_valid & low_valid;
    const uint64_t soft_breaks = eq & _mm512_cmpeq_epi8_mask(next, cr) &
                                 _mm512_cmpeq_epi8_mask(after_next, lf);
    const uint64_t handled = escapes | soft_breaks;
    const uint64_t stops = (eq & ~handled) |
                           (breaks & ~(soft_breaks << 1 | soft_breaks << 2)) |
                           (handled & uint64_t{3} << 62);
    // The two bytes after an escape or a soft break are digits or CR LF,
    // never a stop, so each one before the stop lies wholly before it.
    const unsigned limit = stops == 0 ? 64 : __builtin_ctzll(stops);
    const uint64_t inside =
        limit == 64 ? ~uint64_t{0} : (uint64_t{1} << limit) - 1;
    const uint64_t escapes_inside = escapes & inside;
    const uint64_t handled_inside = handled & inside;
    if (handled_inside == 0) {
      _mm512_storeu_si512(at.dst, bytes);
      at.dst += limit;
    } else {
      // Escapes are decoded in place of their "=", then the digits and
      // soft breaks are squeezed out.
      const __m512i decoded = _mm512_or_si512(_mm512_slli_epi16(high, 4), low);
      const __m512i merged =
          _mm512_mask_blend_epi8(escapes_inside, bytes, decoded);
      const uint64_t soft_inside = soft_breaks & inside;
      const uint64_t dropped = escapes_inside << 1 | escapes_inside << 2 |
                               soft_inside | soft_inside << 1 |
                               soft_inside << 2;
      const uint64_t kept = inside & ~dropped;
      _mm512_storeu_si512(at.dst, _mm512_maskz_compress_epi8(kept, merged));
      // Output up to the last escape or soft break is no trailing space.
      const int last = 63 - __builtin_clzll(handled_inside);
      at.keep =
          at.dst + __builtin_popcountll(kept & (~uint64_t{0} >> (63 - last)));
      at.dst += __builtin_popcountll(kept);
    }
    at.i += limit;
    if (limit < 64) DecodeSpecial(in, n, at);
  }
}

bool HasAvx512Compress() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2");
}

}  // namespace

void DecodeBlocks(const unsigned char* in, size_t n, Cursor& at) {
  static const bool available = HasAvx512Compress();
  if (available) DecodeBlocksAvx512(in, n, at);
}

#else

void DecodeBlocks(const unsigned char*, size_t, Cursor&) {}

#endif

}  // namespace tessaline::mime::qp
