// Charset labels, conversion, UTF-7 and detection.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "mime/charset/charset_decoder.h"
#include "mime/charset/charset_detection.h"
#include "mime/charset/charset_labels.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

TEST(CharsetLabelTable, HoldsEveryLabelOnceInLowerCase) {
  std::set<std::string_view> labels, names;
  for (const CharsetLabel& label : CharsetLabelTable()) {
    labels.insert(label.label);
    // A label stores its encoding as an index into CharsetEncodings(), so reordering that table
    // without the labels would change what they name.
    names.insert(CharsetEncodings()[label.encoding].canonical_name);
    for (const char c : label.label) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  }
  // Sets drop repeats, so these count distinct values. With 44 distinct names reached through
  // labels and only 44 encodings, every encoding has at least one label and no two share a name.
  EXPECT_EQ(labels.size(), 256u);
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(CharsetEncodings().size(), 44u);
}

TEST(FindCharsetEncoding, LowerCasesAndKeepsTheQuirks) {
  // Each pair is a label and the canonical name it must lead to. Aliases don't all follow their
  // standard: latin1 and 8859-1 give windows-1252, while ISO-8859-1 keeps an encoding of its own.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"UTF-8", "utf-8"},
      {"utf8mb4", "utf-8"},
      {"US-ASCII", "windows-1252"},
      {"latin1", "windows-1252"},
      {"8859-1", "windows-1252"},
      {"ISO-8859-1", "iso-8859-1"},
      {"iso_8859-1:1987", "iso-8859-1"},
      {"iso-8859-9", "windows-1254"},
      {"utf-16", "utf-16le"},
      {"iso: western", "windows-1252"},
      {"cp-850", "cp850"},
      {"ISO-2022-KR", "replacement"},
      {"x-user-defined", "x-user-defined"},
      {"Shift_JIS", "shift_jis"},
  };
  for (const auto& [label, name] : cases) {
    const CharsetEncoding* encoding = FindCharsetEncoding(label);
    ASSERT_NE(encoding, nullptr) << label;
    EXPECT_EQ(encoding->canonical_name, name) << label;
  }
  // Apart from case, a label must match exactly: the leading space in " utf-8" is not trimmed.
  // "replacement" is a canonical name, reached through ISO-2022-KR above, but is not itself a
  // label.
  for (const std::string_view unknown :
       {"", "utf-32", " utf-8", "replacement", "x-unknown-charset-name-x"}) {
    EXPECT_EQ(FindCharsetEncoding(unknown), nullptr) << unknown;
  }
}

TEST(OpenCharsetDecoder, RejectsUnknownLabelsQuotingThem) {
  // The message escapes the quotes inside the label with backslashes, and below it keeps the
  // caller's capitals in UTF-32, although lookup ignores case.
  auto decoder = OpenCharsetDecoder("x-\"odd\"");
  ASSERT_FALSE(decoder.ok());
  EXPECT_EQ(decoder.error().message(), "unsupported charset \"x-\\\"odd\\\"\"");
  auto converted = ConvertToUtf8Text("UTF-32", "abc");
  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().message(), "unsupported charset \"UTF-32\"");
}

TEST(ConvertToUtf8Text, ConvertsWholeInputs) {
  // Inputs holding a NUL need an explicit length, or the literal would end there. In the utf-16be
  // case FE FF becomes the mark EF BB BF, 00 41 becomes A, and the odd D8 at the end becomes
  // U+FFFD. The replacement encoding gives one U+FFFD for a whole input, but nothing for an empty
  // one.
  const struct {
    std::string_view label;
    std::string bytes;
    std::string text;
  } cases[] = {
      // UTF-8 is not validated.
      {"UTF8", "a\xFF\xC3", "a\xFF\xC3"},
      {"iso-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xC2\x80"},
      {"us-ascii", "\x80\x81", "\xE2\x82\xAC\xC2\x81"},
      // The byte-order mark stays in the text.
      {"utf-16",
       std::string("\xFF\xFE"
                   "A\0",
                   4),
       "\xEF\xBB\xBF"
       "A"},
      {"utf-16be", std::string("\xFE\xFF\0A\xD8", 5),
       "\xEF\xBB\xBF"
       "A\xEF\xBF\xBD"},
      {"csiso2022kr", "anything at all", "\xEF\xBF\xBD"},
      {"iso-2022-kr", "", ""},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"iso-8859-16", "\xA4\xAA", "\xE2\x82\xAC\xC8\x98"},
      {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : cases) {
    auto text = ConvertToUtf8Text(c.label, c.bytes);
    ASSERT_TRUE(text.ok()) << c.label << ": " << text.error().message();
    EXPECT_EQ(*text, c.text) << c.label;
  }
}

