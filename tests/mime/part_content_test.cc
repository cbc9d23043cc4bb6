// DecodePartContent: transfer decoding, charset conversion and the
// problems recorded on the part.
#include "mime/part_content.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mime/charset/charset.h"
#include "mime/charset/charset_labels.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

// Turns each recorded problem into its ToString text, in the order held by the part, so that one
// vector comparison checks severity prefix, wording, count and order together.
std::vector<std::string> Printed(const PartContent& part) {
  std::vector<std::string> printed;
  for (const ParseProblem& problem : part.problems) {
    printed.push_back(problem.ToString());
  }
  return printed;
}

// Mostly used to bring a text above or just below the length at which charset detection may
// override the stated charset. A count of zero or less gives an empty string.
std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One row of the table below. The expected fields at the end may be left out: an omitted stated
// means the charset is reported back as it was given, while an omitted replaced is compared as it
// stands and so requires replaced_charset to be empty.
struct ContentCase {
  std::string_view name;
  std::string_view transfer_encoding, type, charset;
  std::string raw;
  std::string decoded;
  std::vector<std::string> problems;
  std::string_view stated = "", replaced = "";  // stated defaults to charset
};

TEST(DecodePartContent, DecodesConvertsAndRecordsProblems) {
  // The literal is split after "appr\xE9" because a hex escape takes every hex digit that follows,
  // and the "c" of "ci" would become part of it. Twenty repetitions bring the text well above the
  // hundred characters that detection needs.
  const std::string latin1_text = Repeat(
      "Le caf\xE9 est tr\xE8s appr\xE9"
      "ci\xE9 \xE0 l'\xE9t\xE9 et les \xE9l\xE8ves "
      "de la classe mangent des fruits et du pain avec le fromage. ",
      20);
  // The expected text comes from the converter itself, so the long rows check which charset was
  // chosen. The mapping is pinned by short rows with literal bytes, such as "caf\xE9" becoming
  // "caf\xC3\xA9".
  auto latin1_as_utf8 = ConvertToUtf8Text("iso-8859-1", latin1_text);
  ASSERT_OK(latin1_as_utf8);
  // Base64 error offsets count only the bytes left after line breaks and stray characters are
  // dropped. In "QUJD\r\nR" the lone R sits at raw offset 6 but is reported at 4; in
  // "QU*JD\xC1QUJD" the bad byte at raw offset 5 is also reported at 4. In the quoted-printable
  // row the soft line break disappears and so does the space before the real one. An unknown
  // transfer encoding also stops charset conversion, which is why that row keeps \xE9 although it
  // is iso-8859-1 text.
  const ContentCase cases[] = {
      {"plain bytes",
       "",
       "application/pdf",
       "",
       "%PDF\xE9\r\n",
       "%PDF\xE9\r\n",
       {}},
      {"7bit any case",
       "7BIT",
       "image/png",
       "iso-8859-1",
       "\x89PNG",
       "\x89PNG",
       {}},
      {"base64 binary",
       "Base64",
       "application/pdf",
       "",
       "JVBE\r\nRi0x\r\nLjQ=\r\n",
       "%PDF-1.4",
       {}},
      {"base64 stray bytes",
       "base64",
       "application/octet-stream",
       "",
       "QU*JD\r\n\x01",
       "ABC",
       {"[W] Malformed Base64: unexpected '*' in base64 stream",
        "[W] Malformed Base64: unexpected '\\x01' in base64 stream"}},
      {"base64 padded blocks",
       "base64",
       "application/octet-stream",
       "",
       "aGVsbG8=\r\nIHdvcmxk\r\n",
       "hello world",
       {}},
      {"base64 one char left",
       "base64",
       "application/pdf",
       "",
       "QUJD\r\nR\r\n",
       "",
       {"[E] Malformed Base64: illegal base64 data at input byte 4"}},
      {"base64 high byte",
       "base64",
       "application/pdf",
       "",
       "QU*JD\xC1QUJD",
       "",
       {"[E] Malformed Base64: illegal base64 data at input byte 4",
        "[W] Malformed Base64: unexpected '*' in base64 stream"}},
      {"quoted-printable",
       "Quoted-Printable",
       "application/octet-stream",
       "",
       "caf=E9 =3D =\r\nx \r\n",
       "caf\xE9 = x\r\n",
       {}},
      {"unknown encoding",
       "X-UUEncode",
       "text/plain",
       "iso-8859-1",
       "begin 644 caf\xE9",
       "begin 644 caf\xE9",
       {"[W] Content Encoding: Unrecognized Content-Transfer-Encoding type "
        "\"X-UUEncode\""}},
      {"iso-8859-1",
       "",
       "text/plain",
       "iso-8859-1",
       "caf\xE9",
       "caf\xC3\xA9",
       {}},
      {"us-ascii reads windows-1252",
       "",
       "text/plain",
       "us-ascii",
       "\x93hi\x94",
       "\xE2\x80\x9Chi\xE2\x80\x9D",
       {}},
      {"qp then charset",
       "quoted-printable",
       "text/html",
       "ISO-8859-1",
       "caf=E9",
       "caf\xC3\xA9",
       {}},
      {"invalid utf-8 kept",
       "",
       "text/plain",
       "utf-8",
       "caf\xE9",
       "caf\xE9",
       {}},
      {"unknown charset",
       "",
       "text/plain",
       "x-klingon",
       "caf\xE9",
       "caf\xE9",
       {"[W] Character Set Conversion: failed to get reader for charset "
        "\"x-klingon\": unsupported charset \"x-klingon\""}},
      {"repeated charset word",
       "",
       "text/plain",
       "charset=iso-8859-1",
       "caf\xE9",
       "caf\xC3\xA9",
       {"[W] Character Set Conversion: failed to get reader for charset "
        "\"charset=iso-8859-1\": unsupported charset \"charset=iso-8859-1\""},
       "iso-8859-1"},
      {"repeated charset word unknown",
       "",
       "text/plain",
       "ISO=x-bad=y",
       "a",
       "a",
       {"[W] Character Set Conversion: failed to get reader for charset "
        "\"ISO=x-bad=y\": unsupported charset \"ISO=x-bad=y\"",
        "[W] Character Set Conversion: failed to get reader for charset "
        "\"x-bad\": unsupported charset \"x-bad\""},
       "x-bad"},
      {"other equals sign",
       "",
       "text/plain",
       "utf=8",
       "a",
       "a",
       {"[W] Character Set Conversion: failed to get reader for charset "
        "\"utf=8\": unsupported charset \"utf=8\""}},
      {"utf-7", "", "text/plain", "utf-7", "+AGE-", "a", {}},
      {"missing content type",
       "base64",
       "",
       "iso-8859-1",
       "6Q==",
       "\xE9",
       {"[W] Missing Content-Type: content-type is empty for part id: 1.2"}},
      {"detected charset replaces the stated one",
       "",
       "text/plain",
       "utf-8",
       latin1_text,
       *latin1_as_utf8,
       {"[W] Character Set Declaration Mismatch: declared charset \"utf-8\", "
        "detected \"ISO-8859-1\", confidence 93"},
       "ISO-8859-1",
       "utf-8"},
      {"detection agrees",
       "",
       "text/plain",
       "iso-8859-1",
       latin1_text,
       *latin1_as_utf8,
       {},
       "ISO-8859-1",
       "iso-8859-1"},
      // A detected charset without a decoder leaves the bytes alone.
      {"detected charset unknown",
       "",
       "text/plain",
       "utf-8",
       std::string(200, '\0'),
       std::string(200, '\0'),
       {"[W] Character Set Declaration Mismatch: declared charset \"utf-8\", "
        "detected \"UTF-32BE\", confidence 100"}},
      {"detected replacement",
       "",
       "text/plain",
       "",
       "\x1b$)C" + Repeat("\x0e\x30\x21\x30\x22\x0f abc ", 30),
       "\xEF\xBF\xBD",
       {},
       "ISO-2022-KR"},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The part id "1.2" matters to one row: the missing content type warning quotes it.
    auto part =
        DecodePartContent(c.transfer_encoding, c.type, c.charset, "1.2", c.raw);
    // Recorded problems do not fail the call. Even the corrupt base64 rows must return a part,
    // with empty content and an [E] entry.
    ASSERT_OK(part);
    EXPECT_EQ(part->decoded_content, c.decoded);
    EXPECT_EQ(Printed(*part), c.problems);
    // Repairing a label changes only this field: "charset=iso-8859-1" is reported as "iso-8859-1"
    // with nothing in replaced_charset. That field is filled when detection overrides a stated
    // charset.
    EXPECT_EQ(part->stated_charset, c.stated.empty() ? c.charset : c.stated);
    // Detection fills this even when it agrees with the stated charset: "iso-8859-1" is kept here
    // while stated_charset becomes "ISO-8859-1", and no mismatch is recorded.
    EXPECT_EQ(part->replaced_charset, c.replaced);
  }
}

