// The tolerant base64 and quoted-printable decoders on their own.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mime/transfer_encoding/base64.h"
#include "mime/transfer_encoding/quoted_printable.h"

namespace tessaline::mime {
namespace {

struct Base64Case {
  std::string input;
  std::string decoded;  // ignored when corrupt
  bool corrupt;
  int64_t position;
  std::vector<unsigned char> reported;
};

TEST(DecodeBase64, FilterRepairsAndCorruption) {
  const Base64Case cases[] = {
      {"QUJD", "ABC", false, 0, {}},
      {"", "", false, 0, {}},
      // Line breaks, spaces and tabs anywhere are dropped.
      {"QU\r\nJD\n R A\t==\r\n", "ABCD", false, 0, {}},
      // High bytes whose low bits are whitespace or "=" are dropped too.
      {"QU\x8A\xA0JD\x89\xBD", "ABC", false, 0, {}},
      // Stray characters are dropped and reported one by one.
      {"QU*JD!", "ABC", false, 0, {'*', '!'}},
      {"Q\xAAUJD", "ABC", false, 0, {0xAA}},
      // A last group of two or three characters gives one or two bytes,
      // ignoring the leftover bits.
      {"QQ", "A", false, 0, {}},
      {"QR", "A", false, 0, {}},
      {"QUI", "AB", false, 0, {}},
      {"QUJ", "AB", false, 0, {}},
      // A last group of one character is corrupt; the position counts the
      // characters the filter passed on.
      {"QUJDR", "", true, 4, {}},
      {"QU JD\r\nR==", "", true, 4, {}},
      // A high byte resembling an alphabet character gets through the
      // filter and corrupts the input; the filter still reports the rest.
      {"QUJD\xC1QUJD*", "", true, 4, {'*'}},
      {"\xE1", "", true, 0, {}},
      // Separately padded blocks decode to their concatenation.
      {"aGVsbG8=IHdvcmxk", "hello world", false, 0, {}},
      {"QQ==QUJD", "AABC", false, 0, {}},
      {"QUI=\r\nQUI=", "ABAB", false, 0, {}},
      {"QUJDRA==", "ABCD", false, 0, {}},
      // Fill after a single character cannot end a block; it is dropped
      // and the characters run on.
      {"QUJDQ=QUI", "ABCA\x05\x08", false, 0, {}},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out = "prefix:";
    const Base64Decoding result = DecodeBase64(c.input, &out);
    EXPECT_EQ(result.corrupt, c.corrupt);
    if (c.corrupt) {
      EXPECT_EQ(result.corrupt_position, c.position);
    } else {
      EXPECT_EQ(out, "prefix:" + c.decoded);
    }
    EXPECT_EQ(result.reported, c.reported);
  }
}

TEST(DecodeBase64, LongLinesMatchTheContinuousStream) {
  std::string body, expected;
  for (int i = 0; i < 3000; ++i) expected.push_back(static_cast<char>(i * 7));
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < expected.size(); i += 3) {
    const uint32_t group = static_cast<unsigned char>(expected[i]) << 16 |
                           static_cast<unsigned char>(expected[i + 1]) << 8 |
                           static_cast<unsigned char>(expected[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      encoded += kAlphabet[group >> shift & 63];
    }
  }
  for (size_t i = 0; i < encoded.size(); i += 76) {
    body += encoded.substr(i, 76) + "\r\n";
  }
  std::string out;
  EXPECT_FALSE(DecodeBase64(body, &out).corrupt);
  EXPECT_EQ(out, expected);
}

TEST(Base64InputFilter, ClassifiesByTheLowSevenBits) {
  EXPECT_EQ(Base64InputFilter('A'), Base64ByteClass::kAlphabet);
  EXPECT_EQ(Base64InputFilter('/'), Base64ByteClass::kAlphabet);
  EXPECT_EQ(Base64InputFilter(0xC1), Base64ByteClass::kAlphabet);
  EXPECT_EQ(Base64InputFilter('='), Base64ByteClass::kSkipped);
  EXPECT_EQ(Base64InputFilter(0x8D), Base64ByteClass::kSkipped);
  EXPECT_EQ(Base64InputFilter('*'), Base64ByteClass::kReported);
  EXPECT_EQ(Base64InputFilter(0xFF), Base64ByteClass::kReported);
}

struct QpCase {
  std::string input;
  std::string decoded;
};

const QpCase kQpCases[] = {
    {"a=3Db", "a=b"},
    {"caf=e9 caf=E9", "caf\xE9 caf\xE9"},
    // An "=" without two hex digits or a line break stands for itself.
    {"abc=4", "abc=4"},
    {"=zz=4z=", "=zz=4z="},
    {"=\rx", "=\rx"},
    // "=" then spaces then a break: the "=" stays, the spaces go.
    {"a= \r\nb", "a=\r\nb"},
    // Soft line breaks disappear; hard ones stay as written.
    {"soft=\r\nbreak=\nhere\r\nnext\nlast", "softbreakhere\r\nnext\nlast"},
    // Trailing spaces and tabs go, before a break or at the end; encoded
    // ones and those before a soft break stay.
    {"trail \t\r\nx  \ny \t", "trail\r\nx\ny"},
    {"=20\r\nkeep  =\r\nx", " \r\nkeep  x"},
    {"a \x0C\r\n", "a \x0C\r\n"},
    // Bytes outside printable ASCII pass through.
    {std::string("\xE9\x00\x7F", 3), std::string("\xE9\x00\x7F", 3)},
    {"a\rb", "a\rb"},
    {std::string(5000, 'x'), std::string(5000, 'x')},
};

TEST(DecodeQuotedPrintable, DecodesAndRepairs) {
  for (const QpCase& c : kQpCases) {
    SCOPED_TRACE(c.input);
    std::string out = "prefix:";
    DecodeQuotedPrintable(c.input, &out);
    EXPECT_EQ(out, "prefix:" + c.decoded);
  }
}

TEST(QpInputRepair, MakesEveryInputDecodable) {
  const QpCase cases[] = {
      {"a=b=", "a=3Db=3D"},
      {"=41=4a=\n=\r\n", "=41=4a=\n=\r\n"},
      {std::string("\xE9\x00\x7F\t\r\n ~", 8), "=E9=00=7F\t\r\n ~"},
      {std::string(1030, 'a'),
       std::string(1024, 'a') + "=\r\n" + std::string(6, 'a')},
      // The count starts again after each line break, and an escape is
      // never split.
      {std::string(1000, 'a') + "\n" + std::string(1023, 'b') + "\xE9x",
       std::string(1000, 'a') + "\n" + std::string(1023, 'b') + "=E9=\r\nx"},
  };
  for (const QpCase& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    EXPECT_EQ(QpInputRepair(c.input), c.decoded);
  }
}

// Decoding the raw input directly must equal decoding its repair: the
// decoder stands in for repair plus standard decoder.
TEST(DecodeQuotedPrintable, EqualsDecodingTheRepairedInput) {
  std::vector<std::string> inputs;
  for (const QpCase& c : kQpCases) inputs.push_back(c.input);
  std::mt19937 random(7);
  static constexpr char kPieces[] = "=Af3x \t\r\n\xE9";
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    const int length = random() % 24;
    for (int k = 0; k < length; ++k) {
      input += kPieces[random() % (sizeof kPieces - 1)];
    }
    inputs.push_back(input);
  }
  for (const std::string& input : inputs) {
    std::string direct, repaired;
    DecodeQuotedPrintable(input, &direct);
    DecodeQuotedPrintable(QpInputRepair(input), &repaired);
    ASSERT_EQ(direct, repaired) << "input: " << input;
  }
}

}  // namespace
}  // namespace tessaline::mime
