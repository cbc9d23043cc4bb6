/*
 * Checks how ParseContentField splits a field value into a lower-cased main value, a parameter map
 * and the names of parameters that had no value. Three tables of cases feed one parameterised
 * test, which compares the whole result, so a surplus parameter fails as surely as a missing one.
 * Separate tests cover inputs that must give an error, and file names that have to pass through
 * DecodeEncodedWords before they can be compared.
 */
#include "mime/content_field/content_field.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mime/encoded_words.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

using Parameters = std::map<std::string, std::string>;
using testing::UnorderedElementsAreArray;

struct FieldCase {
  const char* input;
  std::string value;
  Parameters parameters;
  // Names of parameters that came without "=". The default lets a row that expects none leave the
  // field out.
  std::vector<std::string> invalid_names = {};
};

class ParseContentFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ParseContentFieldTest, Parses) {
  const FieldCase& c = GetParam();
  core::Result<ContentField> field = ParseContentField(c.input);
  // Must stop the test here, because the lines below dereference the result.
  ASSERT_OK(field);
  EXPECT_EQ(field->value, c.value);
  EXPECT_EQ(field->parameters, c.parameters);
  // The order of the names is not part of the contract, but their number is: a name reported twice
  // would fail.
  EXPECT_THAT(field->invalid_parameter_names,
              UnorderedElementsAreArray(c.invalid_names));
}

// The type and the parameter names are lower-cased while parameter values keep their case, so
// "Charset=UTF-8" gives charset with "UTF-8". A missing subtype is filled in for text (plain) and
// multipart (mixed); "image/" becomes application/octet-stream. An input that starts with ";" has
// an empty value but keeps its parameters, whereas "@foo; a=b" loses them too.
INSTANTIATE_TEST_SUITE_P(
    MediaTypes, ParseContentFieldTest,
    testing::Values(FieldCase{"text/plain", "text/plain", {}},
                    FieldCase{"Text/HTML; Charset=UTF-8",
                              "text/html",
                              {{"charset", "UTF-8"}}},
                    FieldCase{"attachment", "attachment", {}},
                    FieldCase{"text/plain<br>", "text/plain", {}},
                    FieldCase{"name=report.pdf",
                              "application/octet-stream",
                              {{"name", "report.pdf"}}},
                    FieldCase{"text/", "text/plain", {}},
                    FieldCase{"multipart/", "multipart/mixed", {}},
                    FieldCase{"image/", "application/octet-stream", {}},
                    FieldCase{"application/pdf/extra", "application/pdf", {}},
                    FieldCase{"; charset=utf-8", "", {{"charset", "utf-8"}}},
                    // No media type at all: nothing, and no error.
                    FieldCase{"", "", {}}, FieldCase{"@foo; a=b", "", {}},
                    FieldCase{"text/plain\r\n; charset=x",
                              "text/plain",
                              {{"charset", "x"}}}));

// Repeating a name is accepted when the values agree, and for charset even when they differ: the
// first one stays. A value starts after the first "=", so "x=y=z" gives "y=z". A quote that is not
// closed takes in the rest of the field, semicolons included. Inside quotes each byte of a line
// break becomes a space, so "a", CR, LF, space, "b.pdf" ends up with three spaces.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ParseContentFieldTest,
    testing::Values(
        FieldCase{"text/html; iso-8859-1", "text/html", {}, {"iso-8859-1"}},
        FieldCase{
            "text/html; a; b=1; c", "text/html", {{"b", "1"}}, {"a", "c"}},
        FieldCase{"text/plain; charset=utf-8; charset=utf-8",
                  "text/plain",
                  {{"charset", "utf-8"}}},
        FieldCase{"text/plain; charset=utf-8; charset=iso-8859-1",
                  "text/plain",
                  {{"charset", "utf-8"}}},
        FieldCase{"text/plain; charset=utf-8; set=x",
                  "text/plain",
                  {{"charset", "utf-8"}}},
        FieldCase{"text/plain; a=1; A=1", "text/plain", {{"a", "1"}}},
        FieldCase{"attachment; filename=my report.pdf",
                  "attachment",
                  {{"filename", "my report.pdf"}}},
        FieldCase{"attachment; filename=a/b.pdf; x=y=z",
                  "attachment",
                  {{"filename", "a/b.pdf"}, {"x", "y=z"}}},
        FieldCase{"attachment; filename==x.pdf",
                  "attachment",
                  {{"filename", "=x.pdf"}}},
        FieldCase{R"(text/rtf; name=""word".rtf")",
                  "text/rtf",
                  {{"name", R"("word".rtf)"}}},
        FieldCase{R"(attachment; filename="report.pdf; size=1234)",
                  "attachment",
                  {{"filename", "report.pdf; size=1234"}}},
        FieldCase{R"(attachment; filename="a\"b.pdf")",
                  "attachment",
                  {{"filename", R"(a"b.pdf)"}}},
        FieldCase{"attachment;\r\n\tfilename=\"a\r\n b.pdf\"",
                  "attachment",
                  {{"filename", "a   b.pdf"}}},
        FieldCase{"text/plain;", "text/plain", {}},
        FieldCase{
            "attachment; filename=\"\"", "attachment", {{"filename", ""}}}));

