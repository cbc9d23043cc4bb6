/*
 * Checks the parsing of address fields, the repair that puts missing commas between addresses, and
 * the lookup of addresses by header name. Two tables drive the first two parts, with Parsed
 * turning a result or its error into plain strings so that both kinds of outcome fit one table.
 * The lookup tests then go through HeaderFields, where the field name decides whether parsing is
 * tried.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mime.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

// "name <address>" per address, or "error: text".
std::vector<std::string> Parsed(std::string_view value) {
  auto addresses = ParseAddressField(value);
  // A failure becomes a one-element list, so error cases compare like successful ones.
  if (!addresses.ok()) return {"error: " + addresses.error().message()};
  std::vector<std::string> printed;
  for (const Address& address : *addresses) {
    printed.push_back(address.display_name + " <" + address.address + ">");
  }
  return printed;
}

// One row of the parsing table. The name becomes part of the test's name, so it has to be unique
// in the table and hold only letters, digits and underscores.
struct AddressCase {
  const char* name;
  const char* value;
  std::vector<std::string> addresses;
};

class ParseAddressFieldTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddressFieldTest, Parses) {
  EXPECT_EQ(Parsed(GetParam().value), GetParam().addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ParseAddressFieldTest,
    testing::Values(
        AddressCase{"Plain", "a@example.com", {" <a@example.com>"}},
        AddressCase{"DisplayName",
                    "Jane Doe <jane@example.com>",
                    {"Jane Doe <jane@example.com>"}},
        AddressCase{"List",
                    "a@x.org, \"Doe, John\" <john@x.org>,<c@x.org>",
                    {" <a@x.org>", "Doe, John <john@x.org>", " <c@x.org>"}},
        AddressCase{"QuotedPairs",
                    "\"a \\\"b\\\" c\" <d@x.org>",
                    {"a \"b\" c <d@x.org>"}},
        AddressCase{"CommentsSkipped",
                    "(lead) Jane (middle) Doe <jane(c)@(d)example.com> (tail)",
                    {"Jane Doe <jane@example.com>"}},
        AddressCase{"CommentAsName",
                    "jane@example.com (Jane (the) Doe)",
                    {"Jane (the) Doe <jane@example.com>"}},
        AddressCase{"ObsoletePhraseWithDot",
                    "John Q. Public <jq@x.org>",
                    {"John Q. Public <jq@x.org>"}},
        AddressCase{"Group",
                    "Team: a@x.org, B <b@x.org>; c@x.org",
                    {" <a@x.org>", "B <b@x.org>", " <c@x.org>"}},
        AddressCase{"EmptyGroupAndAddress",
                    "undisclosed-recipients:;, d@x.org",
                    {" <d@x.org>"}},
        AddressCase{"ObsoleteRoute",
                    "<@relay.example,@b.example:u@x.org>",
                    {" <u@x.org>"}},
        AddressCase{"QuotedLocalPartAndLiteral",
                    "\"j s\"@[192.0.2.1]",
                    {" <j s@[192.0.2.1]>"}},
        AddressCase{"EncodedWordsInName",
                    "=?utf-8?q?Ren=C3=A9?= =?utf-8?q?_Dupont?= <r@x.org>",
                    {"Ren\xC3\xA9 Dupont <r@x.org>"}},
        AddressCase{"EncodedWordInQuotedName",
                    "\"=?iso-8859-1?q?Andr=E9?=\" <a@x.org>",
                    {"Andr\xC3\xA9 <a@x.org>"}},
        AddressCase{"UnknownCharsetStaysEncoded",
                    "=?x-unknown?q?abc?= <a@x.org>",
                    {"=?x-unknown?q?abc?= <a@x.org>"}},
        AddressCase{
            "RawUtf8", "J\xC3\xBCrgen <j@x.org>", {"J\xC3\xBCrgen <j@x.org>"}},
        AddressCase{"ObsoleteEmptyElements", ",, a@x.org ,,", {" <a@x.org>"}},
        // Comma repair.
        AddressCase{
            "BlankSeparated", "a@x.org b@y.org", {" <a@x.org>", " <b@y.org>"}},
        AddressCase{"SemicolonSeparated",
                    "a@x.org;b@y.org",
                    {" <a@x.org>", " <b@y.org>"}},
        AddressCase{"TrailingSemicolon", "a@x.org;", {" <a@x.org>"}},
        AddressCase{"NamesWithoutCommas",
                    "A <a@x.org> B <b@y.org>",
                    {"A <a@x.org>", "B <b@y.org>"}},
        AddressCase{"StillBrokenAfterRepair",
                    "a@x.org b@y.org )",
                    {"error: mail: expected an address"}},
        AddressCase{"Empty", "", {"error: mail: header not in message"}},
        AddressCase{
            "OnlyBlanks", "  , ", {"error: mail: header not in message"}},
        AddressCase{"NoAt", "john", {"error: mail: expected an address"}},
        AddressCase{"UnclosedAngle",
                    "<a@x.org",
                    {"error: mail: unclosed angle address"}},
        AddressCase{"UnclosedComment",
                    "(oops a@x.org",
                    {"error: mail: unclosed comment"}},
        AddressCase{"NestedGroup",
                    "A: B: c@x.org;;",
                    {"error: mail: group inside a group"}}),
    [](const testing::TestParamInfo<AddressCase>& info) {
      return info.param.name;
    });

// One row of the repair table: the field as received and the exact text expected back, blanks
// included.
struct CommaCase {
  const char* input;
  const char* repaired;
};

class InsertAddressCommasTest : public testing::TestWithParam<CommaCase> {};

TEST_P(InsertAddressCommasTest, Repairs) {
  EXPECT_EQ(InsertAddressCommas(GetParam().input), GetParam().repaired);
}

// Blanks between two addresses collapse into a comma and one blank, while a semicolon turns into a
// bare comma and a final one disappears. For the first row the outer blanks go and " \t\r\n "
// becomes ", ". Text that is already separated, or has no address in it, comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Repairs, InsertAddressCommasTest,
    testing::Values(
        CommaCase{"  a@x.org \t\r\n b@y.org  ", "a@x.org, b@y.org"},
        CommaCase{"a@x.org;b@y.org;", "a@x.org,b@y.org"},
        CommaCase{"a@x.org, b@y.org", "a@x.org, b@y.org"},
        CommaCase{"A <a@x.org> B <b@y.org>", "A <a@x.org>, B <b@y.org>"},
        // Inside quotes nothing changes, escapes included.
        CommaCase{"\"x@y \\\" z\" <a@b.c>", "\"x@y \\\" z\" <a@b.c>"},
        CommaCase{"no at sign here", "no at sign here"}));

TEST(HeaderAddressesTest, LooksUpAddressFieldsOnly) {
  HeaderFields fields;
  fields.Add("From", "Jane <jane@x.org>");
  // No comma here, so the two addresses expected below also show that the lookup includes the
  // comma repair.
  fields.Add("To", "a@x.org b@x.org");
  // A second field of the same name is not merged in; otherwise the count for "to" would be 3.
  fields.Add("To", "ignored@x.org");
  // The value is a valid address, so the refusal below must come from the field's name.
  fields.Add("Subject", "a@x.org");

  // The field was added as "From"; the different case shows that lookup ignores case.
  auto from = HeaderAddresses(&fields, "FROM");
  // Has to come before the result is dereferenced, since a failed result holds no addresses.
  ASSERT_OK(from);
  ASSERT_EQ(from->size(), 1u);
  EXPECT_EQ((*from)[0].display_name, "Jane");

  auto to = HeaderAddresses(&fields, "to");
  ASSERT_OK(to);
  EXPECT_EQ(to->size(), 2u);

  auto subject = HeaderAddresses(&fields, "Subject");
  ASSERT_FALSE(subject.ok());
  EXPECT_EQ(subject.error().message(), "Subject is not an address header");

  // Cc is an accepted name that this message lacks, so the error differs from the one for Subject.
  auto cc = HeaderAddresses(&fields, "Cc");
  ASSERT_FALSE(cc.ok());
  EXPECT_EQ(cc.error().message(), "mail: header not in message");

  // A null header set is an allowed argument and yields an error of its own.
  auto none = HeaderAddresses(nullptr, "From");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no headers available");
}

TEST(AddressHeaderNamesTest, ThirteenLowerCaseNames) {
  ASSERT_EQ(AddressHeaderNames().size(), 13u);
  for (std::string_view name : AddressHeaderNames()) {
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
  }
}

}  // namespace
}  // namespace tessaline::mime
