#include "mime/transfer_encoding/base64_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaline::mime {

#if defined(__x86_64__)
namespace {

// Vector decoding in the manner of Muła and Lemire ("Faster Base64
// Encoding and Decoding using AVX2 Instructions", 2018), on 16-byte
// registers: the two nibbles of each byte index small tables that both
// validate the byte and give the offset that turns it into its six-bit
// value; multiply-add instructions then pack four values into three bytes.
__attribute__((target("ssse3"))) size_t DecodeBlocksSsse3(
    const unsigned char* in, size_t size, unsigned char* out) {
  // Bit sets by low and high nibble: a byte is in the alphabet exactly
  // when its two sets do not intersect.
  const __m128i lut_low =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                    0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_high =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                    0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offsets by high nibble ("/" shifted down to its own index).
  const __m128i lut_offset =
      _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8(0x2F);
  const __m128i merge_pairs = _mm_set1_epi32(0x01400140);
  const __m128i merge_quads = _mm_set1_epi32(0x00011000);
  const __m128i order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t used = 0;
  for (; used + 16 <= size; used += 16) {
    const __m128i chars =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + used));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(chars, 4), nibble);
    const __m128i low = _mm_and_si128(chars, nibble);
    const __m128i low_set = _mm_shuffle_epi8(lut_low, low);
    const __m128i high_set = _mm_shuffle_epi8(lut_high, high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(low_set, high_set),
                                         _mm_setzero_si128())) != 0xFFFF) {
      break;
    }
    const __m128i is_slash = _mm_cmpeq_epi8(chars, slash);
    const __m128i offset =
        _mm_shuffle_epi8(lut_offset, _mm_add_epi8(is_slash, high));
    const __m128i values = _mm_add_epi8(chars, offset);
    const __m128i pairs = _mm_maddubs_epi16(values, merge_pairs);
    const __m128i quads = _mm_madd_epi16(pairs, merge_quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + used / 4 * 3),
                     _mm_shuffle_epi8(quads, order));
  }
  return used;
}

size_t DecodeBlocksUnavailable(const unsigned char*, size_t, unsigned char*) {
  return 0;
}

using BlockDecoder = size_t (*)(const unsigned char*, size_t, unsigned char*);

BlockDecoder ChooseBlockDecoder() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") ? DecodeBlocksSsse3
                                         : DecodeBlocksUnavailable;
}

}  // namespace

size_t DecodeBase64Blocks(const unsigned char* in, size_t size,
                          unsigned char* out) {
  static const BlockDecoder decoder = ChooseBlockDecoder();
  return decoder(in, size, out);
}

#else

size_t DecodeBase64Blocks(const unsigned char*, size_t, unsigned char*) {
  return 0;
}

#endif

}  // namespace tessaline::mime
