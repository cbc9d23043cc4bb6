// The vector block decoder against a plain byte-at-a-time decoder written
// here from the filter's rules: any difference in output, corruption or
// reported bytes is a fault of the fast path.
#include "mime/transfer_encoding/base64_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mime/transfer_encoding/base64.h"

namespace tessaline::mime {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// On corruption, bytes keeps the groups completed before it. The position counts characters the
// filter passed on, not input offsets, and has a meaning only when corrupt is set.
struct Decoded {
  std::string bytes;
  bool corrupt = false;
  int64_t position = 0;
  std::vector<unsigned char> reported;
};

Decoded DecodeOneByOne(std::string_view input) {
  Decoded result;
  uint32_t bits = 0;
  int pending = 0;
  int64_t passed = 0;
  auto flush = [&] {
    // Moves a short group to the top of 24 bits. QQ gives 16 and 16, so bits is 1040; shifted by
    // 12 it is 0x410000, whose top byte is 'A'. Callers must hold at least two characters, as one
    // has too few bits for a byte.
    bits <<= 6 * (4 - pending);
    result.bytes += static_cast<char>(bits >> 16);
    if (pending >= 3) result.bytes += static_cast<char>(bits >> 8);
    if (pending == 4) result.bytes += static_cast<char>(bits);
    bits = 0;
    pending = 0;
  };
  for (size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    switch (Base64InputFilter(byte)) {
      case Base64ByteClass::kReported:
        result.reported.push_back(byte);
        continue;
      case Base64ByteClass::kSkipped:
        // Padding ends a group of two or three characters, which lets separately padded blocks
        // follow one another. After a single character it is dropped and the group goes on.
        if (byte == '=' && pending >= 2) flush();
        continue;
      case Base64ByteClass::kAlphabet:
        break;
    }
    const size_t value = kAlphabet.find(static_cast<char>(byte));
    // The filter goes by the low seven bits, so 0xC1 passes as 'A' but is not found here. The
    // group in progress is discarded, and the scan goes on only to gather the reported bytes.
    if (value == std::string_view::npos) {
      result.corrupt = true;
      result.position = passed;
      for (++i; i < input.size(); ++i) {
        const auto rest = static_cast<unsigned char>(input[i]);
        if (Base64InputFilter(rest) == Base64ByteClass::kReported) {
          result.reported.push_back(rest);
        }
      }
      return result;
    }
    ++passed;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++pending == 4) flush();
  }
  // A lone last character is corrupt. For QUJDR passed is 5, so the position is 4, the index of R
  // among the passed characters.
  if (pending == 1) {
    result.corrupt = true;
    result.position = passed - 1;
  } else if (pending > 1) {
    flush();
  }
  return result;
}

TEST(DecodeBase64Blocks, StopsAtTheFirstBlockHoldingAnyOtherByte) {
  std::mt19937 random(7);
  std::string block(48, 'A');
  for (char& c : block) c = kAlphabet[random() % 64];
  std::vector<unsigned char> out(64);
  for (int value = 0; value < 256; ++value) {
    for (size_t position = 0; position < 16; ++position) {
      std::string input = block;
      // The first 16 bytes stay clean and the changed byte falls in the second 16, so a foreign
      // byte must stop the decoder at 16, while an alphabet character lets it reach 48.
      input[16 + position] = static_cast<char>(value);
      const bool in_alphabet =
          value < 128 &&
          kAlphabet.find(static_cast<char>(value)) != std::string_view::npos;
      const size_t used = DecodeBase64Blocks(
          reinterpret_cast<const unsigned char*>(input.data()), input.size(),
          out.data());
      if (used == 0) GTEST_SKIP() << "no vector decoder on this processor";
      ASSERT_EQ(used, in_alphabet ? 48u : 16u) << value << " at " << position;
      const std::string expected = DecodeOneByOne(input.substr(0, used)).bytes;
      EXPECT_EQ(std::string(out.begin(), out.begin() + used / 4 * 3), expected);
    }
  }
}

// Random bodies built from what real and damaged bodies hold: long runs
// of alphabet characters, CR LF and bare LF line ends at any column,
// spaces, padding in and out of place, high bytes and stray punctuation.
std::string RandomBody(std::mt19937& random) {
  std::string body;
  const size_t pieces = 1 + random() % 40;
  for (size_t piece = 0; piece < pieces; ++piece) {
    switch (random() % 10) {
      case 0:
        body += "\r\n";
        break;
      case 1:
        body += '\n';
        break;
      case 2:
        body += random() % 2 ? "=" : "==";
        break;
      case 3:
        // Covers 0x80 to 0xFF, so some bodies hold bytes that pass the filter and corrupt the
        // input.
        body += static_cast<char>(0x80 + random() % 128);
        break;
      case 4:
        body += "*- \t"[random() % 4];
        break;
      default:
        for (size_t n = random() % 120; n > 0; --n) {
          body += kAlphabet[random() % 64];
        }
    }
  }
  return body;
}

TEST(DecodeBase64, MatchesDecodingOneByteAtATime) {
  std::mt19937 random(2024);
  for (int round = 0; round < 5000; ++round) {
    const std::string body = RandomBody(random);
    SCOPED_TRACE(body);
    // The prefix shows that the decoder appends. On corrupt input too, out must end with the
    // groups completed before the corruption.
    std::string out = "prefix";
    const Base64Decoding fast = DecodeBase64(body, &out);
    const Decoded slow = DecodeOneByOne(body);
    ASSERT_EQ(out, "prefix" + slow.bytes);
    ASSERT_EQ(fast.corrupt, slow.corrupt);
    if (slow.corrupt) {
      ASSERT_EQ(fast.corrupt_position, slow.position);
    }
    ASSERT_EQ(fast.reported, slow.reported);
  }
}

}  // namespace
}  // namespace tessaline::mime