// Appending to short and long outputs alike, whatever the input length
// (under the sanitizers this also checks the decoders' wide stores).
TEST(CharsetDecoder, AppendsAtEveryLength) {
  // The last byte is either ASCII or E9, which grows to the two bytes C3 A9, so the ASCII run
  // before it ends at each length from 0 to 39.
  for (size_t length = 0; length < 40; ++length) {
    for (const char last : {'z', '\xE9'}) {
      const std::string input = std::string(length, 'a') + last;
      std::string expected = std::string(length, 'a');
      expected += last == 'z' ? "z" : "\xC3\xA9";
      auto decoder = OpenCharsetDecoder("windows-1252");
      ASSERT_OK(decoder);
      // Ten bytes already in the output must survive, since decoders append and do not overwrite.
      std::string out = "0123456789";
      // Decode and Finish return an error that tests true when set, so false here means success.
      ASSERT_FALSE((*decoder)->Decode(input, &out));
      ASSERT_FALSE((*decoder)->Finish(&out));
      EXPECT_EQ(out, "0123456789" + expected) << length;
    }
  }
}

TEST(Utf7, AcceptsRfc2152Text) {
  // Base64 runs hold UTF-16 units: Jjo is 18 bits, 0x263A and two spare bits. In 2D3eAA the units
  // D83D and DE00 pair up into one character of four UTF-8 bytes, while 2D0 holds D83D alone and
  // gives U+FFFD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!"},
      {"+ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"1 +- 1", "1 + 1"},
      {"a+AGE", "aa"},  // a run may end the input
      {"+AGE.", "a."},  // or end at any non-base64 byte
      {"+AGF-", "a"},   // leftover bits are ignored
      {"+2D3eAA-", "\xF0\x9F\x98\x80"},
      {"+2D0-", "\xEF\xBF\xBD"},  // an unpaired surrogate
      {"tab\there\r\n", "tab\there\r\n"},
  };
  for (const auto& [bytes, text] : cases) {
    auto converted = ConvertToUtf8Text("UTF-7", bytes);
    ASSERT_TRUE(converted.ok()) << bytes << ": " << converted.error().message();
    EXPECT_EQ(*converted, text) << bytes;
  }
}

TEST(Utf7, RejectsExactlyTheForbiddenInput) {
  // The number is the zero-based offset the error must name. A run that stops short of a 16-bit
  // unit is reported where it stops: +A- at the hyphen, 2, and +AG at the end of the input, 3, one
  // past its last byte.
  const std::pair<std::string, int> cases[] = {
      {"caf\xE9", 3},
      {"a~", 1},
      {"a\\", 1},
      {"\x7F", 0},
      {std::string(1, '\0'), 0},
      {"\x0B", 0},
      {"\x1F", 0},
      {"+", 1},
      {"a+!", 2},
      {"+A-", 2},
      {"+AG", 3},
      {"+AGE-\x80", 5},
  };
  for (const auto& [bytes, position] : cases) {
    auto converted = ConvertToUtf8Text("utf7", bytes);
    ASSERT_FALSE(converted.ok()) << bytes;
    EXPECT_EQ(converted.error().message(),
              "invalid UTF-7 input at byte " + std::to_string(position))
        << bytes;
  }
}

