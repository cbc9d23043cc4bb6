/*
 * Pins down how one line of a LIST reply is turned into a mailbox name, its attributes and the
 * decision whether it can be opened. MailboxNameFromListLine takes a name by its place at the end
 * of the line and does not ask what kind of line it is. ReadListResponse first decides whether the
 * line is a LIST response at all and yields nothing for other lines. IsUnselectable then judges a
 * mailbox by its attributes alone. The first two are driven by tables in which each row is one
 * complete line with its line end.
 */
#include "imap/list_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaline::imap {
namespace {

struct ListLineCase {
  std::string line;
  // No value means that the line holds no name at all, which is different from an empty name:
  // "\r\n" gives none, while a quoted "" gives the empty string.
  std::optional<std::string> name;
};

class ListLineTest : public ::testing::TestWithParam<ListLineCase> {};

TEST_P(ListLineTest, TakesTheNameFromItsPlaceInTheLine) {
  EXPECT_EQ(MailboxNameFromListLine(GetParam().line), GetParam().name)
      << GetParam().line;
}

// Bytes of a literal are kept as they are, so a, quote, backslash survive whole, while outside a
// literal a backslash is dropped: a\b becomes "ab". The rows without a proper LIST form fix the
// result for odd input. A line with no space loses its first byte, so "no-space" gives "o-space",
// and ab" gives "b".
INSTANTIATE_TEST_SUITE_P(
    Lines, ListLineTest,
    ::testing::Values(
        ListLineCase{"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", "INBOX"},
        ListLineCase{"* LIST () \"/\" \"Sent Items\"\r\n", "Sent Items"},
        ListLineCase{"* LIST () \"/\" {11}\r\nSent\r\nItems\r\n",
                     "Sent\r\nItems"},
        ListLineCase{"* LIST () \"/\" {3}\r\na\"\\\r\n", "a\"\\"},
        ListLineCase{"* LIST () \"/\" {0}\r\n\r\n", ""},
        ListLineCase{"* LIST () \"/\" \"say \\\"hi\\\"\"\r\n", "say \"hi\""},
        ListLineCase{"* LIST () \"/\" \"back\\\\slash\"\r\n", "back\\slash"},
        ListLineCase{"* LIST () \"/\" \"\"\r\n", ""},
        ListLineCase{"* LIST () \"/\" Caf&AOk-\r\n", "Caf&AOk-"},
        ListLineCase{"* LIST () \"/\" a\\b\r\n", "ab"},
        ListLineCase{"* LIST () \".\" Archive.2024\n", "Archive.2024"},
        ListLineCase{"\r\n", std::nullopt}, ListLineCase{"", std::nullopt},
        ListLineCase{"\"\r\n", ""}, ListLineCase{"x\"\r\n", ""},
        ListLineCase{"ab\"\r\n", "b"}, ListLineCase{"no-space\r\n", "o-space"},
        ListLineCase{" lead\r\n", "lead"},
        ListLineCase{"* LIST () \"/\" trailing\\\r\n", "trailing"},
        ListLineCase{"* LIST x\"y\r\n", "x\"y"}));

struct ListResponseCase {
  std::string line;
  // When false, name and attributes are not compared.
  bool listed;
  std::string name;
  std::vector<std::string> attributes;
};

class ListResponseTest : public ::testing::TestWithParam<ListResponseCase> {};

TEST_P(ListResponseTest, OnlyListResponsesNameMailboxes) {
  const ListResponseCase& c = GetParam();
  const std::optional<ListedMailbox> mailbox = ReadListResponse(c.line);
  ASSERT_EQ(mailbox.has_value(), c.listed) << c.line;
  // Without this return the lines below would read an optional that holds nothing.
  if (!c.listed) return;
  EXPECT_EQ(mailbox->name, c.name) << c.line;
  EXPECT_EQ(mailbox->attributes, c.attributes) << c.line;
}

// The keyword counts in any letter case but only as a whole word after "* ", so LISTING, LSUB and
// a tagged LIST name nothing. Extra blanks around attributes are tolerated, and a line without a
// parenthesised list gives no attributes.
INSTANTIATE_TEST_SUITE_P(
    Lines, ListResponseTest,
    ::testing::Values(
        ListResponseCase{"* LIST (\\HasNoChildren) \"/\" INBOX\r\n",
                         true,
                         "INBOX",
                         {"\\HasNoChildren"}},
        ListResponseCase{"* LIST (\\Noselect \\HasChildren) \"/\" Receipts\r\n",
                         true,
                         "Receipts",
                         {"\\Noselect", "\\HasChildren"}},
        ListResponseCase{"* list (\\NoSelect) \"/\" \"A B\"\r\n",
                         true,
                         "A B",
                         {"\\NoSelect"}},
        ListResponseCase{
            "* LIST () \"/\" Re&AOc-us\r\n", true, "Re&AOc-us", {}},
        ListResponseCase{
            "* LIST  ( \\Marked ) NIL Flat\r\n", true, "Flat", {"\\Marked"}},
        // The literal's bytes are the name, never attributes.
        ListResponseCase{"* LIST (\\Marked) \"/\" {9}\r\n(\\Noselect)\r\n",
                         true,
                         "(\\Noselect)",
                         {"\\Marked"}},
        ListResponseCase{"* LIST \"/\" bare\r\n", true, "bare", {}},
        ListResponseCase{
            "* OK [ALERT] Mailbox quota nearly full\r\n", false, "", {}},
        ListResponseCase{
            "* CAPABILITY IMAP4rev1 LIST-EXTENDED\r\n", false, "", {}},
        ListResponseCase{"* BYE shutting down\r\n", false, "", {}},
        ListResponseCase{"* 3 EXISTS\r\n", false, "", {}},
        ListResponseCase{"* LSUB () \"/\" INBOX\r\n", false, "", {}},
        ListResponseCase{"* LISTING () \"/\" INBOX\r\n", false, "", {}},
        ListResponseCase{"A1 LIST () \"/\" INBOX\r\n", false, "", {}},
        ListResponseCase{"+ LIST\r\n", false, "", {}},
        ListResponseCase{"\r\n", false, "", {}},
        ListResponseCase{"", false, "", {}}));

// An attribute is compared whole, backslash included, so "Noselect" and "\Noselects" do not count.
// One match anywhere in the list is enough, as the row with \HasChildren in front shows.
TEST(IsUnselectableTest, NoselectOrNonExistentInAnyLetterCase) {
  const std::vector<std::string> unselectable[] = {
      {"\\Noselect"},    {"\\NoSelect"},    {"\\NOSELECT"},
      {"\\NonExistent"}, {"\\nonexistent"}, {"\\HasChildren", "\\noselect"},
  };
  for (const std::vector<std::string>& attributes : unselectable) {
    EXPECT_TRUE(IsUnselectable({"M", attributes})) << attributes.back();
  }
  const std::vector<std::string> selectable[] = {
      {}, {"\\HasNoChildren"}, {"\\Noinferiors"}, {"Noselect"}, {"\\Noselects"},
  };
  for (const std::vector<std::string>& attributes : selectable) {
    // No attribute is printed here as it is above: the first list is empty, and back() on it would
    // be undefined.
    EXPECT_FALSE(IsUnselectable({"M", attributes}));
  }
}

}  // namespace
}  // namespace tessaline::imap
