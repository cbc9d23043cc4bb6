#include "mime/encoded_words.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::mime {
namespace {

struct DecodeCase {
  const char* input;
  std::string expected;
};

class DecodeEncodedWordsTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeEncodedWordsTest, Decodes) {
  EXPECT_EQ(DecodeEncodedWords(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Words, DecodeEncodedWordsTest,
    testing::Values(
        DecodeCase{"plain text", "plain text"},
        DecodeCase{"=?utf-8?q?caf=C3=a9?=", "caf\u00e9"},
        DecodeCase{"=?UTF-8?B?Y2Fmw6k=?=", "caf\u00e9"},
        DecodeCase{"=?utf-8?Q?a_b?c?=", "a b?c"},
        DecodeCase{"Re: =?utf-8?q?a?= tail", "Re: a tail"},
        DecodeCase{"=?utf-8?q?\?=", ""},
        // White space between decoded words goes, other text stays.
        DecodeCase{"=?utf-8?q?a?= \r\n\t=?utf-8?q?b?=", "ab"},
        DecodeCase{"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
        // Base64: line breaks inside are ignored, fill is required.
        DecodeCase{"=?utf-8?b?Y2Fm\r\nw6k=?=", "caf\u00e9"},
        DecodeCase{"=?utf-8?b?QQ==?=", "A"},
        DecodeCase{"=?utf-8?b?QUI=?=", "AB"},
        DecodeCase{"=?utf-8?b?QQ?=", "=?utf-8?b?QQ?="},
        DecodeCase{"=?utf-8?b?QQ=?=", "=?utf-8?b?QQ=?="},
        DecodeCase{"=?utf-8?b?QUJD=?=", "=?utf-8?b?QUJD=?="},
        DecodeCase{"=?utf-8?b?QQ==QQ==?=", "=?utf-8?b?QQ==QQ==?="},
        DecodeCase{"=?utf-8?b?Y2Fm w6k=?=", "=?utf-8?b?Y2Fm w6k=?="},
        // Q: broken escapes and bytes outside printable ASCII.
        DecodeCase{"=?utf-8?q?a=?=", "=?utf-8?q?a=?="},
        DecodeCase{"=?utf-8?q?=4x?=", "=?utf-8?q?=4x?="},
        DecodeCase{"=?utf-8?q?a\x01?=", "=?utf-8?q?a\x01?="},
        DecodeCase{"=?utf-8?q?\xc3\xa9?=", "=?utf-8?q?\xc3\xa9?="},
        DecodeCase{"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        // An invalid word stays; scanning resumes after its "=?".
        DecodeCase{"=?utf-8?x?abc?= =?utf-8?q?b?=", "=?utf-8?x?abc?= b"},
        DecodeCase{"=?utf-8?q?=?utf-8?q?x?=", "=?utf-8?q?x"},
        // Too short to hold a word: scanning stops.
        DecodeCase{"=?ab?=", "=?ab?="}, DecodeCase{"x =?abc?q?", "x =?abc?q?"},
        // The built-in charsets.
        DecodeCase{"=?ISO-8859-1?Q?caf=E9?=", "caf\u00e9"},
        DecodeCase{"=?us-ascii?q?a=E9?=", "a\ufffd"},
        // Any other charset goes through the label table.
        DecodeCase{"=?windows-1252?q?=80?=", "\u20ac"},
        DecodeCase{"=?latin1?q?=80?=", "\u20ac"},
        DecodeCase{"=?KOI8-R?B?8NLJ18XU?=",
                   "\u041f\u0440\u0438\u0432\u0435\u0442"},
        DecodeCase{"=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=", "\u65e5\u672c"}));

// One word that cannot be converted leaves every word of the value as it is.
TEST(DecodeEncodedWordsFailureTest, UnconvertibleCharsetKeepsWholeValue) {
  for (const char* value : {
           "=?utf-8?q?a?= =?x-unknown?q?b?=",
           "=?utf-8*en?q?a?=",  // an RFC 2231 language is not a charset
           "=?\?q?a?=",
           "=?utf-7?q?+=80?= =?utf-8?q?a?=",
       }) {
    EXPECT_EQ(DecodeEncodedWords(value), value) << value;
  }
}

TEST(RepairEncodedWordTest, RemovesBlanksInsideTheFirstWordOnly) {
  EXPECT_EQ(RepairEncodedWord("=?utf-8?b?Y2Fm \r\n w6k=?="),
            "=?utf-8?b?Y2Fmw6k=?=");
  EXPECT_EQ(RepairEncodedWord("name= x =?a?q?b c?= d e"),
            "name= x =?a?q?bc?= d e");
  EXPECT_EQ(RepairEncodedWord("=?a?b?c d?= =?a?b?e f?="),
            "=?a?b?cd?= =?a?b?e f?=");
  // A blank between "=" and "?" means no word starts there.
  EXPECT_EQ(RepairEncodedWord("= ?a?q?b c?="), "= ?a?q?b c?=");
}

TEST(DecodeParameterWordsTest, DecodesAndQuotesTheValue) {
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {" filename=\"=?utf-8?q?caf=C3=A9.pdf?=\"",
       " filename=\"caf\u00e9.pdf\""},
      {"name==?utf-8?q?a?=", "name=\"a\""},
      // Nested: the decoded text is itself an encoded word.
      {"name==?utf-8?b?PT91dGYtOD9xP3g/PQ==?=", "name=\"x\""},
      // Folded base64 decodes once the blanks are taken out.
      {"name=\"=?utf-8?b?Y2Fm\r\n w6k=?=\"", "name=\"caf\u00e9\""},
      // A further "=" in the value takes the closing quote after it.
      {"name==?utf-8?q?a=3Db?=", "name=\"a=\"b"},
      // Blanks from a fold between the "=" and an opening quote go; the
      // value keeps its own quotes. Blanks before anything else stay.
      {" filename=\r\n\t\"=?iso-8859-1?Q?N=B0_1.?=\r\n =?iso-8859-1?Q?pdf?=\"",
       " filename=\"N\u00b0 1.pdf\""},
      {"name= \t\"=?utf-8?q?a?=\"", "name=\"a\""},
      {"name= =?utf-8?q?a?=", "name=\" a\""},
      // Nothing decoded: line breaks become spaces, no quotes are added.
      {"a=b\r\nc", "a=b  c"},
      {"name==?x-unknown?q?a?=", "name==?x-unknown?q?a?="},
      // Repaired but still not decodable: the repair stays, unquoted.
      {"name==?x-unknown?q?a b?=", "name==?x-unknown?q?ab?="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeParameterWords(c.input), c.expected) << c.input;
  }
}

TEST(EncodeUtf8BWordsTest, RoundTripsInWordsOfAtMost75Characters) {
  EXPECT_EQ(EncodeUtf8BWords("h\u00e9llo.pdf"), "=?utf-8?b?aMOpbGxvLnBkZg==?=");
  // 44 ASCII bytes and a two-byte character: the character moves on.
  const std::string text = std::string(44, 'a') + "\u00e9" + "tail";
  const std::string words = EncodeUtf8BWords(text);
  size_t start = 0;
  int count = 0;
  while (start <= words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    EXPECT_LE(end - start, 75u);
    EXPECT_EQ(DecodeEncodedWords(words.substr(start, end - start)),
              count == 0 ? std::string(44, 'a') : "\u00e9tail");
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(DecodeEncodedWords(words), text);
}

}  // namespace
}  // namespace tessaline::mime
