#include "imap/growing_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::imap {
namespace {

// Growing past the size where the old buffer is released slice by slice
// must keep every byte, whatever the alignment of the pieces.
TEST(GrowingTextTest, KeepsEveryByteAcrossManyGrowths) {
  for (const size_t piece : {size_t{1}, size_t{4095}, size_t{4096},
                             size_t{1} << 20, (size_t{3} << 20) + 7}) {
    SCOPED_TRACE(piece);
    std::string expected;
    std::string text = "* 1 FETCH (BODY[] {123}\r\n";
    expected = text;
    const size_t total = (size_t{9} << 20) + 13;
    std::string chunk;
    for (size_t offset = 0; offset < total; offset += chunk.size()) {
      chunk.clear();
      for (size_t i = 0; i < piece && offset + i < total; ++i) {
        chunk += static_cast<char>((offset + i) * 131 % 251);
      }
      AppendToGrowingText(text, chunk);
      expected += chunk;
      if (piece == 1 && offset > (size_t{3} << 20)) break;  // bounded time
    }
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
  }
}

}  // namespace
}  // namespace tessaline::imap
