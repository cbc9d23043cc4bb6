/*
 * Checks the separate text repairs for damaged content fields: splitting outside quotes, cutting
 * trailing tags, flattening line breaks, and mending, quoting and escaping parameters. The repairs
 * map one string to another, so most tests are tables of input and exact output run through
 * ExpectRepairs. Splitting returns pieces and is compared directly. The expected outputs pin down
 * lossy choices too, such as dropped parameters, so a change to a repair usually shows up as a
 * changed row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/content_field/escape_inner_quotes.h"
#include "mime/content_field/quote_parameter_values.h"
#include "mime/content_field/repair_parameter_list.h"
#include "mime/content_field/split_outside_quotes.h"
#include "mime/content_field/text_repairs.h"

namespace tessaline::mime {
namespace {

// The input is a C string, so a case cannot contain a NUL: the text would end there.
struct RepairCase {
  const char* input;
  std::string expected;
};

// Takes a plain function pointer, which a lambda without captures also converts to. A failing row
// prints its input and the remaining rows still run.
void ExpectRepairs(std::string (*repair)(std::string_view),
                   const std::vector<RepairCase>& cases) {
  for (const RepairCase& c : cases) {
    EXPECT_EQ(repair(c.input), c.expected) << "input: " << c.input;
  }
}

// The last argument decides whether a separator stays at the end of its piece. The result has at
// least one piece: empty text gives one empty piece, and "a;" gives "a" and an empty one.
TEST(SplitOutsideQuotesTest, SplitsOnlyOutsideClosedQuotes) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(SplitOutsideQuotes("a;b;c", ';', '"', false),
            (Pieces{"a", "b", "c"}));
  EXPECT_EQ(SplitOutsideQuotes("a;b;c", ';', '"', true),
            (Pieces{"a;", "b;", "c"}));
  EXPECT_EQ(SplitOutsideQuotes("abc", ';', '"', false), (Pieces{"abc"}));
  EXPECT_EQ(SplitOutsideQuotes("", ';', '"', false), (Pieces{""}));
  EXPECT_EQ(SplitOutsideQuotes("a;", ';', '"', false), (Pieces{"a", ""}));
  EXPECT_EQ(SplitOutsideQuotes(R"(a;"b;c";d)", ';', '"', false),
            (Pieces{"a", R"("b;c")", "d"}));
  // An escaped quote neither opens nor closes; two backslashes cancel.
  EXPECT_EQ(SplitOutsideQuotes(R"(a;"b\";c";d)", ';', '"', false),
            (Pieces{"a", R"("b\";c")", "d"}));
  EXPECT_EQ(SplitOutsideQuotes(R"(a;"b\\";c)", ';', '"', false),
            (Pieces{"a", R"("b\\")", "c"}));
  // Separators in a run that never closes split after all.
  EXPECT_EQ(SplitOutsideQuotes(R"(a;"b;c)", ';', '"', false),
            (Pieces{"a", R"("b)", "c"}));
  // Both rules in one text: the first quotes close, so their semicolon is protected, while the
  // second quote never closes and the semicolon after "c" splits.
  EXPECT_EQ(SplitOutsideQuotes(R"("a;b";"c;d)", ';', '"', true),
            (Pieces{R"("a;b";)", R"("c;)", "d"}));
}

// The scan runs from the end of the text towards its start. In the "a<b>.html" row it meets the
// closing quote at once and changes nothing, while in the row after it the tag is passed before
// the quote and gets cut. Everything from the leftmost tag on goes, including the "x" between two
// tags.
TEST(StripTrailingTagsTest, CutsFromTheLeftmostCompleteTag) {
  ExpectRepairs(StripTrailingTags, {
                                       {"text/plain<br>", "text/plain"},
                                       {"text/plain<br><br/>", "text/plain"},
                                       {"text/plain <b>x</b>", "text/plain "},
                                       {"x<<b>>", "x"},
                                       {"text/plain", "text/plain"},
                                       {"text/plain>", "text/plain>"},
                                       // A quote outside tags ends the scan.
                                       {R"(text/html; name="a<b>.html")",
                                        R"(text/html; name="a<b>.html")"},
                                       {R"(a"<b>)", R"(a")"},
                                       // The first byte is never looked at.
                                       {"<br>", "<br>"},
                                       {"", ""},
                                   });
}

TEST(FlattenLineBreaksTest, TurnsLfIntoSpaceAndDropsCr) {
  // CR LF gives one blank rather than two, because the CR vanishes; a lone CR therefore joins its
  // neighbours, "c\rd" becoming "cd".
  ExpectRepairs(FlattenLineBreaks, {{"a\r\nb\nc\rd", "a b cd"}, {"", ""}});
}

// A first part with "=" is taken for a parameter, and application/octet-stream is put before it. A
// missing subtype is filled in for "text/" and "multipart/"; other types become
// application/octet-stream. "Text/" falls in that last group, so the comparison is case-sensitive.
TEST(RepairParameterListTest, RepairsTheMediaType) {
  // Fixes the separator at ';', since ExpectRepairs calls a repair with the text alone.
  ExpectRepairs(
      [](std::string_view text) { return RepairParameterList(text, ';'); },
      {
          {"", ""},
          {"text/plain", "text/plain"},
          {"name=report.pdf", "application/octet-stream; name=report.pdf"},
          {"text/", "text/plain"},
          {"multipart/", "multipart/mixed"},
          {"image/", "application/octet-stream"},
          {"Text/", "application/octet-stream"},
          {"application/pdf/extra", "application/pdf"},
          {"; charset=utf-8",
           "x-not-a-mime-type/x-not-a-mime-type; charset=utf-8"},
          // Parameter first: quotes no longer protect semicolons.
          {R"(name="a;b")", R"(application/octet-stream; name="a)"},
      });
}

// The duplicate check looks for the name and its "=" anywhere in the text written so far, not for
// a whole name. With "ab=1" written, "b=2" is dropped because "b=" occurs in it; after "ba=1" it
// does not occur and "b=2" stays. In the same way "charset=utf-8" suppresses "set=x". The first
// parameter wins, even over a later one with another value.
TEST(RepairParameterListTest, RepairsTheParameters) {
  // A part without "=" is not discarded but given the value "not-a-param-value", so the result
  // still reads as a list of parameters.
  ExpectRepairs(
      [](std::string_view text) { return RepairParameterList(text, ';'); },
      {
          {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
          {"text/html; iso-8859-1", "text/html; iso-8859-1=not-a-param-value"},
          {"text/plain;; ;charset=a;", "text/plain;charset=a"},
          {"text/plain  \t; a=1", "text/plain; a=1"},
          {R"(attachment; filename="a;b.pdf")",
           R"(attachment; filename="a;b.pdf")"},
          // A name part already written anywhere, values included.
          {"text/plain; charset=utf-8; charset=utf-8",
           "text/plain; charset=utf-8"},
          {"text/plain; charset=utf-8; charset=iso-8859-1",
           "text/plain; charset=utf-8"},
          {"text/plain; charset=utf-8; set=x", "text/plain; charset=utf-8"},
          {"text/plain; a=xcharset=1; charset=utf-8",
           "text/plain; a=xcharset=1"},
          {"text/plain; ab=1; b=2", "text/plain; ab=1"},
          {"text/plain; ba=1; b=2", "text/plain; ba=1; b=2"},
          {"text/plain; a b=1; b=2", "text/plain; a b=1"},
          // Names holding a special character are dropped.
          {"text/plain; a/b=1; c=2", "text/plain; c=2"},
          {"text/plain; a\"b=1", "text/plain"},
          // Encoded words are decoded and the value quoted.
          {R"(attachment; filename="=?iso-8859-1?q?caf=E9.pdf?=")",
           "attachment; filename=\"caf\u00e9.pdf\""},
          {"attachment; filename==?utf-8?q?a_b.pdf?=",
           "attachment; filename=\"a b.pdf\""},
          // A name whose "=" was inside an encoded word.
          {"text/plain; =?utf-8?q?plain?=", "text/plain"},
          {"text/plain; =?utf-8?q?zzz?=", "text/plain; zzz"},
          {"text/plain; =?utf-8?q?_?=", "text/plain"},
          {"text/plain;\r\n charset=utf-8", "text/plain;   charset=utf-8"},
      });
}

// Only the first "=" separates name from value, so "b=x=y" has the value "x=y", which then needs
// quotes. An inner quote is escaped, a backslash inside the value is kept single, and one at the
// very end is dropped. A blank value becomes "" when a semicolon follows, but stays bare at the
// end of the field.
TEST(QuoteParameterValuesTest, QuotesWhatNeedsQuoting) {
  // In the 8-bit rows the quoted and unquoted inputs give the same encoded word, so the
  // surrounding quotes are taken off before encoding and are not part of the encoded bytes.
  ExpectRepairs(
      QuoteParameterValues,
      {
          {"text/plain", "text/plain"},
          {"a; foo", "a; foo"},
          {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
          {"attachment; filename=my report.pdf",
           R"(attachment; filename="my report.pdf")"},
          {"a; b=x/y", R"(a; b="x/y")"},
          {"a; b=x=y", R"(a; b="x=y")"},
          {"a; b=/x", R"(a; b="/x")"},
          {"a; b=1; c=two words; d=3", R"(a; b=1; c="two words"; d=3)"},
          {R"(a; b=x"y)", R"(a; b="x\"y")"},
          {R"(a; b=x\y)", R"(a; b="x\y")"},
          {R"(a; b=x\)", "a; b=x"},
          // Empty values.
          {"a; b=", R"(a; b="")"},
          {"a; b=  ", "a; b="},
          {"a; b=;c=d", R"(a; b="";c=d)"},
          {"a; b= ;c=d", R"(a; b="";c=d)"},
          // Quoted values keep semicolons and blanks; an open quote runs
          // to the end of the field.
          {R"(a; b="x;y"; c=d)", R"(a; b="x;y"; c=d)"},
          {R"(a; b="x y")", R"(a; b="x y")"},
          {R"(attachment; filename="report.pdf; size=10)",
           R"(attachment; filename="report.pdf; size=10")"},
          {R"(a; name=""word".rtf")", R"(a; name=""word".rtf")"},
          // Raw 8-bit values become a quoted "B" word in UTF-8.
          {"a; filename=h\u00e9llo.pdf",
           R"(a; filename="=?utf-8?b?aMOpbGxvLnBkZg==?=")"},
          {"a; filename=\"h\u00e9llo.pdf\"",
           R"(a; filename="=?utf-8?b?aMOpbGxvLnBkZg==?=")"},
      });
}

// The outermost quotes delimit the value and those between them are escaped: ""word".rtf" becomes
// "\"word\".rtf". QuoteParameterValues leaves that same input untouched, so this repair is the one
// that deals with it. Properly quoted values and fields without quotes come back unchanged.
TEST(EscapeInnerQuotesTest, EscapesQuotesInsideValues) {
  // When text follows the last quote, a new pair is put around the whole value and the old quotes
  // are escaped. The value then runs to the next blank, which is why in "x"y; c=d the semicolon
  // ends up inside the quotes.
  ExpectRepairs(EscapeInnerQuotes,
                {
                    {"a; b=c", "a; b=c"},
                    {"text/plain", "text/plain"},
                    {R"(a; b="c")", R"(a; b="c")"},
                    {R"(a; b="c"; d=e)", R"(a; b="c"; d=e)"},
                    {R"(a; name=""word".rtf")", R"(a; name="\"word\".rtf")"},
                    // Text after the last quote moves inside the value.
                    {R"(a; b="x"y)", R"(a; b="\"x\"y")"},
                    {R"(a; b="x"y; c=d)", R"(a; b="\"x\"y;" c=d)"},
                    // An escaped inner quote stays as it is.
                    {R"(a; b="x\"y")", R"(a; b="x\"y")"},
                    // A lone quote that nothing closes ends the field.
                    {R"(a; b="x; c=d)", R"(a; b="")"},
                    {R"(a; b=x\"y; c="z")", R"(a; b="x\y; c=\"z")"},
                });
}

}  // namespace
}  // namespace tessaline::mime
