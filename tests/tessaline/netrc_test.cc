/*
 * Checks what ParseNetrc makes of netrc text and how ReadNetrcFile reports system errors. Two
 * tables drive most of it: one compares the complete list of entries, the other the exact error
 * message with its line number. Standalone tests then cover stored macro bodies, the limit on
 * token length and reading from disk. Inputs are written as escaped strings because line breaks,
 * carriage returns and trailing spaces decide many of the results.
 */
#include "tessaline/netrc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {

// Found by argument-dependent lookup, so it stands beside NetrcEntry.
void PrintTo(const NetrcEntry& e, std::ostream* out) {
  *out << "{" << e.name << "|" << e.login << "|" << e.password << "|"
       << e.account << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Each expected entry lists name, login, password and account in that order. A field the text does
// not set is expected as "", and a default entry has an empty name.
struct EntriesCase {
  std::string content;
  std::vector<NetrcEntry> entries;
};

// PrintToString quotes and escapes the text, so line breaks and control bytes can be seen in the
// name of a failing row.
void PrintTo(const EntriesCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.content);
}

class NetrcEntriesTest : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(NetrcEntriesTest, Parses) {
  const core::Result<Netrc> netrc = ParseNetrc(GetParam().content);
  ASSERT_OK(netrc);
  // Comparing the whole list also catches an extra, missing or reordered entry.
  EXPECT_EQ(netrc->entries, GetParam().entries);
}

// A new "machine" or "default" closes the entry before it, whose unset fields stay empty. In
// "machine login login password password machine" the words alternate between keyword and value,
// which gives the name "login", the login "password" and the password "machine".
INSTANTIATE_TEST_SUITE_P(
    Tokens, NetrcEntriesTest,
    ::testing::Values(
        EntriesCase{"", {}}, EntriesCase{" \n\t\n", {}},
        EntriesCase{"# only a comment\n  # another\n", {}},
        EntriesCase{"machine a login u password p account x",
                    {{"a", "u", "p", "x"}}},
        EntriesCase{"machine a\n\tlogin u\r\n password p\n",
                    {{"a", "u", "p", ""}}},
        EntriesCase{"machine a login u machine b password q",
                    {{"a", "u", "", ""}, {"b", "", "q", ""}}},
        EntriesCase{"machine a login u\ndefault login d password e",
                    {{"a", "u", "", ""}, {"", "d", "e", ""}}},
        // Vertical tab, form feed and Unicode spaces separate tokens.
        EntriesCase{"machine\va\flogin\xc2\xa0u\xe3\x80\x80password"
                    "\xe2\x80\xa8p\xc2\x85",
                    {{"a", "u", "p", ""}}},
        // Other non-ASCII characters and stray bytes belong to tokens.
        EntriesCase{"machine h\xc3\xa9 login \xff\xfe password \"a\\b\"",
                    {{"h\xc3\xa9", "\xff\xfe", "\"a\\b\"", ""}}},
        // Keywords compare case-sensitively only as keywords; a keyword
        // in a value's place is the value.
        EntriesCase{"machine login login password password machine",
                    {{"login", "password", "machine", ""}}},
        EntriesCase{"machine Example.COM login u",
                    {{"Example.COM", "u", "", ""}}},
        EntriesCase{"machine a password p", {{"a", "", "p", ""}}}));

// "#" starts a comment only where a keyword could stand. At the start of a value it makes the
// value run to the end of the line, spaces included: "#se cret " keeps its trailing space, while
// the "\r" of a "\r\n" is dropped. Inside a word, as in "pa#ss", it is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    CommentsAndHashValues, NetrcEntriesTest,
    ::testing::Values(
        EntriesCase{"machine a # login x\nlogin u", {{"a", "u", "", ""}}},
        EntriesCase{"machine a login u password pa#ss",
                    {{"a", "u", "pa#ss", ""}}},
        EntriesCase{"machine a password #se cret \nlogin u",
                    {{"a", "u", "#se cret ", ""}}},
        EntriesCase{"machine a password #x y\r\nlogin u",
                    {{"a", "u", "#x y", ""}}},
        EntriesCase{"machine a login #end", {{"a", "#end", "", ""}}},
        EntriesCase{"machine #a b\n", {{"#a b", "", "", ""}}}));

// Text that ends right after a keyword is not an error: the value stays empty. A final "machine"
// or "default" still adds an entry, with all four fields empty.
INSTANTIATE_TEST_SUITE_P(
    EndOfFile, NetrcEntriesTest,
    ::testing::Values(EntriesCase{"machine a login", {{"a", "", "", ""}}},
                      EntriesCase{"machine a login \n\n", {{"a", "", "", ""}}},
                      EntriesCase{"machine a login u machine",
                                  {{"a", "u", "", ""}, {"", "", "", ""}}},
                      EntriesCase{"machine a login u default",
                                  {{"a", "u", "", ""}, {"", "", "", ""}}}));

// These rows compare entries only; the stored bodies are checked in NetrcMacroTest. In the second
// row machine "a" is still the current entry while the macro is read, so the "login u" inside the
// body sets its login, and the words around it are passed over.
INSTANTIATE_TEST_SUITE_P(
    Macros, NetrcEntriesTest,
    ::testing::Values(
        // Words of a macro body are not keyword errors.
        EntriesCase{"macdef init\ncd /tmp\nput x\n\nmachine a login u",
                    {{"a", "u", "", ""}}},
        // A keyword inside the body still acts.
        EntriesCase{"machine a macdef m\nls login u\nget f\n",
                    {{"a", "u", "", ""}}},
        // A plain word after an empty line still belongs to the macro.
        EntriesCase{"macdef m\nls\n\nwords here\n\n\ndefault login d",
                    {{"", "d", "", ""}}}));

