/*
 * Checks how a 12-byte identifier becomes a command tag: base32hex gives 20 characters, and the
 * hex of those gives 40. DecodeTag reverses both steps, so the tests can look inside a fresh tag
 * and compare its parts, in order: four bytes of seconds, three of machine, two of process and
 * three of counter, with the numbers stored high byte first.
 */
#include "imap/command_tag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace tessaline::imap {
namespace {

using ::testing::MatchesRegex;

// Undoes both encoding steps of a tag: hex pairs to base32hex characters,
// then 5-bit groups to the 12 identifier bytes.
TagIdentifier DecodeTag(const std::string& tag) {
  std::string base32;
  for (size_t i = 0; i + 1 < tag.size(); i += 2) {
    // For example "63" is 0x63, the letter c, which has value 12 in the alphabet below and so
    // yields the bits 01100.
    base32 += static_cast<char>(std::stoi(tag.substr(i, 2), nullptr, 16));
  }
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuv";
  TagIdentifier id{};
  int bit = 0;
  for (char c : base32) {
    const auto value = static_cast<uint32_t>(alphabet.find(c));
    for (int b = 4; b >= 0; --b, ++bit) {
      // Twenty characters carry 100 bits but the identifier has 96; without the limit the last
      // four would index id[12], past its end.
      if (bit < 96 && ((value >> b) & 1)) id[bit / 8] |= 0x80 >> (bit % 8);
    }
  }
  return id;
}

TEST(CommandTagTest, EncodesTheDocumentedExample) {
  const TagIdentifier id =
      DecodeTag("63706A396A30307135637530386C6F3032303067");
  EXPECT_EQ(Base32HexText(id), "cpj9j00q5cu08lo0200g");
  EXPECT_EQ(EncodeCommandTag(id), "63706A396A30307135637530386C6F3032303067");
}

// 96 bits fill 19 characters and leave one bit for the twentieth, so that is either 0 or g (10000,
// or 16).
TEST(CommandTagTest, LastCharacterCarriesTheFinalBitThenZeros) {
  TagIdentifier id{};
  id[11] = 0x01;
  EXPECT_EQ(Base32HexText(id), "0000000000000000000g");  // 1 then 0000
  id[11] = 0x00;
  EXPECT_EQ(Base32HexText(id), "00000000000000000000");
  id.fill(0xFF);
  EXPECT_EQ(Base32HexText(id), "vvvvvvvvvvvvvvvvvvvg");
}

TEST(CommandTagTest, TagsAreFreshAndCarryTimeMachineAndCounter) {
  const std::time_t before = std::time(nullptr);
  const std::string first = NewCommandTag();
  // No other tag may be made between these two calls, or the counter would move by more than one.
  const std::string second = NewCommandTag();
  const std::time_t after = std::time(nullptr);
  EXPECT_THAT(first, MatchesRegex("[0-9A-F]{40}"));
  EXPECT_NE(first, second);

  const TagIdentifier a = DecodeTag(first);
  const TagIdentifier b = DecodeTag(second);
  EXPECT_EQ(EncodeCommandTag(a), first);
  const uint32_t seconds =
      uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
  EXPECT_GE(seconds, static_cast<uint32_t>(before));
  EXPECT_LE(seconds, static_cast<uint32_t>(after));
  // Machine and process bytes stay; the counter moves by one (mod 2^24).
  EXPECT_TRUE(std::equal(a.begin() + 4, a.begin() + 9, b.begin() + 4));
  const uint32_t count_a = uint32_t{a[9]} << 16 | a[10] << 8 | a[11];
  const uint32_t count_b = uint32_t{b[9]} << 16 | b[10] << 8 | b[11];
  EXPECT_EQ(count_b, (count_a + 1) & 0xFFFFFF);

  std::ifstream machine_id("/etc/machine-id", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(machine_id)), {});
  // Where the file is absent or unreadable the content is empty and the comparison is skipped.
  if (!content.empty()) {
    const auto expected = MachineBytes(content);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.begin() + 4));
  }
}

TEST(CommandTagTest, MachineBytesAreTheStartOfMd5) {
  // MD5("abc") = 900150983cd24fb0...
  EXPECT_EQ(MachineBytes("abc"), (std::array<uint8_t, 3>{0x90, 0x01, 0x50}));
}

TEST(CommandTagTest, ManyTagsNeverRepeat) {
  std::set<std::string> tags;
  for (int i = 0; i < 10000; ++i) tags.insert(NewCommandTag());
  EXPECT_EQ(tags.size(), 10000u);
}

}  // namespace
}  // namespace tessaline::imap