// A usable extended form (name*) beats the plain one whichever comes first; a dropped one leaves
// the plain value, or no parameter at all. Here iso-8859-1 counts as unknown. In continuations a
// missing index ends the join, so pieces 0 and 2 give "a", but a piece that cannot be decoded only
// drops out: "a", "%zz", "c" give "ac".
INSTANTIATE_TEST_SUITE_P(
    Rfc2231, ParseContentFieldTest,
    testing::Values(
        FieldCase{"attachment; filename*=utf-8''%E2%82%AC%20rates.pdf; "
                  "filename=rates.pdf",
                  "attachment",
                  {{"filename", "\u20ac rates.pdf"}}},
        FieldCase{"attachment; filename=rates.pdf; "
                  "filename*=UTF-8'en'%E2%82%AC.pdf",
                  "attachment",
                  {{"filename", "\u20ac.pdf"}}},
        // Unknown charsets and broken escapes drop the extended form.
        FieldCase{"attachment; filename*=iso-8859-1''%E9.pdf; filename=e.pdf",
                  "attachment",
                  {{"filename", "e.pdf"}}},
        FieldCase{
            "attachment; filename*=iso-8859-1''%E9.pdf", "attachment", {}},
        FieldCase{"attachment; filename*=utf-8''%E9%2.pdf", "attachment", {}},
        FieldCase{"attachment; filename*=%E9.pdf", "attachment", {}},
        FieldCase{"attachment; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun",
                  "attachment",
                  {{"title", "This is ***fun"}}},
        // Continuations join from 0 to the first missing index.
        FieldCase{R"(attachment; filename*0="long "; filename*1="name.pdf")",
                  "attachment",
                  {{"filename", "long name.pdf"}}},
        FieldCase{"attachment; filename*0*=utf-8''%E2%82%AC; "
                  "filename*1*=%20x; filename*2=.pdf",
                  "attachment",
                  {{"filename", "\u20ac x.pdf"}}},
        FieldCase{"attachment; filename*0=a; filename*2=c",
                  "attachment",
                  {{"filename", "a"}}},
        FieldCase{"attachment; filename*1=b; filename=x",
                  "attachment",
                  {{"filename", "x"}}},
        FieldCase{"attachment; filename*0*=latin1''x; filename*1=b",
                  "attachment",
                  {{"filename", "b"}}},
        FieldCase{"attachment; filename*0=a; filename*1*=%zz; filename*2=c",
                  "attachment",
                  {{"filename", "ac"}}}));

// Names are compared without regard to case, so "a=1; A=2" is a conflict, while the table above
// accepts "a=1; A=1".
TEST(ParseContentFieldErrorTest, FailsWhereTheRepairedTextBreaksTheGrammar) {
  for (const char* value : {
           "text plain", "te(xt/plain", "text/pl ain",
           "text/plain; a=1; A=2",  // one name, two values
           "text/plain; a\x01=b",
           "text/plain; =?utf-8?q?zzz?=",  // a parameter without "="
       }) {
    core::Result<ContentField> field = ParseContentField(value);
    ASSERT_FALSE(field.ok()) << value;
    EXPECT_FALSE(field.error().message().empty());
  }
}

// Encoded file names come back as encoded words that decode to UTF-8.
TEST(ParseContentFieldTest, FileNamesDecodeToUtf8) {
  // The name takes 106 bytes in UTF-8, which is 144 characters of base64, more than one encoded
  // word of 75 characters can hold. The non-ASCII letter is what makes encoding necessary.
  const std::string long_name = std::string(100, 'x') + "\u00e9.pdf";
  const struct {
    std::string input;
    std::string name;
  } cases[] = {
      {"attachment; filename=h\u00e9llo.pdf", "h\u00e9llo.pdf"},
      {R"(attachment; filename="=?iso-8859-1?q?caf=E9.pdf?=")",
       "caf\u00e9.pdf"},
      // Base64 folded across lines decodes inside a parameter.
      {"attachment; filename=\"=?utf-8?b?Y2Fm\r\n w6kucGRm?=\"",
       "caf\u00e9.pdf"},
      {"attachment; filename=\"=?utf-8?q?report?= =?utf-8?q?.pdf?=\"",
       "report.pdf"},
      // Long enough to need several encoded words.
      {"attachment; filename=" + long_name, long_name},
      // Folded after the "=": the blank the unfolding leaves stays out of
      // the value, and so do the parameters after it.
      {"attachment; filename= \"=?iso-8859-1?Q?N=B0_1467829.?= "
       "=?iso-8859-1?Q?pdf?=\"; size=631148; creation-date=\"Fri, 14 Mar "
       "2014 08:48:19 GMT\"",
       "N\u00b0 1467829.pdf"},
  };
  for (const auto& c : cases) {
    core::Result<ContentField> field = ParseContentField(c.input);
    ASSERT_TRUE(field.ok()) << c.input << ": " << field.error().message();
    // If the parameter is missing, the index operator yields an empty string. None of the expected
    // names is empty, so that shows up as a mismatch.
    EXPECT_EQ(DecodeEncodedWords(field->parameters["filename"]), c.name)
        << c.input;
  }
}

}  // namespace
}  // namespace tessaline::mime