// The error is the full message, including the line number, which counts from 1.
struct ErrorCase {
  std::string content;
  std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.content);
}

// Separate from NetrcEntriesTest because a fixture takes a single parameter type.
class NetrcErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(NetrcErrorTest, Fails) {
  const core::Result<Netrc> netrc = ParseNetrc(GetParam().content);
  // Text with a format error must fail as a whole; the entries read before the error are not
  // handed over as a success.
  ASSERT_FALSE(netrc.ok());
  EXPECT_EQ(netrc.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Format, NetrcErrorTest,
    ::testing::Values(
        ErrorCase{"machine a\nlogin u\nfoo",
                  "line 3: keyword expected; got foo"},
        ErrorCase{"Machine a", "line 1: keyword expected; got Machine"},
        ErrorCase{"machine a pass\xc3\xa9",
                  "line 1: keyword expected; got pass\xc3\xa9"},
        ErrorCase{"login u", "line 1: unexpected token login "},
        ErrorCase{"\n\npassword p", "line 3: unexpected token password"},
        ErrorCase{"account x", "line 1: unexpected token account"},
        ErrorCase{"machine a login u\n\nlogin v",
                  "line 3: unexpected token login "},
        ErrorCase{"machine a password p\npassword q",
                  "line 2: unexpected token password"},
        ErrorCase{"default account x account y",
                  "line 1: unexpected token account"},
        ErrorCase{"machine a\ndefault\nmachine b",
                  "line 3: default token must appear after all machine "
                  "tokens"},
        ErrorCase{"default\n# c\ndefault", "line 3: multiple default token"},
        // The line is that of the token, not of a comment before it.
        ErrorCase{"# one\r\n# two\r\nbad", "line 3: keyword expected; got bad"},
        // Outside a macro, after its ending empty line, words are errors.
        ErrorCase{"macdef m\nls\n\nmachine a\nstray",
                  "line 5: keyword expected; got stray"}));

TEST(NetrcMacroTest, StoresBodyEndedByEmptyLine) {
  // The empty line straight after the name "init" neither ends the body nor becomes part of it.
  // The body starts at "cd /tmp", keeps the indentation of "put x" and loses the line breaks
  // before the closing empty line.
  const core::Result<Netrc> netrc = ParseNetrc(
      "macdef init\r\n\ncd /tmp\n  put x\n\n# end\n"
      "macdef open\nls");
  ASSERT_OK(netrc);
  // "open" is still open at the end, so it is dropped.
  EXPECT_THAT(netrc->macros, ElementsAre(Pair("init", "cd /tmp\n  put x")));
  // Macros alone create no entry.
  EXPECT_THAT(netrc->entries, IsEmpty());
}

// The white space before a token counts towards its length. Two line breaks and a login of
// kMaxNetrcTokenBytes - 2 bytes come to exactly the limit, which is still accepted.
TEST(NetrcLimitTest, TokenWithLeadingSpaceUpToLimitIsRead) {
  const std::string space = "\n\n";
  const std::string login(kMaxNetrcTokenBytes - space.size(), 'u');
  const core::Result<Netrc> netrc =
      ParseNetrc("machine a login" + space + login);
  ASSERT_OK(netrc);
  EXPECT_EQ(netrc->entries.at(0).login, login);
}

TEST(NetrcLimitTest, LongerTokenEndsReadingWithoutEntries) {
  const std::string space = "\n\n";
  // One byte more than the login in the test above, so white space and token together pass the
  // limit by one.
  const std::string login(kMaxNetrcTokenBytes - space.size() + 1, 'u');
  // The result must be the same whether the long token ends the text or more tokens follow it.
  for (const std::string& after : {std::string(), std::string(" password p")}) {
    const core::Result<Netrc> netrc =
        ParseNetrc("machine a login" + space + login + after);
    ASSERT_FALSE(netrc.ok());
    EXPECT_EQ(netrc.error().message(), "line 3: token too long");
  }
  // Comments fall under the same limit: "#" and kMaxNetrcTokenBytes letters are one byte too many,
  // even without the line break before them.
  const core::Result<Netrc> comment =
      ParseNetrc("machine a\n#" + std::string(kMaxNetrcTokenBytes, 'c'));
  ASSERT_FALSE(comment.ok());
  EXPECT_EQ(comment.error().message(), "line 2: token too long");
}

TEST(NetrcFileTest, ReadsFileAndReportsSystemErrors) {
  testing::TempDir dir;
  // The text has no final line break, so this also shows that a value ended by the end of the file
  // is kept.
  const std::string path = dir.WriteFile("netrc", "machine a login u");
  const core::Result<Netrc> netrc = ReadNetrcFile(path);
  ASSERT_OK(netrc);
  EXPECT_EQ(netrc->entries.at(0).login, "u");

  // This name was never written in the fresh directory, so the failure comes from opening it and
  // the message starts with "open".
  const core::Result<Netrc> missing = ReadNetrcFile(dir.Join("absent"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "open " + dir.Join("absent") + ": no such file or directory");

  // On Linux a directory can be opened for reading and only the read fails, hence "read" in this
  // message where the missing file has "open".
  const core::Result<Netrc> directory = ReadNetrcFile(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(),
            "read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace tessaline
