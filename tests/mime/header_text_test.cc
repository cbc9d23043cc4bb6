/*
 * Checks that header values come out as plain text: id fields lose their angle brackets and
 * escapes, and a header lookup returns the decoded first value of a field.
 */
#include "mime/header_text.h"

#include <gtest/gtest.h>

namespace tessaline::mime {
namespace {

TEST(DecodeIdFieldTest, RemovesBracketsAndDecodesEscapes) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"<part1%40example.com>", "part1@example.com"},
      {"<<a+b>>", "a b"},
      {"plain-id", "plain-id"},
      {"<>", ""},
      // Malformed escapes: the text without brackets.
      {"<a%zzb>", "a%zzb"},
      {"<a+b%4>", "a+b%4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeIdField(c.input), c.expected) << c.input;
  }
}

TEST(HeaderTextTest, DecodesTheFirstValueOfTheField) {
  HeaderFields fields;
  fields.Add("Subject", "=?utf-8?q?caf=C3=A9?= receipt");
  fields.Add("Subject", "second");
  // The name matches despite its letter case; an absent field and a null header list both give an
  // empty string.
  EXPECT_EQ(HeaderText(&fields, "subject"), "caf\u00e9 receipt");
  EXPECT_EQ(HeaderText(&fields, "From"), "");
  EXPECT_EQ(HeaderText(nullptr, "Subject"), "");
}

}  // namespace
}  // namespace tessaline::mime
