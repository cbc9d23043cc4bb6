#include "mime/transfer_encoding/base64.h"

#include <array>

#include "mime/transfer_encoding/base64_blocks.h"

namespace tessaline::mime {
namespace {

// Decoding table values: 0-63 for the alphabet, then the filter's cases.
constexpr uint8_t kSkip = 0x40;     // whitespace: dropped silently
constexpr uint8_t kPad = 0x41;      // "=": dropped, but ends a padded block
constexpr uint8_t kCorrupt = 0x42;  // passed on, not in the alphabet
constexpr uint8_t kReport = 0x43;   // dropped and reported

constexpr uint8_t AlphabetValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kReport;
}

constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const unsigned char low = byte & 0x7F;
    uint8_t value = AlphabetValue(low);
    if (low == '\t' || low == '\n' || low == '\r' || low == ' ') value = kSkip;
    // Only a real "=" is fill; 0xBD is merely dropped like whitespace.
    if (low == '=') value = byte == '=' ? kPad : kSkip;
    // The filter looks at the low seven bits only, so a high byte that
    // resembles an alphabet character gets through to the decoder.
    if (byte >= 0x80 && value < 64) value = kCorrupt;
    table[byte] = value;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

}  // namespace

Base64ByteClass Base64InputFilter(unsigned char byte) {
  const uint8_t value = kTable[byte];
  if (value < 64 || value == kCorrupt) return Base64ByteClass::kAlphabet;
  if (value == kReport) return Base64ByteClass::kReported;
  return Base64ByteClass::kSkipped;
}

Base64Decoding DecodeBase64(std::string_view input, std::string* out) {
  Base64Decoding result;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  const size_t n = input.size();
  const size_t start = out->size();
  // Room for the block decoder's 4 bytes of overshoot as well.
  out->resize(start + n / 4 * 3 + 16);
  auto* dst = reinterpret_cast<unsigned char*>(out->data()) + start;
  auto* const dst_begin = dst;

  uint32_t bits = 0;   // pending characters, six bits each
  int pending = 0;     // characters in the current group
  int64_t passed = 0;  // characters the filter passed on so far
  size_t i = 0;
  while (i < n) {
    // Whole groups of four alphabet characters: the common case.
    if (pending == 0) {
      // Blocks are tried again only past the one that held a line break
      // or other non-alphabet byte.
      size_t blocks_from = i;
      while (i + 4 <= n) {
        // Line breaks between groups, as encoders write them.
        if (in[i] == '\r' && in[i + 1] == '\n') {
          i += 2;
          blocks_from = i;
          continue;
        }
        if (i >= blocks_from && i + 16 <= n) {
          const size_t used = DecodeBase64Blocks(in + i, n - i, dst);
          i += used;
          dst += used / 4 * 3;
          passed += static_cast<int64_t>(used);
          blocks_from = i + 16;
          continue;
        }
        const uint32_t a = kTable[in[i]], b = kTable[in[i + 1]],
                       c = kTable[in[i + 2]], d = kTable[in[i + 3]];
        if ((a | b | c | d) >= 64) break;
        const uint32_t group = a << 18 | b << 12 | c << 6 | d;
        dst[0] = static_cast<unsigned char>(group >> 16);
        dst[1] = static_cast<unsigned char>(group >> 8);
        dst[2] = static_cast<unsigned char>(group);
        dst += 3;
        i += 4;
        passed += 4;
      }
      if (i >= n) break;
    }
    const unsigned char byte = in[i++];
    const uint8_t value = kTable[byte];
    if (value < 64) {
      bits = bits << 6 | value;
      ++passed;
      if (++pending == 4) {
        dst[0] = static_cast<unsigned char>(bits >> 16);
        dst[1] = static_cast<unsigned char>(bits >> 8);
        dst[2] = static_cast<unsigned char>(bits);
        dst += 3;
        bits = 0;
        pending = 0;
      }
    } else if (value == kPad) {
      // Flush a padded group where it stands, so that blocks padded one
      // by one join up instead of shifting every later character.
      if (pending >= 2) {
        bits <<= 6 * (4 - pending);
        *dst++ = static_cast<unsigned char>(bits >> 16);
        if (pending == 3) *dst++ = static_cast<unsigned char>(bits >> 8);
        bits = 0;
        pending = 0;
      }
    } else if (value == kReport) {
      result.reported.push_back(byte);
    } else if (value == kCorrupt) {
      result.corrupt = true;
      result.corrupt_position = passed;
      // The filter still reads the rest of the input.
      for (; i < n; ++i) {
        if (kTable[in[i]] == kReport) result.reported.push_back(in[i]);
      }
      break;
    }
  }
  if (!result.corrupt) {
    if (pending == 1) {
      result.corrupt = true;
      result.corrupt_position = passed - 1;
    } else if (pending > 1) {
      bits <<= 6 * (4 - pending);
      *dst++ = static_cast<unsigned char>(bits >> 16);
      if (pending == 3) *dst++ = static_cast<unsigned char>(bits >> 8);
    }
  }
  out->resize(start + (dst - dst_begin));
  return result;
}

}  // namespace tessaline::mime
