/*
 * Covers two strict decimal parsers for 32-bit integers: one takes a sign and explains its
 * failures, the other takes bare digits and answers only true or false.
 */
#include "application/core/parse_number.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(ParseInt32Test, AcceptsSignedThirtyTwoBitDecimals) {
  // Leading zeros do not mean octal here, and their number is no limit: 23 characters still give
  // 1.
  const std::pair<std::string, int32_t> good[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"00000000000000000000001", 1},
  };
  for (const auto& [text, value] : good) {
    core::Result<int32_t> parsed = core::ParseInt32(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(*parsed, value);
  }
}

TEST(ParseInt32Test, NamesSyntaxAndRangeErrors) {
  // The input is quoted in the message. Well-formed digits that do not fit give a range error,
  // however long they are.
  const std::pair<std::string, std::string> bad[] = {
      {"", R"(parsing "": invalid syntax)"},
      {"-", R"(parsing "-": invalid syntax)"},
      {"12a", R"(parsing "12a": invalid syntax)"},
      {" 1", R"(parsing " 1": invalid syntax)"},
      {"2147483648", R"(parsing "2147483648": value out of range)"},
      {"-2147483649", R"(parsing "-2147483649": value out of range)"},
      {"99999999999999999999999",
       R"(parsing "99999999999999999999999": value out of range)"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_EQ(core::ParseInt32(text).error().message(), message) << text;
  }
}

TEST(ParseDigitsInt32Test, TakesOnlyBareDigitsInRange) {
  // Starts at -1 so that the stored result is seen to come from the call.
  int32_t value = -1;
  EXPECT_TRUE(core::ParseDigitsInt32("2147483647", value));
  EXPECT_EQ(value, 2147483647);
  EXPECT_FALSE(core::ParseDigitsInt32("2147483648", value));
  EXPECT_FALSE(core::ParseDigitsInt32("+1", value));
  EXPECT_FALSE(core::ParseDigitsInt32("", value));
}

}  // namespace
}  // namespace tessaline