// Detection overrides the stated charset only on 100 characters or more,
// counting each byte of a broken UTF-8 sequence as one.
TEST(DecodePartContent, DetectionNeedsOneHundredCharacters) {
  // Three characters of two bytes each, so every repetition adds six to the detector's count, and
  // nine bytes to the UTF-8 result.
  const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA";  // Shift_JIS
  const std::string as_utf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  auto long_part = DecodePartContent("", "text/plain", "windows-1252", "1",
                                     Repeat(nihongo, 17) + "ab");  // 104
  ASSERT_OK(long_part);
  EXPECT_EQ(long_part->stated_charset, "Shift_JIS");
  EXPECT_EQ(long_part->replaced_charset, "windows-1252");
  EXPECT_EQ(long_part->decoded_content, Repeat(as_utf8, 17) + "ab");

  // Confident on the short text too: only its length keeps it stated.
  auto detected = DetectCharset(Repeat(nihongo, 16) + "abc", false);
  ASSERT_OK(detected);
  EXPECT_EQ(detected->name, "Shift_JIS");
  EXPECT_GE(detected->confidence, 85);
  // 16 * 6 + 3 = 99, one short of the limit, while the long text above has 17 * 6 + 2 = 104.
  auto short_part = DecodePartContent("", "text/plain", "windows-1252", "1",
                                      Repeat(nihongo, 16) + "abc");  // 99
  ASSERT_OK(short_part);
  EXPECT_EQ(short_part->stated_charset, "windows-1252");
  // The detector's different answer leaves no mismatch warning when it is not acted on.
  EXPECT_TRUE(short_part->problems.empty());
  // Comparing with a direct windows-1252 conversion shows that the stated charset really produced
  // the bytes, and was not merely reported.
  auto as_1252 = ConvertToUtf8Text("windows-1252", Repeat(nihongo, 16) + "abc");
  ASSERT_OK(as_1252);
  EXPECT_EQ(short_part->decoded_content, *as_1252);
}

