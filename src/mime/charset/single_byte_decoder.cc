#include "mime/charset/single_byte_decoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "mime/charset/icu_converter.h"
#include "mime/charset/utf8_append.h"

namespace tessaline::mime {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The UTF-8 form of every byte: up to three bytes, then the length.
using Utf8Entry = std::array<char, 4>;
struct SingleByteTable {
  std::array<Utf8Entry, 256> utf8;
};

// ISO 8859-16, 0xA0-0xFF (0x80-0x9F are the C1 controls).
constexpr char16_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161,
    0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1,
    0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219,
    0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
    0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150,
    0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A,
    0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111,
    0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9,
    0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Bytes where ICU's converter and the encoding's standard decoder part
// ways; the standard wins.
struct ByteFix {
  std::string_view encoding;
  unsigned char byte;
  char32_t code_point;
};
constexpr ByteFix kByteFixes[] = {
    // KOI8-U as the standard has it carries the Belarusian short U.
    {"koi8-u", 0xAE, 0x045E},
    {"koi8-u", 0xBE, 0x040E},
    // Bytes ICU fills with Private Use or a Latin-1 guess.
    {"windows-874", 0xDB, 0xFFFD},
    {"windows-874", 0xDC, 0xFFFD},
    {"windows-874", 0xDD, 0xFFFD},
    {"windows-874", 0xDE, 0xFFFD},
    {"windows-874", 0xFC, 0xFFFD},
    {"windows-874", 0xFD, 0xFFFD},
    {"windows-874", 0xFE, 0xFFFD},
    {"windows-874", 0xFF, 0xFFFD},
    {"windows-1253", 0xAA, 0xFFFD},
    {"windows-1255", 0xCA, 0x05BA},
};

// The code point ICU's converter gives for one byte, U+FFFD when it has
// none, or none below U+10000.
char32_t IcuCodePoint(UConverter* converter, unsigned char byte) {
  const char32_t c = DecodeOneCodePoint(
      converter, std::string_view(reinterpret_cast<const char*>(&byte), 1));
  return c == 0 || c > 0xFFFF ? kReplacementCharacter : c;
}

void BuildTable(const CharsetEncoding& encoding, SingleByteTable* table) {
  std::array<char32_t, 256> code_points;
  for (int byte = 0; byte < 256; ++byte) code_points[byte] = byte;
  switch (encoding.kind) {
    case DecoderKind::kIso885916:
      for (int byte = 0xA0; byte < 256; ++byte) {
        code_points[byte] = kIso885916High[byte - 0xA0];
      }
      break;
    case DecoderKind::kUserDefined:
      for (int byte = 0x80; byte < 256; ++byte) {
        code_points[byte] = 0xF780 + byte - 0x80;
      }
      break;
    default: {
      const IcuConverter converter = OpenIcuConverter(encoding.icu_converter);
      if (converter == nullptr) {
        code_points.fill(kReplacementCharacter);
        break;
      }
      for (int byte = 0; byte < 256; ++byte) {
        code_points[byte] = IcuCodePoint(converter.get(), byte);
      }
      break;
    }
  }
  for (const ByteFix& fix : kByteFixes) {
    if (fix.encoding == encoding.canonical_name) {
      code_points[fix.byte] = fix.code_point;
    }
  }
  // ASCII is ASCII in every one of these encodings (IBM's tables swap
  // three controls), and the decoder copies it without looking it up.
  for (int byte = 0; byte < 0x80; ++byte) code_points[byte] = byte;
  for (int byte = 0; byte < 256; ++byte) {
    auto& entry = table->utf8[byte];
    entry.fill(0);
    char buffer[4];
    const int length = WriteUtf8(code_points[byte], buffer);
    std::memcpy(entry.data(), buffer, length);
    entry[3] = static_cast<char>(length);  // code points stay below U+10000
  }
}

const SingleByteTable& TableFor(const CharsetEncoding& encoding) {
  static std::once_flag built[44];
  static SingleByteTable tables[44];
  const size_t index = &encoding - CharsetEncodings().data();
  std::call_once(built[index], [&] { BuildTable(encoding, &tables[index]); });
  return tables[index];
}

class SingleByteDecoder : public CharsetDecoder {
 public:
  explicit SingleByteDecoder(const SingleByteTable& table) : table_(table) {}

  core::Error Decode(std::string_view chunk, std::string* out) override {
    const auto* in = reinterpret_cast<const unsigned char*>(chunk.data());
    const size_t n = chunk.size();
    const size_t start = out->size();
    // A high byte becomes at most three bytes, and a four-byte store of
    // a one-byte character runs three bytes past it.
    out->resize(start + n + 2 * CountHighBytes(in, n) + 3);
    char* dst = out->data() + start;
    // A local copy: stores through `dst` could otherwise alias the member.
    const Utf8Entry* const table = table_.utf8.data();
    size_t i = 0;
#if defined(__SSE2__)
    // ASCII maps to itself: each run of it is copied with one 16-byte
    // store, which may read and write up to 15 bytes past the run (the
    // output is at least as long as the input still to come).
    while (i + 32 <= n) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
      size_t from = i;
      while (high != 0) {
        const size_t at = i + __builtin_ctz(high);
        CopySixteen(in + from, dst);
        dst = Put(table, in[at], dst + (at - from));
        from = at + 1;
        high &= high - 1;
      }
      CopySixteen(in + from, dst);
      i += 16;
      dst += i - from;
    }
#endif
    for (; i < n; ++i) dst = Put(table, in[i], dst);
    out->resize(dst - out->data());
    return core::Ok();
  }

  core::Error Finish(std::string*) override { return core::Ok(); }

 private:
  static size_t CountHighBytes(const unsigned char* in, size_t n) {
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Byte-wise counters, summed before any of them can overflow.
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i counters = zero;
      for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        counters = _mm_sub_epi8(counters, _mm_cmplt_epi8(block, zero));
      }
      const __m128i sums = _mm_sad_epu8(counters, zero);
      count +=
          _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; i < n; ++i) count += in[i] >> 7;
    return count;
  }

#if defined(__SSE2__)
  static void CopySixteen(const unsigned char* from, char* to) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }

#endif

  static char* Put(const Utf8Entry* table, unsigned char byte, char* dst) {
    const Utf8Entry& entry = table[byte];
    std::memcpy(dst, entry.data(), 4);
    return dst + entry[3];
  }

  const SingleByteTable& table_;
};

}  // namespace

std::unique_ptr<CharsetDecoder> NewSingleByteDecoder(
    const CharsetEncoding& encoding) {
  return std::make_unique<SingleByteDecoder>(TableFor(encoding));
}

}  // namespace tessaline::mime
