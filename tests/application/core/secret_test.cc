#include "application/core/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tessaline::core {
namespace {

// The bytes a string owns, read through its buffer after it was emptied
// (the buffer stays its own while the capacity does not change).
bool OwnedBytesAreZero(const std::string& text, const char* buffer,
                       size_t capacity) {
  return text.capacity() == capacity &&
         std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; });
}

TEST(SecretTest, WipeStringZeroesEveryOwnedByte) {
  for (std::string text : {std::string("short"), std::string(100, 's')}) {
    text.reserve(200);
    const char* buffer = text.data();
    const size_t capacity = text.capacity();
    WipeString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(OwnedBytesAreZero(text, buffer, capacity));
  }
}

TEST(SecretTest, MovingLeavesNothingBehind) {
  // A short string is copied on a move, so its bytes would stay behind.
  std::string source = "pw";
  const char* buffer = source.data();
  const size_t capacity = source.capacity();
  Secret secret(std::move(source));
  EXPECT_EQ(secret.view(), "pw");
  EXPECT_TRUE(OwnedBytesAreZero(source, buffer, capacity));

  Secret moved(std::move(secret));
  EXPECT_EQ(moved.view(), "pw");
  EXPECT_TRUE(secret.empty());
  Secret assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), "pw");
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace tessaline::core