// Returns a count and not a flag, so that the test can require exactly one mark and notice a
// duplicate.
int CorruptContentMarks(const PartContent& part) {
  int marks = 0;
  for (const ParseProblem& problem : part.problems) {
    marks += problem.IsCorruptContent() ? 1 : 0;
  }
  return marks;
}

// The walk refuses a part by this mark alone: corrupt base64 carries it
// once, with empty content; stray bytes dropped from sound base64 do not.
TEST(DecodePartContent, CorruptBase64AloneMarksTheContentCorrupt) {
  // The first input ends in a lone character, whose six bits cannot fill a byte. The second has a
  // byte that breaks the stream in the middle of otherwise sound groups; it also records a warning
  // for '*', which must not add a second mark.
  for (const std::string raw : {"QUJD\r\nR\r\n", "QU*JD\xC1QUJD"}) {
    SCOPED_TRACE(raw);
    auto part = DecodePartContent("base64", "application/pdf", "", "1", raw);
    ASSERT_OK(part);
    EXPECT_EQ(CorruptContentMarks(*part), 1);
    // Groups decoded before the fault are discarded too: the leading QUJD alone would give "ABC".
    EXPECT_EQ(part->decoded_content, "");
  }
  // The empty input shows that empty content by itself does not mean corruption; only the mark
  // tells the two apart.
  for (const std::string raw : {"QU*JD\r\n\x01", "aGVsbG8=", ""}) {
    SCOPED_TRACE(raw);
    auto part = DecodePartContent("base64", "text/plain", "", "1", raw);
    ASSERT_OK(part);
    EXPECT_EQ(CorruptContentMarks(*part), 0);
  }
}