TEST(CharsetDecoder, StreamsAcrossChunks) {
  auto decoder = OpenCharsetDecoder("utf-7");
  ASSERT_OK(decoder);
  std::string out;
  // The cuts fall inside a base64 run and between the + and - that stand for a literal plus, so
  // the decoder must carry its bits and its shift state from one call to the next.
  for (const std::string_view chunk : {"Hi +Jj", "o-", "+", "-!"}) {
    ASSERT_FALSE((*decoder)->Decode(chunk, &out));
  }
  ASSERT_FALSE((*decoder)->Finish(&out));
  EXPECT_EQ(out, "Hi \xE2\x98\xBA+!");
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(DetectCharset, NamesCharsetLanguageAndConfidence) {
  const struct {
    std::string bytes;
    std::string_view name, language;
  } cases[] = {
      {Repeat("Le caf\xE9 est tr\xE8s appr\xE9"
              "ci\xE9 \xE0 l'\xE9t\xE9 et "
              "les \xE9l\xE8ves de la classe mangent du pain. ",
              20),
       "ISO-8859-1", "fr"},
      // Bytes 0x80-0x9F switch to the Windows name.
      {Repeat("\x93Quoted\x94 text \x96 with caf\xE9 and the rest of it. ", 20),
       "windows-1252", "en"},
      {Repeat("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5", 20),
       "Shift_JIS", "ja"},
      {Repeat("Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln. ",
              20),
       "UTF-8", ""},
  };
  for (const auto& c : cases) {
    auto detected = DetectCharset(c.bytes, false);
    ASSERT_TRUE(detected.ok()) << c.name;
    EXPECT_EQ(detected->name, c.name);
    EXPECT_EQ(detected->language, c.language);
    EXPECT_GE(detected->confidence, 85) << c.name;
    EXPECT_LE(detected->confidence, 100) << c.name;
  }
}

TEST(DetectCharset, StripsMarkupOnlyWhenAsked) {
  // Markup full of Latin-1 in attribute values: with stripping only the
  // ASCII text between tags is left to judge.
  const std::string page =
      Repeat("<p title=\"\xE9\xE8\xE0\xF9\xE7\xEA\">plain words</p>", 40);
  auto raw = DetectCharset(page, false);
  auto stripped = DetectCharset(page, true);
  ASSERT_OK(raw);
  ASSERT_OK(stripped);
  // Name and confidence are joined so that a change in either one is enough to show that stripping
  // had an effect.
  EXPECT_NE(raw->name + std::to_string(raw->confidence),
            stripped->name + std::to_string(stripped->confidence));
}

// The shortcut for plain UTF-8 must give exactly the detector's answer.
TEST(DetectCharset, ShortcutAgreesWithEveryRecogniser) {
  // Valid, cut-off and stray sequences are mixed, and neighbours can combine: \xc3 followed by
  // \x80\x81 makes one valid character and a stray byte.
  const std::string pieces[] = {
      "plain words ",
      "caf\xc3\xa9 ",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "<p class=\"x\">",
      "</p>\n",
      "\xff",
      "\xc3",
      "\xef\xbb\xbf",
      "\xe9t\xe9 ",
      "\x1b$B",
      "\x80\x81",
      "<b>\xc3\xa9</b>",
      std::string(1, '\0'),
  };
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20261216);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) {
      text += pieces[random() % std::size(pieces)];
    }
    if (round % 50 == 0)
      text = std::string(9000, 'a') + text;  // past the window
    for (const bool strip : {false, true}) {
      const auto fast = DetectCharset(text, strip);
      const auto full = DetectCharsetWithAllRecognisers(text, strip);
      // Both must fail on the same texts; once they have, there is no result left to compare.
      ASSERT_EQ(fast.ok(), full.ok()) << ::testing::PrintToString(text);
      if (!fast.ok()) continue;
      EXPECT_EQ(fast->name, full->name) << ::testing::PrintToString(text);
      EXPECT_EQ(fast->language, full->language);
      EXPECT_EQ(fast->confidence, full->confidence);
    }
  }
}

// Every byte IsPlainAscii admits, and one of each kind it refuses.
std::string PlainAsciiBytes() {
  // Three control bytes and the 95 from space to tilde; DEL, 0x7F, is left out.
  std::string bytes = "\t\n\r";
  for (int c = 0x20; c < 0x7F; ++c) bytes += static_cast<char>(c);
  return bytes;
}

TEST(IsPlainAscii, AdmitsPrintableBytesAndLineBreaksOnly) {
  EXPECT_TRUE(IsPlainAscii(""));
  EXPECT_TRUE(IsPlainAscii(PlainAsciiBytes()));
  for (int c = 0; c < 256; ++c) {
    const bool plain =
        PlainAsciiBytes().find(static_cast<char>(c)) != std::string::npos;
    // At every offset of the eight-byte steps and of the tail.
    for (size_t at = 0; at < 19; ++at) {
      // Nineteen bytes are two steps of eight and a tail of three. The other bytes are all plain,
      // so the one at this offset alone decides the answer.
      std::string text(19, 'a');
      text[at] = static_cast<char>(c);
      ASSERT_EQ(IsPlainAscii(text), plain) << c << " at " << at;
    }
  }
}

