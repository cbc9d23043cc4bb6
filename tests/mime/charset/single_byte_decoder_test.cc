// Long texts through the single-byte decoders, where runs of ASCII are
// copied in blocks, against the same decoder fed one byte at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/charset/charset_decoder.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

TEST(SingleByteDecoder, LongTextsMatchDecodingByteByByte) {
  std::mt19937 random(5);
  for (const char* label :
       {"windows-1252", "iso-8859-2", "koi8-u", "x-user-defined"}) {
    SCOPED_TRACE(label);
    for (int round = 0; round < 300; ++round) {
      // From all ASCII to all high bytes, at every offset of a block.
      const unsigned high_percent = random() % 101;
      std::string text(random() % 300, ' ');
      for (char& c : text) {
        c = static_cast<char>(random() % 100 < high_percent
                                  ? 0x80 + random() % 128
                                  : random() % 128);
      }
      core::Result<std::string> whole = ConvertToUtf8Text(label, text);
      ASSERT_OK(whole);
      auto decoder = OpenCharsetDecoder(label);
      ASSERT_OK(decoder);
      std::string bytewise;
      for (char c : text) {
        ASSERT_FALSE((*decoder)->Decode(std::string_view(&c, 1), &bytewise));
      }
      ASSERT_EQ(*whole, bytewise) << "high bytes: " << high_percent << "%";
    }
  }
}

}  // namespace
}  // namespace tessaline::mime