TEST(DecodePartContent, MalformedUtf7FailsTheMessage) {
  // The bytes of "caf" take offsets 0 to 2, so \x80 is reported at byte 3. Unlike an unknown
  // charset or corrupt base64, this comes back as a failed result and not as a problem on a part.
  auto part = DecodePartContent("", "text/plain", "UTF-7", "1", "caf\x80");
  ASSERT_FALSE(part.ok());
  EXPECT_EQ(part.error().message(), "invalid UTF-7 input at byte 3");
  // The same bytes are only data in a part that is not text.
  EXPECT_TRUE(
      DecodePartContent("", "application/pdf", "UTF-7", "1", "\x80").ok());
}

// The content alone, by the short road for plain ASCII, against the whole
// charset rules: for every label of the table, the repairs, unknown and
// empty labels, texts plain and not, short and long enough for detection,
// the bytes and the failures are the same.
TEST(DecodePartContent, ContentAloneGivesTheSameBytesForEveryCharset) {
  std::vector<std::string> charsets = {
      "",           "x-klingon",     "charset=utf-8",
      "ISO=latin1", "charset=utf-7", "charset=x-bad",
      "utf=8",      "UTF-7",         "Us-Ascii"};
  // Reading the labels from the table means that a label added there is covered without touching
  // this test.
  for (const CharsetLabel& entry : CharsetLabelTable()) {
    charsets.emplace_back(entry.label);
  }
  // Several of these are ASCII that some charset does not read as itself: "+AGE-" is "a" in UTF-7,
  // "~{" opens a two-byte section in HZ, and ESC $B switches ISO-2022-JP to two-byte characters.
  // The last text makes UTF-7 fail, so the error branch below is reached.
  const std::string texts[] = {
      "Thank you.\r\n",
      Repeat("the and that with the and ", 10),  // confidently ISO-8859-1
      Repeat("<p>de la le et les des</p>\r\n", 12),
      "+AGE-",
      "1 + 1 = 2, ~{ a ~}",
      "caf\xC3\xA9 " + Repeat("the and that ", 10),
      "caf\xE9",
      Repeat("plain\x1b$Btext ", 10),
      std::string(120, '\0'),
      "invalid utf-7 +\x80",
  };
  int plain_parts = 0;
  for (const std::string& charset : charsets) {
    for (const std::string& text : texts) {
      for (const std::string_view type : {"text/plain", "text/html"}) {
        SCOPED_TRACE(charset + " " + std::string(type) + " " +
                     ::testing::PrintToString(text));
        auto full = DecodePartContent("", type, charset, "1", text);
        auto bytes = DecodePartContent("", type, charset, "1", text,
                                       ContentResults::kContentBytes);
        // Must stop the test on a difference, since the lines below read either both errors or
        // both parts.
        ASSERT_EQ(full.ok(), bytes.ok());
        if (!full.ok()) {
          EXPECT_EQ(full.error().message(), bytes.error().message());
          continue;
        }
        // Only the bytes are promised to match. The stated and replaced charsets and the problems
        // may differ, as the next test shows.
        EXPECT_EQ(full->decoded_content, bytes->decoded_content);
        plain_parts += IsPlainAscii(text) ? 1 : 0;
      }
    }
  }
  // Guards against a loop that passes without testing much. Each charset adds at most 10 texts * 2
  // types = 20, so the nine written by hand reach 180 at best and the label table has to supply
  // the rest.
  EXPECT_GT(plain_parts, 1000);
}