// The decoders said to keep plain ASCII give every such byte back, alone,
// all together and in random runs; each of the others changes some plain
// text or fails on it. Only UTF-7 may fail.
TEST(DescribeCharset, KeepsPlainAsciiExactlyWhereDecodingDoes) {
  const std::string every = PlainAsciiBytes();
  std::mt19937 random(20270102);
  // The fixed texts aim at decoders that read ASCII as something else: +AGE- is "a" in UTF-7, ~{
  // and ~~ are HZ escapes, and "ab" is a single unit in UTF-16.
  std::vector<std::string> texts = {every, "a", "+AGE-", "~{", "~~", "ab"};
  for (const char c : every) texts.push_back(std::string(1, c));
  for (int i = 0; i < 50; ++i) {
    std::string text(random() % 300, ' ');
    for (char& c : text) c = every[random() % every.size()];
    texts.push_back(text);
  }
  for (const CharsetLabel& entry : CharsetLabelTable()) {
    SCOPED_TRACE(entry.label);
    const CharsetTraits traits = DescribeCharset(entry.label);
    EXPECT_TRUE(traits.known);
    EXPECT_EQ(traits.can_fail,
              CharsetEncodings()[entry.encoding].canonical_name == "utf-7");
    // One changed or failed text is enough to clear this. The comparison after the loop works both
    // ways, so a trait that claims too little fails as surely as one that claims too much.
    bool kept_all = true;
    for (const std::string& text : texts) {
      auto converted = ConvertToUtf8Text(entry.label, text);
      if (!converted.ok()) {
        EXPECT_TRUE(traits.can_fail);
      }
      kept_all = kept_all && converted.ok() && *converted == text;
    }
    EXPECT_EQ(kept_all, traits.keeps_plain_ascii);
  }
  EXPECT_FALSE(DescribeCharset("x-klingon").known);
  EXPECT_FALSE(DescribeCharset("x-klingon").keeps_plain_ascii);
  EXPECT_TRUE(DescribeCharset("US-ASCII").keeps_plain_ascii);
}

// Plain ASCII may skip detection because whatever the detector names for
// it, with the confidence that would make it count, reads it as itself:
// the decoders that would change it (UTF-16, ISO-2022-KR and -CN) are
// never named for text without NUL bytes and escapes.
TEST(DetectCharset, NamesOnlyCharsetsThatKeepPlainAscii) {
  const std::string every = PlainAsciiBytes();
  const std::string pieces[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "the and that with ",
      "de la le et les des ",
      "der die und ",
      "Ihre Bestellung ist unterwegs. ",
      "<td style=\"padding:4px\">",
      "</td></tr>\r\n",
      "&nbsp;&euro; ",
      "+AGE-",
      "~{",
      "$B",
      "\t",
      "0123 4567 ",
      "zzzz",
      "\r\n\r\n",
  };
  std::mt19937 random(2027);
  int confident = 0;
  for (int round = 0; round < 600; ++round) {
    std::string text;
    // Every third round draws random plain bytes; the others string together words, markup and
    // escape look-alikes, which give the recognisers something to be confident about.
    if (round % 3 == 0) {
      text.resize(random() % 2000);
      for (char& c : text) c = every[random() % every.size()];
    } else {
      // The count is drawn once, in the initialiser; drawn in the condition, it would change at
      // every step.
      for (int i = 0, count = static_cast<int>(random() % 200); i < count;
           ++i) {
        text += pieces[random() % std::size(pieces)];
      }
    }
    for (const bool strip : {false, true}) {
      auto detected = DetectCharset(text, strip);
      // Answers below 85 are skipped, as only confident ones are held to the rule.
      if (!detected.ok() || detected->confidence < 85) continue;
      ++confident;
      const CharsetTraits traits = DescribeCharset(detected->name);
      // A detected name that is not a known label passes, because there is no decoder for it that
      // could change the text.
      EXPECT_TRUE(!traits.known || traits.keeps_plain_ascii)
          << detected->name << " for " << ::testing::PrintToString(text);
    }
  }
  // Common words give the Latin-1 recogniser its confidence.
  EXPECT_GT(confident, 50);
}

}  // namespace
}  // namespace tessaline::mime
