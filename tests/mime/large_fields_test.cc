// Long crafted field values: the repairs must stay correct (and, without
// any timing here, finish) on inputs far beyond real header sizes.
#include <gtest/gtest.h>

#include <string>

#include "mime/content_field/content_field.h"
#include "mime/encoded_words.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

constexpr size_t kSize = 128 * 1024;

std::string Repeat(std::string_view unit, size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text.append(unit);
  return text;
}

TEST(LargeFieldsTest, SeparatorsAndQuotes) {
  core::Result<ContentField> field = ParseContentField(Repeat(";", kSize));
  ASSERT_OK(field);
  EXPECT_EQ(field->value, "");
  EXPECT_TRUE(field->parameters.empty());

  field = ParseContentField("text/plain; a=\"" + Repeat(";", kSize));
  ASSERT_OK(field);
  EXPECT_EQ(field->parameters["a"], "");

  field = ParseContentField("text/plain; a=" + Repeat("\"", kSize + 2));
  ASSERT_OK(field);
  EXPECT_EQ(field->parameters["a"], std::string(kSize, '"'));
}

TEST(LargeFieldsTest, ManyDistinctParameters) {
  std::string value = "text/plain";
  int count = 0;
  while (value.size() < kSize) {
    value += "; a" + std::to_string(count++) + "=1";
  }
  core::Result<ContentField> field = ParseContentField(value);
  ASSERT_OK(field);
  EXPECT_EQ(field->parameters.size(), static_cast<size_t>(count));

  std::string bare = "text/plain";
  count = 0;
  while (bare.size() < kSize) bare += "; b" + std::to_string(count++);
  field = ParseContentField(bare);
  ASSERT_OK(field);
  EXPECT_EQ(field->invalid_parameter_names.size(), static_cast<size_t>(count));
}

TEST(LargeFieldsTest, RowsOfBrokenWords) {
  const std::string words = Repeat("=?a?q?\x01", kSize) + "?=";
  EXPECT_EQ(DecodeEncodedWords(words), words);
  const std::string starts = Repeat("=?", kSize);
  EXPECT_EQ(DecodeEncodedWords(starts), starts);
  // Each repair pass removes only a few blanks here, and nothing ever
  // decodes: the result is the text less some blanks.
  const std::string folded = "n==?" + Repeat("= ?x", kSize) + " ?Q?";
  const std::string repaired = DecodeParameterWords(folded);
  EXPECT_LT(repaired.size(), folded.size());
  const auto without_blanks = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  EXPECT_EQ(without_blanks(repaired), without_blanks(folded));
}

}  // namespace
}  // namespace tessaline::mime