// Plain ASCII whose charset reads it as itself is not given to the
// detector: the mismatch warning and the replaced charset it would bring
// are missing, and the bytes are the same.
TEST(DecodePartContent, ContentAloneSkipsDetectionOfPlainAscii) {
  // 26 characters * 10 = 260, long enough for detection to override the stated charset.
  const std::string text = Repeat("the and that with the and ", 10);
  auto detected = DetectCharset(text, false);
  ASSERT_OK(detected);
  // These preconditions give the test its meaning: if the detector did not confidently name
  // another charset, the missing warning further down would prove nothing.
  ASSERT_EQ(detected->name, "ISO-8859-1");
  ASSERT_GE(detected->confidence, 85);

  auto full = DecodePartContent("", "text/plain", "utf-8", "1", text);
  ASSERT_OK(full);
  EXPECT_EQ(full->replaced_charset, "utf-8");
  EXPECT_EQ(Printed(*full).size(), 1u);
  auto bytes = DecodePartContent("", "text/plain", "utf-8", "1", text,
                                 ContentResults::kContentBytes);
  ASSERT_OK(bytes);
  EXPECT_EQ(bytes->decoded_content, text);
  EXPECT_EQ(bytes->stated_charset, "utf-8");
  EXPECT_EQ(bytes->replaced_charset, "");
  EXPECT_TRUE(bytes->problems.empty());

  // One byte outside plain ASCII, or a charset that changes plain text,
  // and the detector decides as always.
  for (const auto& [charset, body] :
       {std::pair<std::string, std::string>{"utf-8", text + "\xE9"},
        {"utf-16", text},
        {"hz-gb-2312", text}}) {
    SCOPED_TRACE(charset);
    auto content = DecodePartContent("", "text/plain", charset, "1", body,
                                     ContentResults::kContentBytes);
    ASSERT_OK(content);
    // A filled replaced_charset is the sign that the detector ran, because the short road above
    // leaves it empty.
    EXPECT_EQ(content->replaced_charset, charset);
    EXPECT_EQ(content->stated_charset, "ISO-8859-1");
  }
}

// The answer comes from the headers alone, before any content is seen. Aliases and repaired labels
// count as UTF-7, but an unknown transfer encoding rules failure out because its bytes are never
// converted. The base64 row is true because of its charset: corrupt base64 is recorded on the part
// and does not fail the call.
TEST(PartContentCanFail, OnlyTextReadAsUtf7) {
  const struct {
    std::string_view transfer_encoding, type, charset;
    bool can_fail;
  } cases[] = {
      {"", "text/plain", "utf-7", true},
      {"base64", "text/html", "UTF7", true},
      {"quoted-printable", "text/plain", "charset=utf-7", true},
      {"", "text/plain", "utf-8", false},
      {"", "text/plain", "", false},
      {"", "text/plain", "x-klingon", false},
      {"", "application/pdf", "utf-7", false},
      {"", "", "utf-7", false},
      {"x-uuencode", "text/plain", "utf-7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::string(c.charset));
    EXPECT_EQ(PartContentCanFail(c.transfer_encoding, c.type, c.charset),
              c.can_fail);
  }
}

}  // namespace
}  // namespace tessaline::mime
